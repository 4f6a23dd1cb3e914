/*
 * Sends a write request down one of three save routes and answers interface lookups from a single
 * object. KLIMG names, and EXR names under a certain flag, go to savers that receive the settings
 * interfaces and no pixel source; the rest goes to saveImageSet with the source and the settings
 * as plain values. The direct routes and getOutputFileName number a name through the same
 * insertFrameNumber call.
 */
#include "kimage/defaultimagewriter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kimage/imageformats.h"
#include "kimage/rawimagesavers.h"
#include "kimage/savedispatch.h"
#include "kutils/pathtext.h"

namespace KUtils {

ImageWriterRoutes ImageWriterRoutes::library() {
  return {KImage::SaveKLIMGFile, KImage::SaveEXRFile, KImage::saveChannelsToSeparateFiles};
}

// The cast selects the base subobject that the caller receives, so a further interface needs its
// own case here; without one its id falls to PluginBase.
PluginInterface* DefaultImageWriter::getInterface(InterfaceID id) {
  switch (id) {
    case ImageWriterInterface::kInterfaceID: return static_cast<ImageWriterInterface*>(this);
    case ExrSettingsInterface::kInterfaceID: return static_cast<ExrSettingsInterface*>(this);
    case FileNameFormatInterface::kInterfaceID: return static_cast<FileNameFormatInterface*>(this);
    case PngSettingsInterface::kInterfaceID: return static_cast<PngSettingsInterface*>(this);
    case JpegSettingsInterface::kInterfaceID: return static_cast<JpegSettingsInterface*>(this);
    case TiffSettingsInterface::kInterfaceID: return static_cast<TiffSettingsInterface*>(this);
    case SgiSettingsInterface::kInterfaceID: return static_cast<SgiSettingsInterface*>(this);
    case RawImageSettingsInterface::kInterfaceID: return static_cast<RawImageSettingsInterface*>(this);
    case TgaSettingsInterface::kInterfaceID: return static_cast<TgaSettingsInterface*>(this);
    case ColorCorrectionSettingsInterface::kInterfaceID: return static_cast<ColorCorrectionSettingsInterface*>(this);
    case KaloInfoInterface::kInterfaceID: return static_cast<KaloInfoInterface*>(this);
    default: return PluginBase::getInterface(id);
  }
}

namespace {

// Truncates to size - 1 characters and terminates; a null name gives an empty string. The early
// return matters because a negative size would become a huge one in the cast.
void copyName(const char* name, char* out, int size) {
  if (size < 1) return;
  std::snprintf(out, static_cast<std::size_t>(size), "%s", name ? name : "");
}

}  // namespace

ErrorCode DefaultImageWriter::writeImage(const char* name, int formatIndex, PixelBufferInterface* source, int flags,
                                         int frame) {
  // The member can add the flag even when the caller did not pass it. The environment test has to
  // come after this, so that a value starting with 0 wins over both.
  if (colorCorrections) flags |= KImage::kSaveColorCorrected;
  // The variable can only turn the colour corrections off.
  if (const char* env = std::getenv("KALO_WRITE_COLOR_CORRECTIONS"))
    if (env[0] == '0') flags &= ~KImage::kSaveColorCorrected;
  char primary[16] = {};
  const bool found = KImage::findImageExtension(name, primary) >= 0;
  const bool klimg = found && strcasecmp(primary, "klimg") == 0;
  // EXR takes the direct route only with bit 0x100 set; without it the name goes on to
  // saveImageSet. KLIMG needs no flag.
  const bool exr = found && (flags & 0x100) && strcasecmp(primary, "exr") == 0;
  if (klimg || exr) {
    char path[512];
    copyName(name, path, sizeof path);
    if (flags & KImage::kSaveFrameNumber) {
      char numbered[512];
      insertFrameNumber(path, frameDigits, frame, numbered, sizeof numbered, true);
      copyName(numbered, path, sizeof path);
    }
    RawImageSettingsInterface* raw = static_cast<RawImageSettingsInterface*>(this);
    KaloInfoInterface* info = static_cast<KaloInfoInterface*>(this);
    return klimg ? routes.saveKLIMG(path, raw, info) : routes.saveEXR(path, raw, info);
  }
  const float aspect = static_cast<RawImageSettingsInterface*>(this)->getPixelAspect();
  // The name is passed on without a frame number; flags, frame and frameDigits travel with it.
  return routes.saveImageSet(name, source, formatIndex, frame, static_cast<signed char>(separator), frameDigits,
                             channelSubfolders, flags, mainChannelAsRgba, aspect);
}

void DefaultImageWriter::getOutputFileName(const char* name, int, int flags, int frame, char* out, int size) {
  if (!out) return;
  copyName(name, out, size);
  if (!(flags & KImage::kSaveFrameNumber)) return;
  char numbered[512];
  // The result goes through a second buffer, so out is not written while it is being read as the
  // input.
  insertFrameNumber(size >= 1 ? out : (name ? name : ""), frameDigits, frame, numbered, sizeof numbered, true);
  copyName(numbered, out, size);
}

int DefaultImageWriter::getNumFormats() { return KImage::kImageExtensionCount; }

int DefaultImageWriter::getFormatInfo(int index, ImageFormatInfo* out) {
  // The reported count and the table size are checked separately, so a getNumFormats that reports
  // more than the table holds cannot lead past its end.
  if (!out || index < 0 || index >= static_cast<ImageWriterInterface*>(this)->getNumFormats() ||
      index >= KImage::kImageExtensionCount)
    return 0;
  std::memset(out, 0, sizeof *out);
  std::snprintf(out->extensions, sizeof out->extensions, "%s", KImage::imageExtensionTable[index].extensions);
  std::snprintf(out->description, sizeof out->description, "%s", KImage::imageExtensionTable[index].description);
  return 1;
}

ImageWriterInterface* newDefaultImageWriter() {
  auto* w = new (std::nothrow) DefaultImageWriter();
  return w ? static_cast<ImageWriterInterface*>(w) : nullptr;
}

}  // namespace KUtils
