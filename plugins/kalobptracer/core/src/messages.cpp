/*
 * Packs and unpacks the messages between render workers and the task: region replies, light-vertex
 * replies and region results. Sender and receiver must agree on the merging and splat flags,
 * because the flags decide which fields are present and are not themselves in the message. The
 * decoders check sizes, counts and ranges and return false on a mismatch, so a false result means
 * the output must not be used.
 */
#include "bptcore/messages.h"

#include <cmath>
#include <limits>

#include "bptcore/wire.h"

namespace bpt {

using namespace wire;

// Fills 68 bytes: nine floats (36), two integers (8) and three doubles (24). radius2 is not sent;
// readWireVertex sets it to 0. A change to this layout must be made in both functions and in
// kWireVertexSize.
void writeWireVertex(std::uint8_t* out, const BPTLightVertex& v) {
  for (int i = 0; i < 3; ++i) {
    putF32(out + 4 * i, v.position[i]);
    putF32(out + 12 + 4 * i, v.toPrevious[i]);
    putF32(out + 24 + 4 * i, v.throughput[i]);
  }
  putI32(out + 36, v.lightIndex);
  putI32(out + 40, v.vertexCount);
  putF64(out + 44, v.dVCM);
  putF64(out + 52, v.dVC);
  putF64(out + 60, v.dVM);
}

BPTLightVertex readWireVertex(const std::uint8_t* in) {
  BPTLightVertex v{};
  for (int i = 0; i < 3; ++i) {
    v.position[i] = getF32(in + 4 * i);
    v.toPrevious[i] = getF32(in + 12 + 4 * i);
    v.throughput[i] = getF32(in + 24 + 4 * i);
  }
  v.radius2 = 0.0f;
  v.lightIndex = getI32(in + 36);
  v.vertexCount = getI32(in + 40);
  v.dVCM = getF64(in + 44);
  v.dVC = getF64(in + 52);
  v.dVM = getF64(in + 60);
  return v;
}

std::vector<std::uint8_t> encodeRegionReply(bool merging, int pass, const Region& region,
                                            const std::vector<std::int32_t>& channelIds) {
  // The pass takes four more bytes without merging: a reply with two channel ids is then 8 + 20 +
  // 8 = 36 bytes, with merging 32.
  std::size_t head = merging ? 4 : 8;
  std::vector<std::uint8_t> b(head + 20 + 4 * channelIds.size());
  putI32(b.data(), kReplyData);
  if (!merging) putI32(b.data() + 4, pass);
  std::uint8_t* p = b.data() + head;
  putI32(p, region.x0);
  putI32(p + 4, region.y0);
  putI32(p + 8, region.x1);
  putI32(p + 12, region.y1);
  putI32(p + 16, std::int32_t(channelIds.size()));
  for (std::size_t i = 0; i < channelIds.size(); ++i) putI32(p + 20 + 4 * i, channelIds[i]);
  return b;
}

std::vector<std::uint8_t> encodeWaitReply() {
  std::vector<std::uint8_t> b(4);
  putI32(b.data(), kReplyWait);
  return b;
}

bool decodeRegionReply(const std::uint8_t* data, std::size_t size, bool merging, RegionReply& out) {
  if (!data || size < 4) return false;
  out = RegionReply{};
  out.status = getI32(data);
  // Any status other than data must stand alone in its four bytes.
  if (out.status != kReplyData) return size == 4;
  std::size_t head = merging ? 4 : 8;
  if (size < head + 20) return false;
  if (!merging) out.pass = getI32(data + 4);
  const std::uint8_t* p = data + head;
  out.region = Region{getI32(p), getI32(p + 4), getI32(p + 8), getI32(p + 12)};
  std::int32_t n = getI32(p + 16);
  // The ids must fill the rest exactly. The negative test comes first because the cast would turn
  // -1 into a huge count, and the 64-bit product cannot overflow.
  if (n < 0 || std::uint64_t(n) * 4 != size - head - 20) return false;
  if (out.region.x1 <= out.region.x0 || out.region.y1 <= out.region.y0) return false;
  out.channelIds.resize(std::size_t(n));
  for (std::int32_t i = 0; i < n; ++i) out.channelIds[i] = getI32(p + 20 + 4 * std::size_t(i));
  return true;
}

std::vector<std::uint8_t> encodeLightVertexReply(std::int32_t status, const BPTLightVertex* records, std::size_t n) {
  std::vector<std::uint8_t> b(8 + kWireVertexSize * n);
  putI32(b.data(), status);
  putI32(b.data() + 4, std::int32_t(n));
  for (std::size_t i = 0; i < n; ++i) writeWireVertex(b.data() + 8 + kWireVertexSize * i, records[i]);
  return b;
}

bool decodeLightVertexReply(const std::uint8_t* data, std::size_t size, std::int32_t& status,
                            std::vector<BPTLightVertex>& records) {
  // Cleared before the checks, so a refused reply leaves no records from an earlier call.
  records.clear();
  if (!data || size < 8) return false;
  status = getI32(data);
  std::int32_t n = getI32(data + 4);
  if (n < 0 || std::uint64_t(n) * kWireVertexSize != size - 8) return false;
  records.resize(std::size_t(n));
  for (std::int32_t i = 0; i < n; ++i) records[i] = readWireVertex(data + 8 + kWireVertexSize * std::size_t(i));
  return true;
}

// Writes the region, then the optional splats, the colours and the optional vertices, each list
// behind its count. decodeRegionResult reads them in this same order.
std::vector<std::uint8_t> encodeRegionResult(const RegionResult& r, bool withSplats, bool merging) {
  std::size_t m = r.colors.size() / 3;
  std::size_t size =
      20 + 12 * m + (withSplats ? 4 + 24 * r.splats.size() : 0) + (merging ? 4 + 68 * r.vertices.size() : 0);
  std::vector<std::uint8_t> b(size);
  std::uint8_t* p = b.data();
  putI32(p, r.region.x0);
  putI32(p + 4, r.region.y0);
  putI32(p + 8, r.region.x1);
  putI32(p + 12, r.region.y1);
  p += 16;
  if (withSplats) {
    putI32(p, std::int32_t(r.splats.size()));
    p += 4;
    for (const Splat& s : r.splats) {
      putF32(p, s.x);
      putF32(p + 4, s.y);
      for (int c = 0; c < 3; ++c) putF32(p + 8 + 4 * c, s.color[c]);
      putI32(p + 20, s.lightIndex);
      p += 24;
    }
  }
  putI32(p, std::int32_t(m));
  p += 4;
  for (std::size_t i = 0; i < 3 * m; ++i, p += 4) putF32(p, r.colors[i]);
  if (merging) {
    putI32(p, std::int32_t(r.vertices.size()));
    p += 4;
    for (const BPTLightVertex& v : r.vertices) {
      writeWireVertex(p, v);
      p += kWireVertexSize;
    }
  }
  return b;
}

namespace {

// A count read at p that must fit, record by record, in what is left.
bool takeCount(const std::uint8_t*& p, const std::uint8_t* end, std::size_t recordSize, std::size_t& n) {
  if (end - p < 4) return false;
  std::int32_t c = getI32(p);
  p += 4;
  // The count is held against the bytes that remain before the caller resizes its vector, so a
  // false count cannot ask for more records than the message could contain.
  if (c < 0 || std::uint64_t(c) * recordSize > std::uint64_t(end - p)) return false;
  n = std::size_t(c);
  return true;
}

// The upper bound is exclusive: for 0..100, 99.9 is inside and 100 is not.
bool inside(float v, int lo, int hi) { return std::isfinite(v) && v >= float(lo) && v < float(hi); }

// A value that would spread NaN or infinity through the image or the
// merge weights is refused with its message.
bool finite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Covers the floating-point fields read from the message; the caller checks the light index and
// the vertex count.
bool sound(const BPTLightVertex& v) {
  return finite(v.position, 3) && finite(v.toPrevious, 3) && finite(v.throughput, 3) && std::isfinite(v.dVCM) &&
         std::isfinite(v.dVC) && std::isfinite(v.dVM);
}

}  // namespace

bool decodeRegionResult(const std::uint8_t* data, std::size_t size, bool withSplats, bool merging,
                        const ResultLimits& limits, RegionResult& out) {
  if (!data || size < 20) return false;
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  out = RegionResult{};
  Region& r = out.region;
  r = Region{getI32(p), getI32(p + 4), getI32(p + 8), getI32(p + 12)};
  p += 16;
  const Region& im = limits.image;
  // The region must be non-empty and inside the image before its width and height are used for the
  // colour count.
  if (r.x0 < im.x0 || r.y0 < im.y0 || r.x1 > im.x1 || r.y1 > im.y1 || r.x1 <= r.x0 || r.y1 <= r.y0) return false;
  std::size_t n = 0;
  if (withSplats) {
    if (!takeCount(p, end, 24, n)) return false;
    out.splats.resize(n);
    for (Splat& s : out.splats) {
      s.x = getF32(p);
      s.y = getF32(p + 4);
      for (int c = 0; c < 3; ++c) s.color[c] = getF32(p + 8 + 4 * c);
      s.lightIndex = getI32(p + 20);
      p += 24;
      // One bad splat refuses the whole message. out may already be partly filled at that point.
      if (s.lightIndex < 0 || s.lightIndex >= limits.lights) return false;
      if (!inside(s.x, im.x0, im.x1) || !inside(s.y, im.y0, im.y1) || !finite(s.color, 3)) return false;
    }
  }
  if (!takeCount(p, end, 12, n)) return false;
  // One colour record per pixel and plane: a 32 x 16 region with 3 planes needs exactly 1536
  // records, that is 4608 floats.
  if (limits.planes < 1 || std::uint64_t(n) != std::uint64_t(r.width()) * std::uint64_t(r.height()) * limits.planes)
    return false;
  out.colors.resize(3 * n);
  for (std::size_t i = 0; i < 3 * n; ++i, p += 4) out.colors[i] = getF32(p);
  if (!finite(out.colors.data(), int(out.colors.size()))) return false;
  if (merging) {
    if (!takeCount(p, end, kWireVertexSize, n)) return false;
    out.vertices.resize(n);
    for (BPTLightVertex& v : out.vertices) {
      v = readWireVertex(p);
      p += kWireVertexSize;
      if (v.lightIndex < 0 || v.lightIndex >= limits.lights || v.vertexCount < 1 || !sound(v)) return false;
    }
  }
  // takeCount only ensures that each list fits; this also refuses bytes left over, as when the
  // sender used other flags.
  return p == end;
}

}  // namespace bpt
