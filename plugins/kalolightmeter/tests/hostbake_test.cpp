// kalo-test: threads
// The light meter measured through the host's render to texture with the
// Kalo renderer itself: under one point light every grid point reads the
// physical scale times I cos(theta) / d^2, with no indirect light, the
// light's direction, and no daylight once the light is off; the scene is
// left as it was. Under a uniform sky of radiance 1 (a sky texture of the
// sky's class that is white only as the overcast model) the daylight bake
// sees an irradiance of pi.
#include <cmath>
#include <functional>

#include "gtest/gtest.h"
#include "krender/kalolight.h"
#include "krender/rendererclass.h"
#include "lightmeter.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/shading/imtl.h"

namespace KaloLightMeter {
namespace {

// Runs two whole measurements in a host scene with the renderer registered and compares the result
// lists with values worked out by hand. Each test registers the classes it needs, creates a meter
// and a light, calls calculate, reads the block, then deletes its nodes before the renderer is
// unregistered. The count of all nodes below the root, taken before and after, shows whether a
// measurement left one behind. The second test adds a sky texture class of its own, whose instance
// counter shows whether a sky outlived the measurement.
int nodesUnderRoot() {
  int n = 0;
  std::function<void(INode*)> walk = [&](INode* x) {
    for (int i = 0; i < x->NumberOfChildren(); i++) {
      n++;
      walk(x->GetChildNode(i));
    }
  };
  walk(GetCOREInterface()->GetRootNode());
  return n;
}

TEST(LightMeterHostBake, APointLightReadsIntensityTimesCosineOverDistanceSquaredAtEveryPoint) {
  ClassDirectory& dir = ClassDirectory::GetInstance();
  // Both tests register the meter and the plane and neither removes them, so whichever runs second
  // finds them present.
  if (!dir.FindClass(HELPER_CLASS_ID, kMeterClassId)) dir.AddClass(lightMeterClassDesc(), MSTR(u"kalolightmeter"));
  if (!dir.FindClass(GEOMOBJECT_CLASS_ID, kPlaneClassId)) dir.AddClass(rendPlaneClassDesc(), MSTR(u"kalolightmeter"));
  ASSERT_TRUE(KUtils::RegisterKaloRenderer());
  Interface* ip = GetCOREInterface();
  {
    // The sides differ in both points and extent, so swapping rows with columns or width with
    // length would give wrong readings. The steps are 2 along x and 1 along y.
    constexpr int w = 3, l = 4;
    constexpr float W = 4.0f, L = 3.0f;
    // Create returns a void pointer, and a cast from that adjusts nothing. It is therefore read as
    // Animatable first and then cast down one class at a time.
    auto* meter = static_cast<LightMeter*>(
        static_cast<KaloComponents::CBaseComponent*>(static_cast<Animatable*>(lightMeterClassDesc()->Create(FALSE))));
    meter->pblock2->SetValue(kWsegs, 0, w);
    meter->pblock2->SetValue(kLsegs, 0, l);
    meter->pblock2->SetValue(kWidth, 0, W);
    meter->pblock2->SetValue(kLength, 0, L);
    INode* meterNode = ip->CreateObjectNode(meter);
    meterNode->SetName(u"Meter");
    Matrix3 at;
    at.IdentityMatrix();
    // A shift with no rotation: the grid still faces +z, and a point's world position is gridPoint
    // plus this offset.
    at.SetTrans(Point3(1.0f, 2.0f, 0.5f));
    meterNode->SetNodeTM(0, at);

    auto* light = dynamic_cast<LightObject*>(
        static_cast<Animatable*>(ip->CreateInstance(LIGHT_CLASS_ID, KUtils::KALO_LIGHT_CLASS_ID)));
    ASSERT_NE(light, nullptr);
    const float intensity = 8.0f;
    light->SetIntensity(0, intensity);
    INode* lightNode = ip->CreateObjectNode(light);
    // Lies 2.4 above the grid and off its centre, so distance and angle vary from point to point.
    const Point3 lightAt(1.6f, 1.7f, 2.9f);
    Matrix3 lt;
    lt.IdentityMatrix();
    lt.SetTrans(lightAt);
    lightNode->SetNodeTM(0, lt);
    // Gives the measurement a selection to preserve, which is checked at the end.
    ip->SelectNode(lightNode, 1);
    // Taken once the meter and light nodes exist, so only nodes left by the measurement can change
    // it.
    const int nodesBefore = nodesUnderRoot();

    meter->calculate(meterNode);

    IParamBlock2* pb = meter->pblock2;
    // Stops the test on a wrong length, before the loop reads the lists by index.
    for (ParamID id : {kTotal, kDirect, kIndirect, kDaylight, kTotalDir, kDirectDir, kIndirectDir})
      ASSERT_EQ(pb->Count(id), w * l) << id;
    for (int i = 0; i < w * l; i++) {
      const Point3 p = gridPoint(i, w, l, W, L) + Point3(1.0f, 2.0f, 0.5f);
      const Point3 to = lightAt - p;
      const float d2 = DotProd(to, to);
      // Intensity times the cosine over the squared distance. Point 7 lies at (1, 2.5, 0.5), so
      // the light is (0.6, -0.8, 2.4) away, d2 is 6.76 and the distance 2.6. That gives 8 * (2.4 /
      // 2.6) / 6.76, about 1.092, and an expected reading near 1638.6.
      const float e = intensity * (to.z / std::sqrt(d2)) / d2;
      EXPECT_NEAR(pb->GetFloat(kDirect, 0, i), 1500.0f * e, 2e-3f * 1500.0f * e) << i;
      EXPECT_NEAR(pb->GetFloat(kTotal, 0, i), pb->GetFloat(kDirect, 0, i), 1e-3f * 1500.0f * e) << i;
      EXPECT_NEAR(pb->GetFloat(kIndirect, 0, i), 0.0f, 1e-3f * 1500.0f * e) << i;
      // Every light off: no daylight without a sky.
      EXPECT_EQ(pb->GetFloat(kDaylight, 0, i), 0.0f) << i;
      const Point3 towards = Normalize(to), measured = pb->GetPoint3(kDirectDir, 0, i);
      // A dot product of 1 with the unit vector towards the light confirms the measured direction.
      EXPECT_NEAR(DotProd(measured, towards), 1.0f, 1e-3f) << i;
    }
    // The scene as it was: the light on, the plane gone, the light node
    // selected alone, undo recording on.
    EXPECT_TRUE(light->GetUseLight());
    EXPECT_EQ(nodesUnderRoot(), nodesBefore);
    // Has to hold before the first selected node is read on the next line.
    ASSERT_EQ(ip->GetSelNodeCount(), 1);
    EXPECT_EQ(ip->GetSelNode(0), lightNode);
    EXPECT_FALSE(theHold.IsSuspended());
    ip->ClearNodeSelection(FALSE);
    lightNode->Delete(0, FALSE);
    meterNode->Delete(0, FALSE);
  }
  KUtils::UnregisterKaloRenderer();
}

// The sky texture's class: white everywhere as model 2, black otherwise.
int skiesAlive = 0;
constexpr ParamID kSkyManual = 0, kSkyModel = 1;
class TestSky;
// Declared ahead because the texture's constructor needs the descriptor, while the descriptor's
// Create needs the finished texture class.
ClassDesc2* testSkyDesc();
class TestSky : public Texmap {
 public:
  TestSky() {
    skiesAlive++;
    testSkyDesc()->MakeAutoParamBlocks(this);
  }
  // Lets go of the parameter block as well, as a reference maker must before it goes away.
  ~TestSky() override {
    skiesAlive--;
    DeleteAllRefs();
  }
  ::AColor EvalColor(ShadeContext&) override {
    // White needs both model 2 and the manual flag. The defaults are 3 and 0, so a sky on which
    // nobody sets them stays black and the daylight check would fail.
    const float v = pb && pb->GetInt(kSkyModel, 0) == 2 && pb->GetInt(kSkyManual, 0) ? 1.0f : 0.0f;
    return ::AColor(v, v, v, 1.0f);
  }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  Class_ID ClassID() override { return kSkyClassId; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pb : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pb = static_cast<IParamBlock2*>(t);
  }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pb : nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  IParamBlock2* pb = nullptr;
};
class TestSkyDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  // Converted to Animatable before it becomes a void pointer, which is the type callers cast it
  // back to.
  void* Create(BOOL) override { return static_cast<Animatable*>(new TestSky()); }
  const MCHAR* ClassName() override { return u"TestSky"; }
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  Class_ID ClassID() override { return kSkyClassId; }
  const MCHAR* Category() override { return u""; }
};
// Both objects are made on the first call, the descriptor first because the block takes its
// address. Later calls return the same descriptor.
ClassDesc2* testSkyDesc() {
  static TestSkyDesc desc;
  static ParamBlockDesc2 block(0, u"sky", 0, &desc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
    d.param<TYPE_BOOL>(kSkyManual, u"manual_sun_node", 0, 0).def(0);
    d.param<TYPE_INT>(kSkyModel, u"sky_model", 0, 0).def(3);
  });
  return &desc;
}

TEST(LightMeterHostBake, UnderAUniformOvercastSkyTheDaylightFactorIsThatOfAnIrradianceOfPi) {
  ClassDirectory& dir = ClassDirectory::GetInstance();
  if (!dir.FindClass(HELPER_CLASS_ID, kMeterClassId)) dir.AddClass(lightMeterClassDesc(), MSTR(u"kalolightmeter"));
  if (!dir.FindClass(GEOMOBJECT_CLASS_ID, kPlaneClassId)) dir.AddClass(rendPlaneClassDesc(), MSTR(u"kalolightmeter"));
  ASSERT_TRUE(KUtils::RegisterKaloRenderer());
  // Registered under kSkyClassId, so a sky created by that id is this texture. There is no check
  // for an earlier entry because the test removes the class at its end.
  ASSERT_TRUE(dir.AddClass(testSkyDesc(), MSTR(u"testsky")));
  Interface* ip = GetCOREInterface();
  {
    auto* meter = static_cast<LightMeter*>(
        static_cast<KaloComponents::CBaseComponent*>(static_cast<Animatable*>(lightMeterClassDesc()->Create(FALSE))));
    meter->pblock2->SetValue(kWsegs, 0, 2);
    meter->pblock2->SetValue(kLsegs, 0, 3);
    meter->pblock2->SetValue(kWidth, 0, 2.0f);
    meter->pblock2->SetValue(kLength, 0, 2.0f);
    INode* meterNode = ip->CreateObjectNode(meter);
    auto* light = dynamic_cast<LightObject*>(
        static_cast<Animatable*>(ip->CreateInstance(LIGHT_CLASS_ID, KUtils::KALO_LIGHT_CLASS_ID)));
    ASSERT_NE(light, nullptr);
    // Strong enough to show if it stayed on for the daylight bake: at a corner it would add 50 *
    // (1 / 1.732) / 3, about 9.6, to the sky's 3.14.
    light->SetIntensity(0, 50.0f);
    INode* lightNode = ip->CreateObjectNode(light);
    Matrix3 lt;
    lt.IdentityMatrix();
    lt.SetTrans(Point3(0.0f, 0.0f, 1.0f));
    lightNode->SetNodeTM(0, lt);

    meter->calculate(meterNode);
    IParamBlock2* pb = meter->pblock2;
    ASSERT_EQ(pb->Count(kDaylight), 6);
    const float pi = 3.14159265f;
    for (int i = 0; i < 6; i++) {
      // The expected value comes to 6 pi, about 18.85, with one percent of tolerance.
      EXPECT_NEAR(pb->GetFloat(kDaylight, 0, i), 100.0f * 500.0f * 3.0f * pi / 25000.0f, 0.01f * 6.0f * pi) << i;
      // The sky is no light of the tilted bakes: the light alone.
      EXPECT_GT(pb->GetFloat(kDirect, 0, i), 0.0f);
    }
    // The sky lived only with the renderer instance.
    EXPECT_EQ(skiesAlive, 0);
    EXPECT_TRUE(light->GetUseLight());
    lightNode->Delete(0, FALSE);
    meterNode->Delete(0, FALSE);
  }
  // Comes after the check that no sky is alive, since an instance still needs its descriptor.
  dir.RemoveClass(testSkyDesc());
  KUtils::UnregisterKaloRenderer();
}

}  // namespace
}  // namespace KaloLightMeter
