// kalo-test: threads
// The renderer's host plug-in driving a render: begin and end calls on every
// material in order, pools empty after each frame, a failing material that
// fails its frame but not the process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "kalo/core.h"
#include "kalo/lights.h"
#include "kalo/scene.h"
#include "krender/globalcontext.h"
#include "krender/krendermtl.h"
#include "krender/log.h"
#include "krender/session.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

constexpr float kPi = 3.14159265f;

struct SessionScene : RenderSetup {
  KaloPointLight light;

  SessionScene() {
    core.getSettings().giRays = 2;
    light.position = Vector(0, -2, 5);
    light.intensity = 10.0f;
    scene.addLight(&light);
    scene.camera.setup(Vector(0, -6, 3), Vector(0, 6, -2), Vector(0, 0, 1), 50.0f * kPi / 180.0f, 16, 12);
  }
  void add(KaloMeshDesc mesh, KRenderMtl* m) { addMesh(std::move(mesh), m); }
};

}  // namespace

TEST(Session, BeginAndEndReachEveryMaterialOncePerRenderAndFrameInOrder) {
  for (int threads : {1, 4, 15}) {
    SessionScene s;
    s.core.setNumThreads(threads);
    s.core.bucketSize = 4;
    CallLog log;
    TestLambertMtl a, b;
    TestSpecularMtl c;
    a.name = "a";
    b.name = "b";
    c.name = "c";
    a.log = b.log = c.log = &log;
    s.add(makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)), &a);
    s.add(makeBox(Vector(-1, -1, 0), Vector(1, 1, 2), false), &b);
    s.add(makeBox(Vector(2, -1, 0), Vector(3, 0, 1), false), &c);
    // The same material twice is one material.
    s.session.addMaterial(&a);
    ASSERT_EQ(s.session.render(s.scene, 16, 12, 3), 1);
    std::vector<std::string> want;
    for (const char* m : {"a", "b", "c"}) want.push_back(std::string(m) + ":renderBegin");
    for (int f = 0; f < 3; f++) {
      for (const char* m : {"a", "b", "c"}) want.push_back(std::string(m) + ":frameBegin");
      for (const char* m : {"a", "b", "c"}) want.push_back(std::string(m) + ":frameEnd");
    }
    for (const char* m : {"a", "b", "c"}) want.push_back(std::string(m) + ":renderEnd");
    EXPECT_EQ(log.get(), want) << threads << " threads";
    for (RecordingMtl* m :
         {static_cast<RecordingMtl*>(&a), static_cast<RecordingMtl*>(&b), static_cast<RecordingMtl*>(&c)}) {
      EXPECT_EQ(m->inUseAtFrameEnd, 0) << m->name;
      EXPECT_GT(m->getBSDFCalls(), 0) << m->name;
    }
    EXPECT_EQ(s.core.contextsInUse(), 0);
  }
}

TEST(Session, GetBSDFOutsideARenderGivesNothing) {
  SessionScene s;
  TestLambertMtl a;
  s.add(makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)), &a);
  ASSERT_EQ(s.session.render(s.scene, 8, 6), 1);
  // After renderEnd the pools are gone: getBSDF answers null, so shading
  // through the material is black and opaque.
  Color c = s.core.renderSample(s.scene, 8, 6, 0, 1);
  EXPECT_EQ(c, Color(0.0f));
}

TEST(Session, AFailingMaterialFailsTheFrameNotTheProcess) {
  SessionScene s;
  s.core.setNumThreads(4);
  TestLambertMtl good, bad;
  bad.name = "bad";
  bad.failInGetBSDF = true;
  s.add(makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)), &good);
  s.add(makeBox(Vector(-1, -1, 0), Vector(1, 1, 2), false), &bad);
  EXPECT_EQ(s.session.render(s.scene, 16, 12), 0);
  EXPECT_TRUE(s.log.contains("bad refuses to shade"));
  EXPECT_GE(s.log.countAtOrBelow(levelError), 1);
  EXPECT_EQ(s.core.contextsInUse(), 0);
  // The next render works.
  bad.failInGetBSDF = false;
  s.log.clear();
  EXPECT_EQ(s.session.render(s.scene, 16, 12), 1);
  EXPECT_EQ(s.log.countAtOrBelow(levelError), 0);
  EXPECT_EQ(good.inUseAtFrameEnd, 0);
  EXPECT_EQ(bad.inUseAtFrameEnd, 0);
}

TEST(Session, TheEleventhTakeOnOneThreadAllocatesASecondBlock) {
  // A material that keeps its BSDFs while a hook takes more: 11 objects
  // out at once need two blocks of 10; giving one back and taking again
  // returns the same object.
  SessionScene s;
  TestLambertMtl a;
  s.add(makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)), &a);
  bool checked = false;
  a.onGetBSDF = [&](KaloContext& ctx) {
    if (checked) return;
    checked = true;
    std::vector<BSDFSampler*> held;
    a.onGetBSDF = nullptr;
    int t = ctx.getThreadIndex();
    // The hook runs before the material takes its own object, on the
    // first shading of this thread: the pool is still empty.
    for (int i = 0; i < 10; i++) held.push_back(a.getBSDF(ctx, 0));
    long long oneBlock = a.poolBytes(t);
    EXPECT_GT(oneBlock, 0);
    held.push_back(a.getBSDF(ctx, 0));
    EXPECT_EQ(a.poolBytes(t), 2 * oneBlock);
    BSDFSampler* last = held.back();
    a.releaseBSDF(ctx, last);
    EXPECT_EQ(a.getBSDF(ctx, 0), last);
    for (BSDFSampler* b : held) a.releaseBSDF(ctx, b);
  };
  ASSERT_EQ(s.session.render(s.scene, 8, 6), 1);
  EXPECT_TRUE(checked);
  EXPECT_EQ(a.inUseAtFrameEnd, 0);
}

TEST(Session, ProgressCallbackExportFallsBackToTheProcessLog) {
  ProgressCallback* process = getKaloProgressCallback();
  ASSERT_NE(process, nullptr);
  KaloLog mine;
  setKaloProgressCallback(&mine);
  EXPECT_EQ(getKaloProgressCallback(), &mine);
  mine.setEchoLevel(-1);
  getKaloProgressCallback()->message(4, 10000, "kind %d", 4);
  setKaloProgressCallback(nullptr);
  EXPECT_EQ(getKaloProgressCallback(), process);
  auto m = mine.messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].category, 4);
  EXPECT_EQ(m[0].level, 10000);
  EXPECT_EQ(m[0].text, "kind 4");
}

}  // namespace KUtils

namespace KUtils {

TEST(Session, TheGlobalContextDescribesTheRenderInProgress) {
  SessionScene s;
  s.core.setNumThreads(3);
  TestLambertMtl a;
  s.add(makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)), &a);
  EXPECT_EQ(getRenderGlobalContext(), nullptr);
  std::vector<int> frames, threads;
  std::vector<TimeValue> times;
  std::mutex m;
  a.onGetBSDF = [&](KaloContext&) {
    KaloRenderGlobalContext* g = getRenderGlobalContext();
    ASSERT_NE(g, nullptr);
    std::lock_guard<std::mutex> lock(m);
    frames.push_back(g->getFrameInfo().frame);
    times.push_back(g->getFrameInfo().time);
    threads.push_back(g->getNumThreads());
    EXPECT_EQ(g->getCore(), &s.core);
    EXPECT_EQ(g->getFrameInfo().width, 8);
  };
  ASSERT_EQ(s.session.render(s.scene, 8, 6, 2, 100, 160), 1);
  EXPECT_EQ(getRenderGlobalContext(), nullptr);
  ASSERT_FALSE(frames.empty());
  for (std::size_t i = 0; i < frames.size(); i++) {
    EXPECT_EQ(times[i], 100 + 160 * frames[i]);
    EXPECT_EQ(threads[i], 3);
  }
  EXPECT_NE(std::find(frames.begin(), frames.end(), 1), frames.end());
}

TEST(Session, TheProgressCallbackIsFoundByItsMangledName) {
  // The suite looks the export up by name on the renderer's module.
  void* f = dlsym(RTLD_DEFAULT, "_ZN6KUtils23getKaloProgressCallbackEv");
  ASSERT_NE(f, nullptr);
  auto get = reinterpret_cast<ProgressCallback* (*)()>(f);
  EXPECT_EQ(get(), getKaloProgressCallback());
}

}  // namespace KUtils
