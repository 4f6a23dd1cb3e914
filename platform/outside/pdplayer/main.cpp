// kalopdplayer [--out DIR] --attach shm:/NAME [--attach shm:/NAME ...]
//
// Reads every named block the frame buffer shares: the header, the colour
// plane of 10-bit logarithmic codes and the alpha plane. With --out (which
// the frame buffer does not pass: a caller that wants the report starts the
// player through the launcher script of kalopdplayer/launcher.h, which puts
// it in front of the attach arguments) it writes DIR/NAME.png (colour
// decoded, alpha as the PNG's alpha) and appends one line per block to
// DIR/report.txt; without it, it only checks the blocks. A block that is
// missing, too small or whose header does not fit its size is reported and
// skipped. Exit code: 0 when every block was read, 1 otherwise, 2 for a bad
// command line.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kutils/byteorder.h"
#include "kutils/ipc.h"

namespace {

constexpr std::uint32_t kMagic = 0xFC7D001Au;
constexpr int kHeaderBytes = 108;

struct Block {
  std::uint32_t magic, headerSize, width, height, colorOffset, alphaOffset, kind;
  std::int32_t frame;
  std::vector<std::uint32_t> color;
  std::vector<unsigned char> alpha;
};

double decodeLog(int code) {
  const double v = (std::pow(10.0, (code - 685) / 300.0) - 0.0107977516232771) / 0.9892022483767229;
  return v < 0 ? 0 : v;
}

unsigned char toSrgb8(double v) {
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return static_cast<unsigned char>(std::lround(s * 255.0));
}

// The block's header first: its size tells how much to map.
bool readBlock(const std::string& name, Block& b, std::string& why) {
  std::uint64_t size = 0;
  {
    KUtils::SharedMemory head(name.c_str(), kHeaderBytes, 0);
    if (!head.isValid() || !head.getData()) {
      why = "cannot attach";
      return false;
    }
    const unsigned char* p = static_cast<const unsigned char*>(head.getData());
    b.magic = KUtils::loadLE32(p);
    b.headerSize = KUtils::loadLE32(p + 8);
    b.width = KUtils::loadLE32(p + 12);
    b.height = KUtils::loadLE32(p + 16);
    b.colorOffset = KUtils::loadLE32(p + 20);
    b.alphaOffset = KUtils::loadLE32(p + 24);
    b.frame = static_cast<std::int32_t>(KUtils::loadLE32(p + 32));
    b.kind = KUtils::loadLE32(p + 104);
    if (b.magic != kMagic || b.headerSize != kHeaderBytes) {
      why = "not an image block";
      return false;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(b.width) * b.height;
    size = kHeaderBytes + 5 * pixels;
    if (b.width > 65536 || b.height > 65536 || size > 0x7fffffff || b.colorOffset != kHeaderBytes ||
        b.alphaOffset != kHeaderBytes + 4 * pixels) {
      why = "header does not fit";
      return false;
    }
  }
  KUtils::SharedMemory whole(name.c_str(), static_cast<int>(size), 0);
  if (!whole.isValid() || !whole.getData() || whole.getSize() < static_cast<int>(size)) {
    why = "block smaller than its header says";
    return false;
  }
  const unsigned char* p = static_cast<const unsigned char*>(whole.getData());
  const std::size_t pixels = static_cast<std::size_t>(b.width) * b.height;
  b.color.resize(pixels);
  for (std::size_t i = 0; i < pixels; i++) b.color[i] = KUtils::loadLE32(p + b.colorOffset + 4 * i);
  b.alpha.assign(p + b.alphaOffset, p + b.alphaOffset + pixels);
  return true;
}

bool writePng(const std::string& path, const Block& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  std::vector<unsigned char> row(static_cast<std::size_t>(b.width) * 4);
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, b.width, b.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < b.height; y++) {
      for (std::uint32_t x = 0; x < b.width; x++) {
        const std::uint32_t w = b.color[static_cast<std::size_t>(y) * b.width + x];
        row[4 * x] = toSrgb8(decodeLog((w >> 22) & 1023));
        row[4 * x + 1] = toSrgb8(decodeLog((w >> 12) & 1023));
        row[4 * x + 2] = toSrgb8(decodeLog((w >> 2) & 1023));
        row[4 * x + 3] = b.alpha[static_cast<std::size_t>(y) * b.width + x];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::vector<std::string> names;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--attach" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v.rfind("shm:/", 0) != 0 || v.size() == 5) {
        std::fprintf(stderr, "kalopdplayer: not a shared-memory source: %s\n", v.c_str());
        return 2;
      }
      names.push_back(v.substr(5));
    } else {
      std::fprintf(stderr, "usage: kalopdplayer [--out DIR] --attach shm:/NAME ...\n");
      return 2;
    }
  }
  if (names.empty()) {
    std::fprintf(stderr, "usage: kalopdplayer [--out DIR] --attach shm:/NAME ...\n");
    return 2;
  }
  FILE* report = out.empty() ? nullptr : std::fopen((out + "/report.txt.part").c_str(), "w");
  int failures = 0;
  for (const std::string& name : names) {
    Block b;
    std::string why;
    if (!readBlock(name, b, why)) {
      std::fprintf(stderr, "kalopdplayer: %s: %s\n", name.c_str(), why.c_str());
      if (report) std::fprintf(report, "%s error %s\n", name.c_str(), why.c_str());
      failures++;
      continue;
    }
    if (report) {
      // The header, then the first pixel's three codes and alpha.
      const std::uint32_t w = b.color.empty() ? 0 : b.color[0];
      std::fprintf(report, "%s magic=%08X size=%ux%u frame=%d kind=%u first=%u,%u,%u alpha=%u\n", name.c_str(), b.magic,
                   b.width, b.height, b.frame, b.kind, (w >> 22) & 1023, (w >> 12) & 1023, (w >> 2) & 1023,
                   b.alpha.empty() ? 0u : b.alpha[0]);
      if (!writePng(out + "/" + name + ".png", b)) failures++;
    }
  }
  // The report appears whole or not at all: readers poll for it.
  if (report &&
      (std::fclose(report) != 0 || std::rename((out + "/report.txt.part").c_str(), (out + "/report.txt").c_str()) != 0))
    failures++;
  return failures ? 1 : 0;
}
