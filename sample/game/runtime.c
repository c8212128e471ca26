// The sample game's runtime: IPC requests, the service helpers, log lines.
#include "runtime.h"

// Requests share one command buffer: a helper fills in the header and parameters, ipcCall sends
// them, and the reply overwrites the same words, so results must be read before the next request
// is built. Outputs are written only when the result is 0. srvInit has to succeed before
// srvGetServiceHandle, which sends through the g_srv session it opens. Log lines collect in a
// caller-owned Line until lineSend outputs and empties it.
void* memset(void* dst, int value, unsigned long size) {
  // Volatile keeps the compiler from turning the loop back into a call to memset, which would
  // recurse without end.
  volatile u8* d = dst;
  while (size--) *d++ = (u8)value;
  return dst;
}

void* memcpy(void* dst, const void* src, unsigned long size) {
  volatile u8* d = dst;
  const u8* s = src;
  while (size--) *d++ = *s++;
  return dst;
}

static u32 g_srv;

u32 ipcCall(u32 session) {
  u32 result = svcSendSyncRequest(session);
  return result != 0 ? result : commandBuffer()[1];
}

u32 srvInit(void) {
  u32 result = svcConnectToPort(&g_srv, "srv:");
  if (result != 0) return result;
  u32* cmd = commandBuffer();
  cmd[0] = 0x00010002;  // RegisterClient, with the process id descriptor
  cmd[1] = 0x20;
  return ipcCall(g_srv);
}

u32 srvGetServiceHandle(u32* session, const char* name) {
  u32* cmd = commandBuffer();
  u32 length = 0;
  // Zero-filled so that short names are padded; an eight-character name such as "dsp::DSP" fills
  // it with no terminator, which is why the length is sent too.
  char padded[8] = {0};
  while (name[length] && length < 8) {
    padded[length] = name[length];
    length++;
  }
  cmd[0] = 0x00050100;
  memcpy(&cmd[1], padded, 8);
  cmd[3] = length;
  cmd[4] = 0;  // no waiting for a service that is not there yet
  u32 result = ipcCall(g_srv);
  if (result == 0) *session = cmd[3];
  return result;
}

u32 cfgGetConfigBlock(u32 session, u32 block, void* out, u32 size) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x00010082;
  cmd[1] = size;
  cmd[2] = block;
  // The size sits above the four descriptor bits: 32 bytes gives 0x20C.
  cmd[3] = size << 4 | 0xC;
  cmd[4] = (u32)out;
  return ipcCall(session);
}

u32 cfgGetRegion(u32 session, u8* region) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x00020000;
  u32 result = ipcCall(session);
  if (result == 0) *region = (u8)cmd[2];
  return result;
}

u32 aptGetLockHandle(u32 session, u32* lock) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x00010040;
  cmd[1] = 0;
  u32 result = ipcCall(session);
  if (result == 0) *lock = cmd[5];
  return result;
}

u32 aptInitialize(u32 session, u32 appId, u32* notification, u32* parameter) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x00020080;
  cmd[1] = appId;
  cmd[2] = 0;  // attributes
  u32 result = ipcCall(session);
  if (result == 0) {
    *notification = cmd[3];
    *parameter = cmd[4];
  }
  return result;
}

u32 aptEnable(u32 session) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x00030040;
  cmd[1] = 0;
  return ipcCall(session);
}

u32 aptReceiveParameter(u32 session, u32* sender, u32* signal) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x000D0080;
  cmd[1] = 0x300;
  cmd[2] = 0;  // no room for parameter data
  u32 result = ipcCall(session);
  if (result == 0) {
    *sender = cmd[2];
    *signal = cmd[3];
  }
  return result;
}

u32 hidGetSharedMemory(u32 session, u32* memory) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x000A0000;
  u32 result = ipcCall(session);
  if (result != 0) return result;
  u32 handles[6];
  // The handles start at word 3; the caller owns the first, and the others are closed here so they
  // don't leak.
  for (int i = 0; i < 6; i++) handles[i] = cmd[3 + i];
  *memory = handles[0];
  for (int i = 1; i < 6; i++) svcCloseHandle(handles[i]);
  return 0;
}

// Text that does not fit is cut silently; no terminator is written, as length alone marks the end.
void lineText(Line* line, const char* text) {
  while (*text && line->length < sizeof line->text) line->text[line->length++] = *text++;
}

void lineDec(Line* line, u32 value) {
  char digits[10];
  int n = 0;
  // Digits come out lowest first, so 407 is stored as 7, 0, 4 and appended backwards; testing
  // after the first pass makes 0 print as "0".
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  while (n && line->length < sizeof line->text) line->text[line->length++] = digits[--n];
}

// Leading zeros are kept, so 42 becomes 0000002A.
void lineHex(Line* line, u32 value) {
  for (int shift = 28; shift >= 0 && line->length < sizeof line->text; shift -= 4)
    line->text[line->length++] = "0123456789ABCDEF"[(value >> shift) & 15];
}

void lineSend(Line* line) {
  svcOutputDebugString(line->text, line->length);
  line->length = 0;
}

void logText(const char* text) {
  u32 length = 0;
  while (text[length]) length++;
  svcOutputDebugString(text, length);
}

// What the compiler calls for zeroing and copying blocks on ARM.
void __aeabi_memclr(void* dst, unsigned long size) { memset(dst, 0, size); }
// The 4 and 8 variants promise aligned pointers, which a byte loop does not need.
void __aeabi_memclr4(void* dst, unsigned long size) { memset(dst, 0, size); }
void __aeabi_memclr8(void* dst, unsigned long size) { memset(dst, 0, size); }
void __aeabi_memcpy(void* dst, const void* src, unsigned long size) { memcpy(dst, src, size); }
void __aeabi_memcpy4(void* dst, const void* src, unsigned long size) { memcpy(dst, src, size); }
void __aeabi_memcpy8(void* dst, const void* src, unsigned long size) { memcpy(dst, src, size); }
