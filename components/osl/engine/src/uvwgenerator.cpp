/*
 * Keeps one UVW record per thread and serves it to whoever shades with that thread's index.
 * setThreadCount must make room before setThreadUVW stores a record; the getters then read it
 * back, and the uvw methods wrap them for KUtils callers. The bases come from the context instead.
 */
#include "oslengine/uvwgenerator.h"

#include <cmath>

#include "kalo/interface.h"

namespace KaloOSL {

// Only ever grows. Growing resets all records, so values set earlier are lost.
void MaxUVWGenerator::setThreadCount(int n) {
  if (n > capacity()) records.assign(static_cast<std::size_t>(n), UVWRecord());
}

// An index outside the capacity is ignored.
void MaxUVWGenerator::setThreadUVW(const UVWRecord& r, int thread) {
  if (thread >= 0 && thread < capacity()) records[static_cast<std::size_t>(thread)] = r;
}

// An unknown thread gives zeros and valid false; w is 0 in either case.
void MaxUVWGenerator::getUVWcoords(const KUtils::KaloContext& ctx, float out[3], bool& valid) const {
  const int t = ctx.getThreadIndex();
  valid = t >= 0 && t < capacity();
  out[0] = valid ? records[static_cast<std::size_t>(t)].u : 0.0f;
  out[1] = valid ? records[static_cast<std::size_t>(t)].v : 0.0f;
  out[2] = 0.0f;
}

void MaxUVWGenerator::getUVWderivs(const KUtils::KaloContext& ctx, float out[3], bool& valid) const {
  const int t = ctx.getThreadIndex();
  valid = t >= 0 && t < capacity();
  out[0] = valid ? records[static_cast<std::size_t>(t)].dx : 0.0f;
  out[1] = valid ? records[static_cast<std::size_t>(t)].dy : 0.0f;
  out[2] = 0.0f;
}

TransformRecord MaxUVWGenerator::getUVWbases(KUtils::KaloContext& ctx, bool& valid) const {
  TransformRecord r;
  valid = false;
  if (!ctx.shadeData) return r;
  Point3 dP[3];
  ctx.getInterface().DPdUVW(dP, 1);
  for (int i = 0; i < 3; i++) {
    const float len = std::sqrt(dP[i].x * dP[i].x + dP[i].y * dP[i].y + dP[i].z * dP[i].z);
    // A zero-length derivative becomes a zero row instead of a division by zero.
    const float k = len > 0.0f ? 1.0f / len : 0.0f;
    r.m[i][0] = dP[i].x * k;
    r.m[i][1] = dP[i].y * k;
    r.m[i][2] = dP[i].z * k;
  }
  TransformRecord inv;
  const double det = KaloRendererService::inverse3(r.m, inv.m);
  // Dependent axes have no inverse; the caller gets a zero matrix and valid false.
  if (det == 0.0) {
    for (auto& row : r.m)
      for (float& x : row) x = 0.0f;
    return r;
  }
  valid = true;
  return inv;
}

KUtils::Vector MaxUVWGenerator::uvwAt(const KUtils::KaloContext& rc) {
  float c[3];
  bool valid = false;
  getUVWcoords(rc, c, valid);
  return KUtils::Vector(c[0], c[1], c[2]);
}

KUtils::Vector MaxUVWGenerator::uvwFilterSize(const KUtils::KaloContext& rc) {
  float d[3];
  bool valid = false;
  getUVWderivs(rc, d, valid);
  return KUtils::Vector(d[0], d[1], d[2]);
}

bool MaxUVWGenerator::uvwTransformAt(const KUtils::KaloContext& rc, KUtils::Matrix& m, KUtils::Vector& q) {
  bool valid = false;
  // (Reading the bases changes nothing of the context.)
  const TransformRecord r = getUVWbases(const_cast<KUtils::KaloContext&>(rc), valid);
  for (int i = 0; i < 3; i++) m.setRow(i, KUtils::Vector(r.m[i][0], r.m[i][1], r.m[i][2]));
  q = KUtils::Vector(r.t[0], r.t[1], r.t[2]);
  return valid;
}

}  // namespace KaloOSL
