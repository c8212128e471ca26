#include "core/host/cpu.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>

namespace host {

namespace {

bool readNumber(int cpu, const char* item, long& value) {
  char path[128];
  std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/%s", cpu, item);
  std::FILE* f = std::fopen(path, "r");
  if (!f) return false;
  bool ok = std::fscanf(f, "%ld", &value) == 1;
  std::fclose(f);
  return ok;
}

}  // namespace

ProcessorCounts processorCounts() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  unsigned logical = online > 0 ? unsigned(online) : 1;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) == 0)
    return {logical, logical};
  logical = unsigned(CPU_COUNT(&mask));
  // A core is a (package, core id) pair; hyper-threads of one core share it.
  std::set<std::pair<long, long>> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
    if (!CPU_ISSET(cpu, &mask)) continue;
    long package = 0, core = 0;
    if (!readNumber(cpu, "physical_package_id", package) || !readNumber(cpu, "core_id", core))
      return {logical, logical};
    cores.insert({package, core});
  }
  return {logical, cores.empty() ? logical : unsigned(cores.size())};
}

void yieldThread() { sched_yield(); }

// On Linux a thread's nice value is its own: raise it a little.
void lowerThreadPriority() {
  const id_t thread = id_t(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) setpriority(PRIO_PROCESS, thread, std::min(nice + 5, 19));
}

}  // namespace host
