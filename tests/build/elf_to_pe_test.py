#!/usr/bin/env python3
"""cmake/elf_to_pe.py, the RISC-V 64 ELF to PE32+ conversion, on small ELF files made here: a
well-formed one becomes the expected image, and every malformed or unexpected input is refused
with a message instead of becoming a broken image."""

import importlib.util
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "elf_to_pe.py")
module_location = importlib.util.spec_from_file_location("elf_to_pe", SCRIPT)
elf_to_pe = importlib.util.module_from_spec(module_location)
module_location.loader.exec_module(elf_to_pe)

SHT_PROGBITS, SHT_RELA, SHT_NOBITS, SHT_DYNSYM = 1, 4, 8, 11
ALLOC, WRITE, EXEC = 0x2, 0x1, 0x4
R_RISCV_64, R_RISCV_RELATIVE = 2, 3


def rela(offset, addend, kind=R_RISCV_RELATIVE, symbol=0):
    return struct.pack("<QQq", offset, symbol << 32 | kind, addend)


def dynsym(*section_indices):
    """A dynamic symbol table: the null symbol, then one symbol per section index given."""
    return bytes(24) + b"".join(struct.pack("<IBBHQQ", 1, 0x12, 0, index, 0, 0) for index in section_indices)


class ElfFile:
    """An ELF64 little-endian RISC-V position-independent executable, field by field."""

    def __init__(self):
        self.ident = b"\x7fELF\x02\x01\x01" + bytes(9)
        self.type, self.machine, self.entry = 3, 243, 0x1000
        self.segments = []  # program header types
        text = bytes(range(16)) * 4 + bytes(8)  # 72 bytes: the place at 0x1040 is relocated
        # .data: a pointer at 0x2000 (relocated), then bytes and a zero tail longer than a file block.
        data = bytes(8) + b"\x11\x22" + bytes(0x306)
        self.sections = [
            [".text", SHT_PROGBITS, ALLOC | EXEC, 0x1000, text],
            [".data", SHT_PROGBITS, ALLOC | WRITE, 0x2000, data],
            [".bss", SHT_NOBITS, ALLOC | WRITE, 0x2310, 0x40],
            [".dynsym", SHT_DYNSYM, ALLOC, 0x3000, dynsym()],
            [".rela.dyn", SHT_RELA, ALLOC, 0x3100, rela(0x1040, 0x1008) + rela(0x2000, 0x2008)],
        ]
        self.shstrndx = None  # the name table's index; by default the last section

    def section(self, name):
        return next(s for s in self.sections if s[0] == name)

    def bytes(self):
        names = b"\0" + b"".join(s[0].encode() + b"\0" for s in self.sections) + b".shstrtab\0"
        body = bytearray()
        phoff = 64
        body += b"".join(struct.pack("<IIQQQQQQ", kind, 0, 0, 0, 0, 0, 0, 0) for kind in self.segments)
        headers = [bytes(64)]
        name_offset = 1
        for name, kind, flags, address, contents in self.sections:
            size = contents if kind == SHT_NOBITS else len(contents)
            offset = 64 + len(body)
            if kind != SHT_NOBITS:
                body += contents
            entsize = 24 if kind in (SHT_RELA, SHT_DYNSYM) else 0
            headers.append(struct.pack("<IIQQQQIIQQ", name_offset, kind, flags, address, offset, size, 0, 0, 8, entsize))
            name_offset += len(name) + 1
        headers.append(struct.pack("<IIQQQQIIQQ", name_offset, 3, 0, 0, 64 + len(body), len(names), 0, 0, 1, 0))
        body += names
        shoff = 64 + len(body)
        shstrndx = len(headers) - 1 if self.shstrndx is None else self.shstrndx
        header = self.ident + struct.pack("<HHIQQQIHHHHHH", self.type, self.machine, 1, self.entry,
                                          phoff if self.segments else 0, shoff, 0, 64, 56, len(self.segments), 64,
                                          len(headers), shstrndx)
        return header + bytes(body) + b"".join(headers)


class Pe:
    """The fields of the converted image that the tests look at."""

    def __init__(self, image):
        self.image = image
        self.pe = struct.unpack_from("<I", image, 0x3C)[0]
        assert image[self.pe:self.pe + 4] == b"PE\0\0"
        self.machine, count = struct.unpack_from("<HH", image, self.pe + 4)
        optional = self.pe + 24
        self.magic = struct.unpack_from("<H", image, optional)[0]
        self.entry = struct.unpack_from("<I", image, optional + 16)[0]
        self.image_base = struct.unpack_from("<Q", image, optional + 24)[0]
        self.image_size, self.header_size = struct.unpack_from("<II", image, optional + 56)
        self.subsystem = struct.unpack_from("<H", image, optional + 68)[0]
        self.directories = [struct.unpack_from("<II", image, optional + 112 + 8 * i) for i in range(16)]
        self.sections = {}
        for i in range(count):
            name, vsize, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", image, optional + 240 + 40 * i)
            self.sections[name.rstrip(b"\0").decode()] = (rva, vsize, raw_size, raw_offset)

    def read(self, rva, size):
        for section_rva, vsize, raw_size, raw_offset in self.sections.values():
            if section_rva <= rva < section_rva + vsize:
                start = raw_offset + rva - section_rva
                return self.image[start:start + size]
        raise AssertionError(f"rva {rva:#x} in no section")

    def base_relocations(self):
        rva, size = self.directories[5]
        data, places, offset = self.read(rva, size), [], 0
        while offset < len(data):
            page, block = struct.unpack_from("<II", data, offset)
            for i in range((block - 8) // 2):
                entry = struct.unpack_from("<H", data, offset + 8 + 2 * i)[0]
                if entry >> 12:
                    places.append((entry >> 12, page + (entry & 0xFFF)))
            offset += block
        return places


class ConvertsTheImage(unittest.TestCase):
    def test_layout_and_relocations(self):
        pe = Pe(elf_to_pe.convert(ElfFile().bytes(), "efi_boot_service_driver"))
        self.assertEqual((pe.machine, pe.magic, pe.subsystem, pe.entry), (0x5064, 0x20B, 11, 0x1000))
        self.assertEqual(list(pe.sections), [".text", ".data", ".reloc"])
        self.assertEqual(pe.sections[".text"][:2], (0x1000, 72))
        # .data reaches to the end of .bss; only its bytes up to the last non-zero one are in the file.
        rva, vsize, raw_size, _ = pe.sections[".data"]
        self.assertEqual((rva, vsize, raw_size), (0x2000, 0x350, 0x200))
        self.assertEqual(pe.read(0x2008, 2), b"\x11\x22")
        self.assertEqual(pe.sections[".reloc"][0], 0x3000)
        self.assertEqual(pe.image_size, 0x4000)
        self.assertEqual(pe.directories[1], (0, 0), "no import table")
        self.assertEqual(sorted(pe.base_relocations()), [(10, 0x1040), (10, 0x2000)])
        self.assertEqual(struct.unpack("<Q", pe.read(0x1040, 8))[0], pe.image_base + 0x1008)
        self.assertEqual(struct.unpack("<Q", pe.read(0x2000, 8))[0], pe.image_base + 0x2008)
        for _, _, raw_size, raw_offset in pe.sections.values():
            self.assertEqual((raw_size % 0x200, raw_offset % 0x200), (0, 0))
        self.assertEqual(len(pe.image), pe.header_size + sum(s[2] for s in pe.sections.values()))

    def test_application_subsystem_and_no_relocations(self):
        elf = ElfFile()
        elf.sections = [s for s in elf.sections if s[0] not in (".rela.dyn", ".data", ".bss")]
        pe = Pe(elf_to_pe.convert(elf.bytes(), "efi_application"))
        self.assertEqual(pe.subsystem, 10)
        self.assertEqual(list(pe.sections), [".text"])
        self.assertEqual(pe.directories[5], (0, 0))


def malformed(change):
    elf = ElfFile()
    data = change(elf)
    return data if data is not None else elf.bytes()


def set_field(offset, fmt, value):
    def change(elf):
        data = bytearray(elf.bytes())
        struct.pack_into(fmt, data, offset, value)
        return bytes(data)
    return change


def text_offset_past_end(elf):
    data = bytearray(elf.bytes())
    shoff = struct.unpack_from("<Q", data, 40)[0]
    struct.pack_into("<Q", data, shoff + 64 + 24, len(data))  # section 1 (.text), its sh_offset
    return bytes(data)


class RefusesBadInput(unittest.TestCase):
    CASES = {
        "empty file": (lambda elf: b"", "not an ELF file"),
        "truncated header": (lambda elf: elf.bytes()[:40], "not an ELF file"),
        "32-bit": (set_field(4, "<B", 1), "64-bit little-endian"),
        "big-endian": (set_field(5, "<B", 2), "64-bit little-endian"),
        "another machine": (set_field(18, "<H", 62), "not RISC-V"),
        "not position-independent": (set_field(16, "<H", 2), "ET_DYN"),
        "odd section header size": (set_field(58, "<H", 40), "header size"),
        "section headers past the end": (set_field(40, "<Q", 1 << 20), "section header outside the file"),
        "program headers past the end": (lambda elf: (elf.segments.append(1), set_field(32, "<Q", 1 << 20)(elf))[1],
                                         "program header outside the file"),
        "name table index out of range": (lambda elf: setattr(elf, "shstrndx", 99), "index out of range"),
        "section contents past the end": (text_offset_past_end, ".text outside the file"),
        "thread-local storage": (lambda elf: elf.segments.append(7), "thread-local storage"),
        "interpreter": (lambda elf: elf.segments.append(3), "interpreter"),
        "another loaded section": (lambda elf: elf.sections.append([".got", SHT_PROGBITS, ALLOC | WRITE, 0x2800, bytes(8)]),
                                   "loaded section .got"),
        "no code": (lambda elf: elf.sections.remove(elf.section(".text")), "no .text"),
        "code not page-aligned": (lambda elf: elf.section(".text").__setitem__(3, 0x1010), "not on a page"),
        "data over the code": (lambda elf: elf.section(".data").__setitem__(3, 0x1000), "not on a page"),
        "bss over the data": (lambda elf: elf.section(".bss").__setitem__(3, 0x2300), ".bss does not follow .data"),
        "entry outside the code": (lambda elf: setattr(elf, "entry", 0x2000), "entry point"),
        "imported symbol": (lambda elf: elf.section(".dynsym").__setitem__(4, dynsym(1, 0)), "imports a symbol"),
        "absolute relocation": (lambda elf: elf.section(".rela.dyn").__setitem__(4, rela(0x1040, 0, R_RISCV_64)),
                                "relocation type 2"),
        "relocation against a symbol": (lambda elf: elf.section(".rela.dyn").__setitem__(4, rela(0x1040, 0, symbol=1)),
                                        "not R_RISCV_RELATIVE"),
        "relocation place in .bss": (lambda elf: elf.section(".rela.dyn").__setitem__(4, rela(0x2320, 0x1000)),
                                     "not in the image's contents"),
        "relocation place across the end of .text": (lambda elf: elf.section(".rela.dyn").__setitem__(4, rela(0x1044, 0)),
                                                     "not in the image's contents"),
        "relocation to outside the image": (lambda elf: elf.section(".rela.dyn").__setitem__(4, rela(0x1040, 1 << 40)),
                                            "outside the image"),
        "negative relocation addend": (lambda elf: elf.section(".rela.dyn").__setitem__(4, rela(0x1040, -8)),
                                       "outside the image"),
        "truncated relocation table": (lambda elf: elf.section(".rela.dyn").__setitem__(4, rela(0x1040, 0)[:20]),
                                       "not a table of RELA entries"),
    }

    def test_each_case_is_refused(self):
        for case, (change, message) in self.CASES.items():
            with self.subTest(case):
                data = malformed(change)
                with self.assertRaises(elf_to_pe.ConversionError) as raised:
                    elf_to_pe.convert(data, "efi_boot_service_driver")
                self.assertIn(message, str(raised.exception))

    def test_command_fails_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as work:
            elf, output = os.path.join(work, "bad.elf"), os.path.join(work, "bad.efi")
            with open(elf, "wb") as f:
                f.write(malformed(lambda e: e.section(".rela.dyn").__setitem__(4, rela(0x1040, 0, R_RISCV_64))))
            done = subprocess.run([sys.executable, SCRIPT, "--subsystem", "efi_application", elf, output],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn("bad.elf: relocation type 2", done.stderr)
            self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    unittest.main()
