// The panels' small services: preset text fields, the image-file filter and
// the tooltip texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kfbwidgets/presetstrings.h"
#include "kfbwidgets/tooltipstrings.h"
#include "kutils/memorystream.h"

namespace {

using namespace KFBWidgets;

// Copies the whole stream from its start. This moves the stream's position, so a caller must seek
// before it reads fields.
std::vector<unsigned char> contents(PMemStream& s) {
  std::vector<unsigned char> out(static_cast<std::size_t>(s.getSize()));
  s.seek(0);
  int n = 0;
  // An empty vector may have a null data pointer, so nothing is read into it.
  if (!out.empty()) s.read(out.data(), int(out.size()), n);
  return out;
}

TEST(PresetStrings, FieldsCutAtCapacityAndTheNextFieldReadsRight) {
  PMemStream s(64);
  s.open();
  writePresetString(s, "");
  writePresetString(s, nullptr);
  const std::string long600(600, 'q');
  writePresetString(s, long600.c_str());
  writePresetString(s, "next");
  const std::vector<unsigned char> bytes = contents(s);
  // Each field is a four-byte count followed by its characters without a terminator. The empty and
  // the null string take 4 bytes each, the long one 4 + 600 and "next" 4 + 4. The 620 bytes also
  // show that the stream grows beyond the 64 it was made with.
  ASSERT_EQ(bytes.size(), 4u + 4u + 604u + 8u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4), (std::vector<unsigned char>{0, 0, 0, 0}));
  s.seek(0);
  char buf[512];
  // Filled with a nonzero byte, so that the empty string below can only come from a terminator the
  // read wrote.
  std::memset(buf, 'x', sizeof buf);
  ASSERT_TRUE(readPresetString(s, sizeof buf, buf));
  EXPECT_STREQ(buf, "");
  ASSERT_TRUE(readPresetString(s, sizeof buf, buf));
  ASSERT_TRUE(readPresetString(s, sizeof buf, buf));
  // The buffer of 512 takes 511 characters and the terminator. The other 89 are passed over, which
  // leaves the position at 612, the start of "next".
  EXPECT_EQ(std::string(buf), std::string(511, 'q'));
  EXPECT_EQ(s.tell(), 8 + 604);
  ASSERT_TRUE(readPresetString(s, sizeof buf, buf));
  EXPECT_STREQ(buf, "next");
  // Without a buffer the field is skipped whole.
  s.seek(8);
  // Offset 8 lies just past the two empty fields, at the count of the long one.
  ASSERT_TRUE(readPresetString(s, 0, nullptr));
  EXPECT_EQ(s.tell(), 8 + 604);
}

TEST(PresetStrings, NegativeCountsAndShortFields) {
  PMemStream s(64);
  s.open();
  // As a signed 32-bit count these bytes are -1. Such a field succeeds, leaves the buffer alone
  // and uses up only its count, so "tail" stays unread.
  const unsigned char minus1[4] = {0xff, 0xff, 0xff, 0xff};
  int n = 0;
  s.write(minus1, 4, n);
  s.write("tail", 4, n);
  s.seek(0);
  char buf[16] = "kept";
  EXPECT_TRUE(readPresetString(s, sizeof buf, buf));
  EXPECT_STREQ(buf, "kept");
  EXPECT_EQ(s.tell(), 4);
  // A count larger than what follows is a cut file: refused, terminated.
  PMemStream t(64);
  t.open();
  // The count is little-endian: 100 characters promised, three present.
  const unsigned char big[4] = {100, 0, 0, 0};
  t.write(big, 4, n);
  t.write("abc", 3, n);
  t.seek(0);
  EXPECT_FALSE(readPresetString(t, sizeof buf, buf));
  EXPECT_LT(std::strlen(buf), sizeof buf);
  PMemStream empty(64);
  empty.open();
  // Here not even the count can be read.
  EXPECT_FALSE(readPresetString(empty, sizeof buf, buf));
}

TEST(ImageFileFilter, PairsOfTheLibrarysFormats) {
  // Descriptions sit at even places with their patterns right after them, and an empty string ends
  // the list. The 24 strings are 12 pairs, the first one covering all formats.
  const char* const* f = imageFileFilter();
  int n = 0;
  while (f[n][0]) n++;
  EXPECT_EQ(n, 24);
  EXPECT_STREQ(f[2], "Kalo image file (*.klimg)");
  EXPECT_STREQ(f[3], "*.klimg");
  EXPECT_STREQ(f[23], "*.psd");
  // Every pattern of a pair is in the first, all-formats list.
  for (int i = 3; i < n; i += 2) EXPECT_NE(std::strstr(f[1], f[i]), nullptr) << f[i];
}

TEST(TooltipStrings, ReplacesAndCutsAt99) {
  const std::string t120(120, 'a');
  const char* texts[] = {"Send to %HOST% frame buffer", t120.c_str(), "no word here", "%HOST%%HOST%", nullptr};
  TooltipStrings tips;
  // The answer counts the null entry too; it reads back as an empty text, while an index past the
  // count gives null.
  EXPECT_EQ(tips.set(texts, 5, "%HOST%", "3ds Max"), 5);
  EXPECT_STREQ(tips.text(0), "Send to 3ds Max frame buffer");
  EXPECT_EQ(std::string(tips.text(1)), std::string(99, 'a'));
  EXPECT_STREQ(tips.text(2), "no word here");
  EXPECT_STREQ(tips.text(3), "3ds Max3ds Max");
  EXPECT_STREQ(tips.text(4), "");
  EXPECT_EQ(tips.text(5), nullptr);
  // A replacement that does not fit is cut within the block.
  const std::string near(95, 'b');
  const std::string withWord = near + "%HOST%";
  const char* one[] = {withWord.c_str()};
  const std::string longName(40, 'N');
  EXPECT_EQ(tips.set(one, 1, "%HOST%", longName.c_str()), 1);
  // After 95 characters only four of the 40 in the replacement fit into 99.
  EXPECT_EQ(std::string(tips.text(0)), near + "NNNN");
  EXPECT_EQ(tips.count(), 1);
  EXPECT_EQ(tips.set(one, 0, "%HOST%", "x"), 0);
  // No word to find copies the text as it is.
  EXPECT_EQ(tips.set(one, 1, "", "x"), 1);
  // The text has 95 + 6 = 101 characters, so the cut applies without a replacement too and leaves
  // "%HOS" at the end.
  EXPECT_EQ(std::string(tips.text(0)), withWord.substr(0, 99));
}

}  // namespace

#include "kfbwidgets/listeners.h"

namespace {

// The optional operations answer -1 unless a listener gives its own.
TEST(WindowListeners, OptionalOperationsAnswerMinusOne) {
  // Overrides only buttonPressed, so the two calls below reach the inherited answers.
  struct Bar : ToolBarNotify {
    void buttonPressed(ToolBar*, int id, int, int) override { last = id; }
    int last = -1;
  } bar;
  EXPECT_EQ(bar.keyPressed(27), -1);
  EXPECT_EQ(bar.buttonContextClicked(303), -1);
  bar.buttonPressed(nullptr, 305, 1, 0);
  EXPECT_EQ(bar.last, 305);
  // That this compiles with nothing overridden shows that the interface has no operation a
  // listener must supply.
  struct Strip : GradientWndAction {
  } strip;
  EXPECT_EQ(strip.positionPicked(0.5f), -1);
}

}  // namespace
