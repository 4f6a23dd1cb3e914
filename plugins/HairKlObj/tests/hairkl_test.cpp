// The render object for the host's Hair and Fur: binding the hair-primitive
// library (by absolute path, all eight names or never, released after the
// render and bound again for the next), the instances it makes, the hair
// data exported once per frame through Hair and Fur's interface into a
// folder of this process, and failures told to the render log.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "drapath.h"
#include "hairklobject.h"
#include "hairprimsbinding.h"
#include "kalo/core.h"
#include "kalo/render.h"
#include "kalotest/runtimepaths.h"
#include "kalotest/tempfolder.h"
#include "krender/log.h"
#include "win32/module.h"

namespace {

using namespace HairKl;

// Whether the shared object at `path` is mapped into this process.
bool mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(path) != std::string::npos) return true;
  return false;
}

// Binding state belongs to the process, not to a test, so it is reset before and after each one: a
// loaded module, a recorded failure or a changed path would decide the next test's outcome.
// Unbinding alone does not clear a failure, hence the separate call.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    unbindHairPrims();
    forgetHairPrimsFailure();
    setHairPrimsPath(KALO_HAIRKLPRIMS_FILE);
  }
  void TearDown() override {
    unbindHairPrims();
    forgetHairPrimsFailure();
    setHairPrimsPath("");
  }
};

TEST_F(Binding, BoundOnceReleasedAfterTheRenderBoundAgainForTheNext) {
  ASSERT_FALSE(mapped(KALO_HAIRKLPRIMS_FILE));
  ASSERT_TRUE(bindHairPrims());
  void* first = hairPrimsModule();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(mapped(KALO_HAIRKLPRIMS_FILE));
  EXPECT_TRUE(bindHairPrims());
  EXPECT_EQ(hairPrimsModule(), first) << "bound once";
  unbindHairPrims();
  EXPECT_FALSE(hairPrimsBound());
  EXPECT_EQ(hairPrimsModule(), nullptr);
  EXPECT_FALSE(mapped(KALO_HAIRKLPRIMS_FILE)) << "released after the render";
  ASSERT_TRUE(bindHairPrims());
  EXPECT_TRUE(mapped(KALO_HAIRKLPRIMS_FILE)) << "loaded again for the next render";
}

TEST_F(Binding, ALibraryLackingOneNameIsNeverUsedNorTriedAgain) {
  setHairPrimsPath(KALO_HAIRKLPRIMS_SHORT_FILE);
  EXPECT_FALSE(bindHairPrims());
  EXPECT_TRUE(hairPrimsFailed());
  EXPECT_EQ(hairPrimsModule(), nullptr);
  EXPECT_FALSE(mapped(KALO_HAIRKLPRIMS_SHORT_FILE)) << "a failed binding unloads what it loaded";
  // Not again in this process, even where a whole library waits.
  setHairPrimsPath(KALO_HAIRKLPRIMS_FILE);
  // The recorded failure is looked at before the path, so the good path set just now is not even
  // read. The calls below therefore give their empty results, null or 0, and the two void ones do
  // nothing.
  EXPECT_FALSE(bindHairPrims());
  HairInstanceParams p;
  EXPECT_EQ(createHairStaticRenderInstanceByID(0, &p, 0), nullptr);
  EXPECT_EQ(createHairVoxelPrimitives(1, 2, 3), 0);
  setDRA(u"/x");
  releaseDRA();
  EXPECT_FALSE(mapped(KALO_HAIRKLPRIMS_FILE));
  unbindHairPrims();
  EXPECT_TRUE(hairPrimsFailed()) << "unbinding leaves a failure recorded";
}

TEST_F(Binding, OnlyAnAbsolutePathIsLoaded) {
  // From the library's own folder a relative name would find it.
  const std::string full = KALO_HAIRKLPRIMS_FILE;
  const std::string folder = full.substr(0, full.rfind('/'));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  const std::string file = full.substr(full.rfind('/') + 1);
  for (const std::string& path : {file, "./" + file, "../plugins/" + file}) {
    // Forgotten each time round, so that it is the path that is refused and not an earlier failure
    // that answers.
    forgetHairPrimsFailure();
    setHairPrimsPath(path);
    EXPECT_FALSE(bindHairPrims()) << path;
    EXPECT_EQ(hairPrimsModule(), nullptr) << path;
    EXPECT_FALSE(mapped(full)) << path;
  }
  // The working directory belongs to the process too. The loop uses EXPECT, which does not leave
  // the test, so this line is reached even when a path fails its checks.
  ASSERT_EQ(chdir(cwd), 0);
  // The default lies in this module's folder, absolute, named by the year.
  const std::string d = defaultHairPrimsPath();
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0], '/');
  EXPECT_NE(d.find("/HairKlPrims" + std::to_string(buildHostYear()) + ".so"), std::string::npos) << d;
}

TEST_F(Binding, ACallBeforeAnyBindingBindsFirst) {
  ASSERT_FALSE(hairPrimsBound());
  setDRA(u"/tmp/some/kalohair.dra");
  ASSERT_TRUE(hairPrimsBound());
  // A function outside those the binding wraps, looked up in the module itself, tells which path
  // the library received. The pointer is good only until the module is unloaded.
  auto read = reinterpret_cast<const WCHAR* (*)()>(GetProcAddress(HMODULE(hairPrimsModule()), "hairPrimsDRAPath"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::u16string(read()), u"/tmp/some/kalohair.dra");
}

// ---- the render object ----

// Hair and Fur's core interface: function 15 writes the file, or fails or
// throws when told to.
class FakeHairFP : public FPInterfaceDesc {
 public:
  enum Mode { writes, answersZero, throws };
  FakeHairFP() { ID = kHairFPInterfaceId; }
  Mode mode = writes;
  int calls = 0;
  std::string lastPath;
  int lastTime = -1, lastValue = -1;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override {
    // Another function or a parameter count other than three is refused uncounted; the three are
    // path, time and export value, in that order.
    if (fid != kExportDraFunction || !p || p->Count() != 3) return FPS_NO_SUCH_FUNCTION;
    calls++;
    lastPath = p->params[0].s.ToUTF8();
    lastTime = p->params[1].i;
    lastValue = p->params[2].i;
    (void)t;
    // Thrown after the call is recorded, so the count includes failed attempts as well.
    if (mode == throws) throw std::runtime_error("export");
    result = FPValue::Int(mode == writes ? 1 : 0);
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the call returns.
    if (mode == writes) std::ofstream(lastPath) << "DRA";
    return FPS_OK;
  }
};

class HairObject : public Binding {
 protected:
  void SetUp() override {
    Binding::SetUp();
    core.setProgressCallback(&log);
  }
  // The order matters: fp and log are members about to be destroyed, so the interface registration
  // and the progress callback go first. Ending the frame on both objects then clears the exported
  // mark, which the objects share and the next test could otherwise find set, and the base
  // releases the library last.
  void TearDown() override {
    if (registered) UnRegisterCOREInterface(&fp);
    core.setProgressCallback(nullptr);
    for (HairKlObject* o : {&a, &b}) o->frameEnd(&core);
    Binding::TearDown();
  }
  void withInterface() {
    RegisterCOREInterface(&fp);
    registered = true;
  }
  int told(const char* text) {
    int n = 0;
    for (const auto& m : log.messages())
      if (m.text == text) n++;
    return n;
  }
  KUtils::KaloCore core;
  KUtils::KaloLog log;
  FakeHairFP fp;
  bool registered = false;
  HairKlObject a{0}, b{1};
};

TEST_F(HairObject, InstancesByIndexStaticOrMoving) {
  a.flagB = true;
  a.colorA[1] = 0.25f;
  a.colorB[2] = 0.75f;
  a.materialOverride = 1;
  // The comma operator binds the library before its handle is read; the handle would be null
  // otherwise.
  auto inspect = reinterpret_cast<int (*)(KUtils::KRenderInstance*, int*, HairInstanceParams*, int*)>(
      GetProcAddress(HMODULE((bindHairPrims(), hairPrimsModule())), "hairPrimsInstanceOf"));
  ASSERT_NE(inspect, nullptr);
  for (int moblur : {0, 1}) {
    core.getSequenceData()->moblur.on = moblur;
    KUtils::KRenderInstance* inst = a.newRenderInstance(nullptr, &core, 7);
    ASSERT_NE(inst, nullptr);
    int index = -1, mtl = -1;
    HairInstanceParams p;
    // The inspection function answers 1 for a static instance and 2 for a moving one. Index 0 is
    // the object's own, while 7 is the render ID handed to newRenderInstance; the two must not be
    // mixed up.
    EXPECT_EQ(inspect(inst, &index, &p, &mtl), moblur ? 2 : 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(mtl, 1);
    EXPECT_EQ(p.flagA, 0);
    EXPECT_EQ(p.flagB, 1);
    EXPECT_EQ(p.colorA[1], 0.25f);
    EXPECT_EQ(p.colorB[2], 0.75f);
    EXPECT_EQ(inst->renderId, 7) << "initialised by the caller";
    a.deleteRenderInstance(inst);
  }
  core.getSequenceData()->moblur.on = 0;
  a.deleteRenderInstance(nullptr);
}

TEST_F(HairObject, ALibraryThatThrowsOrMakesNothingGivesNoInstance) {
  struct Row {
    int index, moblur;
    const char* told;
  } rows[] = {{-3, 0, kStaticThrewText}, {-3, 1, kMovingThrewText}, {-1, 0, nullptr}};
  // The index steers the library: -3 makes it throw, on the static or the moving path as moblur
  // says, and -1 makes it return nothing. Only the throwing rows name a text, which must appear
  // once; for -1 just the null result is checked.
  for (const Row& r : rows) {
    core.getSequenceData()->moblur.on = r.moblur;
    HairKlObject o(r.index);
    EXPECT_EQ(o.newRenderInstance(nullptr, &core, 0), nullptr) << r.index;
    if (r.told) {
      EXPECT_EQ(told(r.told), 1) << r.told;
    }
  }
  core.getSequenceData()->moblur.on = 0;
}

TEST_F(HairObject, OneExportAFrameForEveryHairObject) {
  withInterface();
  a.frameBegin(160, &core);
  b.frameBegin(160, &core);
  EXPECT_EQ(fp.calls, 1) << "once in a frame";
  EXPECT_TRUE(draExportedThisFrame());
  EXPECT_EQ(fp.lastTime, 160);
  // No hair render effect is set up here, and 5 is what hairEffectExportValue answers then.
  EXPECT_EQ(fp.lastValue, 5);
  EXPECT_EQ(fp.lastPath, draFilePath());
  // One object's frameEnd clears the mark for both; b exports again at 320 without having ended
  // its own frame.
  a.frameEnd(&core);
  EXPECT_FALSE(draExportedThisFrame());
  b.frameBegin(320, &core);
  EXPECT_EQ(fp.calls, 2) << "the next frame exports again";
  // The library was given the path before the host wrote the file.
  auto read = reinterpret_cast<const WCHAR* (*)()>(GetProcAddress(HMODULE(hairPrimsModule()), "hairPrimsDRAPath"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(MSTR(read()).ToUTF8(), draFilePath());
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(HairObject, FailedExportsAreToldAndTriedAgainByTheNextObject) {
  // No interface: every object's frameBegin tells it.
  a.frameBegin(0, &core);
  b.frameBegin(0, &core);
  EXPECT_EQ(told(kNoHairInterfaceText), 2);
  EXPECT_FALSE(draExportedThisFrame());
  withInterface();
  struct Row {
    FakeHairFP::Mode mode;
    const char* text;
  } rows[] = {{FakeHairFP::answersZero, kExportFailedText}, {FakeHairFP::throws, kExportThrewText}};
  for (const Row& r : rows) {
    fp.mode = r.mode;
    const int before = fp.calls;
    a.frameBegin(0, &core);
    b.frameBegin(0, &core);
    // A failed export leaves the frame unmarked, so b calls again after a: two more calls per row
    // and two messages.
    EXPECT_EQ(fp.calls, before + 2) << r.text;
    EXPECT_EQ(told(r.text), 2) << r.text;
    EXPECT_FALSE(draExportedThisFrame());
  }
}

TEST(DraPath, AFolderOfThisProcessOnly) {
  KaloTest::TempFolder tmp;
  // Backslashes in the base come out as slashes, and the test does not make the two folder levels,
  // so the function has to create them.
  const std::string base = tmp.path + "\\deeper\\levels";
  const std::string p1 = makeDraFilePath(base), p2 = makeDraFilePath(base);
  ASSERT_FALSE(p1.empty());
  EXPECT_NE(p1, p2) << "never the same folder twice";
  const std::string expectedBase = tmp.path + "/deeper/levels/kalohair-" + std::to_string(getpid()) + "-";
  // A search limited to position 0 is a prefix test; what follows the process ID is left open,
  // since it differs between the two paths.
  EXPECT_EQ(p1.rfind(expectedBase, 0), 0u) << p1;
  // The file name with its slash has 13 characters; cutting them off below leaves the folder.
  EXPECT_EQ(p1.substr(p1.size() - 13), "/kalohair.dra");
  struct stat st {};
  ASSERT_EQ(stat(p1.substr(0, p1.size() - 13).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "readable by this user only";
  // A base that cannot hold a folder gives no path.
  std::ofstream(tmp.path + "/file") << "x";
  EXPECT_EQ(makeDraFilePath(tmp.path + "/file"), "");
}

}  // namespace
