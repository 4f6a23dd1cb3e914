// Internal: what every saver does alike: the temporary output, the error it
// reports, and the rows of a pixel source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kimage/outputfile.h"
#include "kutils/errorcode.h"
#include "kutils/pixelbuffer.h"

namespace KImage {

// An error of the image library's codes whose message is the code's text.
inline KUtils::ErrorCode saverError(const char* source, int code) {
  return KUtils::makeImgErrorMsg(source, code, "%s", KUtils::getImgErrorText(code));
}

// Error 7 naming the file and the system's reason (err, an errno value; the
// code's text when 0): what a full disk or a file-size limit reports.
KUtils::ErrorCode writeFailure(const char* source, const std::string& name, int err);

// Creates the temporary beside name; on failure error holds the open
// failure under the saver's name.
bool openOutput(ReplacingFile& out, const char* name, const char* source, KUtils::ErrorCode& error);
// Puts a finished file in place: an empty chain, or error 7 under the
// saver's name when the close or the rename failed (nothing is left then).
KUtils::ErrorCode commitOutput(ReplacingFile& out, const char* source);
// The C stream of a file just opened, with the same failure.
FILE* outputStream(ReplacingFile& out, const char* source, KUtils::ErrorCode& error);

class RgbaArray;
// A width x height half-float RGBA EXR with PIZ compression from rgba, put
// in place as the other savers put theirs.
KUtils::ErrorCode writeRgbaEXRFile(const char* name, const char* source, int width, int height, RgbaArray& rgba);

// Rows of one channel of a pixel source, through its second interface when
// useSecond and its plug-in offers one.
class PixelRowReader {
 public:
  PixelRowReader(KUtils::PixelBufferInterface* source, int channel, int alpha, int byteOrder, int mode, bool useSecond);
  // Row y of the image in the format into dst (size bytes); false when the
  // source refused it.
  bool read(int y, int format, int size, void* dst);
  int width() const { return w; }
  int height() const { return h; }

 private:
  KUtils::PixelBufferInterface* source;
  KUtils::PixelBufferInterface2* second = nullptr;
  int channel, alpha, byteOrder, mode;
  int w = 0, h = 0;
};

// A source that is missing or holds no pixels: error 5 under the saver.
bool checkSource(KUtils::PixelBufferInterface* source, const char* source_name, KUtils::ErrorCode& error);

}  // namespace KImage
