/*
 * Tests the helpers beneath several simple image formats: opening files with retries, checked
 * big-endian input and output, SGI rows and headers, PIC packets, TGA pixels and packed 32-bit
 * conversion. Most cases feed hand-made bytes through a MemFile or collect output with written,
 * then compare whole rows or byte lists. Two styles of failure appear: the SGI readers return 0,
 * while the checked and PIC helpers throw an ImgErrorCode, where 2 stands for input that ends or
 * is damaged and 7 for a failed write.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "imagefile_support.h"
#include "kimage/codechelpers.h"
#include "kimage/piccodec.h"
#include "kimage/sgicodec.h"

using namespace KImage;
using imagetest::Bytes;
using imagetest::MemFile;
using imagetest::written;

TEST(OpenFileWithRetry, LastingFailuresAnswerAtOnce) {
  const auto t0 = std::chrono::steady_clock::now();
  errno = 0;
  EXPECT_EQ(openFileWithRetry("/nonexistent/a.png", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // Opening a FIFO for reading normally blocks until a writer appears, so the helper has to turn
  // it down without waiting on it.
  const std::string fifo = imagetest::tempPath("retry.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(openFileWithRetry(fifo.c_str(), "rb"), nullptr);
  EXPECT_EQ(openFileWithRetry("/dev/zero", "rb"), nullptr);
  EXPECT_EQ(openFileWithRetry("/tmp", "rb"), nullptr);
  unlink(fifo.c_str());
  // The shortest retry delay checked below is 304 ms. If each of the four refused paths waited
  // just once, that would be at least 1216 ms and break this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  KUtils::ErrorCode e = reportOpenFailure("LoadTGAFile");
  EXPECT_EQ(e.getCode(), 1);
  EXPECT_STREQ(e.getHead()->source, "LoadTGAFile");

  const std::string path = imagetest::tempPath("retry.bin");
  FILE* w = openFileWithRetry(path.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  std::fputs("abc", w);
  std::fclose(w);
  FILE* r = openFileWithRetry(path.c_str(), "rb");
  ASSERT_NE(r, nullptr);
  char text[4] = {};
  EXPECT_EQ(std::fread(text, 1, 3, r), 3u);
  EXPECT_STREQ(text, "abc");
  std::fclose(r);
  unlink(path.c_str());
  for (int i = 0; i < 20; i++) {
    const int d = retryDelayMs();
    EXPECT_GE(d, 304);
    EXPECT_LE(d, 5000);
  }
}

TEST(CheckedBigEndian, ValuesAndTheEndOfTheFile) {
  MemFile m({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE});
  EXPECT_EQ(readUInt32BEChecked(m.f), 0x12345678u);
  EXPECT_EQ(readUInt16BEChecked(m.f), 0x9ABCu);
  EXPECT_EQ(readByteChecked(m.f), 0xDE);
  EXPECT_THROW(readByteChecked(m.f), KUtils::ImgErrorCode);
  MemFile cut({1, 2, 3});
  // Three bytes are there and four are needed, so a partly read value is an error as well and is
  // not returned.
  try {
    readUInt32BEChecked(cut.f);
    ADD_FAILURE() << "no throw";
  } catch (KUtils::ImgErrorCode code) {
    EXPECT_EQ(code, 2);
  }
  // Three bytes of 0x01020304 are its low ones, 2, 3, 4. The ratio is the float 1.0, 0x3F800000,
  // with its high byte first, and 0x1FF keeps its low 8 bits.
  EXPECT_EQ(written([](FILE* f) {
              writeUIntBE(f, 0x01020304u, 3);
              writePICRatio(f);
              writeByteMasked(f, 0x1FF);
            }),
            (Bytes{2, 3, 4, 0x3F, 0x80, 0, 0, 0xFF}));
  MemFile readOnly({0});
  try {
    writeUIntBE(readOnly.f, 1, 1);
    ADD_FAILURE() << "no throw";
  } catch (KUtils::ImgErrorCode code) {
    EXPECT_EQ(code, 7);
  }
}

TEST(SGIRows, RunLengthAndVerbatim) {
  SGIHeader h;
  initSGIHeader(h, 8, 1, "x");
  int v[8];
  struct Case {
    const char* what;
    Bytes data;
    std::vector<int> row;
    int result;
  } cases[] = {
      {"copy five", {0x85, 1, 2, 3, 4, 5, 0x03, 9}, {1, 2, 3, 4, 5, 9, 9, 9}, 1},
      {"repeat five", {0x05, 7, 0x83, 1, 2, 3}, {7, 7, 7, 7, 7, 1, 2, 3}, 1},
      {"zero ends early", {0x02, 4, 0x00}, {4, 4, -1, -1, -1, -1, -1, -1}, 1},
      {"run past the row", {0x0F, 6}, {6, 6, 6, 6, 6, 6, 6, 6}, 1},
      {"data ends early", {0x85, 1, 2}, {1, 2, -1, -1, -1, -1, -1, -1}, 0},
  };
  // The low 7 bits of a run header are a count. With the top bit set that many values follow,
  // otherwise the next value is repeated: 0x85 copies 5 and 0x03 repeats 3 times. A zero header
  // ends the row early and still succeeds. 0x0F asks for 15 values and is cut at the row's 8.
  for (const Case& c : cases) {
    // The four bytes in front show that the reader starts at the offset it is given.
    Bytes file(4 + c.data.size(), 0xEE);
    std::copy(c.data.begin(), c.data.end(), file.begin() + 4);
    MemFile m(file);
    // The -1 marks values the reader did not write.
    std::fill(std::begin(v), std::end(v), -1);
    EXPECT_EQ(readSGIRowRLE(m.f, h, 4, v), c.result) << c.what;
    EXPECT_EQ(std::vector<int>(v, v + 8), c.row) << c.what;
  }
  // Two bytes per value keep the high byte; the run header stays one byte.
  h.bytesPerChannel = 2;
  // 0x82 copies two 16-bit values, 0x1234 and 0x5678, kept as 0x12 and 0x56. 0x06 then repeats
  // 0x9ABC six times.
  MemFile wide({0x82, 0x12, 0x34, 0x56, 0x78, 0x06, 0x9A, 0xBC});
  EXPECT_EQ(readSGIRowRLE(wide.f, h, 0, v), 1);
  EXPECT_EQ(std::vector<int>(v, v + 8), (std::vector<int>{0x12, 0x56, 0x9A, 0x9A, 0x9A, 0x9A, 0x9A, 0x9A}));
  // From offset 2 the 14 remaining bytes make seven values with high bytes 1, 3 and so on to 13.
  // The eighth has no data.
  MemFile flat({0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  EXPECT_EQ(readSGIRowVerbatim(flat.f, h, 2, v), 1);
  EXPECT_EQ(std::vector<int>(v, v + 7), (std::vector<int>{1, 3, 5, 7, 9, 11, 13}));
  EXPECT_EQ(v[7], 0);  // beyond the end of the file
}

TEST(SGIHeader, DefaultsAndRoundTrip) {
  SGIHeader h;
  const std::string longName(100, 'n');
  initSGIHeader(h, 320, 200, longName.c_str());
  EXPECT_EQ(h.magic, 474);
  EXPECT_EQ(h.dimension, 3);
  EXPECT_EQ(h.zSize, 4);
  EXPECT_EQ(h.maximum, 255u);
  // The 100 characters are cut to 79, which leaves room for the terminating zero.
  EXPECT_EQ(std::strlen(h.name), 79u);
  const Bytes b = written([&](FILE* f) { EXPECT_EQ(writeSGIHeader(f, h), 1); });
  ASSERT_EQ(b.size(), 512u);
  // The magic number 474 is 0x01DA, stored high byte first, as is the width at bytes 6 and 7.
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[1], 0xDA);
  EXPECT_EQ(b[6], 320 >> 8);
  EXPECT_EQ(b[7], 320 & 255);
  MemFile m(b);
  SGIHeader back;
  ASSERT_EQ(readSGIHeader(m.f, back), 1);
  // This compares the raw bytes of both structs, so a field the reader left out, or did not turn
  // back to host order, would show.
  EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
  EXPECT_EQ(readSGIHeader(m.f, back), 0);  // at the end
  MemFile cut(Bytes(b.begin(), b.begin() + 100));
  EXPECT_EQ(readSGIHeader(cut.f, back), 0);
  EXPECT_EQ(readSGIHeader(nullptr, back), 0);
}

TEST(PICPackets, RunLengthCodesAsTheFormatGivesThem) {
  // Shift counts in the order the bytes are stored: red from bit 16, then green and blue.
  const int rgb[3] = {16, 8, 0};
  struct Case {
    const char* what;
    std::vector<std::uint32_t> row;
    Bytes expected;
  } cases[] = {
      {"200 equal", std::vector<std::uint32_t>(200, 0x00112233), {0x80, 0x00, 0xC8, 0x11, 0x22, 0x33}},
      {"3 equal", std::vector<std::uint32_t>(3, 0x00010203), {0x82, 1, 2, 3}},
      {"A B B C",
       {0x000A0A0A, 0x000B0B0B, 0x000B0B0B, 0x000C0C0C},
       {0x03, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 12}},
      {"literal then run",
       {0x00010101, 0x00020202, 0x00050505, 0x00050505, 0x00050505},
       {0x01, 1, 1, 1, 2, 2, 2, 0x82, 5, 5, 5}},
      {"alpha ignored", {0xFF010203, 0x00010203, 0x7F010203}, {0x82, 1, 2, 3}},
  };
  // A header below 128 announces that value plus one literal pixels, so 0x03 stands for 4. Above
  // 128 it is a run of the value less 127, so 0x82 stands for 3. 0x80 is followed by a 16-bit
  // count, 0x00C8 for 200. The pair in A B B C stays inside the literal stretch.
  for (const Case& c : cases) {
    const Bytes b =
        written([&](FILE* f) { writePICPacketRowRLE(f, c.row.data(), static_cast<int>(c.row.size()), rgb, 3); });
    EXPECT_EQ(b, c.expected) << c.what;
    // And back through the reader, as mixed run-length data.
    std::vector<std::uint32_t> back(c.row.size(), 0);
    MemFile m(b);
    readPICPacketRow({0, 8, 2, 0xE0}, back.data(), static_cast<int>(back.size()), m.f, rgb, 3);
    // The top byte is masked off because it was not written, and back started at zero.
    for (std::size_t i = 0; i < back.size(); i++) EXPECT_EQ(back[i], c.row[i] & 0xFFFFFF) << c.what << " " << i;
  }
  // Literal stretches of more than 128 pixels are cut into pieces.
  std::vector<std::uint32_t> ramp(130);
  for (int i = 0; i < 130; i++) ramp[i] = static_cast<std::uint32_t>(i);
  const int blue[1] = {0};
  const Bytes b = written([&](FILE* f) { writePICPacketRowRLE(f, ramp.data(), 130, blue, 1); });
  // 130 pixels become pieces of 128 and 2, each with a header byte: 129 + 3 = 132. The second
  // header is therefore at b[129].
  ASSERT_EQ(b.size(), 132u);
  EXPECT_EQ(b[0], 127);
  EXPECT_EQ(b[129], 1);
}

TEST(PICPackets, ReaderTypesAndDamage) {
  PICChannelPacket alpha{0, 8, 0, 0x10};
  int shifts[4];
  ASSERT_EQ(picChannelShifts(alpha, shifts), 1);
  EXPECT_EQ(shifts[0], 24);
  // The mask 0xF0 selects four channels in the order red, green, blue, alpha. The reads below pass
  // shifts + 3 to take alpha alone.
  ASSERT_EQ(picChannelShifts({0, 8, 0, 0xF0}, shifts), 4);
  EXPECT_EQ(shifts[0], 16);
  EXPECT_EQ(shifts[3], 24);
  std::vector<std::uint32_t> px(256, 0x00000001);
  {
    MemFile m({0x80, 0x01, 0x00, 0x7F});  // a repeat run of 256
    readPICPacketRow({0, 8, 2, 0x10}, px.data(), 256, m.f, shifts + 3, 1);
    // The 1 in the low byte was there before the read. A packet must replace its own channel and
    // keep the others, since a pixel is put together from several packets.
    for (std::uint32_t p : px) EXPECT_EQ(p, 0x7F000001u);
  }
  {
    MemFile m({2, 9, 1, 8});
    std::uint32_t three[3] = {0, 0, 0};
    // Type 1 is plain pairs of count and value: two pixels of 9, then one of 8.
    readPICPacketRow({0, 8, 1, 0x10}, three, 3, m.f, shifts + 3, 1);
    EXPECT_EQ(three[0], 0x09000000u);
    EXPECT_EQ(three[2], 0x08000000u);
  }
  struct Bad {
    const char* what;
    std::uint8_t type;
    Bytes data;
    int code;
  } bad[] = {
      {"run past row", 2, {0x83, 5}, 2},
      {"literal past row", 2, {0x05, 1, 2}, 2},
      {"pure run past row", 1, {9, 1}, 2},
      {"pure run zero", 1, {0, 1}, 2},
      {"data ends", 0, {1, 2}, 2},
      {"long run zero", 2, {0x80, 0, 0, 1}, 2},
      {"type 3", 3, {}, 5},
      {"high bits", 0x12, {}, 5},
  };
  // The row has 3 pixels, so the runs of 4 and 9 and the literal stretch of 6 must be refused. The
  // unknown types come with no data and still give 5, not 2, so the type is checked before
  // reading. 0x12 shows that its upper bits count too.
  for (const Bad& c : bad) {
    std::uint32_t row[3] = {};
    MemFile m(c.data);
    try {
      readPICPacketRow({0, 8, c.type, 0x10}, row, 3, m.f, shifts + 3, 1);
      ADD_FAILURE() << c.what;
    } catch (KUtils::ImgErrorCode code) {
      EXPECT_EQ(code, c.code) << c.what;
    }
  }
}

TEST(TGAPixels, DecodedWithAndWithoutMap) {
  const unsigned char b[4] = {10, 20, 30, 40};
  // Bytes are stored blue, green, red: 10, 20, 30 become 0x1E140A, with full alpha added. With
  // four bytes the last one, 40, is the alpha 0x28.
  EXPECT_EQ(decodeTGAPixel(b, 3, nullptr, 0), 0xFF1E140Au);
  const unsigned char bgr[3] = {0x10, 0x20, 0x30};
  EXPECT_EQ(decodeTGAPixel(bgr, 3, nullptr, 0), 0xFF302010u);
  EXPECT_EQ(decodeTGAPixel(b, 1, nullptr, 0), 0xFF0A0A0Au);
  EXPECT_EQ(decodeTGAPixel(b, 4, nullptr, 0), 0x281E140Au);
  EXPECT_EQ(decodeTGAPixel(b, 2, nullptr, 0), 0u);
  EXPECT_EQ(decodeTGAPixel(nullptr, 3, nullptr, 0), 0u);
  const std::uint32_t map[3] = {0x11, 0x22, 0x33};
  const unsigned char idx[2] = {2, 0};
  EXPECT_EQ(decodeTGAPixel(idx, 1, map, 3), 0x33u);
  // A two-byte index has its low byte first, so {2, 0} is 2, while {0, 1} below is 256 and lies
  // outside the map's 3 entries, which gives 0.
  EXPECT_EQ(decodeTGAPixel(idx, 2, map, 3), 0x33u);
  const unsigned char far[2] = {3, 0};
  EXPECT_EQ(decodeTGAPixel(far, 1, map, 3), 0u);
  const unsigned char high[2] = {0, 1};
  EXPECT_EQ(decodeTGAPixel(high, 2, map, 3), 0u);
  EXPECT_EQ(decodeTGAPixel(idx, 5, map, 3), 0u);
}

TEST(PackedPixels, ConversionRestrideAndReadMode) {
  IMGINFO src;
  src.width = 2;
  src.height = 1;
  src.bitsPerPixel = 128;
  src.dataWindow[2] = 2;
  const float px[8] = {1.5f, 0.5f, -1.0f, 1.0f, NAN, 0.999f, 0.01f, 0.0f};
  IMGINFO out;
  std::uint32_t* p = floatToPacked32(src, px, &out);
  ASSERT_NE(p, nullptr);
  // Values are clamped to 0 to 1, multiplied by 255 and truncated: 1.5 gives FF, 0.5 gives 127.5
  // and so 7F, and -1 gives 00. In the second pixel NaN becomes 0 and 0.999 gives FE.
  EXPECT_EQ(p[0], 0xFFFF7F00u);
  EXPECT_EQ(p[1], 0x0000FE02u);
  // The packed pixels belong to the caller, who releases them with free.
  std::free(p);
  EXPECT_EQ(out.bitsPerPixel, 32);
  EXPECT_EQ(out.channels, 4);
  EXPECT_EQ(out.bytesPerPixel, 4);
  EXPECT_EQ(out.dataWindow[2], 2);

  std::uint16_t rows[12] = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0};
  // Three rows of 2 values are spread to 4 values apart in the same array. The second row moves
  // onto the place of the third, so the rows cannot be moved in order from the first without
  // losing data.
  restrideRows(rows, 2, 4, 0, 2, 3);
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(rows[1], 2);
  EXPECT_EQ(rows[4], 3);
  EXPECT_EQ(rows[5], 4);
  EXPECT_EQ(rows[8], 5);
  EXPECT_EQ(rows[9], 6);

  // The two flag words differ just in bit 0x200, which here decides between mode 0 and mode 3.
  EXPECT_EQ(pixelReadMode(0x204), 0);
  EXPECT_EQ(pixelReadMode(0x004), 3);
}
