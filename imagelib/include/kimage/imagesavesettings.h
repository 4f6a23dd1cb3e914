#pragma once
// The module-wide image-save settings: one store per module, written through
// the image writer's settings interfaces and read by the savers at every
// call. Nothing locks it: callers serialise settings changes and writes.
#include <cstdint>

#include "kimage/infomap.h"
#include "kimage/rawimageformat.h"
#include "kimage/tagstring.h"
#include "kutils/charstring.h"
#include "kutils/table.h"

namespace KUtils {
class KLRegionData;
class RegionChannelCallback;

// Mode (-1 none), x, y, width, height.
struct RenderRegionInfo {
  std::int32_t mode;
  std::int32_t x, y, width, height;
};

using CameraInfo = RawCameraInfo;

// The EXR camera setting: the record counts only when present is non-zero.
struct ExrCameraSetting {
  std::uint8_t present;
  CameraInfo camera;
};

}  // namespace KUtils

namespace KImage {

// The multichannel image a raw-image or EXR save writes.
struct RawImageDescription {
  std::int32_t bitsPerChannel = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  float pixelAspect = 0.0f;
  KUtils::RenderRegionInfo renderRegion{0, 0, 0, 0, 0};
  std::int32_t tileWidth = 0;
  std::int32_t tileHeight = 0;
  std::int32_t variableTileSize = 0;
  // Pointers copied, not the channels.
  KUtils::Table<KUtils::RegionChannelCallback*> channels{100};
  KUtils::CameraInfo camera{};
  // Not owned; no pixels are written while null.
  KUtils::KLRegionData* imageData = nullptr;
  TagString sceneInfo;
};

struct ImageSaveSettings {
  std::int32_t exrCompression = 0;
  std::int32_t exrBitsPerChannel = 32;
  KUtils::CharString exrExtraAttributes;
  KUtils::ExrCameraSetting exrCamera{0, {}};
  std::int32_t pngCompressionLevel = 5;
  std::int32_t pngBitsPerChannel = 8;
  std::int32_t jpegQuality = 85;
  std::int32_t tiffBitsPerChannel = 8;
  std::int32_t tiffInterleaved = 0;
  std::int32_t sgiBitsPerChannel = 8;
  std::int32_t tgaImageType = 2;
  InfoMap renderInfo;
  RawImageDescription raw;
};

// The module's store, with the values above until something changes them.
ImageSaveSettings& imageSaveSettings();

// Empties target and copies every pair of source into it so that both are
// iterated in the same order; the values share their text buffers.
void copyInfoMap(InfoMap& target, const InfoMap& source);

}  // namespace KImage
