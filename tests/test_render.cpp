// The renderer's services in a build without the Direct3D 11 renderer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/host/memory_info.h"
#include "core/pica/hw_renderer.h"
#include "core/pica/regs.h"
#include "core/pica/shader.h"
#include "core/render/renderer.h"
#include "tests/helpers.h"
#include "tests/kernel_seam.h"

namespace {

void setRendererChoice(const char* value) { testutil::setEnv("TQ_RENDERER", value); }

TEST(Renderer, SoftwareDrawingIsLogged) {
  testutil::startCollecting();
  setRendererChoice("software");
  EXPECT_FALSE(startRenderer());
  EXPECT_TRUE(
      seam::logged("gpu: drawing in software at the 3DS resolution (TQ_RENDERER=software)"));
  // An empty choice is no choice: still in software, and the line does not claim it was asked.
  testutil::startCollecting();
  setRendererChoice("");
  EXPECT_FALSE(startRenderer());
  ASSERT_EQ(seam::loggedCount("gpu: "), 1);
  EXPECT_TRUE(seam::logged("software"));
  EXPECT_FALSE(seam::logged("TQ_RENDERER"));
  EXPECT_EQ(pica::hwRenderer(), nullptr);
  stopRenderer();
  EXPECT_EQ(pica::hwRenderer(), nullptr);
  g_logSink = nullptr;
}

}  // namespace
