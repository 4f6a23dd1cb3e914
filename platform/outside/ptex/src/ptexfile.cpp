// The Ptex file layout: a 64-byte header, an extended header, the face
// information, the constant data, the level information, the level data and
// the meta data, the face information, constant data, level headers, face
// blocks and meta data each deflated (zlib). Only level 0 is read; its face
// blocks may be constant, deflated or deflated after differencing; tiled
// blocks are refused.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kutils/replacingfile.h"
#include "ptex/ptexture.h"

namespace Ptex {

namespace {

// Turns the bytes of a Ptex file into a PtexData and back. parse checks the fixed header, works
// out where each block starts from the sizes given there, and inflates the blocks through Reader,
// which tests each range and claimed size before memory is set aside. serialize builds the blocks
// first and then writes header and blocks in the order parse expects, so a change to the layout
// must be made in both. Face texels are interleaved in memory but stored as one plane per channel,
// with integer planes differenced before compression. writeFile adds the step to disk.
constexpr std::uint32_t kMagic = 0x78657450u;  // "Ptex"
constexpr std::size_t kHeaderSize = 64;
// What serialize writes: four 32-bit values and three 64-bit ones, 16 + 24 = 40 bytes.
constexpr std::size_t kExtHeaderSize = 40;
// Two resolution bytes, the edge byte, the flags byte and four 32-bit neighbours: 4 + 16 = 20.
constexpr std::size_t kFaceInfoSize = 20;
constexpr std::size_t kLevelInfoSize = 16;
// zlib never expands more than about 1032:1; anything claiming more is not
// a deflated block of that size, and refusing it bounds every allocation by
// the file's length.
constexpr std::uint64_t kMaxRatio = 1040;
constexpr int kMaxChannels = 256;
// The largest face has 2^15 * 2^15 = 2^30 texels, which still fits the int of Res::size(). With at
// most 256 channels of 4 bytes it takes 2^40 bytes, far within 64 bits.
constexpr int kMaxResLog2 = 15;

// Stored in the top two bits of a face's header word, above the 30-bit block size, so there is no
// room for a fifth value.
enum Encoding { enc_constant = 0, enc_zipped = 1, enc_diffzipped = 2, enc_tiled = 3 };

std::uint16_t rd16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; as a plain int, a top byte of 128 or more would be
// shifted into the sign bit.
std::uint32_t rd32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t rd64(const std::uint8_t* p) { return std::uint64_t(rd32(p)) | (std::uint64_t(rd32(p + 4)) << 32); }

void put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(std::uint8_t(v));
  o.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  put16(o, v & 0xffffu);
  put16(o, v >> 16);
}
void put64(std::vector<std::uint8_t>& o, std::uint64_t v) {
  put32(o, std::uint32_t(v));
  put32(o, std::uint32_t(v >> 32));
}
// Overwrites bytes already there and does not grow the vector: at + 4 must not pass its end.
void set32(std::vector<std::uint8_t>& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; i++) o[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
void set64(std::vector<std::uint8_t>& o, std::size_t at, std::uint64_t v) {
  set32(o, at, std::uint32_t(v));
  set32(o, at + 4, std::uint32_t(v >> 32));
}

// A range of the file: [pos, pos + size) checked against its length.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::string& error;

  // Returns false so that a check can set the reason and leave in one statement.
  bool fail(const std::string& why) {
    error = "Ptex file damaged: " + why;
    return false;
  }
  bool range(std::uint64_t pos, std::uint64_t n, const char* what) {
    // pos is tested first so that size - pos can't wrap, and pos + n is never formed, as it could.
    // With size 100 and pos 90, an n of 10 passes and 11 does not; pos 100 with n 0 is allowed.
    if (pos > size || n > size - pos) return fail(std::string(what) + " lies beyond the end of the file");
    return true;
  }
  // Inflates [pos, pos + zipped) into exactly expected bytes.
  bool inflate(std::uint64_t pos, std::uint64_t zipped, std::uint64_t expected, std::vector<std::uint8_t>& out,
               const char* what) {
    if (!range(pos, zipped, what)) return false;
    // Comes before the allocation, so a small block can't ask for a huge buffer: 10 compressed
    // bytes may claim at most 10 * 1040 + 64 = 10464. The product can't overflow, as callers pass
    // sizes of 32 bits or fewer.
    if (expected > zipped * kMaxRatio + 64)
      return fail(std::string(what) + " is larger than its compressed size allows");
    // uLong has only 32 bits on some platforms, where the casts below would cut the size off.
    if (expected > std::numeric_limits<uLong>::max()) return fail(std::string(what) + " is too large");
    out.assign(std::size_t(expected), 0);
    // With nothing expected zlib is not run, and the compressed bytes are not looked at.
    if (expected == 0) return true;
    uLongf produced = uLongf(expected);
    const int rc = ::uncompress(out.data(), &produced, data + pos, uLong(zipped));
    // uncompress sets produced to what it wrote. A stream that ends early still gives Z_OK, so the
    // count is compared as well.
    if (rc != Z_OK || produced != expected) return fail(std::string(what) + " does not decompress to its size");
    return true;
  }
};

// Appends to out, which lets serialize collect the face blocks one after another; on failure out
// is unchanged. Empty input still gives a short zlib stream.
bool deflateInto(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out) {
  uLongf cap = compressBound(uLong(n));
  std::vector<std::uint8_t> buf(cap);
  // cap goes in as the room available, which compressBound makes large enough for the worst case,
  // and comes out as the bytes written.
  if (::compress2(buf.data(), &cap, p, uLong(n), 6) != Z_OK) return false;
  out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(cap));
  return true;
}

// Planar (one plane per channel) to interleaved and back; differencing of
// integer planes, each value stored as its difference from the one before.
void undifference(std::uint8_t* p, std::size_t bytes, DataType dt) {
  // The sum wraps at 256 just as the difference did: stored 10, 5, 250 become 10, 15, 9, since 15
  // + 250 = 265 = 256 + 9. Half and float planes pass through unchanged.
  if (dt == dt_uint8) {
    std::uint8_t prev = 0;
    for (std::size_t i = 0; i < bytes; i++) p[i] = prev = std::uint8_t(prev + p[i]);
  } else if (dt == dt_uint16) {
    std::uint16_t prev = 0;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      prev = std::uint16_t(prev + rd16(p + i));
      p[i] = std::uint8_t(prev);
      p[i + 1] = std::uint8_t(prev >> 8);
    }
  }
}
// The inverse of undifference: 10, 15, 9 become 10, 5, 250. The old value is saved before it is
// overwritten, because the next difference is taken from it. prev starts at 0 on each call, so
// both functions must be called once per channel plane.
void difference(std::uint8_t* p, std::size_t bytes, DataType dt) {
  if (dt == dt_uint8) {
    std::uint8_t prev = 0;
    for (std::size_t i = 0; i < bytes; i++) {
      const std::uint8_t cur = p[i];
      p[i] = std::uint8_t(cur - prev);
      prev = cur;
    }
  } else if (dt == dt_uint16) {
    std::uint16_t prev = 0;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      const std::uint16_t cur = rd16(p + i);
      const std::uint16_t d = std::uint16_t(cur - prev);
      p[i] = std::uint8_t(d);
      p[i + 1] = std::uint8_t(d >> 8);
      prev = cur;
    }
  }
}

// Two texels of three channels, r0 g0 b0 r1 g1 b1, become r0 r1 g0 g1 b0 b1: texel 1 of channel 0
// moves from slot 1 * 3 + 0 = 3 to slot 0 * 2 + 1 = 1. in must hold texels * nch * ds bytes.
std::vector<std::uint8_t> toPlanar(const std::vector<std::uint8_t>& in, int texels, int nch, int ds) {
  std::vector<std::uint8_t> out(in.size());
  for (int t = 0; t < texels; t++)
    for (int c = 0; c < nch; c++)
      std::memcpy(&out[(std::size_t(c) * std::size_t(texels) + std::size_t(t)) * std::size_t(ds)],
                  &in[(std::size_t(t) * std::size_t(nch) + std::size_t(c)) * std::size_t(ds)], std::size_t(ds));
  return out;
}
// The same two index formulas with source and target exchanged. Reader::inflate has already made
// sure that in has exactly the size needed.
std::vector<std::uint8_t> fromPlanar(const std::vector<std::uint8_t>& in, int texels, int nch, int ds) {
  std::vector<std::uint8_t> out(in.size());
  for (int t = 0; t < texels; t++)
    for (int c = 0; c < nch; c++)
      std::memcpy(&out[(std::size_t(t) * std::size_t(nch) + std::size_t(c)) * std::size_t(ds)],
                  &in[(std::size_t(c) * std::size_t(texels) + std::size_t(t)) * std::size_t(ds)], std::size_t(ds));
  return out;
}

// 0 marks an unknown type. parse has to test for it before it takes a remainder by this size.
int metaTypeSize(int t) {
  switch (t) {
    case mdt_string:
    case mdt_int8: return 1;
    case mdt_int16: return 2;
    case mdt_int32:
    case mdt_float: return 4;
    case mdt_double: return 8;
    default: return 0;
  }
}

}  // namespace

int dataSize(DataType dt) {
  switch (dt) {
    case dt_uint8: return 1;
    case dt_uint16:
    case dt_half: return 2;
    case dt_float: return 4;
  }
  // Reached by a value outside the enum; serialize refuses a size of 0.
  return 0;
}

// Counts contents, not spare capacity. The cache measures its memory limit with this sum.
std::size_t PtexData::bytes() const {
  std::size_t n = faces.size() * sizeof(FaceInfo);
  for (const auto& t : texels) n += t.size();
  for (const auto& m : meta) n += m.key.size() + m.bytes.size();
  return n;
}

// count must not be negative; with 0 the entry has no bytes and v is not read. A key already
// present is not replaced: a second entry is added, and the cache's lookup finds the first.
void addMeta(PtexData& d, const std::string& key, const float* v, int count) {
  PtexData::Meta m;
  m.key = key;
  m.type = mdt_float;
  m.bytes.resize(std::size_t(count) * 4);
  if (count > 0) std::memcpy(m.bytes.data(), v, m.bytes.size());
  d.meta.push_back(std::move(m));
}

void addMeta(PtexData& d, const std::string& key, const std::string& text) {
  PtexData::Meta m;
  m.key = key;
  m.type = mdt_string;
  m.bytes.assign(text.begin(), text.end());
  // parse refuses a string without its closing zero, so even an empty text is stored as one byte.
  m.bytes.push_back(0);
  d.meta.push_back(std::move(m));
}

bool parse(const std::uint8_t* data, std::size_t size, PtexData& out, std::string& error) {
  // A refused file can leave out partly filled, so callers must go by the return value.
  out = PtexData();
  Reader r{data, size, error};
  // Makes the fixed offsets read below, up to h + 60 plus 4 bytes, lie inside the data.
  if (size < kHeaderSize) return r.fail("shorter than its header");
  const std::uint8_t* h = data;
  if (rd32(h) != kMagic) return r.fail("not a Ptex file");
  if (rd32(h + 4) != 1) return r.fail("unknown version " + std::to_string(rd32(h + 4)));
  const std::uint32_t meshType = rd32(h + 8), dataType = rd32(h + 12);
  const std::int32_t alpha = std::int32_t(rd32(h + 16));
  const int nch = rd16(h + 20), nlevels = rd16(h + 22);
  const std::uint32_t nfaces = rd32(h + 24), extSize = rd32(h + 28), faceInfoZip = rd32(h + 32),
                      constZip = rd32(h + 36), levelInfoSize = rd32(h + 40);
  const std::uint64_t levelDataSize = rd64(h + 48);
  const std::uint32_t metaZip = rd32(h + 56), metaMem = rd32(h + 60);
  if (meshType > 1) return r.fail("unknown mesh type");
  if (dataType > 3) return r.fail("unknown data type");
  if (nch < 1 || nch > kMaxChannels) return r.fail("channel count out of range");
  if (alpha < -1 || alpha >= nch) return r.fail("alpha channel out of range");
  // Past this point a file with faces has at least one level, so the level table has a first entry
  // to read.
  if (nlevels < 1 && nfaces > 0) return r.fail("no levels");
  // An exact match is asked for: 3 levels need 48 bytes.
  if (std::uint64_t(levelInfoSize) != std::uint64_t(nlevels) * kLevelInfoSize) return r.fail("level table size");
  const int ds = dataSize(DataType(dataType));
  const std::uint64_t pixelSize = std::uint64_t(ds) * std::uint64_t(nch);

  std::uint64_t pos = kHeaderSize;
  if (!r.range(pos, extSize, "the extended header")) return false;
  // The extended header is stepped over by its stated size, so one longer than the writer's is
  // accepted.
  pos += extSize;
  const std::uint64_t faceInfoPos = pos;
  // Sums of 32-bit sizes in 64 bits can't wrap. The face information and constant data are checked
  // when they are inflated; the level table is read directly and needs its check here.
  const std::uint64_t constPos = faceInfoPos + faceInfoZip;
  const std::uint64_t levelInfoPos = constPos + constZip;
  const std::uint64_t levelDataPos = levelInfoPos + levelInfoSize;
  if (!r.range(levelInfoPos, levelInfoSize, "the level table")) return false;
  // levelDataSize is a full 64-bit value from the file, so it must pass this check before it is
  // added to a position below.
  if (!r.range(levelDataPos, levelDataSize, "the level data")) return false;
  const std::uint64_t metaPos = levelDataPos + levelDataSize;

  std::vector<std::uint8_t> fi;
  // This also limits nfaces before the vectors below are sized by it: 100 compressed bytes allow
  // at most 104064 bytes, or 5203 faces.
  if (!r.inflate(faceInfoPos, faceInfoZip, std::uint64_t(nfaces) * kFaceInfoSize, fi, "the face information"))
    return false;
  std::vector<std::uint8_t> constData;
  if (!r.inflate(constPos, constZip, std::uint64_t(nfaces) * pixelSize, constData, "the constant data")) return false;

  out.meshType = MeshType(meshType);
  out.dataType = DataType(dataType);
  out.alphaChannel = alpha;
  out.numChannels = nch;
  out.numLevels = nlevels;
  out.faces.resize(nfaces);
  for (std::uint32_t f = 0; f < nfaces; f++) {
    const std::uint8_t* p = &fi[std::size_t(f) * kFaceInfoSize];
    FaceInfo& info = out.faces[f];
    info.res = Res(std::int8_t(p[0]), std::int8_t(p[1]));
    // Bytes of 128 and up turn negative as int8 and are refused here, before Res uses them as
    // shift counts.
    if (info.res.ulog2 < 0 || info.res.ulog2 > kMaxResLog2 || info.res.vlog2 < 0 || info.res.vlog2 > kMaxResLog2)
      return r.fail("face " + std::to_string(f) + " has a resolution out of range");
    info.adjedges = p[2];
    info.flags = p[3];
    for (int e = 0; e < 4; e++) info.adjfaces[e] = std::int32_t(rd32(p + 4 + 4 * e));
  }

  // Level 0.
  out.texels.resize(nfaces);
  if (nfaces > 0) {
    const std::uint8_t* li = data + levelInfoPos;
    const std::uint64_t l0Size = rd64(li);
    const std::uint32_t l0HeaderZip = rd32(li + 8), l0Faces = rd32(li + 12);
    if (l0Faces != nfaces) return r.fail("level 0 does not hold every face");
    // With l0HeaderZip no larger than l0Size, at starts no later than end, so end - at below can't
    // wrap.
    if (l0Size > levelDataSize || l0HeaderZip > l0Size) return r.fail("level 0 is larger than the level data");
    std::vector<std::uint8_t> fdh;
    if (!r.inflate(levelDataPos, l0HeaderZip, std::uint64_t(nfaces) * 4, fdh, "the level 0 face headers")) return false;
    std::uint64_t at = levelDataPos + l0HeaderZip;
    const std::uint64_t end = levelDataPos + l0Size;
    for (std::uint32_t f = 0; f < nfaces; f++) {
      // The low 30 bits are the block's length, the top two its encoding: 0x80000064 is a
      // differenced block of 100 bytes.
      const std::uint32_t word = rd32(&fdh[std::size_t(f) * 4]);
      const std::uint64_t block = word & 0x3fffffffu;
      const int enc = int(word >> 30);
      // Keeps at <= end after each step, and so each block inside the level data already checked.
      if (block > end - at) return r.fail("face " + std::to_string(f) + " lies beyond level 0");
      const Res res = out.faces[f].res;
      const std::uint64_t texels = std::uint64_t(res.size());
      std::vector<std::uint8_t>& dst = out.texels[f];
      if (enc == enc_constant) {
        // The copy below reads pixelSize bytes at at, and only block bytes are known to be there,
        // so the two must agree.
        if (block != pixelSize) return r.fail("constant face " + std::to_string(f) + " has the wrong size");
        // A constant block of a few bytes can claim 2^30 texels, and no inflate bounds it. The
        // expanded size is therefore held against the whole file: one of 1000 bytes allows
        // 1040064.
        if (texels * pixelSize > std::uint64_t(size) * kMaxRatio + 64)
          return r.fail("constant face " + std::to_string(f) + " is too large");
        // The stored texel is repeated over the face, so texels has the full size that serialize
        // asks for.
        dst.resize(std::size_t(texels * pixelSize));
        for (std::uint64_t t = 0; t < texels; t++)
          std::memcpy(&dst[std::size_t(t * pixelSize)], data + at, std::size_t(pixelSize));
      } else if (enc == enc_zipped || enc == enc_diffzipped) {
        std::vector<std::uint8_t> planar;
        if (!r.inflate(at, block, texels * pixelSize, planar, "a face block")) return false;
        // Differences restart with each channel, so each plane is summed on its own, and before
        // the planes are interleaved.
        if (enc == enc_diffzipped)
          for (int c = 0; c < nch; c++)
            undifference(&planar[std::size_t(std::uint64_t(c) * texels * std::uint64_t(ds))],
                         std::size_t(texels * std::uint64_t(ds)), out.dataType);
        dst = fromPlanar(planar, int(texels), nch, ds);
      } else {
        return r.fail("face " + std::to_string(f) + " is tiled, which is not read");
      }
      at += block;
    }
  }

  // Meta data.
  if (metaZip > 0) {
    std::vector<std::uint8_t> md;
    if (!r.inflate(metaPos, metaZip, metaMem, md, "the meta data")) return false;
    std::size_t p = 0;
    // An entry is a size byte, the key with its zero, a type byte, a 32-bit byte count and the
    // values. Each length is compared with the bytes left, md.size() - p, before p moves, so p
    // never passes the end.
    while (p < md.size()) {
      const std::size_t keySize = md[p++];
      if (keySize == 0 || keySize > md.size() - p) return r.fail("a meta data key runs past its block");
      if (md[p + keySize - 1] != 0) return r.fail("a meta data key is not terminated");
      PtexData::Meta m;
      // The size byte includes the closing zero, which the string does not keep: a key of three
      // characters has a size of 4.
      m.key.assign(reinterpret_cast<const char*>(&md[p]), keySize - 1);
      p += keySize;
      // One type byte and the four bytes of the count.
      if (md.size() - p < 5) return r.fail("a meta data entry runs past its block");
      const int type = md[p];
      const std::uint32_t n = rd32(&md[p + 1]);
      p += 5;
      if (metaTypeSize(type) == 0) return r.fail("meta data of an unknown type");
      // Whole values only, which the cache relies on when it divides by the type's size.
      if (n > md.size() - p || n % std::uint32_t(metaTypeSize(type)) != 0)
        return r.fail("meta data \"" + m.key + "\" runs past its block");
      if (type == mdt_string && (n == 0 || md[p + n - 1] != 0))
        return r.fail("meta data \"" + m.key + "\" is not a terminated string");
      m.type = MetaDataType(type);
      m.bytes.assign(md.begin() + std::ptrdiff_t(p), md.begin() + std::ptrdiff_t(p + n));
      p += n;
      out.meta.push_back(std::move(m));
    }
  }
  return true;
}

bool serialize(const PtexData& d, std::vector<std::uint8_t>& out, std::string& error) {
  // Written again only once every check and compression has succeeded, so after a failure out is
  // empty.
  out.clear();
  const int ds = dataSize(d.dataType);
  if (d.numChannels < 1 || d.numChannels > kMaxChannels || ds == 0) {
    error = "Ptex writer: channel count or data type out of range";
    return false;
  }
  if (d.alphaChannel < -1 || d.alphaChannel >= d.numChannels) {
    error = "Ptex writer: alpha channel out of range";
    return false;
  }
  if (d.texels.size() != d.faces.size()) {
    error = "Ptex writer: every face needs its texels";
    return false;
  }
  const std::size_t pixelSize = std::size_t(ds) * std::size_t(d.numChannels);
  std::vector<std::uint8_t> fi, constData, fdh, blocks;
  // A copy, because the constant flag is set from the texels and d must stay as it is.
  std::vector<FaceInfo> faces = d.faces;
  for (std::size_t f = 0; f < faces.size(); f++) {
    FaceInfo& info = faces[f];
    // Must precede res.size(), which shifts by these values.
    if (info.res.ulog2 < 0 || info.res.ulog2 > kMaxResLog2 || info.res.vlog2 < 0 || info.res.vlog2 > kMaxResLog2) {
      error = "Ptex writer: face " + std::to_string(f) + " has a resolution out of range";
      return false;
    }
    const std::vector<std::uint8_t>& t = d.texels[f];
    const std::size_t texels = std::size_t(info.res.size());
    // A 4 x 4 face of 3 uint8 channels needs 48 bytes. The comparisons and copies below rely on
    // this size, which also ensures at least one texel.
    if (t.size() != texels * pixelSize) {
      error = "Ptex writer: face " + std::to_string(f) + " holds the wrong number of texels";
      return false;
    }
    bool constant = true;
    // Compares bytes with the first texel and stops at the first difference. A face of one texel
    // has nothing to compare and counts as constant.
    for (std::size_t i = 1; i < texels && constant; i++)
      constant = std::memcmp(&t[0], &t[i * pixelSize], pixelSize) == 0;
    // The flag follows the texels, whatever the caller had set.
    if (constant)
      info.flags |= FaceInfo::flag_constant;
    else
      info.flags &= std::uint8_t(~FaceInfo::flag_constant);
    fi.push_back(std::uint8_t(info.res.ulog2));
    fi.push_back(std::uint8_t(info.res.vlog2));
    fi.push_back(info.adjedges);
    fi.push_back(info.flags);
    for (int e = 0; e < 4; e++) put32(fi, std::uint32_t(info.adjfaces[e]));
    // One texel for each face, constant or not, as parse expects nfaces * pixelSize bytes here.
    constData.insert(constData.end(), t.begin(), t.begin() + std::ptrdiff_t(pixelSize));
    const std::size_t before = blocks.size();
    int enc = enc_constant;
    if (constant) {
      blocks.insert(blocks.end(), t.begin(), t.begin() + std::ptrdiff_t(pixelSize));
    } else {
      std::vector<std::uint8_t> planar = toPlanar(t, int(texels), d.numChannels, ds);
      enc = enc_zipped;
      // Only the integer types are differenced, the same two that difference and undifference
      // handle; half and float are deflated as they are.
      if (d.dataType == dt_uint8 || d.dataType == dt_uint16) {
        enc = enc_diffzipped;
        for (int c = 0; c < d.numChannels; c++)
          difference(&planar[std::size_t(c) * texels * std::size_t(ds)], texels * std::size_t(ds), d.dataType);
      }
      if (!deflateInto(planar.data(), planar.size(), blocks)) {
        error = "Ptex writer: compression failed";
        return false;
      }
    }
    const std::size_t blockSize = blocks.size() - before;
    // A larger size would run into the two encoding bits of the header word.
    if (blockSize > 0x3fffffffu) {
      error = "Ptex writer: face " + std::to_string(f) + " is too large";
      return false;
    }
    // A constant face of 3 bytes gives 0x00000003, a differenced block of 100 bytes 0x80000064.
    put32(fdh, std::uint32_t(blockSize) | (std::uint32_t(enc) << 30));
  }
  std::vector<std::uint8_t> fiZip, constZip, fdhZip, metaMem, metaZip;
  for (const auto& m : d.meta) {
    // The size byte also counts the closing zero, so 254 + 1 = 255 is the most it can hold.
    if (m.key.empty() || m.key.size() > 254) {
      error = "Ptex writer: a meta data key must have 1 to 254 characters";
      return false;
    }
    metaMem.push_back(std::uint8_t(m.key.size() + 1));
    metaMem.insert(metaMem.end(), m.key.begin(), m.key.end());
    metaMem.push_back(0);
    metaMem.push_back(std::uint8_t(m.type));
    put32(metaMem, std::uint32_t(m.bytes.size()));
    metaMem.insert(metaMem.end(), m.bytes.begin(), m.bytes.end());
  }
  // Without meta data metaZip stays empty and the header says 0, which makes parse skip the block;
  // an empty deflated stream would not be 0 bytes long.
  if (!deflateInto(fi.data(), fi.size(), fiZip) || !deflateInto(constData.data(), constData.size(), constZip) ||
      !deflateInto(fdh.data(), fdh.size(), fdhZip) ||
      (!metaMem.empty() && !deflateInto(metaMem.data(), metaMem.size(), metaZip))) {
    error = "Ptex writer: compression failed";
    return false;
  }
  const std::uint64_t l0Size = fdhZip.size() + blocks.size();
  // These fields must add up to 64 bytes and keep the offsets parse reads, such as the face count
  // at 24 and the level data size at 48.
  put32(out, kMagic);
  put32(out, 1);
  put32(out, std::uint32_t(d.meshType));
  put32(out, std::uint32_t(d.dataType));
  // -1 is stored as 0xffffffff, and parse's cast to a signed value brings it back.
  put32(out, std::uint32_t(d.alphaChannel));
  put16(out, std::uint32_t(d.numChannels));
  put16(out, 1);
  put32(out, std::uint32_t(faces.size()));
  put32(out, std::uint32_t(kExtHeaderSize));
  put32(out, std::uint32_t(fiZip.size()));
  put32(out, std::uint32_t(constZip.size()));
  put32(out, std::uint32_t(kLevelInfoSize));
  put32(out, 0);  // minor version
  put64(out, l0Size);
  put32(out, std::uint32_t(metaZip.size()));
  put32(out, std::uint32_t(metaMem.size()));
  // Extended header: border modes (clamp), no large meta data, no edits.
  for (int i = 0; i < 4; i++) put32(out, 0);
  put64(out, 0);
  put64(out, 0);
  // The last field of the extended header depends on the file's length, so its place is kept here
  // and filled in at the end.
  const std::size_t editPos = out.size();
  put64(out, 0);
  out.insert(out.end(), fiZip.begin(), fiZip.end());
  out.insert(out.end(), constZip.begin(), constZip.end());
  // The single level entry: its size including the face headers, their compressed size and the
  // number of faces, which parse requires to equal the header's.
  put64(out, l0Size);
  put32(out, std::uint32_t(fdhZip.size()));
  put32(out, std::uint32_t(faces.size()));
  out.insert(out.end(), fdhZip.begin(), fdhZip.end());
  out.insert(out.end(), blocks.begin(), blocks.end());
  out.insert(out.end(), metaZip.begin(), metaZip.end());
  set64(out, editPos, out.size());
  return true;
}

bool writeFile(const char* path, const PtexData& d, std::string& error) {
  std::vector<std::uint8_t> bytes;
  // Done before the file is created, so data the writer refuses does not touch path.
  if (!serialize(d, bytes, error)) return false;
  KUtils::ReplacingFile file;
  if (!file.create(path) || !file.write(bytes.data(), bytes.size()) || !file.commit()) {
    // The test for null matters because a std::string can't be made from a null pointer.
    error = std::string("Ptex writer: can't write ") + (path ? path : "");
    return false;
  }
  return true;
}

}  // namespace Ptex
