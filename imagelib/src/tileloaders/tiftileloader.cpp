// Tiles of tiled, mip-mapped TIFF files (one directory a level), decoded by
// the library's own sample decoding or, for what it does not take, through
// libtiff's RGBA tiles.
#include <tiffio.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "kimage/codechelpers.h"
#include "kimage/tiffdecode.h"
#include "kimage/tileloaders.h"
#include "kutils/locks.h"
#include "tilefilehandles.h"

namespace KImage {

namespace {

// One open file with the state of its reads.
struct TIFFHandle {
  TIFF* tif = nullptr;
  bool setUpTried = false;
  bool setUpFailed = false;
  int currentDirectory = -1;
  bool own = false;
  TIFFLayout layout;
  IMGINFO info;  // of the decoding: Log images give their float samples
  int sampleFormat = 1;
  tmsize_t tileBytes = 0;  // one plane of one tile of the first level
  std::vector<unsigned char> tileBuffer;
  std::vector<std::uint32_t> raster;
  TIFFColorTable table{100};
  ~TIFFHandle() {
    if (tif) TIFFClose(tif);
  }
};

}  // namespace

struct TIFFileData {
  TileFileHandles<TIFFHandle> handles;
};

namespace {

KUtils::ErrorCode err(int code) { return KUtils::makeImgError(code); }

bool isLog(int photometric) { return photometric == PHOTOMETRIC_LOGL || photometric == PHOTOMETRIC_LOGLUV; }

// Whether the open file has the samples, levels and tiles the header
// described: the buffers below are sized from the header.
bool sameGeometry(TIFF* tif, const TIFTileLoaderParams& p) {
  IMGINFO now;
  if (readTIFFInfo(tif, now).getCode() != 0) return false;
  if (now.width != p.width || now.height != p.height || now.channels != p.channels ||
      now.bitsPerPixel != p.bitsPerPixel)
    return false;
  const int levels = p.getLevelCount();
  if (static_cast<int>(p.levelTileSizes.size()) < levels) return false;
  for (int i = 0; i < levels; i++) {
    std::uint32_t w = 0, h = 0, tw = 0, th = 0;
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(i)) || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || !TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th))
      return false;
    const MipMapLevel* l = p.getLevel(i);
    const TIFTileLoaderParams::TileSize& t = p.levelTileSizes[static_cast<std::size_t>(i)];
    if (static_cast<int>(w) != l->width || static_cast<int>(h) != l->height || static_cast<int>(tw) != t.width ||
        static_cast<int>(th) != t.height)
      return false;
  }
  return TIFFSetDirectory(tif, 0) != 0;
}

KUtils::ErrorCode init(TIFFHandle& d, TileFileHandles<TIFFHandle>& handles, const TIFTileLoaderParams& p) {
  d.currentDirectory = -1;
  if (!p.mipMapped) return err(KUtils::IMGERR_UNSUPPORTED);
  initLibTIFF();
  // For want of a descriptor the open is tried again once the pool made
  // room, as the EXR reader does.
  for (int attempt = 1;; attempt++) {
    errno = 0;
    d.tif = openTIFFWithRetry(p.fileName, "r");
    if (d.tif) break;
    const int e = errno;
    if (attempt >= TileHandlePool::kOpenAttempts || !TileHandlePool::instance().makeRoom(e)) {
      errno = e;
      return reportOpenFailure("TIFFileData::init");
    }
  }
  if ((p.identity.size >= 0 && fileIdentityOf(TIFFFileno(d.tif)) != p.identity) || !sameGeometry(d.tif, p)) {
    handles.refuse();
    return err(KUtils::IMGERR_READ);
  }
  d.currentDirectory = 0;
  d.layout = readTIFFLayout(d.tif);
  d.info = p;
  if (d.info.channels <= 0 || p.tileWidth <= 0 || p.tileHeight <= 0) return err(KUtils::IMGERR_FORMAT);
  d.own = useOwnTIFFDecoding(d.info, d.layout);
  const std::int64_t tilePixels = static_cast<std::int64_t>(p.tileWidth) * p.tileHeight;
  if (tilePixels > (std::int64_t{1} << 26)) return err(KUtils::IMGERR_MEMORY);
  if (!d.own) {
    d.raster.assign(static_cast<std::size_t>(tilePixels), 0);
    return {};
  }
  d.sampleFormat = d.layout.sampleFormat;
  if (isLog(d.layout.photometric)) {
    TIFFSetField(d.tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    d.info.channels = d.layout.photometric == PHOTOMETRIC_LOGL ? 1 : 3;
    d.info.bitsPerPixel = 32 * d.info.channels;
    d.info.bytesPerPixel = d.info.bitsPerPixel / 8;
    d.sampleFormat = SAMPLEFORMAT_IEEEFP;
  }
  const int bits = d.info.bitsPerPixel / d.info.channels;
  const int built = buildTIFFPalette(d.tif, d.layout.photometric, bits, d.info.channels, d.table);
  if (built == 0) return err(KUtils::IMGERR_READ);
  if (built == 2 && d.layout.photometric == PHOTOMETRIC_PALETTE) return err(KUtils::IMGERR_UNSUPPORTED);
  d.tileBytes = TIFFTileSize(d.tif);
  const bool separate = d.layout.planar == PLANARCONFIG_SEPARATE;
  // The decoder reads a whole nominal tile from each plane: the buffer must
  // hold that many samples.
  const std::int64_t needed = (tilePixels * (separate ? bits : d.info.bitsPerPixel) + 7) / 8;
  if (d.tileBytes <= 0 || d.tileBytes < needed || d.tileBytes > (INT32_MAX / 4)) return err(KUtils::IMGERR_READ);
  d.tileBuffer.assign(static_cast<std::size_t>(d.tileBytes) * d.info.channels, 0);
  return {};
}

}  // namespace

TIFTileLoaderParams::TIFTileLoaderParams(int arg) : fileData(new TIFFileData), argument(arg) { fileName = nullptr; }

TIFTileLoaderParams::~TIFTileLoaderParams() { delete fileData; }

// Runs while no tile is read; the reads share the record made here, which
// they never make themselves.
void TIFTileLoaderParams::freeFileData() {
  delete fileData;
  fileData = new TIFFileData;
}

KUtils::ErrorCode TIFTileLoaderParams::loadTile(int tileX, int tileY, int level, ImgBuffer& target) {
  TileFileHandles<TIFFHandle>& handles = fileData->handles;
  TileFileHandles<TIFFHandle>::Lease lease = handles.take();
  if (!lease) return replacedFileError();
  TIFFHandle& d = *lease;
  if (!d.setUpTried) {
    KUtils::ErrorCode e = init(d, handles, *this);
    // A file that did not open is tried again by the next request (as the
    // EXR reader's is); one that opened and failed stays refused.
    if (e.getCode() == KUtils::IMGERR_OPEN && !d.tif) return e;
    d.setUpTried = true;
    d.setUpFailed = e.getCode() != 0;
  }
  // A file written over in place after it was opened is refused as well.
  if (!d.setUpFailed && d.tif && identity.size >= 0 && fileIdentityOf(TIFFFileno(d.tif)) != identity) handles.refuse();
  if (handles.isRefused()) return replacedFileError();
  if (d.setUpFailed || !d.tif) return err(KUtils::IMGERR_READ);
  const MipMapLevel* l = getLevel(level);
  if (!l || level >= static_cast<int>(levelTileSizes.size())) return err(KUtils::IMGERR_READ);
  const int w = levelTileSizes[static_cast<std::size_t>(level)].width;
  const int h = levelTileSizes[static_cast<std::size_t>(level)].height;
  const bool partial = w < tileWidth || h < tileHeight;
  const int x0 = tileX * tileWidth, y0 = tileY * tileHeight;
  if (d.own && (partial && (tileX != 0 || tileY != 0))) return err(KUtils::IMGERR_FORMAT);
  if (d.own && d.info.bytesPerPixel % d.info.channels != 0) return err(KUtils::IMGERR_FORMAT);
  if (tileX < 0 || tileY < 0 || x0 >= l->width || y0 >= l->height) return err(KUtils::IMGERR_READ);
  if (level != d.currentDirectory) {
    if (!TIFFSetDirectory(d.tif, static_cast<tdir_t>(level))) return err(KUtils::IMGERR_READ);
    d.currentDirectory = level;
    if (d.own && isLog(d.layout.photometric)) TIFFSetField(d.tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  }
  // Nothing beyond the level is written: a level-sized target is never
  // overrun.
  const int levelW = l->width, levelH = l->height;
  if (!d.own) {
    if (!TIFFReadRGBATile(d.tif, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), d.raster.data()))
      return err(KUtils::IMGERR_READ);
    for (int j = 0; j < h; j++) {
      const int y = y0 + h - 1 - j;
      if (y >= levelH) continue;
      for (int i = 0; i < w && x0 + i < levelW; i++) {
        const std::uint32_t p = d.raster[static_cast<std::size_t>(j) * w + i];
        // As the whole-image RGBA reading does: full intensity is 1.0.
        const float c[4] = {TIFFGetR(p) / 255.0f, TIFFGetG(p) / 255.0f, TIFFGetB(p) / 255.0f,
                            d.info.channels == 4 ? TIFFGetA(p) / 255.0f : 1.0f};
        target.setPixel(x0 + i, y, c);
      }
    }
    return {};
  }
  OrientedPixelSink sink(&target, levelW, levelH, d.layout.orientation);
  sink.setTileSize(tileWidth, tileHeight);
  sink.setTileOrigin(x0, y0);
  const bool separate = d.layout.planar == PLANARCONFIG_SEPARATE;
  const int planes = separate ? d.info.channels : 1;
  const int elementSize = separate ? d.info.bytesPerPixel / d.info.channels : d.info.bytesPerPixel;
  const tmsize_t levelTileBytes = TIFFTileSize(d.tif);
  if (levelTileBytes <= 0 || levelTileBytes > d.tileBytes) return err(KUtils::IMGERR_FORMAT);
  TIFFBitReader readers[4];
  for (int s = 0; s < planes; s++) {
    unsigned char* plane = d.tileBuffer.data() + static_cast<std::size_t>(s) * static_cast<std::size_t>(d.tileBytes);
    // What the restriding leaves behind is never taken for data.
    if (partial) std::memset(plane, 0, static_cast<std::size_t>(d.tileBytes));
    if (TIFFReadTile(d.tif, plane, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), 0,
                     static_cast<std::uint16_t>(s)) < 0)
      return err(KUtils::IMGERR_READ);
    if (partial) {
      if (static_cast<std::int64_t>(w) * h * elementSize > levelTileBytes) return err(KUtils::IMGERR_FORMAT);
      restrideRows(plane, elementSize, tileWidth, tileHeight, w, h);
      // Bytes of the old rows now lie in the new gaps: clear them.
      for (int r = 0; r < h; r++)
        std::memset(plane + (static_cast<std::size_t>(r) * tileWidth + w) * elementSize, 0,
                    static_cast<std::size_t>(tileWidth - w) * elementSize);
    }
    readers[s].set(plane, static_cast<int>(separate ? d.tileBytes : d.tileBytes * d.info.channels));
  }
  try {
    decodeTIFFSamples(readers, d.sampleFormat, d.layout.planar, d.layout.photometric, d.table, d.info, sink);
  } catch (KUtils::ImgErrorCode code) {
    return err(code);
  }
  return {};
}

}  // namespace KImage
