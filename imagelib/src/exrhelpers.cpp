#include "kimage/exrhelpers.h"

#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfThreading.h>
#include <ImfTiledRgbaFile.h>
#include <new>
#include <string>

#include "kimage/exrinputstream.h"
#include "kimage/imagelibcore.h"
#include "kimage/imageloaders.h"

namespace KImage {

bool RgbaArray::resize(int count) {
  pixels.freeMem();
  if (count < 0) return false;
  // PtrArray makes its own counter; only a failed allocation is told apart.
  try {
    pixels.create(count);
  } catch (const std::bad_alloc&) {
    pixels.freeMem();
    return false;
  }
  return pixels.get() != nullptr;
}

EXRChannelKinds describeEXRHeader(const Imf::Header& header, IMGINFO* info, KUtils::CharString* luminanceName) {
  initEXRLibrary();
  EXRChannelKinds k;
  bool color = false;
  int colorCount = 0;
  Imf::PixelType colorType = Imf::HALF, lumType = Imf::HALF;
  std::string names;
  for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
    const std::string n = it.name();
    if (n == "R" || n == "G" || n == "B") {
      colorCount++;
      color = true;
      colorType = it.channel().type;
      names += n;
    } else if (n == "A") {
      k.alpha = true;
    } else if (n == "Y") {
      k.luminance = true;
      lumType = it.channel().type;
      names += "Y";
    }
  }
  if (colorCount == 1 && !k.luminance) {
    color = false;
    k.luminance = true;
    lumType = colorType;
  }
  if (color) k.luminance = false;
  k.half = (k.luminance ? lumType : colorType) == Imf::HALF;
  k.channels = (k.luminance ? 1 : 3) + (k.alpha ? 1 : 0);
  if (info) {
    const Imath::Box2i& d = header.dataWindow();
    const Imath::Box2i& v = header.displayWindow();
    info->width = d.max.x - d.min.x + 1;
    info->height = d.max.y - d.min.y + 1;
    info->channels = k.channels;
    info->bitsPerPixel = (k.half ? 16 : 32) * k.channels;
    info->dataWindow[0] = d.min.x;
    info->dataWindow[1] = d.min.y;
    info->dataWindow[2] = info->width;
    info->dataWindow[3] = info->height;
    info->displayWindow[0] = v.min.x;
    info->displayWindow[1] = v.min.y;
    // The display window has a size of its own: a crop or an overscan
    // places the data window inside or around it.
    info->displayWindow[2] = v.max.x - v.min.x + 1;
    info->displayWindow[3] = v.max.y - v.min.y + 1;
    if (k.luminance && luminanceName) *luminanceName = KUtils::CharString(names.c_str());
  }
  return k;
}

namespace {
// Scan lines in one chunk of each compression.
std::int64_t linesPerChunk(Imf::Compression c) {
  switch (c) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION: return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION: return 32;
    case Imf::DWAB_COMPRESSION: return 256;
    default: return 1;
  }
}
}  // namespace

void checkEXRLimits(const Imf::Header& header, std::int64_t fileSize) {
  const Imath::Box2i& d = header.dataWindow();
  const std::int64_t w = static_cast<std::int64_t>(d.max.x) - d.min.x + 1;
  const std::int64_t h = static_cast<std::int64_t>(d.max.y) - d.min.y + 1;
  if (!isLoadableImageSize(w, h))
    throw Iex::InputExc("A data window of " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixels exceeds the limit of " + std::to_string(maxImagePixels()) + " pixels.");
  // OpenEXR reads the table of chunk offsets, eight bytes a chunk, before
  // any pixel; an uncompressed file holds every byte of every pixel.
  std::int64_t chunks = 0;
  if (header.hasTileDescription()) {
    const Imf::TileDescription& t = header.tileDescription();
    if (t.xSize > 0 && t.ySize > 0) chunks = ((w + t.xSize - 1) / t.xSize) * ((h + t.ySize - 1) / t.ySize);
  } else {
    const std::int64_t rows = linesPerChunk(header.compression());
    chunks = (h + rows - 1) / rows;
  }
  std::int64_t needed = chunks * 8;
  if (header.compression() == Imf::NO_COMPRESSION) {
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
      const Imf::Channel& ch = c.channel();
      if (ch.xSampling < 1 || ch.ySampling < 1) continue;
      needed += (ch.type == Imf::HALF ? 2 : 4) * (w / ch.xSampling) * (h / ch.ySampling);
    }
  }
  if (fileSize >= 0 && needed > fileSize)
    throw Iex::InputExc("A data window of " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixels needs at least " + std::to_string(needed) + " bytes, the file holds " +
                        std::to_string(fileSize) + ".");
  // OpenEXR's lossless compressions pack at most about a thousand bytes
  // into one (deflate's limit; the others pack less), the DCT ones (one
  // coefficient an 8 x 8 block, then deflate) about 64 times that; reading
  // a chunk makes OpenEXR allocate and clear its whole width, so a few
  // hundred bytes claiming a window of gigabytes would cost seconds of
  // memory traffic.
  if (fileSize >= 0 && header.compression() != Imf::NO_COMPRESSION) {
    std::int64_t pixelBytes = 0;
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
      const Imf::Channel& ch = c.channel();
      if (ch.xSampling < 1 || ch.ySampling < 1) continue;
      pixelBytes += (ch.type == Imf::HALF ? 2 : 4) * (w / ch.xSampling + 1) * (h / ch.ySampling + 1);
    }
    const bool dct = header.compression() == Imf::DWAA_COMPRESSION || header.compression() == Imf::DWAB_COMPRESSION;
    const std::int64_t maxPackedRatio = dct ? std::int64_t{1} << 18 : 2048, slack = std::int64_t{1} << 20;
    if (pixelBytes > maxPackedRatio * fileSize + slack)
      throw Iex::InputExc("A data window of " + std::to_string(w) + " x " + std::to_string(h) + " pixels holds " +
                          std::to_string(pixelBytes) + " bytes, more than a file of " + std::to_string(fileSize) +
                          " bytes can hold compressed.");
  }
  if (!header.hasTileDescription()) return;
  const Imf::TileDescription& t = header.tileDescription();
  // Each side is bounded before any product, so none of them can overflow.
  const std::int64_t tx = t.xSize, ty = t.ySize;
  if (tx == 0 || ty == 0 || tx > (std::int64_t{1} << 24) || ty > (std::int64_t{1} << 24) ||
      tx * ty > (std::int64_t{1} << 24) || w * ty > (std::int64_t{1} << 26))
    throw Iex::InputExc("Tiles of " + std::to_string(t.xSize) + " x " + std::to_string(t.ySize) +
                        " pixels are not supported.");
}

void readEXRTiledLevel(const char* name, int level, RgbaArray& pixels, int& width, int& height) {
  initEXRLibrary();
  EXRInputStream stream(name);
  Imf::TiledRgbaInputFile file(stream, Imf::globalThreadCount());
  width = file.levelWidth(level);
  height = file.levelHeight(level);
  // A header may claim more than any array holds.
  const long long count = static_cast<long long>(width) * height;
  if (width < 0 || height < 0 || count > (1LL << 30) || !pixels.resize(static_cast<int>(count))) throw std::bad_alloc();
  const Imath::Box2i& d = file.dataWindow();
  Imf::Rgba* base = pixels.get() - d.min.x - static_cast<std::ptrdiff_t>(d.min.y) * width;
  file.setFrameBuffer(base, 1, static_cast<std::size_t>(width));
  file.readTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
}

}  // namespace KImage
