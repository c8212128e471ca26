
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
  float4 a0 : ATTR0; float4 a1 : ATTR1; float4 a2 : ATTR2; float4 a3 : ATTR3;
  float4 a4 : ATTR4; float4 a5 : ATTR5; float4 a6 : ATTR6; float4 a7 : ATTR7;
  float4 a8 : ATTR8; float4 a9 : ATTR9; float4 a10 : ATTR10; float4 a11 : ATTR11;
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
// A product of two numbers that comes out NaN (zero times infinity) is zero on the PICA.
float4 pmul(float4 a, float4 b) {
  float4 m = a * b;
  [unroll] for (int k = 0; k < 4; k++) {
    if (isnan(m[k]) && !isnan(a[k]) && !isnan(b[k])) m[k] = 0.0;
  }
  return m;
}
float dot3(float4 a, float4 b) {
  float4 m = pmul(a, b);
  return m.x + m.y + m.z;
}
float dot4(float4 a, float4 b) {
  float4 m = pmul(a, b);
  return m.x + m.y + m.z + m.w;
}
// A failed comparison (also with NaN) takes b.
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
    int ip = iu[0].w;
    int sp = 0;
    bool done = false;
    int fEnd[8], fRet[8], fStart[8];
    int fRep[8], fInc[8];
    int fLoop[8];
    [unroll] for (int fi = 0; fi < 8; fi++) { fEnd[fi] = -1; fRet[fi] = 0; fLoop[fi] = 0; fStart[fi] = 0; fRep[fi] = 0; fInc[fi] = 0; }
    [loop] for (int guard = 0; guard < 4096; guard++) {
        [unroll] for (int fr = 0; fr < 3; fr++) {  // frames that end here (several can end at once)
          int top = max(sp - 1, 0);
          if (sp > 0 && ip == fEnd[top]) {
            bool again = false;
            if (fLoop[top] != 0) {
              aL = aL + fInc[top];
              if (fRep[top] != 0) { fRep[top] = fRep[top] - 1; ip = fStart[top]; again = true; }
            }
            if (!again) { ip = fRet[top]; sp = sp - 1; }
          }
        }
        switch (ip) {
        case 0: {
          ip = (((bools.x >> 7) & 1) == 1) ? 2 : 1;
        } break;
        case 1: {
          r[0].xyzw = (v[0].xyzw + v[1].xyzw).xyzw;
          ip = 2;
        } break;
        case 2: {
          r[0].xyzw = (v[0].xyzw + v[1].xyzw).xyzw;
          r[0].xyzw = (v[0].xyzw + v[1].xyzw).xyzw;
          ip = 4;
        } break;
        default: done = true; break;
        }
        if (done) break;
    }

}
VSOutP vsPica(VSInP i) {
  float4 v[16];
  float4 r[16];
  float4 o[16];
  [unroll] for (int q = 0; q < 16; q++) {
    v[q] = float4(0.0, 0.0, 0.0, 1.0);
    r[q] = float4(0.0, 0.0, 0.0, 0.0);
    o[q] = float4(0.0, 0.0, 0.0, 0.0);
  }
  float4 attrs[12] = {i.a0, i.a1, i.a2, i.a3, i.a4, i.a5, i.a6, i.a7, i.a8, i.a9, i.a10, i.a11};
  [unroll] for (int a = 0; a < 12; a++) {
    if (a < (int)vsMisc.y) v[inRegs[a].x & 15] = attrs[a];
  }
  int a0x = 0;
  int a0y = 0;
  int aL = 0;
  bool cmpx = false;
  bool cmpy = false;
  body(v, r, o, a0x, a0y, aL, cmpx, cmpy);
  // Output slots to meanings; code 31 takes components that mean nothing.
  float m[32];
  [unroll] for (int z = 0; z < 32; z++) m[z] = 0.0;
  m[3] = 1.0;
  [unroll] for (int k = 0; k < 7; k++) {
    if (k < (int)vsMisc.x) {
      float4 val = o[outRegs[k].x & 15];
      uint sem = outSem[k].x;
      m[sem & 0x1F] = val.x;
      m[(sem >> 8) & 0x1F] = val.y;
      m[(sem >> 16) & 0x1F] = val.z;
      m[(sem >> 24) & 0x1F] = val.w;
    }
  }
  float4 position = float4(m[0], m[1], m[2], m[3]);
  VSOutP p;
  float z = position.z * vp.x + vp.y * position.w;
  p.pos = float4(position.x, position.y, z, position.w);
  p.color = min(abs(float4(m[8], m[9], m[10], m[11])), 1.0);
  p.tc01 = float4(m[12], m[13], m[14], m[15]);
  p.tc2w = float4(m[22], m[23], m[16], 0.0);
  p.quat = float4(m[4], m[5], m[6], m[7]);
  p.view = float4(m[18], m[19], m[20], 0.0);
  p.wdepth = z;
  p.clip = float2(-position.z, position.z + position.w);
  return p;
}
