@ System-call wrappers of the sample game (AAPCS: arguments in r0-r3, results in r0).
    .syntax unified
    .arm
    .text

    .macro func name
    .global \name
    .type \name, %function
\name:
    .endm

@ u32 svcSleepThread(s64 ns)
func svcSleepThread
    svc 0x0A
    bx lr

@ u32 svcConnectToPort(u32* handle, const char* name)
func svcConnectToPort
    str r0, [sp, #-4]!
    svc 0x2D
    ldr r2, [sp], #4
    str r1, [r2]
    bx lr

@ u32 svcSendSyncRequest(u32 session)
func svcSendSyncRequest
    svc 0x32
    bx lr

@ u32 svcCreateEvent(u32* event, u32 resetType)
func svcCreateEvent
    str r0, [sp, #-4]!
    svc 0x17
    ldr r2, [sp], #4
    str r1, [r2]
    bx lr

@ u32 svcMapMemoryBlock(u32 block, u32 address, u32 perm, u32 otherPerm)
func svcMapMemoryBlock
    svc 0x1F
    bx lr

@ u32 svcWaitSynchronization1(u32 handle, s64 timeoutNs)
func svcWaitSynchronization1
    svc 0x24
    bx lr

@ u32 svcOutputDebugString(const char* text, u32 length)
func svcOutputDebugString
    svc 0x3D
    bx lr

@ u64 svcGetSystemTick(void)
func svcGetSystemTick
    svc 0x28
    bx lr

@ u32 svcCloseHandle(u32 handle)
func svcCloseHandle
    svc 0x23
    bx lr

@ void svcExitProcess(void)
func svcExitProcess
    svc 0x03
    b svcExitProcess

@ u32* commandBuffer(void): the calling thread's IPC command buffer, TLS + 0x80
func commandBuffer
    mrc p15, 0, r0, c13, c0, 3
    add r0, r0, #0x80
    bx lr
