// Every reader of image files against files cut short, headers that claim
// more than any image holds, and random damage: each gives an error (or a
// well-formed image), never a crash, a hang or a read beyond its data.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <random>

#include "imagefile_support.h"
#include "kimage/ddsreader.h"
#include "kimage/imageformats.h"
#include "kimage/piccodec.h"
#include "kimage/rgbe.h"
#include "kimage/sgicodec.h"
#include "kimage/tiffdecode.h"
#include "kutils/byteorder.h"
#include "smalldds.h"
#include "smalltiff.h"

using namespace KImage;
using imagetest::Bytes;
using imagetest::MemFile;
using imagetest::RecordingBuffer;

namespace {

// The TIFF writer takes a path, so the bytes go through a temporary file that is removed before
// returning. A failed write is recorded as a test failure, but the function still returns whatever
// was read.
Bytes makeTIFF(int photometric, int samples, int bits, bool tiled) {
  const std::string path = imagetest::tempPath("damage_src.tif");
  EXPECT_TRUE(kalotest::writeSmallTIFF(path, {photometric, samples, bits, tiled}));
  Bytes b = imagetest::readFile(path);
  unlink(path.c_str());
  return b;
}

// Sets the value of a short or long tag of the first directory (a
// little-endian file as libtiff writes it here).
void patchTag(Bytes& b, int tag, std::uint32_t value) {
  // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. There a 2-byte count is
  // followed by 12-byte entries: tag at 0, type at 2, value count at 4, value at 8.
  const std::uint32_t ifd = KUtils::loadLE32(&b[4]);
  const int n = b[ifd] | b[ifd + 1] << 8;
  for (int i = 0; i < n; i++) {
    unsigned char* e = &b[ifd + 2 + 12 * i];
    if ((e[0] | e[1] << 8) != tag) continue;
    // The type must change before it is read below: a short field would cut 0x7FFFFFFF down to
    // 0xFFFF.
    if (tag == 256 || tag == 257) e[2] = 4, e[3] = 0;  // as a long, to hold any size
    const int type = e[2] | e[3] << 8;
    // A short fills only the low half of the 4-byte field, so 0x7FFFFFF0 stored here becomes
    // 0xFFF0.
    if (type == 3) {
      e[8] = value & 255;
      e[9] = (value >> 8) & 255;
    } else {
      KUtils::storeLE32(e + 8, value);
    }
    return;
  }
  ADD_FAILURE() << "no tag " << tag;
}

// Returns the loader's error code, 0 meaning success; the decoded pixels are dropped.
int loadTIFF(const Bytes& b) {
  const std::string path = imagetest::tempPath("damage.tif");
  imagetest::writeFile(path, b);
  RecordingBuffer img;
  IMGINFO info;
  const int code = LoadTIFFile(path.c_str(), img, &info).getCode();
  unlink(path.c_str());
  return code;
}

Bytes makeDDS(std::uint32_t fourCC, std::uint32_t flags, std::uint32_t bits, int payload) {
  return kalotest::smallDDS(fourCC, flags, bits, payload);
}

Bytes makeHDR(int width, int lines) {
  std::vector<float> rgb(static_cast<std::size_t>(width) * lines * 3);
  for (std::size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<float>(i % 13) * 0.25f;
  char* data = nullptr;
  std::size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  WriteRGBEHeader(f, width, lines, nullptr);
  WriteRGBEPixelsRLE(f, rgb.data(), width, lines);
  std::fclose(f);
  // The stream must be closed first, since open_memstream settles data and size only on a flush or
  // close. The buffer then belongs to the caller, hence the free below.
  Bytes b(data, data + size);
  std::free(data);
  return b;
}

int readHDR(const Bytes& b) {
  MemFile m(b);
  int w = 0, h = 0;
  if (ReadRGBEHeader(m.f, &w, &h, nullptr) != 0) return -1;
  // Holds a single row, not the image, so a header claiming 2000000 by 2000000 costs 24 MB here
  // and the first missing row ends the loop.
  std::vector<float> row(static_cast<std::size_t>(w) * 3);
  for (int y = 0; y < h; y++)
    if (ReadRGBEPixelsRLE(m.f, row.data(), w, 1, 0) != 0) return -1;
  return 0;
}

// Takes its argument by value, so the caller's bytes stay whole for the next length. Keep n below
// the size, because resize would otherwise pad with zeros.
Bytes cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

}  // namespace

TEST(DamagedImageFiles, TIFFCutAndOversized) {
  struct Source {
    const char* what;
    Bytes file;
  } sources[] = {
      {"grey strips", makeTIFF(PHOTOMETRIC_MINISBLACK, 1, 8, false)},
      {"rgb tiles", makeTIFF(PHOTOMETRIC_RGB, 3, 16, true)},
      {"palette strips", makeTIFF(PHOTOMETRIC_PALETTE, 1, 4, false)},
      {"grey and alpha (RGBA interface)", makeTIFF(PHOTOMETRIC_MINISBLACK, 2, 8, false)},
  };
  for (const Source& s : sources) {
    // The undamaged file has to load first, or the failures expected below would prove nothing.
    ASSERT_EQ(loadTIFF(s.file), 0) << s.what;
    // Steps by one up to length 16, then by about a sixteenth of the length (16, 18, 20), which
    // covers the header densely without writing a file for every length.
    for (std::size_t n = 0; n < s.file.size(); n += 1 + n / 16)
      EXPECT_NE(loadTIFF(cut(s.file, n)), 0) << s.what << " cut at " << n;
    struct Patch {
      const char* what;
      int tag;
      std::uint32_t value;
    } patches[] = {
        {"width beyond the data", 256, 60000},
        {"height beyond the data", 257, 60000},
        {"huge image", 256, 0x7FFFFFFF},
        {"huge bits", 258, 31},
        {"samples beyond the data", 277, 4},
        {"zero width", 256, 0},
        {"rows per strip zero", 278, 0},
        {"strip beyond the file", 273, 0x7FFFFFF0},
        {"strip byte count beyond the file", 279, 0x7FFFFFF0},
    };
    for (const Patch& p : patches) {
      Bytes b = s.file;
      const std::uint32_t ifd = KUtils::loadLE32(&b[4]);
      const int n = b[ifd] | b[ifd + 1] << 8;
      bool has = false;
      // Looks for the tag first because patchTag reports a missing one as a failure. A tiled TIFF,
      // for instance, keeps its data under tile tags instead of strip tags.
      for (int i = 0; i < n; i++) has |= (b[ifd + 2 + 12 * i] | b[ifd + 3 + 12 * i] << 8) == p.tag;
      if (!has) continue;
      patchTag(b, p.tag, p.value);
      // Either refused, or an image that lies inside what the file holds.
      const int code = loadTIFF(b);
      // Wrong dimensions or bit depth must be refused. For the other tags, returning from the
      // loader is enough.
      if (p.tag == 256 || p.tag == 257 || p.tag == 258) {
        EXPECT_NE(code, 0) << s.what << ": " << p.what;
      }
    }
  }
}

TEST(DamagedImageFiles, DDSCutAndOversized) {
  // Each payload describes 64 pixels where the size is plain: DXT1 uses 8 bytes and DXT5 16 per
  // 4x4 block, so 32 and 64 bytes are four blocks, and 256 bytes are 64 pixels of 32 bits.
  const Bytes sources[] = {makeDDS(0x31545844 /* DXT1 */, 4, 0, 32), makeDDS(0x35545844 /* DXT5 */, 4, 0, 64),
                           makeDDS(0, 0x41, 32, 256), makeDDS(113, 4, 0, 512), makeDDS(116, 4, 0, 1024)};
  for (const Bytes& s : sources) {
    RecordingBuffer ok;
    MemFile whole(s);
    ASSERT_EQ(readDDS(whole.f, &ok, nullptr), 0);
    for (std::size_t n = 0; n < s.size(); n++) {
      RecordingBuffer img;
      MemFile m(cut(s, n));
      EXPECT_EQ(readDDS(m.f, &img, nullptr), 2) << "cut at " << n;
    }
    for (std::uint32_t side : {0x10001u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      Bytes b = s;
      // Offset 16 is the width in a DDS file, after the magic, header size, flags and height.
      // 0xFFFFFFFF would be -1 if taken as signed.
      KUtils::storeLE32(&b[16], side);
      RecordingBuffer img;
      MemFile m(b);
      EXPECT_EQ(readDDS(m.f, &img, nullptr), 2) << side;
    }
  }
}

TEST(DamagedImageFiles, RadianceCutAndOversized) {
  // Radiance allows run-length scanlines only for widths from 8 to 32767, so these two widths lie
  // on either side of the lower limit.
  for (int width : {5, 40}) {
    const Bytes s = makeHDR(width, 3);
    ASSERT_EQ(readHDR(s), 0);
    for (std::size_t n = 0; n < s.size(); n++) EXPECT_EQ(readHDR(cut(s, n)), -1) << width << " cut at " << n;
  }
  const std::string header = "#?RGBE\n\n-Y 2000000 +X 2000000\n";
  EXPECT_EQ(readHDR(Bytes(header.begin(), header.end())), -1);
}

TEST(DamagedImageFiles, SGIAndPICRowsCut) {
  SGIHeader h;
  initSGIHeader(h, 12, 1, "cut");
  // Decodes to exactly 12 values: 0x85 copies five bytes, 0x05 repeats 9 five times, 0x82 copies
  // two. Losing even the last byte leaves the row short.
  const Bytes rle = {0x85, 1, 2, 3, 4, 5, 0x05, 9, 0x82, 7, 8};
  for (std::size_t n = 0; n < rle.size(); n++) {
    MemFile m(cut(rle, n));
    int v[12];
    EXPECT_EQ(readSGIRowRLE(m.f, h, 0, v), 0) << n;
  }
  // Fills exactly nine pixels: 0x02 announces three literal ones, and 0x85 (133 - 127) repeats the
  // next value six times.
  const Bytes pic = {0x02, 1, 2, 3, 0x85, 9};
  for (std::size_t n = 0; n < pic.size(); n++) {
    MemFile m(cut(pic, n));
    std::uint32_t px[9] = {};
    const int shift[1] = {0};
    EXPECT_THROW(readPICPacketRow({0, 8, 2, 0x20}, px, 9, m.f, shift, 1), KUtils::ImgErrorCode) << n;
  }
}

TEST(DamagedImageFiles, RandomDamageThroughEveryReader) {
  // The fixed seed makes each run produce the same damage, so a failure can be repeated.
  std::mt19937 rng(2024);
  const Bytes tiff = makeTIFF(PHOTOMETRIC_RGB, 3, 8, false);
  const Bytes tiled = makeTIFF(PHOTOMETRIC_MINISWHITE, 1, 16, true);
  const Bytes dds = makeDDS(0, 0x41, 32, 256);
  const Bytes hdr = makeHDR(40, 4);
  for (int round = 0; round < 150; round++) {
    // Works on a copy and overwrites one to six bytes; the input must not be empty because its
    // size is the divisor.
    auto damage = [&](Bytes b) {
      const int hits = 1 + static_cast<int>(rng() % 6);
      for (int i = 0; i < hits; i++) b[rng() % b.size()] = static_cast<unsigned char>(rng());
      return b;
    };
    // Results are ignored here and below: a hit in pixel data may leave a valid file, so only
    // crashes, hangs and RecordingBuffer's check for pixels outside the image count.
    loadTIFF(damage(tiff));
    loadTIFF(damage(tiled));
    RecordingBuffer img;
    MemFile d(damage(dds));
    readDDS(d.f, &img, nullptr);
    readHDR(damage(hdr));
    const Bytes junk = damage(Bytes(64, 0));
    detectImageTypeFromHeader(junk.data(), static_cast<int>(junk.size()));
  }
}
