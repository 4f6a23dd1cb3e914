// kalo-test: threads LutThreads
// The LUT texture on the host: its base map through the table, when the
// file is (re)read, what a missing, refused or cleared file leaves, the
// Browse button, and the table held against OpenColorIO's own reading of
// the same file.
#include "kalolut.h"

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>

#include <chrono>

#include <cmath>
#include <fstream>
#include <random>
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
namespace OCIO = OCIO_NAMESPACE;

// Rows run with red fastest, then green, then blue, and each corner holds its own coordinates, so
// interpolating between corners gives back the input: 0.25, 0.5, 0.75 stays as it is.
const char* kIdentity2 = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
// Every output the same colour: which table answered is plain.
std::string constantCube(float r, float g, float b) {
  std::string s = "LUT_3D_SIZE 2\n";
  // A size of 2 needs 2 * 2 * 2 = 8 rows. std::to_string writes six decimals, so 0.1 arrives as
  // 0.100000, within the 1e-6 the tests allow.
  for (int i = 0; i < 8; i++) s += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
  return s;
}

// Gives each test a fresh texture made through the class descriptor, over a base map whose four
// channels all differ, so that a swapped channel or a lost alpha shows. Tests set values on the
// parameter block, call update() where the texture has to take them in, and read the result with
// eval().
class Lut : public ::testing::Test {
 protected:
  void SetUp() override {
    lut = static_cast<KaloLut::KaloLut*>(static_cast<Texmap*>(KaloLut::lutClassDesc()->Create(FALSE)));
    pb = lut->GetParamBlock(0);
    base = new TestTexmap();
    base->color = AColor(0.25f, 0.5f, 0.75f, 0.4f);
    base->perturb = Point3(1.0f, 2.0f, 3.0f);
    pb->SetValue(KaloLut::kBaseMap, 0, static_cast<Texmap*>(base));
  }
  void TearDown() override { lut->DeleteMe(); }
  // Log shaping is off unless a test asks for it, although the parameter itself defaults to 1, so
  // the expected colours are the table's plain output.
  void use(const std::string& file, bool logSpace = false) {
    pb->SetValue(KaloLut::kLutFile, 0, MSTR::FromUTF8(file.c_str()));
    pb->SetValue(KaloLut::kUseLogSpace, 0, logSpace ? 1 : 0);
    update();
  }
  void update() {
    Interval v = FOREVER;
    lut->Update(0, v);
  }
  // The first call after a change of the file name also reads the file, so where a test calls this
  // decides when the read happens.
  AColor eval() { return lut->EvalColor(sc); }

  KaloTest::TempFolder dir{"kalolut"};
  KaloLut::KaloLut* lut = nullptr;
  IParamBlock2* pb = nullptr;
  TestTexmap* base = nullptr;
  TestShadeContext sc;
};

TEST_F(Lut, IdentityCubeReturnsTheBaseColourAndItsAlpha) {
  use(dir.write("id.cube", kIdentity2));
  const AColor c = eval();
  EXPECT_NEAR(c.r, 0.25f, 1e-6f);
  EXPECT_NEAR(c.g, 0.5f, 1e-6f);
  EXPECT_NEAR(c.b, 0.75f, 1e-6f);
  // Alpha is compared exactly, unlike the colour: it comes straight from the base map and takes no
  // part in the interpolation.
  EXPECT_EQ(c.a, 0.4f);
  EXPECT_NEAR(lut->EvalMono(sc), 0.5f, 1e-6f);
}

TEST_F(Lut, LogSpaceShapesTheInputBeforeTheLookup) {
  use(dir.write("id.cube", kIdentity2), true);
  // The base map is asked at each evaluation, so a colour set after use() still counts. With the
  // identity table the results are the shaping alone: 0 comes out near 0.0929 and 1 near 0.6696.
  base->color = AColor(0.0f, 1.0f, 0.0f, 1.0f);
  const AColor c = eval();
  EXPECT_NEAR(c.r, 0.0929f, 1e-4f);
  EXPECT_NEAR(c.g, 0.6696f, 1e-4f);
  // use_logspace is read at the next Update, not at once.
  pb->SetValue(KaloLut::kUseLogSpace, 0, 0);
  EXPECT_NEAR(eval().g, 0.6696f, 1e-4f);
  update();
  EXPECT_NEAR(eval().g, 1.0f, 1e-6f);
}

TEST_F(Lut, WithoutATableTheBaseColourPasses) {
  // This size cubed is about 2^93, more than a 64-bit count can hold, so the file has to be
  // refused on its size line and not on its missing rows.
  const std::string refused = dir.write("refused.cube", "LUT_3D_SIZE 2147483647\n0 0 0\n");
  // Here a data row stands before the size line.
  const std::string noTable = dir.write("notable.cube", "0 0 0\nLUT_3D_SIZE 2\n");
  for (const std::string& file : {std::string(), dir.file("missing.cube"), refused, noTable, dir.path}) {
    SCOPED_TRACE(file);
    // Each file gets its own texture, because a table stays in use when a later file cannot be
    // opened and would hide the result. SetUp() also renews pb and base; TearDown() deletes the
    // last texture.
    lut->DeleteMe();
    SetUp();
    use(file);
    const AColor c = eval();
    EXPECT_EQ(c.r, 0.25f);
    EXPECT_EQ(c.g, 0.5f);
    EXPECT_EQ(c.b, 0.75f);
    EXPECT_EQ(c.a, 0.4f);
  }
}

TEST_F(Lut, ARefusedFileIsSaidOnceInTheRenderLog) {
  KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback();
  auto* recording = dynamic_cast<KUtils::KaloLog*>(log);
  ASSERT_NE(recording, nullptr);
  recording->clear();
  // The domain runs from 1 to 1: it has no width, so an input could not be scaled into it.
  use(dir.write("zero.cube", "DOMAIN_MIN 1\nDOMAIN_MAX 1\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n"));
  eval();
  eval();
  // Two evaluations leave one message: a failed read is not tried again until the file changes.
  EXPECT_EQ(recording->countAtOrBelow(19998), 1);
  EXPECT_TRUE(recording->contains("zero.cube"));
  // A table cut short is refused by the same reader the frame buffer uses,
  // with its reason.
  recording->clear();
  use(dir.write("short.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n"));
  const AColor c = eval();
  EXPECT_EQ(c.r, 0.25f) << "the base colour passes";
  // Size 2 asks for 2 * 2 * 2 = 8 rows and the file gives two, which is what the message counts.
  EXPECT_TRUE(recording->contains("holds 2 of its 8 entries"));
}

// Files that are no table: each refused at once (a FIFO or /dev/zero once
// held every render thread for ever), said once as an error naming the file
// and why, the base colour passing.
TEST_F(Lut, AFifoADeviceOrAFolderIsRefusedAtOnceAndSaidAsAnError) {
  auto* recording = dynamic_cast<KUtils::KaloLog*>(KUtils::getKaloProgressCallback());
  ASSERT_NE(recording, nullptr);
  KaloTest::Fifo fifo(dir.file("fifo.cube"));
  ASSERT_TRUE(fifo.ok());
  const struct {
    const char* what;
    std::string path;
    const char* reason;
  } cases[] = {
      {"a FIFO", fifo.path, "a FIFO"},
      {"a device", "/dev/zero", "a device"},
      {"a folder", dir.path, "a folder"},
      {"a missing file", dir.file("none.cube"), "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log starts empty for each case, so the count below belongs to this file alone. One
    // texture can serve all the cases, since none of them yields a table that could linger into
    // the next.
    recording->clear();
    use(c.path);
    const auto start = std::chrono::steady_clock::now();
    const AColor color = eval();
    // The second evaluation lies inside the timed span and before the count: it must neither wait
    // on the file nor report it again.
    eval();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    EXPECT_EQ(color.r, 0.25f);
    EXPECT_EQ(color.b, 0.75f);
    EXPECT_EQ(recording->countAtOrBelow(KUtils::levelError), 1);
    EXPECT_TRUE(recording->contains(("\"" + c.path + "\"").c_str()));
    EXPECT_TRUE(recording->contains(c.reason));
  }
  EXPECT_FALSE(fifo.released()) << "a render thread waited on the FIFO";
}

TEST_F(Lut, TheTableIsReadOnceAndAgainOnlyWhenTheFileNameChanges) {
  const std::string a = dir.write("a.cube", constantCube(0.1f, 0.2f, 0.3f));
  use(a);
  EXPECT_NEAR(eval().r, 0.1f, 1e-6f);
  // The file changes on disk: the table in use stays (no reload on Update).
  dir.write("a.cube", constantCube(0.9f, 0.9f, 0.9f));
  update();
  EXPECT_NEAR(eval().r, 0.1f, 1e-6f);
  // A changed name reads at the next evaluation.
  const std::string b = dir.write("b.cube", constantCube(0.6f, 0.6f, 0.6f));
  pb->SetValue(KaloLut::kLutFile, 0, MSTR::FromUTF8(b.c_str()));
  // There is no update() before this: setting the parameter is enough to make the next evaluation
  // read the file.
  EXPECT_NEAR(eval().r, 0.6f, 1e-6f);
  // A name that cannot be opened, or a cleared one, keeps that table.
  pb->SetValue(KaloLut::kLutFile, 0, MSTR::FromUTF8(dir.file("gone.cube").c_str()));
  EXPECT_NEAR(eval().r, 0.6f, 1e-6f);
  pb->SetValue(KaloLut::kLutFile, 0, u"");
  EXPECT_NEAR(eval().r, 0.6f, 1e-6f);
  // A refused file that opens drops it.
  pb->SetValue(KaloLut::kLutFile, 0, MSTR::FromUTF8(dir.write("bad.cube", "LUT_1D_SIZE -1\n").c_str()));
  // The file opened but its content was refused, so the 0.6 table is gone and the base map's own
  // 0.25 shows.
  EXPECT_EQ(eval().r, 0.25f);
  // A change of the base map alone keeps the table.
  pb->SetValue(KaloLut::kLutFile, 0, MSTR::FromUTF8(a.c_str()));
  // The result is 0.9 and not 0.1, because a.cube was rewritten above and is now read afresh.
  EXPECT_NEAR(eval().r, 0.9f, 1e-6f);
  auto* other = new TestTexmap();
  other->color = AColor(0.0f, 0.0f, 0.0f, 1.0f);
  // The file on disk now differs from the table in use, so a reload set off by the new base map
  // would show as 0.5.
  dir.write("a.cube", constantCube(0.5f, 0.5f, 0.5f));
  pb->SetValue(KaloLut::kBaseMap, 0, static_cast<Texmap*>(other));
  update();
  EXPECT_NEAR(eval().r, 0.9f, 1e-6f);
}

TEST_F(Lut, NoBaseMapIsOpaqueBlackAndThePerturbationIsTheBaseMaps) {
  use(dir.write("c.cube", constantCube(0.5f, 0.5f, 0.5f)));
  const Point3 p = lut->EvalNormalPerturb(sc);
  EXPECT_EQ(p, Point3(1.0f, 2.0f, 3.0f));
  pb->SetValue(KaloLut::kBaseMap, 0, static_cast<Texmap*>(nullptr));
  update();
  const AColor c = eval();
  // The table turns every colour into 0.5, so a 0 here proves that the black of a missing base map
  // does not pass through it.
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 1.0f);
  EXPECT_EQ(lut->EvalNormalPerturb(sc), Point3(0.0f, 0.0f, 0.0f));
}

TEST_F(Lut, HostSideSlotsNamesAndIdentity) {
  EXPECT_EQ(lut->ClassID(), Class_ID(0x66645d3d, 0x0ff334bf));
  EXPECT_EQ(lut->NumSubTexmaps(), 1);
  EXPECT_EQ(lut->GetSubTexmap(0), base);
  // Slot 0 is the only one: past it the getter gives null, the name is a placeholder, and setting
  // slot 3 below leaves slot 0 alone.
  EXPECT_EQ(lut->GetSubTexmap(1), nullptr);
  EXPECT_EQ(lut->GetSubTexmapSlotName(0), MSTR(u"map"));
  EXPECT_EQ(lut->GetSubTexmapSlotName(1), MSTR(u"???"));
  // Sub-animation 0 is the parameter block, so the map comes at 1 here although it is sub-texture
  // 0.
  EXPECT_EQ(lut->SubAnimName(0), MSTR(u"Parameters"));
  EXPECT_EQ(lut->SubAnimName(1), MSTR(u"map"));
  lut->SetSubTexmap(3, nullptr);
  EXPECT_EQ(lut->GetSubTexmap(0), base);
  EXPECT_EQ(pb->GetInt(KaloLut::kUseLogSpace, 0), 1);
  EXPECT_EQ(MSTR(KaloLut::lutClassDesc()->ClassName()), MSTR(u"KaloLut"));
  EXPECT_EQ(KaloLut::lutClassDesc()->SuperClassID(), SClass_ID(TEXMAP_CLASS_ID));
}

TEST_F(Lut, BrowseAsksForACubeFileAndStoresTheChoice) {
  RecordingMtlParams imp;
  ParamDlg* dlg = lut->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  IParamMap2* map = pb->GetMap(0);
  ASSERT_NE(map, nullptr);
  ParamMap2UserDlgProc* proc = map->GetUserDlgProc();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->DlgProc(0, map, map->GetHWnd(), WM_INITDIALOG, 0, 0), TRUE);
  pb->SetValue(KaloLut::kLutFile, 0, u"old.cube");
  win32::ClearCommonDialogLog();
  // The answer is queued first, because the click below opens the dialog and takes the answer
  // before DlgProc returns.
  win32::QueueFileAnswer(u"/luts/new.cube");
  // WM_COMMAND carries the control's id in the low word and the notification code in the high
  // word; 1401 alone is therefore a click, code 0, on the Browse button.
  EXPECT_EQ(proc->DlgProc(0, map, map->GetHWnd(), WM_COMMAND, WPARAM(1401), 0), FALSE);
  const auto& log = win32::CommonDialogLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].title, u"Choose LUT file");
  EXPECT_EQ(log[0].initialFile, u"old.cube");
  EXPECT_EQ(log[0].filter, u"LUT file (*.cube)|*.cube|All files (*.*)|*.*");
  EXPECT_EQ(MSTR(pb->GetStr(KaloLut::kLutFile, 0)), MSTR(u"/luts/new.cube"));
  // Cancelled: the name stays; another control's click opens nothing.
  win32::QueueFileCancel();
  proc->DlgProc(0, map, map->GetHWnd(), WM_COMMAND, WPARAM(1401), 0);
  EXPECT_EQ(MSTR(pb->GetStr(KaloLut::kLutFile, 0)), MSTR(u"/luts/new.cube"));
  win32::ClearCommonDialogLog();
  proc->DlgProc(0, map, map->GetHWnd(), WM_COMMAND, WPARAM(1001), 0);
  // The same button with notification code 1 is no click, so no dialog may open.
  proc->DlgProc(0, map, map->GetHWnd(), WM_COMMAND, WPARAM(1401 | (1 << 16)), 0);
  EXPECT_TRUE(win32::CommonDialogLog().empty());
  dlg->DeleteThis();
}

// A 33^3 cube of a curved transform: every lookup agrees with OpenColorIO's
// FileTransform of the same file.
TEST_F(Lut, AgreesWithOpenColorIOsFileTransform) {
  const int n = 33;
  std::string text = "TITLE \"curve\"\nLUT_3D_SIZE 33\n";
  char line[128];
  for (int b = 0; b < n; b++)
    for (int g = 0; g < n; g++)
      for (int r = 0; r < n; r++) {
        // 33 points have 32 steps between them, so dividing by 32 puts the first at 0 and the last
        // at exactly 1. Red is the innermost loop, as the format wants it to change fastest.
        const double R = r / 32.0, G = g / 32.0, B = b / 32.0;
        // Each output mixes more than one input, so an exchange of two axes would change the
        // result. Rounding to six decimals does no harm: both sides read the same text.
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", R * R * 0.9 + 0.05 * B, std::sqrt(G) * 0.8 + 0.1 * R,
                      0.5 * B + 0.25 * std::sin(3.0 * R * G));
        text += line;
      }
  const std::string path = dir.write("curve.cube", text);
  use(path);
  OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
  OCIO::FileTransformRcPtr ft = OCIO::FileTransform::Create();
  ft->setSrc(path.c_str());
  // For a cube this is trilinear interpolation; a tetrahedral lookup would differ between the grid
  // points.
  ft->setInterpolation(OCIO::INTERP_LINEAR);
  OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(ft)->getOptimizedCPUProcessor(OCIO::OPTIMIZATION_NONE);
  // The fixed seed gives the same inputs on every run, so a failing index can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 2000; i++) {
    float px[3] = {u(rng), u(rng), u(rng)};
    // The first eight inputs are greys in steps of 1/7. The last, 7/7 = 1, falls on the table's
    // final point, beyond which there is no neighbour to interpolate towards.
    if (i < 8) px[0] = px[1] = px[2] = float(i) / 7.0f;  // the grid's own points and its ends
    // Our input is set before applyRGB, which overwrites px in place with the reference result.
    base->color = AColor(px[0], px[1], px[2], 1.0f);
    const AColor ours = eval();
    cpu->applyRGB(px);
    ASSERT_NEAR(ours.r, px[0], 1e-5f) << i;
    ASSERT_NEAR(ours.g, px[1], 1e-5f) << i;
    ASSERT_NEAR(ours.b, px[2], 1e-5f) << i;
  }
}

TEST(LutThreads, SixteenThreadsShareOneLoad) {
  KaloTest::TempFolder dir("kalolutmt");
  auto* lut = static_cast<KaloLut::KaloLut*>(static_cast<Texmap*>(KaloLut::lutClassDesc()->Create(FALSE)));
  IParamBlock2* pb = lut->GetParamBlock(0);
  TestTexmap* base = new TestTexmap();
  base->color = AColor(0.2f, 0.4f, 0.6f, 1.0f);
  pb->SetValue(KaloLut::kBaseMap, 0, static_cast<Texmap*>(base));
  pb->SetValue(KaloLut::kLutFile, 0, MSTR::FromUTF8(dir.write("t.cube", constantCube(0.3f, 0.3f, 0.3f)).c_str()));
  pb->SetValue(KaloLut::kUseLogSpace, 0, 0);
  Interval v = FOREVER;
  // Update leaves the file unread, so the threads below all arrive at the first load together.
  lut->Update(0, v);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; i++)
    threads.emplace_back([&] {
      TestShadeContext sc;
      // A thread that evaluated before the table was ready would get the base colour's 0.2 and be
      // counted as wrong.
      for (int k = 0; k < 500; k++)
        if (std::fabs(lut->EvalColor(sc).r - 0.3f) > 1e-6f) wrong++;
    });
  // All threads have to end before the texture they share is deleted.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  lut->DeleteMe();
}

}  // namespace
