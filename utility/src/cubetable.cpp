/*
 * Builds a lookup table from cube text. Both readCube overloads wrap their source in CubeLines and
 * share read(), which requires a size line before the data, fills the entries in file order and
 * finally checks completeness and domain. Unless the result is Table, out is reset to its default
 * state and error holds the reason.
 */
#include "kutils/cubetable.h"

#include <cmath>

#include "kutils/charstring.h"
#include "kutils/cubelines.h"
#include "kutils/outsidefile.h"

namespace KUtils {

namespace {

// The message arrives by value and is therefore complete before out is cleared, even when it was
// built from out's fields.
CubeRead refuse(CubeTable& out, std::string& error, std::string why) {
  out = CubeTable();
  error = std::move(why);
  return CubeRead::Refused;
}

CubeRead read(CubeLines& lines, CubeTable& out, std::string& error) {
  out = CubeTable();
  error.clear();
  // Number parsing follows the locale; with a decimal comma, "0.5" would be read as 0.
  NumericLocaleGuard numbers;
  // Both count entries of three floats, not single floats.
  std::size_t entries = 0, filled = 0;
  bool haveTable = false, dataFirst = false;
  for (;;) {
    const CubeLines::Kind kind = lines.next();
    if (kind == CubeLines::End) break;
    const bool is3D = kind == CubeLines::Size3D;
    if (is3D || kind == CubeLines::Size1D) {
      // A second size line does not resize the table under its data.
      if (haveTable) continue;
      const long n = lines.sizeValue();
      const long limit = is3D ? CubeTable::kMax3D : CubeTable::kMax1D;
      // Checked before the allocation below, so a size line cannot request more than the limit
      // allows.
      if (n < 2 || n > limit)
        return refuse(out, error,
                      "LUT size " + std::to_string(n) + " out of range (2 to " + std::to_string(limit) + ")");
      out.n = int(n);
      out.threeD = is3D;
      // Widened before multiplying. A 3D size of 33 gives 35937 entries and 107811 floats.
      entries = is3D ? std::size_t(n) * std::size_t(n) * std::size_t(n) : std::size_t(n);
      out.data.assign(entries * 3, 0.0f);
      haveTable = true;
      continue;
    }
    if (kind == CubeLines::DomainMin) {
      out.domainMin = lines.domainValue();
      continue;
    }
    if (kind == CubeLines::DomainMax) {
      out.domainMax = lines.domainValue();
      continue;
    }
    // A data line.
    if (!haveTable) {
      // Reading stops here, so a size line further down is not considered.
      dataFirst = true;
      break;
    }
    if (filled >= entries) continue;  // beyond the table
    lines.dataValues(&out.data[filled * 3]);
    filled++;
  }
  if (!haveTable) {
    out = CubeTable();
    error = dataFirst ? "a data line comes before any LUT_3D_SIZE or LUT_1D_SIZE line"
                      : "no LUT_3D_SIZE or LUT_1D_SIZE line";
    return CubeRead::NoTable;
  }
  if (filled < entries)
    return refuse(out, error,
                  "the table holds " + std::to_string(filled) + " of its " + std::to_string(entries) +
                      " entries (the file is cut short)");
  // The negated comparison also rejects NaN, which compares false with everything. The finite
  // tests catch infinite bounds, which could pass it.
  if (!(out.domainMax > out.domainMin) || !std::isfinite(out.domainMin) || !std::isfinite(out.domainMax))
    return refuse(
        out, error,
        "LUT domain " + std::to_string(out.domainMin) + " to " + std::to_string(out.domainMax) + " has no width");
  return CubeRead::Table;
}

}  // namespace

CubeRead readCube(std::FILE* f, CubeTable& out, std::string& error) {
  CubeLines lines(f);
  return read(lines, out, error);
}

CubeRead readCube(const char* text, std::size_t size, CubeTable& out, std::string& error) {
  CubeLines lines(text, size);
  return read(lines, out, error);
}

std::FILE* openCubeFile(const char* path, std::string& why) { return openOutsideFile(path, kMaxCubeFileBytes, why); }

}  // namespace KUtils
