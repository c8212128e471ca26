#pragma once
// Child processes of one job (the compilers of one build): they start at below-normal priority
// with their input from the null device and their output in a file, inherit no other handle,
// and never outlive the group: closing it, ending the program or the program's death ends every
// child and everything it started. Declarations name nothing of any OS.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

struct ChildGroup;
struct Child;
struct ChildEnvironment;

// A new, empty group. Null on failure, with the system's reason in why ("Windows error N").
ChildGroup* createChildGroup(std::string& why);
// Ends every child still running, waits for them and frees the group.
void closeChildGroup(ChildGroup* group);

// The program's environment without the named variables (names compared ignoring case).
// Made once by the caller and kept.
ChildEnvironment* makeChildEnvironment(const char* const* dropped, std::size_t count);
void freeChildEnvironment(ChildEnvironment* env);
// Its entries, "NAME=value" as UTF-8 text, in their order (for tests and logs).
std::vector<std::string> childEnvironmentEntries(const ChildEnvironment* env);

enum class StartFailure { None, Output, Program };
// Starts program with the blank-separated arguments (UTF-8; none holds a blank) in the working
// folder, its standard output and error going to a new output file. Null on failure: failure
// says whether the output file or the program failed, why gives the system's reason.
Child* startChild(ChildGroup* group, const std::filesystem::path& program,
                  const std::string& arguments, const std::filesystem::path& workingFolder,
                  const std::filesystem::path& outputFile, const ChildEnvironment* env,
                  StartFailure& failure, std::string& why);

// Waits up to ms milliseconds for one of the children to end; its index, or -1 at the time-out.
int waitForChild(const std::vector<Child*>& children, unsigned ms);
// How an ended child ended: its exit code, or on Linux 0x80000000 + the signal that ended it.
// Reaps it and frees the record; the child must have ended (waitForChild), or is ended first.
std::uint32_t finishChild(Child* child);
// Ends every child of the group at once (they then end within milliseconds).
void terminateChildren(ChildGroup* group);

// The most memory one child used, and the most the whole group used at once (on Linux an upper
// bound: every child counted with its own peak over its whole life). False when unknown.
bool childGroupPeakMemory(ChildGroup* group, std::uint64_t& oneChild, std::uint64_t& allAtOnce);

}  // namespace host
