// The path tracer's helper: its block, the settings part that maps the
// block onto the engine and puts the engine in the light-manager slot, the
// reading of the renderer's scene, and renders of the renderer's scenes
// through the slot set beside the core's own brute-force GI.
// kalo-test: threads BPTracerRender BPTracerServers
#include "bptracer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "glslclosures/hairbsdf.h"
#include "kalo/atmosphere.h"
#include "kalo/camera.h"
#include "kalo/core.h"
#include "kalo/factory.h"
#include "kalo/lights.h"
#include "kalo/pathscene.h"
#include "kalo/settings.h"
#include "kalo/texture.h"
#include "kalo/volume.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KaloBPTracer {
namespace {

using KUtils::Color;
using KUtils::Vector;

BPTracerHelper* fresh() {
  return static_cast<BPTracerHelper*>(static_cast<Animatable*>(helperClassDesc()->Create(FALSE)));
}

// A helper deleted at the end of its test; placed in the scene, by its
// node's deletion.
struct Helper {
  BPTracerHelper* h = fresh();
  IParamBlock2* pb = h->GetParamBlock(0);
  INode* node = nullptr;
  explicit Helper(bool inScene = true) {
    if (inScene) node = GetCOREInterface()->CreateObjectNode(h);
  }
  ~Helper() {
    if (node)
      node->Delete(0);
    else if (h)
      h->DeleteMe();
  }
};

TEST(BPTracerHelper, IdentityAndEveryParameterWithItsNameAndDefault) {
  Helper x(false);
  EXPECT_EQ(x.h->ClassID(), Class_ID(0x316c5ad1, 0x3843617a));
  EXPECT_EQ(x.h->SuperClassID(), SClass_ID(80));
  MSTR name;
  x.h->InitNodeName(name);
  EXPECT_EQ(name, MSTR(u"KaloBPTracer"));
  EXPECT_EQ(x.h->SubAnim(0), x.pb);
  EXPECT_EQ(x.h->SubAnim(1), nullptr);
  ASSERT_NE(x.pb, nullptr);
  struct Case {
    ParamID id;
    const char16_t* name;
    double def;
    bool real;
  } cases[] = {{kEnabled, u"enabled", 1, false},
               {kAlgorithm, u"algorithm", 1, false},
               {kVertexMerging, u"vertex_merging", 2, false},
               {kUserDefinedRadius, u"user_defined_radius", 0, false},
               {kRadius, u"radius", 0.0, true},
               {kRadiusScale, u"radius_scale", 1.0, true},
               {kRadiusReduction, u"radius_reduction", 0.75, true},
               {kRenderTime, u"render time (min)", 0.0, true},
               {kIterationsCount, u"iterations_count", 100, false},
               {kSamplesPerPixel, u"samples_per_pixel", 1, false},
               {kMinTotalPathVertices, u"min_total_path_vert_cnt", 2, false},
               {kMaxTotalPathVertices, u"max_total_path_vert_cnt", 8, false},
               {kReflectiveCaustics, u"reflective_caustics", 1, false},
               {kIndirectReflCaustics, u"indirect_refl_caustics", 1, false},
               {kRefractiveCaustics, u"refractive_caustics", 1, false},
               {kIndirectRefrCaustics, u"indirect_refr_caustics", 1, false},
               {kUpdateInterval, u"DR_kfb_update_interval", 0, false},
               {kFirstIteration, u"first_iteration", 0, false},
               {kEnvironmentContribution, u"environment_contribution", 1, false},
               {kShowSpecificPathsOnly, u"show_specific_paths_only", 0, false},
               {kPathType, u"path_type", 0, false},
               {kLightPathVertices, u"light_path_vert_cnt", 4, false},
               {kEyePathVertices, u"eye_path_vert_cnt", 4, false},
               {kContribThreshold, u"contrib_threshold", 0.0, true},
               {kIncludeWeight, u"include_weight", 0, false}};
  ParamBlockDesc2* desc = x.pb->GetDesc();
  ASSERT_NE(desc, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.name));
    EXPECT_EQ(desc->GetParamDef(c.id).int_name, MSTR(c.name));
    if (c.real)
      EXPECT_FLOAT_EQ(x.pb->GetFloat(c.id, 0), float(c.def));
    else
      EXPECT_EQ(x.pb->GetInt(c.id, 0), int(c.def));
  }
  // The defaults as the engine takes them: bidirectional, merging of the
  // "No direct illum" item.
  bpt::BPTHelperParams p = x.h->readParams();
  bpt::BPTSettings s;
  bpt::applyHelperParams(p, 0, s);
  EXPECT_EQ(s.algorithm, bpt::kBidirectional);
  EXPECT_EQ(s.mergeMode, 1);
  EXPECT_EQ(s.iterationCount, 100);
  EXPECT_FLOAT_EQ(s.renderTimeMinutes, 70560.0f);
}

// The settings part on a helper in the scene with the block as the case
// sets it.
struct Hooked {
  Helper x;
  KUtils::KaloSequenceData seq;
  bpt::BPTSettings& s = x.h->lightManager().engine().settings;
  void run(const std::function<void(IParamBlock2*)>& set, int servers = 0) {
    set(x.pb);
    x.h->renderServers = servers;
    x.h->setupSequence(seq);
  }
};

TEST(BPTracerHelper, SettingsHookMapsTheBlockOntoTheEngineAndFillsTheSlot) {
  struct Case {
    const char* what;
    std::function<void(IParamBlock2*)> set;
    int servers;
    std::function<void(const bpt::BPTSettings&)> check;
  } cases[] = {
      {"iterations_count 0 renders up to the most passes", [](IParamBlock2* b) { b->SetValue(kIterationsCount, 0, 0); },
       0, [](const bpt::BPTSettings& s) { EXPECT_EQ(s.iterationCount, 4194302); }},
      {"a count above the most is cut", [](IParamBlock2* b) { b->SetValue(kIterationsCount, 0, 5000000); }, 0,
       [](const bpt::BPTSettings& s) { EXPECT_EQ(s.iterationCount, 4194302); }},
      {"render time 0 has no limit", [](IParamBlock2* b) { b->SetValue(kRenderTime, 0, 0.0f); }, 0,
       [](const bpt::BPTSettings& s) { EXPECT_FLOAT_EQ(s.renderTimeMinutes, 70560.0f); }},
      {"a render time is kept", [](IParamBlock2* b) { b->SetValue(kRenderTime, 0, 2.5f); }, 0,
       [](const bpt::BPTSettings& s) { EXPECT_FLOAT_EQ(s.renderTimeMinutes, 2.5f); }},
      {"Unidirectional with 524287 traces light paths only, merging from its item",
       [](IParamBlock2* b) {
         b->SetValue(kAlgorithm, 0, 0);
         b->SetValue(kIterationsCount, 0, 524287);
         b->SetValue(kVertexMerging, 0, 3);
       },
       0,
       [](const bpt::BPTSettings& s) {
         EXPECT_EQ(s.algorithm, bpt::kLightPathsOnly);
         EXPECT_EQ(s.mergeMode, 4);
       }},
      {"Unidirectional with any other count merges nothing",
       [](IParamBlock2* b) {
         b->SetValue(kAlgorithm, 0, 0);
         b->SetValue(kIterationsCount, 0, 524286);
         b->SetValue(kVertexMerging, 0, 3);
       },
       0,
       [](const bpt::BPTSettings& s) {
         EXPECT_EQ(s.algorithm, bpt::kEyePathsOnly);
         EXPECT_EQ(s.mergeMode, 0);
       }},
      {"a user radius of 0 turns merging off",
       [](IParamBlock2* b) {
         b->SetValue(kUserDefinedRadius, 0, 1);
         b->SetValue(kRadius, 0, 0.0f);
       },
       0,
       [](const bpt::BPTSettings& s) {
         EXPECT_EQ(s.mergeMode, 0);
         EXPECT_EQ(s.automaticRadius, 0);
       }},
      {"a user radius above 0 keeps merging",
       [](IParamBlock2* b) {
         b->SetValue(kUserDefinedRadius, 0, 1);
         b->SetValue(kRadius, 0, 0.25f);
       },
       0,
       [](const bpt::BPTSettings& s) {
         EXPECT_EQ(s.mergeMode, 1);
         EXPECT_FLOAT_EQ(s.radius, 0.25f);
         EXPECT_EQ(s.automaticRadius, 0);
       }},
      {"item Off", [](IParamBlock2* b) { b->SetValue(kVertexMerging, 0, 0); }, 0,
       [](const bpt::BPTSettings& s) { EXPECT_EQ(s.mergeMode, 0); }},
      {"item Specular only", [](IParamBlock2* b) { b->SetValue(kVertexMerging, 0, 1); }, 0,
       [](const bpt::BPTSettings& s) { EXPECT_EQ(s.mergeMode, 3); }},
      {"item Full", [](IParamBlock2* b) { b->SetValue(kVertexMerging, 0, 3); }, 0,
       [](const bpt::BPTSettings& s) { EXPECT_EQ(s.mergeMode, 4); }},
      {"the update interval without render servers is 0", [](IParamBlock2* b) { b->SetValue(kUpdateInterval, 0, 30); },
       0, [](const bpt::BPTSettings& s) { EXPECT_EQ(s.updateInterval, 0); }},
      {"the update interval with render servers", [](IParamBlock2* b) { b->SetValue(kUpdateInterval, 0, 30); }, 2,
       [](const bpt::BPTSettings& s) { EXPECT_EQ(s.updateInterval, 30); }},
      {"specific paths off whatever the path type", [](IParamBlock2* b) { b->SetValue(kPathType, 0, 1); }, 0,
       [](const bpt::BPTSettings& s) { EXPECT_EQ(s.pathFilter, 0); }},
      {"vertex merging paths",
       [](IParamBlock2* b) {
         b->SetValue(kShowSpecificPathsOnly, 0, 1);
         b->SetValue(kPathType, 0, 1);
       },
       0, [](const bpt::BPTSettings& s) { EXPECT_EQ(s.pathFilter, 2); }},
      {"vertex connection paths", [](IParamBlock2* b) { b->SetValue(kShowSpecificPathsOnly, 0, 1); }, 0,
       [](const bpt::BPTSettings& s) { EXPECT_EQ(s.pathFilter, 1); }},
      {"the rest as they are",
       [](IParamBlock2* b) {
         b->SetValue(kFirstIteration, 0, 5);
         b->SetValue(kIncludeWeight, 0, 2);
         b->SetValue(kLightPathVertices, 0, 3);
         b->SetValue(kEyePathVertices, 0, 6);
         b->SetValue(kContribThreshold, 0, 0.5f);
         b->SetValue(kMinTotalPathVertices, 0, 3);
         b->SetValue(kMaxTotalPathVertices, 0, 12);
         b->SetValue(kRadiusScale, 0, 2.0f);
         b->SetValue(kRadiusReduction, 0, 0.5f);
         b->SetValue(kRefractiveCaustics, 0, 0);
         b->SetValue(kIndirectReflCaustics, 0, 0);
         b->SetValue(kEnvironmentContribution, 0, 0);
       },
       0,
       [](const bpt::BPTSettings& s) {
         EXPECT_EQ(s.firstIteration, 5);
         EXPECT_EQ(s.includeWeight, 2);
         EXPECT_EQ(s.lightPathVertices, 3);
         EXPECT_EQ(s.eyePathVertices, 6);
         EXPECT_FLOAT_EQ(s.contributionThreshold, 0.5f);
         EXPECT_EQ(s.minPathVertices, 3);
         EXPECT_EQ(s.maxPathVertices, 12);
         EXPECT_FLOAT_EQ(s.radiusScale, 2.0f);
         EXPECT_FLOAT_EQ(s.radiusReduction, 0.5f);
         EXPECT_EQ(s.refractiveCaustics, 0);
         EXPECT_EQ(s.indirectRefractiveCaustics, 1);
         EXPECT_EQ(s.reflectiveCaustics, 1);
         EXPECT_EQ(s.indirectReflectiveCaustics, 0);
         EXPECT_EQ(s.environmentContribution, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hooked h;
    h.run(c.set, c.servers);
    EXPECT_EQ(h.seq.lightManager, &h.x.h->lightManager());
    c.check(h.s);
  }
}

TEST(BPTracerHelper, ADisabledHelperOrOneOutsideTheSceneLeavesTheRenderAlone) {
  KUtils::KaloGlobalLightManager before;
  struct Case {
    const char* what;
    bool inScene;
    int enabled;
  } cases[] = {{"disabled", true, 0}, {"not in the scene", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Helper x(c.inScene);
    x.pb->SetValue(kEnabled, 0, c.enabled);
    x.pb->SetValue(kIterationsCount, 0, 7);
    KUtils::KaloSequenceData seq;
    seq.lightManager = &before;
    seq.ownFrameBuffer = 1;
    x.h->setupSequence(seq);
    EXPECT_EQ(seq.lightManager, &before);
    EXPECT_EQ(x.h->lightManager().engine().settings.iterationCount, 100);
    EXPECT_FALSE(x.h->lightManager().frameBufferOn);
  }
}

TEST(BPTracerHelper, TheFrameBufferHandleFollowsTheRenderersOwnFrameBuffer) {
  Helper x;
  KUtils::KaloSequenceData seq;
  x.h->setupSequence(seq);
  EXPECT_FALSE(x.h->lightManager().frameBufferOn);
  seq.ownFrameBuffer = 1;
  x.h->setupSequence(seq);
  EXPECT_TRUE(x.h->lightManager().frameBufferOn);
  // The render's end clears it; the next hook sets it again.
  x.h->lightManager().renderEnd();
  EXPECT_FALSE(x.h->lightManager().frameBufferOn);
}

// A shadeable that tells nothing of its surface.
struct Mute final : KUtils::Shadeable {
  void shade(KUtils::KaloInterface&) override {}
};

TEST(BPTracerSceneReading, ReadsMeshesSpheresMaterialsLightsAndTheCamera) {
  KUtils::testing::RenderSetup f;
  KUtils::testing::TestLambertMtl grey;
  grey.color = Color(0.25f, 0.5f, 2.0f);  // over 1: cut to 1
  KUtils::testing::TestSpecularMtl mirror, glass;
  glass.refract = 1;
  glass.ior = 1.33f;
  // A quad (two triangles) and a mesh whose one face is degenerate.
  f.addMesh(KUtils::testing::makeQuad(Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)), &grey);
  KUtils::KaloMeshDesc flat;
  flat.positions = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  flat.faces = {0, 1, 2};
  f.addMesh(flat, &grey);
  f.addSphere(0, 0, 3, 0.5, &mirror);
  f.addSphere(2, 0, 3, 0.75, &glass);
  // An object without a material: its wire colour.
  KUtils::KaloObjectDesc wired;
  wired.shadeable = f.session.shadeableFor(nullptr, nullptr, 0, ::Color(0.2f, 0.3f, 0.4f));
  const double wc[3] = {-5, 5, 5};
  f.scene.addSphere(wc, 1.0, wired);
  Mute mute;
  KUtils::KaloObjectDesc muted;
  muted.shadeable = &mute;
  const double c[3] = {5, 5, 5};
  f.scene.addSphere(c, 1.0, muted);
  // An instance of a quad moved along x.
  KUtils::KaloMeshDesc q = KUtils::testing::makeQuad(Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0));
  const int object = f.scene.addMeshObject(q);
  KUtils::KaloTransform tm;
  tm.m[3][0] = 10.0f;
  KUtils::KaloObjectDesc inst;
  inst.shadeable = f.shadeable(&grey);
  f.scene.addInstance(object, tm, nullptr, inst);

  KUtils::KaloPointLight point;
  point.position = Vector(1, 2, 3);
  point.color = Color(1, 0.5f, 0.25f);
  point.intensity = 4;
  KUtils::KaloAreaLight area;
  area.center = Vector(0, 0, 5);
  area.uHalf = Vector(0.5f, 0, 0);
  area.vHalf = Vector(0, 0.25f, 0);
  area.normal = Vector(0, 0, -1);
  area.intensity = 3;
  area.addToScene(f.scene);
  KUtils::KaloAreaLight disc;
  disc.shape = KUtils::KaloAreaLight::kDisc;
  disc.center = Vector(1, 1, 4);
  disc.radius = 0.25f;
  disc.normal = Vector(0, 0, -2);
  disc.intensity = 5;
  disc.addToScene(f.scene);
  KUtils::KaloSpotLight spot;
  spot.position = Vector(0, 0, 3);
  spot.direction = Vector(0, 0, -3);
  spot.hotAngle = 0.5f;
  spot.fallAngle = 1.0f;
  spot.intensity = 7;
  KUtils::KaloDistantLight sun;
  sun.direction = Vector(0, 3, 4);
  sun.color = Color(1, 0.5f, 0.5f);
  sun.intensity = 2;
  KUtils::KaloDomeLight dome;
  dome.color = Color(0.1f, 0.2f, 0.3f);
  dome.intensity = 2;
  f.scene.addLight(&point);
  f.scene.addLight(&area);
  f.scene.addLight(&disc);
  f.scene.addLight(&spot);
  f.scene.addLight(&sun);
  f.scene.addLight(&dome, &dome);
  f.scene.setBackground(Color(0.5f, 0.5f, 0.5f));
  f.scene.camera.setup(Vector(0, -5, 1), Vector(0, 1, 0), Vector(0, 0, 1), 0.7f, 40, 30);

  ConvertedScene out = convertScene(f.scene, nullptr, nullptr, 40, 30);
  const bpt::Scene& s = out.scene;
  ASSERT_EQ(s.triangles.size(), 4u);  // the degenerate face left out
  // The instance's triangles where it stands.
  for (int t = 2; t < 4; t++) {
    const bpt::Scene::Triangle& tr = s.triangles[std::size_t(t)];
    for (bpt::Vec3 p : {tr.p0, tr.p0 + tr.e1, tr.p0 + tr.e2}) {
      EXPECT_GE(p.x, 10.0f);
      EXPECT_LE(p.x, 11.0f);
    }
  }
  ASSERT_EQ(s.spheres.size(), 4u);
  // One material per shadeable, described.
  const bpt::Material& g = s.materials[std::size_t(s.triangles[0].material)];
  EXPECT_EQ(g.kind, bpt::MaterialKind::kDiffuse);
  EXPECT_FLOAT_EQ(g.color.x, 0.25f);
  EXPECT_FLOAT_EQ(g.color.z, 1.0f);
  EXPECT_EQ(s.triangles[1].material, s.triangles[0].material);
  EXPECT_EQ(s.materials[std::size_t(s.spheres[0].material)].kind, bpt::MaterialKind::kMirror);
  const bpt::Material& gl = s.materials[std::size_t(s.spheres[1].material)];
  EXPECT_EQ(gl.kind, bpt::MaterialKind::kGlass);
  EXPECT_FLOAT_EQ(gl.ior, 1.33f);
  EXPECT_FLOAT_EQ(s.spheres[1].r, 0.75f);
  const bpt::Material& wire = s.materials[std::size_t(s.spheres[2].material)];
  EXPECT_EQ(wire.kind, bpt::MaterialKind::kDiffuse);
  EXPECT_FLOAT_EQ(wire.color.x, 0.2f);
  EXPECT_FLOAT_EQ(wire.color.z, 0.4f);
  const bpt::Material& grey2 = s.materials[std::size_t(s.spheres[3].material)];
  EXPECT_FLOAT_EQ(grey2.color.x, 0.5f);
  // Point, rectangle, disc, spot, distant, one environment of the dome and
  // the background.
  ASSERT_EQ(s.lights.size(), 6u);
  const bpt::Light& dl = s.lights[2];
  EXPECT_EQ(dl.kind, bpt::LightKind::kArea);
  EXPECT_TRUE(dl.disc);
  EXPECT_NEAR(bpt::length(dl.e1), 0.25f, 1e-6f);
  EXPECT_NEAR(bpt::normalize(bpt::cross(dl.e1, dl.e2)).z, -1.0f, 1e-6f);  // emits along its normal
  EXPECT_FLOAT_EQ(dl.radiance.y, 5.0f);
  EXPECT_FLOAT_EQ(dl.p.x, 1.0f);
  const bpt::Light& sl = s.lights[3];
  EXPECT_EQ(sl.kind, bpt::LightKind::kSpot);
  EXPECT_FLOAT_EQ(sl.axis.z, -1.0f);
  EXPECT_FLOAT_EQ(sl.cosHot, std::cos(0.25f));
  EXPECT_FLOAT_EQ(sl.cosFall, std::cos(0.5f));
  EXPECT_FLOAT_EQ(sl.radiance.x, 7.0f);
  // The renderer's cone and the engine's agree on every side of it.
  for (float a : {0.0f, 0.2f, 0.3f, 0.4f, 0.49f, 0.6f}) {
    SCOPED_TRACE(a);
    Vector d(std::sin(a), 0, -std::cos(a));
    EXPECT_NEAR(sl.cone(bpt::Vec3(d.x, d.y, d.z)), spot.coneFactor(d), 1e-5f);
  }
  const bpt::Light& dist = s.lights[4];
  EXPECT_EQ(dist.kind, bpt::LightKind::kDistant);
  EXPECT_NEAR(dist.axis.y, -0.6f, 1e-6f);  // travels away from where it comes from
  EXPECT_NEAR(dist.axis.z, -0.8f, 1e-6f);
  EXPECT_FLOAT_EQ(dist.radiance.y, 1.0f);
  EXPECT_EQ(s.lights[0].kind, bpt::LightKind::kPoint);
  EXPECT_FLOAT_EQ(s.lights[0].p.y, 2.0f);
  EXPECT_FLOAT_EQ(s.lights[0].radiance.y, 2.0f);
  const bpt::Light& a = s.lights[1];
  EXPECT_EQ(a.kind, bpt::LightKind::kArea);
  EXPECT_GT(-bpt::cross(a.e1, a.e2).z, 0.0f);  // emits along the light's normal
  EXPECT_NEAR(bpt::length(bpt::cross(a.e1, a.e2)), 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(a.radiance.x, 3.0f);
  EXPECT_EQ(s.lights[5].kind, bpt::LightKind::kEnvironment);
  EXPECT_NEAR(s.lights[5].radiance.x, 0.2f + 0.5f, 1e-6f);
  EXPECT_NEAR(s.lights[5].radiance.z, 0.6f + 0.5f, 1e-6f);
  // The area lights' surfaces are not read as geometry: their quads come
  // with the lights.
  EXPECT_EQ(s.quads.size(), 2u);
  // The camera.
  EXPECT_FLOAT_EQ(s.camera.position.y, -5.0f);
  EXPECT_FLOAT_EQ(s.camera.forward.y, 1.0f);
  EXPECT_FLOAT_EQ(s.camera.fovRadians, 0.7f);
  EXPECT_EQ(s.camera.width, 40);
  EXPECT_EQ(s.camera.height, 30);
  // What could not be read is said once each.
  auto said = [&](const std::string& part) {
    int n = 0;
    for (const std::string& w : out.warnings) n += w.find(part) != std::string::npos;
    return n;
  };
  EXPECT_EQ(said("disc area lights"), 0);
  EXPECT_EQ(said("spot lights"), 0);
  EXPECT_EQ(said("cannot read"), 0);
  EXPECT_EQ(said("does not describe its surface"), 1);
  EXPECT_EQ(said("surrounding emitter"), 0);
}

// A closed box of one grey inside, lit by a rectangle under its ceiling,
// seen from inside looking at a wall.
struct LitBox {
  KUtils::testing::RenderSetup f{2};
  KUtils::testing::TestLambertMtl wall;
  KUtils::KaloAreaLight light;
  static constexpr int kSize = 24;
  LitBox() {
    wall.color = Color(0.4f, 0.4f, 0.4f);
    f.addMesh(KUtils::testing::makeBox(Vector(-1, -1, -1), Vector(1, 1, 1), true), &wall);
    light.center = Vector(0, 0, 0.98f);
    light.uHalf = Vector(0.3f, 0, 0);
    light.vHalf = Vector(0, 0.3f, 0);
    light.normal = Vector(0, 0, -1);
    light.intensity = 10;
    light.addToScene(f.scene);
    f.scene.addLight(&light);
    // From the back wall towards the front wall, the light out of view.
    f.scene.camera.setup(Vector(0, -0.9f, -0.2f), Vector(0, 1, 0), Vector(0, 0, 1), 1.0f, kSize, kSize);
  }
  // The helper's engine in the slot with these settings.
  std::vector<float> renderWithEngine(BPTracerHelper& h, const std::function<void(IParamBlock2*)>& set,
                                      int threads = 2) {
    set(h.GetParamBlock(0));
    f.core.setNumThreads(threads);
    KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
    seq.ownFrameBuffer = 1;
    h.setupSequence(seq);
    std::vector<float> img = f.render(kSize, kSize);
    seq.lightManager = nullptr;
    return img;
  }
};

double mean(const std::vector<float>& rgba) {
  double s = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) s += rgba[i] + rgba[i + 1] + rgba[i + 2];
  return s / double(rgba.size() / 4 * 3);
}

TEST(BPTracerLightTransport, TheRenderersBoxAgreesWithTheCoresBruteForceGI) {
  LitBox core;
  core.f.core.getSettings().giOn = 1;
  core.f.core.getSettings().giDepth = 12;
  core.f.core.getSettings().giRays = 64;
  core.f.core.getSettings().lightSubdivs = 4;
  core.f.core.getSettings().pixelSubdivs = 4;
  core.f.core.setNumThreads(4);
  const double reference = mean(core.f.render(LitBox::kSize, LitBox::kSize));
  ASSERT_GT(reference, 0.01);
  struct Case {
    const char* what;
    int algorithm, merging;
  } cases[] = {{"eye paths only", 0, 0}, {"bidirectional", 1, 0}, {"bidirectional with merging", 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LitBox box;
    Helper x;
    const double m = mean(box.renderWithEngine(*x.h, [&](IParamBlock2* b) {
      b->SetValue(kAlgorithm, 0, c.algorithm);
      b->SetValue(kVertexMerging, 0, c.merging);
      b->SetValue(kIterationsCount, 0, 64);
      b->SetValue(kMaxTotalPathVertices, 0, 14);
    }));
    EXPECT_NEAR(m / reference, 1.0, 0.02) << m << " against " << reference;
    EXPECT_EQ(box.f.log.countAtOrBelow(KUtils::levelError), 0);
  }
}

// The grey box lit by no light at all but a glowing panel under its
// ceiling (a material's self-illumination, facing down into the box, black
// otherwise), seen from inside with the panel in view.
struct GlowBox {
  KUtils::testing::RenderSetup f{2};
  KUtils::testing::TestLambertMtl wall;
  KUtils::testing::TestEmitMtl panel;
  static constexpr int kSize = 24;
  GlowBox() {
    wall.color = Color(0.5f, 0.5f, 0.5f);
    panel.emission = Color(4.0f, 3.0f, 2.0f);
    panel.albedo = Color(0.0f);
    f.addMesh(KUtils::testing::makeBox(Vector(-1, -1, -1), Vector(1, 1, 1), true), &wall);
    f.addMesh(KUtils::testing::makeQuad(Vector(-0.4f, -0.4f, 0.9f), Vector(0, 0.8f, 0), Vector(0.8f, 0, 0)), &panel);
    f.scene.camera.setup(Vector(0, -0.9f, -0.3f), KUtils::normalize(Vector(0, 1, 0.9f)), Vector(0, 0, 1), 1.2f, kSize,
                         kSize);
  }
  // Through the helper's engine in the slot.
  std::vector<float> render(Helper& x, int algorithm, int merging, int passes, int threads) {
    x.pb->SetValue(kAlgorithm, 0, algorithm);
    x.pb->SetValue(kVertexMerging, 0, merging);
    x.pb->SetValue(kIterationsCount, 0, passes);
    x.pb->SetValue(kMaxTotalPathVertices, 0, 14);
    f.core.setNumThreads(threads);
    KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
    seq.ownFrameBuffer = 1;
    x.h->setupSequence(seq);
    std::vector<float> img = f.render(kSize, kSize);
    seq.lightManager = nullptr;
    return img;
  }
};

// A material's self-illumination is light the eye's walks meet: with no
// light in the scene, a box lit by a glowing panel renders by eye paths
// alone, bidirectionally and with merging as the core's brute-force GI
// renders it, and where the panel fills a pixel it shows its own radiance.
TEST(BPTracerLightTransport, AGlowingMaterialLightsTheBoxAsInTheCoresRender) {
  GlowBox core;
  core.f.core.getSettings().giOn = 1;
  core.f.core.getSettings().giDepth = 12;
  core.f.core.getSettings().giRays = 64;
  core.f.core.getSettings().pixelSubdivs = 4;
  core.f.core.setNumThreads(4);
  const double reference = mean(core.f.render(GlowBox::kSize, GlowBox::kSize));
  ASSERT_GT(reference, 0.05);
  struct Case {
    const char* what;
    int algorithm, merging;
  } cases[] = {{"eye paths only", 0, 0}, {"bidirectional", 1, 0}, {"bidirectional with merging", 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlowBox box;
    Helper x;
    const std::vector<float> img = box.render(x, c.algorithm, c.merging, 64, 2);
    ASSERT_EQ(img.size(), std::size_t(GlowBox::kSize) * GlowBox::kSize * 4);
    EXPECT_NEAR(mean(img) / reference, 1.0, 0.03) << mean(img) << " against " << reference;
    float brightest = 0;
    for (std::size_t i = 0; i < img.size(); i += 4) {
      for (int k = 0; k < 3; k++) ASSERT_TRUE(std::isfinite(img[i + k]) && img[i + k] >= 0.0f);
      brightest = std::max(brightest, img[i]);
    }
    EXPECT_NEAR(brightest, 4.0f, 1e-3f);
    EXPECT_GT(box.panel.selfIllumQueries.load(), 0);
    EXPECT_EQ(box.f.log.countAtOrBelow(KUtils::levelError), 0);
  }
}

// An 8 x 8 checker looked up at the hit's coordinates of map channel 1,
// shaded as a Lambert surface.
class CheckerMtl final : public KUtils::testing::PooledRecordingMtl<KUtils::testing::TestDiffuseBRDF> {
 public:
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int) override {
    record(ctx);
    if (!pools.hasPools()) return nullptr;
    const Point3 uv = ctx.getInterface().UVW(1);
    const int x = int(std::floor(uv.x * 8.0f)) & 7, y = int(std::floor(uv.y * 8.0f)) & 7;
    auto* e = take(ctx);
    if (!e) return nullptr;
    KUtils::testing::fillDiffuse(*e, ctx, (x + y) % 2 ? Color(0.9f, 0.8f, 0.2f) : Color(0.1f, 0.2f, 0.8f), Color(0.0f),
                                 1);
    return e;
  }
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override { giveBack(ctx, bsdf); }
};

// A checker-textured plane seen from above under a point light.
struct CheckerPlane {
  KUtils::testing::RenderSetup f{4};
  CheckerMtl checker;
  KUtils::KaloPointLight light;
  static constexpr int kSize = 32;
  CheckerPlane() {
    KUtils::KaloMeshDesc m = KUtils::testing::makeQuad(Vector(-1.5f, -1.5f, 0), Vector(3, 0, 0), Vector(0, 3, 0));
    m.uvw.resize(2);
    m.uvw[1] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    f.addMesh(m, &checker);
    light.position = Vector(0.5f, -0.4f, 2.5f);
    light.intensity = 8.0f;
    f.scene.addLight(&light);
    f.scene.camera.setup(Vector(0.1f, 0.05f, 2.0f), Vector(0, 0, -1), Vector(0, 1, 0), 1.0f, kSize, kSize);
  }
};

// The context of a hit names its object's instances and the face's
// barycentrics as the core's own hits do: a material that reads texture
// coordinates shades a checker-textured plane through the engine's eye
// paths as in the renderer's own render, pixel for pixel within the noise.
TEST(BPTracerRender, ATexturedMaterialSeesTheHitsCoordinatesAsInTheCoresRender) {
  CheckerPlane core;
  const std::vector<float> want = core.f.render(CheckerPlane::kSize, CheckerPlane::kSize);
  ASSERT_EQ(want.size(), std::size_t(CheckerPlane::kSize) * CheckerPlane::kSize * 4);
  CheckerPlane box;
  Helper x;
  x.pb->SetValue(kAlgorithm, 0, 0);
  x.pb->SetValue(kVertexMerging, 0, 0);
  x.pb->SetValue(kIterationsCount, 0, 16);
  box.f.core.setNumThreads(2);
  KUtils::KaloSequenceData& seq = *box.f.core.getSequenceData();
  seq.ownFrameBuffer = 1;
  x.h->setupSequence(seq);
  const std::vector<float> got = box.f.render(CheckerPlane::kSize, CheckerPlane::kSize);
  seq.lightManager = nullptr;
  ASSERT_EQ(got.size(), want.size());
  // Blue and yellow cells both show, and each pixel's blue share is the
  // core's: a pixel inside a cell is of one colour whatever the light's
  // noise.
  double worst = 0, blueCells = 0, yellowCells = 0;
  for (std::size_t i = 0; i < want.size(); i += 4) {
    auto share = [](const float* p) { return p[2] / std::max(1e-6f, p[0] + p[1] + p[2]); };
    ASSERT_GT(want[i] + want[i + 1] + want[i + 2], 0.0f);
    const double a = share(&want[i]), b = share(&got[i]);
    worst = std::max(worst, std::fabs(a - b));
    blueCells += a > 0.5;
    yellowCells += a < 0.2;
  }
  EXPECT_GT(blueCells, 100);
  EXPECT_GT(yellowCells, 100);
  // Pixels on a cell's edge mix the two colours by the pixel's samples.
  double off = 0;
  for (std::size_t i = 0; i < want.size(); i += 4) {
    auto share = [](const float* p) { return p[2] / std::max(1e-6f, p[0] + p[1] + p[2]); };
    off += std::fabs(share(&want[i]) - share(&got[i])) > 0.15;
  }
  EXPECT_LT(off, 0.15 * double(want.size() / 4)) << "worst " << worst;
  EXPECT_NEAR(mean(got) / mean(want), 1.0, 0.03);
  EXPECT_EQ(box.f.log.countAtOrBelow(KUtils::levelError), 0);
}

// A Lambert material whose description says something else: what shades
// is the BSDF its hits hand out.
struct MisdescribedLambert final : KUtils::testing::TestLambertMtl {
  KUtils::KaloPathMaterial says;
  int describePathMaterial(KUtils::KaloPathMaterial& out) override {
    out = says;
    return 1;
  }
};

// The engine shades the renderer's hits with the renderer's BSDFs: a box
// whose walls' description lies (a red mirror, or glass) renders sample for
// sample as the honest one, and the walls' material was asked for its BSDFs.
TEST(BPTracerRender, TheRenderersBSDFsShadeTheHitsNotTheMaterialsDescriptions) {
  std::vector<float> images[3];
  int asked[3] = {0, 0, 0};
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    MisdescribedLambert wall;
    wall.color = Color(0.4f, 0.4f, 0.4f);
    if (k == 0) {
      wall.says.color = wall.color;
    } else {
      wall.says.color = Color(1, 0, 0);
      wall.says.kind = k == 1 ? KUtils::KaloPathMaterial::kMirror : KUtils::KaloPathMaterial::kGlass;
    }
    // LitBox's box, of this material.
    KUtils::testing::RenderSetup f{2};
    f.addMesh(KUtils::testing::makeBox(Vector(-1, -1, -1), Vector(1, 1, 1), true), &wall);
    KUtils::KaloAreaLight light;
    light.center = Vector(0, 0, 0.98f);
    light.uHalf = Vector(0.3f, 0, 0);
    light.vHalf = Vector(0, 0.3f, 0);
    light.normal = Vector(0, 0, -1);
    light.intensity = 10;
    light.addToScene(f.scene);
    f.scene.addLight(&light);
    f.scene.camera.setup(Vector(0, -0.9f, -0.2f), Vector(0, 1, 0), Vector(0, 0, 1), 1.0f, LitBox::kSize, LitBox::kSize);
    Helper x;
    x.pb->SetValue(kIterationsCount, 0, 4);
    x.pb->SetValue(kVertexMerging, 0, 3);
    f.core.setNumThreads(2);
    KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
    seq.ownFrameBuffer = 1;
    x.h->setupSequence(seq);
    images[k] = f.render(LitBox::kSize, LitBox::kSize);
    seq.lightManager = nullptr;
    asked[k] = wall.getBSDFCalls();
    EXPECT_EQ(f.log.countAtOrBelow(KUtils::levelError), 0);
  }
  ASSERT_GT(mean(images[0]), 0.01);
  for (int k = 0; k < 3; k++) {
    EXPECT_GT(asked[k], LitBox::kSize * LitBox::kSize) << k;
    ASSERT_EQ(images[k].size(), images[0].size());
    double worst = 0;
    for (std::size_t i = 0; i < images[0].size(); i++)
      worst = std::max(worst, std::fabs(double(images[0][i]) - images[k][i]) / (1e-3 + std::fabs(images[0][i])));
    EXPECT_LT(worst, 1e-4) << k;
  }
}

// A glass sphere of the renderer's refraction over a floor, under a small
// light straight above: its caustic gathers on the floor below it, brighter
// than the open floor; with refractive caustics off the same spot is the
// sphere's shadow. The glass's description says black diffuse: the
// refraction is the BSDF's.
TEST(BPTracerRender, AGlassSpheresCausticComesThroughTheRenderersRefraction) {
  struct Case {
    const char* what;
    int refractiveCaustics, algorithm;
    double lo, hi;  // the spot over the open floor
  } cases[] = {{"bidirectional", 1, 1, 2.0, 1e9},
               {"bidirectional with merging", 1, 1, 2.0, 1e9},
               {"refractive caustics off", 0, 1, -1.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KUtils::testing::RenderSetup f{2};
    KUtils::testing::TestLambertMtl floor;
    floor.color = Color(0.8f, 0.8f, 0.8f);
    struct Glass final : KUtils::testing::TestSpecularMtl {
      int describePathMaterial(KUtils::KaloPathMaterial& out) override {
        out = KUtils::KaloPathMaterial();
        out.color = Color(0, 0, 0);
        return 1;
      }
    } glass;
    glass.refract = 1;
    glass.ior = 1.5f;
    f.addMesh(KUtils::testing::makeQuad(Vector(-3, -3, 0), Vector(6, 0, 0), Vector(0, 6, 0)), &floor);
    // Its paraxial focus, 1.5 radii from the centre, lies on the floor.
    f.addSphere(0, 0, 0.45, 0.3, &glass);
    KUtils::KaloAreaLight light;
    light.center = Vector(0, 0, 3);
    light.uHalf = Vector(0.05f, 0, 0);
    light.vHalf = Vector(0, 0.05f, 0);
    light.normal = Vector(0, 0, -1);
    light.intensity = 2000;
    light.addToScene(f.scene);
    f.scene.addLight(&light);
    constexpr int kSize = 32;
    // Looking at the focus past the sphere (the line of sight misses it).
    f.scene.camera.setup(Vector(0, -3, 1.2f), Vector(0, 3, -1.2f), Vector(0, 0, 1), 0.8f, kSize, kSize);
    Helper x;
    x.pb->SetValue(kAlgorithm, 0, c.algorithm);
    x.pb->SetValue(kIterationsCount, 0, 24);
    x.pb->SetValue(kRefractiveCaustics, 0, c.refractiveCaustics);
    x.pb->SetValue(kVertexMerging, 0, std::string(c.what).find("merging") != std::string::npos ? 3 : 0);
    f.core.setNumThreads(2);
    KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
    seq.ownFrameBuffer = 1;
    x.h->setupSequence(seq);
    const std::vector<float> img = f.render(kSize, kSize);
    seq.lightManager = nullptr;
    ASSERT_EQ(img.size(), std::size_t(kSize) * kSize * 4);
    auto block = [&](int x0, int y0) {
      double s = 0;
      for (int y = y0; y < y0 + 2; y++)
        for (int x = x0; x < x0 + 2; x++) s += img[(std::size_t(y) * kSize + std::size_t(x)) * 4];
      return s / 4;
    };
    // The focus at the image's centre; the open floor 0.8 to either side.
    const double spot = block(15, 15), open = 0.5 * (block(5, 15) + block(25, 15));
    ASSERT_GT(open, 0.0);
    EXPECT_GT(spot / open, c.lo) << spot << " against " << open;
    EXPECT_LT(spot / open, c.hi) << spot << " against " << open;
    EXPECT_GT(glass.getBSDFCalls(), 0);
    for (float v : img) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
  }
}

// A hair material: every point a strand along z of a hair's lobes, from
// the materials' pool pattern.
class HairMtl final : public KUtils::testing::PooledRecordingMtl<KUtils::MaxHairBSDF> {
 public:
  KUtils::GLSLHairColors colors;
  KUtils::GLSLHairParams params;
  HairMtl() {
    KUtils::buildHairSamplingTables();
    colors.diffuse = Color(0.25f, 0.15f, 0.08f);
    colors.tangent = Vector(0, 0, 1);
    params.primary = Color(0.25f);
    params.secondary = Color(0.2f, 0.1f, 0.05f);
    params.transmission = Color(0.2f, 0.12f, 0.05f);
    for (float& g : params.glossiness) g = 0.6f;
  }
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int) override {
    record(ctx);
    auto* e = take(ctx);
    if (!e) return nullptr;
    e->setup(ctx, colors, params);
    return e;
  }
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override { giveBack(ctx, bsdf); }
};

// A ball of hair over a grey floor under a small light up to one side.
struct HairBall {
  static constexpr int kSize = 32;
  KUtils::testing::RenderSetup f{2};
  KUtils::testing::TestLambertMtl floor;
  HairMtl hair;
  KUtils::KaloAreaLight light;
  HairBall() {
    floor.color = Color(0.5f, 0.5f, 0.5f);
    f.addMesh(KUtils::testing::makeQuad(Vector(-3, -3, 0), Vector(6, 0, 0), Vector(0, 6, 0)), &floor);
    f.addSphere(0, 0, 0.6, 0.5, &hair);
    light.center = Vector(-1.2f, -1.0f, 2.2f);
    light.uHalf = Vector(0.2f, 0, 0);
    light.vHalf = Vector(0, 0.2f, 0);
    light.normal = KUtils::normalize(Vector(0.45f, 0.35f, -0.8f));
    light.intensity = 60;
    light.addToScene(f.scene);
    f.scene.addLight(&light);
    f.scene.camera.setup(Vector(0, -3, 1.2f), Vector(0, 3, -0.6f), Vector(0, 0, 1), 0.9f, kSize, kSize);
  }
  // Through the helper's engine in the slot, on four render threads.
  std::vector<float> render(Helper& x, int algorithm, int passes) {
    x.pb->SetValue(kAlgorithm, 0, algorithm);
    x.pb->SetValue(kVertexMerging, 0, 0);
    x.pb->SetValue(kIterationsCount, 0, passes);
    x.pb->SetValue(kMaxTotalPathVertices, 0, 6);
    f.core.setNumThreads(4);
    KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
    seq.ownFrameBuffer = 1;
    x.h->setupSequence(seq);
    std::vector<float> img = f.render(kSize, kSize);
    seq.lightManager = nullptr;
    return img;
  }
};

// The hair ball's light reaches the camera as much by light paths alone
// and by both walks joined as by eye paths, block by block over the ball
// and the floor (its lobes are normalised for the angle they are seen at;
// read from the arriving ray's BSDF, light paths alone gave the ball about
// half its light).
TEST(BPTracerLightTransport, AHairBallIsAsBrightByLightPathsAndBothWalksAsByEyePaths) {
  constexpr int kSize = HairBall::kSize;
  struct Case {
    const char* what;
    int algorithm, passes;
  } cases[] = {{"eye paths only", 0, 1024}, {"bidirectional", 1, 512}, {"light paths only", 2, 2048}};
  std::vector<float> images[3];
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(cases[k].what);
    HairBall ball;
    Helper x;
    images[k] = ball.render(x, cases[k].algorithm, cases[k].passes);
    ASSERT_EQ(images[k].size(), std::size_t(kSize) * kSize * 4);
    EXPECT_GT(ball.hair.getBSDFCalls(), 0);
    EXPECT_EQ(ball.f.log.countAtOrBelow(KUtils::levelError), 0);
    for (float v : images[k]) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
  }
  // Blocks of 8 x 8 pixels: the ball fills the middle ones.
  auto block = [&](const std::vector<float>& img, int bx, int by) {
    double sum = 0;
    for (int y = by * 8; y < by * 8 + 8; y++)
      for (int x = bx * 8; x < bx * 8 + 8; x++)
        for (int q = 0; q < 3; q++) sum += img[(std::size_t(y) * kSize + std::size_t(x)) * 4 + std::size_t(q)];
    return sum / 192;
  };
  for (int by = 0; by < 4; by++)
    for (int bx = 0; bx < 4; bx++) {
      const double eye = block(images[0], bx, by);
      if (eye < 1e-3) continue;
      for (int k = 1; k < 3; k++)
        EXPECT_NEAR(block(images[k], bx, by) / eye, 1.0, 0.04)
            << cases[k].what << " block " << bx << " " << by << " eye " << eye;
    }
  EXPECT_NEAR(mean(images[1]) / mean(images[0]), 1.0, 0.02);
  EXPECT_NEAR(mean(images[2]) / mean(images[0]), 1.0, 0.02);
}

// The light-transport checks above take thousands of passes for their
// statistics; what several render threads share in each walk (the pools,
// the splats, the merging grid, the hair lobes' tables) is met in a few:
// every walk over the box, the glowing panel and the hair ball on four
// threads, each picture finite, lit and with no error.
TEST(BPTracerRender, EveryWalkOverTheBoxTheGlowAndTheHairBallOnFourThreads) {
  struct Case {
    const char* what;
    int algorithm, merging;
  } cases[] = {{"eye paths only", 0, 0},
               {"bidirectional", 1, 0},
               {"bidirectional with merging", 1, 3},
               {"light paths only", 2, 0}};
  auto expectLit = [](const std::vector<float>& img, std::size_t pixels, KUtils::testing::RenderSetup& f) {
    ASSERT_EQ(img.size(), pixels * 4);
    for (float v : img) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
    EXPECT_GT(mean(img), 0.0);
    EXPECT_EQ(f.log.countAtOrBelow(KUtils::levelError), 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      LitBox box;
      Helper x;
      const std::vector<float> img = box.renderWithEngine(
          *x.h,
          [&](IParamBlock2* b) {
            b->SetValue(kAlgorithm, 0, c.algorithm);
            b->SetValue(kVertexMerging, 0, c.merging);
            b->SetValue(kIterationsCount, 0, 4);
            b->SetValue(kMaxTotalPathVertices, 0, 14);
          },
          4);
      expectLit(img, std::size_t(LitBox::kSize) * LitBox::kSize, box.f);
    }
    // Light paths start at lights, and the panel is none.
    if (c.algorithm != 2) {
      GlowBox box;
      Helper x;
      expectLit(box.render(x, c.algorithm, c.merging, 4, 4), std::size_t(GlowBox::kSize) * GlowBox::kSize, box.f);
    }
    if (c.merging == 0) {
      HairBall ball;
      Helper x;
      expectLit(ball.render(x, c.algorithm, 4), std::size_t(HairBall::kSize) * HairBall::kSize, ball.f);
      EXPECT_GT(ball.hair.getBSDFCalls(), 0);
    }
  }
}

// An atmosphere of our own: what passes a segment is exp(-sigma length),
// and each segment adds `glow` toward its start.
struct TestFog final : KUtils::KaloAtmosphere {
  float sigma = 0;
  Color glow{0, 0, 0};
  std::atomic<int> segments{0};
  void shadeSegment(KUtils::KaloInterface&, const double* from, const double* to, Color& color, Color& trans,
                    int) override {
    segments++;
    double d2 = 0;
    for (int k = 0; k < 3; k++) d2 += (to[k] - from[k]) * (to[k] - from[k]);
    trans = Color(float(std::exp(-sigma * std::sqrt(d2))));
    color = glow;
  }
};

// A frame of f's scene with the engine of x in the slot and the frame's
// atmospheres.
std::vector<float> renderFrameWith(KUtils::testing::RenderSetup& f, Helper& x, KUtils::KaloAtmosphere* a, int size) {
  f.core.setNumThreads(2);
  KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
  seq.ownFrameBuffer = 1;
  x.h->setupSequence(seq);
  std::vector<float> img;
  if (f.session.begin(f.scene, 0) == 1) {
    KUtils::KaloFrameData data;
    data.width = data.height = size;
    if (a) data.atmospheres.push_back(a);
    if (f.session.frame(f.scene, data) == 1) img = KUtils::testing::imageRGBA(f.core);
    f.session.end();
  }
  seq.lightManager = nullptr;
  return img;
}

// A frame of f's scene over the shutter from 0 to close, by the path
// tracer (passes of eye and light paths, no merging) or by the renderer's
// brute-force GI (its rays and subdivisions; lightSubdivs 0 keeps the
// default): the RGBA image, empty when the frame failed.
struct BruteForce {
  int giRays = 8, lightSubdivs = 0, pixelSubdivs = 8;
};
std::vector<float> renderOverShutter(KUtils::testing::RenderSetup& f, bool engine, int passes, BruteForce bf, int w,
                                     int h, float close) {
  Helper x;
  if (engine) {
    x.pb->SetValue(kIterationsCount, 0, passes);
    x.pb->SetValue(kVertexMerging, 0, 0);
    KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
    seq.ownFrameBuffer = 1;
    x.h->setupSequence(seq);
  } else {
    f.core.getSettings().giOn = 1;
    f.core.getSettings().giRays = bf.giRays;
    if (bf.lightSubdivs > 0) f.core.getSettings().lightSubdivs = bf.lightSubdivs;
    f.core.getSettings().pixelSubdivs = bf.pixelSubdivs;
  }
  f.core.setNumThreads(2);
  std::vector<float> img;
  if (f.session.begin(f.scene, 0) == 1) {
    KUtils::KaloFrameData data;
    data.width = w;
    data.height = h;
    data.shutterOpen = 0;
    data.shutterClose = close;
    if (f.session.frame(f.scene, data) == 1) img = KUtils::testing::imageRGBA(f.core);
    f.session.end();
  }
  if (engine) f.core.getSequenceData()->lightManager = nullptr;
  return img;
}

// The frame's atmospheres take their share of every segment: of both walks
// and of every connection, so that eye paths alone, bidirectional paths and
// merging still agree in the fog, which darkens the box; and the light an
// atmosphere adds reaches the eye along its segments.
TEST(BPTracerRender, TheFramesAtmospheresActOnEverySegmentAndTheEyeSeesTheirLight) {
  struct Case {
    const char* what;
    int algorithm, merging;
  } cases[] = {{"eye paths only", 0, 0},
               {"bidirectional", 1, 0},
               {"bidirectional with merging", 1, 3},
               {"light paths only", 2, 0}};
  double means[4], clear = 0;
  for (int k = -1; k < 4; k++) {
    SCOPED_TRACE(k < 0 ? "no fog" : cases[k].what);
    KUtils::testing::RenderSetup f{2};
    KUtils::testing::TestLambertMtl wall;
    wall.color = Color(0.5f, 0.5f, 0.5f);
    f.addMesh(KUtils::testing::makeBox(Vector(-1, -1, -1), Vector(1, 1, 1), true), &wall);
    KUtils::KaloAreaLight light;
    light.center = Vector(0, 0, 0.98f);
    light.uHalf = Vector(0.3f, 0, 0);
    light.vHalf = Vector(0, 0.3f, 0);
    light.normal = Vector(0, 0, -1);
    light.intensity = 10;
    light.addToScene(f.scene);
    f.scene.addLight(&light);
    f.scene.camera.setup(Vector(0, -0.9f, -0.2f), Vector(0, 1, 0), Vector(0, 0, 1), 1.0f, 16, 16);
    TestFog fog;
    fog.sigma = 0.6f;
    Helper x;
    x.pb->SetValue(kAlgorithm, 0, k < 0 ? 1 : cases[k].algorithm);
    x.pb->SetValue(kVertexMerging, 0, k < 0 ? 0 : cases[k].merging);
    x.pb->SetValue(kIterationsCount, 0, 64);
    const std::vector<float> img = renderFrameWith(f, x, k < 0 ? nullptr : &fog, 16);
    ASSERT_FALSE(img.empty());
    EXPECT_FALSE(f.log.contains("atmospheres are not rendered"));
    (k < 0 ? clear : means[k]) = mean(img);
    if (k >= 0) {
      EXPECT_GT(fog.segments.load(), 16 * 16);
    }
  }
  ASSERT_GT(means[0], 0.0);
  EXPECT_NEAR(means[1] / means[0], 1.0, 0.03);
  EXPECT_NEAR(means[2] / means[0], 1.0, 0.03);
  // The light's walks and their splats alone, against next-event
  // estimation and the eye's walks alone.
  EXPECT_NEAR(means[3] / means[0], 1.0, 0.05);
  // Every path crosses at least the 1.1 units from the wall to the camera.
  EXPECT_LT(means[0] / clear, std::exp(-0.6 * 1.1));

  // Glowing and clear, with nothing else in the scene: every camera ray
  // leaves the scene through one segment, which adds the glow.
  KUtils::testing::RenderSetup f{2};
  TestFog glow;
  glow.glow = Color(0.25f, 0.5f, 0.75f);
  Helper x;
  x.pb->SetValue(kIterationsCount, 0, 2);
  const std::vector<float> img = renderFrameWith(f, x, &glow, 8);
  ASSERT_EQ(img.size(), 8u * 8u * 4u);
  for (std::size_t i = 0; i < img.size(); i += 4) {
    EXPECT_FLOAT_EQ(img[i], 0.25f);
    EXPECT_FLOAT_EQ(img[i + 2], 0.75f);
  }
}

TEST(BPTracerRender, WithTheHostsFrameBufferTheEngineSaysSoAndRendersNothing) {
  LitBox box;
  Helper x;
  x.pb->SetValue(kIterationsCount, 0, 2);
  KUtils::KaloSequenceData& seq = *box.f.core.getSequenceData();
  seq.ownFrameBuffer = 0;
  x.h->setupSequence(seq);
  ASSERT_EQ(seq.lightManager, &x.h->lightManager());
  std::vector<float> img = box.f.render(LitBox::kSize, LitBox::kSize);
  seq.lightManager = nullptr;
  EXPECT_TRUE(box.f.log.contains("KaloBPTracer does not support 3ds Max frame buffer. Please use Kalo frame buffer."));
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(mean(img), 0.0);
}

TEST(BPTracerRender, OneAndSeveralRenderThreadsGiveTheSameImage) {
  std::vector<float> images[2];
  const int threads[2] = {1, 6};
  for (int k = 0; k < 2; k++) {
    LitBox box;
    Helper x;
    images[k] = box.renderWithEngine(
        *x.h,
        [](IParamBlock2* b) {
          b->SetValue(kIterationsCount, 0, 3);
          b->SetValue(kVertexMerging, 0, 0);
        },
        threads[k]);
    EXPECT_EQ(x.h->lightManager().lastThreads(), threads[k]);
  }
  ASSERT_EQ(images[0].size(), images[1].size());
  ASSERT_FALSE(images[0].empty());
  EXPECT_GT(mean(images[0]), 0.0);
  // Every sample the same; splats are summed in the order they arrive.
  double worst = 0;
  for (std::size_t i = 0; i < images[0].size(); i++)
    worst = std::max(worst, std::fabs(double(images[0][i]) - images[1][i]) / (1e-3 + std::fabs(images[0][i])));
  EXPECT_LT(worst, 1e-4);
}

// The lights the engine reads besides rectangles and points, each over an
// open grey floor, against the renderer's own brute-force render of the
// same scene: the same light arrives.
TEST(BPTracerRender, SpotDistantAndDiscLightsAgreeWithTheRenderer) {
  struct Case {
    const char* what;
    std::function<void(KUtils::testing::RenderSetup&, std::vector<std::unique_ptr<KUtils::LightInterface>>&)> add;
  } cases[] = {
      {"spot light",
       [](KUtils::testing::RenderSetup& f, std::vector<std::unique_ptr<KUtils::LightInterface>>& keep) {
         auto l = std::make_unique<KUtils::KaloSpotLight>();
         l->position = Vector(0.2f, 0, 1.5f);
         l->direction = Vector(-0.1f, 0, -1);
         l->hotAngle = 0.3f;
         l->fallAngle = 0.9f;
         l->intensity = 6;
         f.scene.addLight(l.get());
         keep.push_back(std::move(l));
       }},
      {"distant light",
       [](KUtils::testing::RenderSetup& f, std::vector<std::unique_ptr<KUtils::LightInterface>>& keep) {
         auto l = std::make_unique<KUtils::KaloDistantLight>();
         l->direction = Vector(0.4f, 0.1f, 1);
         l->intensity = 2;
         f.scene.addLight(l.get());
         keep.push_back(std::move(l));
       }},
      {"disc light",
       [](KUtils::testing::RenderSetup& f, std::vector<std::unique_ptr<KUtils::LightInterface>>& keep) {
         auto l = std::make_unique<KUtils::KaloAreaLight>();
         l->shape = KUtils::KaloAreaLight::kDisc;
         l->center = Vector(-0.2f, 0.1f, 0.7f);
         l->radius = 0.3f;
         l->normal = Vector(0.1f, 0, -1);
         l->intensity = 4;
         l->addToScene(f.scene);
         f.scene.addLight(l.get());
         keep.push_back(std::move(l));
       }},
  };
  constexpr int kSize = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double means[2] = {0, 0};
    for (int engine = 0; engine < 2; engine++) {
      KUtils::testing::RenderSetup f{2};
      KUtils::testing::TestLambertMtl grey;
      grey.color = Color(0.5f, 0.5f, 0.5f);
      f.addMesh(KUtils::testing::makeQuad(Vector(-1.5f, -1.5f, 0), Vector(3, 0, 0), Vector(0, 3, 0)), &grey);
      std::vector<std::unique_ptr<KUtils::LightInterface>> keep;
      c.add(f, keep);
      f.scene.camera.setup(Vector(0, 0, 1.2f), Vector(0, 0, -1), Vector(0, 1, 0), 0.9f, kSize, kSize);
      if (engine) {
        Helper x;
        x.pb->SetValue(kIterationsCount, 0, 32);
        x.pb->SetValue(kVertexMerging, 0, 0);
        f.core.setNumThreads(2);
        KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
        seq.ownFrameBuffer = 1;
        x.h->setupSequence(seq);
        means[1] = mean(f.render(kSize, kSize));
        seq.lightManager = nullptr;
        for (const std::string& w : {std::string("cannot read"), std::string("not rendered")})
          EXPECT_FALSE(f.log.contains(w.c_str()));
      } else {
        f.core.getSettings().giOn = 1;
        f.core.getSettings().giRays = 16;
        f.core.getSettings().lightSubdivs = 4;
        f.core.getSettings().pixelSubdivs = 4;
        f.core.setNumThreads(2);
        means[0] = mean(f.render(kSize, kSize));
      }
    }
    ASSERT_GT(means[0], 0.01);
    EXPECT_NEAR(means[1] / means[0], 1.0, 0.03) << means[1] << " against " << means[0];
  }
}

// A white ball moving across a grey floor under a point light over an open
// shutter, beside the renderer's own brute-force render of the same frame:
// the path tracer's streak lies where the renderer's does, as bright,
// column by column through the ball's rows (traced where it stands at the
// shutter's opening, the ball stood at the streak's left end).
TEST(BPTracerRender, AMovingBallBlursAsInTheRenderersRender) {
  constexpr int kW = 32, kH = 16;
  std::vector<float> images[2];
  for (int engine = 0; engine < 2; engine++) {
    KUtils::testing::RenderSetup f{2};
    KUtils::testing::TestLambertMtl grey, white;
    grey.color = Color(0.4f, 0.4f, 0.4f);
    white.color = Color(0.9f, 0.9f, 0.9f);
    f.addMesh(KUtils::testing::makeQuad(Vector(-5, -5, 0), Vector(10, 0, 0), Vector(0, 10, 0)), &grey);
    const double c[3] = {0, 0, 0};
    const int ball = f.scene.addSphereObject(c, 0.3);
    KUtils::KaloTransform open, close;
    open.m[3][0] = -0.8f;
    open.m[3][2] = 0.3f;
    close = open;
    close.m[3][0] = 0.8f;
    KUtils::KaloObjectDesc desc;
    desc.shadeable = f.shadeable(&white);
    ASSERT_GE(f.scene.addInstance(ball, open, &close, desc), 0);
    KUtils::KaloPointLight light;
    light.position = Vector(0.3f, -0.5f, 3);
    light.intensity = 12;
    f.scene.addLight(&light);
    f.scene.camera.setup(Vector(0, -3, 1.2f), Vector(0, 3, -0.9f), Vector(0, 0, 1), 0.9f, kW, kH);
    images[engine] = renderOverShutter(f, engine, 48, {}, kW, kH, 1);
    ASSERT_EQ(images[engine].size(), std::size_t(kW * kH * 4));
  }
  // Column by column over the middle rows, where the ball's streak runs.
  double worst = 0, most = 0;
  for (int x = 0; x < kW; x++) {
    double col[2] = {0, 0};
    for (int k = 0; k < 2; k++)
      for (int y = kH / 2 - 3; y < kH / 2 + 3; y++) col[k] += images[k][(std::size_t(y) * kW + std::size_t(x)) * 4];
    worst = std::max(worst, std::fabs(col[1] - col[0]));
    most = std::max(most, col[0]);
  }
  ASSERT_GT(most, 0.0);
  EXPECT_LT(worst, 0.12 * most) << worst << " of " << most;
  EXPECT_NEAR(mean(images[1]) / mean(images[0]), 1.0, 0.04);
}

// Lights that move and turn over an open shutter over a grey floor, the
// path tracer beside the renderer's own render of the same frame: block by
// block the same light arrives where the renderer's moving light puts it
// (which lies well away from where the light stands at the opening).
TEST(BPTracerRender, MovingAndTurningLightsLightTheFloorAsInTheRenderersRender) {
  const auto params = [](std::initializer_list<std::pair<const char*, std::vector<double>>> values) {
    KUtils::KaloParamList p;
    for (const auto& v : values) p.values[v.first] = v.second;
    return p;
  };
  const struct {
    const char* what;
    const char* kind;
    KUtils::KaloParamList params;
  } cases[] = {
      {"PointTravelling", "point",
       params({{"position", {-0.6, 0, 0.8}}, {"intensity", {2}}, {"travel", {1.2, 0.3, 0}}})},
      {"SpotTilting", "spot",
       params({{"position", {0, 0, 1.2}},
               {"direction", {0, 0, -1}},
               {"intensity", {5}},
               {"hotspot", {20}},
               {"falloff", {35}},
               {"turn_axis", {0, 1, 0}},
               {"turn_angle", {40}}})},
      {"RectangleSpinningAndTravelling", "rectangle",
       params({{"position", {-0.2, 0, 0.5}},
               {"normal", {0, 0, -1}},
               {"width", {1.4}},
               {"length", {0.15}},
               {"intensity", {6}},
               {"travel", {0.4, 0, 0}},
               {"turn_axis", {0, 0, 1}},
               {"turn_angle", {90}}})},
      {"DiscTilting", "disc",
       params({{"position", {0, -0.5, 0.6}},
               {"normal", {0, 0, -1}},
               {"radius", {0.25}},
               {"intensity", {6}},
               {"travel", {0, 1.0, 0}},
               {"turn_axis", {1, 0, 0}},
               {"turn_angle", {-50}}})},
  };
  constexpr int kSize = 16, kBlock = 4, kBlocks = kSize / kBlock;
  const auto blocks = [&](const std::vector<float>& img) {
    std::vector<double> b(kBlocks * kBlocks, 0.0);
    for (int y = 0; y < kSize; y++)
      for (int x = 0; x < kSize; x++) {
        const float* p = &img[(std::size_t(y) * kSize + std::size_t(x)) * 4];
        b[std::size_t((y / kBlock) * kBlocks + x / kBlock)] += (p[0] + p[1] + p[2]) / (3.0 * kBlock * kBlock);
      }
    return b;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The renderer's moving light, the path tracer's, and the renderer's
    // light standing still where it is at the opening.
    std::vector<double> got[3];
    for (int run = 0; run < 3; run++) {
      const bool engine = run == 1;
      KUtils::testing::RenderSetup f{2};
      KUtils::testing::TestLambertMtl grey;
      grey.color = Color(0.5f, 0.5f, 0.5f);
      f.addMesh(KUtils::testing::makeQuad(Vector(-2, -2, 0), Vector(4, 0, 0), Vector(0, 4, 0)), &grey);
      KUtils::KaloParamList p = c.params;
      if (run == 2) p.values.erase("travel"), p.values.erase("turn_angle");
      std::string error;
      KUtils::KaloMadeLight light = KUtils::KaloLightFactory::create(c.kind, p, error);
      ASSERT_TRUE(light.owner) << error;
      f.scene.addLight(light.light);
      if (light.surface) light.surface->addToScene(f.scene);
      f.scene.camera.setup(Vector(0, 0, 2.2f), Vector(0, 0, -1), Vector(0, 1, 0), 1.0f, kSize, kSize);
      BruteForce bf;
      bf.lightSubdivs = 2;
      const std::vector<float> img = renderOverShutter(f, engine, 64, bf, kSize, kSize, run == 2 ? 0.0f : 1.0f);
      ASSERT_EQ(img.size(), std::size_t(kSize * kSize * 4));
      got[run] = blocks(img);
      if (engine)
        for (const char* w : {"cannot read", "not rendered"}) EXPECT_FALSE(f.log.contains(w));
    }
    double peak = 0, apart = 0, worst = 0, sum[2] = {0, 0};
    for (std::size_t i = 0; i < got[0].size(); i++) {
      peak = std::max(peak, got[0][i]);
      apart = std::max(apart, std::fabs(got[2][i] - got[0][i]));
      worst = std::max(worst, std::fabs(got[1][i] - got[0][i]));
      sum[0] += got[0][i];
      sum[1] += got[1][i];
    }
    ASSERT_GT(peak, 0.02);
    EXPECT_GT(apart, 0.25 * peak) << "the light's motion shows";
    EXPECT_LT(worst, 0.06 * peak) << worst << " of " << peak << " (still light: " << apart << ")";
    EXPECT_NEAR(sum[1] / sum[0], 1.0, 0.03);
  }
}

// A dome whose radiance is a texture of the direction: white toward +x,
// black toward -x (and a background colour added to it).
struct HalfSky : PluginBase, KUtils::TextureInterface {
  PluginBase* getPlugin() override { return this; }
  KUtils::AColor evalColor(const KUtils::KaloContext& rc) override {
    return rc.rayDir.x > 0.0f ? KUtils::AColor(1.0f, 1.0f, 1.0f, 1.0f) : KUtils::AColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
};

TEST(BPTracerSceneReading, ATexturedDomeIsReadAsAMapOfItsDirections) {
  KUtils::testing::RenderSetup f{2};
  KUtils::testing::TestLambertMtl white;
  white.color = Color(1, 1, 1);
  f.addMesh(KUtils::testing::makeQuad(Vector(-50, -50, 0), Vector(100, 0, 0), Vector(0, 100, 0)), &white);
  HalfSky sky;
  KUtils::KaloDomeLight dome;
  dome.texture = &sky;
  dome.intensity = 2;
  f.scene.addLight(&dome, &dome);
  f.scene.setBackground(Color(0.25f, 0.25f, 0.25f));
  f.scene.camera.setup(Vector(0, 0, 1), Vector(0, 0, -1), Vector(0, 1, 0), 0.5f, 16, 16);
  // Without the core the texture cannot be asked: the colour, and a word.
  {
    ConvertedScene plain = convertScene(f.scene, nullptr, nullptr, 16, 16);
    ASSERT_EQ(plain.scene.lights.size(), 1u);
    EXPECT_TRUE(plain.scene.lights[0].map.empty());
    EXPECT_FLOAT_EQ(plain.scene.lights[0].radiance.x, 2.25f);
    ASSERT_EQ(plain.warnings.size(), 1u);
    EXPECT_NE(plain.warnings[0].find("texture"), std::string::npos);
  }
  ConvertedScene out = convertScene(f.scene, nullptr, nullptr, 16, 16, &f.core);
  EXPECT_TRUE(out.warnings.empty());
  ASSERT_EQ(out.scene.lights.size(), 1u);
  const bpt::Light& env = out.scene.lights[0];
  ASSERT_EQ(env.kind, bpt::LightKind::kEnvironment);
  ASSERT_EQ(env.mapWidth, KUtils::KaloDomeLight::kMapWidth);
  ASSERT_EQ(env.mapHeight, KUtils::KaloDomeLight::kMapHeight);
  struct Look {
    const char* what;
    bpt::Vec3 dir;
    float expected;
  } looks[] = {
      {"toward +x: the texture's white, twice, and the background", bpt::normalize(bpt::Vec3(1, 0.2f, 0.3f)), 2.25f},
      {"toward -x: the background alone", bpt::normalize(bpt::Vec3(-1, -0.2f, -0.5f)), 0.25f},
      {"below, toward +x", bpt::normalize(bpt::Vec3(0.7f, 0.1f, -0.7f)), 2.25f}};
  for (const Look& l : looks) {
    SCOPED_TRACE(l.what);
    EXPECT_FLOAT_EQ(env.environmentRadiance(l.dir).y, l.expected);
  }
  EXPECT_EQ(f.core.contextsInUse(), 0);
}

TEST(BPTracerRender, ATexturedDomeLightsTheFloorWithTheRadianceOfItsDirections) {
  struct Case {
    const char* what;
    int algorithm;
  } cases[] = {{"eye paths only", 0}, {"bidirectional", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KUtils::testing::RenderSetup f{2};
    KUtils::testing::TestLambertMtl white;
    white.color = Color(1, 1, 1);
    f.addMesh(KUtils::testing::makeQuad(Vector(-50, -50, 0), Vector(100, 0, 0), Vector(0, 100, 0)), &white);
    HalfSky sky;
    KUtils::KaloDomeLight dome;
    dome.texture = &sky;
    f.scene.addLight(&dome, &dome);
    f.scene.camera.setup(Vector(0, 0, 1), Vector(0, 0, -1), Vector(0, 1, 0), 0.5f, 16, 16);
    Helper x;
    x.pb->SetValue(kAlgorithm, 0, c.algorithm);
    x.pb->SetValue(kVertexMerging, 0, 0);
    x.pb->SetValue(kIterationsCount, 0, 48);
    f.core.setNumThreads(2);
    KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
    seq.ownFrameBuffer = 1;
    x.h->setupSequence(seq);
    const double m = mean(f.render(16, 16));
    seq.lightManager = nullptr;
    // Half the sky of radiance 1: irradiance pi / 2, a white floor reflects
    // 1/2 (the map's cells split the sky at x = 0 exactly).
    EXPECT_NEAR(m, 0.5, 0.015);
    EXPECT_FALSE(f.log.contains("texture"));
  }
}

// Glass that holds a medium: the engine reads the medium's extinction and
// keeps what passes through it.
TEST(BPTracerRender, AMediumInsideGlassTakesItsShareOfTheLight) {
  KUtils::HomogeneousVolume fog;
  fog.sigmaA = Color(0.2f, 0.4f, 0.8f);
  fog.sigmaS = Color(0.05f, 0.1f, 0.2f);
  struct Case {
    const char* what;
    const KUtils::HomogeneousVolume* volume;
    double expected[3];
  } cases[] = {{"clear glass", nullptr, {1, 1, 1}},
               {"glass of fog, one unit across", &fog, {std::exp(-0.25), std::exp(-0.5), std::exp(-1.0)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KUtils::testing::RenderSetup f{2};
    KUtils::testing::TestSpecularMtl glass;
    glass.refract = 1;
    glass.ior = 1.0f;
    glass.volume = c.volume;
    f.addSphere(0, 0, 0, 0.5, &glass);
    f.scene.setBackground(Color(1, 1, 1));
    f.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 0.01f, 8, 8);
    ConvertedScene read = convertScene(f.scene, nullptr, nullptr, 8, 8);
    ASSERT_EQ(read.scene.materials.size(), 1u);
    const bpt::Material& m = read.scene.materials[0];
    EXPECT_EQ(m.kind, bpt::MaterialKind::kGlass);
    EXPECT_FLOAT_EQ(m.extinction.z, c.volume ? 1.0f : 0.0f);
    Helper x;
    x.pb->SetValue(kAlgorithm, 0, 0);
    x.pb->SetValue(kIterationsCount, 0, 4);
    f.core.setNumThreads(2);
    KUtils::KaloSequenceData& seq = *f.core.getSequenceData();
    seq.ownFrameBuffer = 1;
    x.h->setupSequence(seq);
    const std::vector<float> img = f.render(8, 8);
    seq.lightManager = nullptr;
    ASSERT_EQ(img.size(), 8u * 8u * 4u);
    for (int k = 0; k < 3; k++) {
      double sum = 0;
      for (std::size_t i = 0; i < img.size(); i += 4) sum += img[i + std::size_t(k)];
      EXPECT_NEAR(sum / 64, c.expected[k], 0.01 * c.expected[k]) << k;
    }
  }
}

// Two render servers on the engine's layer beside the master: their
// regions come back through the render task, and the image is the one a
// single machine renders.
TEST(BPTracerServers, ATwoServerRenderEqualsTheSingleMachineOne) {
  struct Case {
    const char* what;
    int merging;
  } cases[] = {{"without merging", 0}, {"with merging", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> images[2];
    int hosts[2] = {0, 0};
    for (int servers = 0; servers < 2; servers++) {
      LitBox box;
      Helper x;
      // Which hosts began regions, told by the frame buffer's notifier.
      struct Hosts : KUtils::KaloFrameBufferNotifier {
        std::mutex lock;
        std::set<std::string> names;
        void regionStarted(const KUtils::RegionRect&, const char* host) override {
          std::lock_guard<std::mutex> g(lock);
          names.insert(host);
        }
      } seen;
      box.f.core.getFrameBuffer().setNotifier(&seen);
      // Sixteen regions a pass, for every host to take some.
      box.f.core.bucketSize = 6;
      images[servers] = box.renderWithEngine(*x.h, [&](IParamBlock2* b) {
        b->SetValue(kIterationsCount, 0, 8);
        b->SetValue(kVertexMerging, 0, c.merging);
        x.h->renderServers = servers * 2;
      });
      box.f.core.getFrameBuffer().setNotifier(nullptr);
      hosts[servers] = int(seen.names.size());
      EXPECT_EQ(box.f.log.countAtOrBelow(KUtils::levelError), 0);
      EXPECT_EQ(x.h->lightManager().engine().refusedResults(), 0);
    }
    // The servers rendered some of the regions (their names were told);
    // on one machine only the master did.
    EXPECT_EQ(hosts[0], 1);
    EXPECT_GT(hosts[1], 1);
    ASSERT_EQ(images[0].size(), images[1].size());
    ASSERT_GT(mean(images[0]), 0.0);
    double worst = 0;
    for (std::size_t i = 0; i < images[0].size(); i++)
      worst = std::max(worst, std::fabs(double(images[0][i]) - images[1][i]) / (1e-3 + std::fabs(images[0][i])));
    // Every sample the same; only the order of the splats' sums differs.
    EXPECT_LT(worst, 1e-4);
  }
}

// The frame buffer's notifier hears of every region of every pass, begun
// and done, when results are shown at once (update interval 0).
TEST(BPTracerRender, TheFrameBuffersNotifierHearsEveryRegion) {
  LitBox box;
  Helper x;
  struct Regions : KUtils::KaloFrameBufferNotifier {
    std::mutex lock;
    int started = 0, done = 0, updates = 0;
    long long area = 0;
    void regionStarted(const KUtils::RegionRect&, const char*) override {
      std::lock_guard<std::mutex> g(lock);
      started++;
    }
    void regionDone(const KUtils::RegionRect& r) override {
      std::lock_guard<std::mutex> g(lock);
      done++;
      area += (long long)(r.x1 - r.x0) * (r.y1 - r.y0);
    }
    void updateRect(const KUtils::RegionRect&) override { updates++; }
  } heard;
  box.f.core.getFrameBuffer().setNotifier(&heard);
  box.renderWithEngine(*x.h, [](IParamBlock2* b) {
    b->SetValue(kIterationsCount, 0, 3);
    b->SetValue(kVertexMerging, 0, 0);
  });
  box.f.core.getFrameBuffer().setNotifier(nullptr);
  EXPECT_GT(heard.started, 0);
  EXPECT_EQ(heard.started, heard.done);
  EXPECT_EQ(heard.area, 3LL * LitBox::kSize * LitBox::kSize);
  EXPECT_EQ(heard.updates, 0);
}

}  // namespace
}  // namespace KaloBPTracer

namespace KaloBPTracer {
namespace {

TEST(BPTracerRender, TheRealColourChannelHoldsTheEyeSideAlone) {
  struct Case {
    const char* what;
    int algorithm;
  } cases[] = {{"eye paths only: all of the colour", 0}, {"bidirectional: the colour without the splats", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LitBox box;
    box.f.addChannel(bpt::kChannelRealColor);
    Helper x;
    const std::vector<float> colour = box.renderWithEngine(*x.h, [&](IParamBlock2* b) {
      b->SetValue(kAlgorithm, 0, c.algorithm);
      b->SetValue(kVertexMerging, 0, 0);
      b->SetValue(kIterationsCount, 0, 4);
    });
    const std::vector<float> real = box.f.channel(bpt::kChannelRealColor);
    ASSERT_EQ(real.size(), colour.size());
    const double mc = mean(colour), mr = mean(real);
    ASSERT_GT(mc, 0.0);
    if (c.algorithm == 0) {
      EXPECT_EQ(real, colour);
    } else {
      // The light sub-paths' connections to the camera are a good share of
      // the light on these walls, and none of it is in the real colour.
      EXPECT_GT(mr, 0.2 * mc);
      EXPECT_LT(mr, 0.95 * mc);
    }
  }
}

}  // namespace
}  // namespace KaloBPTracer

namespace KaloBPTracer {
namespace {

// Regions one row high, from the bottom up, with one outside the image.
struct RowSampler final : KUtils::KaloImageSampler {
  int asked = 0;
  void getBuckets(int width, int height, int, std::vector<KUtils::RegionRect>& out) override {
    asked++;
    out.clear();
    out.push_back(KUtils::RegionRect{0, height, width, height + 1, width, 1});
    for (int y = height - 1; y >= 0; y--) out.push_back(KUtils::RegionRect{0, y, width, y + 1, width, 1});
  }
};

TEST(BPTracerRender, PassesFollowTheRenderersImageSampler) {
  auto run = [](KUtils::KaloImageSampler* sampler, int algorithm = 1) {
    LitBox box;
    box.f.core.getSequenceData()->imageSampler = sampler;
    Helper x;
    std::vector<float> img = box.renderWithEngine(*x.h, [&](IParamBlock2* b) {
      b->SetValue(kAlgorithm, 0, algorithm);
      b->SetValue(kIterationsCount, 0, 2);
      b->SetValue(kVertexMerging, 0, 0);
    });
    box.f.core.getSequenceData()->imageSampler = nullptr;
    return img;
  };
  RowSampler rows;
  const std::vector<float> byRows = run(&rows), byBuckets = run(nullptr);
  EXPECT_EQ(rows.asked, 1);
  ASSERT_EQ(byRows.size(), byBuckets.size());
  ASSERT_FALSE(byRows.empty());
  // Every pixel rendered, with the same samples whatever the regions.
  double worst = 0;
  for (std::size_t i = 0; i < byRows.size(); i++)
    worst = std::max(worst, std::fabs(double(byRows[i]) - byBuckets[i]) / (1e-3 + std::fabs(byBuckets[i])));
  EXPECT_LT(worst, 1e-4);
  for (std::size_t i = 0; i < byRows.size(); i += 4) EXPECT_EQ(byRows[i + 3], 1.0f) << i / 4;
  // A sampler that hands out the top half alone: only it is rendered (eye
  // paths only: light paths reach the camera anywhere in the image).
  struct TopHalf final : KUtils::KaloImageSampler {
    void getBuckets(int width, int height, int, std::vector<KUtils::RegionRect>& out) override {
      out.assign(1, KUtils::RegionRect{0, 0, width, height / 2, width, height / 2});
    }
  } top;
  const std::vector<float> half = run(&top, 0);
  ASSERT_EQ(half.size(), byBuckets.size());
  double upper = 0, lower = 0;
  for (int y = 0; y < LitBox::kSize; y++)
    for (int x = 0; x < LitBox::kSize; x++) {
      const float* p = &half[(std::size_t(y) * LitBox::kSize + std::size_t(x)) * 4];
      (y < LitBox::kSize / 2 ? upper : lower) += double(p[0]) + p[1] + p[2];
    }
  EXPECT_GT(upper, 0.0);
  EXPECT_EQ(lower, 0.0);
}

}  // namespace
}  // namespace KaloBPTracer

namespace KaloBPTracer {
namespace {

TEST(BPTracerRender, WithoutAPhotonLightManagerTheRenderEndsWithAnError) {
  LitBox box;
  KUtils::KaloGlobalLightManager* core = box.f.core.getLightManager();
  PluginInterface* photon = core->getInterface(KUtils::ids::kPhotonLightManager);
  ASSERT_NE(photon, nullptr);
  ASSERT_EQ(core->detachInterface(photon), 1);
  Helper x;
  const std::vector<float> img =
      box.renderWithEngine(*x.h, [](IParamBlock2* b) { b->SetValue(kIterationsCount, 0, 2); });
  core->attachInterface(photon, 0);
  EXPECT_TRUE(box.f.log.contains("Cannot obtain a photon light manager, the rendering will fail!"));
  EXPECT_GE(box.f.log.countAtOrBelow(KUtils::levelError), 1);
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(mean(img), 0.0);
}

}  // namespace
}  // namespace KaloBPTracer

namespace KaloBPTracer {
namespace {

// A pinhole that moves along `velocity` per tick, as a camera set up across
// an open shutter gives its rays.
struct MovingPinhole final : KUtils::KaloPinholeCamera {
  Vector velocity;
  int getScreenRay(double x, double y, double time, float u1, float u2, KUtils::KaloScreenRay& ray) override {
    KaloPinholeCamera::getScreenRay(x, y, time, u1, u2, ray);
    for (int k = 0; k < 3; ++k) ray.origin[k] += double(velocity[k]) * time;
    return 1;
  }
};

// A camera of a kind of its own that hands out a thin lens's rays (as a
// host camera node's does).
struct WrappedLens final : KUtils::KaloPinholeCamera {
  KUtils::KaloThinLensCamera inner;
  int getScreenRay(double x, double y, double time, float u1, float u2, KUtils::KaloScreenRay& ray) override {
    return inner.getScreenRay(x, y, time, u1, u2, ray);
  }
  int canDoDOF() override { return inner.canDoDOF(); }
};

TEST(BPTracerSceneReading, TheCamerasLensAndItsPathOverTheShutter) {
  struct Case {
    const char* name;
    float aperture, focus;
    Vector velocity;
    double open, close;
    float expectAperture;
    bpt::Vec3 expectMotion;
  };
  const Case cases[] = {
      {"thin lens", 0.3f, 5.0f, Vector(0, 0, 0), 0, 0, 0.3f, bpt::Vec3()},
      {"a lens of a camera of its own", 0.5f, 2.5f, Vector(0, 0, 0), 0, 0, 0.5f, bpt::Vec3()},
      {"closed lens", 0.0f, 5.0f, Vector(0, 0, 0), 0, 0, 0.0f, bpt::Vec3()},
      {"pinhole moving over an open shutter", 0.0f, 0.0f, Vector(0.01f, 0, 0.002f), 40, 240, 0.0f,
       bpt::Vec3(2.0f, 0, 0.4f)},
      {"still pinhole, open shutter", 0.0f, 0.0f, Vector(0, 0, 0), 40, 240, 0.0f, bpt::Vec3()},
      {"moving camera, shutter shut", 0.0f, 0.0f, Vector(0.01f, 0, 0), 80, 80, 0.0f, bpt::Vec3()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KUtils::testing::RenderSetup f;
    KUtils::KaloThinLensCamera lens;
    WrappedLens wrapped;
    MovingPinhole moving;
    const bool own = std::string(c.name).find("its own") != std::string::npos;
    KUtils::KaloPinholeCamera& cam = c.focus > 0 ? (own ? static_cast<KUtils::KaloPinholeCamera&>(wrapped) : lens)
                                                 : static_cast<KUtils::KaloPinholeCamera&>(moving);
    for (KUtils::KaloPinholeCamera* k : {static_cast<KUtils::KaloPinholeCamera*>(&lens), &cam,
                                         static_cast<KUtils::KaloPinholeCamera*>(&wrapped.inner)})
      k->setup(Vector(0, -5, 1), Vector(0, 1, 0), Vector(0, 0, 1), 0.7f, 40, 30);
    lens.aperture = wrapped.inner.aperture = c.aperture;
    lens.focusDistance = wrapped.inner.focusDistance = c.focus;
    moving.velocity = c.velocity;
    KUtils::KaloFrameData frame;
    frame.shutterOpen = c.open;
    frame.shutterClose = c.close;
    const bpt::Camera got = convertScene(f.scene, &frame, &cam, 40, 30).scene.camera;
    EXPECT_NEAR(got.aperture, c.expectAperture, 1e-5f);
    if (c.expectAperture > 0) {
      EXPECT_NEAR(got.focusDistance, c.focus, 1e-3f);
    }
    const bool moves = c.expectMotion.x != 0;
    EXPECT_EQ(got.shutterOpen, moves);
    EXPECT_NEAR(got.motion.x, c.expectMotion.x, 1e-5f);
    EXPECT_NEAR(got.motion.z, c.expectMotion.z, 1e-5f);
    // Where it stands when the shutter opens.
    EXPECT_NEAR(got.position.x, moves ? float(c.velocity.x * c.open) : 0.0f, 1e-5f);
    EXPECT_NEAR(got.position.y, -5.0f, 1e-5f);
  }
}

// A thin lens whose opening is a regular polygon of `blades` corners (the
// first `rotation` radians from the camera's right toward its up), or an
// ellipse (`stretch` across its width) when it has none: its lens numbers
// (w, u) pick the point of the triangle between the centre and the side u
// picks, at the square root of w out, so the outermost numbers (1, u)
// trace the outline, as the physical camera's do.
struct OpeningLens final : KUtils::KaloPinholeCamera {
  float aperture = 0.4f, focusDistance = 3.0f, rotation = 0.0f, stretch = 1.0f;
  int blades = 0;
  void point(float w, float u, float& x, float& y) const {
    const float r = std::sqrt(w) * 0.5f * aperture;
    if (blades == 0) {
      x = r * std::cos(6.2831853f * u) * stretch;
      y = r * std::sin(6.2831853f * u);
      return;
    }
    const float s = u * float(blades), k = std::floor(s), g = s - k;
    const float a0 = 6.2831853f * k / float(blades) + rotation, a1 = 6.2831853f * (k + 1) / float(blades) + rotation;
    x = r * ((1 - g) * std::cos(a0) + g * std::cos(a1));
    y = r * ((1 - g) * std::sin(a0) + g * std::sin(a1));
  }
  int getScreenRay(double x, double y, double time, float u1, float u2, KUtils::KaloScreenRay& ray) override {
    KaloPinholeCamera::getScreenRay(x, y, time, u1, u2, ray);
    const Vector f = ray.dir * (focusDistance / KUtils::dot(ray.dir, forward));
    float lx, ly;
    point(u1, u2, lx, ly);
    const Vector lens = right * lx + up * ly;
    for (int k = 0; k < 3; k++) ray.origin[k] = double(position[k]) + lens[k];
    ray.dir = KUtils::normalize(f - lens);
    return 1;
  }
  int canDoDOF() override { return 1; }
};

// A camera whose opening is a regular polygon is traced through that
// polygon: the reader finds its corners from the camera's rays (how many,
// where the first lies), the aperture the circle through them; a round
// opening as the disc, and an elliptical one, which neither makes, through
// the camera's own rays (the disc of its widest diameter guiding them).
TEST(BPTracerSceneReading, ACamerasBladesAreReadFromItsRays) {
  struct Case {
    const char* name;
    int blades;
    float rotation, stretch;
    int expectBlades;
  };
  const Case cases[] = {{"six blades turned 15 degrees", 6, 0.2617994f, 1, 6},
                        {"three blades", 3, -0.7f, 1, 3},
                        {"five blades", 5, 0.0f, 1, 5},
                        {"twenty blades", 20, 1.1f, 1, 20},
                        {"round", 0, 0.0f, 1, 0},
                        {"elliptical", 0, 0.0f, 0.8f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KUtils::testing::RenderSetup f;
    OpeningLens cam;
    cam.setup(Vector(0, -5, 1), Vector(0.2f, 1, -0.1f), Vector(0, 0, 1), 0.7f, 40, 30);
    cam.blades = c.blades;
    cam.rotation = c.rotation;
    cam.stretch = c.stretch;
    const KaloBPTracer::ConvertedScene converted = convertScene(f.scene, nullptr, &cam, 40, 30);
    const bpt::Camera& got = converted.scene.camera;
    EXPECT_EQ(got.blades, c.expectBlades);
    EXPECT_EQ(got.rays != nullptr, c.stretch != 1.0f);
    EXPECT_NEAR(got.focusDistance, cam.focusDistance, 1e-3f);
    // The circle through the rim's farthest points (read between the lens
    // numbers (0, 1/2) and (1, 1/2), the centre and a corner of this
    // camera's polar map, it was half as wide).
    EXPECT_NEAR(got.aperture, cam.aperture, 1e-4f);
    if (c.expectBlades == 0) continue;
    // The first corner the reader found, in the world, is one of the
    // camera's corners.
    const bpt::Vec3 corner = got.right * std::cos(got.bladeRotation) + got.trueUp * std::sin(got.bladeRotation);
    double nearest = 1e9;
    for (int k = 0; k < c.blades; k++) {
      float x, y;
      cam.point(1.0f, float(k) / float(c.blades), x, y);
      const Vector w = KUtils::normalize(cam.right * x + cam.up * y);
      nearest = std::min(nearest, double(length(corner - bpt::Vec3(w.x, w.y, w.z))));
    }
    EXPECT_LT(nearest, 2e-3);
  }
}

// Instances that move over the shutter (from one transform at its opening
// to another at its close, the renderer's transforms blended element by
// element): over an open shutter the path core's triangles and spheres go
// the same way, every corner from where it stands at the opening to where
// it stands at the close; with the shutter shut they stand at the opening.
TEST(BPTracerSceneReading, InstancesMoveOverTheShutterAsTheRenderersDo) {
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open shutter" : "shutter shut");
    KUtils::testing::RenderSetup f;
    KUtils::testing::TestLambertMtl grey;
    const int quad =
        f.scene.addMeshObject(KUtils::testing::makeQuad(Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)));
    const double c[3] = {0, 0, 0};
    const int ball = f.scene.addSphereObject(c, 0.5);
    KUtils::KaloTransform a, b;
    a.m[3][0] = 2.0f;
    b = a;
    b.m[3][1] = 1.5f;  // moved along y
    b.m[0][0] = 0.0f;  // and turned a quarter about z
    b.m[0][1] = 1.0f;
    b.m[1][0] = -1.0f;
    b.m[1][1] = 0.0f;
    KUtils::KaloObjectDesc desc;
    desc.shadeable = f.shadeable(&grey);
    ASSERT_GE(f.scene.addInstance(quad, a, &b, desc), 0);
    ASSERT_GE(f.scene.addInstance(ball, a, &b, desc), 0);
    // A still instance stays still.
    KUtils::KaloTransform still;
    still.m[3][2] = -3.0f;
    ASSERT_GE(f.scene.addInstance(ball, still, &still, desc), 0);
    KUtils::KaloFrameData frame;
    frame.shutterOpen = 0;
    frame.shutterClose = open ? 1 : 0;
    const bpt::Scene got = convertScene(f.scene, &frame, nullptr, 8, 8).scene;
    ASSERT_FALSE(got.triangles.empty());
    ASSERT_EQ(got.spheres.size(), 2u);
    EXPECT_EQ(got.moves, open);
    for (const bpt::Scene::Triangle& t : got.triangles) {
      EXPECT_EQ(t.moves, open);
      for (const float time : {0.0f, 0.3f, 1.0f}) {
        // Each corner where the blended transform puts the quad's corner.
        const KUtils::KaloTransform m = KUtils::KaloTransform::lerp(a, open ? b : a, time);
        const bpt::Scene::Triangle at = t.at(time);
        for (const bpt::Vec3 p : {at.p0, at.p0 + at.e1, at.p0 + at.e2}) {
          double nearest = 1e9;
          for (const Vector q : {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(1, 1, 0)}) {
            const Vector w = m.pointTo(q);
            nearest = std::min(nearest, double(length(p - bpt::Vec3(w.x, w.y, w.z))));
          }
          EXPECT_LT(nearest, 1e-4) << "at " << time;
        }
      }
    }
    EXPECT_NEAR(got.spheres[0].centreAt(1.0f).y, open ? 1.5f : 0.0f, 1e-5f);
    EXPECT_NEAR(got.spheres[0].centreAt(1.0f).x, 2.0f, 1e-5f);
    EXPECT_EQ(got.spheres[1].motion.x + got.spheres[1].motion.y + got.spheres[1].motion.z, 0.0f);
  }
}

TEST(BPTracerSceneReading, TheScenesSurfacesOutOfRangeRemovedAndWithoutGeometry) {
  KUtils::testing::RenderSetup f;
  KUtils::testing::TestLambertMtl grey;
  const int a = f.addSphere(0, 0, 0, 1, &grey);
  const int b = f.addSphere(3, 0, 0, 1, &grey);
  KUtils::KaloAreaLight light;
  const int c = light.addToScene(f.scene);
  ASSERT_TRUE(f.scene.removeObject(a));
  KUtils::KaloSceneSurface s;
  s.kind = KUtils::KaloSceneSurface::kMesh;
  EXPECT_FALSE(f.scene.getSurface(-1, s));
  EXPECT_FALSE(f.scene.getSurface(f.scene.numObjects(), s));
  EXPECT_FALSE(f.scene.getSurface(a, s));
  ASSERT_TRUE(f.scene.getSurface(b, s));
  EXPECT_EQ(s.kind, KUtils::KaloSceneSurface::kSphere);
  EXPECT_DOUBLE_EQ(s.center[0], 3.0);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(f.scene.getSurface(c, s));
  EXPECT_EQ(s.kind, KUtils::KaloSceneSurface::kOther);
  EXPECT_TRUE(s.positions.empty());
  // Only the one sphere left reaches the path core.
  EXPECT_EQ(convertScene(f.scene, nullptr, nullptr, 8, 8).scene.spheres.size(), 1u);
  EXPECT_EQ(f.scene.getLight(0), nullptr);
  EXPECT_EQ(f.scene.getEnvironment(0), nullptr);
  // The frame's own lights count; its atmospheres are named.
  struct Fog final : KUtils::KaloAtmosphere {
    void shadeSegment(KUtils::KaloInterface&, const double*, const double*, Color&, Color&, int) override {}
  } fog;
  KUtils::KaloPointLight point;
  KUtils::KaloFrameData frame;
  frame.lights.push_back(&point);
  frame.atmospheres.push_back(&fog);
  ConvertedScene withFrame = convertScene(f.scene, &frame, nullptr, 8, 8);
  ASSERT_EQ(withFrame.scene.lights.size(), 1u);
  EXPECT_EQ(withFrame.scene.lights[0].kind, bpt::LightKind::kPoint);
  ASSERT_EQ(withFrame.warnings.size(), 1u);
  EXPECT_NE(withFrame.warnings[0].find("atmospheres"), std::string::npos);
}

}  // namespace
}  // namespace KaloBPTracer

namespace KaloBPTracer {
namespace {

TEST(BPTracerHelper, ACloneHasABlockOfItsOwnWithTheSameValues) {
  Helper x(false);
  x.pb->SetValue(kIterationsCount, 0, 7);
  x.pb->SetValue(kRadius, 0, 0.5f);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = dynamic_cast<BPTracerHelper*>(x.h->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  IParamBlock2* b = copy->GetParamBlock(0);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, x.pb);
  EXPECT_EQ(b->GetInt(kIterationsCount, 0), 7);
  EXPECT_FLOAT_EQ(b->GetFloat(kRadius, 0), 0.5f);
  EXPECT_EQ(copy->readParams().iterationsCount, 7);
  // The engines are the helpers' own.
  EXPECT_NE(&copy->lightManager(), &x.h->lightManager());
  copy->DeleteMe();
}

}  // namespace
}  // namespace KaloBPTracer
