// Strand generation: which faces carry fur, how many strands a face gets,
// and each strand's knots and cross-section axes, all from (face, strand)
// and the settings. Nothing is stored per strand: regenerating a strand
// gives the same knots to the bit, on any thread.
#pragma once

#include <cstdint>

#include "furparams.h"

namespace KaloFur {

// The two random streams of a strand. Stream A places the root, stream B
// makes every other choice.
class FurRandom {
 public:
  static constexpr std::uint64_t kMultiplier = 0x6a5d39eae116586dull;
  static constexpr std::uint64_t kMix = 0x38ecac5fb3251675ull;
  static FurRandom streamA(int face, int strand);
  static FurRandom streamB(int face, int strand);
  explicit FurRandom(std::uint64_t start);
  // A value in [0, 1] (1 itself can come out).
  float next();
  std::uint64_t state() const { return x; }

 private:
  std::uint64_t x;
};

// The root's weights of the face's corners V0, V1, V2.
void rootBarycentric(int face, int strand, float out[3]);

// 1 when the strand exists and its knots (and, when both are given, its
// axes) were written; 0 when it is refused. Every array has numKnots
// entries.
int generateStrand(const FurParamSnapshot& s, HairMapper& maps, int face, int strand, const Vector corners[3],
                   const Vector normals[3], Vector* knots, Vector* axisA, Vector* axisB);

struct StrandCount {
  int count = 0;
  // The area's count passed 2^31 - 1: one strand instead.
  bool overflow = false;
};
// Strands asked of a face; the area from the settings' table when it
// matches the mesh (meshFaces faces), else from the corners.
StrandCount strandsForFace(const FurParamSnapshot& s, int meshFaces, const Vector corners[3], int face);

// Whether a face can carry fur at all under the settings' area table.
bool faceHasArea(const FurParamSnapshot& s, int meshFaces, int face);

// Unit vectors along the face's texture u and v from the corners'
// coordinates (uvw) and world positions; false for none.
bool textureTangentFrame(const Vector uvw[3], const Vector corners[3], Vector& u, Vector& v);

// The running strand total after a face's count is added: clamped to what
// a table of numKnots knots a strand can index.
int addToStrandTotal(int total, int faceStrands, int numKnots);

}  // namespace KaloFur
