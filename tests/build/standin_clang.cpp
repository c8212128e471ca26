// Test stand-in for the toolchain's clang++.exe under Wine: forwards the command line to
// Debian's clang targeting x86_64-w64-windows-gnu with the mingw-w64 sysroot, in the same
// folder, and hands back its output and exit code. Test-only: it relies on Wine's ability to
// start a Linux program (__wine_unix_spawnvp), which no Windows has.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Spawn = long(__cdecl*)(char* const argv[], int wait);
using UnixName = char*(__cdecl*)(const wchar_t* dosName);

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  auto spawn = reinterpret_cast<Spawn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "__wine_unix_spawnvp")));
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!spawn || !unixName) {
    std::fprintf(stderr, "stand-in clang++: error: not running under Wine\n");
    return 1;
  }
  // Held (for the tests of cancel and of a killed build): while STANDIN_HOLD names a folder with
  // a file "hold" in it, write this process's id there, say so through an event and wait.
  if (const wchar_t* hold = _wgetenv(L"STANDIN_HOLD")) {
    const std::wstring dir = hold;
    if (GetFileAttributesW((dir + L"\\hold").c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (std::FILE* f = _wfopen((dir + L"\\pid").c_str(), L"w")) {
        std::fprintf(f, "%lu\n", GetCurrentProcessId());
        std::fclose(f);
      }
      const wchar_t* event = _wgetenv(L"STANDIN_EVENT");
      if (HANDLE started = event ? OpenEventW(EVENT_MODIFY_STATE, FALSE, event) : nullptr)
        SetEvent(started);
      Sleep(INFINITE);
    }
  }
  wchar_t cwd[4096];
  GetCurrentDirectoryW(4096, cwd);
  char* unixCwd = unixName(cwd);
  if (!unixCwd) return 1;
  const std::string dir = unixCwd;
  const std::string out = dir + "/standin-" + std::to_string(GetCurrentProcessId()) + ".txt";
  const std::string g = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix";
  std::string cmd = "cd " + quoted(dir) +
                    " && exec clang++-14 --target=x86_64-w64-windows-gnu "
                    "--sysroot=/usr/x86_64-w64-mingw32 -nostdinc++ -isystem " +
                    g + "/include/c++ -isystem " + g + "/include/c++/x86_64-w64-mingw32 -isystem " +
                    g + "/include/c++/backward -fuse-ld=lld -L" + g + " -Qunused-arguments";
  bool link = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = utf8(argv[i]);
    link = link || a == "-shared";
    cmd += " " + quoted(a);
  }
  if (link) cmd += " -lpthread";
  cmd += " >" + quoted(out) + " 2>&1";
  std::vector<char> c(cmd.begin(), cmd.end());
  c.push_back('\0');
  char sh[] = "/bin/sh", dashC[] = "-c";
  char* args[] = {sh, dashC, c.data(), nullptr};
  const long status = spawn(args, 1);
  // The output goes to this process's own standard output, which the build redirected.
  std::string dosOut;
  for (char ch : out) dosOut += ch == '/' ? '\\' : ch;
  if (std::FILE* f = std::fopen(("Z:" + dosOut).c_str(), "rb")) {
    char buf[4096];
    size_t n;
    DWORD written;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buf, DWORD(n), &written, nullptr);
    std::fclose(f);
    std::remove(("Z:" + dosOut).c_str());
  }
  return int(status);
}
