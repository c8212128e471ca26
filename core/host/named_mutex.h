#pragma once
// A mutex between the running copies of the program, by name ("Local\<name>" on Windows). On
// other systems, where only one copy of a windowed program exists, it serialises this process.

#include <string>

namespace host {

class NamedMutex {
 public:
  // Waits up to timeoutMs; held() tells whether the mutex was had (a time-out or a mutex that
  // could not be made lets the caller go on without it).
  NamedMutex(const std::wstring& name, unsigned timeoutMs);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  bool held() const { return held_; }

 private:
  void* handle_ = nullptr;
  bool held_ = false;
};

}  // namespace host
