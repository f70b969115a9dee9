#!/usr/bin/env bash
# Line coverage of driver/ from the test suite: configures the coverage preset (gcc --coverage),
# builds, runs the host suites (not the end-to-end ones) and prints each driver file's line
# coverage and the total, read with gcov from the driver library's objects.
#   bash scripts/coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== coverage: configure and build"
cmake --preset coverage >/dev/null
cmake --build --preset coverage -j "$(nproc)"
# Counts from earlier runs would add up.
find build/coverage -name '*.gcda' -delete
echo "== coverage: test"
ctest --preset coverage -j "$(nproc)" >/dev/null

echo "== coverage: driver/ lines"
objects=build/coverage/driver/CMakeFiles/pcdb_driver.dir
python3 - "${objects}" "$(pwd)/driver" <<'PY'
import gzip, json, os, subprocess, sys, tempfile

objects, driver = os.path.abspath(sys.argv[1]), sys.argv[2]
lines = {}  # source file -> {line: executed}
with tempfile.TemporaryDirectory() as out:
    gcdas = [os.path.join(d, f) for d, _, fs in os.walk(objects) for f in fs if f.endswith(".gcda")]
    subprocess.run(["gcov", "--json-format"] + gcdas, cwd=out,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for name in os.listdir(out):
        with gzip.open(os.path.join(out, name)) as f:
            for entry in json.load(f)["files"]:
                path = os.path.realpath(entry["file"])
                if not path.startswith(driver + os.sep):
                    continue
                seen = lines.setdefault(path, {})
                for line in entry["lines"]:
                    seen[line["line_number"]] = seen.get(line["line_number"], False) or line["count"] > 0
total = covered = 0
for path in sorted(lines):
    n, c = len(lines[path]), sum(lines[path].values())
    total, covered = total + n, covered + c
    print(f"{100.0 * c / n:6.1f}%  {c:4d}/{n:<4d}  {os.path.relpath(path, os.path.dirname(driver))}")
print(f"{100.0 * covered / total:6.1f}%  {covered}/{total}  driver/ (line coverage, host suites)")
PY
