// Light descriptors: a light node's state at the frame's time and its
// frames, and the light a point, spot or directional state gives a point.
#include "max/shading/lightdesc.h"

#include <algorithm>
#include <cmath>

#include "max/scene/inode.h"
#include "max/shading/shadecontext.h"

namespace {
constexpr float kDegToRad = 0.017453292f;

// 1 inside the hot part of the beam, 0 beyond the fall-off, a smooth step
// between (x and the bounds in one measure across the beam).
float beam(float x, float hot, float fall) {
  if (x <= hot) return 1.0f;
  if (x >= fall) return 0.0f;
  const float k = (fall - x) / (fall - hot);
  return k * k * (3.0f - 2.0f * k);
}

// Far attenuation falls from 1 at its start to 0 at its end; near
// attenuation rises from 0 at its start to 1 at its end.
float attenuation(const LightState& ls, float d) {
  float a = 1.0f;
  if (ls.useAtten) {
    if (d >= ls.attenEnd) return 0.0f;
    if (d > ls.attenStart) a *= (ls.attenEnd - d) / (ls.attenEnd - ls.attenStart);
  }
  if (ls.useNearAtten) {
    if (d <= ls.nearAttenStart) return 0.0f;
    if (d < ls.nearAttenEnd) a *= (d - ls.nearAttenStart) / (ls.nearAttenEnd - ls.nearAttenStart);
  }
  if (ls.decayType != DECAY_NONE && ls.decayRadius > 0.0f && d > ls.decayRadius) {
    const float r = ls.decayRadius / d;
    a *= ls.decayType == DECAY_INVSQ ? r * r : r;
  }
  return a;
}
}  // namespace

BOOL LightDesc::Illuminate(ShadeContext&, Point3&, Color& color, Point3& dir, float& dot_nl, float& diffuseCoef) {
  color.Black();
  dir = Point3(0.0f, 0.0f, 0.0f);
  dot_nl = diffuseCoef = 0.0f;
  return FALSE;
}

ObjLightDesc::ObjLightDesc(INode* n) : inode(n) {}
ObjLightDesc::~ObjLightDesc() = default;

ExclList* ObjLightDesc::GetExclList() {
  Object* obj = inode ? inode->GetObjectRef() : nullptr;
  auto* light = obj ? dynamic_cast<LightObject*>(obj->FindBaseObject()) : nullptr;
  return light ? light->GetExclList() : nullptr;
}

int ObjLightDesc::Update(TimeValue t, const RendContext& rc, RenderGlobalContext*, BOOL, BOOL) {
  if (!inode) return 0;
  auto* light = dynamic_cast<LightObject*>(inode->EvalWorldState(t).obj);
  if (!light) return 0;
  lightToWorld = inode->GetObjTMAfterWSM(t);
  worldToLight = lightToWorld.Inverse();
  ls.tm = lightToWorld;
  Interval valid = FOREVER;
  if (light->EvalLightState(t, valid, &ls) != REF_SUCCEED) return 0;
  ls.tm = lightToWorld;
  ls.color = ls.color * rc.GlobalLightLevel();
  const float sx = lightToWorld.GetRow(0).Length(), sy = lightToWorld.GetRow(1).Length(),
              sz = lightToWorld.GetRow(2).Length();
  uniformScale = std::fabs(sx - sy) <= 1e-5f * sx && std::fabs(sx - sz) <= 1e-5f * sx;
  affectDiffuse = ls.affectDiffuse;
  affectSpecular = ls.affectSpecular;
  ambientOnly = ls.ambientOnly;
  extra = ls.extra;
  // Until the renderer gives its camera, camera space is the world.
  lightToCam = lightToWorld;
  camToLight = worldToLight;
  lightPos = lightToWorld.GetTrans();
  return 1;
}

int ObjLightDesc::UpdateViewDepParams(const Matrix3& worldToCam) {
  lightToCam = lightToWorld * worldToCam;
  camToLight = lightToCam.Inverse();
  lightPos = lightToCam.GetTrans();
  return 1;
}

BOOL ObjLightDesc::Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                              float& diffuseCoef) {
  const BOOL lit = IlluminateFromState(*this, sc.P(), normal, color, dir, dot_nl);
  diffuseCoef = lit ? dot_nl : 0.0f;
  return lit;
}

BOOL IlluminateFromState(const ObjLightDesc& desc, const Point3& p, const Point3& normal, Color& color, Point3& dir,
                         float& dot_nl) {
  const LightState& ls = desc.ls;
  color.Black();
  dot_nl = 0.0f;
  dir = Point3(0.0f, 0.0f, 0.0f);
  if (!ls.on) return FALSE;
  if (ls.type == AMBIENT_LGT) {
    color = ls.color * ls.intens;
    dir = normal;
    dot_nl = 1.0f;
    return TRUE;
  }
  // The point in the light's frame: the light shines down its -Z.
  const Point3 pl = desc.camToLight.PointTransform(p);
  float d = 0.0f, a = 1.0f;
  if (ls.type == DIRECT_LGT) {
    dir = desc.lightToCam.VectorTransform(Point3(0.0f, 0.0f, 1.0f)).Normalize();
    d = -pl.z;
    if (d <= 0.0f) return FALSE;  // behind the light's plane
    if (!ls.overshoot) {
      // Radii across the beam; a rectangle is `aspect` times as wide as high.
      const float hot = ls.hotsize, fall = std::max(ls.fallsize, ls.hotsize);
      const float x = ls.shape == RECT_LIGHT ? std::max(std::fabs(pl.x), std::fabs(pl.y) * ls.aspect)
                                             : std::sqrt(pl.x * pl.x + pl.y * pl.y);
      a = fall > hot ? beam(x, hot, fall) : (x <= fall ? 1.0f : 0.0f);
    }
  } else {
    const Point3 L = desc.lightPos - p;
    d = L.Length();
    if (d <= 0.0f) return FALSE;
    dir = L / d;
    if (ls.type == SPOT_LGT && !ls.overshoot) {
      if (pl.z >= 0.0f) return FALSE;  // behind the spot
      const float hot = std::tan(0.5f * ls.hotsize * kDegToRad);
      const float fall = std::tan(0.5f * std::max(ls.fallsize, ls.hotsize) * kDegToRad);
      // Tangents of the angle off the axis, so that a rectangle's sides
      // are straight.
      const float x = ls.shape == RECT_LIGHT ? std::max(std::fabs(pl.x), std::fabs(pl.y) * ls.aspect) / -pl.z
                                             : std::sqrt(pl.x * pl.x + pl.y * pl.y) / -pl.z;
      a = fall > hot ? beam(x, hot, fall) : (x <= fall ? 1.0f : 0.0f);
    }
  }
  a *= attenuation(ls, d);
  if (a <= 0.0f) return FALSE;
  dot_nl = DotProd(normal, dir);
  if (dot_nl <= 0.0f && !ls.ambientOnly) return FALSE;
  color = ls.color * (ls.intens * a);
  return TRUE;
}
