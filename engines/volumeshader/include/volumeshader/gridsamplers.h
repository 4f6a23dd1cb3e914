// The grid sampling kernels: nearest voxel, trilinear and quadratic
// B-spline over up to 16 channel slots at one point, in variants by the
// wrapped axes (mask wrapx + 2 wrapy + 4 wrapz), and the trilinear kernel
// of three-float grids. A kernel writes only the result slots of channels
// that are asked for and present; it allocates nothing and never fails.
#pragma once

#include "volumeshader/volumeshader.h"

// Raw 32-bit words of the nearest voxel; every axis clamps, wrapped or not.
void sampleNearest(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                   unsigned plainMask, unsigned weightedMask, int weightingSlot);
// Trilinear; the channels of weightedMask are averaged with the weighting
// slot's values when that slot is asked for in plainMask and present.
template <int Wrap>
void sampleLinear(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                  unsigned plainMask, unsigned weightedMask, int weightingSlot);
// Quadratic B-spline with the voxels as control points; linear in the
// half-voxel zones at the ends of a clamped axis (and along a clamped axis
// of two voxels). Both masks are plain.
template <int Wrap>
void sampleQuadratic(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                     unsigned plainMask, unsigned weightedMask, int weightingSlot);
// Trilinear over three floats per cell; slot k of out is out[3k..3k+2].
// Both masks request alike; the weighting slot is not used.
template <int Wrap>
void sampleVectorLinear(const float* const* channels, int nx, int ny, int nz, const float position[3], float* out,
                        unsigned maskA, unsigned maskB, int weightingSlot);

// The 24 grid kernels in table order: kind * 8 + wrap mask.
void fillGridSamplers(GridChannelSampler table[24]);
// The eight vector kernels by wrap mask.
extern const GridChannelSampler vectorSamplers[8];
