// The raw-image texture reader: loading, bucket access and the lookups.
#include "kbitmaps/klimgbmpbuffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "kimage/rawimageformat.h"
#include "kutils/filepath.h"

namespace KUtils {

using namespace KImage;

namespace {

// Zero means the tag type holds no texels; placeTag refuses a region of such a type.
int bytesPerTexel(std::uint32_t type) {
  switch (type) {
    case kTagData3Float: return 12;
    case kTagData2Float: return 8;
    case kTagDataFloat:
    case kTagDataInt: return 4;
    case kTagData4Float: return 16;
    default: return 0;
  }
}

int value(const INFOTAG* t, int i) { return static_cast<int>(t->header.value[i]); }

// Tiling of an axis for the nearest lookup: -1 counts as 0 and the size as
// its last texel; on an axis without tiling anything else outside is off
// the image.
bool nearestAxis(long long& i, int size, bool tiled) {
  if (i == -1) i = 0;
  if (i == size) i = size - 1;
  if (tiled) {
    // The remainder keeps the sign of its left side, so it may need one more size: with size 8, -3
    // stays -3 and becomes 5.
    i %= size;
    if (i < 0) i += size;
    return true;
  }
  return i >= 0 && i < size;
}

}  // namespace

// The context is the reader that placeTag passed along at registration; the return value is the
// number of bytes now held.
std::int64_t BucketResource::load(ResourceManager*, int, void* context) {
  return static_cast<KLImgBmpBuffer*>(context)->readBucket(*this);
}

// Returns the number of bytes given back, so the size is saved before it is cleared. A bucket
// without data may be unloaded too: it returns 0.
std::int64_t BucketResource::unload(ResourceManager*, int, void*) {
  const std::int64_t n = dataSize;
  delete[] data;
  data = nullptr;
  dataSize = 0;
  return n;
}

KLImgBmpBuffer::KLImgBmpBuffer(ResourceManager* resources, ThreadManager* threads, int writeLevels)
    : writeLevels(writeLevels != 0), resources(resources), threads(threads) {}

KLImgBmpBuffer::~KLImgBmpBuffer() { freeData(); }

// -1 stands for no thread manager; the callers then leave out the begin and end calls of the
// resource manager.
int KLImgBmpBuffer::threadIndex() { return threads ? threads->getThreadIndex() : -1; }

std::int64_t KLImgBmpBuffer::readBucket(BucketResource& b) {
  // The image file is shared by all buckets of the reader, so the size query and the read happen
  // under one lock.
  std::lock_guard<std::mutex> l(fileLock);
  // A bucket that is already filled adds no memory, hence 0. The failures below return 0 as well
  // and leave data null, which readTexel turns into zeros.
  if (b.data) return 0;
  const std::int64_t n = file.getTagDataSize(b.tagIndex);
  // The limit of 2^30 bytes also keeps the size within the int that dataSize takes below.
  if (n <= 0 || n > (std::int64_t(1) << 30)) return 0;
  auto* bytes = new (std::nothrow) unsigned char[static_cast<size_t>(n)];
  if (!bytes) return 0;
  if (file.readTagData(b.tagIndex, bytes) != 0) {
    delete[] bytes;
    return 0;
  }
  b.data = bytes;
  b.dataSize = static_cast<int>(n);
  return n;
}

void KLImgBmpBuffer::closeFile() {
  std::lock_guard<std::mutex> l(fileLock);
  // The stream test lets this run with no file open, as when the destructor follows a failed load.
  if (file.getStream()) file.Close();
}

// The buckets leave the resource cache with the reader, so that the cache
// never reaches into a buffer that is gone.
void KLImgBmpBuffer::freeData() {
  // Goes through all level slots and not just levelCount of them, because load fills slot 0 while
  // levelCount is still 0.
  for (int i = 0; i < kMaxLevels; i++) {
    for (RawLevelRecord* r : {&colorLevels[i], &alphaLevels[i]}) {
      for (BucketResource& b : r->buckets) {
        if (b.registered && resources) resources->unregisterResource(-1, &b);
        b.unload(nullptr, -1, nullptr);
      }
      *r = RawLevelRecord();
    }
  }
  closeFile();
  levelCount = 0;
  storedLevels = false;
  loaded = false;
}

// Empties the record and lays out a grid of unplaced buckets for a w by h level. On false the
// record stays empty, and lookups in it read zeros.
bool KLImgBmpBuffer::setUpLevel(RawLevelRecord& record, int w, int h, int bw, int bh) {
  for (BucketResource& b : record.buckets) {
    if (b.registered && resources) resources->unregisterResource(-1, &b);
    b.unload(nullptr, -1, nullptr);
  }
  record = RawLevelRecord();
  if (w <= 0 || h <= 0 || bw <= 0 || bh <= 0) return false;
  // Rounds up so that a partial bucket at the edge counts: 1000 texels in buckets of 64 give 1063
  // / 64 = 16. The sum is taken in long long because it can pass the int range.
  const long long across = (static_cast<long long>(w) + bw - 1) / bw, down = (static_cast<long long>(h) + bh - 1) / bh;
  // Every bucket of an image is a region of the file, so a level cannot
  // have far more buckets than the file has tags: a damaged header must not
  // make a small file take gigabytes of bucket records.
  if (across * down > (1ll << 24) || across * down > 16ll * file.getTagCount() + 4096) return false;
  record.across = static_cast<int>(across);
  record.down = static_cast<int>(down);
  record.bucketWidth = bw;
  record.bucketHeight = bh;
  // The list gets its final size here. placeTag hands out addresses of its elements, so it must
  // not grow or move while buckets are registered.
  record.buckets = std::vector<BucketResource>(static_cast<size_t>(across * down));
  return true;
}

// Ties a region tag to the bucket that holds the region's top left texel. False means that the tag
// was refused and its bucket is unchanged.
bool KLImgBmpBuffer::placeTag(int tagIndex, RawLevelRecord& record, int thread) {
  const INFOTAG* t = file.getTagInfo(tagIndex);
  if (!t || record.buckets.empty()) return false;
  const int x = value(t, 1), y = value(t, 2), w = value(t, 3), h = value(t, 4);
  const int bpt = bytesPerTexel(t->header.type);
  // A row of a region must fit the int stride, or the stride wraps and a
  // lookup reads before the bucket.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || bpt == 0 || w > INT_MAX / bpt) return false;
  // With buckets 64 wide, a region starting at x = 130 belongs to column 2.
  const int bx = x / record.bucketWidth, by = y / record.bucketHeight;
  if (bx >= record.across || by >= record.down) return false;
  BucketResource& b = record.buckets[static_cast<size_t>(bx) + static_cast<size_t>(by) * record.across];
  b.tagIndex = tagIndex;
  b.bytesPerTexel = bpt;
  b.rowStride = w * bpt;
  b.regionWidth = w;
  b.regionHeight = h;
  // A second tag for the same place replaces the tag number and layout above, but the bucket must
  // not be registered twice.
  if (b.registered) return true;
  b.registered = true;
  if (resources) resources->registerResource(thread, &b, this);
  return true;
}

// Makes the bucket grid of a level from the region tags of one channel: the first pass finds the
// bucket size, the second places the regions. Width and height must be set before the call.
int KLImgBmpBuffer::registerStoredLevel(int level, int channel, RawLevelRecord& record) {
  const int thread = threadIndex();
  int bw = -1, bh = -1;
  for (int i = file.findNextRegionTag(0); i >= 0; i = file.findNextRegionTag(i)) {
    const INFOTAG* t = file.getTagInfo(i);
    // Only a region that ends before the right and bottom edges shows the full bucket size, since
    // one at the edge may be cut. In an image 100 wide, a region 64 wide at x = 0 qualifies, while
    // one 36 wide at x = 64 ends at 100 and does not. The 0ll makes the sums 64 bits wide.
    if (value(t, 0) == channel && value(t, 6) == level && 0ll + value(t, 1) + value(t, 3) < width &&
        0ll + value(t, 2) + value(t, 4) < height) {
      bw = value(t, 3), bh = value(t, 4);
      break;
    }
  }
  if (bw <= 0 || bh <= 0) {
    // No such region exists when, for example, one region covers the whole image. The first region
    // of the file then gives the size, whatever its channel and level.
    const int first = file.findNextRegionTag(0);
    if (first < 0) return 0;
    bw = value(file.getTagInfo(first), 3), bh = value(file.getTagInfo(first), 4);
    if (bw <= 0 || bh <= 0) return 0;
  }
  if (!setUpLevel(record, width, height, bw, bh)) return 0;
  if (thread != -1 && resources) resources->beginRegistration(thread, 0, 0);
  for (int i = file.findNextRegionTag(0); i >= 0; i = file.findNextRegionTag(i)) {
    const INFOTAG* t = file.getTagInfo(i);
    // A refused tag is passed over; its bucket stays unregistered and reads zeros.
    if (value(t, 0) == channel && value(t, 6) == level) placeTag(i, record, thread);
  }
  if (thread != -1 && resources) resources->endRegistration(thread);
  return 1;
}

// Drops the previous image first, so a reader can be loaded again. Level 0 only gets its bucket
// records here; texel data is read later through readBucket.
ErrorCode KLImgBmpBuffer::load(const char* fileName, const char* layerSelector, const char* channelSelector, int) {
  freeData();
  const char* name = fileName ? fileName : "";
  if (isRawImageFile(name)) {
    // A length equal to the size of path is refused too, because the closing zero needs a byte.
    if (std::strlen(name) >= sizeof path) return makeImgError(IMGERR_OPEN);
    std::strcpy(path, name);
  } else {
    ErrorCode e = convertToRawImage(name, layerSelector, channelSelector, path, sizeof path);
    if (e.getHead()) return e;
  }
  // Used once the file is open: it closes the file before returning the error, and loaded stays
  // false.
  auto fail = [&](int code, const char* format) {
    if (log) log->message(0, levelWarning, format, name);
    closeFile();
    return makeImgError(code);
  };
  if (file.Open(path, nullptr).getHead()) {
    if (log) log->message(0, levelWarning, "[KLImgBmpBuffer::load] Cannot open file \"%s\"\n", name);
    return makeImgError(IMGERR_OPEN);
  }
  if (file.loadTagList() != 0) return fail(IMGERR_READ, "[KLImgBmpBuffer::load] Cannot read file \"%s\"\n");
  const int res = file.findTag(kTagResolution, 0);
  if (res < 0) return fail(IMGERR_READ, "[KLImgBmpBuffer::load] Cannot read resolution from file \"%s\"\n");
  bool colour = false;
  alpha = false;
  const int info = file.findTag(kTagChannelList, 0);
  if (info >= 0) {
    const std::int64_t n = file.getTagDataSize(info);
    const int count = value(file.getTagInfo(info), 0);
    // A list that is empty or of 16 MiB and more leaves the vector empty, which the next test
    // takes as an error. That test also makes sure that all count records lie within the n bytes.
    std::vector<unsigned char> data(n > 0 && n < (1 << 24) ? static_cast<size_t>(n) : 0);
    if (data.empty() || count < 0 || static_cast<std::int64_t>(count) * kChannelRecordSize > n ||
        file.readTagData(info, data.data()) != 0)
      return fail(IMGERR_FORMAT, "[KLImgBmpBuffer::load] Cannot read channel info from file \"%s\"\n");
    for (int i = 0; i < count; i++) {
      std::int32_t id;
      // Copied by memcpy because a position in a byte buffer need not be aligned for a 32-bit
      // integer.
      std::memcpy(&id, data.data() + static_cast<size_t>(i) * kChannelRecordSize + 8, 4);
      colour |= id == kRawColorChannel;
      alpha |= id == kRawAlphaChannel;
    }
  } else {
    // Without a channel list the channels are collected from the region tags, looking at no more
    // than the first 30.
    int seen = 0;
    for (int i = file.findNextRegionTag(0); i >= 0 && seen < 30; i = file.findNextRegionTag(i), seen++) {
      const int id = value(file.getTagInfo(i), 0);
      colour |= id == kRawColorChannel;
      alpha |= id == kRawAlphaChannel;
    }
  }
  if (!colour) return fail(IMGERR_FORMAT, "[KLImgBmpBuffer::load] No color information in file \"%s\"\n");
  // Missing colour is an error but missing alpha is not: texelAt then answers with alpha 1.
  if (!alpha && log)
    log->message(0, levelWarning, "[KLImgBmpBuffer::load] No alpha information in file \"%s\"\n", name);
  const INFOTAG* r = file.getTagInfo(res);
  width = value(r, 0);
  height = value(r, 1);
  if (width <= 0 || height <= 0)
    return fail(IMGERR_FORMAT, "[KLImgBmpBuffer::load] Cannot read resolution from file \"%s\"\n");
  levelWidths[0] = width;
  levelHeights[0] = height;
  std::int64_t s = 0, t = 0;
  ownCopy = readRawImageSourceStamp(file, s, t);
  // Size and time are those of the file at path, which is the converted file when a conversion
  // took place.
  loadedSize = getFileSize(path);
  loadedTime = getFileTime(path);
  loaded = true;
  registerStoredLevel(0, kRawColorChannel, colorLevels[0]);
  if (alpha) registerStoredLevel(0, kRawAlphaChannel, alphaLevels[0]);
  return ErrorCode();
}

// Three floats of a texel; a bucket without stored region, or a region
// smaller than its place, reads zeros.
float KLImgBmpBuffer::readTexel(RawLevelRecord& rec, int x, int y, int thread, float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  // Also guards the divisions below: setUpLevel never leaves buckets in a record without a
  // positive bucket size.
  if (rec.buckets.empty()) return 0.0f;
  const int bx = x / rec.bucketWidth, by = y / rec.bucketHeight;
  if (bx < 0 || by < 0 || bx >= rec.across || by >= rec.down) return 0.0f;
  BucketResource& b = rec.buckets[static_cast<size_t>(bx) + static_cast<size_t>(by) * rec.across];
  if (!b.registered || !resources) return 0.0f;
  const int lx = x % rec.bucketWidth, ly = y % rec.bucketHeight;
  if (thread != -1) resources->beginThread(thread);
  // The data may be touched only between acquire and release. It can still be null here when the
  // read failed.
  resources->acquire(thread, &b);
  if (b.data && lx < b.regionWidth && ly < b.regionHeight) {
    // With 12-byte texels in full buckets 64 wide, x = 70 and y = 3 give lx = 6 and a stride of
    // 768, so the offset is 3 * 768 + 6 * 12 = 2376.
    const std::int64_t at =
        static_cast<std::int64_t>(ly) * b.rowStride + static_cast<std::int64_t>(lx) * b.bytesPerTexel;
    // A texel of four floats gives its first three; one with fewer leaves the rest of out at zero.
    const int floats = std::min(b.bytesPerTexel, 12) / 4;
    if (at + floats * 4 <= b.dataSize) std::memcpy(out, b.data + at, static_cast<size_t>(floats) * 4);
  }
  resources->release(thread, &b);
  if (thread != -1) resources->endThread(thread);
  return out[0];
}

AColor KLImgBmpBuffer::texelAt(int x, int y, int level, int thread) {
  // levelCount is 0 after a plain load, yet level 0 must be readable, hence the maximum with 1.
  if (level < 0 || level >= std::max(levelCount, 1)) return AColor(0, 0, 0, 0);
  // bilinearAt may ask for the column or row just past the last one; the clamp makes it repeat the
  // edge texel.
  x = std::clamp(x, 0, levelWidths[level] - 1);
  y = std::clamp(y, 0, levelHeights[level] - 1);
  float c[3], a[3];
  readTexel(colorLevels[level], x, y, thread, c);
  float alphaValue = 1.0f;
  if (alpha) {
    readTexel(alphaLevels[level], x, y, thread, a);
    alphaValue = (a[0] + a[1] + a[2]) / 3.0f;
  }
  return AColor(c[0], c[1], c[2], alphaValue);
}

AColor& KLImgBmpBuffer::getNearestColor(AColor& out, const TexUV& uv, int wrapMode) {
  if (!loaded) return out = noImageColor();
  // Mode 1 tiles both axes, 2 only u and 3 only v; any other value tiles neither.
  const bool tu = wrapMode == 1 || wrapMode == 2, tv = wrapMode == 1 || wrapMode == 3;
  const float px = std::floor(uv.u * static_cast<float>(width));
  // Rows run from the top while v runs upwards: with height 100, v = 0.25 reads row 75.
  const float py = std::floor((1.0f - uv.v) * static_cast<float>(height));
  // The test comes before the casts because converting a float beyond the long long range is
  // undefined.
  if (!(std::fabs(px) < 1e15f && std::fabs(py) < 1e15f)) return out = AColor(0, 0, 0, 0);  // also NaN
  long long x = static_cast<long long>(px), y = static_cast<long long>(py);
  if (!nearestAxis(x, width, tu) || !nearestAxis(y, height, tv)) return out = AColor(0, 0, 0, 0);
  return out = texelAt(static_cast<int>(x), static_cast<int>(y), 0, 0);
}

AColor KLImgBmpBuffer::bilinearAt(const TexUV& uv, int level, int wrapMode) {
  const int thread = threadIndex();
  const bool tu = wrapMode == 1 || wrapMode == 2, tv = wrapMode == 1 || wrapMode == 3;
  double u = uv.u, v = 1.0 - static_cast<double>(uv.v);
  if (!std::isfinite(u) || !std::isfinite(v)) return AColor(0, 0, 0, 0);
  // Keeps the fraction of the tile, also for negative values: -0.25 becomes 0.75.
  if (tu) u -= std::floor(u);
  if (tv) v -= std::floor(v);
  const int w = levelWidths[level], h = levelHeights[level];
  // Texel centres lie at half positions. With w = 4 and u = 0.5, fx is 1.5, so texels 1 and 2 are
  // mixed in equal parts.
  const double fx = w * u - 0.5, fy = h * v - 0.5;
  if (!(std::fabs(fx) < 1e15 && std::fabs(fy) < 1e15)) return AColor(0, 0, 0, 0);
  long long x0 = static_cast<long long>(std::floor(fx)), y0 = static_cast<long long>(std::floor(fy));
  if (!nearestAxis(x0, w, tu) || !nearestAxis(y0, h, tv)) return AColor(0, 0, 0, 0);
  const double tx = fx - x0, ty = fy - y0;
  const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
  const AColor t00 = texelAt(ix, iy, level, thread), t10 = texelAt(ix + 1, iy, level, thread);
  const AColor t01 = texelAt(ix, iy + 1, level, thread), t11 = texelAt(ix + 1, iy + 1, level, thread);
  AColor out;
  // The loop walks from r through the four channels, so AColor must hold r, g, b and a as floats
  // in a row.
  const float* a = &t00.r;
  const float* b = &t10.r;
  const float* c = &t01.r;
  const float* d = &t11.r;
  float* o = &out.r;
  for (int i = 0; i < 4; i++)
    o[i] = static_cast<float>(a[i] + (static_cast<double>(b[i]) - a[i]) * tx + (static_cast<double>(c[i]) - a[i]) * ty +
                              (static_cast<double>(a[i]) + d[i] - b[i] - c[i]) * tx * ty);
  return out;
}

AColor& KLImgBmpBuffer::getColor(AColor& out, const TexUV& uv, int wrapMode) {
  if (!loaded) return out = noImageColor();
  return out = bilinearAt(uv, 0, wrapMode);
}

AColor& KLImgBmpBuffer::getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& size, int wrapMode) {
  if (!loaded) return out = noImageColor();
  if (!storedLevels) return getColor(out, uv, wrapMode);
  // The footprint in texels is the geometric mean of both sides: 0.01 by 0.01 of a 512 by 512
  // image gives 5.12.
  const float s = std::sqrt(static_cast<float>(width) * size.u * static_cast<float>(height) * size.v);
  const float cap = std::ldexp(1.0f, levelCount + 1);
  const float f = s <= cap ? std::max(s, 1.0f) : cap;  // a NaN footprint reads level 0
  // Finds the two levels around the footprint, each standing for twice the texel size of the one
  // before. With five levels and f = 5 the loop stops at lower = 2, upper = 3 and scale = 4, and r
  // = (5 - 4) / 4 = 0.25 mixes in a quarter of level 3.
  int lower = 0, upper = 1;
  float scale = 1.0f;
  while (upper < levelCount - 1 && f >= 2.0f * scale) lower = upper, upper++, scale *= 2.0f;
  // At the last pair f can be more than twice the scale; the limit of 1 then gives the coarsest
  // level alone.
  const float r = std::min((f - scale) / scale, 1.0f);
  const AColor a = bilinearAt(uv, lower, wrapMode), b = bilinearAt(uv, upper, wrapMode);
  out = AColor(a.r + (b.r - a.r) * r, a.g + (b.g - a.g) * r, a.b + (b.b - a.b) * r, a.a + (b.a - a.a) * r);
  return out;
}

}  // namespace KUtils
