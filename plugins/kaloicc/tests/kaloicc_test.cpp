// kalo-test: threads IccThreads
// The ICC texture: profiles written by Little CMS itself turned into the
// rendering space, what rebuilds the transform and what does not, the
// failures that pass the base colour, and the Browse button.
#include "kaloicc.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "kalotest/fifo.h"
#include "kalotest/tempfolder.h"
#include "krender/log.h"
#include "materials_testing.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "max/shading/testshadecontext.h"
#include "max/ui/hostdriver.h"
#include "win32/driver.h"

namespace {

using KaloMaterialsTesting::TestTexmap;

std::string saveProfile(cmsHPROFILE p, const std::string& path) {
  EXPECT_TRUE(cmsSaveProfileToFile(p, path.c_str()));
  cmsCloseProfile(p);
  return path;
}

// A linear RGB profile whose media white is a dim one: absolute and
// relative colorimetric intents tell apart on it.
cmsHPROFILE dimWhite() {
  const cmsCIExyY white = {0.3457, 0.3585, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* c[3] = {g, g, g};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, c);
  cmsFreeToneCurve(g);
  cmsCIEXYZ dim = *cmsD50_XYZ();
  dim.X *= 0.6;
  dim.Y *= 0.6;
  dim.Z *= 0.6;
  cmsWriteTag(p, cmsSigMediaWhitePointTag, &dim);
  return p;
}

class Icc : public ::testing::Test {
 protected:
  void SetUp() override {
    icc = static_cast<KaloICC::KaloICC*>(static_cast<Texmap*>(KaloICC::iccClassDesc()->Create(FALSE)));
    pb = icc->GetParamBlock(0);
    base = new TestTexmap();
    base->color = AColor(0.5f, 0.5f, 0.5f, 0.3f);
    base->perturb = Point3(0.0f, 1.0f, 0.0f);
    pb->SetValue(KaloICC::kBaseMap, 0, static_cast<Texmap*>(base));
    update();
  }
  void TearDown() override { icc->DeleteMe(); }
  void update() {
    Interval v = FOREVER;
    icc->Update(0, v);
  }
  void use(const std::string& file) { pb->SetValue(KaloICC::kIccFile, 0, MSTR::FromUTF8(file.c_str())); }
  std::string srgb() { return saveProfile(cmsCreate_sRGBProfile(), dir.file("srgb.icc")); }

  KaloTest::TempFolder dir{"kaloicc"};
  KaloICC::KaloICC* icc = nullptr;
  IParamBlock2* pb = nullptr;
  TestTexmap* base = nullptr;
  TestShadeContext sc;
};

TEST_F(Icc, AnSRGBProfileDecodesMidGreyToLinear) {
  use(srgb());
  const AColor c = icc->EvalColor(sc);
  EXPECT_NEAR(c.r, 0.214f, 1e-3f);
  EXPECT_NEAR(c.g, 0.214f, 1e-3f);
  EXPECT_NEAR(c.b, 0.214f, 1e-3f);
  EXPECT_EQ(c.a, 0.3f);
  // Against sRGB's own curve, for a colour off the grey axis too.
  base->color = AColor(1.0f, 0.04045f, 0.8f, 1.0f);
  const AColor d = icc->EvalColor(sc);
  auto decode = [](float v) { return v < 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
  EXPECT_NEAR(d.r, 1.0f, 2e-3f);
  EXPECT_NEAR(d.g, decode(0.04045f), 2e-3f);
  EXPECT_NEAR(d.b, decode(0.8f), 2e-3f);
  EXPECT_NEAR(icc->EvalMono(sc), (d.r + d.g + d.b) / 3.0f, 1e-6f);
}

TEST_F(Icc, TheProfileParametersRebuildTheTransformAndTheBaseMapDoesNot) {
  use(saveProfile(dimWhite(), dir.file("dim.icc")));
  base->color = AColor(1.0f, 1.0f, 1.0f, 1.0f);
  pb->SetValue(KaloICC::kRenderingIntent, 0, 1);  // relative: white stays white
  const AColor relative = icc->EvalColor(sc);
  EXPECT_NEAR(relative.r, 1.0f, 2e-3f);
  EXPECT_NEAR(relative.b, 1.0f, 2e-3f);
  const int built = icc->builds();
  // A new base map, an Update: the same transform.
  auto* other = new TestTexmap();
  other->color = AColor(1.0f, 1.0f, 1.0f, 1.0f);
  pb->SetValue(KaloICC::kBaseMap, 0, static_cast<Texmap*>(other));
  update();
  icc->EvalColor(sc);
  EXPECT_EQ(icc->builds(), built);
  // The intent: rebuilt at the next evaluation, and the dim white now shows.
  pb->SetValue(KaloICC::kRenderingIntent, 0, 3);
  EXPECT_EQ(icc->builds(), built);
  const AColor absolute = icc->EvalColor(sc);
  EXPECT_EQ(icc->builds(), built + 1);
  EXPECT_GT(std::fabs(absolute.b - relative.b), 0.05f);
  // Black-point compensation and the file rebuild it too.
  pb->SetValue(KaloICC::kBlackPointCompensation, 0, 1);
  icc->EvalColor(sc);
  EXPECT_EQ(icc->builds(), built + 2);
  use(srgb());
  icc->EvalColor(sc);
  icc->EvalColor(sc);
  EXPECT_EQ(icc->builds(), built + 3);
}

TEST_F(Icc, WithoutAUsableProfileTheBaseColourPasses) {
  const std::string gray = saveProfile(cmsCreateGrayProfile(cmsD50_xyY(), nullptr), dir.file("gray.icc"));
  const std::string junk = dir.write("junk.icc", "not a profile at all");
  for (const std::string& file : {std::string(), dir.file("missing.icc"), junk, dir.path, std::string("/dev/zero")}) {
    SCOPED_TRACE(file);
    use(file);
    const AColor c = icc->EvalColor(sc);
    EXPECT_EQ(c.r, 0.5f);
    EXPECT_EQ(c.g, 0.5f);
    EXPECT_EQ(c.a, 0.3f);
    EXPECT_EQ(icc->transform(), nullptr);
  }
  // A gray profile: Little CMS makes no RGB to RGB transform of it.
  use(gray);
  EXPECT_EQ(icc->EvalColor(sc).r, 0.5f);
  // A failed profile is not tried again until a profile parameter changes.
  use(dir.file("later.icc"));
  icc->EvalColor(sc);
  const int built = icc->builds();
  saveProfile(cmsCreate_sRGBProfile(), dir.file("later.icc"));
  EXPECT_EQ(icc->EvalColor(sc).r, 0.5f);
  EXPECT_EQ(icc->builds(), built);
  pb->SetValue(KaloICC::kRenderingIntent, 0, 0);  // the same value: a change all the same
  EXPECT_NEAR(icc->EvalColor(sc).r, 0.214f, 1e-3f);
}

// Files that are no profile: each refused at once (a FIFO once held every
// render thread for ever) and said as an error naming the file and why.
TEST_F(Icc, AFifoADeviceOrAFolderIsRefusedAtOnceAndSaidAsAnError) {
  auto* recording = dynamic_cast<KUtils::KaloLog*>(KUtils::getKaloProgressCallback());
  ASSERT_NE(recording, nullptr);
  KaloTest::Fifo fifo(dir.file("fifo.icc"));
  ASSERT_TRUE(fifo.ok());
  const std::string junk = dir.write("junk.icc", "not a profile at all");
  const std::string gray = saveProfile(cmsCreateGrayProfile(cmsD50_xyY(), nullptr), dir.file("gray.icc"));
  const struct {
    const char* what;
    std::string path;
    const char* reason;
  } cases[] = {
      {"a FIFO", fifo.path, "a FIFO"},
      {"a device", "/dev/zero", "a device"},
      {"a folder", dir.path, "a folder"},
      {"a missing file", dir.file("none.icc"), "No such file"},
      {"no profile", junk, "not an ICC profile"},
      {"a gray profile", gray, "no transform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recording->clear();
    use(c.path);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(icc->EvalColor(sc).r, 0.5f);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    EXPECT_EQ(recording->countAtOrBelow(KUtils::levelError), 1);
    EXPECT_TRUE(recording->contains(("\"" + c.path + "\"").c_str()));
    EXPECT_TRUE(recording->contains(c.reason));
  }
  EXPECT_FALSE(fifo.released()) << "a render thread waited on the FIFO";
}

TEST_F(Icc, NoBaseMapIsOpaqueBlackAndBumpIsTheBaseMaps) {
  use(srgb());
  EXPECT_EQ(icc->EvalNormalPerturb(sc), Point3(0.0f, 1.0f, 0.0f));
  pb->SetValue(KaloICC::kBaseMap, 0, static_cast<Texmap*>(nullptr));
  update();
  const AColor c = icc->EvalColor(sc);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.g, 0.0f);
  EXPECT_EQ(c.a, 1.0f);
  EXPECT_EQ(icc->EvalNormalPerturb(sc), Point3(0.0f, 0.0f, 0.0f));
}

TEST_F(Icc, HostSideAndBrowse) {
  EXPECT_EQ(icc->ClassID(), Class_ID(0x6bdf13e0, 0x71317271));
  EXPECT_EQ(icc->GetSubTexmapSlotName(0), MSTR(u"map"));
  EXPECT_EQ(pb->GetInt(KaloICC::kRenderingIntent, 0), 0);
  EXPECT_EQ(pb->GetInt(KaloICC::kBlackPointCompensation, 0), 0);
  RecordingMtlParams imp;
  ParamDlg* dlg = icc->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  IParamMap2* map = pb->GetMap(0);
  ASSERT_NE(map, nullptr);
  ParamMap2UserDlgProc* proc = map->GetUserDlgProc();
  ASSERT_NE(proc, nullptr);
  use(std::string(600, 'x'));
  win32::ClearCommonDialogLog();
  win32::QueueFileAnswer(u"/profiles/camera.icc");
  proc->DlgProc(0, map, map->GetHWnd(), WM_COMMAND, WPARAM(1401), 0);
  const auto& log = win32::CommonDialogLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].title, u"Choose ICC file");
  EXPECT_EQ(log[0].initialFile, std::u16string(510, u'x'));  // at most 510 characters
  EXPECT_EQ(log[0].filter, u"ICC file (*.icc)|*.icc|All files (*.*)|*.*");
  EXPECT_EQ(MSTR(pb->GetStr(KaloICC::kIccFile, 0)), MSTR(u"/profiles/camera.icc"));
  dlg->DeleteThis();
}

TEST(IccThreads, SixteenThreadsShareOneTransform) {
  KaloTest::TempFolder dir("kaloiccmt");
  auto* icc = static_cast<KaloICC::KaloICC*>(static_cast<Texmap*>(KaloICC::iccClassDesc()->Create(FALSE)));
  IParamBlock2* pb = icc->GetParamBlock(0);
  auto* base = new TestTexmap();
  base->color = AColor(0.5f, 0.5f, 0.5f, 1.0f);
  pb->SetValue(KaloICC::kBaseMap, 0, static_cast<Texmap*>(base));
  pb->SetValue(KaloICC::kIccFile, 0, MSTR::FromUTF8(saveProfile(cmsCreate_sRGBProfile(), dir.file("s.icc")).c_str()));
  Interval v = FOREVER;
  icc->Update(0, v);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; i++)
    threads.emplace_back([&] {
      TestShadeContext sc;
      for (int k = 0; k < 300; k++)
        if (std::fabs(icc->EvalColor(sc).r - 0.214f) > 1e-3f) wrong++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(icc->builds(), 1);
  icc->DeleteMe();
}

}  // namespace
