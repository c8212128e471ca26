@ Small game programs for the kernel's end-to-end tests, run by the interpreter. Loaded at
@ 0x00100000; the table at the start gives each program's entry. Results go to 0x08000000.
    .syntax unified
    .arm

    @ The system calls by name, as kernel::SvcId numbers them.
    .equ SVC_CreateEvent, 0x17
    .equ SVC_CreateThread, 0x08
    .equ SVC_WaitSynchronization1, 0x24
    .equ SVC_ExitThread, 0x09
    .equ SVC_SleepThread, 0x0A
    .equ SVC_SignalEvent, 0x18
    .equ SVC_Break, 0x3C

    .section .header, "ax"
    .global table
table:
    .word event_main        @ 0: makes a thread, waits for its event
    .word spin_counter      @ 1: counts for ever without a system call
    .word sleep_counter     @ 2: counts once a millisecond
    .word read_zero         @ 3: reads game address 0
    .word trap_arm          @ 4: bkpt in ARM code
    .word trap_thumb        @ 5: bkpt in Thumb code (the Thumb bit comes with the symbol)
    .word break_call        @ 6: svcBreak

    .text
event_main:
    ldr r6, =0x08000000
    mov r1, #0
    svc SVC_CreateEvent     @ one-shot -> r1
    mov r5, r1
    mov r0, #40             @ priority
    ldr r1, =event_worker
    mov r2, r5              @ argument: the event
    ldr r3, =0x0FFF8000     @ stack top
    mvn r4, #1              @ processor -2
    svc SVC_CreateThread
    str r0, [r6, #0]
    mov r0, r5
    mvn r2, #0
    mvn r3, #0
    svc SVC_WaitSynchronization1  @ no time-out
    str r0, [r6, #4]
    ldr r0, [r6, #8]
    add r0, r0, #1
    str r0, [r6, #12]
    svc SVC_ExitThread

event_worker:
    mov r5, r0
    ldr r6, =0x08000000
    ldr r0, =1000000        @ 1 ms
    mov r1, #0
    svc SVC_SleepThread
    mov r0, #41
    str r0, [r6, #8]
    mov r0, r5
    svc SVC_SignalEvent
    svc SVC_ExitThread

spin_counter:
    ldr r6, =0x08000000
1:  ldr r0, [r6, #0x20]
    add r0, r0, #1
    str r0, [r6, #0x20]
    b 1b

sleep_counter:
    ldr r6, =0x08000000
1:  ldr r0, =1000000
    mov r1, #0
    svc SVC_SleepThread
    ldr r0, [r6, #0x24]
    add r0, r0, #1
    str r0, [r6, #0x24]
    b 1b

read_zero:
    mov r1, #0x55
    mov r0, #0
    ldr r0, [r0]
    svc SVC_ExitThread

trap_arm:
    mov r0, #0x77
    bkpt #0x12
    svc SVC_ExitThread

break_call:
    mov r0, #3
    svc SVC_Break
    svc SVC_ExitThread

    .thumb
    .thumb_func
trap_thumb:
    movs r0, #0x66
    bkpt #0x34
    svc SVC_ExitThread

    .ltorg
