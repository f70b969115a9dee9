#!/usr/bin/env bash
# Line and branch coverage of driver/ from the test suites: configures the coverage preset (gcc
# --coverage), builds, runs the host suites (not the end-to-end ones) and prints, per file of driver/
# and format/ and overall, the lines and branches executed, read with gcovr from the objects of the
# driver, the format library and its other client, imagekit.
# Lines and branches marked unreachable in the code (GCOVR_EXCL_LINE, GCOVR_EXCL_BR_LINE, each with
# its reason) are not counted. Fails when driver/ drops below the floors:
#   PCDB_COVERAGE_MIN_LINES (100 by default) % of its lines, PCDB_COVERAGE_MIN_BRANCHES (97) % of
#   its branches.
#   bash scripts/coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."
min_lines=${PCDB_COVERAGE_MIN_LINES:-100}
min_branches=${PCDB_COVERAGE_MIN_BRANCHES:-97}

echo "== coverage: configure and build"
cmake --preset coverage >/dev/null
cmake --build --preset coverage -j "$(nproc)"
# Counts from earlier runs would add up.
find build/coverage -name '*.gcda' -delete
echo "== coverage: test"
ctest --preset coverage -j "$(nproc)" >/dev/null

echo "== coverage: driver/ lines and branches"
summary=build/coverage/driver-coverage.json
# The objects of the format library's two clients as well as its own: pcdb_driver, pcdb_format and
# pcdb_imagekit. The linker keeps one copy of an inline function of the format's headers for a test
# binary, and that copy may be imagekit's, so the driver's calls of it are counted there. imagekit
# can include no driver-internal header, so it adds only the format's own lines. The suites'
# objects stay out: they also hold the driver headers' inline functions, which would count the
# tests' calls of them.
gcovr --root . --filter 'driver/' --filter 'format/' --exclude-unreachable-branches --json-summary-pretty --output "${summary}" \
  build/coverage/driver/CMakeFiles/pcdb_driver.dir build/coverage/format/CMakeFiles/pcdb_format.dir \
  build/coverage/imagekit/CMakeFiles/pcdb_imagekit.dir
python3 - "${summary}" "${min_lines}" "${min_branches}" <<'PY'
import json, sys

summary, min_lines, min_branches = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
with open(summary) as f:
    report = json.load(f)


def percent(covered, total):
    return 100.0 * covered / total if total else 100.0


print(f"{'lines':>17}  {'branches':>17}  file")
for entry in sorted(report["files"], key=lambda e: e["filename"]):
    lines = f"{percent(entry['line_covered'], entry['line_total']):6.1f}% {entry['line_covered']:4d}/{entry['line_total']:<4d}"
    branches = f"{percent(entry['branch_covered'], entry['branch_total']):6.1f}% {entry['branch_covered']:4d}/{entry['branch_total']:<4d}"
    print(f"{lines}  {branches}  {entry['filename']}")
line_percent = percent(report["line_covered"], report["line_total"])
branch_percent = percent(report["branch_covered"], report["branch_total"])
print(f"{line_percent:6.1f}% {report['line_covered']:4d}/{report['line_total']:<4d}  "
      f"{branch_percent:6.1f}% {report['branch_covered']:4d}/{report['branch_total']:<4d}  driver/ (host suites)")
failed = False
# The floors compare the exact fractions, so that 99.96 % never passes for 100 %.
if report["line_covered"] * 100 < min_lines * report["line_total"]:
    print(f"coverage: driver/ lines below {min_lines:g} %", file=sys.stderr)
    failed = True
if report["branch_covered"] * 100 < min_branches * report["branch_total"]:
    print(f"coverage: driver/ branches below {min_branches:g} %", file=sys.stderr)
    failed = True
sys.exit(1 if failed else 0)
PY
