#!/bin/sh
# Runs an AArch64 Linux program under qemu-aarch64: the cross build's CMAKE_CROSSCOMPILING_EMULATOR.
#
# A program that executes itself again (GoogleTest's "threadsafe" death tests exec argv[0]) cannot
# start its own AArch64 binary on the host without a binfmt_misc handler. So the program is given as
# argv[0] a small host launcher beside it, which runs it under qemu-aarch64 once more.
set -e
program=$1
shift
launcher="$program.qemu-launcher"
if [ ! -x "$launcher" ]; then
  temporary="$launcher.$$"
  printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$0" "$program" >"$temporary"
  chmod +x "$temporary"
  mv -f "$temporary" "$launcher"
fi
exec qemu-aarch64 -L /usr/aarch64-linux-gnu -0 "$launcher" "$program" "$@"
