#!/usr/bin/env python3
# Writes chime.h: the sample game's looping sound, a half-second two-note chime at the DSP's
# 32728 Hz, encoded as DSP ADPCM (8-byte frames of 14 samples: a header with the coefficient
# pair and the scale, then 14 signed nibbles). The image builder puts it into the sample's RomFS
# as sound.adpcm. Run it from this folder after changing the sound.
import math

RATE = 32728
FRAMES = 1169  # 16366 samples, half a second
SAMPLES = FRAMES * 14
# Eight predictor pairs (in 1/2048), from none to the close fits of slow sines.
PAIRS = [(0, 0), (2048, 0), (4096, -2048), (4064, -2032), (4000, -2000), (3840, -1920),
         (3584, -1792), (3072, -1536)]


def sound(k):
    t = k / RATE
    decay = math.exp(-6.0 * t)
    attack = min(1.0, k / 160.0)
    return attack * decay * (4200 * math.sin(2 * math.pi * 440 * t) +
                              2800 * math.sin(2 * math.pi * 659.25 * t))


def decode_step(c1, c2, y1, y2, s, scale):
    v = (c1 * y1 + c2 * y2 + (s << scale << 11) + 1024) >> 11
    return max(-32768, min(32767, v))


def encode():
    target = [round(sound(k)) for k in range(SAMPLES)]
    out = bytearray()
    y1 = y2 = 0
    for f in range(FRAMES):
        chunk = target[14 * f:14 * f + 14]
        best = None
        for p, (c1, c2) in enumerate(PAIRS):
            for scale in range(13):
                a, b, err, nibbles = y1, y2, 0, []
                for want in chunk:
                    pick = min(range(-8, 8),
                               key=lambda s: abs(decode_step(c1, c2, a, b, s, scale) - want))
                    v = decode_step(c1, c2, a, b, pick, scale)
                    err += (v - want) ** 2
                    nibbles.append(pick & 15)
                    a, b = v, a
                if best is None or err < best[0]:
                    best = (err, p, scale, nibbles, a, b)
        _, p, scale, nibbles, y1, y2 = best
        out.append(p << 4 | scale)
        for i in range(0, 14, 2):
            out.append(nibbles[i] << 4 | nibbles[i + 1])
    return out


def main():
    data = encode()
    coefficients = [c for pair in PAIRS for c in pair]
    with open("chime.h", "w") as f:
        f.write("// Made by make_chime.py: the sample game's looping chime, DSP ADPCM, for its RomFS.\n")
        f.write("#pragma once\n\n")
        f.write("#define CHIME_SAMPLES %du\n" % SAMPLES)
        f.write("#define CHIME_BYTES %du\n\n" % len(data))
        f.write("static const short kChimeCoefficients[16] = {%s};\n\n" %
                ", ".join(str(c) for c in coefficients))
        f.write("static const unsigned char kChime[CHIME_BYTES] = {\n")
        for i in range(0, len(data), 16):
            f.write("    " + ", ".join("0x%02X" % b for b in data[i:i + 16]) + ",\n")
        f.write("};\n")


main()
