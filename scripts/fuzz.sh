#!/usr/bin/env bash
# The long fuzz run: every libFuzzer target at once, each for PCDB_FUZZ_SECONDS (default one
# hour; or the first argument), with new inputs kept in build/fuzz/corpus/ across runs. Crashes
# are written to build/fuzz/artifacts/; add each one as a regression test before fixing it.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${PCDB_FUZZ_SECONDS:-3600}}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
mkdir -p build/fuzz/artifacts build/fuzz/logs

pids=()
for target in check boot calls volume; do
  mkdir -p "build/fuzz/corpus/${target}"
  build/fuzz/fuzz/fuzz_${target} -max_total_time="${seconds}" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/${target}-" "build/fuzz/corpus/${target}" "fuzz/${target}/corpus" \
    >"build/fuzz/logs/${target}-long.log" 2>&1 &
  pids+=("$!")
done
failed=0
for i in 0 1 2 3; do
  target=$(echo check boot calls volume | cut -d' ' -f$((i + 1)))
  if wait "${pids[$i]}"; then
    echo "fuzz_${target}: $(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/logs/${target}-long.log") executions, no crash"
  else
    failed=1
    echo "fuzz_${target}: FAILED (see build/fuzz/logs/${target}-long.log)"
  fi
done
exit "${failed}"
