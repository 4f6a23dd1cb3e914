#pragma once
// Radiance RGBE pictures (.hdr): every pixel four bytes, red, green and blue
// mantissas and a shared exponent. Stateless functions over a C stream the
// caller opened in binary mode; each answers 0, or -1 after a line on the
// standard error stream. Scan lines of width 8 to 32767 may be run-length
// encoded; other widths are always flat.
#include <cstdint>
#include <cstdio>

namespace KImage {

struct RGBEHeaderInfo {
  enum : std::uint32_t { HasProgramType = 1, HasGamma = 2, HasExposure = 4 };
  std::uint32_t valid = 0;
  char programType[16] = {};
  float gamma = 1.0f;
  float exposure = 1.0f;
};

void FloatToRGBE(unsigned char rgbe[4], float r, float g, float b);
void RGBEToFloat(const unsigned char rgbe[4], float* out, int alpha);

int WriteRGBEHeader(FILE* file, int width, int height, const RGBEHeaderInfo* info);
int ReadRGBEHeader(FILE* file, int* width, int* height, RGBEHeaderInfo* info);
int WriteRGBEPixels(FILE* file, const float* rgb, int count);
int WriteRGBEPixelsRLE(FILE* file, const float* rgb, int width, int lines);
// With alpha non-zero a fourth float, 1.0, follows every pixel.
int ReadRGBEPixels(FILE* file, float* out, int count, int alpha);
int ReadRGBEPixelsRLE(FILE* file, float* out, int width, int lines, int alpha);
// Raw words: red in bits 0-7, green 8-15, blue 16-23, exponent 24-31.
int ReadRGBEWords(FILE* file, std::uint32_t* out, int count);
int ReadRGBEWordsRLE(FILE* file, std::uint32_t* out, int width, int lines);

// The run-length packets of one plane of n bytes, as the writer codes them.
// Answers the bytes written into out, which must hold n + n / 128 + 1.
int encodeRGBEPlane(const unsigned char* plane, int n, unsigned char* out);

inline int writeRGBEHeader(FILE* f, int w, int h, const RGBEHeaderInfo* i) { return WriteRGBEHeader(f, w, h, i); }
inline int readRGBEHeader(FILE* f, int* w, int* h, RGBEHeaderInfo* i) { return ReadRGBEHeader(f, w, h, i); }
inline int writeRGBEPixels(FILE* f, const float* rgb, int n) { return WriteRGBEPixels(f, rgb, n); }
inline int readRGBEPixelsRLE(FILE* f, float* out, int w, int n) { return ReadRGBEPixelsRLE(f, out, w, n, 0); }

}  // namespace KImage
