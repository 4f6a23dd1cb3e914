/*
 * Writes half-float EXR files whose texels come from a callback. writeEXR puts the windows and
 * channels into the header, then writes either scan lines or tiles level by level. For each level
 * a LevelPlanes evaluates the callback into memory and describes that memory in a frame buffer. It
 * has to stay alive until the write call is done, because the frame buffer holds pointers, not
 * texels.
 */
#include "tiledexrfixture.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTileDescription.h>
#include <ImfTiledOutputFile.h>
#include <half.h>

namespace kalotest {

namespace {

// The planes of one level of w x h texels, and a frame buffer over them in
// the file's coordinates.
struct LevelPlanes {
  LevelPlanes(const std::vector<std::string>& channels, int w, int h, int level, const EXRLayout& layout,
              TexelValue value)
      : planes(channels.size(), std::vector<half>(static_cast<std::size_t>(w) * h)) {
    for (std::size_t c = 0; c < channels.size(); c++) {
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          planes[c][static_cast<std::size_t>(y) * w + x] = value(x, y, static_cast<int>(c), level);
      // Make shifts the base pointer so that pixel (dataX, dataY) of the file is planes[c][0],
      // while the callback still counts from 0.
      fb.insert(channels[c], Imf::Slice::Make(Imf::HALF, planes[c].data(), Imath::V2i(layout.dataX, layout.dataY), w, h,
                                              sizeof(half), sizeof(half) * w));
    }
  }
  std::vector<std::vector<half>> planes;
  Imf::FrameBuffer fb;
};

}  // namespace

void writeEXR(const std::string& path, int width, int height, const std::vector<std::string>& channels,
              const EXRLayout& layout, TexelValue value) {
  // OpenEXR boxes include both corners, hence the - 1: dataX 2 and width 19 span 2 to 20.
  const Imath::Box2i data({layout.dataX, layout.dataY}, {layout.dataX + width - 1, layout.dataY + height - 1});
  const Imath::Box2i display =
      layout.displayWidth > 0 ? Imath::Box2i({0, 0}, {layout.displayWidth - 1, layout.displayHeight - 1}) : data;
  Imf::Header header(display, data);
  for (const std::string& c : channels) header.channels().insert(c, Imf::Channel(Imf::HALF));
  if (layout.tile == 0) {
    Imf::OutputFile out(path.c_str(), header);
    LevelPlanes planes(channels, width, height, 0, layout, value);
    out.setFrameBuffer(planes.fb);
    out.writePixels(height);
    return;
  }
  header.setTileDescription(Imf::TileDescription(layout.tile, layout.tile,
                                                 layout.mipmap ? Imf::MIPMAP_LEVELS : Imf::ONE_LEVEL,
                                                 layout.roundUp ? Imf::ROUND_UP : Imf::ROUND_DOWN));
  Imf::TiledOutputFile out(path.c_str(), header);
  for (int level = 0; level < out.numLevels(); level++) {
    // The sizes are asked of the file because they depend on the rounding mode: a side of 5 is
    // followed by 2 when rounding down and by 3 when rounding up.
    LevelPlanes planes(channels, out.levelWidth(level), out.levelHeight(level), level, layout, value);
    out.setFrameBuffer(planes.fb);
    out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
  }
}

}  // namespace kalotest
