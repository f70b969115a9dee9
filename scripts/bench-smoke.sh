#!/usr/bin/env bash
# Smoke run of the benchmarks, called by scripts/test.sh: every benchmark still builds, boots its
# databases and runs without an error, on small databases and one short repetition. Its figures
# mean nothing (the host preset is a debug build); the full run is documented in docs/benchmarks.md.
# It also checks the size of pcdb.efi, which the host preset builds as firmware does: at most 24 KiB.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${PCDB_BENCH:-build/host/bench/pcdb_bench}
efi=${PCDB_EFI:-build/host/pcdb.efi}
efi_limit=$((24 * 1024))
if [ ! -x "${binary}" ] || [ ! -f "${efi}" ]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target pcdb_bench pcdb_efi -j "$(nproc)"
fi
echo "== bench: quick run of ${binary}"
python3 bench/report --quick --binary "${binary}" --efi "${efi}"
efi_bytes=$(stat -c %s "${efi}")
if [ "${efi_bytes}" -gt "${efi_limit}" ]; then
  echo "bench: ${efi} is ${efi_bytes} bytes, above the limit of ${efi_limit}" >&2
  exit 1
fi
echo "== bench: ${efi} is ${efi_bytes} bytes (limit ${efi_limit})"
