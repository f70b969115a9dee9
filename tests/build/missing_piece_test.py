#!/usr/bin/env python3
"""A missing component, suite or test source fails the configure step.

Copies the source tree, checks that the copy configures, then takes away each test source and
each CMake file in turn (renaming it) and checks that configuring fails and names what is
missing. A folder or file that the build picks up only if it exists would configure anyway.
"""
import argparse
import os
import shutil
import subprocess
import sys

TOP_LEVEL_SKIPPED = {".git", "build"}  # the repository and the build trees


def configure(cmake, generator, tree, build):
    run = subprocess.run([cmake, "-S", tree, "-B", build, "-G", generator, "-DPCDB_BUILD_FUZZ=OFF",
                          "-DPCDB_BUILD_TESTS=ON", "-DPCDB_BUILD_TOOLS=ON", "-DPCDB_BUILD_FIRMWARE=ON",
                          "-DPCDB_BUILD_BENCH=ON", "-DPCDB_BUILD_E2E=ON"],
                         capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def pieces(tree):
    """Every test source, and every CMake file below the top-level one."""
    found = []
    for directory, dirs, files in os.walk(tree):
        relative = os.path.relpath(directory, tree)
        dirs[:] = sorted(d for d in dirs if relative != "." or d not in TOP_LEVEL_SKIPPED)
        for name in sorted(files):
            path = os.path.normpath(os.path.join(relative, name))
            if path == "CMakeLists.txt" or path.startswith("fuzz" + os.sep):
                continue  # the top level is the configure itself; fuzz/ needs clang (its own preset)
            if name == "CMakeLists.txt" or name.endswith(".cmake") and not path.startswith("cmake" + os.sep):
                found.append(path)
            elif path.startswith("tests" + os.sep) and name.endswith(".cpp"):
                found.append(path)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--generator", required=True)
    args = parser.parse_args()

    # The build tree inside the source tree, as the presets place it (build/<preset>).
    tree = os.path.join(args.work, "tree")
    build = os.path.join(tree, "build", "check")
    shutil.rmtree(args.work, ignore_errors=True)
    top = os.path.realpath(args.source)
    shutil.copytree(args.source, tree,
                    ignore=lambda d, names: [n for n in names if os.path.realpath(d) == top and n in TOP_LEVEL_SKIPPED])
    status, output = configure(args.cmake, args.generator, tree, build)
    if status != 0:
        print(output)
        sys.exit("the unchanged copy of the tree does not configure")

    failures = []
    checked = pieces(tree)
    for piece in checked:
        path = os.path.join(tree, piece)
        os.rename(path, path + ".renamed")
        try:
            status, output = configure(args.cmake, args.generator, tree, build)
        finally:
            os.rename(path + ".renamed", path)
        if status == 0:
            failures.append(f"{piece}: configure succeeded without it")
        elif os.path.basename(piece) not in output:
            failures.append(f"{piece}: configure failed without naming it:\n{output}")
    status, output = configure(args.cmake, args.generator, tree, build)
    if status != 0:
        failures.append(f"the restored tree does not configure:\n{output}")
    print(f"{len(checked)} pieces taken away one at a time, {len(failures)} not missed")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
