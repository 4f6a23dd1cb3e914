// Region data in its serialised form, the way regions travel between render
// hosts: magic, the producing host's name, the rectangle, the channel count,
// then per channel its type code and, for channels with a pixel buffer, the
// rectangle's pixels. All integers little-endian 32-bit.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kutils/byteorder.h"
#include "kutils/debugoutput.h"
#include "kutils/klregiondata.h"

namespace KUtils {

namespace {

const char* const kSetBufferSource = "KLRegionData::setBuffer";

std::int32_t getInt(const unsigned char* p) { return static_cast<std::int32_t>(loadLE32(p)); }

// Copies n elements between a buffer and a contiguous run, chunk by chunk,
// never past the elements the buffer really has.
void copyOut(const ChunkedBuffer& b, unsigned char* dst, int n) {
  const std::int64_t size = b.getElementSize();
  n = std::min(n, b.getCount());
  for (int i = 0; i < n;) {
    const int run = std::min(n - i, b.runFrom(i));
    std::memcpy(dst, b.element(i), static_cast<size_t>(run * size));
    dst += run * size;
    i += run;
  }
}

void copyIn(ChunkedBuffer& b, const unsigned char* src, int n) {
  const std::int64_t size = b.getElementSize();
  n = std::min(n, b.getCount());
  for (int i = 0; i < n;) {
    const int run = std::min(n - i, b.runFrom(i));
    std::memcpy(b.element(i), src, static_cast<size_t>(run * size));
    src += run * size;
    i += run;
  }
}

}  // namespace

int KLRegionData::getBuffer(void* out, int size) {
  const std::int64_t pixels = pixelTotal();
  // Every channel a receiver keeps a buffer for carries pixels, as setBuffer
  // reads them: its own, or zeros when it has none yet (a channel the last
  // setBuffer did not fill, or one added since allocateBuffers), so that what
  // is written here is what a region of the same table reads. The size asked
  // is exactly what is written, the spare word behind the channels included.
  std::int64_t typeBytes = 0;
  for (int i = 0; i < channels.count(); i++)
    if (!(channels[i].flags & kChannelNoBuffer)) typeBytes += channelTypeSize(channels[i].type);
  const std::int64_t need =
      pixels * typeBytes + 4 * static_cast<std::int64_t>(channels.count()) + kSerialHeaderBytes + kSerialSpareBytes;
  if (need > INT_MAX) {
    debugPrintf("[KLRegionData::getBuffer] region too large to serialise\n");
    return 0;
  }
  if (!out) return static_cast<int>(need);
  if (size < need) {
    debugPrintf("[KLRegionData::getBuffer] buffer not large enough\n");
    return 0;
  }
  // A buffer smaller than the rectangle (resized without allocateBuffers)
  // cannot give the pixels the receiver will expect.
  for (int i = 0; i < channels.count(); i++) {
    if (channels[i].buffer && !pixelBuffer(i)) {
      debugPrintf("[KLRegionData::getBuffer] channel %d does not hold the region\n", i);
      return 0;
    }
  }

  unsigned char* p = static_cast<unsigned char*>(out);
  storeLE32(p, kSerialMagic);
  std::memcpy(p + 4, hostName, sizeof(hostName));
  storeLE32(p + 36, static_cast<std::uint32_t>(x0));
  storeLE32(p + 40, static_cast<std::uint32_t>(y0));
  storeLE32(p + 44, static_cast<std::uint32_t>(x1));
  storeLE32(p + 48, static_cast<std::uint32_t>(y1));
  storeLE32(p + 52, static_cast<std::uint32_t>(channels.count()));
  p += kSerialHeaderBytes;
  for (int i = 0; i < channels.count(); i++) {
    const KLRegionChannel& c = channels[i];
    storeLE32(p, static_cast<std::uint32_t>(c.type));
    p += 4;
    if (c.flags & kChannelNoBuffer) continue;
    const std::int64_t bytes = pixels * channelTypeSize(c.type);
    if (c.buffer)
      copyOut(*c.buffer, p, static_cast<int>(pixels));
    else
      std::memset(p, 0, static_cast<size_t>(bytes));
    p += bytes;
  }
  std::memset(p, 0, kSerialSpareBytes);
  return 1;
}

ErrorCode KLRegionData::setBuffer(const void* in, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(in);
  if (!p || size < 4 || loadLE32(p) != kSerialMagic)
    return ErrorCode(kSetBufferSource, IMGERR_FORMAT, "Not a serialised region");
  if (size < static_cast<std::size_t>(kSerialHeaderBytes))
    return ErrorCode(kSetBufferSource, IMGERR_FORMAT, "Region header truncated (%zu bytes)", size);
  const std::int64_t total = size > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);

  RegionRect r;
  r.x0 = getInt(p + 36);
  r.y0 = getInt(p + 40);
  r.x1 = getInt(p + 44);
  r.y1 = getInt(p + 48);
  const std::int32_t count = getInt(p + 52);
  const std::int64_t w = static_cast<std::int64_t>(r.x1) - r.x0;
  const std::int64_t h = static_cast<std::int64_t>(r.y1) - r.y0;
  if (w < 0 || h < 0 || w > INT_MAX || h > INT_MAX || w * h > INT_MAX)
    return ErrorCode(kSetBufferSource, IMGERR_FORMAT, "Bad region rectangle (%d, %d)-(%d, %d)", r.x0, r.y0, r.x1, r.y1);
  const std::int64_t pixels = w * h;
  if (count < 0 || kSerialHeaderBytes + 4 * static_cast<std::int64_t>(count) > total)
    return ErrorCode(kSetBufferSource, IMGERR_FORMAT, "Channel count %d does not fit a region of %zu bytes", count,
                     size);

  // Walk the channels first without touching the region: every type code and
  // every run of pixel data must lie inside what was given. A channel gets
  // pixels exactly when it keeps a buffer. A differing type code ends the
  // read (the sender's table differs from here on), but only a real type
  // code can do that: anything else means the header does not describe the
  // bytes behind it.
  const int n = std::min(channels.count(), static_cast<int>(count));
  std::int64_t offset = kSerialHeaderBytes;
  int readable = 0;
  std::vector<bool> filled(static_cast<size_t>(channels.count()), false);
  bool backed = false;
  for (; readable < n; readable++) {
    const int k = readable;
    if (offset + 4 > total)
      return ErrorCode(kSetBufferSource, IMGERR_FORMAT, "Channel %d is cut off in a region of %zu bytes", k, size);
    const std::int32_t type = getInt(p + offset);
    if (type < kChannelTypeNone || type > kChannelTypeAColor)
      return ErrorCode(kSetBufferSource, IMGERR_FORMAT, "Channel %d has no type (%d)", k, type);
    if (type != channels[k].type) break;
    offset += 4;
    if (channels[k].flags & kChannelNoBuffer) continue;
    const std::int64_t bytes = pixels * channelTypeSize(type);
    if (offset + bytes > total)
      return ErrorCode(kSetBufferSource, IMGERR_FORMAT, "Pixels of channel %d do not fit a region of %zu bytes", k,
                       size);
    offset += bytes;
    filled[static_cast<size_t>(k)] = true;
    if (bytes > 0) backed = true;
  }
  // A rectangle that no pixel data came with would only make this region
  // size itself for pixels it was never given.
  if (pixels > 0 && !backed)
    return ErrorCode(kSetBufferSource, IMGERR_FORMAT, "Region rectangle %lldx%lld comes without pixel data",
                     static_cast<long long>(w), static_cast<long long>(h));
  // What follows the channels read here: when every channel was read, only
  // the spare word; otherwise the unread channels' type codes and at most a
  // full run of the widest type for each.
  const std::int64_t unread = static_cast<std::int64_t>(count) - readable;
  const std::int64_t rest = total - offset;
  const std::int64_t most = unread * (4 + pixels * channelTypeSize(kChannelTypeAColor)) + kSerialSpareBytes;
  if (rest < 4 * unread || rest > most)
    return ErrorCode(kSetBufferSource, IMGERR_FORMAT, "%lld bytes behind the channels of a serialised region",
                     static_cast<long long>(rest));

  char host[32];
  std::memcpy(host, p + 4, sizeof(host) - 1);
  host[sizeof(host) - 1] = 0;

  // Only the channels the input fills get buffers; the others lose theirs, so
  // nothing of a previous rectangle is taken for this one.
  setRegion(&r);
  sizeBuffers(&filled);
  offset = kSerialHeaderBytes;
  int labelIndex = -1;
  for (int k = 0; k < n; k++) {
    KLRegionChannel& c = channels[k];
    if (c.alias == kAliasRenderHostLabel) labelIndex = k;
    if (k == readable) break;  // the type code that differs
    offset += 4;
    if (c.flags & kChannelNoBuffer) continue;
    if (ChunkedBuffer* b = pixelBuffer(k)) copyIn(*b, p + offset, static_cast<int>(pixels));
    offset += pixels * channelTypeSize(c.type);
  }
  if (labelIndex >= 0 && pixelBuffer(labelIndex)) drawHostLabel(labelIndex, host);
  return ErrorCode();
}

}  // namespace KUtils
