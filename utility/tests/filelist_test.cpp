// Wildcard file lists, folder creation, copying and deleting, and the
// current folder taken from a file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kalotest/tempfolder.h"
#include "kutils/filelist.h"

using namespace KUtils;

namespace {

// gtest builds a new fixture for each test, so every test starts in an empty folder of its own.
// touch and isDir take names relative to root, while read takes a full path.
class FolderTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works with a folder that
  // was not made.
  void SetUp() override { ASSERT_TRUE(folder.made()); }
  // A failed ASSERT_NE returns from touch only; the calling test goes on with its failure
  // recorded.
  void touch(const std::string& name, const std::string& content = "x") {
    FILE* f = std::fopen((root + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  bool isDir(const std::string& name) {
    struct stat st;
    return stat((root + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // A file that cannot be opened reads as an empty string, so compare the result with content that
  // is not empty.
  std::string read(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }
  KaloTest::TempFolder folder{"kalo_files"};
  // An alias for the folder's path, declared after folder because it refers into it.
  const std::string& root = folder.path;
};

}  // namespace

TEST_F(FolderTest, FindFilesMatchesWildcardsAndSorts) {
  touch("b.txt");
  touch("a.txt");
  touch("C.txt");
  touch("notes.md");
  touch("..hidden");
  ASSERT_EQ(mkdir((root + "/sub.txt").c_str(), 0777), 0);
  FileList list;
  ASSERT_TRUE(list.findFiles((root + "/*.txt").c_str()));
  EXPECT_EQ(list.getCount(), 4) << "folders are listed like files";
  list.sort();
  // 'C' (0x43) sorts before 'a' (0x61), so the upper-case name comes first.
  EXPECT_EQ(std::string(list.getFile(0)), root + "/C.txt") << "byte order, case-sensitive";
  EXPECT_EQ(std::string(list.getFile(1)), root + "/a.txt");
  EXPECT_EQ(std::string(list.getFile(3)), root + "/sub.txt");
  // An index outside the list, on either side, gives null.
  EXPECT_EQ(list.getFile(4), nullptr);
  EXPECT_EQ(list.getFile(-1), nullptr);
  // next returns null after the last entry, which ends the loop; rewind makes the list walkable
  // again.
  int walked = 0;
  while (list.next()) ++walked;
  EXPECT_EQ(walked, 4);
  list.rewind();
  EXPECT_NE(list.next(), nullptr);

  FileList all((root + "/*").c_str());
  std::set<std::string> names;
  // Entries are full paths, so skipping the root and one separator leaves the bare name.
  for (int i = 0; i < all.getCount(); ++i) names.insert(all.getFile(i) + root.size() + 1);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "C.txt", "notes.md", "sub.txt"}))
      << "'.', '..' and names beginning with '..' are skipped";

  // '?' stands for exactly one character, which leaves out sub.txt.
  FileList one((root + "/?.txt").c_str());
  EXPECT_EQ(one.getCount(), 3);
  list.clear();
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(list.getFile(0), nullptr);
}

TEST_F(FolderTest, FindFilesFailsWithoutMatchesAndKeepsTheList) {
  touch("a.txt");
  FileList list((root + "/*.txt").c_str());
  ASSERT_EQ(list.getCount(), 1);
  // A search without matches reports false and leaves the earlier entry in place instead of
  // emptying the list.
  EXPECT_FALSE(list.findFiles((root + "/*.none").c_str()));
  EXPECT_EQ(list.getCount(), 1);
  FileList missing;
  EXPECT_FALSE(missing.findFiles((root + "/no/such/folder/*").c_str()));
  EXPECT_TRUE(missing.isEmpty());
  EXPECT_FALSE(missing.findFiles(nullptr));
}

TEST_F(FolderTest, FindFilesReadsBackslashesAsSeparators) {
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0777), 0);
  FILE* f = std::fopen((root + "/sub/a.txt").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The third pattern has no wildcard and matches just the file of that name. The second also has
  // a backslash directly after the root.
  for (const std::string& pattern : {root + "/sub/*.txt", root + "\\sub\\*.txt", root + "/sub\\a.txt"}) {
    FileList list;
    ASSERT_TRUE(list.findFiles(pattern.c_str())) << pattern;
    ASSERT_EQ(list.getCount(), 1) << pattern;
    EXPECT_EQ(std::string(list.getFile(0)), root + "/sub/a.txt") << "found paths use '/': " << pattern;
  }
}

// The list has no length limit of its own: a folder longer than any fixed
// buffer, and the longest name the folder can hold.
TEST_F(FolderTest, FindFilesTakesPathsAsLongAsTheSystemOpens) {
  // Hides the fixture's member of the same name. Each level adds 201 characters, so the loop ends
  // a little above 2000 and the path still fits the system's limit once the 255-character name is
  // added.
  std::string folder = root;
  while (folder.size() < 2000) {
    folder += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  }
  const std::string name(255, 'n');
  FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  FileList list;
  ASSERT_TRUE(list.findFiles((folder + "/n*").c_str()));
  ASSERT_EQ(list.getCount(), 1);
  EXPECT_EQ(std::string(list.getFile(0)), folder + "/" + name);
  // Past what the system opens: no match, no crash.
  FileList none;
  EXPECT_FALSE(none.findFiles((std::string(5000, 'x') + "/*").c_str()));
  EXPECT_TRUE(none.isEmpty());
}

TEST_F(FolderTest, CreatePathTakesUpToItsLimitAndRefusesLongerWhole) {
  // Folders of 100 characters under the root, then one that brings the path
  // to the length wanted, and the final separator.
  auto pathOf = [&](std::size_t length) {
    std::string p = root;
    while (p.size() + 101 < length - 1) p += "/" + std::string(100, 'f');
    // The 2 covers the separators on both sides of the last name. The loop stops with at most 102
    // characters to go, so that name has at most 100 and the whole path has exactly the length
    // asked for.
    p += "/" + std::string(length - p.size() - 2, 'g') + "/";
    return p;
  };
  const std::string longest = pathOf(kMaxCreatePathLength), tooLong = pathOf(kMaxCreatePathLength + 1);
  ASSERT_EQ(longest.size(), static_cast<std::size_t>(kMaxCreatePathLength));
  ASSERT_EQ(tooLong.size(), static_cast<std::size_t>(kMaxCreatePathLength + 1));
  // The refused path must be tried first: both paths begin with the same folder of 'f's, so after
  // the successful call the next check could no longer show that nothing was created.
  EXPECT_FALSE(createPath(tooLong.c_str()));
  EXPECT_FALSE(isDir(std::string(100, 'f'))) << "a refused path creates nothing";
  EXPECT_TRUE(createPath(longest.c_str()));
  struct stat st;
  EXPECT_TRUE(stat(longest.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

TEST_F(FolderTest, CreatePathMakesOnlyFoldersFollowedByASeparator) {
  // No separator follows b, so it is taken for a file name: the call succeeds and makes only a.
  EXPECT_TRUE(createPath((root + "/a/b").c_str()));
  EXPECT_TRUE(isDir("a"));
  EXPECT_FALSE(isDir("a/b"));
  EXPECT_TRUE(createPath((root + "\\x\\y\\").c_str())) << "backslashes separate too";
  EXPECT_TRUE(isDir("x/y"));
  EXPECT_TRUE(createPath((root + "/x/y/").c_str())) << "existing folders are fine";
  touch("file");
  // A plain file stands where a folder is needed, so nothing can be made below it.
  EXPECT_FALSE(createPath((root + "/file/sub/").c_str()));
  EXPECT_FALSE(createPath(nullptr));
  EXPECT_FALSE(createPath(""));
  EXPECT_FALSE(createPath((root + "/" + std::string(1100, 'n') + "/").c_str())) << "too long: not cut";
}

TEST_F(FolderTest, CopyAndDelete) {
  std::string content;
  // Since 7 is odd, i * 7 runs through all 256 byte values, zero bytes and line ends included, so
  // a copy that treats the data as text would show. 5000 bytes also take more than one round of
  // the 4096-byte buffer in read.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>(i * 7);
  touch("src.bin", content);
  EXPECT_TRUE(copyFile((root + "/src.bin").c_str(), (root + "/dst.bin").c_str()));
  EXPECT_EQ(read(root + "/dst.bin"), content);
  EXPECT_FALSE(copyFile((root + "/missing").c_str(), (root + "/x").c_str()));
  EXPECT_FALSE(copyFile((root + "/src.bin").c_str(), (root + "/no/dir/x").c_str()));
  // On Linux /dev/full can be opened but fails writes as if the disk were full; systems without it
  // leave this check out.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(copyFile((root + "/src.bin").c_str(), "/dev/full")) << "a failed write is a failed copy";
  }
  // The result is nonzero on success, the reverse of remove or unlink. The second call finds the
  // file gone and returns 0.
  EXPECT_NE(deleteFile((root + "/dst.bin").c_str()), 0);
  EXPECT_EQ(deleteFile((root + "/dst.bin").c_str()), 0);
}

TEST_F(FolderTest, CurrentDirectoryFromFile) {
  // The current folder belongs to the whole process, so it is saved here and restored at the end;
  // later tests would otherwise start inside a temporary folder that has been removed.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0777), 0);
  ASSERT_EQ(chdir(root.c_str()), 0);
  char folder[1024];
  // f.txt does not exist: only the folder part of the path is used.
  EXPECT_TRUE(setCurrentDirFromFile("sub/../sub/./f.txt", folder, sizeof(folder)));
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof(now)), nullptr);
  char real[4096];
  // getcwd reports a path with symbolic links resolved, and the temporary folder may be reached
  // through one, so the expected path is resolved too.
  ASSERT_NE(realpath((root + "/sub").c_str(), real), nullptr);
  EXPECT_STREQ(now, real);
  // The folder handed back is absolute, has its dots resolved and ends with a separator.
  EXPECT_EQ(std::string(folder), root + "/sub/");
  // Failure clears the output, so the folder from the earlier call does not linger in it.
  EXPECT_FALSE(setCurrentDirFromFile("", folder, sizeof(folder)));
  EXPECT_STREQ(folder, "");
  EXPECT_FALSE(setCurrentDirFromFile(nullptr, nullptr, 0));
  ASSERT_EQ(chdir(saved), 0);
}
