#!/usr/bin/env python3
"""Runs pcdb-console.efi on the board and `pcdb boot` on the host over the same files and script,
and compares the two transcripts line by line.

The board side boots U-Boot's UEFI under QEMU, on any architecture of run_e2e.py (its machines,
its disk, and its way of giving U-Boot the commands to run). The commands import bootargs from a
file on the disk (the script's commands joined by ';'), run the launcher, which starts the driver
from pcdb.fv and returns, then pcdb-console.efi with bootefi as an engineer would: U-Boot hands
bootargs over as the load options. Echo lines mark where the console's lines begin and end. The
host side is `pcdb boot --pei pei.bin --fv pcdb.fv --vpd vpd.bin --script`.

Lines only one side can print are normalised by rule, never dropped: where a pointer points
("5 bytes at dxe+0x1A4)" on the host, "5 bytes at 0x4203C1A4)" on the board) becomes
"5 bytes at <pointer>)". U-Boot's own lines inside the marks ("Booting /pcdb-console.efi", and
"## Application failed, r = N" for an exit status other than EFI_SUCCESS) are read and taken out.
A wrong value, a missing or an extra line on either side fails the run, as does an exit status
other than the first refused write's status (EFI_SUCCESS without one).
"""

import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402  (the machines, the disk and the QEMU run)

BEGIN = "pcdb-console-e2e: transcript begins"
END = "pcdb-console-e2e: transcript ends"
BOOTARGS = "bootargs.env"
BOOTING = re.compile(r"^Booting /")
APPLICATION_FAILED = re.compile(r"^## Application failed, r = (\d+)$")
# The low bits of the error statuses a console command can end with.
STATUS_CODES = {"EFI_INVALID_PARAMETER": 2, "EFI_UNSUPPORTED": 3, "EFI_BAD_BUFFER_SIZE": 4,
                "EFI_BUFFER_TOO_SMALL": 5, "EFI_DEVICE_ERROR": 7, "EFI_WRITE_PROTECTED": 8,
                "EFI_OUT_OF_RESOURCES": 9, "EFI_NOT_FOUND": 14}
POINTER = re.compile(r"(\d+ bytes? at )[^\s)]+\)")
REFUSED = re.compile(r"  refused: (EFI_[A-Z_]+)")
WATCH_STATUS = re.compile(r"^  (EFI_[A-Z_]+)\b")
# What the console says on a board where the driver is not running, and its exit status.
WITHOUT_DRIVER = [f"error: the driver's protocol is not installed: {name}" for name in (
    "EFI_PCD_PROTOCOL", "PCD_TOKEN_SERVICE_PROTOCOL", "EFI_GET_PCD_INFO_PROTOCOL", "PCD_TOKEN_INFO_PROTOCOL")]
WITHOUT_DRIVER.append("error: start the pcdb driver first (load pcdb.efi from its firmware volume)")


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


def make_bootargs(path, commands):
    """The file that U-Boot's `env import -b` reads bootargs from: the commands joined by '; ', kept
    out of U-Boot's command parser, which would take their quotes and semicolons for its own."""
    with open(path, "wb") as f:
        f.write(("bootargs=" + "; ".join(commands)).encode() + b"\0\0")


def board_commands(arch, launcher):
    """U-Boot's commands: bootargs from the disk, the launcher (none: no driver), then the console,
    which bootefi starts with bootargs as its load options."""
    load = f"load virtio 0:1 {arch.load_address:#x}"
    boot = f"bootefi {arch.load_address:#x}"
    steps = ["virtio scan", f"{load} {BOOTARGS}", f"env import -b {arch.load_address:#x}"]
    # The first bootefi starts U-Boot's UEFI, which prints its own lines: before the marks, so
    # without the launcher the console runs once before them.
    steps += [f"{load} {launcher}", boot] if launcher else []
    steps += [f"{load} pcdb-console.efi"] + ([] if launcher else [boot])
    return steps + [f"echo {BEGIN}", boot, f"echo {END}", arch.shutdown]


def board_transcript(console):
    """The console's lines between the marks, and its exit status as U-Boot reported it (a
    number; 0 for EFI_SUCCESS). None for the lines when the marks are missing."""
    lines = [raw.rstrip("\r\x00") for raw in console.split("\n")]
    if BEGIN not in lines[1:] or END not in lines:
        return None, None
    # The boot command itself is echoed first; the marks are the echo commands' output.
    start = len(lines) - 1 - lines[::-1].index(BEGIN) + 1
    end = lines.index(END, start)
    transcript, status = [], 0
    for line in lines[start:end]:
        failed = APPLICATION_FAILED.match(line)
        if failed:
            status = int(failed.group(1))
        elif not BOOTING.match(line):
            transcript.append(line)
    return transcript, status


def compare(host, board):
    """The differences between the two transcripts, as unified-diff lines; empty when they agree."""
    return list(difflib.unified_diff(normalised(host), normalised(board), "pcdb boot (host)",
                                     "pcdb-console.efi (board)", lineterm=""))


def expected_status(host):
    """The console's exit status, as U-Boot reports it: the first refusal's, a write's or that of a
    watch or unwatch (whose line starts with the status)."""
    command = ""
    for line in host:
        if line.startswith("> "):
            command = (line[2:].split() or [""])[0]
            continue
        match = REFUSED.search(line)
        if match is None and command in ("watch", "unwatch"):
            match = WATCH_STATUS.match(line)
        if match and match.group(1) != "EFI_SUCCESS":
            return STATUS_CODES[match.group(1)]
    return 0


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
    statuses = [
        ("a refused write", ["> set8 X 1", "  X <- 1  refused: EFI_WRITE_PROTECTED  (DirectSet8)"], 8),
        ("a refused unwatch", ["> watch X", "  EFI_SUCCESS: watching X", "> unwatch X other",
                               "  EFI_INVALID_PARAMETER (callback other)"], 2),
        ("a failed step of a walk", ["> next 999", "  EFI_NOT_FOUND: cursor left at 999"], 0),
    ]
    failures += [f"the exit status of {name}" for name, host, status in statuses if expected_status(host) != status]
    for name in failures:
        print(f"self-test: FAILED: {name}")
    total = len(cases) + len(statuses)
    print(f"self-test: {total - len(failures)} of {total} cases agree")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--self-test", action="store_true", help="check the comparison, run nothing")
    parser.add_argument("--arch", choices=sorted(run_e2e.ARCHES), default="aarch64")
    parser.add_argument("--uboot", help="U-Boot's image (by default the architecture's in run_e2e.py)")
    parser.add_argument("--opensbi", default=run_e2e.OPENSBI, help="OpenSBI's fw_dynamic.bin (riscv64)")
    parser.add_argument("--qemu", help="the qemu-system binary for the architecture")
    parser.add_argument("--launcher", help="pcdb-console-e2e.efi")
    parser.add_argument("--without-driver", action="store_true",
                        help="run the console alone: it must name the four missing protocols")
    parser.add_argument("--console", help="pcdb-console.efi")
    parser.add_argument("--pcdb", help="the pcdb tool")
    parser.add_argument("--disk-dir", help="the directory with pcdb.fv, pei.bin and vpd.bin")
    parser.add_argument("--script", help="the commands, one a line")
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--log", help="also write the board's whole console output here")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    for name in ("console",) if args.without_driver else ("launcher", "console", "pcdb", "disk_dir", "script"):
        if getattr(args, name) is None:
            parser.error(f"--{name.replace('_', '-')} is required")
    arch = run_e2e.ARCHES[args.arch]
    args.uboot = args.uboot or arch.uboot
    args.qemu = args.qemu or arch.qemu

    if args.without_driver:
        files, commands, host, expected = {}, ["sku"], WITHOUT_DRIVER, STATUS_CODES["EFI_NOT_FOUND"]
    else:
        files = {name: os.path.join(args.disk_dir, name) for name in ("pcdb.fv", "pei.bin", "vpd.bin")}
        commands = script_commands(args.script)
        host_run = subprocess.run([args.pcdb, "boot", "--pei", files["pei.bin"], "--fv", files["pcdb.fv"],
                                   "--vpd", files["vpd.bin"], "--script", args.script],
                                  capture_output=True, text=True)
        if host_run.returncode != 0:
            print(f"console-e2e: pcdb boot failed ({host_run.returncode}):\n{host_run.stderr}", file=sys.stderr)
            return 1
        host = host_run.stdout.splitlines()
        expected = expected_status(host)

    app_name = None if args.without_driver else os.path.basename(args.launcher)
    disk = [(args.console, "pcdb-console.efi")] + ([] if args.without_driver else [(args.launcher, app_name)])
    disk += [(path, name) for name, path in files.items()]
    missing = run_e2e.missing_part(args, [path for path, _ in disk])
    if missing:
        print(f"console-e2e: {missing}", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="pcdb-console-e2e-") as work:
        disk_image = os.path.join(work, "disk.img")
        bootargs = os.path.join(work, BOOTARGS)
        make_bootargs(bootargs, commands)
        steps = board_commands(arch, app_name)
        run_e2e.make_disk(disk_image, work, disk + [(bootargs, BOOTARGS)] +
                          run_e2e.boot_script_files(args.arch, work, steps))
        command = run_e2e.qemu_command(args, work, disk_image, steps)
        console, timed_out, seconds = run_e2e.boot(command, args.timeout)
    if args.log:
        with open(args.log, "w") as f:
            f.write(console)

    board, status = board_transcript(console)
    problems = []
    if timed_out:
        problems.append(f"no shutdown within {args.timeout:.0f} s (hang)")
    crash = next((line for line in console.splitlines() if any(m in line for m in arch.crash_markers)), None)
    if crash is not None:
        problems.append(f"firmware reported: {crash}")
    if board is None:
        problems.append("the board printed no transcript (the launcher failed, or the console crashed or hung)")
    else:
        differences = compare(host, board)
        if differences:
            problems.append("the transcripts differ:\n" + "\n".join(differences))
        if status != expected:
            problems.append(f"exit status {status}, expected {expected}")
    print(f"console-e2e ({args.arch}): {len(host)} host lines, {len(board or [])} board lines in {seconds:.1f} s")
    if problems:
        print("console-e2e: FAILED: " + "\n".join(problems), file=sys.stderr)
        print("console-e2e: last console lines:\n" + "\n".join(console.splitlines()[-25:]), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
