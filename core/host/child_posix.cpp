#include "core/host/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  Clock::time_point start, end;
  std::uint64_t peak;
};

// In the keeper (below): the build is gone, so end the whole process group, the keeper too.
void endGroup(int) { ::kill(0, SIGKILL); }

void closeFrom(int first, int keep) {
  // close_range where the kernel has it; otherwise one by one.
  auto range = [](unsigned from, unsigned to) {
    if (from > to) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, from, to, 0) == 0) return;
#endif
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (long fd = from; fd <= long(to) && fd < max; fd++) ::close(int(fd));
  };
  range(unsigned(first), unsigned(keep) - 1);
  range(unsigned(keep) + 1, ~0u);
}

std::string reason(int e) { return std::strerror(e); }

}  // namespace

struct ChildGroup {
  std::vector<Child*> live;
  std::vector<Run> runs;
};

struct Child {
  ChildGroup* group;
  pid_t pid;  // the keeper: leader of the child's own process group
  bool reaped = false;
  int status = 0;
  std::uint64_t peak = 0;
  Clock::time_point start;
};

struct ChildEnvironment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;  // into entries, ended by null
};

ChildGroup* createChildGroup(std::string&) { return new ChildGroup; }

void closeChildGroup(ChildGroup* group) {
  if (!group) return;
  terminateChildren(group);
  while (!group->live.empty()) finishChild(group->live.back());
  delete group;
}

ChildEnvironment* makeChildEnvironment(const char* const* dropped, std::size_t count) {
  auto* env = new ChildEnvironment;
  for (char** e = environ; e && *e; e++) {
    const char* entry = *e;
    const char* eq = std::strchr(entry + (entry[0] ? 1 : 0), '=');
    const std::size_t length = eq ? std::size_t(eq - entry) : std::strlen(entry);
    bool drop = false;
    for (std::size_t i = 0; i < count && !drop; i++)
      drop = std::strlen(dropped[i]) == length && ::strncasecmp(entry, dropped[i], length) == 0;
    if (!drop) env->entries.emplace_back(entry);
  }
  for (std::string& s : env->entries) env->pointers.push_back(s.data());
  env->pointers.push_back(nullptr);
  return env;
}

void freeChildEnvironment(ChildEnvironment* env) { delete env; }

std::vector<std::string> childEnvironmentEntries(const ChildEnvironment* env) {
  return env ? env->entries : std::vector<std::string>();
}

Child* startChild(ChildGroup* group, const std::filesystem::path& program,
                  const std::string& arguments, const std::filesystem::path& workingFolder,
                  const std::filesystem::path& outputFile, const ChildEnvironment* env,
                  StartFailure& failure, std::string& why) {
  failure = StartFailure::None;
  const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    failure = StartFailure::Output;
    why = reason(errno);
    return nullptr;
  }
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2] = {-1, -1};
  if (in < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    failure = StartFailure::Program;
    why = reason(errno);
    ::close(out);
    if (in >= 0) ::close(in);
    return nullptr;
  }
  // Everything the children need is made before fork: after it only system calls are safe.
  std::string programText = program.string(), folderText = workingFolder.string();
  std::vector<std::string> words;
  for (std::size_t at = 0; at < arguments.size();) {
    std::size_t end = arguments.find(' ', at);
    if (end == std::string::npos) end = arguments.size();
    if (end > at) words.push_back(arguments.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv{programText.data()};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  char* const* envp = env ? env->pointers.data() : environ;
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The keeper: leader of a process group of its own, in which the compiler and everything
    // it starts run. When the build dies, the keeper is told and ends the whole group.
    ::setpgid(0, 0);
    struct sigaction sa {};
    sa.sa_handler = endGroup;
    ::sigaction(SIGHUP, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (::getppid() != parent) ::kill(0, SIGKILL);
    ::setpriority(PRIO_PROCESS, 0, 5);
    const pid_t compiler = ::fork();
    if (compiler == 0) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGHUP, &dfl, nullptr);
      ::prctl(PR_SET_PDEATHSIG, 0);
      int e = 0;
      if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) e = errno;
      if (!e) closeFrom(3, report[1]);
      if (!e && ::chdir(folderText.c_str()) != 0) e = errno;
      if (!e) {
        ::execve(programText.c_str(), argv.data(), envp);
        e = errno;
      }
      if (::write(report[1], &e, sizeof e) < 0) {
      }
      _exit(127);
    }
    ::close(report[1]);
    ::close(in);
    ::close(out);
    if (compiler < 0) _exit(127);
    int status = 0;
    while (::waitpid(compiler, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    _exit(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
  }
  const int forkError = errno;
  ::close(report[1]);
  ::close(in);
  ::close(out);
  if (pid < 0) {
    ::close(report[0]);
    failure = StartFailure::Program;
    why = reason(forkError);
    return nullptr;
  }
  ::setpgid(pid, pid);  // also here, so that the group exists before any kill of it
  // The report pipe closes at the compiler's exec; an errno arrives when it failed.
  int e = 0;
  ssize_t got;
  while ((got = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  auto* child = new Child{group, pid, false, 0, 0, Clock::now()};
  group->live.push_back(child);
  if (got == sizeof e) {
    finishChild(child);
    failure = StartFailure::Program;
    why = reason(e);
    return nullptr;
  }
  return child;
}

namespace {

bool reap(Child* c, bool block) {
  if (c->reaped) return true;
  int status = 0;
  rusage usage{};
  pid_t r;
  while ((r = ::wait4(c->pid, &status, block ? 0 : WNOHANG, &usage)) < 0 && errno == EINTR) {
  }
  if (r != c->pid) return false;
  c->reaped = true;
  c->status = status;
  c->peak = std::uint64_t(usage.ru_maxrss) * 1024;
  return true;
}

}  // namespace

int waitForChild(const std::vector<Child*>& children, unsigned ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    for (std::size_t i = 0; i < children.size(); i++)
      if (reap(children[i], false)) return int(i);
    if (Clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::uint32_t finishChild(Child* c) {
  if (!reap(c, false)) {
    ::kill(-c->pid, SIGKILL);
    reap(c, true);
  }
  ChildGroup* g = c->group;
  g->runs.push_back({c->start, Clock::now(), c->peak});
  g->live.erase(std::find(g->live.begin(), g->live.end(), c));
  std::uint32_t code;
  if (WIFEXITED(c->status)) code = std::uint32_t(WEXITSTATUS(c->status));
  else code = 0x80000000u | std::uint32_t(WIFSIGNALED(c->status) ? WTERMSIG(c->status) : 0);
  delete c;
  return code;
}

void terminateChildren(ChildGroup* group) {
  for (Child* c : group->live)
    if (!c->reaped) ::kill(-c->pid, SIGKILL);
}

bool childGroupPeakMemory(ChildGroup* group, std::uint64_t& oneChild, std::uint64_t& allAtOnce) {
  oneChild = allAtOnce = 0;
  for (const Run& r : group->runs) {
    oneChild = std::max(oneChild, r.peak);
    std::uint64_t sum = 0;
    for (const Run& o : group->runs)
      if (o.start <= r.start && r.start < o.end) sum += o.peak;
    allAtOnce = std::max(allAtOnce, std::max(sum, r.peak));
  }
  return !group->runs.empty();
}

}  // namespace host
