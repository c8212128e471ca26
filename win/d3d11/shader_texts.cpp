#include "win/d3d11/shader_texts.h"

namespace pica {

// The pixel pipeline draws every PICA configuration from one compiled psMain: the constant
// buffer Draw says what to do. Fragment lighting and the shadow passes are not in this text yet:
// lighting gives (0, 0, 0, 0) for both fragment colours.
const char* const kPicaProgram = R"(
cbuffer Draw : register(b0) {
  uint4 stage[6];
  float4 constColor[6];
  float4 bufferInit;
  uint4 misc;
  float4 fogColor;
  uint4 lightMisc;
  uint4 lutSel;
  float4 ambient;
  float4 lights[48];
  float4 lightParams[8];
  uint4 shadowCfg;
  float4 shadowAtt;
};

Texture2D tex0 : register(t0);
Texture2D tex1 : register(t1);
Texture2D tex2 : register(t2);
Texture2D<float2> luts : register(t3);
Texture2D<float2> fogLut : register(t4);
SamplerState samp0 : register(s0);
SamplerState samp1 : register(s1);
SamplerState samp2 : register(s2);

struct VSIn {
  float4 pos : POSITION;
  float4 color : COLOR;
  float4 tc01 : TEXCOORD0;
  float4 tc2w : TEXCOORD1;
  float4 quat : TEXCOORD2;
  float4 view : TEXCOORD3;
};

struct PSIn {
  float4 pos : SV_Position;
  float4 color : COLOR;
  float4 tc01 : TEXCOORD0;
  float4 tc2w : TEXCOORD1;
  float4 quat : TEXCOORD2;
  float4 view : TEXCOORD3;
  float wdepth : TEXCOORD4;
};

PSIn vsMain(VSIn i) {
  PSIn o;
  o.pos = i.pos;
  o.color = i.color;
  o.tc01 = i.tc01;
  o.tc2w = i.tc2w;
  o.quat = i.quat;
  o.view = i.view;
  o.wdepth = i.pos.z;
  return o;
}

float3 colorOperand(float4 v, uint op) {
  switch (op) {
    case 1: return 1.0 - v.rgb;
    case 2: return v.aaa;
    case 3: return 1.0 - v.aaa;
    case 4: return v.rrr;
    case 5: return 1.0 - v.rrr;
    case 8: return v.ggg;
    case 9: return 1.0 - v.ggg;
    case 12: return v.bbb;
    case 13: return 1.0 - v.bbb;
    default: return v.rgb;
  }
}

float alphaOperand(float4 v, uint op) {
  switch (op) {
    case 1: return 1.0 - v.a;
    case 2: return v.r;
    case 3: return 1.0 - v.r;
    case 4: return v.g;
    case 5: return 1.0 - v.g;
    case 6: return v.b;
    case 7: return 1.0 - v.b;
    default: return v.a;
  }
}

float3 combine3(uint mode, float3 a, float3 b, float3 c) {
  switch (mode) {
    case 1: return a * b;
    case 2: return min(a + b, 1.0);
    case 3: return saturate(a + b - 0.5);
    case 4: return a * c + b * (1.0 - c);
    case 5: return max(a - b, 0.0);
    case 6:
    case 7: return saturate(4.0 * dot(a - 0.5, b - 0.5)).xxx;
    case 8: return min(a * b + c, 1.0);
    case 9: return min(a + b, 1.0) * c;
    default: return a;
  }
}

float combine1(uint mode, float a, float b, float c) {
  switch (mode) {
    case 1: return a * b;
    case 2: return min(a + b, 1.0);
    case 3: return saturate(a + b - 0.5);
    case 4: return a * c + b * (1.0 - c);
    case 5: return max(a - b, 0.0);
    case 8: return min(a * b + c, 1.0);
    case 9: return min(a + b, 1.0) * c;
    default: return a;
  }
}

float4 source(uint id, float4 primary, float4 fragPrimary, float4 fragSecondary, float4 t0,
              float4 t1, float4 t2, float4 buffer, float4 constant, float4 prev) {
  switch (id) {
    case 0: return primary;
    case 1: return fragPrimary;
    case 2: return fragSecondary;
    case 3: return t0;
    case 4: return t1;
    case 5: return t2;
    case 6: return float4(0.0, 0.0, 0.0, 0.0);
    case 13: return buffer;
    case 14: return constant;
    default: return prev;
  }
}

bool alphaPasses(uint func, int a, int ref) {
  switch (func) {
    case 0: return false;
    case 2: return a == ref;
    case 3: return a != ref;
    case 4: return a < ref;
    case 5: return a <= ref;
    case 6: return a > ref;
    case 7: return a >= ref;
    default: return true;
  }
}

float4 shadePixel(PSIn i) {
  uint flags = misc.z;
  float4 t0 = float4(0.0, 0.0, 0.0, 0.0);
  float4 t1 = t0;
  float4 t2 = t0;
  if ((flags & 0x8000) != 0) {
    t0 = float4(1.0, 1.0, 1.0, 1.0);
  } else if ((flags & 0x6000) != 0) {
    t0 = float4(0.0, 0.0, 0.0, 0.0);
  } else if ((flags & 0x100) != 0) {
    float2 uv = i.tc01.xy;
    if ((flags & 0x1000) != 0 && i.tc2w.z != 0.0) uv = uv / i.tc2w.z;
    t0 = tex0.Sample(samp0, float2(uv.x, 1.0 - uv.y));
  }
  if ((flags & 0x200) != 0) t1 = tex1.Sample(samp1, float2(i.tc01.z, 1.0 - i.tc01.w));
  if ((flags & 0x400) != 0) {
    float2 uv = (flags & 0x800) != 0 ? i.tc01.zw : i.tc2w.xy;
    t2 = tex2.Sample(samp2, float2(uv.x, 1.0 - uv.y));
  }
  float4 fragPrimary = float4(0.0, 0.0, 0.0, 0.0);
  float4 fragSecondary = fragPrimary;
  float4 primary = saturate(i.color);

  uint show = (flags >> 17) & 7;
  if (show != 0) {
    float3 c = primary.rgb;
    if (show == 1) c = t0.rgb;
    else if (show == 2) c = t1.rgb;
    else if (show == 3) c = t2.rgb;
    else if (show == 4) c = fragPrimary.rgb;
    else if (show == 5) c = fragSecondary.rgb;
    else if (show == 7) c = fragPrimary.aaa;
    return float4(c, 1.0);
  }

  float4 prev = float4(0.0, 0.0, 0.0, 0.0);
  float4 buffer = bufferInit;
  float4 nextBuffer = bufferInit;
  uint count = min(misc.x, 6u);
  for (uint s = 0; s < count; s++) {
    buffer = nextBuffer;
    uint4 st = stage[s];
    float4 src[6];
    for (uint k = 0; k < 6; k++)
      src[k] = source((st.x >> (4 * k)) & 15, primary, fragPrimary, fragSecondary, t0, t1, t2,
                      buffer, constColor[s], prev);
    float3 a = colorOperand(src[0], st.y & 15);
    float3 b = colorOperand(src[1], (st.y >> 4) & 15);
    float3 c = colorOperand(src[2], (st.y >> 8) & 15);
    float aa = alphaOperand(src[3], (st.y >> 12) & 7);
    float ab = alphaOperand(src[4], (st.y >> 16) & 7);
    float ac = alphaOperand(src[5], (st.y >> 20) & 7);
    uint colorMode = st.z & 15;
    uint alphaMode = (st.z >> 8) & 15;
    float3 rgb = combine3(colorMode, a, b, c);
    float alpha = colorMode == 7 ? rgb.x
                  : combine1(alphaMode == 6 || alphaMode == 7 ? 0 : alphaMode, aa, ab, ac);
    rgb = min(rgb * (float)(1u << (st.w & 3)), 1.0);
    alpha = min(alpha * (float)(1u << ((st.w >> 8) & 3)), 1.0);
    prev = float4(rgb, alpha);
    if (s < 4) {
      if ((misc.y & (1u << s)) != 0) nextBuffer.rgb = prev.rgb;
      if ((misc.y & (16u << s)) != 0) nextBuffer.a = prev.a;
    }
  }

  if ((flags & 0x10) != 0) {
    float z = i.pos.z;
    float fi = ((flags & 0x20) != 0 ? 1.0 - z : z) * 128.0;
    float fl = clamp(floor(fi), 0.0, 127.0);
    float2 e = fogLut.Load(int3((int)fl, 0, 0));
    float f = saturate(e.x + e.y * (fi - fl));
    prev.rgb = fogColor.rgb + (prev.rgb - fogColor.rgb) * f;
  }

  if ((flags & 0x8) != 0) {
    int a8 = (int)round(prev.a * 255.0);
    if (!alphaPasses(flags & 7, a8, (int)misc.w)) discard;
  }
  return prev;
}

float4 psMain(PSIn i) : SV_Target {
  return shadePixel(i);
}
)";

// Everything a translated program's body needs: the constant buffer Vs, the input and output
// records and the arithmetic helpers. Ends with the opening of body.
const char* const kVsPrologue = R"(
cbuffer Vs : register(b1) {
  float4 c[96];
  int4 iu[4];
  uint4 bools;
  uint4 inRegs[12];
  uint4 outRegs[7];
  uint4 outSem[7];
  uint4 vsMisc;
  float4 vp;
};

struct VSInP {
  float4 a0 : ATTR0;
  float4 a1 : ATTR1;
  float4 a2 : ATTR2;
  float4 a3 : ATTR3;
  float4 a4 : ATTR4;
  float4 a5 : ATTR5;
  float4 a6 : ATTR6;
  float4 a7 : ATTR7;
  float4 a8 : ATTR8;
  float4 a9 : ATTR9;
  float4 a10 : ATTR10;
  float4 a11 : ATTR11;
};

struct VSOutP {
  float4 pos : SV_Position;
  float4 color : COLOR;
  float4 tc01 : TEXCOORD0;
  float4 tc2w : TEXCOORD1;
  float4 quat : TEXCOORD2;
  float4 view : TEXCOORD3;
  float wdepth : TEXCOORD4;
#ifndef TQ_NO_CLIP_DISTANCE
  float2 clip : SV_ClipDistance0;
#endif
};

// 0 times infinity is 0 on the PICA. Written per component: some HLSL compilers fail on loops
// over vector components.
float4 pmul(float4 a, float4 b) {
  float4 m = a * b;
  float4 r = m;
  if (m.x != m.x && a.x == a.x && b.x == b.x) r.x = 0.0;
  if (m.y != m.y && a.y == a.y && b.y == b.y) r.y = 0.0;
  if (m.z != m.z && a.z == a.z && b.z == b.z) r.z = 0.0;
  if (m.w != m.w && a.w == a.w && b.w == b.w) r.w = 0.0;
  return r;
}
float dot3(float4 a, float4 b) {
  float4 m = pmul(a, b);
  return m.x + m.y + m.z;
}
float dot4(float4 a, float4 b) {
  float4 m = pmul(a, b);
  return m.x + m.y + m.z + m.w;
}
float4 pmax(float4 a, float4 b) {
  return float4(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z,
                a.w > b.w ? a.w : b.w);
}
float4 pmin(float4 a, float4 b) {
  return float4(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z,
                a.w < b.w ? a.w : b.w);
}

void body(float4 v[16], inout float4 r[16], inout float4 o[16], inout int a0x, inout int a0y,
          inout int aL, inout bool cmpx, inout bool cmpy) {
)";

// Closes body; vsPica loads the attributes into their input registers, runs the program and
// reads the output registers by the meanings the draw's output map gives them.
const char* const kVsEpilogue = R"(
}

VSOutP vsPica(VSInP i) {
  // Initialised by lists, not loops: some HLSL compilers fail on loops that fill arrays.
  float4 v[16] = {
      float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0),
      float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0),
      float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0),
      float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0),
      float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0),
      float4(0.0, 0.0, 0.0, 1.0)};
  float4 r[16] = {
      float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0),
      float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0),
      float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0),
      float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0),
      float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0),
      float4(0.0, 0.0, 0.0, 0.0)};
  float4 o[16] = r;
  float4 attrs[12] = {i.a0, i.a1, i.a2, i.a3, i.a4, i.a5, i.a6, i.a7, i.a8, i.a9, i.a10, i.a11};
  for (uint a = 0; a < 12; a++)
    if (a < vsMisc.y) v[inRegs[a].x & 15] = attrs[a];
  int a0x = 0;
  int a0y = 0;
  int aL = 0;
  bool cmpx = false;
  bool cmpy = false;
  body(v, r, o, a0x, a0y, aL, cmpx, cmpy);

  float m[32] = {
      0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
      0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  m[3] = 1.0;
  for (uint s = 0; s < 7; s++) {
    if (s < vsMisc.x) {
      float4 val = o[outRegs[s].x & 15];
      uint sem = outSem[s].x;
      m[sem & 31] = val.x;
      m[(sem >> 8) & 31] = val.y;
      m[(sem >> 16) & 31] = val.z;
      m[(sem >> 24) & 31] = val.w;
    }
  }
  float4 position = float4(m[0], m[1], m[2], m[3]);
  VSOutP res;
  res.pos = float4(position.x, position.y, position.z * vp.x + vp.y * position.w, position.w);
  res.wdepth = res.pos.z;
#ifndef TQ_NO_CLIP_DISTANCE
  res.clip = float2(-position.z, position.z + position.w);
#endif
  res.color = min(abs(float4(m[8], m[9], m[10], m[11])), 1.0);
  res.tc01 = float4(m[12], m[13], m[14], m[15]);
  res.tc2w = float4(m[22], m[23], m[16], 0.0);
  res.quat = float4(m[4], m[5], m[6], m[7]);
  res.view = float4(m[18], m[19], m[20], 0.0);
  return res;
}
)";

std::string vsPicaTemplate() { return std::string(kVsPrologue) + "    return;\n" + kVsEpilogue; }

}  // namespace pica
