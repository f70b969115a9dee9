# Checks that an EFI image is what the firmware expects on its architecture (ARCH: aarch64, x64,
# riscv64): a PE32+ image for that machine of the SUBSYSTEM given (EFI_BOOT_SERVICE_DRIVER, the
# default, for a DXE driver; EFI_APPLICATION for what a shell or bootefi starts), and that imports
# nothing (the firmware resolves no imports; every service comes through its tables).
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "${IMAGE} does not exist; build its target first")
endif()
if(NOT DEFINED SUBSYSTEM)
  set(SUBSYSTEM EFI_BOOT_SERVICE_DRIVER)
endif()
if(NOT SUBSYSTEM MATCHES "^(EFI_BOOT_SERVICE_DRIVER|EFI_APPLICATION)$")
  message(FATAL_ERROR "unknown subsystem \"${SUBSYSTEM}\" (EFI_BOOT_SERVICE_DRIVER, EFI_APPLICATION)")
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
foreach(expected "Machine: ${machine_${ARCH}}\n" "Magic: 0x20B\n"
                 "Subsystem: IMAGE_SUBSYSTEM_${SUBSYSTEM} " "ImportTableRVA: 0x0\n"
                 "ImportTableSize: 0x0\n" "IATSize: 0x0\n" "DelayImportDescriptorSize: 0x0\n")
  if(NOT headers MATCHES "${expected}")
    message(FATAL_ERROR "${IMAGE}: expected \"${expected}\" in its file headers:\n${headers}")
  endif()
endforeach()
if(headers MATCHES "Import {")
  message(FATAL_ERROR "${IMAGE}: the image imports:\n${headers}")
endif()
file(SIZE "${IMAGE}" size)
message(STATUS "${IMAGE}: ${ARCH} PE32+, ${SUBSYSTEM}, no imports, ${size} bytes")
