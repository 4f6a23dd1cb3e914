/*
 * Draws a text stamp onto image buffers and saves and restores it. A template with %-variables is
 * expanded to plain text, the text is rendered to a black-backed bitmap, and apply blends that
 * into the caller's pixels. The bitmapValid flag links these stages: changed text clears it and
 * the next apply renders again. A frozen stamp skips the expansion and shows the text it was
 * given. The blending function stands apart from the class and serves the overlay texts as well.
 */
#include "kfbwnd/stamp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kimage/pstream.h"
#include "qxgui/paintstruct.h"

namespace {

bool knownFormat(int format) {
  return format == stampRGB8 || format == stampWord || format == stampRGBFloat || format == stampRGBAFloat;
}

// Opacity is in percent and each term is truncated: stamp 255 over 100 at 70 gives 178 + 30 = 208.
int byteBlend(int stamp, int old, int o) { return std::clamp(stamp * o / 100 + old * (100 - o) / 100, 0, 255); }

// The stamp byte is scaled to 0..1, but the old value is not clamped, so bright pixels stay above
// 1: 4.0 under white at 70 gives 1.2 + 0.7 = 1.9.
float floatBlend(int stamp, float old, int o) {
  return old * float(100 - o) / 100.0f + float(stamp) / 255.0f * float(o) / 100.0f;
}

void putInt(unsigned char* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<unsigned char>(u), p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16), p[3] = static_cast<unsigned char>(u >> 24);
}

std::int32_t getInt(const unsigned char* p) {
  return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                   std::uint32_t(p[3]) << 24);
}

void writeInt(PStream& s, std::int32_t v) {
  unsigned char b[4];
  putInt(b, v);
  int n = 0;
  s.write(b, 4, n);
}

void writeBytes(PStream& s, const void* data, int size) {
  int n = 0;
  if (size > 0) s.write(data, size, n);
}

// A whole read or nothing.
bool readBytes(PStream& s, void* data, int size) {
  // An empty read succeeds without touching the stream; a negative size fails.
  if (size <= 0) return size == 0;
  int n = 0;
  return s.read(data, size, n) == 0 && n == size;
}

bool readInt(PStream& s, std::int32_t& v) {
  unsigned char b[4];
  if (!readBytes(s, b, 4)) return false;
  v = getInt(b);
  return true;
}

std::int64_t bytesLeft(PStream& s) {
  const std::int64_t size = s.getSize(), at = s.tell();
  return size >= 0 && at >= 0 && at <= size ? size - at : 0;
}

}  // namespace

// Returns -1 for an unknown format, 0 when there is nothing to blend and 1 when the rectangles
// overlap. In transparent mode black pixels are skipped. Otherwise the whole text rectangle is
// blended, so parts of it beside the bitmap are darkened as a band.
int blendTextBitmap(const unsigned char* bitmap, std::size_t bitmapBytes, const TextRect& text, int bitmapWidth,
                    int bitmapHeight, int alignment, int opacity, int bandWidth, int bandHeight, const TextRect& dest,
                    void* buffer, int format, bool swap, bool transparent) {
  (void)bandHeight;
  if (!knownFormat(format)) return -1;
  if (!bitmap || !buffer || bitmapWidth <= 0 || bitmapHeight <= 0 || dest.width <= 0) return 0;
  const std::size_t pixels = std::size_t(bitmapWidth) * std::size_t(bitmapHeight);
  // Dividing the byte count avoids the overflow that multiplying the pixel count by 3 could bring.
  if (bitmapBytes / 3 < pixels) return 0;
  // The overlap, also kept inside the buffer's own rows.
  const long long ox0 = std::max(text.left, dest.left);
  // A destination from 100 to 400 with rows of 200 pixels is cut at 300; columns past that would
  // land in the next row.
  const long long ox1 =
      std::min<long long>(std::min(text.right, dest.right), static_cast<long long>(dest.left) + dest.width);
  const long long oy0 = std::max(text.top, dest.top), oy1 = std::min(text.bottom, dest.bottom);
  if (ox0 >= ox1 || oy0 >= oy1) return 0;
  long long first = text.left;
  if (!transparent) {
    // The slack decides where the bitmap starts in the band: with a band of 800 and a bitmap of
    // 200, alignment 2 starts at 300, 3 at 600 and others at 0.
    const long long free = static_cast<long long>(bandWidth) - bitmapWidth;
    if (alignment == 2) first += free / 2;
    if (alignment == 3) first += free;
  }
  const int o = std::clamp(opacity, 0, 100);
  // Byte 0 of a bitmap pixel and byte 2 go to these components.
  int lo = 0, hi = 2;
  // The four-float layout takes the outer components in the opposite order to the rest, so
  // together with swap the two exchanges cancel out.
  if (format == stampRGBAFloat) std::swap(lo, hi);
  if (swap) std::swap(lo, hi);
  for (long long y = oy0; y < oy1; ++y) {
    const long long by = y - text.top;
    const std::size_t row = static_cast<std::size_t>(y - dest.top) * static_cast<std::size_t>(dest.width);
    for (long long x = ox0; x < ox1; ++x) {
      const long long bx = x - first;
      // Pixels of the band outside the bitmap keep these zeros and count as black.
      unsigned char s[3] = {0, 0, 0};
      if (bx >= 0 && bx < bitmapWidth && by >= 0 && by < bitmapHeight)
        std::memcpy(s, bitmap + (static_cast<std::size_t>(by) * std::size_t(bitmapWidth) + std::size_t(bx)) * 3, 3);
      if (transparent && !s[0] && !s[1] && !s[2]) continue;
      int c[3] = {0, s[1], 0};
      c[lo] = s[0];
      c[hi] = s[2];
      const std::size_t i = row + static_cast<std::size_t>(x - dest.left);
      switch (format) {
        case stampRGB8: {
          unsigned char* d = static_cast<unsigned char*>(buffer) + i * 3;
          for (int k = 0; k < 3; ++k) d[k] = static_cast<unsigned char>(byteBlend(c[k], d[k], o));
          break;
        }
        case stampWord: {
          std::uint32_t& d = static_cast<std::uint32_t*>(buffer)[i];
          // The top byte of the word is carried over unblended.
          std::uint32_t out = d & 0xFF000000u;
          for (int k = 0; k < 3; ++k) out |= std::uint32_t(byteBlend(c[k], int((d >> (8 * k)) & 0xFF), o)) << (8 * k);
          d = out;
          break;
        }
        case stampRGBFloat: {
          float* d = static_cast<float*>(buffer) + i * 3;
          for (int k = 0; k < 3; ++k) d[k] = floatBlend(c[k], d[k], o);
          break;
        }
        // Only the four-float format gets here, as knownFormat has refused the others. Its fourth
        // component is left alone.
        default: {
          float* d = static_cast<float*>(buffer) + i * 4;
          for (int k = 0; k < 3; ++k) d[k] = floatBlend(c[k], d[k], o);
          break;
        }
      }
    }
  }
  return 1;
}

Stamp::Stamp(const char* initial) { setText(initial); }

Stamp::~Stamp() {
  delete[] text;
  std::free(expanded);
  std::free(previousExpanded);
}

// Null drops the template. Otherwise the buffer is reused while it has room and grows with 50
// bytes to spare: a text of 10 allocates 60, which then serves texts of up to 58.
int Stamp::setText(const char* t) {
  bitmapValid = 0;
  if (!t) {
    delete[] text;
    text = nullptr;
    textCapacity = 0;
    return 0;
  }
  const std::size_t length = std::strlen(t);
  if (length > 0x3FFFFFF) return 0;  // no template is that long; the old one stays
  if (!text || static_cast<long long>(textCapacity) - 2 < static_cast<long long>(length)) {
    char* fresh = new char[length + 50];
    delete[] text;
    text = fresh;
    textCapacity = static_cast<int>(length + 50);
  }
  // memmove, as t may overlap the present text when the buffer is reused.
  std::memmove(text, t, length + 1);
  return 0;
}

// With a null buffer it returns the length needed, without the terminator. Otherwise it returns
// what was copied, cut to fit: a text of 10 in a buffer of 8 gives 7 characters and a null.
int Stamp::copyText(char* buffer, int size) const {
  if (!text) return 0;
  const int length = static_cast<int>(std::strlen(text));
  if (!buffer) return length;
  if (size <= 0) return 0;
  const int n = std::min(length, size - 1);
  std::memcpy(buffer, text, static_cast<std::size_t>(n));
  buffer[n] = 0;
  return n;
}

// The list is kept by pointer and not freed here, so it must outlive its use. Clearing frozen
// makes the next apply expand the template again.
int Stamp::setVariables(StampVariableList* list) {
  variables = list;
  frozen = 0;
  return 0;
}

// Needs a template that is not null. After a percent sign the first listed name that matches wins,
// so of two names where one begins the other, the earlier is taken. With "frame" standing for 12,
// "f%frame!" becomes "f12!", while an unmatched "50% done" becomes "50 done". Output past the
// buffer is dropped.
void Stamp::expandInto(char* out) const {
  int at = 0;
  auto put = [&](char c) {
    if (at < kExpandedSize) out[at++] = c;
  };
  const int count = variables ? variables->getCount() : 0;
  for (const char* p = text; *p;) {
    if (*p != '%') {
      put(*p++);
      continue;
    }
    ++p;  // the "%" is never copied
    for (int i = 0; i < count; ++i) {
      char record[160] = {};
      if (!variables->getInfo(i, record)) continue;
      // The name is taken from the first 32 bytes of the record, with its end forced.
      record[31] = 0;
      const std::size_t n = std::strlen(record);
      if (n == 0 || std::strncmp(p, record, n) != 0) continue;
      char value[128] = {};
      variables->getValue(i, value);
      value[127] = 0;
      for (const char* v = value; *v; ++v) put(*v);
      p += n;
      break;
    }
  }
  if (at < kExpandedSize) out[at] = 0;
  out[kExpandedSize - 1] = 0;
}

int Stamp::expand() {
  if (!expanded) expanded = static_cast<char*>(std::calloc(kExpandedSize, 1));
  if (!expanded) return 0;
  if (!text) {
    if (expanded[0]) bitmapValid = 0;
    expanded[0] = 0;
    return 0;
  }
  if (!previousExpanded) previousExpanded = static_cast<char*>(std::calloc(kExpandedSize, 1));
  if (!previousExpanded) return 0;
  // The copy covers the full buffer because expandInto leaves the bytes after its terminator as
  // they were. Both buffers then agree there, and the comparison below sees only real changes of
  // text, so an unchanged stamp keeps its bitmap.
  std::memcpy(previousExpanded, expanded, kExpandedSize);
  expandInto(expanded);
  if (std::memcmp(expanded, previousExpanded, kExpandedSize) != 0) bitmapValid = 0;
  return 0;
}

// Sets the shown text directly, cut to the buffer. It lasts only while the stamp is frozen, since
// otherwise the next apply expands the template over it.
int Stamp::setExpandedText(const char* t) {
  bitmapValid = 0;
  if (!expanded) expanded = static_cast<char*>(std::calloc(kExpandedSize, 1));
  if (!expanded) return 0;
  if (!t) {
    expanded[0] = 0;
    return 0;
  }
  const std::size_t n = std::min<std::size_t>(std::strlen(t), kExpandedSize - 1);
  std::memmove(expanded, t, n);
  expanded[n] = 0;
  return 0;
}

int Stamp::reset() {
  delete[] text;
  std::free(expanded);
  std::free(previousExpanded);
  expanded = previousExpanded = nullptr;
  bitmap.clear();
  bitmap.shrink_to_fit();
  variables = nullptr;
  // The template becomes an empty string, not null, so expand takes its normal path and yields an
  // empty text.
  text = new char[50];
  text[0] = 0;
  textCapacity = 50;
  hAlign = 1;
  vPlacement = 32;
  font = QX_GUI::FontDesc{};
  if (gui) gui->getDefaultFont(0, &font);
  font.faceName[sizeof(font.faceName) - 1] = 0;
  color = 0xFFFFFF;
  color2 = 0;
  opacity = 70;
  bitmapValid = 0;
  bitmapWidth = bitmapHeight = 0;
  return 1;
}

// Measures the text, then draws it cut to the given size. The expanded text must exist. It is
// drawn at the left edge whatever hAlign says, because the blend applies the alignment, so a new
// alignment needs no new bitmap.
bool Stamp::buildBitmap(int maxWidth, int maxHeight) {
  if (!gui || maxWidth <= 0 || maxHeight <= 0) return false;
  QX_GUI::PaintStruct* probe = gui->beginOffscreenPaint(1, 1);
  if (!probe) return false;
  probe->setFont(font);
  int tw = 0, th = 0;
  probe->getTextExtent(expanded, &tw, &th);
  gui->endPaint(probe);
  const int w = std::min(tw, maxWidth), h = std::min(th, maxHeight);
  if (w <= 0 || h <= 0) return false;
  QX_GUI::PaintStruct* ctx = gui->beginOffscreenPaint(w, h);
  if (!ctx) return false;
  ctx->setBrush(0);
  ctx->setPen(0, 1);
  ctx->drawRect(0, 0, w, h);
  ctx->setFont(font);
  ctx->setTextColour(color);
  ctx->setTextBackground(-1);
  ctx->drawText(0, 0, expanded, 1, nullptr);
  std::vector<unsigned char> px(std::size_t(w) * std::size_t(h) * 3);
  const int ok = ctx->readPixels(px.data(), w, h);
  gui->endPaint(ctx);
  if (!ok) return false;
  // Swapped in only after the pixels were read, so a failure leaves the former bitmap and its size
  // in step.
  bitmap.swap(px);
  bitmapWidth = w;
  bitmapHeight = h;
  bitmapValid = 1;
  ++builds;
  return true;
}

// Returns -1 for an unknown format or when there is no expanded text buffer, and 0 for an empty
// text or a bitmap that cannot be made. The size passed in limits the bitmap only when it is
// built.
int Stamp::apply(int width, int height, const BufferRegion& region, void* pixels, int format, bool swapRB) {
  if (!knownFormat(format)) return -1;
  if (!frozen) expand();
  if (!expanded) return -1;
  if (!expanded[0]) return 0;
  if (!bitmapValid && !buildBitmap(width, height)) return 0;
  // A placement of 32 means the bottom edge: height 480 with a bitmap of 20 puts the band at 460.
  // The band spans the full width, which lets the blend align the bitmap within it.
  const int top = vPlacement == 32 ? height - bitmapHeight : 0;
  const TextRect band{0, top, width, top + bitmapHeight, width};
  const TextRect dest{region.x0, region.y0, region.x1, region.y1, region.rowLength};
  return blendTextBitmap(bitmap.data(), bitmap.size(), band, bitmapWidth, bitmapHeight, hAlign, opacity, width,
                         bitmapHeight, dest, pixels, format, swapRB, false);
}

// A stamp with nothing to show also gives 0 here; only failures of apply remain -1.
int Stamp::draw(int zoomedWidth, int zoomedHeight, const TextRect& rect, unsigned char* buffer) {
  const BufferRegion region{rect.left, rect.top, rect.right, rect.bottom, rect.width};
  return apply(zoomedWidth, zoomedHeight, region, buffer, stampRGB8, false) < 0 ? -1 : 0;
}

// Writes version 2: the font record with the name at byte 16, five integers, the template and its
// expansion, both texts with a length before them and no terminator. read takes them in the same
// order.
int Stamp::write(PStream& s) {
  writeInt(s, 2);
  unsigned char f[kFontRecordBytes];
  putInt(f, font.pointSize);
  putInt(f + 4, font.family);
  putInt(f + 8, font.style);
  putInt(f + 12, font.weight);
  std::memcpy(f + 16, font.faceName, 100);
  writeBytes(s, f, kFontRecordBytes);
  writeInt(s, color);
  writeInt(s, color2);
  writeInt(s, opacity);
  writeInt(s, hAlign);
  writeInt(s, vPlacement);
  const int n = text ? static_cast<int>(std::min<std::size_t>(std::strlen(text), 0x7FFFFFFF)) : 0;
  writeInt(s, n);
  writeBytes(s, text, n);
  // A fresh expansion is saved; a frozen stamp keeps what it shows.
  const char* saved = nullptr;
  // A frozen stamp is expanded into this buffer, so the text on show and its bitmap stay untouched
  // by saving.
  char scratch[kExpandedSize];
  if (!frozen) {
    expand();
    saved = expanded;
  } else if (text) {
    expandInto(scratch);
    saved = scratch;
  }
  const int m = saved ? static_cast<int>(std::strlen(saved)) : 0;
  writeInt(s, m);
  writeBytes(s, saved, m);
  return 0;
}

// The record is parsed into locals, and each failure returns -1 before a member changes. Version 1
// ends after the template and has no saved expansion.
int Stamp::read(PStream& s, int frozenFlag) {
  std::int32_t version = 0;
  if (!readInt(s, version) || (version != 1 && version != 2)) return -1;
  unsigned char f[kFontRecordBytes];
  std::int32_t values[5];
  if (!readBytes(s, f, kFontRecordBytes)) return -1;
  for (std::int32_t& v : values)
    if (!readInt(s, v)) return -1;
  std::int32_t n = 0;
  // The length is checked before the vector is sized, so a bad one cannot force a large
  // allocation. The extra zero byte terminates the text.
  if (!readInt(s, n) || n < 0 || n > kExpandedSize || n > bytesLeft(s)) return -1;
  std::vector<char> templ(static_cast<std::size_t>(n) + 1, 0);
  if (!readBytes(s, templ.data(), n)) return -1;
  std::vector<char> saved;
  if (version == 2) {
    std::int32_t m = 0;
    if (!readInt(s, m) || m < 0 || m > kExpandedSize || m > bytesLeft(s)) return -1;
    saved.assign(static_cast<std::size_t>(m) + 1, 0);
    if (!readBytes(s, saved.data(), m)) return -1;
  }
  // The whole record is good: it replaces the stamp.
  QX_GUI::FontDesc fd;
  fd.pointSize = getInt(f);
  fd.family = getInt(f + 4);
  fd.style = getInt(f + 8);
  fd.weight = getInt(f + 12);
  std::memcpy(fd.faceName, f + 16, 100);
  fd.faceName[99] = 0;
  // The font's own colour is not part of the record, so the present one is carried over.
  fd.colour = font.colour;
  font = fd;
  color = values[0];
  color2 = values[1];
  opacity = values[2];
  hAlign = values[3];
  vPlacement = values[4];
  setText(n > 0 ? templ.data() : nullptr);
  frozen = frozenFlag;
  bitmapValid = 0;
  // This stands in when the record holds no expansion. The saved vector has one byte more than its
  // text, so a size above 1 means there is something to show. With a nonzero frozenFlag, apply
  // then draws that text as it was saved.
  setExpandedText(kNoStampText);
  if (saved.size() > 1) setExpandedText(saved.data());
  return 0;
}
