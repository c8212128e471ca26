/* Shared by the ARM fixture image and its native twin in the interpreter test. */
#ifndef INTERP_FIXTURE_H
#define INTERP_FIXTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kIn = 8, kOut = 16, kRecord = kIn + kOut, kIterations = 48 };

typedef void (*Kernel)(const uint32_t* in, uint32_t* out);

/* Runs every kernel of a table kIterations times with inputs drawn from seed;
   each run appends in[8] and out[16]. Returns the words written. */
uint32_t runGroup(const Kernel* table, uint32_t count, uint32_t seed, uint32_t* out);

/* The C kernels (integer ones first) and their count; kIntKernels of them
   are integer-only and also built as Thumb code. */
extern const Kernel cKernels[];
extern const uint32_t cKernelCount;
extern const char* const cKernelNames[]; /* native build only */
enum { kIntKernels = 16 };

uint32_t crc32Buffer(const uint8_t* p, uint32_t n);

/* The ARM image starts with this record. */
typedef struct {
  uint32_t magic;
  uint32_t runGroup;
  uint32_t cTable, cCount;
  uint32_t tTable, tCount;
  uint32_t asmTable, asmEnd, asmNames;
  uint32_t crc32;
  uint32_t seed;
} ImageHeader;

enum { kImageMagic = 0x4B4E524B, kSeed = 0x1234567 };

#ifdef __cplusplus
}
#endif
#endif
