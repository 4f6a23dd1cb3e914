// The light meter: its measurement through a bake (where the texels land
// on the grid, the units, the daylight factor, the directions, and a
// scene left as it was on every path), its CSV export against golden
// files, its display colours and its drawing.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kalotest/runtimepaths.h"
#include "lightmeter.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/render/exposurecontrol.h"
#include "max/scene/camera.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/scene/sunposition.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "win32/driver.h"
#include "win32/locale.h"

namespace KaloLightMeter {
namespace {

// The renderer the host names as current.
class KaloRendererDesc : public ClassDesc {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return nullptr; }
  const MCHAR* ClassName() override { return u"Kalo renderer"; }
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  Class_ID ClassID() override { return kRendererClassId; }
  const MCHAR* Category() override { return u""; }
} theRendererDesc;

void registerClasses() {
  ClassDirectory& dir = ClassDirectory::GetInstance();
  if (!dir.FindClass(HELPER_CLASS_ID, kMeterClassId)) dir.AddClass(lightMeterClassDesc(), MSTR(u"kalolightmeter"));
  if (!dir.FindClass(GEOMOBJECT_CLASS_ID, kPlaneClassId)) dir.AddClass(rendPlaneClassDesc(), MSTR(u"kalolightmeter"));
}

// What one bake saw of the scene, and what it gave.
struct BakeRecord {
  bool daylight;
  bool planeSelected;
  float planeWidth, planeLength;
  Point3 normal;
  std::vector<bool> lightsOn;
  bool exposureActive;
  bool holdSuspended;
};

// A bake that makes its texels with a function of (texel x, y, the plane's
// normal, daylight), fails at bake number `failAt` (0-3; -1 never) and
// records what it saw.
class FakeBake : public BakeService {
 public:
  int w = 0, l = 0;
  int failAt = -1, bakes = 0;
  bool opened = false, closed = false, refuseOpen = false, noDirect = false;
  std::vector<LightObject*> lights;
  ToneOperator* exposure = nullptr;
  std::vector<BakeRecord> records;
  std::function<Color(int x, int y, const Point3& n, bool daylight, bool direct)> texel = [](int, int, const Point3&,
                                                                                             bool, bool direct) {
    return direct ? Color(0.25f, 0.25f, 0.25f) : Color(1.0f, 1.0f, 1.0f);
  };
  bool open(int ww, int ll) override {
    w = ww;
    l = ll;
    opened = true;
    return !refuseOpen;
  }
  bool bake(INode* plane, TimeValue, bool daylight, std::vector<float>& total, std::vector<float>& direct) override {
    auto* p = dynamic_cast<RendPlane*>(plane->GetObjectRef());
    BakeRecord r;
    r.daylight = daylight;
    Interface* ip = GetCOREInterface();
    r.planeSelected = ip->GetSelNodeCount() == 1 && ip->GetSelNode(0) == plane;
    r.planeWidth = p ? p->width : -1.0f;
    r.planeLength = p ? p->length : -1.0f;
    r.normal = p && !p->vertexNormals.empty() ? p->vertexNormals[0] : Point3(0, 0, 0);
    for (LightObject* li : lights) r.lightsOn.push_back(li->GetUseLight() != FALSE);
    r.exposureActive = exposure && exposure->Active(0);
    r.holdSuspended = theHold.IsSuspended() != FALSE;
    records.push_back(r);
    if (bakes++ == failAt) return false;
    total.assign(std::size_t(w * l * 4), 0.0f);
    if (!noDirect) direct.assign(std::size_t(w * l * 4), 0.0f);
    for (int y = 0; y < l; y++)
      for (int x = 0; x < w; x++) {
        const std::size_t at = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
        const Color t = texel(x, y, r.normal, daylight, false), d = texel(x, y, r.normal, daylight, true);
        total[at] = t.r;
        total[at + 1] = t.g;
        total[at + 2] = t.b;
        if (!noDirect) {
          direct[at] = d.r;
          direct[at + 1] = d.g;
          direct[at + 2] = d.b;
        }
      }
    return true;
  }
  void close() override { closed = true; }
};

// An exposure control with a physical scale of its own.
class ScaledTone : public ToneOperator {
 public:
  float unit = 3000.0f;
  Class_ID ClassID() override { return Class_ID(0x11, 0x22); }
  float GetPhysicalUnit(TimeValue, Interval&) override { return unit; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
};

// A meter of w x l points and extent W x L in a node, with the Kalo
// renderer current and the fake bake in place.
struct MeterScene {
  LightMeter* meter;
  INode* node;
  FakeBake bake;
  MeterScene(int w, int l, float W, float L) {
    registerClasses();
    GetCOREInterface()->SetCurrentRendererClassDesc(&theRendererDesc);
    meter = static_cast<LightMeter*>(
        static_cast<KaloComponents::CBaseComponent*>(static_cast<Animatable*>(lightMeterClassDesc()->Create(FALSE))));
    meter->pblock2->SetValue(kWsegs, 0, w);
    meter->pblock2->SetValue(kLsegs, 0, l);
    meter->pblock2->SetValue(kWidth, 0, W);
    meter->pblock2->SetValue(kLength, 0, L);
    node = GetCOREInterface()->CreateObjectNode(meter);
    node->SetName(u"Meter001");
    setBakeService(&bake);
  }
  ~MeterScene() {
    setBakeService(nullptr);
    GetCOREInterface()->SetCurrentRendererClassDesc(nullptr);
    GetCOREInterface()->ClearNodeSelection(FALSE);
    node->Delete(0, FALSE);
  }
  IParamBlock2* pb() { return meter->pblock2; }
};

int nodeCount() {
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

TEST(LightMeterCalculation, TheTexelCentresFallOnTheGridPointsAndRowZeroFillsTheLastRow) {
  MeterScene s(2, 2, 2.0f, 2.0f);
  // Texel (x, y) gives R = 10 y + x + 1.
  s.bake.texel = [](int x, int y, const Point3&, bool, bool direct) {
    return direct ? Color(0.0f, 0.0f, 0.0f) : Color(float(10 * y + x + 1), 0.0f, 0.0f);
  };
  s.meter->calculate(s.node);
  ASSERT_EQ(s.bake.records.size(), 4u);
  // The plane is twice the grid: the centres of its 2 x 2 texels lie at
  // the grid's corners.
  const BakeRecord& r = s.bake.records[0];
  EXPECT_EQ(r.planeWidth, 4.0f);
  EXPECT_EQ(r.planeLength, 4.0f);
  for (int x = 0; x < 2; x++)
    EXPECT_EQ(-r.planeWidth / 2.0f + (float(x) + 0.5f) * r.planeWidth / 2.0f, gridPoint(x, 2, 2, 2.0f, 2.0f).x);
  ASSERT_EQ(s.pb()->Count(kTotal), 4);
  // Texel row 0 (the top) is grid row 1 (+y); columns stay.
  const float expect[4] = {11, 12, 1, 2};
  for (int i = 0; i < 4; i++) EXPECT_EQ(s.pb()->GetFloat(kTotal, 0, i), float(1500.0 / 3.0 * expect[i])) << i;
  EXPECT_TRUE(s.bake.opened && s.bake.closed);
}

TEST(LightMeterCalculation, WithoutAnExposureControlAWhiteTexelIs1500AndADaylightFactorOf6) {
  MeterScene s(3, 4, 6.0f, 9.0f);
  s.meter->calculate(s.node);
  IParamBlock2* pb = s.pb();
  for (ParamID id : {kTotal, kDirect, kIndirect, kDaylight, kTotalDir, kDirectDir, kIndirectDir})
    EXPECT_EQ(pb->Count(id), 12) << id;
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(pb->GetFloat(kTotal, 0, i), 1500.0f);
    EXPECT_EQ(pb->GetFloat(kDirect, 0, i), 375.0f);
    EXPECT_EQ(pb->GetFloat(kIndirect, 0, i), 1125.0f);
    EXPECT_FLOAT_EQ(pb->GetFloat(kDaylight, 0, i), 6.0f);
  }
  EXPECT_EQ(MSTR(pb->GetStr(kNodeName)).ToUTF8(), "Meter001");
  // Three tilted bakes, then the daylight one; each with the plane alone
  // selected and undo recording off.
  ASSERT_EQ(s.bake.records.size(), 4u);
  const Point3 normals[3] = {Point3(0.0f, 0.0f, 1.0f), Point3(std::sin(0.05f), 0.0f, std::cos(0.05f)),
                             Point3(0.0f, std::sin(0.05f), std::cos(0.05f))};
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(s.bake.records[std::size_t(k)].daylight, k == 3);
    EXPECT_TRUE(s.bake.records[std::size_t(k)].planeSelected);
    EXPECT_TRUE(s.bake.records[std::size_t(k)].holdSuspended);
    if (k < 3) {
      EXPECT_EQ(s.bake.records[std::size_t(k)].normal, normals[k]) << k;
    }
  }
  EXPECT_FALSE(theHold.IsSuspended());
}

// A bake whose direct element has no image: the tilted bakes give 0; the
// daylight bake needs only the total.
TEST(LightMeterCalculation, AnElementWithoutAnImageLeavesThatBakesValuesAtZero) {
  MeterScene s(2, 2, 1.0f, 1.0f);
  s.bake.noDirect = true;
  s.meter->calculate(s.node);
  ASSERT_EQ(s.pb()->Count(kTotal), 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(s.pb()->GetFloat(kTotal, 0, i), 0.0f);
    EXPECT_EQ(s.pb()->GetFloat(kIndirect, 0, i), 0.0f);
    EXPECT_FLOAT_EQ(s.pb()->GetFloat(kDaylight, 0, i), 6.0f);
    // No light measured: no direction (not a number that is none).
    EXPECT_EQ(s.pb()->GetPoint3(kDirectDir, 0, i), Point3(0.0f, 0.0f, 0.0f));
  }
}

TEST(LightMeterCalculation, TheExposureControlsScaleCountsAndTheControlIsBackAsItWas) {
  for (bool active : {true, false}) {
    MeterScene s(2, 3, 1.0f, 1.0f);
    ScaledTone tone;
    tone.SetActive(active, 0);
    GetToneOperatorInterface()->SetToneOperator(&tone);
    s.bake.exposure = &tone;
    s.meter->calculate(s.node);
    GetToneOperatorInterface()->SetToneOperator(nullptr);
    EXPECT_EQ(s.pb()->GetFloat(kTotal, 0, 0), 3000.0f);
    EXPECT_FLOAT_EQ(s.pb()->GetFloat(kDaylight, 0, 5), 12.0f);
    for (const BakeRecord& r : s.bake.records) EXPECT_FALSE(r.exposureActive);
    EXPECT_EQ(tone.Active(0) != FALSE, active);
  }
}

TEST(LightMeterCalculation, TheDirectionsAreThoseOfTheLight) {
  // A light from v: each bake sees n . v (a cosine-weighted point light).
  const Point3 v = Normalize(Point3(0.3f, -0.2f, 0.9f));
  MeterScene s(2, 2, 1.0f, 1.0f);
  s.bake.texel = [&](int, int, const Point3& n, bool, bool direct) {
    const float c = DotProd(n, v);
    return direct ? Color(c, 0.0f, 0.0f) : Color(c, c, 0.0f);
  };
  s.meter->calculate(s.node);
  for (int i = 0; i < 4; i++) {
    const Point3 t = s.pb()->GetPoint3(kTotalDir, 0, i), d = s.pb()->GetPoint3(kDirectDir, 0, i),
                 ind = s.pb()->GetPoint3(kIndirectDir, 0, i);
    for (const Point3* p : {&t, &d, &ind}) {
      EXPECT_NEAR(p->x, v.x, 2e-3f) << i;
      EXPECT_NEAR(p->y, v.y, 2e-3f) << i;
      EXPECT_NEAR(p->z, v.z, 2e-3f) << i;
    }
  }
  // The inverse is the classical adjugate one.
  float m[9] = {2, 0, 0, 0, 4, 0, 1, 0, 1};
  invertMatrix3x3(m);
  const float want[9] = {0.5f, 0, 0, 0, 0.25f, 0, -0.5f, 0, 1};
  for (int i = 0; i < 9; i++) EXPECT_EQ(m[i], want[i]) << i;
  float a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  transposeMatrix3x3(a);
  const float at[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  for (int i = 0; i < 9; i++) EXPECT_EQ(a[i], at[i]);
}

TEST(LightMeterCalculation, OnlyTheLightsThatWereOnGoOffForTheDaylightBake) {
  MeterScene s(2, 2, 1.0f, 1.0f);
  GenLight* on = NewDefaultLight(OMNI_LIGHT);
  GenLight* off = NewDefaultLight(OMNI_LIGHT);
  INode* onNode = GetCOREInterface()->CreateObjectNode(on);
  INode* offNode = GetCOREInterface()->CreateObjectNode(off);
  on->SetUseLight(TRUE);
  off->SetUseLight(FALSE);
  s.bake.lights = {on, off};
  s.meter->calculate(s.node);
  ASSERT_EQ(s.bake.records.size(), 4u);
  for (int k = 0; k < 3; k++) EXPECT_EQ(s.bake.records[std::size_t(k)].lightsOn, (std::vector<bool>{true, false}));
  EXPECT_EQ(s.bake.records[3].lightsOn, (std::vector<bool>{false, false}));
  EXPECT_TRUE(on->GetUseLight());
  EXPECT_FALSE(off->GetUseLight());
  onNode->Delete(0, FALSE);
  offNode->Delete(0, FALSE);
}

// A bake that fails at any of the four steps, or a renderer that cannot be
// opened: the last results stay, and the lights, the exposure control, the
// selection, the scene's nodes and undo recording are as before.
TEST(LightMeterCalculation, AFailingBakeLeavesTheSceneAsItWas) {
  for (int failAt : {-2, 0, 1, 2, 3}) {
    SCOPED_TRACE(failAt);
    MeterScene s(2, 2, 1.0f, 1.0f);
    s.meter->calculate(s.node);  // the last results: 1500 everywhere
    ASSERT_EQ(s.pb()->GetFloat(kTotal, 0, 0), 1500.0f);
    GenLight* lamp = NewDefaultLight(OMNI_LIGHT);
    INode* lampNode = GetCOREInterface()->CreateObjectNode(lamp);
    lamp->SetUseLight(TRUE);
    ScaledTone tone;
    tone.SetActive(true, 0);
    GetToneOperatorInterface()->SetToneOperator(&tone);
    GetCOREInterface()->SelectNode(lampNode, 1);
    const int nodes = nodeCount();
    FakeBake failing;
    failing.failAt = failAt;
    failing.refuseOpen = failAt == -2;
    failing.texel = [](int, int, const Point3&, bool, bool) { return Color(9.0f, 9.0f, 9.0f); };
    setBakeService(&failing);
    s.meter->calculate(s.node);
    GetToneOperatorInterface()->SetToneOperator(nullptr);
    EXPECT_EQ(s.pb()->GetFloat(kTotal, 0, 0), 1500.0f);
    EXPECT_FLOAT_EQ(s.pb()->GetFloat(kDaylight, 0, 0), 6.0f);
    EXPECT_TRUE(lamp->GetUseLight());
    EXPECT_TRUE(tone.Active(0));
    EXPECT_EQ(nodeCount(), nodes);
    ASSERT_EQ(GetCOREInterface()->GetSelNodeCount(), 1);
    EXPECT_EQ(GetCOREInterface()->GetSelNode(0), lampNode);
    EXPECT_FALSE(theHold.IsSuspended());
    EXPECT_TRUE(failing.closed || failing.refuseOpen);
    lampNode->Delete(0, FALSE);
  }
}

// The renderer the host names as current, but no instance of it can be
// made (its class desc makes none): the host's own bake ends at once.
TEST(LightMeterCalculation, WhenNoRendererInstanceCanBeMadeNothingChangesAndNothingIsReported) {
  MeterScene s(2, 2, 1.0f, 1.0f);
  s.meter->calculate(s.node);
  ASSERT_EQ(s.pb()->Count(kTotal), 4);
  setBakeService(nullptr);
  LogSys* log = GetCOREInterface()->Log();
  log->Clear();
  win32::ClearMessageBoxLog();
  const int nodes = nodeCount();
  s.meter->calculate(s.node);
  EXPECT_EQ(s.pb()->Count(kTotal), 4);
  EXPECT_EQ(s.pb()->GetFloat(kTotal, 0, 0), 1500.0f);
  EXPECT_EQ(nodeCount(), nodes);
  EXPECT_FALSE(theHold.IsSuspended());
  EXPECT_TRUE(log->Entries().empty());
  EXPECT_TRUE(win32::MessageBoxLog().empty());
}

TEST(LightMeterCalculation, WithoutTheKaloRendererNothingIsMeasured) {
  MeterScene s(2, 2, 1.0f, 1.0f);
  GetCOREInterface()->SetCurrentRendererClassDesc(nullptr);
  win32::ClearMessageBoxLog();
  s.meter->calculate(s.node);
  EXPECT_TRUE(s.bake.records.empty());
  EXPECT_FALSE(s.bake.opened);
  EXPECT_EQ(s.pb()->Count(kTotal), 0);
  ASSERT_EQ(win32::MessageBoxLog().size(), 1u);
  EXPECT_EQ(win32::MessageBoxLog()[0].text, u"No Kalo renderer found");
  EXPECT_EQ(win32::MessageBoxLog()[0].caption, u"KaloLightMeter");
  // Through the script interface: the meter's own node.
  GetCOREInterface()->SetCurrentRendererClassDesc(&theRendererDesc);
  auto* fp = static_cast<KaloLightMeterFPInterface*>(s.meter->GetInterface(kMeterInterface));
  ASSERT_NE(fp, nullptr);
  LogSys* log = GetCOREInterface()->Log();
  log->Clear();
  EXPECT_EQ(fp->Invoke(0), FPS_OK);
  EXPECT_EQ(s.pb()->Count(kTotal), 4);
  EXPECT_TRUE(log->Entries().empty());
  // A meter shown by two nodes is measured all the same, with a warning.
  INode* second = GetCOREInterface()->CreateObjectNode(s.meter);
  s.bake.records.clear();
  EXPECT_EQ(fp->Invoke(0), FPS_OK);
  EXPECT_EQ(s.bake.records.size(), 4u);
  ASSERT_EQ(log->Entries().size(), 1u);
  EXPECT_NE(MSTR(log->Entries()[0].text).ToUTF8().find("More than one nodes are attached"), std::string::npos);
  second->Delete(0, FALSE);
  FPValue result;
  EXPECT_EQ(fp->Invoke(2, 0, result, nullptr), FPS_NO_SUCH_FUNCTION);
}

// The folder of the golden CSV files.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(KALO_LIGHTMETER_GOLDEN_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/kalolightmeter_" + std::to_string(getpid()) + "_" + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LightMeterCSV, AMeasuredAndANeverMeasuredMeterWriteTheGoldenFiles) {
  const win32::LocaleItems before = win32::GetLocaleItems();
  win32::LocaleItems items;
  items.dateOrder = u"0";
  items.timeFormat = u"0";
  win32::SetLocaleItems(items);
  {
    MeterScene s(3, 3, 10.0f, 20.0f);
    // Never measured: the header (no sun: dashes) and the titles.
    EXPECT_EQ(s.meter->csvText(), golden("never_measured.csv"));
    auto* sun = new SunPositionObject();
    sun->location = u"Paris, France";
    sun->month = 7.0f;
    sun->day = 4.0f;
    sun->year = 2016.0f;
    sun->hours = 13.0f;
    sun->minutes = 30.0f;
    INode* sunNode = GetCOREInterface()->CreateObjectNode(sun);
    s.bake.texel = [](int x, int y, const Point3&, bool daylight, bool direct) {
      const float v = float(y * 3 + x) * 0.01f + (daylight ? 0.5f : 0.0f);
      return direct ? Color(v, 0.0f, 0.0f) : Color(v, v, v);
    };
    s.meter->calculate(s.node);
    const std::string text = s.meter->csvText();
    EXPECT_EQ(text, golden("measured.csv"));
    // Through the script interface to a file, replacing what was there.
    const std::string path = tempPath("measured.csv");
    { std::ofstream(path) << "old"; }
    FPParams params;
    params.params.push_back(FPValue::String(MSTR::FromUTF8(path)));
    auto* fp = static_cast<KaloLightMeterFPInterface*>(s.meter->GetInterface(kMeterInterface));
    FPValue result;
    EXPECT_EQ(fp->Invoke(1, 0, result, &params), FPS_OK);
    EXPECT_EQ(readFile(path), text);
    std::remove(path.c_str());
    sunNode->Delete(0, FALSE);
  }
  win32::SetLocaleItems(before);
}

TEST(LightMeterCSV, AnUnwritablePathReportsAndLeavesTheFileIntact) {
  MeterScene s(2, 2, 1.0f, 1.0f);
  MSTR error;
  // A folder that does not exist, and a file in a folder without write
  // permission (where the temporary beside it cannot be made).
  EXPECT_FALSE(s.meter->SaveCSV(u"/nonexistent-folder-of-kalo/x.csv", error));
  EXPECT_EQ(error.ToUTF8(), "Can't open the file for writing");
  const std::string dir = tempPath("locked");
  ::mkdir(dir.c_str(), 0700);
  const std::string file = dir + "/kept.csv";
  { std::ofstream(file) << "kept"; }
  ::chmod(dir.c_str(), 0500);
  if (::access(dir.c_str(), W_OK) != 0) {  // (root writes anywhere)
    error = MSTR();
    EXPECT_FALSE(s.meter->SaveCSV(MSTR::FromUTF8(file).data(), error));
    EXPECT_FALSE(error.ToUTF8().empty());
  }
  EXPECT_EQ(readFile(file), "kept");
  ::chmod(dir.c_str(), 0700);
  // A write that fails half way (the file-size limit below the text): the
  // failure is reported and the file that was there stays.
  {
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    error = MSTR();
    const bool saved = s.meter->SaveCSV(MSTR::FromUTF8(file).data(), error);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(error.ToUTF8(), "Can't open the file for writing");
    EXPECT_EQ(readFile(file), "kept");
  }
  std::remove(file.c_str());
  ::rmdir(dir.c_str());
  // No name: nothing written, no error.
  EXPECT_TRUE(s.meter->SaveCSV(nullptr, error));
  // The script path reports the failure.
  FPParams params;
  params.params.push_back(FPValue::String(MSTR(u"/nonexistent-folder-of-kalo/x.csv")));
  FPValue result;
  auto* fp = static_cast<KaloLightMeterFPInterface*>(s.meter->GetInterface(kMeterInterface));
  EXPECT_EQ(fp->Invoke(1, 0, result, &params), FPS_FAIL);
  EXPECT_EQ(result.s.ToUTF8(), "Can't open the file for writing");
}

TEST(LightMeterCSV, TimesAndDatesFollowTheLocale) {
  struct TimeCase {
    float h, m;
    bool twelve;
    const char* text;
  } const times[] = {
      {0, 5, true, "12:05 AM"},     {12, 30, true, "12:30 PM"},  {13, 30, true, "01:30 PM"},
      {13, 30, false, "13:30"},     {23, 59.6f, false, "23:60"}, {11, 59.6f, true, "11:60 AM"},
      {9.4f, 7.5f, false, "09:08"}, {0, 0, false, "00:00"},
  };
  for (const TimeCase& c : times) EXPECT_EQ(formatTime(c.h, c.m, c.twelve), c.text) << c.h << ":" << c.m;
  const win32::LocaleItems before = win32::GetLocaleItems();
  win32::SetLocaleItems(win32::LocaleItems());
  struct DateCase {
    float month, day, year;
    char16_t order;
    const char* text;
  } const dates[] = {
      {7, 4, 2016, u'0', "July 4 2016"},
      {7, 4, 2016, u'1', "4 July 2016"},
      {7, 4, 2016, u'2', "2016 July 4"},
      {7, 4, 2016, u'3', "-"},
      {0, 4, 2016, u'0', "-"},
      {13, 4, 2016, u'0', "-"},
      {12.4f, 30.5f, 2016, u'0', "December 31 2016"},
  };
  for (const DateCase& c : dates) EXPECT_EQ(formatDate(c.month, c.day, c.year, c.order), c.text) << c.month;
  win32::SetLocaleItems(before);
}

TEST(LightMeterDisplay, TheColourRampOverTheWholeRange) {
  struct Case {
    const char* what;
    float value;
    int dv;
    bool log;
    float lo, hi;
    Point3 colour;
  } const cases[] = {
      {"min", 100, 0, false, 100, 300, Point3(0, 0, 1)},
      {"midpoint", 200, 0, false, 100, 300, Point3(0, 1, 0)},
      {"max", 300, 0, false, 100, 300, Point3(1, 0, 0)},
      {"max + half the range", 400, 0, false, 100, 300, Point3(1, 1, 1)},
      {"min - half the range", 0, 0, false, 100, 300, Point3(0, 0, 0)},
      {"a quarter", 150, 1, false, 100, 300, Point3(0.0f, 0.5f, 0.5f)},
      {"log floor at max / 10000", 1, 0, true, 0, 10000, Point3(0, 0, 1)},
      {"log max", 10000, 2, true, 0, 10000, Point3(1, 0, 0)},
      {"log midpoint", 100, 0, true, 0, 10000, Point3(0, 1, 0)},
      {"log from a min above the floor", 100, 0, true, 100, 10000, Point3(0, 0, 1)},
      {"log midpoint from that min", 1000, 0, true, 100, 10000, Point3(0, 1, 0)},
      {"daylight 0", 0, 3, true, 500, 600, Point3(0, 0, 1)},
      {"daylight 50", 50, 3, false, 500, 600, Point3(0, 1, 0)},
      {"daylight 100", 100, 3, true, 500, 600, Point3(1, 0, 0)},
  };
  for (const Case& c : cases) {
    const Point3 got = displayColor(c.value, c.dv, c.log, c.lo, c.hi);
    EXPECT_NEAR(got.x, c.colour.x, 1e-6f) << c.what;
    EXPECT_NEAR(got.y, c.colour.y, 1e-6f) << c.what;
    EXPECT_NEAR(got.z, c.colour.z, 1e-6f) << c.what;
  }
  // Where the formulas give no number: still a colour of the ramp.
  for (const Point3& p :
       {displayColor(5, 0, false, 5, 5), displayColor(4, 0, false, 5, 5), displayColor(0, 0, true, 0, 100),
        displayColor(-3, 0, true, 0, 100), displayColor(1, 0, true, 0, 0), displayColor(std::nanf(""), 0, false, 0, 1)})
    for (float v : {p.x, p.y, p.z}) EXPECT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f);
  EXPECT_EQ(displayColor(4, 0, false, 5, 5), Point3(0, 0, 1));
  EXPECT_EQ(displayColor(5, 0, false, 5, 5), Point3(1, 0, 0));
  EXPECT_EQ(displayColor(0, 0, true, 0, 100), Point3(0, 0, 0));
}

int count(const GraphicsWindow& gw, GWDrawCall::Kind kind) {
  int n = 0;
  for (const GWDrawCall& c : gw.calls()) n += c.kind == kind ? 1 : 0;
  return n;
}

TEST(LightMeterDisplay, AnUnmeasuredMeterDrawsGridLinesAndTheArrowOnly) {
  MeterScene s(3, 4, 6.0f, 8.0f);
  ViewExp view;
  GraphicsWindow& gw = *view.getGW();
  struct Case {
    const char* what;
    bool measure, colors, selected;
    int polylines, triangles, texts;
  } const cases[] = {
      // 3 columns + 4 rows of lines, 3 arrow lines.
      {"never measured", false, true, false, 7 + 3, 0, 0},
      // 12 faces of colour, the arrow, 12 direction lines, 12 labels.
      {"measured", true, true, true, 3 + 12, 12, 12},
      {"measured, colours off", true, false, false, 7 + 3 + 12, 0, 12},
  };
  for (const Case& c : cases) {
    if (c.measure) s.meter->calculate(s.node);
    s.pb()->SetValue(kColors, 0, c.colors ? 1 : 0);
    if (c.selected)
      GetCOREInterface()->SelectNode(s.node, 1);
    else
      GetCOREInterface()->ClearNodeSelection(FALSE);
    gw.clearCalls();
    const DWORD limits = gw.getRndLimits();
    EXPECT_EQ(s.meter->Display(0, s.node, &view, 0), 0);
    EXPECT_EQ(gw.getRndLimits(), limits) << c.what;
    EXPECT_EQ(count(gw, GWDrawCall::Polyline), c.polylines) << c.what;
    EXPECT_EQ(count(gw, GWDrawCall::Triangle), c.triangles) << c.what;
    EXPECT_EQ(count(gw, GWDrawCall::Text), c.texts) << c.what;
    if (c.selected)
      for (const GWDrawCall& call : gw.calls())
        if (call.kind == GWDrawCall::Polyline) {
          EXPECT_EQ(call.color, Point3(1, 1, 1)) << c.what;
        }
  }
  // A changed grid no longer matches the results: lines again.
  s.pb()->SetValue(kColors, 0, 1);
  s.pb()->SetValue(kWsegs, 0, 5);
  gw.clearCalls();
  s.meter->Display(0, s.node, &view, 0);
  EXPECT_EQ(count(gw, GWDrawCall::Triangle), 0);
  EXPECT_EQ(count(gw, GWDrawCall::Text), 0);
}

TEST(LightMeterObject, TheGridTheBoxAndTheBounds) {
  MeterScene s(3, 3, 10.0f, 20.0f);
  EXPECT_EQ(gridPoint(0, 3, 3, 10, 20), Point3(-5, -10, 0));
  EXPECT_EQ(gridPoint(4, 3, 3, 10, 20), Point3(0, 0, 0));
  EXPECT_EQ(gridPoint(8, 3, 3, 10, 20), Point3(5, 10, 0));
  EXPECT_EQ(gridPoint(2, 3, 3, 0, 20).x, 0.0f);
  s.meter->BuildMesh(0);
  ASSERT_EQ(s.meter->mesh.getNumVerts(), 9);
  ASSERT_EQ(s.meter->mesh.getNumFaces(), 8);
  EXPECT_EQ(s.meter->mesh.verts[5], gridPoint(5, 3, 3, 10, 20));
  const Face& f0 = s.meter->mesh.faces[0];
  EXPECT_EQ(f0.v[0], 0u);
  EXPECT_EQ(f0.v[1], 1u);
  EXPECT_EQ(f0.v[2], 4u);
  EXPECT_EQ(f0.getEdgeVis(0), EDGE_VIS);
  EXPECT_EQ(f0.getEdgeVis(2), EDGE_INVIS);
  EXPECT_EQ(s.meter->mesh.faces[1].v[2], 3u);
  EXPECT_EQ(s.meter->mesh.faces[1].getEdgeVis(0), EDGE_INVIS);
  Box3 box;
  s.meter->GetLocalBoundBox(0, s.node, nullptr, box);
  EXPECT_EQ(box.pmin, Point3(-5, -10, 0));
  EXPECT_FLOAT_EQ(box.pmax.z, 0.15f * std::sqrt(500.0f));
  // The block keeps min not above max, and the counts at 2 or more.
  s.pb()->SetValue(kMin, 0, 20000.0f);
  EXPECT_EQ(s.pb()->GetFloat(kMin), 10000.0f);
  s.pb()->SetValue(kMax, 0, 5000.0f);
  EXPECT_EQ(s.pb()->GetFloat(kMax), 10000.0f);
  s.pb()->SetValue(kWsegs, 0, 1);
  EXPECT_EQ(s.pb()->GetInt(kWsegs), 2);
  EXPECT_EQ(s.meter->SuperClassID(), HELPER_CLASS_ID);
  EXPECT_FALSE(s.meter->IsRenderable());
  EXPECT_EQ(std::u16string(s.meter->GetObjectName()), u"KaloLightMeter");
}

// The script finds a meter's interface by name through its class, then
// asks the object by id: the class lists the one description the objects
// hand out, with its two functions.
TEST(LightMeterScript, TheClassListsTheMixinInterfaceTheObjectsAnswer) {
  ClassDesc* cd = lightMeterClassDesc();
  FPInterfaceDesc* listed = nullptr;
  for (int i = 0; i < cd->NumInterfaces(); i++)
    if (FPInterface* f = cd->GetInterfaceAt(i))
      if (f->GetDesc() && f->GetDesc()->internal_name == MSTR(u"KaloLightMeterMixinInterface")) listed = f->GetDesc();
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->GetID(), kMeterInterface);
  EXPECT_EQ(listed->cd, cd);
  ASSERT_EQ(listed->functions.size(), 2u);
  const FPFunctionDef* calc = listed->GetFnDef(u"Calculate");
  const FPFunctionDef* save = listed->GetFnDef(u"SaveCSV");
  ASSERT_TRUE(calc && save);
  EXPECT_EQ(calc->ID, 0);
  EXPECT_TRUE(calc->params.empty());
  EXPECT_EQ(save->ID, 1);
  ASSERT_EQ(save->params.size(), 1u);
  EXPECT_EQ(save->params[0].internal_name, MSTR(u"filename"));
  EXPECT_EQ(save->params[0].type, TYPE_STRING);
  auto* meter = static_cast<LightMeter*>(
      static_cast<KaloComponents::CBaseComponent*>(static_cast<Animatable*>(cd->Create(FALSE))));
  auto* fp = static_cast<KaloLightMeterFPInterface*>(meter->GetInterface(kMeterInterface));
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fp->GetDesc(), listed);
  meter->DeleteMe();
}

}  // namespace
}  // namespace KaloLightMeter
