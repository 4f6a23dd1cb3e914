// OpenEXR files through the loaders: header, the whole data window, packed
// pixels, single levels of tiled files, and the tile loader of mip-mapped
// files (every tile of the first levels into a buffer of the level's size).
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <half.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "imagefiles.h"
#include "kimage/imageloaders.h"
#include "kimage/tileloaders.h"

using namespace KImage;

namespace {

kalofuzz::Bytes seedEXR(bool tiled, bool luminance) {
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kalofuzz_seed_" +
                           std::to_string(getpid()) + ".exr";
  const int w = 20, h = 12;
  Imf::Header header(w, h);
  const char* names[] = {"A", "B", "G", "R", "Y"};
  std::vector<half> plane(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < plane.size(); i++) plane[i] = static_cast<float>(i % 7) * 0.25f;
  for (const char* n : names)
    if (luminance == (n[0] == 'Y' || n[0] == 'A')) header.channels().insert(n, Imf::Channel(Imf::HALF));
  header.compression() = Imf::ZIP_COMPRESSION;
  try {
    if (tiled) {
      header.setTileDescription(Imf::TileDescription(8, 8, Imf::MIPMAP_LEVELS, Imf::ROUND_DOWN));
      Imf::TiledOutputFile out(path.c_str(), header);
      for (int l = 0; l < out.numLevels(); l++) {
        Imf::FrameBuffer fb;
        for (auto it = header.channels().begin(); it != header.channels().end(); ++it)
          fb.insert(it.name(), Imf::Slice(Imf::HALF, reinterpret_cast<char*>(plane.data()), sizeof(half),
                                          sizeof(half) * out.levelWidth(l)));
        out.setFrameBuffer(fb);
        out.writeTiles(0, out.numXTiles(l) - 1, 0, out.numYTiles(l) - 1, l);
      }
    } else {
      Imf::OutputFile out(path.c_str(), header);
      Imf::FrameBuffer fb;
      for (auto it = header.channels().begin(); it != header.channels().end(); ++it)
        fb.insert(it.name(),
                  Imf::Slice(Imf::HALF, reinterpret_cast<char*>(plane.data()), sizeof(half), sizeof(half) * w));
      out.setFrameBuffer(fb);
      out.writePixels(h);
    }
  } catch (const std::exception&) {
    kalofuzz::fail("cannot write a seed EXR");
  }
  return kalofuzz::takeFile(path);
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  out.push_back({"exr_scanlines", seedEXR(false, false)});
  out.push_back({"exr_mipmap", seedEXR(true, false)});
  out.push_back({"exr_mipmap_luminance", seedEXR(true, true)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = kalofuzz::asFile(data, size);
  IMGINFO info;
  // Callers size their arrays from the header: pictures beyond a million
  // pixels are not asked for here (they only cost the fuzzer memory).
  const bool small = LoadEXRHeader(path, &info).getCode() == 0 && info.width > 0 && info.height > 0 &&
                     static_cast<long long>(info.width) * info.height <= (1 << 20);
  if (!small) return 0;
  {
    // As a caller sizes it, not cleared: the loader writes every pixel or
    // fails.
    std::unique_ptr<std::uint32_t[]> packed(new std::uint32_t[static_cast<std::size_t>(info.width) * info.height]);
    IMGINFO again;
    LoadEXRPackedFile(path, packed.get(), &again);
    kalofuzz::check(again.width == info.width && again.height == info.height, "the header changed between reads");
  }
  {
    imagefuzz::Buffer img;
    LoadEXRFile(path, img, &info);
  }
  for (int level = 0; level < 2; level++) {
    imagefuzz::Buffer img;
    LoadEXRTiledLevel(path, img, &info, level);
  }
  EXRTileLoaderParams params;
  if (readEXRTileInfo(path, params).getCode() != 0 || !params.mipMapped) return 0;
  params.fileName = path;
  imagefuzz::loadEveryTile(params);
  return 0;
}
