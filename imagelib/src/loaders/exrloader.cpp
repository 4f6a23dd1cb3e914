// OpenEXR images through the library: the header, the whole data window in
// chunks of rows, one level of a tiled file, and packed 8-bit pixels.
#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <ImfTiledRgbaFile.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "kimage/exrhelpers.h"
#include "kimage/exrinputstream.h"
#include "kimage/imagelibcore.h"
#include "kimage/imageloaders.h"

namespace KImage {

namespace {

KUtils::ErrorCode err(int code) { return KUtils::makeImgError(code); }

// OpenEXR's own words about the file, which name what is wrong with it.
KUtils::ErrorCode reportEXRFailure(const char* source, const std::exception& e) {
  // Out of memory arrives through the same handler as OpenEXR's own errors, since std::bad_alloc
  // is also a std::exception; the cast tells the two apart.
  if (dynamic_cast<const std::bad_alloc*>(&e))
    return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_MEMORY, "no memory for the image");
  return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_READ, "%s", e.what());
}

// The decoding buffer of one chunk of rows stays near this many bytes.
constexpr std::uint64_t kChunkBytes = 209715200;

// Decodes the data window chunk by chunk, copying each chunk to the target before the buffer is
// reused. The info is handed out before the size check, so a caller still learns the size of an
// image refused as too large.
KUtils::ErrorCode readEXRImage(Imf::InputFile& file, ImgBuffer& target, IMGINFO* out) {
  IMGINFO info;
  KUtils::CharString luminance;
  const EXRChannelKinds kinds = describeEXRHeader(file.header(), &info, &luminance);
  if (out) *out = info;
  const int width = info.width, height = info.height;
  KUtils::ErrorCode e = checkImageSize("LoadEXRFile", width, height);
  if (e.getHead()) return e;
  e = allocateImage("LoadEXRFile", target, width, height);
  if (e.getHead()) return e;
  // Below three channels a buffer pixel is two floats, grey and alpha; otherwise it is four, in
  // RGBA order.
  const bool mono = kinds.channels < 3;
  const int floats = mono ? 2 : 4;
  const std::size_t pixelBytes = sizeof(float) * floats;
  // The size check has already ruled out a zero width here. A 4096 pixel wide RGBA row takes 65536
  // bytes, which gives 3200 rows a chunk; the clamps keep the count between one row and the whole
  // height.
  std::uint64_t rowsPerChunk = kChunkBytes / (static_cast<std::uint64_t>(width) * pixelBytes);
  if (rowsPerChunk < 1) rowsPerChunk = 1;
  if (rowsPerChunk > static_cast<std::uint64_t>(height)) rowsPerChunk = static_cast<std::uint64_t>(height);
  // OpenEXR writes every slot of the chunk (missing channels get the
  // slice's fill), so the buffer is not cleared first.
  std::unique_ptr<float[]> buffer(new float[static_cast<std::size_t>(width) * rowsPerChunk * floats]);
  const Imath::Box2i& dw = file.header().dataWindow();
  const std::size_t yStride = pixelBytes * width;
  for (int r = 0; r < height; r += static_cast<int>(rowsPerChunk)) {
    // The data window need not start at 0: y0 counts in the file's coordinates, r in the target's.
    const int y0 = dw.min.y + r;
    // The last chunk may be shorter: 5000 rows at 3200 a chunk leave 1800. The sum is made in 64
    // bits so that it can't overflow near the top of the int range.
    const int y1 = std::min<std::int64_t>(y0 + static_cast<std::int64_t>(rowsPerChunk) - 1, dw.max.y);
    const Imath::V2i origin(dw.min.x, y0);
    const auto slice = [&](int index, double fill) {
      // With the origin given, pixel (dw.min.x, y0) lands at the start of the buffer; index
      // selects the float within each pixel.
      return Imf::Slice::Make(Imf::FLOAT, buffer.get() + index, origin, width, y1 - y0 + 1, pixelBytes, yStride, 1, 1,
                              fill);
    };
    Imf::FrameBuffer fb;
    KImage::insertPictureSlices(fb, mono, luminance.ptr() ? luminance.ptr() : "Y", slice);
    // Set again for every chunk, because the slices are built around that chunk's y0.
    file.setFrameBuffer(fb);
    file.readPixels(y0, y1);
    const float* p = buffer.get();
    for (int y = 0; y <= y1 - y0; y++) {
      for (int x = 0; x < width; x++, p += floats) {
        if (mono) {
          const float c[4] = {p[0], p[0], p[0], p[1]};
          target.setPixel(x, r + y, c);
        } else {
          target.setPixel(x, r + y, p);
        }
      }
    }
  }
  return {};
}

}  // namespace

KUtils::ErrorCode LoadEXRHeader(const char* name, IMGINFO* info) {
  if (info) *info = IMGINFO{};
  initEXRLibrary();
  try {
    EXRInputStream stream(name);
    // The file reads through the stream, so the stream is declared first and destroyed last.
    Imf::InputFile file(stream, Imf::globalThreadCount());
    describeEXRHeader(file.header(), info, nullptr);
  } catch (const std::exception& e) {
    return reportEXRFailure("LoadEXRHeader", e);
  }
  return {};
}

KUtils::ErrorCode LoadEXRFile(const char* name, ImgBuffer& target, IMGINFO* info) {
  initEXRLibrary();
  try {
    EXRInputStream stream(name);
    Imf::InputFile file(stream, Imf::globalThreadCount());
    return readEXRImage(file, target, info);
  } catch (const std::exception& e) {
    return reportEXRFailure("LoadEXRFile", e);
  }
}

// Unlike the other loaders here, this one leaves the info untouched when reading fails, and fills
// it before the target is allocated.
KUtils::ErrorCode LoadEXRTiledLevel(const char* name, ImgBuffer& target, IMGINFO* info, int level) {
  RgbaArray pixels;
  int width = 0, height = 0;
  try {
    readEXRTiledLevel(name, level, pixels, width, height);
  } catch (const std::exception& e) {
    return reportEXRFailure("LoadEXRTiledLevel", e);
  }
  if (info) {
    *info = IMGINFO{};
    info->width = width;
    info->height = height;
    info->bitsPerPixel = 32;
    info->channels = 4;
  }
  KUtils::ErrorCode e = allocateImage("LoadEXRTiledLevel", target, width, height);
  if (e.getHead()) return e;
  for (int y = 0; y < height; y++) {
    const Imf::Rgba* row = pixels.row(y, width);
    for (int x = 0; x < width; x++) {
      const float c[4] = {row[x].r, row[x].g, row[x].b, row[x].a};
      target.setPixel(x, y, c);
    }
  }
  return {};
}

// The caller's array must have room for width * height values of the data window; rows are packed
// without gaps, top row first.
KUtils::ErrorCode LoadEXRPackedFile(const char* name, std::uint32_t* pixels, IMGINFO* info) {
  if (info) *info = IMGINFO{};
  if (!pixels) return err(KUtils::IMGERR_MEMORY);
  initEXRLibrary();
  try {
    EXRInputStream stream(name);
    Imf::RgbaInputFile file(stream, Imf::globalThreadCount());
    IMGINFO local;
    // The size is needed below even when the caller wants no info.
    IMGINFO& d = info ? *info : local;
    describeEXRHeader(file.header(), &d, nullptr);
    const int width = d.width, height = d.height;
    if (!isLoadableImageSize(width, height)) return err(KUtils::IMGERR_MEMORY);
    RgbaArray rgba;
    if (!rgba.resize(width * height)) return err(KUtils::IMGERR_MEMORY);
    const Imath::Box2i& dw = file.dataWindow();
    // OpenEXR finds pixel (x, y) at base + x + y * width. For a window starting at (10, 20) and
    // 100 wide, base lies 2010 pixels before the array, so the first pixel falls on rgba[0].
    Imf::Rgba* base = rgba.get() - dw.min.x - static_cast<std::ptrdiff_t>(dw.min.y) * width;
    file.setFrameBuffer(base, 1, static_cast<std::size_t>(width));
    file.readPixels(dw.min.y, dw.max.y);
    const auto byte = [](float c) -> std::uint32_t {
      // 0.5 gives 128, while 1.0 gives 256 and is capped at 255. A NaN passes through min and max
      // unchanged, fails the comparison below and becomes 0.
      const float v = std::floor(std::min(std::max(c * 256.0f, 0.0f), 255.0f));
      return v >= 0.0f ? static_cast<std::uint32_t>(v) : 0u;
    };
    for (int i = 0; i < width * height; i++) {
      const Imf::Rgba& p = rgba[i];
      pixels[i] = byte(p.a) << 24 | byte(p.r) << 16 | byte(p.g) << 8 | byte(p.b);
    }
  } catch (const std::exception& e) {
    return reportEXRFailure("LoadEXRPackedFile", e);
  }
  return {};
}

}  // namespace KImage
