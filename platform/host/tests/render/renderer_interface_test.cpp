// kalo-test: threads
// The renderer as the headless host reads it, only through the host's
// Renderer interface: its render elements, the files of each frame and what
// became of them, the frame's statistics, its own log for the whole render
// and the verdict on its lights; and what a renderer without any of these
// answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalo/camera.h"
#include "kalo/factory.h"
#include "kalo/lights.h"
#include "kalohost/host.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/rendererclass.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"

namespace {

using namespace KUtils;
using nlohmann::json;

std::string outputPath(const char* name) {
  return ::testing::TempDir() + "kalo_rendererinterface_" + std::to_string(long(getpid())) + "_" + name;
}

// A lit ball rendered by a renderer made from its class, as the host makes
// it; the test reads it through `host` alone.
struct InterfaceRender : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(RegisterKaloRenderer());
    made.reset(static_cast<Renderer*>(GetKaloRendererClassDesc()->Create(FALSE)));
    ASSERT_NE(made, nullptr);
    auto* own = dynamic_cast<KaloHostRenderer*>(made.get());
    ASSERT_NE(own, nullptr);
    const json d = json::parse(R"({"objects": [{"name": "ball", "class": "Sphere", "params": {"radius": 1}},
        {"name": "lamp", "class": "KaloLight", "params": {"type": "point", "intensity": 40}},
        {"name": "laser", "class": "KaloLight", "params": {"type": "laser"}}],
      "nodes": [{"name": "ball", "object": "ball", "position": [0, 0, 1], "wireColor": [255, 255, 255]},
                {"name": "lamp", "object": "lamp", "position": [2, -3, 4]},
                {"name": "laser", "object": "laser", "position": [0, 0, 6]}]})");
    ASSERT_EQ(kalohost::BuildScene(scene, d.dump()), "");
    KaloParamList p;
    p.set("position", Vector(0, -6, 1));
    p.set("target", Vector(0, 0, 1));
    p.set("fov", 35.0);
    std::string why;
    camera = KaloCameraFactory::create("pinhole", p, why);
    own->setCamera(camera.get());
    own->getCore().setNumThreads(2);
    own->getSettings().pixelSubdivs = 3;
    params.width = 12;
    params.height = 8;
  }
  void TearDown() override {
    made.reset();
    UnregisterKaloRenderer();
    for (const std::string& f : files) std::remove(f.c_str());
  }
  bool renderFrame() {
    if (!host().Open(scene.RootNode(), nullptr, nullptr, params, nullptr)) return false;
    FrameRendParams frp;
    const bool ok = host().Render(0, nullptr, frp, nullptr);
    host().Close(nullptr);
    return ok;
  }
  Renderer& host() { return *made; }

  struct Deleter {
    void operator()(Renderer* r) const {
      if (r) r->DeleteThis();
    }
  };
  kalohost::Scene scene;
  std::unique_ptr<KaloCamera3> camera;
  std::unique_ptr<Renderer, Deleter> made;
  RendParams params;
  std::vector<std::string> files;
};

TEST_F(InterfaceRender, ElementsByNameOrByTheirInterfaceAndNoneElse) {
  EXPECT_TRUE(host().AddRenderElement(std::string("zdepth")));
  EXPECT_TRUE(host().AddRenderElement(std::string("normals")));
  EXPECT_FALSE(host().AddRenderElement(std::string("no such element")));
  EXPECT_FALSE(host().AddRenderElement(std::string()));
  // A scene object that is no render element of the renderer's.
  EXPECT_FALSE(host().AddRenderElement(dynamic_cast<ReferenceTarget*>(scene.FindNode(u"ball")->GetObjectRef())));
  EXPECT_FALSE(host().AddRenderElement(static_cast<ReferenceTarget*>(nullptr)));
}

TEST_F(InterfaceRender, TheFramesFilesAndWhatBecameOfThem) {
  const std::string exr = outputPath("frame.exr"), png = outputPath("frame.png");
  files = {exr, png};
  ASSERT_TRUE(host().AddRenderElement(std::string("zdepth")));
  host().SetOutputFiles({exr, png}, false);
  ASSERT_TRUE(renderFrame());
  RenderFilesReport report = host().GetFilesReport();
  EXPECT_EQ(report.written, (std::vector<std::string>{exr, png}));
  EXPECT_TRUE(report.errors.empty());
  EXPECT_EQ(report.badValues, 0);
  for (const std::string& f : {exr, png}) EXPECT_EQ(access(f.c_str(), F_OK), 0) << f;

  // The elements in files of their own beside each image.
  host().SetOutputFiles({exr}, true);
  ASSERT_TRUE(renderFrame());
  report = host().GetFilesReport();
  ASSERT_GE(report.written.size(), 2u);
  EXPECT_EQ(report.written.front(), exr);
  for (const std::string& f : report.written) files.push_back(f);

  // A file that cannot be made is in the report, not a crash.
  host().SetOutputFiles({outputPath("no such folder/x.exr")}, false);
  renderFrame();
  report = host().GetFilesReport();
  EXPECT_TRUE(report.written.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_NE(report.errors[0].find("no such folder"), std::string::npos) << report.errors[0];
}

TEST_F(InterfaceRender, StatisticsOfTheLastFrame) {
  EXPECT_EQ(host().GetStatistics().cameraSamples, 0u);
  ASSERT_TRUE(renderFrame());
  const RenderStatistics st = host().GetStatistics();
  const KaloRenderStats& own = dynamic_cast<KaloHostRenderer&>(host()).getStats();
  EXPECT_EQ(st.threads, 2);
  EXPECT_EQ(st.samplesPerPixel, 9);
  EXPECT_EQ(st.cameraSamples, own.cameraSamples);
  EXPECT_GT(st.cameraSamples, 0u);
  EXPECT_EQ(st.rays, own.rays);
  EXPECT_GT(st.shadowRays, 0u);
  EXPECT_LE(st.shadowRays + st.giRays, st.rays);
  EXPECT_EQ(st.seconds, own.seconds);
}

TEST_F(InterfaceRender, ItsOwnLogIsTheRendersFromBeginToEnd) {
  ProgressCallback* outside = getKaloProgressCallback();
  host().BeginMessages(-1);
  ProgressCallback* during = getKaloProgressCallback();
  EXPECT_NE(during, outside);
  auto* log = dynamic_cast<KaloLog*>(during);
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(renderFrame());
  EXPECT_EQ(getKaloProgressCallback(), during) << "a render keeps the log it was given";
  log->message(0, 1, "said during the render");
  EXPECT_TRUE(log->contains("said during the render"));
  host().EndMessages();
  EXPECT_EQ(getKaloProgressCallback(), outside);
  // Begun again: the same log, still there after the renderer's end.
  host().BeginMessages(-1);
  EXPECT_EQ(getKaloProgressCallback(), during);
  host().EndMessages();
}

// What the host's progress bar is told while a frame renders: the step's
// title and the buckets done of the frame's, never back, ending whole; a
// stop on the bar stops the frame. Nothing reaches a bar after its frame.
struct RecordedBar : RendProgressCallback {
  std::vector<std::string> titles;
  std::vector<std::pair<int, int>> calls;
  int stopAfter = -1;
  void SetTitle(const MCHAR* t) override { titles.push_back(MSTR(t).ToUTF8()); }
  int Progress(int done, int total) override {
    calls.emplace_back(done, total);
    return stopAfter >= 0 && done >= stopAfter ? RENDPROG_ABORT : RENDPROG_CONTINUE;
  }
};

TEST_F(InterfaceRender, TheHostsProgressBarFollowsTheFrame) {
  host().BeginMessages(-1);
  // Small buckets: a 12 x 8 frame of several.
  dynamic_cast<KaloHostRenderer&>(host()).getCore().bucketSize = 4;
  RecordedBar bar;
  ASSERT_TRUE(host().Open(scene.RootNode(), nullptr, nullptr, params, nullptr));
  FrameRendParams frp;
  ASSERT_TRUE(host().Render(0, nullptr, frp, nullptr, &bar));
  EXPECT_EQ(bar.titles, std::vector<std::string>{"Rendering image"});
  ASSERT_GE(bar.calls.size(), 2u);
  const int total = bar.calls.back().second;
  EXPECT_EQ(total, 6);
  EXPECT_EQ(bar.calls.back().first, total);
  EXPECT_EQ(bar.calls.front().first, 0);
  for (const auto& c : bar.calls) EXPECT_EQ(c.second, total);
  // After the frame the log tells no bar.
  const std::size_t told = bar.calls.size();
  getKaloProgressCallback()->setProgress(3);
  EXPECT_EQ(bar.calls.size(), told);
  // A stop on the bar: the frame ends unfinished.
  RecordedBar stopping;
  stopping.stopAfter = 1;
  dynamic_cast<KaloHostRenderer&>(host()).getCore().setNumThreads(1);
  EXPECT_FALSE(host().Render(0, nullptr, frp, nullptr, &stopping));
  ASSERT_FALSE(stopping.calls.empty());
  EXPECT_LT(stopping.calls.back().first, total);
  // The next frame's bar starts again.
  RecordedBar again;
  EXPECT_TRUE(host().Render(0, nullptr, frp, nullptr, &again));
  EXPECT_EQ(again.calls.back(), std::make_pair(total, total));
  host().Close(nullptr);
  host().EndMessages();
}

TEST_F(InterfaceRender, TheVerdictOnItsLights) {
  std::string why = "untouched";
  EXPECT_TRUE(host().CheckLight(scene.FindNode(u"lamp"), 0, why));
  EXPECT_EQ(why, "");
  EXPECT_TRUE(host().CheckLight(scene.FindNode(u"laser"), 0, why));
  EXPECT_NE(why.find("unknown light type \"laser\""), std::string::npos) << why;
  // No light of the renderer's: said as such, the text left alone.
  why = "untouched";
  EXPECT_FALSE(host().CheckLight(scene.FindNode(u"ball"), 0, why));
  EXPECT_FALSE(host().CheckLight(nullptr, 0, why));
  EXPECT_EQ(why, "untouched");
}

// A renderer that writes no files of its own keeps the interface's answers.
TEST(RendererInterface, ARendererWithoutFilesAnswersNothing) {
  struct Bare : Renderer {
    Class_ID ClassID() override { return Class_ID(7, 7); }
    void GetClassName(MSTR& s) override { s = u"Bare"; }
    int Open(INode*, INode*, ViewParams*, RendParams&, HWND, void*, int, RendProgressCallback*) override { return 1; }
    int Render(TimeValue, Bitmap*, FrameRendParams&, HWND, RendProgressCallback*, ViewParams*) override { return 1; }
    void Close(HWND, RendProgressCallback*) override {}
  } bare;
  EXPECT_FALSE(bare.AddRenderElement(std::string("zdepth")));
  EXPECT_FALSE(bare.AddRenderElement(static_cast<ReferenceTarget*>(&bare)));
  bare.SetOutputFiles({"x.exr"}, true);
  const RenderFilesReport report = bare.GetFilesReport();
  EXPECT_TRUE(report.written.empty());
  EXPECT_TRUE(report.errors.empty());
  EXPECT_EQ(report.badValues, 0);
  const RenderStatistics st = bare.GetStatistics();
  EXPECT_EQ(st.threads, 0);
  EXPECT_EQ(st.rays, 0u);
  std::string why = "untouched";
  EXPECT_FALSE(bare.CheckLight(nullptr, 0, why));
  EXPECT_EQ(why, "untouched");
  ProgressCallback* before = getKaloProgressCallback();
  bare.BeginMessages(0);
  EXPECT_EQ(getKaloProgressCallback(), before);
  bare.EndMessages();
}

}  // namespace
