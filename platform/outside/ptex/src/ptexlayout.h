// What the reader and the writer share of the file layout: the sizes of the
// fixed records, the face block encodings, little-endian access, the order
// of faces in the reduced levels and the tile size of a large face.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ptex/ptexture.h"

namespace Ptex {
namespace layout {

constexpr std::uint32_t kMagic = 0x78657450u;  // "Ptex"
constexpr std::uint32_t kMinorVersion = 4;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kExtHeaderSize = 40;
constexpr std::size_t kFaceInfoSize = 20;
constexpr std::size_t kLevelInfoSize = 16;
constexpr std::size_t kFaceDataHeaderSize = 4;
// After the small meta data block: eight zero bytes that older readers stop
// at, then the large meta data.
constexpr std::size_t kBarrierSize = 8;
// Meta data values above this size are stored as blocks of their own.
constexpr std::size_t kMetaDataThreshold = 1024;
// Faces whose data passes this size are split into tiles of about it.
constexpr int kTileSize = 65536;
// Reduced levels stop where a face's smaller side reaches 4 texels.
constexpr int kMinReductionLog2 = 2;
constexpr int kMaxChannels = 256;
constexpr int kMaxResLog2 = 15;

enum Encoding { enc_constant = 0, enc_zipped = 1, enc_diffzipped = 2, enc_tiled = 3 };

// Face flags besides flag_constant.
constexpr std::uint8_t kFlagHasEdits = 2;
constexpr std::uint8_t kFlagNbConstant = 4;
constexpr std::uint8_t kFlagSubface = 8;

inline std::uint16_t rd16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t rd32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t rd64(const std::uint8_t* p) { return std::uint64_t(rd32(p)) | (std::uint64_t(rd32(p + 4)) << 32); }

inline void put8(std::vector<std::uint8_t>& o, std::uint32_t v) { o.push_back(std::uint8_t(v)); }
inline void put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(std::uint8_t(v));
  o.push_back(std::uint8_t(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  put16(o, v & 0xffffu);
  put16(o, v >> 16);
}
inline void put64(std::vector<std::uint8_t>& o, std::uint64_t v) {
  put32(o, std::uint32_t(v));
  put32(o, std::uint32_t(v >> 32));
}
inline void set32(std::vector<std::uint8_t>& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; i++) o[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
inline void set64(std::vector<std::uint8_t>& o, std::size_t at, std::uint64_t v) {
  set32(o, at, std::uint32_t(v));
  set32(o, at + 4, std::uint32_t(v >> 32));
}

// The faces in the order the reduced levels hold them: by the smaller side
// of their resolution, largest first (a constant face counts as 2 texels),
// faces of equal size in face order. Level l holds the first faces of this
// order, each reduced l times.
std::vector<std::uint32_t> reductionOrder(const std::vector<FaceInfo>& faces);

// The tiles a face of res is written in: the face itself when its data
// fits kTileSize bytes, else tiles as square as the face allows whose
// number is the largest power of two not above data size / kTileSize.
Res tileResFor(Res res, int pixelSize);

// Differencing of integer data as the format runs it: over the whole block,
// across its channel planes, each value stored as its difference from the
// value before it.
void encodeDifference(std::uint8_t* p, std::size_t bytes, DataType dt);
void decodeDifference(std::uint8_t* p, std::size_t bytes, DataType dt);

// Interleaved texels (channel fastest) of a block of ures x vres, rows
// rowStride bytes apart, to channel planes and back.
void deinterleave(const std::uint8_t* src, std::size_t rowStride, int ures, int vres, int nch, int ds,
                  std::uint8_t* planes);
void interleave(const std::uint8_t* planes, int ures, int vres, int nch, int ds, std::uint8_t* dst,
                std::size_t rowStride);

float halfToFloat(std::uint16_t h);
// Rounded to nearest, ties to even; out of range to infinity.
std::uint16_t floatToHalf(float f);

}  // namespace layout
}  // namespace Ptex
