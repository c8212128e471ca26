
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
          if (((cmpx == true) || (cmpy == false))) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 32; fRet[at] = 74; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 1;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 74; fRet[at] = 74; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 32;
          }
        } break;
        case 1: {
          ip = ((cmpx == false) && (cmpy == false)) ? 3 : 2;
        } break;
        case 2: {
          ip = 3;
        } break;
        case 3: {
          a0x = (int)(c[92].yxwy).x;
          a0y = (int)(c[92].yxwy).y;
          o[7].xy = (float4((r[8].zyxx) < (v[14].wyxz))).xy;
          o[12].yzw = (float4((r[2].wxwz) >= (-v[9].zyyz))).yzw;
          if (((cmpx == true) && (cmpy == true))) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 11; fRet[at] = 31; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 7;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 31; fRet[at] = 31; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 11;
          }
        } break;
        case 7: {
          o[14].xyw = (float4(1.0, (c[84].yyxw).y * (v[2].xwwz).y, (c[84].yyxw).z, (v[2].xwwz).w)).xyw;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 77; fRet[at] = 9; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
          ip = 75;
        } break;
        case 9: {
          r[14].yw = (exp2((c[34].zywx).x).xxxx).yw;
          r[0].xyzw = (floor(-v[12].ywxx)).xyzw;
          ip = 11;
        } break;
        case 11: {
          aL = iu[1].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 19; fRet[at] = 19; fLoop[at] = 1; fStart[at] = 12; fRep[at] = iu[1].x; fInc[at] = iu[1].z; sp = sp + 1; }
          ip = 12;
        } break;
        case 12: {
          r[7].xyzw = (float4(1.0, (-c[1].zwyz).y * (-r[14].xxww).y, (-c[1].zwyz).z, (-r[14].xxww).w)).xyzw;
          o[8].y = (pmul(v[2].zywz, r[4].yxwy)).y;
          r[12].w = ((dot3(-r[9].yxxy, -v[3].xwzz) + (-v[3].xwzz).w).xxxx).w;
          r[14].yzw = (rsqrt((-v[0].xwzz).x).xxxx).yzw;
          if (((cmpx == true) && (cmpy == true))) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 18;
        } break;
        case 18: {
          o[3].xw = (rsqrt((c[41].zyww).x).xxxx).xw;
          ip = 19;
        } break;
        case 19: {
          o[14].xyw = (float4(1.0, (r[12].xxwx).y * (r[14].wwwy).y, (r[12].xxwx).z, (r[14].wwwy).w)).xyw;
          ip = ((cmpx == false) || (cmpy == false)) ? 22 : 21;
        } break;
        case 21: {
          o[2].xy = (pmul(v[8].xxzz, v[10].wyyw) + v[9].wyyy).xy;
          ip = 22;
        } break;
        case 22: {
          aL = iu[1].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 30; fRet[at] = 30; fLoop[at] = 1; fStart[at] = 23; fRep[at] = iu[1].x; fInc[at] = iu[1].z; sp = sp + 1; }
          ip = 23;
        } break;
        case 23: {
          r[12].z = (float4(1.0, (v[7].wzyw).y * (c[20].wwyy).y, (v[7].wzyw).z, (c[20].wwyy).w)).z;
          o[14].y = (rsqrt((c[73].yxzw).x).xxxx).y;
          r[8].yw = (floor(r[12].zywx)).yw;
          r[7].yzw = (float4(1.0, (-r[15].xwzz).y * (r[5].xwww).y, (-r[15].xwzz).z, (r[5].xwww).w)).yzw;
          r[13].xyzw = (float4((-c[85].zwyz) < (-r[8].xxww))).xyzw;
          if ((cmpy == false)) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 29;
        } break;
        case 29: {
          r[14].z = (floor(v[8].yyzz)).z;
          ip = 30;
        } break;
        case 30: {
          ip = 31;
        } break;
        case 31: {
          o[12].xzw = (float4(1.0, (v[7].wwxy).y * (-r[5].zwyz).y, (v[7].wwxy).z, (-r[5].zwyz).w)).xzw;
          ip = 32;
        } break;
        case 32: {
          aL = iu[2].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 41; fRet[at] = 41; fLoop[at] = 1; fStart[at] = 33; fRep[at] = iu[2].x; fInc[at] = iu[2].z; sp = sp + 1; }
          ip = 33;
        } break;
        case 33: {
          ip = (((bools.x >> 0) & 1) == 1) ? 37 : 34;
        } break;
        case 34: {
          o[9].yz = (float4((v[12].xwxx) >= (r[5].wwwy))).yz;
          r[11].zw = ((dot3(c[91].zxyx, -v[2].wzyx) + (-v[2].wzyx).w).xxxx).zw;
          o[10].xyw = (float4((r[11].zwyz) < (r[15].xwzz))).xyw;
          ip = 37;
        } break;
        case 37: {
          o[4].xy = (log2((c[82].wyww).x).xxxx).xy;
          { float4 t = -v[8].yxxy; cmpx = t.x >= 0; cmpy = t.w >= 0;
          r[15].w = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).w;
          }
          if (((cmpx == true) && (cmpy == true))) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 40;
        } break;
        case 40: {
          o[9].xyz = (dot3(r[15].wywx, v[6].xwww).xxxx).xyz;
          ip = 41;
        } break;
        case 41: {
          ip = ((cmpx == false) || (cmpy == false)) ? 43 : 42;
        } break;
        case 42: {
          r[3].yzw = (floor(-v[1].xwzz)).yzw;
          ip = 43;
        } break;
        case 43: {
          o[13].xyzw = (pmul(v[4].xwxz, -c[3].wyyw) + -v[13].xyxw).xyzw;
          cmpx = true || (c[4].zywx).x == (v[15].xwzz).x;
          cmpy = (c[4].zywx).y >= (v[15].xwzz).y;
          { float4 t = r[3].wxyz; cmpx = t.x >= 0; cmpy = t.w >= 0;
          o[8].yz = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).yz;
          }
          if ((cmpy == true)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 67; fRet[at] = 74; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 47;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 74; fRet[at] = 74; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 67;
          }
        } break;
        case 47: {
          o[14].xzw = (floor(v[13].zwyx)).xzw;
          aL = iu[3].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 55; fRet[at] = 55; fLoop[at] = 1; fStart[at] = 49; fRep[at] = iu[3].x; fInc[at] = iu[3].z; sp = sp + 1; }
          ip = 49;
        } break;
        case 49: {
          o[15].z = ((1.0 / (v[12].ywww).x).xxxx).z;
          r[1].xyw = (float4(1.0, (r[5].zyyx).y * (v[8].yxwz).y, (r[5].zyyx).z, (v[8].yxwz).w)).xyw;
          r[10].xw = (float4(1.0, (r[5].zwyw).y * (-r[3].xxyw).y, (r[5].zwyw).z, (-r[3].xxyw).w)).xw;
          r[7].xw = (float4((c[58].zwyw) < (-r[8].xxyw))).xw;
          o[14].xyzw = (pmul(-r[1].wyww, -c[5].wwzx) + -r[7].xyzw).xyzw;
          ip = 55;
        } break;
        case 55: {
          o[11].xyzw = (float4(1.0, (-v[15].zwyz).y * (-v[15].xxww).y, (-v[15].zwyz).z, (-v[15].xxww).w)).xyzw;
          o[4].yw = (float4((v[9].yyzy) >= (r[2].wzxx))).yw;
          if (((cmpx == true) || (cmpy == false))) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 64; fRet[at] = 67; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 58;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 67; fRet[at] = 67; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 64;
          }
        } break;
        case 58: {
          o[8].xyw = (float4(1.0, (v[13].xxzx).y * (v[4].xyyy).y, (v[13].xxzx).z, (v[4].xyyy).w)).xyw;
          r[7].w = ((dot3(v[9].yxzy, c[50].ywzw) + (c[50].ywzw).w).xxxx).w;
          { float4 t = c[95].ywyw; cmpx = t.x >= 0; cmpy = t.w >= 0;
          r[7].xzw = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).xzw;
          }
          o[11].zw = (v[2].zwyz).zw;
          o[13].xyzw = ((dot3(-c[72].zwyz, -v[3].xxww) + (-v[3].xxww).w).xxxx).xyzw;
          r[1].yw = (dot3(r[0].zywx, v[11].xwzz).xxxx).yw;
          ip = 64;
        } break;
        case 64: {
          r[11].z = (pmul(-v[15].yyxz, v[2].xwxz) + -c[48].yyyx).z;
          r[11].x = (log2((v[11].zywz).x).xxxx).x;
          r[14].xyz = (pmul(c[1].wywx, r[2].xwww)).xyz;
          ip = 67;
        } break;
        case 67: {
          o[12].yz = (pmul(v[4].xwxx, r[15].wwwy) + v[2].xyxz).yz;
          ip = (((bools.x >> 13) & 1) == 1) ? 72 : 69;
        } break;
        case 69: {
          r[5].yz = (pmax(v[5].wyyy, v[10].wyzx)).yz;
          o[1].yzw = (float4((r[6].wyxw) < (c[5].ywwz))).yzw;
          a0x = (int)(-c[95].zywy).x;
          a0y = (int)(-c[95].zywy).y;
          ip = 72;
        } break;
        case 72: {
          { float4 t = v[1].zxyx; cmpx = t.x >= 0; cmpy = t.w >= 0;
          r[5].y = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).y;
          }
          o[6].yz = (dot3(c[70].xzwz, -r[6].ywxz).xxxx).yz;
          ip = 74;
        } break;
        case 74: {
          done = true;
        } break;
        case 75: {
          r[8].z = (r[3].yxyz).z;
          r[8].xyzw = (pmul(r[10].xwxz, -v[2].wyyw) + -c[13].xyxw).xyzw;
          ip = 77;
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
