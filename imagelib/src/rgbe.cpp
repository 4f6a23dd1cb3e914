/*
 * Reads and writes RGBE pictures, in which three colour bytes share one exponent byte. A text
 * header comes first and must be read or written before the pixels, which follow either flat, four
 * bytes each, or as scan lines split into four run-length encoded planes. The public readers share
 * readFlat and readEncoded and differ in the small functions that store a pixel, as floats or as
 * packed words. Functions that work on a file return 0 on success and -1 after printing a message.
 */
#include "kimage/rgbe.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace KImage {

namespace {

enum Failure { ReadError, WriteError, FormatError, MemoryError };

// Returns -1 so that callers can report and leave in one statement. Format and memory errors print
// text, so it must not be null for them; read and write errors use perror and ignore it.
int fail(Failure kind, const char* text) {
  switch (kind) {
    case ReadError: std::perror("RGBE read error"); break;
    case WriteError: std::perror("RGBE write error"); break;
    case FormatError: std::fprintf(stderr, "RGBE bad file format: %s\n", text); break;
    case MemoryError: std::fprintf(stderr, "RGBE error: %s\n", text); break;
  }
  return -1;
}

// The low eight bits of the truncated product, without the undefined
// conversion of a value no int can hold.
unsigned char lowByte(float v) {
  // NaN fails both comparisons below and would reach the integer conversion, so it is caught
  // first.
  if (std::isnan(v)) return 0;
  const double d = std::trunc(static_cast<double>(v));
  const double clamped = d < -2147483648.0 ? -2147483648.0 : (d > 2147483647.0 ? 2147483647.0 : d);
  return static_cast<unsigned char>(static_cast<std::int32_t>(clamped) & 0xFF);
}

// Largest picture side the readers accept; a header beyond it is damaged.
constexpr int kMaxSide = 1 << 20;

}  // namespace

// The largest component sets the shared exponent. For (1, 0.5, 0.25), frexp gives 0.5 and e = 1,
// the scale is 128, and the bytes are 128, 64, 32 and 129. The smaller components lose precision,
// since they are truncated on the same scale.
void FloatToRGBE(unsigned char rgbe[4], float r, float g, float b) {
  // The exponent byte reaches 2^127: larger values (infinities too) take the
  // largest colour it holds instead of wrapping around to black.
  const float top = std::nextafter(0x1p127f, 0.0f);
  auto finite = [&](float x) { return x > top ? top : (x < -top ? -top : x); };
  r = finite(r);
  g = finite(g);
  b = finite(b);
  float v = r;
  if (g > v) v = g;
  if (b > v) v = b;
  // A colour too dark to store, or with no positive component, becomes four zeros, which
  // RGBEToFloat reads as black. A NaN in red also ends here; in green or blue it loses the
  // comparisons above and is stored as 0 by lowByte.
  if (std::isnan(v) || static_cast<double>(v) < 1e-32) {
    rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
    return;
  }
  int e = 0;
  const float m = static_cast<float>(std::frexp(static_cast<double>(v), &e));
  const float scale = static_cast<float>(static_cast<double>(m) * 256.0 / static_cast<double>(v));
  rgbe[0] = lowByte(r * scale);
  rgbe[1] = lowByte(g * scale);
  rgbe[2] = lowByte(b * scale);
  rgbe[3] = static_cast<unsigned char>((e + 128) & 0xFF);
}

void RGBEToFloat(const unsigned char rgbe[4], float* out, int alpha) {
  if (rgbe[3] == 0) {
    out[0] = out[1] = out[2] = 0.0f;
  } else {
    // 136 is the exponent's bias of 128 plus 8 for the factor 256 in the colour bytes. Exponent
    // 129 gives 1/128, so a byte of 128 becomes 1.0 again.
    const float f = static_cast<float>(std::ldexp(1.0, static_cast<int>(rgbe[3]) - 136));
    out[0] = static_cast<float>(rgbe[0]) * f;
    out[1] = static_cast<float>(rgbe[1]) * f;
    out[2] = static_cast<float>(rgbe[2]) * f;
  }
  if (alpha) out[3] = 1.0f;
}

int WriteRGBEHeader(FILE* f, int width, int height, const RGBEHeaderInfo* info) {
  const char* program = (info && (info->valid & RGBEHeaderInfo::HasProgramType)) ? info->programType : "RGBE";
  if (std::fprintf(f, "#?%.15s\n", program) < 0) return fail(WriteError, nullptr);
  if (info && (info->valid & RGBEHeaderInfo::HasGamma) && std::fprintf(f, "GAMMA=%g\n", info->gamma) < 0)
    return fail(WriteError, nullptr);
  if (info && (info->valid & RGBEHeaderInfo::HasExposure) && std::fprintf(f, "EXPOSURE=%g\n", info->exposure) < 0)
    return fail(WriteError, nullptr);
  // The second newline makes the blank line at which ReadRGBEHeader stops looking for fields; the
  // size line must come after it.
  if (std::fprintf(f, "FORMAT=32-bit_rle_rgbe\n\n") < 0) return fail(WriteError, nullptr);
  if (std::fprintf(f, "-Y %d +X %d\n", height, width) < 0) return fail(WriteError, nullptr);
  return 0;
}

int ReadRGBEHeader(FILE* f, int* width, int* height, RGBEHeaderInfo* info) {
  char line[128];
  if (info) {
    info->valid = 0;
    info->programType[0] = 0;
    info->gamma = 1.0f;
    info->exposure = 1.0f;
  }
  if (!std::fgets(line, sizeof line, f)) return fail(ReadError, nullptr);
  // The program line is optional. Without info it is not parsed here, and the loop below passes
  // over it like other lines it does not know.
  if (line[0] == '#' && line[1] == '?' && info) {
    info->valid |= RGBEHeaderInfo::HasProgramType;
    int i = 0;
    for (; i < 15; i++) {
      const char c = line[2 + i];
      if (c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') break;
      info->programType[i] = c;
    }
    info->programType[i] = 0;
    if (!std::fgets(line, sizeof line, f)) return fail(ReadError, nullptr);
  }
  for (;;) {
    if (line[0] == '\n') break;
    if (line[0] == 0) return fail(FormatError, "no FORMAT specifier found");
    if (info) {
      float value = 0.0f;
      // A line that is neither GAMMA nor EXPOSURE is skipped, the FORMAT line included, so its
      // value is not checked. A repeated field keeps the last value.
      if (std::sscanf(line, "GAMMA=%g", &value) == 1) {
        info->gamma = value;
        info->valid |= RGBEHeaderInfo::HasGamma;
      } else if (std::sscanf(line, "EXPOSURE=%g", &value) == 1) {
        info->exposure = value;
        info->valid |= RGBEHeaderInfo::HasExposure;
      }
    }
    if (!std::fgets(line, sizeof line, f)) return fail(ReadError, nullptr);
  }
  if (!std::fgets(line, sizeof line, f)) return fail(ReadError, nullptr);
  char s1 = 0, s2 = 0;
  int first = 0, second = 0;
  if (std::sscanf(line, "%cY %d %cX %d", &s1, &first, &s2, &second) != 4 &&
      std::sscanf(line, "%cX %d %cY %d", &s1, &first, &s2, &second) != 4)
    return fail(FormatError, "missing image size specifier");
  if (first < 0 || second < 0 || first > kMaxSide || second > kMaxSide)
    return fail(FormatError, "image size out of range");
  *height = first;
  *width = second;
  return 0;
}

int WriteRGBEPixels(FILE* f, const float* rgb, int count) {
  for (int i = 0; i < count; i++) {
    unsigned char b[4];
    FloatToRGBE(b, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    if (std::fwrite(b, 4, 1, f) != 1) return fail(WriteError, nullptr);
  }
  return 0;
}

namespace {

template <class Store>
int readFlat(FILE* f, int count, Store store) {
  for (int i = 0; i < count; i++) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4) return fail(ReadError, nullptr);
    store(b);
  }
  return 0;
}

// Decodes scan lines into the four planes and hands each complete line to
// line(planes), or the flat pixels after a line that is not encoded to
// pixel(bytes).
template <class Line, class Pixel>
int readEncoded(FILE* f, int width, int lines, Line line, Pixel pixel) {
  if (lines <= 0) return 0;
  // Encoded lines exist for widths from 8 to 0x7fff, the largest whose high byte keeps its top bit
  // clear. WriteRGBEPixelsRLE uses the same limits; the two must agree.
  if (width < 8 || width > 0x7fff) {
    if (width <= 0) return 0;
    return readFlat(f, width * lines, pixel);
  }
  std::unique_ptr<unsigned char[]> buffer;
  for (int left = lines; left > 0; left--) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4) return fail(ReadError, nullptr);
    // Without the marker these four bytes are already a pixel, so they are stored and one fewer is
    // read after them. With width 100 and 3 lines left, 299 pixels follow.
    if (b[0] != 2 || b[1] != 2 || (b[2] & 0x80)) {
      pixel(b);
      return readFlat(f, width * left - 1, pixel);
    }
    // The marker carries the width high byte first: 3 and 232 stand for 3 * 256 + 232 = 1000.
    if ((b[2] << 8 | b[3]) != width) return fail(FormatError, "wrong scanline width");
    // Allocated at the first encoded line and reused for the rest, so flat files do without it.
    if (!buffer) {
      buffer.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(4 * width)]);
      if (!buffer) return fail(MemoryError, "unable to allocate buffer space");
    }
    for (int plane = 0; plane < 4; plane++) {
      unsigned char* p = buffer.get() + plane * width;
      unsigned char* end = p + width;
      while (p < end) {
        unsigned char packet[2];
        // Both packet kinds hold at least one data byte, so two bytes can be read at once. A count
        // above 128 is a run: 131, 7 means three sevens. Otherwise it is the number of literal
        // bytes, the first of which is already in packet[1].
        if (std::fread(packet, 1, 2, f) != 2) return fail(ReadError, nullptr);
        int count = packet[0];
        if (count > 128) {
          count -= 128;
          // Checked against what is left of this plane, so a damaged count cannot write past it.
          // Packets therefore may not cross from one plane into the next.
          if (count > end - p) return fail(FormatError, "bad scanline data");
          std::memset(p, packet[1], static_cast<std::size_t>(count));
          p += count;
        } else {
          if (count == 0 || count > end - p) return fail(FormatError, "bad scanline data");
          *p++ = packet[1];
          if (count > 1 &&
              std::fread(p, 1, static_cast<std::size_t>(count - 1), f) != static_cast<std::size_t>(count - 1))
            return fail(ReadError, nullptr);
          p += count - 1;
        }
      }
    }
    // Handed over after the four planes are complete, so a line that fails part-way stores
    // nothing, while earlier lines stay in the caller's output.
    line(buffer.get());
  }
  return 0;
}

}  // namespace

int ReadRGBEPixels(FILE* f, float* out, int count, int alpha) {
  const int stride = alpha ? 4 : 3;
  return readFlat(f, count, [&](const unsigned char* b) {
    RGBEToFloat(b, out, alpha);
    out += stride;
  });
}

// Keeps the four bytes undecoded, red lowest and exponent highest: 128, 64, 32, 129 become
// 0x81204080 on any host byte order.
int ReadRGBEWords(FILE* f, std::uint32_t* out, int count) {
  return readFlat(f, count, [&](const unsigned char* b) {
    *out++ = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
             static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  });
}

int ReadRGBEPixelsRLE(FILE* f, float* out, int width, int lines, int alpha) {
  const int stride = alpha ? 4 : 3;
  // Flat pixels and decoded lines go through this one function and share out, so a file that turns
  // flat after some encoded lines continues at the right place.
  auto pixel = [&](const unsigned char* b) {
    RGBEToFloat(b, out, alpha);
    out += stride;
  };
  auto line = [&](const unsigned char* planes) {
    for (int i = 0; i < width; i++) {
      const unsigned char b[4] = {planes[i], planes[width + i], planes[2 * width + i], planes[3 * width + i]};
      pixel(b);
    }
  };
  return readEncoded(f, width, lines, line, pixel);
}

int ReadRGBEWordsRLE(FILE* f, std::uint32_t* out, int width, int lines) {
  auto pixel = [&](const unsigned char* b) {
    *out++ = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
             static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  };
  auto line = [&](const unsigned char* planes) {
    for (int i = 0; i < width; i++) {
      const unsigned char b[4] = {planes[i], planes[width + i], planes[2 * width + i], planes[3 * width + i]};
      pixel(b);
    }
  };
  return readEncoded(f, width, lines, line, pixel);
}

// Encodes n bytes as runs and literals and returns the bytes written. For 5, 5, 9, 9, 9, 9, 9 the
// search stops at the run of five; the two fives before it become 130, 5 and the run 133, 9. The
// caller must provide room for n bytes plus the count bytes.
int encodeRGBEPlane(const unsigned char* plane, int n, unsigned char* out) {
  unsigned char* o = out;
  int cur = 0;
  while (cur < n) {
    int begin = cur, run = 0, previous = 0;
    // Looks for the next run of at least 4, as shorter ones gain little over literals. Runs stop
    // at 127 because 128 + 127 = 255 is the largest count byte.
    while (run < 4 && begin < n) {
      previous = run;
      begin += run;
      run = 1;
      while (begin + run < n && run < 127 && plane[begin + run] == plane[begin]) run++;
    }
    // A short run gets its own packet when it fills the whole stretch before begin; mixed with
    // other bytes it goes out as literals below.
    if (previous > 1 && previous == begin - cur) {
      *o++ = static_cast<unsigned char>(128 + previous);
      *o++ = plane[cur];
      cur = begin;
    }
    while (cur < begin) {
      // 128 is the longest literal, since the reader takes larger counts as runs.
      const int k = begin - cur < 128 ? begin - cur : 128;
      *o++ = static_cast<unsigned char>(k);
      std::memcpy(o, plane + cur, static_cast<std::size_t>(k));
      o += k;
      cur += k;
    }
    if (run >= 4) {
      *o++ = static_cast<unsigned char>(128 + run);
      *o++ = plane[begin];
      cur += run;
    }
  }
  return static_cast<int>(o - out);
}

int WriteRGBEPixelsRLE(FILE* f, const float* rgb, int width, int lines) {
  if (lines <= 0 || width <= 0) return 0;
  if (width < 8 || width > 0x7fff) return WriteRGBEPixels(f, rgb, width * lines);
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[static_cast<std::size_t>(4 * width)]);
  // Sized for a plane of literals, which needs one count byte per 128 values: width 300 takes 303
  // bytes and gets 304.
  std::unique_ptr<unsigned char[]> packets(
      new (std::nothrow) unsigned char[static_cast<std::size_t>(width + width / 128 + 2)]);
  // Nothing has been written yet, so a failed allocation can still fall back to flat pixels.
  if (!buffer || !packets) return WriteRGBEPixels(f, rgb, width * lines);
  for (int y = 0; y < lines; y++) {
    const unsigned char marker[4] = {2, 2, static_cast<unsigned char>(width >> 8),
                                     static_cast<unsigned char>(width & 255)};
    if (std::fwrite(marker, 4, 1, f) != 1) return fail(WriteError, nullptr);
    for (int i = 0; i < width; i++) {
      unsigned char b[4];
      const float* p = rgb + 3 * (static_cast<std::size_t>(y) * width + i);
      FloatToRGBE(b, p[0], p[1], p[2]);
      // Spreads each pixel over the four planes, a width apart, which is the order the reader puts
      // together again.
      for (int k = 0; k < 4; k++) buffer[static_cast<std::size_t>(k * width + i)] = b[k];
    }
    for (int k = 0; k < 4; k++) {
      const int n = encodeRGBEPlane(buffer.get() + k * width, width, packets.get());
      if (std::fwrite(packets.get(), 1, static_cast<std::size_t>(n), f) != static_cast<std::size_t>(n))
        return fail(WriteError, nullptr);
    }
  }
  return 0;
}

}  // namespace KImage
