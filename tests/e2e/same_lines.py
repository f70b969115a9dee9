#!/usr/bin/env python3
"""Fails unless every file holds the same lines as the first: the PASS/FAIL lines and summary that
run_e2e.py kept from passing runs of one application on different architectures."""

import difflib
import sys


def main(paths):
    if len(paths) < 2:
        print("same_lines: give at least two files to compare", file=sys.stderr)
        return 2
    contents = []
    for path in paths:
        try:
            with open(path) as f:
                contents.append(f.read().splitlines())
        except OSError as error:
            print(f"same_lines: {path}: {error.strerror} (did its run pass?)", file=sys.stderr)
            return 1
    if not contents[0]:
        print(f"same_lines: {paths[0]} holds no lines", file=sys.stderr)
        return 1
    differing = 0
    for path, lines in zip(paths[1:], contents[1:]):
        if lines != contents[0]:
            differing += 1
            diff = difflib.unified_diff(contents[0], lines, paths[0], path, lineterm="", n=1)
            print("\n".join(diff), file=sys.stderr)
    if differing:
        print(f"same_lines: {differing} of {len(paths) - 1} file(s) differ from {paths[0]}", file=sys.stderr)
        return 1
    print(f"same_lines: {len(paths)} files, {len(contents[0])} identical lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
