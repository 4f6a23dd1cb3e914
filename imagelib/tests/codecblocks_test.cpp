/*
 * Tests the small parts that image decoders are built from: a bit reader for TIFF samples, a sink
 * that places decoded pixels in an oriented or tiled image, a byte source over a file or a memory
 * block, and big-endian input and output on stdio files. The inputs are short byte lists, so the
 * expected values can be worked out by hand. Running off the end is part of most tests, because
 * the helpers answer it differently: by a repeated byte, by false, by zero or by a short count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imagefile_support.h"
#include "kimage/byteorderio.h"
#include "kimage/codecblocks.h"

using namespace KImage;
using imagetest::Bytes;
using imagetest::MemFile;

TEST(TIFFBitReader, BitsMostSignificantFirstAndWholeBytesInHostOrder) {
  const unsigned char b[] = {0xB4, 0x5F, 0x77};
  TIFFBitReader r(b, 3);
  // 0xB4 is 1011 0100, so 3 bits give 101 and the next 4 give 1010. The third read joins the last
  // bit, 0, to the top bits 01 of 0x5F and gives 1.
  EXPECT_EQ(r.readBits(3), 5u);
  EXPECT_EQ(r.readBits(4), 10u);
  EXPECT_EQ(r.readBits(3), 1u);
  // Drops the 6 unread bits of 0x5F, so that the next read starts at 0x77.
  r.alignToByte();
  EXPECT_EQ(r.readBits(8), 0x77u);
  // At the end the last byte is read again, never anything beyond it.
  EXPECT_EQ(r.readBits(8), 0x77u);
  EXPECT_EQ(r.readBits(4), 7u);
  EXPECT_EQ(r.readBits(0), 0u);

  const unsigned char le[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
  TIFFBitReader w(le, 6);
  // The two values expected below hold on a little-endian host: there the bytes 34 12 are 0x1234.
  // Reads of 8 bits or fewer do not depend on this.
  ASSERT_FALSE(isBigEndianHost());
  EXPECT_EQ(w.readBits(16), 0x1234u);
  EXPECT_EQ(w.readBits(32), 0x12345678u);

  // Aligning at a boundary stays; a 12-bit pair fills three bytes.
  const unsigned char twelve[] = {0xAB, 0xCD, 0xEF};
  TIFFBitReader t(twelve, 3);
  t.alignToByte();
  EXPECT_EQ(t.readBits(12), 0xABCu);
  EXPECT_EQ(t.readBits(12), 0xDEFu);

  const float f = -2.5f;
  const double d = 1.0 / 3.0;
  unsigned char fb[12];
  std::memcpy(fb, &f, 4);
  std::memcpy(fb + 4, &d, 8);
  TIFFBitReader fr(fb, 12);
  EXPECT_EQ(fr.readFloat(), -2.5f);
  EXPECT_EQ(fr.readDouble(), 1.0 / 3.0);

  TIFFBitReader none(nullptr, 0);
  EXPECT_EQ(none.readBits(8), 0u);
  EXPECT_EQ(none.readBits(5), 0u);
}

// Taking whole bytes leaves the reader where as many 8-bit reads would:
// past the taken bytes, or on the last byte when they reach the end (the
// reader never steps past it). It takes nothing off a byte boundary or
// beyond what it holds, and is then unmoved.
TEST(TIFFBitReader, TakingWholeBytesMovesAsByteReadsDo) {
  const unsigned char b[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  for (int n = 1; n <= 5; n++) {
    SCOPED_TRACE(n);
    TIFFBitReader taken(b, 5), read(b, 5);
    EXPECT_EQ(taken.takeBytes(n), b);
    for (int i = 0; i < n; i++) read.readBits(8);
    // The extra reads run past the end for the larger n, where both readers must go on repeating
    // 0x9A.
    for (int i = 0; i < 3; i++) EXPECT_EQ(taken.readBits(8), read.readBits(8));
    TIFFBitReader again(b, 5);
    again.readBits(8);
    // One byte has been read, so 4 are left: n = 4 ends exactly at the end and n = 5 is refused.
    EXPECT_EQ(again.takeBytes(n), n <= 4 ? b + 1 : nullptr);
  }
  TIFFBitReader r(b, 5);
  EXPECT_EQ(r.takeBytes(6), nullptr);
  EXPECT_EQ(r.takeBytes(0), nullptr);
  EXPECT_EQ(r.readBits(4), 0x1u);
  EXPECT_EQ(r.takeBytes(1), nullptr) << "off a byte boundary";
  // The high digit of 0x12 was read before the refusal. The 12 bits from there are 2 and 0x34,
  // which puts the reader back on a byte boundary at b + 2.
  EXPECT_EQ(r.readBits(12), 0x234u) << "unmoved by the refusals";
  EXPECT_EQ(r.takeBytes(3), b + 2);
  EXPECT_EQ(r.readBits(8), 0x9Au);
  TIFFBitReader empty;
  EXPECT_EQ(empty.takeBytes(1), nullptr);
}

TEST(OrientedPixelSink, TilesClipAndOrientationsMirror) {
  imagetest::RecordingBuffer img;
  img.setSize(10, 10);
  ASSERT_TRUE(img.allocate());
  OrientedPixelSink tiled(&img, 10, 10, 1);
  tiled.setTileSize(8, 8);
  // The tile covers columns 8 to 15 of an image 10 wide, so just columns 8 and 9 can be stored.
  // pixelCount still gives the full 64, as indices run over the whole tile.
  tiled.setTileOrigin(8, 0);
  EXPECT_EQ(tiled.pixelCount(), 64);
  const float c[4] = {1, 2, 3, 4};
  tiled.putPixel(1, c);
  EXPECT_EQ(img.stores, 1);
  EXPECT_EQ(img.at(9, 0)[0], 1.0f);
  tiled.putPixel(2, c);  // x 10: outside
  // Index 16 is the start of the tile's third row, which is (8, 2) in the image.
  tiled.putPixel(8 * 2, c);
  EXPECT_EQ(img.stores, 2);
  EXPECT_EQ(img.at(8, 2)[3], 4.0f);

  struct Case {
    int orientation, x, y;
  } cases[] = {{1, 0, 0}, {5, 0, 0}, {2, 9, 0}, {6, 9, 0}, {3, 9, 9},
               {7, 9, 9}, {4, 0, 9}, {8, 0, 9}, {0, 0, 0}, {9, 0, 0}};
  // The first pixel lands in the corner its orientation names. 5 to 8 share their corners with 1
  // to 4, and 0 and 9 act like 1. A corner pixel does not show whether 5 to 8 also swap rows and
  // columns.
  for (const Case& k : cases) {
    imagetest::RecordingBuffer one;
    one.setSize(10, 10);
    one.allocate();
    OrientedPixelSink s(&one, 10, 10, k.orientation);
    s.setRow(0);
    s.putPixel(0, c);
    EXPECT_EQ(one.at(k.x, k.y)[0], 1.0f) << k.orientation;
    EXPECT_EQ(s.pixelCount(), 10);
    s.putPixel(10, c);  // beyond the row: dropped
    s.putPixel(-1, c);
    EXPECT_EQ(one.stores, 1);
  }
}

TEST(ByteSource, FileAndBoundedMemory) {
  const unsigned char block[6] = {1, 2, 3, 4, 5, 6};
  ByteSource m(block, 6);
  unsigned char out[6] = {};
  EXPECT_TRUE(m.read(out, 4));
  EXPECT_EQ(out[3], 4);
  EXPECT_FALSE(m.read(out, 3));  // two bytes left
  // Seeking counts from the start of the block and works after a refused read: 5 bytes from offset
  // 1 end exactly at its end.
  EXPECT_TRUE(m.seek(1));
  EXPECT_TRUE(m.read(out, 5));
  EXPECT_EQ(out[0], 2);
  MemFile f({9, 8, 7});
  ByteSource fs(f.f);
  EXPECT_TRUE(fs.seek(1));
  EXPECT_TRUE(fs.read(out, 2));
  EXPECT_EQ(out[0], 8);
  EXPECT_FALSE(fs.read(out, 1));
  ByteSource none(nullptr);
  EXPECT_FALSE(none.read(out, 1));
  EXPECT_FALSE(none.seek(0));
  EXPECT_EQ(byteSwap32(0x01020304u), 0x04030201u);
  KUtils::ErrorCode e;
  EXPECT_EQ(addImgError(e, 5).getCode(), 5);
  EXPECT_EQ(queryInterface(nullptr, 1), nullptr);
}

TEST(ByteOrderStreams, BigEndianValuesAndBlocks) {
  MemFile sig({'8', 'B', 'P', 'S', 0x12, 0x34, 0xAB});
  const std::uint32_t v = ReadBigEndian32(sig.f);
  EXPECT_EQ(v >> 24, static_cast<std::uint32_t>('8'));
  EXPECT_EQ(MatchFourCC(v, "8BPS"), 1);
  EXPECT_EQ(MatchFourCC(v, "8BIM"), 0);
  // A pattern shorter than four characters does not match, even when the characters it has agree.
  EXPECT_EQ(MatchFourCC(v, "8BP"), 0);
  EXPECT_EQ(ReadBigEndian16(sig.f), 0x1234);
  EXPECT_EQ(ReadByte(sig.f), 0xAB);
  // The file is used up. These readers answer 0 there, which a caller cannot tell from a stored
  // zero.
  EXPECT_EQ(ReadByte(sig.f), 0);
  EXPECT_EQ(ReadBigEndian32(sig.f), 0u);

  MemFile three({0x00, 0x05, 0x01, 0x00, 0x00, 0x02});
  std::uint16_t vals[3];
  EXPECT_EQ(ReadBlockBigEndian(vals, 2, 3, three.f), 3u);
  EXPECT_EQ(vals[0], 5);
  EXPECT_EQ(vals[1], 256);
  EXPECT_EQ(vals[2], 2);
  MemFile two({0x00, 0x05, 0x01, 0x00});
  std::uint16_t part[3] = {0, 0, 0};
  // Two of the three values arrive. The count says so, and the values stay in file order: bytes 00
  // 05 read as 0x0500 on this host. A caller must check the count before using them.
  EXPECT_EQ(ReadBlockBigEndian(part, 2, 3, two.f), 2u);
  EXPECT_EQ(part[0], 0x0500);  // not reversed

  char* data = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  EXPECT_EQ(WriteBigEndian16(out, 0x1234), 1);
  EXPECT_EQ(WriteBigEndian32(out, 0x01020304u), 1);
  EXPECT_EQ(WriteByte(out, 0xEE), 1);
  std::uint16_t block[2] = {0x0102, 0x0304};
  // The values are reversed in the caller's own array before writing, so the array cannot be used
  // as it was afterwards.
  EXPECT_EQ(WriteBlockBigEndian(block, 2, 2, out), 2u);
  EXPECT_EQ(block[0], 0x0201);  // left reversed
  writeUInt16BE(out, 0xBEEF);
  writeUInt32BE(out, 0xCAFEF00Du);
  writeByte(out, 7);
  std::fclose(out);
  const Bytes b(data, data + size);
  // The buffer of open_memstream belongs to the caller and is complete once the stream is closed,
  // so it is copied after fclose and then freed.
  std::free(data);
  EXPECT_EQ(b, (Bytes{0x12, 0x34, 1, 2, 3, 4, 0xEE, 1, 2, 3, 4, 0xBE, 0xEF, 0xCA, 0xFE, 0xF0, 0x0D, 7}));
  // The first 11 bytes come from the writes of 2, 4, 1 and 4 bytes, so this starts at 0xBEEF.
  MemFile back(Bytes(b.begin() + 11, b.end()));
  EXPECT_EQ(readUInt16BE(back.f), 0xBEEF);
  EXPECT_EQ(readUInt32BE(back.f), 0xCAFEF00Du);
  MemFile readOnly({0});
  EXPECT_EQ(WriteBigEndian32(readOnly.f, 1), 0);
  EXPECT_EQ(IsBigEndianHost(), 0);
}

TEST(ByteOrderStreams, RandomFractionCoversItsThousandAndOneValues) {
  // The fixed seed makes the draws repeatable. With 1001 possible values, 200000 draws give each
  // about 200 chances if they are spread evenly, so both ends should turn up.
  std::srand(12345);
  bool sawOne = false, sawZero = false;
  for (int i = 0; i < 200000; i++) {
    const float f = RandomFraction();
    ASSERT_GE(f, 0.0f);
    ASSERT_LE(f, 1.0f);
    const float k = f * 1000.0f;
    ASSERT_NEAR(k, std::round(k), 1e-3);
    sawOne |= f == 1.0f;
    sawZero |= f == 0.0f;
  }
  EXPECT_TRUE(sawOne);
  EXPECT_TRUE(sawZero);
}
