// The IES light in the host: its file through the host's resolution and
// what it takes from it, the opening override, the viewport light state
// and proxy, the target node and the photometric web.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ies_test_support.h"
#include "krender/log.h"
#include "kutils/spectrum.h"
#include "lightchunks.h"
#include "max/core/notify.h"
#include "max/io/assetmanagement.h"
#include "max/shading/viewportshading.h"

namespace KaloIESLight {
namespace {

using testing::LightOnNode;

TEST(IESHost, AFileSetsPowerOnceAndTheButtonShowsItsName) {
  LightOnNode l;
  EXPECT_EQ(std::u16string(l.light->fileButtonText().data()), u"None");
  EXPECT_EQ(l.light->pblock->GetFloat(kPower, 0), 1700.0f);
  IESFiles::FileDesc s;
  s.lumensPerLamp = 1234.0f;
  const std::string a = l.useProfile(s, "lights/desk.lamp.ies");
  EXPECT_TRUE(l.light->fileLoaded);
  EXPECT_FALSE(l.light->loadFailed);
  EXPECT_EQ(l.light->fileBaseName, u"desk.lamp.ies");
  EXPECT_EQ(std::u16string(l.light->fileButtonText().data()), u"desk");
  EXPECT_EQ(l.light->pblock->GetFloat(kPower, 0), 1234.0f);
  // The same name in another folder (written the Windows way) reloads but
  // keeps the power the user may have set.
  l.light->pblock->SetValue(kPower, 0, 99.0f);
  s.lumensPerLamp = 500.0f;
  const std::string b = l.dir.write("other/desk.lamp.ies", IESFiles::text(s));
  std::string windows = b;
  for (char& c : windows)
    if (c == '/') c = '\\';
  l.light->pblock->SetValue(kIesFile, 0, MSTR::FromUTF8(windows.c_str()));
  EXPECT_EQ(l.light->profile.getLumens(), 500.0f) << "reloaded";
  EXPECT_EQ(l.light->pblock->GetFloat(kPower, 0), 99.0f);
  // A damaged file fails, keeps power, and zeroes the file's opening.
  const std::string bad = l.dir.write("bad.ies", "TILT=NONE\n1 2");
  l.light->pblock->SetValue(kIesFile, 0, MSTR::FromUTF8(bad.c_str()));
  EXPECT_TRUE(l.light->loadFailed);
  EXPECT_EQ(l.light->pblock->GetFloat(kPower, 0), 99.0f);
  EXPECT_EQ(l.light->fileDimensions.x, 0.0f);
  // A file the host cannot find is not read at all.
  l.light->pblock->SetValue(kIesFile, 0, u"/nowhere/at/all.ies");
  EXPECT_FALSE(l.light->fileLoaded);
  EXPECT_FALSE(l.light->loadFailed);
}

// A file the light cannot use is named in the render's log with the reason:
// the light renders without its profile, never silently.
TEST(IESHost, ARefusedOrMissingFileIsNamedInTheRendersLog) {
  KUtils::KaloLog log;
  log.setEchoLevel(-1);
  KUtils::setKaloProgressCallback(&log);
  LightOnNode l;
  const std::string bad = l.dir.write("bad.ies", "TILT=NONE\n1 2");
  l.light->pblock->SetValue(kIesFile, 0, MSTR::FromUTF8(bad.c_str()));
  EXPECT_TRUE(l.light->loadFailed);
  std::string refused, missing;
  for (const auto& m : log.messages())
    if (m.text.find("is refused") != std::string::npos) refused = m.text;
  EXPECT_EQ(refused.rfind("IES file \"" + bad + "\" is refused: ", 0), 0u) << refused;
  EXPECT_GT(refused.size(), ("IES file \"" + bad + "\" is refused: ").size());  // and why
  log.clear();
  l.light->pblock->SetValue(kIesFile, 0, u"/nowhere/at/all.ies");
  for (const auto& m : log.messages())
    if (m.text.find("cannot be found") != std::string::npos) missing = m.text;
  EXPECT_EQ(missing, "IES file \"/nowhere/at/all.ies\" cannot be found: the light renders without its profile");
  KUtils::setKaloProgressCallback(nullptr);
}

// Records what an enumeration reports; with `repath` set, re-paths each
// accessor it is given as the asset tracker would.
struct AssetRecorder : AssetEnumCallback {
  std::vector<std::pair<std::string, int>> paths;
  int accessors = 0;
  MSTR repath;
  bool repathTaken = false;
  void RecordAsset(const MCHAR* path, int type) override { paths.push_back({MSTR(path).ToUTF8(), type}); }
  void RecordAsset(MaxSDK::AssetManagement::IAssetAccessor& a) override {
    ++accessors;
    paths.push_back({a.GetAsset().GetFileName().ToUTF8(), int(a.GetAssetType())});
    if (repath.Length()) repathTaken = a.SetAsset(MaxSDK::AssetManagement::AssetUser(repath, a.GetAssetType()));
  }
};

TEST(IESHost, TheFileIsAnAssetAndARepathDuringTheWalkKeepsThePower) {
  LightOnNode l;
  {
    AssetRecorder none;
    l.light->EnumAuxFiles(none, FILE_ENUM_ACCESSOR_INTERFACE);
    EXPECT_TRUE(none.paths.empty()) << "no file, no asset";
  }
  IESFiles::FileDesc s;
  s.lumensPerLamp = 1234.0f;
  const std::string path = l.useProfile(s, "lights/desk.ies");
  l.light->pblock->SetValue(kPower, 0, 99.0f);

  AssetRecorder byPath;
  l.light->EnumAuxFiles(byPath, 0);
  EXPECT_EQ(byPath.accessors, 0);
  ASSERT_EQ(byPath.paths.size(), 1u);
  EXPECT_EQ(byPath.paths[0], std::make_pair(path, 3));

  // The tracker moves the file to another name: it is read, power stays.
  s.lumensPerLamp = 500.0f;
  const std::string moved = l.dir.write("moved/hall.ies", IESFiles::text(s));
  AssetRecorder tracker;
  tracker.repath = MSTR::FromUTF8(moved.c_str());
  l.light->EnumAuxFiles(tracker, FILE_ENUM_ACCESSOR_INTERFACE);
  EXPECT_EQ(tracker.accessors, 1);
  ASSERT_EQ(tracker.paths.size(), 1u);
  EXPECT_EQ(tracker.paths[0], std::make_pair(path, 3));
  EXPECT_TRUE(tracker.repathTaken);
  EXPECT_EQ(std::string(MSTR(l.light->pblock->GetStr(kIesFile, 0)).ToUTF8()), moved);
  EXPECT_EQ(l.light->profile.getLumens(), 500.0f) << "reloaded";
  EXPECT_EQ(l.light->fileBaseName, u"hall.ies");
  EXPECT_EQ(l.light->pblock->GetFloat(kPower, 0), 99.0f);
  EXPECT_EQ(l.light->enumeratingAssets, 0);

  // Outside the walk a new name sets the power again.
  s.lumensPerLamp = 700.0f;
  l.useProfile(s, "lamp.ies");
  EXPECT_EQ(l.light->pblock->GetFloat(kPower, 0), 700.0f);
}

TEST(IESHost, OverridingTheOpeningAndGivingItBack) {
  LightOnNode l;
  testing::MetreUnits cm(0.01f);
  IESFiles::FileDesc s;
  s.header = {"IESNA:LM-63-2002"};
  s.width = 0.3f;
  s.length = 0.2f;
  l.useProfile(s);
  ASSERT_EQ(l.light->profile.getShapeCode(), 1);
  l.light->pblock->SetValue(kShape, 0, 3);
  l.light->pblock->SetValue(kDiameter, 0, 50.0f);
  l.light->pblock->SetValue(kOverrideShape, 0, TRUE);
  EXPECT_FLOAT_EQ(l.light->profile.width, -0.5f);
  EXPECT_FLOAT_EQ(l.light->profile.length, 0.0f);
  EXPECT_FLOAT_EQ(l.light->profile.height, -0.5f);
  EXPECT_EQ(l.light->profile.getShapeCode(), 3);
  l.light->pblock->SetValue(kOverrideShape, 0, FALSE);
  EXPECT_FLOAT_EQ(l.light->profile.width, 0.3f);
  EXPECT_FLOAT_EQ(l.light->profile.length, 0.2f);
  EXPECT_EQ(l.light->profile.getShapeCode(), 1);
}

TEST(IESHost, ViewportStateWithoutProxyIsAnOmniOfThePower) {
  LightOnNode l;
  l.light->pblock->SetValue(kEnableViewportShading, 0, FALSE);
  EXPECT_EQ(l.light->proxyLight, nullptr);
  l.light->pblock->SetValue(kColor, 0, ::Color(0.5f, 1.0f, 1.5f));
  LightState ls;
  Interval v = FOREVER;
  ASSERT_EQ(l.light->EvalLightState(0, v, &ls), REF_SUCCEED);
  EXPECT_EQ(ls.type, OMNI_LGT);
  EXPECT_NEAR(ls.intens, 0.0901878f, 1e-6f);
  EXPECT_FLOAT_EQ(ls.color.r, 0.5f);
  EXPECT_FLOAT_EQ(ls.color.b, 1.5f);
  EXPECT_EQ(ls.useAtten, FALSE);
  EXPECT_EQ(ls.attenEnd, 1e20f);
  EXPECT_EQ(ls.nearAttenStart, 1.0f);
  l.light->SetUseLight(FALSE);
  l.light->EvalLightState(0, v, &ls);
  EXPECT_EQ(ls.intens, 0.0f);
  EXPECT_EQ(ls.color.g, 0.0f);
}

TEST(IESHost, TheProxyMirrorsTheLight) {
  // The legacy viewport: the proxy follows enable_viewport_shading at once
  // (the retained-mode viewport's clone is IESProxy's).
  hostdriver::SetDisplayManager(hostdriver::DisplayManagerState::Legacy);
  struct Restore {
    ~Restore() { hostdriver::SetDisplayManager(hostdriver::DisplayManagerState::RetainedMode); }
  } restore;
  LightOnNode l;
  l.light->updateViewportProxy(true);
  LightscapeLight* p = l.light->proxyLight;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ClassID(), PHOTOMETRIC_LIGHT_CLASS_ID);
  EXPECT_EQ(p->GetDistribution(), LightscapeLight::WEB_DIST);
  EXPECT_EQ(p->GetIntensityType(), LightscapeLight::LUMENS);
  EXPECT_TRUE(p->GetUseKelvin());
  l.light->SetTDist(0, 100.0f);
  EXPECT_EQ(l.light->pblock->GetFloat(kTargetDistance, 0), 100.0f);
  Interval v = FOREVER;
  EXPECT_EQ(p->GetTDist(0, v), -100.0f);
  l.light->pblock->SetValue(kPower, 0, 800.0f);
  EXPECT_EQ(p->GetIntensity(0, v), 800.0f);
  l.light->pblock->SetValue(kRotationZ, 0, 30.0f);
  EXPECT_EQ(p->GetWebRotateZ(), 30.0f);
  l.light->pblock->SetValue(kCastShadows, 0, FALSE);
  EXPECT_FALSE(p->GetShadow());
  const std::string path = l.useProfile(IESFiles::FileDesc());
  EXPECT_EQ(std::string(MSTR(p->GetWebFileName()).ToUTF8()), path);
  // Viewport shading off: the proxy goes.
  l.light->pblock->SetValue(kEnableViewportShading, 0, FALSE);
  EXPECT_EQ(l.light->proxyLight, nullptr);
  l.light->pblock->SetValue(kEnableViewportShading, 0, TRUE);
  ASSERT_NE(l.light->proxyLight, nullptr);
  EXPECT_EQ(l.light->pblock->GetFloat(kPower, 0), 1000.0f) << "the new file set the power";
  EXPECT_EQ(l.light->proxyLight->GetIntensity(0, v), 1000.0f);
}

TEST(IESHost, TargetedLightsGetATargetNodeDownTheirZAxis) {
  LightOnNode l;
  l.light->pblock->SetValue(kTargeted, 0, FALSE);
  EXPECT_EQ(l.node->GetTarget(), nullptr);
  l.place(Point3(10, 20, 30));
  l.light->pblock->SetValue(kTargeted, 0, TRUE);
  INode* t = l.node->GetTarget();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::u16string(t->GetName()), u"IES001.Target");
  EXPECT_TRUE(t->IsTarget());
  const Point3 p = t->GetNodeTM(0).GetTrans();
  EXPECT_NEAR(p.x, 10.0f, 1e-4f);
  EXPECT_NEAR(p.y, 20.0f, 1e-4f);
  EXPECT_NEAR(p.z, -170.0f, 1e-3f);
  // The light looks at it: its -Z points at the target.
  const Point3 z = l.node->GetNodeTM(0).GetRow(2);
  EXPECT_NEAR(z.z, 1.0f, 1e-5f);
  // Moved and freed: the distance between the two becomes the target
  // distance, and the target node is gone.
  t->SetNodeTM(0, TransMatrix(Point3(10, 20, -20)));
  l.light->pblock->SetValue(kTargeted, 0, FALSE);
  EXPECT_EQ(l.node->GetTarget(), nullptr);
  EXPECT_NEAR(l.light->pblock->GetFloat(kTargetDistance, 0), 50.0f, 1e-3f);
  EXPECT_NEAR(l.node->GetNodeTM(0).GetTrans().z, 30.0f, 1e-4f);
}

TEST(IESWeb, MeshOf361VerticesAnd684FacesScaledToTheScreen) {
  LightOnNode l;
  IESFiles::FileDesc s;
  s.vertical = IESFiles::range(0, 90, 9);
  s.candela.assign(10, 300.0f);
  l.useProfile(s);
  l.light->buildWebMesh();
  Mesh& m = l.light->webMesh;
  ASSERT_EQ(m.getNumVerts(), 361);
  ASSERT_EQ(m.getNumFaces(), 684);
  EXPECT_EQ(m.faces[0].getVert(0), 0u);
  EXPECT_EQ(m.faces[0].getVert(1), 19u);
  EXPECT_EQ(m.faces[0].getVert(2), 1u);
  EXPECT_EQ(m.faces[1].getVert(0), 1u);
  EXPECT_EQ(m.faces[1].getVert(2), 20u);
  EXPECT_EQ(m.faces[0].getEdgeVis(1), EDGE_INVIS);
  // The last pair of a column joins the bottom ring to the top one.
  EXPECT_EQ(m.faces[37].getVert(2), 0u + 19u);
  // A profile of constant candela is a sphere of radius c / pi.
  for (int i = 0; i < 361; i++) {
    const Point3 v = m.getVert(i);
    ASSERT_NEAR(Length(v), 300.0f / float(M_PI), 1e-2f) << i;
  }
  const Box3 b = m.getBoundingBox();
  EXPECT_NEAR(l.light->webMeshScale, 0.05f / Length(b.pmax - b.pmin), 1e-7f);
}

TEST(IESWeb, TablesWithoutRangeStayInsideTheirTables) {
  // One vertical angle, or equal ones; several equal planes: finite
  // vertices, no read outside the tables.
  for (int vertical : {1, 4}) {
    LightOnNode l;
    IESFiles::FileDesc s;
    s.vertical.assign(size_t(vertical), 45.0f);
    s.horizontal.assign(3, 10.0f);
    s.candela.assign(size_t(vertical * 3), 100.0f);
    l.useProfile(s);
    ASSERT_FALSE(l.light->loadFailed);
    l.light->buildWebMesh();
    for (int i = 0; i < 361; i++) {
      const Point3 v = l.light->webMesh.getVert(i);
      ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << vertical << " " << i;
    }
  }
}

TEST(IESHost, IntensityValueShowsCandelaWhenAsked) {
  LightOnNode l;
  IESFiles::FileDesc s;
  s.candela = {400.0f, 200.0f, 100.0f};
  s.lumensPerLamp = 2000.0f;
  l.useProfile(s);
  l.light->pblock->SetValue(kPower, 0, 1000.0f);
  EXPECT_FLOAT_EQ(l.light->pblock->GetFloat(kIntensityValue, 0), 1000.0f);
  l.light->pblock->SetValue(kIntensityType, 0, 1);
  EXPECT_FLOAT_EQ(l.light->pblock->GetFloat(kIntensityValue, 0), 1000.0f * 400.0f / 2000.0f);
  l.light->pblock->SetValue(kIntensityValue, 0, 100.0f);
  EXPECT_FLOAT_EQ(l.light->pblock->GetFloat(kPower, 0), 100.0f * 2000.0f / 400.0f);
}

}  // namespace
}  // namespace KaloIESLight

namespace KaloIESLight {
namespace {

TEST(IESHost, ColourFromTemperatureIsTheNormalisedBlackBody) {
  testing::LightOnNode l;
  l.light->updateViewportProxy(true);
  l.light->pblock->SetValue(kColorTemperature, 0, 6500.0f);
  l.light->pblock->SetValue(kColorMode, 0, 1);
  const ::Color c = l.light->pblock->GetColor(kColor, 0);
  const KUtils::Color b = KUtils::blackbodyToRGB(6500.0f, 1);
  const float m = std::max(b.r, std::max(b.g, b.b));
  EXPECT_FLOAT_EQ(std::max(c.r, std::max(c.g, c.b)), 1.0f);
  EXPECT_FLOAT_EQ(c.r, b.r / m);
  EXPECT_FLOAT_EQ(c.b, b.b / m);
  // A warmer lamp: red leads.
  l.light->pblock->SetValue(kColorTemperature, 0, 2700.0f);
  const ::Color w = l.light->pblock->GetColor(kColor, 0);
  EXPECT_FLOAT_EQ(w.r, 1.0f);
  EXPECT_LT(w.b, 0.7f);
  // The proxy takes the temperature and a white filter.
  ASSERT_NE(l.light->proxyLight, nullptr);
  Interval v = FOREVER;
  EXPECT_EQ(l.light->proxyLight->GetKelvin(0, v), 2700.0f);
  // In colour mode the temperature changes nothing.
  l.light->pblock->SetValue(kColorMode, 0, 0);
  l.light->pblock->SetValue(kColorTemperature, 0, 9000.0f);
  EXPECT_FLOAT_EQ(l.light->pblock->GetColor(kColor, 0).b, w.b);
}

TEST(IESHost, AUnitsChangeReachesAnOverriddenOpening) {
  testing::LightOnNode l;
  l.light->pblock->SetValue(kShape, 0, 2);
  l.light->pblock->SetValue(kDiameter, 0, 10.0f);
  l.light->pblock->SetValue(kOverrideShape, 0, TRUE);
  EXPECT_FLOAT_EQ(l.light->profile.width, -10.0f);
  testing::MetreUnits cm(0.01f);
  BroadcastNotification(kUnitsChangeNotification);
  EXPECT_FLOAT_EQ(l.light->profile.width, -0.1f);
}

TEST(IESHost, AnOlderScenesNameTableBecomesTheListAndACutOneIsLeftOut) {
  KaloMaterialsTesting::expectOldNameTableLoadedAndCutOneLeftOut(&KaloIES::sceneValue, u"IESOldListNode");
}

TEST(IESHost, TheSceneKeepsTheListAndTheValueAndRefusesAShortValue) {
  KaloMaterialsTesting::expectSceneValueKeptAndShortOneRefused(&KaloIES::sceneValue);
}

}  // namespace
}  // namespace KaloIESLight

namespace KaloIESLight {
namespace {

// The host light interface's kind and switches, as the light scaffold
// answers them from the block: a point light with the renderer's shadows,
// its bias (at the time given) and both switches in the block, on where
// there is no block.
TEST(IESHost, KindAndSwitchesComeFromTheBlock) {
  testing::LightOnNode l;
  KaloIES& light = *l.light;
  EXPECT_EQ(light.Type(), OMNI_LIGHT);
  EXPECT_FALSE(light.IsSpot());
  EXPECT_FALSE(light.IsDir());
  EXPECT_EQ(light.GetSpotShape(), 0);
  EXPECT_EQ(light.GetOvershoot(), 0);
  EXPECT_EQ(light.GetShadow(), 1);
  EXPECT_EQ(light.GetShadowType(), 0xffff);
  Interval v = FOREVER;
  light.SetRayBias(0, 0.75f);
  EXPECT_EQ(light.pblock->GetFloat(kShadowBias, 0), 0.75f);
  EXPECT_EQ(light.GetRayBias(0, v), 0.75f);
  struct Switch {
    ParamID id;
    void (KaloIES::*set)(BOOL);
    BOOL (KaloIES::*get)();
  } switches[] = {{kAffectDiffuse, &KaloIES::SetAffectDiffuse, &KaloIES::GetAffectDiffuse},
                  {kAffectSpecular, &KaloIES::SetAffectSpecular, &KaloIES::GetAffectSpecular}};
  for (const Switch& s : switches) {
    (light.*s.set)(FALSE);
    EXPECT_EQ(light.pblock->GetInt(s.id, 0), FALSE) << s.id;
    EXPECT_FALSE((light.*s.get)()) << s.id;
    (light.*s.set)(5);
    EXPECT_EQ(light.pblock->GetInt(s.id, 0), TRUE) << "any non-zero switch is on: " << s.id;
  }
  IParamBlock2* block = light.pblock;
  light.pblock = nullptr;
  EXPECT_TRUE(light.GetAffectDiffuse());
  EXPECT_TRUE(light.GetAffectSpecular());
  EXPECT_EQ(light.GetRayBias(0, v), 0.0f);
  EXPECT_TRUE(light.GetUseLight());
  light.pblock = block;
}

}  // namespace
}  // namespace KaloIESLight
