/*
 * Computes a texture colour from the shading normal after a bump map has bent it. Update copies
 * the parameter block into plain members and keeps their common validity in ivalid. EvalColor
 * works from those members, so Update has to run for the current time before it. The bent normal
 * is then expressed in the space that mode selects and packed from -1..1 into 0..1. The class
 * descriptor is defined before the block descriptor, which is built with its address.
 */
#include "bump2normal.h"

#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/module.h"

namespace KaloBump2Normal {
namespace {

KaloHostEntry::SkeletonClassDesc<KaloBump2NormalMap> theClassDesc;

void declare(ParamBlockDesc2& d) {
  // The six identifiers are shared out as n for the map button, n + 1 and n + 2 for the
  // multiplier, n + 3 for the combo box, n + 4 and n + 5 for the channel. A new control needs a
  // larger count here.
  const int n = KaloMaterials::takeControlIds(6);
  d.rollout(0, 0);
  d.param<TYPE_TEXMAP>(kBumpMap, u"bump_map", 0, 0).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {n});
  d.param<TYPE_FLOAT>(kBumpMapMult, u"bump_map_mult", 0, 0)
      .def(100.0)
      .range(0.0, 100.0)
      .ui(TYPE_SPINNER, {n + 1, n + 2})
      .spinner(EDITTYPE_FLOAT, 1.0f);
  d.param<TYPE_INT>(kMode, u"mode", 0, 0).def(0).range(0, 3).ui(TYPE_INTCOMBOBOX, {n + 3}).items({101, 102, 103, 104});
  d.param<TYPE_INT>(kMapChannel, u"map_channel", 0, 0)
      .def(1)
      .range(0, 100)
      .ui(TYPE_SPINNER, {n + 4, n + 5})
      .spinner(EDITTYPE_INT, 1.0f);
}

ParamBlockDesc2 theBlock(0, u"SkeletonTexmap parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

}  // namespace

ClassDesc2* bump2NormalClassDesc() { return &theClassDesc; }

Point3 inFrame(const Point3& v, const Point3& u, const Point3& b, const Point3& n0) {
  // Row-vector convention: (x, y, z) = v M^-1 with M's rows u, b, n0.
  const double m[3][3] = {{u.x, u.y, u.z}, {b.x, b.y, b.z}, {n0.x, n0.y, n0.z}};
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  // Parallel rows end here, before the divisions. With u = b = (1, 0, 0) and n0 = (0, 0, 1), c00 =
  // 0, c01 = -1 and c02 = 0, so det = 1 * 0 + 0 * -1 + 0 * 0 = 0.
  if (det == 0.0) return Point3(0.0f, 0.0f, 0.0f);
  double inv[3][3];
  // The inverse is the transposed cofactor matrix over det, so the cofactors of row 0 fill column
  // 0.
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  const double x = v.x, y = v.y, z = v.z;
  return Point3(float(x * inv[0][0] + y * inv[1][0] + z * inv[2][0]),
                float(x * inv[0][1] + y * inv[1][1] + z * inv[2][1]),
                float(x * inv[0][2] + y * inv[1][2] + z * inv[2][2]));
}

KaloBump2NormalMap::KaloBump2NormalMap() { theClassDesc.MakeAutoParamBlocks(this); }

void KaloBump2NormalMap::Reset() { resetFrom(theClassDesc); }

void KaloBump2NormalMap::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    // Starts unlimited; each read below narrows it to the time over which that value holds.
    ivalid = FOREVER;
    pblock->GetValue(kBumpMap, t, bump, ivalid);
    pblock->GetValue(kBumpMapMult, t, mult, ivalid);
    pblock->GetValue(kMode, t, mode, ivalid);
    pblock->GetValue(kMapChannel, t, mapChannel, ivalid);
    // The map narrows ivalid too, so an animated map makes this cache expire with it.
    if (bump) bump->Update(t, ivalid);
  }
  // Stays outside the test: the caller's interval must shrink even when the cached values were
  // still good.
  valid &= ivalid;
}

ParamDlg* KaloBump2NormalMap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloBump2Normal Parameters");
}

AColor KaloBump2NormalMap::EvalColor(ShadeContext& sc) {
  applyGBuffer(sc);
  // The unbent tangent-space normal (0, 0, 1) in encoded form, returned whatever the mode.
  if (!bump) return AColor(0.5f, 0.5f, 1.0f, 1.0f);
  const Point3 p = bump->EvalNormalPerturb(sc);
  const Point3 N = sc.OrigNormal();
  // mult is a percentage: 50 turns a perturbation of 2 into 1.
  Point3 n = N + p * (0.01f * mult);
  switch (mode) {
    case kTangent: {
      Point3 dP[3];
      sc.DPdUVW(dP, mapChannel);
      const Point3 U = dP[0] / dP[0].Length();
      // B runs against V, so a bump towards +V lowers green. With N = (0, 0, 1) and p = (0, 1, 0)
      // at 100 percent, n = (0, 1, 1) has y = -1 in the frame, and green becomes 0.5 - 0.354 =
      // 0.146.
      const Point3 B = -dP[1] / dP[1].Length();
      n = inFrame(n, U, B, N);
      break;
    }
    case kLocal: n = sc.VectorTo(n, REF_OBJECT); break;
    case kScreen: n = sc.VectorTo(n, REF_CAMERA); break;
    case kWorld: n = sc.VectorTo(n, REF_WORLD); break;
    default: break;
  }
  // Needed after the change of frame, since adding p changes the length and a skewed U, B pair
  // does not preserve it.
  n = Normalize(n);
  return AColor(0.5f * n.x + 0.5f, 0.5f * n.y + 0.5f, 0.5f * n.z + 0.5f, 1.0f);
}

}  // namespace KaloBump2Normal

KALO_HOST_LIBRARY(u"KaloBump2Normal plugin", KaloBump2Normal::bump2NormalClassDesc())
