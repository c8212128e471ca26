#include "core/cart/info.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/host/host.h"
#include "core/host/path.h"

namespace cart {

Info::~Info() = default;

const char* const kRegionNames[24] = {
    "China", nullptr, "America", nullptr, nullptr, nullptr,  nullptr, "Japan",
    "Korea", nullptr, nullptr,   nullptr, nullptr, "Europe", nullptr, nullptr,
    nullptr, nullptr, nullptr,   nullptr, nullptr, nullptr,  nullptr, "Europe (multi-language)",
};

std::string regionName(const std::string& productCode) {
  if (productCode.size() < 10) return "Unknown";
  unsigned char c = static_cast<unsigned char>(productCode[9]);
  if (c < 'C' || c > 'Z') return "Unknown";
  const char* name = kRegionNames[c - 'C'];
  return name ? name : "Unknown";
}

namespace {

bool entryExists(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

// strtoull of "0" + value, with an out-of-range value reading 0.
u64 parseNumber(const std::string& value, int base) {
  std::string text = "0" + value;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, base);
  if (errno == ERANGE) return 0;
  return v;
}

}  // namespace

bool isGameImported() {
  fs::path dir = gameDir();
  return entryExists(dir / "game.ini") && entryExists(dir / "code.bin") &&
         entryExists(dir / "romfs.bin");
}

std::map<std::string, std::string> parseIni(const std::string& text) {
  std::map<std::string, std::string> keys;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

u64 iniNumber(const std::map<std::string, std::string>& keys, const std::string& key) {
  auto it = keys.find(key);
  return it == keys.end() ? 0 : parseNumber(it->second, 10);
}

bool loadGameInfo(Info& info) {
  if (!isGameImported()) return false;
  std::string text;
  fs::path path = gameDir() / "game.ini";
  if (std::FILE* f = host::openFile(path, "rb")) {
    std::error_code ec;
    u64 size = fs::file_size(path, ec);
    if (!ec && size <= 1048576) {
      text.assign(size, '\0');
      if (size) (void)std::fread(text.data(), 1, size, f);
    }
    std::fclose(f);
  }
  auto keys = parseIni(text);
  auto str = [&](const char* key) {
    auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
  };
  info = Info();
  info.source = host::pathFromUtf8(str("source"));
  info.productCode = str("productCode");
  info.region = str("region");
  info.appName = str("appName");
  info.sdkVersion = str("sdkVersion");
  info.codeSha256 = str("codeSha256");
  auto id = keys.find("titleId");
  info.titleId = id == keys.end() ? 0 : parseNumber(id->second, 16);
  info.codeSize = iniNumber(keys, "codeSize");
  info.romfsSize = iniNumber(keys, "romfsSize");
  info.fileSize = iniNumber(keys, "fileSize");
  info.textAddr = u32(iniNumber(keys, "textAddr"));
  info.textSize = u32(iniNumber(keys, "textSize"));
  info.roSize = u32(iniNumber(keys, "roSize"));
  info.dataSize = u32(iniNumber(keys, "dataSize"));
  info.bssSize = u32(iniNumber(keys, "bssSize"));
  info.romfsFiles = u32(iniNumber(keys, "romfsFiles"));
  info.knownBuild = iniNumber(keys, "knownBuild") != 0;
  return true;
}

std::string cleanText(std::string text) {
  for (char& c : text)
    if ((c > 0 && static_cast<unsigned char>(c) < 0x20) || c == 0x7F) c = '?';
  return text;
}

void appendIniLine(const char* key, const std::string& value, std::string& text) {
  char line[512];
  const std::string clean = cleanText(value.substr(0, value.find('\0')));
  std::snprintf(line, sizeof line - 1, "%s=%s", key, clean.c_str());
  // snprintf kept at most 510 bytes; the line feed makes it at most 511.
  std::strcat(line, "\n");
  text += line;
}

std::string gameIniText(const Info& info) {
  std::string t;
  char buf[32];
  auto num = [&](const char* key, unsigned long long v) {
    std::snprintf(buf, sizeof buf, "%llu", v);
    appendIniLine(key, buf, t);
  };
  appendIniLine("source", host::pathToUtf8(info.source), t);
  appendIniLine("productCode", info.productCode, t);
  appendIniLine("region", info.region, t);
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(info.titleId));
  appendIniLine("titleId", buf, t);
  appendIniLine("appName", info.appName, t);
  appendIniLine("sdkVersion", info.sdkVersion, t);
  num("codeSize", info.codeSize);
  appendIniLine("codeSha256", info.codeSha256, t);
  appendIniLine("knownBuild", info.knownBuild ? "1" : "0", t);
  num("textAddr", info.textAddr);
  num("textSize", info.textSize);
  num("roSize", info.roSize);
  num("dataSize", info.dataSize);
  num("bssSize", info.bssSize);
  num("romfsSize", info.romfsSize);
  num("romfsFiles", info.romfsFiles);
  num("fileSize", info.fileSize);
  return t;
}

}  // namespace cart
