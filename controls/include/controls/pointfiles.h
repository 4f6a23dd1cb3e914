#pragma once
// The files of the point-editing controls: gradients (*.grd) and diagrams
// (*.dgm), little-endian without padding. The decoders take the whole file
// and refuse anything the bytes do not back: a wrong magic, a count
// outside [limits] or longer than the file, a file cut short, values that
// are not finite, a zero view range. A refused file leaves the output
// untouched.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "controls/spline.h"

constexpr std::uint32_t kGradientFileMagic = 0x00009D00;
constexpr std::uint32_t kDiagramFileMagic = 0x0000DC00;
// Far above anything a user places by hand, far below what would exhaust
// memory.
constexpr int kMaxGradientMarks = 1 << 16;
constexpr int kMaxDiagramPoints = 3 << 16;
constexpr std::size_t kMaxPointFileBytes = std::size_t(16) << 20;

struct GradientMarkRecord {
  float position, red, green, blue;
};

struct GradientFileData {
  std::vector<GradientMarkRecord> marks;  // at least one
  float viewRange = 1.0f, viewMin = 0.0f;
};

// magic, n, n marks, viewRange, viewMin, 0.
std::vector<unsigned char> encodeGradientFile(const GradientFileData& data);
bool decodeGradientFile(const unsigned char* bytes, std::size_t size, GradientFileData& out);

// A spline in its file form: count, flags, count knots.
struct SplineRecord {
  std::uint32_t flags = 0;
  std::vector<CSpline::Knot> knots;
};

struct DiagramFileData {
  std::vector<Bezier::Point> points;
  float viewRange[2] = {1.0f, 1.0f};
  float viewMin[2] = {0.0f, 0.0f};
  std::uint16_t style = 0;
  float axisParams[4] = {1.0f, 1.0f, 0.0625f, 0.25f};
  // Chunk 1: the spline-mode curves.
  bool hasSplines = false;
  SplineRecord xSpline, ySpline;
};

// Chunk identifiers after the fixed block. Every chunk but the end carries
// its size after its identifier, so a reader skips those it does not know.
constexpr std::uint32_t kDiagramChunkEnd = 0;
constexpr std::uint32_t kDiagramChunkSplines = 1;

std::vector<unsigned char> encodeDiagramFile(const DiagramFileData& data);
bool decodeDiagramFile(const unsigned char* bytes, std::size_t size, DiagramFileData& out);

// The whole regular file (UTF-8 path, '\' read as '/') if it holds at most
// kMaxPointFileBytes; false for anything else (missing, a FIFO, a device,
// too large, a failed read).
bool readPointFile(const char* path, std::vector<unsigned char>& bytes);
// Writes a temporary beside the file and renames it over the file once it
// is written whole; false (the old file untouched) otherwise.
bool writePointFile(const char* path, const std::vector<unsigned char>& bytes);
