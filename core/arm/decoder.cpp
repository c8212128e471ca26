// ARM11 (ARMv6K + VFPv2) instruction decoder: ARM and Thumb words to arm::Instr.
#include "core/arm/decoder.h"

#include "core/arm/decoder_impl.h"

namespace arm {

// The record is built once, in the caller's storage (the return value), and never copied.
Instr decodeArm(u32 w, u32 addr) {
  Instr i;
  decode::armInto(w, addr, i, [](decode::Group) {});
  return i;
}

Instr decodeThumb(u16 first, u16 second, u32 addr) {
  Instr i;
  decode::thumbInto(first, second, addr, i, [](decode::Group) {});
  return i;
}

}  // namespace arm
