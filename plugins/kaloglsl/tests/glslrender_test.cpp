// kalo-test: threads GlslTextureThreads
// The render side: the texture's colour cache and set-up, the material's
// colour and closure shading, and the tweak values handed to the shader.
#include <algorithm>
#include <thread>

#include "glslplugin.h"
#include "glsltesting.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "max/shading/testshadecontext.h"

namespace KaloGLSL {
namespace {

using KaloGLSLTesting::KindBackend;
using KaloGLSLTesting::RecordingBackend;
using KaloGLSLTesting::ShaderFixture;
using KaloGLSLTesting::writes;
using KaloMaterialsTesting::TestContext;

// A render of a few threads, its contexts at a hit.
class GlslRender : public ShaderFixture {
 protected:
  void SetUp() override {
    // ASSERT_NO_FATAL_FAILURE is what stops this function too: a fatal failure inside the base
    // SetUp would otherwise just return from the base and let this one carry on.
    ASSERT_NO_FATAL_FAILURE(ShaderFixture::SetUp());
    // The core and its sequence data are given the same count, so thread indices 0 to 3 lie inside
    // the render, and tests use 4, 7 or -1 for a thread outside it.
    core.setNumThreads(kThreads);
    core.getSequenceData()->numThreads = kThreads;
  }
  // Setting the core makes the context one of a running render; a context without it gets opaque
  // black from the texture. The ray flags, side and mode are not reset here, so a value a test
  // sets on them stays in force through later calls.
  void at(TestContext& c, int depth = 0, std::uint64_t key = 7, int hit = 1) {
    c.core = &core;
    c.rayDepth = depth;
    c.dmcKey = key;
    c.hitState = hit;
  }
  // The shader file is loaded first and its backend then replaced by one that calls run, and
  // RenderBegin comes last so it sees both. The texture owns the backend, so the backend pointer
  // must not be used after DeleteMe, which the calling test has to make.
  KaloGLSLTex* texture(RecordingBackend::Run run, int kind = 0) {
    auto* t = new KaloGLSLTex();
    backend = load(t, shader("t.frag"), kind, std::move(run));
    t->RenderBegin(0, 0);
    return t;
  }
  static constexpr int kThreads = 4;
  KUtils::KaloCore core;
  KindBackend* backend = nullptr;
};

TEST_F(GlslRender, ASecondLookupAtTheSameSlotAndKeyDoesNotRunTheShader) {
  auto* t = texture(writes(0.3f, 0.6f, 0.9f, 1.0f));
  TestContext c(1);
  at(c, 0, 7);
  EXPECT_EQ(t->EvalColor(c), AColor(0.3f, 0.6f, 0.9f, 1.0f));
  EXPECT_EQ(t->EvalColor(c), AColor(0.3f, 0.6f, 0.9f, 1.0f));
  EXPECT_EQ(t->shaderRuns.load(), 1);
  // The single-value lookup shares the colour's entry at this slot and key, so the run count stays
  // at 1.
  EXPECT_FLOAT_EQ(t->EvalMono(c), 0.6f);
  EXPECT_EQ(t->shaderRuns.load(), 1);
  // Another key at the slot runs and replaces the entry.
  c.dmcKey = 8;
  t->EvalColor(c);
  EXPECT_EQ(t->shaderRuns.load(), 2);
  // A slot holds one entry. Key 8 has overwritten key 7, so going back to 7 is a miss and makes
  // the third run.
  c.dmcKey = 7;
  t->EvalColor(c);
  EXPECT_EQ(t->shaderRuns.load(), 3);
  // Another thread's table is its own.
  TestContext other(2);
  at(other, 0, 7);
  t->EvalColor(other);
  EXPECT_EQ(t->shaderRuns.load(), 4);
  t->DeleteMe();
}

TEST_F(GlslRender, PointsThatAreNotCachedRunEveryTime) {
  const struct {
    const char* what;
    int hit;
    std::uint32_t flags;
    int thread;
  } rows[] = {
      {"no hit", 0, 0, 0},
      {"a texture lookup copy", 1, KUtils::rayflags::kTextureLookupCopy, 0},
      {"a thread the core did not report", 1, 0, kThreads},
      {"a negative thread index", 1, 0, -1},
  };
  // Two identical lookups must give two runs. With a normal hit on a reported thread the second
  // would come from the cache and the count would be 1.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto* t = texture(writes(0.5f, 0.5f, 0.5f, 1.0f));
    TestContext c(r.thread);
    at(c, 1, 7, r.hit);
    c.rayFlags = r.flags;
    t->EvalColor(c);
    t->EvalColor(c);
    EXPECT_EQ(t->shaderRuns.load(), 2);
    // The table may be missing altogether. If it exists it must be empty, which also shows that an
    // index of 4 or -1 was not redirected to thread 0's entries.
    if (KaloGLSL::ColorCacheTable* table = t->colourCaches.tableOf(0)) {
      EXPECT_TRUE(table->entries.empty());
    }
    t->DeleteMe();
  }
}

TEST_F(GlslRender, TheSlotIsTwiceTheDepthPlusTheSideUnlessTheRayMissed) {
  auto* t = texture(writes(1.0f, 0.0f, 0.0f, 1.0f));
  TestContext c(0);
  // Depth 3 on the back side gives slot 2 * 3 + 1 = 7, so the table must hold 8 entries, with room
  // reserved for 30. The seven entries below it are filler with key 0.
  at(c, 3, 11, 1);
  c.backSide = 1;
  t->EvalColor(c);
  ColorCacheTable* table = t->colourCaches.tableOf(0);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->entries.size(), 8u);
  EXPECT_EQ(table->entries.capacity(), 30u);
  for (int i = 0; i < 7; i++) EXPECT_EQ(table->entries[static_cast<std::size_t>(i)].key, 0u);
  EXPECT_EQ(table->entries[7].key, 11u);
  at(c, 3, 12, 2);  // missed: the side does not count
  t->EvalColor(c);
  EXPECT_EQ(table->entries[6].key, 12u);
  EXPECT_EQ(table->entries[7].key, 11u);
  // The table grows in steps of 30.
  at(c, 20, 13, 1);
  t->EvalColor(c);
  EXPECT_EQ(table->entries.size(), 42u);
  EXPECT_EQ(table->entries.capacity(), 60u);
  EXPECT_EQ(table->entries[7].key, 11u);
  t->DeleteMe();
}

TEST_F(GlslRender, APointDeeperThanTheLimitIsOpaqueBlackAndCached) {
  auto* t = texture(writes(1.0f, 1.0f, 1.0f, 1.0f));
  // texture() has already begun the render with the block's former limit, so RenderBegin is called
  // again after the change.
  t->GetParamBlock(0)->SetValue(kMaxRayDepth, 0, 2);
  t->RenderBegin(0, 0);
  TestContext c(0);
  // Depth 3 is past the limit of 2, so black is returned without a shader run, yet it is still
  // stored, at slot 2 * 3 + 0 = 6.
  at(c, 3, 5);
  EXPECT_EQ(t->EvalColor(c), AColor(0.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(backend->runs.load(), 0);
  EXPECT_EQ(t->colourCaches.tableOf(0)->entries[6].colour, AColor(0.0f, 0.0f, 0.0f, 1.0f));
  // A depth equal to the limit still shades; the cut-off starts one deeper.
  at(c, 2, 5);
  EXPECT_EQ(t->EvalColor(c), AColor(1.0f, 1.0f, 1.0f, 1.0f));
  // The render settings' override wins over the block.
  core.getSettings().overrideDepth = 1;
  core.getSettings().maxRayDepth = 4;
  t->RenderBegin(0, 0);
  // Depth 4 would be black under the block's limit of 2, so white here shows that the override of
  // 4 is the limit in use.
  at(c, 4, 6);
  EXPECT_EQ(t->EvalColor(c), AColor(1.0f, 1.0f, 1.0f, 1.0f));
  core.getSettings().overrideDepth = 0;
  t->DeleteMe();
}

TEST_F(GlslRender, TheTextureIsOpaqueBlackWhereItMustNotShade) {
  const struct {
    const char* what;
    int kind;
    std::uint32_t flags;
    ULONG mode;
    ULONG renderFlags;
    BOOL preview;
    bool black;
  } rows[] = {
      {"a colour shader", 0, 0, SCMODE_NORMAL, 0, TRUE, false},
      {"a closure shader", 2, 0, SCMODE_NORMAL, 0, TRUE, true},
      {"a shadow ray", 0, KUtils::rayflags::kShadow, SCMODE_NORMAL, 0, TRUE, true},
      {"the host's shadow mode", 0, 0, SCMODE_SHADOW, 0, TRUE, true},
      {"the editor without preview", 0, 0, SCMODE_NORMAL, 1, FALSE, true},
      {"the editor with preview", 0, 0, SCMODE_NORMAL, 1, TRUE, false},
      {"no preview outside the editor", 0, 0, SCMODE_NORMAL, 0, FALSE, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto* t = texture(writes(0.2f, 0.4f, 0.6f, 0.5f), r.kind);
    t->GetParamBlock(0)->SetValue(kShowPreview, 0, r.preview);
    // The preview switch was changed after texture() began the render, so it is begun again, this
    // time with the row's render flags.
    t->RenderBegin(0, r.renderFlags);
    TestContext c(0);
    at(c);
    c.rayFlags = r.flags;
    c.mode = r.mode;
    const AColor got = t->EvalColor(c);
    EXPECT_EQ(got, r.black ? AColor(0.0f, 0.0f, 0.0f, 1.0f) : AColor(0.2f, 0.4f, 0.6f, 0.5f));
    // Black has to come from an early exit, so the backend must not have run at all in those rows.
    EXPECT_EQ(backend->runs.load(), r.black ? 0 : 1);
    t->DeleteMe();
  }
  // Another renderer's context, or one outside a render.
  auto* t = texture(writes(0.2f, 0.4f, 0.6f, 0.5f));
  TestShadeContext host;
  EXPECT_EQ(t->EvalColor(host), AColor(0.0f, 0.0f, 0.0f, 1.0f));
  // at() is not called on this one, so it has no core and counts as being outside a render.
  TestContext idle(0);
  EXPECT_EQ(t->EvalColor(idle), AColor(0.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(t->EvalMono(idle), 0.0f);
  EXPECT_EQ(backend->runs.load(), 0);
  t->DeleteMe();
}

TEST_F(GlslRender, AnUpdateStartsTheSetUpAgain) {
  auto* t = texture(writes(0.1f, 0.1f, 0.1f, 1.0f));
  TestContext c(0);
  at(c);
  t->EvalColor(c);
  t->EvalColor(c);
  EXPECT_EQ(backend->frameBegins.load(), 1);
  Interval v = FOREVER;
  t->Update(0, v);
  EXPECT_FALSE(t->colourCaches.exists());
  // There is no RenderBegin after the update: the lookup itself finds the set-up gone and builds
  // it again, which gives the second frameBegin. Slot and key are unchanged, so a surviving cache
  // would have kept the run count at 1.
  t->EvalColor(c);
  EXPECT_EQ(backend->frameBegins.load(), 2);
  EXPECT_EQ(t->shaderRuns.load(), 2);  // the cache went with the update
  t->DeleteMe();
}

TEST_F(GlslRender, TheTweakValuesReachTheShaderInTheirOrder) {
  auto* t = texture(writes(0.0f, 0.0f, 0.0f, 1.0f));
  t->shaderIsLoaded = 1;
  // One parameter block belongs to each tweak set, so the blocks must exist before the sets below
  // are filled and their values written.
  t->setTweakBlockCount(2);
  KaloTweaks::TweakInfo ivec, colour, flt;
  ivec.type = KaloTweaks::kInt3;
  ivec.name = "counts";
  colour.type = KaloTweaks::kColor;
  colour.name = "tint";
  flt.type = KaloTweaks::kFloat;
  flt.name = "gain";
  t->tweakSets[0].tweaks = {ivec, colour};
  t->tweakSets[1].tweaks = {flt};
  // tweakParamId takes the tweak's slot within its own block and then the table for its type: here
  // 2 for integers, 3 for floats and 4 for colours. The slot starts again at 0 in the second
  // block, so gain is slot 0 of block 1.
  IParamBlock2* b0 = t->tweakBlock(0);
  for (int k = 0; k < 3; k++) b0->SetValue(tweakParamId(0, 2), 0, 4 + k, k);
  b0->SetValue(tweakParamId(1, 4), 0, Color(0.25f, 0.5f, 1.0f));
  t->tweakBlock(1)->SetValue(tweakParamId(0, 3), 0, 3.5f, 0);
  std::vector<std::string> seen;
  // The callback runs at the start of the backend's frameBegin and must read in exactly the order
  // of the tweaks: a name, then its values. A colour is read as three floats. The order runs
  // through set 0 and then on into set 1 without a break.
  backend->onFrame = [&](KUtils::ValueIteratorInterface* it) {
    bool special = false;
    seen.push_back(it->name(&special));
    for (int k = 0; k < 3; k++) seen.push_back(std::to_string(it->nextInt()));
    seen.push_back(it->name(&special));
    for (int k = 0; k < 3; k++) seen.push_back(std::to_string(it->nextFloat()));
    seen.push_back(it->name(&special));
    seen.push_back(std::to_string(it->nextFloat()));
  };
  TestContext c(0);
  at(c);
  // This first lookup triggers frameBegin. The callback was installed after texture() had called
  // RenderBegin, and it still sees the values because the frame set-up waits for the lookup.
  t->EvalColor(c);
  const std::vector<std::string> want = {"counts",   "4",        "5",        "6",    "tint",
                                         "0.250000", "0.500000", "1.000000", "gain", "3.500000"};
  EXPECT_EQ(seen, want);
  t->DeleteMe();
}

// ---------------------------------------------------------------- material

// A context whose core shades a closure list into a fixed result.
class ShadingContext : public TestContext {
 public:
  using TestContext::TestContext;
  // The numbers are chosen to show each step: red is above the clamp limit of 1, blue is below 0,
  // and alpha differs from 1 in blue alone, so the weighting shows there.
  void evalBSDF(KUtils::BSDFSampler* bsdf, int) override {
    evaluated = bsdf != nullptr;
    result.color = KUtils::Color(2.0f, 0.5f, -1.0f);
    result.alpha = KUtils::Color(1.0f, 1.0f, 0.5f);
    result.transparency = KUtils::Color(0.0f, 0.0f, 0.5f);
  }
  bool evaluated = false;
};

class GlslMaterialShade : public GlslRender {
 protected:
  // The host's RenderBegin comes first, then the renderer's renderBegin and frameBegin with the
  // core, all after loading so that they meet the final backend. Each material made here must be
  // closed with end().
  KaloGLSLMtl* material(RecordingBackend::Run run, int kind = 0) {
    auto* m = new KaloGLSLMtl();
    backend = load(m, shader("m.frag"), kind, std::move(run));
    m->RenderBegin(0, 0);
    m->renderBegin(0, &core);
    m->frameBegin(0, &core);
    return m;
  }
  void end(KaloGLSLMtl* m) {
    m->renderEnd(&core);
    m->DeleteMe();
  }
};

TEST_F(GlslMaterialShade, AColourShaderSplitsItsAlphaIntoTransparency) {
  auto* m = material(writes(1.0f, 0.8f, 0.4f, 0.25f));
  ShadingContext c(0);
  at(c);
  m->Shade(c);
  // Alpha 0.25 scales the colour: 1.0, 0.8 and 0.4 become 0.25, 0.2 and 0.1. The remaining 1 -
  // 0.25 = 0.75 becomes transparency in all three channels.
  EXPECT_EQ(c.out.c, Color(0.25f, 0.2f, 0.1f));
  EXPECT_EQ(c.out.t, Color(0.75f, 0.75f, 0.75f));
  EXPECT_FALSE(c.evaluated);
  // Through the renderer's material interface, the same.
  auto* part = static_cast<KUtils::KRenderMtl*>(m->GetInterface(kRenderMtlInterfaceID));
  ASSERT_EQ(part, static_cast<KUtils::KRenderMtl*>(m));
  // A fresh context on another thread, so the values checked below cannot be left over from the
  // first call.
  ShadingContext d(1);
  at(d);
  part->shade(d, 0);
  EXPECT_EQ(d.out.c, Color(0.25f, 0.2f, 0.1f));
  EXPECT_EQ(d.result.alpha, KUtils::Color(0.25f));
  end(m);
}

TEST_F(GlslMaterialShade, AClosureShaderIsShadedByTheCoreClampedAndWeightedByAlpha) {
  for (bool clamped : {false, true}) {
    SCOPED_TRACE(clamped);
    auto* m = new KaloGLSLMtl();
    // No colour function is passed, because the colour of a closure shader comes from the
    // context's evalBSDF.
    backend = load(m, shader("m.frag"), 2, nullptr);
    m->GetParamBlock(0)->SetValue(kClampResult, 0, clamped ? TRUE : FALSE);
    m->GetParamBlock(0)->SetValue(kClampLimit, 0, 1.0f);
    m->RenderBegin(0, 0);
    m->renderBegin(0, &core);
    m->frameBegin(0, &core);
    ShadingContext c(0);
    at(c);
    m->Shade(c);
    EXPECT_TRUE(c.evaluated);
    // Clamping turns (2, 0.5, -1) into (1, 0.5, 0), and alpha (1, 1, 0.5) leaves that as it is.
    // Without clamping alpha halves the negative blue to -0.5. The transparency is the same in
    // both cases.
    if (clamped)
      EXPECT_EQ(c.out.c, Color(1.0f, 0.5f, 0.0f));
    else
      EXPECT_EQ(c.out.c, Color(2.0f, 0.5f, -0.5f));
    EXPECT_EQ(c.out.t, Color(0.0f, 0.0f, 0.5f));
    end(m);
  }
}

TEST_F(GlslMaterialShade, ShadowRaysAreOpaqueBlackAndForeignContextsUntouched) {
  auto* m = material(writes(1.0f, 0.8f, 0.4f, 0.25f));
  ShadingContext c(0);
  at(c);
  c.rayFlags = KUtils::rayflags::kShadow;
  // A leftover value in the output, which a shadow ray has to overwrite with black. The foreign
  // context below is given one too, and there it must survive.
  c.out.c = Color(9.0f, 9.0f, 9.0f);
  m->Shade(c);
  EXPECT_EQ(c.out.c, Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(c.out.t, Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(c.result.alpha, KUtils::Color(1.0f));
  EXPECT_EQ(backend->runs.load(), 0);
  TestShadeContext host;
  host.out.c = Color(9.0f, 8.0f, 7.0f);
  m->Shade(host);
  EXPECT_EQ(host.out.c, Color(9.0f, 8.0f, 7.0f));
  end(m);
}

TEST_F(GlslMaterialShade, AThreadOutsideTheRenderGetsDefinedOutput) {
  auto* m = material(writes(1.0f, 0.8f, 0.4f, 0.25f));
  // Index 7 is past the render's 4 threads. The result is filled with 5s so that stale values
  // would show if they were copied to the output.
  ShadingContext c(kThreads + 3);
  at(c);
  c.result.color = KUtils::Color(5.0f);
  c.result.transparency = KUtils::Color(5.0f);
  m->Shade(c);
  EXPECT_EQ(c.out.c, Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(c.out.t, Color(0.0f, 0.0f, 0.0f));
  end(m);
}

TEST(GlslMaterialColours, HostQueriesAndTheRandomViewportColour) {
  auto* m = new KaloGLSLMtl();
  EXPECT_EQ(m->GetAmbient(), Color(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(m->GetSpecular(), Color(1.0f, 1.0f, 1.0f));
  EXPECT_EQ(m->GetShininess(), 20.0f);
  EXPECT_EQ(m->GetShinStr(), 0.5f);
  EXPECT_EQ(m->WireSize(), 1.0f);
  EXPECT_EQ(m->GetDiffuse(), m->GetParamBlock(0)->GetColor(kViewportColor, 0));
  // The block is detached to reach the fallback colour, and put back before DeleteMe so that the
  // material is destroyed with its own block in place.
  IParamBlock2* pb = m->pblock;
  m->pblock = nullptr;
  EXPECT_EQ(m->GetDiffuse(), Color(1.0f, 0.5f, 0.0f));
  m->pblock = pb;
  m->DeleteMe();
  // The colour is random, so the bounds are checked over many draws rather than one.
  for (int i = 0; i < 2000; i++) {
    const Color c = randomViewportColor();
    const float hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    ASSERT_GE(lo, 0.0f);
    ASSERT_LE(hi, 1.0f);
    ASSERT_GT(hi, 0.5f);
    // Saturation above 0.5: the smallest channel below half the largest.
    ASSERT_LT(lo, 0.5f * hi + 1e-6f);
  }
}

TEST(GlslMaterialColours, TheSectorRule) {
  const struct {
    float h;
    Color want;
  } rows[] = {
      {0.0f, Color(1.0f, 0.5f, 0.5f)},    {60.0f, Color(1.0f, 1.0f, 0.5f)},  {90.0f, Color(0.75f, 1.0f, 0.5f)},
      {180.0f, Color(0.5f, 1.0f, 1.0f)},  {240.0f, Color(0.5f, 0.5f, 1.0f)}, {300.0f, Color(1.0f, 0.5f, 1.0f)},
      {330.0f, Color(1.0f, 0.5f, 0.75f)}, {360.0f, Color(1.0f, 0.5f, 0.5f)},
  };
  // With saturation 0.5 and value 1 the channels run between 0.5 and 1. Hue 90 is halfway through
  // the sector from 60 to 120, where red falls from 1 to 0.5, hence 0.75. Hue 360 must wrap round
  // to the result of 0.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.h);
    const Color c = hsvToRgb(r.h, 0.5f, 1.0f);
    EXPECT_NEAR(c.r, r.want.r, 1e-6f);
    EXPECT_NEAR(c.g, r.want.g, 1e-6f);
    EXPECT_NEAR(c.b, r.want.b, 1e-6f);
  }
  // Without saturation the hue has no effect and all three channels equal the value.
  EXPECT_EQ(hsvToRgb(123.0f, 0.0f, 0.7f), Color(0.7f, 0.7f, 0.7f));
}

// ---------------------------------------------------------------- threads

class GlslTextureThreads : public GlslRender {};

TEST_F(GlslTextureThreads, ManyThreadsSetUpOnceAndEachKeepsItsOwnCache) {
  constexpr int kThreadCount = 16;
  // The count is raised before the texture is made, so that its RenderBegin already sees 16
  // threads and all of the workers' indices are inside the render.
  core.setNumThreads(kThreadCount);
  core.getSequenceData()->numThreads = kThreadCount;
  // Red carries the thread index, so a colour taken from another thread's cache shows up as a
  // wrong value.
  auto* t = texture([](int thread, KUtils::ShaderCallRecord& rec) {
    rec.material->writeFragColor(*rec.context, static_cast<float>(thread), 0.0f, 0.0f, 1.0f);
  });
  for (int round = 0; round < 20; round++) {
    Interval v = FOREVER;
    // Dropping the set-up and caches in every round makes all the workers race for the first
    // lookup again. This must happen while no worker is running, which the joins at the end of the
    // round ensure.
    t->Update(0, v);
    t->RenderBegin(0, 0);
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    for (int i = 0; i < kThreadCount; i++)
      workers.emplace_back([&, i] {
        TestContext c(i);
        at(c, i % 3, 100 + i);
        for (int k = 0; k < 50; k++)
          if (t->EvalColor(c).r != static_cast<float>(i)) wrong++;
      });
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
  }
  // One set-up per round, however many threads ask for it at once. Each worker keeps one depth and
  // key for its 50 lookups, so it runs the shader once a round: 20 * 16 = 320 runs.
  EXPECT_EQ(backend->frameBegins.load(), 20);
  EXPECT_EQ(t->shaderRuns.load(), 20 * kThreadCount);
  t->DeleteMe();
}

}  // namespace
}  // namespace KaloGLSL
