// The sound thread: pulls the game's samples from the audio ring through the time-compression
// stretcher and keeps six waveOut buffers queued, at the master volume.
#include "win/sound.h"

#include <windows.h>
// After windows.h:
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/app/audio_stretcher.h"
#include "core/kernel/audio_ring.h"
#include "win/shell.h"

namespace {

// Plays the game's audio on its own thread, which startSound launches and stopSound ends by
// raising a flag and joining. The thread opens the default waveOut device and then cycles through
// a fixed set of buffers: one that is unused or finished is filled from the audio ring through the
// stretcher, scaled by the volume and queued again. A pass that queues nothing sleeps on the event
// the device signals. If the device cannot be opened, the thread logs it and ends.
constexpr int kRate = 32728;
// 640 frames at 32728 Hz last about 19.6 ms, so six queued buffers hold about 117 ms: the slack
// before a gap, and also the delay they add.
constexpr int kBufferFrames = 640;
constexpr int kBuffers = 6;

std::thread g_soundThread;
std::atomic<bool> g_soundStop{false};

void soundThread() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  WAVEFORMATEX fmt = {};
  fmt.wFormatTag = WAVE_FORMAT_PCM;
  fmt.nChannels = 2;
  fmt.nSamplesPerSec = kRate;
  fmt.wBitsPerSample = 16;
  fmt.nBlockAlign = 4;
  fmt.nAvgBytesPerSec = kRate * 4;
  HWAVEOUT out = nullptr;
  const MMRESULT r = waveOutOpen(&out, WAVE_MAPPER, &fmt, DWORD_PTR(event), 0, CALLBACK_EVENT);
  if (r != MMSYSERR_NOERROR) {
    logf(
        "sound: Windows has no sound output for the program (waveOut error %u); the game plays "
        "without sound",
        unsigned(r));
    CloseHandle(event);
    return;
  }
  logf("sound: playing through Windows' default sound output (waveOut, %d Hz)", kRate);
  // The headers point straight into this block, so it must not be resized, and must outlive
  // waveOutReset and the unprepare calls at the end.
  std::vector<s16> block(size_t(kBuffers) * kBufferFrames * 2, 0);
  WAVEHDR headers[kBuffers] = {};
  // False until the device has taken the buffer: a fresh header lacks WHDR_DONE and would
  // otherwise pass for one still playing.
  bool queued[kBuffers] = {};
  for (int i = 0; i < kBuffers; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(&block[size_t(i) * kBufferFrames * 2]);
    headers[i].dwBufferLength = kBufferFrames * 4;
    waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR));
  }
  app::AudioStretcher stretcher;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  u64 framesWritten = 0;
  int loudest = 0, gaps = 0, gapsLogged = 0;
  Clock::time_point nextGapLog = started;
  bool reported = false, writeErrorLogged = false, firstPass = true;
  while (!g_soundStop.load()) {
    bool allDone = true;
    for (int i = 0; i < kBuffers; ++i)
      if (!queued[i] || !(headers[i].dwFlags & WHDR_DONE)) allDone = false;
    // Counted when all six buffers had been queued and had finished before this pass could refill
    // one.
    if (allDone && !firstPass) ++gaps;
    firstPass = false;
    const Clock::time_point now = Clock::now();
    if (!reported && now - started >= std::chrono::seconds(30)) {
      reported = true;
      logf("sound: %.1f s of sound went to Windows in the first 30 s, loudest sample %d",
           double(framesWritten) / kRate, loudest);
    }
    if (gaps > gapsLogged && now >= nextGapLog) {
      logf("sound: %d gaps so far (waveOut ran out of sound)", gaps);
      nextGapLog = now + std::chrono::seconds(60);
      gapsLogged = gaps;
    }
    bool wrote = false;
    for (int i = 0; i < kBuffers; ++i) {
      if (queued[i] && !(headers[i].dwFlags & WHDR_DONE)) continue;
      s16 chunk[2048 * 2];
      int n;
      // Empties the ring for the first free buffer, so what the stretcher holds also serves the
      // others in this pass. pop counts frames; a frame is two samples, hence n * 2.
      while ((n = g_audioRing.pop(chunk, 2048)) > 0)
        stretcher.input.insert(stretcher.input.end(), chunk, chunk + n * 2);
      s16* dst = reinterpret_cast<s16*>(headers[i].lpData);
      const int real = stretcher.read(dst, kBufferFrames);
      // Measured before the volume is applied, so a muted game still reports its own level.
      // Widening to int lets -32768 become 32768.
      for (int k = 0; k < real * 2; ++k) loudest = std::max(loudest, std::abs(int(dst[k])));
      // Read afresh for every buffer: a change in the Sound window is heard at once.
      app::applyVolume(dst, size_t(kBufferFrames) * 2,
                       __atomic_load_n(&g_settings.volume, __ATOMIC_RELAXED));
      headers[i].dwFlags &= ~DWORD(WHDR_DONE);
      const MMRESULT w = waveOutWrite(out, &headers[i], sizeof(WAVEHDR));
      // The frames already read for this buffer are lost; it is filled anew on the next pass.
      if (w != MMSYSERR_NOERROR) {
        queued[i] = false;
        if (!writeErrorLogged) {
          writeErrorLogged = true;
          logf("sound: Windows did not take the sound (waveOutWrite error %u)", unsigned(w));
        }
        continue;
      }
      queued[i] = true;
      wrote = true;
      framesWritten += kBufferFrames;
    }
    // The 20 ms limit lets the loop notice g_soundStop when no buffer finishes, and keeps it from
    // spinning when writes fail.
    if (!wrote) WaitForSingleObject(event, 20);
  }
  if (gaps) logf("sound: %d gaps in all (waveOut ran out of sound)", gaps);
  if (stretcher.shortenedCount)
    logf("sound: shortened smoothly %d times (fast forward or catching up)",
         int(stretcher.shortenedCount));
  if (stretcher.ranOutCount)
    logf("sound: ran out %d times while playing (game behind, held up or paused), faded each time",
         int(stretcher.ranOutCount));
  // Hands all queued buffers back first: a buffer still in the queue can be neither unprepared nor
  // left behind by waveOutClose.
  waveOutReset(out);
  for (WAVEHDR& h : headers) waveOutUnprepareHeader(out, &h, sizeof(WAVEHDR));
  waveOutClose(out);
  CloseHandle(event);
}

}  // namespace

void startSound() {
  if (g_soundThread.joinable()) return;
  // Cleared before the thread exists, or the flag left by an earlier stopSound would end the new
  // loop at once.
  g_soundStop.exchange(false);
  g_soundThread = std::thread(soundThread);
}

void stopSound() {
  if (!g_soundThread.joinable()) return;
  g_soundStop.exchange(true);
  g_soundThread.join();
}
