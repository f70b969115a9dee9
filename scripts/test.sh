#!/usr/bin/env bash
# Runs every test: the formatting check, the host suites (with the end-to-end test in U-Boot under QEMU), the same suites
# under address + undefined sanitizers, the suites cross-built for AArch64 Linux under
# qemu-aarch64, the benchmark and fuzz smoke runs, and the coverage of driver/ (which fails below
# 100 % of its reachable lines or 97 % of its branches). Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

echo "== format: every C++ source as .clang-format lays it out"
bash scripts/format.sh --check

jobs=$(nproc)
run_preset() {
  local preset=$1
  echo "== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "== ${preset}: test"
  ctest --preset "${preset}" -j "${jobs}"
}

run_preset host
run_preset asan
run_preset aarch64-linux
bash scripts/bench-smoke.sh
bash scripts/fuzz-smoke.sh
bash scripts/coverage.sh
echo "== all test suites passed"
