// The scene upgrade: a grid loaded from an older format runs one step per
// later version; the selector accessors.
#include <string>
#include <vector>

#include "component.h"
#include "controls/blackbody.h"
#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "paramblocks.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

KaloVolumeGrid* newLoadedGrid() {
  return dynamic_cast<KaloVolumeGrid*>(static_cast<Animatable*>(gridClassDesc()->Create(TRUE)));
}

void clearAtmospherics() {
  Interface* ip = GetCOREInterface();
  for (int i = ip->NumAtmospheric() - 1; i >= 0; i--)
    if (Atmospheric* a = ip->GetAtmospheric(i); a->ClassID() == kAtmosClassId) {
      ip->DeleteAtmosphere(i);
      a->DeleteMe();
    }
}

class SceneUpgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    g = newLoadedGrid();
    c = g->component;
    // Scenes that carry their curves (without them the post-load resets
    // the curve groups, settings included).
    for (const char* t : {"epower_t", "epower_f"}) table(t, {{0, 0, 0}, {0.5f, 0.5f, 0}, {1, 1, 0}});
  }
  void TearDown() override {
    for (INode* n : lights) n->Delete(0, 0);
    g->DeleteMe();
    clearAtmospherics();
  }
  // The grid's post-load for a file of version v.
  void load(int v) {
    g->loadedVersion = v;
    g->postLoad();
  }
  INode* addLight(const char16_t* name) {
    auto* node = new INode();
    node->SetObjectRef(new GridLight());
    node->SetName(name);
    GetCOREInterface()->GetRootNode()->AttachChild(node, FALSE);
    lights.push_back(node);
    return node;
  }
  struct XYZ {
    float x, y, z;
  };
  void table(const char* name, const std::vector<XYZ>& elements) {
    c->setCount(name, int(elements.size()));
    for (size_t i = 0; i < elements.size(); i++)
      c->setValue(name, 0, Point3(elements[i].x, elements[i].y, elements[i].z), int(i));
  }
  Point3 element(const char* name, int i) { return c->getColor(name, 0, i); }

  KaloVolumeGrid* g = nullptr;
  RendComponentMax* c = nullptr;
  std::vector<INode*> lights;
};

TEST_F(SceneUpgrade, RenderModeOfVersion19IsRenumberedAndApplied) {
  const struct {
    int version;
    int rendMode;  // as saved
    int mesher, ocean, geommode, rendsolid, heathaze;
    int wantMode, wantMesher;
  } cases[] = {
      {19, 1, 0, 0, 0, 0, 0, 4, 1},  // mesh in the old numbering
      {19, 0, 0, 0, 0, 0, 0, 0, 0}, {19, 4, 0, 0, 0, 0, 0, 1, 0}, {19, 6, 0, 0, 0, 0, 0, 3, 0},
      {20, 1, 0, 0, 0, 0, 0, 1, 0},  // already in the present numbering
      {3, 0, 1, 1, 0, 0, 0, 5, 1},   // from the old flags: mesher and ocean
      {3, 0, 1, 0, 0, 0, 0, 4, 1},  {3, 0, 0, 0, 1, 1, 1, 3, 0},  {3, 0, 0, 0, 1, 0, 1, 2, 0},
      {3, 0, 0, 0, 1, 0, 0, 1, 0},  {3, 5, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& k : cases) {
    c->setInt("rendMode", k.rendMode);
    c->setInt("mesher", k.mesher);
    c->setInt("ocean", k.ocean);
    c->setInt("geommode", k.geommode);
    c->setInt("rendsolid", k.rendsolid);
    c->setInt("heathaze", k.heathaze);
    load(k.version);
    EXPECT_EQ(c->getInt("rendMode", 0), k.wantMode) << k.version << " " << k.rendMode;
    EXPECT_EQ(c->getInt("mesher", 0), k.wantMesher) << k.version << " " << k.rendMode;
  }
}

TEST_F(SceneUpgrade, ValueStepsByVersion) {
  const struct {
    int version;
    const char* name;
    float saved;
    const char* other;  // a second setting the step reads or writes
    float otherSaved;
    float want, wantOther;
  } cases[] = {
      {16, "lights", 0, "al_enable", 1, 500, 0},
      {16, "lights", 800, "al_enable", 1, 800, 1},
      {16, "lights", 300, "al_enable", 1, 500, 1},
      {17, "lights", 0, "al_enable", 1, 0, 1},  // saved after the step
      // The block keeps "subred" within 0 to 0.999, so a saved 1.0 reads as
      // 0.999: 1 - 1 / 1.999.
      {11, "subred", 1.0f, nullptr, 0, 1 - 1 / 1.999f, 0},
      {11, "subred", 0.5f, nullptr, 0, 1 - 1 / 1.5f, 0},
      {11, "subred", 0.0f, nullptr, 0, 0.0f, 0},
      {12, "subred", 0.9f, nullptr, 0, 0.9f, 0},
      {12, "rendshadstep", 7, "rendstep", 33, 33, 33},
      {13, "rendshadstep", 7, "rendstep", 33, 7, 33},
      {6, "fire_opacity_mode", 0, "fire_has_alpha", 1, 2, 1},
      {6, "fire_opacity_mode", 2, "no_alpha_e", 1, 1, 1},
      {7, "fire_opacity_mode", 1, "fire_has_alpha", 1, 1, 1},
  };
  for (const auto& k : cases) {
    for (const char* n : {"fire_has_alpha", "no_alpha_e"}) c->setInt(n, 0);
    c->setFloat("subred", k.saved);
    for (const char* n : {"lights", "rendshadstep", "fire_opacity_mode"})
      if (std::string(n) == k.name) c->setInt(n, int(k.saved));
    if (k.other) {
      if (std::string(k.other) == "al_enable" || std::string(k.other) == "rendstep" ||
          std::string(k.other) == "fire_has_alpha" || std::string(k.other) == "no_alpha_e")
        c->setInt(k.other, int(k.otherSaved));
    }
    load(k.version);
    const float got = std::string(k.name) == "subred" ? c->getFloat(k.name, 0) : float(c->getInt(k.name, 0));
    EXPECT_NEAR(got, k.want, 1e-6f) << k.version << " " << k.name << " " << k.saved;
    if (k.other) {
      EXPECT_EQ(float(c->getInt(k.other, 0)), k.wantOther) << k.version << " " << k.other;
    }
  }
}

TEST_F(SceneUpgrade, ThePreviewLightOfVersion9) {
  c->setCount("gpu_lightnodes", 0);
  c->setInt("gpu_light_incl", 0);
  // Two lights and no old light: nothing is chosen.
  addLight(u"Omni001");
  addLight(u"Omni002");
  load(9);
  EXPECT_EQ(c->getCount("gpu_lightnodes"), 0);
  EXPECT_EQ(c->getInt("gpu_light_incl", 0), 1);
  // Exactly one light in the scene: that one, included.
  lights.back()->Delete(0, 0);
  lights.pop_back();
  c->setInt("gpu_light_incl", 0);
  load(9);
  ASSERT_EQ(c->getCount("gpu_lightnodes"), 1);
  EXPECT_EQ(c->getNode("gpu_lightnodes", 0, 0), lights[0]);
  EXPECT_EQ(c->getInt("gpu_light_incl", 0), 1);
  // The old light wins over the scene's.
  INode* old = addLight(u"Spot001");
  c->setValue("gpu_lightnode", 0, old);
  c->setInt("gpu_light_incl", 0);
  load(9);
  ASSERT_EQ(c->getCount("gpu_lightnodes"), 1);
  EXPECT_EQ(c->getNode("gpu_lightnodes", 0, 0), old);
  EXPECT_EQ(c->getInt("gpu_light_incl", 0), 1);
  // From version 10 on the list is the file's.
  c->setCount("gpu_lightnodes", 0);
  load(10);
  EXPECT_EQ(c->getCount("gpu_lightnodes"), 0);
}

TEST_F(SceneUpgrade, TheInputFolderOfVersion7BecomesItsPattern) {
  KaloTest::TempFolder dir;
  dir.write("sim/Sim_0001.zfc");
  dir.write("sim/Sim_0002.zfc");
  c->setValue("rendinput", 0, (dir.file("sim") + "/").c_str());
  load(7);
  EXPECT_EQ(c->getString("rendinput", 0), dir.file("sim/Sim_####.zfc"));
  c->setValue("rendinput", 0, (dir.file("sim") + "/").c_str());
  load(8);
  EXPECT_EQ(c->getString("rendinput", 0), dir.file("sim") + "/");
  c->setValue("rendinput", 0, "$(implicit)");
  load(7);
  EXPECT_EQ(c->getString("rendinput", 0), "$(implicit)");
}

TEST_F(SceneUpgrade, DontShowOfVersion17HoldsDontAsk) {
  c->setInt("dontask", 37);
  c->setCount("dontshow", 0);
  load(17);
  ASSERT_EQ(c->getCount("dontshow"), 1);
  EXPECT_EQ(c->getInt("dontshow", 0, 0), 37);
}

TEST_F(SceneUpgrade, LegacyTablesKeepTheirKeysAndMoveIntoThePresentTables) {
  // Before version 15: triplets of in-handle, key and out-handle; only the keys
  // stay, and version 24 moves them into the present tables.
  table("epower_t", {{0, 0, 0}, {0.1f, 0.2f, 0}, {0.2f, 0, 0}, {0.8f, 0, 0}, {0.9f, 0.7f, 0}, {1, 0, 0}});
  table("transp_s", {{0, 0, 0}, {0.5f, 1.5f, 0}, {1, 0, 0}});
  c->setCount("ecolorx_v", 2);
  c->setValue("ecolorx_v", 0, 0.25f, 0);
  c->setValue("ecolorx_v", 0, 0.75f, 1);
  c->setCount("ecolory_v", 2);
  c->setValue("ecolory_v", 0, Point3(1, 0, 0), 0);
  c->setValue("ecolory_v", 0, Point3(0, 1, 0), 1);
  c->setInt("fire_opacity_mode", 2);  // keys at most 1 stay as they are
  load(14);
  ASSERT_EQ(c->getCount("epower_t"), 2);
  EXPECT_FLOAT_EQ(element("epower_t", 0).x, 0.1f);
  EXPECT_FLOAT_EQ(element("epower_t", 1).y, 0.7f);
  ASSERT_EQ(c->getCount("epower_t.epower_t_p"), 2);
  EXPECT_FLOAT_EQ(c->getFloat("epower_t.epower_t_p", 0, 1), 0.9f);
  EXPECT_FLOAT_EQ(c->getFloat("epower_t.epower_t_v", 0, 0), 0.2f);
  EXPECT_EQ(c->getInt("epower_t.epower_t_i", 0, 1), 3);
  // Opacity keys clamped into [-0.05, 1.05] by the physical-units step.
  ASSERT_EQ(c->getCount("tpower_s.tpower_s_v"), 1);
  EXPECT_FLOAT_EQ(c->getFloat("tpower_s.tpower_s_v", 0, 0), 1.05f);
  ASSERT_EQ(c->getCount("ecolor_v.ecolor_vp"), 2);
  EXPECT_FLOAT_EQ(c->getFloat("ecolor_v.ecolor_vp", 0, 1), 0.75f);
  EXPECT_TRUE(c->getColor("ecolor_v.ecolor_vc", 0, 1) == Point3(0, 1, 0));
  EXPECT_EQ(c->getCount("ecolor_v.ecolor_vc"), 2);
}

TEST_F(SceneUpgrade, FireCurvesOfVersion14GoToPhysicalUnits) {
  // Mode 2: the curve normalised to 1, the temperature multiplier taking
  // the largest value, blackbody off.
  c->setInt("fire_opacity_mode", 2);
  c->setInt("earg", 1);
  c->setFloat("etmult", 50000);
  c->setFloat("blackbody", 1);
  table("epower_t", {{0.1f, 0.5f, 0}, {0.2f, 4, 0}, {0.3f, 2, 0}});
  load(14);
  EXPECT_FLOAT_EQ(c->getFloat("etmult", 0), 0.05f * 4);
  EXPECT_FLOAT_EQ(c->getFloat("blackbody", 0), 0);
  ASSERT_EQ(c->getCount("epower_t.epower_t_v"), 1);  // version 16 keeps the key
  EXPECT_FLOAT_EQ(c->getFloat("epower_t.epower_t_v", 0, 0), 1);

  // Mode 1 on the smoke channel (temperature scale 3000): divided by the
  // blackbody luminance and the gradient's brightness, three points put in
  // front of a curve that starts above 0.001.
  c->setInt("fire_opacity_mode", 1);
  c->setInt("earg", 2);
  c->setFloat("emult", 300);
  c->setCount("ecolorx_s", 2);
  c->setValue("ecolorx_s", 0, 0.0f, 0);
  c->setValue("ecolorx_s", 0, 1.0f, 1);
  c->setCount("ecolory_s", 2);
  c->setValue("ecolory_s", 0, Point3(0.5f, 0.5f, 0.5f), 0);
  c->setValue("ecolory_s", 0, Point3(0.5f, 0.5f, 0.5f), 1);
  table("epower_s", {{0.4f, 0.01f, 0}, {0.5f, 0.01f, 0}, {0.6f, 0.01f, 0}});
  load(14);
  const float y = 683 * getBlackBodyTable()->xyz[1500][1];
  ASSERT_GT(y, 0.001f);
  const float v = 0.01f / y / 0.5f;
  ASSERT_LT(v, 1);
  EXPECT_FLOAT_EQ(c->getFloat("emult", 0), 3) << "divided by 100, not multiplied";
  ASSERT_EQ(c->getCount("epower_s.epower_s_p"), 2);
  EXPECT_FLOAT_EQ(c->getFloat("epower_s.epower_s_p", 0, 0), 0);
  EXPECT_FLOAT_EQ(c->getFloat("epower_s.epower_s_v", 0, 0), -0.01f);
  EXPECT_FLOAT_EQ(c->getFloat("epower_s.epower_s_p", 0, 1), 0.5f);
  EXPECT_NEAR(c->getFloat("epower_s.epower_s_v", 0, 1), v, 1e-6f);
}

// Each channel's curve keys are read as temperatures through its own scale
// (smoke and fuel 3000, velocity 10): every key here lands on 1500 K.
TEST_F(SceneUpgrade, EachChannelsKeysOfVersion14AreScaledToTemperature) {
  c->setInt("fire_opacity_mode", 1);
  c->setInt("earg", 2);
  c->setFloat("emult", 300);
  c->setCount("ecolorx_s", 2);
  c->setValue("ecolorx_s", 0, 0.0f, 0);
  c->setValue("ecolorx_s", 0, 1.0f, 1);
  c->setCount("ecolory_s", 2);
  c->setValue("ecolory_s", 0, Point3(0.5f, 0.5f, 0.5f), 0);
  c->setValue("ecolory_s", 0, Point3(0.5f, 0.5f, 0.5f), 1);
  struct Channel {
    const char* table;
    float key;
  };
  const Channel channels[] = {{"epower_s", 0.5f}, {"epower_v", 150.0f}, {"epower_f", 0.5f}};
  for (const Channel& ch : channels)
    table(ch.table, {{ch.key - 0.1f, 0.01f, 0}, {ch.key, 0.01f, 0}, {ch.key + 0.1f, 0.01f, 0}});
  load(14);
  const float y = 683 * getBlackBodyTable()->xyz[1500][1];
  ASSERT_GT(y, 0.001f);
  const float v = 0.01f / y / 0.5f;
  for (const Channel& ch : channels) {
    const std::string values = std::string(ch.table) + "." + ch.table + "_v";
    ASSERT_EQ(c->getCount(values.c_str()), 2) << ch.table;
    EXPECT_NEAR(c->getFloat(values.c_str(), 0, 1), v, 1e-6f) << ch.table;
  }
}

// Upgraded curve values never fall below -0.05, however far below the
// old curve went.
TEST_F(SceneUpgrade, UpgradedFireCurveValuesStopAtMinusFiveHundredths) {
  c->setInt("fire_opacity_mode", 2);
  c->setInt("earg", 1);
  c->setFloat("etmult", 50000);
  table("epower_f", {{0.1f, -0.5f, 0}, {0.2f, -0.5f, 0}, {0.3f, -0.04f, 0}});
  load(14);
  ASSERT_GE(c->getCount("epower_f.epower_f_v"), 1);
  EXPECT_FLOAT_EQ(c->getFloat("epower_f.epower_f_v", 0, 0), -0.05f);
}

TEST_F(SceneUpgrade, ALegacyCurveBecomesOrderedKeyTriplets) {
  for (unsigned flags : {0x10u, 0x4u, 0x40u, 0x20u}) {
    table("transp_v", {{0, 0, 0}, {0.3f, 1, 0}, {0.35f, 0.2f, 0}, {1, 0.5f, 0}});
    c->convertLegacyCurve("transp_v", flags);
    ASSERT_EQ(c->getCount("transp_v"), 12) << flags;
    const float keys[4][2] = {{0, 0}, {0.3f, 1}, {0.35f, 0.2f}, {1, 0.5f}};
    for (int i = 0; i < 4; i++) {
      EXPECT_FLOAT_EQ(element("transp_v", 3 * i + 1).x, keys[i][0]) << flags;
      EXPECT_FLOAT_EQ(element("transp_v", 3 * i + 1).y, keys[i][1]) << flags;
      // Handles around their key, not past the neighbours.
      const float in = element("transp_v", 3 * i).x, out = element("transp_v", 3 * i + 2).x;
      EXPECT_LE(in, keys[i][0]) << flags << " " << i;
      EXPECT_GE(out, keys[i][0]) << flags << " " << i;
      if (i > 0) {
        EXPECT_GE(in, keys[i - 1][0]) << flags << " " << i;
      }
      if (i < 3) {
        EXPECT_LE(out, keys[i + 1][0]) << flags << " " << i;
      }
    }
    if (flags == 0x20) {
      EXPECT_FLOAT_EQ(element("transp_v", 0).y, 0);
      EXPECT_FLOAT_EQ(element("transp_v", 11).y, 0.5f);
    }
  }
  // The slope handles: 0.4 of the spline's slope at the key.
  table("transp_v", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}});
  c->convertLegacyCurve("transp_v", 0);
  EXPECT_NEAR(element("transp_v", 5).x, 1.4f, 1e-6f);
  EXPECT_NEAR(element("transp_v", 3).y, 0.6f, 1e-6f);
  c->setCount("transp_v", 0);
  c->convertLegacyCurve("transp_v", 0);
  EXPECT_EQ(c->getCount("transp_v"), 0);
}

TEST_F(SceneUpgrade, AnOldFirePowerCurveGetsItsHandlesOnItsLogarithmicAxis) {
  // Keys a decade apart each: a straight line on the power axis the curve
  // was drawn on, whose handles are a fifth of a step of x and 0.8 of a
  // decade either side of the middle key (on a linear axis the in-handle
  // would fall far below zero).
  table("epower_t", {{0, 0.01f, 0}, {0.5f, 1, 0}, {1, 100, 0}});
  c->convertLegacyCurve("epower_t", 0x10);
  ASSERT_EQ(c->getCount("epower_t"), 9);
  EXPECT_NEAR(element("epower_t", 4).y, 1.0f, 1e-5f);
  EXPECT_NEAR(element("epower_t", 3).x, 0.3f, 1e-5f);
  EXPECT_NEAR(element("epower_t", 5).x, 0.7f, 1e-5f);
  EXPECT_NEAR(element("epower_t", 3).y, std::pow(10.0f, -0.8f), 1e-4f);
  EXPECT_NEAR(element("epower_t", 5).y, std::pow(10.0f, 0.8f), 1e-3f);
  for (int i = 0; i < 9; i++) EXPECT_GT(element("epower_t", i).y, 0.0f) << i;
  // A zero power has no place on the axis: it keeps its value with flat
  // handles, and the others stay finite.
  table("epower_t", {{0, 0, 0}, {0.5f, 1, 0}, {1, 100, 0}});
  c->convertLegacyCurve("epower_t", 0x10);
  for (int i = 0; i < 9; i++) {
    EXPECT_TRUE(std::isfinite(element("epower_t", i).y)) << i;
    EXPECT_GE(element("epower_t", i).y, 0.0f) << i;
  }
  for (int i = 0; i < 3; i++) EXPECT_EQ(element("epower_t", i).y, 0.0f) << i;
  EXPECT_EQ(element("epower_t", 4).y, 1.0f);
}

TEST_F(SceneUpgrade, ThePresentVersionRunsNoStepAndTheLevelFaceFollowsSarg) {
  c->setInt("lights", 0);
  c->setFloat("subred", 0.8f);
  load(29);
  EXPECT_EQ(c->getInt("lights", 0), 0);
  EXPECT_FLOAT_EQ(c->getFloat("subred", 0), 0.8f);
  // "sarg" 1 to 3 shows "surflevel_v"; a new "surflevel" goes only there.
  c->setInt("sarg", 1);
  c->setFloat("surflevel_v", 42);
  c->setFloat("surflevel_t", 7);
  c->setInt("sarg", 3);
  EXPECT_FLOAT_EQ(c->getFloat("surflevel", 0), 42);
  c->setFloat("surflevel", 5);
  EXPECT_FLOAT_EQ(c->getFloat("surflevel_v", 0), 5);
  EXPECT_FLOAT_EQ(c->getFloat("surflevel_t", 0), 7);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

// Version 23 stops the probabilistic rendering of the scene's grid
// atmospheric ("prob_rend", parameter 1); a later file keeps its choice.
TEST_F(SceneUpgrade, Version23TurnsTheAtmosphericsProbabilisticRenderingOff) {
  const struct {
    int version;
    int probRend;
  } cases[] = {{22, 0}, {23, 1}, {kFormatVersion, 1}, {1, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.version);
    clearAtmospherics();
    GridAtmos* atmos = findGridAtmosphere(true);
    ASSERT_NE(atmos, nullptr);
    IParamBlock2* pb = atmos->GetParamBlock(0);
    ASSERT_NE(pb, nullptr);
    pb->SetValue(kAtmosProbRend, 0, 1);
    pb->SetValue(kAtmosProbSamples, 0, 33);
    load(k.version);
    EXPECT_EQ(findGridAtmosphere(false), atmos) << "the scene's own, none made";
    EXPECT_EQ(pb->GetInt(kAtmosProbRend, 0), k.probRend);
    EXPECT_EQ(pb->GetInt(kAtmosProbSamples, 0), 33) << "only the switch";
  }
  // A scene without one: the post-load's own atmospheric renders without.
  clearAtmospherics();
  load(22);
  GridAtmos* made = findGridAtmosphere(false);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetParamBlock(0)->GetInt(kAtmosProbRend, 0), 0);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
