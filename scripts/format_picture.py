#!/usr/bin/env python3
"""Draws the layout of a compiled PEI/DXE image pair as an SVG: every region of each image with its
offsets, the zero-filled tail, and where VPD values and HII variables lie outside the images.

    python3 scripts/format_picture.py out/example/pei.bin out/example/dxe.bin [out/example/vpd.bin] > docs/format-layout.svg

It reads the offsets from the images' own headers and records, so the picture is the real layout."""
import struct
import sys
from html import escape

HEADER = 72
KIND_SKU, KIND_VPD = 0x2, 0x4


def u16(b, o): return struct.unpack_from("<H", b, o)[0]
def u32(b, o): return struct.unpack_from("<I", b, o)[0]
def u64(b, o): return struct.unpack_from("<Q", b, o)[0]


def regions(image):
    """(start, end, name, detail) of every region, in offset order."""
    length, fill = u32(image, 0x14), u32(image, 0x20)
    words, extmap, guids, pool, sizes, skus, names = (u32(image, 0x24 + 4 * i) for i in range(7))
    count, external, guid_count = u16(image, 0x40), u16(image, 0x42), u16(image, 0x44)
    token_lists, defaults, vpd = [], [], 0
    for local in range(count):
        word = u32(image, words + 4 * local)
        kind, record = word >> 28, word & 0x00EFFFFF
        hii = kind & 0x8
        if kind & KIND_VPD:
            vpd += 1
        if kind & KIND_SKU:
            values, listed = u32(image, record), u32(image, record + 4)
            token_lists.append(listed)
            if hii:
                for k in range(u64(image, listed)):
                    defaults.append(u32(image, values + 20 * k + 4))
        elif hii and record + 8 <= len(image):
            defaults.append(u32(image, record + 4))
    sku_end = skus + 8 + 8 * u64(image, skus)
    lists_start = min(token_lists) if token_lists else None
    defaults_start = min(defaults) if defaults else None
    after_sizes = [o for o in (lists_start, defaults_start, names or None, pool) if o is not None and o >= sizes]
    out = [
        (0, HEADER, "header", "signature, lengths, table offsets, counts"),
        (words, words + 4 * count, "TokenWordArray", f"{count} token words × 4"),
        (words + 4 * count, extmap, "records", "values, SKU and variable records, VPD offsets"),
        (extmap, extmap + 8 * external, "ExternalMap", f"{external} entries × 8"),
        (guids, guids + 16 * guid_count, "GuidArray", f"{guid_count} GUIDs × 16"),
        (skus, sku_end, "SkuIdList", f"{u64(image, skus)} SKU ids"),
        (sizes, min(after_sizes), "SizeArray", "sizes of pointer tokens, u16 each"),
    ]
    if lists_start is not None:
        out.append((lists_start, defaults_start or names or pool, "token SKU lists", f"{len(token_lists)} per-SKU tokens"))
    if defaults_start is not None:
        out.append((defaults_start, names or pool, "HII defaults", f"{len(defaults)} default values"))
    if names:
        out.append((names, names + 8 * count, "NameIndex", f"{count} entries × 8"))
    out.append((pool, length, "StringPool", "strings, names, variable names"))
    if fill:
        out.append((length, length + fill, "zero-filled tail", f"{fill} bytes, not stored: all-zero values"))
    return sorted((r for r in out if r[1] > r[0]), key=lambda r: r[0]), vpd, length, fill


COLOURS = {"header": "#d9d9d9", "TokenWordArray": "#f4cccc", "records": "#fce5cd", "ExternalMap": "#fff2cc",
           "GuidArray": "#d9ead3", "SkuIdList": "#d0e0e3", "SizeArray": "#cfe2f3", "token SKU lists": "#d9d2e9",
           "HII defaults": "#ead1dc", "NameIndex": "#e6b8af", "StringPool": "#c9daf8", "zero-filled tail": "#ffffff"}


def column(title, image, x, y0):
    parts, vpd, length, fill = regions(image)
    svg, y = [], y0
    svg.append(f'<text x="{x}" y="{y0 - 26}" class="title">{escape(title)}</text>')
    svg.append(f'<text x="{x}" y="{y0 - 10}" class="detail">{length} bytes stored'
               f'{f" + {fill} zero-filled" if fill else ""}</text>')
    for start, end, name, detail in parts:
        height = max(26, min(120, (end - start) / 6))
        dash = ' stroke-dasharray="6 4"' if name == "zero-filled tail" else ""
        svg.append(f'<rect x="{x}" y="{y:.0f}" width="250" height="{height:.0f}" fill="{COLOURS[name]}" '
                   f'stroke="#444"{dash}/>')
        svg.append(f'<text x="{x + 8}" y="{y + 17:.0f}" class="name">{escape(name)}</text>')
        if height >= 40:
            svg.append(f'<text x="{x + 8}" y="{y + 33:.0f}" class="detail">{escape(detail)}</text>')
        svg.append(f'<text x="{x + 258}" y="{y + 13:.0f}" class="offset">0x{start:X}</text>')
        y += height
    svg.append(f'<text x="{x + 258}" y="{y + 4:.0f}" class="offset">0x{parts[-1][1]:X}</text>')
    return svg, y, vpd


def main():
    pei, dxe = (open(p, "rb").read() for p in sys.argv[1:3])
    vpd_size = len(open(sys.argv[3], "rb").read()) if len(sys.argv) > 3 else 0
    left, lh, pei_vpd = column("PEI image (the GUID HOB's data)", pei, 20, 76)
    right, rh, dxe_vpd = column("DXE image (the driver's RAW section)", dxe, 420, 76)
    bottom = max(lh, rh) + 40
    box = [
        f'<rect x="20" y="{bottom:.0f}" width="330" height="64" fill="#fff" stroke="#444"/>',
        f'<text x="28" y="{bottom + 18:.0f}" class="name">VPD region (vpd.bin, {vpd_size} bytes)</text>',
        f'<text x="28" y="{bottom + 34:.0f}" class="detail">read-only memory at VpdRegionBase; the records of</text>',
        f'<text x="28" y="{bottom + 50:.0f}" class="detail">{pei_vpd + dxe_vpd} VPD tokens hold u32 offsets into it</text>',
        f'<rect x="420" y="{bottom:.0f}" width="330" height="64" fill="#fff" stroke="#444"/>',
        f'<text x="428" y="{bottom + 18:.0f}" class="name">UEFI variables (GetVariable/SetVariable)</text>',
        f'<text x="428" y="{bottom + 34:.0f}" class="detail">an HII token\'s variable record names a field;</text>',
        f'<text x="428" y="{bottom + 50:.0f}" class="detail">its default lies in "HII defaults"</text>',
    ]
    height = bottom + 90
    print(f'<svg xmlns="http://www.w3.org/2000/svg" width="780" height="{height:.0f}" viewBox="0 0 780 {height:.0f}">')
    print('<style>text{font-family:DejaVu Sans,Arial,sans-serif} .title{font-size:14px;font-weight:bold}'
          ' .name{font-size:12px;font-weight:bold} .detail{font-size:10px} .offset{font-size:10px;font-family:monospace}'
          '</style>')
    print('<rect width="100%" height="100%" fill="#fff"/>')
    print(f'<text x="20" y="22" class="title">Database images of examples/platform.json, heights by size (26 to 120 px a region)</text>')
    for line in left + right + box:
        print(line)
    print("</svg>")


if __name__ == "__main__":
    main()
