#!/usr/bin/env python3
"""The driver's compile flags refuse hosted code (and so do those of every other freestanding
library named with --target, the console's command core among them).

Takes the compile command of one of the library's own sources from the build's
compile_commands.json, and runs it (syntax only) over that source with one line put before it:
every hosted header must fail to be found, a warning must fail the compile, and the source
alone, or with a freestanding compiler header, must compile. A build that loses -nostdinc,
-ffreestanding or -Werror on the driver fails here.
"""
import argparse
import json
import os
import shlex
import subprocess
import sys

HOSTED_HEADERS = ["cstring", "string.h", "cstdlib", "stdlib.h", "cstdio", "vector", "new", "cstdint"]
FREESTANDING_HEADERS = ["stdint.h", "stddef.h", "stdarg.h"]


def driver_command(compile_commands, driver, target):
    with open(compile_commands) as f:
        entries = json.load(f)
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if source.startswith(driver + os.sep) and f"{target}.dir" in entry.get("command", "") + " ".join(
                entry.get("arguments", [])):
            arguments = entry.get("arguments") or shlex.split(entry["command"])
            return entry["directory"], arguments, source
    sys.exit(f"no compile command of a {target} source in {compile_commands}")


def syntax_only(arguments, source, probe):
    """The driver's command with the probe in place of the source, checking syntax only."""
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


def compile_probe(directory, arguments, source, work, name, first_line):
    probe = os.path.join(work, name + ".cpp")
    with open(probe, "w") as f:
        f.write(f"{first_line}\n#include \"{source}\"\n")
    run = subprocess.run(syntax_only(arguments, source, probe), cwd=directory, capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--driver", required=True, help="the library's source folder")
    parser.add_argument("--target", default="pcdb_driver", help="the library's CMake target")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    directory, arguments, source = driver_command(args.compile_commands, os.path.realpath(args.driver),
                                                 args.target)
    print(f"{args.target} flags from the compile of {source}")

    failures = []
    cases = [("alone", "", True, None)]
    cases += [(f"freestanding_{h}", f"#include <{h}>", True, None) for h in FREESTANDING_HEADERS]
    cases += [(f"hosted_{h}", f"#include <{h}>", False, h) for h in HOSTED_HEADERS]
    cases += [("warning", "static int UnusedVariable() { int unused; return 0; }", False, "Werror")]
    for name, line, should_compile, must_mention in cases:
        status, output = compile_probe(directory, arguments, source, args.work, name.replace(".", "_"), line)
        if should_compile and status != 0:
            failures.append(f"{name}: expected to compile, failed:\n{output}")
        elif not should_compile and status == 0:
            failures.append(f"{name}: expected to fail, compiled")
        elif not should_compile and must_mention not in output:
            failures.append(f"{name}: failed, but not for '{must_mention}':\n{output}")
        else:
            print(f"{name}: {'compiles' if should_compile else 'refused'}")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
