/*
 * Receives the tags that a read pass over a raw image file delivers and keeps what the caller
 * asked for: a note, an opaque payload, a stored preview or one drawn from pixels. The acceptTag
 * methods here answer 1 for tags whose data the class takes and 2 for others, and the data methods
 * then fill members or the caller's buffer. Image size must arrive before region data, since the
 * drawn preview needs its canvas by then. Preview buffers belong to the caller and hold three
 * bytes per pixel, blue first.
 */
#include "kimage/rawimagereceivers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "kutils/charstring.h"
#include "kutils/colcor.h"
#include "kutils/imagetorgb24.h"

using namespace KImage;

// ---------------------------------------------------------------------------
// Notes

int ReadNoteCallback::acceptTag(const TagHeader& h) {
  // The flag is set when the tag is met, before its text is read, so foundNote reports a note even
  // if the caller gave no buffer to copy it into.
  if (h.type != kTagNote) return 2;
  noteFound = true;
  return 1;
}

int ReadNoteCallback::readNote(const char* text) {
  if (text && buffer && capacity > 0) KUtils::copyStringBounded(buffer, text, capacity);
  return 1;
}

// Resolution and scene information are taken along with the note so that one pass can also fill
// the caller's RawImageInfo.
int ReplaceNoteCallback::acceptTag(const TagHeader& h) {
  switch (h.type) {
    case kTagNote: noteFound = true; return 1;
    case kTagResolution:
    case kTagSceneInfo: return 1;
    default: return 2;
  }
}

int ReplaceNoteCallback::setImageInfo(int w, int h, float) {
  width = w;
  height = h;
  return 1;
}

// Takes ownership of info: the text is copied into the member and the object deleted, so the
// sender must not use it afterwards. Deleting null does nothing.
int ReplaceNoteCallback::setSceneInfo(TagString* info) {
  if (info) sceneInfo = *info;
  delete info;
  return 1;
}

// ---------------------------------------------------------------------------
// Opaque payloads

ReadKaloSettingsCallback::ReadKaloSettingsCallback() : ReadPayloadCallback(kTagRendererSettings) {}
ReadColorCorrectionsCallback::ReadColorCorrectionsCallback() : ReadPayloadCallback(kTagColorCorrections) {}

namespace {
// Replaces target's buffer by an owned copy of source's bytes.
int copyStream(PBufStream& target, PBufStream& source) {
  const std::int64_t size = source.getBufferSize();
  if (target.allocBuffer(static_cast<int>(size)) != 0) return 0;
  source.open();
  target.open();
  std::int64_t bytesRead = 0, bytesWritten = 0;
  const int r = PStream::copyTo(&target, &source, size, bytesRead, bytesWritten, 32768);
  source.close();
  target.close();
  // Success is 1 and failure 0 here, the reverse of allocBuffer and copyTo, which report success
  // as 0. A short copy counts as failure.
  return r == 0 && bytesWritten == size ? 1 : 0;
}
}  // namespace

// A later payload replaces the one collected before it, because copyStream allocates the target's
// buffer anew.
int ReadPayloadCallback::collect(PBufStream& payload) { return copyStream(collected, payload); }

int ReadPayloadCallback::copyOut(PBufStream* target) {
  if (!target) return 0;
  return copyStream(*target, collected);
}

// ---------------------------------------------------------------------------
// Stored preview

ReadPreviewCallback::ReadPreviewCallback(int pw, int ph, unsigned char* buf, ColCor* cc)
    : width(0), height(0), previewWidth(pw), previewHeight(ph), buffer(buf), corrector(cc), previewFound(false),
      settingsPresent(0) {}

int ReadPreviewCallback::acceptTag(const TagHeader& h) {
  switch (h.type) {
    case kTagResolution:
    case kTagPreview:
    case kTagSceneInfo:
    case kTagRendererSettings: return 1;
    default: return 2;
  }
}

int ReadPreviewCallback::setImageInfo(int w, int h, float) {
  width = w;
  height = h;
  return 1;
}

int ReadPreviewCallback::setSceneInfo(TagString* info) {
  if (info) sceneInfo = *info;
  delete info;
  return 1;
}

int ReadPreviewCallback::setPreview(const KUtils::ChunkedBuffer& pixels, int count, int sw, int sh) {
  // Set before the checks below, so a preview that cannot be copied still counts as found. In that
  // case sw and sh become 0, no position passes the range test, and the buffer is filled with
  // black.
  previewFound = true;
  if (!buffer || previewWidth <= 0 || previewHeight <= 0) return 1;
  // A preview whose size does not match its pixels is not copied.
  if (sw < 0 || sh < 0 || static_cast<std::int64_t>(sw) * sh > count || count > pixels.getCapacity() ||
      pixels.getElementSize() != 3)
    sw = sh = 0;
  int x0 = 0, y0 = 0;
  // The picture is not scaled. If it is smaller in either direction, both offsets centre it: a 60
  // by 80 picture in a 100 by 50 preview gets x0 = 20 and y0 = -15, so columns 20 to 79 are
  // filled, starting from source row 15. A picture at least as large both ways keeps offsets of 0
  // and shows its top left part.
  if (sw < previewWidth || sh < previewHeight) {
    x0 = (previewWidth - sw) / 2;
    y0 = (previewHeight - sh) / 2;
  }
  for (int i = 0; i < previewHeight; i++) {
    for (int j = 0; j < previewWidth; j++) {
      unsigned char* dst = buffer + (static_cast<std::size_t>(i) * previewWidth + j) * 3;
      if (j < x0 || j >= sw + x0 || i < y0 || i >= sh + y0) {
        dst[0] = dst[1] = dst[2] = 0;
        continue;
      }
      const unsigned char* src = pixels.element((i - y0) * sw + (j - x0));
      if (!corrector) {
        std::memcpy(dst, src, 3);
        continue;
      }
      // The stored bytes are blue first while the corrector gets red first, so the order is turned
      // here and turned back after it. Dividing and multiplying by the same 256 lets an unchanged
      // 255 return as 255; a corrected 1.0 would give 256 and is clamped.
      float c[3] = {src[2] / 256.0f, src[1] / 256.0f, src[0] / 256.0f};
      corrector->apply(c, nullptr, 1, j, i, 0);
      const auto toByte = [](float v) {
        return static_cast<unsigned char>(std::floor(std::min(std::max(v * 256.0f, 0.0f), 255.0f)));
      };
      dst[0] = toByte(c[2]);
      dst[1] = toByte(c[1]);
      dst[2] = toByte(c[0]);
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Preview drawn from the colour channel

MakePreviewCallback::MakePreviewCallback(int pw, int ph, unsigned char* buf, int keep, const unsigned char bg[3],
                                         ColCor* cc)
    : canvasWidth(0), canvasHeight(0), width(0), height(0), previewWidth(pw), previewHeight(ph), buffer(buf),
      keepAspect(keep), offsetX(0), offsetY(0), channelIndex(-1), channelAlias(0), channelType(0), corrector(cc) {
  // The background goes in at construction, so parts of the preview that no region covers keep it.
  if (buffer && pw > 0 && ph > 0) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(pw) * ph; i++) std::memcpy(buffer + i * 3, bg, 3);
  }
}

int MakePreviewCallback::setImageInfo(int w, int h, float) {
  width = w;
  height = h;
  canvasWidth = w;
  canvasHeight = h;
  offsetX = offsetY = 0;
  // The size comes from the file: one that is not positive, or a canvas
  // that passes an int, draws nothing (addRegionData wants a canvas).
  if (w <= 0 || h <= 0) {
    canvasWidth = canvasHeight = 0;
    return 1;
  }
  // The canvas is widened to the preview's shape and the image centred on it. For a 400 by 100
  // image and a 200 by 200 preview, e is 400, so the canvas becomes 400 by 400 and offsetY 150.
  // The products need 64 bits, as two large ints may overflow.
  if (keepAspect && previewWidth > 0 && previewHeight > 0) {
    const std::int64_t e = static_cast<std::int64_t>(w) * previewHeight / previewWidth;
    const std::int64_t f = static_cast<std::int64_t>(h) * previewWidth / previewHeight;
    if (h < e) {
      if (e > INT_MAX) {
        canvasWidth = canvasHeight = 0;
      } else {
        canvasHeight = static_cast<int>(e);
        offsetY = static_cast<int>((e - h) / 2);
      }
    } else if (w < f) {
      if (f > INT_MAX) {
        canvasWidth = canvasHeight = 0;
      } else {
        canvasWidth = static_cast<int>(f);
        offsetX = static_cast<int>((f - w) / 2);
      }
    }
  }
  return 1;
}

int MakePreviewCallback::addChannel(int index, int pixelType, int alias, const char*) {
  // If several channels match, the last one announced is drawn. Until one matches, channelIndex
  // stays -1 and addRegionData ignores its regions.
  if (alias == 1 || alias == 126) {
    channelIndex = index;
    channelAlias = alias;
    channelType = pixelType;
  }
  return 1;
}

int MakePreviewCallback::addRegionData(const KUtils::ChunkedBuffer& data, int count, int index, int x, int y, int w,
                                       int h, int, int) {
  if (index != channelIndex || channelIndex < 0 || !buffer || previewWidth <= 0 || previewHeight <= 0) return 1;
  // The product is taken in 64 bits so that a large region cannot wrap around and pass as fitting
  // in count.
  if (w < 0 || h < 0 || static_cast<std::int64_t>(w) * h > count || canvasWidth <= 0 || canvasHeight <= 0) return 1;
  // Regions that lie wholly off the canvas draw nothing.
  const std::int64_t left = static_cast<std::int64_t>(x) + offsetX, top = static_cast<std::int64_t>(y) + offsetY;
  if (left >= canvasWidth || top >= canvasHeight || left + w <= 0 || top + h <= 0) return 1;
  static const unsigned char white[3] = {255, 255, 255};
  ColCor* list[1] = {corrector};
  // The display converter writes red first; the preview keeps blue first.
  const std::size_t pixels = static_cast<std::size_t>(previewWidth) * previewHeight;
  // The whole buffer is swapped, not just this region, so that background and earlier regions have
  // the converter's order while it works. The second swap restores them; a return between the two
  // would leave red and blue exchanged.
  for (std::size_t i = 0; i < pixels; i++) std::swap(buffer[i * 3], buffer[i * 3 + 2]);
  KUtils::imageToRGB24(1, channelType, channelAlias, &data, nullptr, canvasWidth, canvasHeight, static_cast<int>(left),
                       static_cast<int>(top), w, h, buffer, previewWidth, previewHeight, white,
                       KUtils::imageToRGB24Clamp, corrector ? list : nullptr, corrector ? 1 : 0, 0);
  for (std::size_t i = 0; i < pixels; i++) std::swap(buffer[i * 3], buffer[i * 3 + 2]);
  return 1;
}

int MakePreviewCallback::setSceneInfo(TagString* info) {
  if (info) sceneInfo = *info;
  delete info;
  return 1;
}
