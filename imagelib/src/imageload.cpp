#include "kimage/imageload.h"

#include "kimage/imageformats.h"
#include "kimage/imageloaders.h"
#include "kutils/filepath.h"

namespace KImage {

namespace {

int rowByName(const char* name) {
  for (int row = 0; row < kImageFormatCount; row++)
    if (matchesFilePattern(name, imageFormatTable[row].patterns)) return row;
  return -1;
}

KUtils::ErrorCode loadRow(int row, const char* name, const char* layer, const char* channel, ImgBuffer& target,
                          IMGINFO* info) {
  const ImageFormatEntry& e = imageFormatTable[row];
  if (e.type == IMAGE_PSD) return LoadPSDFile(name, layer, channel, target, info);
  if (!e.loadFile) return KUtils::makeImgError(KUtils::IMGERR_UNSUPPORTED);
  return e.loadFile(name, target, info);
}

KUtils::ErrorCode loadHeaderRow(int row, const char* name, IMGINFO* info) {
  const ImageFormatEntry& e = imageFormatTable[row];
  if (!e.loadHeader) return KUtils::makeImgError(KUtils::IMGERR_UNSUPPORTED);
  return e.loadHeader(name, info);
}

// The name first; on no match or a failure the content decides, and a
// different row found by content gets its own try.
template <class Load>
KUtils::ErrorCode loadByNameThenContent(const char* name, const char* source, IMGINFO* info, Load load) {
  if (info) *info = IMGINFO{};
  if (!name || !KUtils::fileExists(name))
    return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_OPEN, "Failed to open file: no such file");
  const int byName = rowByName(name);
  KUtils::ErrorCode result;
  if (byName >= 0) {
    result = load(byName);
    if (result.getCode() == 0) return result;
  }
  KUtils::ErrorCode detection;
  const int byContent = detectImageTypeInternal(&detection, name);
  // Content that names no format: the by-name loader's own reason, when it
  // had one, says more than that.
  if (byContent < 0) return byName >= 0 ? result : detection;
  if (byContent == byName) return result;
  // A failed first try may have written part of the target or the info.
  if (info) *info = IMGINFO{};
  return load(byContent);
}

}  // namespace

KUtils::ErrorCode LoadImageFile(const char* name, const char* layer, const char* channel, ImgBuffer& target,
                                IMGINFO* info) {
  return loadByNameThenContent(name, "LoadImageFile", info,
                               [&](int row) { return loadRow(row, name, layer, channel, target, info); });
}

KUtils::ErrorCode LoadImageFile(const char* name, ImgBuffer& target, IMGINFO* info) {
  return LoadImageFile(name, nullptr, nullptr, target, info);
}

KUtils::ErrorCode LoadImageHeader(const char* name, IMGINFO* info) {
  IMGINFO scratch;
  IMGINFO* out = info ? info : &scratch;
  return loadByNameThenContent(name, "LoadImageHeader", out, [&](int row) { return loadHeaderRow(row, name, out); });
}

}  // namespace KImage
