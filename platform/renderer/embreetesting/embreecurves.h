#pragma once
// A strand sample (kalo/strandsample.h) as Embree's flat linear curves, one
// segment per pair of neighbouring knots, each knot as wide as half its
// tangent: the scene the benchmarks trace beside our hair tree. The sample is
// a template parameter so that this Embree-only helper needs no hair library.
#include <embree3/rtcore.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace KaloEmbreeTesting {

struct EmbreeCurves {
  // The device's configuration ("threads=1" for one build thread).
  explicit EmbreeCurves(const char* config = nullptr) : device(rtcNewDevice(config)) {}
  RTCDevice device;
  RTCScene scene = nullptr;
  // strandOf, when given, receives the strand of each curve (by primID);
  // one-knot strands have no curve.
  template <class StrandSample>
  void build(const StrandSample& s, std::vector<int>* strandOf = nullptr) {
    if (scene) rtcReleaseScene(scene);
    scene = rtcNewScene(device);
    const auto& t = *s.table;
    const auto& p = s.knotPositions();
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_FLAT_LINEAR_CURVE);
    const int knots = p.count();
    float* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4,
                                                           4 * sizeof(float), std::size_t(knots)));
    for (int k = 0; k < knots; k++) {
      v[4 * k + 0] = p[k].x;
      v[4 * k + 1] = p[k].y;
      v[4 * k + 2] = p[k].z;
      v[4 * k + 3] = 0.5f * s.tangents[k].length();
    }
    std::vector<unsigned> first;
    for (int i = 0; i < t.numStrands(); i++)
      for (int j = 0; j + 1 < t.knotCounts[i]; j++) {
        first.push_back(unsigned(t.firstKnots[i] + j));
        if (strandOf) strandOf->push_back(i);
      }
    unsigned* idx = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT, sizeof(unsigned), first.size()));
    std::copy(first.begin(), first.end(), idx);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
  }
  EmbreeCurves(const EmbreeCurves&) = delete;
  EmbreeCurves& operator=(const EmbreeCurves&) = delete;
  ~EmbreeCurves() {
    if (scene) rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
};

}  // namespace KaloEmbreeTesting
