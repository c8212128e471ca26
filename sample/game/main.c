// The sample game: opens its services through srv:, reads the console's configuration, starts
// up with APT and the sound processor, then runs one loop pass per frame reading the pad from
// HID shared memory, drawing both screens through gsp::Gpu (gpu.c) and playing a tone while
// button A is held (sound.c), until the program ends it. Everything it has to say goes to the
// debug output.
#include "gpu.h"
#include "runtime.h"
#include "save.h"
#include "sound.h"

#define HID_MEMORY 0x10010000u  // where the game maps hid:USER's shared memory
#define BUTTON_A 1u

static void fail(const char* what, u32 result) {
  Line line = {0};
  lineText(&line, what);
  lineText(&line, " failed: ");
  lineHex(&line, result);
  lineSend(&line);
  svcExitProcess();
}

static void check(const char* what, u32 result) {
  if (result != 0) fail(what, result);
}

static void readConfiguration(void) {
  u32 cfg = 0;
  check("cfg:u", srvGetServiceHandle(&cfg, "cfg:u"));
  u8 region = 0, language = 0;
  u16 name[14] = {0};
  check("region", cfgGetRegion(cfg, &region));
  check("language", cfgGetConfigBlock(cfg, 0x000A0002, &language, 1));
  check("user name", cfgGetConfigBlock(cfg, 0x000A0000, name, sizeof name));
  Line line = {0};
  lineText(&line, "region ");
  lineDec(&line, region);
  lineText(&line, ", language ");
  lineDec(&line, language);
  lineText(&line, ", player ");
  char ascii[2] = {0};
  for (int i = 0; i < 14 && name[i]; i++) {
    ascii[0] = name[i] < 128 ? (char)name[i] : '?';
    lineText(&line, ascii);
  }
  lineSend(&line);
}

static void startApplet(void) {
  u32 apt = 0, lock = 0, notification = 0, parameter = 0;
  check("APT:U", srvGetServiceHandle(&apt, "APT:U"));
  check("APT lock", aptGetLockHandle(apt, &lock));
  check("APT initialise", aptInitialize(apt, 0x300, &notification, &parameter));
  check("APT enable", aptEnable(apt));
  // The home menu wakes the game once it has enabled itself.
  check("APT wait", svcWaitSynchronization1(parameter, -1));
  u32 sender = 0, signal = 0;
  check("APT parameter", aptReceiveParameter(apt, &sender, &signal));
  Line line = {0};
  lineText(&line, "woken by applet ");
  lineHex(&line, sender);
  lineText(&line, ", signal ");
  lineDec(&line, signal);
  lineSend(&line);
}

static volatile u32* openPad(void) {
  u32 hid = 0, memory = 0;
  check("hid:USER", srvGetServiceHandle(&hid, "hid:USER"));
  check("HID handles", hidGetSharedMemory(hid, &memory));
  check("HID memory", svcMapMemoryBlock(memory, HID_MEMORY, 1, 0x10000000));
  return (volatile u32*)HID_MEMORY;
}

int main(void) {
  logText("sample game starting");
  check("srv:", srvInit());
  readConfiguration();
  startApplet();
  volatile u32* pad = openPad();
  saveStart();
  u32 gsp = 0;
  check("gsp::Gpu", srvGetServiceHandle(&gsp, "gsp::Gpu"));
  check("GSP start", gpuInit(gsp));
  soundStart();
  logText("running");

  u32 previous = 0;
  for (u32 frame = 1;; frame++) {
    gpuWaitVBlank();
    const u32 buttons = pad[0x1C / 4];  // the current pad state
    if ((buttons & ~previous) & BUTTON_A) {
      gpuMoveBand();
      Line line = {0};
      lineText(&line, "button A pressed at frame ");
      lineDec(&line, frame);
      lineSend(&line);
      saveButtonPressed(frame);
    }
    previous = buttons;
    check("GSP frame", gpuFrame(gsp, frame));
    soundUpdate(buttons);
    if (frame % 60 == 0) {
      Line line = {0};
      lineText(&line, "frame ");
      lineDec(&line, frame);
      lineSend(&line);
    }
  }
}
