#!/usr/bin/env python3
"""Times pcdb reading, compiling and checking large descriptions.

    python3 scripts/description_timing.py PCDB [PCDB ...]

For each pcdb executable given (a release build), prints the wall time of:
  - compile and check of a 30,000-token description (1,000 PEI tokens, the rest DXE);
  - reading 10,000 and 130,070 tokens (65,535 per image): descriptions whose last token has an
    unknown type, so that pcdb reads every token and stops before producing anything;
  - compile of a description with 100,000 SKU ids and a per-SKU token with 1,000 of them.
Each figure is the best of three runs. Nothing is asserted: these are figures for the notes.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

SPACE = "8c1759a2-19c5-483a-be52-2ae34dd7cac2"
TYPES = ["UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN"]


def token(i, phase):
    t = {"name": "T%d" % i, "space": "gBig", "phase": phase, "type": TYPES[i % 5], "value": i % 2}
    if i % 3 == 0:
        t["externalNumber"] = i + 1
    if i % 7 == 0:
        t = {"name": "S%d" % i, "space": "gBig", "phase": phase, "type": "VOID*", "maxSize": 16,
             "value": '"s%d"' % i}
    return t


def description(pei, dxe, broken=False, skus=None):
    tokens = [token(i, "PEI") for i in range(pei)] + [token(pei + i, "DXE") for i in range(dxe)]
    if broken:
        tokens[-1]["type"] = "UINT61"
    d = {"spaces": {"gBig": SPACE}, "tokens": tokens}
    if skus:
        d["skus"] = list(range(skus))
        d["tokens"].append({"name": "PerSku", "space": "gBig", "phase": "DXE", "type": "UINT32",
                            "skuValues": {str(k): k for k in range(0, skus, skus // 1000)}})
    return json.dumps(d, indent=1)


def best(command, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    tools = sys.argv[1:]
    if not tools:
        sys.exit(__doc__)
    work = tempfile.mkdtemp(prefix="pcdb-timing-")
    files = {
        "30k": description(1000, 29000),
        "read10k": description(1000, 9000, broken=True),
        "read130k": description(65535, 65535, broken=True),
        "skus100k": description(10, 10, skus=100000),
    }
    for name, text in files.items():
        with open(os.path.join(work, name + ".json"), "w") as f:
            f.write(text)
    for tool in tools:
        out = os.path.join(work, "out")
        j = lambda name: os.path.join(work, name + ".json")
        compile30 = best([tool, "compile", j("30k"), "-o", out])
        check30 = best([tool, "check", "--pei", out + "/pei.bin", "--dxe", out + "/dxe.bin"])
        read10 = best([tool, "compile", j("read10k"), "-o", out + "-x"])
        read130 = best([tool, "compile", j("read130k"), "-o", out + "-x"])
        skus = best([tool, "compile", j("skus100k"), "-o", out + "-s"])
        print("%s\n  compile 30k tokens %.3f s, check %.3f s; read 10k tokens %.3f s, 130k tokens %.3f s;"
              " compile 100k SKUs %.3f s" % (tool, compile30, check30, read10, read130, skus))


if __name__ == "__main__":
    main()
