#pragma once
// Shared types and small helpers. Also a kit file: every game module is compiled against it,
// so nothing here names an operating system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;
using f32 = float;
namespace fs = std::filesystem;

// One log line (printf style; the newline is added). Goes to userdata/corvala.log, the debugger
// output and g_logSink. Lines keep at most 2047 bytes.
// printf-style format checking; mingw's own printf (C99 formats such as %zu) is the one in use.
#if defined(__MINGW32__)
#define TQ_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define TQ_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TQ_PRINTF(f, a)
#endif

void logf(const char* fmt, ...) TQ_PRINTF(1, 2);

// Receives every log line (without newline) while the log mutex is held: must not log.
extern void (*g_logSink)(const char* line);

// What an automated run waits for (--until): once a line beginning with `start` has been logged,
// logWatchSeen() answers true. Set before other threads log; empty watches for nothing.
void setLogWatch(const std::string& start);
bool logWatchSeen();

fs::path exeDir();   // the folder that holds the program
fs::path userDir();  // exeDir() / "userdata", created if missing
inline fs::path gameDir() { return userDir() / "game"; }

// UTF-8 <-> wide text. Wide text is UTF-16 on Windows and one code point per wchar_t elsewhere,
// which is what each system's wide file names use. Invalid input is replaced, never refused.
std::wstring widen(const std::string& s);
std::string narrow(const std::wstring& s);

// Two upper-case hex digits per byte.
std::string hex(const u8* data, size_t size);

inline u16 rd16(const u8* p) { return u16(p[0] | p[1] << 8); }
inline u32 rd32(const u8* p) {
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
inline u64 rd64(const u8* p) { return u64(rd32(p)) | u64(rd32(p + 4)) << 32; }
