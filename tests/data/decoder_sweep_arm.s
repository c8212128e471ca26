@ Instructions of every ARM class of ARMv6K + VFPv2, one or more forms each, for the
@ mnemonic cross-check against llvm-objdump (scripts/gen_decoder_sweep.py).
.syntax unified
.arm
@ data processing, immediate / register / register-shifted
and r0, r1, #0xff
eors r2, r3, r4, lsl #3
subne r5, r6, r7, lsr #32
rsbs r8, r9, r10, asr #1
addeq r11, r12, sp, ror #5
adc r0, r1, r2, rrx
sbcs r0, r1, r2, lsl r3
rscgt r0, r1, r2, lsr r4
tst r0, #1
teq r1, r2, asr r3
cmp r0, #0
cmnlt r1, r2
orrs r0, r1, #0xff000000
mov r0, r1
movs r0, #1
moveq r0, r0
mov r1, r2, lsl #1
movs r1, r2, lsr #2
mov r1, r2, asr #32
mov r1, r2, ror #7
mov r1, r2, rrx
movs r1, r2, lsl r3
mov r1, r2, ror r3
bic r0, r1, #3
mvn r0, r1
mvns r0, #0
add r0, pc, #4
sub pc, lr, #4
@ multiplies
mul r0, r1, r2
muls r0, r1, r2
mla r0, r1, r2, r3
mlas r0, r1, r2, r3
umaal r0, r1, r2, r3
umull r0, r1, r2, r3
umlals r0, r1, r2, r3
smull r0, r1, r2, r3
smlal r0, r1, r2, r3
smlabb r0, r1, r2, r3
smlabt r0, r1, r2, r3
smlatb r0, r1, r2, r3
smlatt r0, r1, r2, r3
smlawb r0, r1, r2, r3
smlawt r0, r1, r2, r3
smulwb r0, r1, r2
smulwt r0, r1, r2
smlalbb r0, r1, r2, r3
smlaltt r0, r1, r2, r3
smulbb r0, r1, r2
smultb r0, r1, r2
smulbt r0, r1, r2
smlad r0, r1, r2, r3
smladx r0, r1, r2, r3
smlsd r0, r1, r2, r3
smlsdx r0, r1, r2, r3
smuad r0, r1, r2
smuadx r0, r1, r2
smusd r0, r1, r2
smusdx r0, r1, r2
smlald r0, r1, r2, r3
smlaldx r0, r1, r2, r3
smlsld r0, r1, r2, r3
smlsldx r0, r1, r2, r3
smmla r0, r1, r2, r3
smmlar r0, r1, r2, r3
smmls r0, r1, r2, r3
smmlsr r0, r1, r2, r3
smmul r0, r1, r2
smmulr r0, r1, r2
usad8 r0, r1, r2
usada8 r0, r1, r2, r3
@ saturating
qadd r0, r1, r2
qsub r0, r1, r2
qdadd r0, r1, r2
qdsub r0, r1, r2
ssat r0, #8, r1
ssat r0, #1, r1, lsl #3
ssat r0, #32, r1, asr #32
usat r0, #0, r1
usat r0, #31, r1, asr #4
ssat16 r0, #16, r1
usat16 r0, #0, r1
@ parallel
sadd16 r0, r1, r2
sasx r0, r1, r2
ssax r0, r1, r2
ssub16 r0, r1, r2
sadd8 r0, r1, r2
ssub8 r0, r1, r2
qadd16 r0, r1, r2
qasx r0, r1, r2
qsax r0, r1, r2
qsub16 r0, r1, r2
qadd8 r0, r1, r2
qsub8 r0, r1, r2
shadd16 r0, r1, r2
shasx r0, r1, r2
shsax r0, r1, r2
shsub16 r0, r1, r2
shadd8 r0, r1, r2
shsub8 r0, r1, r2
uadd16 r0, r1, r2
uasx r0, r1, r2
usax r0, r1, r2
usub16 r0, r1, r2
uadd8 r0, r1, r2
usub8 r0, r1, r2
uqadd16 r0, r1, r2
uqasx r0, r1, r2
uqsax r0, r1, r2
uqsub16 r0, r1, r2
uqadd8 r0, r1, r2
uqsub8 r0, r1, r2
uhadd16 r0, r1, r2
uhasx r0, r1, r2
uhsax r0, r1, r2
uhsub16 r0, r1, r2
uhadd8 r0, r1, r2
uhsub8 r0, r1, r2
@ media
pkhbt r0, r1, r2
pkhbt r0, r1, r2, lsl #5
pkhtb r0, r1, r2, asr #3
pkhtb r0, r1, r2, asr #32
sel r0, r1, r2
rev r0, r1
rev16 r0, r1
revsh r0, r1
clz r0, r1
sxtab16 r0, r1, r2
sxtab r0, r1, r2, ror #8
sxtah r0, r1, r2
uxtab16 r0, r1, r2, ror #16
uxtab r0, r1, r2
uxtah r0, r1, r2, ror #24
sxtb16 r0, r1
sxtb r0, r1
sxth r0, r1, ror #8
uxtb16 r0, r1
uxtb r0, r1
uxth r0, r1
@ loads and stores
ldr r0, [r1]
ldr r0, [r1, #4]
ldr r0, [r1, #-4]!
ldr r0, [r1], #4
ldr r0, [r1, r2]
ldr r0, [r1, -r2, lsl #2]
ldr r0, [r1], r2, asr #32
ldr r0, [pc, #8]
ldr pc, [sp], #4
str r0, [r1, #4]
str r0, [r1, r2, ror #3]!
ldrb r0, [r1, #1]
strb r0, [r1], #-1
ldrt r0, [r1], #4
strt r0, [r1], r2
ldrbt r0, [r1], #1
strbt r0, [r1], -r2, lsl #1
ldrh r0, [r1, #2]
ldrh r0, [r1], #-2
strh r0, [r1, r2]
strh r0, [r1, -r2]!
ldrsb r0, [r1, #255]
ldrsh r0, [r1, r2]
ldrd r0, r1, [r2, #8]
ldrd r2, r3, [r4], -r5
strd r0, r1, [r2, #-8]!
ldrex r0, [r1]
strex r0, r1, [r2]
ldrexb r0, [r1]
strexb r0, r1, [r2]
ldrexh r0, [r1]
strexh r0, r1, [r2]
ldrexd r0, r1, [r2]
strexd r0, r2, r3, [r4]
clrex
swp r0, r1, [r2]
swpb r0, r1, [r2]
ldm r0, {r1, r2}
ldm r0!, {r1-r12}
ldmda r0, {r1}
ldmdb r0!, {r1, r2}
ldmib r0, {r1, r2}
stm r0!, {r1, r2}
stmda r0, {r1, r2}
stmdb r0!, {r1, r2}
stmib r0, {r1, r2}
pop {r4, pc}
push {r4, lr}
ldm sp!, {r0}
stmdb sp!, {r0}
ldm sp, {r0, r1}
ldm r0, {r1, r2}^
stm r0, {r1, r2}^
pld [r0]
pld [r0, #-4]
pld [r0, r1]
pld [r0, -r1, lsl #2]
@ branches
b .
bl .
beq .+8
blne .-8
bx lr
bxne r0
blx r3
blx .+16
blx .+18
bxj r0
svc #0
svc #0xffffff
bkpt #0x1234
udf #0xabcd
@ system
mrs r0, apsr
mrs r0, spsr
msr apsr_nzcvq, r0
msr cpsr_fc, r0
msr spsr_f, r1
msr apsr_nzcvq, #0xf0000000
msr cpsr_c, #0x10
cpsie i
cpsid aif
cpsie a, #16
cps #19
setend be
setend le
srsia sp!, #19
srsdb sp, #19
srsda sp, #19
srsib sp!, #19
rfeia r0
rfedb r1!
rfeda r2
rfeib r3!
nop
yield
wfe
wfi
sev
@ coprocessors
mrc p15, 0, r0, c13, c0, 3
mcr p15, 0, r0, c7, c10, 5
mrceq p14, 1, r2, c3, c4, 7
mrrc p14, 2, r0, r1, c5
mcrr p15, 3, r0, r1, c6
cdp p14, 1, c2, c3, c4, 5
ldc p14, c2, [r0, #8]
ldcl p14, c2, [r0], #-8
stc p14, c2, [r0, #-4]!
stcl p5, c1, [r1], {5}
@ VFP
vmla.f32 s0, s1, s2
vmla.f64 d0, d1, d2
vmls.f32 s3, s4, s5
vmls.f64 d3, d4, d5
vnmla.f32 s0, s1, s2
vnmla.f64 d0, d1, d15
vnmls.f32 s31, s30, s29
vnmls.f64 d15, d14, d13
vmul.f32 s0, s1, s2
vmul.f64 d0, d1, d2
vnmul.f32 s0, s1, s2
vnmul.f64 d0, d1, d2
vadd.f32 s0, s1, s2
vaddne.f64 d7, d8, d9
vsub.f32 s0, s1, s2
vsub.f64 d0, d1, d2
vdiv.f32 s0, s1, s2
vdiv.f64 d0, d1, d2
vmov.f32 s0, s1
vmov.f64 d0, d1
vabs.f32 s0, s1
vabs.f64 d0, d1
vneg.f32 s0, s1
vneg.f64 d0, d1
vsqrt.f32 s0, s1
vsqrt.f64 d0, d1
vcmp.f32 s0, s1
vcmp.f64 d0, d1
vcmpe.f32 s0, s1
vcmpe.f64 d0, d1
vcmp.f32 s0, #0
vcmpe.f64 d0, #0
vcvt.f64.f32 d0, s1
vcvt.f32.f64 s0, d1
vcvt.f32.s32 s0, s1
vcvt.f32.u32 s0, s1
vcvt.f64.s32 d0, s1
vcvt.f64.u32 d0, s1
vcvt.s32.f32 s0, s1
vcvt.u32.f32 s0, s1
vcvtr.s32.f32 s0, s1
vcvtr.u32.f32 s0, s1
vcvt.s32.f64 s0, d1
vcvtr.u32.f64 s0, d1
vmov r0, s1
vmov s1, r0
vmov.32 r0, d1[0]
vmov.32 r0, d1[1]
vmov.32 d1[1], r0
vmov r0, r1, s2, s3
vmov s2, s3, r0, r1
vmov r0, r1, d2
vmov d2, r0, r1
vmrs r0, fpscr
vmrs APSR_nzcv, fpscr
vmrs r0, fpsid
vmrs r0, fpexc
vmsr fpscr, r0
vmsr fpexc, r0
vldr s0, [r0, #4]
vldr d0, [r0, #-8]
vldr s31, [pc, #16]
vstr s0, [r0]
vstr d15, [r0, #1020]
vldmia r0, {s0-s3}
vldmia r0!, {d0-d3}
vldmdb r0!, {s4}
vstmia r0, {d8}
vstmdb r0!, {s0-s31}
vpush {d8-d15}
vpop {d8-d15}
vpush {s0}
vpop {s16-s17}
fldmiax r0!, {d0-d2}
fstmdbx sp!, {d8}
@ every condition on a few classes
addeq r0, r1, r2
ldreq r0, [r1]
smlabbeq r0, r1, r2, r3
uadd8eq r0, r1, r2
beq .
vmuleq.f64 d0, d1, d2
vcvteq.f32.f64 s0, d1
pusheq {r0, r1}
vpopeq {s0}
addne r0, r1, r2
ldrne r0, [r1]
smlabbne r0, r1, r2, r3
uadd8ne r0, r1, r2
bne .
vmulne.f64 d0, d1, d2
vcvtne.f32.f64 s0, d1
pushne {r0, r1}
vpopne {s0}
addhs r0, r1, r2
ldrhs r0, [r1]
smlabbhs r0, r1, r2, r3
uadd8hs r0, r1, r2
bhs .
vmulhs.f64 d0, d1, d2
vcvths.f32.f64 s0, d1
pushhs {r0, r1}
vpophs {s0}
addlo r0, r1, r2
ldrlo r0, [r1]
smlabblo r0, r1, r2, r3
uadd8lo r0, r1, r2
blo .
vmullo.f64 d0, d1, d2
vcvtlo.f32.f64 s0, d1
pushlo {r0, r1}
vpoplo {s0}
addmi r0, r1, r2
ldrmi r0, [r1]
smlabbmi r0, r1, r2, r3
uadd8mi r0, r1, r2
bmi .
vmulmi.f64 d0, d1, d2
vcvtmi.f32.f64 s0, d1
pushmi {r0, r1}
vpopmi {s0}
addpl r0, r1, r2
ldrpl r0, [r1]
smlabbpl r0, r1, r2, r3
uadd8pl r0, r1, r2
bpl .
vmulpl.f64 d0, d1, d2
vcvtpl.f32.f64 s0, d1
pushpl {r0, r1}
vpoppl {s0}
addvs r0, r1, r2
ldrvs r0, [r1]
smlabbvs r0, r1, r2, r3
uadd8vs r0, r1, r2
bvs .
vmulvs.f64 d0, d1, d2
vcvtvs.f32.f64 s0, d1
pushvs {r0, r1}
vpopvs {s0}
addvc r0, r1, r2
ldrvc r0, [r1]
smlabbvc r0, r1, r2, r3
uadd8vc r0, r1, r2
bvc .
vmulvc.f64 d0, d1, d2
vcvtvc.f32.f64 s0, d1
pushvc {r0, r1}
vpopvc {s0}
addhi r0, r1, r2
ldrhi r0, [r1]
smlabbhi r0, r1, r2, r3
uadd8hi r0, r1, r2
bhi .
vmulhi.f64 d0, d1, d2
vcvthi.f32.f64 s0, d1
pushhi {r0, r1}
vpophi {s0}
addls r0, r1, r2
ldrls r0, [r1]
smlabbls r0, r1, r2, r3
uadd8ls r0, r1, r2
bls .
vmulls.f64 d0, d1, d2
vcvtls.f32.f64 s0, d1
pushls {r0, r1}
vpopls {s0}
addge r0, r1, r2
ldrge r0, [r1]
smlabbge r0, r1, r2, r3
uadd8ge r0, r1, r2
bge .
vmulge.f64 d0, d1, d2
vcvtge.f32.f64 s0, d1
pushge {r0, r1}
vpopge {s0}
addlt r0, r1, r2
ldrlt r0, [r1]
smlabblt r0, r1, r2, r3
uadd8lt r0, r1, r2
blt .
vmullt.f64 d0, d1, d2
vcvtlt.f32.f64 s0, d1
pushlt {r0, r1}
vpoplt {s0}
addgt r0, r1, r2
ldrgt r0, [r1]
smlabbgt r0, r1, r2, r3
uadd8gt r0, r1, r2
bgt .
vmulgt.f64 d0, d1, d2
vcvtgt.f32.f64 s0, d1
pushgt {r0, r1}
vpopgt {s0}
addle r0, r1, r2
ldrle r0, [r1]
smlabble r0, r1, r2, r3
uadd8le r0, r1, r2
ble .
vmulle.f64 d0, d1, d2
vcvtle.f32.f64 s0, d1
pushle {r0, r1}
vpople {s0}
addal r0, r1, r2
ldral r0, [r1]
smlabbal r0, r1, r2, r3
uadd8al r0, r1, r2
bal .
vmulal.f64 d0, d1, d2
vcvtal.f32.f64 s0, d1
pushal {r0, r1}
vpopal {s0}
