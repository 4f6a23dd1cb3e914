// kalo-test: threads LoaderLimits
// Headers that claim pictures of 30000 x 30000 and 60000 x 60000 pixels in
// files of a few hundred bytes, for every format the loaders read: each is
// refused with a message before the target is asked for its pixels, and no
// loader makes a buffer of the claimed size of its own. The address space
// is capped 256 MB above what the test holds when it starts (not under the
// sanitizers, which reserve their shadow memory up front), so a loader that
// still allocates for the claim fails the test instead of the machine.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <ImfTiledOutputFile.h>
#include <gtest/gtest.h>
#include <half.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "imagefile_support.h"
#include "kimage/imageload.h"
#include "kimage/imageloaders.h"
#include "kimage/rifile.h"
#include "kimage/rifilemt.h"
#include "kimage/tiffdecode.h"
#include "loader_fixtures.h"
#include "psd_fixtures.h"
#include "rawimage_support.h"

using namespace KImage;
using imagetest::Bytes;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr long long kCeiling = 256LL << 20;

long long residentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<long long>(resident) * sysconf(_SC_PAGESIZE);
}

long long mappedBytes() {
  long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
  std::fclose(f);
  return static_cast<long long>(pages) * sysconf(_SC_PAGESIZE);
}

// The resident peak since the last resetPeak (VmHWM; the kernel starts it
// again from the present size).
void resetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return;
  std::fputs("5", f);
  std::fclose(f);
}

long long peakResidentBytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) break;
  std::fclose(f);
  return kb * 1024;
}

// The address space capped at what is mapped now plus `extra`, for the
// scope; the old limit comes back after it.
class AddressCeiling {
 public:
  explicit AddressCeiling(long long extra) {
    getrlimit(RLIMIT_AS, &old);
    if (kSanitized) return;
    rlimit capped = old;
    capped.rlim_cur = static_cast<rlim_t>(mappedBytes() + extra);
    if (old.rlim_max != RLIM_INFINITY && capped.rlim_cur > old.rlim_max) capped.rlim_cur = old.rlim_max;
    active = setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~AddressCeiling() {
    if (active) setrlimit(RLIMIT_AS, &old);
  }
  AddressCeiling(const AddressCeiling&) = delete;
  AddressCeiling& operator=(const AddressCeiling&) = delete;

 private:
  rlimit old{};
  bool active = false;
};

// Records the size it is given and whether its pixels were asked for; it
// holds nothing and refuses every allocation above a test's size, so a
// loader that reaches it with the claimed size is caught.
class ClaimBuffer : public ImgBuffer {
 public:
  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  int allocate() override {
    allocations++;
    return static_cast<long long>(width) * height <= 4096 ? 1 : 0;
  }
  void freePixels() override {}
  void setPixel8(int, int, std::uint32_t) override {}
  void setPixel(int, int, const float*) override {}
  int width = 0, height = 0, allocations = 0;
};

void putBE32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; k++) b[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}
void putBE16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<unsigned char>(v >> 8);
  b[at + 1] = static_cast<unsigned char>(v);
}
void pushBE32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  putBE32(b, b.size() - 4, v);
}

Bytes fileBytes(const std::function<void(const std::string&)>& write) {
  const std::string path = imagetest::tempPath("claim_src");
  write(path);
  Bytes b = imagetest::readFile(path);
  unlink(path.c_str());
  return b;
}

// PNG: IHDR of the size (RGB, 8 bits, CRC made good), one small IDAT.
Bytes pngClaim(std::uint32_t side) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&](const char* type, const Bytes& data) {
    pushBE32(b, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    b.insert(b.end(), typed.begin(), typed.end());
    pushBE32(b, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  Bytes ihdr(13, 0);
  putBE32(ihdr, 0, side);
  putBE32(ihdr, 4, side);
  ihdr[8] = 8, ihdr[9] = 2;
  chunk("IHDR", ihdr);
  Bytes row(64, 0);
  Bytes packed(128);
  uLongf n = static_cast<uLongf>(packed.size());
  compress(packed.data(), &n, row.data(), static_cast<uLong>(row.size()));
  packed.resize(n);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return b;
}

// JPEG: a 16 x 16 baseline picture whose frame header claims the size.
Bytes jpegClaim(unsigned side) {
  Bytes b = loaderfixtures::jpegBytes(16, 16, 3, false, [](int x, int y, unsigned char* p) {
    p[0] = static_cast<unsigned char>(x * 9), p[1] = static_cast<unsigned char>(y * 5), p[2] = 77;
  });
  for (std::size_t i = 2; i + 9 < b.size(); i++)
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      putBE16(b, i + 5, side);
      putBE16(b, i + 7, side);
      break;
    }
  return b;
}

Bytes exrClaim(int side, bool tiled, Imf::Compression compression) {
  Bytes b = fileBytes([&](const std::string& path) {
    const int w = 8, h = 8;
    Imf::Header header(w, h);
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    header.compression() = compression;
    std::vector<half> r(static_cast<std::size_t>(w) * h, half(0.5f));
    Imf::FrameBuffer fb;
    fb.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(r.data()), sizeof(half), sizeof(half) * w));
    if (tiled) {
      header.setTileDescription(Imf::TileDescription(8, 8, Imf::ONE_LEVEL));
      Imf::TiledOutputFile out(path.c_str(), header);
      out.setFrameBuffer(fb);
      out.writeTiles(0, 0, 0, 0);
    } else {
      Imf::OutputFile out(path.c_str(), header);
      out.setFrameBuffer(fb);
      out.writePixels(h);
    }
  });
  // Both windows' maximum corner: name, "box2i", size, then four ints.
  for (const char* key : {"dataWindow", "displayWindow"}) {
    const auto at = std::search(b.begin(), b.end(), key, key + std::strlen(key) + 1);
    const std::size_t values = static_cast<std::size_t>(at - b.begin()) + std::strlen(key) + 1 + 6 + 4;
    loaderfixtures::put32LE(b, values + 8, static_cast<std::uint32_t>(side - 1));
    loaderfixtures::put32LE(b, values + 12, static_cast<std::uint32_t>(side - 1));
  }
  return b;
}

// TIFF through libtiff: the directory claims the size, the first strip or
// tile holds a few bytes, the rest are empty. Two samples per pixel go
// through the RGBA interface.
Bytes tiffClaim(std::uint32_t side, int compression, bool tiled, int samples) {
  return fileBytes([&](const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (samples == 2) {
      const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    unsigned char data[16] = {0x78, 0x9C, 0x63, 0x60, 0, 0, 0, 1};
    if (tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 2048);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 2048);
      TIFFWriteRawTile(t, 0, data, sizeof data);
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, side);
      TIFFWriteRawStrip(t, 0, data, sizeof data);
    }
    TIFFClose(t);
  });
}

Bytes ddsClaim(std::uint32_t side, bool dxt1) {
  Bytes b(128 + 64, 0);
  std::memcpy(b.data(), "DDS ", 4);
  loaderfixtures::put32LE(b, 4, 124);
  loaderfixtures::put32LE(b, 8, 0x1007);
  loaderfixtures::put32LE(b, 12, side);
  loaderfixtures::put32LE(b, 16, side);
  loaderfixtures::put32LE(b, 76, 32);
  if (dxt1) {
    loaderfixtures::put32LE(b, 80, 0x4);
    std::memcpy(&b[84], "DXT1", 4);
  } else {
    loaderfixtures::put32LE(b, 80, 0x41);
    loaderfixtures::put32LE(b, 88, 32);
    const std::uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    for (int k = 0; k < 4; k++) loaderfixtures::put32LE(b, 92 + 4 * k, masks[k]);
  }
  return b;
}

Bytes psdClaim(std::uint32_t side) {
  psdfixtures::Document d;
  d.width = 2;
  d.height = 1;
  d.merged = {psdfixtures::flat({0, 0, 1, 2}, 10), psdfixtures::flat({0, 0, 1, 2}, 20),
              psdfixtures::flat({0, 0, 1, 2}, 30)};
  Bytes b = psdfixtures::psdBytes(d);
  putBE32(b, 14, side);
  putBE32(b, 18, side);
  return b;
}

struct Claim {
  std::string what, ext;
  Bytes bytes;
};

std::vector<Claim> claims(std::uint32_t side) {
  const int s = static_cast<int>(side);
  std::vector<Claim> out;
  out.push_back({"png", "png", pngClaim(side)});
  out.push_back({"jpeg", "jpg", jpegClaim(side)});
  {
    Bytes b = loaderfixtures::bmpBytes(2, 2, 24, {}, [](int, int) { return 0xFF102030u; });
    loaderfixtures::put32LE(b, 18, side);
    loaderfixtures::put32LE(b, 22, side);
    out.push_back({"bmp", "bmp", b});
  }
  for (int type : {2, 10}) {
    Bytes b = loaderfixtures::tgaHeader(type, s, s, 24, 0);
    b.insert(b.end(), 64, 0x11);
    out.push_back({type == 2 ? "tga" : "tga rle", "tga", b});
  }
  for (bool rle : {false, true}) {
    Bytes b = loaderfixtures::sgiBytes(2, 2, 3, 1, rle, [](int, int, int) { return 7u; });
    putBE16(b, 6, side);
    putBE16(b, 8, side);
    out.push_back({rle ? "sgi rle" : "sgi", "sgi", b});
  }
  {
    Bytes b = loaderfixtures::picBytes(2, 1, {{8, 2, 0xF0}}, [](int, int, int) { return 1u; });
    putBE16(b, 92, side);
    putBE16(b, 94, side);
    out.push_back({"pic", "pic", b});
  }
  {
    const std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(side) + " +X " +
                             std::to_string(side) + "\n" + std::string(64, '\x02');
    out.push_back({"hdr", "hdr", Bytes(text.begin(), text.end())});
  }
  out.push_back({"exr zip", "exr", exrClaim(s, false, Imf::ZIP_COMPRESSION)});
  out.push_back({"exr uncompressed", "exr", exrClaim(s, false, Imf::NO_COMPRESSION)});
  out.push_back({"exr tiled", "exr", exrClaim(s, true, Imf::ZIP_COMPRESSION)});
  out.push_back({"tiff", "tif", tiffClaim(side, COMPRESSION_NONE, false, 3)});
  out.push_back({"tiff deflate", "tif", tiffClaim(side, COMPRESSION_ADOBE_DEFLATE, false, 3)});
  out.push_back({"tiff lzw", "tif", tiffClaim(side, COMPRESSION_LZW, false, 1)});
  out.push_back({"tiff packbits", "tif", tiffClaim(side, COMPRESSION_PACKBITS, false, 1)});
  out.push_back({"tiff zstd", "tif", tiffClaim(side, COMPRESSION_ZSTD, false, 1)});
  out.push_back({"tiff lzma", "tif", tiffClaim(side, COMPRESSION_LZMA, false, 3)});
  out.push_back({"tiff tiled zstd", "tif", tiffClaim(side, COMPRESSION_ZSTD, true, 3)});
  out.push_back({"tiff rgba lzma", "tif", tiffClaim(side, COMPRESSION_LZMA, false, 2)});
  out.push_back({"tiff jpeg", "tif", tiffClaim(side, COMPRESSION_JPEG, false, 3)});
  out.push_back({"tiff tiled", "tif", tiffClaim(side, COMPRESSION_NONE, true, 3)});
  out.push_back({"tiff tiled deflate", "tif", tiffClaim(side, COMPRESSION_ADOBE_DEFLATE, true, 3)});
  out.push_back({"tiff rgba", "tif", tiffClaim(side, COMPRESSION_NONE, false, 2)});
  out.push_back({"tiff rgba deflate", "tif", tiffClaim(side, COMPRESSION_ADOBE_DEFLATE, false, 2)});
  out.push_back({"dds dxt1", "dds", ddsClaim(side, true)});
  out.push_back({"dds rgba", "dds", ddsClaim(side, false)});
  out.push_back({"psd", "psd", psdClaim(side)});
  return out;
}

// The header of a .klimg and one four-float channel tag of 8192 x 8192
// elements over a megabyte of payload that is no deflate stream.
Bytes klimgClaim() {
  const std::string path = rawtest::tempPath("claim_src.klimg");
  {
    RIFile f;
    f.Create(path.c_str(), nullptr);
    f.WriteHeader(32);
    f.WriteResolution(8192, 8192, 1.0f);
    f.Close();
  }
  Bytes b = rawtest::readFile(path);
  unlink(path.c_str());
  b.resize(32);
  rawtest::put32(b, 20, rawtest::le32(b, 20) | kFlagCompressed);
  const std::uint32_t payload = 1 << 20;
  Bytes tag(kTagHeaderSize, 0);
  rawtest::put32(tag, 0, kTagData4Float);
  rawtest::put32(tag, 4, kTagHeaderSize + payload);
  rawtest::put32(tag, 8 + 4 * 3, 8192);
  rawtest::put32(tag, 8 + 4 * 4, 8192);
  b.insert(b.end(), tag.begin(), tag.end());
  std::mt19937 random(5);
  for (std::uint32_t i = 0; i < payload; i++) b.push_back(static_cast<unsigned char>(random()));
  return b;
}

std::string messageOf(const KUtils::ErrorCode& e) {
  const KUtils::CharString s = e.getErrorString();
  return s.ptr() ? s.ptr() : "";
}

// The newest entry's own text, without its source.
std::string reasonOf(const KUtils::ErrorCode& e) { return e.getHead() ? e.getHead()->message : ""; }

}  // namespace

TEST(LoaderLimits, ClaimedSizesAreRefusedWithAMessageBeforeAnyAllocation) {
  for (std::uint32_t side : {30000u, 60000u}) {
    for (const Claim& c : claims(side)) {
      SCOPED_TRACE(c.what + " " + std::to_string(side));
      ASSERT_LT(c.bytes.size(), 64u * 1024) << "the fixture itself";
      const std::string path = imagetest::tempPath("claim." + c.ext);
      imagetest::writeFile(path, c.bytes);
      resetPeak();
      const long long before = residentBytes();
      ClaimBuffer target;
      IMGINFO info;
      KUtils::ErrorCode e;
      {
        AddressCeiling ceiling(kCeiling);
        e = LoadImageFile(path.c_str(), target, &info);
      }
      EXPECT_NE(e.getCode(), 0);
      EXPECT_NE(reasonOf(e), "") << messageOf(e);
      EXPECT_EQ(target.allocations, 0) << "the target was asked for " << target.width << " x " << target.height;
      EXPECT_LT(peakResidentBytes() - before, kCeiling);
      unlink(path.c_str());
    }
  }
}

// The bounds above are each codec's densest packing: a picture of one
// value, packed as tightly as the codec goes, is no claim and loads.
namespace {
// Takes the pixels without keeping them; counts those that are not black.
class Sink : public ImgBuffer {
 public:
  void setSize(int, int) override {}
  int allocate() override { return 1; }
  void freePixels() override {}
  void setPixel8(int, int, std::uint32_t p) override { lit += (p & 0xFFFFFFu) != 0; }
  void setPixel(int, int, const float* c) override { lit += c[0] != 0.0f || c[1] != 0.0f || c[2] != 0.0f; }
  long long lit = 0;
};
}  // namespace

TEST(LoaderLimits, TheDensestFileOfEachTIFFCodecLoads) {
  const std::uint32_t w = 8192, h = 4096;
  struct Codec {
    const char* what;
    int compression;
  } codecs[] = {{"deflate", COMPRESSION_ADOBE_DEFLATE},
                {"lzw", COMPRESSION_LZW},
                {"packbits", COMPRESSION_PACKBITS},
                {"zstd", COMPRESSION_ZSTD},
                {"lzma", COMPRESSION_LZMA}};
  for (const Codec& c : codecs) {
    SCOPED_TRACE(c.what);
    const std::string path = imagetest::tempPath("dense.tif");
    {
      TIFF* t = TIFFOpen(path.c_str(), "w");
      ASSERT_NE(t, nullptr);
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
      if (c.compression == COMPRESSION_ZSTD) TIFFSetField(t, TIFFTAG_ZSTD_LEVEL, 19);
      if (c.compression == COMPRESSION_LZMA) TIFFSetField(t, TIFFTAG_LZMAPRESET, 9);
      if (c.compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(t, TIFFTAG_ZIPQUALITY, 9);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
      std::vector<unsigned char> black(static_cast<std::size_t>(w) * h, 0);
      ASSERT_GT(TIFFWriteEncodedStrip(t, 0, black.data(), static_cast<tmsize_t>(black.size())), 0);
      TIFFClose(t);
    }
    Sink target;
    IMGINFO info;
    const KUtils::ErrorCode e = LoadImageFile(path.c_str(), target, &info);
    EXPECT_EQ(e.getCode(), 0) << messageOf(e);
    EXPECT_EQ(info.width, static_cast<int>(w));
    EXPECT_EQ(target.lit, 0);
    unlink(path.c_str());
  }
}

// The EXR counterpart: a constant picture packed by each of OpenEXR's
// compressions loads (the bound on how much a file can hold packed is no
// tighter than the densest codec), while a few hundred bytes that claim a
// data window of gigabytes are refused before OpenEXR reads a line.
TEST(LoaderLimits, TheDensestFileOfEachEXRCompressionLoads) {
  const int w = 4096, h = 1024;
  const Imf::Compression compressions[] = {Imf::RLE_COMPRESSION,  Imf::ZIPS_COMPRESSION,  Imf::ZIP_COMPRESSION,
                                           Imf::PIZ_COMPRESSION,  Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION,
                                           Imf::B44A_COMPRESSION, Imf::DWAA_COMPRESSION,  Imf::DWAB_COMPRESSION};
  std::vector<half> black(static_cast<std::size_t>(w) * h, half(0.0f));
  for (Imf::Compression compression : compressions) {
    SCOPED_TRACE(int(compression));
    const std::string path = imagetest::tempPath("dense.exr");
    {
      Imf::Header header(w, h);
      header.compression() = compression;
      Imf::FrameBuffer fb;
      for (const char* n : {"R", "G", "B", "A"}) {
        header.channels().insert(n, Imf::Channel(Imf::HALF));
        fb.insert(n, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(black.data()), sizeof(half), sizeof(half) * w));
      }
      Imf::OutputFile out(path.c_str(), header);
      out.setFrameBuffer(fb);
      out.writePixels(h);
    }
    Sink target;
    IMGINFO info;
    const KUtils::ErrorCode e = LoadImageFile(path.c_str(), target, &info);
    EXPECT_EQ(e.getCode(), 0) << messageOf(e);
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(target.lit, 0);
    unlink(path.c_str());
  }
  // A 16 x 4 file whose data window is patched to 721 921 pixels wide.
  Bytes b = fileBytes([](const std::string& path) {
    Imf::Header header(16, 4);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    std::vector<half> r(64, half(0.5f));
    Imf::FrameBuffer fb;
    fb.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(r.data()), sizeof(half), sizeof(half) * 16));
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(4);
  });
  const char key[] = "dataWindow";
  const auto at = std::search(b.begin(), b.end(), key, key + sizeof key);
  ASSERT_NE(at, b.end());
  const std::size_t values = static_cast<std::size_t>(at - b.begin()) + sizeof key + 6 + 4;
  loaderfixtures::put32LE(b, values, static_cast<std::uint32_t>(-360000));
  loaderfixtures::put32LE(b, values + 8, 361920u);
  const std::string path = imagetest::tempPath("wide.exr");
  imagetest::writeFile(path, b);
  Sink target;
  IMGINFO info;
  const KUtils::ErrorCode e = LoadImageFile(path.c_str(), target, &info);
  EXPECT_NE(e.getCode(), 0);
  EXPECT_NE(messageOf(e).find("can hold compressed"), std::string::npos) << messageOf(e);
  unlink(path.c_str());
}

TEST(LoaderLimits, TheCallersLimitDecides) {
  // A 64 x 64 PNG loads under the default, and not under a limit of 4095
  // pixels; the default comes back for figures below 1.
  const Bytes png = loaderfixtures::pngBytes(64, 64, 2, 8);
  const std::string path = imagetest::tempPath("limit.png");
  imagetest::writeFile(path, png);
  EXPECT_EQ(maxImagePixels(), kDefaultMaxImagePixels);
  imagetest::RecordingBuffer a;
  EXPECT_EQ(LoadImageFile(path.c_str(), a, nullptr).getCode(), 0);
  setMaxImagePixels(4095);
  imagetest::RecordingBuffer b;
  const KUtils::ErrorCode e = LoadImageFile(path.c_str(), b, nullptr);
  EXPECT_EQ(e.getCode(), KUtils::IMGERR_MEMORY);
  EXPECT_NE(messageOf(e).find("64 x 64"), std::string::npos) << messageOf(e);
  EXPECT_FALSE(isLoadableImageSize(64, 64));
  EXPECT_TRUE(isLoadableImageSize(64, 63));
  setMaxImagePixels(4096);
  imagetest::RecordingBuffer c;
  EXPECT_EQ(LoadImageFile(path.c_str(), c, nullptr).getCode(), 0);
  setMaxImagePixels(0);
  EXPECT_EQ(maxImagePixels(), kDefaultMaxImagePixels);
  unlink(path.c_str());
}

TEST(LoaderLimits, AFailedAllocationIsAnErrorNotAnAbort) {
  // A target whose allocation throws, as a std::vector does when memory
  // runs out: the loaders report it and go on.
  class Throwing : public ImgBuffer {
   public:
    void setSize(int, int) override {}
    int allocate() override { throw std::bad_alloc(); }
    void freePixels() override {}
    void setPixel8(int, int, std::uint32_t) override {}
    void setPixel(int, int, const float*) override {}
  };
  const std::string path = imagetest::tempPath("throwing.png");
  imagetest::writeFile(path, loaderfixtures::pngBytes(8, 8, 2, 8));
  Throwing t;
  const KUtils::ErrorCode e = LoadImageFile(path.c_str(), t, nullptr);
  EXPECT_EQ(e.getCode(), KUtils::IMGERR_MEMORY);
  EXPECT_NE(messageOf(e).find("8 x 8"), std::string::npos) << messageOf(e);
  unlink(path.c_str());
}

TEST(LoaderLimits, AKlimgRegionOfItsClaimedSizeIsRefusedWithoutItsMemory) {
  const Bytes b = klimgClaim();
  const std::string path = rawtest::tempPath("claim.klimg");
  rawtest::writeFile(path, b);
  resetPeak();
  const long long before = residentBytes();
  int single = 0, threaded = 0;
  {
    AddressCeiling ceiling(kCeiling);
    RIFile f;
    ASSERT_FALSE(f.Open(path.c_str(), nullptr).getHead());
    rawtest::Recorder r;
    single = f.Read(&r);
    f.Close();
    RIFileMT mt(nullptr, 3);
    ASSERT_FALSE(mt.Open(path.c_str(), nullptr).getHead());
    rawtest::Recorder r2;
    threaded = mt.Read(&r2);
    mt.Close();
  }
  EXPECT_NE(single, 0);
  EXPECT_NE(threaded, 0);
  EXPECT_LT(peakResidentBytes() - before, kCeiling);
  unlink(path.c_str());
}

TEST(LoaderLimits, AnEXRStringAttributeLongerThanTheFileIsRefused) {
  // A 790-byte file whose comment declares 2 GB: OpenEXR would make and
  // fill a string of that length before finding the file too short.
  Bytes b = fileBytes([](const std::string& path) {
    Imf::Header header(4, 4);
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    header.insert("comments", Imf::StringAttribute(std::string(400, 'c')));
    std::vector<half> r(16, half(1.0f));
    Imf::FrameBuffer fb;
    fb.insert("R", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(r.data()), sizeof(half), sizeof(half) * 4));
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(4);
  });
  b.resize(790, 0);
  const char key[] = "comments\0string";
  const auto at = std::search(b.begin(), b.end(), key, key + sizeof key);
  ASSERT_NE(at, b.end());
  loaderfixtures::put32LE(b, static_cast<std::size_t>(at - b.begin()) + sizeof key, 0x7FFFFFF0u);
  const std::string path = imagetest::tempPath("attribute.exr");
  imagetest::writeFile(path, b);
  resetPeak();
  const long long before = residentBytes();
  for (int run = 0; run < 3; run++) {
    imagetest::RecordingBuffer img;
    IMGINFO info;
    KUtils::ErrorCode e;
    {
      AddressCeiling ceiling(kCeiling);
      e = run == 0   ? LoadEXRFile(path.c_str(), img, &info)
          : run == 1 ? LoadEXRHeader(path.c_str(), &info)
                     : LoadImageFile(path.c_str(), img, &info);
    }
    EXPECT_NE(e.getCode(), 0) << run;
    EXPECT_NE(messageOf(e).find("comments"), std::string::npos) << messageOf(e);
  }
  EXPECT_LT(peakResidentBytes() - before, 100LL << 20);
  unlink(path.c_str());
}

TEST(LoaderLimits, EXRAttributesAreFollowedAsOpenEXRReadsThem) {
  // A box2i declaring 16 + 15 bytes: OpenEXR reads its 16 and takes the
  // next 15 as the next attribute, a string of 2 GB; a walk by declared
  // sizes alone would skip them and find the header's end.
  Bytes b = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
  const auto text = [&](const char* t) { b.insert(b.end(), t, t + std::strlen(t) + 1); };
  const auto int32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; k++) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
  };
  text("a");
  text("box2i");
  int32(16 + 15);
  for (int k = 0; k < 16; k++) b.push_back(0);
  text("s");
  text("string");
  int32(0x7FFFFFF0u);
  b.push_back(0);
  b.resize(790, 0);
  const std::string path = imagetest::tempPath("hidden.exr");
  imagetest::writeFile(path, b);
  resetPeak();
  const long long before = residentBytes();
  IMGINFO info;
  KUtils::ErrorCode e;
  {
    AddressCeiling ceiling(kCeiling);
    e = LoadEXRHeader(path.c_str(), &info);
  }
  EXPECT_NE(e.getCode(), 0);
  EXPECT_NE(messageOf(e).find("\"s\""), std::string::npos) << messageOf(e);
  EXPECT_LT(peakResidentBytes() - before, 100LL << 20);
  // A preview of 2^32 - 1 pixels a side (a fuzz finding: the byte count
  // overflowed), and one of the file's own size.
  for (const std::uint32_t side : {0xFFFFFFFFu, 0xFEFF006Cu, 300u}) {
    Bytes p = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    const auto add = [&](const char* t) { p.insert(p.end(), t, t + std::strlen(t) + 1); };
    add("thumbnail");
    add("preview");
    for (std::uint32_t v : {8u, side, side})
      for (int k = 0; k < 4; k++) p.push_back(static_cast<unsigned char>(v >> (8 * k)));
    p.push_back(0);
    imagetest::writeFile(path, p);
    const KUtils::ErrorCode refused = LoadEXRHeader(path.c_str(), &info);
    EXPECT_NE(refused.getCode(), 0) << side;
    EXPECT_NE(messageOf(refused).find("\"thumbnail\""), std::string::npos) << messageOf(refused);
  }
  unlink(path.c_str());
}
