# pcdb-console.efi is what a UEFI shell or U-Boot's bootefi starts: a PE32+ EFI application for the
# machine, importing nothing (every routine it calls is its own or the firmware's, through tables).
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "${IMAGE} does not exist; build the pcdb_console_efi target first")
endif()
execute_process(COMMAND "${READOBJ}" --file-headers "${IMAGE}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "llvm-readobj failed on ${IMAGE}")
endif()
foreach(expected "Machine: ${MACHINE}" "Magic: 0x20B" "Subsystem: IMAGE_SUBSYSTEM_EFI_APPLICATION"
                 "ImportTableRVA: 0x0" "ImportTableSize: 0x0")
  string(FIND "${headers}" "${expected}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "${IMAGE}: expected \"${expected}\" in its file headers:\n${headers}")
  endif()
endforeach()
file(SIZE "${IMAGE}" size)
message(STATUS "${IMAGE}: ${MACHINE} PE32+, EFI application, no imports, ${size} bytes")
