// The GPU preview's picture in a real toolkit window on the display (an
// Xvfb of the tests' own without one): what the X server shows of the pane
// is what the classic renderer drew.
#include <string>
#include <vector>

#include "gpupreview.h"
#include "griddisplay.h"
#include "max/scene/light.h"
#include "max/shading/viewportshading.h"
#include "max/ui/viewexp.h"
#include "previewimageview.h"
#include "previewscene.h"
#include "previewwindowscene.h"
#include "qxgui/wxbackend.h"

namespace KaloVolumeGridPlugin {
namespace {

using namespace testing_previews;

// A grid with a 16^3 smoke frame, selected, in a scene with the preview
// window open in place of a viewport.
class GpuPreviewWindow : public GpuPreviewScene {};

TEST_F(GpuPreviewWindow, TheRealWindowShowsWhatTheRendererDrew) {
  GUIHandler* gui = startDisplay();
  ASSERT_NE(gui, nullptr) << "no display: the toolkit did not start";
  registerGpuPreview();
  ASSERT_NE(open(), nullptr);
  GPUPreview& p = gpuPreview();
  resizeClient(viewport, 160, 120);
  resizeClient(p.previewWindow, 160, 120);
  PreviewImageView& view = previewImageView();
  ASSERT_TRUE(view.open(gui, 40, 40, 200, 160));
  ASSERT_TRUE(view.isOpen());
  // The recording device colours the smoke from the light map alone.
  INode* lamp = omniLight(Point3(0, 0, 100), Point3(1.0f, 0.9f, 0.8f), 2.0f);
  ASSERT_NE(lamp, nullptr);
  c->append("gpu_lightnodes", 1, &lamp);
  c->setValue("gpu_lighting", 0.0, 1);
  c->setValue("darg", 0.0, 1);
  c->setValue("prv_gpu_color", 0.0, Point3(1.0f, 0.5f, 0.25f));
  c->setValue("gpu_ambient", 0.0, Point3(0.5f, 0.5f, 0.5f));
  c->loadFrameAtTime(0, 0);
  updateClassicPreview(*c, 0);
  const int paintsBefore = view.pane.paints;
  GetCOREInterface()->RedrawViews(0);
  ASSERT_GT(view.pane.width, 0);
  EXPECT_EQ(view.pane.width, p.imageRect[2]) << "the image the fitted renderer drew";
  EXPECT_TRUE(WxTest::pumpUntil([&] { return view.pane.paints > paintsBefore; }));
  WxTest::pump(50);
  std::vector<std::uint32_t> shown;
  int w = 0, h = 0;
  ASSERT_TRUE(QX_GUI::captureClientArea(&view.pane, shown, w, h));
  ASSERT_GE(w, view.pane.width);
  ASSERT_GE(h, view.pane.height);
  // The device's picture, pixel for pixel (the pane is opaque black
  // beyond it), and something besides the background.
  int differing = 0, notBlack = 0;
  for (int y = 0; y < view.pane.height; y += 3)
    for (int x = 0; x < view.pane.width; x += 3) {
      const unsigned char* px = view.pane.rgba.data() + (size_t(y) * size_t(view.pane.width) + size_t(x)) * 4;
      const std::uint32_t want = (std::uint32_t(px[0]) << 16) | (std::uint32_t(px[1]) << 8) | px[2];
      differing += (shown[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFFu) != want;
      notBlack += want != 0;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(notBlack, 0) << "the smoke box shows";
  unregisterGpuPreview();
  EXPECT_TRUE(WxTest::pumpUntil([&] { return !view.isOpen(); })) << "the window goes with the preview";
  // Its windows gone, the view itself goes (the module's memory held the
  // only pointer to it): a later use finds a new one with no picture.
  releasePreviewImageView();
  EXPECT_TRUE(previewImageView().pane.rgba.empty());
  EXPECT_FALSE(previewImageView().isOpen());
  releasePreviewImageView();
  lamp->Delete(0, 0);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
