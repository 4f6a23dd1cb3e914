// kalo-test: threads DirtThreads
// The dirt texture: occlusion under a box and on an open floor, the
// receiver filter, the per-thread result cache, the early answers (depth,
// zero axis, GI rays), the glossiness sharpness, the scripting lists, the
// marker chunk and many render threads at once.
#include "dirt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "boxscene.h"
#include "excludedialog_testing.h"
#include "kalo/channelsink.h"
#include "kalo/flags.h"
#include "max/core/interface.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "max/shading/testshadecontext.h"
#include "max/ui/hostdriver.h"

namespace {

using namespace KaloDirt;
using KaloMaterialsTesting::BoxSceneContext;
using KaloMaterialsTesting::TestBox;
using KUtils::Vector;

// A floor point at the origin facing +z (render id 5, geometry 1) whose
// spawned rays see the boxes of `scene`.
class FloorPoint : public KaloMaterialsTesting::TestContext {
 public:
  explicit FloorPoint(int thread = 0) : TestContext(thread), scene(thread) {
    normal = gnormal = origNormal = Vector(0, 0, 1);
    rayDir = Vector(0, 0, -1);
    geomId = 1;
    primId = 0;
    renderId = 5;
    dmcKey = 77;
    hitPoint[0] = hitPoint[1] = hitPoint[2] = 0.0;
  }
  KUtils::KaloContext* newSpawnContext(int, const KUtils::Color&, std::uint32_t f, const Vector&) override {
    spawnFlags = f;
    scene.rayOrigin[0] = hitPoint[0];
    scene.rayOrigin[1] = hitPoint[1];
    scene.rayOrigin[2] = hitPoint[2];
    return &scene;
  }
  BoxSceneContext scene;
  std::uint32_t spawnFlags = 0;
};

INode* nodeWithRenderId(int id) {
  INode* n = GetCOREInterface()->CreateObjectNode(new TriObject());
  n->SetRenderID(USHORT(id));
  return n;
}

class Dirt : public ::testing::Test {
 protected:
  void SetUp() override {
    tex = new KaloDirtTex();
    pb = tex->pblock;
    pb->SetValue(kSubdivs, 0, 8);
  }
  void TearDown() override {
    if (tex) tex->DeleteMe();
  }
  AColor eval(FloorPoint& p) {
    Interval v = FOREVER;
    tex->Update(0, v);
    return tex->EvalColor(p.getShadeContext());
  }
  KaloDirtTex* tex = nullptr;
  IParamBlock2* pb = nullptr;
};

TEST_F(Dirt, UnderABoxBetweenOccludedAndUnoccludedOpenFloorUnoccluded) {
  FloorPoint open;
  const AColor o = eval(open);
  EXPECT_EQ(o, AColor(1.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(open.spawnFlags, 8u | 0x10u | 0x80000u);
  FloorPoint under;
  under.scene.boxes.push_back({{-1, -1, 1}, {1, 1, 2}, 2});
  const AColor c = eval(under);
  EXPECT_GT(c.r, 0.0f);
  EXPECT_LT(c.r, 1.0f);
  EXPECT_EQ(c.r, c.g);
  EXPECT_EQ(c.a, 1.0f);  // affect_alpha off
  // A box beyond the radius does not occlude.
  FloorPoint far;
  far.scene.boxes.push_back({{-1, -1, 11}, {1, 1, 12}, 2});
  EXPECT_EQ(eval(far), AColor(1.0f, 1.0f, 1.0f, 1.0f));
  // affect_alpha: alpha is the occlusion.
  pb->SetValue(kAffectAlpha, 0, 1);
  FloorPoint again;
  again.scene.boxes = under.scene.boxes;
  const AColor a = eval(again);
  EXPECT_NEAR(a.a, 1.0f - a.r, 1e-5f);
}

TEST_F(Dirt, ReceiverAndOccluderLists) {
  FloorPoint p;
  p.scene.boxes.push_back({{-50, -50, 1}, {50, 50, 2}, 2});
  const AColor dirty = eval(p);
  EXPECT_LT(dirty.r, 0.5f);
  // The receiver in the exclude list: transparent black.
  tex->excludeList.AddNode(nodeWithRenderId(5));
  FloorPoint q;
  q.scene.boxes = p.scene.boxes;
  EXPECT_EQ(eval(q), AColor(0.0f, 0.0f, 0.0f, 0.0f));
  // An include list without nodes filters nothing.
  tex->excludeList.Clear();
  tex->excludeList.SetFlag(NT_INCLUDE, TRUE);
  FloorPoint r;
  r.scene.boxes = p.scene.boxes;
  EXPECT_EQ(eval(r).r, dirty.r);
  // The occluder excluded by the result-affect list: no occlusion.
  tex->resultAffectList.AddNode(nodeWithRenderId(2));
  FloorPoint s;
  s.scene.boxes = p.scene.boxes;
  EXPECT_EQ(eval(s), AColor(1.0f, 1.0f, 1.0f, 1.0f));
}

TEST_F(Dirt, RepeatedSampleAtSameDepthComesFromTheCache) {
  FloorPoint p;
  p.scene.boxes.push_back({{-1, -1, 1}, {1, 1, 2}, 2});
  const AColor first = eval(p);
  EXPECT_EQ(tex->samplings.load(), 1);
  const int finds = p.scene.finds;
  const AColor second = tex->EvalColor(p.getShadeContext());
  EXPECT_EQ(second, first);
  EXPECT_EQ(tex->samplings.load(), 1);
  EXPECT_EQ(p.scene.finds, finds);  // no ray traced again
  // Another depth, another sample id or a texture-lookup copy samples.
  p.rayDepth = 1;
  tex->EvalColor(p.getShadeContext());
  EXPECT_EQ(tex->samplings.load(), 2);
  p.dmcKey = 78;
  tex->EvalColor(p.getShadeContext());
  EXPECT_EQ(tex->samplings.load(), 3);
  p.rayFlags |= KUtils::rayflags::kTextureLookupCopy;
  tex->EvalColor(p.getShadeContext());
  tex->EvalColor(p.getShadeContext());
  EXPECT_EQ(tex->samplings.load(), 5);
  // A new render starts with empty tables.
  p.rayFlags = 0;
  tex->RenderBegin(0);
  tex->EvalColor(p.getShadeContext());
  EXPECT_EQ(tex->samplings.load(), 6);
}

TEST_F(Dirt, EarlyAnswers) {
  struct Case {
    const char* name;
    int depth;
    Point3 bias;
    std::uint32_t rayFlags;
    int rayClass;
    AColor want;
    int samplings;
  };
  const Case cases[] = {
      {"depth 149", 149, Point3(0, 0, 0), 0, 0, AColor(1.0f, 1.0f, 1.0f, 1.0f), 1},
      {"depth 150", 150, Point3(0, 0, 0), 0, 0, AColor(0.0f, 0.0f, 0.0f, 0.0f), 0},
      {"zero axis", 0, Point3(0, 0, -1), 0, 0, AColor(0.0f, 0.0f, 0.0f, 0.0f), 0},
      {"estimate ray", 0, Point3(0, 0, 0), 0, 3, AColor(1.0f, 1.0f, 1.0f, 1.0f), 0},
      {"weight record", 0, Point3(0, 0, 0), KUtils::rayflags::kWeightRecord, 0, AColor(1.0f, 1.0f, 1.0f, 1.0f), 0},
  };
  for (const Case& c : cases) {
    pb->SetValue(kBias, 0, c.bias);
    FloorPoint p;
    p.rayDepth = c.depth;
    p.rayFlags = c.rayFlags;
    p.rayClass = c.rayClass;
    EXPECT_EQ(eval(p), c.want) << c.name;
    EXPECT_EQ(tex->samplings.load(), c.samplings) << c.name;
  }
  // Another renderer's context: transparent black, mono 0.
  TestShadeContext host;
  EXPECT_EQ(tex->EvalColor(host), AColor(0.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(tex->EvalMono(host), 0.0f);
}

TEST_F(Dirt, ReflectionModesSpawnReflectionRaysAndWriteElements) {
  namespace ch = KUtils::channel;
  pb->SetValue(kSubdivsAsSamples, 0, 0);
  pb->SetValue(kUnoccludedColor, 0, Color(0.5f, 0.0f, 1.0f));
  pb->SetValue(kReflectionGlossiness, 0, 0.6f);
  for (int mode : {0, 1, 2, 3}) {
    pb->SetValue(kMode, 0, mode);
    KaloMaterialsTesting::RecordingFragment frag(
        {{ch::kReflection, 4}, {ch::kReflectionFilter, 4}, {ch::kRawReflection, 4}});
    KUtils::RenderChannelSink sink(&frag);
    FloorPoint p;
    p.channels = &sink;
    p.rayDir = KUtils::normalize(Vector(1, 0, -1));
    p.scene.boxes.push_back({{-50, -50, 1}, {50, 50, 2}, 2});
    const AColor c = eval(p);
    EXPECT_EQ(p.spawnFlags, 8u | (mode == 0 ? 0x10u : 0x2u)) << mode;
    if (mode == 0) {
      EXPECT_EQ(frag.writtenCount(), 0);  // ambient occlusion writes no element
      continue;
    }
    ASSERT_TRUE(frag.written(ch::kReflection)) << mode;
    EXPECT_EQ(frag.values(ch::kReflection)[0], c.r) << mode;
    EXPECT_EQ(frag.values(ch::kReflectionFilter)[2], 1.0f) << mode;  // the unoccluded colour
    // The ratio: sampled / unoccluded, 1 where the unoccluded is 0.
    EXPECT_FLOAT_EQ(frag.values(ch::kRawReflection)[0], c.r / 0.5f) << mode;
    EXPECT_EQ(frag.values(ch::kRawReflection)[1], 1.0f) << mode;
  }
  // affect_reflection_elements off: nothing written.
  pb->SetValue(kAffectReflectionElements, 0, 0);
  KaloMaterialsTesting::RecordingFragment frag({{ch::kReflection, 4}});
  KUtils::RenderChannelSink sink(&frag);
  FloorPoint p;
  p.channels = &sink;
  eval(p);
  EXPECT_EQ(frag.writtenCount(), 0);
}

TEST(DirtSharpness, GlossinessMapsToTheLobeSharpness) {
  // Through the sampler's lobe: a very glossy lobe hugs the mirror
  // direction; glossiness above 0.999999 is the exact mirror (-1).
  EXPECT_EQ(sharpnessOf(1, 1.0f, 1.0f), -1.0f);
  EXPECT_EQ(sharpnessOf(3, 0.9999995f, 1.0f), -1.0f);
  EXPECT_NEAR(sharpnessOf(1, 0.5f, 1.0f), std::pow(2.0f, 3.5f) - 1.0f, 1e-4f);
  EXPECT_NEAR(sharpnessOf(2, 0.5f, 1.0f), std::pow(2.0f, 3.5f) - 1.0f, 1e-4f);
  EXPECT_NEAR(sharpnessOf(3, 0.5f, 1.0f), 3.0f, 1e-5f);
  EXPECT_EQ(sharpnessOf(0, 0.5f, 7.0f), 7.0f);  // ambient: the distribution
}

TEST_F(Dirt, ScriptedListsAndTheirModes) {
  FPInterface* fp = static_cast<FPInterface*>(tex->GetInterface(kDirtInterfaceID));
  ASSERT_NE(fp, nullptr);
  INode* a = nodeWithRenderId(3);
  FPParams set;
  FPValue tab;
  tab.type = TYPE_INODE_TAB;
  tab.tab.push_back(FPValue::Pointer(TYPE_INODE, a));
  set.params.push_back(tab);
  FPValue result;
  EXPECT_EQ(fp->Invoke(3, 0, result, &set), FPS_OK);  // includeList
  EXPECT_TRUE(tex->excludeList.TestFlag(NT_INCLUDE));
  EXPECT_EQ(fp->Invoke(0, 0, result, nullptr), FPS_OK);  // excludeList: undefined
  EXPECT_EQ(result.type, TYPE_VOID);
  EXPECT_EQ(fp->Invoke(2, 0, result, nullptr), FPS_OK);
  ASSERT_EQ(result.tab.size(), 1u);
  EXPECT_EQ(result.tab[0].ptr, a);
  EXPECT_EQ(fp->Invoke(8, 0, result, nullptr), FPS_NO_SUCH_FUNCTION);
  EXPECT_THROW(fp->Invoke(5, 0, result, nullptr), MaxSDK::Util::TabOutOfRangeException);
}

TEST_F(Dirt, MarkerChunkDecidesSubdivsAsSamples) {
  EXPECT_EQ(pb->GetInt(kSubdivsAsSamples), TRUE);
  MemorySave save;
  ASSERT_EQ(tex->Save(&save), IO_OK);
  KaloDirtTex* loaded = new KaloDirtTex();
  MemoryLoad load(save.Bytes().data(), save.Bytes().size());
  ASSERT_EQ(loaded->Load(&load), IO_OK);
  load.RunPostLoadCallbacks();
  EXPECT_EQ(loaded->pblock->GetInt(kSubdivsAsSamples), TRUE);
  // An older scene, without chunk 0x500.
  MemorySave old;
  old.BeginChunk(0x4000);
  old.EndChunk();
  MemoryLoad oldLoad(old.Bytes().data(), old.Bytes().size());
  ASSERT_EQ(loaded->Load(&oldLoad), IO_OK);
  oldLoad.RunPostLoadCallbacks();
  EXPECT_EQ(loaded->pblock->GetInt(kSubdivsAsSamples), FALSE);
  EXPECT_EQ(loaded->loadVersion, 1);
  loaded->DeleteMe();
}

TEST_F(Dirt, OlderScenesNameTablesBecomeTheListsOnceTheNodesExist) {
  Interface* ip = GetCOREInterface();
  INode* wall = ip->CreateObjectNode(new TriObject());
  wall->SetName(u"wall");
  INode* floor = ip->CreateObjectNode(new TriObject());
  floor->SetName(u"floor");
  // A table of flags and names as the host wrote it.
  auto table = [](MemorySave& s, USHORT chunk, ULONG flags, std::vector<const MCHAR*> names) {
    s.BeginChunk(chunk);
    s.BeginChunk(0x4d01);
    ULONG nb = 0;
    std::uint32_t f = flags;
    s.Write(&f, 4, &nb);
    s.EndChunk();
    for (const MCHAR* n : names) {
      s.BeginChunk(0x4d02);
      s.WriteWString(n);
      s.EndChunk();
    }
    s.EndChunk();
  };
  MemorySave old;
  old.BeginChunk(0x4000);
  old.EndChunk();
  table(old, 0x100, NT_INCLUDE, {u"wall", u"gone", u"floor"});
  table(old, 0x300, 0, {u"floor"});
  KaloDirtTex* loaded = new KaloDirtTex();
  MemoryLoad load(old.Bytes().data(), old.Bytes().size());
  ASSERT_EQ(loaded->Load(&load), IO_OK);
  load.RunPostLoadCallbacks();
  ASSERT_EQ(loaded->excludeList.Count(), 2) << "a name no node has is dropped";
  EXPECT_EQ(loaded->excludeList[0], wall);
  EXPECT_EQ(loaded->excludeList[1], floor);
  EXPECT_TRUE(loaded->excludeList.TestFlag(NT_INCLUDE));
  ASSERT_EQ(loaded->resultAffectList.Count(), 1);
  EXPECT_EQ(loaded->resultAffectList[0], floor);
  EXPECT_FALSE(loaded->resultAffectList.TestFlag(NT_INCLUDE));
  // A second post-load pass (another object's) leaves the lists alone.
  load.RunPostLoadCallbacks();
  EXPECT_EQ(loaded->excludeList.Count(), 2);
  // A damaged table fails the load and leaves no list behind.
  MemorySave bad;
  bad.BeginChunk(0x100);
  bad.BeginChunk(0x4d01);
  ULONG nb = 0;
  const std::uint16_t half = 1;
  bad.Write(&half, 2, &nb);
  bad.EndChunk();
  bad.EndChunk();
  KaloDirtTex* damaged = new KaloDirtTex();
  MemoryLoad load3(bad.Bytes().data(), bad.Bytes().size());
  EXPECT_NE(damaged->Load(&load3), IO_OK);
  load3.RunPostLoadCallbacks();
  EXPECT_EQ(damaged->excludeList.Count(), 0);
  loaded->DeleteMe();
  damaged->DeleteMe();
  wall->Delete(0);
  floor->Delete(0);
}

TEST_F(Dirt, TheListButtonsEditTheirListsThroughTheHostsDialog) {
  Interface* ip = GetCOREInterface();
  INode* wall = ip->CreateObjectNode(new TriObject());
  wall->SetName(u"DirtWall");
  // A dependent that counts the texture's change notices.
  struct Watcher : ReferenceMaker {
    int changes = 0;
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m, BOOL) override {
      if (m == REFMSG_CHANGE) changes++;
      return REF_SUCCEED;
    }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return held; }
    void SetReference(int, RefTargetHandle t) override { held = t; }
    RefTargetHandle held = nullptr;
  } watcher;
  watcher.ReplaceReference(0, tex);
  RecordingMtlParams imp;
  ParamDlg* dlg = tex->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(dlg, nullptr);
  HWND page = pb->GetMap(0)->GetHWnd();
  struct Case {
    int button;
    int finish;
    ExclList& list;
    int count, changes;
  } const cases[] = {
      {147, IDCANCEL, tex->excludeList, 0, 0},
      {147, IDOK, tex->excludeList, 1, 1},
      {148, IDOK, tex->resultAffectList, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    KUtils::testing::queueExcludePick(u"DirtWall", c.finish);
    win32::Click(GetDlgItem(page, c.button));
    ASSERT_EQ(c.list.Count(), c.count);
    if (c.count) {
      EXPECT_EQ(c.list[0], wall);
    }
    EXPECT_EQ(watcher.changes, c.changes);
  }
  EXPECT_EQ(tex->excludeList.Count(), 1) << "the second button leaves the first list";
  dlg->DeleteThis();
  // Its last dependent gone, the texture goes with it.
  watcher.DeleteAllRefsFromMe();
  tex = nullptr;
  wall->Delete(0);
}

TEST(DirtThreads, RenderThreadsKeepTheirOwnResults) {
  auto* tex = new KaloDirtTex();
  tex->pblock->SetValue(kSubdivs, 0, 4);
  tex->pblock->SetValue(kFalloff, 0, 1.0f);  // occlusion falls with the height
  Interval v = FOREVER;
  tex->Update(0, v);
  std::vector<std::thread> threads;
  std::vector<float> first(8), again(8);
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      FloorPoint p(t);
      // Each thread its own box height: its own occlusion.
      p.scene.boxes.push_back({{-50, -50, 1.0 + t}, {50, 50, 2.0 + t}, 2});
      for (int k = 0; k < 50; k++) {
        p.dmcKey = std::uint64_t(k);
        first[std::size_t(t)] = tex->EvalColor(p.getShadeContext()).r;
        again[std::size_t(t)] = tex->EvalColor(p.getShadeContext()).r;
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(first[std::size_t(t)], again[std::size_t(t)]) << t;
  for (int t = 1; t < 8; t++) EXPECT_GT(first[std::size_t(t)], first[std::size_t(t - 1)]) << t;
  EXPECT_EQ(tex->samplings.load(), 8 * 50);
  tex->DeleteMe();
}

}  // namespace

namespace {

// What an occluder's material says of its hits: this much let through.
class SeeThrough final : public KUtils::Shadeable {
 public:
  explicit SeeThrough(float t) : through(t) {}
  void shade(KUtils::KaloInterface& ctx) override { ctx.result.transparency = KUtils::Color(through); }
  float through;
};

TEST_F(Dirt, ATransparentOccluderOccludesByItsOpacity) {
  // The same box over the floor, opaque and then letting half or all the
  // light through: with work_with_transparency the occlusion (alpha 1 -
  // the result, occluded black, unoccluded white) is scaled by the
  // occluder's opacity; without it every occluder is opaque.
  pb->SetValue(kAffectAlpha, 0, 1);
  pb->SetValue(kWorkWithTransparency, 0, 1);
  const auto occlusionUnder = [&](KUtils::Shadeable* s) {
    FloorPoint p;
    p.scene.boxes.push_back({{-1, -1, 1}, {1, 1, 2}, 2, s});
    return eval(p).a;
  };
  SeeThrough opaque(0.0f), half(0.5f), clear(1.0f);
  const float full = occlusionUnder(&opaque);
  ASSERT_GT(full, 0.05f);
  EXPECT_NEAR(occlusionUnder(&half), 0.5f * full, 1e-5f);
  EXPECT_EQ(occlusionUnder(&clear), 0.0f);
  EXPECT_FLOAT_EQ(occlusionUnder(nullptr), full);
  pb->SetValue(kWorkWithTransparency, 0, 0);
  EXPECT_FLOAT_EQ(occlusionUnder(&half), full);
}

TEST_F(Dirt, AReceiverThatTakesNoOcclusionIsUnoccluded) {
  // Surface-property flag 0x20 on the receiver: the unoccluded colour, no
  // occlusion, and no ray traced.
  pb->SetValue(kAffectAlpha, 0, 1);
  pb->SetValue(kUnoccludedColor, 0, ::Color(0.2f, 0.4f, 0.6f));
  FloorPoint p;
  p.scene.boxes.push_back({{-1, -1, 1}, {1, 1, 2}, 2});
  p.surfaceFlags = 0x20;
  const AColor c = eval(p);
  EXPECT_EQ(c, AColor(0.2f, 0.4f, 0.6f, 0.0f));
  EXPECT_EQ(p.scene.finds, 0);
  p.surfaceFlags = 0;
  EXPECT_LT(eval(p).r, 0.2f);
}

}  // namespace
