#!/usr/bin/env python3
"""Converts a RISC-V 64 EFI image linked as ELF (cmake/efi_riscv64.ld) into a PE32+ image.

The input is a position-independent executable linked at address 0, so its virtual addresses are
the PE image's relative addresses. The image carries .text (code and read-only data), .data with
.bss as its zero-initialised tail, and .reloc: every R_RISCV_RELATIVE relocation becomes a DIR64
base relocation, its addend written into the place. The ELF is read as untrusted input: anything
this conversion does not understand (another loaded section, another relocation type, a dynamic
symbol the image would import, a field that points outside the file) fails it with a message.
"""

import argparse
import struct
import sys

EM_RISCV = 243
ET_DYN = 3
SHT_NOBITS = 8
SHT_RELA = 4
SHF_ALLOC = 0x2
PT_INTERP, PT_TLS = 3, 7
R_RISCV_RELATIVE = 3

PE_MACHINE_RISCV64 = 0x5064
SUBSYSTEMS = {"efi_application": 10, "efi_boot_service_driver": 11}
SECTION_ALIGNMENT = 0x1000
FILE_ALIGNMENT = 0x200
IMAGE_BASE = 0
IMAGE_REL_BASED_ABSOLUTE, IMAGE_REL_BASED_DIR64 = 0, 10

# Loaded sections that only serve dynamic linking: read here (the relocations) and left out.
DYNAMIC_SECTIONS = {".dynamic", ".dynsym", ".dynstr", ".hash", ".gnu.hash", ".rela.dyn"}


class ConversionError(Exception):
    pass


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class Elf:
    """The few parts of an ELF64 little-endian file that the conversion reads, bounds-checked."""

    def __init__(self, data):
        self.data = data
        if len(data) < 64 or data[:4] != b"\x7fELF":
            raise ConversionError("not an ELF file")
        if data[4] != 2 or data[5] != 1:
            raise ConversionError("not a 64-bit little-endian ELF file")
        (self.type, machine, _, self.entry, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
         shstrndx) = struct.unpack_from("<HHIQQQIHHHHHH", data, 16)
        if machine != EM_RISCV:
            raise ConversionError(f"ELF machine {machine} is not RISC-V ({EM_RISCV})")
        if self.type != ET_DYN:
            raise ConversionError("not a position-independent executable (ELF type is not ET_DYN)")
        if phnum and phentsize != 56 or shentsize != 64:
            raise ConversionError("unexpected ELF program or section header size")
        self.segments = [struct.unpack_from("<IIQQQQQQ", data, self.offset(phoff + i * 56, 56, "program header"))
                         for i in range(phnum)]
        headers = [struct.unpack_from("<IIQQQQIIQQ", data, self.offset(shoff + i * 64, 64, "section header"))
                   for i in range(shnum)]
        if shstrndx >= len(headers):
            raise ConversionError("section name table index out of range")
        names = self.contents(headers[shstrndx], "section name table")
        self.sections = []
        for header in headers:
            name_offset = header[0]
            end = names.find(b"\0", name_offset)
            if name_offset >= len(names) or end < 0:
                raise ConversionError("section name outside the section name table")
            self.sections.append((names[name_offset:end].decode("ascii", "replace"), header))

    def offset(self, offset, size, what):
        if offset < 0 or offset + size > len(self.data):
            raise ConversionError(f"{what} outside the file")
        return offset

    def contents(self, header, what):
        kind, offset, size = header[1], header[4], header[5]
        if kind == SHT_NOBITS:
            return b""
        return self.data[self.offset(offset, size, what):offset + size]

    def section(self, name):
        return next((header for section_name, header in self.sections if section_name == name), None)


class Section:
    def __init__(self, name, address, contents, virtual_size, characteristics):
        self.name, self.address, self.contents = name, address, bytearray(contents)
        self.virtual_size, self.characteristics = virtual_size, characteristics


def loaded_sections(elf):
    """The image's .text and .data (with .bss) from the ELF's loaded sections; refuses any other."""
    found = {}
    for name, header in elf.sections:
        flags, address, size = header[2], header[3], header[5]
        if not flags & SHF_ALLOC or size == 0 or name in DYNAMIC_SECTIONS:
            continue
        if name not in (".text", ".data", ".bss"):
            raise ConversionError(f"loaded section {name} is not one the image carries (.text, .data, .bss)")
        found[name] = (address, size, elf.contents(header, name))
    if ".text" not in found:
        raise ConversionError("no .text section")
    for kind, _, _, _, _, _, _, _ in elf.segments:
        if kind in (PT_INTERP, PT_TLS):
            raise ConversionError("the image asks for an interpreter or thread-local storage")

    text_address, text_size, text = found[".text"]
    sections = [Section(".text", text_address, text, text_size, 0x60000020)]  # code, execute, read
    if ".data" in found or ".bss" in found:
        data_address, data_size, data = found.get(".data", (None, 0, b""))
        if ".bss" in found:
            bss_address, bss_size, _ = found[".bss"]
            if data_address is None:
                data_address = bss_address
            if bss_address < data_address + data_size:
                raise ConversionError(".bss does not follow .data")
            # The gap up to .bss and .bss itself are zeros that the loader provides.
            data_size = bss_address + bss_size - data_address
        sections.append(Section(".data", data_address, data, data_size, 0xC0000040))  # data, read, write
    previous_end = SECTION_ALIGNMENT  # the headers' page
    for section in sections:
        if section.address % SECTION_ALIGNMENT or section.address < previous_end:
            raise ConversionError(f"{section.name} at {section.address:#x} is not on a page of its own "
                                  "after the headers and the previous section")
        previous_end = align(section.address + section.virtual_size, SECTION_ALIGNMENT)
    if not sections[0].address <= elf.entry < sections[0].address + sections[0].virtual_size:
        raise ConversionError(f"entry point {elf.entry:#x} is not in .text")
    return sections


def check_no_imports(elf):
    dynsym = elf.section(".dynsym")
    if dynsym is None:
        return
    symbols = elf.contents(dynsym, ".dynsym")
    for index in range(1, len(symbols) // 24):
        section_index = struct.unpack_from("<H", symbols, index * 24 + 6)[0]
        if section_index == 0:
            raise ConversionError("the image imports a symbol (undefined dynamic symbol)")


def apply_relocations(elf, sections, image_size):
    """Writes each relative relocation's address into its place; returns the places' addresses."""
    rela = elf.section(".rela.dyn")
    if rela is None:
        return []
    if rela[1] != SHT_RELA or rela[5] % 24:
        raise ConversionError(".rela.dyn is not a table of RELA entries")
    entries = elf.contents(rela, ".rela.dyn")
    places = []
    for index in range(len(entries) // 24):
        offset, info, addend = struct.unpack_from("<QQq", entries, index * 24)
        kind = info & 0xFFFFFFFF
        if kind != R_RISCV_RELATIVE or info >> 32:
            raise ConversionError(f"relocation type {kind} at {offset:#x} is not R_RISCV_RELATIVE")
        if not 0 <= addend <= image_size:
            raise ConversionError(f"relocation at {offset:#x} points outside the image ({addend:#x})")
        target = next((s for s in sections if s.address <= offset and offset + 8 <= s.address + len(s.contents)),
                      None)
        if target is None:
            raise ConversionError(f"relocation place {offset:#x} is not in the image's contents")
        struct.pack_into("<Q", target.contents, offset - target.address, IMAGE_BASE + addend)
        places.append(offset)
    return sorted(places)


def base_relocations(places):
    """The .reloc contents: a block per 4 KiB page of DIR64 entries, each block 4-byte aligned."""
    blocks = bytearray()
    pages = {}
    for place in places:
        pages.setdefault(place & ~0xFFF, []).append(place & 0xFFF)
    for page, offsets in sorted(pages.items()):
        entries = [IMAGE_REL_BASED_DIR64 << 12 | offset for offset in offsets]
        if len(entries) % 2:
            entries.append(IMAGE_REL_BASED_ABSOLUTE << 12)
        blocks += struct.pack("<II", page, 8 + 2 * len(entries)) + struct.pack(f"<{len(entries)}H", *entries)
    return bytes(blocks)


def write_pe(sections, entry, subsystem):
    header_size = align(0x40 + 4 + 20 + 240 + 40 * len(sections), FILE_ALIGNMENT)
    file_offset = header_size
    for section in sections:
        # Trailing zeros stay out of the file: the loader zero-fills up to the virtual size.
        section.raw = bytes(section.contents).rstrip(b"\0") if section.name == ".data" else bytes(section.contents)
        section.raw_size = align(len(section.raw), FILE_ALIGNMENT)
        section.file_offset = file_offset if section.raw_size else 0
        file_offset += section.raw_size
    image_size = align(sections[-1].address + sections[-1].virtual_size, SECTION_ALIGNMENT)
    text = sections[0]
    reloc = next((s for s in sections if s.name == ".reloc"), None)
    directories = [(0, 0)] * 16
    if reloc is not None:
        directories[5] = (reloc.address, len(reloc.contents))

    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    # Executable, large-address aware, a DLL (relocatable, no stack of its own), as lld-link makes.
    coff = struct.pack("<HHIIIHH", PE_MACHINE_RISCV64, len(sections), 0, 0, 0, 240, 0x2022)
    initialized = sum(s.raw_size for s in sections if s is not text)
    optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, text.raw_size, initialized, 0, entry,
                           text.address, IMAGE_BASE, SECTION_ALIGNMENT, FILE_ALIGNMENT, 6, 0, 0, 0, 6, 0, 0,
                           image_size, header_size, 0, subsystem, 0x160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", *d) for d in directories)
    table = b"".join(
        struct.pack("<8sIIIIIIHHI", s.name.encode(), s.virtual_size, s.address, s.raw_size, s.file_offset, 0, 0, 0, 0,
                    s.characteristics) for s in sections)
    image = bytearray((dos + b"PE\0\0" + coff + optional + table).ljust(header_size, b"\0"))
    for section in sections:
        image += section.raw.ljust(section.raw_size, b"\0")
    return bytes(image)


def convert(data, subsystem):
    elf = Elf(data)
    sections = loaded_sections(elf)
    check_no_imports(elf)
    end = align(sections[-1].address + sections[-1].virtual_size, SECTION_ALIGNMENT)
    places = apply_relocations(elf, sections, end)
    if places:
        relocations = base_relocations(places)
        sections.append(Section(".reloc", end, relocations, len(relocations), 0x42000040))  # discardable
    return write_pe(sections, elf.entry, SUBSYSTEMS[subsystem])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--subsystem", choices=sorted(SUBSYSTEMS), required=True)
    parser.add_argument("elf", help="the linked RISC-V 64 ELF image")
    parser.add_argument("output", help="the PE32+ image to write")
    args = parser.parse_args()
    with open(args.elf, "rb") as f:
        data = f.read()
    try:
        image = convert(data, args.subsystem)
    except ConversionError as error:
        print(f"elf_to_pe: {args.elf}: {error}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
