@ Instruction kernels for the interpreter tests. Each kernel is called as
@ void k(const u32 in[8], u32 out[16]). The plain ones start with r4-r7 =
@ in[0..3], r2 = r10 = in[4], r3 = r11 = in[5] and the flags (NZCVQ, GE) taken
@ from in[3], and store r2, r3 and the flags into out[0..2].
@ (Instruction arguments of the macros are quoted: LLVM's assembler has no ';' separator.)
@ Memory kernels work on a 64-byte scratch area on the stack and store r2, r3,
@ the base offset, r5 and the first 48 scratch bytes; addresses are only ever
@ stored relative to the scratch area so that every machine agrees.
.syntax unified
.arm

.section .rodata.asmtab, "a"
.balign 4
.global asm_table
asm_table:
.section .rodata.asmnames, "a"
.global asm_names
asm_names:
.text

.macro ENTRY name
  .pushsection .rodata.asmtab, "a"
  .word \name
  .popsection
  .pushsection .rodata.asmnames, "a"
  .asciz "\name"
  .popsection
  .text
  .arm
  .balign 4
  .type \name, %function
\name:
.endm

.macro BEGIN name
ENTRY \name
  push {r4-r11, lr}
  ldm r0, {r4-r7}
  ldr r10, [r0, #16]
  ldr r11, [r0, #20]
  mov r2, r10
  mov r3, r11
  msr APSR_nzcvqg, r7
.endm

.macro END
  mrs r8, APSR
  and r9, r8, #0x000F0000
  and r8, r8, #0xF8000000
  orr r8, r8, r9
  stm r1, {r2, r3, r8}
  pop {r4-r11, pc}
.endm

.macro THUMB name
  .text
  .thumb
  .balign 2
  .thumb_func
  .type \name, %function
\name:
.endm

.macro OP name, insn:vararg
BEGIN \name
  \insn
END
.endm

@ ---- data processing, shift by register (amounts of 32 and more included)
.macro DPR op, form, sh
BEGIN dp_\op\()_\sh\()_reg
  .ifc \form, 3
  \op r2, r4, r5, \sh r6
  .endif
  .ifc \form, m
  \op r2, r5, \sh r6
  .endif
  .ifc \form, t
  \op r4, r5, \sh r6
  .endif
END
.endm

@ ---- data processing, immediate shift
.macro DPI op, form, sh, n
BEGIN dp_\op\()_\sh\()\n
  .ifc \form, 3
  \op r2, r4, r5, \sh #\n
  .endif
  .ifc \form, m
  \op r2, r5, \sh #\n
  .endif
  .ifc \form, t
  \op r4, r5, \sh #\n
  .endif
END
.endm

.macro DPX op, form
BEGIN dp_\op\()_rrx
  .ifc \form, 3
  \op r2, r4, r5, rrx
  .endif
  .ifc \form, m
  \op r2, r5, rrx
  .endif
  .ifc \form, t
  \op r4, r5, rrx
  .endif
END
BEGIN dp_\op\()_plain
  .ifc \form, 3
  \op r2, r4, r5
  .endif
  .ifc \form, m
  \op r2, r5
  .endif
  .ifc \form, t
  \op r4, r5
  .endif
END
.endm

@ ---- data processing, immediate (rotated and not)
.macro DPIMM op, form, name, imm
BEGIN dp_\op\()_imm\name
  .ifc \form, 3
  \op r2, r4, #\imm
  .endif
  .ifc \form, m
  \op r2, #\imm
  .endif
  .ifc \form, t
  \op r4, #\imm
  .endif
END
.endm

.macro DPALL op, form
.irp sh, lsl, lsr, asr, ror
DPR \op, \form, \sh
.endr
DPI \op, \form, lsl, 1
DPI \op, \form, lsl, 31
DPI \op, \form, lsr, 1
DPI \op, \form, lsr, 32
DPI \op, \form, asr, 7
DPI \op, \form, asr, 32
DPI \op, \form, ror, 9
DPX \op, \form
DPIMM \op, \form, a, 0xFF000000
DPIMM \op, \form, b, 0xC000003F
DPIMM \op, \form, c, 0x3FC
DPIMM \op, \form, d, 5
.endm

.irp op, ands, eors, subs, rsbs, adds, adcs, sbcs, rscs, orrs, bics
DPALL \op, 3
.endr
.irp op, movs, mvns
DPALL \op, m
.endr
.irp op, tst, teq, cmp, cmn
DPALL \op, t
.endr
@ without s: the flags must stay as they were
.irp op, and, eor, sub, rsb, add, adc, sbc, rsc, orr, bic
DPR \op, 3, lsl
.endr
DPR mov, m, asr
DPR mvn, m, ror

@ ---- multiplies
OP mul, mul r2, r4, r5
OP muls, muls r2, r4, r5
OP mla, mla r2, r4, r5, r6
OP mlas, mlas r2, r4, r5, r6
.irp op, umull, umulls, umlal, umlals, smull, smulls, smlal, smlals, umaal
OP \op, \op r2, r3, r4, r5
.endr
.irp op, smlabb, smlabt, smlatb, smlatt, smlawb, smlawt
OP \op, \op r2, r4, r5, r6
.endr
.irp op, smulwb, smulwt, smulbb, smulbt, smultb, smultt
OP \op, \op r2, r4, r5
.endr
.irp op, smlalbb, smlalbt, smlaltb, smlaltt
OP \op, \op r2, r3, r4, r5
.endr
.irp op, smlad, smladx, smlsd, smlsdx, smmla, smmlar, smmls, smmlsr, usada8
OP \op, \op r2, r4, r5, r6
.endr
.irp op, smuad, smuadx, smusd, smusdx, smmul, smmulr, usad8
OP \op, \op r2, r4, r5
.endr
.irp op, smlald, smlaldx, smlsld, smlsldx
OP \op, \op r2, r3, r4, r5
.endr

@ ---- saturating
.irp op, qadd, qsub, qdadd, qdsub
OP \op, \op r2, r4, r5
.endr
OP ssat1, ssat r2, #1, r4
OP ssat8, ssat r2, #8, r4
OP ssat16_lsl3, ssat r2, #16, r4, lsl #3
OP ssat32_asr5, ssat r2, #32, r4, asr #5
OP ssat12_asr32, ssat r2, #12, r4, asr #32
OP usat0, usat r2, #0, r4
OP usat8, usat r2, #8, r4
OP usat15_lsl4, usat r2, #15, r4, lsl #4
OP usat31_asr1, usat r2, #31, r4, asr #1
OP ssat16_1, ssat16 r2, #1, r4
OP ssat16_9, ssat16 r2, #9, r4
OP ssat16_16, ssat16 r2, #16, r4
OP usat16_0, usat16 r2, #0, r4
OP usat16_7, usat16 r2, #7, r4
OP usat16_15, usat16 r2, #15, r4

@ ---- parallel add and subtract
.macro PAR prefix
.irp op, add16, asx, sax, sub16, add8, sub8
OP \prefix\()\op, \prefix\()\op r2, r4, r5
.endr
.endm
PAR s
PAR q
PAR sh
PAR u
PAR uq
PAR uh

@ ---- other media
OP sel, sel r2, r4, r5
OP pkhbt0, pkhbt r2, r4, r5
OP pkhbt7, pkhbt r2, r4, r5, lsl #7
OP pkhtb9, pkhtb r2, r4, r5, asr #9
OP pkhtb32, pkhtb r2, r4, r5, asr #32
OP rev, rev r2, r4
OP rev16, rev16 r2, r4
OP revsh, revsh r2, r4
OP clz, clz r2, r4
OP clz_small, lsr r4, r4, r6
OP sxtb, sxtb r2, r4
OP sxtb8, sxtb r2, r4, ror #8
OP sxth16, sxth r2, r4, ror #16
OP uxtb24, uxtb r2, r4, ror #24
OP uxth8, uxth r2, r4, ror #8
OP sxtab16r, sxtab r2, r5, r4, ror #16
OP sxtah, sxtah r2, r5, r4
OP uxtab8, uxtab r2, r5, r4, ror #8
OP uxtah24, uxtah r2, r5, r4, ror #24
OP sxtb16, sxtb16 r2, r4
OP sxtb16_8, sxtb16 r2, r4, ror #8
OP uxtb16, uxtb16 r2, r4
OP uxtb16_24, uxtb16 r2, r4, ror #24
OP sxtab16, sxtab16 r2, r5, r4, ror #8
OP uxtab16, uxtab16 r2, r5, r4
OP uxtab16_16, uxtab16 r2, r5, r4, ror #16

@ ---- conditional execution
.irp c, eq, ne, cs, cc, mi, pl, vs, vc, hi, ls, ge, lt, gt, le, al
BEGIN cond_\c
  mov r2, #0
  mov\c r2, #1
  add\c r3, r4, r5
  cmp\c r4, r5
END
THUMB tcb_\c
  add r2, r10
  bx lr
BEGIN cond_branch_\c
  mov r2, #0
  b\c 1f
  orr r2, r2, #1
1:
  bl\c a_add7
  adr r8, tcb_\c
  orr r8, r8, #1
  blx\c r8
  adr lr, 2f
  bx\c lr
  orr r2, r2, #0x100
2:
  mov r3, lr
  adr r8, 2b
  sub r3, r3, r8
END
THUMB tc_\c
  mov r2, r4
  b\c 1f
  mov r2, r5
1:
  bx lr
BEGIN cond_thumb_\c
  blx tc_\c
END
.endr

@ ---- r15 as an operand reads the address + 8
BEGIN pc_operand
1: add r2, pc, #4
  adr r8, 1b
  sub r2, r2, r8
2: mov r3, pc
  adr r8, 2b
  sub r3, r3, r8
  add r3, r3, r2, lsl #8
END
BEGIN pc_literal
1: ldr r2, [pc, #-8]
  str pc, [sp, #-4]!
2: ldr r3, [sp], #4
  adr r8, 2b
  sub r3, r3, r8
END

@ ---- interworking

THUMB t_add3
  adds r2, r2, #3
  bx lr
THUMB t_pop
  push {lr}
  adds r2, #5
  pop {pc}
THUMB t_call_arm
  push {lr}
  blx a_add7
  adds r2, #1
  pop {pc}
THUMB t_bl_thumb
  push {lr}
  bl t_add3
  adds r2, #16
  pop {pc}
THUMB t_movpc
  mov r3, pc
  adds r3, #6
  mov pc, r3
  adds r2, #100
  adds r2, #100
  adds r2, #9
  bx lr
  .balign 4
THUMB t_adr
  mov r8, r8
  adr r3, 1f
  ldr r2, 1f
  bx lr
  .balign 4
1: .word 0xCAFEF00D
THUMB t_ldr_pc
  @ pop into pc keeps Thumb state when bit 0 is set
  push {r4, lr}
  adr r4, 1f
  adds r4, #1
  push {r4}
  pop {pc}
  adds r2, #100
  .balign 4
1: adds r2, #11
  pop {r4, pc}

ENTRY a_add7
  add r2, r2, #7
  bx lr

BEGIN iw_blx_reg
  adr r8, t_add3
  orr r8, r8, #1
  blx r8
END
BEGIN iw_blx_imm
  blx t_add3
  blx t_pop
END
BEGIN iw_bx
  adr lr, 1f
  adr r8, t_add3
  orr r8, r8, #1
  bx r8
1:
END
BEGIN iw_thumb_calls_arm
  blx t_call_arm
  blx t_bl_thumb
END
BEGIN iw_ldr_pc
  adr r8, t_add3
  orr r8, r8, #1
  str r8, [sp, #-4]!
  adr lr, 1f
  ldr pc, [sp], #4
1:
END
BEGIN iw_ldm_pc
  adr r8, t_pop
  orr r8, r8, #1
  push {r8}
  adr lr, 1f
  ldmia sp!, {pc}
1:
END
BEGIN iw_thumb_pc
  blx t_movpc
  blx t_ldr_pc
END
BEGIN iw_thumb_adr
  blx t_adr
  adr r8, t_adr
  sub r3, r3, r8
END

@ ---- Thumb data processing; the flags are set and read in ARM state
.macro TK name, i1, i2=""
THUMB tk_\name
  mov r2, r4
  \i1
  \i2
  bx lr
BEGIN th_\name
  blx tk_\name
END
.endm
TK lsls, "lsls r2, r6"
TK lsrs, "lsrs r2, r6"
TK asrs, "asrs r2, r6"
TK rors, "rors r2, r6"
TK lsl0, "lsls r2, r5, #0"
TK lsr32, "lsrs r2, r5, #32"
TK asr32, "asrs r2, r5, #32"
TK asr1, "asrs r2, r5, #1"
TK adcs, "adcs r2, r5"
TK sbcs, "sbcs r2, r5"
TK negs, "rsbs r2, r5, #0"
TK muls, "muls r2, r5, r2"
TK cmp, "cmp r2, r5"
TK cmn, "cmn r2, r5"
TK tst, "tst r2, r5"
TK bics, "bics r2, r5"
TK mvns, "mvns r2, r5"
TK addi, "adds r2, r5, #7"
TK subi, "subs r2, r5, #3"
TK addi8, "adds r2, #200"
TK subi8, "subs r2, #255"
TK cmpi, "cmp r2, #128"
TK addhi, "mov r8, r5", "add r2, r8"
TK sxtb, "sxtb r2, r5"
TK uxth, "uxth r2, r5"
TK rev, "rev r2, r5"
TK revsh, "revsh r2, r5"

@ ---- VFP compares and conversions on raw bits (NaNs and huge values included)
BEGIN vf_cmp
  vmov s0, r4
  vmov s1, r5
  vcmp.f32 s0, s1
  vmrs APSR_nzcv, fpscr
  vmrs r3, fpscr
  and r3, r3, #0xF0000000
END
BEGIN vf_cmpe_zero
  vmov s0, r4
  vcmpe.f32 s0, #0
  vmrs r2, fpscr
  and r2, r2, #0xF0000000
  vmrs APSR_nzcv, fpscr
END
BEGIN vd_cmp
  vmov d0, r4, r5
  vmov d1, r10, r11
  vcmp.f64 d0, d1
  vmrs APSR_nzcv, fpscr
  vmrs r3, fpscr
  and r3, r3, #0xF0000000
END
BEGIN vf_cvt
  vmov s0, r4
  ands r8, r7, #0x00400000
  movne r8, #0x00C00000
  vmsr fpscr, r8
  vcvtr.s32.f32 s1, s0
  vcvt.u32.f32 s2, s0
  vmov r2, s1
  vmov r3, s2
  mov r8, #0
  vmsr fpscr, r8
END
BEGIN vf_cvtu
  vmov s0, r4
  vcvtr.u32.f32 s1, s0
  vcvt.s32.f32 s2, s0
  vmov r2, s1
  vmov r3, s2
END
BEGIN vd_cvt
  vmov d0, r4, r5
  ands r8, r7, #0x00400000
  movne r8, #0x00C00000
  vmsr fpscr, r8
  vcvtr.s32.f64 s2, d0
  vcvtr.u32.f64 s3, d0
  vmov r2, r3, s2, s3
  mov r8, #0
  vmsr fpscr, r8
END
BEGIN vd_cvtz
  vmov d0, r4, r5
  vcvt.s32.f64 s2, d0
  vcvt.u32.f64 s3, d0
  vmov r2, r3, s2, s3
END
BEGIN vf_bits
  vmov s0, r4
  vneg.f32 s1, s0
  vabs.f32 s2, s0
  vmov.f32 s3, s2
  vmov r2, s1
  vmov r3, s3
END
BEGIN vd_bits
  vmov d0, r4, r5
  vneg.f64 d1, d0
  vabs.f64 d2, d1
  vmov.f64 d3, d2
  vmov r8, r9, d1
  vmov r2, r3, d3
  eor r2, r2, r8
  eor r3, r3, r9, ror #3
END
BEGIN vf_scalar
  vmov d2, r4, r5
  vmov.32 r2, d2[1]
  vmov.32 d2[0], r6
  vmov r8, r3, d2
  eor r3, r3, r8
END
BEGIN vf_cvtff
  vmov s0, r4
  vcvt.f64.f32 d1, s0
  vmov r2, r3, d1
END

@ multiply-accumulate with two roundings; operands below 2 in size, never NaN or infinite
.irp op, vmla, vmls, vnmla, vnmls
BEGIN \op\()_f32
  bic r4, r4, #0x40000000
  bic r5, r5, #0x40000000
  bic r6, r6, #0x40000000
  vmov s0, r4
  vmov s1, r5
  vmov s2, r6
  \op\().f32 s0, s1, s2
  vmov r2, s0
END
BEGIN \op\()_f64
  bic r5, r5, #0x40000000
  bic r7, r7, #0x40000000
  bic r11, r11, #0x40000000
  vmov d0, r4, r5
  vmov d1, r6, r7
  vmov d2, r10, r11
  \op\().f64 d0, d1, d2
  vmov r2, r3, d0
END
.endr

@ ---- memory: 64 bytes of scratch at r9 = sp; r4 = scratch + 16 is the base,
@ r5 = in[1] & 7 a small offset, r6 and r7 values to store
.macro MEM name, i1, i2="", i3="", i4=""
ENTRY mem_\name
  push {r4-r12, lr}
  sub sp, sp, #64
  mov r9, sp
  ldm r0, {r2-r8, r10}
  stm r9, {r2-r8, r10}
  add r11, r9, #32
  stm r11, {r2-r8, r10}
  ldm r0, {r2-r3}
  ldr r5, [r0, #4]
  and r5, r5, #7
  ldr r6, [r0, #8]
  ldr r7, [r0, #12]
  add r4, r9, #16
  ldr r8, [r0, #16]
  vmov d4, r8, r2
  vmov d5, r7, r6
  msr APSR_nzcvq, r7
  \i1
  \i2
  \i3
  \i4
  sub r4, r4, r9
  stm r1, {r2-r5}
  ldm r9, {r2-r8, r10-r12}
  add r9, r1, #16
  stm r9!, {r2-r8, r10-r12}
  ldr r2, [sp, #40]
  ldr r3, [sp, #44]
  stm r9, {r2, r3}
  add sp, sp, #64
  pop {r4-r12, pc}
.endm

MEM ldr_imm, "ldr r2, [r4, #5]"
MEM ldr_pre, "ldr r2, [r4, #-3]!"
MEM ldr_post, "ldr r2, [r4], #6"
MEM ldr_reg, "ldr r2, [r4, r5]"
MEM ldr_regpre, "ldr r2, [r4, -r5]!"
MEM ldr_regpost, "ldr r2, [r4], r5"
MEM ldr_lsl, "ldr r2, [r4, r5, lsl #2]"
MEM ldr_lsrpre, "ldr r2, [r4, r5, lsr #1]!"
MEM ldr_asrpost, "ldr r2, [r4], -r5, asr #1"
MEM ldrb_imm, "ldrb r2, [r4, #-7]"
MEM ldrb_regpre, "ldrb r2, [r4, r5]!"
MEM ldrsb_imm, "ldrsb r2, [r4, #3]"
MEM ldrsb_regpost, "ldrsb r2, [r4], -r5"
MEM ldrh_odd, "ldrh r2, [r4, #1]"
MEM ldrh_reg, "ldrh r2, [r4, -r5]"
MEM ldrh_post, "ldrh r2, [r4], #2"
MEM ldrsh_pre, "ldrsh r2, [r4, #-5]!"
MEM ldrsh_reg, "ldrsh r2, [r4, r5]"
MEM ldr_base, "ldr r4, [r4, #1]", "mov r2, r4", "add r4, r9, #16"
MEM str_imm, "str r6, [r4, #3]"
MEM str_pre, "str r6, [r4, #-8]!"
MEM str_post, "str r6, [r4], #4"
MEM str_lsl, "str r6, [r4, r5, lsl #1]"
MEM str_base, "str r4, [r4, #-4]", "ldr r8, [r4, #-4]", "sub r8, r8, r9", "str r8, [r4, #-4]"
MEM strb_pre, "strb r6, [r4, #-1]!"
MEM strb_regpost, "strb r6, [r4], r5"
MEM strh_odd, "strh r6, [r4, #5]"
MEM strh_regpost, "strh r6, [r4], -r5"
MEM ldrt, "ldrt r2, [r4], #4"
MEM ldrbt, "ldrbt r2, [r4], -r5"
MEM strt, "strt r6, [r4], r5, lsl #1"
MEM strbt, "strbt r6, [r4], #-3"
MEM ldrd_imm, "ldrd r2, r3, [r4, #8]"
MEM ldrd_pre, "ldrd r2, r3, [r4, #-4]!"
MEM ldrd_post, "ldrd r2, r3, [r4], #12"
MEM ldrd_reg, "bic r5, r5, #3", "ldrd r2, r3, [r4, r5]"
MEM ldrd_regpre, "bic r5, r5, #3", "ldrd r2, r3, [r4, -r5]!"
MEM strd_imm, "strd r6, r7, [r4, #4]"
MEM strd_pre, "strd r6, r7, [r4, #-8]!"
MEM strd_post, "strd r6, r7, [r4], #8"
MEM strd_reg, "bic r5, r5, #3", "strd r6, r7, [r4, r5]"
MEM stmia_wb, "stmia r4!, {r6, r7}"
MEM stmib_wb, "stmib r4!, {r2, r6, r7}"
MEM stmda, "stmda r4, {r6, r7}"
MEM stmdb_wb, "stmdb r4!, {r2, r3, r6}"
@ stmia r4, {r6, pc}, written as a word: the assembler warns about pc in the list
MEM stm_pc, ".inst 0xE8848040", "ldr r2, [r4, #4]", "adr r3, mem_stm_pc", "sub r2, r2, r3"
MEM ldmia_wb, "ldmia r4!, {r2, r3}"
MEM ldmib, "ldmib r4, {r2, r3, r5}"
MEM ldmda_wb, "ldmda r4!, {r2, r3}"
MEM ldmdb_wb, "ldmdb r4!, {r2, r3, r5}"
MEM ldmia_base, "ldmia r4, {r2, r4}", "mov r3, r4", "add r4, r9, #16"
MEM swp, "swp r2, r6, [r4]"
MEM swpb, "swpb r2, r6, [r4]"
MEM ldrex, "ldrex r2, [r4]", "strex r3, r6, [r4]"
MEM strex_other, "ldrex r2, [r4]", "add r8, r4, #4", "strex r3, r6, [r8]"
MEM strex_twice, "ldrex r2, [r4]", "strex r3, r6, [r4]", "strex r2, r7, [r4]"
MEM ldrexb, "ldrexb r2, [r4]", "strexb r3, r6, [r4]"
MEM ldrexh, "ldrexh r2, [r4]", "strexh r3, r6, [r4]"
MEM ldrexd, "ldrexd r2, r3, [r4]", "strexd r5, r6, r7, [r4]"
MEM clrex, "ldrex r2, [r4]", "clrex", "strex r3, r6, [r4]"
MEM vldr, "vldr d0, [r4, #-8]", "vldr s4, [r4, #4]", "vmov r2, r3, d0", "vmov r5, s4"
MEM vstr, "vstr d5, [r4, #8]", "vstr s8, [r4, #-12]"
MEM vldmia, "vldmia r4!, {d0-d2}", "vmov r2, r3, d1", "vmov r5, s5"
MEM vldmdb, "vldmdb r4!, {s1-s3}", "vmov r2, r3, s1, s2", "vmov r5, s3"
MEM vstmia, "vstmia r4, {d4-d5}"
MEM vstmdb, "vstmdb r4!, {s8-s11}"

@ conditional loads and stores (the flags come from in[3])
.irp c, eq, ne, cs, cc, mi, pl, vs, vc, hi, ls, ge, lt, gt, le
MEM ldr_\c, "ldr\c r2, [r4, #4]!"
MEM stm_\c, "stm\c r4!, {r6, r7}"
.endr

@ ---- Thumb loads and stores, called from the memory frame
.macro TMEM name, i1, i2="", i3=""
THUMB tm_\name
  \i1
  \i2
  bx lr
MEM t_\name, "blx tm_\name", "\i3"
.endm
TMEM ldr_reg, "ldr r2, [r4, r5]"
TMEM ldr_imm, "ldr r2, [r4, #8]"
TMEM ldrb_imm, "ldrb r2, [r4, #3]"
TMEM ldrh_imm, "ldrh r2, [r4, #6]"
TMEM ldrh_reg, "ldrh r2, [r4, r5]"
TMEM ldrsb_reg, "ldrsb r2, [r4, r5]"
TMEM ldrsh_reg, "ldrsh r2, [r4, r5]"
TMEM ldr_sp, "ldr r2, [sp, #12]"
TMEM add_sp, "add r2, sp, #20", "", "sub r2, r2, r9"
TMEM str_imm, "str r6, [r4, #4]"
TMEM str_sp, "str r6, [sp, #8]"
TMEM strb_reg, "strb r6, [r4, r5]"
TMEM strh_imm, "strh r6, [r4, #2]"
TMEM strh_reg, "strh r6, [r4, r5]"
TMEM ldmia, "ldmia r4!, {r2, r3}"
TMEM stmia, "stmia r4!, {r2, r6, r7}"
TMEM ldmia_base, "ldmia r4, {r3, r4}", "mov r2, r4", "add r4, r9, #16"
TMEM push_pop, "push {r6, r7}", "pop {r2, r3}"

.section .rodata.asmtab, "a"
.global asm_table_end
asm_table_end:
