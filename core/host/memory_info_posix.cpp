/*
 * Reads memory figures from sysconf and from the text files under /proc. Those files are scanned
 * line by line, and sscanf returning 1 marks the line whose label matched.
 */
#include "core/host/memory_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace host {

std::uint64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return std::uint64_t(pages) * std::uint64_t(size);
}

bool availableMemory(std::uint64_t& bytes) {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
      // The file counts in units of 1024 bytes: 2048 kB becomes 2097152.
      bytes = std::uint64_t(kb) << 10;
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

bool processMemory(std::uint64_t& privateBytes, std::uint64_t& workingSet) {
  // Anonymous resident memory stands in for private bytes.
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool haveRss = false, haveAnon = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) {
      workingSet = std::uint64_t(kb) << 10;
      haveRss = true;
    } else if (std::sscanf(line, "RssAnon: %llu kB", &kb) == 1) {
      privateBytes = std::uint64_t(kb) << 10;
      haveAnon = true;
    }
  }
  std::fclose(f);
  // Both lines must have been seen. On false, one of the outputs may already have been set, so
  // callers should use neither.
  return haveRss && haveAnon;
}

}  // namespace host
