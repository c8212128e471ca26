/* The discovery fixture: the interpreter's fixture code behind an entry point at the start of
   the text, laid out as a game's code is (text, rodata and data on page boundaries). */
SECTIONS
{
  . = 0x00100000;
  __text_start = .;
  .text : { KEEP(*(.text.start)) *(.text*) }
  __text_end = .;
  . = ALIGN(0x1000);
  __rodata_start = .;
  .rodata : { KEEP(*(.header)) *(.rodata.asmtab) *(.rodata*) }
  __rodata_end = .;
  . = ALIGN(0x1000);
  __data_start = .;
  .data : { *(.data*) }
  __data_end = .;
  .bss : { *(.bss*) *(COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
