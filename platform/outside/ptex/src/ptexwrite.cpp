// The writer of the file layout, laid out as the format's own writer lays it
// out: header, extended header, face information, constant data (a constant
// face's value, else the mean of its smallest level), the level table, the
// levels (level 0 in face order, the reduced levels in reduction order), the
// small meta data, the barrier and the large meta data. A constant face has
// no level data; a face larger than 64 KiB is split into tiles; 8- and
// 16-bit blocks are differenced across all their channels.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "kutils/replacingfile.h"
#include "ptexlayout.h"
#include "ptexreduce.h"

namespace Ptex {

using namespace layout;

namespace {

bool deflateInto(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out) {
  uLongf cap = compressBound(uLong(n));
  std::vector<std::uint8_t> buf(cap);
  if (::compress2(buf.data(), &cap, p, uLong(n), Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(cap));
  return true;
}

bool allSame(const std::uint8_t* p, std::size_t rowStride, int ures, int vres, std::size_t px) {
  for (int v = 0; v < vres; v++)
    for (int u = 0; u < ures; u++)
      if (std::memcmp(p, p + std::size_t(v) * rowStride + std::size_t(u) * px, px) != 0) return false;
  return true;
}

struct Writer {
  DataType dt;
  int nch;
  std::size_t px;

  // One block of ures x vres texels at p (rows rowStride apart), appended to
  // out; its face data header word.
  bool faceBlock(const std::uint8_t* p, std::size_t rowStride, Res res, std::vector<std::uint8_t>& out,
                 std::uint32_t& word) const {
    std::vector<std::uint8_t> planes(std::size_t(res.size()) * px);
    deinterleave(p, rowStride, res.u(), res.v(), nch, dataSize(dt), planes.data());
    const bool diff = dt == dt_uint8 || dt == dt_uint16;
    if (diff) encodeDifference(planes.data(), planes.size(), dt);
    const std::size_t before = out.size();
    if (!deflateInto(planes.data(), planes.size(), out)) return false;
    word = std::uint32_t(out.size() - before) | (std::uint32_t(diff ? enc_diffzipped : enc_zipped) << 30);
    return true;
  }

  // A face's data, in tiles when it is large.
  bool faceData(const std::vector<std::uint8_t>& texels, Res res, std::vector<std::uint8_t>& out,
                std::uint32_t& word) const {
    const std::size_t rowStride = std::size_t(res.u()) * px;
    const Res tileRes = tileResFor(res, int(px));
    if (tileRes.ulog2 == res.ulog2 && tileRes.vlog2 == res.vlog2)
      return faceBlock(texels.data(), rowStride, res, out, word);
    const int tilesU = res.u() >> tileRes.ulog2, tilesV = res.v() >> tileRes.vlog2;
    std::vector<std::uint8_t> headers, tiles;
    for (int tv = 0; tv < tilesV; tv++)
      for (int tu = 0; tu < tilesU; tu++) {
        const std::uint8_t* p =
            texels.data() + std::size_t(tv) * std::size_t(tileRes.v()) * rowStride + std::size_t(tu) * tileRes.u() * px;
        std::uint32_t tileWord;
        if (allSame(p, rowStride, tileRes.u(), tileRes.v(), px)) {
          tiles.insert(tiles.end(), p, p + px);
          tileWord = std::uint32_t(px) | (std::uint32_t(enc_constant) << 30);
        } else if (!faceBlock(p, rowStride, tileRes, tiles, tileWord)) {
          return false;
        }
        put32(headers, tileWord);
      }
    std::vector<std::uint8_t> headersZip;
    if (!deflateInto(headers.data(), headers.size(), headersZip)) return false;
    const std::size_t before = out.size();
    put8(out, std::uint8_t(tileRes.ulog2));
    put8(out, std::uint8_t(tileRes.vlog2));
    put32(out, std::uint32_t(headersZip.size()));
    out.insert(out.end(), headersZip.begin(), headersZip.end());
    out.insert(out.end(), tiles.begin(), tiles.end());
    const std::size_t size = out.size() - before;
    if (size > 0x3fffffffu) return false;
    word = std::uint32_t(size) | (std::uint32_t(enc_tiled) << 30);
    return true;
  }
};

void putMetaRecord(std::vector<std::uint8_t>& o, const PtexData::Meta& m) {
  put8(o, std::uint32_t(m.key.size() + 1));
  o.insert(o.end(), m.key.begin(), m.key.end());
  put8(o, 0);
  put8(o, std::uint32_t(m.type));
  put32(o, std::uint32_t(m.bytes.size()));
}

// A constant face whose neighbours around each of its corners are constant
// with its value is a constant neighbourhood: filters need look no further.
// The walk around a corner goes from face to face across the edge after the
// one it came in by, until it is back, meets the mesh's border or a T
// corner between a sub-face and a whole face, or has seen ten faces.
void flagConstantNeighbourhoods(std::vector<FaceInfo>& faces, const std::vector<std::uint8_t>& constData,
                                std::size_t px, MeshType mt) {
  const int edges = mt == mt_triangle ? 3 : 4;
  const int n = int(faces.size());
  auto adjEdge = [](const FaceInfo& f, int e) { return int((f.adjedges >> (2 * e)) & 3); };
  auto isSubface = [](const FaceInfo& f) { return (f.flags & kFlagSubface) != 0; };
  for (int face = 0; face < n; face++) {
    FaceInfo& f = faces[std::size_t(face)];
    if (!f.isConstant()) continue;
    const std::uint8_t* value = &constData[std::size_t(face) * px];
    bool constant = true;
    for (int e = 0; constant && e < edges; e++) {
      bool prevSubface = isSubface(f);
      int prev = face, at = f.adjfaces[e], atEdge = adjEdge(f, e);
      for (int count = 1; at != face && at >= 0 && at < n && count < 10; count++) {
        const FaceInfo& a = faces[std::size_t(at)];
        if (!a.isConstant() || std::memcmp(value, &constData[std::size_t(at) * px], px) != 0) {
          constant = false;
          break;
        }
        const bool sub = isSubface(a);
        if (mt == mt_quad && prevSubface && !sub && a.adjfaces[atEdge] == prev) break;
        prevSubface = sub;
        prev = at;
        const int next = (atEdge + 1) % edges;
        at = a.adjfaces[next];
        atEdge = adjEdge(a, next);
      }
    }
    if (constant) f.flags |= kFlagNbConstant;
  }
}

bool fail(std::string& error, const std::string& why) {
  error = "Ptex writer: " + why;
  return false;
}

}  // namespace

bool serialize(const PtexData& d, std::vector<std::uint8_t>& out, std::string& error) {
  out.clear();
  const int ds = dataSize(d.dataType);
  if (d.numChannels < 1 || d.numChannels > kMaxChannels || ds == 0)
    return fail(error, "channel count or data type out of range");
  if (d.alphaChannel < -1 || d.alphaChannel >= d.numChannels) return fail(error, "alpha channel out of range");
  if (d.texels.size() != d.faces.size()) return fail(error, "every face needs its texels");
  const std::size_t px = std::size_t(ds) * std::size_t(d.numChannels);
  const Writer w{d.dataType, d.numChannels, px};
  const reduce::Format format{d.dataType, d.numChannels, d.alphaChannel};
  const std::size_t nfaces = d.faces.size();

  // Face information; a face whose texels are all the same is constant.
  std::vector<FaceInfo> faces = d.faces;
  std::vector<std::uint8_t> constData(nfaces * px);
  for (std::size_t f = 0; f < nfaces; f++) {
    FaceInfo& info = faces[f];
    const std::string face = "face " + std::to_string(f);
    if (info.res.ulog2 < 0 || info.res.ulog2 > kMaxResLog2 || info.res.vlog2 < 0 || info.res.vlog2 > kMaxResLog2)
      return fail(error, face + " has a resolution out of range");
    if (d.meshType == mt_triangle && info.res.ulog2 != info.res.vlog2)
      return fail(error, face + " is a triangle with a resolution that is not square");
    const std::vector<std::uint8_t>& t = d.texels[f];
    const bool one = t.size() == px && d.faces[f].isConstant();
    if (!one && t.size() != std::size_t(info.res.size()) * px)
      return fail(error, face + " holds the wrong number of texels");
    const bool constant = one || allSame(t.data(), std::size_t(info.res.u()) * px, info.res.u(), info.res.v(), px);
    info.flags &= std::uint8_t(~(FaceInfo::flag_constant | kFlagNbConstant | kFlagHasEdits));
    if (constant) {
      info.flags |= FaceInfo::flag_constant;
      std::memcpy(&constData[f * px], t.data(), px);
    }
  }
  flagConstantNeighbourhoods(faces, constData, px, d.meshType);

  // Level 0 in face order.
  struct Level {
    std::vector<std::uint8_t> headers, blocks;
    std::uint32_t faces = 0;
  };
  std::vector<Level> levels(1);
  levels[0].faces = std::uint32_t(nfaces);
  for (std::size_t f = 0; f < nfaces; f++) {
    std::uint32_t word = 0;  // a constant face: no data of its own
    if (!faces[f].isConstant() && !w.faceData(d.texels[f], faces[f].res, levels[0].blocks, word))
      return fail(error, "face " + std::to_string(f) + " could not be written");
    put32(levels[0].headers, word);
  }

  // The reduced levels: level l holds the faces whose smaller side has more
  // than 4 << (l - 1) texels, each halved l times.
  const std::vector<std::uint32_t> order = reductionOrder(faces);
  auto smaller = [&](std::uint32_t f) {
    return faces[f].isConstant() ? 1 : std::min<int>(faces[f].res.ulog2, faces[f].res.vlog2);
  };
  std::vector<std::uint32_t> levelSizes;  // faces of levels 1, 2, ...
  for (int r = int(nfaces) - 1, cutoff = kMinReductionLog2; r >= 0; r--)
    for (; smaller(order[std::size_t(r)]) > cutoff; cutoff++) levelSizes.push_back(std::uint32_t(r + 1));
  levels.resize(levelSizes.size() + 1);
  std::vector<std::vector<std::uint8_t>> current(nfaces);  // each face's latest reduction, alpha multiplied
  for (std::size_t f = 0; f < nfaces; f++)
    if (!faces[f].isConstant()) {
      current[f] = d.texels[f];
      reduce::multAlpha(current[f], format);
    }
  for (std::size_t l = 1; l < levels.size(); l++) {
    levels[l].faces = levelSizes[l - 1];
    for (std::uint32_t r = 0; r < levels[l].faces; r++) {
      const std::uint32_t f = order[r];
      const Res res(faces[f].res.ulog2 - int(l), faces[f].res.vlog2 - int(l));
      current[f] = reduce::halve(current[f], Res(res.ulog2 + 1, res.vlog2 + 1), d.meshType, format);
      std::vector<std::uint8_t> stored = current[f];
      reduce::divAlpha(stored, format);
      std::uint32_t word;
      if (!w.faceData(stored, res, levels[l].blocks, word))
        return fail(error, "face " + std::to_string(f) + " could not be written");
      put32(levels[l].headers, word);
    }
  }
  // The constant data of a face that is not constant: the mean of its
  // smallest level.
  for (std::size_t f = 0; f < nfaces; f++)
    if (!faces[f].isConstant()) {
      std::vector<std::uint8_t> mean = reduce::average(current[f], format);
      reduce::divAlpha(mean, format);
      std::memcpy(&constData[f * px], mean.data(), px);
    }

  // Meta data: small values in one block, large ones in blocks of their own.
  std::vector<std::uint8_t> metaMem, lmdHeaders, lmdData;
  for (const auto& m : d.meta) {
    if (m.key.empty() || m.key.size() > 254) return fail(error, "a meta data key must have 1 to 254 characters");
    if (m.bytes.size() > 0xffffffffu) return fail(error, "meta data \"" + m.key + "\" is too large");
    if (m.bytes.size() <= kMetaDataThreshold) {
      putMetaRecord(metaMem, m);
      metaMem.insert(metaMem.end(), m.bytes.begin(), m.bytes.end());
    } else {
      const std::size_t before = lmdData.size();
      if (!deflateInto(m.bytes.data(), m.bytes.size(), lmdData)) return fail(error, "compression failed");
      putMetaRecord(lmdHeaders, m);
      put32(lmdHeaders, std::uint32_t(lmdData.size() - before));
    }
  }

  std::vector<std::uint8_t> fi;
  for (const FaceInfo& info : faces) {
    put8(fi, std::uint8_t(info.res.ulog2));
    put8(fi, std::uint8_t(info.res.vlog2));
    put8(fi, info.adjedges);
    put8(fi, info.flags);
    for (int e = 0; e < 4; e++) put32(fi, std::uint32_t(info.adjfaces[e]));
  }
  std::vector<std::uint8_t> fiZip, constZip, metaZip, lmdHeadersZip;
  if (!deflateInto(fi.data(), fi.size(), fiZip) || !deflateInto(constData.data(), constData.size(), constZip) ||
      (!metaMem.empty() && !deflateInto(metaMem.data(), metaMem.size(), metaZip)) ||
      (!lmdHeaders.empty() && !deflateInto(lmdHeaders.data(), lmdHeaders.size(), lmdHeadersZip)))
    return fail(error, "compression failed");
  std::vector<std::vector<std::uint8_t>> headersZip(levels.size());
  std::uint64_t levelDataSize = 0;
  for (std::size_t l = 0; l < levels.size(); l++) {
    if (!deflateInto(levels[l].headers.data(), levels[l].headers.size(), headersZip[l]))
      return fail(error, "compression failed");
    levelDataSize += headersZip[l].size() + levels[l].blocks.size();
  }

  put32(out, kMagic);
  put32(out, 1);
  put32(out, std::uint32_t(d.meshType));
  put32(out, std::uint32_t(d.dataType));
  put32(out, std::uint32_t(d.alphaChannel));
  put16(out, std::uint32_t(d.numChannels));
  put16(out, std::uint32_t(levels.size()));
  put32(out, std::uint32_t(nfaces));
  put32(out, std::uint32_t(kExtHeaderSize));
  put32(out, std::uint32_t(fiZip.size()));
  put32(out, std::uint32_t(constZip.size()));
  put32(out, std::uint32_t(levels.size() * kLevelInfoSize));
  put32(out, kMinorVersion);
  put64(out, levelDataSize);
  put32(out, std::uint32_t(metaZip.size()));
  put32(out, std::uint32_t(metaMem.size()));
  // Extended header: border modes and edge filter mode (clamp, none), the
  // large meta data, no edits.
  for (int i = 0; i < 2; i++) put32(out, 0);
  put32(out, std::uint32_t(lmdHeadersZip.size()));
  put32(out, std::uint32_t(lmdHeaders.size()));
  put64(out, lmdData.size());
  put64(out, 0);
  const std::size_t editPos = out.size();
  put64(out, 0);
  out.insert(out.end(), fiZip.begin(), fiZip.end());
  out.insert(out.end(), constZip.begin(), constZip.end());
  for (std::size_t l = 0; l < levels.size(); l++) {
    put64(out, headersZip[l].size() + levels[l].blocks.size());
    put32(out, std::uint32_t(headersZip[l].size()));
    put32(out, levels[l].faces);
  }
  for (std::size_t l = 0; l < levels.size(); l++) {
    out.insert(out.end(), headersZip[l].begin(), headersZip[l].end());
    out.insert(out.end(), levels[l].blocks.begin(), levels[l].blocks.end());
  }
  if (!d.meta.empty()) {
    out.insert(out.end(), metaZip.begin(), metaZip.end());
    out.insert(out.end(), kBarrierSize, 0);
    out.insert(out.end(), lmdHeadersZip.begin(), lmdHeadersZip.end());
    out.insert(out.end(), lmdData.begin(), lmdData.end());
  }
  set64(out, editPos, out.size());
  return true;
}

bool writeFile(const char* path, const PtexData& d, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!serialize(d, bytes, error)) return false;
  KUtils::ReplacingFile file;
  if (!file.create(path) || !file.write(bytes.data(), bytes.size()) || !file.commit()) {
    error = std::string("Ptex writer: can't write ") + (path ? path : "");
    return false;
  }
  return true;
}

void addMeta(PtexData& d, const std::string& key, const float* v, int count) {
  PtexData::Meta m;
  m.key = key;
  m.type = mdt_float;
  m.bytes.resize(std::size_t(count) * 4);
  if (count > 0) std::memcpy(m.bytes.data(), v, m.bytes.size());
  d.meta.push_back(std::move(m));
}

void addMeta(PtexData& d, const std::string& key, const std::int32_t* v, int count) {
  PtexData::Meta m;
  m.key = key;
  m.type = mdt_int32;
  m.bytes.resize(std::size_t(count) * 4);
  if (count > 0) std::memcpy(m.bytes.data(), v, m.bytes.size());
  d.meta.push_back(std::move(m));
}

void addMeta(PtexData& d, const std::string& key, const std::string& text) {
  PtexData::Meta m;
  m.key = key;
  m.type = mdt_string;
  m.bytes.assign(text.begin(), text.end());
  m.bytes.push_back(0);
  d.meta.push_back(std::move(m));
}

}  // namespace Ptex
