/*
 * Runs child processes inside a Windows job object, so that closing the job ends them. A group
 * comes first; startChild then launches a program with NUL as its input and one file for both
 * output streams, and puts its record on the group's live list. waitForChild tells which child has
 * ended, and finishChild collects the exit code, takes the record off the list and frees it.
 * closeChildGroup does the same for whatever is still live, so Child pointers of that group are
 * dead afterwards.
 */
#include "core/host/child.h"

#include <windows.h>

#include <algorithm>

#include "core/host/text.h"

namespace host {

namespace {

std::string windowsError(DWORD e) { return "Windows error " + std::to_string(e); }

}  // namespace

// Owns the job handle. A child is in live from a successful startChild until finishChild, which
// erases it through the child's group pointer, so the group must outlive its children.
struct ChildGroup {
  HANDLE job;
  std::vector<Child*> live;
};

struct Child {
  ChildGroup* group;
  HANDLE process;
};

struct ChildEnvironment {
  std::wstring block;  // entries each ended by a NUL, then one more NUL
  std::vector<std::string> entries;
};

ChildGroup* createChildGroup(std::string& why) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) {
    why = windowsError(GetLastError());
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Besides ending the processes on close, the limits make an unhandled exception end the child
  // without an error dialog, and hold processes in the job at the below-normal priority class.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                            JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                            JOB_OBJECT_LIMIT_PRIORITY_CLASS;
  limits.BasicLimitInformation.PriorityClass = BELOW_NORMAL_PRIORITY_CLASS;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    // CloseHandle may change the last error, so it is read first and put back afterwards.
    const DWORD e = GetLastError();
    CloseHandle(job);
    SetLastError(e);
    why = windowsError(e);
    return nullptr;
  }
  return new ChildGroup{job, {}};
}

void closeChildGroup(ChildGroup* group) {
  if (!group) return;
  // Closing the job's last handle ends every process still in it.
  CloseHandle(group->job);
  while (!group->live.empty()) finishChild(group->live.back());
  delete group;
}

// Copies this process's environment without the dropped names. A name must match in full length,
// ignoring case: dropping "PATH" removes "Path=C:\x" (length 4) but keeps "PATHEXT=.EXE" (length
// 7). If the environment cannot be read, the result is an empty block.
ChildEnvironment* makeChildEnvironment(const char* const* dropped, std::size_t count) {
  auto* env = new ChildEnvironment;
  std::vector<std::wstring> names;
  for (std::size_t i = 0; i < count; i++) names.push_back(utf8ToWide(dropped[i]));
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // Entries lie one after another, each ended by a NUL; an empty entry marks the end of the
    // block.
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      // The name ends at the first '=' after the first character: "=C:=C:\dir" is named "=C:".
      const wchar_t* eq = wcschr(e + 1, L'=');
      const std::size_t length = eq ? std::size_t(eq - e) : wcslen(e);
      bool drop = false;
      for (const std::wstring& n : names)
        drop = drop || (n.size() == length && _wcsnicmp(e, n.c_str(), length) == 0);
      if (drop) continue;
      env->block.append(e);
      env->block.push_back(L'\0');
      env->entries.push_back(wideToUtf8(e));
    }
    FreeEnvironmentStringsW(block);
  }
  env->block.push_back(L'\0');
  if (env->block.size() == 1) env->block.push_back(L'\0');  // an empty block needs two
  return env;
}

void freeChildEnvironment(ChildEnvironment* env) { delete env; }

// A null env gives an empty list here, while startChild takes null to mean that the child gets
// this process's own environment.
std::vector<std::string> childEnvironmentEntries(const ChildEnvironment* env) {
  return env ? env->entries : std::vector<std::string>();
}

Child* startChild(ChildGroup* group, const std::filesystem::path& program,
                  const std::string& arguments, const std::filesystem::path& workingFolder,
                  const std::filesystem::path& outputFile, const ChildEnvironment* env,
                  StartFailure& failure, std::string& why) {
  failure = StartFailure::None;
  // The handles must be inheritable, or the handle list below could not pass them to the child.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  // Saved at once, because the next CreateFileW overwrites the last error.
  const DWORD inError = GetLastError();
  // Empties an existing file; others may read it while the child is writing.
  HANDLE out = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD outError = GetLastError();
  Child* child = nullptr;
  auto cleanup = [&] {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  };
  if (out == INVALID_HANDLE_VALUE) {
    failure = StartFailure::Output;
    why = windowsError(outError);
    cleanup();
    return nullptr;
  }
  if (in == INVALID_HANDLE_VALUE) {
    failure = StartFailure::Program;
    why = windowsError(inError);
    cleanup();
    return nullptr;
  }
  // The child inherits these two handles and no other, and starts inside the job.
  HANDLE handles[2] = {in, out};
  // The first call is expected to fail: it only stores in size the bytes a list of two attributes
  // needs.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
  std::vector<char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  bool listMade = size > 0 && InitializeProcThreadAttributeList(list, 2, 0, &size);
  // Kept for the case that the list could not be made; later steps overwrite it with their own
  // error.
  DWORD e = GetLastError();
  if (listMade && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                             sizeof handles, nullptr, nullptr)) {
    // Without the handle list the child could inherit unrelated handles, so this failure stops the
    // start. A failure of the job attribute below does not. The list keeps pointers to handles and
    // group->job, so both must stay in place until it is deleted.
    e = GetLastError();
    DeleteProcThreadAttributeList(list);
    listMade = false;
  }
  // Where the system cannot start a process inside a job, it starts suspended and joins it.
  const bool jobListed =
      listMade && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &group->job,
                                            sizeof group->job, nullptr, nullptr);
  if (listMade) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = out;
    si.lpAttributeList = list;
    // The quotes keep a program path with spaces as one argument; the arguments follow as given.
    // CreateProcessW may write into this buffer, so it has to be a modifiable string.
    std::wstring commandLine = L"\"" + program.wstring() + L"\" " + utf8ToWide(arguments);
    // A child inherits the error mode, which keeps system error boxes from blocking it. The first
    // call is needed to learn the old mode, the second adds the old flags back, and the old mode
    // returns after the launch.
    const UINT oldMode =
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetErrorMode(oldMode | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT |
                        BELOW_NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT |
                        (jobListed ? 0 : CREATE_SUSPENDED);
    void* block = env ? const_cast<wchar_t*>(env->block.c_str()) : nullptr;
    BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                             block, workingFolder.c_str(), &si.StartupInfo, &pi);
    // Read before SetErrorMode and the cleanup calls can change it.
    e = GetLastError();
    SetErrorMode(oldMode);
    if (ok && !jobListed) {
      // The child is still suspended, so it cannot run code or start processes outside the job. If
      // it cannot join, it is ended and waited for, and the start counts as failed.
      if (!AssignProcessToJobObject(group->job, pi.hProcess)) {
        e = GetLastError();
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        ok = FALSE;
      } else {
        ResumeThread(pi.hThread);
      }
      if (!ok) CloseHandle(pi.hThread);
    }
    DeleteProcThreadAttributeList(list);
    if (ok) {
      CloseHandle(pi.hThread);
      child = new Child{group, pi.hProcess};
      group->live.push_back(child);
    }
  }
  if (!child) {
    failure = StartFailure::Program;
    why = windowsError(e);
  }
  // Closes only this process's copies; a started child keeps its inherited ones.
  cleanup();
  return child;
}

// Returns the index in children of one that has ended, or -1 on timeout or failure. Only the first
// MAXIMUM_WAIT_OBJECTS (64) entries are watched. With no children it sleeps for ms, so a polling
// caller does not spin.
int waitForChild(const std::vector<Child*>& children, unsigned ms) {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  const std::size_t n = std::min<std::size_t>(children.size(), MAXIMUM_WAIT_OBJECTS);
  if (n == 0) {
    Sleep(ms);
    return -1;
  }
  for (std::size_t i = 0; i < n; i++) handles[i] = children[i]->process;
  const DWORD r = WaitForMultipleObjects(DWORD(n), handles, FALSE, ms);
  // WAIT_OBJECT_0 is 0: with n = 3, a result of 2 means children[2], while WAIT_TIMEOUT (258)
  // falls through to -1.
  if (r < WAIT_OBJECT_0 + n) return int(r - WAIT_OBJECT_0);
  // A failed wait returns immediately; sleeping keeps the caller's pace.
  if (r == WAIT_FAILED) Sleep(ms);
  return -1;
}

// Ends the child first if it is still running, with exit code 1. The child must be on its group's
// live list, and the pointer is invalid after the call. The result is also 1 when the exit code
// cannot be read.
std::uint32_t finishChild(Child* c) {
  if (WaitForSingleObject(c->process, 0) != WAIT_OBJECT_0) {
    TerminateProcess(c->process, 1);
    WaitForSingleObject(c->process, 10000);
  }
  DWORD code = 1;
  if (!GetExitCodeProcess(c->process, &code)) code = 1;
  CloseHandle(c->process);
  auto& live = c->group->live;
  live.erase(std::find(live.begin(), live.end(), c));
  delete c;
  return code;
}

// Also ends processes the children started inside the job. The Child records and their handles
// remain until finishChild.
void terminateChildren(ChildGroup* group) { TerminateJobObject(group->job, 1); }

// Gives peak memory in bytes: oneChild is the highest of any single process in the job, allAtOnce
// the highest of the job as a whole. Both are 0 when the query fails.
bool childGroupPeakMemory(ChildGroup* group, std::uint64_t& oneChild, std::uint64_t& allAtOnce) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  oneChild = allAtOnce = 0;
  if (!QueryInformationJobObject(group->job, JobObjectExtendedLimitInformation, &info, sizeof info,
                                 nullptr))
    return false;
  oneChild = info.PeakProcessMemoryUsed;
  allAtOnce = info.PeakJobMemoryUsed;
  return true;
}

}  // namespace host
