/*
 * One table gives each option's name, value count and test flag, and readCommandLine walks the
 * arguments by it to fill a CommandLine. Options are applied in order, so a later one overrides an
 * earlier one that sets the same field. Automation then turns the two periods into timed button
 * and touch input.
 */
#include "core/app/options.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwchar>

#include "core/host/path.h"
#include "core/kernel/options.h"

namespace app {

namespace {

const OptionInfo kOptions[] = {
    {L"--import", 1, false},   {L"--import-to", 2, false}, {L"--inspect", 1, false},
    {L"--selftest", 0, false}, {L"--screenshot", 1, true}, {L"--wait", 1, true},
    {L"--size", 2, true},      {L"--layout", 1, true},     {L"--fit", 1, true},
    {L"--fps60", 1, true},     {L"--lang", 1, true},       {L"--data", 1, true},
    {L"--mute", 0, true},      {L"--fast", 0, true},       {L"--autopress", 1, true},
    {L"--autotouch", 1, true}, {L"--run", 0, false},       {L"--until", 1, true},
};

}  // namespace

const OptionInfo* findOption(const std::wstring& arg) {
  for (const OptionInfo& o : kOptions)
    if (arg == o.name) return &o;
  return nullptr;
}

int readInt(const std::wstring& text) {
  wchar_t* end = nullptr;
  const long long v = std::wcstoll(text.c_str(), &end, 10);
  // wcstoll saturates on overflow by itself; the clamp then narrows to int without wrapping.
  return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

double readReal(const std::wstring& text) {
  const double v = std::wcstod(text.c_str(), nullptr);
  // wcstod also accepts "inf" and "nan"; turning them into 0 switches the automation off.
  return std::isfinite(v) ? v : 0;
}

CommandLine readCommandLine(const std::vector<std::wstring>& args) {
  CommandLine cl;
  const size_t n = args.size();
  for (size_t i = 0; i < n; ++i) {
    const OptionInfo* opt = findOption(args[i]);
    if (!opt) continue;
    // Set before the check for values, so a lone "--wait" at the end still marks the run as
    // automated.
    if (opt->test) cl.automation = true;
    if (!valuesPresent(*opt, i, n)) continue;
    const std::wstring name = opt->name;
    const std::wstring value = opt->values > 0 ? args[i + 1] : std::wstring();
    if (name == L"--screenshot") {
      cl.screenshotPath = host::pathFromWide(value);
      // Three options share screenshotFrames and the last one wins: "--wait 5 --screenshot a.png"
      // ends with 10, the reverse order with 0x40000000.
      cl.screenshotFrames = 10;
    } else if (name == L"--wait") {
      // Zero, negative or unreadable values become one second. Widening to u64 before multiplying
      // avoids int overflow.
      cl.waitMilliseconds = u64(std::max(readInt(value), 1)) * 1000;
      cl.screenshotFrames = 0x40000000;
    } else if (name == L"--until") {
      cl.untilLine = narrow(value);
      cl.screenshotFrames = 0x40000000;
    } else if (name == L"--size") {
      cl.hasSize = true;
      cl.width = readInt(value);
      cl.height = readInt(args[i + 2]);
    } else if (name == L"--layout") {
      cl.layout = std::clamp(readInt(value), 0, 4);
    } else if (name == L"--fit") {
      cl.fit = std::clamp(readInt(value), 0, 2);
    } else if (name == L"--fps60") {
      cl.fps60 = readInt(value) != 0 ? 1 : 0;
    } else if (name == L"--lang") {
      kernel::g_options.language = u8(readInt(value) & 0xFF);
    } else if (name == L"--data") {
      kernel::g_options.dataFolder = host::pathFromWide(value);
    } else if (name == L"--mute") {
      cl.mute = true;
    } else if (name == L"--fast") {
      cl.fast = true;
    } else if (name == L"--autopress") {
      cl.autopressPeriod = readReal(value);
    } else if (name == L"--autotouch") {
      cl.autotouchPeriod = readReal(value);
    } else if (name == L"--run") {
      cl.run = true;
    }
    i += size_t(opt->values);
  }
  return cl;
}

void Automation::apply(PadState& pad, double seconds) {
  if (press_ > 0) {
    if (pressStart_ < 0) pressStart_ = seconds;
    // Holds the button for the first 0.2 s of each period: with period 1, from 0 to 0.2, then from
    // 1.0 to 1.2.
    if (std::fmod(seconds - pressStart_, press_) < 0.2) pad.buttons |= 1u;
  }
  if (touch_ > 0) {
    if (touchStart_ < 0) touchStart_ = seconds;
    // The half-period shift puts touches between presses: with period 2 the first runs from 1.0 to
    // 1.2.
    if (std::fmod(seconds - touchStart_ + touch_ * 0.5, touch_) < 0.2) {
      pad.touching = 1;
      pad.touchX = 160;
      pad.touchY = 120;
    }
  }
}

}  // namespace app
