// The .cube lookup table as every reader of the suite reads it (the LUT
// texture and the frame buffer's LUT stage): the lines cut and classified
// by KUtils::CubeLines, then the table those lines describe. What each
// reader does with a refused file (a message, the previous table kept) is
// its own; how a table is looked up is its own too.
//
// Lines starting with '#', blank lines and TITLE lines are skipped;
// LUT_3D_SIZE and LUT_1D_SIZE (any case) give the table's size N,
// DOMAIN_MIN and DOMAIN_MAX the first number of their line for all three
// channels; every other line is a data line of up to three numbers
// separated by single spaces, filling the table's next entry. Numbers are
// read with a '.' decimal point whatever the locale.
//
// Refused, with the reason: a size below 2 or above the limits below, a
// domain whose maximum is not above its minimum (or is not finite), and a
// table with fewer data lines than its size asks for (a file cut short).
// No table, with the reason: a data line before any size line, or no size
// line at all (random bytes come to this). A second size line after the
// table exists is ignored and data lines beyond the table are ignored, so
// no file can resize the table under its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KUtils {

struct CubeTable {
  static constexpr int kMax3D = 256;      // 256^3 entries: 192 MiB of floats
  static constexpr int kMax1D = 1 << 20;  // entries of a 1-D table

  int n = 0;
  bool threeD = false;
  float domainMin = 0.0f, domainMax = 1.0f;
  // N x 3 (1-D: entry k holds the three channels at position k) or
  // N^3 x 3 floats (3-D: cell (r, g, b) is entry r + N g + N^2 b).
  std::vector<float> data;

  bool empty() const { return data.empty(); }
  std::size_t entries() const { return data.size() / 3; }
};

enum class CubeRead { Table, NoTable, Refused };

// out is the table read, or empty with error saying why not.
CubeRead readCube(std::FILE* f, CubeTable& out, std::string& error);
CubeRead readCube(const char* text, std::size_t size, CubeTable& out, std::string& error);

// The most a .cube file holds: the largest table at 64 characters a line.
// Beyond it a file is no table (and a reader would go on for ever).
constexpr std::uint64_t kMaxCubeFileBytes =
    std::uint64_t(CubeTable::kMax3D) * CubeTable::kMax3D * CubeTable::kMax3D * 64;

// A .cube file opened for readCube the way every reader opens a file it is
// given (a regular file within the limit above), or null with the reason.
std::FILE* openCubeFile(const char* path, std::string& why);

}  // namespace KUtils
