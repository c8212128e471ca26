SECTIONS
{
  . = 0x00100000;
  .text : { KEEP(*(.header)) *(.text*) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.ARM.attributes) }
}
