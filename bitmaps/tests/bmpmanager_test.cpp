// kalo-test: threads BmpManagerThreads
// The default bitmap manager: shared handles, loading through the asset
// paths, sharing by content identifier, change checks and unloading.
#include "kbitmaps/bmpmanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kutils/filepath.h"
#include "testimages.h"
#include "testlog.h"
#include "testtree.h"

using namespace KUtils;
using BitmapTest::TempTree;
using BitmapTest::TestLog;

namespace {

// A manager with its own log and temporary tree. The asset variables are cleared and the cached
// folder list is dropped, so files are found by full path unless a test sets up folders. Members
// are destroyed in reverse order, so the manager goes before the tree and the log.
struct ManagerFixture {
  explicit ManagerFixture(int keepLoaded = 0) : manager(newDefaultBmpManager(keepLoaded, nullptr)) {
    unsetenv("KALO_SCENE_BASE_PATH");
    unsetenv("KALO_ASSETS_PATH");
    setAssetFolderProbe(nullptr);
  }
  // Takes one reference per call, also when the handle already exists, so a test must release as
  // often as it calls this before the bitmap is dropped.
  BmpHandle* handle(const std::string& name, int kind = 1, int interpolation = 0) {
    BmpLoadParams p;
    p.fileName = name.c_str();
    p.kind = kind;
    p.interpolation = interpolation;
    return manager->getBitmapHandle(p);
  }
  ErrorCode load(BmpHandle* h) { return manager->loadBitmap(h, nullptr, nullptr, &log); }
  // Red at the middle of the image, or -1 when the handle has no buffer, a value the test images
  // do not contain.
  float grey(BmpHandle* h) {
    BmpFloatBuf* b = manager->getBuffer(h);
    AColor c;
    return b ? b->getNearestColor(c, TexUV{0.5f, 0.5f}, 0).r : -1.0f;
  }
  // The log outlives the manager, whose last unloads report to it.
  TestLog log;
  TempTree tree;
  std::unique_ptr<BmpManager> manager;
};

std::string q(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

TEST(BmpManager, EqualKeysShareAHandle) {
  ManagerFixture f;
  const std::string file = f.tree.path("a.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(file, 4, 4, 0xFF808080u));
  BmpHandle* a = f.handle(file);
  BmpHandle* b = f.handle(file);
  BmpHandle* c = f.handle(file, 1, 1);
  BmpHandle* d = f.handle(file, 2);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c) << "another interpolation is another handle";
  EXPECT_NE(a, d);
  BmpLoadParams none;
  // Parameters without a file name give no handle.
  EXPECT_EQ(f.manager->getBitmapHandle(none), nullptr);

  ASSERT_EQ(f.load(a).getCode(), 0);
  EXPECT_EQ(f.log.levelOf("Bitmap file " + q(file) + " loaded."), 20000);
  EXPECT_EQ(f.load(b).getCode(), 0);
  EXPECT_EQ(f.log.count("Bitmap file " + q(file) + " loaded."), 1) << "a second load reads nothing";
  // Each channel of the file is 0x80, which is 128 of 255 or about 0.502.
  EXPECT_NEAR(f.grey(a), 128 / 255.0f, 1e-6);

  // Two references: the first release keeps the bitmap, the last unloads it.
  f.manager->releaseBitmapHandle(a);
  EXPECT_NE(f.manager->getBuffer(a), nullptr);
  EXPECT_EQ(f.log.count("Bitmap file " + q(file) + " unloaded."), 0);
  f.manager->releaseBitmapHandle(b);
  // The handle outlives its bitmap: after the last release it can still be asked and answers null.
  EXPECT_EQ(f.manager->getBuffer(a), nullptr);
  EXPECT_EQ(f.log.levelOf("Bitmap file " + q(file) + " unloaded."), 39998);
  // The handle stays in the table and loads again.
  EXPECT_EQ(f.handle(file), a);
  ASSERT_EQ(f.load(a).getCode(), 0);
  EXPECT_EQ(f.log.count("Bitmap file " + q(file) + " loaded."), 2);
  // A release past zero only lowers the count.
  f.manager->releaseBitmapHandle(a);
  f.manager->releaseBitmapHandle(a);
  // One reference was taken back above, so the first of the two releases reaches zero and the
  // second goes past it. The table still finds the same handle.
  EXPECT_EQ(f.handle(file), a);
}

TEST(BmpManager, LoadFailuresAndQuietHandles) {
  ManagerFixture f;
  // A null handle gives an error code, not a crash; the next call shows that the log may be null
  // too.
  EXPECT_EQ(f.manager->loadBitmap(nullptr, nullptr, nullptr, &f.log).getCode(), -1);
  char text[256];
  f.manager->loadBitmap(nullptr, nullptr, nullptr, nullptr).getErrorString(text, sizeof text);
  EXPECT_STREQ(text, "[DefaultBmpManager::loadBitmap] Invalid handle");

  const std::string missing = f.tree.path("missing.png");
  BmpHandle* h = f.handle(missing);
  ErrorCode e = f.load(h);
  EXPECT_EQ(e.getCode(), ENOENT) << "the system's error number";
  // An error: the render goes on without the map the scene asked for.
  EXPECT_EQ(f.log.levelOf("Bitmap file " + q(missing) + " failed to load: No such file or directory"), 9998);
  EXPECT_EQ(f.manager->getBuffer(h), nullptr);
  // The failed attempt counts as done, so the second call returns 0 although there is no buffer.
  // Callers must test getBuffer and not rely on the code of a repeated load.
  EXPECT_EQ(f.load(h).getCode(), 0) << "marked loaded: no second attempt";

  // A FIFO where the texture should be is refused, not waited on.
  const std::string fifo = f.tree.path("pipe.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(f.load(f.handle(fifo)).getCode(), 0);

  // Quiet handles log at the detail levels.
  const std::string file = f.tree.path("q.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(file, 2, 2, 0xFFFFFFFFu));
  BmpLoadParams p;
  p.fileName = file.c_str();
  p.quiet = 1;
  ASSERT_EQ(f.load(f.manager->getBitmapHandle(p)).getCode(), 0);
  EXPECT_EQ(f.log.levelOf("Bitmap file " + q(file) + " loaded."), 30000);
  p.fileName = missing.c_str();
  // Kind is part of the key and this file was tried above with kind 1, so kind 0 gives a fresh
  // handle. The old one is marked loaded and would not try the file again.
  p.kind = 0;
  f.load(f.manager->getBitmapHandle(p));
  // The same failure that was logged at 9998 for an ordinary handle is logged at 39998 for a quiet
  // one.
  EXPECT_EQ(f.log.all().back().first, 39998);
  // Version 1 parameters ignore the quiet flag.
  const std::string v1 = f.tree.path("v1.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(v1, 2, 2, 0xFFFFFFFFu));
  p.fileName = v1.c_str();
  // quiet is still 1 from above; with version 1 the message comes out at the ordinary 20000.
  p.version = 1;
  ASSERT_EQ(f.load(f.manager->getBitmapHandle(p)).getCode(), 0);
  EXPECT_EQ(f.log.levelOf("Bitmap file " + q(v1) + " loaded."), 20000);

  // A render being aborted loads nothing.
  const std::string later = f.tree.path("later.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(later, 2, 2, 0xFFFFFFFFu));
  f.log.abortRequested = 1;
  BmpHandle* a = f.handle(later);
  // The skipped load also returns 0, so a null buffer is the sign that nothing was read.
  EXPECT_EQ(f.load(a).getCode(), 0);
  EXPECT_EQ(f.manager->getBuffer(a), nullptr);
}

TEST(BmpManager, PathsResolveThroughTheAssetFolders) {
  ManagerFixture f;
  f.tree.dir("lib");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(f.tree.path("lib/wood.png"), 2, 2, 0xFFFFFFFFu));
  setenv("KALO_ASSETS_PATH", f.tree.path("lib").c_str(), 1);
  // The list is built once and kept, so it is dropped after the variable changes to bring the lib
  // folder in.
  setAssetFolderProbe(nullptr);
  // A path with a drive letter is searched by its file name alone, so wood.png is found directly
  // in lib.
  BmpHandle* h = f.handle("C:\\textures\\wood.png");
  ASSERT_EQ(f.load(h).getCode(), 0);
  EXPECT_EQ(f.log.count("Bitmap file " + q(f.tree.path("lib/wood.png")) + " loaded."), 1);

  // A missing asset with abort-on-missing asks the log to abort.
  f.manager->setAbortOnMissingAsset(1);
  EXPECT_EQ(f.manager->getAbortOnMissingAsset(), 1);
  // The file is in neither the asset folder nor the working path, and with the switch on the miss
  // becomes an abort request in the log.
  f.load(f.handle("nowhere.png"));
  EXPECT_EQ(f.log.levelOf("Missing asset \"nowhere.png\"; aborting render"), 9998);
  EXPECT_EQ(f.log.abortRequested, 1);
  // The variable is process-wide and would reach later tests.
  unsetenv("KALO_ASSETS_PATH");
}

TEST(BmpManager, EqualContentIdentifiersShareOneBuffer) {
  ManagerFixture f;
  const std::string one = f.tree.path("one.exr"), two = f.tree.path("copy/two.exr");
  f.tree.dir("copy");
  const std::string id = "0123456789abcdef0123456789abcdef01234567";
  BitmapTest::writeTaggedEXR(one, 4, 4, 0.25f, id);
  BitmapTest::writeTaggedEXR(two, 4, 4, 0.25f, id);
  BmpHandle* a = f.handle(one);
  BmpHandle* b = f.handle(two);
  // Order matters: the first file loaded owns the buffer, and the second, with the same
  // identifier, refers to it without reading its pixels.
  ASSERT_EQ(f.load(a).getCode(), 0);
  ASSERT_EQ(f.load(b).getCode(), 0);
  EXPECT_EQ(f.manager->getBuffer(a), f.manager->getBuffer(b));
  EXPECT_EQ(f.log.levelOf("Bitmap file " + q(two) + " references " + q(one) + "."), 20000);
  EXPECT_EQ(f.log.count("Bitmap file " + q(two) + " loaded."), 0);

  // Another kind does not share.
  BmpHandle* c = f.handle(two, 0);
  ASSERT_EQ(f.load(c).getCode(), 0);
  // Kind 0 asks for a buffer of its own, so the equal identifier is not enough and the second file
  // is read after all.
  EXPECT_NE(f.manager->getBuffer(c), f.manager->getBuffer(a));
  EXPECT_EQ(f.log.count("Bitmap file " + q(two) + " loaded."), 1);

  f.manager->releaseBitmapHandle(b);
  // Dropping a sharer is logged as unreferenced, not unloaded, because the shared buffer stays
  // with its owner.
  EXPECT_EQ(f.log.levelOf("Bitmap file " + q(one) + " unreferenced by " + q(two) + "."), 39998);
  EXPECT_NE(f.manager->getBuffer(a), nullptr) << "the first stays loaded";
  EXPECT_NEAR(f.grey(a), 0.25f, 1e-6);
  // This is the owner's last reference, and with the sharer already gone the buffer is dropped.
  f.manager->releaseBitmapHandle(a);
  EXPECT_EQ(f.manager->getBuffer(a), nullptr);
}

// Tags that move between files: a handle that shares another's bitmap is
// never itself shared, so a reloaded file reads its own pixels.
TEST(BmpManager, MovedTagsNeverShareInACircle) {
  ManagerFixture f;
  const std::string one = "1111111111111111111111111111111111111111", two = "2222222222222222222222222222222222222222";
  const std::string x = f.tree.path("x.exr"), y = f.tree.path("y.exr");
  BitmapTest::writeTaggedEXR(x, 2, 2, 0.25f, one);
  BitmapTest::writeTaggedEXR(y, 2, 2, 0.5f, two);
  BmpHandle* hx = f.handle(x);
  BmpHandle* hy = f.handle(y);
  ASSERT_EQ(f.load(hx).getCode(), 0);
  ASSERT_EQ(f.load(hy).getCode(), 0);
  // x now carries the tag of y, so its reload takes y's buffer, worth 0.5, and has no bitmap of
  // its own.
  BitmapTest::writeTaggedEXR(x, 2, 2, 0.5f, two);
  f.manager->unloadBitmap(hx);
  ASSERT_EQ(f.load(hx).getCode(), 0);
  EXPECT_EQ(f.log.count("Bitmap file " + q(x) + " references " + q(y) + "."), 1);
  // y takes the tag that x had at first. Matching y to x now would make each handle refer to the
  // other, with neither holding the new pixels.
  BitmapTest::writeTaggedEXR(y, 2, 2, 0.75f, one);
  f.manager->unloadBitmap(hy);
  ASSERT_EQ(f.load(hy).getCode(), 0);
  EXPECT_EQ(f.log.count("Bitmap file " + q(y) + " references " + q(x) + "."), 0);
  EXPECT_NEAR(f.grey(hy), 0.75f, 1e-6);
  // 0.5 is what y held before it was rewritten: unloading y did not take the old bitmap from x.
  EXPECT_NEAR(f.grey(hx), 0.5f, 1e-6) << "the first still reads the bitmap it shares";
  f.manager->releaseBitmapHandle(hx);
  f.manager->releaseBitmapHandle(hy);
}

TEST(BmpManager, ChangedFilesAreReloaded) {
  ManagerFixture f;
  const std::string file = f.tree.path("c.png"), still = f.tree.path("still.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(file, 4, 4, 0xFF404040u));
  ASSERT_TRUE(BitmapTest::writeSolidPNG(still, 4, 4, 0xFF404040u));
  BmpHandle* h = f.handle(file);
  BmpHandle* s = f.handle(still);
  ASSERT_EQ(f.load(h).getCode(), 0);
  ASSERT_EQ(f.load(s).getCode(), 0);
  // Kept across the change check to show both that an untouched file keeps its buffer and that a
  // dropped one stays readable.
  BmpFloatBuf* old = f.manager->getBuffer(h);
  const float before = f.grey(h);

  f.manager->checkForChangedFiles();
  EXPECT_EQ(f.manager->getBuffer(h), old) << "untouched files stay loaded";
  EXPECT_EQ(f.log.count("Bitmap file " + q(file) + " unloaded."), 0);

  ASSERT_TRUE(BitmapTest::writeSolidPNG(file, 4, 4, 0xFFC0C0C0u));
  // Two writes close together can leave the same file time, so it is moved on by 10 to make the
  // change certain to show.
  ASSERT_TRUE(setFileTime(file.c_str(), getFileTime(file.c_str()) + 10));
  // A reader still inside the old buffer keeps a valid buffer.
  AColor c;
  old->getNearestColor(c, TexUV{0.5f, 0.5f}, 0);
  f.manager->checkForChangedFiles();
  EXPECT_EQ(f.log.levelOf("Bitmap file " + q(file) + " unloaded."), 39998);
  // The check drops the changed bitmap but does not read the file again; that waits for the next
  // load.
  EXPECT_EQ(f.manager->getBuffer(h), nullptr);
  EXPECT_EQ(old->getNearestColor(c, TexUV{0.5f, 0.5f}, 0).r, before) << "kept for its readers";
  ASSERT_EQ(f.load(h).getCode(), 0);
  EXPECT_NEAR(f.grey(h), 0xC0 / 255.0f, 1e-6) << "the next load reads the new file";
  EXPECT_NE(f.manager->getBuffer(s), nullptr);
}

TEST(BmpManager, KeepLoadedAndOwnersAndUnreferenced) {
  // The argument 1 turns on keeping: a release to zero leaves the bitmap loaded as long as its
  // file is unchanged.
  ManagerFixture keep(1);
  const std::string file = keep.tree.path("k.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(file, 2, 2, 0xFF000000u));
  BmpHandle* h = keep.handle(file);
  ASSERT_EQ(keep.load(h).getCode(), 0);
  keep.manager->releaseBitmapHandle(h);
  EXPECT_NE(keep.manager->getBuffer(h), nullptr) << "kept while the file is unchanged";
  // Takes a reference back so that the release below is again the last one, this time with a newer
  // file time.
  keep.handle(file);
  ASSERT_TRUE(setFileTime(file.c_str(), getFileTime(file.c_str()) + 10));
  keep.manager->releaseBitmapHandle(h);
  EXPECT_EQ(keep.manager->getBuffer(h), nullptr) << "dropped once the file changed";

  ManagerFixture f;
  const std::string owned = f.tree.path("o.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(owned, 2, 2, 0xFF000000u));
  int owner = 0;
  BmpLoadParams p;
  p.fileName = owned.c_str();
  // The address of the local serves purely as an identity; its value is not used here.
  p.owner = &owner;
  BmpHandle* o = f.manager->getBitmapHandle(p);
  f.manager->releaseBitmapHandle(o);
  EXPECT_NE(f.manager->getBitmapHandle(p), o) << "a handle with an owner leaves the table at its last release";

  const std::string plain = f.tree.path("u.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(plain, 2, 2, 0xFF000000u));
  BmpHandle* u = f.handle(plain);
  ASSERT_EQ(f.load(u).getCode(), 0);
  f.handle(plain);
  // Unreferenced here allows for the caller's own reference: with two held the call refuses and
  // returns 0, and after one release it unloads and returns 1.
  EXPECT_EQ(f.manager->unloadIfUnreferenced(u), 0);
  EXPECT_NE(f.manager->getBuffer(u), nullptr);
  f.manager->releaseBitmapHandle(u);
  EXPECT_EQ(f.manager->unloadIfUnreferenced(u), 1);
  EXPECT_EQ(f.manager->getBuffer(u), nullptr);
  EXPECT_EQ(f.manager->unloadIfUnreferenced(nullptr), 0);
}

namespace {
// Claims names that contain .special and makes no buffer, counting how often it is asked. The
// count is atomic, so calls from several threads would not lose one.
class CountingLoader final : public BmpLoader {
 public:
  int canLoad(const char* name, void*) override { return std::string(name).find(".special") != std::string::npos; }
  BmpFloatBuf* createBuffer(const char*, void*, ResourceManager*, ThreadManager*, ProgressCallback*) override {
    creates++;
    return nullptr;
  }
  std::atomic<int> creates{0};
};
}  // namespace

TEST(BmpManager, BitmapLoaders) {
  ManagerFixture f;
  CountingLoader loader;
  EXPECT_EQ(f.manager->addBitmapLoader(&loader), 1);
  // Registering the same loader twice is refused with 0; after its removal it can be added again.
  EXPECT_EQ(f.manager->addBitmapLoader(&loader), 0);
  BmpHandle* h = f.handle(f.tree.path("x.special"));
  // The file is not written in this test, yet the loader is asked, and its null buffer is turned
  // into an open error.
  EXPECT_EQ(f.load(h).getCode(), IMGERR_OPEN) << "a loader that makes nothing";
  EXPECT_EQ(loader.creates, 1);
  f.manager->removeBitmapLoader(&loader);
  EXPECT_EQ(f.manager->addBitmapLoader(&loader), 1);
}

// Many render threads asking for one bitmap at once: one reads the file,
// all get the same buffer.
TEST(BmpManagerThreads, SixteenThreadsReadTheFileOnce) {
  ManagerFixture f;
  const std::string file = f.tree.path("shared.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(file, 64, 64, 0xFF808080u));
  BmpHandle* h = f.handle(file);
  std::vector<std::thread> threads;
  // Sized in advance and written by index, one slot per thread, so the vector needs no lock; it is
  // read after the joins.
  std::vector<BmpFloatBuf*> got(16, nullptr);
  std::atomic<int> errors{0}, go{0};
  for (int i = 0; i < 16; i++)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      if (f.load(h).getCode() != 0) errors++;
      got[i] = f.manager->getBuffer(h);
    });
  // The threads spin until this is set, so their loads overlap instead of running one after
  // another as they are created.
  go = 1;
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors, 0);
  // One loaded message for sixteen calls shows that the other fifteen waited for or found the
  // first result.
  EXPECT_EQ(f.log.count("Bitmap file " + q(file) + " loaded."), 1);
  for (BmpFloatBuf* b : got) EXPECT_EQ(b, got[0]);
  EXPECT_NE(got[0], nullptr);
}

// A buffer getBuffer hands out is whole: a reader that holds the handle
// while another thread drops and reloads it sees the old bitmap, nothing or
// the new one, never one still being read from its file.
TEST(BmpManagerThreads, ReadersNeverSeeABufferBeingLoaded) {
  ManagerFixture f;
  const std::string own = f.tree.path("big.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(own, 512, 512, 0xFF808080u));
  const std::string id = "0123456789abcdef0123456789abcdef01234567";
  const std::string a = f.tree.path("ta.exr"), b = f.tree.path("tb.exr");
  BitmapTest::writeTaggedEXR(a, 256, 256, 0.5f, id);
  BitmapTest::writeTaggedEXR(b, 256, 256, 0.5f, id);
  // One pairing of the handle being read and the handle being dropped.
  struct Case {
    BmpHandle* reader;    // the handle the readers look through
    BmpHandle* reloaded;  // the one dropped and loaded again
    float expected;
  };
  BmpHandle* big = f.handle(own);
  BmpHandle* sharer = f.handle(b);
  BmpHandle* owner = f.handle(a);
  // The owner is loaded before the sharer, so b refers to a's buffer and not the other way round.
  ASSERT_EQ(f.load(owner).getCode(), 0);
  // Three situations: a bitmap of its own reloaded, a sharer reloaded, and the owner reloaded
  // underneath a sharer that is being read.
  const Case cases[] = {{big, big, 128 / 255.0f}, {sharer, sharer, 0.5f}, {sharer, owner, 0.5f}};
  for (const Case& c : cases) {
    ASSERT_EQ(f.load(c.reader).getCode(), 0);
    std::atomic<int> stop{0}, bad{0}, seen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++)
      readers.emplace_back([&] {
        while (!stop.load()) {
          // Null is allowed between a drop and the next load, so it is skipped and only real
          // buffers are judged.
          if (BmpFloatBuf* buf = f.manager->getBuffer(c.reader)) {
            AColor col;
            // The comparison is exact because the image is one solid colour; a buffer still being
            // filled would give another value.
            if (buf->getNearestColor(col, TexUV{0.5f, 0.5f}, 0).r != c.expected) bad++;
            seen++;
          }
        }
      });
    // The readers are reading before the reloads start: on a loaded machine
    // a reader may otherwise first run after the last one.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.load() < 4 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    for (int i = 0; i < 40; i++) {
      f.manager->unloadBitmap(c.reloaded);
      f.load(c.reloaded);
      // When the owner is reloaded, this gives the sharer a chance to attach again; where reader
      // and reloaded are the same handle it is just a repeated load.
      f.load(c.reader);
    }
    // Must come before the joins, since the readers run until they see it.
    stop = 1;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0) << "case " << (&c - cases);
    // Without this the test would pass even if no reader had met a buffer.
    EXPECT_GT(seen, 0);
  }
  f.manager->releaseBitmapHandle(big);
  f.manager->releaseBitmapHandle(sharer);
  f.manager->releaseBitmapHandle(owner);
}

// Loads, lookups, releases, change checks and content sharing from many
// threads at once; run under ThreadSanitizer.
TEST(BmpManagerThreads, LoadReleaseChangeStress) {
  ManagerFixture f;
  const std::string id = "89abcdef0123456789abcdef0123456789abcdef";
  std::vector<std::string> files;
  for (int i = 0; i < 4; i++) {
    files.push_back(f.tree.path("s" + std::to_string(i) + ".png"));
    // The files differ in grey: i = 3 gives 0xFF606060.
    ASSERT_TRUE(BitmapTest::writeSolidPNG(files.back(), 8, 8, 0xFF000000u | (i * 0x202020u)));
  }
  files.push_back(f.tree.path("t0.exr"));
  BitmapTest::writeTaggedEXR(files.back(), 4, 4, 0.5f, id);
  files.push_back(f.tree.path("t1.exr"));
  BitmapTest::writeTaggedEXR(files.back(), 4, 4, 0.5f, id);
  std::atomic<int> stop{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; i++) {
        // Threads start at different files and alternate between two kinds, so handles are both
        // shared and distinct. Thread 2 in round 5 takes file 7 % 6 = 1 with kind 1.
        BmpHandle* h = f.handle(files[(t + i) % files.size()], (i % 3 == 0) ? 0 : 1);
        f.manager->loadBitmap(h, nullptr, nullptr, &f.log);
        // Another thread may have dropped the bitmap since the load, so null is an expected answer
        // here.
        if (BmpFloatBuf* b = f.manager->getBuffer(h)) {
          AColor c;
          b->getNearestColor(c, TexUV{0.5f, 0.5f}, 0);
        }
        // Pairs with the handle call at the top of the round, so no references are left once the
        // threads end.
        f.manager->releaseBitmapHandle(h);
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; i++) {
      f.manager->checkForChangedFiles();
      // Touches the four PNG files in turn. The time differs in each round, so a later check finds
      // a change; the two EXR files keep theirs.
      setFileTime(files[i % 4].c_str(), 1000000 + i);
    }
  });
  for (auto& t : threads) t.join();
  stop = 1;
  f.manager->unloadAll(0);
  // Asking for the handle adds a reference but loads nothing, so a buffer found here would be one
  // that unloadAll had left.
  for (const std::string& file : files) EXPECT_EQ(f.manager->getBuffer(f.handle(file)), nullptr);
}
