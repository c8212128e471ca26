@ Instructions of every 16-bit Thumb class of ARMv6K and the BL/BLX pair, for the
@ mnemonic cross-check against llvm-objdump (scripts/gen_decoder_sweep.py).
.syntax unified
.thumb
movs r0, r1
lsls r0, r1, #1
lsrs r0, r1, #32
lsrs r0, r1, #1
asrs r0, r1, #32
asrs r7, r6, #31
adds r0, r1, r2
subs r0, r1, r2
adds r0, r1, #7
subs r0, r1, #1
movs r0, #255
cmp r1, #0
adds r2, #8
subs r3, #200
ands r0, r1
eors r0, r1
lsls r0, r1
lsrs r0, r1
asrs r0, r1
adcs r0, r1
sbcs r0, r1
rors r0, r1
tst r0, r1
rsbs r0, r1, #0
cmp r0, r1
cmn r0, r1
orrs r0, r1
muls r0, r1, r0
bics r0, r1
mvns r0, r1
add r0, r8
add r8, r0
add sp, r1
add r0, pc
cmp r0, r8
cmp r8, r9
mov r0, r8
mov r8, r0
mov r0, r1
mov pc, lr
bx lr
bx r0
blx r3
blx lr
ldr r0, [pc, #4]
ldr r7, [pc, #1020]
str r0, [r1, r2]
strh r0, [r1, r2]
strb r0, [r1, r2]
ldrsb r0, [r1, r2]
ldr r0, [r1, r2]
ldrh r0, [r1, r2]
ldrb r0, [r1, r2]
ldrsh r0, [r1, r2]
str r0, [r1, #4]
ldr r0, [r1, #124]
strb r0, [r1, #31]
ldrb r0, [r1]
strh r0, [r1, #62]
ldrh r0, [r1, #2]
str r0, [sp, #4]
ldr r0, [sp, #1020]
adr r0, #8
add r0, sp, #4
add sp, #4
sub sp, #508
sxth r0, r1
sxtb r0, r1
uxth r0, r1
uxtb r0, r1
push {r4, lr}
push {r0}
push {lr}
pop {r4, pc}
pop {r0}
pop {pc}
rev r0, r1
rev16 r0, r1
revsh r0, r1
bkpt #0xab
setend be
setend le
cpsie i
cpsid aif
stm r0!, {r1, r2}
ldm r1, {r0, r1}
ldm r1!, {r2}
svc #0x32
udf #0x12
1: beq 1b
bne 2f
2: bgt 1b
ble 2b
b 1b
b 3f
bl 1b
bl 3f
blx 4f
nop
3: blx 1b
.align 2
4: nop
