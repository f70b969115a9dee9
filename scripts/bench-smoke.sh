#!/usr/bin/env bash
# Smoke run of the benchmarks, called by scripts/test.sh: every benchmark still builds, boots its
# databases and runs without an error, on small databases and one short repetition. Its figures
# mean nothing (the host preset is a debug build); the full run is documented in docs/benchmarks.md.
# It also checks the size of pcdb.efi on every architecture (AArch64, x86-64, RISC-V 64), which the
# host preset builds as firmware does: at most 24 KiB each.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${PCDB_BENCH:-build/host/bench/pcdb_bench}
efi=${PCDB_EFI:-build/host/pcdb.efi}
efi_dir=$(dirname "${efi}")
efis=("${efi}" "${efi_dir}/x64/pcdb.efi" "${efi_dir}/riscv64/pcdb.efi")
efi_limit=$((24 * 1024))
if [ ! -x "${binary}" ] || [ ! -f "${efis[0]}" ] || [ ! -f "${efis[1]}" ] || [ ! -f "${efis[2]}" ]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target pcdb_bench pcdb_efi pcdb_efi_x64 pcdb_efi_riscv64 -j "$(nproc)"
fi
echo "== bench: quick run of ${binary}"
python3 bench/report --quick --binary "${binary}" --efi "${efi}"
for image in "${efis[@]}"; do
  efi_bytes=$(stat -c %s "${image}")
  if [ "${efi_bytes}" -gt "${efi_limit}" ]; then
    echo "bench: ${image} is ${efi_bytes} bytes, above the limit of ${efi_limit}" >&2
    exit 1
  fi
  echo "== bench: ${image} is ${efi_bytes} bytes (limit ${efi_limit})"
done
