// The sample game's files through fs:USER: the RomFS (the whole romfs.bin, whose level-3 file
// table leads to readme.txt) and the save data, which holds one small record.
#include "save.h"

#define RESULT_NOT_FORMATTED 0xC8A04554u
#define OPEN_READ 1u
#define OPEN_WRITE 2u
#define OPEN_CREATE 4u
#define RECORD_MAGIC 0x45564153u  // "SAVE"

typedef struct {
  u32 magic;
  u32 presses;  // button presses over every run
  u32 frame;    // the frame of the last press
} Record;

static u32 g_fs;
static u32 g_saveArchiveLow, g_saveArchiveHigh;
static Record g_record;

static void report(const char* what, u32 result) {
  Line line = {0};
  lineText(&line, what);
  lineText(&line, " failed: ");
  lineHex(&line, result);
  lineSend(&line);
}

static u32 openArchive(u32 id, u32* low, u32* high) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x080C00C2;
  cmd[1] = id;
  cmd[2] = 1;  // empty path
  cmd[3] = 0;
  cmd[4] = 2;
  cmd[5] = 0;
  u32 result = ipcCall(g_fs);
  if (result == 0) {
    *low = cmd[2];
    *high = cmd[3];
  }
  return result;
}

// Opens the file of the archive at the ASCII path; the file's session in *file.
static u32 openFile(u32 low, u32 high, const char* path, u32 flags, u32* file) {
  u32 length = 0;
  while (path[length]) length++;
  u32* cmd = commandBuffer();
  cmd[0] = 0x080201C2;
  cmd[1] = 0;
  cmd[2] = low;
  cmd[3] = high;
  cmd[4] = 3;  // ASCII
  cmd[5] = length + 1;
  cmd[6] = flags;
  cmd[7] = 0;
  cmd[8] = (length + 1) << 14 | 0x802;
  cmd[9] = (u32)path;
  u32 result = ipcCall(g_fs);
  if (result == 0) *file = cmd[3];
  return result;
}

// Reads size bytes at offset; the bytes read in *count.
static u32 fileRead(u32 file, u32 offset, void* out, u32 size, u32* count) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x080200C2;
  cmd[1] = offset;
  cmd[2] = 0;
  cmd[3] = size;
  cmd[4] = size << 4 | 0xC;
  cmd[5] = (u32)out;
  u32 result = ipcCall(file);
  *count = result == 0 ? cmd[2] : 0;
  return result;
}

static u32 fileWrite(u32 file, u32 offset, const void* data, u32 size) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x08030102;
  cmd[1] = offset;
  cmd[2] = 0;
  cmd[3] = size;
  cmd[4] = 1;  // flush
  cmd[5] = size << 4 | 0xA;
  cmd[6] = (u32)data;
  return ipcCall(file);
}

static void fileClose(u32 file) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x08080000;
  ipcCall(file);
  svcCloseHandle(file);
}

static u32 formatSave(void) {
  u32* cmd = commandBuffer();
  cmd[0] = 0x084C0242;
  cmd[1] = 4;
  cmd[2] = 1;
  cmd[3] = 0;
  cmd[4] = 64;  // blocks of 512 bytes
  cmd[5] = 2;   // directories
  cmd[6] = 4;   // files
  cmd[7] = 2;
  cmd[8] = 4;
  cmd[9] = 0;
  cmd[10] = 2;
  cmd[11] = 0;
  return ipcCall(g_fs);
}

static u32 rd32le(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

// readme.txt is the first file of the RomFS's level 3: the header gives the file table and the
// start of the file data; the entry gives the file's offset and size.
static void readRomfsText(void) {
  u32 low = 0, high = 0, file = 0, count = 0;
  u32 result = openArchive(3, &low, &high);
  if (result == 0) result = openFile(low, high, "/readme.txt", OPEN_READ, &file);
  if (result != 0) {
    report("RomFS", result);
    return;
  }
  static u8 header[0x28], entry[0x20];
  static char text[33];
  u32 size = 0;
  result = fileRead(file, 0, header, sizeof header, &count);
  if (result == 0 && count == sizeof header)
    result = fileRead(file, rd32le(header + 0x1C), entry, sizeof entry, &count);
  if (result == 0 && count == sizeof entry) {
    size = rd32le(entry + 0x10);
    if (size > sizeof text - 1) size = sizeof text - 1;
    result = fileRead(file, rd32le(header + 0x24) + rd32le(entry + 0x08), text, size, &count);
  }
  fileClose(file);
  if (result != 0 || count != size) {
    report("RomFS read", result);
    return;
  }
  text[count] = 0;
  for (u32 i = 0; i < count; i++)
    if (text[i] < ' ' || text[i] > '~') text[i] = ' ';
  Line line = {0};
  lineText(&line, "romfs readme.txt: ");
  lineText(&line, text);
  lineSend(&line);
}

void saveStart(void) {
  if (srvGetServiceHandle(&g_fs, "fs:USER") != 0) return;
  u32* cmd = commandBuffer();
  cmd[0] = 0x08010002;  // Initialize
  cmd[1] = 0x20;
  ipcCall(g_fs);
  readRomfsText();

  u32 result = openArchive(4, &g_saveArchiveLow, &g_saveArchiveHigh);
  if (result == RESULT_NOT_FORMATTED) {
    result = formatSave();
    if (result != 0) {
      report("format save data", result);
      return;
    }
    logText("save data formatted");
    result = openArchive(4, &g_saveArchiveLow, &g_saveArchiveHigh);
  }
  if (result != 0) {
    report("save data", result);
    return;
  }
  u32 file = 0, count = 0;
  if (openFile(g_saveArchiveLow, g_saveArchiveHigh, "/record.bin", OPEN_READ, &file) != 0) {
    logText("no save record yet");
    g_record.magic = RECORD_MAGIC;
    return;
  }
  result = fileRead(file, 0, &g_record, sizeof g_record, &count);
  fileClose(file);
  if (result != 0 || count != sizeof g_record || g_record.magic != RECORD_MAGIC) {
    logText("the save record is damaged; starting a new one");
    memset(&g_record, 0, sizeof g_record);
    g_record.magic = RECORD_MAGIC;
    return;
  }
  Line line = {0};
  lineText(&line, "save record loaded: ");
  lineDec(&line, g_record.presses);
  lineText(&line, " presses, the last at frame ");
  lineDec(&line, g_record.frame);
  lineSend(&line);
}

void saveButtonPressed(u32 frame) {
  if (g_record.magic != RECORD_MAGIC) return;  // no save data this run
  g_record.presses++;
  g_record.frame = frame;
  u32 file = 0;
  u32 result = openFile(g_saveArchiveLow, g_saveArchiveHigh, "/record.bin",
                        OPEN_READ | OPEN_WRITE | OPEN_CREATE, &file);
  if (result == 0) {
    result = fileWrite(file, 0, &g_record, sizeof g_record);
    fileClose(file);
  }
  if (result != 0) {
    report("save", result);
    return;
  }
  Line line = {0};
  lineText(&line, "saved: ");
  lineDec(&line, g_record.presses);
  lineText(&line, " presses");
  lineSend(&line);
}
