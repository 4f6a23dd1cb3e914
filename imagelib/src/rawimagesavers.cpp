/*
 * Writes a rendered frame with its settings and scene data to a raw image or EXR file. Both public
 * functions prepare a file object and pass it to saveFrame, which drives either format through
 * RIFileBase and stops at the first failed step. The file object lives in the public function, so
 * leaving after a failure destroys it unclosed and its partial output is removed. Error codes tell
 * the stage: -4 for channels or pixels, -5 for the camera, -6 for Kalo information, -3 for other
 * steps.
 */
#include "kimage/rawimagesavers.h"

#include <memory>

#include "kimage/exrfile.h"
#include "kimage/rifile.h"

namespace KImage {

namespace {

using KUtils::ErrorCode;

// The steps every multichannel save takes, in order; infoFirst writes the
// information before the pixels (an EXR header must have it before the
// file is made).
ErrorCode saveFrame(RIFileBase& file, const char* source, const char* name, KUtils::RawImageSettingsInterface* s,
                    KUtils::KaloInfoInterface* info, bool infoFirst) {
  // Tested before Create, so missing settings do not touch the named file.
  if (!s) return ErrorCode(source, -3, "No raw image settings.");
  if (file.Create(name, nullptr).getHead())
    return ErrorCode(source, -3, "Error creating image file \"%s\".", name ? name : "");
  if (file.WriteHeader(s->getBitsPerChannel()).getHead()) return ErrorCode(source, -3, "Error writing header.");
  if (file.WriteResolution(s->getWidth(), s->getHeight(), s->getPixelAspect()).getHead())
    return ErrorCode(source, -3, "Error writing resolution.");
  const KUtils::RenderRegionInfo* r = s->getRenderRegion();
  // A missing render region is an error, unlike missing image data below, which just leaves the
  // pixels out.
  if (!r || file.WTRenderRegion(r->mode, r->x, r->y, r->width, r->height).getHead())
    return ErrorCode(source, -3, "Error writing render region info.");
  if (file.WriteBucketInfo(s->getTileWidth(), s->getTileHeight(), s->getVariableTileSize()).getHead())
    return ErrorCode(source, -3, "Error writing tile info.");
  if (file.WTChannelInfo(s->getChannels()).getHead()) return ErrorCode(source, -4, "Error writing channel list.");
  if (file.WTCameraInfo(s->getCameraInfo()).getHead())
    return ErrorCode(source, -5, "Error writing camera information.");
  if (file.WTSceneInfo(s->getSceneInfo()).getHead()) return ErrorCode(source, -3, "Error writing scene info.");
  auto writeInfo = [&]() -> bool {
    // Having no information to write counts as success, so callers may pass null.
    if (!info) return true;
    InfoMap map;
    info->getInfo(map);
    return !file.WTKaloInfo(&map).getHead();
  };
  if (infoFirst && !writeInfo()) return ErrorCode(source, -6, "Error writing Kalo information.");
  if (KUtils::KLRegionData* region = s->getImageData())
    if (file.WTRegion(region, -1, 0, 0).getHead())
      return ErrorCode(source, -4, "Error writing render region to raw image file.");
  if (!infoFirst && !writeInfo()) return ErrorCode(source, -6, "Error writing Kalo information.");
  // Close is reached after success alone, and its own error is passed on unchanged. Closing on a
  // failure path would defeat the removal of the partial file.
  return file.Close();
}

}  // namespace

ErrorCode SaveKLIMGFile(const char* name, KUtils::RawImageSettingsInterface* settings,
                        KUtils::KaloInfoInterface* info) {
  // A file destroyed unclosed removes its temporary: a failed step leaves
  // no partial file.
  RIFile file;
  return saveFrame(file, "SaveKLIMGFile", name, settings, info, false);
}

ErrorCode SaveEXRFile(const char* name, KUtils::RawImageSettingsInterface* settings, KUtils::KaloInfoInterface* info) {
  ExrFile file(ExrFile::kScanLine);
  const ImageSaveSettings& exr = imageSaveSettings();
  // The options are set before saveFrame creates the file; a compression of 0 leaves ExrFile's own
  // choice in place.
  if (exr.exrCompression != 0) file.setCompression(exr.exrCompression);
  if (!exr.exrExtraAttributes.empty()) file.WTExtraAttributes(exr.exrExtraAttributes.ptr());
  // A file that failed part-way is removed when the object goes.
  return saveFrame(file, "SaveEXRFile", name, settings, info, true);
}

}  // namespace KImage
