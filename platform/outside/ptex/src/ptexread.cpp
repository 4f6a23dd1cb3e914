// The reader of the file layout: a 64-byte header, an extended header, the
// face information, the constant data, the level table, the level data, the
// small meta data, a barrier, then the large meta data's headers and
// blocks. Every level is read; its face blocks may be constant, deflated,
// deflated after differencing or split into tiles of those.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "ptexlayout.h"

namespace Ptex {

using namespace layout;

namespace {

// zlib never expands more than about 1032:1; anything claiming more is not
// a deflated block of that size.
constexpr std::uint64_t kMaxRatio = 1040;
// What constant blocks may expand to beyond that ratio: a constant tile or a
// constant face costs a few bytes of the file and stands for many texels.
constexpr std::uint64_t kConstantAllowance = std::uint64_t(256) << 20;

// Zero marks an unknown type; metaEntries rejects it before it divides by the size.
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

// The file's bytes with every range checked against its length, and the
// bytes decoded so far checked against what the file can hold.
struct Reader {
  // The bytes are borrowed and must stay in place while the reader works; error is the caller's
  // string, written only by fail.
  const std::uint8_t* data;
  std::size_t size;
  std::string& error;
  // These three describe the texels and are set by parse from the checked header; block relies on
  // them, so it cannot run before that.
  DataType dt = dt_uint8;
  int nch = 1;
  int pixelSize = 1;
  // Bytes of texel data that may still be decoded, lowered by spend as parse allocates each face's
  // level.
  std::uint64_t budget = 0;

  // Returns false so that a check can set the message and leave in one statement.
  bool fail(const std::string& why) {
    error = "Ptex file damaged: " + why;
    return false;
  }
  bool range(std::uint64_t pos, std::uint64_t n, const std::string& what) {
    // Compares with what is left after pos instead of adding pos and n, since that sum could wrap
    // round and pass.
    if (pos > size || n > size - pos) return fail(what + " lies beyond the end of the file");
    return true;
  }
  bool spend(std::uint64_t bytes, const std::string& what) {
    // Tested before the subtraction, as the budget is unsigned and would wrap to a huge value.
    if (bytes > budget) return fail(what + " is larger than the file can hold");
    budget -= bytes;
    return true;
  }
  // Inflates [pos, pos + zipped) into exactly expected bytes.
  bool inflate(std::uint64_t pos, std::uint64_t zipped, std::uint64_t expected, std::vector<std::uint8_t>& out,
               const std::string& what) {
    if (!range(pos, zipped, what)) return false;
    // Checked before out is allocated, so a small block cannot claim a huge buffer. The 64 leaves
    // room for tiny blocks: 10 compressed bytes may claim up to 10464.
    if (expected > zipped * kMaxRatio + 64) return fail(what + " is larger than its compressed size allows");
    // zlib's uLong has 32 bits on some platforms, where a larger size would be cut short in the
    // conversion below.
    if (expected > std::numeric_limits<uLong>::max()) return fail(what + " is too large");
    out.assign(std::size_t(expected), 0);
    // Nothing to produce, so the compressed bytes are not looked at; a file without faces passes
    // here with empty tables.
    if (expected == 0) return true;
    uLongf produced = uLongf(expected);
    const int rc = ::uncompress(out.data(), &produced, data + pos, uLong(zipped));
    // zlib itself reports output that does not fit; the comparison with expected catches a stream
    // that ends early.
    if (rc != Z_OK || produced != expected) return fail(what + " does not decompress to its size");
    return true;
  }

  // The block [at, at + word's size) holding a ures x vres piece of a face,
  // decoded into dst (interleaved, rows rowStride bytes apart).
  bool block(std::uint64_t at, std::uint32_t word, Res res, std::uint8_t* dst, std::size_t rowStride, bool mayTile,
             const std::string& what) {
    // The low 30 bits are the block's size in bytes and the top two its encoding: 0x40000010 is a
    // zipped block of 16 bytes.
    const std::uint64_t blockSize = word & 0x3fffffffu;
    const int enc = int(word >> 30);
    if (!range(at, blockSize, what)) return false;
    const int ures = res.u(), vres = res.v();
    const std::size_t rowBytes = std::size_t(ures) * std::size_t(pixelSize);
    switch (enc) {
      case enc_constant:
        // A constant block is exactly one texel, all channels together, and the loops below copy
        // it to each position.
        if (blockSize != std::uint64_t(pixelSize)) return fail(what + " is a constant block of the wrong size");
        for (int v = 0; v < vres; v++)
          for (int u = 0; u < ures; u++)
            std::memcpy(dst + std::size_t(v) * rowStride + std::size_t(u) * std::size_t(pixelSize), data + at,
                        std::size_t(pixelSize));
        return true;
      case enc_zipped:
      case enc_diffzipped: {
        std::vector<std::uint8_t> planes;
        if (!inflate(at, blockSize, std::uint64_t(rowBytes) * std::uint64_t(vres), planes, what)) return false;
        // Differencing ran over the channel planes before compression, so it has to be undone
        // after inflating and before the planes are interleaved.
        if (enc == enc_diffzipped) decodeDifference(planes.data(), planes.size(), dt);
        interleave(planes.data(), ures, vres, nch, dataSize(dt), dst, rowStride);
        return true;
      }
      default: {
        // Tiles are decoded by a call back into this method with mayTile false, which limits the
        // recursion to one level.
        if (!mayTile) return fail(what + " is a tile split into tiles");
        // A tiled block starts with two bytes for the tile's log2 sizes and four for the
        // compressed size of its header table.
        if (blockSize < 6) return fail(what + " is too short for its tile header");
        const Res tileRes{std::int8_t(data[at]), std::int8_t(data[at + 1])};
        const std::uint32_t headerZip = rd32(data + at + 2);
        // With both log2 sizes between 0 and the face's, the shifts below are valid and the tiles
        // cover the face exactly, with no partial tile at an edge.
        if (tileRes.ulog2 < 0 || tileRes.vlog2 < 0 || tileRes.ulog2 > res.ulog2 || tileRes.vlog2 > res.vlog2)
          return fail(what + " has tiles larger than itself");
        const int tilesU = ures >> tileRes.ulog2, tilesV = vres >> tileRes.vlog2;
        // Also keeps tileAt from starting past end, which the unsigned subtraction in the loop
        // depends on.
        if (headerZip > blockSize - 6) return fail(what + " has a tile header beyond its block");
        std::vector<std::uint8_t> headers;
        if (!inflate(at + 6, headerZip, std::uint64_t(tilesU) * std::uint64_t(tilesV) * kFaceDataHeaderSize, headers,
                     what + "'s tile header"))
          return false;
        std::uint64_t tileAt = at + 6 + headerZip;
        const std::uint64_t end = at + blockSize;
        const std::size_t tileRowBytes = std::size_t(tileRes.u()) * std::size_t(pixelSize);
        for (int t = 0; t < tilesU * tilesV; t++) {
          const std::uint32_t tileWord = rd32(&headers[std::size_t(t) * kFaceDataHeaderSize]);
          const std::uint64_t tileSize = tileWord & 0x3fffffffu;
          // The tile has to fit its parent's block, not just the file; since each tile is checked
          // before tileAt moves on, end - tileAt cannot go below zero.
          if (tileSize > end - tileAt) return fail(what + "'s tile " + std::to_string(t) + " lies beyond its block");
          // Tiles run along u first. With 8 tiles of 128x128 to a row, tile 9 is row 1, column 1,
          // so it starts 128 face rows down and one tile's row of bytes across.
          std::uint8_t* tileDst = dst + std::size_t(t / tilesU) * std::size_t(tileRes.v()) * rowStride +
                                  std::size_t(t % tilesU) * tileRowBytes;
          // Passes the face's rowStride, not the tile's, so that the tile's rows land in the
          // face's rows.
          if (!block(tileAt, tileWord, tileRes, tileDst, rowStride, false, what + "'s tile " + std::to_string(t)))
            return false;
          tileAt += tileSize;
        }
        return true;
      }
    }
  }
};

// Meta data entries "key size, key, type, value size" from a record block;
// values either inline (small meta data) or in blocks of their own.
bool metaEntries(Reader& r, const std::vector<std::uint8_t>& md, bool large, std::uint64_t blocksPos,
                 std::uint64_t blocksSize, std::vector<PtexData::Meta>& out) {
  // p walks the entries in md, while blockAt walks the separate value blocks and moves only when
  // large is set. With large set, the caller must have checked the range of the blocks, or the sum
  // for blocksEnd could wrap.
  std::size_t p = 0;
  std::uint64_t blockAt = blocksPos;
  const std::uint64_t blocksEnd = blocksPos + blocksSize;
  while (p < md.size()) {
    const std::size_t keySize = md[p++];
    // The key size counts the terminating zero, so it is at least 1; a key of three letters is
    // stored with size 4, and 3 go into m.key.
    if (keySize == 0 || keySize > md.size() - p) return r.fail("a meta data key runs past its block");
    if (md[p + keySize - 1] != 0) return r.fail("a meta data key is not terminated");
    PtexData::Meta m;
    m.key.assign(reinterpret_cast<const char*>(&md[p]), keySize - 1);
    p += keySize;
    // One byte of type and four of value size, plus four of compressed size for a large entry.
    const std::size_t fixed = large ? 9 : 5;
    if (md.size() - p < fixed) return r.fail("a meta data entry runs past its block");
    const int type = md[p];
    const std::uint32_t n = rd32(&md[p + 1]);
    if (metaTypeSize(type) == 0) return r.fail("meta data of an unknown type");
    // Whoever reads the value as an array may count on whole elements: 10 bytes of int32 are
    // refused, 12 are three values.
    if (n % std::uint32_t(metaTypeSize(type)) != 0) return r.fail("meta data \"" + m.key + "\" has a partial value");
    m.type = MetaDataType(type);
    if (large) {
      const std::uint32_t zipped = rd32(&md[p + 5]);
      p += fixed;
      // The value blocks follow one another in the order of their entries, without offsets, so an
      // entry's place depends on the compressed sizes before it.
      if (zipped > blocksEnd - blockAt) return r.fail("meta data \"" + m.key + "\" lies beyond the large meta data");
      if (!r.inflate(blockAt, zipped, n, m.bytes, "meta data \"" + m.key + "\"")) return false;
      blockAt += zipped;
    } else {
      p += fixed;
      if (n > md.size() - p) return r.fail("meta data \"" + m.key + "\" runs past its block");
      m.bytes.assign(md.begin() + std::ptrdiff_t(p), md.begin() + std::ptrdiff_t(p + n));
      p += n;
    }
    // Strings carry their terminating zero in the bytes, so even an empty string has one byte, and
    // a value of no bytes is refused.
    if (type == mdt_string && (m.bytes.empty() || m.bytes.back() != 0))
      return r.fail("meta data \"" + m.key + "\" is not a terminated string");
    out.push_back(std::move(m));
  }
  return true;
}

}  // namespace

// Adds up the payload of the faces, texels of all levels and meta data; the overhead of the
// containers is not counted.
std::size_t PtexData::bytes() const {
  std::size_t n = faces.size() * sizeof(FaceInfo) + constData.size();
  for (const auto& t : texels) n += t.size();
  for (const auto& level : reductions)
    for (const auto& t : level) n += t.size();
  for (const auto& m : meta) n += m.key.size() + m.bytes.size();
  return n;
}

// Returns false with error set at the first check that fails; out may then be partly filled and
// should not be used. The steps depend on one another: the header gives the positions, the face
// information gives the resolutions and the reduction order, and the levels need both.
bool parse(const std::uint8_t* data, std::size_t size, PtexData& out, std::string& error) {
  out = PtexData();
  Reader r{data, size, error};
  // Grows with the file: a file of 1000 bytes may decode 1040000 bytes of texels plus the fixed
  // 256 MiB.
  r.budget = std::uint64_t(size) * kMaxRatio + kConstantAllowance;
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
  // -1 passes as well as a channel's index; the field is therefore read as signed.
  if (alpha < -1 || alpha >= nch) return r.fail("alpha channel out of range");
  if (nlevels < 1 && nfaces > 0) return r.fail("no levels");
  // The table must have exactly one entry per level, so that the level loop can read its entries
  // once the table's range has been checked.
  if (std::uint64_t(levelInfoSize) != std::uint64_t(nlevels) * kLevelInfoSize) return r.fail("level table size");
  r.dt = DataType(dataType);
  r.nch = nch;
  r.pixelSize = dataSize(r.dt) * nch;
  const std::uint64_t pixelSize = std::uint64_t(r.pixelSize);

  if (!r.range(kHeaderSize, extSize, "the extended header")) return false;
  // The extended header as far as the file has it (older files have less).
  std::uint8_t ext[kExtHeaderSize] = {};
  // Fields that a shorter header lacks stay zero, which makes the file one without large meta
  // data. Bytes beyond the known fields are not copied, but the positions below still step over
  // them by extSize.
  std::memcpy(ext, data + kHeaderSize, std::min<std::size_t>(extSize, kExtHeaderSize));
  const std::uint32_t lmdHeaderZip = rd32(ext + 8), lmdHeaderMem = rd32(ext + 12);
  const std::uint64_t lmdDataSize = rd64(ext + 16);

  // The sections follow without gaps, each position being the one before plus a stored size. The
  // sizes summed up to levelDataPos have 32 bits, so these 64-bit sums cannot wrap; levelDataSize
  // has 64 bits and is added only after its range check.
  const std::uint64_t faceInfoPos = kHeaderSize + std::uint64_t(extSize);
  const std::uint64_t constPos = faceInfoPos + faceInfoZip;
  const std::uint64_t levelInfoPos = constPos + constZip;
  const std::uint64_t levelDataPos = levelInfoPos + levelInfoSize;
  if (!r.range(levelInfoPos, levelInfoSize, "the level table")) return false;
  if (!r.range(levelDataPos, levelDataSize, "the level data")) return false;
  const std::uint64_t metaPos = levelDataPos + levelDataSize;

  std::vector<std::uint8_t> fi;
  if (!r.inflate(faceInfoPos, faceInfoZip, std::uint64_t(nfaces) * kFaceInfoSize, fi, "the face information"))
    return false;
  // One texel for each face, constant or not, so face f's value lies at f * pixelSize.
  if (!r.inflate(constPos, constZip, std::uint64_t(nfaces) * pixelSize, out.constData, "the constant data"))
    return false;

  out.meshType = MeshType(meshType);
  out.dataType = r.dt;
  out.alphaChannel = alpha;
  out.numChannels = nch;
  out.numLevels = nlevels;
  out.faces.resize(nfaces);
  for (std::uint32_t f = 0; f < nfaces; f++) {
    const std::uint8_t* p = &fi[std::size_t(f) * kFaceInfoSize];
    FaceInfo& info = out.faces[f];
    info.res = Res(std::int8_t(p[0]), std::int8_t(p[1]));
    // Keeps a side at 32768 texels or fewer, so that sizes computed from the log2 values stay in
    // range.
    if (info.res.ulog2 < 0 || info.res.ulog2 > kMaxResLog2 || info.res.vlog2 < 0 || info.res.vlog2 > kMaxResLog2)
      return r.fail("face " + std::to_string(f) + " has a resolution out of range");
    info.adjedges = p[2];
    info.flags = p[3];
    for (int e = 0; e < 4; e++) info.adjfaces[e] = std::int32_t(rd32(p + 4 + 4 * e));
  }

  // The levels: level 0 holds every face in face order, level l the first
  // faces of the reduction order, each reduced l times.
  out.texels.resize(nfaces);
  if (nlevels > 1) out.reductions.resize(std::size_t(nlevels - 1));
  const std::vector<std::uint32_t> order = reductionOrder(out.faces);
  std::uint64_t levelAt = levelDataPos;
  const std::uint64_t levelDataEnd = levelDataPos + levelDataSize;
  std::uint32_t levelFaces = nfaces;
  for (int l = 0; l < nlevels && nfaces > 0; l++) {
    const std::string level = "level " + std::to_string(l);
    const std::uint8_t* li = data + levelInfoPos + std::size_t(l) * kLevelInfoSize;
    const std::uint64_t levelSize = rd64(li);
    const std::uint32_t headerZip = rd32(li + 8), n = rd32(li + 12);
    // Level 0 must hold all faces, and a later level no more than the one before it. That also
    // keeps the index into order below nfaces.
    if (l == 0 ? n != nfaces : n > levelFaces) return r.fail(level + " holds faces it cannot");
    // Compared with what earlier levels have left; levelAt never passes levelDataEnd, so the
    // subtraction cannot wrap.
    if (levelSize > levelDataEnd - levelAt || headerZip > levelSize)
      return r.fail(level + " is larger than the level data");
    levelFaces = n;
    std::vector<std::uint8_t> headers;
    if (!r.inflate(levelAt, headerZip, std::uint64_t(n) * kFaceDataHeaderSize, headers, level + "'s face headers"))
      return false;
    std::uint64_t at = levelAt + headerZip;
    const std::uint64_t end = levelAt + levelSize;
    // Indexed by face number, not by place in the level, so a face that the level does not hold
    // keeps an empty vector.
    if (l > 0) out.reductions[std::size_t(l - 1)].resize(nfaces);
    for (std::uint32_t i = 0; i < n; i++) {
      const std::uint32_t f = l == 0 ? i : order[i];
      const std::string what = "face " + std::to_string(f) + " of " + level;
      // The headers give sizes only; where a block starts is the sum of the sizes before it, which
      // is why at moves on below for constant faces too.
      const std::uint32_t word = rd32(&headers[std::size_t(i) * kFaceDataHeaderSize]);
      const std::uint64_t blockSize = word & 0x3fffffffu;
      if (blockSize > end - at) return r.fail(what + " lies beyond its level");
      const FaceInfo& info = out.faces[f];
      std::vector<std::uint8_t>& dst = l == 0 ? out.texels[f] : out.reductions[std::size_t(l - 1)][f];
      if (l == 0 && info.isConstant()) {
        // A constant face's value is its constant data; its block, if it
        // has one, says nothing more.
        dst.assign(out.constData.begin() + std::ptrdiff_t(f * pixelSize),
                   out.constData.begin() + std::ptrdiff_t((f + 1) * pixelSize));
      } else {
        // Each level halves both sides: a face of 8x4 texels is 4x2, then 2x1, and level 3 is
        // refused, because its log2 size would be negative.
        if (info.res.ulog2 < l || info.res.vlog2 < l) return r.fail(what + " is reduced below one texel");
        const Res res(info.res.ulog2 - l, info.res.vlog2 - l);
        const std::uint64_t bytes = std::uint64_t(res.size()) * pixelSize;
        // Charged before the allocation. A 32768x32768 face of 4-byte texels would need 4 GiB, yet
        // a constant block for it takes 4 bytes, so the size of the file's block alone cannot
        // bound it.
        if (!r.spend(bytes, what)) return false;
        dst.assign(std::size_t(bytes), 0);
        // The rows are packed here, so the stride is the row's own length; only this outer call
        // allows tiles.
        if (!r.block(at, word, res, dst.data(), std::size_t(res.u()) * std::size_t(pixelSize), true, what))
          return false;
      }
      at += blockSize;
    }
    levelAt += levelSize;
  }

  // Meta data: the small entries in one block, the large ones after the
  // barrier, each a block of its own.
  std::uint64_t pos = metaPos;
  if (metaZip > 0) {
    std::vector<std::uint8_t> md;
    if (!r.inflate(pos, metaZip, metaMem, md, "the meta data")) return false;
    // The zeros stand for the block range, which inline values do not use.
    if (!metaEntries(r, md, false, 0, 0, out.meta)) return false;
  }
  pos += metaZip;
  // A file with meta data ends its small block with the barrier.
  if ((metaZip > 0 || lmdHeaderZip > 0) && !r.range(pos, kBarrierSize, "the meta data barrier")) return false;
  if (lmdHeaderZip > 0) {
    pos += kBarrierSize;
    std::vector<std::uint8_t> headers;
    if (!r.inflate(pos, lmdHeaderZip, lmdHeaderMem, headers, "the large meta data headers")) return false;
    pos += lmdHeaderZip;
    // Has to come before metaEntries, which adds the size to pos and checks its blocks only
    // against that end. The large entries are appended after the small ones in out.meta.
    if (!r.range(pos, lmdDataSize, "the large meta data")) return false;
    if (!metaEntries(r, headers, true, pos, lmdDataSize, out.meta)) return false;
  }
  return true;
}

}  // namespace Ptex
