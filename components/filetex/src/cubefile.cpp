/*
 * Turns .cube text into a table and looks colours up in it. Both readCube overloads only wrap
 * their source in a line reader and share one parsing loop, which resets the output first and
 * again on every path that yields no table. cubeLookup leans on what that loop checked: a size of
 * at least 2 and a finite domain of positive width.
 */
#include "filetex/cubefile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kutils/charstring.h"
#include "kutils/cubelines.h"
#include "kutils/outsidefile.h"

namespace KaloFileTex {

namespace {

CubeRead read(KUtils::CubeLines& lines, CubeTable& out, std::string& error) {
  out = CubeTable();
  error.clear();
  KUtils::NumericLocaleGuard numbers;
  std::size_t entries = 0;
  bool haveTable = false;
  for (;;) {
    const KUtils::CubeLines::Kind kind = lines.next();
    if (kind == KUtils::CubeLines::End) break;
    const bool is3D = kind == KUtils::CubeLines::Size3D;
    if (is3D || kind == KUtils::CubeLines::Size1D) {
      // A second size line does not resize the table under its data.
      if (haveTable) continue;
      const long n = lines.sizeValue();
      const long limit = is3D ? CubeTable::kMax3D : CubeTable::kMax1D;
      // The lookup blends an entry with its successor, so a single entry would not do.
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
    if (kind == KUtils::CubeLines::DomainMin) {
      out.domainMin = lines.domainValue();
      continue;
    }
    if (kind == KUtils::CubeLines::DomainMax) {
      out.domainMax = lines.domainValue();
      continue;
    }
    // A data line.
    if (!haveTable) break;
    if (out.filled >= entries) continue;  // beyond the table
    lines.dataValues(&out.data[out.filled * 3]);
    out.filled++;
  }
  if (!haveTable) {
    out = CubeTable();
    return CubeRead::NoTable;
  }
  // Checked after the loop because domain lines may stand anywhere in the file. The negated
  // comparison also catches NaN.
  if (!(out.domainMax > out.domainMin) || !std::isfinite(out.domainMin) || !std::isfinite(out.domainMax)) {
    // The message needs the domain values, so it is built before the table is reset.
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
  KUtils::CubeLines lines(f);
  return read(lines, out, error);
}

std::FILE* openCubeFile(const char* path, std::string& why) {
  return KUtils::openOutsideFile(path, kMaxCubeFileBytes, why);
}

CubeRead readCube(const char* text, std::size_t size, CubeTable& out, std::string& error) {
  KUtils::CubeLines lines(text, size);
  return read(lines, out, error);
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
    // Written negated so that NaN takes the minimum too; converting NaN to int below would be
    // undefined.
    if (!(c >= t.domainMin)) c = t.domainMin;
    if (c > t.domainMax) c = t.domainMax;
    const float p = (c - t.domainMin) / (t.domainMax - t.domainMin) * float(n - 1);
    int i = int(p);
    if (i < 0) i = 0;
    // Keeps cell + 1 inside the table at the domain's maximum. With n = 3 and domain 0 to 1, c = 1
    // gives p = 2, hence cell 1 with fraction 1; c = 0.75 gives p = 1.5, cell 1, fraction 0.5.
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
        // For N = 4 and cell (1, 0, 2), the corner dr = 1, dg = 0, db = 0 is entry 2 + 0 + 32 =
        // 34, floats 102 to 104.
        const std::size_t e =
            std::size_t(cell[0] + dr) + N * std::size_t(cell[1] + dg) + N * N * std::size_t(cell[2] + db);
        for (int k = 0; k < 3; k++) out[k] += w * t.data[e * 3 + std::size_t(k)];
        total += w;
      }
  // The eight weights sum to 1 but for rounding, which the division takes out.
  for (int k = 0; k < 3; k++) rgb[k] = total != 0.0f ? out[k] / total : out[k];
}

}  // namespace KaloFileTex
