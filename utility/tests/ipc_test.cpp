// kalo-test: threads NamedSemaphore NamedEvent SharedMemory NamedObjects
#include "kutils/ipc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "kutils/process.h"
#include "threadtest_support.h"

namespace {

using KUtils::NamedEvent;
using KUtils::NamedSemaphore;
using KUtils::SharedMemory;

// Names unique to this test process, so that parallel test runs never meet.
std::string uniqueName(const char* what) {
  // The counter gives two calls with the same tag different names, and the pid separates processes
  // that run at the same time. A test that needs several objects under one name must therefore
  // keep the returned string and not call this again.
  static int counter = 0;
  return "kalo_ipc_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + what;
}

// Mode bits of the system object behind a full name.
int objectMode(const std::string& fullName) {
  // Semaphores and shared blocks can both be looked up here as POSIX shared memory. Without
  // O_CREAT the call makes nothing, so a name that is gone gives -1 instead of a new object.
  const int fd = shm_open(("/" + fullName).c_str(), O_RDONLY, 0);
  if (fd < 0) return -1;
  struct stat st;
  const int r = fstat(fd, &st);
  close(fd);
  // The mask drops the file type bits, so the result compares directly with an octal mode such as
  // 0600.
  return r == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(NamedObjectNames, LongNamesAreRefusedNotCut) {
  // The whole name, "Global\" included, holds at most 255 characters.
  const std::string base = uniqueName("len");
  // "Global\" takes 7 characters, so 248 + 7 = 255 is the longest that fits and 249 gives 256. The
  // subtraction is unsigned, so base has to stay shorter than 248 characters.
  const std::string global248 = base + std::string(248 - base.size(), 'g');
  const std::string global249 = global248 + "x";
  {
    NamedSemaphore whole(global248.c_str(), 1);
    EXPECT_NE(whole.getHandle(), nullptr);
    NamedSemaphore tooLong(global249.c_str(), 1);
    EXPECT_EQ(tooLong.getHandle(), nullptr);
    // A cut name would have opened the first semaphore.
    EXPECT_FALSE(tooLong.wait(0));
    // The semaphore starts with a count of 1. This wait succeeds only if the refused object above
    // took nothing from it.
    EXPECT_TRUE(whole.wait(0));
  }
  // The last argument 0 asks for a local name, which gets no prefix, so all 255 characters belong
  // to the name itself.
  const std::string local255 = base + std::string(255 - base.size(), 'l');
  NamedEvent localWhole(local255.c_str(), 1, 0);
  EXPECT_NE(localWhole.getHandle(), nullptr);
  NamedEvent localTooLong((local255 + "x").c_str(), 1, 0);
  EXPECT_EQ(localTooLong.getHandle(), nullptr);
  SharedMemory blockTooLong((global249).c_str(), 64, 1);
  EXPECT_FALSE(blockTooLong.isValid());
  EXPECT_EQ(blockTooLong.getData(), nullptr);
  // POSIX names cannot hold a '/': refused rather than mapped to another name.
  NamedSemaphore slash((base + "/x").c_str(), 0);
  EXPECT_EQ(slash.getHandle(), nullptr);
}

TEST(NamedObjectNames, CreatedForTheCurrentUserOnly) {
  // With an empty umask nothing is filtered from the mode, so a 0600 seen below was asked for at
  // creation and does not come from the tester's shell settings.
  const mode_t old = umask(0);
  const std::string name = uniqueName("mode");
  {
    NamedSemaphore globalSem(name.c_str(), 1);
    ASSERT_NE(globalSem.getHandle(), nullptr);
    EXPECT_EQ(objectMode("Global\\" + name), 0600);
    // The same base name serves two kinds of object here. That works because the global one is
    // stored with its prefix and the local one without, which makes them two different system
    // names.
    SharedMemory localBlock(name.c_str(), 128, 0);
    ASSERT_TRUE(localBlock.isValid());
    EXPECT_EQ(objectMode(name), 0600);
  }
  umask(old);
  // The names go with their last handles.
  EXPECT_EQ(objectMode(name), -1);
  EXPECT_EQ(objectMode("Global\\" + name), -1);
}

TEST(NamedSemaphore, SecondObjectOpensTheFirstOnesSemaphore) {
  const std::string name = uniqueName("sem");
  NamedSemaphore first(name.c_str(), 0);
  NamedSemaphore second(name.c_str(), 0);
  ASSERT_NE(first.getHandle(), nullptr);
  ASSERT_NE(second.getHandle(), nullptr);
  // The count of 1 is shared: the first object takes it, so the second finds 0. After a release
  // through the first, the second can take it.
  EXPECT_TRUE(first.wait(0));
  EXPECT_FALSE(second.wait(0));
  EXPECT_EQ(first.release(), 1);
  EXPECT_TRUE(second.wait(0));
  EXPECT_EQ(second.release(), 1);
}

TEST(NamedSemaphore, UnnamedObjectsAreUnrelated) {
  NamedSemaphore a(nullptr, 0);
  NamedSemaphore b(nullptr, 0);
  ASSERT_NE(a.getHandle(), nullptr);
  ASSERT_NE(b.getHandle(), nullptr);
  EXPECT_TRUE(a.wait(0));
  EXPECT_FALSE(a.wait(0));
  EXPECT_TRUE(b.wait(0));
}

TEST(NamedSemaphore, ReleaseStopsAtTheMaximumCount) {
  NamedSemaphore s(uniqueName("max").c_str(), 0);
  // The count starts at 1, and 254 releases (i from 1 to 254) raise it to 255. The next release is
  // refused with 0 and must leave the count alone, which the 255 successful waits below confirm.
  for (int i = 1; i < 255; i++) ASSERT_EQ(s.release(), 1) << i;
  EXPECT_EQ(s.release(), 0);
  int taken = 0;
  while (s.wait(0)) taken++;
  EXPECT_EQ(taken, 255);
}

TEST(NamedSemaphore, TimedWaitTimesOutAndInfiniteWaitReturnsOnRelease) {
  NamedSemaphore s(uniqueName("timed").c_str(), 0);
  // Takes the initial count, so that both waits below really have to block.
  ASSERT_TRUE(s.wait(0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.wait(60));
  // The limit is 5 ms under the requested 60 ms, to allow for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));

  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_TRUE(s.wait(KUtils::kWaitInfinite));
    done = true;
  });
  // Gives the waiter time to block. If it has not even started by then, the check below still
  // holds, so a slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  s.release();
  waiter.join();
  EXPECT_TRUE(done.load());
}

TEST(NamedSemaphore, ClosedOrFailedObjectsRefuseEverything) {
  NamedSemaphore s(uniqueName("closed").c_str(), 0);
  // The first close reports success with a nonzero value. The second returns 0 because no handle
  // is left.
  EXPECT_NE(s.close(), 0);
  EXPECT_EQ(s.getHandle(), nullptr);
  EXPECT_FALSE(s.wait(0));
  EXPECT_EQ(s.release(), 0);
  EXPECT_EQ(s.close(), 0);
}

TEST(NamedEvent, ManualAndAutoReset) {
  const std::string name = uniqueName("event");
  NamedEvent manual(name.c_str(), 1, 0);
  NamedEvent manualAgain(name.c_str(), 0, 0);  // opened unchanged: still manual
  EXPECT_FALSE(manual.wait(0));
  EXPECT_EQ(manual.set(), 1);
  EXPECT_TRUE(manual.wait(0));
  // This second successful wait shows that the event stayed manual although this object asked for
  // automatic reset: with automatic reset, the wait before it would have used up the signal.
  EXPECT_TRUE(manualAgain.wait(0));
  EXPECT_EQ(manualAgain.reset(), 1);
  EXPECT_FALSE(manual.wait(0));

  NamedEvent automatic(uniqueName("auto").c_str(), 0, 1);
  automatic.set();
  // A successful wait resets an automatic event, so one set lets exactly one wait through and the
  // next fails.
  EXPECT_TRUE(automatic.wait(0));
  EXPECT_FALSE(automatic.wait(0));
}

TEST(NamedEvent, KindsDoNotMix) {
  const std::string name = uniqueName("kind");
  NamedSemaphore s(name.c_str(), 0);
  // Both objects are local and share one name, so the event meets the semaphore's system object
  // and must refuse it.
  NamedEvent e(name.c_str(), 1, 0);
  EXPECT_NE(s.getHandle(), nullptr);
  EXPECT_EQ(e.getHandle(), nullptr);
}

TEST(SharedMemory, OpeningSharesTheBlockAndRefusesALargerSize) {
  const std::string name = uniqueName("shm");
  SharedMemory creator(name.c_str(), 4096, 1);
  ASSERT_TRUE(creator.isValid());
  ASSERT_NE(creator.getData(), nullptr);
  EXPECT_EQ(creator.getSize(), 4096);
  // Six bytes are the five letters and the terminating zero, which the string comparison through
  // the second mapping relies on.
  std::memcpy(creator.getData(), "frame", 6);

  SharedMemory smaller(name.c_str(), 1024, 1);
  ASSERT_TRUE(smaller.isValid());
  EXPECT_STREQ(static_cast<const char*>(smaller.getData()), "frame");
  // Writing through the second object and reading through the first proves that both map the same
  // memory and that the opener did not get a copy.
  static_cast<char*>(smaller.getData())[0] = 'F';
  EXPECT_EQ(static_cast<const char*>(creator.getData())[0], 'F');

  SharedMemory larger(name.c_str(), 8192, 1);
  EXPECT_FALSE(larger.isValid());
  EXPECT_EQ(larger.getData(), nullptr);
  EXPECT_EQ(larger.getSize(), 8192);  // the requested size is recorded all the same
}

TEST(SharedMemory, NonPositiveSizesAreInvalid) {
  SharedMemory negative(uniqueName("neg").c_str(), -5, 0);
  EXPECT_FALSE(negative.isValid());
  SharedMemory zero(uniqueName("zero").c_str(), 0, 0);
  EXPECT_FALSE(zero.isValid());
}

TEST(SharedMemory, CloseReleasesOnceAndDestructionAfterItIsHarmless) {
  const std::string name = uniqueName("close");
  // Held by pointer so that the test decides when the destructor runs, here after two calls to
  // close.
  auto* block = new SharedMemory(name.c_str(), 256, 0);
  ASSERT_TRUE(block->isValid());
  block->close();
  EXPECT_EQ(block->getData(), nullptr);
  block->close();
  delete block;
  // The name went with its creator: a new block of any size may take it.
  SharedMemory again(name.c_str(), 512, 0);
  // 512 bytes is more than the 256 of the first block, and opening an existing block with a larger
  // size is refused. This is valid only if the old block is really gone.
  EXPECT_TRUE(again.isValid());
}

// Child side of the cross-process test below. It runs before the test
// framework starts, only when the parent asked for it, and reports through
// its exit code, so a lone run of the tests registers no test for it.
int runIpcChild(const char* name) {
  // Opens the semaphore that the parent has created and already taken. Each step that fails
  // returns its own code from 10 to 15, so the parent's exit code check tells which one it was.
  NamedSemaphore s(name, 1);
  NamedEvent ready((std::string(name) + "_ready").c_str(), 1, 1);
  if (!s.getHandle() || !ready.getHandle()) return 10;
  SharedMemory block((std::string(name) + "_shm").c_str(), 64, 1);
  if (!block.isValid()) return 11;
  if (std::strcmp(static_cast<const char*>(block.getData()), "from parent") != 0) return 12;
  // One byte more than the parent's 64 must be refused, so the limit is the size asked for at
  // creation and not a whole memory page.
  SharedMemory larger((std::string(name) + "_shm").c_str(), 65, 1);
  if (larger.isValid()) return 13;
  // The parent still holds the only count, so an immediate wait has to fail. This must come before
  // ready is set, because the parent releases the semaphore some time after that signal.
  if (s.wait(0)) return 14;
  ready.set();
  return s.wait(20000) ? 0 : 15;
}

// Child of the lifetime tests: creates the global semaphore `name` and takes
// it. "close": then waits for "<name>_go", closes it and sets
// "<name>_closed". "abandon": ends without closing anything.
int runLifetimeChild(const char* name, const char* mode) {
  auto* s = new NamedSemaphore(name, 1);
  if (!s->getHandle() || !s->wait(0)) return 20;
  // _exit runs no destructors, so the semaphore is left taken and its handle ends only with the
  // process.
  if (std::strcmp(mode, "abandon") == 0) _exit(0);
  NamedEvent ready((std::string(name) + "_ready").c_str(), 1, 1);
  NamedEvent go((std::string(name) + "_go").c_str(), 1, 1);
  NamedEvent closed((std::string(name) + "_closed").c_str(), 1, 1);
  // Signalled only after the semaphore is taken, so a parent that sees it can count on finding the
  // count at 0.
  ready.set();
  if (!go.wait(20000)) return 21;
  s->close();
  delete s;
  // Set after the close, so that the parent looks the name up again only when this process has let
  // go of the semaphore.
  closed.set();
  return 0;
}

// Initialising this constant runs the lambda before main. In a child, _exit ends the process right
// there with the child's result; in a normal run neither variable is set and the tests go on.
const int ipcChildHook = [] {
  if (const char* name = std::getenv("KALO_IPC_TEST_CHILD")) _exit(runIpcChild(name));
  if (const char* name = std::getenv("KALO_IPC_LIFETIME_CHILD"))
    _exit(runLifetimeChild(name, std::getenv("KALO_IPC_LIFETIME_MODE")));
  return 0;
}();

// Runs this test program as a lifetime child; its exit code.
int runLifetimeChild(const std::string& name, const char* mode) {
  // Calls with a std::string name reach this parent side, while the hook's const char* calls reach
  // the child side above.
  const std::string self = kalotest::selfPath();
  KUtils::Table<KUtils::CharString> args;
  args.append(KUtils::CharString(self.c_str()));
  // The child inherits these variables. Callers unset the first one afterwards, so that programs
  // started later do not become lifetime children; the mode is read only when that one is set.
  setenv("KALO_IPC_LIFETIME_CHILD", name.c_str(), 1);
  setenv("KALO_IPC_LIFETIME_MODE", mode, 1);
  int exitCode = -100;
  const int spawned = KUtils::spawnProcess(self.c_str(), args, KUtils::SPAWN_WAIT, &exitCode);
  // -200 means that the child could not be started, and -100 that no exit code was stored. Neither
  // can be mistaken for the child's own 0, 20 or 21.
  return spawned == 0 ? exitCode : -200;
}

TEST(NamedObjects, AnObjectLivesUntilItsLastHandleClosesInAnyProcess) {
  // In one process: the creator closes first.
  {
    const std::string name = uniqueName("life_sem");
    auto* creator = new NamedSemaphore(name.c_str(), 0);
    NamedSemaphore opener(name.c_str(), 0);
    // Brings the count to 0. A semaphore made anew under this name would start at 1, so the later
    // wait tells the old object from a new one.
    ASSERT_TRUE(creator->wait(0));
    delete creator;
    NamedSemaphore later(name.c_str(), 0);
    EXPECT_FALSE(later.wait(0)) << "a fresh semaphore replaced the one still open";
    EXPECT_EQ(opener.release(), 1);
    EXPECT_TRUE(later.wait(0));
  }
  {
    const std::string name = uniqueName("life_evt");
    auto* creator = new NamedEvent(name.c_str(), 1, 0);
    NamedEvent opener(name.c_str(), 1, 0);
    // The event starts unset, so a later object that finds it set must have opened the same event,
    // kept alive by the opener.
    creator->set();
    delete creator;
    NamedEvent later(name.c_str(), 1, 0);
    EXPECT_TRUE(later.wait(0));
  }
  {
    const std::string name = uniqueName("life_shm");
    auto* creator = new SharedMemory(name.c_str(), 64, 0);
    SharedMemory opener(name.c_str(), 64, 0);
    ASSERT_TRUE(creator->isValid());
    std::strcpy(static_cast<char*>(creator->getData()), "kept");
    delete creator;
    SharedMemory later(name.c_str(), 64, 0);
    ASSERT_TRUE(later.isValid());
    EXPECT_STREQ(static_cast<const char*>(later.getData()), "kept");
  }
  // Once the last handle is gone, the name makes a fresh object.
  const std::string name = uniqueName("life_last");
  {
    NamedSemaphore first(name.c_str(), 0);
    // The count is taken and not given back before the scope ends. The wait on the fresh semaphore
    // below can succeed only if the old one, left at 0, is gone.
    ASSERT_TRUE(first.wait(0));
  }
  NamedSemaphore fresh(name.c_str(), 0);
  EXPECT_TRUE(fresh.wait(0));
}

TEST(NamedObjects, ACreatorInAnotherProcessClosingLeavesTheObject) {
  ASSERT_FALSE(kalotest::selfPath().empty());
  const std::string name = uniqueName("xlife");
  NamedEvent ready((name + "_ready").c_str(), 1, 1);
  NamedEvent go((name + "_go").c_str(), 1, 1);
  NamedEvent closed((name + "_closed").c_str(), 1, 1);
  int exitCode = -100;
  // The call blocks until the child ends, so it needs its own thread while this one exchanges
  // events with the child. The exit code is read only after the join.
  std::thread child([&] { exitCode = runLifetimeChild(name, "close"); });
  const bool childReady = ready.wait(20000);
  // Unset only after the wait for ready, since by then the child has started and read the
  // variable.
  unsetenv("KALO_IPC_LIFETIME_CHILD");
  ASSERT_TRUE(childReady);
  // Has to be opened before go is set: this handle is what keeps the semaphore alive while its
  // creator closes.
  NamedSemaphore held(name.c_str(), 1);
  EXPECT_FALSE(held.wait(0));  // the child took it
  go.set();
  EXPECT_TRUE(closed.wait(20000));
  child.join();
  EXPECT_EQ(exitCode, 0);
  NamedSemaphore again(name.c_str(), 1);
  // The child never released, so the count is still 0. Success here would mean that a new
  // semaphore with a count of 1 had taken the name.
  EXPECT_FALSE(again.wait(0)) << "the creator's close removed an object still held here";
  EXPECT_EQ(held.release(), 1);
  EXPECT_TRUE(again.wait(0));
}

TEST(NamedObjects, AnObjectWhoseHandlesAllEndedWithTheirProcessesGoes) {
  ASSERT_FALSE(kalotest::selfPath().empty());
  const std::string name = uniqueName("abandon");
  // The child has ended when this returns, leaving the semaphore at 0 with no process holding it.
  EXPECT_EQ(runLifetimeChild(name, "abandon"), 0);
  unsetenv("KALO_IPC_LIFETIME_CHILD");
  NamedSemaphore fresh(name.c_str(), 1);
  ASSERT_NE(fresh.getHandle(), nullptr);
  EXPECT_TRUE(fresh.wait(0)) << "the semaphore of an ended process outlived it";
}

TEST(NamedObjects, ANameOfAnotherKindIsRefusedAtOnce) {
  enum Kind { kSemaphore, kEvent, kBlock };
  struct Object {
    std::unique_ptr<NamedSemaphore> s;
    std::unique_ptr<NamedEvent> e;
    std::unique_ptr<SharedMemory> m;
    // Exactly one of the three pointers is set by make below. With none set, the last branch would
    // go through a null pointer.
    bool open() const { return s ? s->getHandle() != nullptr : e ? e->getHandle() != nullptr : m->isValid(); }
  };
  // A small block fits inside a semaphore's state; a large one does not.
  int blockSize = 64;
  // The size is captured by reference, so the change made by the loop below applies to later
  // calls.
  auto make = [&blockSize](Kind kind, const std::string& name) {
    Object o;
    if (kind == kSemaphore) o.s = std::make_unique<NamedSemaphore>(name.c_str(), 0);
    if (kind == kEvent) o.e = std::make_unique<NamedEvent>(name.c_str(), 1, 0);
    if (kind == kBlock) o.m = std::make_unique<SharedMemory>(name.c_str(), blockSize, 0);
    return o;
  };
  const char* kindName[] = {"semaphore", "event", "shared memory"};
  for (int size : {64, 4096}) {
    blockSize = size;
    for (Kind first : {kSemaphore, kEvent, kBlock}) {
      for (Kind second : {kSemaphore, kEvent, kBlock}) {
        // Skips equal kinds, and in the 4096 round also pairs without a block, for which the size
        // changes nothing. That leaves 6 ordered pairs at 64 bytes and 4 at 4096.
        if (first == second || (size != 64 && first != kBlock && second != kBlock)) continue;
        const std::string name = uniqueName("kinds");
        Object a = make(first, name);
        ASSERT_TRUE(a.open()) << kindName[first];
        const auto start = std::chrono::steady_clock::now();
        Object b = make(second, name);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(b.open()) << kindName[second] << " on a " << kindName[first];
        // The time limit catches an opener that waits for the foreign object to become ready
        // instead of refusing it straight away.
        EXPECT_LT(took, std::chrono::milliseconds(200)) << kindName[second] << " on a " << kindName[first];
        // The first object is unharmed.
        if (a.s) {
          // Exactly one wait may succeed: the refused opener has neither taken the initial count
          // nor added to it.
          EXPECT_TRUE(a.s->wait(0));
          EXPECT_FALSE(a.s->wait(0));
        }
        if (a.m) {
          // Nobody has written to the block, so its first byte is still 0 unless the refused
          // opener stored its own state there.
          EXPECT_EQ(static_cast<const char*>(a.m->getData())[0], 0);
        }
      }
    }
  }
}

TEST(NamedSemaphore, SemaphoreBlocksAChildProcess) {
  const std::string self = kalotest::selfPath();
  ASSERT_FALSE(self.empty());
  const std::string name = uniqueName("xproc");
  NamedSemaphore s(name.c_str(), 1);
  NamedEvent ready((name + "_ready").c_str(), 1, 1);
  SharedMemory block((name + "_shm").c_str(), 64, 1);
  ASSERT_TRUE(block.isValid());
  std::strcpy(static_cast<char*>(block.getData()), "from parent");
  // Taken before the child is started, because the child checks that it cannot get the semaphore
  // at once.
  ASSERT_TRUE(s.wait(0));

  KUtils::Table<KUtils::CharString> args;
  args.append(KUtils::CharString(self.c_str()));
  setenv("KALO_IPC_TEST_CHILD", name.c_str(), 1);
  // Atomic because it is read while the runner is still at work. The two plain results below are
  // read only after the join.
  std::atomic<bool> childEnded{false};
  int spawnResult = -100, exitCode = -100;
  std::thread runner([&] {
    spawnResult = KUtils::spawnProcess(self.c_str(), args, KUtils::SPAWN_WAIT, &exitCode);
    childEnded = true;
  });
  const bool childReady = ready.wait(20000);
  unsetenv("KALO_IPC_TEST_CHILD");
  EXPECT_TRUE(childReady);
  // A child that did not block on the semaphore would have time to end here, and the check below
  // would notice it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(childEnded.load()) << "the child did not wait for the semaphore";
  // Lets the child's last wait, limited to 20 seconds, succeed, after which it exits with 0.
  s.release();
  runner.join();
  EXPECT_EQ(spawnResult, 0);
  EXPECT_EQ(exitCode, 0) << "the child's checks failed";
}

}  // namespace
