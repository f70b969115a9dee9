# pcdb_add_efi(<name> OUTPUT <file.efi> SUBSYSTEM <efi_boot_service_driver|efi_application>
#              ENTRY <symbol> SOURCES ... [INCLUDES ...] [DEFINES ...] [DEPENDS ...])
# Compiles the sources with clang for aarch64-unknown-windows, freestanding, and links them with
# lld-link and no default libraries into a PE32+ image. Any hidden runtime dependency (memcpy that
# nobody provides, a guard variable, a global constructor) fails the link.
find_program(PCDB_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(PCDB_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

# Built for size: a driver sits in a firmware volume in flash. -Oz with link-time optimisation and a
# section per function and per datum lets the linker keep only what the entry point reaches
# (/opt:ref) and fold identical code (/opt:icf), so the check's rule names, which only the tool
# prints, never reach the image. The read-only data shares the code's section (both are read-only
# once loaded), which spares a section's padding to the 512-byte file alignment.
set(PCDB_EFI_CXXFLAGS
  --target=aarch64-unknown-windows -std=c++20 -Oz -flto -ffunction-sections -fdata-sections
  -ffreestanding -fno-exceptions -fno-rtti -fshort-wchar -mno-red-zone -fno-stack-protector
  -fno-threadsafe-statics -fno-builtin -Wall -Wextra -Wno-unused-parameter -Werror=return-type)

function(pcdb_add_efi name)
  cmake_parse_arguments(E "" "OUTPUT;SUBSYSTEM;ENTRY" "SOURCES;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  set(objects)
  set(include_flags)
  foreach(dir ${E_INCLUDES})
    list(APPEND include_flags "-I${dir}")
  endforeach()
  set(define_flags)
  foreach(def ${E_DEFINES})
    list(APPEND define_flags "-D${def}")
  endforeach()
  foreach(src ${E_SOURCES})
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
    COMMAND ${PCDB_LLD_LINK} /nologo /subsystem:${E_SUBSYSTEM} /nodefaultlib /entry:${E_ENTRY} /dll /machine:arm64 /opt:ref,icf /merge:.rdata=.text /out:${E_OUTPUT} ${objects}
    DEPENDS ${objects}
    COMMENT "EFI link ${E_OUTPUT}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${E_OUTPUT}")
endfunction()
