// kalo-test: threads GridHostRender
// A grid's render from its cache: a .zfc frame written by the cache's own
// exporter, loaded by the render component at render begin through the
// cache's frame loader, configured into the grid's shader by the frame
// set-up and rendered by the renderer core through the bridge; the frame
// set-up's pre-passes and the grid light that carries their lights.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component.h"
#include "controls/debuglog.h"
#include "controls/progresswnd.h"
#include "gtest/gtest.h"
#include "kalo/camera.h"
#include "kalo/channels/datachannel.h"
#include "kalo/core.h"
#include "kalo/geometrygenerator.h"
#include "kalo/regionchannelcallback.h"
#include "kalo/scene.h"
#include "kalo/shadedata.h"
#include "kalotest/tempfolder.h"
#include "krender/globalcontext.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/rendererparams.h"
#include "materials_testing.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/render/atmospheric.h"
#include "max/render/renderer.h"
#include "max/render/renderinstance.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/scene/object.h"
#include "max/scene/shadowgen.h"
#include "max/scene/triobject.h"
#include "meshtree.h"
#include "paramlogmax.h"
#include "render/lightinstance.h"
#include "render/shader.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"
#include "volumeshader/prepass.h"

namespace KaloVolumeGridPlugin {
namespace {

class KaloDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"Kalo"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return kKaloRendererIds[0]; }
  const MCHAR* Category() override { return u""; }
};

constexpr int kN = 16;

// A fire ball inside a smoke ball, kN^3 cells over the box [-1, 1]^3 of
// the object (cell units: voxel = (p + 1) * kN / 2).
std::string writeBallFrame(const std::string& path, float fireScale, bool withVelocity = false) {
  TorvinFrame::TorvinFrameData f;
  f.setResolution(kN, kN, kN);
  std::vector<float> fire(size_t(kN) * kN * kN), smoke(fire.size());
  for (int z = 0; z < kN; z++)
    for (int y = 0; y < kN; y++)
      for (int x = 0; x < kN; x++) {
        const float dx = (x + 0.5f) / kN - 0.5f, dy = (y + 0.5f) / kN - 0.5f, dz = (z + 0.5f) / kN - 0.5f;
        const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
        const size_t i = size_t(x + kN * (y + kN * z));
        fire[i] = r < 0.3f ? fireScale * (0.3f - r) / 0.3f : 0.0f;
        smoke[i] = r < 0.45f ? 0.5f : 0.0f;
      }
  if (!f.storeChannel(1, fire) || !f.storeChannel(2, smoke)) return "channels not stored";
  unsigned channels = (1u << 1) | (1u << 2);
  if (withVelocity) {
    // A slow swirl about z: every cell moves.
    std::vector<float> vx(fire.size()), vy(fire.size()), vz(fire.size(), 0.25f);
    for (size_t i = 0; i < fire.size(); i++) {
      const int x = int(i % kN), y = int((i / kN) % kN);
      vx[i] = -(y - kN / 2.0f) * 0.1f;
      vy[i] = (x - kN / 2.0f) * 0.1f;
    }
    if (!f.storeChannel(4, vx) || !f.storeChannel(5, vy) || !f.storeChannel(6, vz)) return "velocity not stored";
    channels |= (1u << 4) | (1u << 5) | (1u << 6);
  }
  f.gridTransform = KUtils::Transform::identity();
  for (int a = 0; a < 3; a++) {
    f.gridTransform.m.at(a, a) = kN / 2.0f;
    f.gridTransform.offs[a] = kN / 2.0f;
  }
  const int code = f.ExportZfc(path.c_str(), channels);
  return code == 0 ? std::string() : "ExportZfc answered " + std::to_string(code);
}

class GridFromCache : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);
    wasQuiet = GetCOREInterface()->GetQuietMode();
    GetCOREInterface()->SetQuietMode(TRUE);
    path = dir.file("ball_0000.zfc");
    ASSERT_EQ(writeBallFrame(path, 2500.0f), "");
    grid = new KaloVolumeGrid(true);
    c = grid->component;
    node = GetCOREInterface()->CreateObjectNode(grid);
    grid->bindNode(node);
    c->setValue("rendinput", 0, dir.file("ball_<frame04>.zfc").c_str());
    c->setValue("rendMode", 0, 1);
    c->applyRenderMode();
    c->setValue("earg", 0, 1);
    c->setValue("al_enable", 0, 1);
  }
  void TearDown() override {
    c->renderEnd();
    grid->bindNode(nullptr);
    node->Delete(0, 0);
    GetCOREInterface()->SetQuietMode(wasQuiet);
    GetCOREInterface()->SetCurrentRendererClassDesc(nullptr);
  }
  CKaloBridge& bridge() { return c->shader->volume; }

  // A w x w render of the grid from (0, 0, -5) through the bridge, over a
  // grey floor at y = -1 lit by a point light, with the grid light's
  // emitted lights when asked; colour and alpha.
  std::vector<float> render(bool withEmittedLights, bool withGrid = true) {
    KUtils::testing::RenderSetup f(1);
    f.core.getSettings().giOn = 0;
    KUtils::testing::TestLambertMtl floor;
    floor.color = KUtils::Color(0.6f, 0.6f, 0.6f);
    f.addMesh(
        KUtils::testing::makeQuad(KUtils::Vector(-6, -1.2f, -6), KUtils::Vector(0, 0, 12), KUtils::Vector(12, 0, 0)),
        &floor);
    KUtils::KaloObjectDesc desc;
    desc.shadeable = &bridge();
    if (withGrid) f.scene.addPrimitive(&bridge(), desc);
    KUtils::KaloPointLight sun;
    sun.position = KUtils::Vector(-3, 4, -4);
    sun.intensity = 4.0f;
    f.scene.addLight(&sun);
    if (withEmittedLights && c->gridLight && c->gridLight->renderObject) {
      c->gridLight->renderObject->prepareThreads(
          std::max(f.core.getNumThreads(), int(std::thread::hardware_concurrency())));
      f.scene.addLight(static_cast<TorvinEmLights*>(c->gridLight->renderObject));
    }
    f.scene.setBackground(KUtils::Color(0.1f, 0.1f, 0.1f));
    f.scene.camera.setup(KUtils::Vector(0, 0, -5), KUtils::Vector(0, 0, 1), KUtils::Vector(0, 1, 0), 0.9f, kW, kW);
    bridge().onRenderEvent(CKaloBridge::kRenderBegin, &f.core);
    bridge().onRenderEvent(CKaloBridge::kFrameBegin, &f.core);
    std::vector<float> rgba = f.render(kW, kW);
    bridge().onRenderEvent(CKaloBridge::kRenderEnd, &f.core);
    return rgba;
  }
  static float luminance(const std::vector<float>& rgba, int x, int y) {
    const size_t i = size_t(x + kW * y) * 4;
    return rgba[i] + rgba[i + 1] + rgba[i + 2];
  }
  // The floor's rows below the grid's image.
  static double floorSum(const std::vector<float>& rgba) {
    double sum = 0;
    for (int y = kW - 6; y < kW; y++)
      for (int x = 0; x < kW; x++) sum += luminance(rgba, x, y);
    return sum;
  }

  static constexpr int kW = 48;
  KaloDesc kalo;
  KaloTest::TempFolder dir{"gridcache"};
  BOOL wasQuiet = TRUE;
  std::string path;
  KaloVolumeGrid* grid = nullptr;
  RendComponentMax* c = nullptr;
  INode* node = nullptr;
};

TEST_F(GridFromCache, RenderBeginLoadsTheWrittenFrameAndConfiguresTheShader) {
  c->renderBegin(0, 0);
  ASSERT_NE(c->frame, nullptr) << "the written cache frame was not loaded";
  EXPECT_EQ(c->frame->res[0], kN);
  EXPECT_EQ(c->frame->res[2], kN);
  EXPECT_EQ(c->frame, c->frameLoader->current());
  EXPECT_EQ(bridge().gridSize[0], kN);
  ASSERT_NE(bridge().channels[0], nullptr) << "the fire argument is bound to the frame's channel 1";
  EXPECT_EQ(bridge().channels[0], c->frame->channelData(1));
  // The grid's placement: the object box [-1, 1]^3 is the grid's.
  EXPECT_NEAR(bridge().bbox.pmin[0], -1.0f, 1e-4f);
  EXPECT_NEAR(bridge().bbox.pmax[1], 1.0f, 1e-4f);
}

TEST_F(GridFromCache, AMissingFileLeavesTheShaderWithoutAGrid) {
  std::remove(path.c_str());
  c->renderBegin(0, 0);
  EXPECT_EQ(c->frame, nullptr);
  EXPECT_EQ(bridge().channels[0], nullptr);
  EXPECT_EQ(c->frameLoader->failureCode(), 0) << "a missing file is looked for again, not remembered";
}

TEST_F(GridFromCache, TheLoadedGridRendersThroughTheBridgeInVolumetricMode) {
  c->renderBegin(0, 0);
  ASSERT_NE(c->frame, nullptr);
  const std::vector<float> with = render(false);
  const std::vector<float> without = render(false, false);
  ASSERT_EQ(with.size(), size_t(kW) * kW * 4);
  ASSERT_EQ(without.size(), with.size());
  // The fire glows at the centre; the corner sees the background in both.
  EXPECT_GT(luminance(with, kW / 2, kW / 2), luminance(without, kW / 2, kW / 2) + 0.1f);
  EXPECT_NEAR(luminance(with, 1, 1), luminance(without, 1, 1), 1e-5f);
  for (float v : with) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
}

// What a texture at a hit sees of it: the instance identifier and the map
// bases on channel 1.
struct TextureProbe : KUtils::Shadeable {
  std::mutex lock;
  std::vector<int> ids;
  std::vector<std::array<Point3, 3>> bases;
  void shade(KUtils::KaloInterface& ctx) override {
    std::array<Point3, 3> b;
    ctx.DPdUVW(b.data(), 1);
    {
      std::lock_guard<std::mutex> hold(lock);
      ids.push_back(KUtils::instanceIdOf(ctx));
      bases.push_back(b);
    }
    ctx.result.setOpaqueBlack();
  }
};

// A solid grid placed in the scene by its render instance: the node's
// material at a surface hit looks its textures up through the grid's shade
// data, which gives the instance's identifier and the identity basis (the
// renderer would take the bases from a mesh's faces, which the grid has
// none of).
TEST_F(GridFromCache, ATextureAtAGridHitSeesTheInstanceAndTheIdentityBases) {
  c->renderBegin(0, 0);
  ASSERT_NE(c->frame, nullptr);
  auto* object = static_cast<KUtils::KRenderObject*>(grid->GetInterface(I_KALO_RENDER_OBJECT));
  ASSERT_NE(object, nullptr);
  ObjectState os(grid);
  ASSERT_EQ(object->init(os, node, nullptr), 1);
  KUtils::KRenderInstance* inst = object->newRenderInstance(node, nullptr, 0);
  ASSERT_NE(inst, nullptr);
  inst->setInstanceID(23);
  TextureProbe probe;
  inst->shadeable = &probe;
  // The smoke ball (0.5 inside r < 0.45 of the grid) as the surface.
  bridge().channels[3] = c->frame->channelData(2);
  bridge().argumentRemap[3][0] = 0.0f;
  bridge().argumentRemap[3][1] = 1.0f;
  bridge().surfaceLevel = 0.25f;
  bridge().setMode(0, 3, true);
  ASSERT_GT(bridge().surfaceValue(KUtils::Vector(kN / 2.0f, kN / 2.0f, kN / 2.0f), -1, 0.0f), 0.25f);
  KUtils::testing::RenderSetup f(1);
  f.core.getSettings().giOn = 0;
  inst->compileGeometry(&f.core, f.scene);
  f.scene.setBackground(KUtils::Color(0, 0, 0));
  f.scene.camera.setup(KUtils::Vector(0, 0, -5), KUtils::Vector(0, 0, 1), KUtils::Vector(0, 1, 0), 0.9f, 16, 16);
  bridge().onRenderEvent(CKaloBridge::kRenderBegin, &f.core);
  bridge().onRenderEvent(CKaloBridge::kFrameBegin, &f.core);
  const std::vector<float> rgba = f.render(16, 16);
  bridge().onRenderEvent(CKaloBridge::kRenderEnd, &f.core);
  bridge().setMode(0, 3, false);
  object->deleteRenderInstance(inst);
  ASSERT_FALSE(probe.ids.empty()) << "no surface hit was shaded";
  for (size_t i = 0; i < probe.ids.size(); i++) {
    ASSERT_EQ(probe.ids[i], 23) << i;
    for (int k = 0; k < 3; k++) ASSERT_EQ(probe.bases[i][size_t(k)], Point3(k == 0, k == 1, k == 2)) << i << " " << k;
  }
}

TEST_F(GridFromCache, FrameSetUpRunsThePassesAndHandsTheLightsToTheGridLight) {
  c->renderBegin(0, 0);
  ASSERT_NE(c->gridLight, nullptr) << "al_enable with a fire argument makes the grid's light";
  ASSERT_NE(c->gridLight->renderObject, nullptr);
  ASSERT_GT(c->frameLights.count, 0) << "the additional-lights pass found the fire";
  EXPECT_EQ(c->gridLight->renderObject->lights.count, c->frameLights.count);
  EXPECT_FALSE(c->gridLight->renderObject->disabled);
  // radmult scales the handed lights' radii.
  const float radmult = c->getFloat("radmult", 0.0);
  EXPECT_FLOAT_EQ(c->gridLight->renderObject->lights[0].radius, c->frameLights[0].radius * radmult);
  float sum = 0;
  for (int i = 0; i < c->frameLights.count; i++)
    sum += c->frameLights[i].color.r + c->frameLights[i].color.g + c->frameLights[i].color.b;
  EXPECT_GT(sum, 0.0f);
  c->renderEnd();
  EXPECT_EQ(c->gridLight, nullptr) << "the grid's light goes with the render";
}

TEST_F(GridFromCache, WithoutTheGridsLightsNoPassRuns) {
  const struct {
    const char* name;
    int alEnable, earg, mode;
  } cases[] = {
      {"al_enable off", 0, 1, 1},
      {"no fire argument", 1, 0, 1},
      {"mesh mode", 1, 1, 2},
  };
  for (const auto& k : cases) {
    c->setValue("al_enable", 0, k.alEnable);
    c->setValue("earg", 0, k.earg);
    c->setValue("rendMode", 0, k.mode);
    c->renderBegin(0, 0);
    EXPECT_EQ(c->gridLight, nullptr) << k.name;
    EXPECT_EQ(c->frameLights.count, 0) << k.name;
    c->renderEnd();
  }
}

// Only both multipliers exactly 0 disable the grid light for the frame.
TEST_F(GridFromCache, BothMultipliersZeroDisableTheGridLight) {
  const struct {
    float scene, self;
    bool disabled;
  } cases[] = {{0.0f, 0.0f, true}, {0.0f, 1.0f, false}, {1.0f, 0.0f, false}, {1e-6f, 0.0f, false}, {1.0f, 1.0f, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.scene << " " << k.self);
    c->setValue("lightsmult", 0, k.scene);
    c->setValue("lightsmultself", 0, k.self);
    c->renderBegin(0, 0);
    ASSERT_NE(c->gridLight, nullptr);
    ASSERT_NE(c->gridLight->renderObject, nullptr);
    EXPECT_EQ(c->gridLight->renderObject->disabled, k.disabled);
    c->renderEnd();
  }
}

TEST_F(GridFromCache, TheEmittedLightsLightTheFloorBrighter) {
  c->renderBegin(0, 0);
  ASSERT_NE(c->gridLight, nullptr);
  ASSERT_GT(c->gridLight->renderObject->lights.count, 0);
  const std::vector<float> lit = render(true);
  const std::vector<float> unlit = render(false);
  ASSERT_EQ(lit.size(), size_t(kW) * kW * 4);
  ASSERT_EQ(unlit.size(), lit.size());
  EXPECT_GT(floorSum(lit), floorSum(unlit) * 1.05) << "the fire's lights add to the floor";
  for (float v : lit) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
}

// The component's own loader over the cache's: the smoothing amounts reach
// the cache as (edge threshold, smoothing, edge value), a change of them
// loads the frame in hand again, and a release lets the frame go.
TEST_F(GridFromCache, TheCacheLoaderTakesTheSmoothingAmountsInOrderAndReleases) {
  c->renderBegin(0, 0);
  auto* loader = dynamic_cast<CacheFrameLoader*>(c->frameLoader.get());
  ASSERT_NE(loader, nullptr) << "the component loads through the cache's loader";
  ASSERT_NE(loader->current(), nullptr);
  LoaderOptions o;
  o.on[1] = true;  // smoke
  o.amount[1] = Point3(0.25f, 0.75f, 0.125f);
  o.ticksPerFrame = GetCOREInterface()->GetTicksPerFrame();
  EXPECT_TRUE(loader->reloadIfOptionsChanged(o)) << "the frame in hand is loaded again, smoothed";
  const auto& p = loader->cache().smoothingParams(2);
  EXPECT_EQ(p.edgeThreshold, 0.25f);
  EXPECT_EQ(p.smoothing, 0.75f);
  EXPECT_EQ(p.edgeValue, 0.125f);
  EXPECT_EQ(loader->cache().smoothingMask(), 0x4u);
  EXPECT_FALSE(loader->reloadIfOptionsChanged(o)) << "the same options load nothing";
  loader->setLoopBlendFraction(0.5f);
  EXPECT_EQ(loader->cache().loopBlendFraction, 0.5f);
  loader->release();
  EXPECT_EQ(loader->current(), nullptr);
  c->frame = nullptr;
}

// The grid's own list of lights its host-side lighting leaves out, taken
// at each frame's set-up.
TEST_F(GridFromCache, TheFramesSetUpTakesTheGridsLightList) {
  INode* a = new INode();
  INode* b = new INode();
  for (INode* n : {a, b}) GetCOREInterface()->GetRootNode()->AttachChild(n, FALSE);
  c->setInt("iemode", 1);
  c->setCount("ielist", 2);
  c->setValue("ielist", 0, a, 0);
  c->setValue("ielist", 0, b, 1);
  ASSERT_EQ(c->frameSetup(0, 0, false), 0);
  EXPECT_TRUE(c->shader->excludesLight(a));
  EXPECT_TRUE(c->shader->excludesLight(b));
  EXPECT_FALSE(c->shader->excludesLight(nullptr));
  c->setInt("iemode", 0);
  ASSERT_EQ(c->frameSetup(0, 0, false), 0);
  EXPECT_FALSE(c->shader->excludesLight(a)) << "the list is off";
  c->setCount("ielist", 0);
  for (INode* n : {a, b}) n->Delete(0, 0);
}

// A frame's set-up starts without the last frame's motion blur (the
// atmospheric's update sets it again) and leaves the frame's other mode
// bits, and the other mode bytes, as a set-up without it gives them.
TEST_F(GridFromCache, FrameSetUpDropsTheLastFramesMotionBlurOnly) {
  ASSERT_EQ(c->loadFrameAtTime(0, 0).code, kLoadDone);
  VolumeShader& volume = c->shader->volume;
  ASSERT_EQ(c->frameSetup(0, 0, false), 0);
  std::uint8_t baseline[4];
  std::copy(std::begin(volume.modeFlags), std::end(volume.modeFlags), baseline);
  EXPECT_FALSE(volume.motionBlur());
  volume.setMode(1, 5, true);
  ASSERT_EQ(c->frameSetup(0, 0, false), 0);
  EXPECT_FALSE(volume.motionBlur());
  for (int b = 0; b < 4; b++) EXPECT_EQ(volume.modeFlags[b], baseline[b]) << "byte " << b;
}

// Frame set-up without passes configures the shader only: no lights are
// gathered, and a later set-up without a frame leaves the shader empty.
TEST_F(GridFromCache, FrameSetUpWithoutPassesGathersNoLightsAndWithoutAFrameEmptiesTheShader) {
  c->createGridLight();
  ASSERT_NE(c->gridLight, nullptr);
  ASSERT_EQ(c->loadFrameAtTime(0, 0).code, kLoadDone);
  EXPECT_EQ(c->frameSetup(0, 0, false), 0);
  EXPECT_NE(bridge().channels[0], nullptr);
  EXPECT_EQ(c->frameLights.count, 0);
  EXPECT_EQ(c->gridLight->renderObject->lights.count, 0);
  c->frame = nullptr;
  EXPECT_EQ(c->frameSetup(0, 0, true), 0);
  EXPECT_EQ(bridge().channels[0], nullptr);
  EXPECT_EQ(c->frameLights.count, 0);
  c->releaseGridLight();
  EXPECT_EQ(c->gridLight, nullptr);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

// The grid in a host render: the renderer's host plug-in takes the grid as
// its own render object, the pre-render puts the grid's light on a node of
// its own, and the render holds the fire, its light on the floor, and
// nothing of either after the post-render.
class GridHostRender : public GridFromCache {
 protected:
  // The pre-render made the scene's grid atmospheric: it goes with the test.
  void TearDown() override {
    GridFromCache::TearDown();
    Interface* ip = GetCOREInterface();
    for (int i = ip->NumAtmospheric() - 1; i >= 0; i--)
      if (Atmospheric* a = ip->GetAtmospheric(i); a->ClassID() == kAtmosClassId) {
        ip->DeleteAtmosphere(i);
        a->DeleteMe();
      }
  }
  // A w x w render of the core's scene root from above the grid, the
  // host's pre- and post-render around it; colour and alpha.
  std::vector<float> renderHost(int mode, bool motionBlur = false) {
    c->setValue("rendMode", 0, mode);
    INode* root = GetCOREInterface()->GetRootNode();
    const int before = root->NumberOfChildren();
    onPreRender(nullptr, nullptr);
    lightNodesDuringRender = int(c->shader->lightNodes.size());
    EXPECT_EQ(root->NumberOfChildren(), before + lightNodesDuringRender) << "the light's node is the scene's";
    KUtils::KaloHostRenderer renderer;
    if (extraChannel) renderer.getCore().registerChannel(extraChannel);
    renderer.getCore().setNumThreads(2);
    renderer.getSettings().pixelSubdivs = 1;
    renderer.getSettings().giOn = 0;
    renderer.GetParamBlockByID(KUtils::rendererparams::kSettingsBlock)
        ->SetValue(KUtils::rendererparams::kMoblurOn, 0, motionBlur ? 1 : 0);
    renderer.GetParamBlockByID(KUtils::rendererparams::kSettingsBlock)
        ->SetValue(KUtils::rendererparams::kImageSamplerType, 0, samplerType);
    KUtils::KaloOrthoCamera cam;
    cam.setFrame(KUtils::Vector(0, -6, 0), KUtils::Vector(0, 1, 0), KUtils::Vector(0, 0, 1));
    cam.fieldWidth = 4.0f;
    renderer.setCamera(&cam);
    for (const std::string& e : elements) EXPECT_TRUE(renderer.addRenderElement(e)) << e;
    if (!outputFile.empty()) renderer.SetOutputFiles({outputFile}, false);
    RendParams rp;
    rp.width = rp.height = kW;
    std::vector<float> image;
    if (renderer.Open(root, nullptr, nullptr, rp, nullptr)) {
      // The host evaluates the scene for the frame before it renders it.
      TimeValue t = 0;
      NotifyInfo info;
      info.callParam = &t;
      onRenderPreEval(nullptr, &info);
      FrameRendParams frp;
      if (renderer.Render(0, nullptr, frp, nullptr)) image = KUtils::testing::imageRGBA(renderer.getCore());
      if (afterRender) afterRender(renderer.getCore());
      renderer.Close(nullptr);
    }
    instancesAfterClose = int(c->shader->renderObject.instances.size());
    sequenceAfterClose = c->shader->renderSequence;
    onPostRender(nullptr, nullptr);
    EXPECT_EQ(root->NumberOfChildren(), before) << "the light's node went with the render";
    EXPECT_TRUE(c->shader->lightNodes.empty());
    EXPECT_EQ(c->gridLight, nullptr);
    return image;
  }
  static float centre(const std::vector<float>& rgba) {
    float sum = 0;
    for (int y = kW / 2 - 2; y < kW / 2 + 2; y++)
      for (int x = kW / 2 - 2; x < kW / 2 + 2; x++) sum += luminance(rgba, x, y);
    return sum;
  }
  int lightNodesDuringRender = -1, instancesAfterClose = -1;
  // The renderer's per-render data the grid held once the render ended.
  void* sequenceAfterClose = nullptr;
  // A render element's channel the next renderHost's renderer writes.
  KUtils::RegionChannelCallback* extraChannel = nullptr;
  // Run on the render's core after its frame, before the close.
  std::function<void(KUtils::KaloCore&)> afterRender;
  // The renderer's render elements by name for renderHost.
  std::vector<std::string> elements;
  // The renderer's "imageSampler_type" for renderHost.
  int samplerType = 0;
  // Where renderHost's renderer writes the frame (none when empty).
  std::string outputFile;
};

// A render effect that, at each frame, asks the render's instances of the
// grid's node what host code may ask of them.
struct GridInstanceProbe : Effect8 {
  INode* gridNode = nullptr;
  Object* gridObject = nullptr;
  int seen = 0;
  bool asExpected = true;
  std::string fault;
  Class_ID ClassID() override { return Class_ID(0x7e51a2, 0x145); }
  void check(bool ok, const char* what) {
    if (ok) return;
    asExpected = false;
    fault += std::string(what) + "; ";
  }
  void Apply(TimeValue, Bitmap*, RenderGlobalContext* gc, CheckAbortCallback*) override {
    if (!gc) return;
    for (int i = 0; i < gc->NumRenderInstances(); i++) {
      RenderInstance* inst = gc->GetRenderInstance(UINT(i));
      if (!inst || inst->GetINode() != gridNode) continue;
      seen++;
      check(inst->GetEvalObject() == gridObject, "the grid's object");
      for (int face : {0, 7, 100000}) {
        check(inst->GetFaceNormal(face) == Point3(0, 0, 1), "face normal");
        for (int corner : {0, 2}) check(inst->GetFaceVertNormal(face, corner) == Point3(0, 0, 1), "corner normal");
        check(inst->GetCamVert(face) == Point3(0, 0, 0), "camera vertex");
        const Point3 mark(9, 9, 9);
        Point3 n[3] = {mark, mark, mark}, o[3] = {mark, mark, mark}, cv[3] = {mark, mark, mark};
        inst->GetFaceVertNormals(face, n);
        inst->GetObjVerts(face, o);
        inst->GetCamVerts(face, cv);
        for (int k = 0; k < 3; k++) check(n[k] == mark && o[k] == mark && cv[k] == mark, "no vertices");
        check(inst->Execute(face, 1, 2, 3) == 0, "execute");
      }
    }
    check(gc->GetRenderInstance(UINT(gc->NumRenderInstances())) == nullptr, "null past the end");
  }
};

TEST_F(GridHostRender, TheGridIsItsOwnRenderObjectInTheVolumeModesOnly) {
  for (int mode = 0; mode <= 6; mode++) {
    c->setValue("rendMode", 0, mode);
    void* ro = grid->GetInterface(I_KALO_RENDER_OBJECT);
    EXPECT_EQ(ro != nullptr, mode <= 3) << "mode " << mode;
    if (!ro) continue;
    auto* object = static_cast<KUtils::KRenderObject*>(ro);
    ObjectState os(grid);
    ASSERT_EQ(object->init(os, node, nullptr), 1) << "mode " << mode;
    KUtils::KRenderInstance* inst = object->newRenderInstance(node, nullptr, 0);
    // Mode 0 renders through the atmospheric: no instance of its own.
    EXPECT_EQ(inst != nullptr, mode >= 1) << "mode " << mode;
    if (!inst) continue;
    INode* second = GetCOREInterface()->CreateObjectNode(grid);
    EXPECT_EQ(object->newRenderInstance(second, nullptr, 1), nullptr) << "one volume a grid";
    object->deleteRenderInstance(inst);
    EXPECT_TRUE(object->instances.empty());
    second->Delete(0, 0);
  }
}

TEST_F(GridHostRender, TheVolumeIsPlacedInTheSceneOnceAFrame) {
  c->renderBegin(0, 0);
  ASSERT_NE(c->frame, nullptr);
  auto* object = static_cast<KUtils::KRenderObject*>(grid->GetInterface(I_KALO_RENDER_OBJECT));
  ASSERT_NE(object, nullptr);
  ObjectState os(grid);
  ASSERT_EQ(object->init(os, node, nullptr), 1);
  KUtils::KRenderInstance* inst = object->newRenderInstance(node, nullptr, 0);
  ASSERT_NE(inst, nullptr);
  KUtils::KaloScene scene;
  const int empty = scene.numObjects();
  inst->compileGeometry(nullptr, scene);
  EXPECT_EQ(scene.numObjects(), empty + 1);
  const int first = inst->sceneIndex;
  ASSERT_GE(first, 0);
  inst->compileGeometry(nullptr, scene);
  ASSERT_GE(inst->sceneIndex, 0);
  EXPECT_NE(inst->sceneIndex, first);
  EXPECT_FALSE(scene.removeObject(first)) << "the next frame replaces it";
  object->deleteRenderInstance(inst);
}

TEST_F(GridHostRender, ARenderShowsTheFireAndItsLightInBothVolumeModes) {
  c->setValue("al_enable", 0, 0);
  const std::vector<float> emptyMode = renderHost(4);  // a mesh mode without a mesh: nothing of the grid
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    c->setValue("al_enable", 0, 0);
    const std::vector<float> unlit = renderHost(mode);
    EXPECT_EQ(lightNodesDuringRender, 0);
    c->setValue("al_enable", 0, 1);
    const std::vector<float> lit = renderHost(mode);
    EXPECT_EQ(lightNodesDuringRender, 1) << "the grid's light on its own node";
    EXPECT_EQ(instancesAfterClose, 0) << "the close freed the instance";
    ASSERT_EQ(lit.size(), size_t(kW) * kW * 4);
    ASSERT_EQ(unlit.size(), lit.size());
    ASSERT_EQ(emptyMode.size(), lit.size());
    EXPECT_GT(centre(unlit), centre(emptyMode) + 0.5f) << "the fire glows";
    double litSum = 0, unlitSum = 0;
    for (size_t i = 0; i < lit.size(); i++) {
      ASSERT_TRUE(std::isfinite(lit[i]) && lit[i] >= 0.0f);
      if (i % 4 != 3) {
        litSum += lit[i];
        unlitSum += unlit[i];
      }
    }
    EXPECT_GT(litSum, unlitSum * 1.02) << "the emitted lights add light";
  }
}

// A render effect reaches the grid's volumetric instance through the
// render's list of instances: the grid's node and object, and the answers
// of an instance without faces for any face and vertex.
TEST_F(GridHostRender, ARenderEffectSeesTheGridsInstanceWithoutFaces) {
  GridInstanceProbe probe;
  probe.gridNode = node;
  probe.gridObject = grid;
  GetCOREInterface()->AddEffect(&probe);
  outputFile = (std::filesystem::temp_directory_path() / "vg_instance_probe.exr").string();
  renderHost(1);
  Interface* ip = GetCOREInterface();
  for (int i = ip->NumEffects() - 1; i >= 0; --i)
    if (ip->GetEffect(i) == &probe) ip->DeleteEffect(i);
  std::remove(outputFile.c_str());
  outputFile.clear();
  EXPECT_EQ(probe.seen, 1) << "the grid's one instance";
  EXPECT_TRUE(probe.asExpected) << probe.fault;
}

// A host render registers the volume's geometry generator with its core
// once, under the first of the two tags it asks for (the generator keeps
// the second); a mode without the volume registers nothing.
TEST_F(GridHostRender, TheRenderRegistersTheVolumesGeneratorOnce) {
  c->setValue("al_enable", 0, 0);
  KLGeomGenerator* generator = &c->shader->volume.geomGenerator;
  for (int mode : {1, 4}) {
    SCOPED_TRACE(mode);
    generator->tag = 0;
    std::vector<KUtils::GeometryRegistry::Entry> entries;
    int next = -1;
    afterRender = [&](KUtils::KaloCore& core) {
      auto* registry = dynamic_cast<KUtils::GeometryRegistry*>(core.getInterface(KUtils::ids::kGeometryRegistration));
      ASSERT_NE(registry, nullptr);
      entries = registry->registered();
      next = registry->newTag();
    };
    const std::vector<float> image = renderHost(mode);
    ASSERT_FALSE(image.empty());
    int ours = 0;
    for (const auto& e : entries) {
      if (e.generator != generator) continue;
      ours++;
      EXPECT_EQ(e.wrapped, static_cast<KUtils::GenericPrimitive*>(generator));
      EXPECT_EQ(generator->tag, e.tag + 1) << "the second of two new tags";
    }
    EXPECT_EQ(ours, mode == 1 ? 1 : 0);
    if (mode == 1) {
      EXPECT_LT(generator->tag, next) << "tags the core gave out";
    }
  }
  afterRender = nullptr;
}

// The grid's frame set-up points the volume's camera-ray channels at the
// render's own normal and depth channels, wherever the render's table has
// them, and at none in a render without them.
TEST_F(GridHostRender, TheFrameSetUpPointsTheVolumesChannelsAtTheRendersNormalAndDepth) {
  c->setValue("al_enable", 0, 0);
  const struct {
    const char* name;
    std::vector<std::string> elements;
  } cases[] = {{"no elements", {}},
               {"normals and depth", {"normals", "zdepth"}},
               {"depth before normals", {"renderID", "zdepth", "normals"}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    elements = k.elements;
    // Stale indexes of another render must not survive the frame set-up.
    c->shader->volume.channelIndexes[0] = c->shader->volume.channelIndexes[1] = 1;
    int want[2] = {-1, -1}, got[2] = {-2, -2};
    afterRender = [&](KUtils::KaloCore& core) {
      for (int i = 0; i < core.getRenderChannelCount(); i++) {
        const int alias = core.getRenderChannel(i)->getAlias();
        if (alias == KUtils::kAliasNormal) want[0] = i;
        if (alias == KUtils::kAliasDepth) want[1] = i;
      }
      got[0] = c->shader->volume.channelIndexes[0];
      got[1] = c->shader->volume.channelIndexes[1];
    };
    renderHost(1);
    EXPECT_EQ(got[0], want[0]) << "the normal";
    EXPECT_EQ(got[1], want[1]) << "the depth";
    if (!k.elements.empty()) {
      EXPECT_GE(want[0], 2);
      EXPECT_GE(want[1], 2);
    }
  }
  elements.clear();
  afterRender = nullptr;
}

TEST_F(GridHostRender, ThePreRenderMakesOneLightNodeOnlyWhenTheFireLightsTheScene) {
  const struct {
    const char* name;
    int alEnable, earg, mode;
    bool kalo;
    size_t nodes;
  } cases[] = {{"fire lights", 1, 1, 0, true, 1},   {"volumetric geometry", 1, 1, 1, true, 1},
               {"al_enable off", 0, 1, 0, true, 0}, {"no fire argument", 1, 0, 0, true, 0},
               {"mesh mode", 1, 1, 4, true, 0},     {"another renderer: its omni lights", 1, 1, 0, false, 2}};
  ClassDesc2* other = nullptr;
  c->setValue("lights", 0, 2);
  c->setValue("csubdivs", 0, 37);
  c->setValue("gisubdivs", 0, 53);
  INode* root = GetCOREInterface()->GetRootNode();
  for (const auto& k : cases) {
    const int before = root->NumberOfChildren();
    c->setValue("al_enable", 0, k.alEnable);
    c->setValue("earg", 0, k.earg);
    c->setValue("rendMode", 0, k.mode);
    GetCOREInterface()->SetCurrentRendererClassDesc(k.kalo ? static_cast<ClassDesc*>(&kalo) : other);
    onPreRender(nullptr, nullptr);
    c->prepareForRender(0);  // again without a post-render: still one
    EXPECT_EQ(c->shader->lightNodes.size(), k.nodes) << k.name;
    if (k.nodes && !k.kalo) {
      EXPECT_EQ(c->gridLight, nullptr) << k.name;
    }
    if (k.nodes && k.kalo) {
      INode* n = c->shader->lightNodes[0];
      EXPECT_EQ(n->GetObjectRef(), static_cast<Object*>(c->gridLight)) << k.name;
      EXPECT_EQ(c->gridLight->SuperClassID(), SClass_ID(0x30));
      EXPECT_EQ(c->gridLight->ClassID(), Class_ID(0x42e83fda, 0x94136ad4));
      EXPECT_TRUE(n->GetNodeTM(0).IsIdentity());
      EXPECT_EQ(root->NumberOfChildren(), before + 1) << "a scene node";
      int subdivs = -1;
      EXPECT_TRUE(n->GetUserPropInt(MSTR(u"Kalo_Caustics_Subdivs"), subdivs));
      EXPECT_EQ(subdivs, 37) << "csubdivs";
      EXPECT_TRUE(n->GetUserPropInt(MSTR(u"Kalo_Diffuse_Subdivs"), subdivs));
      EXPECT_EQ(subdivs, 53) << "gisubdivs";
    }
    // The post-render takes the node away (under another renderer its
    // handler does not run: the render's own release does).
    if (k.kalo)
      onPostRender(nullptr, nullptr);
    else
      c->releaseRenderState();
    EXPECT_EQ(root->NumberOfChildren(), before) << k.name;
    EXPECT_TRUE(c->shader->lightNodes.empty()) << k.name;
    EXPECT_EQ(c->gridLight, nullptr) << k.name;
  }
  GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);
}

TEST_F(GridHostRender, TheHostDeletingTheLightsDescriptorLeavesTheGridLightWithoutIt) {
  c->setValue("rendMode", 0, 0);
  onPreRender(nullptr, nullptr);
  ASSERT_NE(c->gridLight, nullptr);
  ObjLightDesc* d = c->gridLight->CreateLightDesc(c->shader->lightNodes[0], FALSE);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(static_cast<ObjLightDesc*>(c->gridLight->renderObject), d);
  delete d;
  EXPECT_EQ(c->gridLight->renderObject, nullptr);
  onPostRender(nullptr, nullptr);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

// The frame set-up's textures: the four maps by slot, the displacement's
// three only with "displacement", each brought up to the frame's time.
TEST_F(GridFromCache, FrameSetUpTakesTheTexturesOfTheTimeAndUpdatesThem) {
  // The block holds the maps (and deletes them when they are taken away).
  KaloMaterialsTesting::TestTexmap* maps[7];
  const char* names[7] = {"etxt", "dtxt", "ttxt", "stex", "displ0", "displ1", "displ2"};
  for (int k = 0; k < 7; k++) {
    maps[k] = new KaloMaterialsTesting::TestTexmap();
    ASSERT_EQ(c->setValue(names[k], 0.0, maps[k]), 1) << names[k];
  }
  c->setValue("displacement", 0, 0);
  c->renderBegin(0, 0);
  for (int k = 0; k < 7; k++) {
    EXPECT_EQ(c->shader->textures[k], k < 4 ? maps[k] : nullptr) << names[k];
    EXPECT_EQ(maps[k]->updates, k < 4 ? 1 : 0) << names[k];
  }
  EXPECT_EQ(c->shader->textures[7], nullptr);
  c->renderEnd();
  c->setValue("displacement", 0, 1);
  c->setValue("dtxt", 0.0, static_cast<Texmap*>(nullptr));
  c->renderBegin(0, 0);
  for (int k = 4; k < 7; k++) {
    EXPECT_EQ(c->shader->textures[k], maps[k]) << names[k];
    EXPECT_EQ(maps[k]->updates, 1) << names[k];
  }
  EXPECT_EQ(c->shader->textures[1], nullptr) << "a map taken away leaves its slot";
  c->renderEnd();
  for (int k = 0; k < 7; k++) c->setValue(names[k], 0.0, static_cast<Texmap*>(nullptr));
}

// A cancel in the plug-in's progress window stops the render through the
// renderer's progress callback before any pass runs.
TEST_F(GridFromCache, ACancelInTheProgressWindowAbortsTheRender) {
  KUtils::KaloLog sink;
  KUtils::ProgressCallback* previous = KUtils::getKaloProgressCallback();
  KUtils::setKaloProgressCallback(&sink);
  GetCOREInterface()->SetQuietMode(FALSE);
  IUtilsProgressWnd* w = getProgressWindow();
  GetCOREInterface()->SetQuietMode(TRUE);
  if (!w) {
    KUtils::setKaloProgressCallback(previous);
    GTEST_SKIP() << "the host has no main window for the progress window";
  }
  c->renderBegin(0, 0);
  ASSERT_NE(c->frame, nullptr);
  ASSERT_GT(c->frameLights.count, 0) << "without a cancel the passes run";
  EXPECT_EQ(sink.getAbort(), 0);
  w->setAbort(1);
  EXPECT_EQ(c->frameSetup(0, 0, true), 1);
  EXPECT_EQ(sink.getAbort(), 1) << "the renderer was asked to stop";
  EXPECT_EQ(c->frameLights.count, 0);
  w->setAbort(0);
  sink.setAbort(0);
  EXPECT_EQ(c->frameSetup(0, 0, true), 0);
  EXPECT_GT(c->frameLights.count, 0);
  releaseProgressWindow();
  KUtils::setKaloProgressCallback(previous);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

// The render's motion blur reaches the volume each frame: on with the
// renderer's shutter (message 3 for a cache without velocity), off without.
TEST_F(GridHostRender, TheRendersMotionBlurReachesTheVolumeAndAFrameWithoutVelocityWarns) {
  const std::string log = dir.file("mb.log");
  const std::string previous = setDebugLogPath(nullptr, 0);
  setDebugLogPath(log.c_str(), 1);
  auto logText = [&] {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const char* warning = "There is no grid velocity channel in the cache, Motion Blur in the container will be disabled";
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    const std::vector<float> image = renderHost(1, on);
    ASSERT_EQ(image.size(), size_t(kW) * kW * 4);
    EXPECT_EQ(c->shader->volume.motionBlur(), on);
    EXPECT_EQ(logText().find(warning) != std::string::npos, on) << logText();
  }
  // A still node: the shutter's two transforms are one.
  for (int r = 0; r < 4; r++)
    EXPECT_EQ(c->shader->startWorldToGrid.GetRow(r), c->shader->endWorldToGrid.GetRow(r)) << r;
  // Outside a render nothing is blurred.
  c->setupMotionBlur(0);
  EXPECT_FALSE(c->shader->volume.motionBlur());
  setDebugLogPath(previous.c_str(), 0);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

// A velocity render element (either alias) has the frame check decode the
// cache's velocity grids without motion blur; another element does not.
TEST_F(GridHostRender, AVelocityRenderElementHasTheFrameCheckDecodeTheVelocityGrids) {
  ASSERT_EQ(writeBallFrame(path, 2500.0f, true), "");
  constexpr int kNone = -1;
  const struct {
    int alias;
    bool decoded;
  } cases[] = {{kNone, false}, {7, false}, {113, true}, {9199, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.alias);
    // A frame of its own, nothing of it decoded yet.
    c->frameLoader->release();
    c->frame = nullptr;
    c->loadedTime = RendComponentMax::kNoTime;
    std::unique_ptr<KUtils::DataChannelCallback> element;
    if (k.alias != kNone) element = std::make_unique<KUtils::DataChannelCallback>("element", k.alias, 3);
    extraChannel = element.get();
    const std::vector<float> image = renderHost(1, false);
    extraChannel = nullptr;
    ASSERT_EQ(image.size(), size_t(kW) * kW * 4);
    ASSERT_NE(c->frame, nullptr);
    EXPECT_FALSE(c->shader->volume.motionBlur());
    for (int ch = 4; ch <= 6; ch++) EXPECT_EQ(c->frame->isDecoded(ch), k.decoded) << "channel " << ch;
    EXPECT_TRUE(c->frame->isDecoded(2)) << "the smoke the render shades";
    EXPECT_EQ(sequenceAfterClose, nullptr) << "the per-render data went with the render";
  }
}

// A render frame of a registered grid through the host's notifications:
// the pre-render registers it, the pre-render evaluation sets its frame up,
// the atmospheric's update checks it, the post-render cleans up.
class GridRenderFrame : public GridHostRender {
 protected:
  void SetUp() override {
    GridHostRender::SetUp();
    // Frames 0 to 3 of the cache (160 ticks a frame).
    for (int f = 1; f <= 3; f++)
      ASSERT_EQ(writeBallFrame(dir.file("ball_000" + std::to_string(f) + ".zfc"), 2500.0f), "");
    previousLog = setDebugLogPath(nullptr, 0);
    logFile = dir.file("render.log");
    setDebugLogPath(logFile.c_str(), 1);
  }
  void TearDown() override {
    // The grid light's node of a pre-render leaves the scene with the test.
    onPostRender(nullptr, nullptr);
    c->shader->renderSequence = nullptr;
    setDebugLogPath(previousLog.c_str(), 0);
    GridHostRender::TearDown();
  }
  std::string logText() {
    std::ifstream in(logFile);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  bool logged(const char* text) { return logText().find(text) != std::string::npos; }
  static void preEval(TimeValue t) {
    NotifyInfo info;
    info.callParam = &t;
    onRenderPreEval(nullptr, &info);
  }
  GridAtmos* atmos() { return findGridAtmosphere(false); }
  // Whether the grid's shader renders the frame through the atmospheric.
  bool listed() {
    if (!atmos()) return false;
    const std::vector<VolumeShader*>& shaders = atmos()->shaders;
    return std::count(shaders.begin(), shaders.end(), static_cast<VolumeShader*>(&c->shader->volume)) == 1;
  }
  void setProbabilistic(bool on) {
    ASSERT_NE(atmos(), nullptr);
    atmos()->GetParamBlock(0)->SetValue(kAtmosProbRend, 0, on ? 1 : 0);
  }
  // A render in progress whose renderer settings are `settings`.
  void beginRender() {
    c->renderBegin(0, 0);
    c->shader->renderSequence = &context;
  }
  KUtils::KaloRenderGlobalContext context;
  std::string logFile, previousLog;
};

// Another renderer than the suite's: the host's scanline renderer unless
// another class is given.
class OtherRenderer : public ClassDesc2 {
 public:
  explicit OtherRenderer(Class_ID id = Class_ID(0x05b120fc, 0x1c48538e)) : id_(id) {}
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"Scanline"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return id_; }
  const MCHAR* Category() override { return u""; }

 private:
  Class_ID id_;
};

TEST_F(GridRenderFrame, OnlyTheSuitesRenderersRunTheHandlers) {
  OtherRenderer other;
  const struct {
    ClassDesc2* renderer;
    bool runs;
  } cases[] = {{&other, false}, {&kalo, true}, {&other, false}};  // the last with the grid registered
  for (const auto& k : cases) {
    SCOPED_TRACE(k.runs);
    GetCOREInterface()->SetCurrentRendererClassDesc(k.renderer);
    INode* root = GetCOREInterface()->GetRootNode();
    const int before = root->NumberOfChildren();
    c->shader->preparedTime = TIME_NegInfinity;
    c->frame = nullptr;
    c->loadedTime = RendComponentMax::kNoTime;
    const bool hadAtmospheric = atmos() != nullptr;
    onPreRender(nullptr, nullptr);
    EXPECT_EQ(atmos() != nullptr, hadAtmospheric || k.runs) << "the pre-render made the atmospheric";
    EXPECT_EQ(root->NumberOfChildren(), before + (k.runs ? 1 : 0)) << "the grid light's node";
    preEval(320);
    EXPECT_EQ(c->shader->preparedTime, k.runs ? 320 : TIME_NegInfinity) << "the frame set-up ran";
    EXPECT_EQ(c->frame != nullptr, k.runs);
    const int freed = c->frameArraysFreed;
    onPostRenderFrame(nullptr, nullptr);
    EXPECT_EQ(c->frameArraysFreed, freed + (k.runs ? 1 : 0)) << "the post-render-frame's clean-up";
    c->lastMeshTimes[0] = 400;
    const int builds = c->meshBuilds;
    onPostRender(nullptr, nullptr);
    EXPECT_EQ(c->meshBuilds, builds + (k.runs ? 1 : 0)) << "the post-render's mesh rebuild";
    EXPECT_EQ(root->NumberOfChildren(), before);
  }
  // The wrapper renderer is the suite's too.
  class Wrapper : public OtherRenderer {
    Class_ID ClassID() override { return kKaloRendererIds[1]; }
  } wrapper;
  GetCOREInterface()->SetCurrentRendererClassDesc(&wrapper);
  EXPECT_TRUE(isKaloRenderer());
  GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);
}

TEST_F(GridRenderFrame, AMeshModeGridLoadsItsFrameButGetsNoFrameSetUp) {
  const struct {
    int mode;
    bool setUp;
  } cases[] = {{4, false}, {5, false}, {6, false}, {0, true}, {1, true}, {3, true}};
  onPreRender(nullptr, nullptr);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    c->setValue("rendMode", 0, k.mode);
    c->shader->preparedTime = TIME_NegInfinity;
    c->frame = nullptr;
    c->loadedTime = RendComponentMax::kNoTime;
    preEval(160);
    EXPECT_NE(c->frame, nullptr) << "the frame of the time is loaded in every mode";
    EXPECT_EQ(c->shader->preparedTime, k.setUp ? 160 : TIME_NegInfinity);
    EXPECT_EQ(logged("BeginRendFrame of"), k.setUp);
    ASSERT_NE(atmos(), nullptr);
    // The frame's volumes are gathered by the evaluation; the geometry
    // modes render as objects of their own.
    if (!k.setUp) {
      EXPECT_FALSE(listed()) << "a mesh is no volume of the atmospheric";
    }
    EXPECT_EQ(listed(), k.mode == 0) << "only the volume renders through the atmospheric";
    std::ofstream(logFile, std::ios::trunc).close();
  }
  // A hidden grid is set up only while it keeps its lights.
  c->setValue("rendMode", 0, 0);
  node->Hide(TRUE);
  for (int persist : {0, 1}) {
    SCOPED_TRACE(persist);
    c->setValue("persistlights", 0, persist);
    c->shader->preparedTime = TIME_NegInfinity;
    preEval(480);
    EXPECT_EQ(c->shader->preparedTime, persist ? 480 : TIME_NegInfinity);
  }
  node->Hide(FALSE);
}

// Which set-up shader marches through the atmospheric: a volume (first
// option byte 0x10) with something to march (a grid, second byte 0x10; an
// emission texture, first byte 0x40; a transparency or surface texture,
// second byte 0x01 or 0x02), of a visible node, while the atmospheric is
// active.
TEST_F(GridRenderFrame, AShaderJoinsTheAtmosphericOnlyAsAVisibleVolumeWithSomethingToMarch) {
  const struct {
    std::uint8_t first, second;
    bool active, hidden, renderable, joins;
  } cases[] = {
      {0x10, 0x10, true, false, true, true},  {0x50, 0x00, true, false, true, true},
      {0x10, 0x01, true, false, true, true},  {0x10, 0x02, true, false, true, true},
      {0x10, 0x00, true, false, true, false}, {0x10, 0xEC, true, false, true, false},
      {0xEF, 0xFF, true, false, true, false}, {0x10, 0x10, false, false, true, false},
      {0x10, 0x10, true, true, true, false},  {0x10, 0x10, true, false, false, false},
      {0xFF, 0xFF, true, false, true, true},
  };
  VolumeShader& v = c->shader->volume;
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(k.first) << " " << int(k.second) << " " << k.active << " "
                                    << k.hidden << " " << k.renderable);
    v.modeFlags[0] = k.first;
    v.modeFlags[1] = k.second;
    node->Hide(k.hidden);
    node->SetRenderable(k.renderable);
    EXPECT_EQ(c->joinsAtmosphere(k.active), k.joins);
  }
  node->Hide(FALSE);
  node->SetRenderable(TRUE);
}

// The pre-render evaluation gathers the frame's shaders anew: a grid that
// no longer renders through the atmospheric leaves the list, the host
// threads are numbered again.
TEST_F(GridRenderFrame, TheEvaluationGathersTheFramesShadersAnew) {
  onPreRender(nullptr, nullptr);
  ASSERT_NE(atmos(), nullptr);
  c->setValue("persistlights", 0, 1);
  const struct {
    const char* what;
    int mode;
    bool hidden, active, cache, setUp, listed;
  } cases[] = {
      {"a volume", 0, false, true, true, true, true}, {"hidden, keeping its lights", 0, true, false, true, true, false},
      {"again", 0, false, true, true, true, true},    {"the atmospheric off", 0, false, false, true, true, false},
      {"again", 0, false, true, true, true, true},    {"geometry mode", 1, false, true, true, true, false},
      {"again", 0, false, true, true, true, true},    {"no cache frame", 0, false, true, false, true, false},
  };
  int row = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The cache's frames 0 to 3, a new time each row.
    const TimeValue t = 160 * (row++ % 4);
    c->setValue("rendMode", 0, k.mode);
    if (!k.cache) c->setValue("rendinput", 0, dir.file("missing_<frame04>.zfc").c_str());
    node->Hide(k.hidden);
    atmos()->SetActive(k.active);
    atmos()->hostThreadIndex();
    ASSERT_EQ(atmos()->hostThreadCount(), 1);
    preEval(t);
    EXPECT_EQ(c->shader->preparedTime == t, k.setUp);
    EXPECT_EQ(listed(), k.listed);
    EXPECT_EQ(c->frame != nullptr, k.cache);
    EXPECT_EQ(atmos()->shaders.size(), atmos()->shaderOwners.size());
    EXPECT_EQ(atmos()->hostThreadCount(), 0) << "a frame numbers its threads again";
  }
  node->Hide(FALSE);
  atmos()->SetActive(true);
}

// With "prob_rend" the atmospheric samples the segments itself: the listed
// shaders' own probabilistic marching (third option byte 0x80 primary rays,
// 0x02 bounces) is off for the frame; the other bits and the shaders that
// are not listed keep theirs.
TEST_F(GridRenderFrame, ProbabilisticShadingClearsTheListedShadersOwnSampling) {
  onPreRender(nullptr, nullptr);
  ASSERT_NE(atmos(), nullptr);
  c->setValue("pmbounces", 0, 1);
  c->setValue("invgizmo", 0, 1);
  const struct {
    bool probabilistic;
    int mode;
    bool active, cleared;
  } cases[] = {{true, 0, true, true}, {false, 0, true, false}, {true, 1, true, false}, {true, 0, false, false}};
  VolumeShader& v = c->shader->volume;
  int row = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.probabilistic << " " << k.mode << " " << k.active);
    setProbabilistic(k.probabilistic);
    c->setValue("rendMode", 0, k.mode);
    atmos()->SetActive(k.active);
    const TimeValue t = 160 * row++;  // the cache's frames 0 to 3
    preEval(t);
    ASSERT_EQ(c->shader->preparedTime, t);
    EXPECT_EQ(v.mode(2, 1), !k.cleared) << "\"pmbounces\" is on";
    EXPECT_TRUE(v.mode(2, 3)) << "\"invgizmo\" stays";
    // The same time again skips the set-up (prepared once): the bits set
    // since are cleared all the same.
    v.setMode(1, 4, true);
    v.setMode(2, 7, true);
    v.setMode(2, 1, true);
    v.setMode(2, 0, true);
    preEval(t);
    EXPECT_EQ(v.mode(2, 7), !k.cleared);
    EXPECT_EQ(v.mode(2, 1), !k.cleared);
    EXPECT_TRUE(v.mode(2, 0));
    EXPECT_TRUE(v.mode(2, 3));
    EXPECT_EQ(listed(), k.mode == 0 && k.active);
  }
  atmos()->SetActive(true);
}

TEST_F(GridRenderFrame, TheEmptyCellPassRunsOnlyAboveFifteenMillionVoxels) {
  const struct {
    unsigned long long cells;
    bool runs;
  } bounds[] = {{0, false}, {15000000ull, false}, {15000001ull, true}, {1ull << 40, true}};
  for (const auto& b : bounds) EXPECT_EQ(atmosphericsOptimised(b.cells), b.runs) << b.cells;
  // The 16^3 grid renders without the pass whatever the settings.
  onPreRender(nullptr, nullptr);
  beginRender();
  for (int mb : {0, 1}) {
    context.settings.motionBlurOn = mb;
    preEval(0);
    ASSERT_NE(c->frame, nullptr);
    EXPECT_EQ(c->checkFrame() & RendComponentMax::kCheckedTransparency, 0) << mb;
    EXPECT_EQ(c->shader->volume.cellCount(), 4096u);
  }
}

TEST_F(GridRenderFrame, TheRendersMotionBlurRunsTheVelocityPassOnlyWithVelocityAndOutsideTheMeshModes) {
  ASSERT_EQ(writeBallFrame(path, 2500.0f, true), "");
  onPreRender(nullptr, nullptr);
  beginRender();
  const struct {
    int motionBlur;
    int mode;
    bool preview;
    bool pass;
  } cases[] = {
      {1, 1, false, true}, {1, 0, false, true}, {0, 1, false, false}, {1, 4, false, false}, {1, 1, true, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.motionBlur << " " << k.mode << " " << k.preview);
    c->setValue("rendMode", 0, k.mode);
    context.settings.motionBlurOn = k.motionBlur;
    c->shader->preparedTime = TIME_NegInfinity;
    c->beginRenderFrame(0, 0, 0, true);
    ASSERT_NE(c->frame, nullptr);
    ASSERT_TRUE(c->frame->hasChannel(4));
    if (k.preview) c->uiFlags |= RendComponentMax::kFlagEditorRender;
    EXPECT_EQ((c->checkFrame() & RendComponentMax::kCheckedMotionBlur) != 0, k.pass);
    c->uiFlags &= std::uint16_t(~RendComponentMax::kFlagEditorRender);
    EXPECT_EQ(c->shader->volume.motionBlur(), k.motionBlur != 0);
  }
  EXPECT_FALSE(logged("There is no grid velocity channel")) << logText();
}

TEST_F(GridRenderFrame, AFrameWithoutVelocityWarnsAndSkipsTheVelocityPass) {
  onPreRender(nullptr, nullptr);
  beginRender();
  context.settings.motionBlurOn = 1;
  c->beginRenderFrame(0, 0, 0, true);
  ASSERT_NE(c->frame, nullptr);
  EXPECT_EQ(c->checkFrame() & RendComponentMax::kCheckedMotionBlur, 0);
  EXPECT_TRUE(logged("There is no grid velocity channel in the cache, Motion Blur in the container will be disabled"));
}

TEST_F(GridRenderFrame, TheRenderSettingsReachTheShaderAndRaiseTheirWarnings) {
  onPreRender(nullptr, nullptr);
  beginRender();
  // The shutter's duration: a fraction x maps to (x - 0.5) * duration + 0.5.
  context.settings.motionBlurOn = 1;
  context.settings.motionBlurDuration = 0.5f;
  ASSERT_EQ(c->beginRenderFrame(0, 0, 0, true), 1);
  EXPECT_TRUE(c->shader->volume.motionBlur());
  EXPECT_FLOAT_EQ(c->shader->volume.remapShutterTime(1.0f), 0.75f);
  EXPECT_FLOAT_EQ(c->shader->volume.remapShutterTime(0.0f), 0.25f);
  // Geometry mode and too few transparency levels: message 1 with the
  // levels the grid's diagonal needs.
  const struct {
    int mode, levels;
    bool warns;
  } cases[] = {{1, 5, true}, {1, 1000, false}, {0, 5, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.mode << " " << k.levels);
    std::ofstream(logFile, std::ios::trunc).close();
    c->setValue("rendMode", 0, k.mode);
    context.settings.maxTransparentLevels = k.levels;
    c->shader->preparedTime = TIME_NegInfinity;
    c->beginRenderFrame(160, 0, 0, true);
    const int need = int(std::floor(std::sqrt(3.0 * kN * kN) / c->shader->volume.stepFraction));
    const std::string text = "increase the max transparent levels of Kalo to about " + std::to_string(need) + ".";
    EXPECT_EQ(logged(text.c_str()), k.warns) << logText();
  }
  // Not active (the atmospheric is off): no checks at all.
  std::ofstream(logFile, std::ios::trunc).close();
  c->setValue("rendMode", 0, 1);
  context.settings.maxTransparentLevels = 5;
  c->shader->preparedTime = TIME_NegInfinity;
  c->beginRenderFrame(320, 0, 0, false);
  EXPECT_FALSE(logged("max transparent levels"));
}

TEST_F(GridRenderFrame, FullyVisibleFireWithProbabilisticShadingFallsBackToSmokeOpacity) {
  onPreRender(nullptr, nullptr);
  beginRender();
  const struct {
    bool probabilistic;
    int mode, fireOpacity;
    bool falls;
  } cases[] = {{true, 0, 1, true}, {true, 1, 1, true}, {false, 0, 1, false}, {true, 0, 2, false}, {true, 2, 1, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.probabilistic << " " << k.mode << " " << k.fireOpacity);
    std::ofstream(logFile, std::ios::trunc).close();
    setProbabilistic(k.probabilistic);
    c->setValue("rendMode", 0, k.mode);
    c->setValue("fire_opacity_mode", 0, k.fireOpacity);
    c->shader->preparedTime = TIME_NegInfinity;
    c->beginRenderFrame(160, 0, 0, true);
    const std::string text = logText();
    size_t shown = 0;
    for (size_t at = text.find("The 'Fully Visible' Fire Opacity Mode"); at != std::string::npos;
         at = text.find("The 'Fully Visible' Fire Opacity Mode", at + 1))
      shown++;
    EXPECT_EQ(shown, k.falls ? 1u : 0u) << "once a frame set-up";
    EXPECT_EQ(c->shader->volume.fireOpacityMode, k.falls ? 0 : k.fireOpacity);
  }
}

TEST_F(GridRenderFrame, TheSecondSetUpOfOneTimeRunsOnlyWithoutPrepareOnce) {
  onPreRender(nullptr, nullptr);
  beginRender();
  EXPECT_EQ(c->beginRenderFrame(160, 0, 0, true), 1);
  c->shader->volume.setMode(1, 4, true);
  EXPECT_EQ(c->beginRenderFrame(160, 0, 0, true), 0);
  EXPECT_EQ(c->beginRenderFrame(320, 0, 0, true), 1);
  c->shader->volume.setMode(1, 4, false);
  EXPECT_EQ(c->beginRenderFrame(320, 0, 0, true), 1);
  grid->bindNode(nullptr);
  EXPECT_EQ(c->beginRenderFrame(480, 0, 0, true), 0) << "no node";
  grid->bindNode(node);
}

TEST_F(GridRenderFrame, TheLastMeshOfASubFrameIsRebuiltForTheFrameTimeAfterTheRender) {
  const struct {
    TimeValue lastMesh;
    bool rebuilt;
  } cases[] = {{200, true}, {160, false}, {TIME_NegInfinity, true}};  // no mesh asked for: it follows the frame
  for (const auto& k : cases) {
    SCOPED_TRACE(k.lastMesh);
    onPreRender(nullptr, nullptr);
    c->lastLoadTime = 160;
    c->lastMeshTimes[0] = k.lastMesh;
    c->uiFlags |= RendComponentMax::kFlagMeshCurrent;
    c->shader->renderSequence = &context;
    const int builds = c->meshBuilds;
    onPostRender(nullptr, nullptr);
    EXPECT_EQ(c->meshBuilds, builds + (k.rebuilt ? 1 : 0));
    EXPECT_EQ(c->lastMeshTimes[0], k.rebuilt ? 160 : k.lastMesh);
    EXPECT_EQ((c->uiFlags & RendComponentMax::kFlagMeshCurrent) == 0, k.rebuilt);
    EXPECT_EQ(c->uiFlags & RendComponentMax::kFlagMeshRebuilding, 0);
    EXPECT_EQ(c->renderSettings(), nullptr) << "the render's settings went with it";
  }
  // A rebuild already running is not entered again.
  onPreRender(nullptr, nullptr);
  c->lastMeshTimes[0] = 200;
  c->uiFlags |= RendComponentMax::kFlagMeshRebuilding;
  const int builds = c->meshBuilds;
  onPostRender(nullptr, nullptr);
  EXPECT_EQ(c->meshBuilds, builds);
  c->uiFlags &= std::uint16_t(~RendComponentMax::kFlagMeshRebuilding);
}

TEST_F(GridRenderFrame, TheFramesParametersGoToTheGridsLogOnly) {
  // The working folder stays as it was without a log file of the grid.
  KaloTest::TempFolder work{"workdir"};
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(work.path);
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work.path)) names.push_back(e.path().string());
    return names;
  };
  onPreRender(nullptr, nullptr);
  beginRender();
  c->beginRenderFrame(160, 0, 0, true);
  EXPECT_TRUE(entries().empty()) << entries().front();
  // With the grid's log the frame's parameters are in it.
  const std::string own = dir.file("grid.log");
  ASSERT_TRUE(c->paramLog->createLogFile(own));
  c->setValue("mbmult", 0, 0.375f);
  c->beginRenderFrame(320, 0, 0, true);
  std::ifstream in(own);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("mbmult=0.375"), std::string::npos) << text;
  EXPECT_TRUE(entries().empty());
  std::filesystem::current_path(previous);
}

TEST_F(GridRenderFrame, TheGizmoClipsTheRenderOnlyWhileItsToggleIsOn) {
  INode* gizmo = GetCOREInterface()->CreateObjectNode(CreateNewTriObject());
  c->setValue("gizmo", 0, gizmo);
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    c->setValue("usegizmo", 0, on);
    EXPECT_EQ(c->usesGizmo(0), on != 0);
    onPreRender(nullptr, nullptr);
    EXPECT_EQ(c->shader->gizmoTree != nullptr, on != 0) << "the gizmo's mesh tree for the render";
    if (on) {
      EXPECT_EQ(c->shader->gizmoTree, findMeshTree(gizmo, false));
    }
    onPostRender(nullptr, nullptr);
    EXPECT_EQ(c->shader->gizmoTree, nullptr) << "released after the render";
  }
  c->setValue("gizmo", 0, static_cast<INode*>(nullptr));
  gizmo->Delete(0, 0);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

INode* gizmoMesh(const std::vector<Point3>& verts, const std::vector<std::array<int, 3>>& faces) {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(int(verts.size()));
  for (size_t i = 0; i < verts.size(); i++) m.setVert(int(i), verts[i]);
  m.setNumFaces(int(faces.size()));
  for (size_t i = 0; i < faces.size(); i++) m.faces[i].setVerts(faces[i].data());
  return GetCOREInterface()->CreateObjectNode(tri);
}

// The frame set-up of a render brings the gizmo to the frame: message 10
// for a gizmo with open edges (not searched while muted), and its
// placement with the normal matrix (negated for a mirroring gizmo).
TEST_F(GridRenderFrame, AGizmoWithOpenEdgesWarnsAndItsPlacementReachesTheShader) {
  const std::vector<Point3> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  INode* closed = gizmoMesh(corners, {{{0, 2, 1}}, {{0, 1, 3}}, {{0, 3, 2}}, {{1, 2, 3}}});
  INode* open = gizmoMesh(corners, {{{0, 2, 1}}, {{0, 1, 3}}, {{0, 3, 2}}});
  Matrix3 mirrored = ScaleMatrix(Point3(-1, 2, 1));
  mirrored.SetTrans(Point3(1, 2, 3));
  open->SetNodeTM(0, mirrored);
  const char* warning = "The render gizmo geometry has open edges! This may lead to rendering artifacts.";
  c->setValue("usegizmo", 0, 1);
  const struct {
    const char* name;
    INode* gizmo;
    bool muted, warns;
  } cases[] = {{"closed", closed, false, false}, {"open", open, false, true}, {"open, muted", open, true, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::ofstream(logFile, std::ios::trunc).close();
    c->setCount("dontshow", 1);
    c->setValue("dontshow", 0, k.muted ? 1 << 10 : 0, 0);
    c->setValue("gizmo", 0, k.gizmo);
    onPreRender(nullptr, nullptr);
    ASSERT_NE(c->shader->gizmoTree, nullptr);
    beginRender();
    c->shader->preparedTime = TIME_NegInfinity;
    ASSERT_EQ(c->beginRenderFrame(160, 0, 0, true), 1);
    EXPECT_EQ(logged(warning), k.warns) << logText();
    if (k.gizmo == open) {
      for (const auto& record : c->shader->gizmoTransforms) {
        const float tm[12] = {-1, 0, 0, 0, 2, 0, 0, 0, 1, 1, 2, 3};
        for (int i = 0; i < 12; i++) EXPECT_EQ(record.tm[i], tm[i]) << i;
        // Cofactors diag(2, -1, -2), negated for the mirror.
        const float normal[9] = {-2, 0, 0, 0, 1, 0, 0, 0, 2};
        for (const auto& n : record.normal)
          for (int i = 0; i < 9; i++) EXPECT_EQ(n[i], normal[i]) << i;
      }
    }
    onPostRender(nullptr, nullptr);
  }
  // A preview set-up leaves the gizmo alone.
  std::ofstream(logFile, std::ios::trunc).close();
  c->setValue("dontshow", 0, 0, 0);
  onPreRender(nullptr, nullptr);
  beginRender();
  c->shader->preparedTime = TIME_NegInfinity;
  c->beginRenderFrame(160, 1, 0, true);
  EXPECT_FALSE(logged(warning));
  onPostRender(nullptr, nullptr);
  c->setValue("gizmo", 0, static_cast<INode*>(nullptr));
  closed->Delete(0, 0);
  open->Delete(0, 0);
}

// Distributed rendering with a cache on this machine's disk warns at the
// pre-render; a network path or a local render does not.
TEST_F(GridRenderFrame, DistributedRenderingWithALocalInputPathWarns) {
  KUtils::KaloHostRenderer renderer;
  GetCOREInterface()->SetProductionRenderer(&renderer);
  IParamBlock2* settings = renderer.GetParamBlockByID(KUtils::rendererparams::kSettingsBlock);
  ASSERT_NE(settings, nullptr);
  const std::string local = dir.file("ball_<frame04>.zfc");
  const char* warning = "You are using local machine Input path for distributed rendering!";
  const struct {
    int distributed;
    std::string path;
    bool kalo, warns;
  } cases[] = {{1, local, true, true},
               {0, local, true, false},
               {1, "\\\\farm\\caches\\ball_<frame04>.zfc", true, false},
               {1, "//farm/caches/ball_<frame04>.zfc", true, false},
               {1, local, false, false}};
  OtherRenderer other;
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.distributed << " " << k.path << " " << k.kalo);
    std::ofstream(logFile, std::ios::trunc).close();
    settings->SetValue(KUtils::rendererparams::kDistributedRender, 0, k.distributed);
    c->setValue("rendinput", 0, k.path.c_str());
    GetCOREInterface()->SetCurrentRendererClassDesc(k.kalo ? static_cast<ClassDesc*>(&kalo) : &other);
    GetCOREInterface()->SetProductionRenderer(&renderer);
    onPreRender(nullptr, nullptr);
    if (!k.kalo) {
      // Another renderer runs no handler: ask the grid directly.
      findGridAtmosphere(true);
      c->prepareForRender(0);
    }
    EXPECT_EQ(logged(warning), k.warns) << logText();
    if (k.warns) {
      EXPECT_TRUE(logged("Please share the caches on a network location and adjust you Input path."));
    }
    GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);
    onPostRender(nullptr, nullptr);
  }
  GetCOREInterface()->SetProductionRenderer(nullptr);
  c->setValue("rendinput", 0, local.c_str());
}

// Through the renderer the grid lights the render as a light instance of
// its node, one a frame check, while its volume renders through the
// atmospheric; it goes with the render.
TEST_F(GridRenderFrame, TheFrameCheckMakesTheGridsLightInstance) {
  OtherRenderer other;
  const struct {
    bool kalo, throughAtmospheric, made;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  onPreRender(nullptr, nullptr);
  beginRender();
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.kalo << " " << k.throughAtmospheric);
    GetCOREInterface()->SetCurrentRendererClassDesc(k.kalo ? static_cast<ClassDesc*>(&kalo) : &other);
    c->shader->volume.setMode(0, 4, k.throughAtmospheric);
    c->checkFrame();
    void* first = c->shader->lightInstance;
    EXPECT_EQ(first != nullptr, k.made);
    if (!first) continue;
    EXPECT_EQ(static_cast<LightRenderInstance*>(first)->node, node);
    c->checkFrame();
    ASSERT_NE(c->shader->lightInstance, nullptr) << "the next frame's";
  }
  GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);
  c->shader->volume.setMode(0, 4, true);
  c->checkFrame();
  ASSERT_NE(c->shader->lightInstance, nullptr);
  onPostRender(nullptr, nullptr);
  EXPECT_EQ(c->shader->lightInstance, nullptr) << "let go after the render";
  c->shader->volume.setMode(0, 4, false);
  // A node without an object cannot have one.
  LightRenderInstance lone;
  EXPECT_FALSE(lone.setUp(nullptr, nullptr));
}

// Under another renderer the fire lights the scene through "lights" host
// omni lights, placed each frame on the emitted lights and off past them.
TEST_F(GridRenderFrame, AnotherRendererGetsOmniLightsPlacedOnTheEmittedLights) {
  onPreRender(nullptr, nullptr);
  onPostRender(nullptr, nullptr);
  OtherRenderer other;
  GetCOREInterface()->SetCurrentRendererClassDesc(&other);
  c->setValue("rendMode", 0, 0);
  c->setValue("lights", 0, 3);
  c->setValue("radmult", 0, 2.0f);
  c->setValue("lightsmult", 0, 2.0f);
  c->setValue("al_decay", 0, 2);
  c->setValue("selfshadow", 0, 1);
  INode* root = GetCOREInterface()->GetRootNode();
  const int before = root->NumberOfChildren();
  c->prepareForRender(0);
  ASSERT_EQ(c->shader->lightNodes.size(), 3u);
  EXPECT_EQ(c->gridLight, nullptr) << "the grid light is the suite's renderer's";
  EXPECT_EQ(root->NumberOfChildren(), before + 3);
  for (INode* n : c->shader->lightNodes) {
    auto* light = dynamic_cast<GenLight*>(n->GetObjectRef());
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->Type(), OMNI_LIGHT);
    EXPECT_TRUE(light->GetShadow());
    EXPECT_TRUE(n->GetNodeTM(0).IsIdentity());
  }
  c->loadFrameAtTime(0, 0);
  ASSERT_NE(c->frame, nullptr);
  ASSERT_EQ(c->frameSetup(0, 0, true), 0);
  const int emitted = c->frameLights.count;
  ASSERT_GT(emitted, 0) << "the fire emits";
  ASSERT_LE(emitted, 3);
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    INode* n = c->shader->lightNodes[size_t(k)];
    auto* light = static_cast<GenLight*>(n->GetObjectRef());
    if (k >= emitted) {
      EXPECT_FALSE(light->GetUseLight()) << "past the emitted lights";
      continue;
    }
    const ALight& a = c->frameLights[k];
    Interval valid = FOREVER;
    EXPECT_EQ(light->GetUseLight(), a.radius >= 0.0f);
    const Point3 colour = light->GetRGBColor(0, valid);
    EXPECT_FLOAT_EQ(colour.x, a.color.r * 0.5f) << "times lightsmult / radmult^2";
    EXPECT_FLOAT_EQ(light->GetDecayRadius(0, valid), a.radius * 2.0f);
    EXPECT_EQ(light->GetDecayType(), 2);
    EXPECT_EQ(n->GetNodeTM(0).GetTrans(), Point3(a.position.x, a.position.y, a.position.z));
  }
  c->releaseRenderState();
  EXPECT_EQ(root->NumberOfChildren(), before);
  GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

// An effect that notes what the render's settings record said at its
// per-frame update.
class SettingsProbe : public Atmospheric {
 public:
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  void Update(TimeValue, Interval&) override {
    if (const KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext())
      samplerType = g->settings.imageSamplerType;
  }
  // Clear: it adds nothing to the picture.
  void Shade(ShadeContext&, const Point3&, const Point3&, Color&, Color&, BOOL) override {}
  int samplerType = -1;
};

// The render's settings record names the settings' image sampler (3
// progressive), which the frame checks read for message 9.
TEST_F(GridHostRender, TheRenderSettingsRecordNamesTheImageSampler) {
  SettingsProbe probe;
  GetCOREInterface()->AddAtmosphere(&probe);
  for (int type : {0, 3, 1}) {
    SCOPED_TRACE(type);
    samplerType = type;
    probe.samplerType = -1;
    ASSERT_EQ(renderHost(1).size(), size_t(kW) * kW * 4);
    EXPECT_EQ(probe.samplerType, type);
  }
  Interface* ip = GetCOREInterface();
  for (int i = ip->NumAtmospheric() - 1; i >= 0; i--)
    if (ip->GetAtmospheric(i) == &probe) ip->DeleteAtmosphere(i);
}

}  // namespace
// The omni lights cast their shadows under the scanline renderer through a
// new generator of the host's class with "shadow_Mode" 0, one each; under
// any other renderer through the light's own shadow type 1. They go with
// the render.
TEST_F(GridRenderFrame, OmniLightsCastThroughTheScanlinesShadowGeneratorOnly) {
  OtherRenderer scanline, third(Class_ID(0x05b120fc, 0x1c48538f));
  const struct {
    const char* name;
    ClassDesc2* renderer;
    bool generator;
  } cases[] = {{"scanline", &scanline, true}, {"another renderer", &third, false}};
  onPreRender(nullptr, nullptr);  // the scene's atmospheric
  onPostRender(nullptr, nullptr);
  c->setValue("rendMode", 0, 0);
  c->setValue("lights", 0, 2);
  INode* root = GetCOREInterface()->GetRootNode();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    GetCOREInterface()->SetCurrentRendererClassDesc(k.renderer);
    const int before = root->NumberOfChildren();
    c->prepareForRender(0);
    ASSERT_EQ(c->shader->lightNodes.size(), 2u);
    std::vector<ShadowType*> made;
    for (INode* n : c->shader->lightNodes) {
      auto* light = dynamic_cast<GenLight*>(n->GetObjectRef());
      ASSERT_NE(light, nullptr);
      EXPECT_TRUE(light->GetShadow());
      ShadowType* shadow = light->GetShadowGenerator();
      EXPECT_EQ(light->GetShadowType(), k.generator ? 0 : 1) << "the light's own type only without one";
      if (!k.generator) {
        EXPECT_EQ(shadow, nullptr);
        continue;
      }
      ASSERT_NE(shadow, nullptr);
      EXPECT_EQ(shadow->SuperClassID(), SClass_ID(0x10D0));
      EXPECT_EQ(shadow->ClassID(), Class_ID(0x20016d4e, 0x58ab60f8));
      IParamBlock2* pb = shadow->GetParamBlock(0);
      ASSERT_NE(pb, nullptr);
      EXPECT_EQ(blockInt(pb, u"shadow_Mode", 0, -1), 0);
      for (ShadowType* other : made) EXPECT_NE(other, shadow) << "a new one for each light";
      made.push_back(shadow);
    }
    c->releaseRenderState();
    EXPECT_EQ(root->NumberOfChildren(), before);
  }
  GetCOREInterface()->SetCurrentRendererClassDesc(&kalo);
}

}  // namespace KaloVolumeGridPlugin
