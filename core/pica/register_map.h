#pragma once
// The PICA200 register ids the emulation reads or writes, under the names of the hardware's
// documentation (register ids index pica::g_regs). Families with a stride (vertex loaders,
// lights) have a function that gives the register of member k. Header only.
#include "common.h"

namespace pica::reg {

// Rasterizer.
constexpr u32 FACECULLING_CONFIG = 0x040;  // bits 0-1: cull mode
constexpr u32 VIEWPORT_WIDTH = 0x041;      // float24 half width
constexpr u32 VIEWPORT_HEIGHT = 0x043;     // float24 half height
constexpr u32 DEPTHMAP_SCALE = 0x04D;      // float24
constexpr u32 DEPTHMAP_OFFSET = 0x04E;     // float24
constexpr u32 SH_OUTMAP_TOTAL = 0x04F;     // bits 0-2: number of vertex-shader outputs
// Per output: four 5-bit semantic ids.
constexpr u32 SH_OUTMAP_O0 = 0x050;
constexpr u32 SH_OUTMAP_O1 = 0x051;
constexpr u32 SH_OUTMAP_O2 = 0x052;
constexpr u32 SH_OUTMAP_O3 = 0x053;
constexpr u32 SH_OUTMAP_O4 = 0x054;
constexpr u32 SH_OUTMAP_O5 = 0x055;
constexpr u32 SH_OUTMAP_O6 = 0x056;
constexpr u32 SCISSORTEST_MODE = 0x065;   // bits 0-1: 0 off, 1 outside, 3 inside
constexpr u32 SCISSORTEST_START = 0x066;  // x0 bits 0-9, y0 bits 16-25
constexpr u32 SCISSORTEST_END = 0x067;    // x1, y1: the inclusive corner
constexpr u32 VIEWPORT_XY = 0x068;        // signed 10-bit x (bits 0-9) and y (bits 16-25)
constexpr u32 DEPTHMAP_ENABLE = 0x06D;    // bit 0 clear: depth from w (a W-buffer)

// Texture units: the enable bits, then per unit border colour, size, parameters, address and
// format.
constexpr u32 TEXUNIT_CONFIG = 0x080;
constexpr u32 TEXUNIT0_BORDER_COLOR = 0x081;
constexpr u32 TEXUNIT0_DIM = 0x082;  // width bits 16-26, height bits 0-10
constexpr u32 TEXUNIT0_PARAM = 0x083;
constexpr u32 TEXUNIT0_LOD = 0x084;  // mip levels; not latched
constexpr u32 TEXUNIT0_ADDR = 0x085;
constexpr u32 TEXUNIT0_SHADOW = 0x08B;
constexpr u32 TEXUNIT0_FORMAT = 0x08E;
constexpr u32 LIGHTING_ENABLE = 0x08F;  // bit 0: fragment lighting on
constexpr u32 TEXUNIT1_BORDER_COLOR = 0x091;
constexpr u32 TEXUNIT1_DIM = 0x092;
constexpr u32 TEXUNIT1_PARAM = 0x093;
constexpr u32 TEXUNIT1_ADDR = 0x095;
constexpr u32 TEXUNIT1_FORMAT = 0x096;
constexpr u32 TEXUNIT2_BORDER_COLOR = 0x099;
constexpr u32 TEXUNIT2_DIM = 0x09A;
constexpr u32 TEXUNIT2_PARAM = 0x09B;
constexpr u32 TEXUNIT2_ADDR = 0x09D;
constexpr u32 TEXUNIT2_FORMAT = 0x09E;

// Texture combiner stages 0 to 5: sources, operands, operations, constant colour, scales.
constexpr u32 TEXENV0_SOURCE = 0x0C0;
constexpr u32 TEXENV0_OPERAND = 0x0C1;
constexpr u32 TEXENV0_COMBINER = 0x0C2;
constexpr u32 TEXENV0_COLOR = 0x0C3;
constexpr u32 TEXENV0_SCALE = 0x0C4;
constexpr u32 TEXENV1_SOURCE = 0x0C8;
constexpr u32 TEXENV1_OPERAND = 0x0C9;
constexpr u32 TEXENV1_COMBINER = 0x0CA;
constexpr u32 TEXENV1_COLOR = 0x0CB;
constexpr u32 TEXENV1_SCALE = 0x0CC;
constexpr u32 TEXENV2_SOURCE = 0x0D0;
constexpr u32 TEXENV2_OPERAND = 0x0D1;
constexpr u32 TEXENV2_COMBINER = 0x0D2;
constexpr u32 TEXENV2_COLOR = 0x0D3;
constexpr u32 TEXENV2_SCALE = 0x0D4;
constexpr u32 TEXENV3_SOURCE = 0x0D8;
constexpr u32 TEXENV3_OPERAND = 0x0D9;
constexpr u32 TEXENV3_COMBINER = 0x0DA;
constexpr u32 TEXENV3_COLOR = 0x0DB;
constexpr u32 TEXENV3_SCALE = 0x0DC;
constexpr u32 TEXENV_UPDATE_BUFFER = 0x0E0;  // fog mode bits 0-2, buffer updates bits 8-15
constexpr u32 FOG_COLOR = 0x0E1;
constexpr u32 FOG_LUT_INDEX = 0x0E6;  // bits 0-6: next fog table entry
constexpr u32 FOG_LUT_DATA0 = 0x0E8;
constexpr u32 FOG_LUT_DATA1 = 0x0E9;
constexpr u32 FOG_LUT_DATA2 = 0x0EA;
constexpr u32 FOG_LUT_DATA3 = 0x0EB;
constexpr u32 FOG_LUT_DATA4 = 0x0EC;
constexpr u32 FOG_LUT_DATA5 = 0x0ED;
constexpr u32 FOG_LUT_DATA6 = 0x0EE;
constexpr u32 FOG_LUT_DATA7 = 0x0EF;
constexpr u32 TEXENV4_SOURCE = 0x0F0;
constexpr u32 TEXENV4_OPERAND = 0x0F1;
constexpr u32 TEXENV4_COMBINER = 0x0F2;
constexpr u32 TEXENV4_COLOR = 0x0F3;
constexpr u32 TEXENV4_SCALE = 0x0F4;
constexpr u32 TEXENV5_SOURCE = 0x0F8;
constexpr u32 TEXENV5_OPERAND = 0x0F9;
constexpr u32 TEXENV5_COMBINER = 0x0FA;
constexpr u32 TEXENV5_COLOR = 0x0FB;
constexpr u32 TEXENV5_SCALE = 0x0FC;
constexpr u32 TEXENV_BUFFER_COLOR = 0x0FD;

// Per-fragment operations and the render targets.
constexpr u32 COLOR_OPERATION = 0x100;  // fragment mode bits 0-1, blending bit 8
constexpr u32 BLEND_FUNC = 0x101;
constexpr u32 LOGIC_OP = 0x102;
constexpr u32 BLEND_COLOR = 0x103;
constexpr u32 FRAGOP_ALPHA_TEST = 0x104;
constexpr u32 STENCIL_TEST = 0x105;
constexpr u32 STENCIL_OP = 0x106;
constexpr u32 DEPTH_COLOR_MASK = 0x107;  // depth test, function, colour mask, depth write
constexpr u32 COLORBUFFER_READ = 0x112;
constexpr u32 COLORBUFFER_WRITE = 0x113;
constexpr u32 DEPTHBUFFER_READ = 0x114;
constexpr u32 DEPTHBUFFER_WRITE = 0x115;
constexpr u32 DEPTHBUFFER_FORMAT = 0x116;
constexpr u32 COLORBUFFER_FORMAT = 0x117;
constexpr u32 DEPTHBUFFER_LOC = 0x11C;  // physical address in 8-byte units
constexpr u32 COLORBUFFER_LOC = 0x11D;  // physical address in 8-byte units
constexpr u32 FRAMEBUFFER_DIM = 0x11E;  // width bits 0-10, height - 1 bits 12-21
constexpr u32 FRAGOP_SHADOW = 0x130;    // shadow-map write constants

// Fragment lighting: eight lights of 16 registers from LIGHT0, then the shared registers. The
// lighting snapshot keeps the registers from LIGHT0 on.
constexpr u32 LIGHT0 = 0x140;
constexpr u32 light(u32 n) { return LIGHT0 + 16 * n; }
// Registers of one light, counted from light(n).
constexpr u32 LIGHT_SPECULAR0 = 0;
constexpr u32 LIGHT_SPECULAR1 = 1;
constexpr u32 LIGHT_DIFFUSE = 2;
constexpr u32 LIGHT_AMBIENT = 3;
constexpr u32 LIGHT_XY = 4;  // float16 position x and y
constexpr u32 LIGHT_Z = 5;
constexpr u32 LIGHT_SPOTDIR_XY = 6;
constexpr u32 LIGHT_SPOTDIR_Z = 7;
constexpr u32 LIGHT_CONFIG = 9;
constexpr u32 LIGHT_ATTENUATION_BIAS = 10;
constexpr u32 LIGHT_ATTENUATION_SCALE = 11;
constexpr u32 LIGHTING_AMBIENT = 0x1C0;
constexpr u32 LIGHTING_NUM_LIGHTS = 0x1C2;  // number of lights - 1
constexpr u32 LIGHTING_CONFIG0 = 0x1C3;
constexpr u32 LIGHTING_CONFIG1 = 0x1C4;
constexpr u32 LIGHTING_LUT_INDEX = 0x1C5;  // entry bits 0-7, table bits 8-12
constexpr u32 LIGHTING_DISABLE = 0x1C6;    // bit 0: fragment lighting off
constexpr u32 LIGHTING_LUT_DATA0 = 0x1C8;
constexpr u32 LIGHTING_LUT_DATA1 = 0x1C9;
constexpr u32 LIGHTING_LUT_DATA2 = 0x1CA;
constexpr u32 LIGHTING_LUT_DATA3 = 0x1CB;
constexpr u32 LIGHTING_LUT_DATA4 = 0x1CC;
constexpr u32 LIGHTING_LUT_DATA5 = 0x1CD;
constexpr u32 LIGHTING_LUT_DATA6 = 0x1CE;
constexpr u32 LIGHTING_LUT_DATA7 = 0x1CF;
constexpr u32 LIGHTING_LUTINPUT_ABS = 0x1D0;
constexpr u32 LIGHTING_LUTINPUT_SELECT = 0x1D1;
constexpr u32 LIGHTING_LUTINPUT_SCALE = 0x1D2;
constexpr u32 LIGHTING_LIGHT_PERMUTATION = 0x1D9;  // light number of slot k in bits 4k-4k+2

// Geometry pipeline: vertex loaders (k = 0 to 11, three registers each), draws, fixed
// attributes, command buffers.
constexpr u32 ATTRIBBUFFERS_LOC = 0x200;  // base physical address in 8-byte units
constexpr u32 ATTRIBBUFFERS_FORMAT_LOW = 0x201;
constexpr u32 ATTRIBBUFFERS_FORMAT_HIGH = 0x202;
constexpr u32 attribBufferOffset(u32 k) { return 0x203 + 3 * k; }
constexpr u32 attribBufferConfig1(u32 k) { return 0x204 + 3 * k; }
constexpr u32 attribBufferConfig2(u32 k) { return 0x205 + 3 * k; }
constexpr u32 INDEXBUFFER_CONFIG = 0x227;
constexpr u32 NUMVERTICES = 0x228;
constexpr u32 VERTEX_OFFSET = 0x22A;
constexpr u32 DRAWARRAYS = 0x22E;
constexpr u32 DRAWELEMENTS = 0x22F;
constexpr u32 FIXEDATTRIB_INDEX = 0x232;
constexpr u32 FIXEDATTRIB_DATA0 = 0x233;
constexpr u32 FIXEDATTRIB_DATA1 = 0x234;
constexpr u32 FIXEDATTRIB_DATA2 = 0x235;
constexpr u32 CMDBUF_SIZE0 = 0x238;  // in 8-byte units
constexpr u32 CMDBUF_SIZE1 = 0x239;
constexpr u32 CMDBUF_ADDR0 = 0x23A;  // physical address in 8-byte units
constexpr u32 CMDBUF_ADDR1 = 0x23B;
constexpr u32 CMDBUF_JUMP0 = 0x23C;
constexpr u32 CMDBUF_JUMP1 = 0x23D;
constexpr u32 PRIMITIVE_CONFIG = 0x25E;  // bits 8-9: topology

// Vertex shader: uniforms, entry point, input and output maps, program uploads.
constexpr u32 VSH_BOOLUNIFORM = 0x2B0;
constexpr u32 VSH_INTUNIFORM_I0 = 0x2B1;
constexpr u32 VSH_INTUNIFORM_I1 = 0x2B2;
constexpr u32 VSH_INTUNIFORM_I2 = 0x2B3;
constexpr u32 VSH_INTUNIFORM_I3 = 0x2B4;
constexpr u32 VSH_ENTRYPOINT = 0x2BA;  // bits 0-15
constexpr u32 VSH_ATTRIBUTES_PERMUTATION_LOW = 0x2BB;
constexpr u32 VSH_ATTRIBUTES_PERMUTATION_HIGH = 0x2BC;
constexpr u32 VSH_OUTMAP_MASK = 0x2BD;
constexpr u32 VSH_FLOATUNIFORM_INDEX = 0x2C0;  // index bits 0-7, 32-bit mode bit 31
constexpr u32 VSH_FLOATUNIFORM_DATA0 = 0x2C1;
constexpr u32 VSH_FLOATUNIFORM_DATA1 = 0x2C2;
constexpr u32 VSH_FLOATUNIFORM_DATA2 = 0x2C3;
constexpr u32 VSH_FLOATUNIFORM_DATA3 = 0x2C4;
constexpr u32 VSH_FLOATUNIFORM_DATA4 = 0x2C5;
constexpr u32 VSH_FLOATUNIFORM_DATA5 = 0x2C6;
constexpr u32 VSH_FLOATUNIFORM_DATA6 = 0x2C7;
constexpr u32 VSH_FLOATUNIFORM_DATA7 = 0x2C8;
constexpr u32 VSH_CODETRANSFER_INDEX = 0x2CB;
constexpr u32 VSH_CODETRANSFER_DATA0 = 0x2CC;
constexpr u32 VSH_CODETRANSFER_DATA1 = 0x2CD;
constexpr u32 VSH_CODETRANSFER_DATA2 = 0x2CE;
constexpr u32 VSH_CODETRANSFER_DATA3 = 0x2CF;
constexpr u32 VSH_CODETRANSFER_DATA4 = 0x2D0;
constexpr u32 VSH_CODETRANSFER_DATA5 = 0x2D1;
constexpr u32 VSH_CODETRANSFER_DATA6 = 0x2D2;
constexpr u32 VSH_CODETRANSFER_DATA7 = 0x2D3;
constexpr u32 VSH_OPDESCS_INDEX = 0x2D5;
constexpr u32 VSH_OPDESCS_DATA0 = 0x2D6;
constexpr u32 VSH_OPDESCS_DATA1 = 0x2D7;
constexpr u32 VSH_OPDESCS_DATA2 = 0x2D8;
constexpr u32 VSH_OPDESCS_DATA3 = 0x2D9;
constexpr u32 VSH_OPDESCS_DATA4 = 0x2DA;
constexpr u32 VSH_OPDESCS_DATA5 = 0x2DB;
constexpr u32 VSH_OPDESCS_DATA6 = 0x2DC;
constexpr u32 VSH_OPDESCS_DATA7 = 0x2DD;

}  // namespace pica::reg
