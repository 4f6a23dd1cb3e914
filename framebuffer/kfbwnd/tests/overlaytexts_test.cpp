// kalo-test: threads OverlayTextsThreads
// The overlay texts: slots, the record, placement and drawing of the
// blocks, and groups set from many threads while another reads.
#include "kfbwnd/overlaytexts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kfbwnd/stamp.h"
#include "kfbwnd/textpaint.h"
#include "kutils/memorystream.h"

namespace {

// Sets groups of coloured lines into the three slots of OverlayTexts and checks them through
// getGroup, through the bytes that write produces and read takes back, and through the pixels that
// draw leaves in an image. In the input built by group, each pair is a line's text and its colour,
// and one flags value goes to all lines. bytesOf and fill carry whole records between streams and
// byte vectors and leave the stream at its start, so that a read can follow. A text handler has to
// be set before layout or draw can produce a block.
OverlayGroup group(int index, int opacity, std::vector<std::pair<const char*, int>> lines, int flags = 0) {
  OverlayGroup g;
  g.index = index;
  g.value = opacity;
  for (auto& l : lines) {
    OverlayTextItem item;
    item.text = KUtils::CharString(l.first);
    item.first = l.second;
    item.second = flags;
    g.items.push_back(item);
  }
  return g;
}

// The first seek is needed because writing leaves the position at the end. An empty stream skips
// the read and gives an empty vector.
std::vector<unsigned char> bytesOf(PMemStream& s) {
  std::vector<unsigned char> out(static_cast<size_t>(s.getSize()));
  s.seek(0);
  int n = 0;
  if (!out.empty()) s.read(out.data(), int(out.size()), n);
  s.seek(0);
  return out;
}

void fill(PMemStream& s, const std::vector<unsigned char>& bytes) {
  int n = 0;
  if (!bytes.empty()) s.write(bytes.data(), int(bytes.size()), n);
  s.seek(0);
}

TEST(OverlayTexts, SlotsAreReplacedAndCleared) {
  OverlayTexts o;
  o.setGroup(group(1, 80, {{"first", 0xFF0000}, {"second", 0x00FF00}}));
  // A second group for the same slot replaces the first whole: one item remains, not three.
  o.setGroup(group(1, 60, {{"third", 0x0000FF}}));
  OverlayGroup g = o.getGroup(1);
  EXPECT_EQ(g.valid, 1);
  EXPECT_EQ(g.value, 60);
  ASSERT_EQ(g.items.size(), 1u);
  EXPECT_STREQ(g.items[0].text.ptr(), "third");
  EXPECT_EQ(g.items[0].first, 0x0000FF);
  o.setGroup(group(7, 10, {{"nowhere", 0}}));  // no such slot
  o.setGroup(group(-1, 10, {{"nowhere", 0}}));
  EXPECT_EQ(o.getGroup(0).valid, 0);
  EXPECT_EQ(o.getGroup(2).valid, 0);
  o.clearGroup(1);
  EXPECT_EQ(o.getGroup(1).valid, 0);
  EXPECT_EQ(o.getGroup(1).items.size(), 1u);  // the items stay until replaced
  o.clearGroup(2);                            // never set
  PMemStream s(64);
  s.open();
  o.write(s);
  // The clear of slot 1 shows in the record only as a 0 in its first field; its item is still
  // written. The sizes add up to 73 bytes.
  const std::vector<unsigned char> b = bytesOf(s);
  // version 1, count 3; slot 0: 0 0 0 0; slot 1: 0 1 60 1, item 255 0 5 "third"; slot 2: 0 2 0 0
  ASSERT_EQ(b.size(), 8u + 16u + 16u + 12u + 5u + 16u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[4], 3);
  // Slot 2's entry starts at byte 57 and its index is the second field, at 61. It is written even
  // though the slot was never set.
  EXPECT_EQ(b[8 + 16 + 16 + 12 + 5 + 4], 2);  // slot 2's index
  // Unlike clearGroup, clear drops the items as well.
  o.clear();
  EXPECT_EQ(o.getGroup(1).items.size(), 0u);
}

TEST(OverlayTexts, RecordRoundTrips) {
  OverlayTexts a;
  a.setGroup(group(0, 90, {{"Left line", 0xFFFFFF}, {"", 0x123456}}, 2));
  a.setGroup(group(2, 40, {{"Right", 0xFF8800}}, 3));
  // Clearing slot 2 before the write puts a group that is not valid but still has an item into the
  // record, and the round trip must keep both facts.
  a.clearGroup(2);
  PMemStream s(64);
  s.open();
  a.write(s);
  const std::vector<unsigned char> first = bytesOf(s);
  OverlayTexts b;
  // Slot 1 is filled beforehand to show that a successful read replaces it too: the record's empty
  // entry for slot 1 removes this item.
  b.setGroup(group(1, 5, {{"to be replaced", 1}}));
  ASSERT_EQ(b.read(s), 0);
  PMemStream again(64);
  again.open();
  b.write(again);
  EXPECT_EQ(bytesOf(again), first);
  EXPECT_EQ(b.getGroup(1).valid, 0);
  EXPECT_EQ(b.getGroup(1).items.size(), 0u);
  const OverlayGroup g0 = b.getGroup(0);
  EXPECT_EQ(g0.valid, 1);
  EXPECT_EQ(g0.value, 90);
  ASSERT_EQ(g0.items.size(), 2u);
  EXPECT_STREQ(g0.items[0].text.ptr(), "Left line");
  EXPECT_EQ(g0.items[1].text.ptr(), nullptr);  // an empty text travels as none
  EXPECT_EQ(g0.items[1].first, 0x123456);
  EXPECT_EQ(g0.items[0].second, 2);
  EXPECT_EQ(b.getGroup(2).valid, 0);
  EXPECT_STREQ(b.getGroup(2).items[0].text.ptr(), "Right");
}

TEST(OverlayTexts, BadRecordsAreRefusedAndTheSlotsKept) {
  OverlayTexts a;
  a.setGroup(group(0, 90, {{"abc", 1}}));
  PMemStream s(64);
  s.open();
  a.write(s);
  const std::vector<unsigned char> good = bytesOf(s);
  // Overwrites one 32-bit field of a good record, lowest byte first, so that each case breaks a
  // single thing.
  auto withInt = [&](size_t at, std::int32_t v) {
    std::vector<unsigned char> b = good;
    for (int k = 0; k < 4; k++) b[at + size_t(k)] = static_cast<unsigned char>(std::uint32_t(v) >> (8 * k));
    return b;
  };
  // The header takes 8 bytes and a slot's fixed part 16, with the item count in its last 4, hence
  // 20. The first item starts at 24 and its text length is its third field, at 32.
  const size_t itemsAt = 8 + 12, textLengthAt = 8 + 16 + 8;
  const std::vector<std::vector<unsigned char>> cases = {
      withInt(0, 2),  // version
      withInt(4, -1),
      withInt(8 + 4, 3),             // slot index
      withInt(itemsAt, 0x7FFFFFFF),  // item count beyond the bytes
      withInt(itemsAt, 2),           // one item more than there is
      withInt(textLengthAt, 4000),   // text beyond the cap
      withInt(textLengthAt, 40),     // text beyond the bytes
      withInt(textLengthAt, -5),
      std::vector<unsigned char>(good.begin(), good.end() - 2),
  };
  for (size_t i = 0; i < cases.size(); i++) {
    OverlayTexts b;
    b.setGroup(group(1, 33, {{"kept", 7}}));
    PMemStream in(64);
    in.open();
    fill(in, cases[i]);
    EXPECT_EQ(b.read(in), -1) << i;
    const OverlayGroup g = b.getGroup(1);
    EXPECT_EQ(g.valid, 1) << i;
    ASSERT_EQ(g.items.size(), 1u) << i;
    EXPECT_STREQ(g.items[0].text.ptr(), "kept") << i;
    // Slot 0 is the one the record would have filled. The shortened record breaks only in its last
    // entry, after slot 0's data, so this shows that nothing is stored until the whole record has
    // been read.
    EXPECT_EQ(b.getGroup(0).valid, 0) << i;
  }
}

TEST(OverlayTexts, MoreAnnouncedEntriesThanSlotsReadTheFirstThree) {
  OverlayTexts a;
  a.setGroup(group(2, 60, {{"right", 3}}));
  PMemStream s(64);
  s.open();
  a.write(s);
  std::vector<unsigned char> bytes = bytesOf(s);
  // Only three entries follow whatever count is announced, so an attempt to read a fourth would
  // run out of bytes. The group sits in slot 2, the last entry that must still be read.
  for (std::int32_t announced : {4, 5, 0x7FFFFFFF}) {
    for (int k = 0; k < 4; k++) bytes[4 + size_t(k)] = static_cast<unsigned char>(std::uint32_t(announced) >> (8 * k));
    OverlayTexts b;
    PMemStream in(64);
    in.open();
    fill(in, bytes);
    EXPECT_EQ(b.read(in), 0) << announced;
    const OverlayGroup g = b.getGroup(2);
    EXPECT_EQ(g.value, 60) << announced;
    ASSERT_EQ(g.items.size(), 1u) << announced;
    EXPECT_STREQ(g.items[0].text.ptr(), "right") << announced;
  }
}

// Blocks placed over a 200 x 100 zoomed image without a window.
TEST(OverlayTexts, BlocksArePlacedByTheirSlotAndDrawnTransparently) {
  OverlayTexts o;
  o.setHandlers(KFBText::textPaintHandler(), nullptr);
  o.setGroup(group(0, 100, {{"L", 0xFFFFFF}}));
  o.setGroup(group(1, 100, {{"Centre", 0xFF0000}, {"two", 0xFF0000}}, 3));
  o.setGroup(group(2, 100, {{"R", 0x00FF00}}, 2));
  TextRect r[3];
  int w[3], h[3];
  for (int i = 0; i < 3; i++) ASSERT_TRUE(o.layout(i, r[i], w[i], h[i], 200, 100)) << i;
  // Slot 0 touches the left edge, slot 1 is centred with integer division, and slot 2 ends at the
  // image's width.
  EXPECT_EQ(r[0].left, 0);
  EXPECT_EQ(r[1].left, (200 - w[1]) / 2);
  EXPECT_EQ(r[2].right, 200);
  for (int i = 0; i < 3; i++) EXPECT_EQ(r[i].top, 0);
  EXPECT_GT(h[1], h[0]);  // two lines
  // The block of lines: each counts its height + 1.
  KFBText::GdiPaintStruct* probe = KFBText::GdiPaintStruct::create(1, 1);
  // The probe only measures text, so its 1 x 1 size does not matter, but it needs the overlay's
  // own font for the extents to match. The caller deletes it.
  probe->setFont(overlayFont());
  int tw = 0, th = 0;
  probe->getTextExtent("Centre", &tw, &th);
  delete probe;
  // The width comes from the longest line, "Centre", plus 1. The height adds up both lines: a text
  // height of 13 would give 2 * 14 = 28.
  EXPECT_EQ(w[1], tw + 1);
  EXPECT_EQ(h[1], 2 * (th + 1));

  // A background of 30 differs from the text colours and from the outline's 0x40, so the counts
  // below cannot pick up untouched pixels.
  std::vector<unsigned char> img(200 * 100 * 3, 30);
  ASSERT_EQ(o.draw(200, 100, TextRect{0, 0, 200, 100, 200}, img.data(), stampRGB8, false), 1);
  int red = 0, green = 0, outline = 0, changedBelow = 0;
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 200; x++) {
      const unsigned char* p = &img[size_t(y * 200 + x) * 3];
      if (p[0] == 255 && p[1] == 0 && p[2] == 0) red++;
      if (p[0] == 0 && p[1] == 255 && p[2] == 0 && x >= r[2].left) green++;
      if (p[0] == 0x40 && p[1] == 0x40 && p[2] == 0x40) outline++;
      // All blocks start at row 0 and the two-line one is the tallest, so rows from h[1] down must
      // keep the background.
      if (y >= h[1] && (p[0] != 30 || p[1] != 30 || p[2] != 30)) changedBelow++;
    }
  EXPECT_GT(red, 0);
  EXPECT_GT(green, 0);
  EXPECT_GT(outline, 0);
  EXPECT_EQ(changedBelow, 0);  // black block pixels are skipped

  // Opacity 0 leaves the image unchanged; a block taller than the image is not drawn.
  OverlayTexts faint;
  faint.setHandlers(KFBText::textPaintHandler(), nullptr);
  faint.setGroup(group(0, 0, {{"L", 0xFFFFFF}}));
  std::vector<unsigned char> plain(200 * 100 * 3, 30);
  faint.draw(200, 100, TextRect{0, 0, 200, 100, 200}, plain.data(), stampRGB8, false);
  EXPECT_EQ(plain, std::vector<unsigned char>(200 * 100 * 3, 30));
  TextRect t;
  int tw2, th2;
  // One pixel too few in height, then in width, is enough for layout to refuse the block.
  EXPECT_FALSE(o.layout(1, t, tw2, th2, 200, h[1] - 1));
  EXPECT_FALSE(o.layout(1, t, tw2, th2, w[1] - 1, 100));
  // 999 is no known pixel format, and draw reports that with -1.
  EXPECT_EQ(o.draw(200, 100, TextRect{0, 0, 200, 100, 200}, img.data(), 999, false), -1);
  // Without a handler nothing renders.
  OverlayTexts bare;
  bare.setGroup(group(0, 100, {{"L", 0xFFFFFF}}));
  EXPECT_FALSE(bare.layout(0, t, tw2, th2, 200, 100));
}

// Eight threads set the three groups while another writes the record and
// draws; every record read back is whole.
TEST(OverlayTextsThreads, GroupsSetFromManyThreadsWhileAnotherReads) {
  OverlayTexts o;
  o.setHandlers(KFBText::textPaintHandler(), nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, records{0};
  std::thread reader([&] {
    std::vector<unsigned char> img(64 * 32 * 3, 0);
    while (!stop.load()) {
      PMemStream s(256);
      s.open();
      o.write(s);
      s.seek(0);
      OverlayTexts copy;
      if (copy.read(s) != 0) bad++;
      o.draw(64, 32, TextRect{0, 0, 64, 32, 64}, img.data(), stampRGB8, false);
      for (int k = 0; k < 3; k++) {
        const OverlayGroup g = copy.getGroup(k);
        // Writers give a group's opacity and its second item's colour field the same number, for
        // example 42 and 42, so a mix of two groups shows up as a mismatch. Cleared groups are
        // left out.
        if (g.valid && (g.items.size() != 2 || !g.items[0].text.ptr() || g.value != g.items[1].first)) bad++;
      }
      records++;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; t++)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        // The threads move through the slots and meet in them: thread 0 at i = 4 and thread 3 at i
        // = 1 both write slot 1.
        const int slot = (t + i) % 3;
        // The pair passed to group holds a bare pointer, so the string needs a named local that
        // outlives the call.
        const std::string a = "t" + std::to_string(t) + " #" + std::to_string(i);
        OverlayGroup g = group(slot, i, {{a.c_str(), 0xFFFFFF}, {"b", i}});
        o.setGroup(g);
        if (i % 17 == 0) o.clearGroup(slot);
      }
    });
  // The reader keeps running until all writers are done. The wait for three records then covers a
  // reader that was scheduled late, and joining it before bad is checked includes its last pass.
  for (auto& w : writers) w.join();
  while (records.load() < 3) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
