/*
 * Reads the texture's parameters into plain members and blends up to three planar projections of
 * its maps at a shading point. A parameter change empties the cached validity, the next Update
 * refills the members and the per-axis maps, and the Eval methods read only those members, so
 * Update must come first. Each evaluation derives a seed from the shading point, wraps the point
 * in an SCTex, and walks the three slots, selecting an axis before asking its map.
 */
#include "triplanar.h"

#include "kalo/interface.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/module.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"

namespace KaloTriplanar {
namespace {

// Defined ahead of theBlock, whose constructor takes its address; within one source file, globals
// are initialised in order of definition.
KaloHostEntry::SkeletonClassDesc<KaloTriplanarTex> theClassDesc;

void declare(ParamBlockDesc2& d) {
  // Reserves the run n to n + 26 used below; another control needs a larger count.
  const int n = KaloMaterials::takeControlIds(27);
  d.rollout(0, 0);
  d.param<TYPE_INT>(kTextureMode, u"texture_mode", 0, 0).def(0).range(0, 1).ui(TYPE_INTCOMBOBOX, {n}).items({115, 116});
  d.param<TYPE_TEXMAP>(kTexture, u"texture", 0, 0).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {n + 1});
  d.param<TYPE_TEXMAP>(kTextureY, u"texture_y", 0, 0).subTexNo(1).ui(TYPE_TEXMAPBUTTON, {n + 2});
  d.param<TYPE_TEXMAP>(kTextureZ, u"texture_z", 0, 0).subTexNo(2).ui(TYPE_TEXMAPBUTTON, {n + 3});
  // The default of 0.01 makes one unit of texture space span 100 units of the projection frame.
  d.param<TYPE_FLOAT>(kScale, u"scale", 0, 0)
      .def(0.01)
      .range(0.0, 1e9)
      .ui(TYPE_SPINNER, {n + 4, n + 5})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  // At 0 only an axis whose normal component is strictly the largest gets weight. At 0.1 an axis
  // still contributes while both other components stay below 1.1 times its own.
  d.param<TYPE_FLOAT>(kBlend, u"blend", 0, 0)
      .def(0.1)
      .range(0.0, 1.0)
      .ui(TYPE_SPINNER, {n + 6, n + 7})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_POINT3>(kFrameOffset, u"frame_offset", P_ANIMATABLE, 0)
      .def(Point3(0, 0, 0))
      .range(Point3(-1e9f, -1e9f, -1e9f), Point3(1e9f, 1e9f, 1e9f))
      .ui(TYPE_SPINNER, {n + 8, n + 9, n + 10, n + 11, n + 12, n + 13})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  // The range starts at 0, so SCTex can take an angle under 1e-6 to mean that no rotation step is
  // set.
  d.param<TYPE_POINT3>(kTextureRotation, u"texture_rotation", P_ANIMATABLE, 0)
      .def(Point3(0, 0, 0))
      .range(Point3(0.0f, 0.0f, 0.0f), Point3(360.0f, 360.0f, 360.0f))
      .ui(TYPE_SPINNER, {n + 14, n + 15, n + 16, n + 17, n + 18, n + 19})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_INT>(kSpace, u"space", 0, 0).def(0).range(0, 1).ui(TYPE_INTCOMBOBOX, {n + 20}).items({106, 107});
  d.param<TYPE_INODE>(kReferenceNode, u"reference_node", 0, 0).ui(TYPE_PICKNODEBUTTON, {n + 21});
  d.param<TYPE_BOOL>(kRandomTextureOffset, u"random_texture_offset", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 22});
  d.param<TYPE_BOOL>(kRandomTextureRotation, u"random_texture_rotation", 0, 0)
      .def(FALSE)
      .ui(TYPE_SINGLECHEKBOX, {n + 23});
  d.param<TYPE_BOOL>(kRandomFrameRotation, u"random_frame_rotation", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 24});
  d.param<TYPE_BOOL>(kRandomAxis, u"random_axis", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 25});
  d.param<TYPE_INT>(kRandomMode, u"random_mode", 0, 0)
      .def(1)
      .range(0, 3)
      .ui(TYPE_INTCOMBOBOX, {n + 26})
      .items({112, 113, 122, 123});
}

ParamBlockDesc2 theBlock(0, u"SkeletonTexmap parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declare);

// The slots' parameter ids are not consecutive (0, 11 and 12), so slot numbers go through this
// table.
const ParamID kSlotParams[3] = {kTexture, kTextureY, kTextureZ};

}  // namespace

ClassDesc2* triplanarClassDesc() { return &theClassDesc; }

KaloTriplanarTex::KaloTriplanarTex() { theClassDesc.MakeAutoParamBlocks(this); }

Texmap* KaloTriplanarTex::GetSubTexmap(int i) { return slotTexmap(kSlotParams, i); }

void KaloTriplanarTex::SetSubTexmap(int i, Texmap* m) { setSlotTexmap(kSlotParams, i, m); }

MSTR KaloTriplanarTex::GetSubTexmapSlotName(int i) {
  const MCHAR* names[3] = {u"Texture", u"Texture Y", u"Texture Z"};
  return MSTR(i >= 0 && i < 3 ? names[i] : u"");
}

void KaloTriplanarTex::Reset() { resetFrom(theClassDesc); }

void KaloTriplanarTex::updateControls() {
  IParamMap2* map = pblock ? pblock->GetMap() : nullptr;
  // There is nothing to enable or grey out unless the block has a parameter map.
  if (!map) return;
  const int perAxis = pblock->GetInt(kTextureMode, 0);
  map->Enable(kTextureY, perAxis == 1);
  map->Enable(kTextureZ, perAxis == 1);
  const bool anyRandom = pblock->GetInt(kRandomTextureOffset, 0) || pblock->GetInt(kRandomTextureRotation, 0) ||
                         pblock->GetInt(kRandomAxis, 0) || pblock->GetInt(kRandomFrameRotation, 0);
  map->Enable(kRandomMode, anyRandom);
  map->Enable(kReferenceNode, pblock->GetInt(kSpace, 0) == 1);
}

RefResult KaloTriplanarTex::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                             BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // An empty interval contains no time, so the next Update reads everything again, whether the
  // change came from the block or from another reference.
  ivalid.SetEmpty();
  if (target == pblock) {
    const ParamID id = pblock->LastNotifyParamID();
    // These are the parameters updateControls reads; one missing here would leave dependent
    // controls in their old state.
    if (id == kSpace || id == kRandomTextureOffset || id == kRandomTextureRotation || id == kTextureMode ||
        id == kRandomAxis || id == kRandomFrameRotation)
      updateControls();
    if (pblock->GetDesc()) pblock->GetDesc()->InvalidateUI(id);
  }
  return REF_SUCCEED;
}

// Rereads the block only when t lies outside ivalid. The interval starts as FOREVER and is
// narrowed by each value and sub-map that is passed it, so the cache lasts no longer than the
// shortest-lived of them.
void KaloTriplanarTex::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    ivalid = FOREVER;
    Texmap* base = nullptr;
    pblock->GetValue(kTexture, t, base, ivalid);
    if (base) base->Update(t, ivalid);
    pblock->GetValue(kTextureMode, t, textureMode, ivalid);
    // The base map serves every axis first; per-axis mode then replaces Y and Z only where their
    // slots are filled.
    axisMap[0] = axisMap[1] = axisMap[2] = base;
    if (textureMode) {
      for (int k = 1; k < 3; k++) {
        Texmap* m = nullptr;
        pblock->GetValue(kSlotParams[k], t, m, ivalid);
        if (m) {
          m->Update(t, ivalid);
          axisMap[k] = m;
        }
      }
    }
    pblock->GetValue(kScale, t, scale, ivalid);
    pblock->GetValue(kBlend, t, blend, ivalid);
    pblock->GetValue(kFrameOffset, t, frameOffset, ivalid);
    pblock->GetValue(kTextureRotation, t, rotationDeg, ivalid);
    pblock->GetValue(kSpace, t, space, ivalid);
    Interval scratch = FOREVER;
    pblock->GetValue(kReferenceNode, t, referenceNode, scratch);
    pblock->GetValue(kRandomTextureOffset, t, randomOffset, ivalid);
    pblock->GetValue(kRandomTextureRotation, t, randomRotation, ivalid);
    pblock->GetValue(kRandomFrameRotation, t, randomFrame, ivalid);
    pblock->GetValue(kRandomAxis, t, randomAxis, ivalid);
    pblock->GetValue(kRandomMode, t, randomMode, ivalid);
    if (referenceNode && space == 1) {
      refTm = referenceNode->GetObjectTM(t);
      refTmInv = refTm.Inverse();
    } else {
      refTm = Matrix3();
      refTmInv = Matrix3();
    }
  }
  // Runs on the cached path too, since the caller's interval has to shrink even when nothing was
  // reread.
  valid &= ivalid;
}

ParamDlg* KaloTriplanarTex::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  auto* dlg = new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloTriplanarTex Parameters");
  // Comes after the dialog is made, because updateControls returns early while the block has no
  // parameter map.
  updateControls();
  return dlg;
}

// Takes the original context, not the adapter: SCTex answers -1 for NodeID, which would give every
// object the same seed in mode 1.
std::int64_t KaloTriplanarTex::seedOf(ShadeContext& sc) const {
  if (!(randomOffset || randomRotation || randomFrame || randomAxis)) return 0;
  switch (randomMode) {
    case 0: return sc.mtlNum;
    case 1: return sc.Node() ? sc.NodeID() : 0;
    default: {
      // Particles carry no value of their own here: by particle falls
      // back to the instance, as it does for any object that is not a
      // particle system. The renderer's instance is its geometry.
      KUtils::KaloInterface* rc = KaloMaps::rendererContext(sc);
      return rc ? rc->geomId : 0;
    }
  }
}

// Weights need not add up to 1, hence the division at the end. A normal halfway between x and y
// with some blend gives both axes weight 1, so the result is the mean of the two maps. The editor
// passes the gate without a renderer context, so its samples show colour.
AColor KaloTriplanarTex::EvalColor(ShadeContext& sc) {
  applyGBuffer(sc);
  if (!KaloMaps::rendererContext(sc) && !sc.InMtlEditor()) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  SCTex adapter(sc, *this, seedOf(sc));
  AColor sum(0.0f, 0.0f, 0.0f, 0.0f);
  float weights = 0.0f;
  for (int i = 0; i < 3; i++) {
    // perm may send slot i to another axis, while the map stays that of slot i; this is how a
    // random axis order moves the maps around.
    const float w = adapter.selectSlot(i);
    if (w <= 0.0f) continue;
    if (axisMap[i]) sum = sum + axisMap[i]->EvalColor(adapter) * w;
    // An axis without a map still counts here, so it pulls the result towards transparent black
    // instead of leaving the other maps at full strength.
    weights += w;
  }
  // With a blend of 0 and a tied normal no axis has weight; the test avoids dividing by zero and
  // the result stays zero.
  if (weights > 0.0f) sum = AColor(sum.r / weights, sum.g / weights, sum.b / weights, sum.a / weights);
  return sum;
}

// Blends as EvalColor does, but the gate has no editor exception, so an editor sample gets 0.
float KaloTriplanarTex::EvalMono(ShadeContext& sc) {
  applyGBuffer(sc);
  if (!KaloMaps::rendererContext(sc)) return 0.0f;
  SCTex adapter(sc, *this, seedOf(sc));
  float sum = 0.0f, weights = 0.0f;
  for (int i = 0; i < 3; i++) {
    const float w = adapter.selectSlot(i);
    if (w <= 0.0f) continue;
    if (axisMap[i]) sum += axisMap[i]->EvalMono(adapter) * w;
    weights += w;
  }
  return weights > 0.0f ? sum / weights : sum;
}

Point3 KaloTriplanarTex::EvalNormalPerturb(ShadeContext& sc) {
  applyGBuffer(sc);
  if (!KaloMaps::rendererContext(sc)) return Point3(0.0f, 0.0f, 0.0f);
  SCTex adapter(sc, *this, seedOf(sc));
  Point3 sum(0.0f, 0.0f, 0.0f);
  float weights = 0.0f;
  for (int i = 0; i < 3; i++) {
    const float w = adapter.selectSlot(i);
    if (w <= 0.0f) continue;
    // The vectors can be summed directly because SCTex's derivatives are already turned back out
    // of the projection frame, whichever axis is current.
    if (axisMap[i]) sum += axisMap[i]->EvalNormalPerturb(adapter) * w;
    weights += w;
  }
  return weights > 0.0f ? sum / weights : sum;
}

}  // namespace KaloTriplanar

KALO_HOST_LIBRARY(u"KaloTriplanarTex plugin", KaloTriplanar::triplanarClassDesc())
