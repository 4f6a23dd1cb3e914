// The library as the host sees it: its exports, the three descriptors, and
// what initialisation and shutdown do with the notifications, the worker
// pool and the grid-import libraries.
#include <fstream>
#include <sstream>
#include <string>

#include "component.h"
#include "controls/debuglog.h"
#include "controls/mtjobs.h"
#include "gpupreview.h"
#include "gtest/gtest.h"
#include "hostentry/module.h"
#include "kalotest/runtimepaths.h"
#include "krender/pluginexports.h"
#include "kutils/threadmanager.h"
#include "library.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/core/plugapi.h"
#include "max/scene/inode.h"
#include "max/ui/viewwindow.h"
#include "volumegrid/gridimport.h"
#include "volumegridobject.h"
#include "win32/module.h"

extern "C" {
// The exports are declared with C linkage, so they link by plain name. The linker cannot check
// parameters or return types then; a changed signature has to be changed here by hand too.
const WCHAR* LibDescription();
int LibNumberClasses();
ClassDesc* LibClassDesc(int);
ULONG LibVersion();
int LibInitialize();
int LibShutdown();
ULONG CanAutoDefer();
}

namespace KaloVolumeGridPlugin {
namespace {

std::string fixtures(const char* folder) { return std::string(KALO_GRIDIMPORT_FIXTURES) + "/" + folder; }

// Initialises the library with the grid-import libraries of `folder` and
// shuts it down at the end, whatever the test did.
class Loaded : public ::testing::Test {
 protected:
  // The folder must be set before LibInitialize so that the libraries are looked for there. A
  // failed assertion leaves only this function, not the calling test, and started stays false so
  // that TearDown does not shut down what never came up.
  void start(const char* folder) {
    gridImportFolder() = fixtures(folder);
    ASSERT_EQ(LibInitialize(), 1);
    started = true;
  }
  // Runs even when an assertion ended the test early. A test that calls LibShutdown itself must
  // clear started, or the library would be shut down twice. Clearing the folder keeps one test's
  // fixtures out of the next.
  void TearDown() override {
    if (started) LibShutdown();
    gridImportFolder().clear();
  }
  bool started = false;
};

TEST(VolumeGridLibrary, ExportsAnswerAsTheHostExpects) {
  EXPECT_EQ(MSTR(LibDescription()).ToUTF8(), "KaloVolumeGrid");
  EXPECT_EQ(LibNumberClasses(), 3);
  // Valid indices are 0 to 2. The first one past the end and a negative one both give null instead
  // of reading outside the table.
  EXPECT_EQ(LibClassDesc(3), nullptr);
  EXPECT_EQ(LibClassDesc(-1), nullptr);
  EXPECT_EQ(LibVersion(), 0x4A383000u);
  EXPECT_EQ(CanAutoDefer(), krenderCanAutoDefer());
}

TEST(VolumeGridLibrary, TheThreeDescriptorsInTheirOrder) {
  const struct {
    const char* name;
    const char* internal;
    Class_ID id;
    SClass_ID super;
    int isPublic;
    BOOL saves;
  } cases[] = {
      {"KaloVolumeGrid", "KaloVolumeGrid", Class_ID(0x7A100FAC, 0x92FB1BCC), 0x10, 1, FALSE},
      {"KaloVolumeGrid Atmosphere", "KaloVolumeGridAtmosphere", Class_ID(0x4A722CAF, 0x9F0FA035), 0x1010, 0, TRUE},
      {"KaloVolumeGrid Light", "KaloVolumeGridLight", Class_ID(0x42E83FDA, 0x94136AD4), 0x30, 0, FALSE},
  };
  for (int i = 0; i < 3; i++) {
    ClassDesc* cd = LibClassDesc(i);
    ASSERT_NE(cd, nullptr) << i;
    EXPECT_EQ(MSTR(cd->ClassName()).ToUTF8(), cases[i].name);
    EXPECT_EQ(MSTR(cd->InternalName()).ToUTF8(), cases[i].internal);
    EXPECT_EQ(cd->ClassID(), cases[i].id) << cases[i].name;
    EXPECT_EQ(cd->SuperClassID(), cases[i].super) << cases[i].name;
    EXPECT_EQ(MSTR(cd->Category()).ToUTF8(), "Kalo");
    EXPECT_EQ(cd->IsPublic(), cases[i].isPublic) << cases[i].name;
    EXPECT_EQ(cd->NeedsToSave(), cases[i].saves) << cases[i].name;
    EXPECT_EQ(cd->BeginCreate(nullptr), 0);
    EXPECT_EQ(cd->EndCreate(nullptr), 0);
    EXPECT_TRUE(cd->OkToCreate(nullptr));
    EXPECT_FALSE(cd->HasClassParams());
    EXPECT_EQ(cd->InitialRollupPageState(), 0x7FFFFFFFu);
    // Each creates an object of its own class.
    auto* made = static_cast<Animatable*>(cd->Create(TRUE));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ClassID(), cases[i].id);
    EXPECT_EQ(made->SuperClassID(), cases[i].super);
    static_cast<ReferenceTarget*>(made)->DeleteMe();
  }
  EXPECT_EQ(LibClassDesc(0)->NumParamBlockDescs(), 2);
}

TEST_F(Loaded, ClassesAreCountedWithOrWithoutTheImportLibraries) {
  // The first start finds no import library and the second finds both. This works only if the
  // shutdown forgets the failed search; a remembered failure would keep both formats unavailable
  // after the second start.
  start("missing-folder");
  EXPECT_FALSE(CacheIO::isField3DAvailable());
  EXPECT_FALSE(CacheIO::isOpenVDBAvailable());
  EXPECT_EQ(LibNumberClasses(), 3);
  LibShutdown();
  started = false;
  start("good");
  EXPECT_TRUE(CacheIO::isField3DAvailable());
  EXPECT_TRUE(CacheIO::isOpenVDBAvailable());
  EXPECT_EQ(LibNumberClasses(), 3);
  EXPECT_EQ(CacheIO::gridImportAxisConvention(), 1);
}

TEST_F(Loaded, ALibraryMissingAnEntryPointStaysUnbound) {
  start("partial");
  // One incomplete library does not affect the other: Field3D stays available. For OpenVDB a
  // single missing function rejects the whole library, and its import entry is null as well, so no
  // half-bound library can be called.
  EXPECT_TRUE(CacheIO::isField3DAvailable());
  EXPECT_FALSE(CacheIO::isOpenVDBAvailable()) << "its GetAvailableChannels is missing";
  EXPECT_EQ(CacheIO::importFrameEntry(CacheIO::kOpenVDB), nullptr);
}

TEST(VolumeGridLibrary, NotificationsAreRegisteredInTheirOrder) {
  std::vector<int> codes;
  for (const Registration& r : notificationTable()) codes.push_back(r.code);
  EXPECT_EQ(codes, (std::vector<int>{107, 58, 67, 68, 1, 73, 20, 21, 57, 22, 23}));
  const auto& t = notificationTable();
  // The first three codes, 107, 58 and 67, share one handler, while 68 has another. The table's
  // order is part of the expectation, so a new entry must be added to the list above in its place.
  EXPECT_EQ(t[0].proc, t[1].proc);
  EXPECT_EQ(t[1].proc, t[2].proc);
  EXPECT_NE(t[3].proc, t[0].proc);
}

// A grid placed in the scene by a notification-less path, so the test sees
// what the notifications do.
INode* unboundGridNode(KaloVolumeGrid*& grid) {
  // The grid is handed back through the reference, and the node is attached to the root directly.
  // No notification is sent here, so the grid starts without a bound node.
  grid = new KaloVolumeGrid(true);
  auto* node = new INode();
  node->SetObjectRef(grid);
  GetCOREInterface()->GetRootNode()->AttachChild(node, FALSE);
  return node;
}

TEST_F(Loaded, NotificationsReachTheGridsOnlyWhileLoaded) {
  start("good");
  KaloVolumeGrid* grid = nullptr;
  INode* node = unboundGridNode(grid);
  BroadcastNotification(NOTIFY_NODE_CREATED, node);
  EXPECT_EQ(grid->boundNode, node);
  BroadcastNotification(NOTIFY_SCENE_PRE_DELETED_NODE, node);
  EXPECT_EQ(grid->boundNode, nullptr);
  // Both codes bind the grid again. Unbinding it after each pass makes the second code prove
  // itself, and leaves the grid unbound for the check after the shutdown.
  for (int code : {107, 67}) {
    BroadcastNotification(code, node);
    EXPECT_EQ(grid->boundNode, node) << code;
    grid->bindNode(nullptr);
  }
  LibShutdown();
  started = false;
  // The same broadcasts that bound the grid above must now do nothing. A handler left registered
  // would be called by the host after the library is gone.
  BroadcastNotification(NOTIFY_NODE_CREATED, node);
  BroadcastNotification(107, node);
  EXPECT_EQ(grid->boundNode, nullptr) << "a notification fired into the unloaded library";
  node->Delete(0, 0);
}

// What the pool looked like when the import libraries were told to release
// it.
KUtils::ThreadManager* theStackTopAtRelease = reinterpret_cast<KUtils::ThreadManager*>(1);
KUtils::ThreadManager* thePoolAtRelease = nullptr;
// A plain function writing to globals, because the fixture's hook is a bare function pointer and
// cannot carry captured state. The stack top starts as the impossible address 1: the earlier top
// may be null, so a null start could pass for a hook that never ran.
void recordRelease() {
  theStackTopAtRelease = getGlobalThreadManager();
  thePoolAtRelease = workerPool();
}

// The GPU preview can be opened only once the host lists it, which it does
// from the library's start to its end.
TEST_F(Loaded, TheGpuPreviewIsAViewWindowWhileLoaded) {
  EXPECT_EQ(FindViewWindow(u"TorvinFD GPU Preview"), nullptr);
  start("good");
  ViewWindow* type = FindViewWindow(u"TorvinFD GPU Preview");
  // The preview is cast to ViewWindow before comparing, so that both sides are the address of the
  // same base. It is one shared object, not a new one for each lookup.
  ASSERT_EQ(type, static_cast<ViewWindow*>(&gpuPreview()));
  EXPECT_EQ(type->NumberCanCreate(), 1);
  EXPECT_EQ(type->GetViewWindowFlags(), 0u);
  EXPECT_EQ(type->GetViewWindowClassID(), Class_ID(0x2B240EA7, 0x5E367DF3));
  // The window is left open on purpose, so that the shutdown has to close it. A second open while
  // it exists gives null.
  HWND window = OpenViewWindow(type, GetCOREInterface()->GetMAXHWnd(), 0, 0, 100, 100);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(OpenViewWindow(type, GetCOREInterface()->GetMAXHWnd(), 0, 0, 100, 100), nullptr) << "one at a time";
  LibShutdown();
  started = false;
  EXPECT_EQ(FindViewWindow(u"TorvinFD GPU Preview"), nullptr);
  EXPECT_FALSE(IsWindow(window)) << "the library's end closes the preview";
  WNDCLASSW wc{};
  // Windows refuses to unregister a class that still has windows, so the shutdown has to destroy
  // the preview before it removes the class. This lookup must fail afterwards, or a later load
  // would meet the old registration.
  EXPECT_FALSE(GetClassInfoW(KaloHostEntry::moduleHandle(), u"TorvinFDPreviewClass", &wc))
      << "nor is its window class left behind";
}

TEST_F(Loaded, ThePoolIsPushedHandedOnAndReleasedInOrder) {
  // The top of the manager stack is noted before the start, because the shutdown has to bring back
  // exactly this one.
  KUtils::ThreadManager* before = getGlobalThreadManager();
  start("good");
  KUtils::ThreadManager* pool = workerPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(getGlobalThreadManager(), pool);
  // The import libraries bind when first asked for, and get the pool then.
  ASSERT_TRUE(CacheIO::isField3DAvailable());
  // The fixture calls back when it is told to let the pool go.
  HMODULE lib = LoadLibraryA((fixtures("good") + "/field3dio_kalo.so").c_str());
  ASSERT_NE(lib, nullptr);
  auto setHook = reinterpret_cast<void (*)(void (*)())>(GetProcAddress(lib, "GridImportTestSetReleaseHook"));
  auto log = reinterpret_cast<const char* (*)()>(GetProcAddress(lib, "GridImportTestLog"));
  ASSERT_TRUE(setHook && log);
  EXPECT_NE(std::string(log()).find("set;"), std::string::npos) << log();
  // The hook must be in place before LibShutdown, since it records the stack top and the pool at
  // the very moment of the release.
  setHook(recordRelease);
  LibShutdown();
  started = false;
  // At the release the stack already shows the earlier manager, while the pool pointer is still
  // set. Deleting the pool any sooner would leave the import libraries holding a dead pointer.
  EXPECT_EQ(theStackTopAtRelease, before) << "the stack is popped before the libraries release";
  EXPECT_EQ(thePoolAtRelease, pool) << "the pool is deleted after the libraries released it";
  EXPECT_EQ(workerPool(), nullptr);
  EXPECT_EQ(getGlobalThreadManager(), before);
  FreeLibrary(lib);
}

TEST_F(Loaded, APresentPoolIsReused) {
  KUtils::ThreadManager* mine = KUtils::newThreadManager();
  // workerPool returns a reference, so the test can plant its own manager before the start. The
  // library pushes that one instead of making another, and its shutdown clears the pointer; the
  // test does not delete the manager itself.
  workerPool() = mine;
  start("good");
  EXPECT_EQ(workerPool(), mine);
  EXPECT_EQ(getGlobalThreadManager(), mine);
  LibShutdown();
  started = false;
  EXPECT_EQ(workerPool(), nullptr);
}

TEST_F(Loaded, BothLinesGoToThePluginLog) {
  // The process id in the name keeps test runs going on at the same time from writing into one
  // file.
  const std::string path = std::string(::testing::TempDir()) + "/kalovolumegrid_log_" + std::to_string(getpid());
  // The log path is set before the start, because the first of the two lines is written during
  // initialisation.
  setDebugLogPath(path.c_str(), 1);
  start("missing-folder");
  LibShutdown();
  started = false;
  setDebugLogPath("", 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const size_t attach = s.find("KVG::MAX::DLL_PROCESS_ATTACH setGlobalThreadManager\n");
  const size_t detach = s.find("KVG::MAX::DLL_PROCESS_DETACH releaseGlobalThreadManager\n");
  // Both lines must be found before their order means anything: a missing detach line gives npos,
  // the largest value, and the comparison below would still hold.
  EXPECT_NE(attach, std::string::npos) << s;
  EXPECT_NE(detach, std::string::npos) << s;
  EXPECT_LT(attach, detach);
  std::remove(path.c_str());
}

TEST_F(Loaded, InitialisingTwiceRegistersOnce) {
  start("good");
  KUtils::ThreadManager* pool = workerPool();
  // A second initialisation reports success and keeps the same pool. Only one LibShutdown follows,
  // so it has to undo everything both calls did.
  EXPECT_EQ(LibInitialize(), 1);
  EXPECT_EQ(workerPool(), pool);
  KaloVolumeGrid* grid = nullptr;
  INode* node = unboundGridNode(grid);
  LibShutdown();
  started = false;
  BroadcastNotification(NOTIFY_NODE_CREATED, node);
  EXPECT_EQ(grid->boundNode, nullptr) << "a second registration outlived the shutdown";
  node->Delete(0, 0);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
