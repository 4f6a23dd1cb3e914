// The one helper for replacing writes: a unique temporary beside the target,
// made so that nothing already there (a planted link, another writer's
// temporary) is ever written through, renamed over the target once whole.
// kalo-test: threads ReplacingFileThreads
#include "kutils/replacingfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
// A write past the file-size limit (ulimit -f) once killed the writer by
// SIGXFSZ and left its temporary beside the target: it is an error like a
// full disk, the temporary removed and the old file whole. Each writer in
// a child process under a 4 KB limit, the signal at its default there.
TEST(ReplacingFile, AWritePastTheFileSizeLimitFailsAndKeepsTheOldFile) {
  KaloTest::TempFolder dir("replace");
  const std::string target = dir.write("limited.bin", "old");
  const std::string big(64 * 1024, 'x');
  const struct {
    const char* what;
    int (*write)(const std::string& target, const std::string& bytes);
  } writers[] = {
      {"replaceFileContents",
       [](const std::string& t, const std::string& b) {
         const std::string why = KUtils::replaceFileContents(t, b.data(), b.size());
         return why.find("File too large") != std::string::npos ? 0 : 1;
       }},
      {"a stream",
       [](const std::string& t, const std::string& b) {
         KUtils::ReplacingFile out;
         if (!out.create(t.c_str())) return 2;
         FILE* f = out.stream();
         const bool wrote = f && std::fwrite(b.data(), 1, b.size(), f) == b.size() && std::fflush(f) == 0;
         const bool committed = !wrote && out.commit();
         return wrote || committed ? 1 : 0;
       }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.what);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{4096, 4096};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      _exit(w.write(target, big));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"limited.bin"});
  }
}

// What a writer killed in the middle of a write left (its temporary, named
// for its process) is removed by the next write of that target; the
// temporaries of running processes, and other files, stay.
TEST(ReplacingFile, TemporariesOfKilledWritersAreRemovedByTheNextWrite) {
  KaloTest::TempFolder dir("replace");
  const std::string target = dir.write("frame.exr", "old");
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), live = std::to_string(getppid());
  for (const std::string& name : std::vector<std::string>{"frame.exr.tmp" + dead + ".0", "frame.exr.tmp" + dead + ".17",
                                                          "frame.exr.tmp" + live + ".0", "frame.exr.tmp" + dead + ".x",
                                                          "frame.exr.tmpx.0", "other.exr.tmp" + dead + ".0"})
    dir.write(name, "left");
  EXPECT_EQ(KUtils::replaceFileContents(target, "new", 3), "");
  EXPECT_EQ(slurp(target), "new");
  std::vector<std::string> names = namesIn(dir.path);
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept = {"frame.exr", "frame.exr.tmp" + live + ".0", "frame.exr.tmp" + dead + ".x",
                                   "frame.exr.tmpx.0", "other.exr.tmp" + dead + ".0"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
}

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
