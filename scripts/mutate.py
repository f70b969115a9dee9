#!/usr/bin/env python3
"""Structured mutants of pcdb databases through every subcommand that reads images.

usage: python3 scripts/mutate.py [--pcdb PATH] [--mutants N] [--seed S] [--jobs J] [--keep DIR]

Compiles the example platform and a few generated descriptions, then writes N mutants of each
(header fields at boundary values, token places at boundary values, counts and lengths off by
one, random bytes, cuts and extensions, VPD regions cut short) and runs each through check, boot
with a workload, decompile, dump, diff, set and the volume commands (package --dxe, check --fv,
set --fv). It reports how many mutants of each class it ran and what they gave, and fails on a
crash (a signal, a sanitizer report, an uncaught exception, an exit status other than 0, 1 or 2)
or a disagreement: the check reports a rule start-up enforces exactly when boot says the driver
did not start. Not run by the test command (it takes minutes); run it by hand after changes to a
reader of images.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER_BYTES = 72  # the image header the format gives; fields inside it are mutated blindly
BOUNDARY_U32 = [0, 1, 7, 8, 71, 72, 0xFF, 0xFFFF, 0x10000, 0xFFFFFF, 0x1000000, 0x7FFFFFFF, 0xFFFFFFFF]
BOUNDARY_U16 = [0, 1, 0xFF, 0x100, 0x7FFF, 0xFFFF]
CRASH_MARKS = ("Sanitizer", "runtime error:", "terminate called", "Segmentation fault", "Assertion")


def run(pcdb, arguments, cwd, stdin=None):
    result = subprocess.run([pcdb] + arguments, cwd=cwd, input=stdin, capture_output=True, text=True,
                            errors="replace", timeout=120)
    return result.returncode, result.stdout, result.stderr


def generated_description(rng, index):
    """A rich description: every type and storage, per-SKU values, external tokens, HII fields."""
    tokens = []
    types = ["UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "VOID*"]
    vpd_offset = 0
    hii_offset = 0
    for n in range(rng.randint(8, 40)):
        kind = rng.choice(["data", "data", "string", "vpd", "hii"])
        token = {"name": f"T{n}", "space": "gG", "phase": rng.choice(["PEI", "DXE"])}
        token["type"] = "VOID*" if kind == "string" else rng.choice(types)
        if rng.random() < 0.5:
            token["externalNumber"] = n + 1
        size = {"UINT8": 1, "BOOLEAN": 1, "UINT16": 2, "UINT32": 4, "UINT64": 8}.get(token["type"], 0)
        if token["type"] == "VOID*":
            token["maxSize"] = size = rng.randint(1, 24)
        if kind != "data":
            token["storage"] = kind
        if kind == "vpd":
            token["vpdOffset"] = vpd_offset
            vpd_offset += size
        if kind == "hii":
            token["variable"] = {"name": rng.choice(["Setup", "Other"]), "guid": "gG", "offset": hii_offset,
                                 "attributes": 7}
            hii_offset += size
        if token["type"] == "BOOLEAN":
            value = rng.choice([True, False])
        elif token["type"] != "VOID*":
            value = rng.randint(0, 200)
        elif kind == "string":
            value = '"' + "x" * rng.randint(0, size - 1) + '"'
        else:
            value = "{0x01}"
        if kind == "data" and rng.random() < 0.3:
            token["skuValues"] = {"0": value, "1": value}
        else:
            token["value"] = value
        tokens.append(token)
    return {"skus": [0, 1, 2], "activeSku": rng.choice([0, 1]),
            "spaces": {"gG": "3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b%x" % (index % 16)}, "tokens": tokens}


def token_places(pcdb, base):
    """(image, offset) of every token's value place, from the dump of the unmutated images."""
    status, out, _ = run(pcdb, ["dump", "--pei", "pei.bin", "--dxe", "dxe.bin"] + vpd_args(base) + ["--json"], base)
    places = []
    if status != 0:
        return places, 0
    tokens = json.loads(out)["tokens"]
    for token in tokens:
        for value in token["values"]:
            match = re.search(r"(PEI|DXE)\+0x([0-9A-Fa-f]+)", value.get("where", ""))
            if match:
                places.append((match.group(1).lower(), int(match.group(2), 16)))
    return places, len(tokens)


def vpd_args(directory):
    return ["--vpd", "vpd.bin"] if os.path.exists(os.path.join(directory, "vpd.bin")) else []


def mutate(rng, images, places):
    """One mutant: (class, images). `images` maps pei/dxe/vpd to bytes."""
    out = {name: bytearray(data) for name, data in images.items()}
    image = rng.choice(["pei", "dxe"])
    data = out[image]
    kind = rng.choice(["header-u32", "header-u16", "place-u32", "place-u16", "count-off-by-one", "random-bytes",
                       "cut", "extend", "vpd-cut", "offset-to-other-table"])
    if kind == "header-u32" and len(data) >= HEADER_BYTES:
        struct.pack_into("<I", data, rng.randrange(0x10, HEADER_BYTES - 3, 4),
                         rng.choice(BOUNDARY_U32 + [len(data) - 1, len(data), len(data) + 1]))
    elif kind == "header-u16" and len(data) >= HEADER_BYTES:
        struct.pack_into("<H", data, rng.randrange(0x10, HEADER_BYTES - 1, 2), rng.choice(BOUNDARY_U16))
    elif kind in ("place-u32", "place-u16") and places:
        where, offset = rng.choice(places)
        data = out[where]
        width, values = (4, BOUNDARY_U32) if kind == "place-u32" else (2, BOUNDARY_U16)
        at = max(0, min(len(data) - width, offset + rng.randint(-8, 8)))
        struct.pack_into("<I" if width == 4 else "<H", data, at, rng.choice(values))
    elif kind == "count-off-by-one" and len(data) >= HEADER_BYTES:
        at = rng.randrange(0x10, HEADER_BYTES - 1, 2)
        value = struct.unpack_from("<H", data, at)[0]
        struct.pack_into("<H", data, at, (value + rng.choice([-1, 1])) & 0xFFFF)
    elif kind == "offset-to-other-table" and len(data) >= HEADER_BYTES:
        fields = list(range(0x24, HEADER_BYTES - 3, 4))
        source, target = rng.choice(fields), rng.choice(fields)
        data[target:target + 4] = data[source:source + 4]
    elif kind == "cut" and len(data) > 1:
        del data[rng.randint(0, len(data) - 1):]
    elif kind == "extend":
        data.extend(bytes(rng.choice([1, 7, 8, 64, 4096])))
    elif kind == "vpd-cut" and out.get("vpd"):
        del out["vpd"][rng.randint(0, len(out["vpd"]) - 1):]
    else:
        kind = "random-bytes"
        for _ in range(rng.randint(1, 6)):
            if data:
                data[rng.randrange(len(data))] = rng.randrange(256)
    return kind, {name: bytes(value) for name, value in out.items()}


def enforced_rules(pcdb):
    _, out, _ = run(pcdb, ["check", "--list-rules"], ROOT)
    names = [line.split()[0] for line in out.splitlines() if line.strip()]
    # The driver's structural rules come first; the DXE section's own refusals follow them.
    structural = names[: names.index("dxe-section-truncated")]
    return set(structural), {"dxe-section-truncated", "dxe-signature", "image-length-below-header",
                             "span-past-32-bits"}


def judge(task):
    pcdb, directory, images, token_count, enforced, section_rules, driver = task
    for name, data in images.items():
        with open(os.path.join(directory, name + ".bin"), "wb") as out:
            out.write(data)
    files = ["--pei", "pei.bin", "--dxe", "dxe.bin"] + (["--vpd", "vpd.bin"] if "vpd" in images else [])
    workload = ["list", "sku", "setsku 1", "nextspace", "next null 0", "vars"]
    for number in range(1, token_count + 1):
        workload += [f"get {number}", f"getsize {number}", f"info {number}", f"set {number} 1"]
    boot_arguments = ["boot"] + files + ["--keep-going"]
    for command in workload:
        boot_arguments += ["-e", command]
    results = {
        "check": run(pcdb, ["check"] + files + ["--json"], directory),
        "boot": run(pcdb, boot_arguments, directory),
        "decompile": run(pcdb, ["decompile"] + files, directory),
        "dump": run(pcdb, ["dump"] + files, directory),
        "diff": run(pcdb, ["diff", "--a-pei", "pei.bin", "--a-dxe", "dxe.bin", "--b-pei", "../base/pei.bin",
                           "--b-dxe", "../base/dxe.bin"], directory),
        "set": run(pcdb, ["set"] + files + ["1", "1", "-o", "out"], directory),
        "package": run(pcdb, ["package", "--dxe", "dxe.bin", "--driver", driver, "--fv", "m.fv"], directory),
    }
    if results["package"][0] == 0:
        fv = ["--pei", "pei.bin", "--fv", "m.fv"] + (["--vpd", "vpd.bin"] if "vpd" in images else [])
        results["check --fv"] = run(pcdb, ["check"] + fv, directory)
        results["set --fv"] = run(pcdb, ["set"] + fv + ["1", "1", "-o", "out.fv"], directory)
    crashes = [f"{name}: status {status}: {(err.strip().splitlines() or [''])[-1][:160]}"
               for name, (status, _, err) in results.items()
               if status not in (0, 1, 2) or any(mark in err for mark in CRASH_MARKS)]
    findings = []
    try:
        findings = json.loads(results["check"][1])["findings"]
    except (ValueError, KeyError):
        pass
    check_refuses = any(f["rule"] in enforced or (f["image"] == "dxe" and f["rule"] in section_rules)
                        for f in findings)
    boot_status, _, boot_err = results["boot"]
    refused_before = "[vpd-value-outside-region]" in boot_err
    start_up_refuses = "the driver did not start" in boot_err
    # A span the check warns about may fail start-up for want of memory: a warned outcome, not a verdict.
    out_of_memory = "EFI_OUT_OF_RESOURCES" in boot_err and any(f["rule"] == "dxe-span-large" for f in findings)
    disagreement = None
    if not refused_before and not out_of_memory and check_refuses != start_up_refuses:
        disagreement = f"check {'refuses' if check_refuses else 'admits'} ({sorted({f['rule'] for f in findings})}), " \
                       f"boot: {(boot_err.strip().splitlines() or ['started'])[0][:160]}"
    verdict = ("refused before boot" if refused_before else "out of memory (warned)" if out_of_memory else
               "start-up refused" if start_up_refuses else "booted")
    return crashes, disagreement, verdict, "check --fv" in results


def fake_driver(path):
    """A PE32+ boot-service driver image that package accepts: the headers only."""
    image = bytearray(0x400)
    image[0:2] = b"MZ"
    image[0x3C] = 0x40
    image[0x40:0x44] = b"PE\0\0"
    optional = 0x40 + 4 + 20
    image[optional:optional + 2] = b"\x0b\x02"
    image[optional + 68] = 11
    with open(path, "wb") as out:
        out.write(image)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pcdb", default=os.path.join(ROOT, "build/host/tools/pcdb/pcdb"))
    parser.add_argument("--mutants", type=int, default=500, help="mutants of each base database (default 500)")
    parser.add_argument("--seed", type=int, default=27)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--generated", type=int, default=4, help="generated descriptions (default 4)")
    parser.add_argument("--keep", help="keep the work directory here")
    arguments = parser.parse_args()
    pcdb = os.path.abspath(arguments.pcdb)
    rng = random.Random(arguments.seed)
    work = arguments.keep or tempfile.mkdtemp(prefix="pcdb-mutate-")
    os.makedirs(work, exist_ok=True)
    driver = os.path.join(work, "driver.efi")
    fake_driver(driver)
    enforced, section_rules = enforced_rules(pcdb)

    descriptions = {"example": os.path.join(ROOT, "examples/platform.json")}
    for index in range(arguments.generated):
        path = os.path.join(work, f"generated{index}.json")
        with open(path, "w") as out:
            json.dump(generated_description(rng, index), out)
        descriptions[f"generated{index}"] = path

    counts = collections.Counter()
    verdicts = collections.Counter()
    problems = []
    for name, description in descriptions.items():
        base = os.path.join(work, name, "base")
        status, _, err = run(pcdb, ["compile", description, "-o", base], work)
        if status != 0:
            print(f"{name}: does not compile, skipped: {err.strip().splitlines()[0]}")
            continue
        images = {image: open(os.path.join(base, image + ".bin"), "rb").read()
                  for image in ("pei", "dxe", "vpd") if os.path.exists(os.path.join(base, image + ".bin"))}
        places, token_count = token_places(pcdb, base)
        tasks, classes = [], []
        for index in range(arguments.mutants):
            kind, mutant = mutate(rng, images, places)
            directory = os.path.join(work, name, f"m{index}")
            os.makedirs(directory, exist_ok=True)
            tasks.append((pcdb, directory, mutant, token_count, enforced, section_rules, driver))
            classes.append(kind)
        with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
            for kind, task, (crashes, disagreement, verdict, packaged) in zip(classes, tasks, pool.map(judge, tasks)):
                counts[kind] += 1
                counts["(packaged into a volume)"] += packaged
                verdicts[(kind, verdict)] += 1
                for crash in crashes:
                    problems.append(f"crash: {task[1]} ({kind}): {crash}")
                if disagreement:
                    problems.append(f"disagreement: {task[1]} ({kind}): {disagreement}")
                if not crashes and not disagreement and not arguments.keep:
                    shutil.rmtree(task[1], ignore_errors=True)
        print(f"{name}: {arguments.mutants} mutants of {token_count} tokens")

    volumes = counts.pop("(packaged into a volume)")
    print(f"{sum(counts.values())} mutants ({volumes} packaged into a volume), each through check, boot (a workload), decompile, dump, diff, set, "
          f"package --dxe, and check --fv and set --fv when packaged")
    for kind in sorted(counts):
        parts = ", ".join(f"{verdicts[(kind, v)]} {v}" for v in ("booted", "start-up refused", "refused before boot", "out of memory (warned)")
                          if verdicts[(kind, v)])
        print(f"  {kind:24} {counts[kind]:6}  {parts}")
    for problem in problems[:50]:
        print(problem)
    print(f"{len(problems)} problems (crashes or disagreements); work directory {work}")
    if not arguments.keep and not problems:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
