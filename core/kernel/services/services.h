#pragma once
// The makers of the system services the registry files under their names. Each service lives
// in its own file here.
#include <memory>
#include <string>

#include "core/kernel/ipc.h"

namespace kernel {

constexpr u32 ResultNoParameter = 0xC8A0CFEF;

// cfg:u: the console's configuration, from constants, the region and the language.
std::shared_ptr<Service> makeCfg(const std::string& name);
// APT:U: the applet manager; replaces the previous boot's state.
std::shared_ptr<Service> makeApt(const std::string& name);
// fs:USER: archives, files and directories (core/kernel/services/fs.h).
std::shared_ptr<Service> makeFs();
// hid:USER: the input service; replaces the previous state and starts its 250 Hz timer.
std::shared_ptr<Service> makeHid();

// hid:USER's shared memory: the pad, touch and accelerometer rings.
constexpr u32 kHidMemorySize = 0x1000;
constexpr u64 kHidTickPeriod = 1072447;
// One HID update (the timer's work): the input snapshot into the shared memory, then the events.
void hidTick();

// APT:U's system-font block.
constexpr u32 kSharedFontSize = 0x332000;

}  // namespace kernel
