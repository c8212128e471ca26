// The frame feed: the render-scale word to the renderer, the runner's newest pictures to the
// presenter.
#include <chrono>
#include <vector>

#include "core/app/render_scale.h"
#include "core/kernel/runner.h"
#include "win/d3d11/render_settings.h"
#include "win/presenter.h"
#include "win/shell.h"

namespace {

// Feeds the renderer and the presenter once per feedFrames call: first the render scale, then any
// new pictures. The counter goes to takeNewPictures on each call, and g_scalePicker keeps its
// state between calls.
u64 g_pictureCounter = 0;
app::RenderScalePicker g_scalePicker;
bool g_blankUploaded = false;
// Kept between frames, so the runner's pictures are taken without new storage each time.
std::vector<u32> g_top, g_bottom;

}  // namespace

int autoRenderScale() {
  const LayoutRects main = mainScreenRects();
  const ScreenRect second = secondScreenRect();
  // Each entry pairs the shown size with the screen's own width. The second window shows the
  // bottom screen, 320 wide, unless the screens are swapped.
  const app::ShownScreen shown[3] = {
      {main.top.w, main.top.h, 400, main.top.visible},
      {main.bottom.w, main.bottom.h, 320, main.bottom.visible},
      {second.w, second.h, g_settings.swapScreens ? 400 : 320, second.visible},
  };
  const s64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return g_scalePicker.pick(g_settings.renderScale, app::wantedMagnification(shown, 3), now,
                            presenterIsSoftware());
}

void feedFrames() {
  // A setting of 0 means automatic, which the second argument passes on.
  pica::setRenderScale(autoRenderScale(), g_settings.renderScale == 0);
  // Uploads opaque black once, before the first picture is taken.
  if (!g_blankUploaded) {
    g_blankUploaded = true;
    const std::vector<u32> top(400 * 240, 0xFF000000u), bottom(320 * 240, 0xFF000000u);
    uploadScreen(0, top.data(), 400, 240);
    uploadScreen(1, bottom.data(), 320, 240);
  }
  int widths[2] = {0, 0}, heights[2] = {0, 0};
  if (!takeNewPictures(g_pictureCounter, g_top, g_bottom, widths, heights)) return;
  // An empty vector means there is nothing to upload for that screen.
  if (!g_top.empty()) uploadScreen(0, g_top.data(), widths[0], heights[0]);
  if (!g_bottom.empty()) uploadScreen(1, g_bottom.data(), widths[1], heights[1]);
}
