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
#include "qxgui/wxbackend.h"

namespace KaloVolumeGridPlugin {
namespace {

using namespace testing_previews;

void resizeClient(HWND w, int width, int height) { MoveWindow(w, 0, 0, width, height, FALSE); }

// A light of the host at `at`, of the colour and intensity given.
INode* omniLight(const Point3& at, const Point3& colour, float intensity) {
  auto* light = static_cast<GenLight*>(GetCOREInterface()->CreateInstance(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID));
  if (!light) return nullptr;
  light->SetRGBColor(0, colour);
  light->SetIntensity(0, intensity);
  INode* node = placeObject(light, "Omni");
  Matrix3 tm;
  tm.SetTrans(at);
  node->SetNodeTM(0, tm);
  return node;
}

// A grid with a 16^3 smoke frame, selected, in a scene with the preview
// window open in place of a viewport.
class GpuPreviewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    node = placeGrid(grid, "Smoke");
    c = grid->component;
    auto held = std::make_unique<HeldFrameLoader>();
    loader = held.get();
    c->frameLoader = std::move(held);
    constexpr int n = 16;
    loader->frame.setResolution(n, n, n);
    std::vector<float> smoke(n * n * n, 0.0f);
    for (int z = 4; z < 12; z++)
      for (int y = 4; y < 12; y++)
        for (int x = 4; x < 12; x++) smoke[size_t((z * n + y) * n + x)] = 1.0f;
    loader->frame.storeChannel(2, smoke);
    Interface* ip = GetCOREInterface();
    ip->ClearNodeSelection(FALSE);
    ip->SelectNode(node);
    parent = ip->GetMAXHWnd();
    viewport = ip->GetActiveViewExp().GetHWnd();
    RECT r{};
    GetClientRect(viewport, &r);
    viewportSize[0] = r.right - r.left;
    viewportSize[1] = r.bottom - r.top;
  }
  void TearDown() override {
    GPUPreview& p = gpuPreview();
    if (p.previewWindow) p.DestroyViewWindow(p.previewWindow);
    resizeClient(viewport, viewportSize[0], viewportSize[1]);
    GetCOREInterface()->ClearNodeSelection(FALSE);
    removeGrid(grid, node);
  }
  HWND open() {
    GPUPreview& p = gpuPreview();
    return p.CreateViewWindow(parent, 0, 0, 400, 300);
  }
  KaloVolumeGrid* grid = nullptr;
  INode* node = nullptr;
  RendComponentMax* c = nullptr;
  HeldFrameLoader* loader = nullptr;
  HWND parent = nullptr, viewport = nullptr;
  int viewportSize[2] = {0, 0};
};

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
  lamp->Delete(0, 0);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
