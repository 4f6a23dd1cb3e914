#include "ornareader.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "hairmod/strandrefusal.h"
#include "kutils/progress.h"
#include "max/scene/mesh.h"
#include "max/shading/imtl.h"

namespace KaloOrnatrix {

using KUtils::Vector;

namespace {

Matrix3 frameOf(Ornatrix::HairInterface& hair, int strand) {
  float f[4][3] = {};
  hair.strandFrame(f, strand);
  return Matrix3(Point3(f[0][0], f[0][1], f[0][2]), Point3(f[1][0], f[1][1], f[1][2]),
                 Point3(f[2][0], f[2][1], f[2][2]), Point3(f[3][0], f[3][1], f[3][2]));
}

}  // namespace

bool readOrnatrixHair(Ornatrix::HairInterface& hair, Ornatrix::WidthInterface* widths, const Matrix3& objToWorld,
                      TimeValue t, KUtils::HairModStrandData& data, KUtils::ProgressCallback* log, std::string* why) {
  data.release();
  const int n = hair.strandCount();
  const int total = hair.totalKnots();
  if (n < 0 || total < 0)
    return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] The hair reports %d strands of %d knots", n, total);

  // Ornatrix numbers knots over all its strands, those taken or not; a
  // strand needs two knots to be taken.
  std::vector<int> reported(std::size_t(n), 0);
  std::int64_t reportedSum = 0, takenSum = 0;
  for (int i = 0; i < n; i++) {
    const int k = hair.knotCount(i);
    if (k < 0) return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] Strand %d reports %d knots", i, k);
    reported[std::size_t(i)] = k;
    reportedSum += k;
    if (k >= 2) takenSum += k;
  }
  if (reportedSum > total)
    return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] The strands report %lld knots, the hair holds %d",
                                 static_cast<long long>(reportedSum), total);
  if (takenSum > INT_MAX)
    return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] %lld knots are more than can be rendered",
                                 static_cast<long long>(takenSum));

  const int knots = int(takenSum);
  int* counts = data.sourceStrands.knotCounts.create(n);
  Vector* positions = data.strandSample.positions.create(knots);
  float* w = data.sourceStrands.widths.create(knots);
  const int channels = std::max(0, hair.mappingChannels());
  data.uvwChannels.resize(std::size_t(channels));
  bool allocated = (counts || n == 0) && ((positions && w) || knots == 0);
  for (auto& c : data.uvwChannels) allocated = allocated && (c.create(knots) || knots == 0);
  if (!allocated)
    return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] Could not allocate %d strands of %d knots", n, knots);
  for (int i = 0; i < n; i++) counts[i] = reported[std::size_t(i)] >= 2 ? reported[std::size_t(i)] : 0;
  data.sourceStrands.computeOffsets();

  OxShadeContext sc(t);
  int g = 0;  // this sample's knots
  int o = 0;  // Ornatrix's
  for (int i = 0; i < n; i++) {
    const Matrix3 W = frameOf(hair, i) * objToWorld;
    const int k = counts[i];
    const int s = g;
    if (k == 0) {
      o += reported[std::size_t(i)];
      continue;
    }
    Ornatrix::WidthSettings* settings = nullptr;
    if (widths) {
      int group = 0;
      if (hair.hasGroups())
        if (const Ornatrix::RootRecord* r = hair.rootRecord(i)) group = r->group;
      settings = widths->settings(group);
    }
    Texmap* map = settings ? settings->widthMap() : nullptr;
    Ornatrix::WidthCurve* curve = settings ? settings->widthCurve() : nullptr;
    for (int m = 0; m < k; m++, g++, o++) {
      const float* p = hair.knot(o);
      if (!p)
        return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] Strand %d has no knot %d of the %d it reports", i,
                                     m, k);
      const Point3 world = Point3(p[0], p[1], p[2]) * W;
      positions[g] = Vector(world.x, world.y, world.z);
      for (int c = 0; c < channels; c++) {
        float uvw[3] = {0.0f, 0.0f, 0.0f};
        hair.mapping(uvw, i, m, c);
        data.uvwChannels[std::size_t(c)][g] = Vector(uvw[0], uvw[1], uvw[2]);
      }
      float width = 1.0f;
      if (settings) {
        width = settings->baseWidth();
        if (curve) width *= curve->eval(float(m) / float(k - 1));
      }
      if (map && width >= 1e-6f && channels > 0) {
        // The root's coordinate: every knot of a strand gets the same factor.
        const Vector root = data.uvwChannels[0][s];
        sc.uvw = Point3(root.x, root.y, root.z);
        sc.point = sc.uvw * 100.0f;
        width *= map->EvalMono(sc);
      }
      w[g] = width;
    }
  }

  // Material ids from the root faces on the distribution mesh.
  Mesh* mesh = hair.hasRootFaces() ? hair.distributionMesh() : nullptr;
  if (mesh && n > 0) {
    int* ids = data.materialIds.create(n);
    if (!ids) return KUtils::refuseStrands(log, why, data, "[KaloOrnatrix] Could not allocate %d material ids", n);
    for (int i = 0; i < n; i++) {
      const Ornatrix::RootRecord* r = hair.rootRecord(i);
      const int face = r ? r->face : -1;
      ids[i] = (face >= 0 && face < mesh->getNumFaces()) ? int(mesh->getFaceMtlIndex(face)) : 0;
    }
  }
  data.strandSample.table = &data.sourceStrands;
  return true;
}

}  // namespace KaloOrnatrix
