// Test-bed d3dcompiler_47.dll for Wine 10: D3DCompile hands the HLSL text to Debian's
// vkd3d-compiler, a Linux program (Wine's own HLSL compiler refuses clip distances and
// InterlockedCompareExchange), and gives back its bytecode and messages. Test-only: it starts
// a Linux program through Wine (__wine_unix_spawnvp), which no Windows has. CORVALA_VKD3D names
// the folder the packages were unpacked into (scripts/wine10.sh sets it).
#include <d3dcompiler.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Spawn = long(__cdecl*)(char* const argv[], int wait);
using UnixName = char*(__cdecl*)(const wchar_t* dosName);

class Blob final : public ID3DBlob {
 public:
  explicit Blob(std::string bytes) : bytes_(std::move(bytes)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ID3D10Blob)) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return ULONG(n);
  }
  void* STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

 private:
  std::string bytes_;
  LONG refs_ = 1;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool readFile(const std::wstring& path, std::string& out) {
  std::FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  out.clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

bool writeFile(const std::wstring& path, const std::string& text) {
  std::FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// A name for the source file that the compiler's messages carry, as Windows' compiler names it.
std::string sourceFileName(const char* name) {
  std::string s;
  for (const char* p = name; p && *p && s.size() < 64; ++p)
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
        *p == '_' || *p == '-' || *p == '.')
      s += *p;
  return s.empty() || s[0] == '.' ? "source" : s;
}

// Messages name "file:line:column:"; the lines are counted from the caller's first line.
std::string shiftLines(const std::string& text, const std::string& file, int by) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    start = end;
    const std::string head = file + ":";
    if (by > 0 && line.compare(0, head.size(), head) == 0) {
      size_t digits = head.size();
      while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
      if (digits > head.size()) {
        const long n = std::strtol(line.c_str() + head.size(), nullptr, 10) - by;
        line = head + std::to_string(n < 1 ? 1 : n) + line.substr(digits);
      }
    }
    out += line;
  }
  return out;
}

HRESULT fail(ID3DBlob** errors, const std::string& text) {
  if (errors) *errors = new Blob(text + '\0');
  return E_FAIL;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI D3DCreateBlob(SIZE_T size, ID3DBlob** blob) {
  if (!blob) return E_POINTER;
  *blob = new Blob(std::string(size, '\0'));
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI
    D3DCompile(const void* data, SIZE_T size, const char* name, const D3D_SHADER_MACRO* defines,
               ID3DInclude* include, const char* entry, const char* target, UINT flags,
               UINT effectFlags, ID3DBlob** code, ID3DBlob** errors) {
  (void)include;
  (void)effectFlags;
  if (code) *code = nullptr;
  if (errors) *errors = nullptr;
  if (!data || !target || !code) return E_INVALIDARG;
  auto spawn = reinterpret_cast<Spawn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "__wine_unix_spawnvp")));
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!spawn || !unixName) return fail(errors, "d3dcompiler test shim: not running under Wine");
  char root[1024];
  const DWORD rootLength = GetEnvironmentVariableA("CORVALA_VKD3D", root, sizeof root);
  if (rootLength == 0 || rootLength >= sizeof root)
    return fail(errors, "d3dcompiler test shim: CORVALA_VKD3D is not set");

  // A folder of this call's own for the source, the bytecode and the messages.
  static LONG counter = 0;
  wchar_t temp[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, temp)) return fail(errors, "d3dcompiler test shim: no temp folder");
  // A process ended during a compile leaves its folder behind, and Wine reuses process ids:
  // the next free name is taken.
  std::wstring dir;
  bool made = false;
  for (int attempt = 0; attempt < 1000 && !made; ++attempt) {
    dir = std::wstring(temp) + L"corvala-hlsl-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount64()) + L"-" +
          std::to_wstring(InterlockedIncrement(&counter));
    made = CreateDirectoryW(dir.c_str(), nullptr) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (!made) return fail(errors, "d3dcompiler test shim: cannot make its temp folder");
  const std::string file = sourceFileName(name);
  const std::wstring wfile(file.begin(), file.end());
  // vkd3d-compiler takes no macros on its command line and has no #line: they go first, and
  // the line numbers in its messages are moved back by as many lines.
  std::string text;
  int macroLines = 0;
  for (const D3D_SHADER_MACRO* m = defines; m && m->Name; ++m, ++macroLines)
    text += std::string("#define ") + m->Name + " " + (m->Definition ? m->Definition : "1") + "\n";
  std::string source(static_cast<const char*>(data), size);
  // Windows' compiler needs this attribute to keep a loop whose end depends on a UAV read;
  // vkd3d needs no such leave and refuses the attribute as not yet implemented. Blanks keep
  // the columns.
  static const std::string kUavCondition = "[allow_uav_condition]";
  for (size_t at = source.find(kUavCondition); at != std::string::npos;
       at = source.find(kUavCondition, at))
    source.replace(at, kUavCondition.size(), std::string(kUavCondition.size(), ' '));
  text += source;
  HRESULT hr = E_FAIL;
  std::string messages;
  if (writeFile(dir + L"\\" + wfile, text)) {
    char* unixDir = unixName(dir.c_str());
    if (unixDir) {
      const std::string lib = std::string(root) + "/usr/lib/x86_64-linux-gnu";
      const std::string compiler = quoted(lib + "/ld-linux-x86-64.so.2") + " --library-path " +
                                   quoted(lib) + " " +
                                   quoted(std::string(root) + "/usr/bin/vkd3d-compiler");
      const std::string options =
          "-x hlsl -b dxbc-tpf -p " + quoted(target) + " -e " + quoted(entry ? entry : "main") +
          (flags & D3DCOMPILE_PACK_MATRIX_ROW_MAJOR ? " --matrix-storage-order=row" : "");
      std::string cmd = "cd " + quoted(unixDir) + " && export VKD3D_SHADER_DEBUG=none && ";
      char cache[1024];
      const DWORD cacheLength = GetEnvironmentVariableA("CORVALA_VKD3D_CACHE", cache, sizeof cache);
      if (cacheLength > 0 && cacheLength < sizeof cache) {
        // Results kept per machine by the hash of the options and the text: a large pixel
        // shader takes vkd3d seconds, and every test folder would compile it again.
        cmd += "k=$({ printf '%s\\n' " + quoted(options + " " + file) + "; cat " + quoted(file) +
               "; } | sha256sum | cut -c1-64) && c=" + quoted(cache) +
               "/$k && if [ -f \"$c.bin\" ]; then cp \"$c.bin\" code.bin && cp \"$c.txt\" "
               "messages.txt; else " +
               compiler + " " + options + " -o code.bin " + quoted(file) +
               " 2>messages.txt && { cp code.bin \"$c.$$.bin\" && cp messages.txt \"$c.$$.txt\" "
               "&& mv \"$c.$$.txt\" \"$c.txt\" && mv \"$c.$$.bin\" \"$c.bin\"; true; }; fi";
      } else {
        cmd += compiler + " " + options + " -o code.bin " + quoted(file) + " 2>messages.txt";
      }
      HeapFree(GetProcessHeap(), 0, unixDir);
      std::vector<char> c(cmd.begin(), cmd.end());
      c.push_back('\0');
      char sh[] = "/bin/sh", dashC[] = "-c";
      char* args[] = {sh, dashC, c.data(), nullptr};
      const long status = spawn(args, 1);
      std::string raw;
      readFile(dir + L"\\messages.txt", raw);
      messages = shiftLines(raw, file, macroLines);
      std::string bytes;
      if (status == 0 && readFile(dir + L"\\code.bin", bytes) && !bytes.empty()) {
        *code = new Blob(std::move(bytes));
        hr = S_OK;
      } else if (messages.empty()) {
        messages = "d3dcompiler test shim: vkd3d-compiler ended with status " +
                   std::to_string(status) + " and no message";
      }
    } else {
      messages = "d3dcompiler test shim: no Unix name for its temp folder";
    }
  } else {
    messages = "d3dcompiler test shim: cannot write the source";
  }
  for (const wchar_t* f : {L"code.bin", L"messages.txt"}) DeleteFileW((dir + L"\\" + f).c_str());
  DeleteFileW((dir + L"\\" + wfile).c_str());
  RemoveDirectoryW(dir.c_str());
  if (errors && !messages.empty()) *errors = new Blob(messages + '\0');
  return hr;
}
