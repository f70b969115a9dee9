#!/usr/bin/env bash
# Smoke run of the benchmarks, called by scripts/test.sh: every benchmark still builds, boots its
# databases and runs without an error, on small databases and one short repetition. Its figures
# mean nothing (the host preset is a debug build); the full run is documented in docs/benchmarks.md.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${PCDB_BENCH:-build/host/bench/pcdb_bench}
if [ ! -x "${binary}" ]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target pcdb_bench -j "$(nproc)"
fi
echo "== bench: quick run of ${binary}"
python3 bench/report --quick --binary "${binary}"
