/*
 * Carries a saver's output file from creation to its final place and reads the rows it saves. A
 * saver runs openOutput, then outputStream, writes its data and ends with commitOutput; a false or
 * null result on the way means the caller's error is already filled in. checkSource comes before
 * any PixelRowReader::read, which uses the source without a null test.
 */
#include "saverhelpers.h"

#include <cerrno>
#include <cstring>

#include "kimage/codechelpers.h"
#include "kplugin/pluginbase.h"

namespace KImage {

bool openOutput(ReplacingFile& out, const char* name, const char* source, KUtils::ErrorCode& error) {
  if (out.create(name)) return true;
  error = reportOpenFailure(source);
  return false;
}

KUtils::ErrorCode writeFailure(const char* source, const std::string& name, int err) {
  return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_WRITE, "Cannot write \"%s\": %s", name.c_str(),
                                 err ? std::strerror(err) : KUtils::getImgErrorText(KUtils::IMGERR_WRITE));
}

KUtils::ErrorCode commitOutput(ReplacingFile& out, const char* source) {
  const std::string name = out.targetPath();
  // Cleared so that a commit that fails without setting errno reports the code's own text through
  // writeFailure, not a stale reason.
  errno = 0;
  if (out.commit()) return KUtils::ErrorCode();
  return writeFailure(source, name, errno);
}

FILE* outputStream(ReplacingFile& out, const char* source, KUtils::ErrorCode& error) {
  FILE* f = out.stream();
  if (!f) {
    error = reportOpenFailure(source);
    out.abandon();
  }
  return f;
}

PixelRowReader::PixelRowReader(KUtils::PixelBufferInterface* s, int c, int a, int order, int m, bool useSecond)
    : source(s), channel(c), alpha(a), byteOrder(order), mode(m) {
  if (!source) return;
  w = source->getWidth();
  h = source->getHeight();
  // Without a second interface, read falls back to getPixels, which takes no mode.
  if (!useSecond) return;
  if (PluginBase* plugin = source->getPlugin())
    second =
        static_cast<KUtils::PixelBufferInterface2*>(plugin->getInterface(KUtils::PixelBufferInterface2::kInterfaceID));
}

bool PixelRowReader::read(int y, int format, int size, void* dst) {
  // One full-width row: the bottom bound is exclusive, so row 5 is 5 to 6.
  KUtils::RegionRect r{0, y, w, y + 1, 0, 0};
  if (second) return second->getPixels2(channel, alpha, &r, format, size, dst, byteOrder, 0, nullptr, mode) != 0;
  return source->getPixels(channel, alpha, &r, format, size, dst, byteOrder, 0, nullptr) != 0;
}

bool checkSource(KUtils::PixelBufferInterface* source, const char* name, KUtils::ErrorCode& error) {
  if (source && source->getWidth() > 0 && source->getHeight() > 0) return true;
  error = KUtils::makeImgErrorMsg(name, KUtils::IMGERR_UNSUPPORTED, "The image to save holds no pixels.");
  return false;
}

}  // namespace KImage
