/*
 * Every NamedMutex competes for one timed mutex shared across the process, whatever its name, and
 * gives it back on destruction.
 */
#include "core/host/named_mutex.h"

#include <chrono>
#include <mutex>

namespace host {

namespace {
std::timed_mutex g_mutex;
}

NamedMutex::NamedMutex(const std::wstring&, unsigned timeoutMs) {
  held_ = g_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

NamedMutex::~NamedMutex() {
  if (held_) g_mutex.unlock();
}

}  // namespace host
