// hid:USER: the player's input, written into the game's shared memory 250 times an emulated
// second from the latest input snapshot.
#include "core/kernel/pad_state.h"
#include "core/kernel/services/services.h"
#include "core/memory.h"

namespace kernel {

namespace {

// The service's state: hidTick writes into the block and signals the events, while getIpcHandles
// hands both to the game. makeHid replaces it as a whole, so a new service starts with no previous
// buttons and both sensors off.
struct HidState {
  std::shared_ptr<SharedMemory> memory = makeSharedMemory(kHidMemorySize, "HID shared memory");
  std::shared_ptr<Event> padEvent0 = makeEvent(ResetType::OneShot, "HID pad 0");
  std::shared_ptr<Event> padEvent1 = makeEvent(ResetType::OneShot, "HID pad 1");
  std::shared_ptr<Event> accelerometerEvent = makeEvent(ResetType::OneShot, "HID accelerometer");
  std::shared_ptr<Event> gyroscopeEvent = makeEvent(ResetType::OneShot, "HID gyroscope");
  std::shared_ptr<Event> debugPadEvent = makeEvent(ResetType::OneShot, "HID debug pad");
  // The state word of the last tick that wrote, circle pad direction bits included; the next tick
  // finds presses and releases against it.
  u32 previousButtons = 0;
  u8 accelerometerEnabled = 0;
  u8 gyroscopeEnabled = 0;
};

// Null until makeHid runs. hidTick checks for that; the command handlers don't, since a Hid is
// returned only after this is set.
std::unique_ptr<HidState> g_hid;

// Advances the ring whose header is at `ring` and returns the new index.
u32 advanceRing(u32 ring, u64 t) {
  // Eight entries: a stored 6 gives 7, and a stored 7 wraps to 0.
  const u32 index = (memory::read<u32>(ring + 0x10) + 1) & 7;
  // The times move only when the ring wraps. The last one must go to +0x08 before t overwrites it
  // at +0x00.
  if (index == 0) {
    memory::write<u64>(ring + 0x08, memory::read<u64>(ring));
    memory::write<u64>(ring, t);
  }
  memory::write<u32>(ring + 0x10, index);
  return index;
}

struct Hid : Service {
  using Service::Service;
  void handleRequest(Request& request) override;
  const char* commandName(u32 id) const override;

  void getIpcHandles(Request& request);
  void setAccelerometer(Request& request);
  void setGyroscope(Request& request);
  void getGyroscopeCoefficient(Request& request);
  void getGyroscopeCalibration(Request& request);
  void getSoundVolume(Request& request);
};

void Hid::getIpcHandles(Request& request) {
  if (refuseForHandles(request, 6)) return;
  u32* buf = request.commandBuffer;
  HidState& s = *g_hid;
  reply(request, 1, 7, 0);
  // 0x14000000 is 5 << 26: the number of handles, less one, above bit 26. With the six handles it
  // makes up the 7 words given to reply.
  buf[2] = 0x14000000;
  buf[3] = addHandle(s.memory);
  buf[4] = addHandle(s.padEvent0);
  buf[5] = addHandle(s.padEvent1);
  buf[6] = addHandle(s.accelerometerEvent);
  buf[7] = addHandle(s.gyroscopeEvent);
  buf[8] = addHandle(s.debugPadEvent);
}

// EnableAccelerometer and DisableAccelerometer.
void Hid::setAccelerometer(Request& request) {
  // Both commands land here: 0x0011 stores 1 and 0x0012 stores 0. hidTick reads the flag on its
  // next run.
  g_hid->accelerometerEnabled = commandId(request) == 0x0011;
  reply(request, 1, 0, 0);
}

// EnableGyroscopeLow and DisableGyroscopeLow.
void Hid::setGyroscope(Request& request) {
  g_hid->gyroscopeEnabled = commandId(request) == 0x0013;
  reply(request, 1, 0, 0);
}

void Hid::getGyroscopeCoefficient(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 0x41660000;  // 14.375f
}

void Hid::getGyroscopeCalibration(Request& request) {
  const u32 words[6] = {0, 0x0D200D20, 0, 0x0D200D20, 0, 0x0D200D20};
  reply(request, 6, 0, 0);
  for (int i = 0; i < 6; ++i) request.commandBuffer[2 + i] = words[i];
}

void Hid::getSoundVolume(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 63;
}

constexpr Command<Hid> kHidCommands[] = {
    {0x000A, "GetIPCHandles", &Hid::getIpcHandles},
    {0x0011, "EnableAccelerometer", &Hid::setAccelerometer},
    {0x0012, "DisableAccelerometer", &Hid::setAccelerometer},
    {0x0013, "EnableGyroscopeLow", &Hid::setGyroscope},
    {0x0014, "DisableGyroscopeLow", &Hid::setGyroscope},
    {0x0015, "GetGyroscopeLowRawToDpsCoefficient", &Hid::getGyroscopeCoefficient},
    {0x0016, "GetGyroscopeLowCalibrateParam", &Hid::getGyroscopeCalibration},
    {0x0017, "GetSoundVolume", &Hid::getSoundVolume},
};
// Two rows with the same id would stop the build.
static_assert(uniqueCommandIds(kHidCommands));

void Hid::handleRequest(Request& request) {
  if (!dispatchCommand(*this, kHidCommands, request)) replyUnknown(request, 1);
}

const char* Hid::commandName(u32 id) const { return commandNameIn(kHidCommands, id); }

}  // namespace

// Takes one input snapshot and adds an entry to the pad and touch rings, and to the accelerometer
// ring when enabled. Without a state or a fully mapped block it returns early, leaving
// previousButtons alone and signalling nothing.
void hidTick() {
  if (!g_hid) return;
  const u32 base = g_hid->memory->address;
  // The game may map the block anywhere it likes; write only while all of it is there.
  if (base == 0 || !memory::isRangeMapped(base, kHidMemorySize)) return;
  const PadState pad = getPadState();
  const u64 t = now();

  u32 state = pad.buttons;
  // The circle pad also counts as four buttons, past 40 either way: 40 sets nothing, 41 sets bit
  // 28. Being in state, these bits get press and release edges too.
  if (pad.circleX > 40) state |= 1u << 28;
  if (pad.circleX < -40) state |= 1u << 29;
  if (pad.circleY > 40) state |= 1u << 30;
  if (pad.circleY < -40) state |= 1u << 31;
  const u32 i = advanceRing(base, t);
  memory::write<u32>(base + 0x1C, state);
  memory::write<s16>(base + 0x20, pad.circleX);
  memory::write<s16>(base + 0x22, pad.circleY);
  // Entries are 16 bytes, so index 3 is at base + 0x58, and the eighth ends at 0xA8, where the
  // touch ring starts.
  const u32 entry = base + 0x28 + 0x10 * i;
  const u32 previous = g_hid->previousButtons;
  memory::write<u32>(entry, state);
  // Newly pressed bits here, released ones next: going from 0b01 to 0b10 gives 0b10 pressed and
  // 0b01 released.
  memory::write<u32>(entry + 4, state & ~previous);
  memory::write<u32>(entry + 8, ~state & previous);
  memory::write<s16>(entry + 12, pad.circleX);
  memory::write<s16>(entry + 14, pad.circleY);
  g_hid->previousButtons = state;

  // Without a touch the entry is still written, with zero coordinates, so the ring advances every
  // time.
  const u32 touched = pad.touching & 0xFF;
  const u32 ti = advanceRing(base + 0xA8, t);
  const u32 touch = base + 0xC0 + 8 * ti;
  memory::write<u16>(touch, touched ? pad.touchX : 0);
  memory::write<u16>(touch + 2, touched ? pad.touchY : 0);
  memory::write<u32>(touch + 4, touched);

  // The sample is constant, not taken from the snapshot. While disabled, neither the ring nor its
  // event moves.
  if (g_hid->accelerometerEnabled == 1) {
    const u32 ai = advanceRing(base + 0x108, t);
    const u32 accel = base + 0x120 + 6 * ai;
    memory::write<s16>(accel, 0);
    memory::write<s16>(accel + 2, -512);
    memory::write<s16>(accel + 4, 0);
    g_hid->accelerometerEvent->signal();
  }
  // Signalled after the writes, so that a thread woken by them finds the new entries.
  g_hid->padEvent0->signal();
  g_hid->padEvent1->signal();
}

std::shared_ptr<Service> makeHid() {
  g_hid.reset();
  g_hid = std::make_unique<HidState>();
  addPeriodicTimer(kHidTickPeriod, &hidTick);
  return std::make_shared<Hid>("hid:USER");
}

}  // namespace kernel
