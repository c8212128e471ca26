// The sound thread: pulls the game's samples from the audio ring and keeps six waveOut buffers
// queued, at the master volume. Plain for now: no time compression, silence when the ring
// runs dry.
#include "win/sound.h"

#include <windows.h>
// After windows.h:
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/kernel/audio_ring.h"
#include "win/shell.h"

namespace {

constexpr int kRate = 32728;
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
  std::vector<s16> block(size_t(kBuffers) * kBufferFrames * 2, 0);
  WAVEHDR headers[kBuffers] = {};
  bool queued[kBuffers] = {};
  for (int i = 0; i < kBuffers; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(&block[size_t(i) * kBufferFrames * 2]);
    headers[i].dwBufferLength = kBufferFrames * 4;
    waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR));
  }
  std::vector<s16> pending;
  bool writeErrorLogged = false;
  while (!g_soundStop.load()) {
    bool wrote = false;
    for (int i = 0; i < kBuffers; ++i) {
      if (queued[i] && !(headers[i].dwFlags & WHDR_DONE)) continue;
      s16 chunk[2048 * 2];
      int n;
      while ((n = g_audioRing.pop(chunk, 2048)) > 0)
        pending.insert(pending.end(), chunk, chunk + n * 2);
      // Far behind (fast forward, a hold-up): only the newest sound is kept.
      if (pending.size() > 16364 * 2) pending.erase(pending.begin(), pending.end() - 1900 * 2);
      s16* dst = reinterpret_cast<s16*>(headers[i].lpData);
      const size_t take = std::min(pending.size(), size_t(kBufferFrames) * 2);
      std::copy(pending.begin(), pending.begin() + ptrdiff_t(take), dst);
      std::fill(dst + take, dst + kBufferFrames * 2, s16(0));
      pending.erase(pending.begin(), pending.begin() + ptrdiff_t(take));
      const int volume = __atomic_load_n(&g_settings.volume, __ATOMIC_RELAXED);
      if (volume <= 99)
        for (int k = 0; k < kBufferFrames * 2; ++k) dst[k] = s16(dst[k] * volume / 100);
      headers[i].dwFlags &= ~DWORD(WHDR_DONE);
      const MMRESULT w = waveOutWrite(out, &headers[i], sizeof(WAVEHDR));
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
    }
    if (!wrote) WaitForSingleObject(event, 20);
  }
  waveOutReset(out);
  for (WAVEHDR& h : headers) waveOutUnprepareHeader(out, &h, sizeof(WAVEHDR));
  waveOutClose(out);
  CloseHandle(event);
}

}  // namespace

void startSound() {
  if (g_soundThread.joinable()) return;
  g_soundStop.exchange(false);
  g_soundThread = std::thread(soundThread);
}

void stopSound() {
  if (!g_soundThread.joinable()) return;
  g_soundStop.exchange(true);
  g_soundThread.join();
}
