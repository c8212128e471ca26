/* The sample game: code, read-only data, data and bss from 0x00100000, each part on its own
   pages as the extended header describes them. */
ENTRY(_start)
SECTIONS
{
  . = 0x00100000;
  .text : { KEEP(*(.start)) *(.text*) }
  __text_end = .;
  . = ALIGN(0x1000);
  __rodata_start = .;
  .rodata : { *(.rodata*) }
  __rodata_end = .;
  . = ALIGN(0x1000);
  __data_start = .;
  .data : { *(.data*) }
  __data_end = .;
  .bss : { *(.bss*) *(COMMON) }
  __bss_end = .;
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.ARM.attributes) }
}
