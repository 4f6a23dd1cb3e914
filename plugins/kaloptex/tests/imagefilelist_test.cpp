// Image file lists: lines, repeat counts, comments, included lists, the
// three end conditions and the failures that are reported.
#include "imagefilelist.h"

#include <gtest/gtest.h>

#include "kalotest/tempfolder.h"

namespace {

using KaloPtex::ImageFileList;

class Ifl : public ::testing::Test {
 protected:
  KaloTest::TempFolder dir{"ifl"};
  ImageFileList list;
  std::string name(const std::string& file) { return dir.file(file); }
  // The files frames 0 .. count - 1 use (160 ticks a frame).
  std::vector<std::string> frames(int first, int count) {
    std::vector<std::string> out;
    for (int f = first; f < first + count; f++) {
      const std::string p = list.fileForTime(f * 160);
      const std::size_t slash = p.find_last_of('/');
      out.push_back(slash == std::string::npos ? p : p.substr(slash + 1));
    }
    return out;
  }
};

TEST_F(Ifl, EndConditionsPickTheFrameOfATime) {
  ASSERT_TRUE(list.load(dir.write("seq.ifl", "a.ptx 2\nb.ptx\n")));
  list.ticksPerFrame = 160;
  using V = std::vector<std::string>;
  list.endCondition = 0;
  EXPECT_EQ(frames(0, 4), (V{"a.ptx", "a.ptx", "b.ptx", "a.ptx"}));
  EXPECT_EQ(frames(-1, 1), (V{"b.ptx"}));  // before the start, the loop runs backwards
  list.endCondition = 2;
  EXPECT_EQ(frames(10, 1), (V{"b.ptx"}));
  EXPECT_EQ(frames(-5, 1), (V{"a.ptx"}));
  EXPECT_EQ(frames(1, 1), (V{"a.ptx"}));
  list.endCondition = 1;
  EXPECT_EQ(frames(3, 3), (V{"b.ptx", "a.ptx", "a.ptx"}));
  EXPECT_EQ(frames(0, 3), (V{"a.ptx", "a.ptx", "b.ptx"}));
  list.endCondition = 3;
  EXPECT_EQ(list.fileForTime(0), "");
  // Start time and rate: frame 2 at rate 0.5 is frame 1 of the list.
  list.endCondition = 0;
  list.playbackRate = 0.5f;
  EXPECT_EQ(frames(4, 1), (V{"b.ptx"}));
  list.startTime = 160;
  EXPECT_EQ(frames(5, 1), (V{"b.ptx"}));
  EXPECT_EQ(frames(4, 1), (V{"a.ptx"}));
}

TEST_F(Ifl, LinesCountsAndComments) {
  const std::string text =
      "name.ptx;comment\n"
      "name 12.ptx\n"
      "  spaced.ptx   3  \r\n"
      "zero.ptx 0\n"
      "\t\n"
      "; only a comment\n"
      "many.ptx 5000\n"
      "/abs/path.ptx\n"
      "name.ptx";
  ASSERT_TRUE(list.load(dir.write("lines.ifl", text)));
  ASSERT_EQ(list.names.size(), 5u);
  EXPECT_EQ(list.names[0], name("name.ptx"));
  EXPECT_EQ(list.names[1], name("name 12.ptx"));
  EXPECT_EQ(list.names[2], name("spaced.ptx"));
  EXPECT_EQ(list.names[3], name("many.ptx"));
  EXPECT_EQ(list.names[4], "/abs/path.ptx");
  // 1 + 1 + 3 + 1000 + 1 + 1 frames; the last line (no line feed) reuses
  // the first name's index.
  ASSERT_EQ(list.frames.size(), 1007u);
  EXPECT_EQ(list.frames[2], 2);
  EXPECT_EQ(list.frames[5], 3);
  EXPECT_EQ(list.frames[1004], 3);
  EXPECT_EQ(list.frames[1005], 4);
  EXPECT_EQ(list.frames[1006], 0);
}

TEST_F(Ifl, IncludedListsJoinTheTablesAndASelfIncludingListReadsOnce) {
  // A name with a folder in it is taken as it stands (here absolute).
  const std::string inner = dir.write("sub/inner.ifl", "x.ptx 2\n");
  ASSERT_TRUE(list.load(dir.write("outer.ifl", "a.ptx\n" + inner + " 9\nouter.ifl\nb.ptx\n")));
  ASSERT_EQ(list.names.size(), 3u);
  EXPECT_EQ(list.names[1], name("sub/x.ptx"));  // relative to the included list
  EXPECT_EQ(list.frames, (std::vector<int>{0, 1, 1, 2}));
  ImageFileList self;
  EXPECT_TRUE(self.load(dir.write("self.ifl", "me.ptx\nself.ifl\n")));
  EXPECT_EQ(self.frames.size(), 1u);
}

TEST_F(Ifl, FailuresSayWhatCouldNotBeOpened) {
  EXPECT_FALSE(list.load(name("missing.ifl")));
  EXPECT_EQ(list.error, "Error opening file");
  EXPECT_TRUE(list.frames.empty());
  ImageFileList inc;
  EXPECT_FALSE(inc.load(dir.write("inc.ifl", "a.ptx\ngone.ifl\n")));
  EXPECT_EQ(inc.error, "Error opening included file \"" + name("gone.ifl") + "\"");
  EXPECT_TRUE(inc.frames.empty());
  EXPECT_EQ(inc.fileForTime(0), "");
  // A folder or a FIFO is no list.
  ImageFileList folder;
  EXPECT_FALSE(folder.load(dir.dir("d.ifl")));
  // The same path again: the earlier result, without reading.
  dir.write("missing.ifl", "now.ptx\n");
  EXPECT_FALSE(list.load(name("missing.ifl")));
  list.clear();
  EXPECT_TRUE(list.load(name("missing.ifl")));
}

TEST_F(Ifl, ExtensionTest) {
  struct Case {
    const char* name;
    bool ifl;
  } cases[] = {{"a.ifl", true}, {"A.IFL", true},    {"x/b.IfL", true}, {"a.ptx", false},
               {"ifl", false},  {"a.ifl/b", false}, {"a.ifl2", false}, {"dir.ifl\\x", false}};
  for (const Case& c : cases) EXPECT_EQ(KaloPtex::isImageFileList(c.name), c.ifl) << c.name;
}

}  // namespace
