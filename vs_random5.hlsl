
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
          o[14].z = (log2((v[10].wzzy).x).xxxx).z;
          r[12].xyz = (exp2((v[14].wxxy).x).xxxx).xyz;
          r[0].w = (float4((c[10].wwwz) < (r[13].xzxz))).w;
          r[14].xy = ((dot3(r[9].zyww, c[35].yyzw) + (c[35].yyzw).w).xxxx).xy;
          aL = iu[3].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 45; fRet[at] = 45; fLoop[at] = 1; fStart[at] = 5; fRep[at] = iu[3].x; fInc[at] = iu[3].z; sp = sp + 1; }
          ip = 5;
        } break;
        case 5: {
          o[4].xyz = (float4((v[1].wxyy) < (c[64].yzzy))).xyz;
          aL = iu[1].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 44; fRet[at] = 44; fLoop[at] = 1; fStart[at] = 7; fRep[at] = iu[1].x; fInc[at] = iu[1].z; sp = sp + 1; }
          ip = 7;
        } break;
        case 7: {
          if (((bools.x >> 5) & 1)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 13; fRet[at] = 15; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 8;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 15; fRet[at] = 15; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 13;
          }
        } break;
        case 8: {
          o[4].xyzw = (dot3(v[12].wwzw, -v[3].wywx).xxxx).xyzw;
          r[1].yw = (v[12].yxzw).yw;
          r[9].xw = ((dot3(v[0].zyww, c[40].xwyz) + (c[40].xwyz).w).xxxx).xw;
          o[0].xyzw = (c[36].wyxw).xyzw;
          ip = 13;
        } break;
        case 13: {
          r[15].w = (pmin(v[9].zzxy, -v[0].xyyz)).w;
          r[7].yzw = ((dot3(v[8].xyxw, r[6].yyyz) + (r[6].yyyz).w).xxxx).yzw;
          ip = 15;
        } break;
        case 15: {
          aL = iu[0].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 20; fRet[at] = 20; fLoop[at] = 1; fStart[at] = 16; fRep[at] = iu[0].x; fInc[at] = iu[0].z; sp = sp + 1; }
          ip = 16;
        } break;
        case 16: {
          o[10].xyz = (pmul(r[6].xxzx, r[11].wxxx) + r[6].zyxw).xyz;
          o[12].x = (float4((-v[6].wwwz) < (r[0].yxzz))).x;
          r[8].z = (float4((r[7].xxxx) < (-r[9].xwzz))).z;
          r[0].xyz = ((dot3(r[9].zwzz, c[7].xxzz) + (c[7].xxzz).w).xxxx).xyz;
          ip = 20;
        } break;
        case 20: {
          if ((cmpx == false)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 50; fRet[at] = 21; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 46;
          } else ip = 21;
        } break;
        case 21: {
          if ((cmpy == true)) {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 28; fRet[at] = 34; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 23;
          } else {
            if (sp < 8) { int at = min(sp, 7); fEnd[at] = 34; fRet[at] = 34; fLoop[at] = 0; fStart[at] = 0; fRep[at] = 0; fInc[at] = 0; sp = sp + 1; }
            ip = 28;
          }
        } break;
        case 23: {
          { float4 t = v[10].zzxw; cmpx = t.x >= 0; cmpy = t.w >= 0;
          o[3].xyw = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).xyw;
          }
          o[13].xyzw = (float4((r[2].zyxz) >= (c[14].wwxy))).xyzw;
          r[11].w = (dot3(-c[31].wxwy, v[14].xxxw).xxxx).w;
          r[0].xyzw = ((1.0 / (v[11].zzxz).x).xxxx).xyzw;
          ip = 28;
        } break;
        case 28: {
          o[1].w = (pmul(r[7].wxyy, -r[7].xwxy)).w;
          o[0].xzw = (float4((v[4].xwxx) >= (c[78].wwwx))).xzw;
          cmpx = true || (c[57].wywy).x == (-r[12].zywz).x;
          cmpy = (c[57].wywy).y < (-r[12].zywz).y;
          o[9].x = (float4((v[5].ywyw) < (v[8].xwzz))).x;
          { float4 t = v[3].yxyy; cmpx = t.x >= 0; cmpy = t.w >= 0;
          o[8].xyz = (float4(max(t.x, 0), clamp(t.y, -127.9961, 127.9961), max(t.z, 0), max(t.w, 0))).xyz;
          }
          ip = 34;
        } break;
        case 34: {
          aL = iu[3].y;
          if (sp < 8) { int at = min(sp, 7); fEnd[at] = 43; fRet[at] = 43; fLoop[at] = 1; fStart[at] = 35; fRep[at] = iu[3].x; fInc[at] = iu[3].z; sp = sp + 1; }
          ip = 35;
        } break;
        case 35: {
          r[3].xyz = (pmul(v[0].wxxy, r[4].ywwx) + r[13].yxxw).xyz;
          o[4].xyzw = (log2((c[31].yywz).x).xxxx).xyzw;
          r[11].xyzw = (float4((v[13].zwxy) >= (c[71].zxyy))).xyzw;
          r[12].xw = (float4((v[6].ywxx) >= (-v[4].zyzw))).xw;
          r[14].z = (float4((r[14].wzzy) >= (r[13].xyyx))).z;
          if (((cmpx == true) || (cmpy == false))) {
              [unroll] for (int fb = 0; fb < 8; fb++) if (sp > 0 && fLoop[max(sp - 1, 0)] == 0) sp = sp - 1;
              if (sp > 0) { ip = fRet[max(sp - 1, 0)]; sp = sp - 1; } else done = true;
          } else ip = 42;
        } break;
        case 42: {
          ip = 43;
        } break;
        case 43: {
          r[6].yz = (float4((c[38].yxyx) >= (-v[3].wxzz))).yz;
          ip = 44;
        } break;
        case 44: {
          r[3].xw = (pmin(v[0].zxyw, r[7].ywww)).xw;
          ip = 45;
        } break;
        case 45: {
          done = true;
        } break;
        case 46: {
          r[2].x = (dot4(v[11].yyyz, r[8].ywxw).xxxx).x;
          o[6].yzw = (v[6].wxyw + -v[10].wyyw).yzw;
          r[11].xyw = (float4(1.0, (c[58].zxxw).y * (r[10].yxxx).y, (c[58].zxxw).z, (r[10].yxxx).w)).xyw;
          ip = 50;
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
