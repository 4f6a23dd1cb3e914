/*
 * Bends the shading normal by a tangent-space normal map and a bump map, and passes the normal
 * map's colour through when asked for a colour. Update copies the parameter block into members and
 * remembers for how long they hold; any reference message discards that interval, and the Eval
 * methods read only the members. EvalNormalPerturb adds both contributions in world space, then
 * converts the sum back for the shade context.
 */
#include "normalmap.h"

#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/module.h"
#include "tangentspace.h"

namespace KaloVectorDispl {
namespace {

KaloHostEntry::SkeletonClassDesc<KaloNormalMap> theClassDesc;

void declare(ParamBlockDesc2& d) {
  // Reserves n to n + 12, each used once below with spinners taking two, so another control needs
  // a larger count here.
  const int n = KaloMaterials::takeControlIds(13);
  d.rollout(0, 0);
  d.param<TYPE_TEXMAP>(kNormalMap, u"normal_map", 0, 0).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {n});
  d.param<TYPE_BOOL>(kNormalMapOn, u"normal_map_on", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n + 1});
  d.param<TYPE_FLOAT>(kNormalMapMultiplier, u"normal_map_multiplier", P_ANIMATABLE, 0)
      .def(1.0)
      .range(-1000.0, 1000.0)
      .ui(TYPE_SPINNER, {n + 2, n + 3})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_TEXMAP>(kBumpMap, u"bump_map", 0, 0).subTexNo(1).ui(TYPE_TEXMAPBUTTON, {n + 4});
  d.param<TYPE_BOOL>(kBumpMapOn, u"bump_map_on", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n + 5});
  d.param<TYPE_FLOAT>(kBumpMapMultiplier, u"bump_map_multiplier", P_ANIMATABLE, 0)
      .def(1.0)
      .range(-1000.0, 1000.0)
      .ui(TYPE_SPINNER, {n + 6, n + 7})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_INT>(kMapChannel, u"map_channel", 0, 0)
      .def(1)
      .range(0, 99)
      .ui(TYPE_SPINNER, {n + 8, n + 9})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_BOOL>(kFlipRed, u"flip_red", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 10});
  d.param<TYPE_BOOL>(kFlipGreen, u"flip_green", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 11});
  d.param<TYPE_BOOL>(kSwapRedGreen, u"swap_red_and_green", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 12});
}

ParamBlockDesc2 theBlock(0, u"KaloNormalMap Parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

}  // namespace

ClassDesc2* normalMapClassDesc() { return &theClassDesc; }

KaloNormalMap::KaloNormalMap() { theClassDesc.MakeAutoParamBlocks(this); }

Texmap* KaloNormalMap::GetSubTexmap(int i) { return slotTexmap(kSlots, i); }

void KaloNormalMap::SetSubTexmap(int i, Texmap* m) { setSlotTexmap(kSlots, i, m); }

void KaloNormalMap::Reset() { resetFrom(theClassDesc); }

RefResult KaloNormalMap::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  // Done for every message, not just changes of the block, so a change in either map also makes
  // the next Update read again.
  ivalid.SetEmpty();
  // Redraws just the control of the parameter that changed.
  if (message == REFMSG_CHANGE && target == pblock && pblock->GetDesc())
    pblock->GetDesc()->InvalidateUI(pblock->LastNotifyParamID());
  return REF_SUCCEED;
}

void KaloNormalMap::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    // Each GetValue narrows the interval it is given, so it has to start at its widest; left
    // empty, it would stay empty and the values would be read at every call.
    ivalid = FOREVER;
    pblock->GetValue(kNormalMap, t, normalTex, ivalid);
    pblock->GetValue(kMapChannel, t, mapChannel, ivalid);
    pblock->GetValue(kNormalMapOn, t, normalOn, ivalid);
    pblock->GetValue(kNormalMapMultiplier, t, normalMult, ivalid);
    pblock->GetValue(kBumpMap, t, bumpTex, ivalid);
    pblock->GetValue(kBumpMapOn, t, bumpOn, ivalid);
    pblock->GetValue(kBumpMapMultiplier, t, bumpMult, ivalid);
    pblock->GetValue(kFlipRed, t, flipRed, ivalid);
    pblock->GetValue(kFlipGreen, t, flipGreen, ivalid);
    pblock->GetValue(kSwapRedGreen, t, swapRedGreen, ivalid);
    // The maps narrow ivalid as well, so an animated map brings on a new read once its own
    // interval ends.
    if (normalTex && normalOn) normalTex->Update(t, ivalid);
    if (bumpTex && bumpOn) bumpTex->Update(t, ivalid);
  }
  // Outside the test, since the caller's interval must be narrowed even when the stored values are
  // still good.
  valid &= ivalid;
}

ParamDlg* KaloNormalMap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloNormalMap Parameters");
}

AColor KaloNormalMap::EvalColor(ShadeContext& sc) {
  // The toggle is not consulted here: the colour is the map's as it is.
  if (normalTex) return normalTex->EvalColor(sc);
  // The usual normal-map colour for an undisturbed normal, used when no map is set.
  return AColor(0.5f, 0.5f, 1.0f, 1.0f);
}

float KaloNormalMap::EvalMono(ShadeContext& sc) {
  applyGBuffer(sc);
  const AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) / 3.0f;
}

Point3 KaloNormalMap::EvalNormalPerturb(ShadeContext& sc) {
  applyGBuffer(sc);
  // The perturbation needs the renderer's normals, ray and UVW basis.
  KUtils::KaloInterface* rc = KaloMaps::rendererContext(sc);
  if (!rc) return Point3(0.0f, 0.0f, 0.0f);
  const Point3 N(rc->normal.x, rc->normal.y, rc->normal.z);
  const Point3 D(rc->rayDir.x, rc->rayDir.y, rc->rayDir.z);
  const bool back = rc->backSide != 0;
  Point3 normalPart(0.0f, 0.0f, 0.0f), bumpPart(0.0f, 0.0f, 0.0f);
  if (normalTex && normalOn) {
    const AColor c = normalTex->EvalColor(sc);
    const Point3 n =
        normalizeOrKeep(tangentNormalFromColor(c.r, c.g, c.b, flipRed != 0, flipGreen != 0, swapRedGreen != 0));
    Point3 dP[3];
    sc.DPdUVW(dP, mapChannel);
    // The lengths of these derivatives depend on how the mapping is scaled; only their directions
    // are wanted.
    const Point3 U = normalizeOrKeep(dP[0]), V = normalizeOrKeep(dP[1]), N0 = normalizeOrKeep(dP[2]);
    // Subtracting N0 below leaves an offset from the normal, so normalMult scales the bend alone.
    // On the front side W equals N0, and an n of (0, 0, 1) gives no offset at any multiplier.
    const Point3 W = back ? -N0 : N0;
    // Green up in the map is the direction opposite to the channel's V.
    normalPart = (U * n.x - V * n.y + W * n.z - N0) * normalMult;
  }
  if (bumpTex && bumpOn) {
    // Brought to world space, where N, D and normalPart already are, so that they can be added.
    Point3 q = sc.VectorTo(bumpTex->EvalNormalPerturb(sc) * bumpMult, REF_WORLD);
    if (back) q = -q;
    bumpPart = keepOffRayPlane(q + N, D);
  }
  // With both maps unset or switched off this converts a zero vector, and the normal stays as it
  // is.
  return sc.VectorFromNoScale(normalPart + bumpPart, REF_WORLD);
}

}  // namespace KaloVectorDispl
