// Region data as the renderer's output region: storing fragment lists,
// comparing pixels, copying regions, drawing marks, and the serialised form
// that travels between render hosts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kutils/byteorder.h"

#include "kalo/copymask.h"
#include "regiontest.h"

using namespace KUtils;
using namespace regiontest;

namespace {

// ------------------------------------------------------------ a 4x4 render

class Render4x4 : public ::testing::Test {
 protected:
  // The callbacks are fixture members because the regions are given their addresses; they have to
  // outlive each region a test makes.
  ColorChannelCallback rgb;
  AlphaChannelCallback alpha;
  DepthChannelCallback depth;
  RenderIDChannelCallback id;
  DataChannelCallback diffuse{"Diffuse", 20, kChannelTypeColor};
  // The image starts at (10, 20).
  static constexpr int X0 = 10, Y0 = 20;

  // The order of this list fixes the channel indices the tests use: 0 colour, 1 alpha, 2 depth, 3
  // render ID, 4 diffuse. The rectangle is half open, so x1 = X0 + 4 gives a width of 4.
  RegionPtr make() { return makeRegion({&rgb, &alpha, &depth, &id, &diffuse}, X0, Y0, X0 + 4, Y0 + 4); }

  // Two samples per pixel: one hits object 1 (red, opaque, near), the other
  // object 2 (a shade of blue, half covered, further); pixel (x, y) shifts
  // the values so that every pixel differs.
  static void render(KLRegionData& r) {
    for (int y = Y0; y < Y0 + 4; y++) {
      for (int x = X0; x < X0 + 4; x++) {
        // Row-major number of the pixel, 0 to 15: image pixel (11, 22) gives 1 + 4 * 2 = 9. The
        // tests recompute it from region coordinates to predict each value.
        const float s = static_cast<float>((x - X0) + 4 * (y - Y0));
        FragmentList pixel;
        pixel.init(&r);
        // The sum fragment is fetched once per pixel, ahead of the samples, and gathers both of
        // them below. Colour, alpha and diffuse are expected to come from it, depth and render ID
        // from the front fragment.
        KLFragment* sum = static_cast<KLFragment*>(pixel.getFragment(kFragmentIDSum));
        for (int sample = 0; sample < 2; sample++) {
          FragmentList hit;
          hit.init(&r);
          const int object = sample + 1;
          auto* f = static_cast<KLFragment*>(hit.getFragment(object));
          const float c[3] = {sample ? 0.0f : 1.0f, 0.01f * s, sample ? 0.5f : 0.0f};
          const float a[3] = {sample ? 0.5f : 1.0f, sample ? 0.5f : 1.0f, sample ? 0.5f : 1.0f};
          const float d[3] = {0.1f * s, 0.2f, 0.3f * object};
          f->setColor(c);
          f->setValue(kAliasAlpha, a);
          // Object 1 lies at -(2 + 0.5 s) and object 2 one unit further away at -(3 + 0.5 s), so
          // the stored depth shows which fragment was taken as the front.
          const float z = -(1.0f + object + 0.5f * s);
          f->setValue(kAliasDepth, &z);
          // IDs run from 100 to 115 for object 1 and from 200 to 215 for object 2. They are looked
          // up as whole numbers, so a blend of two IDs would show up as a wrong value.
          const std::int32_t rid = 100 * object + static_cast<int>(s);
          f->setValue(kAliasRenderID, &rid);
          f->setValue(20, d);  // the diffuse channel's data
          // Object 1 covers more of the pixel than object 2.
          pixel.addList(hit, object == 1 ? 0.75f : 0.25f);
          // The same weight as in addList, spread over three components because accumulate takes a
          // weight per colour component. Both weights add up to 1, so a value shared by the two
          // samples comes through unchanged.
          const float w = object == 1 ? 0.75f : 0.25f, wc[3] = {w, w, w};
          sum->accumulate(*f, wc, 0);
          // Hands the sample's fragments back to the region's pool. Without this and the release
          // after storing, the fragmentsInUse() check that follows a render would not come out as
          // 0.
          hit.releaseAll();
        }
        // Storing takes image coordinates, which start at (10, 20), while pixelAt in the tests
        // counts from the region's own corner.
        r.storeFragments(x, y, &pixel);
        pixel.releaseAll();
      }
    }
  }
};

TEST_F(Render4x4, FragmentListsReachEveryChannel) {
  RegionPtr r = make();
  render(*r);
  EXPECT_EQ(r->fragmentsInUse(), 0);
  for (int py = 0; py < 4; py++) {
    for (int px = 0; px < 4; px++) {
      const float s = static_cast<float>(px + 4 * py);
      const RGB c = pixelAt<RGB>(*r, 0, px, py);
      // Red is 0.75 * 1 + 0.25 * 0 = 0.75, and blue below is 0.75 * 0 + 0.25 * 0.5 = 0.125. Green
      // is the same in both samples and stays 0.01 s.
      EXPECT_FLOAT_EQ(c.r, 0.75f);
      EXPECT_FLOAT_EQ(c.g, 0.01f * s);
      EXPECT_FLOAT_EQ(c.b, 0.125f);
      const RGB a = pixelAt<RGB>(*r, 1, px, py);
      // 0.75 * 1 + 0.25 * 0.5 = 0.875.
      EXPECT_FLOAT_EQ(a.r, 0.875f);
      EXPECT_EQ(a.r, a.b);
      // Front fragment: object 1, the larger weight; depth is its mean.
      EXPECT_FLOAT_EQ(pixelAt<float>(*r, 2, px, py), -(2.0f + 0.5f * s));
      // The ID is the front fragment's own, 100 + s, with nothing of object 2's 200 + s mixed in.
      EXPECT_EQ(pixelAt<std::int32_t>(*r, 3, px, py), 100 + static_cast<int>(s));
      const RGB d = pixelAt<RGB>(*r, 4, px, py);
      EXPECT_FLOAT_EQ(d.r, 0.1f * s);
      // The third diffuse component differs per object, so it proves the weighting: 0.225 + 0.15 =
      // 0.375.
      EXPECT_FLOAT_EQ(d.b, 0.75f * 0.3f + 0.25f * 0.6f);
    }
  }
}

TEST_F(Render4x4, SerialisedRegionRoundTripsBitForBit) {
  RegionPtr a = make();
  render(*a);
  // Called with a null buffer, getBuffer writes nothing and returns the size to allocate; with a
  // buffer it returns 1 on success and 0 when the given size is too small.
  const int need = a->getBuffer(nullptr, 0);
  // 16 pixels of 44 bytes are 704, five 4-byte type codes are 20, and the header with the spare
  // word is 60: 784 bytes in all.
  EXPECT_EQ(need, 4 * 4 * (12 + 12 + 4 + 4 + 12) + 4 * 5 + 60);
  std::vector<unsigned char> bytes(static_cast<size_t>(need));
  // One byte less than asked for is already refused, even though the last 4 bytes are spare.
  EXPECT_EQ(a->getBuffer(bytes.data(), need - 1), 0);
  ASSERT_EQ(a->getBuffer(bytes.data(), need), 1);

  // The receiver starts as 1 x 1 at the origin, so position, size and buffers all have to come
  // from the input.
  RegionPtr b = makeRegion({&rgb, &alpha, &depth, &id, &diffuse}, 0, 0, 1, 1);
  ErrorCode err = b->setBuffer(bytes.data(), bytes.size());
  ASSERT_EQ(err.getCode(), 0) << err.getErrorString().ptr();
  EXPECT_EQ(b->x0, X0);
  EXPECT_EQ(b->y1, Y0 + 4);
  EXPECT_EQ(b->width, 4);
  // Compares the raw bytes of the pixel buffers, which is stricter than comparing floats: a change
  // in the last bit would fail.
  EXPECT_EQ(bufferBytes(*b), bufferBytes(*a));

  // What was written is exactly what is read: the 4 spare bytes of the
  // asked size are not needed.
  RegionPtr c = makeRegion({&rgb, &alpha, &depth, &id, &diffuse}, 0, 0, 1, 1);
  EXPECT_EQ(c->setBuffer(bytes.data(), bytes.size() - 4).getCode(), 0);
  EXPECT_EQ(bufferBytes(*c), bufferBytes(*a));
}

TEST_F(Render4x4, TruncatedSerialisedRegionsAreRefusedWithoutReadingPastThem) {
  RegionPtr a = make();
  render(*a);
  std::vector<unsigned char> bytes(static_cast<size_t>(a->getBuffer(nullptr, 0)));
  ASSERT_EQ(a->getBuffer(bytes.data(), static_cast<int>(bytes.size())), 1);
  // The last 4 bytes are the spare word. A cut inside it still holds all channel data and is
  // accepted, so the loop below has to stop at this length.
  const size_t written = bytes.size() - 4;

  // The receiver is deliberately reused for all the cuts: damage done by one refused read would
  // still be there in the comparison after the loop.
  RegionPtr b = make();
  const std::vector<unsigned char> before = bufferBytes(*b);
  // Every cut shorter than what was written: a heap copy of exactly that
  // length, so that a read past it is caught by the address sanitizer.
  for (size_t len = 0; len < written; len++) {
    std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(len));
    // An empty vector may return any pointer from data(), so length 0 is passed as an explicit
    // null to cover that input too.
    ErrorCode err = b->setBuffer(cut.empty() ? nullptr : cut.data(), cut.size());
    ASSERT_NE(err.getCode(), 0) << len;
  }
  EXPECT_EQ(bufferBytes(*b), before);  // nothing of a refused input was taken
  EXPECT_EQ(b->x0, X0);
}

TEST_F(Render4x4, HeadersThatDoNotFitTheirBytesAreRefused) {
  RegionPtr a = make();
  render(*a);
  std::vector<unsigned char> bytes(static_cast<size_t>(a->getBuffer(nullptr, 0)));
  ASSERT_EQ(a->getBuffer(bytes.data(), static_cast<int>(bytes.size())), 1);

  // Overwrites one 32-bit header field in little-endian order. The cast to unsigned keeps the
  // shifts well defined for negative values such as -1 and INT_MIN.
  auto put = [](std::vector<unsigned char>& v, size_t at, std::int32_t value) {
    for (int k = 0; k < 4; k++) v[at + k] = static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * k));
  };
  // Each case changes one field of a valid header. Offset 0 holds the magic, 36 the left edge, 44
  // the right edge, 48 the bottom edge and 52 the channel count. A right edge of X0 + 5, for
  // example, claims 5 x 4 = 20 pixels where the bytes hold 16.
  struct Case {
    const char* what;
    size_t at;
    std::int32_t value;
  } cases[] = {
      {"magic", 0, 0x0F000003},
      {"wider rectangle", 44, X0 + 5},
      {"taller rectangle", 48, Y0 + 40},
      {"inverted rectangle", 44, X0 - 1},
      {"rectangle whose width wraps", 36, INT_MIN},
      {"pixel count beyond 32 bits", 44, X0 + 70000},
      {"channel count beyond the bytes", 52, 1000000},
      {"negative channel count", 52, -1},
      {"no channels for the rectangle", 52, 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = bytes;
    put(bad, c.at, c.value);
    // This case needs both sides enlarged: 70000 * 70000 is 4,900,000,000, more than 32 bits can
    // hold, so a product cut to 32 bits would look like a much smaller region.
    if (std::string(c.what) == "pixel count beyond 32 bits") put(bad, 48, Y0 + 70000);
    // A new receiver per case, so that a failure is tied to the header that caused it.
    RegionPtr b = make();
    const std::vector<unsigned char> before = bufferBytes(*b);
    ErrorCode err = b->setBuffer(bad.data(), bad.size());
    EXPECT_NE(err.getCode(), 0) << c.what;
    EXPECT_EQ(bufferBytes(*b), before) << c.what;
    // The rectangle must survive a refusal as well as the pixels; a new width beside the old
    // buffers would leave the two out of step.
    EXPECT_EQ(b->width, 4) << c.what;
  }
}

TEST_F(Render4x4, TypeMismatchStopsTheRead) {
  RegionPtr a = make();
  render(*a);
  std::vector<unsigned char> bytes(static_cast<size_t>(a->getBuffer(nullptr, 0)));
  ASSERT_EQ(a->getBuffer(bytes.data(), static_cast<int>(bytes.size())), 1);
  // The receiver's channel 2 is a colour, not a float: channels 0 and 1 are
  // filled, the rest stay cleared.
  DataChannelCallback other{"Other", 30, kChannelTypeColor};
  RegionPtr b = makeRegion({&rgb, &alpha, &other, &id, &diffuse}, 0, 0, 4, 4);
  // A type mismatch is not an error: the read ends at channel 2 and still reports success, so a
  // caller cannot tell from the code alone that channels were left out.
  EXPECT_EQ(b->setBuffer(bytes.data(), bytes.size()).getCode(), 0);
  // Pixel (3, 3) has s = 15, which makes its green 0.01 * 15 = 0.15.
  EXPECT_FLOAT_EQ(pixelAt<RGB>(*b, 0, 3, 3).g, 0.15f);
  EXPECT_FLOAT_EQ(pixelAt<RGB>(*b, 1, 3, 3).g, 0.875f);
  // The channels the input did not fill keep no buffer of the old rectangle.
  for (int c = 2; c < 5; c++) EXPECT_EQ(b->getChannelBuffer(c), nullptr) << c;
}

TEST_F(Render4x4, ARegionReadInPartSerialisesIntoWhatItsOwnTableReads) {
  RegionPtr a = make();
  render(*a);
  std::vector<unsigned char> bytes(static_cast<size_t>(a->getBuffer(nullptr, 0)));
  ASSERT_EQ(a->getBuffer(bytes.data(), static_cast<int>(bytes.size())), 1);
  DataChannelCallback other{"Other", 30, kChannelTypeColor};
  // Same table as in the mismatch test: position 2 differs in type, so after the read only
  // channels 0 and 1 have buffers.
  RegionPtr b = makeRegion({&rgb, &alpha, &other, &id, &diffuse}, 0, 0, 4, 4);
  ASSERT_EQ(b->setBuffer(bytes.data(), bytes.size()).getCode(), 0);
  // Channels 2 to 4 have no buffer now; a region of the same table still
  // finds pixels for them where it reads them, zeros.
  std::vector<unsigned char> again(static_cast<size_t>(b->getBuffer(nullptr, 0)));
  // Channels without a buffer still take up their full run in the output. Leaving them out would
  // shift the data of the channels behind them and the reader would no longer match its table.
  ASSERT_EQ(b->getBuffer(again.data(), static_cast<int>(again.size())), 1);
  RegionPtr c = makeRegion({&rgb, &alpha, &other, &id, &diffuse}, 0, 0, 1, 1);
  const ErrorCode err = c->setBuffer(again.data(), again.size());
  ASSERT_EQ(err.getCode(), 0) << err.getErrorString().ptr();
  EXPECT_EQ(c->width, 4);
  EXPECT_FLOAT_EQ(pixelAt<RGB>(*c, 0, 3, 3).g, 0.15f);
  EXPECT_FLOAT_EQ(pixelAt<RGB>(*c, 1, 3, 3).g, 0.875f);
  for (int k = 2; k < 5; k++) ASSERT_NE(c->getChannelBuffer(k), nullptr) << k;
  EXPECT_FLOAT_EQ(pixelAt<RGB>(*c, 2, 3, 3).r, 0.0f);
  // The render ID channel's empty value is -1, so a 0 here came from the serialised run and not
  // from a clear of the receiver.
  EXPECT_EQ(pixelAt<std::int32_t>(*c, 3, 3, 3), 0);
  EXPECT_FLOAT_EQ(pixelAt<RGB>(*c, 4, 1, 2).b, 0.0f);
}

// A 4 x 4 serialised region of one colour channel: (x, y) has red x + 4y.
std::vector<unsigned char> colourRegion4x4(ColorChannelCallback& rgb) {
  // Starts at the origin, so the element index i is x + 4 y, and i itself is stored as red.
  RegionPtr a = makeRegion({&rgb}, 0, 0, 4, 4);
  for (int i = 0; i < 16; i++) {
    const float v[3] = {static_cast<float>(i), 0, 0};
    std::memcpy(a->getChannelBuffer(0)->element(i), v, 12);
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(a->getBuffer(nullptr, 0)));
  // An EXPECT and not an ASSERT, because gtest's fatal assertions can be used only in functions
  // that return void.
  EXPECT_EQ(a->getBuffer(bytes.data(), static_cast<int>(bytes.size())), 1);
  return bytes;
}

TEST(RegionSerial, BuffersMadeForAnEmptyRectangleAreRemadeBeforeTheyAreFilled) {
  ColorChannelCallback rgb;
  AlphaChannelCallback alpha;
  const std::vector<unsigned char> bytes = colourRegion4x4(rgb);
  // Each way of growing a region whose colour buffer was made while its
  // rectangle was empty.
  struct Case {
    const char* what;
    void (*grow)(KLRegionData&, ColorChannelCallback&, AlphaChannelCallback&);
  } cases[] = {
      {"sync",
       [](KLRegionData& r, ColorChannelCallback& c, AlphaChannelCallback& a) {
         // Grows the table from colour alone to colour and alpha, with the colour buffer still the
         // one made for zero pixels.
         r.syncChannels(callbackList({&c, &a}));
       }},
      {"one channel",
       [](KLRegionData& r, ColorChannelCallback&, AlphaChannelCallback&) { r.allocateChannelBuffer(1); }},
      {"one channel, then all",
       [](KLRegionData& r, ColorChannelCallback&, AlphaChannelCallback&) {
         // Channel 1 gets its buffer first, then allocateBuffers runs over a table where one
         // buffer fits the rectangle and the other was made for the empty one.
         r.allocateChannelBuffer(1);
         r.allocateBuffers();
       }},
  };
  for (const Case& c : cases) {
    RegionPtr r(new KLRegionData);
    // The sync case starts without alpha, since adding that channel is what its grow step does.
    // The other two need channel 1 to exist from the start.
    if (std::string(c.what) == "sync")
      r->setChannels(callbackList({&rgb}));
    else
      r->setChannels(callbackList({&rgb, &alpha}));
    RegionRect empty{0, 0, 0, 0, 0, 0};
    r->setRegion(&empty);
    // The order matters: allocating while the rectangle is empty and growing it afterwards creates
    // the state under test, a buffer that exists but has no room for 16 pixels.
    r->allocateBuffers();
    RegionRect grown{0, 0, 4, 4, 0, 0};
    r->setRegion(&grown);
    c.grow(*r, rgb, alpha);
    ErrorCode err = r->setBuffer(bytes.data(), bytes.size());
    ASSERT_EQ(err.getCode(), 0) << c.what << ": " << err.getErrorString().ptr();
    ASSERT_NE(r->getChannelBuffer(0), nullptr) << c.what;
    // Checked ahead of the pixel read, because element 15 may be read only if the buffer holds at
    // least 16.
    ASSERT_GE(r->getChannelBuffer(0)->getCount(), 16) << c.what;
    // Pixel (3, 3) is number 3 + 4 * 3 = 15, the last one, so the whole run arrived.
    EXPECT_EQ(pixelAt<RGB>(*r, 0, 3, 3).r, 15.0f) << c.what;
  }
}

TEST(RegionSerial, ReceiversAreSizedOnlyFromThePixelsTheInputHolds) {
  ColorChannelCallback rgb;
  AlphaChannelCallback alpha;
  DataChannelCallback big{"Big", 40, kChannelTypeAColor};
  RecordingChannel unbuffered{"Unbuffered", 41, kChannelTypeColor, kChannelNoBuffer};

  // 60 bytes claiming 46340 x 46340 pixels of one channel that has none.
  std::vector<unsigned char> claim(60, 0);
  storeLE32(claim.data(), KLRegionData::kSerialMagic);
  // 46340 * 46340 = 2,147,395,600 still fits a signed 32-bit int, where 46341 squared does not.
  // The pixel count is therefore valid as a number and must be refused for the bytes that are not
  // there.
  storeLE32(claim.data() + 44, 46340);
  storeLE32(claim.data() + 48, 46340);
  storeLE32(claim.data() + 52, 1);
  storeLE32(claim.data() + 56, kChannelTypeColor);
  struct Receiver {
    const char* what;
    std::vector<RegionChannelCallback*> channels;
    bool sized;
  } receivers[] = {
      {"no channels", {}, false},
      {"only a channel without pixel buffer", {&unbuffered}, true},
      {"channels not yet sized", {&rgb}, false},
  };
  for (const Receiver& c : receivers) {
    RegionPtr r(new KLRegionData);
    Table<RegionChannelCallback*> list(100);
    for (RegionChannelCallback* cb : c.channels) list.append(cb);
    r->setChannels(list);
    // Without this step a receiver has channels but no rectangle and no buffers yet.
    if (c.sized) {
      RegionRect one{0, 0, 1, 1, 0, 0};
      r->setRegion(&one);
      r->allocateBuffers();
    }
    // The type code follows the receiver's first channel, so the input cannot be turned down
    // merely for a type mismatch; with no channels any code will do.
    storeLE32(claim.data() + 56, c.channels.empty() ? kChannelTypeColor : c.channels[0]->getType());
    EXPECT_NE(r->setBuffer(claim.data(), claim.size()).getCode(), 0) << c.what;
    EXPECT_LE(r->width, 1) << c.what;
    // The refusal must come before any allocation: a region sized first and checked afterwards
    // would have grown towards two billion pixels.
    EXPECT_LE(r->getCapacity(), 1) << c.what;
  }

  // Only the first channel carries pixels: only it gets a buffer.
  const std::vector<unsigned char> bytes = colourRegion4x4(rgb);
  // The receiver has three channels and the input one. The other two lose their 1 x 1 buffers,
  // which no longer fit the 4 x 4 rectangle.
  RegionPtr r = makeRegion({&rgb, &alpha, &big}, 0, 0, 1, 1);
  ASSERT_EQ(r->setBuffer(bytes.data(), bytes.size()).getCode(), 0);
  // Pixel (2, 3) is number 2 + 4 * 3 = 14.
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 2, 3).r, 14.0f);
  EXPECT_EQ(r->getChannelBuffer(1), nullptr);
  EXPECT_EQ(r->getChannelBuffer(2), nullptr);
}

TEST(RegionSerial, OnlyTheSpareWordMayFollowTheChannels) {
  ColorChannelCallback rgb;
  AlphaChannelCallback alpha;
  const std::vector<unsigned char> bytes = colourRegion4x4(rgb);
  // End of the channel data: 56 + 4 + 16 * 12 = 252 bytes.
  const size_t written = bytes.size() - KLRegionData::kSerialSpareBytes;
  // The same region with a second, alpha channel the one-channel receiver
  // below does not read.
  RegionPtr two = makeRegion({&rgb, &alpha}, 0, 0, 4, 4);
  std::vector<unsigned char> both(static_cast<size_t>(two->getBuffer(nullptr, 0)));
  ASSERT_EQ(two->getBuffer(both.data(), static_cast<int>(both.size())), 1);
  // 56 + 2 * (4 + 192) = 448 bytes, which is 196 more than the one-channel form.
  const size_t bothWritten = both.size() - KLRegionData::kSerialSpareBytes;
  // The upper limit for the two-channel input is 252 + 4 + 16 * 16 + 4 = 516 bytes, counting an
  // unread run as four floats per pixel; the last case is one byte above it. With 3 bytes after
  // the first channel, even the second type code is incomplete.
  struct Case {
    const std::vector<unsigned char>* input;
    size_t length;
    bool accepted;
  } cases[] = {
      {&bytes, written, true},
      {&bytes, written + 4, true},
      {&bytes, written + 5, false},
      {&bytes, written + 1000, false},
      // Unread channels: their type code and at most a run of the widest type.
      {&both, bothWritten, true},
      {&both, bothWritten + 4, true},
      {&both, written + 4, true},  // the unread channel's type code alone
      {&both, written + 3, false},
      {&both, written + 4 + 16 * 16 + 5, false},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> in = *c.input;
    // Shortens the input or pads it with zeros, so one table covers lengths on both sides of the
    // original.
    in.resize(c.length, 0);
    RegionPtr r = makeRegion({&rgb}, 0, 0, 1, 1);
    EXPECT_EQ(r->setBuffer(in.data(), in.size()).getCode() == 0, c.accepted)
        << (c.input == &bytes ? "one channel, " : "two channels, ") << c.length;
  }
}

TEST(RegionSerial, AskedSizeIsWhatIsWritten) {
  ColorChannelCallback rgb;
  RecordingChannel unbuffered{"Unbuffered", 41, kChannelTypeAColor, kChannelNoBuffer};
  RegionPtr r = makeRegion({&rgb, &unbuffered}, 0, 0, 3, 2);
  const int need = r->getBuffer(nullptr, 0);
  // The channel without a pixel buffer adds its 4-byte type code and no run: 56 + 8 + 72 + 4 = 140
  // bytes.
  EXPECT_EQ(need, KLRegionData::kSerialHeaderBytes + 2 * 4 + 6 * 12 + KLRegionData::kSerialSpareBytes);
  // The filler shows up bytes that getBuffer skipped, the spare word included. This works as long
  // as no byte really written has the value 0xAB.
  std::vector<unsigned char> out(static_cast<size_t>(need), 0xAB);
  ASSERT_EQ(r->getBuffer(out.data(), need), 1);
  for (size_t i = 0; i < out.size(); i++) EXPECT_NE(out[i], 0xAB) << "byte " << i << " not written";
}

TEST(RegionSerial, SizeOfTheSerialisedForm) {
  ColorChannelCallback rgb;
  AlphaChannelCallback alpha;
  RegionPtr r = makeRegion({&rgb, &alpha}, 0, 0, 2, 2);
  // Four pixels of 24 bytes, two type codes and 60 fixed bytes: 96 + 8 + 60 = 164. The literal
  // pins the format, where sums built from the constants would follow a change to them.
  EXPECT_EQ(r->getBuffer(nullptr, 0), 164);
}

TEST(RegionSerial, ChannelsSpanningChunksAreOneContiguousRun) {
  // 1448 x 1449 colour-with-alpha pixels need two 32 MiB chunks.
  RegionPtr a(new KLRegionData);
  // Here the table is set up by count, type, id and name, without callback objects.
  a->setChannelCount(1);
  a->setChannelInfo(0, kChannelTypeAColor, 40, "Big");
  // 1448 * 1449 = 2,098,152 pixels, just over the 2,097,152 pixels of 16 bytes that fit in 32 MiB.
  RegionRect rect{0, 0, 1448, 1449, 0, 0};
  a->setRegion(&rect);
  a->allocateBuffers();
  ChunkedBuffer* buf = a->getChannelBuffer(0);
  ASSERT_EQ(buf->chunkCount(), 2);
  const int n = 1448 * 1449;
  for (int i = 0; i < n; i++) {
    // A float holds whole numbers exactly up to 16,777,216, so each index can be compared for
    // equality.
    const float v[4] = {static_cast<float>(i), 1, 2, 3};
    std::memcpy(buf->element(i), v, 16);
  }
  std::vector<unsigned char> bytes(static_cast<size_t>(a->getBuffer(nullptr, 0)));
  ASSERT_EQ(a->getBuffer(bytes.data(), static_cast<int>(bytes.size())), 1);
  // The first run starts right after the header and the channel's type code.
  const unsigned char* run = bytes.data() + KLRegionData::kSerialHeaderBytes + 4;
  // First pixel, last of the first chunk, first of the second chunk and last of all: a gap or
  // overlap at the chunk border would shift the third and fourth.
  for (int i : {0, buf->getPerChunk() - 1, buf->getPerChunk(), n - 1}) {
    float v;
    std::memcpy(&v, run + static_cast<size_t>(i) * 16, 4);
    EXPECT_EQ(v, static_cast<float>(i)) << i;
  }
  RegionPtr b(new KLRegionData);
  b->setChannelCount(1);
  b->setChannelInfo(0, kChannelTypeAColor, 40, "Big");
  // This region has no rectangle or buffer of its own; setBuffer has to take both from the input.
  ASSERT_EQ(b->setBuffer(bytes.data(), bytes.size()).getCode(), 0);
  float last;
  std::memcpy(&last, b->getChannelBuffer(0)->element(n - 1), 4);
  EXPECT_EQ(last, static_cast<float>(n - 1));
}

// ------------------------------------------------------------ front and sum

class StoreTest : public ::testing::Test {
 protected:
  RecordingChannel probe{"Probe", 20};
  // Declared after probe on purpose: members are initialised in order, and destroyed in reverse,
  // so the channel exists for as long as the region that points to it.
  RegionPtr r = makeRegion({&probe}, 0, 0, 2, 2);

  // The returned pointer serves as the fragment's identity: the tests compare it with what the
  // probe recorded. It is good until the list is released.
  KLFragment* add(FragmentList& list, int fid, float weight, float depth = 0.0f) {
    auto* f = static_cast<KLFragment*>(list.getFragment(fid));
    f->weight = weight;
    f->depth = depth;
    return f;
  }
};

TEST_F(StoreTest, FrontIsTheHeaviestFragmentAndSumTheLastSumFragment) {
  FragmentList list;
  list.init(r.get());
  add(list, 5, 0.4f);
  KLFragment* seven = add(list, 7, 0.6f);
  KLFragment* sum = add(list, kFragmentIDSum, 5.0f);
  add(list, kFragmentIDIgnore, 9.0f);
  r->storeFragments(1, 1, &list);
  // The sum fragment weighs 5 and the ignored one 9, yet neither may be the front; of the two real
  // hits, 0.6 beats 0.4.
  EXPECT_EQ(probe.lastFront, seven);
  EXPECT_EQ(probe.lastSum, sum);
  EXPECT_EQ(probe.lastWeight, 0.6f);
  EXPECT_EQ(probe.lastIndex, 0);
  // Pixel (1, 1) of a region 2 wide is element 1 + 1 * 2 = 3.
  EXPECT_EQ(probe.lastPixel, r->getChannelBuffer(0)->element(3));
  list.releaseAll();

  // Equal weights: the earlier one. No sum fragment: the first fragment.
  KLFragment* first = add(list, 1, 0.5f);
  add(list, 2, 0.5f);
  r->storeFragments(0, 0, &list);
  EXPECT_EQ(probe.lastFront, first);
  EXPECT_EQ(probe.lastSum, first);
  list.releaseAll();

  // By depth: the largest depth / weight among ids of -1 and above.
  r->frontByDepth = 1;
  // Depth is accumulated with weight, so it is divided back out: -4 / 1 = -4 against -2 / 2 = -1,
  // and the larger one is nearer. The sum fragment's 100 would win if it took part.
  add(list, -1, 1.0f, -4.0f);
  KLFragment* nearest = add(list, 3, 2.0f, -2.0f);
  add(list, kFragmentIDSum, 1.0f, 100.0f);
  r->storeFragments(0, 0, &list);
  EXPECT_EQ(probe.lastFront, nearest);
  list.releaseAll();

  // Only sum fragments: no front, weight 0.
  r->frontByDepth = 0;
  add(list, kFragmentIDSum, 1.0f);
  r->storeFragments(0, 0, &list);
  EXPECT_EQ(probe.lastFront, nullptr);
  EXPECT_EQ(probe.lastWeight, 0.0f);
  list.releaseAll();
}

TEST_F(StoreTest, PixelsOutsideTheRegionAreNotStored) {
  FragmentList list;
  list.init(r.get());
  add(list, 1, 1.0f);
  const int before = probe.stores;
  // Column 2 is one past a region 2 wide, and row -1 lies above it; both calls must return without
  // reaching the channel.
  r->storeFragments(2, 0, &list);
  r->storeFragments(0, -1, &list);
  // A list that holds no fragments, and was not even given a region, stores nothing although the
  // pixel is inside.
  FragmentList empty;
  r->storeFragments(0, 0, &empty);
  EXPECT_EQ(probe.stores, before);
  list.releaseAll();
}

TEST_F(StoreTest, CompareFragmentsByIDNormalAndDepth) {
  FragmentList a, b;
  a.init(r.get());
  b.init(r.get());
  auto* fa = static_cast<KLFragment*>(a.getFragment(kFragmentIDSum));
  auto* fb = static_cast<KLFragment*>(b.getFragment(kFragmentIDSum));
  // The normals point along z and y, at right angles, so they differ clearly once the normal test
  // is on. A result of 1 means the two pixels differ.
  fa->normal[2] = 1.0f;
  fb->normal[1] = 1.0f;
  EXPECT_EQ(r->compareFragments(&a, nullptr, &b, nullptr, 1.0f), 0);  // no test switched on
  r->compareNormals = 1;
  EXPECT_EQ(r->compareFragments(&a, nullptr, &b, nullptr, 1.0f), 1);
  EXPECT_EQ(r->compareFragments(&a, nullptr, &b, nullptr, 0.005f), 0);  // 0.005 < 0.01
  fb->normal[1] = 0.0f;                                                 // a zero normal is not compared
  EXPECT_EQ(r->compareFragments(&a, nullptr, &b, nullptr, 1.0f), 0);
  r->compareRenderID = 1;
  fb->renderID = 4;
  EXPECT_EQ(r->compareFragments(&a, nullptr, &b, nullptr, 1.0f), 1);
  // Equal IDs again, and fb's normal is still zero, so from here on depth alone decides.
  fb->renderID = fa->renderID;
  r->compareDepth = 1;
  // 10.5 and 9.5 bracket the depth tolerance for a scale of 1: the first counts as different, the
  // second does not.
  fb->depth = fa->depth + 10.5f;
  EXPECT_EQ(r->compareFragments(&a, nullptr, &b, nullptr, 1.0f), 1);
  fb->depth = fa->depth + 9.5f;
  EXPECT_EQ(r->compareFragments(&a, nullptr, &b, nullptr, 1.0f), 0);
  a.releaseAll();
  b.releaseAll();
}

// A channel's default clear writes its empty value to each of the pixels it
// is given and to nothing past them: every count from none to past a
// thousand, values of one to four floats, the empty value not zero.
TEST(ChannelClear, EveryPixelGetsTheEmptyValueAndNothingPastThem) {
  DepthChannelCallback depth;                             // one float: the far depth
  RenderIDChannelCallback id;                             // one int: -1
  DataChannelCallback color{"C", 20, kChannelTypeColor};  // three floats
  DataChannelCallback rgba{"A", 21, kChannelTypeAColor};  // four floats
  const float c3[3] = {0.25f, -2.0f, 7.0f}, c4[4] = {1.5f, 2.5f, -3.5f, 4.5f};
  // Values other than zero, with different components, so that a clear which zeroes memory or
  // repeats one component is noticed.
  color.setEmptyValue(c3);
  rgba.setEmptyValue(c4);
  for (ChannelCallbackBase* cb : std::initializer_list<ChannelCallbackBase*>{&depth, &id, &color, &rgba}) {
    const int size = channelTypeSize(cb->getType());
    SCOPED_TRACE(size);
    // Sixteen bytes hold the widest type, four floats.
    unsigned char empty[16];
    // A single cleared pixel serves as the reference for the longer runs; the checks after the
    // loop tie that reference to the expected values.
    cb->clear(empty, 1);
    for (int count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 65, 1000, 1025}) {
      SCOPED_TRACE(count);
      // Three spare pixels follow the run as a guard area. They also keep the vector non-empty
      // when count is 0.
      std::vector<unsigned char> pixels(std::size_t(count + 3) * std::size_t(size), 0xAB);
      cb->clear(pixels.data(), count);
      for (int i = 0; i < count; i++)
        ASSERT_EQ(std::memcmp(&pixels[std::size_t(i) * std::size_t(size)], empty, std::size_t(size)), 0) << i;
      for (std::size_t b = std::size_t(count) * std::size_t(size); b < pixels.size(); b++) ASSERT_EQ(pixels[b], 0xAB);
    }
  }
  // The value cleared is the channel's own.
  float far;
  depth.clear(&far, 1);
  EXPECT_EQ(far, -1e18f);
  std::int32_t none;
  id.clear(&none, 1);
  EXPECT_EQ(none, -1);
  float c[3];
  color.clear(c, 1);
  EXPECT_EQ(std::memcmp(c, c3, sizeof(c)), 0);
}

TEST_F(StoreTest, ClearBuffersClearsAndRewindsThePools) {
  const float v[3] = {1, 2, 3};
  // Element 2 is pixel (0, 1) in a region 2 wide, the one checked after the clear.
  std::memcpy(r->getChannelBuffer(0)->element(2), v, 12);
  // Deliberately not released: clearBuffers has to take back fragments that are still handed out.
  Fragment* f = r->newFragment();
  r->clearBuffers();
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 0, 1).g, 0.0f);
  EXPECT_EQ(r->fragmentsInUse(), 0);
  // The pool starts over from its first fragment, so a pointer kept across clearBuffers refers to
  // memory that is handed out again.
  EXPECT_EQ(r->newFragment(), f);
}

// ------------------------------------------------------------ copy and draw

struct Colors {
  // Created ahead of the regions in each test, so the channels are destroyed after the regions
  // that point to them.
  ColorChannelCallback rgb;
  AlphaChannelCallback alpha;
};

void fill(KLRegionData& r, int channel, float base) {
  for (int py = 0; py < r.height; py++)
    for (int px = 0; px < r.width; px++) {
      // Red and green encode the image position, not the position in the buffer: with base 100,
      // image pixel (7, 7) gets (107, 107, 100) in whichever region holds it.
      const float v[3] = {base + r.x0 + px, base + r.y0 + py, base};
      std::memcpy(r.getChannelBuffer(channel)->element(px + py * r.width), v, 12);
    }
}

TEST(RegionCopy, PixelsKeepTheirImagePosition) {
  Colors c;
  RegionPtr dst = makeRegion({&c.rgb, &c.alpha}, 0, 0, 8, 8);
  // The regions overlap in columns 5 to 7 and rows 6 to 7; src reaches past dst on the right and
  // at the bottom, so the copy has to be clipped.
  RegionPtr src = makeRegion({&c.rgb, &c.alpha}, 5, 6, 12, 9);
  fill(*src, 0, 100.0f);
  dst->copyFrom(*src);
  // Image pixel (7, 8) is (2, 2) in src and (7, 8) in dst.
  EXPECT_EQ(pixelAt<RGB>(*dst, 0, 7, 7).r, 107.0f);
  // Image pixel (7, 7) is (2, 1) in src: 100 + 6 + 1 = 107.
  EXPECT_EQ(pixelAt<RGB>(*dst, 0, 7, 7).g, 107.0f);
  EXPECT_EQ(pixelAt<RGB>(*dst, 0, 5, 6).r, 105.0f);
  EXPECT_EQ(pixelAt<RGB>(*dst, 0, 4, 6).r, 0.0f);  // outside the source
  EXPECT_EQ(pixelAt<RGB>(*dst, 0, 5, 5).r, 0.0f);
}

class HalfMask : public CopyMask {
 public:
  explicit HalfMask(int mode) : mode(mode) {}
  int getMode() override { return mode; }
  // Odd columns are taken in full, even ones not at all.
  float getWeight(int x, int) override { return x % 2 ? 1.0f : 0.0f; }
  int mode;
};

TEST(RegionCopy, MasksChooseOrBlendPixels) {
  Colors c;
  RegionPtr dst = makeRegion({&c.rgb, &c.alpha}, 0, 0, 4, 1);
  RegionPtr src = makeRegion({&c.rgb, &c.alpha}, 0, 0, 4, 1);
  fill(*src, 0, 10.0f);
  HalfMask weights(kCopyMaskWeights);
  // The region is given the address of a local mask, so the mask has to live until copyFrom has
  // returned.
  dst->copyMask = &weights;
  dst->copyFrom(*src);
  EXPECT_EQ(pixelAt<RGB>(*dst, 0, 0, 0).r, 0.0f);
  // Column 1 has weight 1 and takes the source's 10 + 1 = 11; column 0 with weight 0 keeps its
  // cleared value.
  EXPECT_EQ(pixelAt<RGB>(*dst, 0, 1, 0).r, 11.0f);

  // Alpha mode: the colour is composited over, the alpha accumulated.
  const float dstColor[3] = {1, 1, 1}, dstAlpha[3] = {0.5f, 0.5f, 0.5f};
  const float srcAlpha[3] = {0.25f, 0.25f, 0.25f}, none[3] = {0, 0, 0};
  for (int px = 0; px < 4; px++) {
    std::memcpy(dst->getChannelBuffer(0)->element(px), dstColor, 12);
    std::memcpy(dst->getChannelBuffer(1)->element(px), dstAlpha, 12);
    // Column 3 gets no source alpha, the one pixel that has to stay as it was.
    std::memcpy(src->getChannelBuffer(1)->element(px), px == 3 ? none : srcAlpha, 12);
  }
  HalfMask alphaMask(kCopyMaskAlpha);
  dst->copyMask = &alphaMask;
  dst->copyFrom(*src);
  // The old red is scaled by 1 - 0.25 and the source's 10 is added unscaled, so source colours
  // count as already multiplied by their alpha. Column 0 has a mask weight of 0 and is composited
  // all the same: this mode goes by the source's alpha. The numbers are exact in binary, hence
  // EXPECT_EQ.
  EXPECT_EQ(pixelAt<RGB>(*dst, 0, 0, 0).r, 0.75f + 10.0f);
  // 0.75 * 0.5 + 0.25 = 0.625.
  EXPECT_EQ(pixelAt<RGB>(*dst, 1, 0, 0).g, 0.75f * 0.5f + 0.25f);
  EXPECT_EQ(pixelAt<RGB>(*dst, 0, 3, 0).r, 1.0f);  // no source alpha: kept
}

TEST(RegionDraw, MarkRectModes) {
  Colors c;
  RegionPtr r = makeRegion({&c.rgb, &c.alpha}, 0, 0, 4, 4);
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  // The rectangle reaches past the region on all sides and is clipped. Both channels, 0 and 1,
  // become grey, which the last check on channel 1 relies on.
  r->fillRect(-3, -3, 10, 10, grey, grey, 0, 1);

  r->markRect(0, 0, 4, 4, 1);
  int cleared = 0;
  for (int py = 0; py < 4; py++)
    for (int px = 0; px < 4; px++) cleared += pixelAt<RGB>(*r, 0, px, py).g == 0.0f;
  // Mode 1 blacks out half of the 16 pixels, among them (0, 0) but not its neighbour (1, 0).
  EXPECT_EQ(cleared, 8);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 0, 0).r, 0.0f);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 1, 0).r, 0.5f);

  // Mode 1 left black pixels behind, so the region is filled afresh for the modes that follow.
  r->fillRect(0, 0, 4, 4, grey, grey, 0, 1);
  r->markRect(0, 0, 4, 4, 2);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 3, 2).r, 0.0f);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 3, 1).r, 0.5f);
  // The rectangle is half open and covers row 1 alone. Mode 3 halves the values there, 0.5 to
  // 0.25.
  r->markRect(0, 1, 4, 2, 3);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 0, 1).g, 0.25f);
  r->markRect(0, 3, 1, 4, 4);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 0, 3).r, 0.25f);
  // Mode 4 halves red to 0.25 and lifts blue to 0.75, which fits an even blend with pure blue: 0.5
  // * 0.5 + 0.5 * 1.
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 0, 3).b, 0.75f);
  r->markRect(2, 2, 3, 3, 5);  // every channel
  EXPECT_EQ(pixelAt<RGB>(*r, 1, 2, 2).r, 0.0f);
  EXPECT_EQ(pixelAt<RGB>(*r, 1, 2, 3).r, 0.5f);
}

TEST(RegionDraw, LinesAreClampedAndNeedAColourChannel) {
  Colors c;
  DepthChannelCallback depth;
  RegionPtr r = makeRegion({&c.rgb, &depth}, 0, 0, 4, 3);
  const float white[3] = {1, 1, 1};
  r->drawHLine(-5, 9, 2, white, 0);  // row clamped to 2, columns 0..2
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 2, 2).r, 1.0f);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 3, 2).r, 0.0f);
  r->drawVLine(3, 1, 0, white, 0);  // start beyond the end: nothing
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 3, 0).r, 0.0f);
  // Column 7 is clamped to 3. The end row 1 is drawn here, while the horizontal line above stopped
  // short of column 3.
  r->drawVLine(7, 0, 1, white, 0);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 3, 1).r, 1.0f);
  // Read beforehand, because a cleared depth channel holds its far value and not 0.
  const float before = pixelAt<float>(*r, 1, 0, 0);
  r->drawHLine(0, 0, 3, white, 1);  // a float channel is not drawn into
  r->drawHLine(0, 0, 3, white, 5);
  EXPECT_EQ(pixelAt<float>(*r, 1, 0, 0), before);
}

TEST(RegionDraw, CopyRectIntoChannelClipsToTheRegion) {
  Colors c;
  RegionPtr r = makeRegion({&c.rgb}, 10, 10, 14, 14);
  ChunkedBuffer src(12, ChunkedBuffer::kRegionChunkLimit);
  // Room for 12 pixels of 12 bytes, used below as 2 rows of 6.
  src.reserve(6 * 2, 12, ChunkedBuffer::kRegionChunkLimit, 6);
  for (int i = 0; i < 12; i++) {
    const float v[3] = {static_cast<float>(i), 0, 0};
    std::memcpy(src.element(i), v, 12);
  }
  r->copyRectIntoChannel(src, 0, 8, 13, 6, 2);   // image rows 13 and 14, columns 8..13
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 0, 3).r, 2.0f);  // image (10, 13) = src (2, 0)
  // Region pixel (3, 3) is image pixel (13, 13), which is column 5 of the source's first row. The
  // second row would land on image row 14, one past the region.
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 3, 3).r, 5.0f);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 0, 2).r, 0.0f);
  // A source that does not hold the rectangle it claims is not read.
  r->copyRectIntoChannel(src, 0, 10, 10, 4, 4);
  EXPECT_EQ(pixelAt<RGB>(*r, 0, 0, 0).r, 0.0f);
  // Rectangles at the ends of the int range lie outside the region.
  const std::vector<unsigned char> before = bufferBytes(*r);
  // Adding the size to the last two corners, or subtracting the region's origin from the INT_MIN
  // ones, exceeds the int range; a wrapped result could look like an overlap with the region.
  const int corners[][2] = {{INT_MIN, 13}, {10, INT_MIN}, {INT_MIN, INT_MIN}, {INT_MAX - 3, 13}, {10, INT_MAX - 1}};
  for (const auto& at : corners) r->copyRectIntoChannel(src, 0, at[0], at[1], 6, 2);
  EXPECT_EQ(bufferBytes(*r), before);
}

}  // namespace
