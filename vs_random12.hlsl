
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
          ip = (((bools.x >> 5) & 1) == 1) ? 3 : 1;
        } break;
        case 1: {
          { float4 t = c[34].zxyw; cmpx = t.x >= 0; cmpy = t.w >= 0;
          o[12].w = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).w;
          }
          ip = 3;
        } break;
        case 3: {
          aL = iu[1].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 35; fRet[at] = 35; fLoop[at] = 1; fStart[at] = 4; fRep[at] = iu[1].x; fInc[at] = iu[1].z; sp = sp + 1; }
          ip = 4;
        } break;
        case 4: {
          aL = iu[0].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 29; fRet[at] = 29; fLoop[at] = 1; fStart[at] = 5; fRep[at] = iu[0].x; fInc[at] = iu[0].z; sp = sp + 1; }
          ip = 5;
        } break;
        case 5: {
          o[7].w = (float4(1.0, (-v[9].xzwy).y * (v[12].zzwx).y, (-v[9].xzwy).z, (v[12].zzwx).w)).w;
          aL = iu[1].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 14; fRet[at] = 14; fLoop[at] = 1; fStart[at] = 7; fRep[at] = iu[1].x; fInc[at] = iu[1].z; sp = sp + 1; }
          ip = 7;
        } break;
        case 7: {
          o[5].y = (float4(1.0, (v[3].yzyx).y * (c[92].yyxw).y, (v[3].yzyx).z, (c[92].yyxw).w)).y;
          r[14].yzw = (log2((v[11].xzxx).x).xxxx).yzw;
          r[7].xyw = (pmax(c[90].wzzy, -r[13].wzzy)).xyw;
          r[0].xz = (rsqrt((-c[4].xzwx).x).xxxx).xz;
          if ((cmpy == false)) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 13;
        } break;
        case 13: {
          r[13].xw = (rsqrt((-c[78].ywzy).x).xxxx).xw;
          ip = 14;
        } break;
        case 14: {
          if ((cmpx == true)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 17; fRet[at] = 23; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 15;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 23; fRet[at] = 23; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 17;
          }
        } break;
        case 15: {
          r[12].xzw = (float4((v[4].yzxx) >= (-r[9].xzyy))).xzw;
          o[8].xzw = (float4(1.0, (-v[0].yywy).y * (r[8].yzwx).y, (-v[0].yywy).z, (r[8].yzwx).w)).xzw;
          ip = 17;
        } break;
        case 17: {
          o[12].xzw = (pmul(r[5].zzxx, r[0].wwxx) + c[65].zywz).xzw;
          r[4].xw = (float4((-v[4].wzxz) < (r[7].ywyz))).xw;
          o[10].xyz = (-r[9].yyxx + r[11].wwzx).xyz;
          o[0].yw = ((dot3(-c[35].wwww, -v[13].zyyx) + (-v[13].zyyx).w).xxxx).yw;
          o[10].yzw = ((dot3(c[59].zywx, r[3].xxyz) + (r[3].xxyz).w).xxxx).yzw;
          o[7].xyz = (float4((r[2].wxxz) >= (v[2].zyzw))).xyz;
          ip = 23;
        } break;
        case 23: {
          aL = iu[3].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 27; fRet[at] = 27; fLoop[at] = 1; fStart[at] = 24; fRep[at] = iu[3].x; fInc[at] = iu[3].z; sp = sp + 1; }
          ip = 24;
        } break;
        case 24: {
          r[2].xw = (pmin(-v[9].xxwx, r[6].zwyz)).xw;
          if ((cmpx == false)) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 26;
        } break;
        case 26: {
          o[5].xy = (floor(v[12].ywzy)).xy;
          ip = 27;
        } break;
        case 27: {
          if ((cmpx == false)) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 28;
        } break;
        case 28: {
          o[0].w = (float4(1.0, (-r[0].xwyy).y * (-v[10].xzyz).y, (-r[0].xwyy).z, (-v[10].xzyz).w)).w;
          ip = 29;
        } break;
        case 29: {
          r[8].yzw = (log2((c[58].ywxz).x).xxxx).yzw;
          r[15].xz = (float4((-v[13].xyyz) < (r[12].yxzx))).xz;
          o[15].yz = (floor(v[8].wyzy)).yz;
          o[11].yw = (exp2((r[0].xwxy).x).xxxx).yw;
          if ((cmpx == false)) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 34;
        } break;
        case 34: {
          o[7].y = ((dot3(-c[73].ywzw, r[3].xxzx) + (r[3].xxzx).w).xxxx).y;
          ip = 35;
        } break;
        case 35: {
          aL = iu[0].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 40; fRet[at] = 40; fLoop[at] = 1; fStart[at] = 36; fRep[at] = iu[0].x; fInc[at] = iu[0].z; sp = sp + 1; }
          ip = 36;
        } break;
        case 36: {
          if (((cmpx == true) || (cmpy == false))) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 47; fRet[at] = 37; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 44;
          } else ip = 37;
        } break;
        case 37: {
          o[5].xz = (pmul(r[3].yxyz, v[9].xyxy) + c[56].wwzy).xz;
          if ((cmpy == true)) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 39;
        } break;
        case 39: {
          r[2].yzw = (float4((r[13].yzwx) >= (-v[15].xywy))).yzw;
          ip = 40;
        } break;
        case 40: {
          ip = (((bools.x >> 2) & 1) == 0) ? 42 : 41;
        } break;
        case 41: {
          ip = 42;
        } break;
        case 42: {
          r[0].yzw = (dot3(v[2].xzwz, v[8].zzyx).xxxx).yzw;
          done = true;
        } break;
        case 44: {
          o[8].yw = (pmul(v[3].xxxz, v[3].xywx) + v[5].zyzw).yw;
          r[1].w = (pmax(-r[5].ywzw, r[0].yyzw)).w;
          o[15].xzw = (float4(1.0, (v[12].zzxx).y * (v[9].wwxx).y, (v[12].zzxx).z, (v[9].wwxx).w)).xzw;
          ip = 47;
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
