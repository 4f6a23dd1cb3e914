// kalo-test: threads GridHostRender
// A grid's render from its cache: a .zfc frame written by the cache's own
// exporter, loaded by the render component at render begin through the
// cache's frame loader, configured into the grid's shader by the frame
// set-up and rendered by the renderer core through the bridge; the frame
// set-up's pre-passes and the grid light that carries their lights.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "component.h"
#include "controls/debuglog.h"
#include "controls/progresswnd.h"
#include "gtest/gtest.h"
#include "kalo/camera.h"
#include "kalo/scene.h"
#include "kalotest/tempfolder.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/rendererparams.h"
#include "materials_testing.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "render/shader.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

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
std::string writeBallFrame(const std::string& path, float fireScale) {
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
  f.gridTransform = KUtils::Transform::identity();
  for (int a = 0; a < 3; a++) {
    f.gridTransform.m.at(a, a) = kN / 2.0f;
    f.gridTransform.offs[a] = kN / 2.0f;
  }
  const int code = f.ExportZfc(path.c_str(), (1u << 1) | (1u << 2));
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

TEST_F(GridFromCache, BothMultipliersZeroDisableTheGridLight) {
  c->setValue("lightsmult", 0, 0.0f);
  c->setValue("lightsmultself", 0, 0.0f);
  c->renderBegin(0, 0);
  ASSERT_NE(c->gridLight, nullptr);
  EXPECT_TRUE(c->gridLight->renderObject->disabled);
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
    renderer.getCore().setNumThreads(2);
    renderer.getSettings().pixelSubdivs = 1;
    renderer.getSettings().giOn = 0;
    renderer.GetParamBlockByID(KUtils::rendererparams::kSettingsBlock)
        ->SetValue(KUtils::rendererparams::kMoblurOn, 0, motionBlur ? 1 : 0);
    KUtils::KaloOrthoCamera cam;
    cam.setFrame(KUtils::Vector(0, -6, 0), KUtils::Vector(0, 1, 0), KUtils::Vector(0, 0, 1));
    cam.fieldWidth = 4.0f;
    renderer.setCamera(&cam);
    RendParams rp;
    rp.width = rp.height = kW;
    std::vector<float> image;
    if (renderer.Open(root, nullptr, nullptr, rp, nullptr)) {
      FrameRendParams frp;
      if (renderer.Render(0, nullptr, frp, nullptr)) image = KUtils::testing::imageRGBA(renderer.getCore());
      renderer.Close(nullptr);
    }
    instancesAfterClose = int(c->shader->renderObject.instances.size());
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

TEST_F(GridHostRender, ThePreRenderMakesOneLightNodeOnlyWhenTheFireLightsTheScene) {
  const struct {
    const char* name;
    int alEnable, earg, mode;
    bool kalo;
    size_t nodes;
  } cases[] = {{"fire lights", 1, 1, 0, true, 1},   {"volumetric geometry", 1, 1, 1, true, 1},
               {"al_enable off", 0, 1, 0, true, 0}, {"no fire argument", 1, 0, 0, true, 0},
               {"mesh mode", 1, 1, 4, true, 0},     {"another renderer", 1, 1, 0, false, 0}};
  ClassDesc2* other = nullptr;
  for (const auto& k : cases) {
    c->setValue("al_enable", 0, k.alEnable);
    c->setValue("earg", 0, k.earg);
    c->setValue("rendMode", 0, k.mode);
    GetCOREInterface()->SetCurrentRendererClassDesc(k.kalo ? static_cast<ClassDesc*>(&kalo) : other);
    onPreRender(nullptr, nullptr);
    c->prepareForRender(0);  // again without a post-render: still one
    EXPECT_EQ(c->shader->lightNodes.size(), k.nodes) << k.name;
    if (k.nodes) {
      INode* n = c->shader->lightNodes[0];
      EXPECT_EQ(n->GetObjectRef(), static_cast<Object*>(c->gridLight)) << k.name;
      int subdivs = -1;
      EXPECT_TRUE(n->GetUserPropInt(MSTR(u"Kalo_Caustics_Subdivs"), subdivs));
      EXPECT_EQ(subdivs, c->getInt("csubdivs", 0.0));
      EXPECT_TRUE(n->GetUserPropInt(MSTR(u"Kalo_Diffuse_Subdivs"), subdivs));
      EXPECT_EQ(subdivs, c->getInt("gisubdivs", 0.0));
    }
    c->releaseRenderState();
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
