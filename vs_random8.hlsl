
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
          ip = (cmpy == true) ? 4 : 1;
        } break;
        case 1: {
          o[5].yw = (dot4(v[5].zzzy, r[2].zyzw).xxxx).yw;
          r[11].xyz = (rsqrt((r[12].xwww).x).xxxx).xyz;
          o[15].xzw = (c[2].ywzw + r[6].zzxy).xzw;
          ip = 4;
        } break;
        case 4: {
          ip = (((bools.x >> 1) & 1) == 0) ? 7 : 5;
        } break;
        case 5: {
          a0y = (int)(c[95].zwzz).y;
          r[9].w = (pmax(c[86].zzzw, r[10].yxzw)).w;
          ip = 7;
        } break;
        case 7: {
          if (((bools.x >> 3) & 1)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 63; fRet[at] = 64; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 8;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 64; fRet[at] = 64; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 63;
          }
        } break;
        case 8: {
          if (((cmpx == false) && (cmpy == false))) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 36; fRet[at] = 40; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 9;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 40; fRet[at] = 40; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 36;
          }
        } break;
        case 9: {
          r[4].yw = (float4(1.0, (r[2].zzzy).y * (v[7].zyzw).y, (r[2].zzzy).z, (v[7].zyzw).w)).yw;
          ip = (cmpy == false) ? 12 : 11;
        } break;
        case 11: {
          r[3].w = (float4((r[5].yyxw) < (r[4].xxyw))).w;
          ip = 12;
        } break;
        case 12: {
          r[14].yz = (pmul(r[12].yzzw, c[81].yyxy) + r[9].wzwz).yz;
          if (((bools.x >> 6) & 1)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 16; fRet[at] = 18; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 14;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 18; fRet[at] = 18; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 16;
          }
        } break;
        case 14: {
          o[7].yz = (exp2((c[48].ywwz).x).xxxx).yz;
          ip = 16;
        } break;
        case 16: {
          o[13].zw = (float4((r[11].zxzx) < (r[9].wyzz))).zw;
          o[12].yzw = (rsqrt((c[42].zxyz).x).xxxx).yzw;
          ip = 18;
        } break;
        case 18: {
          aL = iu[0].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 25; fRet[at] = 25; fLoop[at] = 1; fStart[at] = 19; fRep[at] = iu[0].x; fInc[at] = iu[0].z; sp = sp + 1; }
          ip = 19;
        } break;
        case 19: {
          o[13].yz = (floor(c[60].ywzy)).yz;
          o[7].y = (float4(1.0, (r[6].yyxz).y * (r[15].zxzz).y, (r[6].yyxz).z, (r[15].zxzz).w)).y;
          r[14].xzw = (float4((v[10].yzyw) >= (r[2].yzxx))).xzw;
          cmpx = (-r[0].yxxw).x <= (r[13].yzxz).x;
          cmpy = (-r[0].yxxw).y < (r[13].yzxz).y;
          o[0].xz = (r[0].yxyw + v[8].xwzz).xz;
          o[2].xy = (-r[3].zxzy).xy;
          ip = 25;
        } break;
        case 25: {
          if ((cmpy == false)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 32; fRet[at] = 36; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 26;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 36; fRet[at] = 36; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 32;
          }
        } break;
        case 26: {
          o[9].w = (rsqrt((r[3].yyxw).x).xxxx).w;
          r[9].xyw = (float4((r[9].xzwy) < (-r[11].zwww))).xyw;
          r[2].zw = (rsqrt((-c[7].xwwx).x).xxxx).zw;
          o[15].z = (pmax(v[4].xyyw, -v[11].zyyy)).z;
          r[2].w = (pmul(v[14].xxyy, -r[13].zyyx)).w;
          o[8].zw = (dot4(v[15].zwwy, -r[11].xzxz).xxxx).zw;
          ip = 32;
        } break;
        case 32: {
          r[8].w = ((dot3(v[4].zxzy, c[55].xxwy) + (c[55].xxwy).w).xxxx).w;
          o[13].yz = (float4((r[12].ywwz) < (-c[30].xxyw))).yz;
          r[10].y = (pmul(v[10].ywzy, -c[51].wyyz) + r[14].wxyx).y;
          o[5].yz = (pmul(v[1].ywwz, -r[6].xxyw) + c[61].wzxz).yz;
          ip = 36;
        } break;
        case 36: {
          o[8].w = (dot3(c[89].yyxw, r[11].xxyw).xxxx).w;
          if (((cmpx == true) && (cmpy == true))) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 39; fRet[at] = 40; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 38;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 40; fRet[at] = 40; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 39;
          }
        } break;
        case 38: {
          r[3].x = (float4((c[80].wywx) >= (r[14].wxwx))).x;
          ip = 39;
        } break;
        case 39: {
          cmpx = (r[11].xyww).x >= (r[0].yyyz).x;
          cmpy = true || (r[11].xyww).y == (r[0].yyyz).y;
          ip = 40;
        } break;
        case 40: {
          if (((bools.x >> 15) & 1)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 49; fRet[at] = 58; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 41;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 58; fRet[at] = 58; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 49;
          }
        } break;
        case 41: {
          ip = (cmpx == false) ? 43 : 42;
        } break;
        case 42: {
          o[13].x = (float4((-v[10].zxyx) >= (r[3].xxyx))).x;
          ip = 43;
        } break;
        case 43: {
          if (((bools.x >> 3) & 1)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 46; fRet[at] = 47; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 44;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 47; fRet[at] = 47; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 46;
          }
        } break;
        case 44: {
          o[14].xyw = (pmul(r[3].xxwz, r[0].xyxz) + c[84].xwzw).xyw;
          ip = 46;
        } break;
        case 46: {
          r[15].xzw = (dot3(c[58].yzyw, v[15].yzxx).xxxx).xzw;
          ip = 47;
        } break;
        case 47: {
          r[15].w = (dot4(v[11].yxzw, r[15].wwzw).xxxx).w;
          ip = 49;
        } break;
        case 49: {
          aL = iu[1].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 54; fRet[at] = 54; fLoop[at] = 1; fStart[at] = 50; fRep[at] = iu[1].x; fInc[at] = iu[1].z; sp = sp + 1; }
          ip = 50;
        } break;
        case 50: {
          r[10].w = (rsqrt((r[2].zzzw).x).xxxx).w;
          { float4 t = -r[6].zxyx; cmpx = t.x >= 0; cmpy = t.w >= 0;
          r[6].x = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).x;
          }
          if (((cmpx == true) || (cmpy == true))) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 53;
        } break;
        case 53: {
          ip = 54;
        } break;
        case 54: {
          r[10].xz = (float4((-v[12].wxxy) < (v[1].wywx))).xz;
          r[12].z = (-v[15].xxwy + r[11].wyyw).z;
          o[14].z = (float4((r[2].xyyw) >= (-v[6].zyyy))).z;
          r[13].xyz = (rsqrt((-v[1].zzxw).x).xxxx).xyz;
          ip = 58;
        } break;
        case 58: {
          r[10].yz = (float4((r[4].ywwz) < (-v[11].xxyw))).yz;
          if (((bools.x >> 10) & 1)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 61; fRet[at] = 62; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 60;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 62; fRet[at] = 62; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 61;
          }
        } break;
        case 60: {
          r[14].z = ((dot3(-c[45].xzzz, v[11].yxzw) + (v[11].yxzw).w).xxxx).z;
          ip = 61;
        } break;
        case 61: {
          r[5].y = (c[64].zwxz + v[4].wyww).y;
          ip = 62;
        } break;
        case 62: {
          if ((cmpx == false)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 67; fRet[at] = 63; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 66;
          } else ip = 63;
        } break;
        case 63: {
          if (((bools.x >> 6) & 1)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 71; fRet[at] = 64; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 67;
          } else ip = 64;
        } break;
        case 64: {
          r[5].xw = (pmul(v[10].xxwx, v[13].wwyy)).xw;
          done = true;
        } break;
        case 66: {
          r[2].yz = (dot3(r[7].zwwy, v[4].xzzx).xxxx).yz;
          ip = 67;
        } break;
        case 67: {
          r[5].zw = (float4((v[0].zxzx) >= (r[14].wyzz))).zw;
          o[4].yw = (rsqrt((-r[10].zwyx).x).xxxx).yw;
          r[12].zw = (floor(v[2].zwwy)).zw;
          ip = 71;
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
