/*
 * Reads the machine's memory size from sysconf and the process's own use from the text of
 * /proc/self/status.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/host/sysmem.h"

namespace host {

std::uint64_t totalPhysicalMemory() {
  // sysconf gives -1 for a value it does not know, so both are checked before they are multiplied
  // as 64-bit numbers.
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : 0;
}

bool processMemory(std::uint64_t& privateBytes, std::uint64_t& workingSet) {
  // Private: the resident anonymous memory; working set: everything resident.
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool anon = false, rss = false;
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "RssAnon: %llu kB", &kb) == 1) {
      // The file counts in units of 1024 bytes: 2048 kB becomes 2097152.
      privateBytes = std::uint64_t(kb) << 10;
      anon = true;
    } else if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) {
      workingSet = std::uint64_t(kb) << 10;
      rss = true;
    }
  }
  std::fclose(f);
  // Both lines must have been found; on false one of the outputs may already have been written.
  return anon && rss;
}

}  // namespace host
