/* The RISC-V 64 EFI images, linked as ELF and converted into PE32+ by elf_to_pe.py: the layout is
   the PE image's. Page 0 is left for the PE headers; the code with every read-only datum, then the
   writable data with its zero-initialised tail, each on its own page as the PE sections will be.
   The dynamic-linking tables come last: the converter reads the relocations from them and leaves
   them out of the image. */
SECTIONS
{
  . = 0x1000;
  .text : {
    *(.text .text.*)
    *(.rodata .rodata.* .srodata .srodata.*)
    *(.data.rel.ro .data.rel.ro.*)
  }
  . = ALIGN(0x1000);
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  . = ALIGN(0x1000);
  .dynamic : { *(.dynamic) }
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .hash : { *(.hash) }
  .gnu.hash : { *(.gnu.hash) }
  .rela.dyn : { *(.rela.*) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.interp) }
}
