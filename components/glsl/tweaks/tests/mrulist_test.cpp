// The recently used shader list: capacity, case, its file and menu texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "glsltweaks/mrulist.h"
#include "kalotest/measured.h"
#include "kalotest/tempfolder.h"

namespace KaloTweaks {
namespace {

std::FILE* fileWith(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::rewind(f);
  return f;
}

std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MRUList, KeepsTheNewestUpToItsCapacityIgnoringCase) {
  MRUList l(3);
  l.add("/a.glsl");
  l.add("");
  l.add("/x\n.glsl");  // would not read back as one line
  l.add("/B.glsl");
  l.add("/b.GLSL");  // the same file, spelled as first added
  EXPECT_EQ(l.count(), 2);
  EXPECT_EQ(l.at(0), "/B.glsl");
  l.add("/c.glsl");
  l.add("/a.glsl");  // the oldest of a full list: not brought to the front
  EXPECT_EQ(l.at(0), "/c.glsl");
  EXPECT_EQ(l.at(2), "/a.glsl");
  l.add("/d.glsl");
  EXPECT_EQ(l.count(), 3);
  EXPECT_EQ(l.at(0), "/d.glsl");
  EXPECT_EQ(l.at(2), "/B.glsl");
  EXPECT_EQ(MRUList(0).capacity(), 10);
}

TEST(MRUList, TwentyOneAddsKeepTheLastTwentyOldestFirstInTheFile) {
  KaloTest::TempFolder folder("mru");
  MRUList l(20);
  for (int i = 1; i <= 21; i++) l.add("/s" + std::to_string(i) + ".glsl");
  ASSERT_EQ(l.count(), 20);
  EXPECT_EQ(l.at(0), "/s21.glsl");
  EXPECT_EQ(l.at(19), "/s2.glsl");
  const std::string p = folder.file("state/glsl.mru");  // the folder is made
  ASSERT_TRUE(l.writeFile(p));
  const std::string text = readAll(p);
  EXPECT_EQ(text.substr(0, 9), "/s2.glsl\n");
  EXPECT_EQ(text.substr(text.size() - 10), "/s21.glsl\n");
  MRUList back(20);
  ASSERT_TRUE(back.readFile(p));
  ASSERT_EQ(back.count(), 20);
  for (int i = 0; i < 20; i++) EXPECT_EQ(back.at(i), l.at(i));
  // Nothing but the file is left in the folder.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.file("state"))) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  // After a clear the file is written empty and reads back empty.
  l.clear();
  ASSERT_TRUE(l.writeFile(p));
  EXPECT_EQ(readAll(p), "");
  MRUList none(20);
  EXPECT_TRUE(none.readFile(p));
  EXPECT_EQ(none.count(), 0);
  EXPECT_FALSE(none.readFile(folder.file("missing.mru")));
}

TEST(MRUList, LinesAreReadAtMostCapacityTimesInPieces) {
  struct Case {
    std::string text;
    std::vector<std::size_t> sizesNewestFirst;
  };
  std::string twentyFive;
  for (int i = 0; i < 25; i++) twentyFive += "/s" + std::to_string(i) + ".glsl\n";
  const Case cases[] = {
      // 1999 + 501 (the line feed removed), both count toward the reads.
      {std::string(2500, 'x') + "\n/next.glsl\n", {10, 501, 1999}},
      // An empty line uses up a read and adds nothing.
      {"/a\n\n/b\r\n", {2, 2}},
  };
  for (const Case& c : cases) {
    std::FILE* in = fileWith(c.text);
    MRUList l(20);
    l.load(in);
    std::fclose(in);
    ASSERT_EQ(static_cast<std::size_t>(l.count()), c.sizesNewestFirst.size());
    for (std::size_t i = 0; i < c.sizesNewestFirst.size(); i++)
      EXPECT_EQ(l.at(static_cast<int>(i)).size(), c.sizesNewestFirst[i]);
  }
  std::FILE* in = fileWith(twentyFive);
  MRUList l(20);
  l.load(in);
  std::fclose(in);
  EXPECT_EQ(l.count(), 20);
  EXPECT_EQ(l.at(0), "/s19.glsl");
  std::string fill;
  for (int i = 0; i < 19; i++) fill += "/f" + std::to_string(i) + "\n";
  in = fileWith(fill + "\n/late\n");  // the empty 20th read stops short of /late
  MRUList m(20);
  m.load(in);
  std::fclose(in);
  EXPECT_EQ(m.count(), 19);
  l.load(nullptr);
  l.save(nullptr);
}

TEST(MRUList, LinksAndSpecialFilesAtTheNameAreNotFollowed) {
  KaloTest::TempFolder folder("mrulinks");
  const std::string victim = folder.write("victim.txt", "keep me\n");
  const std::string p = folder.file("glsl.mru");
  std::filesystem::create_symlink(victim, p);
  MRUList l(20);
  EXPECT_FALSE(l.readFile(p));  // not read through the link
  EXPECT_EQ(l.count(), 0);
  l.add("/a.glsl");
  ASSERT_TRUE(l.writeFile(p));
  EXPECT_EQ(readAll(victim), "keep me\n");  // the link is replaced, its target kept
  EXPECT_FALSE(std::filesystem::is_symlink(p));
  EXPECT_EQ(readAll(p), "/a.glsl\n");
  const std::string fifo = folder.file("fifo.mru");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(l.readFile(fifo));  // refused at once, no hang
  EXPECT_FALSE(l.readFile(folder.path));
  EXPECT_FALSE(l.writeFile(folder.file("victim.txt/below.mru")));
}

// Two hosts that read the list at start-up and each opened a shader of
// its own write the list at once: neither's new entry is lost.
TEST(MRUList, TwoHostsWritingAtOnceKeepBothNewEntries) {
  KaloTest::TempFolder folder("mrutwo");
  const std::string p = folder.file("glsl.mru");
  MRUList start(20);
  start.add("/old.glsl");
  ASSERT_TRUE(start.writeFile(p));
  for (int round = 0; round < 40; round++) {
    EXPECT_TRUE(KaloTest::eachChildSucceeds(2, [&](int c) {
      MRUList l(20);
      l.readFile(p);
      l.add("/host" + std::to_string(c) + "-" + std::to_string(round) + ".glsl");
      return l.writeFile(p);
    }));
    MRUList now(20);
    ASSERT_TRUE(now.readFile(p));
    for (int c = 0; c < 2; c++) {
      const std::string mine = "/host" + std::to_string(c) + "-" + std::to_string(round) + ".glsl";
      bool found = false;
      for (int i = 0; i < now.count(); i++) found |= now.at(i) == mine;
      ASSERT_TRUE(found) << "round " << round << ": " << mine << " lost";
    }
  }
  // The list stays within its capacity, the newest kept.
  MRUList last(20);
  ASSERT_TRUE(last.readFile(p));
  EXPECT_EQ(last.count(), 20);
  // A list that was cleared is written as it is: the other host's names
  // do not come back.
  MRUList cleared(20);
  ASSERT_TRUE(cleared.readFile(p));
  cleared.clear();
  cleared.add("/only.glsl");
  ASSERT_TRUE(cleared.writeFile(p));
  EXPECT_EQ(readAll(p), "/only.glsl\n");
}

TEST(MRUList, AFailedWriteSaysWhyAndKeepsTheOldFile) {
  KaloTest::TempFolder folder("mrufail");
  const std::string blocker = folder.write("file", "x");
  MRUList l(20);
  l.add("/a.glsl");
  std::string why;
  EXPECT_FALSE(l.writeFile(blocker + "/glsl.mru", &why));
  EXPECT_EQ(why.rfind("cannot write " + blocker + "/glsl.mru: ", 0), 0u) << why;
  const std::string dir = folder.dir("list.mru");  // a folder at the name
  why.clear();
  EXPECT_FALSE(l.writeFile(dir, &why));
  EXPECT_EQ(why, "cannot write " + dir + ": Invalid argument");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST(MRUList, TheFileLivesInThePerUserStateFolder) {
  const char* saved[3] = {std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), std::getenv("XDG_CACHE_HOME")};
  const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  setenv("XDG_STATE_HOME", "/state/", 1);
  setenv("HOME", "/home/u", 1);
  setenv("XDG_CACHE_HOME", "/cache", 1);
  EXPECT_EQ(mruFilePath("glsl", "3DSMAX2017x64.mru"), "/state/kalo/glsl3DSMAX2017x64.mru");
  setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(mruStateFolder(), "/home/u/.local/state/kalo");
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  EXPECT_EQ(mruStateFolder(), "/cache/kalo");
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(mruFilePath("glsl", "x.mru"), "");
  const char* names[3] = {"XDG_STATE_HOME", "HOME", "XDG_CACHE_HOME"};
  for (int i = 0; i < 3; i++)
    if (saved[i]) setenv(names[i], keep[i].c_str(), 1);
}

TEST(MRUList, MenuEntries) {
  EXPECT_EQ(formatMRUMenuEntry("a", 0), "&1. a");
  EXPECT_EQ(formatMRUMenuEntry("a", 8), "&9. a");
  EXPECT_EQ(formatMRUMenuEntry("j", 9), "1&0. j");
  EXPECT_EQ(formatMRUMenuEntry("k", 10), "11. k");
}

}  // namespace
}  // namespace KaloTweaks
