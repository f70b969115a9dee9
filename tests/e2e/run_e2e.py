#!/usr/bin/env python3
"""Runs an end-to-end EFI application inside U-Boot's UEFI on QEMU's AArch64 virt machine.

The application is put on a FAT file system in an MBR partition of type 0xEF (an EFI system
partition) on a virtio disk. U-Boot reads its environment from the second pflash bank; the
environment made here boots at once and runs the application with bootefi. Both images are opened
with snapshot=on, so nothing the run writes (UEFI variables included) outlives it.

Only the application's own lines are reported: "PASS name", "FAIL name: detail" and the summary
"N passed, N failed". The run fails when a check fails, when the summary is missing (a crash shows
as U-Boot's exception dump, a hang as the timeout), or when the summary disagrees with the lines.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# U-Boot's qemu_arm64 build keeps its environment at the start of the second flash bank
# (CONFIG_ENV_ADDR 0x4000000, CONFIG_ENV_SIZE 0x40000, no redundant copy).
ENV_SIZE = 0x40000
FLASH_BANK_SIZE = 64 * 1024 * 1024
# Where bootcmd loads the application: RAM of the virt machine starts at 0x40000000.
LOAD_ADDRESS = 0x40400000

SECTOR = 512
PARTITION_START = 2048  # sectors: the usual 1 MiB alignment
PARTITION_SECTORS = 32 * 2048  # 32 MiB

LINE = re.compile(r"^(PASS [^\s].*|FAIL [^\s].*|\d+ passed, \d+ failed)$")
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed$")
CRASH_MARKERS = ("Synchronous Abort", "SError", "Unhandled exception", "resetting ...")


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_environment(path, app_name):
    commands = [
        "virtio scan",
        f"load virtio 0:1 {LOAD_ADDRESS:#x} {app_name}",
        f"bootefi {LOAD_ADDRESS:#x}",
        # Reached only when the application returns instead of shutting the machine down.
        "echo E2E: application returned",
        "poweroff",
    ]
    variables = {
        "bootdelay": "0",
        "bootcmd": "; ".join(commands),
        "stdin": "serial",
        "stdout": "serial",
        "stderr": "serial",
    }
    data = b"".join(f"{k}={v}".encode() + b"\0" for k, v in variables.items()) + b"\0"
    data = data.ljust(ENV_SIZE - 4, b"\0")
    with open(path, "wb") as f:
        f.write(struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF))
        f.write(data)
        f.truncate(FLASH_BANK_SIZE)


def make_disk(path, work, files):
    partition = os.path.join(work, "esp.img")
    run(["mkfs.fat", "-C", "-n", "PCDBE2E", partition, str(PARTITION_SECTORS * SECTOR // 1024)])
    for source, name in files:
        run(["mcopy", "-o", "-i", partition, source, f"::/{name}"])

    entry = struct.pack("<B3sB3sII", 0x00, b"\0\0\0", 0xEF, b"\0\0\0", PARTITION_START, PARTITION_SECTORS)
    mbr = bytearray(SECTOR)
    struct.pack_into("<I", mbr, 440, 0x50434442)  # disk signature
    mbr[446:462] = entry
    mbr[510:512] = b"\x55\xaa"
    with open(path, "wb") as disk, open(partition, "rb") as fat:
        disk.write(mbr)
        disk.seek(PARTITION_START * SECTOR)
        shutil.copyfileobj(fat, disk)
        disk.truncate((PARTITION_START + PARTITION_SECTORS + 2048) * SECTOR)


def boot(args, env_image, disk_image):
    command = [
        args.qemu, "-M", "virt", "-cpu", "cortex-a57", "-m", "512M", "-accel", "tcg",
        "-nodefaults", "-display", "none", "-serial", "stdio", "-monitor", "none",
        "-no-reboot", "-nic", "none",
        "-bios", args.uboot,
        "-drive", f"if=pflash,unit=1,format=raw,snapshot=on,file={env_image}",
        "-drive", f"if=none,id=esp,format=raw,snapshot=on,file={disk_image}",
        "-device", "virtio-blk-device,drive=esp",
    ]
    started = time.monotonic()
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=args.timeout)
        output, timed_out = done.stdout, False
    except subprocess.TimeoutExpired as expired:
        output, timed_out = expired.stdout or b"", True
    return output.decode("utf-8", "replace"), timed_out, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True, help="the EFI application to run")
    parser.add_argument("--extra", action="append", default=[], help="another file for the disk")
    parser.add_argument("--uboot", default="/usr/lib/u-boot/qemu_arm64/u-boot.bin")
    parser.add_argument("--qemu", default="qemu-system-aarch64")
    parser.add_argument("--timeout", type=float, default=90.0, help="seconds before the run counts as hung")
    parser.add_argument("--expect-checks", type=int, default=0,
                        help="fail unless at least this many checks ran")
    parser.add_argument("--log", help="also write the whole console output here")
    args = parser.parse_args()

    for path in (args.app, args.uboot, *args.extra):
        if not os.path.isfile(path):
            print(f"e2e: missing file {path}", file=sys.stderr)
            return 2
    if shutil.which(args.qemu) is None:
        print(f"e2e: {args.qemu} not found (Debian package qemu-system-arm)", file=sys.stderr)
        return 2

    app_name = os.path.basename(args.app)
    with tempfile.TemporaryDirectory(prefix="pcdb-e2e-") as work:
        env_image = os.path.join(work, "env.img")
        disk_image = os.path.join(work, "disk.img")
        make_environment(env_image, app_name)
        make_disk(disk_image, work, [(args.app, app_name)] + [(p, os.path.basename(p)) for p in args.extra])
        console, timed_out, seconds = boot(args, env_image, disk_image)

    if args.log:
        with open(args.log, "w") as f:
            f.write(console)

    lines = [raw.strip("\r\x00 ") for raw in console.splitlines()]
    reported = [line for line in lines if LINE.match(line)]
    for line in reported:
        print(line)

    passed = sum(1 for line in reported if line.startswith("PASS "))
    failed = sum(1 for line in reported if line.startswith("FAIL "))
    summaries = [SUMMARY.match(line) for line in reported if SUMMARY.match(line)]

    problems = []
    if timed_out:
        problems.append(f"no shutdown within {args.timeout:.0f} s (hang)")
    crash = next((line for line in lines if any(marker in line for marker in CRASH_MARKERS)), None)
    if crash is not None:
        problems.append(f"firmware reported: {crash}")
    if not summaries:
        problems.append("no summary line")
    else:
        said_passed, said_failed = int(summaries[-1].group(1)), int(summaries[-1].group(2))
        if (said_passed, said_failed) != (passed, failed):
            problems.append(f"summary says {said_passed} passed, {said_failed} failed, "
                            f"the console shows {passed} PASS and {failed} FAIL lines")
        if said_failed != 0:
            problems.append(f"{said_failed} check(s) failed")
    if passed + failed < args.expect_checks:
        problems.append(f"only {passed + failed} checks ran, expected at least {args.expect_checks}")

    print(f"e2e: {app_name}: {passed} passed, {failed} failed in {seconds:.1f} s")
    if problems:
        tail = "\n".join(lines[-25:])
        print("e2e: FAILED: " + "; ".join(problems), file=sys.stderr)
        print("e2e: last console lines:\n" + tail, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
