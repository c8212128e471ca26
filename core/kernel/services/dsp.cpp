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

namespace kernel {

std::unique_ptr<DspState> g_dsp;

namespace {

constexpr int kAudioPipe = 2;

struct Dsp : Service {
  using Service::Service;
  void handleRequest(Request& request) override;
  void writeProcessPipe(Request& request);
  void readPipe(Request& request);
};

// TQ_DSPLOG's value as a whole number: 0 when it is none, held to the range of the count.
s32 logLinesFrom(const char* text) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  return s32(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Pipe 2's start command: the mixer from its defaults, the structure table into the pipe.
void startSoundProcessor() {
  DspState& s = *g_dsp;
  s.pipes[kAudioPipe].clear();
  resetMixer();
  pushPipeU16(u16(std::size(kDspStructures)));
  for (u16 address : kDspStructures) pushPipeU16(address);
  s.running = true;
  log("dsp: the game started the sound processor");
  if (const char* value = std::getenv("TQ_DSPLOG")) g_dspLogLines = logLinesFrom(value);
  if (auto& event = s.interruptEvents[2][kAudioPipe]) event->signal();
}

void Dsp::writeProcessPipe(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 channel = buf[1], size = buf[2], address = buf[4];
  if (channel == kAudioPipe && size != 0) {
    if (!checkGameBuffer(*this, request, address, size)) return;
    const u8 command = memory::read<u8>(address);
    if (command == 0) startSoundProcessor();
    else if (command == 1) g_dsp->running = false;
  }
  buf[0] = 0x000D0040;
  buf[1] = 0;
}

// ReadPipe and ReadPipeIfPossible: what the pipe holds, up to the size asked for, into the
// caller's static buffer 0.
void Dsp::readPipe(Request& request) {
  u32* buf = request.commandBuffer;
  const u32 size = buf[3] & 0xFFFF;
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
  buf[3] = size << 14 | 2;
  buf[4] = address;
}

void Dsp::handleRequest(Request& request) {
  u32* buf = request.commandBuffer;
  DspState& s = *g_dsp;
  const u32 id = commandId(request);
  switch (id) {
    case 0x0001:  // RecvData
      buf[0] = 0x00010080;
      buf[1] = 0;
      buf[2] = s.running ? 0 : 1;
      return;
    case 0x0002:  // RecvDataIsReady
      buf[0] = 0x00020080;
      buf[1] = 0;
      buf[2] = 1;
      return;
    case 0x000C:  // ConvertProcessAddressFromDspDram
      buf[0] = 0x000C0080;
      buf[2] = kDspDataMemory + 2 * buf[1];
      buf[1] = 0;
      return;
    case 0x000D:
      writeProcessPipe(request);
      return;
    case 0x000E:  // ReadPipe
    case 0x0010:  // ReadPipeIfPossible
      readPipe(request);
      return;
    case 0x000F:  // GetPipeReadableSize
      buf[0] = 0x000F0080;
      buf[2] = u32(s.pipes[buf[1] & 3].size());
      buf[1] = 0;
      return;
    case 0x0011: {  // LoadComponent
      const u32 size = buf[1], address = buf[5];
      log("dsp: sound firmware loaded (%u bytes, replaced by the built-in mixer)", size);
      buf[0] = 0x00110082;
      buf[1] = 0;
      buf[2] = 1;
      buf[3] = size << 4 | 0xA;
      buf[4] = address;
      return;
    }
    case 0x0012:  // UnloadComponent
      s.running = false;
      break;
    case 0x0015: {  // RegisterInterruptEvents
      const u32 type = buf[1], channel = buf[2], handle = buf[4];
      log("dsp: interrupt event registered: type %u channel %u handle %08X", type, channel, handle);
      if (type < 3 && channel < 4) s.interruptEvents[type][channel] = findObject<Event>(handle);
      break;
    }
    case 0x0016:  // GetSemaphoreEventHandle
      if (refuseForHandles(request, 1)) return;
      buf[0] = 0x00160042;
      buf[1] = 0;
      buf[2] = 0;
      buf[3] = addHandle(s.semaphoreEvent);
      return;
    case 0x001F:  // GetHeadphoneStatus
      buf[0] = 0x001F0080;
      buf[1] = 0;
      buf[2] = 0;
      return;
    case 0x0007:  // SetSemaphore
    case 0x0013:  // FlushDataCache
    case 0x0014:  // InvalidateDataCache
    case 0x0017:  // SetSemaphoreMask
    case 0x0021:  // GetIsDspOccupied
      break;
    default:
      replyUnknown(request, 1);
      return;
  }
  buf[0] = id << 16 | 0x40;
  buf[1] = 0;
}

}  // namespace

void pushPipeU16(u16 value) {
  if (!g_dsp) return;
  g_dsp->pipes[kAudioPipe].push_back(u8(value));
  g_dsp->pipes[kAudioPipe].push_back(u8(value >> 8));
}

std::shared_ptr<Service> makeDsp() {
  g_dsp.reset();
  g_dsp = std::make_unique<DspState>();
  g_dsp->semaphoreEvent = makeEvent(ResetType::OneShot, "DSP semaphore");
  resetMixer();
  g_mixerFlagsUsed = 0;
  g_sourceFlagsUsed = 0;
  g_buffersStarted = 0;
  g_audioRing.clear();
  addPeriodicTimer(kDspTickPeriod, &mixFrame);
  return std::make_shared<Dsp>("dsp::DSP");
}

}  // namespace kernel
