// The renderer's start and stop in a build without the Direct3D 11 renderer: no hardware
// renderer is ever installed, so the GPU emulation draws in software.
#include <cstdlib>
#include <string>

#include "common.h"
#include "core/pica/texture.h"
#include "core/render/renderer.h"
#include "core/util/switches.h"

bool startRenderer() {
  const char* choice = switchText(Switch::Renderer);
  if (choice && std::string(choice) == "software")
    logf("gpu: drawing in software at the 3DS resolution (TQ_RENDERER=software)");
  else logf("gpu: no Direct3D 11 device; drawing in software");
  return false;
}

void stopRenderer() { pica::clearTextureCache(); }
