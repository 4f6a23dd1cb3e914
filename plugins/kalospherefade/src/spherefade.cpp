/*
 * Fades what the camera sees towards an empty colour, by how deep each hit lies inside a set of
 * gizmos. Update copies the animated parameters and gizmo nodes into plain members, and the
 * shading calls read only those, so it has to run before a frame is shaded. For surfaces,
 * setupSequence hooks the settings object into the renderer, where preShade settles hits outside
 * the gizmos and afterShade blends the rest. Shade covers camera rays that leave the scene. The
 * fade acts only between RenderBegin and RenderEnd, which switch fadeRendering.
 */
#include "spherefade.h"

#include <algorithm>
#include <cmath>

#include "atmosscaffold/gizmolist.h"
#include "kalo/context.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "max/core/interface.h"
#include "max/scene/atmosgizmos.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"

namespace KaloSphereFadeFx {
// Relative falloffs are fractions of this length. A box of length 4, width 2 and height 6 gives 1
// for the minimum type and sqrt(14), about 3.74, for the maximum; a sphere gives its radius for
// both.
float gizmoScale(const FadeGizmoRecord& g, int type) {
  if (type == kAbsolute) return 1.0f;
  if (g.kind == 1) return g.a;
  if (g.kind == 2) {
    const float l = g.a, w = g.b, h = g.c;
    return type == kMinDimension ? std::min({0.5f * w, 0.5f * l, 0.5f * h}) : std::sqrt((w * w + l * l + h * h) / 4.0f);
  }
  const float r = g.a, h = g.b;
  return type == kMinDimension ? std::min(0.5f * h, r) : std::sqrt(r * r + h * h / 4.0f);
}

float fadeWeight(const std::vector<FadeGizmoRecord>& gizmos, float f, const Point3& p) {
  float w = 0.0f;
  for (const FadeGizmoRecord& g : gizmos) {
    const Point3 q = p * g.worldToGizmo;
    // A gizmo of zero size would otherwise divide by zero below.
    const float s = g.scale > 0.0f ? g.scale : 1.0f;
    float delta = -1.0f;
    if (g.kind == 1) {
      delta = (g.a - q.Length()) / s;
    } else if (g.kind == 2) {
      // Length runs along y and width along x, both centred on the origin, while z runs from 0 to
      // the height. At height 6, z = -0.1 gives dz = 3 - 3.1, which is outside.
      const float dx = 0.5f * g.b - std::fabs(q.x), dy = 0.5f * g.a - std::fabs(q.y),
                  dz = 0.5f * g.c - std::fabs(q.z - 0.5f * g.c);
      if (dx > 0.0f && dy > 0.0f && dz > 0.0f) delta = std::min({dx, dy, dz}) / s;
    } else {
      const float dz = 0.5f * g.b - std::fabs(q.z - 0.5f * g.b);
      const float dr = g.a - std::sqrt(q.x * q.x + q.y * q.y);
      if (dr > 0.0f && dz > 0.0f) delta = std::min(dr, dz) / s;
    }
    // Testing against f first keeps a band of 0 from ever dividing. With radius 10, a relative
    // band of 0.2 and a point 9 from the centre, delta is 0.1 and the weight 0.5.
    if (delta > f)
      w += 1.0f;
    else if (delta > 0.0f)
      w += delta / f;
  }
  return std::clamp(w, 0.0f, 1.0f);
}

Color exposedEmpty(const Color& empty, int exposureOn, const float exposure[3]) {
  Color c = empty;
  // The division cancels the exposure applied to the finished image: 0.4 under a multiplier of 2
  // is stored as 0.2 and seen as 0.4.
  if (exposureOn)
    for (int k = 0; k < 3; k++)
      if (std::fabs(exposure[k]) > 1e-12f) c[k] /= exposure[k];
  return c;
}

SkeletonAtmospheric::SkeletonAtmospheric() { fadeClassDesc()->MakeAutoParamBlocks(this); }

RefTargetHandle SkeletonAtmospheric::Clone(RemapDir& remap) { return cloneInto(new SkeletonAtmospheric(), remap); }

int SkeletonAtmospheric::NumGizmos() { return KaloAtmos::gizmoCount(pblock, gizmos); }
INode* SkeletonAtmospheric::GetGizmo(int i) { return KaloAtmos::gizmoAt(pblock, gizmos, i); }
void SkeletonAtmospheric::DeleteGizmo(int i) { KaloAtmos::deleteGizmo(pblock, gizmos, i); }
void SkeletonAtmospheric::InsertGizmo(int i, INode* node) { KaloAtmos::insertGizmo(pblock, gizmos, i, node); }
BOOL SkeletonAtmospheric::OKGizmo(INode* node) {
  if (!node || !pblock) return FALSE;
  Object* obj = node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
  if (!obj) return FALSE;
  const Class_ID id = obj->ClassID();
  if (!(id == SPHEREGIZMO_CLASSID || id == BOXGIZMO_CLASSID || id == CYLGIZMO_CLASSID)) return FALSE;
  // A node listed twice would count twice in fadeWeight's sum and narrow its band.
  return KaloAtmos::listsGizmo(pblock, gizmos, node) ? FALSE : TRUE;
}
void SkeletonAtmospheric::AppendGizmo(INode* node) {
  // Besides filtering nodes, this check guarantees that pblock exists for the lines below.
  if (!OKGizmo(node)) return;
  const int n = pblock->Append(gizmos, 1);
  pblock->SetValue(gizmos, 0, node, n);
}

void SkeletonAtmospheric::Update(TimeValue t, Interval&) {
  const int type = pblock->GetInt(falloff_type, t);
  // The band is a length for the absolute type, otherwise a fraction of each gizmo's scale.
  band = type == kAbsolute ? pblock->GetFloat(falloff_absolute, t) : pblock->GetFloat(falloff, t);
  emptyColor = pblock->GetColor(color, t);
  affectAlpha = pblock->GetInt(affect_alpha, t) != 0;
  records.clear();
  for (int i = 0; i < NumGizmos(); i++) {
    INode* node = pblock->GetINode(gizmos, t, i);
    Object* obj = node ? node->EvalWorldState(t).obj : nullptr;
    // Empty slots in the node table are skipped, so records can be shorter than the gizmo list.
    if (!obj) continue;
    FadeGizmoRecord g;
    const Class_ID id = obj->ClassID();
    if (id == SPHEREGIZMO_CLASSID) {
      g.kind = 1;
      g.a = KaloAtmos::gizmoSize(obj, u"radius", t);
    } else if (id == BOXGIZMO_CLASSID) {
      g.kind = 2;
      g.a = KaloAtmos::gizmoSize(obj, u"length", t);
      g.b = KaloAtmos::gizmoSize(obj, u"width", t);
      g.c = KaloAtmos::gizmoSize(obj, u"height", t);
    } else if (id == CYLGIZMO_CLASSID) {
      g.kind = 4;
      g.a = KaloAtmos::gizmoSize(obj, u"radius", t);
      g.b = KaloAtmos::gizmoSize(obj, u"height", t);
    } else {
      continue;
    }
    // Depth is measured in the gizmo's own space, so a scaled node stretches its band too.
    g.worldToGizmo = node->GetObjectTM(t).Inverse();
    // Needs kind and the sizes filled in first.
    g.scale = gizmoScale(g, type);
    records.push_back(g);
  }
}

void* SkeletonAtmospheric::GetInterface(ULONG id) {
  // The cast matters because the pointer travels as void*: SettingsObject has several bases, and
  // the receiver needs the address of this one. The effect keeps ownership.
  if (id == ULONG(KUtils::ids::kIdRenderSettingsHook)) return static_cast<KUtils::KRenderSettings*>(&settings);
  return SkeletonAtmosBase::GetInterface(id);
}

float SkeletonAtmospheric::weightAt(const KUtils::KaloContext& rc) const {
  return fadeWeight(records, band, Point3(float(rc.hitPoint[0]), float(rc.hitPoint[1]), float(rc.hitPoint[2])));
}

namespace {
Color emptyOf(const Color& empty, const KUtils::KaloContext& rc) {
  const KUtils::KaloRenderSettings& rs = rc.getSettings();
  return exposedEmpty(empty, rs.cameraExposureOn, rs.cameraExposure);
}
}  // namespace

void SettingsObject::setupSequence(KUtils::KaloSequenceData& seq) {
  // Drops the shader chained by an earlier render, which may no longer exist.
  previous = nullptr;
  Interface* host = GetCOREInterface();
  if (!fx.Active(host ? host->GetTime() : 0)) return;
  if (auto* lists = static_cast<KUtils::KaloIntersectionShaderRegistry*>(
          seq.getInterface(int(KUtils::ids::kIntersectionShaderRegistry)))) {
    lists->shaders.push_back(this);
    lists->afterShade.push_back(this);
    return;
  }
  // Without the lists, shade has to run the displaced shader itself, so it is remembered here.
  previous = seq.intersectionShader;
  seq.intersectionShader = this;
}

void SettingsObject::shade(KUtils::KaloContext& rc) {
  // A 0 means the result is already final; shading on would overwrite it.
  if (!preShade(rc)) return;
  if (previous)
    previous->shade(rc);
  else
    KaloIntersectionShader::shade(rc);
  afterShade(rc);
}

int SettingsObject::preShade(KUtils::KaloContext& rc) {
  if (rc.rayDepth > 0 || !fx.fadeRendering) return 1;
  // The threshold must match the one in afterShade, so that each hit is either replaced here or
  // blended there, never both or neither.
  if (fx.weightAt(rc) >= 0.001f) return 1;
  // Outside every gizmo: only what the surface lets through is needed, so
  // the hit is shaded as a shadow ray sees it (no light gathered, nothing
  // spawned), and the rest of the pixel is the empty colour.
  KUtils::KaloInterface& sc = rc.getInterface();
  // Both are shared state of the ray being traced, so they are put back before returning.
  const std::uint32_t flags = rc.rayFlags;
  const ULONG mode = sc.mode;
  rc.rayFlags |= 0x8u;
  sc.mode = SCMODE_SHADOW;
  KaloIntersectionShader::shade(rc);
  const Color e = emptyOf(fx.emptyColor, rc);
  const KUtils::Color tr = rc.result.transparency;
  // Replaces the colour of the shadow pass, of which only the transparency counts. A transparency
  // of 0.25 leaves 0.75 of the empty colour; values above 1 clamp to none.
  rc.result.color = KUtils::Color(e.r * std::max(0.0f, 1.0f - tr.r), e.g * std::max(0.0f, 1.0f - tr.g),
                                  e.b * std::max(0.0f, 1.0f - tr.b));
  rc.rayFlags = flags;
  sc.mode = mode;
  if (fx.affectAlpha) rc.result.alpha.makeZero();
  return 0;
}

void SettingsObject::afterShade(KUtils::KaloContext& rc) {
  if (rc.rayDepth > 0 || !fx.fadeRendering) return;
  const float w = fx.weightAt(rc);
  if (w < 0.001f) return;
  KUtils::KaloShadeResult& r = rc.result;
  const KUtils::Color tr = r.transparency, alpha = r.alpha, raw = r.alphaTransparency;
  // The share of the pixel the surface covers, per channel. With w = 0.5, transparency 0.2, colour
  // 0.6 and empty colour 0.4, the blend is 0.3 + 0.8 * 0.4 * 0.5 = 0.46.
  const KUtils::Color k(std::max(0.0f, 1.0f - tr.r), std::max(0.0f, 1.0f - tr.g), std::max(0.0f, 1.0f - tr.b));
  const Color e = emptyOf(fx.emptyColor, rc);
  // The surface's own share of the pixel blends towards the empty colour;
  // what it lets through of the scene behind keeps its own fade.
  r.color = r.color * w + k * KUtils::Color(e.r, e.g, e.b) * (1.0f - w);
  r.transparency = tr;
  r.alpha = alpha;
  r.alphaTransparency = raw;
  if (fx.affectAlpha) r.alpha *= w;
}

void SkeletonAtmospheric::Shade(ShadeContext& sc, const Point3&, const Point3&, Color& c, Color& trans, BOOL isBG) {
  KUtils::KaloInterface* rc = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!rc || !fadeRendering || sc.mode == SCMODE_SHADOW) return;
  // Only camera rays that leave the scene are left to this: the hits are
  // the intersection shader's.
  if (rc->rayDepth > 0 || !(rc->rayFlags & 0x1)) return;
  // A foreground call on a ray that did hit something must not replace the blended surface colour.
  if (!isBG && rc->hitState == 1) return;
  // Zero transmission keeps whatever lies behind from adding to the empty colour.
  trans = Color(0.0f, 0.0f, 0.0f);
  c = emptyOf(emptyColor, *rc);
  if (affectAlpha) {
    rc->result.alpha.makeZero();
    rc->result.alphaTransparency.makeZero();
  }
}

}  // namespace KaloSphereFadeFx
