#!/usr/bin/env python3
"""Times `pcdb diff` on pairs of generated databases of growing size, to show that it is linear.

    python3 scripts/diff_timing.py build/release/tools/pcdb/pcdb [TOKENS...]

For each size (default 15000, 30000 and 60000 tokens) it writes a description with every kind of
token (500 in PEI, the rest in DXE, plain and external, every type, data, string, VPD and HII storage, per-SKU
values) and a copy in which one token in a hundred has another value, one in a thousand is gone
and as many are new. It times `pcdb diff` of the two descriptions and of their compiled images
(the least CPU time of five runs each) and prints the figures; it asserts nothing about them.
"""
import json
import os
import resource
import subprocess
import sys
import tempfile

TYPES = ["UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "VOID*"]
# The PEI image travels in a GUID HOB (at most 65504 bytes): a few hundred PEI tokens, whatever the size.
PEI_SPAN = 2000


def token(i):
    t = {"name": f"Token{i}", "space": f"gSpace{i % 8}", "phase": "PEI" if i % 4 == 0 and i < PEI_SPAN else "DXE",
         "type": TYPES[i % len(TYPES)]}
    if i % 2:
        t["externalNumber"] = i + 1
    value = 1 if t["type"] == "BOOLEAN" else i % 200
    if t["type"] == "VOID*":
        t["maxSize"] = 8
        value = "{" + ", ".join(f"0x{(i + k) % 256:02X}" for k in range(6)) + "}"
        if i % 5 == 0:
            t["storage"] = "string"
            value = f'"S{i % 100000}"'
    if i % 50 == 7 and t["type"] != "VOID*":
        t["storage"] = "vpd"
        t["vpdOffset"] = 8 * i
    elif i % 100 == 3 and t["type"] != "VOID*":
        t["storage"] = "hii"
        t["variable"] = {"name": f"Var{i}", "guid": "gSpace0", "offset": 0}
    if i % 10 == 1 and t.get("storage") not in ("vpd",):
        t["skuValues"] = {"0": value, "1": value, "2": value}
    else:
        t["value"] = value
    return t


def description(tokens):
    return {"skus": [0, 1, 2], "activeSku": 1,
            "spaces": {f"gSpace{s}": f"{s + 1:08x}-1111-4222-8333-444455556666" for s in range(8)},
            "tokens": tokens}


def changed(tokens, count):
    out = []
    for i, t in enumerate(tokens):
        if i % 1000 == 500:
            continue  # removed
        t = dict(t)
        if i % 100 == 9 and "value" in t and t["type"] not in ("VOID*", "BOOLEAN"):
            t["value"] = (t["value"] + 1) % 200
        out.append(t)
    out += [dict(token(count + k), name=f"New{k}") for k in range(count // 1000)]
    return out


def best_of_five(command):
    """The least CPU time (user and system) of five runs: on a shared machine the wall clock
    also counts other people's work."""
    times = []
    for _ in range(5):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        times.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        if run.returncode not in (0, 1):
            sys.exit(f"{' '.join(command)}: exit {run.returncode}: {run.stderr.decode()}")
    return min(times)


def main():
    pcdb = sys.argv[1]
    sizes = [int(n) for n in sys.argv[2:]] or [15000, 30000, 60000]
    print(f"{'tokens':>7}  {'descriptions (CPU s)':>20}  {'per 1k tokens (ms)':>18}  {'images (CPU s)':>14}  {'per 1k tokens (ms)':>18}")
    with tempfile.TemporaryDirectory() as work:
        for n in sizes:
            a_tokens = [token(i) for i in range(n)]
            a, b = os.path.join(work, f"a{n}.json"), os.path.join(work, f"b{n}.json")
            with open(a, "w") as f:
                json.dump(description(a_tokens), f)
            with open(b, "w") as f:
                json.dump(description(changed(a_tokens, n)), f)
            for name, path in (("a", a), ("b", b)):
                subprocess.run([pcdb, "compile", path, "-o", os.path.join(work, f"{name}{n}")], check=True)
            images = []
            for name in ("a", "b"):
                d = os.path.join(work, f"{name}{n}")
                images += [f"--{name}-pei", f"{d}/pei.bin", f"--{name}-dxe", f"{d}/dxe.bin", f"--{name}-vpd", f"{d}/vpd.bin"]
            described = best_of_five([pcdb, "diff", a, b])
            imaged = best_of_five([pcdb, "diff"] + images)
            print(f"{n:>7}  {described:>20.3f}  {1000 * described / n * 1000:>18.3f}  {imaged:>14.3f}  {1000 * imaged / n * 1000:>18.3f}")


if __name__ == "__main__":
    main()
