# pcdb_add_efi(<name> OUTPUT <file.efi> SUBSYSTEM <efi_boot_service_driver|efi_application>
#              ENTRY <symbol> [SOURCES ...] [LIBRARIES ...] [LINK ...] [INCLUDES ...] [DEFINES ...]
#              [DEPENDS ...])
# Compiles the sources with clang for aarch64-unknown-windows, freestanding, and links them with
# lld-link and no default libraries into a PE32+ image. Any hidden runtime dependency (memcpy that
# nobody provides, a guard variable, a global constructor) fails the link.
#   LIBRARIES: static library targets whose SOURCES and INCLUDE_DIRECTORIES are compiled in as well
#              (the driver: the same sources as the host library, built again for the firmware);
#   LINK:      interface targets whose include directories and definitions apply (pcdb_uefi, the
#              build settings).
# The image's path is the target's PCDB_EFI_FILE property.
find_program(PCDB_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(PCDB_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
execute_process(COMMAND ${PCDB_CLANGXX} -print-resource-dir
                OUTPUT_VARIABLE pcdb_efi_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# Built for size: a driver sits in a firmware volume in flash. -Oz with link-time optimisation and a
# section per function and per datum lets the linker keep only what the entry point reaches
# (/opt:ref) and fold identical code (/opt:icf), so the check's rule names, which only the tool
# prints, never reach the image. The read-only data shares the code's section (both are read-only
# once loaded), which spares a section's padding to the 512-byte file alignment. Switches become
# compare chains, not jump tables (smaller for the few cases a driver's switch has). The link-time
# inliner runs with a threshold of 30, the one that gave the smallest image of those measured
# (0 to 60): its default copies larger helpers into their callers, and much lower thresholds keep
# one-instruction accessors out of line. The helpers that every part of the driver calls (pool,
# byte copies, the ServiceLock) are marked noinline where they are defined.
# The freestanding flags of every driver build apply, with clang's own headers as the only system
# headers; floating-point and SIMD registers are off limits (firmware may run before they are
# enabled, and the driver saves none of them); every warning is an error.
set(PCDB_EFI_CXXFLAGS
  --target=aarch64-unknown-windows -std=c++20 -Oz -flto -ffunction-sections -fdata-sections -fno-jump-tables
  ${PCDB_FREESTANDING_FLAGS} -isystem "${pcdb_efi_resource_dir}/include"
  -fshort-wchar -mno-red-zone -fno-stack-protector -mgeneral-regs-only
  -Wall -Wextra -Wno-unused-parameter -Werror)

function(pcdb_add_efi name)
  cmake_parse_arguments(E "" "OUTPUT;SUBSYSTEM;ENTRY" "SOURCES;LIBRARIES;LINK;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  set(sources ${E_SOURCES})
  set(includes ${E_INCLUDES})
  set(defines ${E_DEFINES})
  foreach(library ${E_LIBRARIES})
    get_target_property(library_sources ${library} SOURCES)
    get_target_property(library_dir ${library} SOURCE_DIR)
    foreach(src ${library_sources})
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${library_dir}")
      list(APPEND sources "${src}")
    endforeach()
    get_target_property(library_includes ${library} INCLUDE_DIRECTORIES)
    list(APPEND includes ${library_includes})
  endforeach()
  foreach(interface ${E_LINK})
    get_target_property(interface_includes ${interface} INTERFACE_INCLUDE_DIRECTORIES)
    if(interface_includes)
      list(APPEND includes ${interface_includes})
    endif()
    get_target_property(interface_defines ${interface} INTERFACE_COMPILE_DEFINITIONS)
    if(interface_defines)
      list(APPEND defines ${interface_defines})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES includes)

  set(objects)
  set(include_flags)
  foreach(dir ${includes})
    list(APPEND include_flags "-I${dir}")
  endforeach()
  set(define_flags)
  foreach(def ${defines})
    list(APPEND define_flags "-D${def}")
  endforeach()
  foreach(src ${sources})
    # A source of the tree that is gone is a configure error, as for any other target; generated
    # sources live in the build tree (which may lie inside the source tree, as build/<preset> does).
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${src}" NORMALIZE in_tree)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${src}" NORMALIZE generated)
    if(in_tree AND NOT generated AND NOT EXISTS "${src}")
      message(FATAL_ERROR "${name}: cannot find source file ${src}")
    endif()
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    string(REPLACE "/" "_" objname "${rel}")
    set(obj "${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${objname}.obj")
    add_custom_command(
      OUTPUT "${obj}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/${name}.dir"
      COMMAND ${PCDB_CLANGXX} ${PCDB_EFI_CXXFLAGS} ${include_flags} ${define_flags} -MD -MF "${obj}.d" -c "${src}" -o "${obj}"
      DEPENDS "${src}" ${E_DEPENDS}
      DEPFILE "${obj}.d"
      COMMENT "EFI compile ${rel}"
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()
  add_custom_command(
    OUTPUT "${E_OUTPUT}"
    COMMAND ${PCDB_LLD_LINK} /nologo /subsystem:${E_SUBSYSTEM} /nodefaultlib /entry:${E_ENTRY} /dll /machine:arm64 /opt:ref,icf /merge:.rdata=.text /mllvm:-inline-threshold=30 /out:${E_OUTPUT} ${objects}
    DEPENDS ${objects}
    COMMENT "EFI link ${E_OUTPUT}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${E_OUTPUT}")
  set_target_properties(${name} PROPERTIES PCDB_EFI_FILE "${E_OUTPUT}")
endfunction()
