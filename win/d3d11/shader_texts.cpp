/*
 * Holds HLSL sources as string constants. In kPicaProgram, shadePixel does the shared work in a
 * fixed order: textures, lighting (which may read them), up to six combiner stages, fog, alpha
 * test; psMain and the shadow casters build on its colour. A stage sees the combiner buffer as it
 * stood before the preceding stage's update, hence buffer and nextBuffer. kVsPrologue and
 * kVsEpilogue enclose a program's statements to form one vertex shader. Its output record repeats
 * PSIn's fields in the same order and adds clip distances last, so a change to one record must be
 * made in the other.
 */
#include "win/d3d11/shader_texts.h"

namespace pica {

// The pixel pipeline draws every PICA configuration from one compiled psMain: the constant
// buffer Draw says what to do. Under SHADOW_PASS the text also holds psShadow (atomic writes into
// the map, ps_5_0), under SHADOW_PLANES the four shaders of the planes method (ps_4_0).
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

float4 texByIndex(uint k, float4 t0, float4 t1, float4 t2) {
  if (k == 0) return t0;
  if (k == 1) return t1;
  if (k == 2) return t2;
  return float4(0.0, 0.0, 0.0, 0.0);
}

// A zero vector stays zero, as on the processor.
float3 safeNormalize(float3 v) {
  float l = length(v);
  return l == 0.0 ? v : v / l;
}

float lutLookup(uint table, uint index, float delta) {
  float2 e = luts.Load(int3((int)index, (int)table, 0));
  return e.x + e.y * delta;
}

float scaleOf(uint code) {
  switch (code & 7) {
    case 1: return 2.0;
    case 2: return 4.0;
    case 3: return 8.0;
    case 6: return 0.25;
    case 7: return 0.5;
    default: return 1.0;
  }
}

// Which tables lighting configuration c reads.
bool supported(uint c, uint table) {
  switch (table) {
    case 0: return c != 1;
    case 1: return c != 0 && c != 1 && c != 5;
    case 3: return c != 0 && c != 2 && c != 4;
    case 6: return c != 3;
    case 8: return c != 2 && c != 3;
    default: return c == 4 || c == 5 || c == 8;
  }
}

float3 rotateByQuat(float4 q, float3 v) {
  return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v);
}

// One table lookup of light k: which = 0 spotlight, 1 D0, 2 RR, 3 RG, 4 RB, 5 D1, 6 Fresnel.
float lightLookup(uint which, uint n, bool twoSided, uint c, float3 normal, float3 tangent,
                  float3 nv, float3 lv, float3 hv, float3 spotDir) {
  uint shift = 0;
  uint table = 0;
  switch (which) {
    case 0: shift = 8; table = 8 + n; break;
    case 1: shift = 0; table = 0; break;
    case 2: shift = 24; table = 6; break;
    case 3: shift = 20; table = 5; break;
    case 4: shift = 16; table = 4; break;
    case 5: shift = 4; table = 1; break;
    default: shift = 12; table = 3; break;
  }
  uint sel = (lutSel.x >> shift) & 7;
  float r = 0.0;
  if (sel == 0) r = dot(normal, safeNormalize(hv));
  else if (sel == 1) r = dot(nv, safeNormalize(hv));
  else if (sel == 2) r = dot(normal, nv);
  else if (sel == 3) r = dot(lv, normal);
  else if (sel == 4) r = dot(lv, spotDir);
  else if (sel == 5 && c == 8) {
    float3 h = safeNormalize(hv);
    r = dot(h - normal * dot(normal, h), tangent);
  }
  // A NaN input reads entry 0, as on the processor.
  if (r != r) r = 0.0;
  uint index;
  float delta;
  if (((lutSel.y >> (shift + 1)) & 1) == 0) {
    r = twoSided ? abs(r) : max(r, 0.0);
    float fl = clamp(floor(r * 256.0), 0.0, 255.0);
    index = (uint)fl;
    delta = r * 256.0 - fl;
  } else {
    float fl = clamp(floor(r * 128.0), -128.0, 127.0);
    delta = r * 128.0 - fl;
    index = ((uint)(int)fl) & 255;
  }
  return scaleOf((lutSel.z >> shift) & 7) * lutLookup(table, index, delta);
}

void lighting(PSIn i, float4 t0, float4 t1, float4 t2, out float4 primaryOut,
              out float4 secondaryOut) {
  uint c0 = lightMisc.y;
  uint c1 = lightMisc.z;
  uint c = lightMisc.w;

  float4 shadow = float4(1.0, 1.0, 1.0, 1.0);
  if ((c0 & 1) != 0) {
    shadow = texByIndex((c0 >> 24) & 3, t0, t1, t2);
    if (((c0 >> 18) & 1) != 0) shadow = 1.0 - shadow;
  }

  float3 sn = float3(0.0, 0.0, 1.0);
  float3 st = float3(1.0, 0.0, 0.0);
  uint bump = (c0 >> 28) & 3;
  if (bump == 1 || bump == 2) {
    float3 p = texByIndex((c0 >> 22) & 3, t0, t1, t2).rgb * 2.0 - 1.0;
    if (bump == 1) {
      if (((c0 >> 30) & 1) == 0) p.z = sqrt(max(1.0 - p.x * p.x - p.y * p.y, 0.0));
      sn = p;
    } else {
      st = p;
    }
  }

  float qlen = length(i.quat);
  float4 q = qlen == 0.0 ? float4(0.0, 0.0, 0.0, 1.0) : i.quat / qlen;
  float3 normal = rotateByQuat(q, sn);
  float3 tangent = rotateByQuat(q, st);
  float3 view = i.view.xyz;
  float3 nv = safeNormalize(view);
  float4 diffuse = float4(0.0, 0.0, 0.0, 1.0);
  float4 specular = float4(0.0, 0.0, 0.0, 1.0);
  bool fresnelUsed = ((c1 >> 19) & 1) == 0 && supported(c, 3) && ((c0 >> 2) & 3) != 0;

  uint count = min(lightMisc.x, 8u);
  for (uint k = 0; k < count; k++) {
    float3 spec0 = lights[6 * k].rgb;
    float3 spec1 = lights[6 * k + 1].rgb;
    float3 diffuseColor = lights[6 * k + 2].rgb;
    float3 ambientColor = lights[6 * k + 3].rgb;
    float4 position = lights[6 * k + 4];
    float4 spotDir = lights[6 * k + 5];
    float4 params = lightParams[k];
    uint n = (uint)params.z & 7;
    uint flags = (uint)params.w;
    bool twoSided = spotDir.w != 0.0;

    float3 lv = safeNormalize(position.w != 0.0 ? position.xyz : position.xyz + view);
    float3 hv = nv + lv;

    float attenuation = 1.0;
    if ((flags & 4) != 0) {
      float sl = saturate(params.x * length(-view - position.xyz) + params.y);
      float fi = clamp(floor(sl * 256.0), 0.0, 255.0);
      attenuation = lutLookup(16 + n, (uint)fi, sl * 256.0 - fi);
    }

    float spot = 1.0;
    if ((flags & 8) != 0 && supported(c, 8))
      spot = lightLookup(0, n, twoSided, c, normal, tangent, nv, lv, hv, spotDir.xyz);
    float d0 = 1.0;
    if (((c1 >> 16) & 1) == 0 && supported(c, 0))
      d0 = lightLookup(1, n, twoSided, c, normal, tangent, nv, lv, hv, spotDir.xyz);
    float rr = 1.0;
    if (((c1 >> 20) & 1) == 0 && supported(c, 6))
      rr = lightLookup(2, n, twoSided, c, normal, tangent, nv, lv, hv, spotDir.xyz);
    float rg = rr;
    if (((c1 >> 21) & 1) == 0 && supported(c, 5))
      rg = lightLookup(3, n, twoSided, c, normal, tangent, nv, lv, hv, spotDir.xyz);
    float rb = rr;
    if (((c1 >> 22) & 1) == 0 && supported(c, 4))
      rb = lightLookup(4, n, twoSided, c, normal, tangent, nv, lv, hv, spotDir.xyz);
    float d1 = 1.0;
    if (((c1 >> 17) & 1) == 0 && supported(c, 1))
      d1 = lightLookup(5, n, twoSided, c, normal, tangent, nv, lv, hv, spotDir.xyz);

    float3 s0 = spec0 * d0;
    float3 s1 = spec1 * float3(rr, rg, rb) * d1;

    if (k == count - 1 && fresnelUsed) {
      float fr = lightLookup(6, n, twoSided, c, normal, tangent, nv, lv, hv, spotDir.xyz);
      if (((c0 >> 2) & 1) != 0) diffuse.a = fr;
      if (((c0 >> 3) & 1) != 0) specular.a = fr;
    }

    float nl = dot(lv, normal);
    nl = twoSided ? abs(nl) : max(nl, 0.0);
    float clampH = ((c0 >> 27) & 1) != 0 && nl == 0.0 ? 0.0 : 1.0;

    if ((flags & 3) != 0) {
      float g = dot(hv, hv);
      g = g == 0.0 ? 0.0 : min(nl / g, 1.0);
      if ((flags & 1) != 0) s0 = s0 * g;
      if ((flags & 2) != 0) s1 = s1 * g;
    }

    float3 diffuseShadow = float3(1.0, 1.0, 1.0);
    float3 specularShadow = float3(1.0, 1.0, 1.0);
    if ((flags & 16) != 0) {
      if (((c0 >> 16) & 1) != 0) diffuseShadow = shadow.rgb;
      if (((c0 >> 17) & 1) != 0) specularShadow = shadow.rgb;
    }
    diffuse.rgb += (diffuseColor * nl * diffuseShadow + ambientColor) * attenuation * spot;
    specular.rgb += (s0 + s1) * clampH * attenuation * spot * specularShadow;
  }

  if (((c0 >> 19) & 1) != 0) {
    if (((c0 >> 2) & 1) != 0) diffuse.a *= shadow.a;
    if (((c0 >> 3) & 1) != 0) specular.a *= shadow.a;
  }
  diffuse.rgb += ambient.rgb;
  // Whole steps of 1/255, cut toward zero as the processor's lighting does.
  primaryOut = floor(saturate(diffuse) * 255.0) / 255.0;
  secondaryOut = floor(saturate(specular) * 255.0) / 255.0;
}

// One tap of a shadow map: its penumbra share when the stored depth lies beyond zref, else 0;
// outside the map 1 (lit).
float shadowTap(int2 p, int w, int h, int zref) {
  if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) return 1.0;
  uint4 b = (uint4)round(tex0.Load(int3(p, 0)) * 255.0);
  int depth = (int)(b.g | (b.b << 8) | (b.a << 16));
  return depth > zref ? (float)b.r / 255.0 : 0.0;
}

// Texture unit 0 as a shadow texture: four taps of the map compared with the fragment's depth,
// the comparisons filtered bilinearly. Written out tap by tap: Wine's HLSL compiler fails on
// the loop over an array here.
float shadowLookup(PSIn i) {
  float2 st = i.tc01.xy;
  float q = i.tc2w.z;
  if ((shadowCfg.y & 1) == 0 && q != 0.0) st = st / q;
  int zref = max((int)(min(abs(q), 1.0) * 16777215.0) - (int)shadowCfg.x, 0);
  uint w, h;
  tex0.GetDimensions(w, h);
  float2 size = float2((float)w, (float)h);
  // Far outside (or NaN) every tap is outside: keeps the integer conversion in range.
  float2 cpos = clamp(size * float2(st.x, 1.0 - st.y) - 0.5, -4.0, size + 4.0);
  float2 base = floor(cpos);
  float2 f = cpos - base;
  int2 b0 = int2(base);
  // The sizes as integers by their bits: vkd3d 2.1 merges an (int) cast of w with the (float)
  // one above into one conversion to float, and compared the first tap with float bits.
  int iw = asint(w), ih = asint(h);
  float t00 = shadowTap(b0, iw, ih, zref);
  float t10 = shadowTap(b0 + int2(1, 0), iw, ih, zref);
  float t01 = shadowTap(b0 + int2(0, 1), iw, ih, zref);
  float t11 = shadowTap(b0 + int2(1, 1), iw, ih, zref);
  return lerp(lerp(t00, t10, f.x), lerp(t01, t11, f.x), f.y);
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
  } else if ((flags & 0x2000) != 0) {
    t0 = shadowLookup(i).xxxx;
  } else if ((flags & 0x4000) != 0) {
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
  if ((flags & 0x40) != 0) lighting(i, t0, t1, t2, fragPrimary, fragSecondary);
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

// TQ_DRAW_IDS: after the whole computation (the alpha test still discards), the draw's number
// hashed into a colour.
float4 psMain(PSIn i) : SV_Target {
  float4 c = shadePixel(i);
  if ((misc.z & 0x10000) != 0) {
    uint h = shadowCfg.z * 2654435761u;
    return float4((float)(h & 255) / 255.0, (float)((h >> 8) & 255) / 255.0,
                  (float)((h >> 16) & 255) / 255.0, 1.0);
  }
  return c;
}

// The shadow caster's penumbra strength (0 a hard caster) and its 24-bit depth.
uint casterStrength(float4 c) { return (uint)round(saturate(c.g) * 255.0); }
uint casterDepth(PSIn i) {
  float depth = (shadowCfg.y & 2) != 0 ? i.wdepth : i.pos.z;
  return (uint)(saturate(depth) * 16777215.0);
}
uint softPenumbra(uint s, uint d, uint zs) {
  return (uint)clamp((float)s / (shadowAtt.x + shadowAtt.y * ((float)d / (float)zs)), 0.0, 255.0);
}

#ifdef SHADOW_PASS
// Slot 1: some HLSL compilers refuse a pixel shader's UAV in slot 0, a render target's slot.
RWTexture2D<uint> shadowBuf : register(u1);

// Map words are depth << 8 | penumbra: a closer hard caster lowers the depth, a closer soft
// caster the penumbra; compare-exchange keeps concurrent pixels apart, 32 tries at most.
void psShadow(PSIn i) {
  float4 c = shadePixel(i);
  uint s = casterStrength(c);
  uint d = casterDepth(i);
  uint2 p = uint2(i.pos.xy);
  uint old = shadowBuf[p];
  // The loop ends on words read from the map, which the compiler must be told it may.
  [allow_uav_condition] for (uint t = 0; t < 32; t++) {
    uint zs = old >> 8;
    uint ss = old & 255;
    if (d >= zs) break;
    uint word = (d << 8) | ss;
    if (s != 0) {
      uint s2 = softPenumbra(s, d, zs);
      if (s2 >= ss) break;
      word = (zs << 8) | s2;
    }
    uint seen;
    InterlockedCompareExchange(shadowBuf[p], old, word, seen);
    if (seen == old) break;
    old = seen;
  }
}
#endif

#ifdef SHADOW_PLANES
Texture2D<float> zPlane : register(t5);
Texture2D<float> sPlane : register(t6);
Texture2D<uint4> packedMap : register(t7);

float psShadowHard(PSIn i) : SV_Target {
  float4 c = shadePixel(i);
  if (casterStrength(c) != 0) discard;
  return (float)casterDepth(i);
}

float psShadowSoft(PSIn i) : SV_Target {
  float4 c = shadePixel(i);
  uint s = casterStrength(c);
  uint d = casterDepth(i);
  uint zs = (uint)zPlane.Load(int3(int2(i.pos.xy), 0));
  if (s == 0 || d >= zs) discard;
  return (float)softPenumbra(s, d, zs);
}

struct PlanePair {
  float z : SV_Target0;
  float s : SV_Target1;
};

PlanePair psUnpackPlanes(float4 pos : SV_Position) {
  uint4 b = packedMap.Load(int3(int2(pos.xy), 0));
  PlanePair o;
  o.z = (float)(b.g | (b.b << 8) | (b.a << 16));
  o.s = (float)b.r;
  return o;
}

uint4 psPackPlanes(float4 pos : SV_Position) : SV_Target {
  uint z = (uint)zPlane.Load(int3(int2(pos.xy), 0));
  uint s = (uint)sPlane.Load(int3(int2(pos.xy), 0));
  return uint4(s, z & 255, (z >> 8) & 255, z >> 16);
}
#endif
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
  float2 clip : SV_ClipDistance0;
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
  res.clip = float2(-position.z, position.z + position.w);
  res.color = min(abs(float4(m[8], m[9], m[10], m[11])), 1.0);
  res.tc01 = float4(m[12], m[13], m[14], m[15]);
  res.tc2w = float4(m[22], m[23], m[16], 0.0);
  res.quat = float4(m[4], m[5], m[6], m[7]);
  res.view = float4(m[18], m[19], m[20], 0.0);
  return res;
}
)";

// Joins the halves around a body that only returns, giving a complete shader; neither half
// compiles alone, as the brace opened by the first is closed by the second. With vsMisc.x 0 the
// output is fixed: m[3] stays 1, so position is (0, 0, 0, 1), depth is vp.y and the clip distances
// are 0 and 1, which clip nothing. Otherwise each outSem word names four slots of m, one per byte
// from the lowest: 0x03020100 sends x, y, z, w to m[0] to m[3], the position. Slots named twice
// keep the later value.
std::string vsPicaTemplate() { return std::string(kVsPrologue) + "    return;\n" + kVsEpilogue; }

}  // namespace pica
