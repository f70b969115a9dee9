# Warnings for the project's own targets. Every warning is an error: the tree builds warning-free
# with gcc and clang, and a new warning must fail the build rather than scroll past.
function(pcdb_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Werror)
  # GCC 12 at -O3 (the release preset) reports libstdc++'s own string concatenation and vector
  # comparison as overlapping or oversized copies (-Wrestrict, -Wstringop-overread): false
  # positives inside the standard library, which would otherwise stop the release build.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict -Wno-stringop-overread>)
  # The same optimiser reports vector::insert of a short initialiser list as writing past a
  # zero-sized region (-Wstringop-overflow, -Warray-bounds, inside stl_algobase.h). Only the
  # optimised build is affected; the debug, sanitizer and cross builds keep both warnings.
  target_compile_options(${target} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release>>:-Wno-stringop-overflow -Wno-array-bounds>)
endfunction()
