#!/usr/bin/env bash
# The main job on the bundled example: install what is missing, build the pcdb tool, compile
# examples/platform.json into its database images, check them, and boot the real driver in the
# host firmware environment over them with the example session (examples/session.pcdb).
set -euo pipefail
cd "$(dirname "$0")/.."

heading() { printf '\n== %s\n' "$*"; }

heading "Dependencies (Debian packages)"
bash scripts/install-deps.sh
echo "all installed"

heading "Build the pcdb tool (release preset, target pcdb)"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
echo "configuring build/release ..."
cmake --preset release >/dev/null
# Ninja's own progress: one [done/total] line a step, the current file named (on a terminal the
# line is rewritten in place).
cmake --build --preset release --target pcdb -j "${jobs}"
pcdb=build/release/tools/pcdb/pcdb

out=out/example
heading "Compile examples/platform.json into ${out}/"
rm -rf "${out}"
"${pcdb}" compile examples/platform.json -o "${out}"
ls -l "${out}"
images=(--pei "${out}/pei.bin" --dxe "${out}/dxe.bin")
if [ -f "${out}/vpd.bin" ]; then images+=(--vpd "${out}/vpd.bin"); fi

heading "Check the images"
"${pcdb}" check "${images[@]}"

heading "Boot the driver over the images and run examples/session.pcdb"
"${pcdb}" boot "${images[@]}" --guard --vars "${out}/variables.store" --script examples/session.pcdb

heading "Done: the images and the variable store the session wrote are in ${out}/"
