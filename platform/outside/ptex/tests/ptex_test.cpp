// kalo-test: threads PtexCacheThreads
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "kalotest/tempfolder.h"
#include "ptex/ptexture.h"

namespace {

// A face of res (ulog2, vlog2) whose texel (u, v) channel c is a value no
// other texel of any face shares.
std::vector<std::uint8_t> distinctTexels(Ptex::DataType dt, int nch, Ptex::Res res, int face) {
  const int ds = Ptex::dataSize(dt);
  std::vector<std::uint8_t> out(std::size_t(res.size() * nch * ds));
  for (int t = 0; t < res.size(); t++)
    for (int c = 0; c < nch; c++) {
      // The value lies between 1 and 251, so it fits a byte and is never zero. Face 3's first
      // texel has 3 * 37 + 1 = 112 in channel 0 and 33 more, 145, in channel 3; the texture query
      // test expects these numbers.
      const int value = (face * 37 + t * 5 + c * 11) % 251 + 1;
      std::uint8_t* p = &out[std::size_t((t * nch + c) * ds)];
      if (dt == Ptex::dt_uint8) {
        p[0] = std::uint8_t(value);
      } else if (dt == Ptex::dt_uint16) {
        // Multiplying by 257 puts the value in both bytes, and adding 3 makes the low one differ,
        // so swapped bytes would show. The largest, 251 * 257 + 3 = 64510, still fits.
        const std::uint16_t v = std::uint16_t(value * 257 + 3);
        std::memcpy(p, &v, 2);
      } else if (dt == Ptex::dt_half) {
        // value / 256 is exact in half: exponent and ten bits.
        const float f = float(value) / 256.0f;
        // The float's bits are repacked by hand: 112 is the difference of the exponent biases, 127
        // - 15, and the shift by 13 drops the mantissa from 23 bits to 10. The values run from
        // 1/256 to 251/256, so the half's exponent stays between 7 and 14 and needs no case for
        // zero, denormals or infinity. For 0.5 the exponent is 126 - 112 = 14, giving 0x3800.
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        const std::uint16_t h =
            std::uint16_t(((bits >> 16) & 0x8000u) | ((((bits >> 23) & 0xff) - 112) << 10) | ((bits >> 13) & 0x3ffu));
        std::memcpy(p, &h, 2);
      } else {
        // The values reach 251 * 0.013 = 3.263, so float data clamped to 1 on the way would not
        // compare equal.
        const float f = float(value) * 0.013f;
        std::memcpy(p, &f, 4);
      }
    }
  return out;
}

// Four small faces that most tests share. Their sizes differ, so a mix-up of faces or of the u and
// v sides changes a size or the texels. Face 2 is the 8 x 8 one, large enough for a reduced level.
Ptex::PtexData sample(Ptex::DataType dt, Ptex::MeshType mt = Ptex::mt_quad, int nch = 3) {
  Ptex::PtexData d;
  d.meshType = mt;
  d.dataType = dt;
  d.numChannels = nch;
  // Four channels put alpha first, the case in which the colours follow it; any other count has no
  // alpha.
  d.alphaChannel = nch == 4 ? 0 : -1;
  // Triangle faces are square.
  const Ptex::Res quads[] = {{2, 1}, {0, 0}, {3, 3}, {1, 2}}, triangles[] = {{2, 2}, {0, 0}, {3, 3}, {1, 1}};
  for (int f = 0; f < 4; f++) {
    Ptex::FaceInfo info;
    info.res = (mt == Ptex::mt_quad ? quads : triangles)[f];
    // Each face names the next one across edge 0 (1, 2, 3, 0), which gives the round trip a
    // neighbour to compare.
    info.adjfaces[0] = (f + 1) % 4;
    d.faces.push_back(info);
    d.texels.push_back(distinctTexels(dt, nch, info.res, f));
  }
  // Face 3 constant: written as a constant block.
  const int ds = Ptex::dataSize(dt);
  // Texel 0 is copied over the others, but the constant flag is not set: serialize has to find out
  // from the texels. It finds the same for face 1, whose single texel equals itself.
  for (int t = 1; t < d.faces[3].res.size(); t++)
    std::memcpy(&d.texels[3][std::size_t(t * nch * ds)], &d.texels[3][0], std::size_t(nch * ds));
  const float pos[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  Ptex::addMeta(d, "PtexVertPositions", pos, 12);
  Ptex::addMeta(d, "PtexFaceVertCounts_name", std::string("quads"));
  return d;
}

std::vector<std::uint8_t> bytesOf(const Ptex::PtexData& d) {
  std::vector<std::uint8_t> b;
  std::string error;
  // An EXPECT, since an ASSERT can't return from a function that gives back a value. After a
  // failure the caller gets an empty vector, because serialize fills its output only once nothing
  // can fail any more.
  EXPECT_TRUE(Ptex::serialize(d, b, error)) << error;
  return b;
}

TEST(PtexFile, RoundTripKeepsEveryTexelOfEveryDataType) {
  for (auto dt : {Ptex::dt_uint8, Ptex::dt_uint16, Ptex::dt_half, Ptex::dt_float})
    for (auto mt : {Ptex::mt_quad, Ptex::mt_triangle}) {
      // Eight combinations run through the same checks; the trace names the one that failed.
      SCOPED_TRACE(::testing::Message() << "data type " << dt << " mesh " << mt);
      const Ptex::PtexData d = sample(dt, mt, 4);
      const auto bytes = bytesOf(d);
      Ptex::PtexData back;
      std::string error;
      // Must stop here on failure, as the checks below index into what was read.
      ASSERT_TRUE(Ptex::parse(bytes.data(), bytes.size(), back, error)) << error;
      EXPECT_EQ(back.meshType, mt);
      EXPECT_EQ(back.dataType, dt);
      EXPECT_EQ(back.numChannels, 4);
      EXPECT_EQ(back.alphaChannel, 0);
      ASSERT_EQ(back.faces.size(), d.faces.size());
      for (std::size_t f = 0; f < d.faces.size(); f++) {
        EXPECT_EQ(back.faces[f].res.ulog2, d.faces[f].res.ulog2);
        EXPECT_EQ(back.faces[f].res.vlog2, d.faces[f].res.vlog2);
        EXPECT_EQ(back.faces[f].adjfaces[0], d.faces[f].adjfaces[0]);
        // A constant face reads back as its one texel.
        const std::size_t px = std::size_t(4 * Ptex::dataSize(dt));
        // The flag read back decides the comparison: faces 1 and 3 return one pixel, faces 0 and 2
        // all of their texels.
        if (back.faces[f].isConstant())
          EXPECT_EQ(back.texels[f], std::vector<std::uint8_t>(d.texels[f].begin(), d.texels[f].begin() + px))
              << "face " << f;
        else
          EXPECT_EQ(back.texels[f], d.texels[f]) << "face " << f;
      }
      EXPECT_TRUE(back.faces[3].isConstant());
      EXPECT_FALSE(back.faces[2].isConstant());
      ASSERT_EQ(back.meta.size(), 2u);
      EXPECT_EQ(back.meta[0].key, "PtexVertPositions");
      EXPECT_EQ(back.meta[0].bytes, d.meta[0].bytes);
    }
}

TEST(PtexFile, HeaderFieldsAreWhereTheLayoutPutsThem) {
  const auto b = bytesOf(sample(Ptex::dt_uint16, Ptex::mt_triangle, 3));
  // 104 bytes are the 64 of the header and the 40 of the extended header; the reads below stay
  // inside them.
  ASSERT_GE(b.size(), 104u);
  EXPECT_EQ(std::memcmp(b.data(), "Ptex", 4), 0);
  // Assembles the word from its lowest byte up, so the check doesn't depend on the byte order of
  // the machine.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24));
  };
  EXPECT_EQ(u32(4), 1u);   // version
  EXPECT_EQ(u32(8), 0u);   // triangle
  EXPECT_EQ(u32(12), 1u);  // uint16
  // No alpha is -1, stored as a word of all ones.
  EXPECT_EQ(u32(16), 0xffffffffu);
  EXPECT_EQ(b[20] | (b[21] << 8), 3);  // channels
  EXPECT_EQ(u32(24), 4u);              // faces
  EXPECT_EQ(u32(28), 40u);             // extended header
}

// Every way of damaging a file is refused with a message, never read past.
TEST(PtexFile, DamagedFilesAreRefusedWithAReason) {
  // The undamaged file has three channels, no alpha and four faces. The damaging values below are
  // chosen against these numbers.
  const auto good = bytesOf(sample(Ptex::dt_uint8));
  struct Case {
    const char* name;
    // Changes a copy of the good file in place; says is a part of the message that parse must then
    // give.
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* says;
  };
  // Overwrites four bytes in the file's order, lowest first. The position must lie inside the
  // file.
  auto set32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  // Each case breaks one header field or the length and leaves the rest intact, so that the check
  // meant for it is the one to answer. Alpha 3 is the first channel past three, 5 faces is one
  // more than the face information holds, and the level table is given one entry of 16 bytes more
  // than the level count at byte 22 allows.
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "shorter than its header"},
      {"magic", [](auto& b) { b[0] = 'X'; }, "not a Ptex file"},
      {"version", [&](auto& b) { set32(b, 4, 7); }, "version"},
      {"mesh type", [&](auto& b) { set32(b, 8, 2); }, "mesh type"},
      {"data type", [&](auto& b) { set32(b, 12, 9); }, "data type"},
      {"no channels", [](auto& b) { b[20] = b[21] = 0; }, "channel count"},
      {"alpha", [&](auto& b) { set32(b, 16, 3); }, "alpha channel"},
      {"faces 2^32-1", [&](auto& b) { set32(b, 24, 0xffffffffu); }, "larger than its compressed size"},
      {"faces one more", [&](auto& b) { set32(b, 24, 5); }, "face information"},
      {"ext header", [&](auto& b) { set32(b, 28, 0x7fffffffu); }, "beyond the end"},
      {"face info size", [&](auto& b) { set32(b, 32, 0xfffffff0u); }, "beyond the end"},
      {"level table", [&](auto& b) { set32(b, 40, std::uint32_t(b[22] + 1) * 16); }, "level table size"},
      {"level data size",
       [&](auto& b) {
         // The two words form one 64-bit size, 256 below 2^64. Added to a position past 256 it
         // would wrap round to a small number, so an end found by plain addition would seem to lie
         // inside the file.
         set32(b, 48, 0xffffff00u);
         set32(b, 52, 0xffffffffu);
       },
       "beyond the end"},
      {"truncated", [](auto& b) { b.resize(b.size() - 30); }, "beyond the end"},
      {"half file", [](auto& b) { b.resize(b.size() / 2); }, "beyond the end"},
      {"meta size", [&](auto& b) { set32(b, 60, 3); }, "meta data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so damage doesn't add up.
    auto b = good;
    c.damage(b);
    Ptex::PtexData d;
    std::string error;
    EXPECT_FALSE(Ptex::parse(b.data(), b.size(), d, error));
    // Refusal alone is not enough: the text shows that the intended check caught the damage and
    // not an earlier one.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(PtexFile, EveryTruncationIsRefusedNotOverrun) {
  const auto good = bytesOf(sample(Ptex::dt_float));
  // Tries each length from nothing to one byte short, so the cut falls inside each part of the
  // file in turn.
  for (std::size_t n = 0; n < good.size(); n++) {
    Ptex::PtexData d;
    std::string error;
    EXPECT_FALSE(Ptex::parse(good.data(), n, d, error)) << n;
    EXPECT_FALSE(error.empty());
  }
}

// A face of 256 x 256 RGB texels (192 KiB: written in two tiles, the upper
// one constant) and meta data of 4000 bytes (written as large meta data).
Ptex::PtexData tiledWithLargeMeta() {
  Ptex::PtexData d;
  // The data type stays at its default. It has to be one byte per channel, or serialize would
  // refuse the 196608 bytes given for 256 x 256 texels.
  d.numChannels = 3;
  Ptex::FaceInfo info;
  info.res = Ptex::Res(8, 8);
  d.faces.push_back(info);
  std::vector<std::uint8_t> t(256 * 256 * 3, 200);
  // Only rows 0 to 127 get a gradient. Rows 128 to 255 keep the value 200, so of the two 256 x 128
  // tiles the first is compressed and the second is stored as a single pixel.
  for (int v = 0; v < 128; v++)
    for (int u = 0; u < 256; u++)
      for (int c = 0; c < 3; c++) t[std::size_t((v * 256 + u) * 3 + c)] = std::uint8_t((u + 2 * v + 85 * c) & 0xff);
  d.texels.push_back(t);
  std::vector<float> big(1000);
  // Multiples of one half are exact in float; the 1000 of them make 4000 bytes.
  for (std::size_t i = 0; i < big.size(); i++) big[i] = float(i) * 0.5f;
  Ptex::addMeta(d, "PtexVertPositions", big.data(), int(big.size()));
  return d;
}

TEST(PtexFile, TilesAndLargeMetaDataReadBackAndRefuseDamage) {
  const Ptex::PtexData d = tiledWithLargeMeta();
  const auto good = bytesOf(d);
  Ptex::PtexData back;
  std::string error;
  ASSERT_TRUE(Ptex::parse(good.data(), good.size(), back, error)) << error;
  // Equality here needs both tile encodings put back in their right places in the face.
  EXPECT_EQ(back.texels[0], d.texels[0]);
  ASSERT_EQ(back.meta.size(), 1u);
  EXPECT_EQ(back.meta[0].bytes, d.meta[0].bytes);
  // Every truncation, of the tiles, the large meta data or anything else.
  for (std::size_t n = 0; n < good.size(); n += 7) {
    EXPECT_FALSE(Ptex::parse(good.data(), n, back, error)) << n;
    EXPECT_FALSE(error.empty());
  }
  // The tile header: level 0's one block starts with the tile resolution.
  const std::size_t tablePos = 64 + 40 + (good[32] | (good[33] << 8)) + (good[36] | (good[37] << 8));
  // A table entry has 16 bytes: the 64-bit size of the level's data, then the compressed size of
  // its face headers at byte 8, then the face count. Level 0's data follows the whole table and
  // begins with those headers, so its first block comes right after them.
  const std::size_t block = tablePos + std::size_t(good[22]) * 16 + (good[tablePos + 8] | (good[tablePos + 9] << 8));
  // Pins the computed position: if the layout moved, the damage below would hit other bytes and
  // prove nothing.
  ASSERT_EQ(good[block], 8);  // 256 x 128 tiles
  ASSERT_EQ(good[block + 1], 7);
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    const char* says;
  };
  // A block starts with two bytes of tile resolution, a 32-bit compressed size and the zipped tile
  // headers. A 9 in the first byte claims tiles 512 texels wide on a face of 256. Byte 5 is the
  // top byte of the size, so 0x40 there claims at least 1 GiB. Byte 6 + 2 is the first one after
  // the two-byte zlib header, so the compressed data itself is hit.
  const Case cases[] = {
      {"tiles wider than the face", block, 9, "tiles larger than itself"},
      {"tile header size", block + 5, 0x40, "tile header beyond its block"},
      {"tile header", block + 6 + 2, 0x55, "tile header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = good;
    b[c.at] = c.value;
    EXPECT_FALSE(Ptex::parse(b.data(), b.size(), back, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// Four constant quads in a 2 x 2 grid (faces 0 1 below 2 3; edges bottom,
// right, top, left): each is a constant neighbourhood while all four hold
// one value. When face 3 differs, none is: faces 1 and 2 share an edge with
// it, face 0 only the corner in the middle.
TEST(PtexFile, ConstantNeighbourhoodsLookAroundEveryCorner) {
  // Builds the grid with the given value in face 3 and 7 in the others, writes and parses it, and
  // returns each face's flags.
  auto grid = [](std::uint8_t last) {
    Ptex::PtexData d;
    d.numChannels = 1;
    // A row is a face and a column one of its edges; -1 is the border of the mesh.
    const int adj[4][4] = {{-1, 1, 2, -1}, {-1, -1, 3, 0}, {0, 3, -1, -1}, {1, -1, -1, 2}};
    // The neighbour's own edge that meets this one. Face 0's right edge meets face 1's left,
    // number 3. Entries at the border are not used.
    const int edge[4][4] = {{0, 3, 0, 0}, {0, 0, 0, 1}, {2, 3, 0, 0}, {2, 0, 0, 1}};
    for (int f = 0; f < 4; f++) {
      Ptex::FaceInfo info;
      info.res = Ptex::Res(1, 1);
      for (int e = 0; e < 4; e++) {
        info.adjfaces[e] = adj[f][e];
        // Two bits for each edge, edge 0 lowest. Face 3 has edge 2 of face 1 below it and edge 1
        // of face 2 to its left: 2 | 1 << 6 = 66.
        info.adjedges = std::uint8_t(info.adjedges | (edge[f][e] << (2 * e)));
      }
      d.faces.push_back(info);
      d.texels.push_back(std::vector<std::uint8_t>(4, f == 3 ? last : 7));
    }
    Ptex::PtexData back;
    std::string error;
    const auto bytes = bytesOf(d);
    EXPECT_TRUE(Ptex::parse(bytes.data(), bytes.size(), back, error)) << error;
    std::vector<int> flags;
    // Widened to int so that a failure prints numbers and not characters.
    for (const auto& f : back.faces) flags.push_back(f.flags);
    return flags;
  };
  // Flag 1 marks a constant face and 4 a constant neighbourhood, 5 together.
  EXPECT_EQ(grid(7), (std::vector<int>{5, 5, 5, 5}));
  // All four are still constant in themselves, so 1 remains. Face 0 finds face 3 by walking: over
  // its top edge into face 2 by edge 0, then out by the next one, edge 1, which leads to face 3
  // and its 9.
  EXPECT_EQ(grid(9), (std::vector<int>{1, 1, 1, 1}));
}

// A file of some 30 KB whose one face of 16384 x 16384 RGB texels (768 MiB)
// is 8192 constant tiles of three bytes each: refused before the face is
// allocated, as is the same face claimed by a constant face block.
TEST(PtexFile, ConstantBlocksCannotClaimMoreThanTheFileCanHold) {
  // The buffer starts at the worst-case size and is cut to what compress used; the sizes in the
  // headers are taken from it.
  auto zip = [](const std::vector<std::uint8_t>& in) {
    uLongf n = compressBound(uLong(in.size()));
    std::vector<std::uint8_t> out(n);
    EXPECT_EQ(::compress(out.data(), &n, in.data(), uLong(in.size())), Z_OK);
    out.resize(n);
    return out;
  };
  // Takes 64 bits so that sizes can be passed without a cast; only the low four bytes are stored.
  auto put32 = [](std::vector<std::uint8_t>& o, std::uint64_t v) {
    for (int i = 0; i < 4; i++) o.push_back(std::uint8_t(v >> (8 * i)));
  };
  // Puts a whole file together by hand, since serialize would need the 768 MiB of texels to make
  // it.
  auto file = [&](bool tiled) {
    // Both sides are 2^14 = 16384 texels. The flags are zero, so the face is not marked constant
    // and its level data has to be read.
    std::vector<std::uint8_t> faceInfo = {14, 14, 0, 0};
    for (int e = 0; e < 4; e++) put32(faceInfo, 0xffffffffu);
    std::vector<std::uint8_t> block, headers;
    if (tiled) {
      std::vector<std::uint8_t> tiles;
      // 16384 / 256 = 64 tiles across and 16384 / 128 = 128 up. The encoding stands in the top two
      // bits of the word and is 0 for constant, so the word is just the size, 3.
      for (int t = 0; t < 64 * 128; t++) put32(tiles, 3u);  // constant, 3 bytes
      const auto tilesZip = zip(tiles);
      // The block is laid out as faceData writes it: log2 of the tile sides, the size of the
      // zipped headers, the headers, then the 24576 bytes of tile values.
      block = {8, 7};
      put32(block, tilesZip.size());
      block.insert(block.end(), tilesZip.begin(), tilesZip.end());
      block.insert(block.end(), 64 * 128 * 3, 50);
      // Encoding 3 in the top two bits marks the block as tiled.
      put32(headers, block.size() | (3u << 30));
    } else {
      block = {50, 50, 50};
      // One pixel of three bytes claims to fill the whole face.
      put32(headers, 3u);
    }
    const auto fiZip = zip(faceInfo), constZip = zip({50, 50, 50}), headersZip = zip(headers);
    std::vector<std::uint8_t> b = {'P', 't', 'e', 'x'};
    for (std::uint64_t v : {1u, 1u, 0u, 0xffffffffu}) put32(b, v);  // version, quad, uint8, no alpha
    b.insert(b.end(), {3, 0, 1, 0});                                // channels, levels
    const std::uint64_t levelSize = headersZip.size() + block.size();
    for (std::uint64_t v :
         {std::uint64_t(1), std::uint64_t(40), std::uint64_t(fiZip.size()), std::uint64_t(constZip.size()),
          std::uint64_t(16), std::uint64_t(4), levelSize, std::uint64_t(0), std::uint64_t(0), std::uint64_t(0)})
      put32(b, v);  // faces .. minor version, level data (two words), meta data
    // An extended header of zeros: no large meta data and no edits.
    b.insert(b.end(), 40, 0);
    b.insert(b.end(), fiZip.begin(), fiZip.end());
    b.insert(b.end(), constZip.begin(), constZip.end());
    // The single entry of the level table: data size in two words, size of the zipped face
    // headers, number of faces.
    put32(b, levelSize);
    put32(b, 0);
    put32(b, headersZip.size());
    put32(b, 1);
    b.insert(b.end(), headersZip.begin(), headersZip.end());
    b.insert(b.end(), block.begin(), block.end());
    return b;
  };
  for (bool tiled : {true, false}) {
    SCOPED_TRACE(tiled ? "tiled" : "constant block");
    const auto b = file(tiled);
    // Checks that the file really is small, as the refusal compares the face with what a file of
    // this size can hold.
    ASSERT_LT(b.size(), 40000u);
    Ptex::PtexData d;
    std::string error;
    EXPECT_FALSE(Ptex::parse(b.data(), b.size(), d, error));
    EXPECT_NE(error.find("larger than the file can hold"), std::string::npos) << error;
  }
}

TEST(PtexFile, WriterRefusesFacesThatDoNotMatchTheirSize) {
  Ptex::PtexData d = sample(Ptex::dt_uint8);
  // One byte short, 191 instead of 192. The face isn't flagged constant, so its texels must match
  // its 8 x 8 size exactly.
  d.texels[2].pop_back();
  std::vector<std::uint8_t> b;
  std::string error;
  EXPECT_FALSE(Ptex::serialize(d, b, error));
  EXPECT_NE(error.find("face 2"), std::string::npos) << error;
}

class PtexCacheTest : public ::testing::Test {
 protected:
  KaloTest::TempFolder dir{"ptex"};
  // Returns the path even when the write failed; the failure is recorded and the test goes on.
  std::string write(const std::string& name, const Ptex::PtexData& d) {
    std::string error;
    const std::string p = dir.file(name);
    EXPECT_TRUE(Ptex::writeFile(p.c_str(), d, error)) << error;
    return p;
  }
};

TEST_F(PtexCacheTest, MissingDamagedAndSpecialFilesSayWhy) {
  Ptex::PtexCache* cache = Ptex::PtexCache::create(0, 100 << 20);
  std::string error;
  const std::string missing = dir.file("nothing.ptx");
  EXPECT_EQ(cache->get(missing.c_str(), error), nullptr);
  EXPECT_EQ(error, "Can't find ptex file: " + missing);
  // Begins with the right magic but ends long before a full header.
  const std::string junk = dir.write("junk.ptx", "Ptex but not really");
  EXPECT_EQ(cache->get(junk.c_str(), error), nullptr);
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  const std::string fifo = dir.file("fifo.ptx");
  // Opening a FIFO for reading normally waits for a writer, so a cache that opened it like a file
  // would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } special[] = {
      {dir.path, "a folder, not a file"},
      {fifo, "a FIFO, not a regular file"},
      {"/dev/zero", "a device, not a regular file"},
  };
  for (const auto& c : special) {
    EXPECT_EQ(cache->get(c.path.c_str(), error), nullptr) << c.path;
    EXPECT_EQ(error, "Can't open ptex file: " + c.path + " (" + c.reason + ")");
  }
  cache->release();
}

TEST_F(PtexCacheTest, TextureAnswersItsQueriesAndMetaData) {
  const std::string p = write("a.ptx", sample(Ptex::dt_uint8, Ptex::mt_triangle, 4));
  Ptex::PtexCache* cache = Ptex::PtexCache::create(0, 100 << 20);
  std::string error;
  Ptex::PtexTexture* t = cache->get(p.c_str(), error);
  ASSERT_NE(t, nullptr) << error;
  EXPECT_EQ(t->meshType(), Ptex::mt_triangle);
  EXPECT_EQ(t->numChannels(), 4);
  EXPECT_EQ(t->alphaChannel(), 0);
  EXPECT_EQ(t->numFaces(), 4);
  EXPECT_TRUE(t->hasMipMaps());  // face 2's 8 x 8 has a reduced level
  EXPECT_EQ(t->getFaceInfo(2).res.u(), 8);
  // The constant face answers its value at every texel, the first texel's.
  float first[4], last[4];
  t->getPixel(3, 0, 0, first, 0, 4);
  // Texel (1, 1) is the far corner of the 2 x 2 face, of which the file keeps only one value.
  t->getPixel(3, 1, 1, last, 0, 4);
  // Channel 0 is the alpha channel. Integer data is returned scaled to 0..1, and alpha is not
  // multiplied into level 0, so the sample's 112 and 145 come back over 255.
  EXPECT_EQ(first[0], 112.0f / 255.0f);
  EXPECT_EQ(first[3], 145.0f / 255.0f);
  for (int c = 0; c < 4; c++) EXPECT_EQ(last[c], first[c]);
  Ptex::PtexMetaData* m = t->getMetaData();
  ASSERT_NE(m, nullptr);
  const float* v = nullptr;
  int count = 0;
  ASSERT_TRUE(m->getValue("PtexVertPositions", v, count));
  ASSERT_EQ(count, 12);
  EXPECT_EQ(v[3], 1.0f);
  EXPECT_FALSE(m->getValue("PtexFaceVertCounts_name", v, count));  // a string, not floats
  EXPECT_FALSE(m->getValue("absent", v, count));
  // A failed lookup also clears the pointer, which held the positions from the call before.
  EXPECT_EQ(v, nullptr);
  // The same path shares the texture.
  Ptex::PtexTexture* again = cache->get(p.c_str(), error);
  EXPECT_EQ(again, t);
  // Each successful get needs a release of its own, even when it returned the same pointer.
  again->release();
  t->release();
  cache->release();
}

TEST_F(PtexCacheTest, FilesNoOneHoldsLeaveWhenTheLimitIsPassed) {
  const std::string a = write("a.ptx", sample(Ptex::dt_float)), b = write("b.ptx", sample(Ptex::dt_float));
  // The limit is one byte.
  Ptex::PtexCache* cache = Ptex::PtexCache::create(0, 1);  // every file is over the limit
  std::string error;
  Ptex::PtexTexture* ta = cache->get(a.c_str(), error);
  ASSERT_NE(ta, nullptr);
  EXPECT_GT(cache->memUsed(), 1u);  // a held file stays, whatever the limit
  ta->release();
  // The last release is what drops the file, without waiting for another get.
  EXPECT_EQ(cache->memUsed(), 0u);
  Ptex::PtexTexture* tb = cache->get(b.c_str(), error);
  ASSERT_NE(tb, nullptr);
  tb->release();
  cache->release();

  Ptex::PtexCache* roomy = Ptex::PtexCache::create(0, std::size_t(1) << 30);
  ta = roomy->get(a.c_str(), error);
  // Same file and same steps, but under a limit of 1 GiB the release leaves it in memory.
  ta->release();
  EXPECT_GT(roomy->memUsed(), 0u);  // kept for the next asker
  roomy->release();
}

TEST(PtexCacheThreads, ManyThreadsShareOneFileWhileItIsRewritten) {
  KaloTest::TempFolder dir("ptexmt");
  const std::string p = dir.file("shared.ptx");
  std::string error;
  ASSERT_TRUE(Ptex::writeFile(p.c_str(), sample(Ptex::dt_uint8), error));
  Ptex::PtexCache* cache = Ptex::PtexCache::create(0, 4096);
  // Counted by all threads and checked after they have joined, because the loop has to go on to
  // its releases.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Sixteen threads take and release the same path 200 times each. Each has its own i, captured by
  // value, and thread 0 also replaces the file on every tenth turn.
  for (int i = 0; i < 16; i++)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; k++) {
        if (i == 0 && k % 10 == 0) {
          std::string e;
          Ptex::writeFile(p.c_str(), sample(Ptex::dt_uint8), e);  // replaced whole, never seen half written
        }
        std::string e;
        Ptex::PtexTexture* t = cache->get(p.c_str(), e);
        if (!t) {
          failures++;
          continue;
        }
        Ptex::PtexFilter* f = Ptex::PtexFilter::getFilter(t, {});
        float rgb[3];
        // Turns through the four faces, so constant and varying ones are both filtered.
        f->eval(rgb, 0, 3, k % 4, 0.3f, 0.6f, 0.1f, 0, 0, 0.1f);
        // The sample has no zero texels, so a zero means that no data was found. Written as a
        // negation, the test also counts a NaN, which compares false with everything.
        if (!(rgb[0] > 0.0f)) failures++;
        // The filter goes before the texture it was made from.
        f->release();
        t->release();
      }
    });
  // The joins must come before the count is read and the cache released, as the threads use both.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  cache->release();
}

class PtexFilterTest : public PtexCacheTest {
 protected:
  void SetUp() override {
    cache = Ptex::PtexCache::create(0, 100 << 20);
    std::string error;
    // Kept beside the texture so that tests can compare results with the texels written.
    data = sample(Ptex::dt_float);
    tex = cache->get(write("f.ptx", data).c_str(), error);
    ASSERT_NE(tex, nullptr) << error;
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at its ASSERT, and the texture is null then. It is
    // released before the cache it came from.
    if (tex) tex->release();
    cache->release();
  }
  Ptex::PtexCache* cache = nullptr;
  Ptex::PtexTexture* tex = nullptr;
  Ptex::PtexData data;
};

TEST_F(PtexFilterTest, PointFilterReturnsEachTexelExactly) {
  Ptex::PtexFilter::Options o;
  o.filter = Ptex::PtexFilter::f_point;
  Ptex::PtexFilter* f = Ptex::PtexFilter::getFilter(tex, o);
  for (int face = 0; face < 4; face++) {
    const Ptex::Res r = data.faces[std::size_t(face)].res;
    for (int v = 0; v < r.v(); v++)
      for (int u = 0; u < r.u(); u++) {
        float out[3];
        // Adding one half aims at the texel's centre: texel 3 of 8 is asked for at 3.5 / 8 =
        // 0.4375, as far as possible from its neighbours.
        f->eval(out, 0, 3, face, (float(u) + 0.5f) / float(r.u()), (float(v) + 0.5f) / float(r.v()), 0, 0, 0, 0);
        for (int c = 0; c < 3; c++) {
          float want;
          std::memcpy(&want, &data.texels[std::size_t(face)][std::size_t(((v * r.u() + u) * 3 + c) * 4)], 4);
          // Compared for equality without a tolerance: the point filter must hand the stored float
          // through unchanged.
          EXPECT_EQ(out[c], want) << face << " " << u << " " << v << " " << c;
        }
      }
  }
  f->release();
}

// Every kind: a constant face gives its constant exactly, whatever the
// footprint (the kernels are normalised); a varying face gives a value
// within the range of its texels (B-spline and box have no negative lobes).
TEST_F(PtexFilterTest, EveryKindIsNormalisedOverAnyFootprint) {
  float constant[3];
  std::memcpy(constant, data.texels[3].data(), 12);
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  const auto& t2 = data.texels[2];
  // Counts single floats; channels are interleaved, so i % 3 is the channel. The bounds are kept
  // for each channel, which is tighter than one range for all.
  for (std::size_t i = 0; i < t2.size() / 4; i++) {
    float x;
    std::memcpy(&x, &t2[i * 4], 4);
    lo[i % 3] = std::min(lo[i % 3], x);
    hi[i % 3] = std::max(hi[i % 3], x);
  }
  // Goes through the filter types by number, 0 to 7; 8 is the first one refused below.
  for (int kind = 0; kind < 8; kind++) {
    Ptex::PtexFilter::Options o;
    o.filter = Ptex::PtexFilter::FilterType(kind);
    o.sharpness = 0.5f;
    Ptex::PtexFilter* f = Ptex::PtexFilter::getFilter(tex, o);
    ASSERT_NE(f, nullptr) << kind;
    // Footprints from a point to fifty times the face, at positions that include both ends of the
    // edge.
    for (float w : {0.0f, 0.01f, 0.3f, 1.0f, 50.0f})
      for (float u : {0.0f, 0.25f, 0.99f, 1.0f}) {
        float out[3];
        f->eval(out, 0, 3, 3, u, 1.0f - u, w, 0.0f, 0.0f, w * 0.5f, 1.0f, 0.0f);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(out[c], constant[c], 1e-5f) << kind << " " << w << " " << u;
        // Face 2 has face 3 across its edge 0. Face 3's channels are 112, 123 and 134 times 0.013,
        // inside the range of the same channel in face 2, so the bounds hold even where the
        // footprint reaches over that edge.
        f->eval(out, 0, 3, 2, u, 1.0f - u, w, 0.0f, 0.0f, w * 0.5f, 1.0f, 0.2f);
        if (kind == Ptex::PtexFilter::f_box || kind == Ptex::PtexFilter::f_bspline || kind <= 1)
          for (int c = 0; c < 3; c++) {
            EXPECT_GE(out[c], lo[c] - 1e-5f) << kind;
            EXPECT_LE(out[c], hi[c] + 1e-5f) << kind;
          }
      }
    // A face outside the texture, and coordinates that are not numbers.
    float out[3] = {7, 7, 7};
    // The output is preset to 7, so the zero shows that eval wrote it and didn't merely return.
    f->eval(out, 0, 3, 99, 0.5f, 0.5f, 0, 0, 0, 0);
    EXPECT_EQ(out[0], 0.0f);
    f->eval(out, 0, 3, 1, std::nanf(""), 0.5f, 0, 0, 0, 0);
    EXPECT_EQ(out[0], 0.0f);
    f->release();
  }
  Ptex::PtexFilter::Options bad;
  bad.filter = Ptex::PtexFilter::FilterType(8);
  EXPECT_EQ(Ptex::PtexFilter::getFilter(tex, bad), nullptr);
  EXPECT_EQ(Ptex::PtexFilter::getFilter(nullptr, {}), nullptr);
}

// A wider footprint blurs more: the box over the whole face is the face's
// mean; a footprint of one texel returns about that texel.
TEST_F(PtexFilterTest, FootprintWidthControlsTheBlur) {
  Ptex::PtexFilter::Options o;
  o.filter = Ptex::PtexFilter::f_box;
  Ptex::PtexFilter* f = Ptex::PtexFilter::getFilter(tex, o);
  const auto& t2 = data.texels[2];
  double mean = 0;
  // Channel 0 only, over the 8 x 8 texels; the sum is a double so that its rounding stays far
  // below the tolerance.
  for (int i = 0; i < 64; i++) {
    float x;
    std::memcpy(&x, &t2[std::size_t(i * 3) * 4], 4);
    mean += x;
  }
  mean /= 64;
  float out[3];
  // Centred on the face and twice as wide, so each texel gets the same weight.
  f->eval(out, 0, 1, 2, 0.5f, 0.5f, 2.0f, 0, 0, 2.0f);
  EXPECT_NEAR(out[0], mean, 1e-5);
  // The centre of texel (4, 2) with a footprint of zero. It is texel 2 * 8 + 4 = 20 of face 2,
  // whose channel 0 is (74 + 100 + 1) * 0.013 = 2.275.
  f->eval(out, 0, 1, 2, 4.5f / 8, 2.5f / 8, 0, 0, 0, 0);
  float texel;
  std::memcpy(&texel, &t2[std::size_t((2 * 8 + 4) * 3) * 4], 4);
  EXPECT_NEAR(out[0], texel, 1e-6);
  f->release();
}

}  // namespace
