// PNG savers (libpng; a large image has its rows filtered and compressed in
// bands, on the threads the caller lends, into one zlib stream).
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "kimage/savethreads.h"
#include "kutils/jobqueue.h"
#include "saverhelpers.h"

namespace KImage {

namespace {

void pngQuiet(png_structp, png_const_charp) {}
// Nothing is printed; the error jumps back to the writer.
void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct PNGOptions {
  int width, height, bits, colorType, level;  // level < 0: the library's default
  bool bgr;                                   // the rows come blue first
};

// Writes the file; the rows come from next(y) (null: the row could not be
// had). 0, 6 for a library failure, 7 for a row. Only plain data lives in
// this frame, so the library's long jump skips no destructor.
// systemError: errno of a failed write of the stream, else untouched.
template <class NextRow>
int compressPNG(FILE* f, const PNGOptions& o, NextRow& next, int& systemError) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
  if (!png) return KUtils::IMGERR_INTERNAL;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return KUtils::IMGERR_INTERNAL;
  }
  volatile int result = 0;
  if (setjmp(png_jmpbuf(png))) {
    // libpng gives up on a stream it could not write (a full disk): that
    // is a failed write, not the library's own fault.
    if (std::ferror(f)) {
      systemError = errno;
      result = KUtils::IMGERR_WRITE;
    }
    png_destroy_write_struct(&png, &info);
    return result ? result : KUtils::IMGERR_INTERNAL;
  }
  png_init_io(png, f);
  if (o.level >= 0) png_set_compression_level(png, o.level);
  png_set_IHDR(png, info, static_cast<png_uint_32>(o.width), static_cast<png_uint_32>(o.height), o.bits, o.colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The file says what its samples are: display values in sRGB (gAMA,
  // sRGB and cHRM, in the order libpng writes them).
  png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  if (o.bgr) png_set_bgr(png);
  png_write_info(png, info);
  for (int y = 0; y < o.height; y++) {
    png_bytep row = next(y);
    if (!row) {
      result = KUtils::IMGERR_WRITE;
      break;
    }
    png_write_row(png, row);
  }
  if (result == 0) png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return result;
}

// ---- The band encoder. Each band's rows are filtered as libpng filters
// them (per row the filter of the smallest sum of absolute values) and
// deflated on their own, primed with the 32 KB of filtered bytes before
// the band, ending on a byte boundary (a sync flush); the bands one after
// the other, behind one zlib header and before the adler-32 of them all,
// are one zlib stream that any reader takes as if written at once.

// A band holds the rows of at least this many bytes; an image of less than
// two bands goes through libpng alone.
constexpr std::size_t kBandBytes = std::size_t(256) << 10;
// The rows are held whole while the bands compress, and each band filters
// a row or more before its own: larger images, and rows wider than this,
// are written row by row.
constexpr std::size_t kMaxBandedImage = std::size_t(1) << 30;
constexpr std::size_t kMaxBandedRow = std::size_t(1) << 20;
constexpr std::size_t kWindow = 32768;

// PNG's filter Type of one row into out (its filter byte first), prev the
// row above (zeros above the first), b the bytes a pixel; returns the sum
// of the filtered bytes taken as signed, or any value not below `beat` once
// the sum gets there (the row cannot be chosen then).
template <int Type>
inline int predict(int a, int up, int c) {
  if (Type == 1) return a;
  if (Type == 2) return up;
  if (Type == 3) return (a + up) >> 1;
  if (Type == 4) {
    const int p = a + up - c;
    const int pa = p > a ? p - a : a - p, pb = p > up ? p - up : up - p, pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
  }
  return 0;
}

// predict in bytes and 16-bit differences (the Paeth distances fit), so
// that the loop over a run goes in vector lanes.
template <int Type>
inline unsigned char predictByte(unsigned char a, unsigned char up, unsigned char c) {
  if (Type == 1) return a;
  if (Type == 2) return up;
  if (Type == 3) return static_cast<unsigned char>((unsigned(a) + unsigned(up)) >> 1);
  if (Type == 4) {
    const short p = short(a + up - c);
    short pa = short(p - a), pb = short(p - up), pc = short(p - c);
    pa = pa < 0 ? short(-pa) : pa;
    pb = pb < 0 ? short(-pb) : pb;
    pc = pc < 0 ? short(-pc) : pc;
    return pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
  }
  return 0;
}

// (Vectorised whatever the build's level: the rows' bytes are most of what
// saving a picture costs but for the deflating.)
template <int Type>
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#endif
std::uint64_t
filterRow(const unsigned char* __restrict row, const unsigned char* __restrict prev, std::size_t n, std::size_t b,
          unsigned char* __restrict out, std::uint64_t beat) {
  out[0] = static_cast<unsigned char>(Type);
  unsigned char* __restrict d = out + 1;
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i < b && i < n; i++) {
    const unsigned v = unsigned(row[i] - predict<Type>(0, prev[i], 0)) & 0xffu;
    d[i] = static_cast<unsigned char>(v);
    sum += v < 128 ? v : 256 - v;
  }
  // In runs, so that the loop over a run stays simple (a run's sum fits
  // 32 bits).
  while (i < n) {
    const std::size_t end = n - i > 4096 ? i + 4096 : n;
    unsigned run = 0;
    for (; i < end; i++) {
      const unsigned char v = static_cast<unsigned char>(row[i] - predictByte<Type>(row[i - b], prev[i], prev[i - b]));
      d[i] = v;
      const signed char s = static_cast<signed char>(v);
      run += unsigned(s < 0 ? -int(s) : int(s));
    }
    sum += run;
    if (sum >= beat) return sum;
  }
  return sum;
}

// libpng's choice among the five: the least sum, the first of equal sums.
// scratch holds a row as out does.
void filterBest(const unsigned char* row, const unsigned char* prev, std::size_t n, int bpp, unsigned char* out,
                unsigned char* scratch) {
  using Filter = std::uint64_t (*)(const unsigned char*, const unsigned char*, std::size_t, std::size_t, unsigned char*,
                                   std::uint64_t);
  static const Filter filters[5] = {filterRow<0>, filterRow<1>, filterRow<2>, filterRow<3>, filterRow<4>};
  const std::size_t b = static_cast<std::size_t>(bpp);
  unsigned char* best = out;
  unsigned char* next = scratch;
  std::uint64_t least = filters[0](row, prev, n, b, best, ~std::uint64_t(0));
  for (int type = 1; type < 5; type++) {
    const std::uint64_t sum = filters[type](row, prev, n, b, next, least);
    if (sum < least) {
      least = sum;
      std::swap(best, next);
    }
  }
  if (best != out) std::memcpy(out, best, n + 1);
}

struct BandedImage {
  std::size_t rowBytes = 0;
  int height = 0, bpp = 0, level = 0, rowsPerBand = 0, bands = 0;
  std::vector<unsigned char> rows;  // as PNG stores them, before filtering
  std::vector<unsigned char> zeros;
  struct Band {
    std::vector<unsigned char> bytes;
    uLong adler = 1;
    std::size_t filtered = 0;
  };
  std::vector<Band> out;
  std::atomic<int> failed{0};
  // What a worker keeps from one band to its next: its buffers and zlib's
  // own memory, so that none is allocated, freed and faulted in again for
  // every band. Each band has a stream of its own all the same (a reset
  // stream's window still holds the last band's bytes, which its matches
  // near a band's end may look at: the bytes would depend on which worker
  // took which band before).
  struct Encoder {
    struct Block {
      void* p;
      std::size_t size;
      bool used;
    };
    std::vector<Block> blocks;
    std::unique_ptr<unsigned char[]> filtered, deflated, scratch;
    std::size_t filteredSize = 0, deflatedSize = 0;
    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder() {
      for (const Block& b : blocks) std::free(b.p);
    }
    // zlib's allocator: a kept block of the size, else a new one.
    static voidpf take(voidpf opaque, uInt items, uInt size) {
      Encoder& e = *static_cast<Encoder*>(opaque);
      const std::size_t n = std::size_t(items) * std::size_t(size);
      for (Block& b : e.blocks)
        if (!b.used && b.size == n) {
          b.used = true;
          return b.p;
        }
      void* p = std::malloc(n);
      if (!p) return Z_NULL;
      try {
        e.blocks.push_back(Block{p, n, true});
      } catch (const std::bad_alloc&) {
        std::free(p);
        return Z_NULL;
      }
      return p;
    }
    static void giveBack(voidpf opaque, voidpf p) {
      for (Block& b : static_cast<Encoder*>(opaque)->blocks)
        if (b.p == p) b.used = false;
    }
  };
  std::unique_ptr<Encoder[]> encoders;  // one a worker index
  int encoderCount = 0;

  const unsigned char* row(int y) const { return y < 0 ? zeros.data() : rows.data() + std::size_t(y) * rowBytes; }
  int bandEnd(int band) const { return band + 1 == bands ? height : (band + 1) * rowsPerBand; }

  // Filters and deflates band b with a worker's encoder; false when zlib
  // or memory failed.
  bool encode(int b, Encoder& e) {
    const int y0 = b * rowsPerBand, y1 = bandEnd(b);
    const std::size_t stride = rowBytes + 1;
    // The rows whose filtered bytes prime the band: enough for the window.
    const int primeRows = b == 0 ? 0 : static_cast<int>((kWindow + stride - 1) / stride);
    const int from = y0 - primeRows < 0 ? 0 : y0 - primeRows;
    // (Every byte of the filtered rows is written, and the bound is far
    // more than a band deflates to: neither is cleared, so pages of the
    // bound that nothing is written to are never touched.)
    const std::size_t filteredBytes = std::size_t(y1 - from) * stride;
    if (e.filteredSize < filteredBytes) {
      e.filteredSize = 0;
      e.filtered.reset();
      e.scratch.reset();
      e.filtered.reset(new unsigned char[filteredBytes]);
      e.scratch.reset(new unsigned char[stride]);
      e.filteredSize = filteredBytes;
    }
    unsigned char* filtered = e.filtered.get();
    for (int y = from; y < y1; y++)
      filterBest(row(y), row(y - 1), rowBytes, bpp, filtered + std::size_t(y - from) * stride, e.scratch.get());
    const unsigned char* own = filtered + std::size_t(y0 - from) * stride;
    const std::size_t ownBytes = std::size_t(y1 - y0) * stride;
    z_stream z{};
    z.zalloc = &Encoder::take;
    z.zfree = &Encoder::giveBack;
    z.opaque = &e;
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return false;
    bool ok = true;
    const std::size_t before = std::size_t(own - filtered);
    if (before > 0) {
      const std::size_t n = before < kWindow ? before : kWindow;
      ok = deflateSetDictionary(&z, own - n, static_cast<uInt>(n)) == Z_OK;
    }
    Band& band = out[std::size_t(b)];
    const std::size_t bound = deflateBound(&z, static_cast<uLong>(ownBytes)) + 64;
    if (e.deflatedSize < bound) {
      e.deflated.reset();
      e.deflated.reset(new (std::nothrow) unsigned char[bound]);
      e.deflatedSize = e.deflated ? bound : 0;
      if (!e.deflated) {
        deflateEnd(&z);
        return false;
      }
    }
    z.next_in = const_cast<unsigned char*>(own);
    z.avail_in = static_cast<uInt>(ownBytes);
    z.next_out = e.deflated.get();
    z.avail_out = static_cast<uInt>(bound);
    const bool last = b + 1 == bands;
    const int r = ok ? deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    // The bound holds all of it: anything else is zlib's failure.
    ok = ok && (last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0 && z.avail_out > 0);
    deflateEnd(&z);
    band.bytes.assign(e.deflated.get(), e.deflated.get() + (bound - z.avail_out));
    band.adler = adler32(1L, own, static_cast<uInt>(ownBytes));
    band.filtered = ownBytes;
    return ok;
  }
  // Band b by the encoder of a worker index (one of its own for an index
  // past them, which no queue gives).
  bool encode(int b, int worker) {
    if (worker >= 0 && worker < encoderCount) return encode(b, encoders[worker]);
    Encoder own;
    return encode(b, own);
  }
};

class BandQueue : public JobQueue {
 public:
  explicit BandQueue(BandedImage& image) : image(image) {}
  ~BandQueue() override { stop(); }
  void processJob(int worker, int, void* job) override {
    if (image.failed.load()) return;
    bool ok = false;
    try {
      ok = image.encode(static_cast<int>(reinterpret_cast<std::intptr_t>(job)), worker);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (!ok) image.failed.store(1);
  }

 private:
  BandedImage& image;
};

void putBE32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24), p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8), p[3] = static_cast<unsigned char>(v);
}

void writeChunk(FILE* f, const char* type, const unsigned char* data, std::size_t size) {
  unsigned char head[8];
  putBE32(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0L, head + 4, 4);
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  unsigned char tail[4];
  putBE32(tail, static_cast<std::uint32_t>(crc));
  std::fwrite(head, 1, 8, f);
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fwrite(tail, 1, 4, f);
}

// What png_set_sRGB_gAMA_and_cHRM makes libpng write after the header:
// gAMA 1/2.2 (45455), sRGB (perceptual), cHRM of the sRGB primaries and
// white point (each times 100000).
void writeColorSpaceChunks(FILE* f) {
  unsigned char gama[4];
  putBE32(gama, 45455);
  writeChunk(f, "gAMA", gama, sizeof gama);
  const unsigned char intent = PNG_sRGB_INTENT_PERCEPTUAL;
  writeChunk(f, "sRGB", &intent, 1);
  const std::uint32_t chrm[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  unsigned char bytes[32];
  for (int i = 0; i < 8; i++) putBE32(bytes + 4 * i, chrm[i]);
  writeChunk(f, "cHRM", bytes, sizeof bytes);
}

// Whether the image is worth bands and small enough to be held whole. The
// file is the same whatever the thread count: the bands depend on the
// image alone.
bool bandsFor(const PNGOptions& o) {
  const std::size_t rowBytes = std::size_t(o.width) * (o.colorType == PNG_COLOR_TYPE_RGBA ? 4 : 3) * (o.bits / 8);
  const std::size_t total = rowBytes * std::size_t(o.height);
  return o.height >= 2 && total >= 2 * kBandBytes && total <= kMaxBandedImage && rowBytes <= kMaxBandedRow;
}

// The file through the band encoder: 0, 6 for memory, 7 for a row, 2 for
// a zlib failure.
template <class NextRow>
int compressPNGBands(FILE* f, const PNGOptions& o, NextRow& next, const SaveThreads& threads) {
  BandedImage img;
  const int channels = o.colorType == PNG_COLOR_TYPE_RGBA ? 4 : 3;
  const int sample = o.bits / 8;
  img.bpp = channels * sample;
  img.rowBytes = std::size_t(o.width) * std::size_t(img.bpp);
  img.height = o.height;
  img.level = o.level < 0 ? Z_DEFAULT_COMPRESSION : o.level;
  img.rowsPerBand = static_cast<int>((kBandBytes + img.rowBytes - 1) / img.rowBytes);
  img.bands = (o.height + img.rowsPerBand - 1) / img.rowsPerBand;
  try {
    img.rows.resize(img.rowBytes * std::size_t(o.height));
    img.zeros.assign(img.rowBytes, 0);
    img.out.resize(std::size_t(img.bands));
    img.encoderCount = threads.count > 1 ? threads.count : 1;
    img.encoders.reset(new BandedImage::Encoder[std::size_t(img.encoderCount)]);
  } catch (const std::bad_alloc&) {
    return KUtils::IMGERR_MEMORY;
  }
  int result = 0;
  {
    BandQueue queue(img);
    queue.setThreadManager(threads.pool);
    // Alone, the calling thread encodes each band as its rows are in. The
    // workers start when the first band's rows are in, not before: a source
    // may make its rows at the first read on the same pool's threads (the
    // render's display transform does), and workers taken before that would
    // hold every thread of the pool while it starts as many new ones.
    bool started = false;
    for (int b = 0; b < img.bands && result == 0; b++) {
      for (int y = b * img.rowsPerBand; y < img.bandEnd(b); y++) {
        const unsigned char* src = next(y);
        if (!src) {
          result = KUtils::IMGERR_WRITE;
          break;
        }
        unsigned char* dst = img.rows.data() + std::size_t(y) * img.rowBytes;
        std::memcpy(dst, src, img.rowBytes);
        // Blue-first rows turned round (what png_set_bgr does).
        if (o.bgr)
          for (std::size_t i = 0; i < img.rowBytes; i += std::size_t(img.bpp))
            for (int k = 0; k < sample; k++) std::swap(dst[i + std::size_t(k)], dst[i + std::size_t(2 * sample + k)]);
      }
      if (result) break;
      if (b == 0) started = threads.count >= 2 && queue.start(threads.count, threads.count * 2);
      const int slot = started ? queue.acquireSlot() : -1;
      if (slot < 0)
        queue.processJob(0, 0, reinterpret_cast<void*>(std::intptr_t(b)));
      else
        queue.addJob(nullptr, slot, reinterpret_cast<void*>(std::intptr_t(b)));
    }
    if (started) {
      queue.waitForJobs(nullptr);
      queue.stop();
    }
  }
  if (result) return result;
  if (img.failed.load()) return KUtils::IMGERR_INTERNAL;

  static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::fwrite(signature, 1, 8, f);
  unsigned char ihdr[13];
  putBE32(ihdr, static_cast<std::uint32_t>(o.width));
  putBE32(ihdr + 4, static_cast<std::uint32_t>(o.height));
  ihdr[8] = static_cast<unsigned char>(o.bits);
  ihdr[9] = static_cast<unsigned char>(o.colorType);
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filters, no interlace
  writeChunk(f, "IHDR", ihdr, sizeof ihdr);
  writeColorSpaceChunks(f);
  // zlib's own header for the level (a 32 KB window, no dictionary).
  const int lv = img.level == Z_DEFAULT_COMPRESSION ? 6 : img.level;
  unsigned header = (0x78u << 8) | (unsigned(lv < 2 ? 0 : lv < 6 ? 1 : lv == 6 ? 2 : 3) << 6);
  header += 31 - header % 31;
  uLong adler = 1;
  for (int b = 0; b < img.bands; b++) {
    BandedImage::Band& band = img.out[std::size_t(b)];
    adler = b == 0 ? band.adler : adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filtered));
  }
  try {
    img.out.front().bytes.insert(img.out.front().bytes.begin(),
                                 {static_cast<unsigned char>(header >> 8), static_cast<unsigned char>(header)});
    unsigned char trailer[4];
    putBE32(trailer, static_cast<std::uint32_t>(adler));
    img.out.back().bytes.insert(img.out.back().bytes.end(), trailer, trailer + 4);
  } catch (const std::bad_alloc&) {
    return KUtils::IMGERR_MEMORY;
  }
  for (const BandedImage::Band& band : img.out)
    if (!band.bytes.empty()) writeChunk(f, "IDAT", band.bytes.data(), band.bytes.size());
  writeChunk(f, "IEND", nullptr, 0);
  return 0;
}

template <class NextRow>
KUtils::ErrorCode writePNG(const char* name, const char* source, const PNGOptions& o, NextRow next) {
  ReplacingFile out;
  KUtils::ErrorCode error;
  if (!openOutput(out, name, source, error)) return error;
  FILE* f = outputStream(out, source, error);
  if (!f) return error;
  int systemError = 0;
  int code = bandsFor(o) ? compressPNGBands(f, o, next, currentSaveThreads()) : compressPNG(f, o, next, systemError);
  if (code == 0 && std::ferror(f)) {
    code = KUtils::IMGERR_WRITE;
    systemError = errno;
  }
  if (code == 0 && std::fflush(f) != 0) {
    code = KUtils::IMGERR_WRITE;
    systemError = errno;
  }
  if (code != 0) {
    out.abandon();
    return code == KUtils::IMGERR_WRITE ? writeFailure(source, name, systemError) : saverError(source, code);
  }
  return commitOutput(out, source);
}

bool fitsPNG(int width, int height) { return width > 0 && height > 0 && width <= (1 << 24) && height <= (1 << 24); }

}  // namespace

KUtils::ErrorCode SavePNGFile(const char* name, const IMGINFO& info, const std::uint32_t* pixels) {
  static const char* const source = "SavePNGFile";
  if (!pixels || !fitsPNG(info.width, info.height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  // Packed pixels hold eight bits per channel whatever the description says.
  // (Blue first: the packed words' bytes in memory.)
  const PNGOptions o{info.width, info.height, 8, PNG_COLOR_TYPE_RGBA, -1, true};
  const int width = info.width;
  return writePNG(name, source, o, [&](int y) {
    return reinterpret_cast<png_bytep>(const_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * width));
  });
}

KUtils::ErrorCode SavePNGFile_pb(const char* name, KUtils::PixelBufferInterface* pb, int channel, int alpha,
                                 int flags) {
  static const char* const source = "SavePNGFile_pb";
  KUtils::ErrorCode error;
  if (!checkSource(pb, source, error)) return error;
  // Red first, as the file holds them: nothing to turn round.
  PixelRowReader rows(pb, channel, alpha, 0, pixelReadMode(flags), true);
  const ImageSaveSettings& settings = imageSaveSettings();
  const int bits = settings.pngBitsPerChannel;
  const int channels = alpha >= 0 ? 4 : 3;
  const PNGOptions o{rows.width(),
                     rows.height(),
                     bits,
                     channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                     settings.pngCompressionLevel,
                     false};
  // libpng refuses other depths and levels itself; telling it first keeps
  // the row size below right.
  if (bits != 8 && bits != 16) return saverError(source, KUtils::IMGERR_INTERNAL);
  if (!fitsPNG(o.width, o.height)) return saverError(source, KUtils::IMGERR_UNSUPPORTED);
  const int width = o.width;
  const int rowBytes = width * channels * (bits / 8);
  std::vector<unsigned char> row;
  try {
    row.resize(static_cast<std::size_t>(rowBytes));
  } catch (const std::bad_alloc&) {
    return saverError(source, KUtils::IMGERR_MEMORY);
  }
  const int format = bits == 16 ? (channels == 4 ? KUtils::kPixelRGBA16 : KUtils::kPixelRGB16)
                                : (channels == 4 ? KUtils::kPixelRGBA8 : KUtils::kPixelRGB8);
  return writePNG(name, source, o, [&](int y) -> png_bytep {
    if (!rows.read(y, format, rowBytes, row.data())) return nullptr;
    if (bits == 16)
      for (int i = 0; i + 1 < rowBytes; i += 2) std::swap(row[i], row[i + 1]);
    return row.data();
  });
}

}  // namespace KImage
