// The writer's arithmetic on texels of the file's data type: the halving of
// a face for the next level (a 2 x 2 box for quads; for triangles the three
// upright sub-triangles and the inverted one between them), a face's average
// and the multiplication and division by alpha around them.
#pragma once

#include <cstdint>
#include <vector>

#include "ptex/ptexture.h"

namespace Ptex {
namespace reduce {

struct Format {
  DataType dt;
  int nch;
  int alpha;  // -1: none
};

// The face of res halved in both directions (res must be at least 2 x 2;
// triangle faces square).
std::vector<std::uint8_t> halve(const std::vector<std::uint8_t>& texels, Res res, MeshType mt, const Format& f);
// The mean of every texel: one pixel.
std::vector<std::uint8_t> average(const std::vector<std::uint8_t>& texels, const Format& f);
// Colour channels times alpha (the channels before the alpha channel, or
// after it when it is the first), and back.
void multAlpha(std::vector<std::uint8_t>& texels, const Format& f);
void divAlpha(std::vector<std::uint8_t>& texels, const Format& f);

}  // namespace reduce
}  // namespace Ptex
