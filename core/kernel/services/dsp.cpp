// dsp::DSP: takes the sound firmware and ignores it, answers the pipe protocol through which the
// game's sound library finds the shared structures, and starts and stops the built-in mixer.
#include "core/kernel/services/dsp.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "core/kernel/audio_ring.h"
#include "core/kernel/services/services.h"
#include "core/memory.h"
#include "core/util/switches.h"

namespace kernel {

// Requests dispatched through kDspCommands act on one DspState, g_dsp, which the mixer shares;
// makeDsp builds it anew and starts the periodic timer that calls mixFrame. A start command
// written to pipe 2 fills that pipe with the structure table, which readPipe then hands out and
// whose word addresses convertProcessAddress turns into game addresses. From then on `running`
// decides whether a timer tick mixes anything, and the events kept by registerInterruptEvents are
// signalled when the table or a frame is ready.
std::unique_ptr<DspState> g_dsp;

namespace {

constexpr int kAudioPipe = 2;

struct Dsp : Service {
  using Service::Service;
  void handleRequest(Request& request) override;
  const char* commandName(u32 id) const override;

  void recvData(Request& request);
  void recvDataIsReady(Request& request);
  void convertProcessAddress(Request& request);
  void writeProcessPipe(Request& request);
  void readPipe(Request& request);
  void getPipeReadableSize(Request& request);
  void loadComponent(Request& request);
  void unloadComponent(Request& request);
  void registerInterruptEvents(Request& request);
  void getSemaphoreEventHandle(Request& request);
  void getHeadphoneStatus(Request& request);
  void acknowledge(Request& request);
};

// TQ_DSPLOG's value as a whole number: 0 when it is none, held to the range of the count.
s32 logLinesFrom(const char* text) {
  // strtoll stops at the first character that is not part of the number, so "12abc" gives 12;
  // `end` stays at the start of the text only when no number was read.
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  return s32(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Pipe 2's start command: the mixer from its defaults, the structure table into the pipe.
void startSoundProcessor() {
  DspState& s = *g_dsp;
  // Bytes left from an earlier start would otherwise come out ahead of the new table and shift
  // every address the game reads.
  s.pipes[kAudioPipe].clear();
  resetMixer();
  // The count goes first, then the addresses: 2 + 15 * 2 = 32 bytes in all.
  pushPipeU16(u16(std::size(kDspStructures)));
  for (u16 address : kDspStructures) pushPipeU16(address);
  s.running = true;
  log("dsp: the game started the sound processor");
  if (const char* value = switchText(Switch::DspLog)) g_dspLogLines = logLinesFrom(value);
  // Signalled last, so whoever waits on the event finds the whole table in the pipe.
  if (auto& event = s.interruptEvents[2][kAudioPipe]) event->signal();
}

// Only the first byte written to pipe 2 matters: 0 starts the mixer and 1 stops it. Other
// commands, other pipes and empty writes change nothing and still get a success reply.
void Dsp::writeProcessPipe(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 channel = buf[1], size = buf[2], address = buf[4];
  if (channel == kAudioPipe && size != 0) {
    if (!checkGameBuffer(*this, request, address, size)) return;
    const u8 command = memory::read<u8>(address);
    if (command == 0) startSoundProcessor();
    else if (command == 1) g_dsp->running = false;
  }
  reply(request, 1, 0, 0);
}

// ReadPipe and ReadPipeIfPossible: what the pipe holds, up to the size asked for, into the
// caller's static buffer 0.
void Dsp::readPipe(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 size = buf[3] & 0xFFFF;
  // The mask keeps the index within the four pipes, so channel 6 means pipe 2.
  std::deque<u8>& pipe = g_dsp->pipes[buf[1] & 3];
  const u32 n = std::min<u32>(size, u32(pipe.size()));
  const u32 address = staticBuffer0(request);
  // Nothing leaves the pipe unless it can be delivered.
  if (n != 0 && !checkGameBuffer(*this, request, address, n)) return;
  std::copy_n(pipe.begin(), n, memory::ptr(address));
  pipe.erase(pipe.begin(), pipe.begin() + n);
  replyHeader(request, 2, 2);
  buf[1] = 0;
  buf[2] = n;
  // The descriptor carries the size asked for; the number of bytes really delivered is in word 2.
  buf[3] = size << 14 | 2;
  buf[4] = address;
}

// The value is 0 while the mixer runs and 1 while it is stopped.
void Dsp::recvData(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = g_dsp->running ? 0 : 1;
}

void Dsp::recvDataIsReady(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 1;
}

void Dsp::convertProcessAddress(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 word = buf[1];
  reply(request, 2, 0, 0);
  // Words are 16 bits wide, hence the doubling: 0xBFFF gives 0x1FF40000 + 0x17FFE = 0x1FF57FFE,
  // the frame counter of region 0.
  buf[2] = kDspDataMemory + 2 * word;
}

void Dsp::getPipeReadableSize(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 channel = buf[1];
  reply(request, 2, 0, 0);
  buf[2] = u32(g_dsp->pipes[channel & 3].size());
}

void Dsp::loadComponent(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 size = buf[1], address = buf[5];
  log("dsp: sound firmware loaded (%u bytes, replaced by the built-in mixer)", size);
  reply(request, 2, 2, 0);
  buf[2] = 1;
  // Hands the caller's buffer back as a descriptor with the size above the low four bits: 0x1000
  // bytes give 0x1000A.
  buf[3] = size << 4 | 0xA;
  buf[4] = address;
}

// Stops the mixing only; pipes and registered events stay as they are until the next start or
// registration.
void Dsp::unloadComponent(Request& request) {
  g_dsp->running = false;
  reply(request, 1, 0, 0);
}

void Dsp::registerInterruptEvents(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 type = buf[1], channel = buf[2], handle = buf[4];
  log("dsp: interrupt event registered: type %u channel %u handle %08X", type, channel, handle);
  // Types and channels outside the 3 by 4 table are ignored, yet answered with success. The stored
  // shared pointer keeps the event alive even after the game closes its handle.
  if (type < 3 && channel < 4) g_dsp->interruptEvents[type][channel] = findObject<Event>(handle);
  reply(request, 1, 0, 0);
}

void Dsp::getSemaphoreEventHandle(Request& request) {
  if (refuseForHandles(request, 1)) return;
  u32* buf = request.commandBuffer;
  reply(request, 1, 2, 0);
  buf[2] = 0;
  buf[3] = addHandle(g_dsp->semaphoreEvent);
}

void Dsp::getHeadphoneStatus(Request& request) {
  reply(request, 2, 0, 0);
  request.commandBuffer[2] = 0;
}

// Commands with nothing to do here: success alone.
void Dsp::acknowledge(Request& request) { reply(request, 1, 0, 0); }

constexpr Command<Dsp> kDspCommands[] = {
    {0x0001, "RecvData", &Dsp::recvData},
    {0x0002, "RecvDataIsReady", &Dsp::recvDataIsReady},
    {0x0007, "SetSemaphore", &Dsp::acknowledge},
    {0x000C, "ConvertProcessAddressFromDspDram", &Dsp::convertProcessAddress},
    {0x000D, "WriteProcessPipe", &Dsp::writeProcessPipe},
    {0x000E, "ReadPipe", &Dsp::readPipe},
    {0x000F, "GetPipeReadableSize", &Dsp::getPipeReadableSize},
    {0x0010, "ReadPipeIfPossible", &Dsp::readPipe},
    {0x0011, "LoadComponent", &Dsp::loadComponent},
    {0x0012, "UnloadComponent", &Dsp::unloadComponent},
    {0x0013, "FlushDataCache", &Dsp::acknowledge},
    {0x0014, "InvalidateDataCache", &Dsp::acknowledge},
    {0x0015, "RegisterInterruptEvents", &Dsp::registerInterruptEvents},
    {0x0016, "GetSemaphoreEventHandle", &Dsp::getSemaphoreEventHandle},
    {0x0017, "SetSemaphoreMask", &Dsp::acknowledge},
    {0x001F, "GetHeadphoneStatus", &Dsp::getHeadphoneStatus},
    {0x0021, "GetIsDspOccupied", &Dsp::acknowledge},
};
// Two entries with the same id stop the build, so a command cannot be hidden by another one.
static_assert(uniqueCommandIds(kDspCommands));

void Dsp::handleRequest(Request& request) {
  if (!dispatchCommand(*this, kDspCommands, request)) replyUnknown(request, 1);
}

const char* Dsp::commandName(u32 id) const { return commandNameIn(kDspCommands, id); }

}  // namespace

void pushPipeU16(u16 value) {
  if (!g_dsp) return;
  g_dsp->pipes[kAudioPipe].push_back(u8(value));
  g_dsp->pipes[kAudioPipe].push_back(u8(value >> 8));
}

std::shared_ptr<Service> makeDsp() {
  // The old state is released before the new one is built, so the two never exist together.
  g_dsp.reset();
  g_dsp = std::make_unique<DspState>();
  g_dsp->semaphoreEvent = makeEvent(ResetType::OneShot, "DSP semaphore");
  resetMixer();
  // resetMixer leaves these log accumulators alone, so a new service has to clear them itself.
  g_mixerFlagsUsed = 0;
  g_sourceFlagsUsed = 0;
  g_buffersStarted = 0;
  g_audioRing.clear();
  // The timer ticks from now on, but mixFrame returns early until the start command sets
  // `running`.
  addPeriodicTimer(kDspTickPeriod, &mixFrame);
  return std::make_shared<Dsp>("dsp::DSP");
}

}  // namespace kernel
