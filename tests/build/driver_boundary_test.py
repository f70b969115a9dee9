#!/usr/bin/env python3
"""No code outside the driver can include one of the driver's own headers.

For each hosted target named with --target (imagekit, the pcdb tool), takes the compile command of
one of its sources from the build's compile_commands.json and compiles (syntax only) one line in
place of that source: every header under the driver's folders, by its folder-relative name and by
its path from the tree's root, must not be found; the format library's public headers must be. A
target that gets the driver's root, or the tree's, on its include path fails here.
"""
import argparse
import glob
import json
import os
import shlex
import subprocess
import sys


def target_command(compile_commands, folder, target):
    with open(compile_commands) as f:
        entries = json.load(f)
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        if source.startswith(folder + os.sep) and any(f"/{target}.dir/" in a for a in arguments):
            return entry["directory"], arguments, source
    sys.exit(f"no compile command of a {target} source under {folder} in {compile_commands}")


def syntax_only(arguments, source, probe):
    result, skip = [], False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if argument in ("-c", "-MD", "-MMD") or os.path.realpath(argument) == source:
            continue
        result.append(argument)
    return result + ["-fsyntax-only", probe]


def compiles(directory, arguments, source, probe, line):
    with open(probe, "w") as f:
        f.write(line + "\n")
    run = subprocess.run(syntax_only(arguments, source, probe), cwd=directory, capture_output=True, text=True)
    return run.returncode == 0, run.stdout + run.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--source", required=True, help="the tree's root")
    parser.add_argument("--target", action="append", required=True, help="FOLDER:TARGET, relative to the root")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    root = os.path.realpath(args.source)
    driver = os.path.join(root, "driver")
    internal = sorted(os.path.relpath(h, driver) for h in glob.glob(os.path.join(driver, "*", "*.h"))
                      if not h.startswith(os.path.join(driver, "include") + os.sep))
    public = sorted(os.path.basename(h) for h in glob.glob(os.path.join(root, "format", "include", "pcdb_format", "*.h")))
    if len(internal) < 20 or len(public) < 5:
        sys.exit(f"found {len(internal)} driver headers and {len(public)} format headers: the tree's layout moved")

    failures = []
    for named in args.target:
        folder, target = named.split(":")
        directory, arguments, source = target_command(args.compile_commands, os.path.join(root, folder), target)
        probe = os.path.join(args.work, f"{target}_probe.cpp")
        print(f"{target}: flags from the compile of {source}")
        for header in public:
            ok, output = compiles(directory, arguments, source, probe, f"#include <pcdb_format/{header}>")
            if not ok:
                failures.append(f"{target}: the format header {header} does not compile:\n{output}")
        for header in internal:
            for name in (header, f"driver/{header}"):
                ok, output = compiles(directory, arguments, source, probe, f'#include "{name}"')
                if ok:
                    failures.append(f"{target}: the driver-internal header {name} compiles")
                elif name not in output or not ("No such file" in output or "not found" in output):
                    failures.append(f"{target}: {name} failed, but not as a header not found:\n{output}")
        print(f"{target}: {len(public)} format headers found, {2 * len(internal)} driver-internal names refused")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
