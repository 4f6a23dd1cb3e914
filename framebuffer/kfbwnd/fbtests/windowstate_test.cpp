// The window's state stream over the frame buffer's own GUI handler (the
// Windows stand-in, no display): the record and the settings blob saved,
// loaded into a fresh window, refused whole when cut short or oversized or
// of a newer version, and the lens-effects block with its path bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/panels.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/lenseffects.h"
#include "krender/kfbguihandler.h"
#include "kutils/memorystream.h"
#include "windowfixture.h"

namespace {

using Bytes = std::vector<unsigned char>;
using FBLife::bytesOf;
using FBLife::KeptWindow;
using FBLife::readInto;

// Appends v low byte first whatever the host's byte order: 0x01020304 goes in as 04 03 02 01.
void word(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The bits of d are copied out with memcpy and appended as two words, low half first, which gives
// the eight bytes a little-endian machine keeps for a double.
void dbl(Bytes& b, double d) {
  std::uint64_t v = 0;
  std::memcpy(&v, &d, 8);
  word(b, std::uint32_t(v));
  word(b, std::uint32_t(v >> 32));
}

// A record of a version with its fields as the stream lays them out:
// fields 1-11, then what the version holds, then the blob.
// The v14 record's bytes: 19 four-byte fields and 4 doubles.
constexpr std::size_t kRecordBytes = 19 * 4 + 4 * 8;

// Each value is distinct, so a field read from the wrong place shows up in a test. Version 3 gives
// 11 words (44 bytes); version 14 gives 19 words and 4 doubles, 108 bytes, so its blob count
// starts at byte kRecordBytes. Versions above 14 get the version 14 layout. Without withCount the
// stream ends right after the record.
Bytes record(int version, std::uint32_t flags, const Bytes& blob = {}, bool withCount = true) {
  Bytes b;
  word(b, std::uint32_t(version));
  for (int v : {11, 12, 640, 480, 21, 22, 31, 32}) word(b, std::uint32_t(v));
  word(b, flags);
  word(b, 1);  // geometry valid
  // These two words sit in front of the region, so the place of the region depends on the version:
  // its first word is word 11 in version 4 but word 13 from version 7 on, counting the version as
  // word 0.
  if (version >= 7) word(b, 41), word(b, 42);
  if (version >= 4)
    for (int v : {1, 10, 20, 100, 200}) word(b, std::uint32_t(v));
  // Word 18 of a version 14 record, the last one before the four doubles.
  if (version >= 10) word(b, 0x3);
  if (version >= 14)
    for (double d : {0.1, 0.2, 0.3, 0.4}) dbl(b, d);
  // An empty blob still has its count, four zero bytes.
  if (withCount) {
    word(b, std::uint32_t(blob.size()));
    b.insert(b.end(), blob.begin(), blob.end());
  }
  return b;
}

// sameRecord compares just what is listed here. A field added to KFBStateRecord must be added to
// this tuple too, or the tests that a refused load changes nothing will pass over it.
auto fields(const KFBStateRecord& r) {
  return std::make_tuple(r.version, r.windowX, r.windowY, r.windowWidth, r.windowHeight, r.frameX, r.frameY, r.infoX,
                         r.infoY, r.savedFlags, r.geometryValid, r.lensDockX, r.lensDockY, r.regionOn, r.regionX,
                         r.regionY, r.regionWidth, r.regionHeight, r.openCorrections, r.regionLeft, r.regionTop,
                         r.regionWidthRel, r.regionHeightRel);
}

bool sameRecord(const KFBStateRecord& a, const KFBStateRecord& b) { return fields(a) == fields(b); }

class WindowState : public FBLife::WindowFixture {};

// The second save can match the first byte for byte only if the load restored everything the
// stream holds, so the closing comparison also covers fields that have no check of their own.
TEST_F(WindowState, SaveThenLoadIntoAFreshWindowThenSaveIsByteIdentical) {
  open();
  window->stamp.setText("Frame %frame");
  window->setDisplayFlags(window->displayFlags | kfbExposure | kfbRegionRender);
  // The corners are given in reverse order and are sorted on the way in: x runs from 10 to 30,
  // which is why the record below has regionX 10 and regionWidth 20.
  window->getChannelView()->setRegion(30, 40, 10, 20);
  // The state carries what the lens-effects panel shows.
  KFBLensSettings lens;
  lens.bloomOn = 1;
  lens.glareImage = "images/glare.png";
  lens.glareBlades = 9;
  lens.bloomObjectId = 123456;
  ASSERT_NE(window->getLensPanel(), nullptr);
  window->getLensPanel()->setSettings(lens);
  PMemStream first(1000);
  ASSERT_EQ(window->saveState(&first), 0);
  const Bytes saved = bytesOf(first);
  // The saved bytes must go past the record and the four-byte count, so the blob is not empty and
  // the comparison at the end covers it.
  ASSERT_GT(saved.size(), kRecordBytes + 4);
  // The version is the first word, low byte first, so byte 0 alone holds 14.
  EXPECT_EQ(saved[0], 14);
  KeptWindow fresh;
  ASSERT_EQ(fresh.create(gui.get(), nullptr, "Kalo frame buffer", 0x27), 0);
  PBufStream in;
  Bytes copy = saved;
  readInto(in, copy);
  ASSERT_EQ(fresh.loadState(&in), 0);
  EXPECT_STREQ(fresh.stamp.getText(), "Frame %frame");
  EXPECT_TRUE(fresh.displayFlags & kfbExposure);
  EXPECT_EQ(fresh.lensEffectsLoaded, 1);
  EXPECT_EQ(fresh.lensEffectsSettings, lens);
  // The settings are checked twice: in the window's own lensEffectsSettings and, here, as the
  // panel gives them back.
  KFBLensSettings shown;
  ASSERT_EQ(fresh.getLensPanel()->getSettings(shown), 1);
  EXPECT_EQ(shown, lens);
  EXPECT_EQ(fresh.stateRecord.regionX, 10);
  EXPECT_EQ(fresh.stateRecord.regionWidth, 20);
  PMemStream second(1000);
  ASSERT_EQ(fresh.saveState(&second), 0);
  EXPECT_EQ(bytesOf(second), saved);
  fresh.destroyNative();
}

// The region's fractions are of the image one eye sees: a side-by-side
// stereo image is half as wide, so its horizontal fractions double.
TEST_F(WindowState, TheRegionsFractionsAreOfOneEyeInStereo) {
  open();
  FBLife::BlackCore image(200, 100);
  window->setCore(&image.core);
  window->setDisplayFlags(window->displayFlags | kfbRegionRender);
  window->getChannelView()->setRegion(20, 10, 60, 30);
  struct Case {
    int stereo;
    double left, width;
  };
  // The region is 20 to 60 across and 10 to 30 down in a 200 x 100 image. Mono: 20 / 200 = 0.1 and
  // 40 / 200 = 0.2. In stereo one eye is 100 wide: 20 / 100 = 0.2 and 40 / 100 = 0.4. The vertical
  // fractions, 10 / 100 and 20 / 100, are the same in both cases.
  for (const Case& c : {Case{0, 0.1, 0.2}, Case{1, 0.2, 0.4}}) {
    window->stereoMode = c.stereo;
    PMemStream out(1000);
    // Saving is what works out the fractions: it captures the window into stateRecord, which is
    // read right after. Each change of stereoMode therefore needs a new save.
    ASSERT_EQ(window->saveState(&out), 0);
    const KFBStateRecord& r = window->stateRecord;
    EXPECT_DOUBLE_EQ(r.regionLeft, c.left) << c.stereo;
    EXPECT_DOUBLE_EQ(r.regionWidthRel, c.width) << c.stereo;
    EXPECT_DOUBLE_EQ(r.regionTop, 0.1) << c.stereo;
    EXPECT_DOUBLE_EQ(r.regionHeightRel, 0.2) << c.stereo;
  }
  window->stereoMode = 0;
  // The image is local to this body and ends before the fixture's window does, so the window has
  // to let go of its core here.
  window->setCore(nullptr);
}

// A stream of no bytes is not treated as a cut one: it is taken as a request for the defaults,
// whereas a stream with even one byte must hold a whole record.
TEST_F(WindowState, AnEmptyStreamAppliesTheDefaultRecord) {
  open();
  // The flags and a fraction are moved away from their defaults first, so that a load that did
  // nothing would fail the checks.
  window->setDisplayFlags(kfbExposure);
  window->stateRecord.regionLeft = 0.5;
  PBufStream empty;
  Bytes none;
  readInto(empty, none);
  ASSERT_EQ(window->loadState(&empty), 0);
  // Apart from version and flags the default record equals a freshly constructed KFBStateRecord,
  // so regionLeft must lose the 0.5 set above.
  KFBStateRecord expected;
  expected.version = 14;
  expected.savedFlags = 0xC0004441u;
  EXPECT_TRUE(sameRecord(window->stateRecord, expected));
  EXPECT_EQ(window->displayFlags, 0xC0004441u);
  EXPECT_EQ(window->settingsBlob.getSize(), 0);
}

TEST_F(WindowState, OlderVersionsReadOnlyTheirFieldsAndVersion3HasNoRegionFractions) {
  // Version 4 brings the region (regionX 10), version 7 the lens dock position (41), version 10
  // the open corrections (0x3) and version 14 the fractions (0.1). In each row a field not yet in
  // that version shows the value set before the load.
  struct Case {
    int version;
    int lensDockX, regionX;
    std::uint32_t open;
    double left;
  };
  // Fields a version does not hold keep the values before the load.
  const Case cases[] = {
      {3, -5, -6, 0x7, -1.0},  {4, -5, 10, 0x7, -1.0},  {7, 41, 10, 0x7, -1.0},
      {10, 41, 10, 0x3, -1.0}, {13, 41, 10, 0x3, -1.0}, {14, 41, 10, 0x3, 0.1},
  };
  for (const Case& c : cases) {
    KeptWindow w;
    w.stateRecord.lensDockX = -5;
    w.stateRecord.regionX = -6;
    w.stateRecord.openCorrections = 0x7;
    // The fractions are the exception to keeping old values: below version 14 this 0.75 does not
    // survive but becomes -1.0, the mark for no fractions stored.
    w.stateRecord.regionLeft = 0.75;
    PBufStream in;
    // The window is never created here; loading fills stateRecord without a native window.
    Bytes b = record(c.version, 0x41);
    readInto(in, b);
    ASSERT_EQ(w.loadState(&in), 0);
    const KFBStateRecord& r = w.stateRecord;
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.windowWidth, 640) << c.version;
    EXPECT_EQ(r.savedFlags, 0x41u) << c.version;
    EXPECT_EQ(r.lensDockX, c.lensDockX) << c.version;
    EXPECT_EQ(r.regionX, c.regionX) << c.version;
    EXPECT_EQ(r.openCorrections, c.open) << c.version;
    EXPECT_EQ(r.regionLeft, c.left) << c.version;
    EXPECT_EQ(r.regionHeightRel, c.version >= 14 ? 0.4 : -1.0) << c.version;
  }
}

TEST_F(WindowState, StoredRegionCornersAndGeometryAreBoundedWithoutOverflow) {
  open();
  struct Case {
    std::int32_t x, width;
    int x0, x1;
  };
  const int big = KFBWnd::kCoordinateBound;
  // The sums are what could overflow. In the second row -1097805720 - 1145324696 = -2243130416
  // lies below the lowest int, -2147483648; in the third the sum is 4000000000. In the fourth the
  // right corner is the exact sum -1, within the bound, while the left one is cut to -big.
  // Clamping each corner separately keeps both right.
  const Case cases[] = {
      {10, 100, 10, 110},                       // an ordinary region
      {-1097805720, -1145324696, -big, -big},   // a sum past int's range
      {2000000000, 2000000000, big, big},       // the other way
      {-2147483647 - 1, 2147483647, -big, -1},  // corners far apart
  };
  for (const Case& c : cases) {
    Bytes b = record(14, 0x41);
    // Overwrites one four-byte field, counted from the version at 0. Index 14 is the region's x
    // and 16 its width; both hold for the version 14 layout only.
    const auto put = [&](int index, std::int32_t v) { std::memcpy(&b[std::size_t(index) * 4], &v, 4); };
    put(14, c.x);
    put(16, c.width);
    PBufStream in;
    readInto(in, b);
    ASSERT_EQ(window->loadState(&in), 0) << c.x;
    const ChanWnd* view = window->getChannelView();
    EXPECT_EQ(view->regionX0, c.x0) << c.x << " " << c.width;
    EXPECT_EQ(view->regionX1, c.x1) << c.x << " " << c.width;
    // The vertical fields are left as record() wrote them, so bad horizontal values must not
    // disturb them.
    EXPECT_EQ(view->regionY1, 20 + 200) << c.x;
  }
  // The window's own geometry the same way: applied bounded, captured again
  // without overflow.
  Bytes b = record(14, 0x41);
  // Four words from byte 4, right behind the version: the window's x, y, width and height. The
  // first three go past the bound in one direction or the other, and the height is negative.
  const std::int32_t far[4] = {-948801689, 2000000000, 1769107303, -5};
  std::memcpy(&b[4], far, sizeof far);
  PBufStream in;
  readInto(in, b);
  ASSERT_EQ(window->loadState(&in), 0);
  QX_GUI::Rect r{};
  window->getRect(&r);
  EXPECT_EQ(r.x, -KFBWnd::kCoordinateBound);
  EXPECT_EQ(r.y, KFBWnd::kCoordinateBound);
  EXPECT_EQ(r.width, KFBWnd::kCoordinateBound);
  EXPECT_GE(r.height, 0);
  // The save captures the window's rectangle again, so its arithmetic now runs on values that lie
  // at the bound.
  PMemStream out(1000);
  EXPECT_EQ(window->saveState(&out), 0);
  EXPECT_EQ(window->stateRecord.geometryValid, 0) << "a window off the screen is not stored";
}

TEST_F(WindowState, ANewerRecordReturns0AndChangesNothing) {
  open();
  window->setDisplayFlags(kfbExposure | kfbForceClamp);
  const KFBStateRecord before = window->stateRecord;
  const std::uint32_t flags = window->displayFlags;
  // 15 is the first version that must be refused and 0x7FFFFFFF the largest a signed word can
  // hold. The stream is otherwise well formed, so the version alone causes the refusal.
  for (int version : {15, 16, 0x7FFFFFFF}) {
    PBufStream in;
    Bytes b = record(version, 0x1234);
    readInto(in, b);
    // The result is 0 here as for an accepted state, so it says nothing about refusal; the record
    // and the flags have to be compared.
    EXPECT_EQ(window->loadState(&in), 0);
    EXPECT_TRUE(sameRecord(window->stateRecord, before)) << version;
    EXPECT_EQ(window->displayFlags, flags) << version;
  }
}

TEST_F(WindowState, TruncatedAndOversizedStatesAreRefusedWithoutChanges) {
  open();
  window->stamp.setText("kept");
  window->setDisplayFlags(kfbExposure | kfbForceClamp);
  PMemStream saved(1000);
  window->saveState(&saved);
  const Bytes whole = bytesOf(saved);
  // Taken after the save, because saving itself updates stateRecord; a copy from before it could
  // differ without any load being at fault.
  const KFBStateRecord before = window->stateRecord;
  const std::int64_t blobBefore = window->settingsBlob.getSize();
  const std::uint32_t flags = window->displayFlags;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The count becomes 0x7FFFFFFF while three blob bytes follow.
  Bytes huge = record(14, 0x41, {1, 2, 3});
  huge[kRecordBytes] = 0xFF, huge[kRecordBytes + 1] = 0xFF, huge[kRecordBytes + 2] = 0xFF,
  huge[kRecordBytes + 3] = 0x7F;
  // The count 3 with its top byte set to 0x80 reads as 0x80000003, which is negative as a signed
  // word. A check that only asks for count <= bytes left would let it through.
  Bytes negative = record(14, 0x41, {1, 2, 3});
  negative[kRecordBytes + 3] = 0x80;
  // The record is whole, but only one byte of the four-byte count follows it.
  Bytes partialCount = record(14, 0x41, {}, false);
  partialCount.push_back(3);
  // The cuts fall in different parts of the stream: 10 bytes end inside the third word, 19 * 4 + 4
  // = 80 bytes end halfway through the first double, and the last case lacks one byte of the blob
  // its count promises.
  std::vector<Case> cases = {
      {"cut inside the first fields", Bytes(whole.begin(), whole.begin() + 10)},
      {"cut inside the region fractions", Bytes(whole.begin(), whole.begin() + 19 * 4 + 4)},
      {"blob size beyond the bytes left", huge},
      {"negative blob size", negative},
      {"part of a blob size", partialCount},
      {"blob cut short", Bytes(whole.begin(), whole.end() - 1)},
  };
  for (Case& c : cases) {
    PBufStream in;
    readInto(in, c.bytes);
    EXPECT_EQ(window->loadState(&in), 0) << c.name;
    EXPECT_TRUE(sameRecord(window->stateRecord, before)) << c.name;
    EXPECT_EQ(window->settingsBlob.getSize(), blobBefore) << c.name;
    EXPECT_EQ(window->displayFlags, flags) << c.name;
    EXPECT_STREQ(window->stamp.getText(), "kept") << c.name;
  }
  // The whole stream is taken.
  PBufStream in;
  Bytes copy = whole;
  readInto(in, copy);
  // The text is changed first, so that finding "kept" again proves it came out of the stream.
  window->stamp.setText("other");
  EXPECT_EQ(window->loadState(&in), 0);
  EXPECT_STREQ(window->stamp.getText(), "kept");
}

TEST_F(WindowState, EveryCutOfASavedStateIsRefusedAndChangedBytesNeverReadPastTheStream) {
  open();
  window->stamp.setText("cut %frame");
  window->lensEffectsSettings.glareImage = "glare.png";
  PMemStream saved(1000);
  window->saveState(&saved);
  const Bytes whole = bytesOf(saved);
  const KFBStateRecord before = window->stateRecord;
  // The lengths start at 1, since a stream of 0 bytes loads the defaults, and go up in steps of 3,
  // so every third length is tried.
  for (std::size_t n = 1; n < whole.size(); n += 3) {
    Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
    PBufStream in;
    readInto(in, cut);
    window->loadState(&in);
    ASSERT_TRUE(sameRecord(window->stateRecord, before)) << n;
    ASSERT_STREQ(window->stamp.getText(), "cut %frame") << n;
  }
  // Changed bytes inside the blob: whatever the panels make of them, the
  // reads stay within the stream and the window saves again.
  std::uint32_t seed = 12345;
  // The unsigned arithmetic wraps modulo 2^32, which is well defined.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    Bytes changed = whole;
    // Four single-bit flips a round, all placed behind the record and its count, so the state
    // passes the size checks and the damage reaches the code that reads the blob. Each round
    // starts again from the whole bytes.
    for (int k = 0; k < 4; ++k)
      changed[kRecordBytes + 4 + next() % (changed.size() - kRecordBytes - 4)] ^= 1u << (next() % 8);
    PBufStream in;
    readInto(in, changed);
    window->loadState(&in);
    EXPECT_LE(in.tell(), std::int64_t(changed.size()));
    PMemStream again(1000);
    window->saveState(&again);
    ASSERT_GT(again.getSize(), std::int64_t(kRecordBytes)) << round;
  }
}

TEST_F(WindowState, TheBlobCarriesLensEffectsAsLength11AndTwelveBytes) {
  open();
  PMemStream s(1000);
  window->saveState(&s);
  const Bytes b = bytesOf(s);
  const char tag[] = "LensEffects";
  // Twelve bytes are searched for: the eleven letters and the zero that ends the literal.
  auto at = std::search(b.begin(), b.end(), tag, tag + 12);
  ASSERT_NE(at, b.end());
  const std::size_t k = std::size_t(at - b.begin());
  // The length word lies in the four bytes before the tag, so k - 4 must not go below the start of
  // the stream.
  ASSERT_GE(k, 4u);
  EXPECT_EQ(Bytes(b.begin() + std::ptrdiff_t(k) - 4, b.begin() + std::ptrdiff_t(k)), (Bytes{11, 0, 0, 0}));
  EXPECT_EQ(b[k + 11], 0);  // the terminating zero is written
  EXPECT_EQ(Bytes(b.begin() + std::ptrdiff_t(k) + 12, b.begin() + std::ptrdiff_t(k) + 16), (Bytes{1, 0, 0, 0}));
}

// A window without a native part has nothing of its own to capture. It passes on what was loaded
// into it, or writes nothing if nothing was.
TEST_F(WindowState, SavingBeforeCreationWritesNothingOrTheLoadedStateUnchanged) {
  KeptWindow w;
  PMemStream nothing(1000);
  ASSERT_EQ(w.saveState(&nothing), 0);
  EXPECT_EQ(nothing.getSize(), 0);
  // These bytes are no panel's data. They come back unchanged because no panel exists yet to read
  // or rewrite the blob.
  Bytes blob = {9, 8, 7, 6, 5};
  Bytes stored = record(14, 0x4441, blob);
  PBufStream in;
  Bytes copy = stored;
  readInto(in, copy);
  ASSERT_EQ(w.loadState(&in), 0);
  PMemStream again(1000);
  ASSERT_EQ(w.saveState(&again), 0);
  EXPECT_EQ(bytesOf(again), stored);
  // A reset makes the window forget the state it would pass on.
  open();
  window->resetSettings();
  window->destroyNative();
  PMemStream afterReset(1000);
  window->saveState(&afterReset);
  EXPECT_EQ(afterReset.getSize(), 0);
}

TEST_F(WindowState, AStoredStateWithDockedCorrectionsOpensDocked) {
  // The state is loaded before the window is created, so the record has to wait in the window and
  // be applied by create.
  Bytes stored = record(14, kfbDefaultDockedFlags | kfbCorrectionsPanel);
  PBufStream in;
  readInto(in, stored);
  KeptWindow w;
  ASSERT_EQ(w.loadState(&in), 0);
  ASSERT_EQ(w.create(gui.get(), nullptr, "Kalo frame buffer", 0x27), 0);
  ASSERT_NE(w.getCorrectionsFrame(), nullptr);
  EXPECT_TRUE(w.getCorrectionsFrame()->isDocked());
  EXPECT_TRUE(w.displayFlags & kfbCorrectionsPanel);
  EXPECT_TRUE(w.dockedPanels & kfbGrownCorrections);
  // The stored geometry was applied, not replaced by the current one.
  EXPECT_EQ(w.stateRecord.windowX, 11);
  w.destroyNative();
}

// A lens block by hand: the 20 words before the paths, the two paths, the
// 11 words after them.
Bytes lensBlock(const std::string& image, const std::string& obstacle, int lastWord) {
  Bytes b;
  // These 20 words take 80 bytes, so the first path's length is at byte 80 and its text at byte
  // 84. Word 0 is the one read back as bloomOn.
  for (int i = 0; i < 20; ++i) word(b, std::uint32_t(i == 0 ? 1 : 0));
  for (const std::string* p : {&image, &obstacle}) {
    // The length leaves out the zero that follows the text, so a path takes 4 + n + 1 bytes.
    word(b, std::uint32_t(p->size()));
    b.insert(b.end(), p->begin(), p->end());
    b.push_back(0);
  }
  // The blades' number (the third word after the paths) is stored as a float.
  const float seven = 7.0f;
  std::uint32_t sevenBits = 0;
  std::memcpy(&sevenBits, &seven, 4);
  for (int i = 0; i < 11; ++i) word(b, std::uint32_t(i == 10 ? lastWord : i == 2 ? sevenBits : 0));
  return b;
}

TEST(LensBlock, APathOf512BytesOrMoreIsRefusedAndTheFieldsAfterItStayInStep) {
  struct Case {
    const char* name;
    std::size_t imageLength;
    bool imageTaken;
  };
  // 511 characters and their ending zero fill 512 bytes exactly; one more is too long.
  const Case cases[] = {{"511 bytes", 511, true}, {"512 bytes", 512, false}, {"5000 bytes", 5000, false}};
  for (const Case& c : cases) {
    KFBLensSettings l;
    l.glareImage = "before.png";
    Bytes b = lensBlock(std::string(c.imageLength, 'p'), "obstacle.png", 5);
    PBufStream in;
    readInto(in, b);
    ASSERT_TRUE(KFBWnd::readLensBlock(&in, l)) << c.name;
    // A path that is too long does not fail the block. Its bytes are stepped over, the old
    // "before.png" stays, and the later fields must still be read from their right places.
    EXPECT_EQ(l.glareImage, c.imageTaken ? std::string(c.imageLength, 'p') : "before.png") << c.name;
    EXPECT_EQ(l.glareObstacleImage, "obstacle.png") << c.name;
    EXPECT_EQ(l.glareBlades, 7) << c.name;
    EXPECT_EQ(l.furtherFlag, 5) << c.name;
    EXPECT_EQ(l.bloomOn, 1) << c.name;
    EXPECT_EQ(in.tell(), std::int64_t(b.size())) << c.name;
  }
}

TEST(LensBlock, ABlockCutShortChangesNothingAndTheWriterKeepsWithinTheBound) {
  const Bytes whole = lensBlock("glare.png", "o.png", 3);
  // The cuts leave nothing, half of the leading words, three of the four bytes of the first
  // length, six of the nine letters of "glare.png" (84 + 6 = 90), and a last word that lacks one
  // byte.
  for (std::size_t cut : {std::size_t(0), std::size_t(40), std::size_t(83), std::size_t(90), whole.size() - 1}) {
    KFBLensSettings l;
    l.glareBlades = 9;
    Bytes b(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
    PBufStream in;
    readInto(in, b);
    EXPECT_FALSE(KFBWnd::readLensBlock(&in, l)) << cut;
    // The block holds 7 blades and the settings 9, so a reader that stored fields before finding
    // the end would be seen.
    EXPECT_EQ(l.glareBlades, 9) << cut;
    EXPECT_EQ(l.glareImage, "") << cut;
  }
  // A stored terminator that is not zero ends nothing: the text is its n bytes.
  Bytes unterminated = lensBlock("abc", "de", 1);
  // Byte 87 is the zero after "abc": 80 bytes of words, 4 of length, 3 of text.
  unterminated[80 + 4 + 3] = 'X';
  {
    KFBLensSettings l;
    PBufStream in;
    readInto(in, unterminated);
    ASSERT_TRUE(KFBWnd::readLensBlock(&in, l));
    EXPECT_EQ(l.glareImage, "abc");
    EXPECT_EQ(l.glareObstacleImage, "de");
  }
  // A path length beyond the bytes left is not allocated for.
  Bytes lying = lensBlock("", "", 0);
  // The four length bytes now read 0x7FFFFFFF, with only a few dozen bytes behind them.
  lying[80] = 0xFF, lying[81] = 0xFF, lying[82] = 0xFF, lying[83] = 0x7F;
  KFBLensSettings l;
  PBufStream in;
  readInto(in, lying);
  EXPECT_FALSE(KFBWnd::readLensBlock(&in, l));
  // Written, read back the same; a path too long for the block is not written.
  KFBLensSettings out;
  // 600 characters are over the limit of 511. The path reads back empty, and the fields after it
  // must still be in step.
  out.glareImage = std::string(600, 'x');
  out.glareObstacleImage = "ok.png";
  out.glareMaterialId = 12;
  PMemStream s(100);
  KFBWnd::writeLensBlock(&s, out);
  Bytes written = bytesOf(s);
  PBufStream back;
  readInto(back, written);
  KFBLensSettings read;
  ASSERT_TRUE(KFBWnd::readLensBlock(&back, read));
  EXPECT_EQ(read.glareImage, "");
  EXPECT_EQ(read.glareObstacleImage, "ok.png");
  EXPECT_EQ(read.glareMaterialId, 12);
}

}  // namespace

// A window reopened from its saved state has the outer size and place it
// was saved with, whichever panels were docked into it (a docked history's
// width was added back on opening but never taken off the saved width: the
// window grew by it on every reopening).
struct DockedCase {
  // Also becomes the test's name suffix, so it must be unique and made of characters googletest
  // accepts there, with no spaces.
  const char* name;
  std::uint32_t flags;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DockedCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const DockedCase& c, std::ostream* os) { *os << c.name; }

class WindowStateReopened : public FBLife::WindowFixture, public ::testing::WithParamInterface<DockedCase> {};

TEST_P(WindowStateReopened, KeepsItsOuterRectOverThreeGenerations) {
  open();
  window->setDisplayFlags(GetParam().flags);
  window->setRect(40, 60, 1100, 700);
  QX_GUI::Rect want{};
  // The rectangle to compare with is the one the window really took, not the one asked for; only
  // the width is required to be exact.
  window->getRect(&want);
  ASSERT_EQ(want.width, 1100);
  // An error that adds a panel's width on each reopening accumulates, and the generation in the
  // message tells whether it was there from the first one.
  for (int generation = 0; generation < 3; ++generation) {
    PMemStream state(1000);
    window->saveState(&state);
    window->destroyNative();
    window = std::make_unique<KeptWindow>();
    // The same stream object was just written; it is opened again so that the load reads from its
    // start.
    state.open();
    // The load comes before open() creates the native window, so the stored rectangle and the
    // docked panels are applied together during creation.
    ASSERT_EQ(window->loadState(&state), 0);
    state.close();
    open();
    QX_GUI::Rect got{};
    window->getRect(&got);
    EXPECT_EQ(std::make_tuple(got.x, got.y, got.width, got.height),
              std::make_tuple(want.x, want.y, want.width, want.height))
        << "generation " << generation;
    // Only the case's own flags are looked at, since the window may have others on. For the case
    // without flags the mask is 0 and this holds trivially.
    EXPECT_EQ(window->displayFlags & GetParam().flags, GetParam().flags);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Panels, WindowStateReopened,
    ::testing::Values(
        DockedCase{"Nothing", 0}, DockedCase{"DockedCorrections", kfbDefaultDockedFlags | kfbCorrectionsPanel},
        DockedCase{"DockedHistory", kfbDefaultDockedFlags | kfbHistoryPanel | kfbHistoryDocked},
        DockedCase{"DockedLensEffects", kfbDefaultDockedFlags | kfbLensPanel}, DockedCase{"StampBar", kfbStampControls},
        DockedCase{"Everything", kfbDefaultDockedFlags | kfbCorrectionsPanel | kfbCorrectionsDocked | kfbHistoryPanel |
                                     kfbHistoryDocked | kfbLensPanel | kfbStampControls}),
    [](const ::testing::TestParamInfo<DockedCase>& i) { return std::string(i.param.name); });
