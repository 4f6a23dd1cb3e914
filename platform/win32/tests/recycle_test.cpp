// The shell's deletion moves files into the recycle folder and nothing
// else; the driven clock follows the setting thread's sleeps.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "win32/hooks.h"
#include "win32/shell.h"
#include "win32/systime.h"

namespace fs = std::filesystem;

namespace {
// Deletes files through SHFileOperationA into a private recycle folder, and separately checks a
// clock that the test sets. Every fixture test gets a fresh folder tree named after the process
// and the test, and an empty recycle log. make() creates a file, recycle() passes a zero-separated
// list to the shell call, and RecycleLog() tells where each file went. The clock test uses no
// fixture and has to restore the machine clock itself.
struct RecycleFixture : ::testing::Test {
  fs::path dir, bin;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kalo_recycle_test_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "files");
    // Only files is created above; bin is merely named, and making it is left to the win32 side.
    bin = dir / "bin";
    win32::SetRecycleFolder(bin.string());
    win32::ClearRecycleLog();
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string make(const char* name, const char* text) {
    const fs::path p = dir / "files" / name;
    std::ofstream(p) << text;
    return p.string();
  }
  int recycle(const std::string& list, WORD flags, UINT func = FO_DELETE) {
    SHFILEOPSTRUCTA op{};
    op.wFunc = func;
    // Points into the caller's string, which outlives the call.
    op.pFrom = list.c_str();  // the caller's list ends in two zeros
    op.fFlags = flags;
    return SHFileOperationA(&op);
  }
};
}  // namespace

TEST_F(RecycleFixture, DeletionMovesEveryListedFileIntoTheRecycleFolder) {
  const std::string a = make("a.klimg", "first"), b = make("b.klimg", "second");
  std::string back = b;
  for (char& c : back)
    if (c == '/') c = '\\';
  // The zeros are built by count because a "\0" literal would append nothing. The list reads a,
  // zero, back, zero, zero.
  const std::string list = a + std::string(1, '\0') + back + std::string(2, '\0');
  ASSERT_EQ(recycle(list, 0x454), 0);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  const auto log = win32::RecycleLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].original, a);
  EXPECT_EQ(log[1].original, b);  // a '\' is a separator
  EXPECT_EQ(log[0].flags, 0x454);
  std::ifstream in(log[1].recycled);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "second");
  EXPECT_EQ(fs::path(log[1].recycled).parent_path(), bin);
}

TEST_F(RecycleFixture, SameNamesNeverReplaceEachOtherInTheBin) {
  // The first round moves the file away, so make() can write the same path again and the bin
  // receives two files of one name.
  for (const char* t : {"one", "two"}) {
    const std::string p = make("same.klimg", t);
    ASSERT_EQ(recycle(p + std::string(2, '\0'), 0x454), 0);
  }
  const auto log = win32::RecycleLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].recycled, log[1].recycled);
  EXPECT_TRUE(fs::exists(log[0].recycled));
  EXPECT_TRUE(fs::exists(log[1].recycled));
}

TEST_F(RecycleFixture, NothingIsDeletedForGood) {
  const std::string a = make("keep.klimg", "x");
  const std::string list = a + std::string(2, '\0');
  const struct {
    UINT func;
    WORD flags;
  } refused[] = {{FO_DELETE, 0x414}, {FO_DELETE, 0}, {FO_MOVE, 0x454}, {FO_COPY, 0x454}, {FO_RENAME, 0x454}};
  // All refused calls name the same file, so it must survive every one of them. The flags 0x414
  // and 0x454 differ only in the bit 0x40.
  for (const auto& c : refused) EXPECT_NE(recycle(list, c.flags, c.func), 0) << c.func << " " << c.flags;
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(win32::RecycleLog().empty());
  // Function and flags are the accepted ones here, so the failure comes from the missing file.
  EXPECT_EQ(recycle((dir / "files" / "missing.klimg").string() + std::string(2, '\0'), 0x454), DE_FILE_NOT_FOUND);
  EXPECT_EQ(SHFileOperationA(nullptr), DE_INVALID_FUNCTION);
}

TEST(DrivenClock, StandsStillButForTheSettingThreadsSleeps) {
  // The third field is the day of the week, given as 0; reading the clock back must yield 4,
  // worked out from the date.
  SYSTEMTIME t{2026, 12, 0, 31, 23, 59, 59, 998};
  win32::SetLocalClock(t);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2026);
  EXPECT_EQ(now.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(now.wMilliseconds, 998);
  // Joined at once, so the other thread's sleep is over before the clock is read.
  std::thread([] { Sleep(1); }).join();  // another thread's wait moves nothing
  GetLocalTime(&now);
  EXPECT_EQ(now.wMilliseconds, 998);
  // 998 + 5 is 1003 ms: one second carries from 23:59:59 into the new year and 3 ms remain.
  Sleep(5);
  GetLocalTime(&now);
  // Over the turn of the year.
  EXPECT_EQ(now.wYear, 2027);
  EXPECT_EQ(now.wMonth, 1);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wHour, 0);
  EXPECT_EQ(now.wSecond, 0);
  EXPECT_EQ(now.wMilliseconds, 3);
  EXPECT_EQ(win32::SleepLog(), std::vector<DWORD>{5});
  // Later tests in this process would otherwise keep the set time. The switch also empties the
  // sleep log.
  win32::UseMachineClock();
  GetLocalTime(&now);
  EXPECT_GE(now.wYear, 2024);
  EXPECT_TRUE(win32::SleepLog().empty());
}
