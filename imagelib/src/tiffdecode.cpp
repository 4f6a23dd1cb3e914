#include "kimage/tiffdecode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <half.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/filestream.h"
#include "kimage/imageloaders.h"
#include "kutils/locks.h"

namespace KImage {

namespace {
// libtiff's last complaint on this thread: the reason a file is refused.
thread_local char lastTIFFMessage[256];

void keepTIFFError(thandle_t, const char* module, const char* format, va_list args) {
  char text[200];
  std::vsnprintf(text, sizeof text, format, args);
  std::snprintf(lastTIFFMessage, sizeof lastTIFFMessage, "%s%s%s", module ? module : "", module ? ": " : "", text);
}
}  // namespace

void initLibTIFF() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(keepTIFFError);
    TIFFSetWarningHandlerExt(nullptr);
  });
}

const char* lastTIFFError() { return lastTIFFMessage; }
void clearTIFFError() { lastTIFFMessage[0] = 0; }

KUtils::ErrorCode reportTIFFError(const char* source, int code, const char* name) {
  const char* what = lastTIFFMessage[0] ? lastTIFFMessage : KUtils::getImgErrorText(code);
  const KUtils::ErrorCode e = KUtils::makeImgErrorMsg(source, code, "\"%s\": %s", name ? name : "", what);
  clearTIFFError();
  return e;
}

KUtils::ErrorCode reportTIFFOpenFailure(const char* source, const char* name) {
  // No descriptor: the system said why. A descriptor that libtiff then
  // refused: the file is not a TIFF file it can read, and libtiff said why.
  if (errno != 0 && !lastTIFFMessage[0]) {
    const int e = errno;
    return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_OPEN, "Failed to open file \"%s\": %s", name ? name : "",
                                   std::strerror(e));
  }
  return reportTIFFError(source, KUtils::IMGERR_FORMAT, name);
}

TIFF* openTIFFWithRetry(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  const bool writing = mode[0] == 'w';
  clearTIFFError();
  for (int attempt = 0; attempt < 10; attempt++) {
    const int fd = openRegularFile(name, writing ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDONLY);
    if (fd >= 0) {
      errno = 0;
      TIFF* tif = TIFFFdOpen(fd, name, mode);
      if (!tif) {
        const int e = errno;
        ::close(fd);
        // libtiff's own words, else the system's (a failed read or write).
        if (!lastTIFFMessage[0]) {
          if (e)
            std::snprintf(lastTIFFMessage, sizeof lastTIFFMessage, "%s", std::strerror(e));
          else
            std::snprintf(lastTIFFMessage, sizeof lastTIFFMessage, "not a TIFF file");
        }
      }
      return tif;
    }
    if (errno != EINTR && errno != EAGAIN && errno != EBUSY) return nullptr;
    const int ms = retryDelayMs();
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
  }
  return nullptr;
}

KUtils::ErrorCode readTIFFInfo(TIFF* tif, IMGINFO& info) {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 8, samples = 1, format = 1;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    return KUtils::makeImgError(KUtils::IMGERR_FORMAT);
  if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits)) bits = 8;
  // The TIFF standard's default: one sample per pixel.
  if (!TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples)) samples = 1;
  if (!TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format)) format = 1;
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return KUtils::makeImgError(KUtils::IMGERR_FORMAT);
  info = IMGINFO{};
  info.width = static_cast<std::int32_t>(width);
  info.height = static_cast<std::int32_t>(height);
  info.bitsPerPixel = bits * samples;
  info.channels = samples;
  info.bytesPerPixel = info.bitsPerPixel / 8;
  info.signedSamples = format == SAMPLEFORMAT_INT;
  return {};
}

bool isSupportedTIFFSampleFormat(int format, int bits) {
  if (format == 1 || format == 2) return bits >= 1 && bits <= 32;
  return format == 3 && (bits == 16 || bits == 32 || bits == 64);
}

bool isSupportedTIFFPhotometric(int p) { return p == 0 || p == 1 || p == 2 || p == 3 || p == 32844 || p == 32845; }

TIFFLayout readTIFFLayout(TIFF* tif) {
  TIFFLayout l;
  std::uint16_t v = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &v)) l.photometric = v;
  if (TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &v)) l.sampleFormat = v == 4 ? 1 : v;
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &v)) l.planar = v;
  if (TIFFGetField(tif, TIFFTAG_COMPRESSION, &v)) l.compression = v;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &v)) l.orientation = v;
  return l;
}

bool useOwnTIFFDecoding(const IMGINFO& info, const TIFFLayout& l) {
  const int spp = info.channels;
  if (spp != 1 && spp != 3 && spp != 4) return false;
  if (l.photometric < 0 || !isSupportedTIFFPhotometric(l.photometric)) return false;
  // RGB needs its three samples; one sample would have the decoder read
  // green and blue that are not there.
  if (l.photometric == PHOTOMETRIC_RGB && spp < 3) return false;
  if (l.planar == PLANARCONFIG_SEPARATE && l.photometric != PHOTOMETRIC_RGB && spp != 1) return false;
  const bool log = l.photometric == PHOTOMETRIC_LOGL || l.photometric == PHOTOMETRIC_LOGLUV;
  if (log) return l.compression == COMPRESSION_SGILOG || l.compression == COMPRESSION_SGILOG24;
  return isSupportedTIFFSampleFormat(l.sampleFormat, info.bitsPerPixel / spp);
}

namespace {
std::mutex& colorMapLock() {
  static std::mutex m;
  return m;
}
}  // namespace

int buildTIFFPalette(TIFF* tif, int photometric, int bits, int samples, TIFFColorTable& table) {
  if (bits > 16) return 2;
  if (bits < 1) return 0;
  const int n = 1 << bits;
  table.setCount(n);
  // A one-bit palette image has its own two colours.
  if (bits == 1 && samples == 1 && photometric != PHOTOMETRIC_PALETTE) {
    const float zero = photometric == PHOTOMETRIC_MINISBLACK ? 0.0f : 1.0f;
    table[0] = {zero, zero, zero};
    table[1] = {1.0f - zero, 1.0f - zero, 1.0f - zero};
    return 1;
  }
  if (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) {
    const float low = photometric == PHOTOMETRIC_MINISBLACK ? 0.0f : 1.0f;
    const float high = 1.0f - low;
    for (int i = 0; i < n; i++) {
      const float t = static_cast<float>(i) / static_cast<float>(n - 1);
      const float v = t * high + (1.0f - t) * low;
      table[i] = {v, v, v};
    }
    return 1;
  }
  if (photometric == PHOTOMETRIC_PALETTE) {
    std::lock_guard<std::mutex> hold(colorMapLock());
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return 0;
    for (int i = 0; i < n; i++) table[i] = {red[i] / 65535.0f, green[i] / 65535.0f, blue[i] / 65535.0f};
  }
  return 1;
}

namespace {

// v / (2^bits - 1) for every 8- and 16-bit value, worked out once: the
// same floats the division gives, without a division per sample.
const float* unsignedTable(int bits) {
  static const std::vector<float> eight = [] {
    std::vector<float> t(256);
    for (int v = 0; v < 256; v++) t[v] = static_cast<float>(v / 255.0);
    return t;
  }();
  static const std::vector<float> sixteen = [] {
    std::vector<float> t(65536);
    for (int v = 0; v < 65536; v++) t[v] = static_cast<float>(v / 65535.0);
    return t;
  }();
  return bits == 8 ? eight.data() : bits == 16 ? sixteen.data() : nullptr;
}

// The divisor 2^bits - 1 and the table of 8- and 16-bit values, found once
// per decoding call.
struct UnsignedScale {
  double max;
  const float* table;
};

float unsignedSample(TIFFBitReader& r, int bits, const UnsignedScale& scale) {
  if (scale.table) return scale.table[r.readBits(bits) & (bits == 8 ? 0xFFu : 0xFFFFu)];
  return static_cast<float>(r.readBits(bits) / scale.max);
}

float signedSample(TIFFBitReader& r, int bits) {
  const std::uint32_t raw = r.readBits(bits);
  std::int64_t v = raw;
  if (bits < 32 && (raw >> (bits - 1)) & 1u) v -= std::int64_t{1} << bits;
  if (bits == 32) v = static_cast<std::int32_t>(raw);
  const std::int64_t top = (std::int64_t{1} << (bits - 1)) - 1;
  if (v < -top) v = -top;
  return top > 0 ? static_cast<float>(static_cast<double>(v) / static_cast<double>(top)) : 0.0f;
}

float floatSample(TIFFBitReader& r, int bits) {
  if (bits == 16) {
    half h;
    h.setBits(static_cast<unsigned short>(r.readBits(16)));
    return static_cast<float>(h);
  }
  if (bits == 32) return r.readFloat();
  if (bits == 64) return static_cast<float>(r.readDouble());
  throw KUtils::IMGERR_UNSUPPORTED;
}

float sample(TIFFBitReader& r, int format, int bits, const UnsignedScale& max) {
  switch (format) {
    case SAMPLEFORMAT_INT: return signedSample(r, bits);
    case SAMPLEFORMAT_IEEEFP: return floatSample(r, bits);
    default: return unsignedSample(r, bits, max);
  }
}

}  // namespace

void decodeTIFFSamples(TIFFBitReader readers[4], int format, int planar, int photometric, const TIFFColorTable& table,
                       const IMGINFO& info, OrientedPixelSink& sink) {
  const int channels = info.channels > 0 ? info.channels : 1;
  const int bits = info.bitsPerPixel / channels;
  const int count = sink.pixelCount();
  const UnsignedScale max{std::ldexp(1.0, bits) - 1.0, unsignedTable(bits)};
  float c[4] = {0, 0, 0, 1};
  // Interleaved 8- or 16-bit unsigned RGB(A) in whole bytes, the common
  // picture: the samples are looked up straight from the bytes, the same
  // values the bit reader would give (alpha stays 1 without a fourth).
  if (photometric == PHOTOMETRIC_RGB && format != SAMPLEFORMAT_INT && format != SAMPLEFORMAT_IEEEFP &&
      planar != PLANARCONFIG_SEPARATE && (channels == 3 || channels == 4) && (bits == 8 || bits == 16)) {
    const int bytes = bits / 8;
    // The bit reader puts two bytes together in the host's order.
    const int high = isBigEndianHost() ? 0 : 1;
    if (const unsigned char* p = readers[0].takeBytes(static_cast<std::int64_t>(count) * channels * bytes)) {
      for (int i = 0; i < count; i++) {
        for (int k = 0; k < channels; k++, p += bytes)
          c[k] = max.table[bytes == 1 ? p[0] : static_cast<std::uint32_t>(p[high]) << 8 | p[1 - high]];
        sink.putPixel(i, c);
      }
      return;
    }
  }
  for (int i = 0; i < count; i++) {
    c[3] = 1.0f;
    switch (photometric) {
      case PHOTOMETRIC_PALETTE: {
        const std::uint32_t index = readers[0].readBits(bits);
        if (index < static_cast<std::uint32_t>(table.count())) {
          c[0] = table[static_cast<int>(index)].r;
          c[1] = table[static_cast<int>(index)].g;
          c[2] = table[static_cast<int>(index)].b;
        } else {
          c[0] = c[1] = c[2] = 0.0f;
        }
        break;
      }
      case PHOTOMETRIC_MINISWHITE:
      case PHOTOMETRIC_MINISBLACK: {
        float g = sample(readers[0], format, bits, max);
        if (photometric == PHOTOMETRIC_MINISWHITE) g = 1.0f - g;
        c[0] = c[1] = c[2] = g;
        break;
      }
      case PHOTOMETRIC_RGB: {
        const bool separate = planar == PLANARCONFIG_SEPARATE;
        const int n = channels < 4 ? channels : 4;
        for (int k = 0; k < n && k < 4; k++) c[k] = sample(readers[separate ? k : 0], format, bits, max);
        if (n < 4) c[3] = 1.0f;
        break;
      }
      case PHOTOMETRIC_LOGL:
      case PHOTOMETRIC_LOGLUV: {
        float x, y, z;
        if (photometric == PHOTOMETRIC_LOGL) {
          x = y = z = readers[0].readFloat();
        } else {
          x = readers[0].readFloat();
          y = readers[0].readFloat();
          z = readers[0].readFloat();
        }
        c[0] = 2.5656195f * x + -1.1669891f * y + -0.39851087f * z;
        c[1] = -1.0220947f * x + 1.9782606f * y + 0.04382098f * z;
        c[2] = 0.07469799f * x + -0.2518506f * y + 1.1767995f * z;
        break;
      }
      default: throw KUtils::IMGERR_UNSUPPORTED;
    }
    sink.putPixel(i, c);
  }
}

namespace {

struct TIFFCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TIFFHandle = std::unique_ptr<TIFF, TIFFCloser>;

struct FreeDeleter {
  void operator()(void* p) const { _TIFFfree(p); }
};

KUtils::ErrorCode err(int code) {
  if (!lastTIFFMessage[0]) return KUtils::makeImgError(code);
  const KUtils::ErrorCode e = KUtils::makeImgErrorMsg("LoadTIFFile", code, "%s", lastTIFFMessage);
  clearTIFFError();
  return e;
}

std::int64_t tiffFileSize(TIFF* tif) {
  struct stat st {};
  if (fstat(TIFFFileno(tif), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

KUtils::ErrorCode checkTIFFSize(TIFF* tif, const IMGINFO& info) {
  const std::int64_t fileSize = tiffFileSize(tif);
  // Every strip or tile has an offset and a byte count in the file, two
  // bytes each at the least, unless there is only one.
  const std::int64_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::int64_t needed = striles > 1 ? striles * 4 : 0;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // Each row of uncompressed samples is in the file; the byte-oriented
  // codecs pack at most so many bytes into one (deflate about 1032, LZW's
  // 12-bit codes under 1400, PackBits 64, Zstandard 32768: a block of at
  // most 128 KiB takes 4 bytes at the least; LZMA about 6800, its range
  // coder spending at least 1/45 bit on each decision, so 8192 leaves a
  // margin). Other codecs are bounded by the pixel limit alone.
  const std::int64_t rowBytes = (static_cast<std::int64_t>(info.width) * info.bitsPerPixel + 7) / 8;
  const std::int64_t raw = rowBytes * info.height;
  switch (compression) {
    case COMPRESSION_NONE: needed += raw; break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: needed += raw / 1032; break;
    case COMPRESSION_LZW: needed += raw / 1400; break;
    case COMPRESSION_PACKBITS: needed += raw / 64; break;
    case COMPRESSION_ZSTD: needed += raw / 32768; break;
    case COMPRESSION_LZMA: needed += raw / 8192; break;
    // As a JPEG file: a bit at least for every 8 x 8 block.
    case COMPRESSION_JPEG:
      needed +=
          ((static_cast<std::int64_t>(info.width) + 7) / 8) * ((static_cast<std::int64_t>(info.height) + 7) / 8) / 8;
      break;
    default: break;
  }
  return checkImageSize("LoadTIFFile", info.width, info.height, fileSize, needed);
}

KUtils::ErrorCode readTIFFOwn(TIFF* tif, const IMGINFO& infoIn, const TIFFLayout& layout, ImgBuffer& target) {
  IMGINFO info = infoIn;
  const bool log = layout.photometric == PHOTOMETRIC_LOGL || layout.photometric == PHOTOMETRIC_LOGLUV;
  int format = layout.sampleFormat;
  if (log) {
    // libtiff then hands over the XYZ values as 32-bit floats.
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    info.channels = layout.photometric == PHOTOMETRIC_LOGL ? 1 : 3;
    info.bitsPerPixel = 32 * info.channels;
    format = SAMPLEFORMAT_IEEEFP;
  }
  const int channels = info.channels;
  const int bits = info.bitsPerPixel / channels;
  OrientedPixelSink sink(&target, info.width, info.height, layout.orientation);
  TIFFColorTable table(100);
  const int built = buildTIFFPalette(tif, layout.photometric, bits, channels, table);
  if (built == 0) return err(KUtils::IMGERR_READ);
  // Palettes of more than 16 bits per sample have no table to look up in.
  if (built == 2 && layout.photometric == PHOTOMETRIC_PALETTE) return err(KUtils::IMGERR_UNSUPPORTED);
  {
    KUtils::ErrorCode e = checkTIFFSize(tif, info);
    if (e.getHead()) return e;
    e = allocateImage("LoadTIFFile", target, info.width, info.height);
    if (e.getHead()) return e;
  }
  const bool separate = layout.planar == PLANARCONFIG_SEPARATE;
  const int planes = separate ? channels : 1;
  TIFFBitReader readers[4];
  try {
    if (TIFFIsTiled(tif)) {
      std::uint32_t tw = 0, th = 0;
      if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
          th == 0)
        return err(KUtils::IMGERR_READ);
      const tmsize_t tileSize = TIFFTileSize(tif);
      const std::int64_t needed = static_cast<std::int64_t>(tw) * th * (separate ? bits : info.bitsPerPixel);
      if (tileSize <= 0 || needed > static_cast<std::int64_t>(tileSize) * 8 || tileSize > (INT32_MAX / 4))
        return err(KUtils::IMGERR_READ);
      std::unique_ptr<unsigned char, FreeDeleter> buffer(static_cast<unsigned char*>(_TIFFmalloc(tileSize * channels)));
      if (!buffer) return err(KUtils::IMGERR_MEMORY);
      sink.setTileSize(static_cast<int>(tw), static_cast<int>(th));
      for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(info.height); y += th) {
        for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(info.width); x += tw) {
          sink.setTileOrigin(static_cast<int>(x), static_cast<int>(y));
          for (int k = 0; k < planes; k++) {
            unsigned char* plane = buffer.get() + static_cast<std::size_t>(k) * static_cast<std::size_t>(tileSize);
            if (TIFFReadTile(tif, plane, x, y, 0, static_cast<std::uint16_t>(k)) < 0) return err(KUtils::IMGERR_READ);
            readers[k].set(plane, static_cast<int>(tileSize));
          }
          decodeTIFFSamples(readers, format, layout.planar, layout.photometric, table, info, sink);
        }
      }
      return {};
    }
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0) rowsPerStrip = 1;
    const tmsize_t stripSize = TIFFStripSize(tif);
    if (stripSize <= 0 || stripSize > (INT32_MAX / 4)) return err(KUtils::IMGERR_READ);
    std::unique_ptr<unsigned char, FreeDeleter> buffer(static_cast<unsigned char*>(_TIFFmalloc(stripSize * planes)));
    if (!buffer) return err(KUtils::IMGERR_MEMORY);
    const std::int64_t rowBytes =
        (static_cast<std::int64_t>(info.width) * (separate ? bits : info.bitsPerPixel) + 7) / 8;
    for (int r = 0; r < info.height; r++) {
      if (static_cast<std::uint32_t>(r) % rowsPerStrip != 0) {
        for (int k = 0; k < planes; k++) readers[k].alignToByte();
      } else {
        const std::int64_t rows = std::min<std::int64_t>(rowsPerStrip, info.height - r);
        tmsize_t first = -1;
        for (int k = 0; k < planes; k++) {
          unsigned char* plane = buffer.get() + static_cast<std::size_t>(k) * static_cast<std::size_t>(stripSize);
          const tstrip_t strip = TIFFComputeStrip(tif, static_cast<std::uint32_t>(r), static_cast<std::uint16_t>(k));
          const tmsize_t got = TIFFReadEncodedStrip(tif, strip, plane, stripSize);
          if (got < 0 || (k > 0 && got != first)) return err(KUtils::IMGERR_READ);
          // Every row the strip should hold must be there: the readers are
          // never asked for more than the data.
          if (got < rows * rowBytes) return err(KUtils::IMGERR_READ);
          if (k == 0) first = got;
          readers[k].set(plane, static_cast<int>(got));
        }
      }
      sink.setRow(r);
      decodeTIFFSamples(readers, format, layout.planar, layout.photometric, table, info, sink);
    }
  } catch (KUtils::ImgErrorCode code) {
    return err(code);
  }
  return {};
}

KUtils::ErrorCode readTIFFRGBA(TIFF* tif, const IMGINFO& info, ImgBuffer& target) {
  {
    KUtils::ErrorCode e = checkTIFFSize(tif, info);
    if (e.getHead()) return e;
  }
  // libtiff's RGBA interface reads a whole strip or tile into a buffer of
  // its own first; one declared larger than the own decoding takes (a few
  // header bytes can declare gigabytes) is refused before it is made.
  const std::int64_t strile = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  if (strile <= 0 || strile > INT32_MAX / 4) {
    clearTIFFError();
    return KUtils::makeImgErrorMsg("LoadTIFFile", KUtils::IMGERR_READ,
                                   "a strip or tile of %lld bytes is larger than the reader takes",
                                   static_cast<long long>(strile));
  }
  char message[1024] = {0};
  TIFFRGBAImage image;
  // Stops at the first strip or tile that cannot be read: a file cut short
  // is an error, not an image with a blank end.
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image, tif, 1, message)) {
    clearTIFFError();
    return KUtils::makeImgErrorMsg("LoadTIFFile", KUtils::IMGERR_UNSUPPORTED, "%s", message);
  }
  struct Ender {
    TIFFRGBAImage* image;
    ~Ender() { TIFFRGBAImageEnd(image); }
  } ender{&image};
  image.req_orientation = ORIENTATION_TOPLEFT;
  {
    KUtils::ErrorCode e = allocateImage("LoadTIFFile", target, info.width, info.height);
    if (e.getHead()) return e;
  }
  // Bands of rows of about 4 MB, so that no buffer of the whole picture is
  // made beside the target. libtiff turns a band of a file stored bottom
  // up within the band only, so such files are read in one band.
  const int width = info.width, height = info.height;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  const bool topDown = orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_TOPRIGHT;
  const int band =
      topDown ? static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(height, (1 << 20) / width))) : height;
  std::unique_ptr<std::uint32_t, FreeDeleter> raster(
      static_cast<std::uint32_t*>(_TIFFmalloc(static_cast<tmsize_t>(static_cast<std::int64_t>(band) * width * 4))));
  if (!raster) return err(KUtils::IMGERR_MEMORY);
  for (int y0 = 0; y0 < height; y0 += band) {
    const int rows = std::min(band, height - y0);
    image.row_offset = y0;
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, raster.get(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows)))
      return err(KUtils::IMGERR_UNSUPPORTED);
    for (int i = 0; i < rows; i++) {
      for (int j = 0; j < width; j++) {
        const std::uint32_t p = raster.get()[static_cast<std::size_t>(i) * static_cast<std::size_t>(width) + j];
        // Full intensity is 1.0: bytes are divided by 255.
        const float c[4] = {TIFFGetR(p) / 255.0f, TIFFGetG(p) / 255.0f, TIFFGetB(p) / 255.0f,
                            info.channels == 4 ? TIFFGetA(p) / 255.0f : 1.0f};
        target.setPixel(j, y0 + i, c);
      }
    }
  }
  return {};
}

KUtils::ErrorCode LoadTIFFile(const char* name, ImgBuffer& target, IMGINFO* out) {
  initLibTIFF();
  TIFFHandle tif(openTIFFWithRetry(name, "r"));
  if (!tif) return reportTIFFOpenFailure("LoadTIFFile", name);
  IMGINFO info;
  KUtils::ErrorCode e = readTIFFInfo(tif.get(), info);
  if (e.getCode() != 0) return e;
  if (out) *out = info;
  const TIFFLayout layout = readTIFFLayout(tif.get());
  if (useOwnTIFFDecoding(info, layout)) return readTIFFOwn(tif.get(), info, layout, target);
  return readTIFFRGBA(tif.get(), info, target);
}

KUtils::ErrorCode LoadTIFHeader(const char* name, IMGINFO* out) {
  initLibTIFF();
  TIFFHandle tif(openTIFFWithRetry(name, "r"));
  if (!tif) return reportTIFFOpenFailure("LoadTIFHeader", name);
  IMGINFO info;
  KUtils::ErrorCode e = readTIFFInfo(tif.get(), info);
  if (e.getCode() == 0 && out) *out = info;
  return e;
}

}  // namespace KImage
