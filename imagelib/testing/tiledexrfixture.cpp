#include "tiledexrfixture.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfTileDescription.h>
#include <ImfTiledOutputFile.h>
#include <half.h>

namespace kalotest {

void writeTiledMipmapEXR(const std::string& path, int width, int height, int tile,
                         const std::vector<std::string>& channels, bool roundUp, TexelValue value) {
  Imf::Header header(width, height);
  header.setTileDescription(
      Imf::TileDescription(tile, tile, Imf::MIPMAP_LEVELS, roundUp ? Imf::ROUND_UP : Imf::ROUND_DOWN));
  for (const std::string& c : channels) header.channels().insert(c, Imf::Channel(Imf::HALF));
  Imf::TiledOutputFile out(path.c_str(), header);
  for (int level = 0; level < out.numLevels(); level++) {
    const int lw = out.levelWidth(level), lh = out.levelHeight(level);
    std::vector<std::vector<half>> planes(channels.size(), std::vector<half>(static_cast<std::size_t>(lw) * lh));
    Imf::FrameBuffer fb;
    for (std::size_t c = 0; c < channels.size(); c++) {
      for (int y = 0; y < lh; y++)
        for (int x = 0; x < lw; x++)
          planes[c][static_cast<std::size_t>(y) * lw + x] = value(x, y, static_cast<int>(c), level);
      fb.insert(channels[c],
                Imf::Slice(Imf::HALF, reinterpret_cast<char*>(planes[c].data()), sizeof(half), sizeof(half) * lw));
    }
    out.setFrameBuffer(fb);
    out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
  }
}

}  // namespace kalotest
