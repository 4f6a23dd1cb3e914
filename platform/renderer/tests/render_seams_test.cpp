// The render loop's seams: an engine in the light-manager slot renders
// instead of the bucket loop; the region-done chain sees every bucket before
// the frame buffer; the image sampler decides buckets and samples; the
// frame's lights join the scene's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kalo/lights.h"
#include "kalo/render.h"
#include "kalo/shade.h"
#include "kutils/klregiondata.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

// Logs the calls in order and copies the context by value, so its pointers can still be compared
// once the render has returned.
struct Engine : KaloGlobalLightManager {
  std::vector<std::string> calls;
  KaloRenderContext seen;
  std::vector<int> frames;
  void renderBegin(void* rc) override {
    calls.push_back("renderBegin");
    seen = *static_cast<KaloRenderContext*>(rc);
  }
  void renderImage(void* rc) override {
    calls.push_back("renderImage");
    seen = *static_cast<KaloRenderContext*>(rc);
    // The frame number is taken during the call, so the later check needs no frame data to be
    // still alive; -1 marks a context without a frame.
    frames.push_back(seen.frame ? seen.frame->frameNumber : -1);
  }
  void renderEnd() override { calls.push_back("renderEnd"); }
};

struct Link : KaloRegionDoneCallback {
  std::vector<std::string> calls;
  std::vector<RegionRect> done;
  long long pixels = 0;
  void beginFrame(KaloFrameData& f) override { calls.push_back("begin " + std::to_string(f.frameNumber)); }
  void endFrame(KaloFrameData&) override { calls.push_back("end"); }
  void regionStart(const RegionRect&, int) override { calls.push_back("start"); }
  void regionDone(KLRegionData& region, int) override {
    RegionRect r;
    region.getRegion(&r);
    done.push_back(r);
    // x1 and y1 are exclusive, so the differences are the width and height; the cast widens before
    // the multiplication.
    pixels += (long long)(r.x1 - r.x0) * (r.y1 - r.y0);
  }
};

}  // namespace

TEST(RenderSeams, AnEngineInTheLightManagerSlotRendersInsteadOfTheBuckets) {
  RenderSetup f(2);
  TestLambertMtl grey;
  f.addSphere(0, 0, 0, 1.0, &grey);
  Engine engine;
  f.core.getSequenceData()->lightManager = &engine;
  f.scene.camera.setup(Vector(0, -5, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.7f, 16, 16);
  // The last argument asks for two frames: one renderBegin and one renderEnd enclose two
  // renderImage calls, numbered 0 and 1.
  ASSERT_EQ(f.session.render(f.scene, 16, 16, 2), 1);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"renderBegin", "renderImage", "renderImage", "renderEnd"}));
  // No camera sample was taken, which shows that the bucket loop did not run beside the engine.
  EXPECT_EQ(f.core.getStats().cameraSamples, 0u);
  EXPECT_EQ(engine.seen.core, &f.core);
  EXPECT_EQ(engine.seen.scene, &f.scene);
  EXPECT_EQ(engine.frames, (std::vector<int>{0, 1}));
  EXPECT_EQ(engine.seen.frameBuffer, &f.core.getFrameBuffer());
  EXPECT_EQ(f.core.getFrameBuffer().getWidth(), 16);
  // Empty again, the core's own loop renders.
  f.core.getSequenceData()->lightManager = nullptr;
  ASSERT_EQ(f.session.render(f.scene, 16, 16), 1);
  // The setup's 2 gives 2 x 2 samples a pixel, so 16 x 16 pixels take 1024.
  EXPECT_EQ(f.core.getStats().cameraSamples, 16u * 16u * 4u);
}

TEST(RenderSeams, TheRegionDoneChainSeesEveryBucketBeforeTheFrameBuffer) {
  RenderSetup f(1);
  f.core.setNumThreads(4);
  f.core.bucketSize = 8;
  TestLambertMtl grey;
  f.addSphere(0, 0, 0, 1.0, &grey);
  KaloPointLight light;
  light.position = Vector(0, -5, 3);
  light.intensity = 20.0f;
  f.scene.addLight(&light);
  // Neither side is a multiple of 8: 30 gives columns of 8, 8, 8 and 6, and 20 gives rows of 8, 8
  // and 4. The edge buckets must be clipped for the pixel sum to be 600.
  f.scene.camera.setup(Vector(0, -5, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.7f, 30, 20);
  std::vector<float> plain = f.render(30, 20);
  Link link;
  f.core.getSequenceData()->regionDone.push_back(&link);
  std::vector<float> chained = f.render(30, 20);
  // The chain holds a bare pointer to a local that is destroyed before the setup, so it is emptied
  // here.
  f.core.getSequenceData()->regionDone.clear();
  // Compared exactly: with four threads, neither the order of the buckets nor the link may change
  // a single float.
  EXPECT_EQ(plain, chained);
  ASSERT_GE(link.calls.size(), 2u);
  EXPECT_EQ(link.calls.front(), "begin 0");
  EXPECT_EQ(link.calls.back(), "end");
  // 4 x 3 buckets, each started and done once, covering the image.
  EXPECT_EQ(link.done.size(), 12u);
  EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "start"), 12);
  EXPECT_EQ(link.pixels, 30 * 20);
}

TEST(RenderSeams, TheImageSamplerChoosesBucketsAndSamplesAndStrayBucketsAreDropped) {
  struct LeftHalf : KaloImageSampler {
    // For the 20 x 10 image this gives columns 0 to 9, and a second bucket from 18 to 25 that
    // overruns the width.
    void getBuckets(int w, int h, int, std::vector<RegionRect>& out) override {
      out.push_back(RegionRect{0, 0, w / 2, h, 0, 0});
      out.push_back(RegionRect{w - 2, 0, w + 5, h, 0, 0});  // past the image: never rendered
    }
    int samplesPerPixel(const KaloRenderSettings&) override { return 3; }
  } sampler;
  RenderSetup f(2);
  f.scene.setBackground(Color(0.5f));
  f.core.getSequenceData()->imageSampler = &sampler;
  f.scene.camera.setup(Vector(0, -5, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.7f, 20, 10);
  std::vector<float> img = f.render(20, 10);
  f.core.getSequenceData()->imageSampler = nullptr;
  ASSERT_FALSE(img.empty());
  // 300 samples: the sampler's 3 a pixel replace the setup's 2 x 2, and the stray bucket is
  // dropped whole. Clipping it to columns 18 and 19 would add 60.
  EXPECT_EQ(f.core.getStats().cameraSamples, 10u * 10u * 3u);
  EXPECT_NEAR(pixelAt(img, 20, 2, 5).r, 0.5f, 1e-6f);
  // Column 15 lies in neither bucket, so it keeps zero instead of the background.
  EXPECT_EQ(pixelAt(img, 20, 15, 5).r, 0.0f);
}

TEST(RenderSeams, TheFramesLightsJoinTheScenes) {
  // Renders the sphere with either light, both or none, and returns the middle pixel's red. Both
  // lights stand at the camera with equal intensity, so only the route by which a light arrives
  // differs.
  auto centre = [](bool frameLight, bool sceneLight) {
    RenderSetup f(1);
    TestLambertMtl grey;
    f.addSphere(0, 0, 0, 1.0, &grey);
    // Without bounced light the pixel is direct light alone, which the exact zero and the doubling
    // below rely on.
    f.core.getSettings().giOn = 0;
    KaloPointLight a, b;
    a.position = b.position = Vector(0, -5, 0);
    a.intensity = b.intensity = 10.0f;
    if (sceneLight) f.scene.addLight(&a);
    f.scene.camera.setup(Vector(0, -5, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.3f, 3, 3);
    KaloFrameData frame;
    frame.width = frame.height = 3;
    if (frameLight) frame.lights.push_back(&b);
    frame.lights.push_back(nullptr);  // skipped
    // The session is driven step by step because the frame's data, with its own light list, has to
    // be passed in.
    f.session.begin(f.scene, 0);
    EXPECT_EQ(f.session.frame(f.scene, frame), 1);
    f.session.end();
    return pixelAt(imageRGBA(f.core), 3, 1, 1).r;
  };
  float none = centre(false, false), scene = centre(false, true), frame = centre(true, false),
        both = centre(true, true);
  EXPECT_EQ(none, 0.0f);
  // Rules out a black image, with which the two comparisons below would pass without showing
  // anything.
  EXPECT_GT(scene, 0.1f);
  EXPECT_FLOAT_EQ(frame, scene);
  // Light adds up linearly, so two equal lights at one point give twice the radiance; a list that
  // replaced the other would give it once.
  EXPECT_NEAR(both, 2.0f * scene, 1e-5f);
}

}  // namespace KUtils
