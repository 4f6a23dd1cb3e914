// The power heuristic with its clamps, the incremental quantities of each
// new sub-path vertex and the weights of every strategy built from them.
// The merge normalisation eta is applied where a weight is evaluated, not
// folded into the stored quantities, so that radii may differ between
// vertices and passes: a side of a connection weighs
//   mis(ratio) × (vm + dVCM + (E·dVM + dVC)·mis(pdfReverse)), E = mis(eta).
#pragma once

#include "bptcore/vertex.h"

namespace bpt {

inline float misF(float x) { return x < kInfinity ? x * x : kInfinity; }
inline double misD(double x) { return x < 1e18 ? x * x : 1e18; }
// Distances at or above this are open ray ends.
constexpr double kFiniteDistance = 8.999999515163361e17;

struct SegmentTerms {
  double G;  // mis(1 / area density of v as sampled from p)
  float g;   // mis(cosP / (p.pdfForward · cosV))
};
SegmentTerms segmentTerms(const BPTVertex& v, const BPTVertex& p);

// The first hit of an eye sub-path; lightPaths = light sub-paths a pass.
void misEyeFirstHit(BPTVertex& v, const BPTVertex& camera, double lightPaths);

// The first hit of a light sub-path from its origin p on a light with the
// given flags (kLightDeltaPosition, kLightInfinite). q: the direct-light
// density of the origin as seen from v (negative for a delta direction);
// e: the origin's position density; s: its direction density; pick: 1/N_L.
void misLightFirstHit(BPTVertex& v, const BPTVertex& p, int lightFlags, float q, float e, float s, float pick);

// A vertex after the first hit (vertexCount ≥ 3), either sub-path.
void misNextVertex(BPTVertex& v, const BPTVertex& p, int mergeMode);

// Whether merging at p is excluded when v follows it.
bool mergeExcluded(const BPTVertex& v, const BPTVertex& p, int mergeMode);

// Where merging happens: an eye vertex gathers the stored light vertices,
// a light vertex is stored for them. Both hold at every lobe that is not
// specular, glossy ones too, as the quantities above count them; a lobe
// that scatters nothing toward the light gathers nothing.
bool eyeVertexMerges(const BPTVertex& v, int mergeMode);
bool lightVertexStored(const BPTVertex& v, int mergeMode);

// The merge term vm of next-event estimation and of the camera connection
// (merging at the vertex itself); of a connection of eye vertex v with light
// vertex L, the terms of either end.
double endpointMergeTerm(int mergeMode, double E);
void connectionMergeTerms(const BPTVertex& v, const BPTVertex& L, int mergeMode, double E, double& vmE, double& vmL);

// One side of a connection weight.
inline double sideWeight(double ratioMis, const BPTVertex& v, double vm, double E, float pdfReverse) {
  return ratioMis * (vm + v.dVCM + (E * v.dVM + v.dVC) * double(misF(pdfReverse)));
}

// Weight of an eye vertex on an emitter (vertexCount ≥ 3): directA is the
// area density of next-event estimation choosing that point (without the
// pick), emitA and emitW the emission densities there.
double emissionHitWeight(const BPTVertex& v, float pick, float directA, float emitA, float emitW, double E,
                         bool bidirectional);

// Merge weight of eye vertex v and light vertex quantities (dVCM, dVC, dVM)
// of q; pdfDir, pdfRev: v's BSDF densities toward q's arriving direction
// and back.
double mergeWeight(const BPTVertex& v, double qVCM, double qVC, double qVM, float pdfDir, float pdfRev, double E);

// Next-event estimation at eye vertex v toward a light point: bsdfPdfW and
// pdfRev are v's densities toward the light and back; directPdfW the
// light's choice density from v; emitRatio the light's emission density of
// the point and direction over directPdfW, cosines included.
double directWeight(const BPTVertex& v, bool delta, float pick, float bsdfPdfW, float directPdfW, float emitRatio,
                    float pdfRev, double vm, double E, bool bidirectional);
// Light vertex v seen by the camera; cameraPdfA is the camera's area
// density of v over the light sub-paths of a pass.
double cameraWeight(const BPTVertex& v, float cameraPdfA, float pdfRev, double vm, double E);
// Eye vertex v joined to light vertex L: aE, aL the area densities with
// which v would have made L and L would have made v.
double connectionWeight(const BPTVertex& v, const BPTVertex& L, float aE, float aL, float pdfRevE, float pdfRevL,
                        double vmE, double vmL, double E);

}  // namespace bpt
