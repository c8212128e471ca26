@ Start-up of the sample game: the entry at the text address, the layout words the image
@ builder reads for the extended header, and the call of main.
    .syntax unified
    .arm

    .section .start, "ax"
    .global _start
_start:
    b 1f
    .ascii "CVSL"               @ marks the layout words below
    .word __text_end            @ end of the code
    .word __rodata_start, __rodata_end
    .word __data_start, __data_end
    .word __bss_end
    .word 0x4000                @ stack size of the main thread
1:  bl main
    svc 0x03                    @ ExitProcess: main never returns, but if it did the game ends
    b 1b
