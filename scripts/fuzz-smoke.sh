#!/usr/bin/env bash
# The fuzz smoke run of the test command: builds the libFuzzer targets (the fuzz preset: clang,
# address + undefined sanitizers) and runs each for a bounded time (PCDB_FUZZ_SECONDS, 60 by
# default) over its committed seed corpus. Fails on the first crash, leak, timeout or broken
# invariant; the input that caused it is kept under build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${PCDB_FUZZ_SECONDS:-60}

echo "== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

mkdir -p build/fuzz/artifacts build/fuzz/logs
failed=0
for target in check boot calls volume; do
  # New inputs go to a corpus under build/; the committed seeds are only read.
  corpus=build/fuzz/corpus/${target}
  log=build/fuzz/logs/${target}.log
  mkdir -p "${corpus}"
  echo "== fuzz: fuzz_${target} for ${seconds} s"
  if build/fuzz/fuzz/fuzz_${target} -max_total_time="${seconds}" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="build/fuzz/artifacts/${target}-" "${corpus}" "fuzz/${target}/corpus" >"${log}" 2>&1; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}")
    echo "fuzz_${target}: ${executions} executions, no crash"
  else
    failed=1
    echo "fuzz_${target}: FAILED (see ${log})"
    grep -E "invariant broken|ERROR|SUMMARY|Test unit written" "${log}" | head -20 || true
  fi
done
exit "${failed}"
