/*
 * Grows the strands shown in the viewports and decides when they have to be grown again. A refresh
 * evaluates the source node at the requested time, places its mesh in world space, reads the fur
 * settings and lets a temporary fur primitive answer the map questions. The face loop then shares
 * out a limited number of strands and writes their knots into the object's preview. Mesh, settings
 * and generator live for that one call only, while the preview keeps the centre lines, their
 * bounds and their time.
 */
#include "furpreview.h"

#include <algorithm>
#include <cstdint>

#include "furgenerate.h"
#include "furobject.h"
#include "furprimitive.h"
#include "max/scene/inode.h"
#include "max/shading/imtl.h"

namespace KaloFur {

const Point3 kIconPoints[6] = {Point3(-40, -40, 0), Point3(40, -40, 0), Point3(40, 40, 0),
                               Point3(-40, 40, 0),  Point3(0, 0, 0),    Point3(0, 0, 40)};

Box3 iconLocalBox() { return Box3(Point3(-40, -40, 0), Point3(40, 40, 40)); }

namespace {

bool admitted(const FurParamSnapshot& s, const KUtils::StaticMeshInfo& info, int face) {
  if (s.placement == 1) return info.faceSelected(face);
  if (s.placement == 2) return info.faceMtlId(face) == s.materialIndex;
  return true;
}

void generateFacePreview(FurPreview& preview, int face, int k, const KUtils::StaticTransformedMesh& mesh,
                         const FurParamSnapshot& s, HairMapper& maps) {
  static const float corner[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vector c[3], n[3];
  for (int i = 0; i < 3; i++) {
    c[i] = mesh.getPoint(face, corner[i]);
    n[i] = mesh.getNormal(face, corner[i]);
  }
  // The count moves on only when a strand is really grown, so a refused strand leaves its slot,
  // with the knots already allocated, to the next one.
  for (int st = 0; st < k && preview.count < int(preview.strands.size()); st++) {
    PreviewStrand& out = preview.strands[std::size_t(preview.count)];
    if (int(out.knots.size()) != s.numKnots) out.knots.assign(std::size_t(s.numKnots < 0 ? 0 : s.numKnots), Vector());
    // Centre lines only: no axes.
    if (generateStrand(s, maps, face, st, c, n, out.knots.data(), nullptr, nullptr)) preview.count++;
  }
}

}  // namespace

void generatePreviewStrands(FurPreview& preview, const KUtils::StaticTransformedMesh* mesh, const FurParamSnapshot& s,
                            HairMapper& maps, int limit) {
  preview.clear();
  if (!mesh || !mesh->info) return;
  const int F = mesh->numFaces();
  if (F <= 0) return;
  // Every face counts towards the request, whatever the placement.
  std::int64_t R = 0;
  for (int f = 0; f < F; f++) {
    if (s.distribution == 0) {
      if (double(R) + double(s.perFace) > 2147483647.0) {
        R = 2147483647;
        break;
      }
      R += s.perFace;
    } else {
      const Vector c0 = mesh->corner(f, 0), c1 = mesh->corner(f, 1), c2 = mesh->corner(f, 2);
      const float a = 0.5f * KUtils::cross(c1 - c0, c2 - c0).length() * s.perArea;
      // Tested in double before the addition, so a huge area pins the request at the largest int
      // and never reaches the integer cast below.
      if (double(R) + double(a) > 2147483647.0) {
        R = 2147483647;
        break;
      }
      // The product is cut to a whole number and one is added: an area of 12.5 at 0.2 per unit
      // gives 2.5 and asks for 3 strands, and a tiny face still asks for 1.
      R += std::int64_t(a) + 1;
    }
  }
  const std::int64_t n = std::min<std::int64_t>(R, limit < 0 ? 0 : limit);
  preview.strands.assign(std::size_t(n), PreviewStrand());
  const int k = F < n ? int(n / F) : 1;
  for (int i = 0; i < F; i++) {
    if (!admitted(s, *mesh->info, i)) continue;
    // A face is taken where the running share n * i / F steps to a new whole number, which spreads
    // the picks evenly. With 10 faces and 4 strands these are faces 2, 4, 7 and 9. With 25 strands
    // every face passes and k is 2, so 20 of the 25 slots can be used.
    if ((n * i) / F != (n * (i + 1)) / F) generateFacePreview(preview, i, k, *mesh, s, maps);
  }
}

void updatePreview(KaloFur& fur, TimeValue t, bool force) {
  FurPreview& preview = fur.preview;
  IParamBlock2* display = fur.blocks[kDisplayBlock];
  if (!display || !display->GetInt(kViewportPreview, 0)) {
    preview.clear();
    return;
  }
  if (!force) {
    // An invalidated preview holds TIME_NegInfinity, so it passes this test but still needs
    // automatic update to be on.
    if (t == preview.lastUpdate) return;
    if (!display->GetInt(kViewportAutoUpdate, t)) return;
  }
  preview.clear();
  INode* source = fur.sourceNode(t);
  if (!source) return;
  const ObjectState os = source->EvalWorldState(t, TRUE);
  KUtils::StaticMeshInfo info;
  if (os.obj) info.update(source, os.obj, t, nullptr, 0);
  KUtils::StaticTransformedMesh mesh;
  const KUtils::KaloTransform tm = KUtils::toKaloTransform(source->GetObjTMAfterWSM(t));
  mesh.init(tm, &info, tm, nullptr, tm, 0.0f);
  // The render's generator over the placed mesh, without level of detail.
  StaticFurPrimitive gen;
  fur.readFurParams(gen.settings, t);
  // The generator's camera position is never set here, so distances would be measured from the
  // world origin.
  gen.settings.lodOn = 0;
  gen.useMesh(&mesh);
  Interval valid = FOREVER;
  for (Texmap* m :
       {gen.settings.lengthMap, gen.settings.directionMap, gen.settings.bendMap, gen.settings.gravityMap,
        gen.settings.densityMap, gen.settings.thicknessMap, gen.settings.initialDirectionMap, gen.settings.curlMap})
    if (m) m->Update(t, valid);
  generatePreviewStrands(preview, &mesh, gen.settings, gen, display->GetInt(kViewportMaxHairs, t));
  // Stops at the count because slots past it may hold the unfinished knots of a refused strand.
  preview.bounds.Init();
  for (int i = 0; i < preview.count; i++)
    for (const Vector& p : preview.strands[std::size_t(i)].knots) preview.bounds += Point3(p.x, p.y, p.z);
  preview.lastUpdate = t;
}

}  // namespace KaloFur
