#!/usr/bin/env python3
"""Runs pcdb-console.efi on the board and `pcdb boot` on the host over the same files and script,
and compares the two transcripts line by line.

The board side boots U-Boot's UEFI under QEMU (the disk and environment of run_e2e.py) with the
launcher as the application: it starts the driver from pcdb.fv, then pcdb-console.efi with the
script's commands as its load options (joined by ';'), and prints the console's lines between two
marker lines. The host side is `pcdb boot --pei pei.bin --fv pcdb.fv --vpd vpd.bin --script`.

Lines only one side can print are normalised by rule, never dropped: where a pointer points
("5 bytes at dxe+0x1A4)" on the host, "5 bytes at 0x4203C1A4)" on the board) becomes
"5 bytes at <pointer>)". A wrong value, a missing or an extra line on either side fails the run,
as does an exit status other than the first refused write's status (EFI_SUCCESS without one).
"""

import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402  (the disk, the environment and the QEMU run)

# The machines the console runs on: QEMU, its options and U-Boot's build, by architecture.
ARCHITECTURES = {
    "aarch64": {
        "qemu": "qemu-system-aarch64",
        "uboot": "/usr/lib/u-boot/qemu_arm64/u-boot.bin",
    },
}

BEGIN = "pcdb-console-e2e: transcript begins"
END = re.compile(r"^pcdb-console-e2e: transcript ends, exit status (\S+)$")
POINTER = re.compile(r"(\d+ bytes? at )[^\s)]+\)")
REFUSED = re.compile(r"  refused: (EFI_[A-Z_]+)")


def normalised(lines):
    return [POINTER.sub(r"\1<pointer>)", line) for line in lines]


def script_commands(path):
    """The script's lines: the host reads the file itself, the board gets them joined by ';'."""
    with open(path) as f:
        lines = [line.rstrip("\n") for line in f]
    for number, line in enumerate(lines, 1):
        if ";" in line or not line.isascii():
            sys.exit(f"{path}:{number}: the board's load options carry ASCII commands without ';'")
    return lines


def board_transcript(console):
    """The console's lines between the markers, and the exit status the launcher printed."""
    lines = [raw.rstrip("\r\x00") for raw in console.split("\n")]
    try:
        start = lines.index(BEGIN) + 1
    except ValueError:
        return None, None
    for end in range(start, len(lines)):
        match = END.match(lines[end])
        if match:
            return lines[start:end], match.group(1)
    return lines[start:], None


def compare(host, board):
    """The differences between the two transcripts, as unified-diff lines; empty when they agree."""
    return list(difflib.unified_diff(normalised(host), normalised(board), "pcdb boot (host)",
                                     "pcdb-console.efi (board)", lineterm=""))


def expected_status(host):
    for line in host:
        match = REFUSED.search(line)
        if match:
            return match.group(1)
    return "EFI_SUCCESS"


def self_test():
    """The comparison itself: agreeing transcripts pass, a changed, missing or extra line fails."""
    host = ["> getptr Name", '  Name = "A"  (DirectGetPtr, 2 bytes at dxe+0x10)', "> sku", "  active SKU 0"]
    board = ["> getptr Name", '  Name = "A"  (DirectGetPtr, 2 bytes at 0x42000010)', "> sku", "  active SKU 0"]
    cases = [
        ("same lines, pointers normalised", board, True),
        ("a wrong value", [board[0], board[1].replace('"A"', '"B"')] + board[2:], False),
        ("a missing line", board[:-1], False),
        ("an extra line", board + ["  active SKU 0"], False),
        ("a pointer shown differently", [board[0], board[1].replace("2 bytes", "3 bytes")] + board[2:], False),
    ]
    failures = [name for name, other, agree in cases if (not compare(host, other)) != agree]
    if expected_status(["  X <- 1  refused: EFI_WRITE_PROTECTED  (DirectSet8)"]) != "EFI_WRITE_PROTECTED":
        failures.append("the exit status of a refused write")
    for name in failures:
        print(f"self-test: FAILED: {name}")
    print(f"self-test: {len(cases) + 1 - len(failures)} of {len(cases) + 1} cases agree")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--self-test", action="store_true", help="check the comparison, run nothing")
    parser.add_argument("--arch", choices=sorted(ARCHITECTURES), default="aarch64")
    parser.add_argument("--launcher", help="pcdb-console-e2e.efi")
    parser.add_argument("--console", help="pcdb-console.efi")
    parser.add_argument("--pcdb", help="the pcdb tool")
    parser.add_argument("--disk-dir", help="the directory with pcdb.fv, pei.bin and vpd.bin")
    parser.add_argument("--script", help="the commands, one a line")
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--log", help="also write the board's whole console output here")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    for name in ("launcher", "console", "pcdb", "disk_dir", "script"):
        if getattr(args, name) is None:
            parser.error(f"--{name.replace('_', '-')} is required")
    machine = ARCHITECTURES[args.arch]
    args.qemu, args.uboot = machine["qemu"], machine["uboot"]

    files = {name: os.path.join(args.disk_dir, name) for name in ("pcdb.fv", "pei.bin", "vpd.bin")}
    commands = script_commands(args.script)
    host_run = subprocess.run([args.pcdb, "boot", "--pei", files["pei.bin"], "--fv", files["pcdb.fv"],
                               "--vpd", files["vpd.bin"], "--script", args.script],
                              capture_output=True, text=True)
    if host_run.returncode != 0:
        print(f"console-e2e: pcdb boot failed ({host_run.returncode}):\n{host_run.stderr}", file=sys.stderr)
        return 1
    host = host_run.stdout.splitlines()

    with tempfile.TemporaryDirectory(prefix="pcdb-console-e2e-") as work:
        commands_file = os.path.join(work, "commands.txt")
        with open(commands_file, "w") as f:
            f.write("; ".join(commands))
        env_image = os.path.join(work, "env.img")
        disk_image = os.path.join(work, "disk.img")
        app_name = os.path.basename(args.launcher)
        run_e2e.make_environment(env_image, app_name)
        disk = [(args.launcher, app_name), (args.console, "pcdb-console.efi"), (commands_file, "commands.txt")]
        disk += [(path, name) for name, path in files.items()]
        run_e2e.make_disk(disk_image, work, disk)
        console, timed_out, seconds = run_e2e.boot(args, env_image, disk_image)
    if args.log:
        with open(args.log, "w") as f:
            f.write(console)

    board, status = board_transcript(console)
    problems = []
    if timed_out:
        problems.append(f"no shutdown within {args.timeout:.0f} s (hang)")
    if board is None:
        problems.append("the board printed no transcript")
    elif status is None:
        problems.append("the transcript has no end (the console crashed or hung)")
    else:
        differences = compare(host, board)
        if differences:
            problems.append("the transcripts differ:\n" + "\n".join(differences))
        if status != expected_status(host):
            problems.append(f"exit status {status}, expected {expected_status(host)}")
    print(f"console-e2e ({args.arch}): {len(host)} host lines, {len(board or [])} board lines in {seconds:.1f} s")
    if problems:
        print("console-e2e: FAILED: " + "\n".join(problems), file=sys.stderr)
        print("console-e2e: last console lines:\n" + "\n".join(console.splitlines()[-25:]), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
