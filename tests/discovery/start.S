@ The entry point at the start of the text, and the switch forms clang does not emit: an ARM
@ branch table, an ARM jump table bounded by ldrlo, and a Thumb switch helper that reads a
@ count byte and case bytes placed right after its BL.
.syntax unified

.section .text.start, "ax"
.arm
.global _start
.type _start, %function
_start:
  push {r4, lr}
  mov r0, #0
  bl branchTable5
  bl jumpTableLo3
  blx helperUser4
  ldr r0, =cKernels
  ldr r1, =cKernelCount
  ldr r1, [r1]
  ldr r2, =0x1234567
  ldr r3, =0x00200000
  bl runGroup
  svc 0x32
  pop {r4, pc}
  .ltorg

.text
.arm
.balign 4
.global branchTable5
.type branchTable5, %function
branchTable5:
  cmp r0, #4
  addls pc, pc, r0, lsl #2
  b 9f
  b 0f
  b 1f
  b 2f
  b 3f
  b 4f
0: mov r0, #10
   bx lr
1: mov r0, #11
   bx lr
2: mov r0, #12
   bx lr
3: mov r0, #13
   bx lr
4: mov r0, #14
   bx lr
9: mov r0, #0
   bx lr

.balign 4
.global jumpTableLo3
.type jumpTableLo3, %function
jumpTableLo3:
  cmp r0, #3
  ldrlo pc, [pc, r0, lsl #2]
  b 9f
  .word 0f, 1f, 2f
0: mov r0, #20
   bx lr
1: mov r0, #21
   bx lr
2: mov r0, #22
   bx lr
9: mov r0, #0
   bx lr

@ r0 = index; after the BL: count byte n, then n + 1 case bytes, each the case's distance from
@ the count byte in halfwords; an index above n takes the last case.
.thumb
.balign 2
.global switchHelper
.thumb_func
.type switchHelper, %function
switchHelper:
  push {r1, r2}
  mov r1, lr
  subs r1, r1, #1
  ldrb r2, [r1]
  cmp r0, r2
  bls 1f
  mov r0, r2
1: adds r0, r0, #1
  ldrb r0, [r1, r0]
  lsls r0, r0, #1
  adds r1, r1, r0
  adds r1, r1, #1
  mov lr, r1
  pop {r1, r2}
  bx lr

.balign 2
.global helperUser4
.thumb_func
.type helperUser4, %function
helperUser4:
  push {r4, lr}
  bl switchHelper
0:
  .byte 3
  .byte (10f - 0b) / 2, (11f - 0b) / 2, (12f - 0b) / 2, (13f - 0b) / 2
  .balign 2
10: movs r0, #30
    pop {r4, pc}
11: movs r0, #31
    pop {r4, pc}
12: movs r0, #32
    pop {r4, pc}
13: movs r0, #33
    pop {r4, pc}
