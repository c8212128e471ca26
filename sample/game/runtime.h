// The sample game's tiny runtime: system calls, the IPC helpers for the services it uses, and a
// log line builder. Nothing here comes from any SDK; the command numbers are the services' own.
#pragma once

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef short s16;
typedef long long s64;

// System calls (svc.S).
u32 svcSleepThread(s64 ns);
u32 svcConnectToPort(u32* handle, const char* name);
u32 svcSendSyncRequest(u32 session);
u32 svcCreateEvent(u32* event, u32 resetType);
u32 svcMapMemoryBlock(u32 block, u32 address, u32 perm, u32 otherPerm);
u32 svcWaitSynchronization1(u32 handle, s64 timeoutNs);
u32 svcOutputDebugString(const char* text, u32 length);
u64 svcGetSystemTick(void);
u32 svcCloseHandle(u32 handle);
void svcExitProcess(void) __attribute__((noreturn));
u32* commandBuffer(void);

// One request on a session: the reply's result (word 1), or the system call's own failure.
u32 ipcCall(u32 session);

// srv: the service manager.
u32 srvInit(void);
u32 srvGetServiceHandle(u32* session, const char* name);

// cfg:u
u32 cfgGetConfigBlock(u32 session, u32 block, void* out, u32 size);
u32 cfgGetRegion(u32 session, u8* region);

// APT:U
u32 aptGetLockHandle(u32 session, u32* lock);
u32 aptInitialize(u32 session, u32 appId, u32* notification, u32* parameter);
u32 aptEnable(u32 session);
u32 aptReceiveParameter(u32 session, u32* sender, u32* signal);

// hid:USER: the shared memory's handle (the five events are closed).
u32 hidGetSharedMemory(u32 session, u32* memory);

// Log lines through the debug output: text and numbers appended, then sent.
typedef struct {
  char text[120];
  u32 length;
} Line;
void lineText(Line* line, const char* text);
void lineDec(Line* line, u32 value);
void lineHex(Line* line, u32 value);
void lineSend(Line* line);
void logText(const char* text);

void* memset(void* dst, int value, unsigned long size);
void* memcpy(void* dst, const void* src, unsigned long size);
void __aeabi_memclr(void* dst, unsigned long size);
void __aeabi_memclr4(void* dst, unsigned long size);
void __aeabi_memclr8(void* dst, unsigned long size);
void __aeabi_memcpy(void* dst, const void* src, unsigned long size);
void __aeabi_memcpy4(void* dst, const void* src, unsigned long size);
void __aeabi_memcpy8(void* dst, const void* src, unsigned long size);
