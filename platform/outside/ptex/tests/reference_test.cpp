// Files the Ptex library itself wrote (KALO_PTEX_REFERENCE_DIR), each with
// what the library's reader returns for it: our reader must return the
// same, and our writer must lay a file out as the library does.
#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "kalotest/tempfolder.h"
#include "ptex/ptexture.h"

namespace {

const std::string kDir = KALO_PTEX_REFERENCE_DIR;

std::vector<std::string> referenceFiles() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(kDir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".ptx") == 0) names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// What the library's reader returned, as the expected file lists it.
struct Expected {
  int meshType = -1, dataType = -1, channels = 0, alpha = -2, faces = 0;
  struct Face {
    int u = 0, v = 0;
    bool constant = false;
    struct Texel {
      int u, v;
      std::vector<float> values;
    };
    std::vector<Texel> texels;
  };
  std::vector<Face> face;
  struct Meta {
    int type = -1;
    std::string text;  // strings
    int count = 0;     // arrays
    double first = 0, last = 0;
  };
  std::map<std::string, Meta> meta;
};

Expected readExpected(const std::string& path) {
  Expected e;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word == "meshtype") {
      std::string k;
      s >> e.meshType >> k >> e.dataType >> k >> e.channels >> k >> e.alpha >> k >> e.faces;
    } else if (word == "face") {
      Expected::Face f;
      int id;
      std::string k;
      int constant;
      s >> id >> k >> f.u >> f.v >> k >> constant;
      f.constant = constant != 0;
      e.face.push_back(f);
    } else if (word == "meta") {
      std::string key, k;
      Expected::Meta m;
      s >> key >> k >> m.type;
      if (m.type == 0) {
        std::getline(s, m.text);
        const auto a = m.text.find('"'), b = m.text.rfind('"');
        m.text = m.text.substr(a + 1, b - a - 1);
      } else {
        s >> k >> m.count >> k >> m.first >> k >> m.last;
      }
      e.meta[key] = m;
    } else if (!word.empty() && word != "file") {
      Expected::Face::Texel t;
      t.u = std::stoi(word);
      s >> t.v;
      float x;
      while (s >> x) t.values.push_back(x);
      e.face.back().texels.push_back(t);
    }
  }
  return e;
}

// The largest difference from the library's value v a reader may have:
// half a step of the integer types; for half and float data none but the
// rounding of the 7 digits the values are printed with (far below a step
// of a half).
float tolerance(int dataType, float v) {
  switch (dataType) {
    case Ptex::dt_uint8: return 1.0f / 510.0f;
    case Ptex::dt_uint16: return 1.0f / 131070.0f;
    default: return 5e-7f * std::fabs(v);
  }
}

class PtexReference : public ::testing::Test {
 protected:
  void SetUp() override {
    names = referenceFiles();
    ASSERT_FALSE(names.empty()) << "no Ptex reference files in " << kDir;
  }
  std::vector<std::string> names;
};

TEST_F(PtexReference, ReaderReturnsWhatTheLibraryReturnsForEveryTexelAndMetaData) {
  Ptex::PtexCache* cache = Ptex::PtexCache::create(0, std::size_t(1) << 30);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Expected want = readExpected(kDir + "/" + name + ".expected.txt");
    ASSERT_EQ(int(want.face.size()), want.faces);
    std::string error;
    Ptex::PtexTexture* tex = cache->get((kDir + "/" + name).c_str(), error);
    ASSERT_NE(tex, nullptr) << error;
    EXPECT_EQ(tex->meshType(), want.meshType);
    EXPECT_EQ(tex->dataType(), want.dataType);
    EXPECT_EQ(tex->numChannels(), want.channels);
    EXPECT_EQ(tex->alphaChannel(), want.alpha);
    ASSERT_EQ(tex->numFaces(), want.faces);
    std::vector<float> got(std::size_t(want.channels));
    for (int f = 0; f < want.faces; f++) {
      const Expected::Face& wf = want.face[std::size_t(f)];
      const Ptex::FaceInfo& info = tex->getFaceInfo(f);
      EXPECT_EQ(info.res.u(), wf.u) << "face " << f;
      EXPECT_EQ(info.res.v(), wf.v) << "face " << f;
      EXPECT_EQ(info.isConstant(), wf.constant) << "face " << f;
      ASSERT_FALSE(wf.texels.empty());
      int wrong = 0;
      for (const auto& t : wf.texels) {
        ASSERT_EQ(int(t.values.size()), want.channels);
        tex->getPixel(f, t.u, t.v, got.data(), 0, want.channels);
        for (int c = 0; c < want.channels; c++)
          if (!(std::fabs(got[std::size_t(c)] - t.values[std::size_t(c)]) <=
                tolerance(want.dataType, t.values[std::size_t(c)])) &&
              wrong++ < 4)
            ADD_FAILURE() << "face " << f << " texel (" << t.u << ", " << t.v << ") channel " << c << ": "
                          << got[std::size_t(c)] << ", the library reads " << t.values[std::size_t(c)];
      }
      EXPECT_EQ(wrong, 0) << "wrong values in face " << f;
    }
    Ptex::PtexMetaData* meta = tex->getMetaData();
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->numKeys(), int(want.meta.size()));
    for (const auto& [key, m] : want.meta) {
      SCOPED_TRACE(key);
      if (m.type == Ptex::mdt_string) {
        const char* text = nullptr;
        ASSERT_TRUE(meta->getValue(key.c_str(), text));
        EXPECT_EQ(std::string(text), m.text);
      } else if (m.type == Ptex::mdt_int32) {
        const std::int32_t* v = nullptr;
        int n = 0;
        ASSERT_TRUE(meta->getValue(key.c_str(), v, n));
        ASSERT_EQ(n, m.count);
        EXPECT_EQ(v[0], m.first);
        EXPECT_EQ(v[n - 1], m.last);
      } else {
        ASSERT_EQ(m.type, Ptex::mdt_float);
        const float* v = nullptr;
        int n = 0;
        ASSERT_TRUE(meta->getValue(key.c_str(), v, n));
        ASSERT_EQ(n, m.count);
        EXPECT_EQ(v[0], float(m.first));
        EXPECT_EQ(v[n - 1], float(m.last));
      }
    }
    tex->release();
  }
  cache->release();
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24));
}

// The level table and, per level, each face block's encoding (and for a
// tiled one its tile resolution) as a file holds them.
struct LevelLayout {
  std::uint32_t faces = 0;
  std::vector<std::string> blocks;  // "constant 0", "zipped", "diffzipped", "tiled 8x7"
};
std::vector<LevelLayout> levelLayout(const std::vector<std::uint8_t>& b) {
  std::vector<LevelLayout> out;
  const std::size_t nlevels = std::size_t(b[22] | (b[23] << 8));
  const std::size_t tablePos = 64 + u32(b, 28) + u32(b, 32) + u32(b, 36);
  std::size_t at = tablePos + nlevels * 16;
  for (std::size_t l = 0; l < nlevels; l++) {
    const std::size_t t = tablePos + l * 16;
    LevelLayout level;
    level.faces = u32(b, t + 12);
    std::vector<std::uint8_t> headers(level.faces * 4);
    uLongf n = uLongf(headers.size());
    EXPECT_EQ(::uncompress(headers.data(), &n, &b[at], u32(b, t + 8)), Z_OK);
    std::size_t block = at + u32(b, t + 8);
    for (std::uint32_t f = 0; f < level.faces; f++) {
      const std::uint32_t word = u32(headers, f * 4);
      const char* kinds[] = {"constant", "zipped", "diffzipped", "tiled"};
      std::string kind = kinds[word >> 30];
      if (word >> 30 == 0) kind += " " + std::to_string(word & 0x3fffffffu);
      if (word >> 30 == 3) kind += " " + std::to_string(int(b[block])) + "x" + std::to_string(int(b[block + 1]));
      level.blocks.push_back(kind);
      block += word & 0x3fffffffu;
    }
    at += std::size_t(u32(b, t)) | (std::size_t(u32(b, t + 4)) << 32);
    out.push_back(level);
  }
  return out;
}

// Our writer, given what we read of each reference file, writes a file that
// reads back the same and has the library's layout: the header fields, the
// extended header, the levels with the same faces, the faces' flags, the
// constant data and every reduced level as the library computes them.
TEST_F(PtexReference, WriterLaysOutTheLibrarysFilesAsTheLibraryDoes) {
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto ref = fileBytes(kDir + "/" + name);
    Ptex::PtexData theirs;
    std::string error;
    ASSERT_TRUE(Ptex::parse(ref.data(), ref.size(), theirs, error)) << error;
    std::vector<std::uint8_t> ours;
    ASSERT_TRUE(Ptex::serialize(theirs, ours, error)) << error;
    Ptex::PtexData back;
    ASSERT_TRUE(Ptex::parse(ours.data(), ours.size(), back, error)) << error;

    // The header: every field but the compressed sizes and the file's own
    // positions is the library's.
    for (std::size_t at : {0u, 4u, 8u, 12u, 16u, 20u, 24u, 28u, 40u, 44u})
      EXPECT_EQ(u32(ours, at), u32(ref, at)) << "header field at " << at;
    EXPECT_EQ(u32(ours, 64 + 24), u32(ref, 64 + 24)) << "edit data size";
    EXPECT_EQ(u32(ours, 64 + 12), u32(ref, 64 + 12)) << "large meta data header size";
    EXPECT_EQ(u32(ours, 64 + 32), std::uint32_t(ours.size())) << "edit data position";
    EXPECT_EQ(u32(ref, 64 + 32), std::uint32_t(ref.size())) << "edit data position";

    // The levels hold the same faces in blocks of the same kinds: constant
    // faces without data, large faces in tiles of the same size.
    const auto ourLevels = levelLayout(ours), theirLevels = levelLayout(ref);
    ASSERT_EQ(ourLevels.size(), theirLevels.size());
    for (std::size_t l = 0; l < ourLevels.size(); l++) {
      EXPECT_EQ(ourLevels[l].faces, theirLevels[l].faces) << "level " << l;
      EXPECT_EQ(ourLevels[l].blocks, theirLevels[l].blocks) << "level " << l;
    }

    ASSERT_EQ(back.faces.size(), theirs.faces.size());
    ASSERT_EQ(back.numLevels, theirs.numLevels);
    for (std::size_t f = 0; f < theirs.faces.size(); f++) {
      EXPECT_EQ(back.faces[f].flags, theirs.faces[f].flags) << "face " << f;
      EXPECT_EQ(back.texels[f], theirs.texels[f]) << "face " << f;
    }
    ASSERT_EQ(back.reductions.size(), theirs.reductions.size());
    for (std::size_t l = 0; l < theirs.reductions.size(); l++)
      for (std::size_t f = 0; f < theirs.faces.size(); f++)
        EXPECT_EQ(back.reductions[l][f], theirs.reductions[l][f]) << "level " << l + 1 << " face " << f;
    EXPECT_EQ(back.constData, theirs.constData);
    ASSERT_EQ(back.meta.size(), theirs.meta.size());
    for (std::size_t i = 0; i < theirs.meta.size(); i++) {
      EXPECT_EQ(back.meta[i].key, theirs.meta[i].key);
      EXPECT_EQ(back.meta[i].bytes, theirs.meta[i].bytes);
    }
  }
}

}  // namespace
