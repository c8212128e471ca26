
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
          if ((cmpx == true)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 2; fRet[at] = 79; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 1;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 79; fRet[at] = 79; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 2;
          }
        } break;
        case 1: {
          r[15].xw = (pmax(-v[3].yzwz, r[14].zxzy)).xw;
          ip = 2;
        } break;
        case 2: {
          aL = iu[1].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 43; fRet[at] = 43; fLoop[at] = 1; fStart[at] = 3; fRep[at] = iu[1].x; fInc[at] = iu[1].z; sp = sp + 1; }
          ip = 3;
        } break;
        case 3: {
          aL = iu[1].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 11; fRet[at] = 11; fLoop[at] = 1; fStart[at] = 4; fRep[at] = iu[1].x; fInc[at] = iu[1].z; sp = sp + 1; }
          ip = 4;
        } break;
        case 4: {
          o[2].xyz = (exp2((v[11].zwxz).x).xxxx).xyz;
          r[8].z = ((dot3(r[14].xxyz, v[5].xwxy) + (v[5].xwxy).w).xxxx).z;
          r[1].xyz = ((1.0 / (c[86].wxyz).x).xxxx).xyz;
          cmpx = true || (r[7].zwzx).x == (v[5].yzzw).x;
          cmpy = (r[7].zwzx).y <= (v[5].yzzw).y;
          r[13].zw = ((dot3(r[6].yzzy, r[3].xxyw) + (r[3].xxyw).w).xxxx).zw;
          r[7].xyz = (dot4(v[1].yyzw, v[13].wzwx).xxxx).xyz;
          ip = 11;
        } break;
        case 11: {
          if ((cmpy == false)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 15; fRet[at] = 20; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 12;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 20; fRet[at] = 20; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 15;
          }
        } break;
        case 12: {
          { float4 t = -v[12].zyyw; cmpx = t.x >= 0; cmpy = t.w >= 0;
          r[9].w = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).w;
          }
          r[8].xyw = ((1.0 / (r[6].xyxw).x).xxxx).xyw;
          o[12].xyw = (pmul(v[9].xxxw, -v[8].zywx)).xyw;
          ip = 15;
        } break;
        case 15: {
          o[7].xyzw = (floor(c[94].zyww)).xyzw;
          o[0].yz = (float4((-r[9].xzwx) < (v[2].yzyy))).yz;
          o[13].w = (float4((v[1].zwxz) >= (-r[2].yyxy))).w;
          o[0].yw = (dot4(-c[30].wyxz, -r[5].wxxz).xxxx).yw;
          ip = 20;
        } break;
        case 20: {
          if (((bools.x >> 13) & 1)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 27; fRet[at] = 33; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 21;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 33; fRet[at] = 33; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 27;
          }
        } break;
        case 21: {
          r[6].yz = (float4(1.0, (v[15].yxwz).y * (r[0].yxwz).y, (v[15].yxwz).z, (r[0].yxwz).w)).yz;
          o[1].zw = (float4((r[4].xzyz) >= (-v[8].xzzx))).zw;
          o[1].xy = (dot4(c[90].zyww, r[14].yxxy).xxxx).xy;
          o[13].yzw = (r[4].wzyz + r[11].wwwy).yzw;
          r[1].yzw = (log2((r[1].yyzz).x).xxxx).yzw;
          r[13].yw = ((dot3(v[14].ywxz, v[8].xxxx) + (v[8].xxxx).w).xxxx).yw;
          ip = 27;
        } break;
        case 27: {
          o[4].xzw = (float4((r[4].yxwx) >= (v[14].wwxz))).xzw;
          r[9].yzw = ((dot3(v[14].xwzy, r[4].xzzy) + (r[4].xzzy).w).xxxx).yzw;
          o[4].z = (-c[51].zzzz).z;
          r[12].z = (pmul(c[25].wwww, v[8].zwzy)).z;
          o[13].x = ((1.0 / (-r[2].yzzy).x).xxxx).x;
          o[14].xyzw = (pmin(c[21].yxzw, v[0].xzzy)).xyzw;
          ip = 33;
        } break;
        case 33: {
          aL = iu[1].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 41; fRet[at] = 41; fLoop[at] = 1; fStart[at] = 34; fRep[at] = iu[1].x; fInc[at] = iu[1].z; sp = sp + 1; }
          ip = 34;
        } break;
        case 34: {
          o[1].xyz = (dot3(c[78].xwyz, v[2].zzyw).xxxx).xyz;
          o[4].xy = (pmul(-c[5].wzyz, r[7].xzxz)).xy;
          r[5].yw = (float4((v[6].xzyx) < (-r[12].yxww))).yw;
          cmpx = (r[4].xzyy).x <= (r[5].ywxw).x;
          cmpy = (r[4].xzyy).y >= (r[5].ywxw).y;
          ip = 41;
        } break;
        case 41: {
          o[10].yzw = (pmin(-v[0].yyxw, r[8].xywx)).yzw;
          ip = 43;
        } break;
        case 43: {
          o[5].xyz = (floor(v[15].xwyz)).xyz;
          ip = (((bools.x >> 9) & 1) == 0) ? 48 : 45;
        } break;
        case 45: {
          o[11].yw = (dot4(-r[7].wyxz, -v[4].wxxz).xxxx).yw;
          { float4 t = v[10].zzyy; cmpx = t.x >= 0; cmpy = t.w >= 0;
          o[2].xzw = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).xzw;
          }
          o[7].xy = (float4((r[9].wxzy) < (-r[3].zyxy))).xy;
          ip = 48;
        } break;
        case 48: {
          if (((bools.x >> 4) & 1)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 59; fRet[at] = 65; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 49;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 65; fRet[at] = 65; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 59;
          }
        } break;
        case 49: {
          ip = (cmpx == true) ? 51 : 50;
        } break;
        case 50: {
          o[0].yz = (pmul(-v[7].zwxw, r[14].xxyw) + r[1].wyxx).yz;
          ip = 51;
        } break;
        case 51: {
          r[0].xy = (pmul(r[11].wxww, r[7].yyxx)).xy;
          r[3].z = (floor(r[12].zzyz)).z;
          if ((cmpx == false)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 57; fRet[at] = 59; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 54;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 59; fRet[at] = 59; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 57;
          }
        } break;
        case 54: {
          o[5].yw = (float4(1.0, (-v[10].wyxz).y * (-r[13].wxxz).y, (-v[10].wyxz).z, (-r[13].wxxz).w)).yw;
          o[0].xyz = (pmul(r[5].xwyz, v[5].zzyw) + v[3].xxyx).xyz;
          ip = 57;
        } break;
        case 57: {
          o[3].xyw = (rsqrt((v[9].xxxw).x).xxxx).xyw;
          { float4 t = r[9].wxyz; cmpx = t.x >= 0; cmpy = t.w >= 0;
          r[11].xyz = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).xyz;
          }
          ip = 59;
        } break;
        case 59: {
          o[9].yz = (float4((-r[2].xzwx) < (v[2].yzyy))).yz;
          r[10].xw = ((1.0 / (r[6].zxwz).x).xxxx).xw;
          ip = (cmpy == false) ? 64 : 62;
        } break;
        case 62: {
          o[3].x = ((1.0 / (r[4].xyzx).x).xxxx).x;
          ip = 64;
        } break;
        case 64: {
          { float4 t = c[50].xwxy; cmpx = t.x >= 0; cmpy = t.w >= 0;
          r[2].z = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).z;
          }
          ip = 65;
        } break;
        case 65: {
          aL = iu[0].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 79; fRet[at] = 79; fLoop[at] = 1; fStart[at] = 66; fRep[at] = iu[0].x; fInc[at] = iu[0].z; sp = sp + 1; }
          ip = 66;
        } break;
        case 66: {
          r[8].xw = (float4((v[8].wxzy) < (c[29].wyzz))).xw;
          r[7].xy = (pmin(v[8].zxwy, r[3].zwww)).xy;
          aL = iu[2].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 77; fRet[at] = 77; fLoop[at] = 1; fStart[at] = 69; fRep[at] = iu[2].x; fInc[at] = iu[2].z; sp = sp + 1; }
          ip = 69;
        } break;
        case 69: {
          o[8].yz = (pmul(-v[11].zwxw, r[9].xxyw) + r[2].wyxx).yz;
          o[7].xy = (pmul(c[1].wxzy, -r[15].zyxy)).xy;
          r[9].xy = (dot3(c[57].wxww, r[4].yyxx).xxxx).xy;
          { float4 t = v[10].wxzy; cmpx = t.x >= 0; cmpy = t.w >= 0;
          r[11].xw = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).xw;
          }
          o[12].yz = (float4((-v[8].xzwx) >= (v[14].yzyy))).yz;
          o[4].xyzw = (float4(1.0, (c[14].xwzy).y * (r[6].xxxy).y, (c[14].xwzy).z, (r[6].xxxy).w)).xyzw;
          if ((cmpy == true)) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 76;
        } break;
        case 76: {
          { float4 t = v[4].xxxx; cmpx = t.x >= 0; cmpy = t.w >= 0;
          r[2].xy = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).xy;
          }
          ip = 77;
        } break;
        case 77: {
          if (((cmpx == false) || (cmpy == false))) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 78;
        } break;
        case 78: {
          o[9].xy = (float4((v[6].wxww) < (v[5].yyxx))).xy;
          ip = 79;
        } break;
        case 79: {
          done = true;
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
