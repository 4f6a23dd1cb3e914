// kalo-test: threads HostHairRender
// The host's Hair and Fur rendered through the render object and the
// hair-primitive library: a node with Hair and Fur modifiers gets a helper
// node per modifier, the host writes the hair data file once a frame, and
// each helper's instance renders its own hair system's strands as hair
// hits, strand coordinate 0 at the roots and 1 at the tips.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <unistd.h>

#include "drapath.h"
#include "flatmtl.h"
#include "hairfur/drafile.h"
#include "hairfurhost/hairfurhost.h"
#include "hairklobject.h"
#include "hairnotify.h"
#include "hairprimsbinding.h"
#include "host_doubles.h"
#include "kalo/camera.h"
#include "kalo/context.h"
#include "kalo/hairshadedata.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "kalotest/runtimepaths.h"
#include "krender/renderer.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/params/iparamb2.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/modifier.h"
#include "max/scene/triobject.h"
#include "max/shading/imtl.h"
#include "render_setup.h"
#include "scene_builder.h"

namespace {

using HairKlTesting::FlatMtl;
using KUtils::KaloInterface;
using KUtils::Vector;

constexpr std::uint32_t kHairHitFlag = 4;

// What every hit of the rendered hair tells.
struct Recorder : KUtils::Shadeable {
  explicit Recorder(float length) : length(length) {}
  float length;
  std::mutex lock;
  int hits = 0, unflagged = 0, noHairData = 0, badStrand = 0;
  int strands = 0, facingAway = 0;
  // The largest share of the shading normal along the strand.
  float worstAlong = 0.0f;
  float worstCoordinate = 0.0f, minCoordinate = 2.0f, maxCoordinate = -1.0f, highest = -1.0f;
  void shade(KaloInterface& ctx) override {
    auto* hair = ctx.shadeData ? static_cast<KUtils::KaloHairCommonShadeData*>(
                                     ctx.shadeData->getInterface(KUtils::ids::kHairCommonShadeData))
                               : nullptr;
    const float z = float(ctx.hitPoint[2]);
    std::lock_guard<std::mutex> g(lock);
    hits++;
    highest = std::fmax(highest, z);
    if (!(ctx.hairFlags & kHairHitFlag)) unflagged++;
    if (!hair) {
      noHairData++;
    } else {
      const float c = hair->getStrandCoordinate(ctx);
      // Upright strands with evenly spaced knots: the coordinate is the
      // height over the length.
      worstCoordinate = std::fmax(worstCoordinate, std::fabs(c - z / length));
      minCoordinate = std::fmin(minCoordinate, c);
      maxCoordinate = std::fmax(maxCoordinate, c);
      const int s = hair->getStrandIndex(ctx);
      if (s < 0 || s >= strands) badStrand++;
      // A tube's normal: across the strand, on the side the ray came from.
      KUtils::HairShadingRecord record;
      hair->getHairShadingRecord(ctx, record);
      worstAlong = std::fmax(worstAlong, std::fabs(KUtils::dot(ctx.normal, record.direction)));
      if (KUtils::dot(ctx.normal, ctx.rayDir) > 1e-4f) facingAway++;
    }
    ctx.result.setOpaqueBlack();
    ctx.result.color = KUtils::Color(1, 1, 1);
  }
};

using RendererDesc = KUtils::testing::TestRendererDesc;

// A strip of ground at z = 0 under two Hair and Fur modifiers of other
// lengths and counts, and a disabled one between them.
struct HostHairScene {
  KUtils::testing::RenderSetup f;
  RendererDesc kalo{HairKl::kKaloRendererClassId};
  Interface* ip = GetCOREInterface();
  INode* hair = nullptr;
  Modifier* mods[3] = {};
  static constexpr float kLengths[2] = {1.0f, 0.5f};
  static constexpr int kCounts[2] = {150, 90};

  HostHairScene() {
    HairKl::unbindHairPrims();
    HairKl::forgetHairPrimsFailure();
    HairKl::setHairPrimsPath(KALO_HAIRKLPRIMS_FILE);
    ip->SetCurrentRendererClassDesc(&kalo);
    HairFur::registerHairFur();
    HairKl::registerHairNotifications();
    TriObject* tri = CreateNewTriObject();
    Mesh& m = tri->GetMesh();
    m.setNumVerts(4);
    m.setNumFaces(2);
    m.setVert(0, Point3(-1.0f, -0.2f, 0.0f));
    m.setVert(1, Point3(1.0f, -0.2f, 0.0f));
    m.setVert(2, Point3(1.0f, 0.2f, 0.0f));
    m.setVert(3, Point3(-1.0f, 0.2f, 0.0f));
    m.faces[0].setVerts(0, 1, 2);
    m.faces[1].setVerts(0, 2, 3);
    IDerivedObject* d = CreateDerivedObject(tri);
    // Each goes on top: bottom, disabled, top.
    const int order[3] = {0, 2, 1};
    for (int i : order) {
      mods[i] = static_cast<Modifier*>(static_cast<Animatable*>(HairFur::hairFurModDesc()->Create(FALSE)));
      d->AddModifier(mods[i]);
    }
    mods[2]->DisableMod();
    for (int i = 0; i < 2; i++) {
      IParamBlock2* pb = mods[i]->GetParamBlock(0);
      pb->SetValue(HairFur::kLength, 0, kLengths[i]);
      pb->SetValue(HairFur::kCount, 0, kCounts[i]);
      pb->SetValue(HairFur::kSeed, 0, 7 + i);
      pb->SetValue(HairFur::kKnots, 0, 5);
      pb->SetValue(HairFur::kRootWidth, 0, 0.03f);
      pb->SetValue(HairFur::kTipWidth, 0, 0.03f);
    }
    hair = ip->CreateObjectNode(d);
  }
  ~HostHairScene() {
    BroadcastNotification(NOTIFY_POST_RENDER, nullptr);
    hair->Delete(0, 0);
    HairKl::unregisterHairNotifications();
    HairFur::unregisterHairFur();
    HairFur::releaseHairEffects();
    ip->SetCurrentRendererClassDesc(nullptr);
    HairKl::unbindHairPrims();
    HairKl::setHairPrimsPath("");
  }
};

TEST(HostHairRender, EachHelperRendersItsOwnHairSystemRootToTip) {
  HostHairScene s;
  RendParams rp;
  BroadcastNotification(NOTIFY_PRE_RENDER, &rp);
  ASSERT_EQ(HairKl::helperNodes().size(), 2u) << "one helper per enabled modifier";
  KUtils::KaloOrthoCamera cam;
  cam.setFrame(Vector(0, -6, 0.6f), Vector(0, 1, 0), Vector(0, 0, 1));
  cam.fieldWidth = 2.4f;
  s.f.core.getSequenceData()->camera = &cam;
  for (int i = 0; i < 2; i++) {
    INode* helper = HairKl::helperNodes()[std::size_t(i)];
    auto* obj = dynamic_cast<HairKl::HairKlObject*>(helper->GetObjectRef());
    ASSERT_NE(obj, nullptr);
    Recorder rec(HostHairScene::kLengths[i]);
    rec.strands = HostHairScene::kCounts[i];
    obj->init(ObjectState(obj), helper, &s.f.core);
    KUtils::KRenderInstance* inst = obj->newRenderInstance(helper, &s.f.core, i);
    ASSERT_NE(inst, nullptr) << i;
    inst->shadeable = &rec;
    inst->renderBegin(0, &s.f.core);
    obj->frameBegin(0, &s.f.core);
    ASSERT_TRUE(HairKl::draExportedThisFrame());
    inst->frameBegin(0, &s.f.core);
    inst->compileGeometry(&s.f.core, s.f.scene);
    const std::vector<float> image = s.f.render(120, 120);
    ASSERT_FALSE(image.empty());
    EXPECT_GT(rec.hits, 300) << i;
    EXPECT_EQ(rec.unflagged, 0) << i;
    EXPECT_EQ(rec.noHairData, 0) << i;
    EXPECT_EQ(rec.badStrand, 0) << i;
    EXPECT_LT(rec.worstCoordinate, 0.03f) << i;
    EXPECT_LT(rec.worstAlong, 0.05f) << i;
    EXPECT_EQ(rec.facingAway, 0) << i;
    EXPECT_LT(rec.minCoordinate, 0.05f) << "hits at the roots " << i;
    EXPECT_GT(rec.maxCoordinate, 0.95f) << "hits at the tips " << i;
    // The system of this helper's index, not the other one.
    EXPECT_LT(rec.highest, HostHairScene::kLengths[i] + 0.02f) << i;
    EXPECT_GT(rec.highest, HostHairScene::kLengths[i] - 0.05f) << i;
    inst->frameEnd(&s.f.core);
    obj->frameEnd(&s.f.core);
    inst->renderEnd(&s.f.core);
    obj->deleteRenderInstance(inst);
  }
  s.f.core.getSequenceData()->camera = nullptr;
  // The file holds both systems, grown as asked.
  HairFur::DraFile file;
  ASSERT_EQ(HairFur::readDra(HairKl::draFilePath(), file), "");
  ASSERT_EQ(file.systems.size(), 2u);
  for (int i = 0; i < 2; i++) EXPECT_EQ(file.systems[std::size_t(i)].numStrands(), HostHairScene::kCounts[i]);
  EXPECT_EQ(file.exportValue, 5) << "the effect's export value";
}

TEST(HostHairRender, ADamagedOrMissingHairFileRendersNothingAndSaysSo) {
  HostHairScene s;
  s.f.core.setProgressCallback(&s.f.log);
  RendParams rp;
  BroadcastNotification(NOTIFY_PRE_RENDER, &rp);
  ASSERT_EQ(HairKl::helperNodes().size(), 2u);
  INode* helper = HairKl::helperNodes()[1];
  auto* obj = dynamic_cast<HairKl::HairKlObject*>(helper->GetObjectRef());
  ASSERT_NE(obj, nullptr);
  KUtils::KRenderInstance* inst = obj->newRenderInstance(helper, &s.f.core, 0);
  ASSERT_NE(inst, nullptr);
  obj->frameBegin(0, &s.f.core);
  // What the host wrote is cut short before the library reads it.
  const std::string path = HairKl::draFilePath();
  ASSERT_EQ(truncate(path.c_str(), 40), 0);
  inst->frameBegin(0, &s.f.core);
  inst->compileGeometry(&s.f.core, s.f.scene);
  int told = 0;
  for (const auto& m : s.f.log.messages()) told += m.text.find("[HairKlPrims]") != std::string::npos ? 1 : 0;
  EXPECT_EQ(told, 1);
  // Nothing of the hair is in the scene.
  Recorder rec(1.0f);
  inst->shadeable = &rec;
  KUtils::KaloOrthoCamera cam;
  cam.setFrame(Vector(0, -6, 0.6f), Vector(0, 1, 0), Vector(0, 0, 1));
  cam.fieldWidth = 2.4f;
  s.f.core.getSequenceData()->camera = &cam;
  ASSERT_FALSE(s.f.render(40, 40).empty());
  s.f.core.getSequenceData()->camera = nullptr;
  EXPECT_EQ(rec.hits, 0);
  obj->frameEnd(&s.f.core);
  inst->renderEnd(&s.f.core);
  obj->deleteRenderInstance(inst);
  s.f.core.setProgressCallback(nullptr);
}

// Through the renderer's host plug-in the strands show the hair node's own
// material, and the modifier's material when it overrides that. The ground
// strip is seen edge on, so every covered pixel is hair.
TEST(HostHairRender, TheStrandsShowTheHairNodesMaterialUnlessOverridden) {
  HostHairScene s;
  const ::Color skinColour(0.9f, 0.1f, 0.2f), overColour(0.1f, 0.8f, 0.3f);
  s.hair->SetMtl(new FlatMtl(skinColour));
  Mtl* over = new FlatMtl(overColour);
  for (int i = 0; i < 2; i++) s.mods[i]->GetParamBlock(0)->SetValue(HairFur::kMtlOverride, 0, over);
  struct Row {
    const char* what;
    int overrideOn;
    ::Color shown, other;
  } rows[] = {{"the node's material", 0, skinColour, overColour}, {"the override", 1, overColour, skinColour}};
  for (const Row& r : rows) {
    for (int i = 0; i < 2; i++) s.mods[i]->GetParamBlock(0)->SetValue(HairFur::kMtlOverrideOn, 0, r.overrideOn);
    RendParams rp;
    rp.width = rp.height = 48;
    BroadcastNotification(NOTIFY_PRE_RENDER, &rp);
    ASSERT_EQ(HairKl::helperNodes().size(), 2u) << r.what;
    KUtils::KaloHostRenderer renderer;
    renderer.getCore().setNumThreads(2);
    renderer.getSettings().pixelSubdivs = 1;
    KUtils::KaloOrthoCamera cam;
    cam.setFrame(Vector(0, -6, 0.6f), Vector(0, 1, 0), Vector(0, 0, 1));
    cam.fieldWidth = 2.4f;
    renderer.setCamera(&cam);
    ASSERT_TRUE(renderer.Open(s.ip->GetRootNode(), nullptr, nullptr, rp, nullptr)) << r.what;
    FrameRendParams frp;
    ASSERT_TRUE(renderer.Render(0, nullptr, frp, nullptr)) << r.what;
    const std::vector<float> image = KUtils::testing::imageRGBA(renderer.getCore());
    renderer.Close(nullptr);
    BroadcastNotification(NOTIFY_POST_RENDER, nullptr);
    ASSERT_EQ(image.size(), std::size_t(48 * 48 * 4)) << r.what;
    int covered = 0, shown = 0, other = 0;
    auto near = [&](std::size_t p, const ::Color& c) {
      const float a = image[p + 3];
      return std::fabs(image[p] - c.r * a) < 0.02f && std::fabs(image[p + 1] - c.g * a) < 0.02f &&
             std::fabs(image[p + 2] - c.b * a) < 0.02f;
    };
    for (std::size_t p = 0; p < image.size(); p += 4) {
      if (image[p + 3] < 0.05f) continue;
      covered++;
      shown += near(p, r.shown) ? 1 : 0;
      other += near(p, r.other) ? 1 : 0;
    }
    EXPECT_GT(covered, 40) << r.what;
    EXPECT_EQ(shown, covered) << r.what;
    EXPECT_EQ(other, 0) << r.what;
  }
}

}  // namespace
