/*
 * Tests path handling in two groups. The PathText tests run tables of inputs through functions
 * that work on text alone, so their paths need not exist. The FileQueries tests work on real
 * files, each in a TempDir of its own, and set the files up mostly with plain system calls so that
 * the functions under test are measured against something independent. Results of type CharString
 * go through str before they are compared.
 */
#include "kutils/filepath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include "kalotest/tempfolder.h"

namespace {

using KUtils::CharString;

// A null pointer becomes an empty string, because std::string must not be built from null. Null
// and empty results therefore compare alike here.
std::string str(const CharString& s) { return s.ptr() ? s.ptr() : ""; }

// A fresh folder under the temporary folder, removed with its files.
class TempDir {
 public:
  const std::string& path() const { return folder_.path; }
  std::string file(const char* name) const { return folder_.file(name); }

 private:
  KaloTest::TempFolder folder_{"kalo_filepath"};
};

// A ".." removes the segment before it only if a separator stands in front of that segment:
// "a\b\..\c" gives "a/c", but "b\..\c" keeps b and gives "b/c". At the very end of a path ".."
// goes alone, so "C:\x\y\.." keeps y. Leading ".." segments stay.
TEST(PathText, NormalizePath) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a/b//c", "a/b/c"},
      {"//server/share", "//server/share"},
      {"\\\\server\\share", "//server/share"},  // a network path stays double at the start
      {"a\\.\\b", "a/b"},
      {"a\\b\\..\\c", "a/c"},
      {"b\\..\\c", "b/c"},  // no earlier separator: the first segment stays
      {"..\\..\\a", "../../a"},
      {"C:\\x\\.", "C:/x"},
      {"C:\\x\\y\\..", "C:/x/y"},
      {"a/\\/b", "a/b"},
      {"x\\..\\..\\y", "x/y"},   // without an earlier separator each ".." removes only itself
      {"a\\..b\\..\\c", "a/c"},  // "..b" is a name like any other
      {".\\a", "a"},
      {"a\\.", "a/."},  // fewer than four characters: the dot stays
      {"/usr/lib/../share", "/usr/share"},
      {"/", "/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(str(KUtils::normalizePath(c.in)), c.out) << c.in;
  EXPECT_TRUE(KUtils::normalizePath(nullptr).empty());
}

// The split is at the last separator of either kind, and the folder comes back without it. The
// extension is what follows the last dot of the name alone, so the dot in "C:\dir.old\file" does
// not count.
TEST(PathText, SplitAndExtension) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"C:\\dir\\file.txt", "C:/dir", "file.txt", "txt"},
      {"file.txt", "", "file.txt", "txt"},
      {"C:\\dir.old\\file", "C:/dir.old", "file", ""},
      {"archive.tar.gz", "", "archive.tar.gz", "gz"},
      {"a/b/", "a/b", "", ""},
      {"/usr/lib/x.so", "/usr/lib", "x.so", "so"},
      {"/srv\\out/img.exr", "/srv/out", "img.exr", "exr"},
      {"name.", "", "name.", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(KUtils::getPathDir(c.path)), c.dir) << c.path;
    EXPECT_EQ(str(KUtils::getFileName(c.path)), c.name) << c.path;
    EXPECT_EQ(str(KUtils::getFileExtension(c.path)), c.extension) << c.path;
  }
}

// The name is normalized by itself, and the joined path again. "x\..\y" therefore becomes "x/y"
// before the folder is put in front; joined first, it would have lost x. "..\x" keeps its ".."
// until the join, where it removes root.
TEST(PathText, JoinPath) {
  struct Case {
    const char* dir;
    const char* name;
    const char* out;
  };
  const Case cases[] = {
      {"", "a/b", "a/b"},
      {nullptr, "a\\b", "a/b"},
      {"C:/root", "", "C:/root"},
      {"/srv/out", "img.exr", "/srv/out/img.exr"},
      {"/a", "/usr/lib", "/usr/lib"},    // '/'-rooted: absolute
      {"/a", "\\usr\\lib", "/usr/lib"},  // '\\' is a separator, so this is rooted too
      {"C:\\root", "D:\\x", "D:/x"},
      {"C:\\root", "//srv/x", "//srv/x"},
      {"C:\\root", "..\\x", "C:/x"},
      {"C:\\", "x", "C:/x"},  // one separator at the seam
      {"/", "x", "/x"},
      {"/srv/out/", "img.exr", "/srv/out/img.exr"},
      {"C:\\root\\sub", "x\\..\\y", "C:/root/sub/x/y"},  // the name is resolved on its own first
      {"rel", "sub\\x", "rel/sub/x"},
  };
  // The null folder is printed as a word because streaming a null char pointer is undefined.
  for (const Case& c : cases)
    EXPECT_EQ(str(KUtils::joinPath(c.dir, c.name)), c.out) << (c.dir ? c.dir : "(null)") << " + " << c.name;
}

TEST(PathText, PathsEqual) {
  EXPECT_TRUE(KUtils::pathsEqual("C:/Dir/File", "c:\\dir\\file"));
  // Both sides are normalized before they are compared, and letter case is ignored.
  EXPECT_TRUE(KUtils::pathsEqual("a\\b\\..\\c", "A/C"));
  EXPECT_FALSE(KUtils::pathsEqual("a\\b", "a\\c"));
  // Null equals only null, not the empty string.
  EXPECT_FALSE(KUtils::pathsEqual(nullptr, ""));
  EXPECT_TRUE(KUtils::pathsEqual(nullptr, nullptr));
  EXPECT_TRUE(KUtils::pathsEqual("", ""));
  EXPECT_FALSE(KUtils::pathsEqual("", "a"));
  // Only A to Z fold.
  EXPECT_FALSE(KUtils::pathsEqual("\xC3\x89", "\xC3\xA9"));
}

// Both functions edit in place and return the number of single changes. For " \\\srv//x " that is
// 7: two outer spaces removed, three backslashes turned, one of the three leading separators
// dropped and one of the inner pair. A separator argument of 0 gives '/'.
TEST(PathText, TidyAndConvertSeparators) {
  struct Case {
    const char* in;
    // Lambdas without captures convert to this plain pointer, which lets one table drive both
    // functions with their different arguments.
    int (*edit)(char*);
    const char* out;
    int changes;
  };
  const Case cases[] = {
      {"   ", [](char* p) { return KUtils::tidyPath(p); }, "", 3},
      {"x", [](char* p) { return KUtils::tidyPath(p); }, "x", 0},
      {"a/ \\b", [](char* p) { return KUtils::tidyPath(p); }, "a/b", 3},
      {" \\\\\\srv//x ", [](char* p) { return KUtils::tidyPath(p); }, "//srv/x", 7},
      {"/usr/lib", [](char* p) { return KUtils::tidyPath(p); }, "/usr/lib", 0},
      {"a//b", [](char* p) { return KUtils::convertSeparators(p, '/'); }, "a/b", 1},
      {"\\\\server/x", [](char* p) { return KUtils::convertSeparators(p, 0); }, "//server/x", 2},
      {"C:\\a\\\\b", [](char* p) { return KUtils::convertSeparators(p, '/'); }, "C:/a/b", 4},
      {"/", [](char* p) { return KUtils::convertSeparators(p, '\\'); }, "\\", 1},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // The edits need writable memory, so the literal is copied; a new row must fit the 64 bytes
    // with its terminator.
    std::strcpy(buffer, c.in);
    EXPECT_EQ(c.edit(buffer), c.changes) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  EXPECT_EQ(KUtils::tidyPath(nullptr), 0);
  EXPECT_EQ(KUtils::convertSeparators(nullptr, '/'), 0);
}

TEST(FileQueries, SizeTimesAndExistence) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string empty = dir.file("empty"), data = dir.file("data"), missing = dir.file("missing");
  close(open(empty.c_str(), O_CREAT | O_WRONLY, 0644));
  const int fd = open(data.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(write(fd, "12345", 5), 5);
  close(fd);

  // A missing file and an empty one both report 0, so only fileExists can tell them apart.
  EXPECT_EQ(KUtils::getFileSize(missing.c_str()), 0);
  EXPECT_EQ(KUtils::getFileSize(empty.c_str()), 0);
  EXPECT_EQ(KUtils::getFileSize(data.c_str()), 5);
  EXPECT_TRUE(KUtils::fileExists(data.c_str()));
  EXPECT_TRUE(KUtils::fileExists(dir.path().c_str()));
  EXPECT_FALSE(KUtils::fileExists(missing.c_str()));
  EXPECT_FALSE(KUtils::fileExists(nullptr));

  FILE* f = std::fopen(data.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KUtils::getFileLength(f), 5);
  std::fclose(f);
  // Here -1 marks the failure, unlike getFileSize.
  EXPECT_EQ(KUtils::getFileLength(nullptr), -1);

  // Time 0 is 1970-01-01 00:00 UTC; directories take a time too.
  EXPECT_TRUE(KUtils::setFileTime(data.c_str(), 0));
  EXPECT_EQ(KUtils::getFileTime(data.c_str()), 0);
  EXPECT_TRUE(KUtils::setFileTime(dir.path().c_str(), 1500000000));
  EXPECT_EQ(KUtils::getFileTime(dir.path().c_str()), 1500000000);
  EXPECT_FALSE(KUtils::setFileTime(missing.c_str(), 0));
  // A missing file also gives 0, the same value as a real time of 1970-01-01.
  EXPECT_EQ(KUtils::getFileTime(missing.c_str()), 0);
  // Setting the time to 0 above did not set the access time to 0 as well.
  EXPECT_GT(KUtils::getFileAccessTime(data.c_str()), 0);
}

TEST(FileQueries, SizeOfAFileOver2GiB) {
  TempDir dir;
  const std::string big = dir.file("sparse");
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Cut to 32 bits this size would read as 1 GiB + 3, a believable but wrong number, so the exact
  // comparison catches any narrow type on the way.
  const long long size = 5LL * 1024 * 1024 * 1024 + 3;  // past both 2 and 4 GiB
  // ftruncate sets the length without writing data, so the file takes next to no disk space where
  // sparse files are supported.
  if (ftruncate(fd, size) != 0) {
    close(fd);
    GTEST_SKIP() << "the temporary folder takes no sparse file of that size";
  }
  close(fd);
  EXPECT_EQ(KUtils::getFileSize(big.c_str()), size);
  FILE* f = std::fopen(big.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KUtils::getFileLength(f), size);
  std::fclose(f);
}

TEST(FileQueries, MakeDirAndCurrentDir) {
  TempDir dir;
  const std::string sub = dir.file("sub");
  EXPECT_TRUE(KUtils::makeDir(sub.c_str()));
  EXPECT_TRUE(KUtils::makeDir(sub.c_str()));  // exists already
  // Only the last folder is made; its parent must exist.
  EXPECT_FALSE(KUtils::makeDir(dir.file("missing/child").c_str()));
  EXPECT_FALSE(KUtils::makeDir(""));

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(str(KUtils::getCurrentDir()), cwd);
}

TEST(FileQueries, TempNamesAreCreatedExclusively) {
  TempDir dir;
  const std::string prefix = dir.file("tmp_");
  std::set<std::string> names;
  for (int i = 0; i < 20; i++) {
    const CharString name = KUtils::makeTempName(prefix.c_str(), ".part");
    const std::string n = str(name);
    // Six generated characters and the five of ".part" follow the prefix.
    ASSERT_EQ(n.size(), prefix.size() + 6 + 5);
    EXPECT_EQ(n.compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(n.substr(n.size() - 5), ".part");
    EXPECT_EQ(n.find("XXXXXX"), std::string::npos);
    // The name is taken as soon as it is handed out.
    EXPECT_TRUE(KUtils::fileExists(n.c_str()));
    struct stat st;
    ASSERT_EQ(stat(n.c_str(), &st), 0);
    // Only the owner may read or write the new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 20u);
  // The file cannot be created in a missing folder, so no name is returned.
  EXPECT_TRUE(KUtils::makeTempName(dir.file("missing/x").c_str(), nullptr).empty());
}

}  // namespace
