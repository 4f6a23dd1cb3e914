// Every loader against damaged files: cut at every length, with headers that
// claim more than the file holds, and with bytes overwritten at random. Each
// gives an error or exactly the picture of the whole file, never a crash, a
// read outside the data or a silently wrong image (run under
// AddressSanitizer in the CI).
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <gtest/gtest.h>
#include <half.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <tuple>

#include "imagefile_support.h"
#include "kimage/imageload.h"
#include "kimage/imageloaders.h"
#include "kimage/rgbe.h"
#include "kimage/tiffdecode.h"
#include "kimage/tileloaders.h"
#include "loader_fixtures.h"
#include "psd_fixtures.h"

using namespace KImage;
using imagetest::Bytes;
using imagetest::RecordingBuffer;

namespace {

struct Loaded {
  int code = -1;
  std::vector<float> pixels;
};

using Loader = std::function<KUtils::ErrorCode(const char*, ImgBuffer&)>;

Loaded loadBytes(const Bytes& b, const char* name, const Loader& load) {
  const std::string path = imagetest::tempPath(name);
  imagetest::writeFile(path, b);
  RecordingBuffer img;
  Loaded l;
  l.code = load(path.c_str(), img).getCode();
  if (l.code == 0) l.pixels = img.pixels;
  unlink(path.c_str());
  return l;
}

Bytes readBack(const std::function<void(const std::string&)>& write) {
  const std::string path = imagetest::tempPath("fixture");
  write(path);
  Bytes b = imagetest::readFile(path);
  unlink(path.c_str());
  return b;
}

Bytes exrFile(bool tiled) {
  return readBack([&](const std::string& path) {
    const int w = 24, h = 10;
    Imf::Header header(w, h);
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    header.channels().insert("G", Imf::Channel(Imf::FLOAT));
    header.compression() = Imf::ZIP_COMPRESSION;
    std::vector<half> r(static_cast<std::size_t>(w) * h);
    std::vector<float> g(r.size());
    for (std::size_t i = 0; i < r.size(); i++) r[i] = static_cast<float>(i % 11), g[i] = static_cast<float>(i) * 0.5f;
    Imf::FrameBuffer fb;
    fb.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(r.data()), sizeof(half), sizeof(half) * w));
    fb.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(g.data()), sizeof(float), sizeof(float) * w));
    if (tiled) {
      header.setTileDescription(Imf::TileDescription(8, 8, Imf::ONE_LEVEL));
      Imf::TiledOutputFile out(path.c_str(), header);
      out.setFrameBuffer(fb);
      out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
    } else {
      Imf::OutputFile out(path.c_str(), header);
      out.setFrameBuffer(fb);
      out.writePixels(h);
    }
  });
}

Bytes tiffFile() {
  return readBack([](const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 9);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    for (int y = 0; y < 9; y++) {
      unsigned char row[60];
      for (int i = 0; i < 60; i++) row[i] = static_cast<unsigned char>(i * 3 + y * 17);
      TIFFWriteScanline(t, row, static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(t);
  });
}

Bytes psdLayered() {
  psdfixtures::Document d;
  d.width = 6, d.height = 3;
  const psdfixtures::Rect all{0, 0, 3, 6};
  d.merged = {psdfixtures::flat(all, 1), psdfixtures::flat(all, 2), psdfixtures::flat(all, 3)};
  d.mergedCompression = 1;
  psdfixtures::Layer a = psdfixtures::solidLayer("A", {0, 0, 3, 4}, 10, 20, 30, 200);
  a.compression = 1;
  psdfixtures::Layer b = psdfixtures::solidLayer("B", {1, 1, 3, 6}, 90, 80, 70);
  b.compression = 2;
  b.key = "scrn";
  b.mask = true;
  b.maskRect = {1, 2, 2, 5};
  b.maskDefault = 255;
  b.channels.push_back({-2, psdfixtures::flat(b.maskRect, 40)});
  d.layers = {psdfixtures::groupEnd(), a, b, psdfixtures::groupLayer("G", "norm", 200)};
  return psdfixtures::psdBytes(d);
}

struct Fixture {
  const char* what;
  const char* name;
  Bytes file;
  Loader load;
};

std::vector<Fixture> fixtures() {
  const auto file = [](KUtils::ErrorCode (*f)(const char*, ImgBuffer&, IMGINFO*)) {
    return [f](const char* n, ImgBuffer& t) { return f(n, t, nullptr); };
  };
  const auto psd = [](const char* layer, const char* channel) {
    return [layer, channel](const char* n, ImgBuffer& t) { return LoadPSDFile(n, layer, channel, t, nullptr); };
  };
  using loaderfixtures::sampleAt;
  std::vector<Fixture> out;
  out.push_back({"png rgba", "d.png", loaderfixtures::pngBytes(17, 9, PNG_COLOR_TYPE_RGBA, 8), file(LoadPNGFile)});
  out.push_back(
      {"png palette", "d.png", loaderfixtures::pngBytes(17, 9, PNG_COLOR_TYPE_PALETTE, 4), file(LoadPNGFile)});
  out.push_back({"jpeg", "d.jpg",
                 loaderfixtures::jpegBytes(24, 16, 3, false,
                                           [](int x, int y, unsigned char* p) {
                                             p[0] = static_cast<unsigned char>(sampleAt(x, y, 0, 255));
                                             p[1] = static_cast<unsigned char>(sampleAt(x, y, 1, 255));
                                             p[2] = static_cast<unsigned char>(sampleAt(x, y, 2, 255));
                                           }),
                 file(LoadJPGFile)});
  out.push_back({"bmp 8", "d.bmp",
                 loaderfixtures::bmpBytes(13, 5, 8, {0x102030, 0x405060, 0x708090},
                                          [](int x, int y) { return static_cast<std::uint32_t>((x + y) % 3); }),
                 file(LoadBMPFile)});
  out.push_back(
      {"bmp 24", "d.bmp",
       loaderfixtures::bmpBytes(13, -5, 24, {}, [](int x, int y) { return static_cast<std::uint32_t>(x * 999 + y); }),
       file(LoadBMPFile)});
  {
    Bytes tga = loaderfixtures::tgaHeader(10, 9, 4, 24, 0x20);
    for (int i = 0; i < 12; i++) {
      tga.push_back(i % 2 ? 0x82 : 0x02);
      for (int k = 0; k < (i % 2 ? 3 : 9); k++) tga.push_back(static_cast<unsigned char>(i * 11 + k));
    }
    out.push_back({"tga run-length", "d.tga", tga, file(LoadTGAFile)});
  }
  {
    Bytes tga = loaderfixtures::tgaHeader(1, 5, 2, 8, 0x20, 4, 32);
    for (int i = 0; i < 16; i++) tga.push_back(static_cast<unsigned char>(i * 15));
    for (int i = 0; i < 10; i++) tga.push_back(static_cast<unsigned char>(i % 4));
    out.push_back({"tga colour-mapped", "d.tga", tga, file(LoadTGAFile)});
  }
  const auto sgiValue = [](int x, int y, int c) { return static_cast<unsigned>(x * 5 + y * 3 + c); };
  out.push_back({"sgi rle", "d.sgi", loaderfixtures::sgiBytes(30, 4, 4, 1, true, sgiValue), file(LoadSGIFile)});
  out.push_back(
      {"sgi verbatim 16", "d.sgi", loaderfixtures::sgiBytes(30, 4, 2, 2, false, sgiValue), file(LoadSGIFile)});
  out.push_back(
      {"pic", "d.pic", loaderfixtures::picBytes(7, 3, {{8, 0, 0xE0}, {8, 0, 0x10}}, sgiValue), file(LoadPICFile)});
  {
    std::vector<float> rgb(40 * 3 * 3);
    for (std::size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<float>(i % 9) * 0.3f;
    const Bytes hdr = imagetest::written([&](FILE* f) {
      WriteRGBEHeader(f, 40, 3, nullptr);
      WriteRGBEPixelsRLE(f, rgb.data(), 40, 3);
    });
    out.push_back({"hdr", "d.hdr", hdr, file(LoadHDRFile)});
  }
  out.push_back({"exr scan lines", "d.exr", exrFile(false), file(LoadEXRFile)});
  out.push_back({"exr tiles", "d.exr", exrFile(true), file(LoadEXRFile)});
  out.push_back({"tiff", "d.tif", tiffFile(), file(LoadTIFFile)});
  {
    psdfixtures::Document d;
    d.width = 5, d.height = 4, d.mergedCompression = 1;
    const psdfixtures::Rect all{0, 0, 4, 5};
    d.merged = {psdfixtures::flat(all, 9), psdfixtures::flat(all, 8), psdfixtures::flat(all, 7)};
    out.push_back({"psd composite", "d.psd", psdfixtures::psdBytes(d), psd(nullptr, nullptr)});
  }
  out.push_back({"psd layers", "d.psd", psdLayered(), psd("G", "Default")});
  // Through the entry point too: detection and the loaders it falls back to.
  out.push_back({"png by content", "d.dat", loaderfixtures::pngBytes(9, 4, PNG_COLOR_TYPE_GRAY, 8),
                 [](const char* n, ImgBuffer& t) { return LoadImageFile(n, t, nullptr); }});
  return out;
}

}  // namespace

TEST(LoaderDamage, CutAtEveryLengthGivesAnErrorOrTheWholePicture) {
  for (const Fixture& f : fixtures()) {
    const Loaded whole = loadBytes(f.file, f.name, f.load);
    ASSERT_EQ(whole.code, 0) << f.what;
    const std::size_t step = f.file.size() > 1500 ? f.file.size() / 700 : 1;
    int refused = 0;
    for (std::size_t n = 0; n < f.file.size(); n += step) {
      const Loaded cut = loadBytes(Bytes(f.file.begin(), f.file.begin() + static_cast<long>(n)), f.name, f.load);
      if (cut.code != 0) {
        refused++;
        continue;
      }
      // Only what follows the pixels (an end marker) may be missing.
      EXPECT_EQ(cut.pixels, whole.pixels) << f.what << " cut at " << n << " of " << f.file.size();
    }
    EXPECT_GT(refused, 0) << f.what;
  }
}

TEST(LoaderDamage, RandomBytesNeverReachOutsideTheData) {
  std::mt19937 rng(20261219);
  for (const Fixture& f : fixtures()) {
    for (int trial = 0; trial < 60; trial++) {
      Bytes b = f.file;
      const int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits; e++) {
        // Headers are where the lengths live: most edits go there.
        const std::size_t at = rng() % 2 ? rng() % std::min<std::size_t>(b.size(), 96) : rng() % b.size();
        b[at] = static_cast<unsigned char>(rng() % 3 == 0 ? 0xFF : rng());
      }
      // Whatever the result, the buffer only saw pixels inside its size
      // (it asserts that itself) and nothing was read outside the file.
      (void)loadBytes(b, f.name, f.load);
    }
  }
}

TEST(LoaderDamage, HeadersThatClaimTooMuch) {
  const auto load = [](const Bytes& b, const char* name, const Loader& l) { return loadBytes(b, name, l).code; };
  const auto file = [](KUtils::ErrorCode (*f)(const char*, ImgBuffer&, IMGINFO*)) {
    return Loader([f](const char* n, ImgBuffer& t) { return f(n, t, nullptr); });
  };
  // BMP: a palette of more than 256 colours, width and height beyond reason.
  {
    Bytes b = loaderfixtures::bmpBytes(4, 2, 8, {0, 0}, [](int, int) { return 0u; });
    Bytes many = b;
    loaderfixtures::put32LE(many, 46, 300);
    EXPECT_EQ(load(many, "a.bmp", file(LoadBMPFile)), 3);
    Bytes wide = b;
    loaderfixtures::put32LE(wide, 18, 0x7FFFFFFF);
    EXPECT_NE(load(wide, "a.bmp", file(LoadBMPFile)), 0);
    Bytes rle = b;
    loaderfixtures::put32LE(rle, 30, 1);
    EXPECT_EQ(load(rle, "a.bmp", file(LoadBMPFile)), 5);
  }
  // TGA: 32767 x 32767 pixels in a few bytes; a colour map that is not there.
  {
    Bytes b = loaderfixtures::tgaHeader(2, 32767, 32767, 24, 0x20);
    b.insert(b.end(), 30, 7);
    EXPECT_NE(load(b, "a.tga", file(LoadTGAFile)), 0);
    Bytes m = loaderfixtures::tgaHeader(1, 2, 1, 8, 0, 200, 24);
    EXPECT_EQ(load(m, "a.tga", file(LoadTGAFile)), 2);
    Bytes t = loaderfixtures::tgaHeader(5, 2, 1, 8, 0);
    t.insert(t.end(), 2, 0);
    EXPECT_EQ(load(t, "a.tga", file(LoadTGAFile)), 3);
  }
  // SGI: a run-length offset beyond the file; a row table cut short.
  {
    Bytes b = loaderfixtures::sgiBytes(8, 2, 1, 1, true, [](int, int, int) { return 5u; });
    Bytes off = b;
    loaderfixtures::put32LE(off, 512, 0xFFFFFF7F);
    EXPECT_EQ(load(off, "a.sgi", file(LoadSGIFile)), 2);
    Bytes big = b;
    big[6] = 0xFF, big[7] = 0xFF, big[8] = 0xFF, big[9] = 0xFF;
    EXPECT_NE(load(big, "a.sgi", file(LoadSGIFile)), 0);
    Bytes bpc = b;
    bpc[3] = 3;
    EXPECT_EQ(load(bpc, "a.sgi", file(LoadSGIFile)), 3);
  }
  // PIC: a packet chain that never ends; 65535 x 65535 pixels.
  {
    Bytes chain = loaderfixtures::picBytes(2, 1, {{8, 0, 0x80}}, [](int, int, int) { return 1u; });
    for (int i = 0; i < 40; i++) chain.insert(chain.begin() + 104, {1, 8, 0, 0x80});
    EXPECT_EQ(load(chain, "a.pic", file(LoadPICFile)), 3);
    Bytes big = loaderfixtures::picBytes(2, 1, {{8, 2, 0xF0}}, [](int, int, int) { return 1u; });
    big[92] = big[93] = big[94] = big[95] = 0xFF;
    EXPECT_EQ(load(big, "a.pic", file(LoadPICFile)), 2);
    // Uncompressed packets of no channel: rows of no bytes, a picture made
    // of nothing (a fuzz finding, 21568 x 25448 pixels from 199 bytes).
    Bytes empty = loaderfixtures::picBytes(2, 1, {{8, 0, 0x00}}, [](int, int, int) { return 1u; });
    empty[92] = 0x54, empty[93] = 0x40, empty[94] = 0x63, empty[95] = 0x68;
    EXPECT_EQ(load(empty, "a.pic", file(LoadPICFile)), 3);
  }
  // HDR: a size line of 2^30 x 2^30.
  {
    const std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1073741824 +X 1073741824\n";
    EXPECT_NE(load(Bytes(text.begin(), text.end()), "a.hdr", file(LoadHDRFile)), 0);
  }
  // EXR: tiles of 2^30 pixels a side would make OpenEXR's own buffers huge.
  {
    Bytes b = exrFile(true);
    const char key[] = "tiledesc";
    const auto at = std::search(b.begin(), b.end(), key, key + 8);
    ASSERT_NE(at, b.end());
    const std::size_t x = static_cast<std::size_t>(at - b.begin()) + 9 + 4;
    loaderfixtures::put32LE(b, x, 0x40000000);
    EXPECT_EQ(load(b, "a.exr", file(LoadEXRFile)), 2);
    EXPECT_EQ(load(b, "a.exr", [](const char* n, ImgBuffer& t) { return LoadEXRTiledLevel(n, t, nullptr, 0); }), 2);
  }
  // PSD: layer records and channel lengths that point beyond their section.
  {
    const Bytes good = psdLayered();
    const Loader group = [](const char* n, ImgBuffer& t) { return LoadPSDFile(n, "G", "Default", t, nullptr); };
    ASSERT_EQ(load(good, "a.psd", group), 0);
    // The layer section's length, just after the (empty) resources.
    const std::size_t at = 26 + 4 + 4;
    for (std::uint32_t v : {0xFFFFFFF0u, 0x7FFFFFFFu, 3u}) {
      Bytes b = good;
      psdfixtures::patch32(b, at, v);
      EXPECT_NE(load(b, "a.psd", group), 0) << v;
    }
    // The layer information's length and its layer count.
    for (std::uint32_t v : {0xFFFFFF00u, 0x100u}) {
      Bytes b = good;
      psdfixtures::patch32(b, at + 4, v);
      EXPECT_NE(load(b, "a.psd", group), 0) << v;
    }
    Bytes count = good;
    count[at + 8] = 0x7F, count[at + 9] = 0xFF;
    EXPECT_EQ(load(count, "a.psd", group), 2);
    // The first channel's length of the first layer record.
    Bytes channel = good;
    psdfixtures::patch32(channel, at + 10 + 16 + 2 + 2, 0x7FFFFFFF);
    EXPECT_EQ(load(channel, "a.psd", group), 2);
    // The first rectangle made huge.
    Bytes rect = good;
    psdfixtures::patch32(rect, at + 10 + 8, 0x7FFFFFFF);
    EXPECT_NE(load(rect, "a.psd", group), 0);
  }
}

TEST(LoaderDamage, FIFOsAndDevicesAreRefusedWithoutWaiting) {
  const std::string fifo = imagetest::tempPath("fifo.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const char* names[] = {fifo.c_str(), "/dev/zero"};
  for (const char* n : names) {
    RecordingBuffer img;
    EXPECT_NE(LoadImageFile(n, img, nullptr).getCode(), 0) << n;
    EXPECT_NE(LoadEXRFile(n, img, nullptr).getCode(), 0) << n;
    EXPECT_NE(LoadPSDFile(n, nullptr, nullptr, img, nullptr).getCode(), 0) << n;
    IMGINFO info;
    EXPECT_NE(LoadImageHeader(n, &info).getCode(), 0) << n;
    EXRTileLoaderParams exr;
    exr.fileName = n;
    exr.channels = 4;
    EXPECT_NE(exr.loadTile(0, 0, 0, img).getCode(), 0) << n;
    TIFTileLoaderParams tif;
    EXPECT_NE(LoadTIFHeaderEx(n, tif).getCode(), 0) << n;
  }
  unlink(fifo.c_str());
}

namespace {
// Read calls this process has made (/proc/self/io), or -1.
long long readCalls() {
  FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return -1;
  char line[128];
  long long n = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "syscr: %lld", &n) == 1) break;
  std::fclose(f);
  return n;
}
}  // namespace

// A JPEG marker whose length runs past the end of the file: the decoder
// skips to the end marker it is given in place of the missing bytes, once,
// instead of asking the file again for every two bytes of the length; and
// a JPEG cut inside its scan still gives its warning's error, the picture
// whole where only the end is missing.
TEST(LoaderDamage, AJPEGMarkerPastTheEndIsSkippedWithoutReadingOn) {
  const Bytes whole = loaderfixtures::jpegBytes(24, 16, 3, false, [](int x, int y, unsigned char* p) {
    p[0] = static_cast<unsigned char>(x * 9), p[1] = static_cast<unsigned char>(y * 13), p[2] = 40;
  });
  // SOI, then an APP1 marker of the longest length and 20 bytes of it.
  Bytes cut = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF};
  cut.resize(cut.size() + 20, 0x41);
  for (const auto& [what, bytes, loads] : {std::tuple{"a marker past the end", cut, false},
                                           {"the whole file", whole, true},
                                           {"cut in the scan", Bytes(whole.begin(), whole.end() - 40), false}}) {
    SCOPED_TRACE(what);
    const long long before = readCalls();
    ASSERT_GE(before, 0);
    const Loaded l =
        loadBytes(bytes, "marker.jpg", [](const char* path, ImgBuffer& b) { return LoadJPGFile(path, b, nullptr); });
    EXPECT_LT(readCalls() - before, 64);
    EXPECT_EQ(l.code == 0, loads) << l.code;
  }
}
