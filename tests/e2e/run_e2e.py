#!/usr/bin/env python3
"""Runs an end-to-end EFI application inside U-Boot's UEFI under QEMU, on AArch64, x86-64 or RISC-V 64.

The application is put on a FAT file system in an MBR partition of type 0xEF (an EFI system
partition) on a virtio disk. How U-Boot is told to run it depends on the architecture:
- aarch64 (QEMU's virt machine): U-Boot reads its environment from the second pflash bank; the
  environment made here boots at once and runs the application with bootefi.
- x64 (QEMU's pc machine) and riscv64 (virt, U-Boot in S-mode on OpenSBI): U-Boot keeps no
  environment; its distro boot finds the boot script /boot.scr made here on the disk, which runs
  the application. Its autoboot delay of 2 s is turned off where that needs no change to the
  firmware's code: on RISC-V by /config/bootdelay in a copy of QEMU's own device tree, on x86-64
  by the default environment's bootdelay in a temporary copy of the ROM (left as it is when the
  ROM holds no such string).
The images are opened with snapshot=on, so nothing the run writes (UEFI variables included)
outlives it.

Only the application's own lines are reported: "PASS name", "FAIL name: detail" and the summary
"N passed, N failed". The run fails when a check fails, when the summary is missing (a crash shows
as the firmware's exception report, or QEMU's on x86-64, where a fault in U-Boot is a triple fault;
a hang as the timeout), or when the summary disagrees with the lines.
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

SECTOR = 512
PARTITION_START = 2048  # sectors: the usual 1 MiB alignment
PARTITION_SECTORS = 32 * 2048  # 32 MiB

LINE = re.compile(r"^(PASS [^\s].*|FAIL [^\s].*|\d+ passed, \d+ failed)$")
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed$")


class Arch:
    def __init__(self, qemu, package, uboot, load_address, crash_markers, uimage_arch, shutdown):
        self.qemu, self.package, self.uboot = qemu, package, uboot
        # Where the application is loaded before bootefi: free RAM of the machine.
        self.load_address = load_address
        self.crash_markers = crash_markers
        self.uimage_arch = uimage_arch  # the legacy image header's architecture (boot.scr)
        self.shutdown = shutdown  # U-Boot's command that ends the run


ARCHES = {
    # RAM from 0x40000000. A crash is an exception dump, then a reset ("resetting ...").
    "aarch64": Arch("qemu-system-aarch64", "qemu-system-arm", "/usr/lib/u-boot/qemu_arm64/u-boot.bin",
                    0x40400000, ("Synchronous Abort", "SError", "Unhandled exception", "resetting ..."), 22,
                    "poweroff"),
    # RAM from 0. The application ends the run with a reset (U-Boot prints "resetting ..."), which
    # -no-reboot turns into QEMU's exit; a fault is a triple fault, which -d cpu_reset reports.
    # This U-Boot has no poweroff command: its boot commands end with reset, too.
    "x64": Arch("qemu-system-x86_64", "qemu-system-x86", "/usr/lib/u-boot/qemu-x86_64/u-boot.rom",
                0x04000000, ("Triple fault",), 24, "reset"),
    # RAM from 0x80000000; OpenSBI, then U-Boot at 0x80200000. A crash is an exception dump, then
    # a reset.
    "riscv64": Arch("qemu-system-riscv64", "qemu-system-misc", "/usr/lib/u-boot/qemu-riscv64_smode/u-boot.bin",
                    0x84000000, ("Unhandled exception",), 26, "poweroff"),
}
OPENSBI = "/usr/lib/riscv64-linux-gnu/opensbi/generic/fw_dynamic.bin"
# The memory of each machine; on x86-64 enough for the VPD region's fixed address to be RAM.
MEMORY = {"aarch64": "512M", "x64": "2G", "riscv64": "512M"}


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def boot_commands(arch, app_name):
    return [
        "virtio scan",
        f"load virtio 0:1 {arch.load_address:#x} {app_name}",
        f"bootefi {arch.load_address:#x}",
        # Reached only when the application returns instead of ending the run.
        "echo E2E: application returned",
        arch.shutdown,
    ]


def make_environment(path, commands):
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


def make_boot_script(path, commands, uimage_arch):
    """A legacy U-Boot image of type script: the 64-byte header, the table of part lengths (one
    part, then the zero that ends the table) and the script."""
    script = ("\n".join(commands) + "\n").encode()
    data = struct.pack(">II", len(script), 0) + script
    name = b"pcdb e2e".ljust(32, b"\0")
    fields = (0x27051956, 0, 0, len(data), 0, 0, zlib.crc32(data) & 0xFFFFFFFF)
    kinds = (5, uimage_arch, 6, 0)  # Linux, the architecture, script, uncompressed
    header = struct.pack(">7I4B32s", *fields, *kinds, name)
    header = struct.pack(">7I4B32s", fields[0], zlib.crc32(header) & 0xFFFFFFFF, *fields[2:], *kinds, name)
    with open(path, "wb") as f:
        f.write(header + data)


def without_boot_delay(rom, work):
    """A copy of the x86-64 ROM whose default environment boots at once, or the ROM itself when
    its default environment has no bootdelay=2 to change (the run then waits the 2 s)."""
    with open(rom, "rb") as f:
        data = f.read()
    old, new = b"\0bootdelay=2\0", b"\0bootdelay=0\0"
    if old not in data:
        return rom
    path = os.path.join(work, "u-boot.rom")
    with open(path, "wb") as f:
        f.write(data.replace(old, new))
    return path


def device_tree_without_boot_delay(command, work):
    """QEMU's own device tree for the machine, with /config/bootdelay = 0 added."""
    path = os.path.join(work, "virt.dtb")
    machine = command.index("-M") + 1
    dump = list(command)
    dump[machine] += f",dumpdtb={path}"
    run(dump)
    run(["fdtput", "-p", "-t", "i", path, "/config", "bootdelay", "0"])
    return path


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


def boot_script_files(arch_name, work, commands):
    """The files that carry U-Boot's commands on the disk: on x86-64 and RISC-V 64 /boot.scr, none
    on AArch64 (its environment, made by qemu_command)."""
    if arch_name == "aarch64":
        return []
    script = os.path.join(work, "boot.scr")
    make_boot_script(script, commands, ARCHES[arch_name].uimage_arch)
    return [(script, "boot.scr")]


def qemu_command(args, work, disk_image, commands):
    """The QEMU command line for the architecture that runs U-Boot's commands, with what it boots
    from made in work (the disk, with boot_script_files on it, is the caller's)."""
    common = ["-m", MEMORY[args.arch], "-accel", "tcg", "-nodefaults", "-display", "none", "-serial", "stdio",
              "-monitor", "none", "-no-reboot", "-nic", "none",
              "-drive", f"if=none,id=esp,format=raw,snapshot=on,file={disk_image}"]
    if args.arch == "aarch64":
        env_image = os.path.join(work, "env.img")
        make_environment(env_image, commands)
        return [args.qemu, "-M", "virt", "-cpu", "cortex-a57", *common, "-bios", args.uboot,
                "-drive", f"if=pflash,unit=1,format=raw,snapshot=on,file={env_image}",
                "-device", "virtio-blk-device,drive=esp"]
    if args.arch == "x64":
        return [args.qemu, "-M", "pc", *common, "-bios", without_boot_delay(args.uboot, work),
                "-device", "virtio-blk-pci,drive=esp", "-d", "cpu_reset"]
    command = [args.qemu, "-M", "virt", *common, "-bios", args.opensbi, "-kernel", args.uboot,
               "-device", "virtio-blk-device,drive=esp"]
    return command + ["-dtb", device_tree_without_boot_delay(command, work)]


def boot(command, timeout):
    started = time.monotonic()
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        output, timed_out = done.stdout, False
    except subprocess.TimeoutExpired as expired:
        output, timed_out = expired.stdout or b"", True
    return output.decode("utf-8", "replace"), timed_out, time.monotonic() - started


def missing_part(args, files):
    """What the run cannot do without (one of the files, the machine's firmware, QEMU, fdtput), or
    None."""
    needed = [*files, args.uboot] + ([args.opensbi] if args.arch == "riscv64" else [])
    for path in needed:
        if not os.path.isfile(path):
            return f"missing file {path}"
    if shutil.which(args.qemu) is None:
        return f"{args.qemu} not found (Debian package {ARCHES[args.arch].package})"
    if args.arch == "riscv64" and shutil.which("fdtput") is None:
        return "fdtput not found (Debian package device-tree-compiler)"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True, help="the EFI application to run")
    parser.add_argument("--arch", choices=sorted(ARCHES), default="aarch64", help="the application's architecture")
    parser.add_argument("--extra", action="append", default=[], help="another file for the disk")
    parser.add_argument("--uboot", help="U-Boot's image (Debian's u-boot-qemu build for the architecture)")
    parser.add_argument("--opensbi", default=OPENSBI, help="OpenSBI's fw_dynamic.bin (riscv64)")
    parser.add_argument("--qemu", help="the qemu-system binary for the architecture")
    parser.add_argument("--timeout", type=float, default=90.0, help="seconds before the run counts as hung")
    parser.add_argument("--expect-checks", type=int, default=0,
                        help="fail unless at least this many checks ran")
    parser.add_argument("--log", help="also write the whole console output here")
    parser.add_argument("--lines", help="write the reported lines here, once the run has passed")
    args = parser.parse_args()
    arch = ARCHES[args.arch]
    args.uboot = args.uboot or arch.uboot
    args.qemu = args.qemu or arch.qemu
    if args.lines and os.path.exists(args.lines):
        os.remove(args.lines)  # no earlier run's lines stand for this one

    missing = missing_part(args, [args.app, *args.extra])
    if missing:
        print(f"e2e: {missing}", file=sys.stderr)
        return 2

    app_name = os.path.basename(args.app)
    with tempfile.TemporaryDirectory(prefix="pcdb-e2e-") as work:
        disk_image = os.path.join(work, "disk.img")
        commands = boot_commands(arch, app_name)
        files = [(args.app, app_name)] + [(p, os.path.basename(p)) for p in args.extra]
        make_disk(disk_image, work, files + boot_script_files(args.arch, work, commands))
        command = qemu_command(args, work, disk_image, commands)
        console, timed_out, seconds = boot(command, args.timeout)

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
    crash = next((line for line in lines if any(marker in line for marker in arch.crash_markers)), None)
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

    print(f"e2e: {app_name} ({args.arch}): {passed} passed, {failed} failed in {seconds:.1f} s")
    if problems:
        tail = "\n".join(lines[-25:])
        print("e2e: FAILED: " + "; ".join(problems), file=sys.stderr)
        print("e2e: last console lines:\n" + tail, file=sys.stderr)
        return 1
    if args.lines:
        with open(args.lines, "w") as f:
            f.write("".join(line + "\n" for line in reported))
    return 0


if __name__ == "__main__":
    sys.exit(main())
