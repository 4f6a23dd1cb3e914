/*
 * Draws the built-in icon strips in memory, picks the normal or double size of each, and lets PNG
 * files from a folder named by an environment variable replace them. The first load builds the
 * entries, fills the name table and then tries the files; later calls change nothing, so the first
 * choice of size stays. The table holds bare pointers into the entries' vectors or replacement
 * buffers, so these must not be resized or freed while an image is in use. find does not load by
 * itself and gives null before load.
 */
#include "kfbwidgets/iconstore.h"

#include "iconglyphs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kimage/imageload.h"
#include "kutils/charstring.h"
#include "kutils/filepath.h"

namespace {

struct IconSize {
  const char* name;
  int w, h;    // normal size
  bool twice;  // has a double-size image
};

// Each width is a multiple of the height, because artwork uses the height as the side of a square
// cell: 240 / 12 makes 20 cells. Index and count also set the hue, so adding a row shifts the
// colours of other strips. The list in names must keep the same names and count.
constexpr IconSize kIcons[] = {
    {"corrections", 240, 12, true}, {"history", 120, 20, true},   {"history_settings", 20, 20, true},
    {"levels", 64, 16, true},       {"render", 40, 20, true},     {"rollout", 24, 12, true},
    {"stamp", 96, 12, true},        {"stamp_open", 24, 12, true}, {"toolbar", 360, 20, true},
    {"a", 16, 16, false},           {"b", 16, 16, false},         {"digits", 160, 16, false},
    {"kalo_icon", 32, 32, true},
};
constexpr int kIconCount = int(sizeof kIcons / sizeof kIcons[0]);

// A built-in block: int32 width, int32 height (little-endian), then the
// pixels. The artwork is our own: each icon of a strip a tile in the
// strip's hue with a light glyph of its command (a bar where the strip has
// no glyphs), on a transparent ground.
std::vector<std::uint8_t> artwork(int index, int w, int h) {
  const KFBIcons::StripGlyphs* glyphs = KFBIcons::glyphsOf(kIcons[index].name);
  // Zero filled, so the pixels skipped below stay fully transparent.
  std::vector<std::uint8_t> block(8 + std::size_t(w) * std::size_t(h) * 4, 0);
  for (int k = 0; k < 4; k++)
    block[std::size_t(k)] = std::uint8_t(w >> (8 * k)), block[4 + std::size_t(k)] = std::uint8_t(h >> (8 * k));
  const float hue = float(index) / float(kIconCount);
  const int cell = h;  // strips are rows of square icons
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      std::uint8_t* p = &block[8 + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
      const int cx = x % cell, n = x / cell;
      const float u = (float(cx) + 0.5f) / float(cell) - 0.5f, v = (float(y) + 0.5f) / float(h) - 0.5f;
      const float r = std::fmax(std::fabs(u), std::fabs(v));
      // In a 16-pixel cell, columns 0 and 15 lie about 0.47 from the centre and stay clear, while
      // columns 1 and 14 at about 0.41 belong to the tile.
      if (r > 0.42f) continue;  // transparent ground
      // Neighbouring tiles take the shades 0.55, 0.725 and 0.9 in turn.
      const float shade = 0.55f + 0.35f * float(n % 3) / 2.0f;
      bool glyph = std::fabs(v) < 0.08f + 0.04f * float(n % 2) && std::fabs(u) < 0.28f;
      if (glyphs && n < glyphs->count) {
        // The 7 x 7 mask over the tile's inside (0.34 of the cell each
        // way), each mask cell as many pixels as the size gives.
        const int gx = int(std::floor((u + 0.34f) / 0.68f * 7.0f)), gy = int(std::floor((v + 0.34f) / 0.68f * 7.0f));
        // The floor matters for tile pixels just left of or above the mask: column 1 of a 16-pixel
        // cell gives -0.68 and so -1, outside. A plain cast would give 0 and widen the mask's
        // first column and row.
        glyph = gx >= 0 && gx < 7 && gy >= 0 && gy < 7 && glyphs->glyphs[n].rows[gy][gx] == '#';
      }
      const float base[3] = {0.5f + 0.5f * std::cos(6.2831853f * hue),
                             0.5f + 0.5f * std::cos(6.2831853f * (hue + 0.33f)),
                             0.5f + 0.5f * std::cos(6.2831853f * (hue + 0.67f))};
      for (int c = 0; c < 3; c++) {
        const float value = glyph ? 0.95f : base[c] * shade;
        p[c] = std::uint8_t(std::fmin(255.0f, value * 255.0f));
      }
      p[3] = 255;
    }
  return block;
}

}  // namespace

// ---- IconsImgBuffer

IconsImgBuffer::~IconsImgBuffer() { freePixels(); }

// Sets the size alone; allocate has to follow before pixels are written, because the bounds check
// in setPixel8 uses the new size.
void IconsImgBuffer::setSize(int w, int h) {
  width = w;
  height = h;
}

// Drops the old pixels first, so after a failure the buffer is empty and data from before is gone.
// The product is taken in 64 bits, where two large ints cannot overflow, and is limited to 2^26
// pixels, or 256 MiB.
int IconsImgBuffer::allocate() {
  freePixels();
  if (width <= 0 || height <= 0 || (long long)width * height > (1LL << 26)) return 0;
  const std::size_t n = std::size_t(width) * std::size_t(height);
  pixels = new (std::nothrow) std::uint8_t[n * 4];
  if (!pixels) return 0;
  for (std::size_t i = 0; i < n; i++)
    pixels[i * 4] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = 0, pixels[i * 4 + 3] = 255;
  return 1;
}

void IconsImgBuffer::freePixels() {
  delete[] pixels;
  pixels = nullptr;
}

// Stores the bytes in the order R, G, B, A: 0x80FF4000 becomes FF 40 00 80. Pixels outside the
// image are ignored.
void IconsImgBuffer::setPixel8(int x, int y, std::uint32_t argb) {
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return;
  std::uint8_t* p = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
  p[0] = std::uint8_t(argb >> 16), p[1] = std::uint8_t(argb >> 8), p[2] = std::uint8_t(argb),
  p[3] = std::uint8_t(argb >> 24);
}

void IconsImgBuffer::setPixel(int x, int y, const float rgba[4]) {
  std::uint32_t c[4];
  for (int k = 0; k < 4; k++) {
    // 0.5 gives 128, and 1.0 gives 256, cut to 255; fmax turns a NaN into 0.
    const float v = std::fmin(std::fmax(rgba[k] * 256.0f, 0.0f), 255.0f);
    c[k] = std::uint32_t(v == v ? v : 0.0f);
  }
  setPixel8(x, y, c[3] << 24 | c[0] << 16 | c[1] << 8 | c[2]);
}

// ---- IconStore

struct IconStore::Entry {
  const char* name;
  // Blocks as artwork builds them; twice stays empty for a strip without a double size.
  std::vector<std::uint8_t> normal, twice;
  // Owns the pixels of a file that took the place of the artwork.
  IconsImgBuffer replacement;
};

IconStore& IconStore::instance() {
  static IconStore store;
  return store;
}

IconStore::IconStore() = default;

IconStore::~IconStore() {
  for (Entry* e : entries) delete e;
}

const char* const* IconStore::names(int& count) {
  static const char* const kNames[] = {"corrections", "history", "history_settings", "levels",  "render",
                                       "rollout",     "stamp",   "stamp_open",       "toolbar", "a",
                                       "b",           "digits",  "kalo_icon"};
  count = kIconCount;
  return kNames;
}

void IconStore::load(int useDoubleSize) {
  if (entries.empty())
    for (int i = 0; i < kIconCount; i++) {
      auto* e = new Entry();
      e->name = kIcons[i].name;
      e->normal = artwork(i, kIcons[i].w, kIcons[i].h);
      if (kIcons[i].twice) e->twice = artwork(i, kIcons[i].w * 2, kIcons[i].h * 2);
      entries.push_back(e);
    }
  if (loaded) return;
  loaded = 1;
  // Exactly 1 asks for the double size; a strip without one falls back to its normal block.
  const bool twice = useDoubleSize == 1;
  for (Entry* e : entries) {
    const std::vector<std::uint8_t>& block = twice && !e->twice.empty() ? e->twice : e->normal;
    IconImage image;
    std::memcpy(&image.width, block.data(), 4);
    std::memcpy(&image.height, block.data() + 4, 4);
    // Points past the 8 header bytes into the entry's vector. Entries are allocated one by one and
    // their blocks are not touched again, so the pointer holds until the store is destroyed.
    image.pixels = block.data() + 8;
    byName.findOrInsert(e->name, image)->value = image;
  }
  const char* folder = std::getenv("KALO_KFB_ICONS_FILES_PATH");
  if (!folder) return;
  for (Entry* e : entries) {
    // With the double size chosen the suffix applies to every strip, even one with a single
    // built-in size: digits_2x.png.
    const std::string file = std::string(e->name) + (twice ? "_2x" : "") + ".png";
    const KUtils::CharString path = KUtils::joinPath(folder, file.c_str());
    if (!path.ptr() || !KUtils::fileExists(path.ptr())) continue;
    IMGINFO info;
    const KUtils::ErrorCode err = KImage::LoadImageFile(path.ptr(), e->replacement, &info);
    // After a failed load the table still points to the built-in image, so a bad file costs a
    // message but no icon.
    if (err.getCode() != 0 || err.getHead() || !e->replacement.data()) {
      std::fprintf(stderr, "Error loading icon file: %s\n", path.ptr());
      continue;
    }
    // The file's own width and height are taken over. The name is sure to be found, since the loop
    // above inserted each entry.
    byName.find(e->name)->value = {e->replacement.data(), e->replacement.getWidth(), e->replacement.getHeight()};
  }
}

const IconImage* IconStore::find(const char* name) {
  if (!name) return nullptr;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : &it->value;
}
