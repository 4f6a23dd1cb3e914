// The particle texture: the colour of the particles a hit lies on, from a
// metaball or from any object with the particle-colour interface, else
// transparent black.
#include <gtest/gtest.h>

#include "blank_context.h"
#include "colorchannel.h"
#include "coloroperator.h"
#include "kalo/particlecolor.h"
#include "kalo/rayserver.h"
#include "max/core/classdesc.h"
#include "max/scene/particlechannels.h"
#include "max/scene/particleflow.h"
#include "particletex.h"
#include "renderfixture.h"

namespace mbrender {
namespace {

using KaloMetaballPlugin::KaloParticleTex;
using KUtils::Vector;

// Looks the class up among the registered helpers, so the id must belong to a loaded plugin.
// Create returns an untyped pointer, which is why the cast goes through Animatable before it
// reaches Object.
INode* helperNode(Class_ID id) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, id);
  return GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))));
}

// An outside object that carries particle colours.
struct ColoredPart final : PluginBase, KUtils::ParticleColorInterface {
  KUtils::Color c{0.1f, 0.2f, 0.3f};
  PluginBase* getPlugin() override { return this; }
  // The cast picks the colour interface's part of the object, which a caller casts back to after
  // asking by id. Other ids go to the base class, so the object still answers as an ordinary
  // plugin.
  PluginInterface* getInterface(InterfaceID id) override {
    if (id == KUtils::ids::kParticleColorInterface) return static_cast<KUtils::ParticleColorInterface*>(this);
    return PluginBase::getInterface(id);
  }
  void getParticleColor(KUtils::Color& out, const KUtils::KaloContext&) override { out = c; }
};

// A texture as the host holds one: made with new, deleted through the host.
struct Tex {
  KaloParticleTex* t = new KaloParticleTex();
  ~Tex() { t->DeleteMe(); }
  KaloParticleTex* operator->() { return t; }
};

// Another renderer's shade context.
struct ScanlineContext final : ShadeContext {
  Class_ID ClassID() override { return Class_ID(0x12345, 0x6789); }
};

// A hit on the metaball's surface: the first particle of the frame seen
// from 5 units above.
bool metaballHit(MetaballScene& s, KUtils::KaloRayServer& server, KUtils::testing::BlankInterface& ctx) {
  // An empty scene gives false before anything is indexed, and the callers' ASSERT_TRUE then ends
  // the test.
  if (!s.inst || s.inst->data.count() < 1 || s.inst->data[0].positions.count() < 1) return false;
  const Vector p = s.inst->data[0].positions[0];
  // The server can only hit what has been added, so this comes before intersect. The caller
  // collapses the server when it is done.
  server.addPrimitive(0, s.inst->primitive(0), nullptr, 0);
  KUtils::RayRecord r;
  r.origin[0] = p.x;
  r.origin[1] = p.y;
  r.origin[2] = p.z + 5.0;
  r.dir = Vector(0, 0, -1);
  if (!server.intersect(r, 0)) return false;
  // State 1 stands for a hit; the table of cases further down uses 2 for a miss.
  ctx.hitState = 1;
  ctx.primId = r.hitId;
  ctx.instance = static_cast<KUtils::KRenderInstance*>(s.inst);
  ctx.hitPoint[0] = r.origin[0];
  ctx.hitPoint[1] = r.origin[1];
  // The ray runs straight down, so only z changes: from a start at z 5, a distance of 4.5 puts the
  // hit at z 0.5.
  ctx.hitPoint[2] = r.origin[2] - r.hitDist;
  return true;
}

TEST(ParticleTex, AParticleFlowEventsOperatorColourWithAlphaOne) {
  INode* sys = helperNode(PF_SOURCE_CLASS_ID);
  INode* ev = helperNode(PF_GROUP_CLASS_ID);
  IParamBlock2* b = ev->GetObjectRef()->GetParamBlock(0);
  // Ties the event to its source through the block's first parameter, whose id is looked up from
  // index 0.
  b->SetValue(b->GetDesc()->IndextoID(0), 0, sys);
  auto* group = dynamic_cast<IParticleGroup*>(ev->GetObjectRef()->GetInterface(PARTICLEGROUP_INTERFACE));
  auto* system = dynamic_cast<IPFSystem*>(sys->GetObjectRef()->GetInterface(PFSYSTEM_INTERFACE));
  ASSERT_NE(group, nullptr);
  // One second into the flow; the next check makes sure that particles exist by then, since
  // without them there is nothing to colour or hit.
  const TimeValue t = TIME_TICKSPERSEC;
  ASSERT_GT(group->NumParticles(t), 0);
  KaloMetaballPlugin::PFOperatorAColor op;
  op.color = AColor(0.9f, 0.3f, 0.1f, 0.5f);
  system->SetRenderState(true);
  // The operator is run by hand on the event's container, with start and end at the same tick,
  // before the scene is started from that event.
  ASSERT_TRUE(op.Proceed(group->GetParticleContainer(), t, t, sys->GetObjectRef()));

  MetaballScene s(1.0f, 0.5f, 0.05f);
  s.sources(KaloMetaballPlugin::kPositiveParticles, {ev});
  s.ball->pblock->SetValue(KaloMetaballPlugin::kColorSource, 0, 1);
  ASSERT_TRUE(s.start(nullptr, t));
  KUtils::KaloRayServer server;
  KUtils::testing::BlankInterface ctx;
  ASSERT_TRUE(metaballHit(s, server, ctx));
  Tex tex;
  const AColor c = tex->EvalColor(ctx);
  EXPECT_NEAR(c.r, 0.9f, 1e-4f);
  EXPECT_NEAR(c.g, 0.3f, 1e-4f);
  EXPECT_NEAR(c.b, 0.1f, 1e-4f);
  EXPECT_EQ(c.a, 1.0f) << "a colour from particles is opaque whatever the operator's alpha";
  server.collapseAll(0);
  // The render state is put back and both nodes are deleted because they live in the host's scene
  // and would outlast this test.
  system->SetRenderState(false);
  ev->Delete(0);
  sys->Delete(0);
}

// The context's time is host ticks; the particle is found where it stands
// then, 10 units on at the shutter's close.
TEST(ParticleTex, AMovingHitTakesTheColourWhereTheParticleIsAtTheRaysTime) {
  MetaballScene s(1.0f, 0.5f, 0.05f);
  // The velocity is per tick: 0.05 over the 200 ticks of the shutter moves the particle from x 0
  // to x 10.
  s.sources(KaloMetaballPlugin::kPositiveParticles, {particleNode({{Point3(0, 0, 0), Point3(0.05f, 0.0f, 0.0f)}})});
  KUtils::KaloSequenceData* seq = s.f.core.getSequenceData();
  KUtils::KaloFrameData* frame = s.f.core.getFrameData();
  seq->moblur.on = 1;
  frame->shutterOpen = 0.0;
  frame->shutterClose = 200.0;
  ASSERT_TRUE(s.start(nullptr));
  // Motion blur is needed only while the scene starts; the flag is cleared straight after.
  seq->moblur.on = 0;
  KUtils::KaloRayServer server;
  server.addPrimitive(0, s.inst->primitive(0), nullptr, 0);
  KUtils::RayRecord r;
  r.origin[0] = 10.0;
  r.origin[2] = 5.0;
  r.dir = Vector(0, 0, -1);
  // The ray's time is a fraction of the shutter, so 1 is its close, where the particle stands
  // under the ray at x 10.
  r.time = 1.0f;
  ASSERT_TRUE(server.intersect(r, 0));
  KUtils::testing::BlankInterface ctx;
  ctx.hitState = 1;
  ctx.primId = r.hitId;
  ctx.instance = static_cast<KUtils::KRenderInstance*>(s.inst);
  ctx.hitPoint[0] = 10.0;
  ctx.hitPoint[2] = 5.0 - r.hitDist;
  // The same moment as the ray's time, in ticks: 0 + 1.0 * (200 - 0) = 200.
  ctx.time = 200.0f;
  Tex tex;
  const AColor at = tex->EvalColor(ctx);
  EXPECT_EQ(at.r, 1.0f) << "the particle's white";
  EXPECT_EQ(at.a, 1.0f);
  ctx.time = 0.0f;  // the particle was 10 units away then
  // At tick 0 the particle is back at x 0 with radius 1, so the hit at x 10 is out of its reach
  // and gets no colour.
  EXPECT_EQ(tex->EvalColor(ctx).r, 0.0f);
  server.collapseAll(0);
}

TEST(ParticleTex, WhatHasNoParticleColourIsTransparentBlack) {
  Tex tex;
  ColoredPart colored;
  PluginBase plain;
  // The miss carries the same coloured object as the last case, so only its hit state can turn the
  // result black.
  struct Case {
    const char* name;
    int hitState;
    PluginBase* shadeInstance;
    AColor expect;
  } const cases[] = {
      {"a mesh hit", 1, &plain, AColor(0.0f, 0.0f, 0.0f, 0.0f)},
      {"a hit without a shading object", 1, nullptr, AColor(0.0f, 0.0f, 0.0f, 0.0f)},
      {"a miss", 2, &colored, AColor(0.0f, 0.0f, 0.0f, 0.0f)},
      {"a particle-colour object", 1, &colored, AColor(0.1f, 0.2f, 0.3f, 1.0f)},
  };
  for (const Case& c : cases) {
    KUtils::testing::BlankInterface ctx;
    ctx.hitState = c.hitState;
    ctx.shadeInstance = c.shadeInstance;
    const AColor got = tex->EvalColor(ctx);
    EXPECT_EQ(got.r, c.expect.r) << c.name;
    EXPECT_EQ(got.g, c.expect.g) << c.name;
    EXPECT_EQ(got.b, c.expect.b) << c.name;
    EXPECT_EQ(got.a, c.expect.a) << c.name;
  }
  // The shade data is asked when the shade instance has nothing.
  KUtils::testing::BlankInterface ctx;
  ctx.hitState = 1;
  ctx.shadeInstance = &plain;
  ctx.shadeData = &colored;
  // Alpha tells the two outcomes apart: 1 when a particle colour was found, 0 when none was.
  EXPECT_EQ(tex->EvalColor(ctx).a, 1.0f);
  // The host's scanline renderer: every channel 0, alpha included.
  ScanlineContext scan;
  const AColor none = tex->EvalColor(scan);
  EXPECT_EQ(none.r + none.g + none.b + none.a, 0.0f);
  EXPECT_EQ(tex->EvalMono(scan), 0.0f);
}

// The mean is (0.3 + 0.6 + 0.9) / 3 = 0.6; counting the alpha of 0.2 as well would give 0.5. The
// texture's own EvalColor gives 0 for this context, so 0.6 also shows that EvalMono calls the
// override.
TEST(ParticleTex, MonoIsTheMeanOfTheColourThroughTheVirtualEvaluation) {
  struct Fixed final : KaloParticleTex {
    AColor EvalColor(ShadeContext&) override { return AColor(0.3f, 0.6f, 0.9f, 0.2f); }
  };
  auto* tex = new Fixed();
  ScanlineContext sc;
  EXPECT_FLOAT_EQ(tex->EvalMono(sc), 0.6f);
  EXPECT_EQ(tex->EvalNormalPerturb(sc), Point3(0, 0, 0));
  tex->DeleteMe();
}

TEST(ParticleTex, NoParametersAndTheKaloRendererOnly) {
  Tex tex;
  // The block exists even with no parameters in it, and it is the texture's single sub-animatable.
  ASSERT_NE(tex->pblock, nullptr);
  EXPECT_EQ(tex->pblock->NumParams(), 0);
  EXPECT_EQ(tex->NumSubs(), 1);
  EXPECT_EQ(tex->SubAnim(0), tex->pblock);
  EXPECT_EQ(tex->SubAnimName(0), MSTR(u"Params"));
  EXPECT_EQ(tex->NumSubTexmaps(), 0);
  Interval v = FOREVER;
  tex->Update(0, v);
  // Update may only narrow the interval it is given, so one that is still FOREVER means the
  // texture set no limit.
  EXPECT_TRUE(v == FOREVER) << "constant in time";
  // Scene files store the class id and superclass id to find the plugin again, so changing either
  // would leave saved textures unresolved.
  EXPECT_EQ(KaloMetaballPlugin::particleTexClassDesc()->ClassID(), Class_ID(0x211E1606, 0x36DC27DC));
  EXPECT_EQ(KaloMetaballPlugin::particleTexClassDesc()->SuperClassID(), SClass_ID(TEXMAP_CLASS_ID));
}

}  // namespace
}  // namespace mbrender
