# pcdb_add_efi(<name> OUTPUT <file.efi> SUBSYSTEM <efi_boot_service_driver|efi_application>
#              ENTRY <symbol> [ARCH <aarch64|x64|riscv64>] [SOURCES ...] [LIBRARIES ...] [LINK ...]
#              [INCLUDES ...] [DEFINES ...] [DEPENDS ...])
# Compiles the sources with clang for the architecture (AArch64 by default), freestanding, and links
# them with no default libraries into a PE32+ image. Any hidden runtime dependency (memcpy that
# nobody provides, a guard variable, a global constructor) fails the link.
#   LIBRARIES: static library targets whose SOURCES and INCLUDE_DIRECTORIES are compiled in as well
#              (the driver: the same sources as the host library, built again for the firmware);
#   LINK:      interface targets whose include directories and definitions apply (pcdb_uefi, the
#              build settings).
# The image's path is the target's PCDB_EFI_FILE property, its architecture PCDB_EFI_ARCH.
#
# pcdb_add_efi_per_arch(<name> OUTPUT <dir/file.efi> ...) adds the same image for every architecture
# of PCDB_EFI_ARCHITECTURES, with the arguments of pcdb_add_efi but ARCH: target <name> and
# <dir/file.efi> for AArch64, <name>_x64 with <dir/x64/file.efi> and so on for the others
# (pcdb_efi_arch_name and pcdb_efi_arch_path give these names).
set(PCDB_EFI_ARCHITECTURES aarch64 x64 riscv64 CACHE STRING
    "Architectures that pcdb.efi and the end-to-end applications are built for (aarch64 always)")
foreach(arch ${PCDB_EFI_ARCHITECTURES})
  if(NOT arch MATCHES "^(aarch64|x64|riscv64)$")
    message(FATAL_ERROR "PCDB_EFI_ARCHITECTURES: unknown architecture ${arch} (aarch64, x64, riscv64)")
  endif()
endforeach()
if(NOT "aarch64" IN_LIST PCDB_EFI_ARCHITECTURES)
  message(FATAL_ERROR "PCDB_EFI_ARCHITECTURES must include aarch64, the architecture of build/<preset>/pcdb.efi")
endif()

find_program(PCDB_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(PCDB_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
execute_process(COMMAND ${PCDB_CLANGXX} -print-resource-dir
                OUTPUT_VARIABLE pcdb_efi_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if("riscv64" IN_LIST PCDB_EFI_ARCHITECTURES)
  find_program(PCDB_LD_LLD NAMES ld.lld ld.lld-14 REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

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
  -std=c++20 -Oz -flto -ffunction-sections -fdata-sections -fno-jump-tables
  ${PCDB_FREESTANDING_FLAGS} -isystem "${pcdb_efi_resource_dir}/include"
  -fshort-wchar -fno-stack-protector
  -Wall -Wextra -Wno-unused-parameter -Werror)
# AArch64 and x86-64 are compiled as Windows targets and linked by lld-link into PE32+ directly.
set(PCDB_EFI_CXXFLAGS_aarch64 --target=aarch64-unknown-windows -mno-red-zone -mgeneral-regs-only)
set(PCDB_EFI_CXXFLAGS_x64 --target=x86_64-unknown-windows -mno-red-zone -mgeneral-regs-only)
# RISC-V has no COFF target: position-independent ELF (every address relative, so the relocations
# left are R_RISCV_RELATIVE), linked by ld.lld and converted into PE32+ by elf_to_pe.py. The base
# ISA with multiply, atomics and compressed instructions has no floating-point registers at all;
# no linker relaxation and no small-data section, which would tie code to a global pointer that
# the firmware does not set up for a loaded image. clang has no red zone on RISC-V.
set(PCDB_EFI_CXXFLAGS_riscv64 --target=riscv64-unknown-elf -march=rv64imac -mabi=lp64 -mcmodel=medany -fpie
  -fvisibility=hidden -mno-relax -msmall-data-limit=0)
set(PCDB_EFI_MACHINE_aarch64 arm64)
set(PCDB_EFI_MACHINE_x64 x64)
set(pcdb_efi_riscv64_script "${CMAKE_CURRENT_LIST_DIR}/efi_riscv64.ld")
set(pcdb_efi_elf_to_pe "${CMAKE_CURRENT_LIST_DIR}/elf_to_pe.py")
foreach(file "${pcdb_efi_riscv64_script}" "${pcdb_efi_elf_to_pe}")
  if("riscv64" IN_LIST PCDB_EFI_ARCHITECTURES AND NOT EXISTS "${file}")
    message(FATAL_ERROR "the RISC-V 64 firmware build needs ${file}")
  endif()
endforeach()

# pcdb_efi_arch_name(<out-var> <name> <arch>): <name> for AArch64, <name>_<arch> for the others.
function(pcdb_efi_arch_name out name arch)
  if(arch STREQUAL "aarch64")
    set(${out} "${name}" PARENT_SCOPE)
  else()
    set(${out} "${name}_${arch}" PARENT_SCOPE)
  endif()
endfunction()

# pcdb_efi_arch_path(<out-var> <dir/file> <arch>): <dir/file> for AArch64, <dir>/<arch>/<file> for
# the others.
function(pcdb_efi_arch_path out path arch)
  if(arch STREQUAL "aarch64")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    cmake_path(GET path PARENT_PATH dir)
    cmake_path(GET path FILENAME file)
    set(${out} "${dir}/${arch}/${file}" PARENT_SCOPE)
  endif()
endfunction()

function(pcdb_add_efi name)
  cmake_parse_arguments(E "" "OUTPUT;SUBSYSTEM;ENTRY;ARCH" "SOURCES;LIBRARIES;LINK;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  if(NOT E_ARCH)
    set(E_ARCH aarch64)
  endif()
  if(NOT E_ARCH IN_LIST PCDB_EFI_ARCHITECTURES)
    message(FATAL_ERROR "${name}: architecture ${E_ARCH} is not one of PCDB_EFI_ARCHITECTURES (${PCDB_EFI_ARCHITECTURES})")
  endif()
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
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}.dir")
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
    set(obj "${dir}/${objname}.obj")
    add_custom_command(
      OUTPUT "${obj}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
      COMMAND ${PCDB_CLANGXX} ${PCDB_EFI_CXXFLAGS_${E_ARCH}} ${PCDB_EFI_CXXFLAGS} ${include_flags} ${define_flags}
              -MD -MF "${obj}.d" -c "${src}" -o "${obj}"
      DEPENDS "${src}" ${E_DEPENDS}
      DEPFILE "${obj}.d"
      COMMENT "EFI compile ${rel} (${E_ARCH})"
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()
  cmake_path(GET E_OUTPUT PARENT_PATH output_dir)
  if(E_ARCH STREQUAL "riscv64")
    # ld.lld: a position-independent executable without an interpreter, laid out as the PE image
    # will be; -z notext because read-only data sits in the code and still gets relocated.
    set(elf "${dir}/${name}.elf")
    add_custom_command(
      OUTPUT "${E_OUTPUT}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
      COMMAND ${PCDB_LD_LLD} -pie --no-dynamic-linker -nostdlib -z notext --gc-sections --icf=all
              -mllvm -inline-threshold=30 -T "${pcdb_efi_riscv64_script}" -e ${E_ENTRY} -o "${elf}" ${objects}
      COMMAND Python3::Interpreter "${pcdb_efi_elf_to_pe}" --subsystem ${E_SUBSYSTEM} "${elf}" "${E_OUTPUT}"
      DEPENDS ${objects} "${pcdb_efi_riscv64_script}" "${pcdb_efi_elf_to_pe}"
      COMMENT "EFI link ${E_OUTPUT}"
      COMMAND_EXPAND_LISTS VERBATIM)
  else()
    add_custom_command(
      OUTPUT "${E_OUTPUT}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
      COMMAND ${PCDB_LLD_LINK} /nologo /subsystem:${E_SUBSYSTEM} /nodefaultlib /entry:${E_ENTRY} /dll
              /machine:${PCDB_EFI_MACHINE_${E_ARCH}} /opt:ref,icf /merge:.rdata=.text /mllvm:-inline-threshold=30
              /out:${E_OUTPUT} ${objects}
      DEPENDS ${objects}
      COMMENT "EFI link ${E_OUTPUT}"
      COMMAND_EXPAND_LISTS VERBATIM)
  endif()
  add_custom_target(${name} ALL DEPENDS "${E_OUTPUT}")
  set_target_properties(${name} PROPERTIES PCDB_EFI_FILE "${E_OUTPUT}" PCDB_EFI_ARCH "${E_ARCH}")
endfunction()

function(pcdb_add_efi_per_arch name)
  cmake_parse_arguments(E "" "OUTPUT" "" ${ARGN})
  foreach(arch ${PCDB_EFI_ARCHITECTURES})
    pcdb_efi_arch_name(target "${name}" ${arch})
    pcdb_efi_arch_path(output "${E_OUTPUT}" ${arch})
    pcdb_add_efi(${target} OUTPUT "${output}" ARCH ${arch} ${E_UNPARSED_ARGUMENTS})
  endforeach()
endfunction()
