/*
 * Computes multiple importance sampling weights from three running sums, dVCM, dVC and dVM,
 * carried by each path vertex. A first-hit function seeds them at a walk's second vertex, then
 * misNextVertex advances them segment by segment, reading the densities and flags the previous
 * vertex got when it scattered. The weight functions compare the strategy in use, counted as 1,
 * with the others' relative densities. The merge rules are spread over several functions that must
 * agree on where merging is possible, or the weights of one path stop adding up to 1.
 */
#include "bptcore/mis.h"

#include <cmath>

#include "bptcore/scene.h"

namespace bpt {

// A zero normal counts as a cosine of 1. With pdfForward 0.5, cosV 0.5, cosP 1 and distance 2,
// pdfA is 0.0625, so G is misD(16) and g is misF(4).
SegmentTerms segmentTerms(const BPTVertex& v, const BPTVertex& p) {
  Vec3 d = v.position - p.position;
  // Squared in double: trace puts an escaped eye ray's vertex 1e20 away, and 1e40 overflows a
  // float.
  double dist = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
  Vec3 t = dist > 0 ? d / float(dist) : Vec3();
  bool vHasNormal = dot(v.normal, v.normal) > 0, pHasNormal = dot(p.normal, p.normal) > 0;
  float cosV = vHasNormal ? std::fabs(dot(t, v.normal)) : 1.0f;
  float cosP = pHasNormal ? std::fabs(dot(t, p.normal)) : 1.0f;
  double pdfA;
  if (p.parallel) {
    pdfA = double(p.pdfForward) * cosV;
  } else if (dist < kFiniteDistance) {
    pdfA = double(p.pdfForward) * cosV / (dist * dist);
  } else {
    pdfA = p.pdfForward;
    // Resets the cosine for g as well, so neither term converts to area.
    cosV = 1.0f;
  }
  SegmentTerms s;
  s.G = misD(1.0 / pdfA);
  s.g = misF(cosP / (p.pdfForward * cosV));
  return s;
}

// Callers pass the image's pixel count as lightPaths, since each pixel's light walk may connect to
// the camera.
void misEyeFirstHit(BPTVertex& v, const BPTVertex& camera, double lightPaths) {
  SegmentTerms s = segmentTerms(v, camera);
  v.dVCM = s.G * misD(lightPaths);
  v.dVC = 0;
  v.dVM = 0;
}

// trace passes the direct-sampling density as q and the origin's position and direction densities
// as e and s.
void misLightFirstHit(BPTVertex& v, const BPTVertex& p, int lightFlags, float q, float e, float s, float pick) {
  SegmentTerms st = segmentTerms(v, p);
  v.dVCM = st.G;
  Vec3 d = normalize(v.position - p.position);
  bool vHasNormal = dot(v.normal, v.normal) > 0, pHasNormal = dot(p.normal, p.normal) > 0;
  float cosV = vHasNormal ? std::fabs(dot(d, v.normal)) : 1.0f;
  float cosP = pHasNormal ? std::fabs(dot(d, p.normal)) : 1.0f;
  // An eye walk cannot hit a point light by chance, so that strategy gets no term.
  if (lightFlags & kLightDeltaPosition) {
    v.dVC = 0;
    v.dVM = 0;
  } else if (q >= 0 && !(lightFlags & kLightInfinite)) {
    v.dVC = 0;
    v.dVM = 0;
    if (e > 0) {
      v.dVCM = st.G * double(misF(q / e));
      v.dVC = misF(cosP / (cosV * pick * e * p.pdfForward));
    } else {
      v.dVCM = 0;
    }
  } else if (q >= 0) {
    v.dVM = 0;
    float a = cosV * e;
    if (a <= 0) {
      v.dVCM = 0;
      v.dVC = 0;
    } else {
      v.dVCM = misF(q / (s * a));
      v.dVC = misD(1.0 / (double(a) * pick * s));
    }
  } else {
    v.dVCM = misF(1.0f / (cosV * e));
    v.dVC = 0;
    v.dVM = 0;
  }
}

// Asks about a merge at p once v is known: a vertexCount of 3 at v makes p its walk's second
// vertex.
bool mergeExcluded(const BPTVertex& v, const BPTVertex& p, int mergeMode) {
  bool early = (mergeMode == 1 || mergeMode == 3) && (v.vertexCount == 3 || (!v.onLightPath && v.surfaceKind == 2));
  bool diffusePair =
      mergeMode == 3 && p.surfaceKind != 0 && (v.surfaceKind != 0 || (p.previous && p.previous->surfaceKind != 0));
  return early || diffusePair;
}

bool eyeVertexMerges(const BPTVertex& v, int mergeMode) {
  switch (mergeMode) {
    case 0: return false;
    case 1: return v.vertexCount != 2;
    case 3:
      // Not at the first hit either: no weight counts merging there in this
      // mode (the camera's vertex is a sampled one, so the rule for the
      // neighbours alone would let every first hit gather).
      return v.vertexCount != 2 && ((v.previous && v.previous->surfaceKind == 0) || v.surfaceKind == 0);
    default: return true;
  }
}

bool lightVertexStored(const BPTVertex& v, int mergeMode) {
  if (mergeMode == 0) return false;
  if ((mergeMode == 1 || mergeMode == 3) && v.vertexCount == 2) return false;
  if (mergeMode == 3 && v.previous && v.previous->surfaceKind != 0 && v.surfaceKind != 0) return false;
  // Needs the flags from sampleScatter; trace clears them after a failed scatter, which does not
  // bar storing.
  return (v.flags & kFlagSpecular) != kFlagSpecular;
}

// Joined straight to a light or the camera, the vertex would be second on the opposite walk, where
// modes 1 and 3 never merge.
double endpointMergeTerm(int mergeMode, double E) { return (mergeMode == 1 || mergeMode == 3) ? 0.0 : E; }

// vmE stands for merging at v, vmL at L. In mode 3, with both at vertexCount 3, v of kind 1 after
// a kind 0 vertex keeps both terms if L is kind 0 and loses both if L is kind 1.
void connectionMergeTerms(const BPTVertex& v, const BPTVertex& L, int mergeMode, double E, double& vmE, double& vmL) {
  vmE = vmL = E;
  if (mergeMode == 1) {
    if (v.vertexCount == 2) vmE = 0;
    if (L.vertexCount == 2) vmL = 0;
  } else if (mergeMode == 3) {
    bool lPrevDiffuse = L.previous && L.previous->surfaceKind != 0;
    if (v.surfaceKind == 0) {
      if (v.vertexCount == 2) vmE = 0;
      if (L.vertexCount == 2 || (L.surfaceKind != 0 && lPrevDiffuse)) vmL = 0;
    } else {
      if (!(v.previous && v.previous->surfaceKind == 0 && L.surfaceKind == 0 && v.vertexCount != 2)) vmE = 0;
      if (L.vertexCount == 2 || L.surfaceKind != 0) vmL = 0;
    }
  }
}

void misNextVertex(BPTVertex& v, const BPTVertex& p, int mergeMode) {
  SegmentTerms s = segmentTerms(v, p);
  double rev = misF(p.pdfReverse);
  if ((p.flags & kFlagSpecular) == kFlagSpecular) {
    // Nothing can connect or merge at a delta lobe, so p adds no term and earlier ones are only
    // rescaled.
    v.dVCM = 0;
    v.dVC = s.g * p.dVC * rev;
    v.dVM = s.g * p.dVM * rev;
  } else {
    v.dVCM = s.G;
    // With rev 2, dVC 3, dVCM 1 and g 0.5 this gives 3.5.
    v.dVC = (rev * p.dVC + p.dVCM) * s.g;
    // An excluded merge at p drops only its own term: the merges before p
    // still make the path (zeroing them would let the strategies after an
    // excluded vertex, an emitter hit above all, outweigh them).
    v.dVM = s.g * (rev * p.dVM + (mergeExcluded(v, p, mergeMode) ? 0.0 : 1.0));
  }
}

double emissionHitWeight(const BPTVertex& v, float pick, float directA, float emitA, float emitW, double E,
                         bool bidirectional) {
  if (v.vertexCount <= 2) return 1.0;
  double wEye = double(misF(pick * directA)) * v.dVCM;
  if (bidirectional) wEye += (E * v.dVM + v.dVC) * double(misF(pick * emitA * emitW));
  return 1.0 / (wEye + 1.0);
}

double mergeWeight(const BPTVertex& v, double qVCM, double qVC, double qVM, float pdfDir, float pdfRev, double E) {
  // Also catches NaN, and keeps the divisions by E below valid.
  if (!(E > 0)) return 0.0;
  double d =
      qVCM / E + (qVM + qVC / E) * double(misF(pdfDir)) + 1.0 + v.dVCM / E + (v.dVC / E + v.dVM) * double(misF(pdfRev));
  return 1.0 / d;
}

double directWeight(const BPTVertex& v, bool delta, float pick, float bsdfPdfW, float directPdfW, float emitRatio,
                    float pdfRev, double vm, double E, bool bidirectional) {
  // A scattered ray cannot meet a delta light, so only light walks compete.
  double wLight = delta ? 0.0 : double(misF(bsdfPdfW / (pick * directPdfW)));
  double wEye = bidirectional ? sideWeight(misF(emitRatio), v, vm, E, pdfRev) : 0.0;
  return 1.0 / (wLight + 1.0 + wEye);
}

double cameraWeight(const BPTVertex& v, float cameraPdfA, float pdfRev, double vm, double E) {
  return 1.0 / (sideWeight(misF(cameraPdfA), v, vm, E, pdfRev) + 1.0);
}

// The densities cross over: aE, the eye side's density of reaching L, scales L's sums, and aL
// scales v's.
double connectionWeight(const BPTVertex& v, const BPTVertex& L, float aE, float aL, float pdfRevE, float pdfRevL,
                        double vmE, double vmL, double E) {
  double wLight = sideWeight(misF(aE), L, vmL, E, pdfRevL);
  double wEye = sideWeight(misF(aL), v, vmE, E, pdfRevE);
  return 1.0 / (wLight + 1.0 + wEye);
}

}  // namespace bpt
