#include "core/util/replace_file.h"

#include "core/host/file.h"

bool replaceFile(const fs::path& path, const std::function<bool(std::FILE*)>& write) {
  fs::path temp = path;
  temp += ".tmp";
  std::FILE* f = host::openFile(temp, "wb");  // one "\n" a line on every system
  if (!f) return false;
  bool ok = write(f);
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) {
    fs::rename(temp, path, ec);
    if (!ec) return true;
  }
  fs::remove(temp, ec);
  return false;
}
