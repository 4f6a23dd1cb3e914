/*
 * Checks what the light gives to shading, what it reports to the host and what it takes from the
 * light scaffold. The shading tests set values in the parameter block, have Lit create a render
 * light and run Update on it, and then call getIllumination with an EchoBRDF, so the colour
 * returned is the light that reached the BRDF. Block values are set before Update, because the
 * render light works from the fields filled there. The scaffold tests call the host light's
 * setters and getters directly and compare the two.
 */
#include <gtest/gtest.h>

#include "kalo/flags.h"
#include "lightchunks.h"
#include "materials_testing.h"
#include "max/scene/control.h"
#include "texlight.h"

namespace KaloTexLightPlugin {
namespace {

// A BRDF that hands back the light it is given and keeps its arguments.
class EchoBRDF : public KUtils::BRDFSampler {
 public:
  KUtils::Vector direction{0, 0, 0};
  float density = 0.0f;
  // The -1 cannot be mistaken for flags passed by a caller as 0, and calls shows whether eval was
  // reached at all.
  int flags = -1, calls = 0;
  KUtils::Color getDiffuseColor(KUtils::Color&) override { return KUtils::Color(1.0f); }
  KUtils::Color getLightMult(KUtils::Color& m) override { return m; }
  KUtils::Color eval(const KUtils::KaloContext&, const KUtils::Vector& d, KUtils::Color& lit, KUtils::Color&, float p,
                     int f) override {
    direction = d;
    density = p;
    flags = f;
    calls++;
    return lit;
  }
  // The remaining overrides only complete the interface; the tests read nothing but what eval
  // records.
  int getNumSamples(const KUtils::KaloContext&, int) override { return 0; }
  KUtils::Color getTransparency(const KUtils::KaloContext&) override { return KUtils::Color(0.0f); }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KUtils::KaloContext&, KUtils::KaloContext&, float, int) override { return 0.0f; }
};

// A light on a node, with a render light made on demand. The light is held through the node's
// reference from the constructor on, so the destructor does not delete it.
struct Lit {
  INode node;
  KaloTexLight* light = new KaloTexLight();
  std::unique_ptr<KaloTexLightObjLightDesc> desc;
  // Held by the light's block once set (the references own it).
  KaloMaterialsTesting::TestTexmap* map = new KaloMaterialsTesting::TestTexmap();
  Lit() { node.SetObjectRef(light); }
  ~Lit() {
    // The render light can point at the map through lightMap, so it goes before the map may be
    // deleted.
    desc.reset();
    // A map that was never set in the block has no dependents and no other owner, so it is deleted
    // here; one that was set is left to its references.
    if (map->NumDependents() == 0) delete map;
  }
  KaloTexLightObjLightDesc& update() {
    // Each call destroys the render light of the call before, so a reference returned earlier must
    // not be used afterwards.
    desc.reset(static_cast<KaloTexLightObjLightDesc*>(light->CreateLightDesc(&node)));
    RendContext rc;
    desc->Update(0, rc, nullptr, TRUE, TRUE);
    return *desc;
  }
};

TEST(TexLight, ANewLightIsAGreyAmbientTermAlongTheNormal) {
  Lit l;
  KaloTexLightObjLightDesc& d = l.update();
  KaloMaterialsTesting::TestContext ctx;
  // A tilted normal of unit length: finding 0.6 in the direction's y shows that the light is
  // evaluated along the normal and not along a fixed axis.
  ctx.normal = KUtils::Vector(0, 0.6f, 0.8f);
  for (std::uint32_t flags : {0u, unsigned(KUtils::rayflags::kGI)}) {
    ctx.rayFlags = flags;
    // The length has to be above 0, since a GI ray of length 0 gets no light even with a minimum
    // distance of 0.
    ctx.hitPoint[0] = 1.0;  // a GI ray of length 1
    EchoBRDF b;
    const KUtils::Color c = d.getIllumination(ctx, b, nullptr, 1.0f);
    EXPECT_FLOAT_EQ(c.g, 0.1f) << flags;
    EXPECT_EQ(b.direction.y, 0.6f);
    EXPECT_EQ(b.density, 1e18f);
    EXPECT_EQ(b.flags, 1);
  }
  // The light-selection probability divides the light.
  EchoBRDF b;
  // The default light of 0.1 divided by 0.25 gives 0.4.
  EXPECT_FLOAT_EQ(d.getIllumination(ctx, b, nullptr, 0.25f).r, 0.4f);
  LightState ls;
  Interval v = FOREVER;
  l.light->EvalLightState(0, v, &ls);
  // The light state is ambient although Type() reports a point light to the host.
  EXPECT_EQ(ls.type, AMBIENT_LGT);
  EXPECT_FLOAT_EQ(ls.color.r, 0.1f);
  EXPECT_FALSE(ls.affectSpecular);
  EXPECT_EQ(ls.useAtten, FALSE);
  EXPECT_EQ(ls.attenEnd, 1e20f);
  EXPECT_EQ(ls.nearAttenStart, 1.0f);
}

// The expected values follow light * (1 - m * a) + map * m, where m is the multiplier / 100 and a
// is the alpha clamped to 1. For a multiplier of 50 and an alpha of 0.5 that is 0.2 * 0.75 + 0.6 *
// 0.5 = 0.15 + 0.3. The alpha thus decides how much of the light is covered, but does not weaken
// the map itself.
TEST(TexLight, TheMapIsCompositedByItsAlphaAndTheMultiplier) {
  struct Case {
    float multiplier, alpha;
    bool mapOn;
    float want;  // light (0.2) and map (0.6) in green
  } const cases[] = {
      {100, 1, true, 0.6f},            // replaces the light
      {100, 0, true, 0.2f + 0.6f},     // added to it
      {50, 1, true, 0.1f + 0.3f},      // half and half
      {50, 0.5f, true, 0.15f + 0.3f},  // alpha scales what the map covers
      {100, 3, true, 0.6f},            // alpha clamped to 1
      {0, 1, true, 0.2f},              // multiplier 0: no map
      {100, 1, false, 0.2f},           // switched off
  };
  for (const Case& c : cases) {
    Lit l;
    l.light->pblock->SetValue(kColor, 0, Color(0.1f, 0.1f, 0.1f));
    // A colour of 0.1 times an intensity of 2 makes the light of 0.2 that the table counts on.
    l.light->pblock->SetValue(kIntensity, 0, 2.0f);
    l.map->color = AColor(0.6f, 0.6f, 0.6f, c.alpha);
    l.light->pblock->SetValue(kLightMap, 0, l.map);
    l.light->pblock->SetValue(kLightMapMultiplier, 0, c.multiplier);
    l.light->pblock->SetValue(kLightMapOn, 0, c.mapOn ? TRUE : FALSE);
    KaloTexLightObjLightDesc& d = l.update();
    KaloMaterialsTesting::TestContext ctx;
    EchoBRDF b;
    // The map's colour is not divided by the probability.
    const float g = d.getIllumination(ctx, b, nullptr, 1.0f).g;
    EXPECT_NEAR(g, c.want, 1e-6f) << c.multiplier << " " << c.alpha << " " << c.mapOn;
    if (c.multiplier == 0 || !c.mapOn) {
      EXPECT_EQ(l.map->updates, 0) << "an unused map is not prepared";
    }
  }
}

// A GI ray is lit when the mode allows GI and its length is strictly greater than the minimum
// distance: with a minimum of 2, a length of 2 stays dark and 2.001 is lit. Direct rays ignore the
// distance, so a minimum of 5 does not darken a camera ray of length 1.
TEST(TexLight, ModesGateDirectAndIndirectRays) {
  struct Case {
    int mode;
    bool gi;
    float minDistance, rayLength;
    bool lit;
  } const cases[] = {
      {kDirectAndGI, false, 0, 1, true}, {kDirectAndGI, true, 0, 1, true},  {kDirectOnly, false, 0, 1, true},
      {kDirectOnly, true, 0, 1, false},  {kGIOnly, false, 0, 1, false},     {kGIOnly, true, 0, 1, true},
      {kGIOnly, true, 2, 2, false},      {kGIOnly, true, 2, 2.001f, true},  {kDirectAndGI, true, 5, 1, false},
      {kDirectAndGI, false, 5, 1, true}, {kDirectAndGI, true, 0, 0, false},
  };
  for (const Case& c : cases) {
    Lit l;
    l.light->pblock->SetValue(kMode, 0, c.mode);
    l.light->pblock->SetValue(kGIMinDistance, 0, c.minDistance);
    KaloTexLightObjLightDesc& d = l.update();
    KaloMaterialsTesting::TestContext ctx;
    ctx.rayFlags = c.gi ? KUtils::rayflags::kGI : KUtils::rayflags::kCamera;
    // An origin away from zero shows that the length is measured from origin to hit point. With a
    // minimum of 2 and a length of 2 the hit lies at x = 5, which would pass the limit if the
    // coordinate alone were used.
    ctx.rayOrigin[0] = 3.0;
    ctx.hitPoint[0] = 3.0 + c.rayLength;
    EchoBRDF b;
    const float g = d.getIllumination(ctx, b, nullptr, 1.0f).g;
    EXPECT_EQ(g > 0.0f, c.lit) << c.mode << " " << c.gi << " " << c.minDistance << " " << c.rayLength;
  }
}

TEST(TexLight, OffIsBlackEverywhere) {
  Lit l;
  l.light->SetUseLight(FALSE);
  KaloTexLightObjLightDesc& d = l.update();
  KaloMaterialsTesting::TestContext ctx;
  EchoBRDF b;
  EXPECT_EQ(d.getIllumination(ctx, b, nullptr, 1.0f).g, 0.0f);
  // The result is black because the BRDF is never evaluated, not because it was given a black
  // light.
  EXPECT_EQ(b.calls, 0);
  LightState ls;
  Interval v = FOREVER;
  l.light->EvalLightState(0, v, &ls);
  EXPECT_EQ(ls.intens, 0.0f);
  EXPECT_EQ(ls.color.r, 0.0f);
}

TEST(TexLight, IntensityIsReadAtTheFramesTime) {
  Lit l;
  // With animation on, the two SetValue calls set keys at times 0 and 1600; otherwise the second
  // would replace the first for all times.
  AnimateOn();
  l.light->pblock->SetValue(kIntensity, 0, 1.0f);
  l.light->pblock->SetValue(kIntensity, 1600, 3.0f);
  AnimateOff();
  // Lit::update() is not used here because it runs Update at time 0, where the intensity is 1 and
  // the colour would be 0.1. At 1600 it is 0.1 * 3 = 0.3.
  l.desc.reset(static_cast<KaloTexLightObjLightDesc*>(l.light->CreateLightDesc(&l.node)));
  RendContext rc;
  l.desc->Update(1600, rc, nullptr, TRUE, TRUE);
  EXPECT_FLOAT_EQ(l.desc->lightColor.g, 0.3f);
}

TEST(TexLight, AnOlderScenesNameTableBecomesTheListAndACutOneIsLeftOut) {
  // The pointer to member tells the shared helper both the light class and the field.
  KaloMaterialsTesting::expectOldNameTableLoadedAndCutOneLeftOut(&KaloTexLight::reserved, u"TexOldListNode");
}

TEST(TexLight, TheSceneKeepsTheListAndTheValueAndRefusesAShortValue) {
  KaloMaterialsTesting::expectSceneValueKeptAndShortOneRefused(&KaloTexLight::reserved);
}

}  // namespace
}  // namespace KaloTexLightPlugin

namespace KaloTexLightPlugin {
namespace {

// What the light scaffold gives the texture light: its identity, the block
// as reference 0 and as the only block, the switch in "enabled", the host
// light's fixed colour and intensity; the render light's interface for the
// renderer, the light's exclusion list and the channels it was given.
TEST(TexLightScaffold, IdentityBlockAndSwitch) {
  Lit lit;
  KaloTexLight& l = *lit.light;
  EXPECT_EQ(l.ClassID(), kTexLightClassID);
  EXPECT_EQ(l.SuperClassID(), LIGHT_CLASS_ID);
  MSTR name, node;
  l.GetClassName(name);
  l.InitNodeName(node);
  EXPECT_EQ(name, MSTR(u"KaloAmbientLight"));
  EXPECT_EQ(node, MSTR(u"KaloAmbientLight"));
  ASSERT_NE(l.pblock, nullptr);
  EXPECT_EQ(l.NumRefs(), 1);
  EXPECT_EQ(l.GetReference(0), l.pblock);
  EXPECT_EQ(l.GetReference(1), nullptr);
  EXPECT_EQ(l.NumParamBlocks(), 1);
  EXPECT_EQ(l.GetParamBlock(0), l.pblock);
  EXPECT_EQ(l.GetParamBlockByID(l.pblock->ID()), l.pblock);
  // An id one above the block's own must find nothing, so the lookup really compares ids.
  EXPECT_EQ(l.GetParamBlockByID(BlockID(l.pblock->ID() + 1)), nullptr);
  l.SetUseLight(FALSE);
  EXPECT_EQ(l.pblock->GetInt(kEnabled, 0), FALSE);
  EXPECT_FALSE(l.GetUseLight());
  l.SetUseLight(7);
  EXPECT_EQ(l.pblock->GetInt(kEnabled, 0), TRUE) << "any non-zero switch is on";
  EXPECT_TRUE(l.GetUseLight());
  Interval valid = FOREVER;
  // Both values differ from the fixed white and 1, so a setter that stored its argument would show
  // below.
  l.SetRGBColor(0, Point3(0.5f, 0.0f, 0.0f));
  l.SetIntensity(0, 9.0f);
  EXPECT_EQ(l.GetRGBColor(0, valid), Point3(1, 1, 1));
  EXPECT_EQ(l.GetIntensity(0, valid), 1.0f);
}

// A light without bias or switches in its block: a point light without
// shadows that lights diffusely only, whatever the host sets.
TEST(TexLightScaffold, APointLightWithoutShadowsThatLightsDiffuselyOnly) {
  Lit lit;
  KaloTexLight& l = *lit.light;
  EXPECT_EQ(l.Type(), OMNI_LIGHT);
  EXPECT_FALSE(l.IsDir());
  EXPECT_EQ(l.GetShadow(), 0);
  EXPECT_EQ(l.GetShadowType(), 0);
  Interval valid = FOREVER;
  // Each setter is given the opposite of what the getter must report.
  l.SetRayBias(0, 3.0f);
  l.SetAffectDiffuse(FALSE);
  l.SetAffectSpecular(TRUE);
  EXPECT_EQ(l.GetRayBias(0, valid), 0.0f);
  EXPECT_TRUE(l.GetAffectDiffuse());
  EXPECT_FALSE(l.GetAffectSpecular());
  GenLight* made = l.NewLight(OMNI_LIGHT);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassID(), kTexLightClassID);
  // The new light was never put on a node, so nothing else would delete it.
  made->DeleteThis();
}

TEST(TexLightScaffold, RenderLightInterfaceExclusionsAndChannels) {
  Lit lit;
  KaloTexLightObjLightDesc& d = lit.update();
  // The interface can lie at another address inside the object than d itself, so the comparison
  // needs the converted pointer.
  EXPECT_EQ(d.GetInterface(KUtils::KRENDER_LIGHT_INTERFACE_ID), static_cast<KUtils::KRenderLight*>(&d));
  EXPECT_EQ(d.GetInterface(Interface_ID(0x1234, 0x5678)), nullptr);
  EXPECT_EQ(d.GetExclList(), &lit.light->exclList);
  // The negative id is dropped and the others keep their order, which leaves 2 at index 1.
  for (int id : {4, -1, 2, 9}) d.addRenderChannel(id);
  EXPECT_EQ(d.registered, (std::vector<int>{4, 2, 9}));
  ASSERT_EQ(d.getRenderChannelsCount(), 3);
  EXPECT_EQ(d.getRenderChannel(1), 2);
  KaloTexLightObjLightDesc lone(&lit.node, nullptr);
  EXPECT_EQ(lone.GetExclList(), nullptr) << "a render light without its light has no list";
}

}  // namespace
}  // namespace KaloTexLightPlugin
