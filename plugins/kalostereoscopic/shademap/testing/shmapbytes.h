// Shade-map files for the tests and fuzzers, made byte by byte (the tiled
// layout with any record a reader must refuse, the gzip layouts) or by the
// writer (maps with the export's channels and known fragments).
#ifndef KALO_SHMAPBYTES_H
#define KALO_SHMAPBYTES_H

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shademap/shmapfile.h"

namespace ShmapBytes {

struct Bytes : std::vector<unsigned char> {
  template <class T>
  Bytes& put(T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    insert(end(), b, b + sizeof(T));
    return *this;
  }
  Bytes& raw(const void* p, std::size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    insert(end(), c, c + n);
    return *this;
  }
  Bytes& text(const std::string& s) { return raw(s.data(), s.size()); }
  Bytes& add(const Bytes& b) { return raw(b.data(), b.size()); }
};

inline void save(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}
inline Bytes load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes b;
  b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return b;
}

struct Channel {
  std::int32_t alias, type, size;
  std::string name;
};

inline Bytes channelRecord(const Channel& c) {
  Bytes b;
  b.put(c.alias).put(c.type).put(c.size).put(static_cast<std::uint32_t>(c.name.size())).text(c.name);
  return b;
}

inline Bytes zlibOf(const Bytes& content, int level = 6) {
  uLongf n = compressBound(static_cast<uLong>(content.size()));
  Bytes out;
  out.resize(n);
  compress2(out.data(), &n, content.data(), static_cast<uLong>(content.size()), level);
  out.resize(n);
  return out;
}

// A tiled file: the records in order, blocks at the offsets the tile map
// gives. blocks[i] empty = tile i absent.
struct Tiled {
  std::int32_t width = 4, height = 4, tileWidth = 4, tileHeight = 4;
  std::uint32_t compression = 0;
  std::uint32_t version = 0x202;
  std::uint64_t headerLength = 48;
  std::int32_t xMin = 0;
  std::vector<Channel> channels = {{5, 1, 4, "ZDepth"}};
  std::vector<Bytes> blocks;  // whole blocks as stored (headers included)
  bool tileMap = true;
  bool longHeaders = false;  // TILE_DATA length 8 bytes per tile too small
  Bytes afterHeader;         // extra records
  Bytes beforeEnd;
  // 0 for tile sizes no reader accepts.
  std::int64_t tileCount() const {
    if (tileWidth <= 0 || tileHeight <= 0 || width <= 0 || height <= 0) return 0;
    return (std::int64_t(width - 1) / tileWidth + 1) * (std::int64_t(height - 1) / tileHeight + 1);
  }
};

inline Bytes build(const Tiled& t) {
  Bytes b;
  b.text("KLST").put(t.version);
  b.put(Shmap::kTagHeader).put(t.headerLength);
  Bytes h;
  h.put(t.width).put(t.height).put(t.tileWidth).put(t.tileHeight).put(t.compression);
  h.put(t.xMin).put(std::int32_t(0)).put(std::int32_t(0)).put(std::int32_t(0));
  h.put(t.width).put(t.height).put(1.0f);
  h.resize(t.headerLength, 0);
  b.add(h).add(t.afterHeader);
  b.put(Shmap::kTagChannelInfo).put(static_cast<std::uint32_t>(t.channels.size()));
  for (const Channel& c : t.channels) b.add(channelRecord(c));
  b.put(Shmap::kTagTileData);
  std::uint64_t length = 0;
  for (const Bytes& block : t.blocks) length += block.size();
  if (t.longHeaders) length -= 8ull * t.tileCount();
  b.put(length);
  std::vector<std::uint64_t> offsets(t.tileMap ? static_cast<std::size_t>(t.tileCount()) : t.blocks.size(), 0);
  for (std::size_t i = 0; i < t.blocks.size() && i < offsets.size(); ++i) {
    if (t.blocks[i].empty()) continue;
    offsets[i] = b.size();
    b.add(t.blocks[i]);
  }
  if (t.tileMap) {
    b.put(Shmap::kTagTileMap).put(static_cast<std::uint64_t>(offsets.size() * 8));
    for (std::uint64_t o : offsets) b.put(o);
  }
  b.add(t.beforeEnd);
  b.put(Shmap::kTagEnd);
  return b;
}

// An uncompressed tile: counts, then the fragments.
inline Bytes tileContent(int tileWidth, int tileHeight, const std::vector<std::uint32_t>& counts, const Bytes& data) {
  Bytes b;
  for (int i = 0; i < tileWidth * tileHeight; ++i) b.put(i < static_cast<int>(counts.size()) ? counts[i] : 0u);
  return b.add(data);
}
inline Bytes compressedBlock(const Bytes& content, bool longHeader = false) {
  const Bytes z = zlibOf(content);
  Bytes b;
  if (longHeader)
    b.put(static_cast<std::uint64_t>(z.size())).put(static_cast<std::uint64_t>(content.size()));
  else
    b.put(static_cast<std::uint32_t>(z.size())).put(static_cast<std::uint32_t>(content.size()));
  return b.add(z);
}

// A gzip file holding the signature (unless told not to) and content.
inline bool writeGz(const std::string& path, const Bytes& content, bool signature = true) {
  gzFile f = gzopen(path.c_str(), "wb");
  if (!f) return false;
  if (signature) gzwrite(f, "PZFILESTREAM\0", 13);
  if (!content.empty()) gzwrite(f, content.data(), static_cast<unsigned>(content.size()));
  return gzclose(f) == Z_OK;
}

// The export's channel set: DEEP_MIN, DEEP_MAX, COLOR, ALPHA (half),
// FILTER (half), RenderID; 4 + 4 + 12 + 6 + 6 + 4 = 36 bytes.
inline void addExportChannels(ShmapWriter& w) {
  w.addChannel("DEEP_MIN", 138, 1, 4);
  w.addChannel("DEEP_MAX", 138, 1, 4);
  w.addChannel("COLOR", 1, 2, 12);
  w.addChannel("ALPHA", 2, 2, 6);
  w.addChannel("FILTER", 17394, 2, 6);
  w.addChannel("RenderID", 6, 4, 4);
}
constexpr int kExportChannels = 6;

// The known fragment k of pixel (x, y) in the export's set.
inline void exportFragment(const ShmapWriter& w, unsigned char* f, int x, int y, int k) {
  const std::vector<ShmapOutChannel>& c = w.getChannels();
  const float depth = 1.0f + static_cast<float>(k) + 0.25f * static_cast<float>((x + y) % 3);
  c[0].setFloat(f + c[0].offset, depth);
  c[1].setFloat(f + c[1].offset, depth + 0.125f);
  const float colour[3] = {0.01f * static_cast<float>(x), 0.02f * static_cast<float>(y), 0.1f * static_cast<float>(k)};
  c[2].setColor(f + c[2].offset, colour);
  const float alpha[3] = {0.25f, 0.25f, 0.25f}, filter[3] = {1.0f, 1.0f, 1.0f};
  c[3].setColor(f + c[3].offset, alpha);
  c[4].setColor(f + c[4].offset, filter);
  c[5].setInt(f + c[5].offset, x * 1000 + y);
}

// Writes a map of the export's set on one slot (threads: see the tests);
// fragmentsAt(x, y) fragments per pixel.
inline int writeMap(const std::string& path, int width, int height, int tileWidth, int tileHeight, int level,
                    const std::function<int(int, int)>& fragmentsAt) {
  ShmapWriter w;
  const int window[4] = {0, 0, width, height};
  if (w.open(path.c_str(), window, window, tileWidth, tileHeight, 1.0f, kExportChannels, level, 1, false) != 0)
    return -1;
  addExportChannels(w);
  for (int ty = 0; ty < height; ty += tileHeight)
    for (int tx = 0; tx < width; tx += tileWidth) {
      w.beginTile(0, tx, ty);
      for (int y = ty; y < ty + tileHeight && y < height; ++y)
        for (int x = tx; x < tx + tileWidth && x < width; ++x) {
          const int n = fragmentsAt(x, y);
          if (n <= 0) continue;
          unsigned char* f = w.allocFragments(0, x, y, n);
          for (int k = 0; k < n; ++k) exportFragment(w, f + k * w.fragmentSize, x, y, k);
          w.setPixel(0, x, y, n, f);
        }
    }
  w.addMetaText("camera", "persp");
  w.addMetaInt("frame", 3);
  return w.close();
}

}  // namespace ShmapBytes

#endif
