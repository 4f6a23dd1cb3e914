// The .cube lookup table as the LUT texture reads it, and the lookup.
//
// A file is read in pieces of at most 511 characters up to and including a
// line feed (a longer line goes on as a line of its own). Lines starting
// with '#', blank lines and TITLE lines are skipped; LUT_3D_SIZE and
// LUT_1D_SIZE (any case) give the table's size N, DOMAIN_MIN and DOMAIN_MAX
// the first number of their line for all three channels; every other line
// is a data line of up to three numbers separated by single spaces, filling
// the table's next entry. Numbers are read with a '.' decimal point
// whatever the locale.
//
// What the reader refuses or bounds, so that no file can overflow or
// resize the table under its data: a size below 2 or above the limits
// below, a domain whose maximum is not above its minimum; a second size
// line after the table exists is ignored, data lines beyond the table are
// ignored, and entries the file does not fill are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KaloFileTex {

struct CubeTable {
  static constexpr int kMax3D = 256;      // 256^3 entries: 192 MiB of floats
  static constexpr int kMax1D = 1 << 20;  // entries of a 1-D table

  int n = 0;
  bool threeD = false;
  float domainMin = 0.0f, domainMax = 1.0f;
  // N x 3 (1-D: entry k holds the three channels at position k) or
  // N^3 x 3 floats (3-D: cell (r, g, b) is entry r + N g + N^2 b).
  std::vector<float> data;
  // The number of entries the file filled (the rest are 0).
  std::size_t filled = 0;

  bool empty() const { return data.empty(); }
};

// The outcome of a read: a table, no table (a data line came before any
// size line, or no size line at all), or a file refused with its reason.
enum class CubeRead { Table, NoTable, Refused };

CubeRead readCube(std::FILE* f, CubeTable& out, std::string& error);

// The most a .cube file holds: the largest table at 64 characters a line.
// Beyond it a file is no table (and a reader would go on for ever).
constexpr std::uint64_t kMaxCubeFileBytes =
    std::uint64_t(CubeTable::kMax3D) * CubeTable::kMax3D * CubeTable::kMax3D * 64;

// A .cube file opened for readCube the way every reader opens a file it is
// given (a regular file within the limit above), or null with the reason.
std::FILE* openCubeFile(const char* path, std::string& why);
CubeRead readCube(const char* text, std::size_t size, CubeTable& out, std::string& error);

// The log shaping applied before the lookup when the map asks for it:
// log10(c * 189.94096 + 2.0733216) / 3.41 in single precision. An argument
// that is not positive gives -infinity, which the lookup takes as the
// domain's minimum.
float cubeLogShape(float c);

// rgb through the table (non-empty): each channel clamped to the domain
// (a value that is not a number counts as the minimum), then linear (1-D,
// each channel in its own column) or trilinear (3-D) interpolation.
void cubeLookup(const CubeTable& t, float rgb[3]);

}  // namespace KaloFileTex
