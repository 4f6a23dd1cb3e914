// The one helper for replacing writes: a unique temporary beside the target,
// made so that nothing already there (a planted link, another writer's
// temporary) is ever written through, renamed over the target once whole.
// kalo-test: threads ReplacingFileThreads
#include "kutils/replacingfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalotest/measured.h"
#include "kalotest/tempfolder.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

TEST(ReplacingFile, ReplacesWholeAndLeavesNoTemporary) {
  KaloTest::TempFolder dir("replace");
  const std::string target = dir.write("out.bin", "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  EXPECT_EQ(KUtils::replaceFileContents(target, "new bytes", 9), "");
  EXPECT_EQ(slurp(target), "new bytes");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the replaced file's permissions stay
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"out.bin"});
  // '\' is a separator; a new file is made where there was none.
  const std::string made = dir.file("sub/new.bin");
  std::filesystem::create_directories(dir.file("sub"));
  std::string backslashed = made;
  backslashed[backslashed.rfind('/')] = '\\';
  EXPECT_EQ(KUtils::replaceFileContents(backslashed, "", 0), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(made));
  EXPECT_EQ(slurp(made), "");
}

TEST(ReplacingFile, RefusesWhatItCannotReplaceAndKeepsTheOldFile) {
  KaloTest::TempFolder dir("replacebad");
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    const char* reason;
  } cases[] = {
      {"a FIFO (no wait for a reader)", fifo, "Invalid argument"},
      {"a folder", dir.path, "Invalid argument"},
      {"a name ending in '/'", dir.path + "/", "Is a directory"},
      {"a missing folder", dir.file("none/x"), "No such file or directory"},
      {"an empty name", "", "No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KUtils::replaceFileContents(c.path, "x", 1), "cannot write " + c.path + ": " + c.reason) << c.what;
  }
  // A write cut short by the file-size limit: the old file stays whole and
  // the temporary goes.
  const std::string target = dir.write("keep.bin", "keep");
  const std::string big(100000, 'z');
  const std::string why =
      KaloTest::withFileSizeLimit(16, [&] { return KUtils::replaceFileContents(target, big.data(), big.size()); });
  EXPECT_EQ(why, "cannot write " + target + ": File too large");
  EXPECT_EQ(slurp(target), "keep");
  for (const std::string& n : namesIn(dir.path)) EXPECT_TRUE(n == "keep.bin" || n == "pipe") << n;
}

TEST(ReplacingFile, APlantedLinkWhereATemporaryWouldGoIsNeverWrittenThrough) {
  KaloTest::TempFolder dir("replacelink");
  const std::string victim = dir.write("victim.txt", "victim");
  const std::string target = dir.write("out.bin", "old");
  // Every name the process would try first, and the old fixed name.
  std::vector<std::string> planted{target + ".partial"};
  for (int attempt = 0; attempt < 5; attempt++) planted.push_back(KUtils::temporaryBeside(target, attempt));
  for (const std::string& p : planted) std::filesystem::create_symlink(victim, p);
  EXPECT_EQ(KUtils::replaceFileContents(target, "fresh", 5), "");
  EXPECT_EQ(slurp(target), "fresh");
  EXPECT_EQ(slurp(victim), "victim");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  for (const std::string& p : planted) EXPECT_TRUE(std::filesystem::is_symlink(p)) << p;  // left as they were
}

TEST(ReplacingFile, ALinkAtTheTargetIsFollowedOrReplacedAsAsked) {
  KaloTest::TempFolder dir("replacetarget");
  const std::string real = dir.write("real.txt", "real");
  const std::string link = dir.file("link.txt");
  std::filesystem::create_symlink("real.txt", link);  // relative: read from the link's folder
  KUtils::ReplacingFile followed;
  ASSERT_TRUE(followed.create(link.c_str()));
  EXPECT_EQ(followed.targetPath(), real);
  ASSERT_TRUE(followed.write("via link", 8));
  ASSERT_TRUE(followed.commit());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(slurp(real), "via link");
  KUtils::ReplacingFile replaced;
  ASSERT_TRUE(replaced.create(link.c_str(), KUtils::ReplacingFile::Links::Replaced));
  ASSERT_TRUE(replaced.write("own", 3));
  ASSERT_TRUE(replaced.commit(true));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(slurp(link), "own");
  EXPECT_EQ(slurp(real), "via link");
  // An endless chain of links is refused.
  const std::string a = dir.file("a"), b = dir.file("b");
  std::filesystem::create_symlink(b, a);
  std::filesystem::create_symlink(a, b);
  EXPECT_EQ(KUtils::replaceFileContents(a, "x", 1), "cannot write " + a + ": Too many levels of symbolic links");
  // Abandoned: the target is untouched and nothing is left.
  {
    KUtils::ReplacingFile dropped;
    ASSERT_TRUE(dropped.create(real.c_str()));
    ASSERT_TRUE(dropped.write("lost", 4));
  }
  EXPECT_EQ(slurp(real), "via link");
  EXPECT_FALSE(std::filesystem::exists(KUtils::temporaryBeside(real, 0)));
}

// Two processes replacing one file at once, 200 times: each reports
// success and the file is always one of the two, whole.
TEST(ReplacingFile, ConcurrentProcessesEachLeaveAWholeFile) {
  KaloTest::TempFolder dir("replacerace");
  const std::string target = dir.file("shared.bin");
  const std::string a(150000, 'a'), b(90000, 'b');
  for (int round = 0; round < 200; round++) {
    EXPECT_TRUE(
        KaloTest::eachChildSucceeds(2,
                                    [&](int c) {
                                      const std::string& mine = c == 0 ? a : b;
                                      return KUtils::replaceFileContents(target, mine.data(), mine.size()).empty();
                                    }))
        << "round " << round;
    const std::string now = slurp(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"shared.bin"});
}

TEST(ReplacingFileThreads, ThreadsOfOneProcessTakeTemporariesOfTheirOwn) {
  KaloTest::TempFolder dir("replacethreads");
  const std::string target = dir.file("shared.bin");
  constexpr int kThreads = 8;
  std::vector<std::string> contents;
  for (int t = 0; t < kThreads; t++) contents.push_back(std::string(20000 + 1000 * t, char('a' + t)));
  for (int round = 0; round < 25; round++) {
    std::vector<std::thread> threads;
    std::vector<int> ok(kThreads, 0);
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back(
          [&, t] { ok[t] = KUtils::replaceFileContents(target, contents[t].data(), contents[t].size()).empty(); });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_TRUE(ok[t]) << "round " << round << " thread " << t;
    const std::string now = slurp(target);
    bool whole = false;
    for (const std::string& c : contents) whole |= now == c;
    ASSERT_TRUE(whole) << "round " << round;
  }
  EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"shared.bin"});
}

}  // namespace
