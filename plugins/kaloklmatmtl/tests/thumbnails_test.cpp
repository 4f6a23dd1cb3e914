// kalo-test: threads KLmatThumbnailThreads
#include "thumbnails.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "klmat/klmatfile.h"
#include "pngtesting.h"
#include "win32/gdi.h"

using namespace KaloKLmat;

namespace {

// Decodes base64 text as the browser does; -1 when refused.
std::string decode(const std::string& text, int* n = nullptr) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(base64DecodedSize(static_cast<int>(text.size()))) + 1);
  const int got = base64Decode(text.c_str(), static_cast<int>(text.size()), out.data(),
                               base64DecodedSize(static_cast<int>(text.size())), '+', '/', '=');
  if (n) *n = got;
  return got < 0 ? std::string("<refused>") : std::string(out.begin(), out.begin() + got);
}

// The encoded preview of a PNG, with its length counting the zero.
std::string encoded(const std::vector<std::uint8_t>& png) { return KLmat::base64Encode(png.data(), png.size()); }

}  // namespace

TEST(KLmatThumbnails, Base64RfcVectorsAndPadding) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    int n = 0;
    EXPECT_EQ(decode(coded, &n), plain) << coded;
    // "==" gives two bytes fewer than length / 4 * 3, "=" one fewer.
    EXPECT_EQ(n, static_cast<int>(std::strlen(plain)));
  }
  EXPECT_EQ(decode("+/+/"), "\xfb\xff\xbf");
  // Other characters for 62 and 63.
  std::uint8_t out[3];
  EXPECT_EQ(base64Decode("-_-_", 4, out, 3, '-', '_', '='), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "\xfb\xff\xbf");
}

// The characters for 62 and 63 are the call's alone: a call that names
// letters or other characters for them changes nothing for the next one,
// and threads decoding with different ones at once agree with one thread.
TEST(KLmatThumbnails, TheCharactersFor62And63AreTheCallsOwn) {
  std::uint8_t out[3];
  EXPECT_EQ(base64Decode("ABAB", 4, out, 3, 'A', 'B', '='), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "\xfb\xff\xbf");
  EXPECT_EQ(decode("QUJD"), "ABC");  // 'A' and 'B' are letters again
  EXPECT_EQ(base64Decode("-_-_", 4, out, 3, '-', '_', '='), 3);
  EXPECT_EQ(decode("-_-_"), decode("AAAA"));  // outside the alphabet once more
}

TEST(KLmatThumbnailThreads, DecodersWithTheirOwnCharactersAgree) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      const bool own = t % 2 == 1;
      for (int i = 0; i < 2000; i++) {
        std::uint8_t out[3];
        const int n =
            own ? base64Decode("ABAB", 4, out, 3, 'A', 'B', '=') : base64Decode("QUJD", 4, out, 3, '+', '/', '=');
        const std::string got(reinterpret_cast<char*>(out), 3);
        if (n != 3 || got != (own ? "\xfb\xff\xbf" : "ABC")) wrong++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(KLmatThumbnails, Base64Refusals) {
  std::uint8_t out[16];
  EXPECT_EQ(base64Decode(nullptr, 4, out, 16, '+', '/', '='), -1);
  for (const char* text : {"Zg=", "Zm9vY", "A", "Zm9vYmFy="}) {
    EXPECT_EQ(base64Decode(text, static_cast<int>(std::strlen(text)), out, 16, '+', '/', '='), -1) << text;
  }
  EXPECT_EQ(base64Decode("Zm9vYmFy", 8, out, 5, '+', '/', '='), -1);  // too little room
  EXPECT_EQ(base64Decode("Zm9vYmFy", 8, out, 6, '+', '/', '='), 6);
  // A character outside the alphabet counts as "A" and fails nothing.
  EXPECT_EQ(decode("Z*9v"), decode("ZA9v"));
  // A preview whose text length is no multiple of 4 gives no bitmap.
  PngBuffer b;
  EXPECT_FALSE(decodeThumbnail("Zm9vY", 6, b));
  EXPECT_FALSE(decodeThumbnail(nullptr, 1, b));
  // Text that is no PNG.
  EXPECT_FALSE(decodeThumbnail("Zm9vYmFy", 9, b));
  EXPECT_EQ(decodeThumbnailBitmap("Zm9vYmFy", 9), nullptr);
}

TEST(KLmatThumbnails, EveryPngLayoutGivesPackedPixels) {
  struct Case {
    const char* what;
    int type, bits;
    std::vector<std::uint16_t> samples;  // 2 x 1 pixels
    std::uint32_t expected[2];
  };
  const Case cases[] = {
      {"grey", PNG_COLOR_TYPE_GRAY, 8, {0x12, 0xfe}, {0xff121212u, 0xfffefefeu}},
      {"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x40, 0x80, 0xc0, 0x00}, {0x80404040u, 0x00c0c0c0u}},
      {"rgb", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 250, 251, 252}, {0xff010203u, 0xfffafbfcu}},
      {"rgba", PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 200, 100, 50, 255}, {0x04010203u, 0xffc86432u}},
      // 16 bits: v / 65535 * 256, held to 255: 65535 gives 255, 32768 128,
      // 16384 64; an alpha the file lacks is 1.0, so 255.
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, {65535, 32768, 16384, 0, 255, 256}, {0xffff8040u, 0xff000001u}},
      {"rgba16", PNG_COLOR_TYPE_RGBA, 16, {0, 0, 0, 32768, 65535, 65535, 65535, 0}, {0x80000000u, 0x00ffffffu}},
      {"grey16", PNG_COLOR_TYPE_GRAY, 16, {32768, 65535}, {0xff808080u, 0xffffffffu}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> png = KLmatTesting::writePng(2, 1, c.type, c.bits, c.samples);
    ASSERT_FALSE(png.empty()) << c.what;
    const std::string text = encoded(png);
    PngBuffer b;
    ASSERT_TRUE(decodeThumbnail(text.c_str(), static_cast<int>(text.size()) + 1, b)) << c.what;
    ASSERT_EQ(b.width, 2);
    ASSERT_EQ(b.height, 1);
    EXPECT_EQ(b.info.width, 2);
    EXPECT_EQ(b.pixels[0], c.expected[0]) << c.what << std::hex << " " << b.pixels[0];
    EXPECT_EQ(b.pixels[1], c.expected[1]) << c.what << std::hex << " " << b.pixels[1];
  }
}

TEST(KLmatThumbnails, SixteenBitRuleAtItsSteps) {
  // The factor is 256, not 255, and the result is rounded down.
  EXPECT_EQ(channelByte(1.0f), 255);
  EXPECT_EQ(channelByte(0.5f), 128);
  EXPECT_EQ(channelByte(0.25f), 64);
  EXPECT_EQ(channelByte(32767.0f / 65535.0f), 127);
  EXPECT_EQ(channelByte(0.0f), 0);
  EXPECT_EQ(channelByte(-1.0f), 0);
  EXPECT_EQ(channelByte(2.0f), 255);
}

TEST(KLmatThumbnails, RowsFromTheTopIntoABitmap) {
  // 2 x 2 RGB: rows stay in order, and the bitmap holds the same pixels.
  const std::vector<std::uint8_t> png =
      KLmatTesting::writePng(2, 2, PNG_COLOR_TYPE_RGB, 8, {10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0});
  const std::string text = encoded(png);
  PngBuffer b;
  ASSERT_TRUE(decodeThumbnail(text.c_str(), static_cast<int>(text.size()) + 1, b));
  EXPECT_EQ(b.pixels[0], 0xff0a0000u);
  EXPECT_EQ(b.pixels[1], 0xff140000u);
  EXPECT_EQ(b.pixels[2], 0xff1e0000u);
  EXPECT_EQ(b.pixels[3], 0xff280000u);
  HBITMAP bitmap = b.createBitmap();
  ASSERT_NE(bitmap, nullptr);
  DeleteObject(bitmap);
  // A length that does not count the zero cuts the text short of 4.
  EXPECT_FALSE(decodeThumbnail(text.c_str(), static_cast<int>(text.size()), b));
}
