# Warnings for the project's own targets. Every warning is an error: the tree builds warning-free
# with gcc and clang, and a new warning must fail the build rather than scroll past.
function(pcdb_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Werror)
endfunction()
