// The render parameters' environment map: rays that leave the scene see
// the host map, brought up to the frame's time; a later render without one
// sees the background colour again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kalo/camera.h"
#include "kalo/factory.h"
#include "kalohost/host.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/rendererclass.h"
#include "max/shading/imtl.h"
#include "max/shading/shadecontext.h"
#include "scene_builder.h"

namespace {

using namespace KUtils;
using KUtils::testing::imageRGBA;

// One colour everywhere; remembers the times it was brought up to.
class FlatMap : public Texmap {
 public:
  ::AColor EvalColor(ShadeContext&) override { return ::AColor(0.25f, 0.5f, 0.75f, 1.0f); }
  // Recording the time shows both when the map was brought up to date and how often.
  void Update(TimeValue t, Interval&) override { updates.push_back(t); }
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  Class_ID ClassID() override { return Class_ID(0x6b1d0e21, 0x3a5c0f10); }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  std::vector<TimeValue> updates;
};

// Compares the colour of pixel px, counted row by row with four floats to a pixel; alpha is not
// looked at.
bool isColour(const std::vector<float>& img, std::size_t px, float r, float g, float b) {
  return std::fabs(img[px * 4] - r) < 1e-5f && std::fabs(img[px * 4 + 1] - g) < 1e-5f &&
         std::fabs(img[px * 4 + 2] - b) < 1e-5f;
}

TEST(EnvironmentMap, RaysLeavingTheSceneSeeTheMapAtTheFramesTimeAndALaterRenderDoesNot) {
  ASSERT_TRUE(RegisterKaloRenderer());
  {
    kalohost::Scene scene;
    ASSERT_EQ(kalohost::BuildScene(scene, R"({"objects": [{"name": "ball", "class": "Sphere", "params": {"radius": 1}}],
      "nodes": [{"name": "ball", "object": "ball", "position": [0, 0, 0], "wireColor": [200, 200, 200]}]})"),
              "");
    KaloHostRenderer renderer;
    KaloLog log;
    log.setEchoLevel(-1);
    renderer.setProgressCallback(&log);
    renderer.getCore().setNumThreads(1);
    renderer.getSettings().pixelSubdivs = 1;
    // Six units from a ball of radius 1, so the ball fills the middle of the picture and leaves
    // the corners free.
    KaloParamList view;
    view.values["position"] = {0.0, -6.0, 0.0};
    view.values["target"] = {0.0, 0.0, 0.0};
    std::string why;
    std::unique_ptr<KaloCamera3> camera = KaloCameraFactory::create("pinhole", view, why);
    ASSERT_NE(camera, nullptr) << why;
    renderer.setCamera(camera.get());

    FlatMap map;
    RendParams params;
    params.width = 16;
    params.height = 12;
    // Both renders share the renderer, the parameters and the camera, so the environment map is
    // the only thing that differs between them.
    auto render = [&](Texmap* env, int frame) {
      params.envMap = env;
      EXPECT_TRUE(renderer.Open(scene.RootNode(), nullptr, nullptr, params, nullptr));
      FrameRendParams frp;
      // Render() takes ticks, not frames: at 30 frames a second a frame is 160 ticks, so frame 3
      // is 480.
      EXPECT_TRUE(renderer.Render(TimeValue(frame * GetTicksPerFrame()), nullptr, frp, nullptr));
      // Copied out while the render is still open, so the result does not depend on what Close()
      // does to the image.
      std::vector<float> img = imageRGBA(renderer.getCore());
      renderer.Close(nullptr);
      return img;
    };

    // Frame 3 rather than 0, so a map updated at a default time of zero would be noticed.
    const std::vector<float> withMap = render(&map, 3);
    ASSERT_EQ(withMap.size(), std::size_t(16 * 12 * 4));
    // One update for the whole frame, not one for each ray or pixel.
    EXPECT_EQ(map.updates, std::vector<TimeValue>{TimeValue(3 * GetTicksPerFrame())});
    // The corners miss the ball; the centre sees it.
    const std::size_t corners[] = {0, 15, 16 * 11, 16 * 12 - 1};
    for (std::size_t px : corners) EXPECT_TRUE(isColour(withMap, px, 0.25f, 0.5f, 0.75f)) << px;
    // Index 104 is row 6, column 8, in the middle of the 16 x 12 picture; the ball must hide the
    // map there.
    EXPECT_FALSE(isColour(withMap, 16 * 6 + 8, 0.25f, 0.5f, 0.75f));

    // The map object is still alive, so only a renderer that lets go of it after the first render
    // can pass.
    const std::vector<float> without = render(nullptr, 3);
    ASSERT_EQ(without.size(), withMap.size());
    for (std::size_t px : corners) EXPECT_TRUE(isColour(without, px, 0.0f, 0.0f, 0.0f)) << px;
    // Still the one update from the first render: the second must not touch the map at all.
    EXPECT_EQ(map.updates.size(), 1u);
  }
  UnregisterKaloRenderer();
}

}  // namespace
