/*
 * Reads single items out of raw image files, and replaces their note, by running callbacks over an
 * RIFile. The functions open the file, hand a callback to Read and take what it gathered from the
 * callback, which outlives the pass. A Read status of 0 is success and decides the bool returned;
 * replacing a note also needs a note to have been found or appended.
 */
#include "kimage/rawimagefiles.h"

#include "kimage/rawimagereceivers.h"
#include "kimage/rifile.h"

using namespace KImage;

bool ReadRawImageNote(const char* path, char* buffer, int bufferSize) {
  RIFile file;
  if (file.Open(path, nullptr).getHead()) return false;
  ReadNoteCallback cb(buffer, bufferSize);
  const int r = file.Read(&cb);
  // Without a note the caller gets an empty string instead of whatever the buffer held before.
  if (!cb.foundNote() && buffer && bufferSize > 0) buffer[0] = 0;
  file.Close();
  return r == 0;
}

bool replaceRawImageNote(const char* path, const char* text, RawImageInfo* info) {
  PFileStream stream;
  if (stream.openFile(path, kGenericRead | kGenericWrite, kFileShareRead, kOpenExisting | kSequentialScan) != 0)
    return false;
  RIFile file;
  file.Open(path, &stream);
  ReplaceNoteCallback cb(text);
  const int r = file.Read(&cb);
  file.Close();
  bool ok = r == 0 && cb.foundNote();
  // A successful pass that met no note leads to appending one. The tag list is loaded before the
  // note is written, and a failed step stops those after it.
  if (r == 0 && !cb.foundNote()) {
    RIFile appender;
    ok = !appender.Append(path, nullptr).getHead() && appender.loadTagList() == 0 &&
         !appender.WTNote(text ? text : "").getHead();
    // Close stands before ok so that it runs even after a failed step.
    ok = !appender.Close().getHead() && ok;
  }
  if (info && r == 0) {
    info->width = cb.getWidth();
    info->height = cb.getHeight();
    info->sceneInfo = cb.getSceneInfo();
  }
  return ok;
}

namespace {
bool readPayload(const char* path, PBufStream* out, ReadPayloadCallback& cb) {
  RIFile file;
  if (file.Open(path, nullptr).getHead()) return false;
  const int r = file.Read(&cb);
  file.Close();
  cb.copyOut(out);
  return r == 0;
}
}  // namespace

bool ReadRawImageSettings(const char* path, PBufStream* out) {
  ReadKaloSettingsCallback cb;
  return readPayload(path, out, cb);
}

bool readRawImageColorCorrections(const char* path, PBufStream* out) {
  ReadColorCorrectionsCallback cb;
  return readPayload(path, out, cb);
}

bool readRawImagePreview(const char* path, int pw, int ph, unsigned char* buffer, RawImageInfo* info, int keepAspect,
                         const unsigned char background[3], ColCor* corrector) {
  RIFile file;
  if (file.Open(path, nullptr).getHead()) return false;
  ReadPreviewCallback stored(pw, ph, buffer, corrector);
  // A first pass that finds no stored preview settles nothing: the same open file is read again,
  // and that second pass decides the result.
  const int first = file.Read(&stored);
  if (stored.foundPreview()) {
    file.Close();
    if (info) {
      info->width = stored.getWidth();
      info->height = stored.getHeight();
      info->sceneInfo = stored.getSceneInfo();
      info->settingsPresent = stored.hasSettings();
    }
    return first == 0;
  }
  static const unsigned char black[3] = {0, 0, 0};
  MakePreviewCallback drawn(pw, ph, buffer, keepAspect, background ? background : black, corrector);
  const int second = file.Read(&drawn);
  file.Close();
  if (info) {
    info->width = second == 0 ? drawn.getWidth() : 0;
    info->height = second == 0 ? drawn.getHeight() : 0;
    info->sceneInfo = drawn.getSceneInfo();
    info->settingsPresent = stored.hasSettings();
  }
  return second == 0;
}
