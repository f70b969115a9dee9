# The driver's build settings and its freestanding flags, one interface target each. A target that
# compiles driver code, or reads the driver's settings through its internal headers, links the
# targets it needs; nothing else repeats the values.
include(guid)

# Name GUID of the driver's own firmware file: the DXE image is the first RAW section of this file.
set(PCDB_OWN_FILE_GUID "5a5d3e0c-7b2f-4c1e-9d61-3f0a8c2b9e47" CACHE STRING "Name GUID of the driver's own firmware file")
pcdb_guid_initializer(pcdb_own_file_guid_initializer "${PCDB_OWN_FILE_GUID}")
add_library(pcdb_own_file_guid INTERFACE)
target_compile_definitions(pcdb_own_file_guid INTERFACE "PCDB_OWN_FILE_GUID=${pcdb_own_file_guid_initializer}")

# VpdRegionBase of the firmware build (pcdb.efi).
set(PCDB_VPD_REGION_BASE "0" CACHE STRING "VpdRegionBase of the firmware build")
add_library(pcdb_vpd_base_firmware INTERFACE)
target_compile_definitions(pcdb_vpd_base_firmware INTERFACE "PCDB_VPD_REGION_BASE=${PCDB_VPD_REGION_BASE}")

# VpdRegionBase of host builds: hostfw's fixed VPD window below 4 GiB.
set(PCDB_HOST_VPD_REGION_BASE "0x70000000" CACHE STRING "VpdRegionBase of host builds (hostfw's VPD window)")
add_library(pcdb_vpd_base_host INTERFACE)
target_compile_definitions(pcdb_vpd_base_host INTERFACE "PCDB_VPD_REGION_BASE=${PCDB_HOST_VPD_REGION_BASE}")

# Firmware code: no exceptions, RTTI, thread-safe statics or implicit library calls, and no hosted
# headers. -nostdinc drops the C library's and the C++ library's include directories; only the
# compiler's own freestanding headers (stdint.h, stddef.h, stdarg.h) stay on the path, so an
# #include <cstring> in driver/ fails in every build, not only where no sysroot happens to exist.
set(PCDB_FREESTANDING_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-builtin
                            -nostdinc)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE pcdb_compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS "${pcdb_compiler_include}/stddef.h")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} names no freestanding header directory (got '${pcdb_compiler_include}')")
endif()
add_library(pcdb_freestanding INTERFACE)
target_compile_options(pcdb_freestanding INTERFACE ${PCDB_FREESTANDING_FLAGS} "SHELL:-isystem ${pcdb_compiler_include}")
