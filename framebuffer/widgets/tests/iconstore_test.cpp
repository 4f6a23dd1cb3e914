// The icon store: the built-in images at both resolutions and the user's
// PNG replacements.
#include "kfbwidgets/iconstore.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kalotest/scopedenv.h"
#include "kalotest/tempfolder.h"

namespace {

// A PNG written with libpng: w x h pixels of one colour.
void writePng(const std::string& path, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A fatal assertion needs a void function and returns from this helper alone; the calling test
  // is marked as failed but carries on.
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a write error by jumping back to this point, where setjmp then yields a nonzero
  // value. The direct call yields 0, so a failure in the calls below ends here as a failed
  // assertion.
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Eight-bit RGBA takes four bytes a pixel. One row serves the whole image: for 30 x 7 it is 120
  // bytes, written seven times.
  std::vector<std::uint8_t> row(std::size_t(w) * 4);
  for (int x = 0; x < w; x++)
    row[std::size_t(x) * 4] = r, row[std::size_t(x) * 4 + 1] = g, row[std::size_t(x) * 4 + 2] = b,
                         row[std::size_t(x) * 4 + 3] = 255;
  for (int y = 0; y < h; y++) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The expected size of one icon: w and h after load(0), w2 and h2 after load(1).
struct Size {
  const char* name;
  int w, h, w2, h2;
};

// Most entries double in both directions at the larger scale, but "a", "b" and "digits" keep one
// size, so the second pair can't be computed from the first.
const Size kSizes[] = {
    {"corrections", 240, 12, 480, 24},
    {"history", 120, 20, 240, 40},
    {"history_settings", 20, 20, 40, 40},
    {"levels", 64, 16, 128, 32},
    {"render", 40, 20, 80, 40},
    {"rollout", 24, 12, 48, 24},
    {"stamp", 96, 12, 192, 24},
    {"stamp_open", 24, 12, 48, 24},
    {"toolbar", 360, 20, 720, 40},
    {"a", 16, 16, 16, 16},
    {"b", 16, 16, 16, 16},
    {"digits", 160, 16, 160, 16},
    {"kalo_icon", 32, 32, 64, 64},
};

TEST(IconStore, BuiltInImagesAtBothResolutions) {
  // The table holds the sizes of the built-in images; a PNG from the folder would bring its own
  // size and break the comparison.
  KaloTest::ScopedEnv noFolder("KALO_KFB_ICONS_FILES_PATH", nullptr);
  for (int twice : {0, 1}) {
    // Each scale needs a new store, since a store keeps the resolution of its first load.
    IconStore store;
    store.load(twice);
    for (const Size& s : kSizes) {
      const IconImage* icon = store.find(s.name);
      ASSERT_NE(icon, nullptr) << s.name;
      EXPECT_EQ(icon->width, twice ? s.w2 : s.w) << s.name;
      EXPECT_EQ(icon->height, twice ? s.h2 : s.h) << s.name;
      ASSERT_NE(icon->pixels, nullptr);
      // Artwork, not a blank: some pixel is opaque.
      bool opaque = false;
      // Alpha is the fourth byte of each pixel. The loop stops at the first opaque one.
      for (int i = 0; i < icon->width * icon->height && !opaque; i++) opaque = icon->pixels[i * 4 + 3] == 255;
      EXPECT_TRUE(opaque) << s.name;
    }
    EXPECT_EQ(store.find("nothing"), nullptr);
    EXPECT_EQ(store.find(nullptr), nullptr);
    // The first load decides.
    store.load(1 - twice);
    // The load above asked for the other scale, yet the width must still be that of the first: 360
    // after load(0) then load(1).
    EXPECT_EQ(store.find("toolbar")->width, twice ? 720 : 360);
  }
}

// Every cell of a toolbar strip shows its own command: its light glyph
// pixels differ from every other cell's, in every strip, at both sizes.
TEST(IconStore, EveryToolbarButtonHasAGlyphOfItsOwn) {
  KaloTest::ScopedEnv noFolder("KALO_KFB_ICONS_FILES_PATH", nullptr);
  for (int twice : {0, 1}) {
    IconStore store;
    store.load(twice);
    for (const char* strip :
         {"toolbar", "corrections", "stamp", "stamp_open", "render", "history", "history_settings"}) {
      SCOPED_TRACE(std::string(strip) + (twice ? " 2x" : ""));
      const IconImage* icon = store.find(strip);
      ASSERT_NE(icon, nullptr);
      // Cells are squares as high as the strip, so the count is the same at both scales: a toolbar
      // of 360 x 20 or 720 x 40 has 18 cells.
      const int cell = icon->height, cells = icon->width / cell;
      std::vector<std::vector<bool>> masks;
      for (int n = 0; n < cells; n++) {
        std::vector<bool> mask(std::size_t(cell) * std::size_t(cell));
        int lit = 0;
        for (int y = 0; y < cell; y++)
          for (int x = 0; x < cell; x++) {
            // Skips y full rows of the strip, then n cells and x pixels. With a width of 360 and
            // cells of 20, pixel (3, 1) of cell 2 is number 360 + 43 = 403, at byte 1612.
            const std::uint8_t* p =
                icon->pixels + (std::size_t(y) * std::size_t(icon->width) + std::size_t(n * cell + x)) * 4;
            // Only opaque, nearly white pixels count, so cells that differ just in their darker
            // background still compare as equal.
            const bool glyph = p[3] == 255 && p[0] > 230 && p[1] > 230 && p[2] > 230;
            mask[std::size_t(y) * std::size_t(cell) + std::size_t(x)] = glyph;
            lit += glyph;
          }
        // A strip of one cell, such as history_settings, has no other mask to differ from, so this
        // is its only check.
        EXPECT_GT(lit, 0) << "cell " << n;
        // Comparing with the earlier cells is enough to cover each pair once, because the mask is
        // added only afterwards.
        for (std::size_t k = 0; k < masks.size(); k++) EXPECT_NE(masks[k], mask) << "cells " << k << " and " << n;
        masks.push_back(mask);
      }
    }
  }
}

TEST(IconStore, APngInTheFolderReplacesItsIconAtItsOwnSize) {
  KaloTest::TempFolder dir;
  // The size differs from the built-in 720 x 40, and the three unequal colour values would reveal
  // swapped channels.
  writePng(dir.file("toolbar_2x.png"), 30, 7, 10, 200, 30);
  writePng(dir.file("toolbar.png"), 5, 5, 0, 0, 0);  // the normal size's: ignored at scale 2
  KaloTest::ScopedEnv folder("KALO_KFB_ICONS_FILES_PATH", dir.path.c_str());
  IconStore store;
  testing::internal::CaptureStderr();
  store.load(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const IconImage* icon = store.find("toolbar");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->width, 30);
  EXPECT_EQ(icon->height, 7);
  EXPECT_EQ(icon->pixels[0], 10);
  EXPECT_EQ(icon->pixels[1], 200);
  EXPECT_EQ(icon->pixels[2], 30);
  EXPECT_EQ(icon->pixels[3], 255);
  EXPECT_EQ(store.find("levels")->width, 128);  // no file: built in
}

TEST(IconStore, ACorruptPngIsReportedOnceAndTheBuiltInStays) {
  KaloTest::TempFolder dir;
  // The text starts with the valid eight-byte PNG signature, so a check of the signature alone
  // would not reject it.
  const std::string bad = dir.write("levels.png", "\x89PNG\r\n\x1a\n this is no picture");
  KaloTest::ScopedEnv folder("KALO_KFB_ICONS_FILES_PATH", dir.path.c_str());
  IconStore store;
  testing::internal::CaptureStderr();
  store.load(0);
  store.load(0);
  // Exact equality covers both loads: a second message from the repeated call would fail here.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error loading icon file: " + bad + "\n");
  EXPECT_EQ(store.find("levels")->width, 64);
  EXPECT_EQ(store.find("levels")->height, 16);
}

TEST(IconsImgBuffer, PixelsAsBytes) {
  IconsImgBuffer b;
  b.setSize(2, 1);
  ASSERT_EQ(b.allocate(), 1);
  EXPECT_EQ(b.data()[3], 255);  // opaque black to begin with
  // The packed value has alpha in its top byte, then red, green and blue. In memory the order is
  // red, green, blue, alpha: 11 22 33 80.
  b.setPixel8(0, 0, 0x80112233u);
  const float f[4] = {1.0f, 0.5f, -1.0f, 2.0f};
  // Floats are clamped to 0..1 and scaled to 255 with rounding: 0.5 gives 127.5 and so 128, -1
  // gives 0 and 2 gives 255.
  b.setPixel(1, 0, f);
  const std::uint8_t want[8] = {0x11, 0x22, 0x33, 0x80, 255, 128, 0, 255};
  for (int i = 0; i < 8; i++) EXPECT_EQ(b.data()[i], want[i]) << i;
  b.freePixels();
  EXPECT_EQ(b.data(), nullptr);
}

}  // namespace
