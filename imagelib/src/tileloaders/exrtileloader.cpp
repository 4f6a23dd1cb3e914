// Tiles of tiled, mip-mapped OpenEXR files, read through one open file per
// texture into a staging buffer of one tile.
#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfThreading.h>
#include <ImfTiledInputFile.h>
#include <ImfVecAttribute.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "kimage/exrhelpers.h"
#include "kimage/exrinputstream.h"
#include "kimage/imagelibcore.h"
#include "kimage/tileloaders.h"
#include "kutils/locks.h"
#include "tilefilehandles.h"

namespace KImage {

namespace {

// The open file of a texture and its input stream, kept between requests.
// A read is of one tile, which OpenEXR decodes as one task: its thread pool
// would only add a hand-over to another thread and back.
struct CachedTiledInputFile {
  explicit CachedTiledInputFile(const char* name)
      : stream(name), file(stream, 0), halfPicture(allHalf(file.header())) {}
  // Every colour channel the file has is half: a half target can take the
  // data as it is (an absent channel is filled with 0 or 1, exact in half).
  static bool allHalf(const Imf::Header& h) {
    for (const char* name : {"R", "G", "B", "A"}) {
      const Imf::Channel* c = h.channels().findChannel(name);
      if (c && c->type != Imf::HALF) return false;
    }
    return true;
  }
  EXRInputStream stream;
  Imf::TiledInputFile file;
  bool halfPicture;
};

// One open file with the staging buffer of its reads.
struct EXRTileHandle {
  std::unique_ptr<CachedTiledInputFile> file;
  std::vector<float> colorTile;      // four floats a pixel
  std::vector<float> luminanceTile;  // two floats a pixel
  bool frameBufferSet = false;       // the file reads into the tile buffer
};

}  // namespace

struct EXRTileFileData {
  TileFileHandles<EXRTileHandle> handles;
};

namespace {

// Whether the open file has the levels and tiles the header described:
// tiles laid out for another file must never reach arrays sized from it.
bool sameGeometry(const Imf::TiledInputFile& f, const MipMapTileLoaderParams& p) {
  const Imf::Header& h = f.header();
  if (!h.hasTileDescription() || h.tileDescription().mode != Imf::MIPMAP_LEVELS) return false;
  if (static_cast<int>(f.tileXSize()) != p.tileWidth || static_cast<int>(f.tileYSize()) != p.tileHeight) return false;
  if (f.numLevels() != p.getLevelCount()) return false;
  for (int i = 0; i < p.getLevelCount(); i++) {
    const MipMapLevel* l = p.getLevel(i);
    if (f.levelWidth(i) != l->width || f.levelHeight(i) != l->height || f.numXTiles(i) != l->tilesX ||
        f.numYTiles(i) != l->tilesY)
      return false;
  }
  return true;
}

}  // namespace

EXRTileLoaderParams::EXRTileLoaderParams(int arg) : fileData(new EXRTileFileData), argument(arg) {}

EXRTileLoaderParams::~EXRTileLoaderParams() { delete fileData; }

// Runs while no tile is read; the reads share the record made here, which
// they never make themselves.
void EXRTileLoaderParams::freeFileData() {
  delete fileData;
  fileData = new EXRTileFileData;
}

void EXRTileLoaderParams::setLuminanceName(const char* name) { luminanceName = name && *name ? name : "Y"; }

KUtils::ErrorCode EXRTileLoaderParams::loadTile(int tileX, int tileY, int level, ImgBuffer& target) {
  TileFileHandles<EXRTileHandle>::Lease lease = fileData->handles.take();
  if (!lease) return replacedFileError();
  EXRTileHandle& d = *lease;
  const bool luminance = channels == 1 || channels == 2;
  try {
    if (!d.file) {
      // A file that does not open is tried again by the next request; one
      // that does not for want of a descriptor is tried again at once, once
      // the pool made room.
      initEXRLibrary();
      std::unique_ptr<CachedTiledInputFile> opened;
      for (int attempt = 1; !opened; attempt++) {
        errno = 0;
        try {
          opened = std::make_unique<CachedTiledInputFile>(fileName);
        } catch (const std::exception& x) {
          const int e = errno;
          if (attempt < TileHandlePool::kOpenAttempts && TileHandlePool::instance().makeRoom(e)) continue;
          // A file that would not open, as against one that opened and was
          // not what it should be: its tiles are worth reading again later.
          // The request's error stays the read error (2); beneath it, that
          // the file did not open.
          if (e == EMFILE || e == ENFILE || e == ENOENT) {
            KUtils::ErrorCode failed("loadTile", KUtils::IMGERR_OPEN, "%s", x.what());
            failed.addError("loadTile", KUtils::IMGERR_READ, "%s", x.what());
            return failed;
          }
          throw;
        }
      }
      const bool described = identity.size >= 0 || getLevelCount() > 0;
      if (described && ((identity.size >= 0 && fileIdentityOf(opened->stream.descriptor()) != identity) ||
                        !sameGeometry(opened->file, *this))) {
        fileData->handles.refuse();
        return replacedFileError();
      }
      d.file = std::move(opened);
    }
    // A file written over in place after it was opened.
    if (identity.size >= 0 && fileIdentityOf(d.file->stream.descriptor()) != identity) {
      fileData->handles.refuse();
      d.file.reset();
      return replacedFileError();
    }
    Imf::TiledInputFile& file = d.file->file;
    if (!file.isValidLevel(level, level) || tileX < 0 || tileY < 0 || tileX >= file.numXTiles(level) ||
        tileY >= file.numYTiles(level))
      return KUtils::makeImgErrorMsg("loadTile", KUtils::IMGERR_READ, "Tile (%d, %d) of level %d is not in the file",
                                     tileX, tileY, level);
    const int tw = static_cast<int>(file.tileXSize()), th = static_cast<int>(file.tileYSize());
    const Imath::Box2i box = file.dataWindowForTile(tileX, tileY, level);
    // Only the part of the tile inside the level holds file data.
    const int w = box.max.x - box.min.x + 1, h = box.max.y - box.min.y + 1;
    std::size_t rowBytes = 0;
    void* direct =
        luminance || !d.file->halfPicture ? nullptr : target.halfRGBARect(tileX * tw, tileY * th, w, h, rowBytes);
    if (direct) {
      // Halves into a half target: no conversion to float and back, and no
      // call a texel.
      const auto slice = [&](int index, double fill) {
        return Imf::Slice(Imf::HALF, static_cast<char*>(direct) + index * sizeof(Imath::half), 4 * sizeof(Imath::half),
                          rowBytes, 1, 1, fill, true, true);
      };
      Imf::FrameBuffer fb;
      KImage::insertPictureSlices(fb, false, luminanceName.c_str(), slice);
      file.setFrameBuffer(fb);
      d.frameBufferSet = false;
      file.readTile(tileX, tileY, level);
      return {};
    }
    const int floats = luminance ? 2 : 4;
    std::vector<float>& tile = luminance ? d.luminanceTile : d.colorTile;
    const std::size_t size = static_cast<std::size_t>(tw) * th * floats;
    if (!d.frameBufferSet || tile.size() != size) {
      tile.assign(size, 0.0f);
      // In tile coordinates every tile lands at the start of the buffer, so
      // the frame buffer is set once for the open file.
      const std::size_t xs = sizeof(float) * floats, ys = xs * tw;
      const auto slice = [&](int index, double fill) {
        return Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(tile.data() + index), xs, ys, 1, 1, fill, true, true);
      };
      Imf::FrameBuffer fb;
      KImage::insertPictureSlices(fb, luminance, luminanceName.c_str(), slice);
      file.setFrameBuffer(fb);
      d.frameBufferSet = true;
    }
    file.readTile(tileX, tileY, level);
    for (int r = 0; r < h; r++) {
      const float* p = tile.data() + static_cast<std::size_t>(r) * tw * floats;
      for (int c = 0; c < w; c++, p += floats) {
        if (luminance) {
          const float v[4] = {p[0], p[0], p[0], p[1]};
          target.setPixel(tileX * tw + c, tileY * th + r, v);
        } else {
          target.setPixel(tileX * tw + c, tileY * th + r, p);
        }
      }
    }
  } catch (const std::exception& e) {
    return KUtils::makeImgErrorMsg("loadTile", KUtils::IMGERR_READ, "%s", e.what());
  }
  return {};
}

KUtils::ErrorCode readEXRTileInfo(const char* name, EXRTileLoaderParams& params) {
  initEXRLibrary();
  try {
    bool tiled = false;
    {
      EXRInputStream stream(name);
      params.identity = fileIdentityOf(stream.descriptor());
      Imf::InputFile file(stream, Imf::globalThreadCount());
      const Imf::Header& header = file.header();
      KUtils::CharString luminance;
      describeEXRHeader(header, &params, &luminance);
      params.setLuminanceName((luminance.ptr() ? luminance.ptr() : "Y"));
      params.mipMapped = 0;
      if (header.hasTileDescription()) {
        const Imf::TileDescription& t = header.tileDescription();
        if (t.mode == Imf::MIPMAP_LEVELS) {
          params.tileWidth = static_cast<int>(t.xSize);
          params.tileHeight = static_cast<int>(t.ySize);
          params.roundUp = t.roundingMode == Imf::ROUND_UP ? 1 : 0;
          params.mipMapped = 1;
          tiled = true;
        }
      }
      if (const auto* a = header.findTypedAttribute<Imf::FloatAttribute>("minValue"))
        for (float& c : params.minColor) c = a->value();
      if (const auto* a = header.findTypedAttribute<Imf::FloatAttribute>("maxValue"))
        for (float& c : params.maxColor) c = a->value();
      if (const auto* a = header.findTypedAttribute<Imf::V3fAttribute>("minValueVec")) {
        const Imath::V3f v = a->value();
        params.minColor[0] = v.x, params.minColor[1] = v.y, params.minColor[2] = v.z;
        params.minColor[3] = std::min(v.x, std::min(v.y, v.z));
      }
      if (const auto* a = header.findTypedAttribute<Imf::V3fAttribute>("maxValueVec")) {
        const Imath::V3f v = a->value();
        params.maxColor[0] = v.x, params.maxColor[1] = v.y, params.maxColor[2] = v.z;
        params.maxColor[3] = std::max(v.x, std::max(v.y, v.z));
      }
    }
    if (tiled) {
      EXRInputStream stream(name);
      // Both readings must be of one file.
      if (fileIdentityOf(stream.descriptor()) != params.identity) return KUtils::makeImgError(KUtils::IMGERR_READ);
      Imf::TiledInputFile file(stream, Imf::globalThreadCount());
      const int n = file.numLevels();
      params.setLevelCount(n);
      for (int i = 0; i < n; i++) {
        MipMapLevel* l = params.getLevel(i);
        l->tilesX = file.numXTiles(i);
        l->tilesY = file.numYTiles(i);
        l->width = file.levelWidth(i);
        l->height = file.levelHeight(i);
      }
    }
  } catch (const std::exception&) {
    return KUtils::makeImgError(KUtils::IMGERR_READ);
  }
  return {};
}

}  // namespace KImage
