/*
 * Answers texture lookups from tiled files by fetching just the texels a kernel needs, through
 * level objects registered with a resource cache. load reads the header; a file without mip maps
 * goes into an in-memory whole image instead, to which the later calls forward. Otherwise
 * prepareMipMaps has to follow load, since it creates the levels, and lookups return zeros until
 * then. A lookup maps the position into the placement window, chooses wrapped or clamped kernel
 * indices, fetches that block and blends it. The TIF and EXR classes supply the loader parameters
 * and the header reader.
 */
#include "kbitmaps/mipmaptiledbuf.h"

#include <cmath>

#include "kbitmaps/texelfetch.h"
#include "kutils/format.h"
#include "mipmap/lookups.h"
#include "mipmap/placement.h"
#include "tiled/filtered.h"

namespace KUtils {

namespace {

// A tiled level's kernel indices on one axis of n texels: count indices
// from k0, wrapped into the axis, or each clamped to it on its own (a
// kernel that starts at -2 reads 0, 0, 0, 1).
void axisIndices(int k0, int count, int n, bool wrap, int* out) {
  if (wrap) {
    int k = k0 % n;
    // In C++ the remainder keeps the sign of k0, so it is lifted into range here: with n = 4 and
    // k0 = -1 the remainder is -1, k becomes 3, and four indices come out as 3, 0, 1, 2.
    if (k < 0) k += n;
    for (int j = 0; j < count; ++j, k = k + 1 == n ? 0 : k + 1) out[j] = k;
    return;
  }
  for (int j = 0; j < count; ++j) {
    const int k = k0 + j;
    out[j] = k < 0 ? 0 : (k > n - 1 ? n - 1 : k);
  }
}

// The tiled rule: only a lookup without wrapping (mode 0) pulls a position
// half a texel past the border onto the border texel; the clamping axes of
// the other modes clamp the kernel's indices instead.
bool tiledPosition(double s, double t, int W, int H, int wrapMode, int& ix, int& iy, double& fx, double& fy) {
  if (wrapMode == 0) return LookupDetail::levelPosition(s, t, W, H, false, false, ix, iy, fx, fy);
  const double px = s * W - 0.5, py = t * H - 0.5;
  // floor, not a plain cast, because positions before the first texel centre are negative: s = 0
  // gives px = -0.5, hence ix = -1 and fx = 0.5, while a cast would give 0 and a negative
  // fraction.
  ix = static_cast<int>(std::floor(px)), iy = static_cast<int>(std::floor(py));
  fx = px - ix, fy = py - iy;
  return true;
}

// Turns a position into the rows and columns to fetch: 4 x 4 for mode 1, 3 x 3 for mode 2, 2 x 2
// for the rest. ix and iy may lie outside the level, as axisIndices brings every index back into
// the axis.
LookupDetail::Neighbourhood tiledNeighbourhood(int mode, int ix, int iy, double fx, double fy, int W, int H, bool wrapU,
                                               bool wrapV) {
  LookupDetail::Neighbourhood nb;
  if (mode == 1) {
    nb.n = 4;
    axisIndices(ix - 1, 4, W, wrapU, nb.cols);
    axisIndices(iy - 1, 4, H, wrapV, nb.rows);
  } else if (mode == 2) {
    nb.n = 3;
    float ipx, ipy;
    // The 3 x 3 kernel is centred on the nearest texel, and tx is the position within that texel.
    // With fx = 0.7 the sum is 1.2, so the centre moves to ix + 1 and tx is 0.2; with fx = 0.3 the
    // centre stays at ix and tx is 0.8.
    nb.tx = std::modf(static_cast<float>(fx + 0.5), &ipx);
    nb.ty = std::modf(static_cast<float>(fy + 0.5), &ipy);
    axisIndices(ix + static_cast<int>(ipx) - 1, 3, W, wrapU, nb.cols);
    axisIndices(iy + static_cast<int>(ipy) - 1, 3, H, wrapV, nb.rows);
  } else {
    nb.n = 2;
    axisIndices(ix, 2, W, wrapU, nb.cols);
    axisIndices(iy, 2, H, wrapV, nb.rows);
  }
  return nb;
}

const AColor kNothing(0.0f, 0.0f, 0.0f, 0.0f);

}  // namespace

template <class T>
MipMapTiledBuf<T>::MipMapTiledBuf(KImage::MipMapTileLoaderParams* l, ResourceManager* c, ThreadManager* pool,
                                  TextureTilePool* tp)
    : loader(l), cache(c), threadManager(pool), tilePool(tp) {}

template <class T>
MipMapTiledBuf<T>::~MipMapTiledBuf() {
  freeData();
}

// Goes back to the state before load, keeping the loader for the next file. load calls this first
// and again on failure, so a failed load leaves the buffer empty rather than with the previous
// image.
template <class T>
void MipMapTiledBuf<T>::freeData() {
  wholeImage.reset();
  releaseLevels();
  levelPixelCounts.clear(), levelWidths.clear(), levelHeights.clear();
  levelCount = 0;
  width = height = 0;
  if (loader) {
    // The loader's name points into the fileName string, so it is dropped before that string is
    // cleared.
    loader->fileName = nullptr;
    loader->freeFileData();
  }
  fileName.clear();
}

// The tiles leave the cache before their level, whatever the cache does
// with a level it forgets.
template <class T>
void MipMapTiledBuf<T>::releaseLevels() {
  for (Level* l : levels) {
    if (cache) {
      l->releaseTiles(cache, -1);
      cache->unregisterResource(-1, l);
    }
    delete l;
  }
  levels.clear();
}

// Pixel memory is refused with an error, and whatever is loaded stays untouched.
template <class T>
ErrorCode MipMapTiledBuf<T>::initFromPixels(const void*, int, int) {
  return ErrorCode("MipMapTiledBuf", 3, nullptr);
}

template <class T>
ErrorCode MipMapTiledBuf<T>::load(const char* name, const char* layerSelector, const char* channelSelector,
                                  int useFileWindows) {
  freeData();
  fileName = name ? name : "";
  loader->fileName = fileName.c_str();
  // Lets each newly loaded file log one tile warning of its own.
  tileErrorReported.store(false);
  ErrorCode e = readHeader();
  if (e.getCode()) {
    freeData();
    return e;
  }
  // The layer and channel selectors matter on this path alone; the tiled path below does not use
  // them.
  if (!loader->mipMapped) return loadWhole(layerSelector, channelSelector, useFileWindows);
  const KImage::MipMapLevel* l0 = loader->getLevel(0);
  if (loader->tileWidth <= 0 || loader->tileHeight <= 0 || !l0 || l0->width <= 0 || l0->height <= 0) {
    freeData();
    return ErrorCode("MipMapTiledBuf", 5, "\"%s\" is not a tiled texture", fileName.c_str());
  }
  width = l0->width, height = l0->height;
  placement = filePlacement(*loader, width, height, useFileWindows);
  // Until prepareMipMaps runs, the tables describe level 0 only and the levels list stays empty.
  levelCount = 1;
  levelPixelCounts = {width * height};
  levelWidths = {width};
  levelHeights = {height};
  return ErrorCode();
}

template <class T>
ErrorCode MipMapTiledBuf<T>::loadWhole(const char* layerSelector, const char* channelSelector, int useFileWindows) {
  // The new buffer knows nothing of this one's settings, so they are handed over before it loads.
  // Size and placement are copied back afterwards, but levels stays empty, which is why the other
  // methods test wholeImage first.
  wholeImage = std::make_unique<MipMapBmpBuf<T>>(threadManager);
  wholeImage->setInterpolationType(interpolationType);
  wholeImage->setFilterType(filterType);
  wholeImage->setFilterParams(filterParams);
  ErrorCode e = wholeImage->load(fileName.c_str(), layerSelector, channelSelector, useFileWindows);
  if (e.getCode()) {
    freeData();
    return e;
  }
  width = wholeImage->getWidth(), height = wholeImage->getHeight();
  placement = wholeImage->getPlacement();
  return e;
}

// Replaces the level objects, one for each level the loader reports, or level 0 alone when enable
// is 0. The old ones are released first, so repeated calls do not pile up levels.
template <class T>
void MipMapTiledBuf<T>::prepareMipMaps(int enable) {
  if (wholeImage) return wholeImage->prepareMipMaps(enable);
  // With nothing loaded or no cache, no level is created and lookups keep returning zeros.
  if (!width || !cache) return;
  releaseLevels();
  levelCount = enable ? loader->getLevelCount() : 1;
  levelPixelCounts.assign(levelCount, 0);
  levelWidths.assign(levelCount, 0);
  levelHeights.assign(levelCount, 0);
  cache->beginRegistration(0, 0, 0);
  for (int i = 0; i < levelCount; ++i) {
    const KImage::MipMapLevel* l = loader->getLevel(i);
    levelWidths[i] = l->width, levelHeights[i] = l->height;
    levelPixelCounts[i] = l->width * l->height;
    levels.push_back(new Level(tilePool, i));
    levels.back()->expectSize(l->width, l->height, loader->tileWidth, loader->tileHeight);
    cache->registerResource(0, levels.back(), static_cast<TiledLevelSource*>(this));
  }
  cache->endRegistration(0);
  ensureWeights();
}

template <class T>
void MipMapTiledBuf<T>::setLevelSize(int level, int w, int h) {
  // The header gave the tables already; a level loads to the same size.
  (void)level, (void)w, (void)h;
}

template <class T>
void MipMapTiledBuf<T>::reportTileError(int level, int tileX, int tileY, const ErrorCode& e) {
  tileErrors.fetch_add(1);
  // Every failure is counted above, but exchange returns the old flag atomically, so when several
  // threads fail at once only the first gets past this line.
  if (tileErrorReported.exchange(true) || !log) return;
  const CharString text = e.getErrorString();
  log->message(0, levelWarning,
               "Tiled texture \"%s\": tile (%d, %d) of level %d could not be read (%s); tiles that cannot be read "
               "show zeros",
               fileName.c_str(), tileX, tileY, level, text.ptr() ? text.ptr() : "");
}

// The range comes from the loader's own minimum and maximum; no texel is scanned for it.
template <class T>
void MipMapTiledBuf<T>::getColorRange(AColor& min, AColor& max) {
  if (wholeImage) return wholeImage->getColorRange(min, max);
  const float* lo = loader->minColor;
  const float* hi = loader->maxColor;
  min = AColor(lo[0], lo[1], lo[2], lo[3]);
  max = AColor(hi[0], hi[1], hi[2], hi[3]);
}

template <class T>
AColor MipMapTiledBuf<T>::levelColor(const TexUV& uv, int level, int wrapMode, int thread) {
  using namespace LookupDetail;
  if (levels.empty()) return kNothing;
  // Out-of-range levels are clamped rather than refused. getIsotropicColor relies on this when it
  // asks for the level after the last.
  int L = level > 0 ? level : 0;
  if (L > static_cast<int>(levels.size()) - 1) L = static_cast<int>(levels.size()) - 1;
  double s, t;
  if (!mapToWindow(placement, uv, wrapMode, s, t)) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  // Mode 1 wraps both axes, mode 2 only u and mode 3 only v.
  const bool wrapU = wrapMode == 1 || wrapMode == 2;
  const bool wrapV = wrapMode == 1 || wrapMode == 3;
  const int W = levelWidths[L], H = levelHeights[L];
  int ix, iy;
  double fx, fy;
  if (!tiledPosition(s, t, W, H, wrapMode, ix, iy, fx, fy)) return kNothing;
  const TextureFilteringOverride& env = textureFilteringOverride();
  // An override that is present wins over the buffer's own interpolation type.
  const int mode = env.present ? env.mode : interpolationType;
  const Neighbourhood nb = tiledNeighbourhood(mode, ix, iy, fx, fy, W, H, wrapU, wrapV);
  Level& lv = *levels[L];
  // Texels are gathered as T::raw values for blendNeighbourhood; getNearestColor, which blends
  // nothing, converts with T::toColor instead.
  const auto raw = [](const T& texel) {
    Raw4 c;
    T::raw(texel, c.v);
    return c;
  };
  // Room for the largest kernel, 4 x 4. Smaller ones are packed with rows nb.n apart, so row 2 of
  // a 3 x 3 block starts at grid[6]; the row lambda below depends on that spacing.
  Raw4 grid[16];
  const int tw = loader->tileWidth, th = loader->tileHeight;
  bool read;
  // The kernel size is a template argument, hence one branch for each size.
  if (nb.n == 4)
    read = fetchTexelBlock<4>(nb.cols, nb.rows, tw, th, lv, cache, thread, grid, raw);
  else if (nb.n == 3)
    read = fetchTexelBlock<3>(nb.cols, nb.rows, tw, th, lv, cache, thread, grid, raw);
  else
    read = fetchTexelBlock<2>(nb.cols, nb.rows, tw, th, lv, cache, thread, grid, raw);
  // A level that could not be built reads nothing.
  if (!read) return kNothing;
  return blendNeighbourhood<T>(mode, nb, fx, fy, [&grid, &nb](int j) {
    const Raw4* row = grid + j * nb.n;
    return [row](int i) { return row[i]; };
  });
}

template <class T>
AColor& MipMapTiledBuf<T>::getLevelColor(AColor& out, const TexUV& uv, int level, int wrapMode) {
  if (wholeImage) return wholeImage->getLevelColor(out, uv, level, wrapMode);
  return out = levelColor(uv, level, wrapMode, threadIndex());
}

template <class T>
AColor& MipMapTiledBuf<T>::getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& duv, int wrapMode) {
  if (wholeImage) {
    // An image held whole without mip maps has its one level only.
    if (wholeImage->getLevelCount() < 2) return wholeImage->getLevelColor(out, uv, 0, wrapMode);
    return wholeImage->getIsotropicColor(out, uv, duv, wrapMode);
  }
  if (levels.empty()) return out = kNothing;
  // A single level serves every footprint.
  if (levelCount < 2) return out = levelColor(uv, 0, wrapMode, threadIndex());
  const float a = static_cast<float>(width) * duv.u;
  const float b = static_cast<float>(height) * duv.v;
  const double d = std::sqrt(static_cast<double>(a * b));
  float lambda = 0.0f;
  // Dividing by ln 2 gives a base-2 logarithm. On a 1024 x 1024 texture with duv = 1/128 both
  // ways, a, b and d are 8 and lambda is 3 - 0.5 = 2.5, an even mix of levels 2 and 3. A zero
  // footprint, or a NaN from a negative product, fails the test and leaves lambda at 0, which
  // means level 0.
  if (d > static_cast<double>(1e-12f)) lambda = std::log(static_cast<float>(d)) / 0.6931472f - 0.5f;
  const int thread = threadIndex();
  if (lambda <= 0.0f) return out = levelColor(uv, 0, wrapMode, thread);
  if (lambda >= static_cast<float>(levelCount)) return out = levelColor(uv, levelCount - 1, wrapMode, thread);
  const int n = static_cast<int>(std::floor(lambda));
  const float f = lambda - static_cast<float>(n);
  const AColor c0 = levelColor(uv, n, wrapMode, thread);
  // Level n + 1 may be one past the end: with 4 levels and lambda = 3.6, level 4 is clamped to 3
  // and both colours are the same.
  const AColor c1 = levelColor(uv, n + 1, wrapMode, thread);
  return out = blendColors(c0, c1, f);
}

// Reads one texel of level 0, whatever the footprint, with no blending. A position that
// nearestPoint rejects, or a block that cannot be fetched, gives zeros.
template <class T>
AColor& MipMapTiledBuf<T>::getNearestColor(AColor& out, const TexUV& uv, int wrapMode) {
  if (wholeImage) return wholeImage->getNearestColor(out, uv, wrapMode);
  if (levels.empty()) return out = kNothing;
  double x, y;
  if (!LookupDetail::nearestPoint(placement, uv, wrapMode, x, y)) return out = AColor(0.0f, 0.0f, 0.0f, 0.0f);
  int col, row;
  LookupDetail::nearestIndex(x, y, levelWidths[0], levelHeights[0], wrapMode, col, row);
  AColor c;
  if (!fetchTexelBlock<1>(&col, &row, loader->tileWidth, loader->tileHeight, *levels[0], cache, threadIndex(), &c,
                          [](const T& texel) { return T::toColor(texel); }))
    return out = kNothing;
  return out = c;
}

template <class T>
MipMapTIFBuf<T>::MipMapTIFBuf(ResourceManager* c, ThreadManager* pool, TextureTilePool* tp)
    : MipMapTiledBuf<T>(new KImage::TIFTileLoaderParams(), c, pool, tp) {}

template <class T>
ErrorCode MipMapTIFBuf<T>::readHeader() {
  // The cast relies on the constructor having created this very parameter type. load sets fileName
  // in the parameters before it calls readHeader.
  auto& p = static_cast<KImage::TIFTileLoaderParams&>(this->getTileLoader());
  return KImage::LoadTIFHeaderEx(p.fileName, p);
}

template <class T>
const char* MipMapTIFBuf<T>::getName(char* buffer, int size) {
  safeSnprintf(buffer, size, "MipMapTIFBuf<%s>", T::kName);
  return buffer;
}

template <class T>
MipMapEXRBuf<T>::MipMapEXRBuf(ResourceManager* c, ThreadManager* pool, TextureTilePool* tp)
    : MipMapTiledBuf<T>(new KImage::EXRTileLoaderParams(), c, pool, tp) {}

template <class T>
ErrorCode MipMapEXRBuf<T>::readHeader() {
  // As in the TIF class, the cast is tied to the type created in the constructor; change both
  // together.
  auto& p = static_cast<KImage::EXRTileLoaderParams&>(this->getTileLoader());
  return KImage::readEXRTileInfo(p.fileName, p);
}

template <class T>
const char* MipMapEXRBuf<T>::getName(char* buffer, int size) {
  safeSnprintf(buffer, size, "MipMapEXRBuf<%s>", T::kName);
  return buffer;
}

// The template bodies live in this source file, so a pixel type has to be in the list below for
// other sources to link against these classes.
#define KALO_INSTANTIATE_TILED(T)   \
  template class MipMapTiledBuf<T>; \
  template class MipMapTIFBuf<T>;   \
  template class MipMapEXRBuf<T>;
KALO_FOR_EACH_TILED_PIXEL_TYPE(KALO_INSTANTIATE_TILED)
#undef KALO_INSTANTIATE_TILED

}  // namespace KUtils
