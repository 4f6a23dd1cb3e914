/*
 * Exercises the plug-in side of the renderer: its registration with the host, then its parameter
 * blocks. The registration tests share process-wide state, the host's current renderer and the
 * class directory, so each one registers first and unregisters before it ends. The parameter test
 * needs no registration, because it builds a renderer directly. It finds parameters by number or
 * name, writes them through their blocks and reads the result back from the settings, the sequence
 * data or the core. A small rendered frame then shows that a written background colour reaches the
 * pixels.
 */
#include <gtest/gtest.h>

#include <functional>

#include "hostcontrols/hosthelpers.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/rendererclass.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "scene_builder.h"
#include "win32/module.h"

namespace KUtils {
namespace {

// GetProcAddress matches export names character for character, so a C++ function is found only
// under its full decorated name. A change of namespace, return type or parameters changes that
// name and makes the lookup return null.
constexpr const char* kDecorated = "?getKaloProgressCallback@KUtils@@YAPEAVProgressCallback@1@XZ";

TEST(RendererClass, RegisteredRendererIsCurrentAndItsModuleAnswersTheDecoratedAccessor) {
  ASSERT_TRUE(RegisterKaloRenderer());
  ClassDesc* desc = GetKaloRendererClassDesc();
  EXPECT_EQ(GetCOREInterface()->GetCurrentRendererClassDesc(), desc);
  EXPECT_EQ(ClassDirectory::GetInstance().FindClass(RENDERER_CLASS_ID, KALO_RENDERER_CLASS_ID), desc);
  ASSERT_NE(desc->HInstance(), nullptr);
  using Getter = ProgressCallback* (*)();
  // The cast drops all type checking, so Getter has to match the exported function's real
  // signature.
  auto get = reinterpret_cast<Getter>(GetProcAddress(desc->HInstance(), kDecorated));
  ASSERT_NE(get, nullptr);
  // Equal addresses show that the lookup by module and the direct call reach the same callback
  // object, not two copies.
  EXPECT_EQ(get(), getKaloProgressCallback());
  // What the controls' host helpers rely on: the renderer found from outside.
  EXPECT_EQ(findRendererProgressCallback(), getKaloProgressCallback());
  // A second registration changes nothing.
  EXPECT_TRUE(RegisterKaloRenderer());

  // Create hands back a void pointer, which carries no type. The dynamic_cast below confirms that
  // a KaloHostRenderer is really behind it.
  Renderer* made = static_cast<Renderer*>(desc->Create(FALSE));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<KaloHostRenderer*>(made), nullptr);
  delete made;

  // Registration is not counted: two successful calls came before, and this single one clears the
  // current renderer, the directory entry and the module handle.
  UnregisterKaloRenderer();
  EXPECT_EQ(GetCOREInterface()->GetCurrentRendererClassDesc(), nullptr);
  EXPECT_EQ(ClassDirectory::GetInstance().FindClass(RENDERER_CLASS_ID, KALO_RENDERER_CLASS_ID), nullptr);
  EXPECT_EQ(desc->HInstance(), nullptr);
}

TEST(RendererClass, UnregisterLeavesAnotherCurrentRendererAlone) {
  ASSERT_TRUE(RegisterKaloRenderer());
  struct OtherRenderer : ClassDesc {
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return nullptr; }
    const MCHAR* ClassName() override { return _M("Other"); }
    SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(1, 2); }
    const MCHAR* Category() override { return _M(""); }
  } other;
  // Has to come after the registration, so that the renderer being unregistered is no longer the
  // current one.
  GetCOREInterface()->SetCurrentRendererClassDesc(&other);
  UnregisterKaloRenderer();
  EXPECT_EQ(GetCOREInterface()->GetCurrentRendererClassDesc(), &other);
  // The descriptor is a local, so the host must let go of it before the test returns or it would
  // keep a dangling pointer.
  GetCOREInterface()->SetCurrentRendererClassDesc(nullptr);
}

}  // namespace
}  // namespace KUtils

namespace KUtils {
namespace {

// The renderer's parameter blocks: the camera block 10 and the output block
// 15 hold the parameters other plug-ins read by id, every parameter the
// suite sets by name is found in some block, and setting one sets the
// render setting it stands for.
TEST(RendererClass, TheParameterBlocksHoldTheNamedAndNumberedParametersAndFeedTheSettings) {
  KaloHostRenderer r;
  // A renderer nobody touched renders with the core's defaults.
  const KaloRenderSettings defaults;
  EXPECT_EQ(r.getSettings().pixelSubdivs, defaults.pixelSubdivs);
  EXPECT_EQ(r.getSettings().giRays, defaults.giRays);
  EXPECT_EQ(r.getSettings().giOn, defaults.giOn);
  ASSERT_EQ(r.NumParamBlocks(), 3);
  IParamBlock2* camera = r.GetParamBlockByID(10);
  IParamBlock2* output = r.GetParamBlockByID(15);
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(output, nullptr);
  // Either type passes because both are set and read as integers, as parameter 11 is further down.
  for (ParamID id : {11, 56, 222, 223}) {
    const int t = camera->GetParameterType(id);
    EXPECT_TRUE(t == TYPE_INT || t == TYPE_BOOL) << id;
  }
  for (ParamID id : {12, 13, 99, 221, 224, 248}) EXPECT_EQ(camera->GetParameterType(id), TYPE_FLOAT) << id;
  EXPECT_EQ(output->GetParameterType(170), TYPE_BOOL);

  struct Named {
    const char* name;
    int value;
    std::function<int(KaloHostRenderer&)> seen;  // null: kept in the block only
  } named[] = {
      {"imageSampler_type", 0, nullptr},
      {"fixedRate_subdivs", 10, [](KaloHostRenderer& k) { return k.getSettings().pixelSubdivs; }},
      {"gi_on", 0, [](KaloHostRenderer& k) { return k.getSettings().giOn; }},
      {"gi_primary_type", 2, nullptr},
      {"gi_secondary_type", 2, nullptr},
      {"dmcgi_subdivs", 100, [](KaloHostRenderer& k) { return k.getSettings().giRays; }},
      {"dmcgi_depth", 7, [](KaloHostRenderer& k) { return k.getSettings().giDepth; }},
      {"options_probabilisticLights", 0, nullptr},
      {"output_on", 0, nullptr},
      {"options_maxRayIntensity_on", 1, [](KaloHostRenderer& k) { return k.getSettings().maxRayIntensityOn; }},
      {"caustics_on", 1, [](KaloHostRenderer& k) { return k.getSettings().secondaryReflections; }},
      {"environment_gi_on", 1, nullptr},
      {"environment_gi_map_on", 1, nullptr},
      {"system_distributedRender", 1, nullptr},
      {"options_lightSubdivs", 3, [](KaloHostRenderer& k) { return k.getSettings().lightSubdivs; }},
      {"options_maxDepth", 9, [](KaloHostRenderer& k) { return k.getSettings().maxRayDepth; }},
      {"dmc_seed", 12345, [](KaloHostRenderer& k) { return int(k.getSettings().seed); }},
      {"moblur_on", 1, [](KaloHostRenderer& k) { return k.getSequenceData().moblur.on; }},
      {"system_numThreads", 3, [](KaloHostRenderer& k) { return k.getCore().getNumThreads(); }},
  };
  // All rows write to the same renderer with no reset between them, so their values add up and are
  // still in force for the frame rendered below.
  for (const Named& n : named) {
    SCOPED_TRACE(n.name);
    IParamBlock2* block = nullptr;
    int id = -1;
    // Kept in a local so that the pointer from data() stays valid during the lookup.
    const MSTR name = MSTR::FromUTF8(n.name);
    ASSERT_TRUE(findParamBlockParam(name.data(), &r, block, id));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->SetValue(ParamID(id), 0, n.value));
    EXPECT_EQ(block->GetInt(ParamID(id), 0), n.value);
    // For example, dmc_seed is written as 12345, read back from the block as 12345, then read
    // again from the render settings, which proves the write went beyond the block.
    if (n.seen) {
      EXPECT_EQ(n.seen(r), n.value);
    }
  }
  IParamBlock2* block = nullptr;
  int id = -1;
  EXPECT_TRUE(findParamBlockParam(u"environment_gi_map", &r, block, id));
  EXPECT_EQ(block->GetParameterType(ParamID(id)), TYPE_TEXMAP);
  // The shutter and the background: floats and a colour.
  struct Floats {
    const char* name;
    float value;
    std::function<float(KaloHostRenderer&)> seen;
  } floats[] = {
      {"moblur_duration", 2.5f, [](KaloHostRenderer& k) { return k.getSequenceData().moblur.duration; }},
      {"moblur_intervalCenter", 0.25f, [](KaloHostRenderer& k) { return k.getSequenceData().moblur.intervalCenter; }},
  };
  for (const Floats& f : floats) {
    SCOPED_TRACE(f.name);
    const MSTR name = MSTR::FromUTF8(f.name);
    ASSERT_TRUE(findParamBlockParam(name.data(), &r, block, id));
    EXPECT_TRUE(block->SetValue(ParamID(id), 0, f.value));
    // Exact comparison works here because 2.5 and 0.25 have exact binary forms.
    EXPECT_EQ(f.seen(r), f.value);
  }
  ASSERT_TRUE(findParamBlockParam(u"environment_bgColor", &r, block, id));
  // The leading :: selects the global Color rather than one found first inside KUtils.
  EXPECT_TRUE(block->SetValue(ParamID(id), 0, ::Color(0.25f, 0.5f, 0.75f)));
  // What an empty scene shows.
  r.getCore().setNumThreads(1);
  ASSERT_EQ(r.getCore().renderFrame(r.getScene(), 2, 2), 1);
  const std::vector<float> px = testing::imageRGBA(r.getCore());
  // 2 x 2 pixels with four channels each make 16 floats.
  ASSERT_EQ(px.size(), 16u);
  const Color seen = testing::pixelAt(px, 2, 1, 1);
  EXPECT_NEAR(seen.r, 0.25f, 1e-5f);
  EXPECT_NEAR(seen.g, 0.5f, 1e-5f);
  EXPECT_NEAR(seen.b, 0.75f, 1e-5f);
  // Depth of field and the own frame buffer go to the sequence data.
  EXPECT_TRUE(camera->SetValue(11, 0, 1));
  EXPECT_EQ(r.getSequenceData().dofOn, 1);
  EXPECT_TRUE(output->SetValue(170, 0, 1));
  EXPECT_EQ(r.getSequenceData().ownFrameBuffer, 1);
  // Writing 0 after 1 shows that the sequence data follows the parameter both ways and does not
  // latch on.
  EXPECT_TRUE(output->SetValue(170, 0, 0));
  EXPECT_EQ(r.getSequenceData().ownFrameBuffer, 0);
}

}  // namespace
}  // namespace KUtils
