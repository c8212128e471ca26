#pragma once
// The renderer settings the shell writes (the render-scale word). Stands in for the Direct3D
// 11 renderer's own until that lands; the software drawing reads nothing of it.
#include "common.h"

void setRenderScale(int factor, bool automatic);
int renderScaleWord();
