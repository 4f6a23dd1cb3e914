/*
 * Turns the brightness of an input map into a bump. Update caches the map, height and scale for a
 * time interval, and both evaluations read that cache, so it must run first. The colour output is
 * the map's colour times the height. The perturbation moves the renderer's hit record to four
 * nearby points, evaluates the map at each, builds a tilted normal from the differences and
 * returns its offset from the shading normal. The hit record is shared with the caller and is put
 * back afterwards.
 */
#include "color2bump.h"

#include <cmath>

#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/module.h"

namespace KaloColor2Bump {

namespace {

using KUtils::Vector;

class Color2BumpClassDesc : public KaloHostEntry::SkeletonClassDesc<KaloColor2BumpMap> {
 public:
  bool IsCompatibleWithRenderer(ClassDesc& renderer) override {
    return renderer.ClassID() == KaloMaterials::kKaloRendererClassID || renderer.ClassID() == kSecondRendererClassID;
  }
};

Color2BumpClassDesc theClassDesc;

void declare(ParamBlockDesc2& d) {
  // One id for the map button and two for each of the two spinners: n, then n + 1 and n + 2, then
  // n + 3 and n + 4. A further control needs a larger count here.
  const int n = KaloMaterials::takeControlIds(5);
  d.rollout(0, 0);
  d.param<TYPE_TEXMAP>(kMap, u"map", 0, 0).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {n});
  d.param<TYPE_WORLD>(kHeight, u"height", 0, 0)
      .def(1.0)
      .range(-1e9, 1e9)
      .ui(TYPE_SPINNER, {n + 1, n + 2})
      .spinner(EDITTYPE_UNIVERSE, 1.0f);
  d.param<TYPE_FLOAT>(kDeltaScale, u"bump delta scale", P_ANIMATABLE, 0)
      .def(1.0)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {n + 3, n + 4})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
}

ParamBlockDesc2 theBlock(0, u"KaloColor2Bump parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

float intensity(const AColor& c) { return (c.r + c.g + c.b) / 3.0f; }

}  // namespace

ClassDesc2* color2BumpClassDesc() { return &theClassDesc; }

KaloColor2BumpMap::KaloColor2BumpMap() { theClassDesc.MakeAutoParamBlocks(this); }

void KaloColor2BumpMap::Reset() { resetFrom(theClassDesc); }

void KaloColor2BumpMap::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    // Starts from FOREVER so that each read, and the map's own update, can narrow it; the cache
    // then lasts no longer than its shortest-lived input.
    ivalid = FOREVER;
    pblock->GetValue(kMap, t, map, ivalid);
    pblock->GetValue(kHeight, t, height, ivalid);
    pblock->GetValue(kDeltaScale, t, deltaScale, ivalid);
    if (map) map->Update(t, ivalid);
  }
  valid &= ivalid;
}

ParamDlg* KaloColor2BumpMap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloColor2Bump Parameters");
}

AColor KaloColor2BumpMap::EvalColor(ShadeContext& sc) {
  applyGBuffer(sc);
  // Without a map the output is the usual colour of an undisturbed tangent-space normal, and the
  // height is not applied.
  if (!map) return AColor(0.5f, 0.5f, 1.0f, 1.0f);
  return map->EvalColor(sc) * height;
}

Point3 KaloColor2BumpMap::EvalNormalPerturb(ShadeContext& sc) {
  applyGBuffer(sc);
  KUtils::KaloInterface* rcp = KaloMaps::rendererContext(sc);
  if (!map || !rcp) return Point3(0.0f, 0.0f, 0.0f);
  KUtils::KaloInterface& rc = *rcp;
  // Moves in the world as changes of the barycentric coordinates: the
  // cofactor inverse of (e1, e2, e1 x e2); a degenerate triangle keeps them.
  Vector e1, e2;
  KUtils::hitTriangleEdges(rc, e1, e2);
  const Vector w = cross(e1, e2);
  const double det = double(dot(w, w));
  const Vector a = cross(e2, w), b = cross(w, e1);
  // A move equal to e1 gives dot(e1, a) = det and dot(e1, b) = 0, so da = 1 and db = 0.
  auto bary = [&](const Vector& d, float& da, float& db) {
    if (det == 0.0) {
      da = db = 0.0f;
      return;
    }
    da = float(double(dot(d, a)) / det);
    db = float(double(dot(d, b)) / det);
  };
  const Vector n = rc.normal;
  // Half a footprint to each side, so a pair of samples spans one footprint. The minus on dPdy
  // matters: with dPdx = (0.1, 0, 0), dPdy = (0, -0.1, 0) and the normal along +z, dx cross dy
  // points along the normal. The opposite sign would make `c` below negative and the result zero.
  Vector dx = rc.dPdx * (0.5f * deltaScale), dy = rc.dPdy * (-0.5f * deltaScale);
  dx = dx - n * dot(dx, n);
  dy = dy - n * dot(dy, n);

  const double P[3] = {rc.hitPoint[0], rc.hitPoint[1], rc.hitPoint[2]};
  const float B[3] = {rc.bary[0], rc.bary[1], rc.bary[2]};
  const std::uint32_t flags = rc.rayFlags;
  rc.rayFlags |= KUtils::rayflags::kTextureLookupCopy;
  auto sampleAt = [&](const Vector& d) {
    for (int k = 0; k < 3; k++) rc.hitPoint[k] = P[k] + double(d[k]);
    float da, db;
    bary(d, da, db);
    rc.bary[1] = B[1] + da;
    rc.bary[2] = B[2] + db;
    // Derived from the other two so that the three still sum to 1.
    rc.bary[0] = 1.0f - rc.bary[1] - rc.bary[2];
    const float I = intensity(map->EvalColor(sc));
    for (int k = 0; k < 3; k++) rc.hitPoint[k] = P[k];
    for (int k = 0; k < 3; k++) rc.bary[k] = B[k];
    return I;
  };
  const float xm = sampleAt(-dx), xp = sampleAt(dx), ym = sampleAt(-dy), yp = sampleAt(dy);
  rc.rayFlags = flags;

  const float du = (xp - xm) * height, dv = (yp - ym) * height;
  // For intensity x, height 1 and dx = (0.05, 0, 0), du is 0.1, Tx = (0.1, 0, 0.1) and Ty = (0,
  // 0.1, 0). N is (-0.01, 0, 0.01) and the result (-1, 0, 0).
  const Vector Tx = dx * 2.0f + n * du, Ty = dy * 2.0f + n * dv;
  const Vector N = cross(Tx, Ty);
  const float len = N.length();
  // A zero footprint or a delta scale of 0 ends here, before the division by the length.
  if (len == 0.0f) return Point3(0.0f, 0.0f, 0.0f);
  const Vector Nh = N * (1.0f / len);
  const float c = float(double(Nh.x) * n.x + double(Nh.y) * n.y + double(Nh.z) * n.z);
  // `c` is the cosine between the new and old normals; near zero or below, 1 / c would blow up or
  // flip the result.
  if (c < 1e-6f) return Point3(0.0f, 0.0f, 0.0f);
  const Vector p = Nh * (1.0f / c) - n;
  return sc.VectorFrom(Point3(p.x, p.y, p.z), REF_WORLD);
}

}  // namespace KaloColor2Bump

KALO_HOST_LIBRARY(u"KaloColor2Bump plugin", KaloColor2Bump::color2BumpClassDesc())
