#pragma once
// The program's command line as every front end reads it (the Windows shell and the Linux
// program alike), and the automation rules of --autopress and --autotouch.
#include <string>
#include <vector>

#include "common.h"
#include "core/kernel/pad_state.h"

namespace app {

// One option of the command line: its name, how many values follow it, and whether it is a test
// option (one that makes the run an automated one).
struct OptionInfo {
  const wchar_t* name;
  int values;
  bool test;
};
// The option `arg` names (compared whole and case-sensitively), or null.
const OptionInfo* findOption(const std::wstring& arg);
// True when all the option's values follow it at `index` among `count` arguments.
inline bool valuesPresent(const OptionInfo& option, size_t index, size_t count) {
  return index + size_t(option.values) < count;
}

struct CommandLine {
  // Any test option on the command line, with or without its value.
  bool automation = false;
  bool run = false;           // --run
  int screenshotFrames = -1;  // -1 none; --screenshot 10; --wait and --until 0x40000000
  u64 waitMilliseconds = 0;   // --wait: max(N, 1) seconds; 0 = no deadline
  // --until: the run ends (as at the --wait deadline) once a log line beginning with this text
  // has been logged, so that a test waits for what it needs, not for a time; empty: none.
  std::string untilLine;
  fs::path screenshotPath;  // --screenshot
  bool hasSize = false;     // --size
  int width = 0, height = 0;
  int layout = -1;             // --layout, 0..4; -1 not given
  int fit = -1;                // --fit, 0..2; -1 not given
  int fps60 = -1;              // --fps60: 0 or 1; -1 not given
  bool mute = false;           // --mute
  bool fast = false;           // --fast
  double autopressPeriod = 0;  // --autopress seconds; 0 off
  double autotouchPeriod = 0;  // --autotouch seconds; 0 off
  // Whether the game starts at once: no --screenshot, --wait or --until, or --run.
  bool startsGame() const { return screenshotFrames < 0 || run; }
};

// Reads the arguments (the program's name not included) from left to right: options compared
// whole and case-sensitively, values consumed, an option without all its values skipped like an
// unknown argument. --lang and --data go straight into kernel::g_options. The one-shot jobs are
// not looked at here (cart::runOneShotJob runs them first).
CommandLine readCommandLine(const std::vector<std::wstring>& args);

// Numbers as the command line reads them: a text that is no number reads as 0.
int readInt(const std::wstring& text);
double readReal(const std::wstring& text);

// The presses the automation options add to the input record, `seconds` being the host's
// time; each option's clock starts at its first use.
class Automation {
 public:
  Automation(double autopressPeriod, double autotouchPeriod)
      : press_(autopressPeriod), touch_(autotouchPeriod) {}
  void apply(PadState& pad, double seconds);

 private:
  double press_, touch_;
  double pressStart_ = -1, touchStart_ = -1;
};

}  // namespace app
