// The two-sided material: which sub-material builds which BSDF with which
// normal, that the context comes back bit for bit, the flags and the
// translucency handed on, the file marker, and the host side.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include <cstring>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/ui/hostdriver.h"
#include "twosidedmtl.h"
#include "win32/driver.h"

namespace {

using namespace KaloTwoSided;
using KaloMaterialsTesting::StubRenderMtl;
using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestHostMtl;
using KaloMaterialsTesting::TestTexmap;
using KUtils::Vector;

bool sameBits(const Vector& a, const Vector& b) { return std::memcmp(&a, &b, sizeof(Vector)) == 0; }

class TwoSided : public ::testing::Test {
 protected:
  void SetUp() override {
    mtl = new Kalo2SidedMtl();
    pb = mtl->GetParamBlock(0);
    front = new TestHostMtl();
    front->renderPart = &frontPart;
    back = new TestHostMtl();
    back->renderPart = &backPart;
    mtl->SetSubMtl(0, front);
    mtl->SetSubMtl(1, back);
    pb->SetValue(kBackMtlOn, 0, TRUE);
    ctx.normal = Vector(0.36f, -0.48f, 0.8f);
    ctx.gnormal = Vector(0.0f, 0.6f, 0.8f);
  }
  void TearDown() override {
    mtl->renderEnd(&core);
    mtl->DeleteMe();
  }
  void begin() {
    mtl->renderBegin(0, &core);
    Interval valid = FOREVER;
    mtl->Update(0, valid);
  }
  MyLayeredBSDF* take(int flags = 0) { return static_cast<MyLayeredBSDF*>(mtl->getBSDF(ctx, flags)); }

  Kalo2SidedMtl* mtl = nullptr;
  IParamBlock2* pb = nullptr;
  StubRenderMtl frontPart, backPart;
  TestHostMtl *front = nullptr, *back = nullptr;
  KUtils::KaloCore core;
  TestContext ctx;
};

struct SideCase {
  const char* name;
  int backSide;
  int flippedBefore;
};
void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

class TwoSidedSides : public TwoSided, public ::testing::WithParamInterface<SideCase> {};

TEST_P(TwoSidedSides, HitSideBuildsFirstAndTheContextComesBackUnchanged) {
  const SideCase& c = GetParam();
  begin();
  ctx.backSide = c.backSide;
  ctx.normalFlipped = c.flippedBefore;
  const Vector n0 = ctx.normal, g0 = ctx.gnormal;
  MyLayeredBSDF* sheet = take();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sameBits(ctx.normal, n0));
  EXPECT_TRUE(sameBits(ctx.gnormal, g0));
  EXPECT_EQ(ctx.normalFlipped, c.flippedBefore);
  EXPECT_EQ(ctx.backSide, c.backSide);

  StubRenderMtl& hit = c.backSide ? backPart : frontPart;
  StubRenderMtl& other = c.backSide ? frontPart : backPart;
  ASSERT_EQ(hit.requests.size(), 1u);
  ASSERT_EQ(other.requests.size(), 1u);
  EXPECT_EQ(sheet->getFirst(), static_cast<KUtils::BSDFSampler*>(hit.last()));
  EXPECT_EQ(sheet->getSecond(), static_cast<KUtils::BSDFSampler*>(other.last()));
  // The hit side sees the normal as the context presents that side: flipped
  // once for a back hit unless the context had flipped it already.
  const bool flipFirst = c.backSide && c.flippedBefore == 0;
  EXPECT_TRUE(sameBits(hit.requests[0].normal, flipFirst ? -n0 : n0));
  EXPECT_TRUE(sameBits(other.requests[0].normal, flipFirst ? n0 : -n0));
  EXPECT_EQ(hit.requests[0].normalFlipped, 0);
  EXPECT_EQ(other.requests[0].normalFlipped, 0);
  // Each face is shown to its sub-material as a front hit.
  EXPECT_EQ(hit.requests[0].backSide, 0);
  EXPECT_EQ(other.requests[0].backSide, 0);

  mtl->releaseBSDF(ctx, sheet);
  EXPECT_EQ(frontPart.outstanding() + backPart.outstanding(), 0);
  EXPECT_EQ(frontPart.foreignReleases + backPart.foreignReleases, 0);
  EXPECT_EQ(mtl->pools().totalInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TwoSidedSides,
                         ::testing::Values(SideCase{"front", 0, 0}, SideCase{"frontFlipped", 0, 1},
                                           SideCase{"back", 1, 0}, SideCase{"backFlipped", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwoSided, BackMaterialOffShadesBothFacesWithTheFront) {
  back->requirements = 0x40;
  pb->SetValue(kBackMtlOn, 0, FALSE);
  begin();
  EXPECT_EQ(back->updates, 1);  // still updated
  EXPECT_EQ(mtl->backRenderPart(), &frontPart);
  ctx.backSide = 1;
  MyLayeredBSDF* sheet = take();
  EXPECT_EQ(frontPart.requests.size(), 2u);
  EXPECT_EQ(backPart.requests.size(), 0u);
  mtl->releaseBSDF(ctx, sheet);
  EXPECT_EQ(frontPart.outstanding(), 0);
  EXPECT_EQ(frontPart.released, 2);
  EXPECT_FALSE(mtl->Requirements(-1) & 0x40);
  EXPECT_TRUE(mtl->Requirements(-1) & MTLREQ_0x20000000);
}

// A render part whose BSDF answers for no side.
class SidelessPart : public KUtils::KRenderMtl {
 public:
  struct Sideless : KaloMaterialsTesting::StubBSDF {
    KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide) override { return nullptr; }
  } bsdf;
  int requests = 0;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext&, int) override {
    requests++;
    return &bsdf;
  }
  void releaseBSDF(KUtils::KaloContext&, KUtils::BSDFSampler*) override {}
};

// A shadow ray learns from a sheet only how much light it lets through:
// none where a face answers for its front. The other face is built only
// where the hit face cannot tell, and the answer is the one a sheet with
// both faces gives.
TEST_F(TwoSided, ShadowRaysBuildTheOtherFaceOnlyWhereTheHitFaceHasNoBRDF) {
  SidelessPart sideless;
  struct Case {
    const char* what;
    std::uint32_t rayFlags;
    int front;  // 0: a BSDF with a BRDF, 1: no BSDF, 2: a BSDF without a BRDF
    bool backSideless;
    int backRequests;
    float through;
  } cases[] = {
      {"shadow, front answers", KUtils::rayflags::kShadow, 0, false, 0, 0.0f},
      {"camera ray, front answers", 0, 0, false, 1, 0.0f},
      {"shadow, no front BSDF", KUtils::rayflags::kShadow, 1, false, 1, 0.0f},
      {"shadow, front without a BRDF", KUtils::rayflags::kShadow, 2, false, 1, 0.0f},
      {"shadow, neither face answers", KUtils::rayflags::kShadow, 2, true, 1, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    front->renderPart = c.front == 2 ? static_cast<KUtils::KRenderMtl*>(&sideless) : &frontPart;
    back->renderPart = c.backSideless ? static_cast<KUtils::KRenderMtl*>(&sideless) : &backPart;
    frontPart.returnNull = c.front == 1;
    begin();
    const std::size_t backBefore = backPart.requests.size();
    const int sidelessBefore = sideless.requests;
    ctx.rayFlags = c.rayFlags;
    MyLayeredBSDF* sheet = take();
    ASSERT_NE(sheet, nullptr);
    const int backRequests = c.backSideless ? sideless.requests - sidelessBefore - (c.front == 2 ? 1 : 0)
                                            : int(backPart.requests.size() - backBefore);
    EXPECT_EQ(backRequests, c.backRequests);
    const KUtils::Color t = sheet->getBSDFTransparency(ctx);
    EXPECT_EQ(t, KUtils::Color(c.through));
    mtl->releaseBSDF(ctx, sheet);
    EXPECT_EQ(frontPart.outstanding(), 0);
    EXPECT_EQ(backPart.outstanding(), 0);
    mtl->renderEnd(&core);
  }
  ctx.rayFlags = 0;
  front->renderPart = &frontPart;
  back->renderPart = &backPart;
}

TEST_F(TwoSided, BackOnWithoutBackMaterialHasNoSecondBSDF) {
  mtl->SetSubMtl(1, nullptr);
  begin();
  MyLayeredBSDF* sheet = take();
  EXPECT_NE(sheet->getFirst(), nullptr);
  EXPECT_EQ(sheet->getSecond(), nullptr);
  mtl->releaseBSDF(ctx, sheet);
  EXPECT_EQ(frontPart.outstanding(), 0);
}

TEST_F(TwoSided, ForceSingleSidedSetsOrClearsBitZero) {
  begin();
  mtl->releaseBSDF(ctx, take(0x6));
  EXPECT_EQ(frontPart.requests.back().flags, 0x7);
  pb->SetValue(kForceSingleSided, 0, FALSE);
  Interval valid = FOREVER;
  mtl->Update(0, valid);
  mtl->releaseBSDF(ctx, take(0x7));
  EXPECT_EQ(frontPart.requests.back().flags, 0x6);
  EXPECT_EQ(backPart.requests.back().flags, 0x6);
}

struct TranslucencyCase {
  float percent;
  bool evaluated;
  KUtils::Color colour;
};
void PrintTo(const TranslucencyCase& c, std::ostream* os) { *os << c.percent; }

class TwoSidedTranslucency : public TwoSided, public ::testing::WithParamInterface<TranslucencyCase> {};

TEST_P(TwoSidedTranslucency, MapAndColourMixByTheMultiplier) {
  const TranslucencyCase& c = GetParam();
  auto* map = new TestTexmap();
  map->color = AColor(2.0f, -0.5f, 0.25f, 1.0f);
  map->requirements = 0x100;
  mtl->SetSubTexmap(0, map);
  pb->SetValue(kTranslucency, 0, ::Color(0.5f, 0.25f, 1.0f));
  pb->SetValue(kTranslucencyMultiplier, 0, c.percent);
  begin();
  EXPECT_EQ(mtl->translucencyAt(ctx), c.colour);
  EXPECT_EQ(map->evalCalls, c.evaluated ? 1 : 0);
  EXPECT_EQ((mtl->Requirements(-1) & 0x100) != 0, c.evaluated);
  // The switch of the map changes nothing.
  pb->SetValue(kTranslucencyMapOn, 0, FALSE);
  Interval valid = FOREVER;
  mtl->Update(0, valid);
  EXPECT_EQ(mtl->translucencyAt(ctx), c.colour);
}

INSTANTIATE_TEST_SUITE_P(Table, TwoSidedTranslucency,
                         ::testing::Values(TranslucencyCase{0.0f, false, KUtils::Color(0.5f, 0.25f, 1.0f)},
                                           TranslucencyCase{100.0f, true, KUtils::Color(2.0f, -0.5f, 0.25f)},
                                           TranslucencyCase{50.0f, true, KUtils::Color(1.25f, -0.125f, 0.625f)}));

TEST_F(TwoSided, FileMarkerKeepsOrClearsMultiplyByFrontDiffuse) {
  pb->SetValue(kMultByFrontDiffuse, 0, TRUE);
  MemorySave current;
  ASSERT_EQ(mtl->Save(&current), IO_OK);
  // A scene from before the marker: only the base-material chunk.
  MemorySave old;
  old.BeginChunk(KaloMaterials::kMtlBaseChunk);
  ASSERT_EQ(static_cast<MtlBase*>(mtl)->MtlBase::Save(&old), IO_OK);
  old.EndChunk();

  struct Case {
    const MemorySave* file;
    int multAfter;
  } cases[] = {{&current, TRUE}, {&old, FALSE}};
  for (const Case& c : cases) {
    auto* loaded = new Kalo2SidedMtl();
    loaded->GetParamBlock(0)->SetValue(kMultByFrontDiffuse, 0, TRUE);
    MemoryLoad in(c.file->Bytes().data(), c.file->Bytes().size());
    ASSERT_EQ(loaded->Load(&in), IO_OK);
    in.RunPostLoadCallbacks();
    EXPECT_EQ(loaded->GetParamBlock(0)->GetInt(kMultByFrontDiffuse), c.multAfter);
    EXPECT_EQ(loaded->fileMarker(), 1);
    loaded->DeleteMe();
  }
}

TEST_F(TwoSided, TruncatedMarkerChunkFailsTheLoad) {
  MemorySave bad;
  bad.BeginChunk(kMarkerChunk);
  const std::int16_t half = 1;
  ULONG n = 0;
  bad.Write(&half, sizeof(half), &n);
  bad.EndChunk();
  auto* loaded = new Kalo2SidedMtl();
  MemoryLoad in(bad.Bytes().data(), bad.Bytes().size());
  EXPECT_EQ(loaded->Load(&in), IO_ERROR);
  loaded->DeleteMe();
}

TEST_F(TwoSided, HostSideNamesQueriesAndClone) {
  EXPECT_EQ(mtl->NumSubMtls(), 2);
  EXPECT_EQ(mtl->GetSubMtlSlotName(0), MSTR(u"frontMtl"));
  EXPECT_EQ(mtl->GetSubMtlSlotName(2), MSTR(u""));
  EXPECT_EQ(mtl->GetSubTexmapSlotName(0), MSTR(u"translucencyTex"));
  EXPECT_EQ(mtl->SubAnimName(3), MSTR(u"translucencyTex"));
  EXPECT_EQ(mtl->SubAnimName(4), MSTR(u""));
  EXPECT_EQ(mtl->GetReference(1), front);
  EXPECT_EQ(pb->GetMtl(kBackMtl, 0), back);
  front->diffuse = ::Color(0.2f, 0.3f, 0.4f);
  EXPECT_EQ(mtl->GetDiffuse(), front->diffuse);
  EXPECT_EQ(pb->GetFloat(kUnusedAmount), 0.5f);

  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<Kalo2SidedMtl*>(mtl->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy->GetSubMtl(0), nullptr);
  EXPECT_NE(copy->GetSubMtl(0), front);
  EXPECT_NE(copy->GetSubMtl(1), nullptr);
  EXPECT_EQ(copy->fileMarker(), 1);
  copy->DeleteMe();

  mtl->Reset();
  EXPECT_EQ(mtl->GetSubMtl(0), nullptr);
  EXPECT_EQ(mtl->GetSubMtl(1), nullptr);
  EXPECT_EQ(mtl->backEnabled(), 1);
  EXPECT_EQ(pb->GetInt(kBackMtlOn), 0);
}

TEST_F(TwoSided, OutsideARenderThereIsNoBSDF) {
  Interval valid = FOREVER;
  mtl->Update(0, valid);
  EXPECT_EQ(mtl->getBSDF(ctx, 0), nullptr);
  EXPECT_EQ(frontPart.requests.size(), 0u);
  EXPECT_EQ(mtl->frontRenderPart(), nullptr);
}

// The back material's button follows its check box: when the rollout opens
// and whenever the value changes, by the user or by script.
TEST_F(TwoSided, BackMaterialButtonFollowsItsCheckBox) {
  pb->SetValue(kBackMtlOn, 0, FALSE);
  RecordingMtlParams imp;
  ParamDlg* dlg = mtl->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(dlg, nullptr);
  IParamMap2* map = pb->GetMap(0);
  ASSERT_NE(map, nullptr);
  HWND button = GetDlgItem(map->GetHWnd(), 1062), check = GetDlgItem(map->GetHWnd(), 1000);
  ASSERT_NE(button, nullptr);
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(IsWindowEnabled(button));
  win32::Click(check);
  EXPECT_EQ(pb->GetInt(kBackMtlOn), TRUE);
  EXPECT_TRUE(IsWindowEnabled(button));
  pb->SetValue(kBackMtlOn, 0, FALSE);
  EXPECT_FALSE(IsWindowEnabled(button));
  dlg->DeleteThis();

  // Opened with the box on, the button starts enabled (the dialog resource
  // has it disabled).
  pb->SetValue(kBackMtlOn, 0, TRUE);
  dlg = mtl->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(pb->GetMap(0)->GetHWnd(), 1062)));
  dlg->DeleteThis();
  theHold.ClearUndoHistory();
}

}  // namespace

namespace {

// Sheets nested in sheets, with no back material: each level's two faces
// both shade with the level below. A repeated request at one shading point
// shares one sheet, so the work grows with the depth, not twice per level.
TEST_F(TwoSided, NestedSheetsCostLinearTimeAndReleaseEverything) {
  constexpr int kLevels = 12;
  // Built from the leaf up, so that the leaf keeps a holder throughout.
  std::vector<Kalo2SidedMtl*> levels(kLevels, nullptr);
  levels[0] = mtl;
  for (int k = kLevels - 1; k >= 0; k--) {
    Kalo2SidedMtl* m = k == 0 ? mtl : new Kalo2SidedMtl();
    m->GetParamBlock(0)->SetValue(kBackMtlOn, 0, FALSE);
    m->SetSubMtl(0, k == kLevels - 1 ? static_cast<Mtl*>(front) : levels[std::size_t(k + 1)]);
    levels[std::size_t(k)] = m;
  }
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    (*it)->renderBegin(0, &core);
    Interval valid = FOREVER;
    (*it)->Update(0, valid);
  }
  for (int backSide : {0, 1}) {
    SCOPED_TRACE(backSide);
    frontPart.requests.clear();
    ctx.backSide = backSide;
    KUtils::BSDFSampler* top = mtl->getBSDF(ctx, 0);
    ASSERT_NE(top, nullptr);
    // The leaf is asked for each of its two faces by each of the two
    // sheets of the last level: four requests, whatever the depth.
    EXPECT_EQ(frontPart.requests.size(), 4u);
    // Every level but the top holds two sheets, one per face.
    for (int k = 1; k < kLevels; k++) EXPECT_EQ(levels[std::size_t(k)]->pools().totalInUse(), 2) << k;
    mtl->releaseBSDF(ctx, top);
    for (Kalo2SidedMtl* m : levels) EXPECT_EQ(m->pools().totalInUse(), 0);
    EXPECT_EQ(frontPart.outstanding(), 0);
    EXPECT_EQ(ctx.materialDepth, 0);
  }
  for (std::size_t k = 1; k < levels.size(); k++) levels[k]->renderEnd(&core);
}

// Past the depth limit a request is refused and the renderer's log names
// the material, once per render.
TEST_F(TwoSided, GraphsDeeperThanTheLimitAreCutAndReported) {
  KUtils::KaloLog log;
  log.setEchoLevel(-1);
  KUtils::setKaloProgressCallback(&log);
  constexpr int kLevels = KaloMaterials::kMaxMaterialDepth + 6;
  std::vector<Kalo2SidedMtl*> levels{mtl};
  for (int k = 1; k < kLevels; k++) {
    auto* inner = new Kalo2SidedMtl();
    inner->GetParamBlock(0)->SetValue(kBackMtlOn, 0, TRUE);
    inner->SetName(MSTR(k == KaloMaterials::kMaxMaterialDepth ? u"too deep" : u"level"));
    levels.back()->SetSubMtl(0, inner);
    levels.push_back(inner);
  }
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    (*it)->renderBegin(0, &core);
    Interval valid = FOREVER;
    (*it)->Update(0, valid);
  }
  for (int round = 0; round < 2; round++) {
    KUtils::BSDFSampler* top = mtl->getBSDF(ctx, 0);
    ASSERT_NE(top, nullptr);
    // The last level allowed holds no sheet below it.
    EXPECT_EQ(levels[KaloMaterials::kMaxMaterialDepth - 1]->pools().totalInUse(), 1);
    EXPECT_EQ(levels[KaloMaterials::kMaxMaterialDepth]->pools().totalInUse(), 0);
    mtl->releaseBSDF(ctx, top);
    EXPECT_EQ(ctx.materialDepth, 0);
  }
  EXPECT_EQ(log.countAtOrBelow(KUtils::levelError), 1);
  EXPECT_TRUE(log.contains("\"too deep\": sub-materials nested deeper than 64 levels"));
  KUtils::setKaloProgressCallback(nullptr);
  for (std::size_t k = 1; k < levels.size(); k++) levels[k]->renderEnd(&core);
}

}  // namespace

namespace {

// A leaf whose BSDFs count what they are asked, and answer the light they
// are given so that a wrong share would show.
struct CountingBSDF : KaloMaterialsTesting::StubBSDF {
  int evals = 0, multiplies = 0, finishes = 0, traces = 0;
  KUtils::Color eval(const KUtils::KaloContext&, const Vector&, KUtils::Color& light, KUtils::Color&, float,
                     int) override {
    evals++;
    return light * 0.5f;
  }
  void multiplyLight(float) override { multiplies++; }
  void lightFinished(int) override { finishes++; }
  void traceForward(KUtils::KaloContext& rc, int) override {
    traces++;
    rc.result.color = KUtils::Color(1.0f);
  }
};
struct CountingPart : KUtils::KRenderMtl {
  std::vector<std::unique_ptr<CountingBSDF>> made;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext&, int) override {
    made.push_back(std::make_unique<CountingBSDF>());
    return made.back().get();
  }
  void releaseBSDF(KUtils::KaloContext&, KUtils::BSDFSampler*) override {}
  template <class F>
  int total(F f) const {
    int n = 0;
    for (const auto& b : made) n += f(*b);
    return n;
  }
};

}  // namespace

// Every call into the top of a deep chain reaches the leaf's four BSDFs
// (two faces under each sheet of the last level) once each, as at depth 2; a
// face sheet reached again in one call answers from what it kept, and each
// new call from outside is made afresh, the calls that change a face's
// state included.
TEST_F(TwoSided, NestedSheetsAnswerEachCallOnceAndEveryCallAfresh) {
  constexpr int kLevels = 14;
  CountingPart leafPart;
  auto* leaf = new TestHostMtl();
  leaf->renderPart = &leafPart;
  std::vector<Kalo2SidedMtl*> levels(kLevels, nullptr);
  for (int k = kLevels - 1; k >= 0; k--) {
    Kalo2SidedMtl* m = k == 0 ? mtl : new Kalo2SidedMtl();
    m->GetParamBlock(0)->SetValue(kBackMtlOn, 0, FALSE);
    m->SetSubMtl(0, k == kLevels - 1 ? static_cast<Mtl*>(leaf) : levels[std::size_t(k + 1)]);
    levels[std::size_t(k)] = m;
  }
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    (*it)->renderBegin(0, &core);
    Interval valid = FOREVER;
    (*it)->Update(0, valid);
  }
  MyLayeredBSDF* top = take();
  ASSERT_NE(top, nullptr);
  // The leaf's two faces for each of the two sheets of the last level.
  ASSERT_EQ(leafPart.made.size(), 4u);
  ASSERT_NE(top->getBRDF(0), nullptr);
  auto evals = [&] { return leafPart.total([](const CountingBSDF& b) { return b.evals; }); };
  auto multiplies = [&] { return leafPart.total([](const CountingBSDF& b) { return b.multiplies; }); };
  auto finishes = [&] { return leafPart.total([](const CountingBSDF& b) { return b.finishes; }); };
  auto traces = [&] { return leafPart.total([](const CountingBSDF& b) { return b.traces; }); };
  for (int call = 1; call <= 2; call++) {
    SCOPED_TRACE(call);
    KUtils::Color light(8.0f, 4.0f, 2.0f), second(0.0f);
    // The translucency 0.5 splits the light evenly at every level: the
    // leaf's faces get it all between them, half of it reflected.
    const KUtils::Color r = top->eval(ctx, Vector(0, 0, 1), light, second, 1.0f, 0);
    EXPECT_EQ(r, KUtils::Color(4.0f, 2.0f, 1.0f));
    EXPECT_EQ(evals(), 4 * call);
    top->multiplyLight(0.25f);
    EXPECT_EQ(multiplies(), 4 * call);
    top->lightFinished(1);
    EXPECT_EQ(finishes(), 4 * call);
    ctx.pathWeight = KUtils::Color(1.0f);
    ctx.result.setOpaqueBlack();
    top->traceForward(ctx, 1);
    EXPECT_EQ(traces(), 4 * call);
    EXPECT_EQ(ctx.result.color, KUtils::Color(1.0f));
  }
  mtl->releaseBSDF(ctx, top);
  for (Kalo2SidedMtl* m : levels) EXPECT_EQ(m->pools().totalInUse(), 0);
  for (std::size_t k = 1; k < levels.size(); k++) levels[k]->renderEnd(&core);
}

namespace {

// A leaf whose BSDFs count what they are asked and answer by the face they
// were built for (the context's normal then), each light with its own
// factor, so that a share given to the wrong face or light would show.
// Past a budget of calls the leaf gives up (a fan-out over 30 levels would
// not finish), unwinding to the test.
struct TooManyCalls {};
struct FacingBSDF : KaloMaterialsTesting::StubBSDF {
  bool front = true;
  int evals = 0, diffuseColors = 0, lightMults = 0, traces = 0;
  int* budget = nullptr;
  KUtils::Color tracedWeight{0.0f, 0.0f, 0.0f};
  void spend() {
    if (--*budget < 0) throw TooManyCalls{};
  }
  KUtils::Color eval(const KUtils::KaloContext&, const Vector&, KUtils::Color& light, KUtils::Color& second, float,
                     int) override {
    spend();
    evals++;
    return front ? light * 0.5f + second * 0.125f : light * 0.25f + second * 0.0625f;
  }
  KUtils::Color getDiffuseColor(KUtils::Color& lightMult) override {
    spend();
    diffuseColors++;
    return lightMult * (front ? 0.625f : 0.25f);
  }
  KUtils::Color getLightMult(KUtils::Color& lightMult) override {
    spend();
    lightMults++;
    return lightMult * (front ? 0.375f : 0.75f);
  }
  void traceForward(KUtils::KaloContext& rc, int) override {
    spend();
    traces++;
    tracedWeight += rc.pathWeight;
    rc.result.color = front ? KUtils::Color(1.0f, 0.5f, 0.25f) : KUtils::Color(0.25f, 0.5f, 1.0f);
  }
};
struct FacingPart : KUtils::KRenderMtl {
  std::vector<std::unique_ptr<FacingBSDF>> made;
  int budget = 100000;
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int) override {
    made.push_back(std::make_unique<FacingBSDF>());
    made.back()->front = ctx.normal.z > 0.0f;
    made.back()->budget = &budget;
    return made.back().get();
  }
  void releaseBSDF(KUtils::KaloContext&, KUtils::BSDFSampler*) override {}
  template <class F>
  KUtils::Color sum(F f) const {
    KUtils::Color s(0.0f);
    for (const auto& b : made) s += f(*b);
    return s;
  }
};

}  // namespace

// Parents that give a face other shares of the light (any translucency but
// 0.5) still reach each of the leaf's four BSDFs once per call at depth 30,
// where calling every face for every parent makes 2^30 calls. The answers
// are the leaf's two faces mixed by the share of the light that reaches
// each: front-facing p_k = (1 - t) p_(k-1) + t (1 - p_(k-1)) of it at depth
// k, per channel. A trace is made once per face with the path weight of all
// the face's parents: the leaf's traces together carry the whole weight.
TEST_F(TwoSided, UnequalSharesAreAnsweredOncePerFaceAtDepth30) {
  constexpr int kLevels = 30;
  struct Case {
    const char* what;
    KUtils::Color translucency;
    int mostLeafCalls;  // per call into the top
  } cases[] = {
      {"0.3", KUtils::Color(0.3f), 4},
      {"0.9", KUtils::Color(0.9f), 4},
      {"0.0001", KUtils::Color(0.0001f), 4},
      // The front's share, 1e-4 a level, would make the light denormal past
      // depth 10: a sheet's answer to it is still precise enough to scale.
      {"0.9999", KUtils::Color(0.9999f), 4},
      {"coloured", KUtils::Color(0.2f, 0.55f, 0.85f), 4},
      // A face that gets no light in a channel from one parent and some
      // from the other: answers in both proportions are kept.
      {"one channel through", KUtils::Color(1.0f, 0.0f, 0.4f), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FacingPart leafPart;
    auto* leaf = new TestHostMtl();
    leaf->renderPart = &leafPart;
    auto* top = new Kalo2SidedMtl();
    std::vector<Kalo2SidedMtl*> levels(kLevels, nullptr);
    for (int k = kLevels - 1; k >= 0; k--) {
      Kalo2SidedMtl* m = k == 0 ? top : new Kalo2SidedMtl();
      m->GetParamBlock(0)->SetValue(kBackMtlOn, 0, FALSE);
      m->GetParamBlock(0)->SetValue(kTranslucency, 0, ::Color(c.translucency.r, c.translucency.g, c.translucency.b));
      m->SetSubMtl(0, k == kLevels - 1 ? static_cast<Mtl*>(leaf) : levels[std::size_t(k + 1)]);
      levels[std::size_t(k)] = m;
    }
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
      (*it)->renderBegin(0, &core);
      Interval valid = FOREVER;
      (*it)->Update(0, valid);
    }
    auto* sheet = static_cast<MyLayeredBSDF*>(top->getBSDF(ctx, 0));
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(leafPart.made.size(), 4u);
    ASSERT_NE(sheet->getBRDF(0), nullptr);
    // The front-facing share of the light at the leaf, per channel.
    KUtils::Color p(1.0f);
    for (int k = 0; k < kLevels; k++)
      for (int i = 0; i < 3; i++) {
        const double t = c.translucency[i];
        p[i] = static_cast<float>((1.0 - t) * p[i] + t * (1.0 - p[i]));
      }
    const auto mixed = [&](const KUtils::Color& atFront, const KUtils::Color& atBack) {
      KUtils::Color m;
      for (int i = 0; i < 3; i++) m[i] = p[i] * atFront[i] + (1.0f - p[i]) * atBack[i];
      return m;
    };
    const auto expectNear = [](const KUtils::Color& got, const KUtils::Color& want, const char* what) {
      for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], want[i], 1e-4f * std::fabs(want[i]) + 1e-6f) << what << " " << i;
    };
    const auto calls = [&](int FacingBSDF::*counter) {
      int n = 0;
      for (const auto& b : leafPart.made) n += (*b).*counter;
      return n;
    };
    const auto calling = [&](int call) {
      SCOPED_TRACE(call);
      const KUtils::Color L(8.0f, 4.0f, 2.0f), L2(1.0f, 0.5f, 3.0f);
      KUtils::Color light = L, second = L2;
      const KUtils::Color r = sheet->eval(ctx, Vector(0, 0, 1), light, second, 1.0f, 0);
      expectNear(r, mixed(L * 0.5f + L2 * 0.125f, L * 0.25f + L2 * 0.0625f), "eval");
      EXPECT_EQ(light, KUtils::Color(0.0f));
      EXPECT_EQ(second, KUtils::Color(0.0f));
      EXPECT_LE(calls(&FacingBSDF::evals), c.mostLeafCalls * call);

      KUtils::Color lm = L;
      expectNear(sheet->getDiffuseColor(lm), mixed(L * 0.625f, L * 0.25f), "diffuse colour");
      EXPECT_EQ(lm, KUtils::Color(0.0f));
      EXPECT_LE(calls(&FacingBSDF::diffuseColors), c.mostLeafCalls * call);
      lm = L;
      expectNear(sheet->getLightMult(lm), mixed(L * 0.375f, L * 0.75f), "light multiplier");
      EXPECT_LE(calls(&FacingBSDF::lightMults), c.mostLeafCalls * call);

      ctx.pathWeight = KUtils::Color(0.5f, 1.0f, 2.0f);
      ctx.result.setOpaqueBlack();
      sheet->traceForward(ctx, 1);
      EXPECT_EQ(calls(&FacingBSDF::traces), 4 * call);
      expectNear(ctx.result.color, mixed(KUtils::Color(1.0f, 0.5f, 0.25f), KUtils::Color(0.25f, 0.5f, 1.0f)),
                 "traced colour");
      expectNear(leafPart.sum([](const FacingBSDF& b) { return b.tracedWeight; }),
                 KUtils::Color(0.5f, 1.0f, 2.0f) * static_cast<float>(call), "traced path weight");
      EXPECT_EQ(ctx.pathWeight, KUtils::Color(0.5f, 1.0f, 2.0f));
    };
    try {
      for (int call = 1; call <= 2; call++) calling(call);
    } catch (const TooManyCalls&) {
      ADD_FAILURE() << "the leaf was called more than 100000 times";
    }
    top->releaseBSDF(ctx, sheet);
    for (Kalo2SidedMtl* m : levels) EXPECT_EQ(m->pools().totalInUse(), 0);
    for (Kalo2SidedMtl* m : levels) m->renderEnd(&core);
    top->DeleteMe();
  }
}
