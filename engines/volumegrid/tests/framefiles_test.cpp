// Cache file names and frame sequences: frame numbers in names, sequence
// patterns, placeholders, the frame formatters, the walkers over files on
// disk and the path helpers; the parser and the expansion against a model
// over many random names.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "volumegrid/framefiles.h"

namespace TorvinEnum {
namespace {

TEST(FrameFiles, FrameNumbersOfNames) {
  const struct {
    const char* name;
    // kNoFrame stands both for a name without a usable number and for a number that does not fit
    // an int.
    int frame;
  } cases[] = {
      {"cache.zfc", kNoFrame},
      {"/caches/run.12/cache", kNoFrame},
      {"C:\\caches\\run.12\\cache", kNoFrame},
      {"cache", kNoFrame},
      {"cache.0012.zfc", 12},
      {"smoke_v2.zfc", 2},
      {"a-7.zfc", -7},
      {"a-0005.zfc", -5},
      {"smoke_0042_final.zfc", 42},
      {"/x/7/cache.zfc", kNoFrame},
      {"12.zfc", 12},
      {"-3.zfc", -3},
      {"a--3.zfc", -3},
      {"x2147483647.zfc", 2147483647},
      {"x2147483648.zfc", kNoFrame},
      {"x-2147483648.zfc", INT_MIN},
      {"x99999999999999999999.zfc", kNoFrame},
      {"", kNoFrame},
      {".zfc", kNoFrame},
      {"dir/5/.zfc", kNoFrame},
  };
  // The last digit run before the extension counts, and one minus sign directly before it belongs
  // to it: "a--3.zfc" is -3. Digits in folder names are ignored, as in "/x/7/cache.zfc".
  for (const auto& c : cases) EXPECT_EQ(parseFrameNumber(c.name), c.frame) << c.name;
}

TEST(FrameFiles, SequencePatternsKeepTheZeroPaddedWidth) {
  const struct {
    const char* name;
    // A leading zero in a run of several digits marks padding, so 0042 becomes four marks while 42
    // becomes one. A minus sign is taken into the run: "a-7.zfc" gives "a#.zfc".
    const char* pattern;
  } cases[] = {
      {"smoke_0042.zfc", "smoke_####.zfc"}, {"smoke_42.zfc", "smoke_#.zfc"},
      {"smoke_0.zfc", "smoke_#.zfc"},       {"a-7.zfc", "a#.zfc"},
      {"cache.zfc", "cache.zfc"},           {"/d.3/c", "/d.3/c"},
      {"x_0007_v.vdb", "x_####_v.vdb"},
  };
  for (const auto& c : cases) EXPECT_EQ(makeSequencePattern(c.name), c.pattern) << c.name;
}

TEST(FrameFiles, Placeholders) {
  const struct {
    const char* text;
    // "%%" is consumed as a pair, so the "04d" after it in "a_%%04d.zfc" is plain text.
    // "%%d_####.zfc" qualifies through its # run. The tag is case sensitive and needs its closing
    // bracket.
    bool has;
  } cases[] = {
      {"%%d_####.zfc", true},
      {"100%%.zfc", false},
      {"a_%d.zfc", true},
      {"a_%04i.zfc", true},
      {"a_%U.zfc", true},
      {"a_%x.zfc", false},
      {"a_%%04d.zfc", false},
      {"a_<frame04>.zfc", true},
      {"a_<frame>.zfc", true},
      {"a_<Frame4>.zfc", false},
      {"a_<frame4.zfc", false},
      {"plain.zfc", false},
      {"", false},
      {"a%", false},
      {"a<", false},
      {"%0d", true},
  };
  for (const auto& c : cases) EXPECT_EQ(hasFramePlaceholder(c.text), c.has) << c.text;
  EXPECT_FALSE(hasFramePlaceholder(nullptr));
}

TEST(FrameFiles, FrameFormatting) {
  const struct {
    // The width is a minimum that includes the minus sign: -5 at width 4 is "-005", and 12345 is
    // not cut. Widths above 12 act as 12, and INT_MIN gives an empty text.
    int value, width;
    bool zero;
    const char* text;
  } cases[] = {
      {7, 4, true, "0007"},
      {12345, 4, true, "12345"},
      {-5, 4, true, "-005"},
      {-5, 4, false, "  -5"},
      {7, 0, true, "7"},
      {7, 20, true, "000000000007"},
      {7, 20, false, "           7"},
      {INT_MIN, 4, true, ""},
      {INT_MAX, 4, true, "2147483647"},
      {-2147483647, 12, true, "-02147483647"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatFrameNumber(c.value, c.width, c.zero), c.text) << c.value << "/" << c.width;
  EXPECT_EQ(formatFrameNumberUnsigned(7, 4, true), "0007");
  // The same 32 bits read as unsigned: -1 becomes 2^32 - 1.
  EXPECT_EQ(formatFrameNumberUnsigned(-1, 4, true), "4294967295");
  EXPECT_EQ(formatFrameNumberUnsigned(7, 20, false), "           7");
  EXPECT_EQ(formatFrameNumberUnsigned(INT_MIN, 4, true), "");
  // A capacity of 4 leaves room for three characters, so even the number itself is cut.
  EXPECT_EQ(formatFrameNumberUnsigned(123456, 0, true, 4), "123") << "the capacity bounds the field";
}

TEST(FrameFiles, PatternExpansion) {
  const struct {
    const char* pattern;
    int frame;
    // Text put in place of the number when the frame is kNoFrame. It goes into every placeholder
    // of the pattern and is cut to 15 characters.
    const char* text;
    const char* out;
  } cases[] = {
      {"/c/smoke_####.zfc", 12, "", "/c/smoke_0012.zfc"},
      {"/c#/smoke_%03d.zfc", 7, "", "/c#/smoke_007.zfc"},
      {"/c/smoke_<frame05>.vdb", -5, "", "/c/smoke_-0005.vdb"},
      {"/c/smoke_%u.f3d", 9, "", "/c/smoke_9.f3d"},
      {"/c/100%%_#.zfc", 3, "", "/c/100%%_3.zfc"},
      {"/c/a_%x_#.zfc", 3, "", "/c/a_%x_3.zfc"},
      {"/c/a_<fr_#.zfc", 3, "", "/c/a_<fr_3.zfc"},
      {"/c/smoke_####.zfc", kNoFrame, "*", "/c/smoke_*.zfc"},
      {"/c/s_%04d_<frame2>.zfc", kNoFrame, "#", "/c/s_#_#.zfc"},
      {"/c/s_####################.zfc", 5, "", "/c/s_000000000005.zfc"},
      {"/c/s_%30d.zfc", 5, "", "/c/s_           5.zfc"},
      {"/c/s_%03d.zfc", -7, "", "/c/s_-07.zfc"},
      {"/c/s_%020d.zfc", 7, "", "/c/s_000000000007.zfc"},
      {"/c/s_<frame04>.zfc", 7, "", "/c/s_0007.zfc"},
      {"/c/s_<frame4>.zfc", 7, "", "/c/s_   7.zfc"},
      {"/c/s_#.zfc", kNoFrame, "0123456789abcdefghij", "/c/s_0123456789abcde.zfc"},
  };
  // Placeholders count in the file name, so the # in the folder "/c#/" stays. Unknown forms such
  // as "%x" and an unclosed "<fr" are copied through, and "%%" keeps both signs. A leading zero in
  // the width selects zero padding: "<frame04>" gives 0007, "<frame4>" gives three blanks and a 7.
  for (const auto& c : cases) EXPECT_EQ(expandFramePattern(c.pattern, c.frame, c.text), c.out) << c.pattern;
  EXPECT_EQ(expandFramePattern(nullptr, 1, ""), "");
}

TEST(FrameFiles, TheWalkersChooseByFrame) {
  const struct {
    const char* what;
    bool exact;
    int target;
    // The order matters: 8 and 12 are equally far from 10, and the first one met is kept. A later
    // file wins only by being closer, as 11 does over 1.
    std::vector<const char*> files;
    const char* chosen;
  } cases[] = {
      {"nearest, 8 then 12", false, 10, {"s_8.zfc", "s_12.zfc"}, "s_8.zfc"},
      {"nearest, 12 then 8", false, 10, {"s_12.zfc", "s_8.zfc"}, "s_12.zfc"},
      {"nearest, closer later", false, 10, {"s_1.zfc", "s_11.zfc"}, "s_11.zfc"},
      {"nearest ignores names without frames", false, 10, {"s.zfc", "s_30.zfc"}, "s_30.zfc"},
      {"exact finds its frame", true, 12, {"s_8.zfc", "s_12.zfc", "s_13.zfc"}, "s_12.zfc"},
      {"exact without its frame", true, 10, {"s_8.zfc", "s_12.zfc"}, ""},
      {"nearest at the extremes", false, INT_MIN + 1, {"s_2147483647.zfc", "s_-2147483647.zfc"}, "s_-2147483647.zfc"},
  };
  for (const auto& c : cases) {
    // In the last case the distance from -2147483647 to 2147483647 is 4294967294. It does not fit
    // an int, and a wrapped difference could pick the wrong file.
    EnumFiles walker(c.target, c.exact);
    // The walker is fed names directly, so these cases need no files on disk.
    for (const char* f : c.files) walker.onFile(f);
    EXPECT_EQ(walker.chosenFile, c.chosen) << c.what;
  }
  MinMaxFrameSearch one;
  one.onFile("s_5.zfc");
  // The first file sets both ends of the range, so a lone frame gives equal ends.
  EXPECT_EQ(one.minFrame, 5);
  EXPECT_EQ(one.maxFrame, 5);
  EXPECT_FALSE(one.isSequence()) << "one file only is no sequence";
  one.onFile("s_-2.zfc");
  EXPECT_TRUE(one.isSequence());
  EXPECT_EQ(one.minFrame, -2);
  MinMaxFrameSearch none;
  EXPECT_FALSE(none.isSequence());
}

// Gives each test its own folder, named after the process and the test, so that parallel runs do
// not see each other's files.
class FrameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::string(::testing::TempDir()) + "/framefiles_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The trailing slash is needed: createDirectories takes the last part as a file name and would
    // not create dir itself without it.
    ASSERT_TRUE(createDirectories(dir + "/"));
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before a walker looks for it.
  void touch(const std::string& name) { std::ofstream(dir + "/" + name) << "x"; }
  std::string dir;
};

TEST_F(FrameFolder, EnumerationListsTheSequence) {
  // s_0012 and s_12 both carry frame 12, which tells strict matching from loose; other.zfc carries
  // no frame.
  for (const char* f : {"s_0008.zfc", "s_0012.zfc", "s_12.zfc", "other.zfc"}) touch(f);
  EnumFiles nearest(10, false);
  EXPECT_EQ(enumerateFrameFiles(nearest, (dir + "/s_####.zfc").c_str(), true), 1);
  // Both frames are 2 away from 10 and the folder's listing order is not fixed, so either answer
  // is right.
  EXPECT_EQ(nearest.chosenFrame == 8 || nearest.chosenFrame == 12, true);
  MinMaxFrameSearch range;
  range.exact = 0;
  EXPECT_EQ(enumerateFrameFiles(range, (dir + "/s_####.zfc").c_str(), false), 1);
  EXPECT_EQ(range.minFrame, 8);
  EXPECT_EQ(range.maxFrame, 12);
  // Strict: only names the pattern makes for their own frame.
  EnumFiles exact(12, true);
  // Frame 12 expands to s_0012.zfc under this pattern, so s_12.zfc is passed over although its
  // number matches.
  EXPECT_EQ(enumerateFrameFiles(exact, (dir + "/s_####.zfc").c_str(), true), 1);
  EXPECT_EQ(exact.chosenFile, dir + "/s_0012.zfc");
  // A pattern without a placeholder is the file itself, for every frame:
  // a name without a number, or one with another frame's.
  EnumFiles single(0, false);
  EXPECT_EQ(enumerateFrameFiles(single, (dir + "/other.zfc").c_str(), false), 1);
  EXPECT_EQ(single.chosenFile, dir + "/other.zfc");
  for (bool strict : {false, true}) {
    EnumFiles plain(3, true);
    EXPECT_EQ(enumerateFrameFiles(plain, (dir + "/s_0008.zfc").c_str(), strict), 1);
    EXPECT_EQ(plain.chosenFile, dir + "/s_0008.zfc");
    // The walker gets the frame that was asked for, 3, and not the 8 in the file's name. Without
    // this an exact search would reject the file.
    EXPECT_EQ(plain.chosenFrame, 3);
  }
  EnumFiles missing(0, false);
  // Finding nothing gives 0 for an absent file, a pattern without matches and a null pattern
  // alike.
  EXPECT_EQ(enumerateFrameFiles(missing, (dir + "/absent.zfc").c_str(), false), 0);
  EXPECT_EQ(enumerateFrameFiles(missing, (dir + "/none_####.zfc").c_str(), false), 0);
  EXPECT_EQ(enumerateFrameFiles(missing, nullptr, false), 0);
  // The shortest pattern of the folder.
  EXPECT_EQ(findSequencePattern(dir, "zfc"), dir + "/s_#.zfc");
  // No file has this extension, so there is no pattern to return.
  EXPECT_EQ(findSequencePattern(dir, "vdb"), "");
}

TEST_F(FrameFolder, FoldersAreCreatedAndBadNamesRefused) {
  std::string error;
  // Both kinds of slash separate folders, so this makes a, then b, then c.
  EXPECT_TRUE(createDirectories(dir + "/a/b\\c/file.zfc", &error)) << error;
  struct stat st {};
  EXPECT_EQ(::stat((dir + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(::stat((dir + "/a/b/c/file.zfc").c_str(), &st), 0) << "the last part is a file name";
  EXPECT_TRUE(createDirectories(dir + "/a/b/", &error)) << "existing folders pass";
  // One path part may have at most 255 characters, and the message names that limit.
  EXPECT_FALSE(createDirectories(dir + "/" + std::string(300, 'x') + "/f", &error));
  EXPECT_NE(error.find("255"), std::string::npos) << error;
  // The escape ends after 01 because n is not a hexadecimal digit, so the name holds the single
  // control character 1.
  EXPECT_FALSE(createDirectories(dir + "/bad\x01name/f", &error));
  EXPECT_NE(error.find("control character"), std::string::npos) << error;
  EXPECT_FALSE(createDirectories("", &error));
  EXPECT_FALSE(createDirectories(std::string(1100, 'a'), &error));
}

TEST(FrameFiles, PathHelpers) {
  std::string folder, file;
  splitPath("/a/b\\c.zfc", folder, &file);
  // The folder keeps its final separator, so folder and file joined give the path again. The last
  // separator of either kind is the one that splits.
  EXPECT_EQ(folder, "/a/b\\");
  EXPECT_EQ(file, "c.zfc");
  // The file part is optional: a null pointer skips it.
  splitPath("c.zfc", folder, nullptr);
  EXPECT_EQ(folder, "");
  // Extensions come back without the dot and in lower case, so they can be compared directly.
  EXPECT_EQ(getFileExtension("A.ZFC"), "zfc");
  EXPECT_EQ(getFileExtension("a.Vdb"), "vdb");
  EXPECT_EQ(getFileExtension("noext"), "");
  // Only the part after the last dot is replaced.
  EXPECT_EQ(replaceExtension("a.b.zfc", "vdb"), "a.b.vdb");
  EXPECT_EQ(replaceExtension("noext", "vdb"), "vdb");
  EXPECT_TRUE(isUncPath("\\\\server\\share"));
  EXPECT_FALSE(isUncPath("\\"));
  EXPECT_FALSE(isUncPath("/local"));
  EXPECT_TRUE(isNetworkPath("\\\\server\\share\\x.zfc"));
  EXPECT_TRUE(isNetworkPath("//server/share/x.zfc"));
  EXPECT_FALSE(isNetworkPath("/proc/self"));
  EXPECT_FALSE(isNetworkPath("relative/x.zfc"));
  // 2000 cubed is 8000000000, more than 32 bits hold, so the product must be formed in 64 bits.
  EXPECT_EQ(voxelCount(2000, 2000, 2000), std::int64_t(8000000000LL));
}

// A model of the parse: the last digit run before the last '.', when no
// separator lies between.
int modelParse(const std::string& s) {
  const size_t dot = s.rfind('.');
  if (dot == std::string::npos) return kNoFrame;
  const size_t sep = s.find_last_of("/\\");
  // A dot before the last separator belongs to a folder, as in "/d.3/c", and does not begin an
  // extension.
  if (sep != std::string::npos && sep > dot) return kNoFrame;
  long i = long(dot) - 1;
  while (i >= 0 && !(s[size_t(i)] >= '0' && s[size_t(i)] <= '9')) {
    // Reaching a separator means the file name has no digits; going on would pick up the 5 of
    // "dir/5/.zfc".
    if (s[size_t(i)] == '/' || s[size_t(i)] == '\\') return kNoFrame;
    i--;
  }
  if (i < 0) return kNoFrame;
  const long last = i;
  while (i >= 0 && s[size_t(i)] >= '0' && s[size_t(i)] <= '9') i--;
  // i now stands just before the run, or at -1 when the run opens the name.
  const bool neg = i >= 0 && s[size_t(i)] == '-';
  const std::string digits = s.substr(size_t(i + 1), size_t(last - i));
  // Ten digits are enough for any int. The limit also keeps std::stoll from throwing on longer
  // runs, since 9999999999 still fits a long long.
  if (digits.size() > 10) return kNoFrame;
  long long v = std::stoll(digits);
  if (neg) v = -v;
  // The sign is applied before the range check, so -2147483648 passes while 2147483648 does not.
  return v > INT_MAX || v < INT_MIN ? kNoFrame : int(v);
}

TEST(FrameFiles, RandomNamesAgreeWithTheModel) {
  // A fixed seed makes the same names on every run, so a failure can be repeated.
  std::mt19937 rng(20261229);
  // Digits, separators and the characters of the placeholders make up most of the set, so short
  // names often hit the parser's special cases.
  const char alphabet[] = "ab0123456789-._/\\#%<>frame";
  for (int round = 0; round < 20000; round++) {
    std::string s;
    // Lengths run from 0 to 23, so empty names are tried as well.
    const int n = int(rng() % 24);
    // The - 1 leaves out the string's terminating zero.
    for (int i = 0; i < n; i++) s += alphabet[rng() % (sizeof(alphabet) - 1)];
    ASSERT_EQ(parseFrameNumber(s), modelParse(s)) << s;
    const int frame = parseFrameNumber(s);
    const std::string p = makeSequencePattern(s);
    if (frame != kNoFrame) {
      ASSERT_TRUE(hasFramePlaceholder(p.c_str())) << s << " -> " << p;
    }
    // A pattern made from a name expands back to a name of the same frame
    // when its run carried no minus sign and was zero padded or a single
    // digit.
    int start = 0, end = 0;
    // Both ends are inclusive, and start lies on the minus sign if there is one, so end == start
    // means a single digit.
    findFrameRun(s, start, end);
    // The frame test comes first because without a frame there is no run to index, and s may be
    // empty. Names that already hold a placeholder are left out, since expansion would replace
    // that one too. Example: "a0042.b" becomes "a####.b", and frame 42 turns it back into
    // "a0042.b".
    if (frame != kNoFrame && s[size_t(start)] != '-' && !hasFramePlaceholder(s.c_str()) &&
        (s[size_t(start)] == '0' || end == start)) {
      ASSERT_EQ(expandFramePattern(p.c_str(), frame, ""), s) << p;
    }
    for (int f : {0, 7, -7, kNoFrame}) {
      const std::string e = expandFramePattern(s.c_str(), f, "*");
      // The shortest placeholder is a single #, and an inserted field has at most 15 characters,
      // so no name grows more than fifteenfold. The 1 is slack.
      ASSERT_LE(e.size(), s.size() * 15 + 1);
    }
  }
}

}  // namespace
}  // namespace TorvinEnum
