#include "oslengine/uvwgenerator.h"

#include <cmath>

#include "kalo/interface.h"

namespace KaloOSL {

void MaxUVWGenerator::setThreadCount(int n) {
  if (n > capacity()) records.assign(static_cast<std::size_t>(n), UVWRecord());
}

void MaxUVWGenerator::setThreadUVW(const UVWRecord& r, int thread) {
  if (thread >= 0 && thread < capacity()) records[static_cast<std::size_t>(thread)] = r;
}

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
    const float k = len > 0.0f ? 1.0f / len : 0.0f;
    r.m[i][0] = dP[i].x * k;
    r.m[i][1] = dP[i].y * k;
    r.m[i][2] = dP[i].z * k;
  }
  TransformRecord inv;
  const double det = KaloRendererService::inverse3(r.m, inv.m);
  if (det == 0.0) {
    for (auto& row : r.m)
      for (float& x : row) x = 0.0f;
    return r;
  }
  valid = true;
  return inv;
}

}  // namespace KaloOSL
