// The rest of the quasi-random sample family over the utility library's
// scrambled permutation tables: the tables' accessors, a one-dimensional and
// a single-precision sample value, and the coordinate hash that samplers of
// other plug-ins use to decorrelate pixels.
#pragma once

#include <cstdint>

namespace MatScanned {

// The four tables: pointer and count (null and 0 before they are filled).
const std::uint16_t* base2Table(std::uint32_t* count);
const std::uint16_t* base3Table(std::uint32_t* count);
const std::uint8_t* base2SmallTable(std::uint32_t* count);
const std::uint8_t* base3SmallTable(std::uint32_t* count);

// The tables must be filled (KUtils::initSampleTables).
float sampleValue1D(std::uint32_t a, std::uint32_t b, std::uint32_t c);
float scrambledSampleValueF(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);

// A 24-bit hash of a point that depends only on the fraction of its
// rotated coordinate.
int hashCoordinates(double x, double y);
int hashCoordinates(int x, int y);

}  // namespace MatScanned
