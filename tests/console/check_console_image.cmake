# pcdb-console.efi is what a UEFI shell or U-Boot's bootefi starts: a PE32+ EFI application for the
# machine of ARCH (aarch64, x64, riscv64), importing nothing (every routine it calls is its own or
# the firmware's, through tables).
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "${IMAGE} does not exist; build the pcdb_console_efi targets first")
endif()
# llvm-readobj prints the machine's name where it knows it, and its number in any case.
set(machine_aarch64 "IMAGE_FILE_MACHINE_ARM64 \\(0xAA64\\)")
set(machine_x64 "IMAGE_FILE_MACHINE_AMD64 \\(0x8664\\)")
set(machine_riscv64 "(IMAGE_FILE_MACHINE_RISCV64 \\()?0x5064")
if(NOT DEFINED machine_${ARCH})
  message(FATAL_ERROR "unknown architecture \"${ARCH}\" (aarch64, x64, riscv64)")
endif()
execute_process(COMMAND "${READOBJ}" --file-headers --coff-imports "${IMAGE}" OUTPUT_VARIABLE headers
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "llvm-readobj failed on ${IMAGE}")
endif()
foreach(expected "Machine: ${machine_${ARCH}}\n" "Magic: 0x20B\n" "Subsystem: IMAGE_SUBSYSTEM_EFI_APPLICATION "
                 "ImportTableRVA: 0x0\n" "ImportTableSize: 0x0\n" "IATSize: 0x0\n" "DelayImportDescriptorSize: 0x0\n")
  if(NOT headers MATCHES "${expected}")
    message(FATAL_ERROR "${IMAGE}: expected \"${expected}\" in its file headers:\n${headers}")
  endif()
endforeach()
if(headers MATCHES "Import {")
  message(FATAL_ERROR "${IMAGE}: the image imports:\n${headers}")
endif()
file(SIZE "${IMAGE}" size)
message(STATUS "${IMAGE}: ${ARCH} PE32+, EFI application, no imports, ${size} bytes")
