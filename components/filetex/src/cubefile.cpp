#include "filetex/cubefile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kutils/charstring.h"

namespace KaloFileTex {

namespace {

constexpr int kPiece = 512;  // 511 characters and the terminator

// The pieces of the input: a C stream (fgets) or bytes in memory cut the
// same way.
struct Source {
  std::FILE* f = nullptr;
  const char* text = nullptr;
  std::size_t size = 0, pos = 0;

  bool next(char (&line)[kPiece]) {
    if (f) return std::fgets(line, kPiece, f) != nullptr;
    if (pos >= size) return false;
    int n = 0;
    while (n < kPiece - 1 && pos < size) {
      const char c = text[pos++];
      line[n++] = c;
      if (c == '\n') break;
    }
    line[n] = 0;
    return true;
  }
};

bool keyword(const char* line, const char* word) {
  const std::size_t n = std::strlen(word);
  for (std::size_t i = 0; i < n; i++) {
    const char c = line[i];
    if (!c) return false;
    const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (lower != word[i]) return false;
  }
  return true;
}

// The text at offset `at` of the line, or the empty text when the line is
// shorter (a keyword alone at the end of the file).
const char* valueAt(const char* line, std::size_t at) {
  const std::size_t len = std::strlen(line);
  return at <= len ? line + at : line + len;
}

// A size: the integer the text starts with, -1 when it is out of the range
// of an int (or not a number at all gives 0).
long sizeOf(const char* s) {
  errno = 0;
  const long v = std::strtol(s, nullptr, 10);
  if (errno == ERANGE) return -1;
  return v;
}

CubeRead read(Source& src, CubeTable& out, std::string& error) {
  out = CubeTable();
  error.clear();
  KUtils::NumericLocaleGuard numbers;
  char line[kPiece];
  std::size_t entries = 0;
  bool haveTable = false;
  while (src.next(line)) {
    const char first = line[0];
    if (first == '#' || first == '\n' || first == '\r' || first == 0) continue;
    if (keyword(line, "title")) continue;
    const bool is3D = keyword(line, "lut_3d_size");
    if (is3D || keyword(line, "lut_1d_size")) {
      // A second size line does not resize the table under its data.
      if (haveTable) continue;
      const long n = sizeOf(valueAt(line, 12));
      const long limit = is3D ? CubeTable::kMax3D : CubeTable::kMax1D;
      if (n < 2 || n > limit) {
        error = "LUT size " + std::to_string(n) + " out of range (2 to " + std::to_string(limit) + ")";
        out = CubeTable();
        return CubeRead::Refused;
      }
      out.n = int(n);
      out.threeD = is3D;
      entries = is3D ? std::size_t(n) * std::size_t(n) * std::size_t(n) : std::size_t(n);
      out.data.assign(entries * 3, 0.0f);
      haveTable = true;
      continue;
    }
    if (keyword(line, "domain_min")) {
      out.domainMin = std::strtof(valueAt(line, 11), nullptr);
      continue;
    }
    if (keyword(line, "domain_max")) {
      out.domainMax = std::strtof(valueAt(line, 11), nullptr);
      continue;
    }
    // A data line.
    if (!haveTable) break;
    if (out.filled >= entries) continue;  // beyond the table
    float v[3] = {0.0f, 0.0f, 0.0f};
    v[0] = std::strtof(line, nullptr);
    const char* s1 = std::strchr(line, ' ');
    if (s1) {
      v[1] = std::strtof(s1 + 1, nullptr);
      const char* s2 = std::strchr(s1 + 1, ' ');
      if (s2) v[2] = std::strtof(s2 + 1, nullptr);
    }
    float* e = &out.data[out.filled * 3];
    e[0] = v[0];
    e[1] = v[1];
    e[2] = v[2];
    out.filled++;
  }
  if (!haveTable) {
    out = CubeTable();
    return CubeRead::NoTable;
  }
  if (!(out.domainMax > out.domainMin) || !std::isfinite(out.domainMin) || !std::isfinite(out.domainMax)) {
    error = "LUT domain " + std::to_string(out.domainMin) + " to " + std::to_string(out.domainMax) + " has no width";
    out = CubeTable();
    return CubeRead::Refused;
  }
  return CubeRead::Table;
}

float bitsToFloat(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

}  // namespace

CubeRead readCube(std::FILE* f, CubeTable& out, std::string& error) {
  Source s;
  s.f = f;
  return read(s, out, error);
}

CubeRead readCube(const char* text, std::size_t size, CubeTable& out, std::string& error) {
  Source s;
  s.text = text;
  s.size = text ? size : 0;
  return read(s, out, error);
}

float cubeLogShape(float c) {
  static const float kScale = bitsToFloat(0x433DF0E3u), kOffset = bitsToFloat(0x4004B14Du),
                     kDivisor = bitsToFloat(0x405A3D71u);
  return std::log10(c * kScale + kOffset) / kDivisor;
}

void cubeLookup(const CubeTable& t, float rgb[3]) {
  if (t.empty()) return;
  const int n = t.n;
  int cell[3];
  float frac[3];
  for (int k = 0; k < 3; k++) {
    float c = rgb[k];
    if (!(c >= t.domainMin)) c = t.domainMin;
    if (c > t.domainMax) c = t.domainMax;
    const float p = (c - t.domainMin) / (t.domainMax - t.domainMin) * float(n - 1);
    int i = int(p);
    if (i < 0) i = 0;
    if (i > n - 2) i = n - 2;
    cell[k] = i;
    frac[k] = p - float(i);
  }
  if (!t.threeD) {
    for (int k = 0; k < 3; k++)
      rgb[k] = (1.0f - frac[k]) * t.data[std::size_t(cell[k]) * 3 + std::size_t(k)] +
               frac[k] * t.data[std::size_t(cell[k] + 1) * 3 + std::size_t(k)];
    return;
  }
  float out[3] = {0.0f, 0.0f, 0.0f};
  float total = 0.0f;
  const std::size_t N = std::size_t(n);
  for (int db = 0; db < 2; db++)
    for (int dg = 0; dg < 2; dg++)
      for (int dr = 0; dr < 2; dr++) {
        const float w =
            (dr ? frac[0] : 1.0f - frac[0]) * (dg ? frac[1] : 1.0f - frac[1]) * (db ? frac[2] : 1.0f - frac[2]);
        const std::size_t e =
            std::size_t(cell[0] + dr) + N * std::size_t(cell[1] + dg) + N * N * std::size_t(cell[2] + db);
        for (int k = 0; k < 3; k++) out[k] += w * t.data[e * 3 + std::size_t(k)];
        total += w;
      }
  for (int k = 0; k < 3; k++) rgb[k] = total != 0.0f ? out[k] / total : out[k];
}

}  // namespace KaloFileTex
