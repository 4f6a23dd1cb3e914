/*
 * Turns one shading point into a colour, or into a number read from a user attribute of the shaded
 * node. update copies the parameter block into a SamplerInfoParams record, and the evaluation
 * functions then work from that record without touching the block, so update has to run before
 * them. evalSamplerInfo picks a raw value by type, moves points and vectors into the chosen
 * coordinate system, then applies the multiplier or the colour remapping. The occlusion types
 * trace a ray of their own, and types 8 and 9 go through userAttributeId and userAttribute
 * instead.
 */
#include "samplerinfo.h"

#include <cmath>

#include "kalo/camera.h"
#include "kalo/core.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "kalo/shadeinstance.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "renderelement/elementparams.h"

namespace KaloSamplerInfo {

namespace {

// A zero-length vector comes back unchanged, which avoids a division by zero.
Point3 normalized(const Point3& v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0.0f ? Point3(v.x / l, v.y / l, v.z / l) : v;
}
float dot3(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 cross3(const Point3& a, const Point3& b) {
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// Reflects v about the plane of n, which must have unit length. With v = (0, 0, -1) and n = (0, 0,
// 1) the dot product is -1, so the result is (0, 0, 1).
Point3 mirror(const Point3& v, const Point3& n) { return normalized(v - n * (2.0f * dot3(v, n))); }

// System 3 (relative to a node) falls to world on purpose: evalSamplerInfo applies the node's
// inverse matrix afterwards, and that matrix expects world coordinates.
RefFrame frameOf(int coordSystem) {
  switch (coordSystem) {
    case 1: return REF_OBJECT;
    case 2: return REF_CAMERA;
    default: return REF_WORLD;
  }
}

// Types 6 and 7: the image position of the point at shutter open (6) or
// close (7) and how much of the way from the camera to it is blocked.
Point3 occlusion(const SamplerInfoParams& p, KUtils::KaloInterface* rc) {
  if (!rc || rc->hitState != 1) return Point3(0.0f, 0.0f, 0.0f);
  KUtils::KaloCore* core = rc->getCore();
  KUtils::KaloFrameData* frame = core ? core->getFrameData() : nullptr;
  // The frame's camera, else the sequence's, else the scene's own.
  KUtils::KaloCamera3* camera = core ? core->getFrameCamera() : nullptr;
  // The frame size is a divisor further down, so an empty frame has to leave here.
  if (!camera || !frame || frame->width <= 0 || frame->height <= 0) return Point3(0.0f, 0.0f, 0.0f);
  const float b = p.occlusionBias;
  // The point where it is at the shutter's opening (backward) or close
  // (forward): a moving object's point moves with it.
  auto* instance = rc->shadeInstance ? static_cast<KUtils::DefaultKaloShadeInstance*>(
                                           rc->shadeInstance->getInterface(KUtils::ids::kDefaultShadeInstance))
                                     : nullptr;
  if (!instance) return Point3(0.0f, 0.0f, 0.0f);
  const KUtils::Vector P =
      instance->getWorldPoint(*rc, p.type == kBackwardOcclusion ? KUtils::DefaultKaloShadeInstance::kShutterOpen
                                                                : KUtils::DefaultKaloShadeInstance::kShutterClose);
  double x = 0.0, y = 0.0;
  // The double-precision mapping is tried first and the float one is the fallback. If both fail
  // there is no image position to report and the result is black.
  if (!camera->mapPointToScreen(P, x, y)) {
    float fx = 0.0f, fy = 0.0f;
    if (!camera->mapToScreen(P, fx, fy)) return Point3(0.0f, 0.0f, 0.0f);
    x = fx;
    y = fy;
  }
  // Pixels become fractions of the image: x = 480 in a frame 1920 wide gives u = 0.25. Nothing is
  // clamped, so a point outside the image can give values below 0 or above 1.
  const float u = float(x / double(frame->width)), v = float(y / double(frame->height));
  const KUtils::Vector C = camera->position;
  const KUtils::Vector d = P - C;
  const double L = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
  // The part of the camera-to-point distance that is tested, ending one bias short so the surface
  // does not block itself. With L = 10 and b = 0.1, f is 0.99 and f * L is 9.9.
  const double f = L > 0.0 ? 1.0 - double(b) / L : 0.0;
  // A point no farther from the camera than the bias counts as unblocked. The negated test also
  // catches a NaN.
  if (!(f > 0.0)) return Point3(u, v, 0.0f);
  // From here on the spawned context is held and must reach releaseContext below, so do not add a
  // return in between.
  KUtils::KaloContext* ray = rc->newSpawnContext(0, KUtils::Color(1.0f), 8u, d);
  if (!ray) return Point3(u, v, 0.0f);
  const double origin[3] = {C.x, C.y, C.z};
  const KUtils::Vector dir = d * float(1.0 / L);
  const float time = p.type == kBackwardOcclusion ? 0.0f : 0.99999f;
  ray->setRay(0, KUtils::Color(1.0f), origin, dir, time, 0.0, f * L, nullptr, KUtils::Color(1.0f));
  auto& traced = ray->getInterface();
  float o = 0.0f;
  if (traced.traceAndShade()) {
    const KUtils::Color& a = traced.result.alpha;
    o = (a.r + a.g + a.b) * 0.33333334f;
    const double h[3] = {traced.hitPoint[0] - P.x, traced.hitPoint[1] - P.y, traced.hitPoint[2] - P.z};
    const float D = float(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    // Hits close to the point fade out instead of switching off abruptly: nothing within b, a
    // linear ramp from b to 2b, full strength beyond. With b = 0.1, a hit 0.15 away keeps (0.15 -
    // 0.1) / 0.1 = half. Squared distances are compared, so the root is taken just on the ramp.
    // With b = 0 neither branch can be entered, so the ramp never divides by zero.
    if (b * b > D)
      o = 0.0f;
    else if ((2.0f * b) * (2.0f * b) > D)
      o = o * (std::sqrt(D) - b) / (2.0f * b - b);
  }
  ray->releaseContext();
  return Point3(u, v, o);
}

}  // namespace

void declareSamplerParams(ParamBlockDesc2& d, bool withOcclusionBias) {
  // All 14 ids are taken even without the occlusion bias, whose spinner uses the last two (n + 12
  // and n + 13). The offsets of the other controls are therefore the same in both cases.
  const int n = KaloElements::takeControlIds(14);
  d.param<TYPE_INT>(kType, u"type", 0, 0).def(0).range(0, 9).ui(TYPE_INTLISTBOX, {n});
  d.param<TYPE_FLOAT>(kPointMultiplier, u"point_multiplier", 0, 0)
      .def(1.0f)
      .range(0.0f, 1e9f)
      .ui(TYPE_SPINNER, {n + 1, n + 2})
      .spinner(EDITTYPE_FLOAT, -1.0f);
  d.param<TYPE_FLOAT>(kRefractIOR, u"refract_ior", 0, 0)
      .def(1.6f)
      .range(0.0001f, 100.0f)
      .ui(TYPE_SPINNER, {n + 3, n + 4})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_INT>(kUVWChannel, u"uvw_channel", 0, 0)
      .def(1)
      .range(0, 99)
      .ui(TYPE_SPINNER, {n + 5, n + 6})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_INT>(kUVWMode, u"uvw_mode", 0, 0).def(0).range(0, 2).ui(TYPE_INTLISTBOX, {n + 7});
  d.param<TYPE_INT>(kCoordSystem, u"coord_system", 0, 0).def(0).range(0, 3).ui(TYPE_INTLISTBOX, {n + 8});
  d.param<TYPE_INODE>(kRelativeNode, u"relative_node", 0, 0).ui(TYPE_PICKNODEBUTTON, {n + 9});
  d.param<TYPE_INT>(kOutput, u"output", 0, 0).def(0).range(0, 1).ui(TYPE_INTLISTBOX, {n + 10});
  d.param<TYPE_STRING>(kUserAttribute, u"user_attribute", 0, 0).def(u"").ui(TYPE_EDITBOX, {n + 11});
  if (withOcclusionBias)
    d.param<TYPE_FLOAT>(kOcclusionBias, u"occlusion_bias", 0, 0)
        .def(0.1f)
        .range(0.0f, 1e9f)
        .ui(TYPE_SPINNER, {n + 12, n + 13})
        .spinner(EDITTYPE_UNIVERSE, -1.0f);
}

// Without a block, both the record and valid stay as they were.
void SamplerInfoParams::update(TimeValue t, IParamBlock2* block, Interval& valid, bool withOcclusionBias) {
  if (!block) return;
  // Values at time 0: animating them has no effect.
  type = block->GetInt(kType, 0);
  coordSystem = block->GetInt(kCoordSystem, 0);
  refractIOR = block->GetFloat(kRefractIOR, 0);
  output = block->GetInt(kOutput, 0);
  pointMultiplier = block->GetFloat(kPointMultiplier, 0);
  uvwChannel = block->GetInt(kUVWChannel, 0);
  uvwMode = block->GetInt(kUVWMode, 0);
  // The matrix is refreshed for system 3 alone. In other systems it may hold an older node's
  // transform, which does no harm because evalSamplerInfo reads it under the same condition.
  if (coordSystem == 3) {
    if (INode* node = block->GetINode(kRelativeNode, 0)) {
      // Unlike the settings above, the node is sampled at t, so a moving node is followed; the
      // call narrows valid to match. The inverse takes world coordinates into the node's space.
      relative = node->GetObjectTM(t, &valid).Inverse();
    } else {
      relative.IdentityMatrix();
    }
  }
  occlusionBias = withOcclusionBias ? block->GetFloat(kOcclusionBias, 0) : 0.0f;
  // Cleared first so that an empty name turns the lookup off. The cache may still hold the
  // previous name, but attributeText checks this flag before using it.
  hasUserAttribute = 0;
  const MCHAR* name = block->GetStr(kUserAttribute, t);
  if (name && *name) {
    attributes.init(name);
    hasUserAttribute = 1;
  }
}

float clampComponent(float c) { return c < 0.0f ? 0.0f : c > 1.0f ? 1.0f : c; }

// Keeps the fractional part: 1.25 gives 0.25 and -0.25 gives 0.75. Whole numbers differ by side,
// as 2 gives 0 while -1 gives 1.
float tileComponent(float c) {
  if (c > 1.0f) return c - std::floor(c);
  if (c < 0.0f) return 1.0f - (-c - std::floor(-c));
  return c;
}

// Applies Snell's law with unit V and N. The length of N x V is the sine of the incoming angle,
// and (N x V) x N is the part of V along the surface; ratio scales that part and cosine sets the
// part along N. Entering at sine 0.8 with eta 1.6 gives 0.8 / 1.6 = 0.5 and a cosine of -0.866.
// Leaving at the same sine gives 1.28, which has no refracted ray and so mirrors.
Point3 refractDirection(const Point3& V, const Point3& N, float eta) {
  if (eta < 1e-6f) return normalized(V);
  const Point3 C = cross3(N, V);
  float s = std::sqrt(dot3(C, C));
  const bool entering = dot3(V, N) < 0.0f;
  s = entering ? s / eta : s * eta;
  float cosine, ratio;
  if (s >= 1.0f) {
    if (!entering) return mirror(V, N);
    // Entering with eta below 1 can also push the sine to 1 or more. This case uses a fixed cosine
    // instead of mirroring, so the direction still passes through the surface.
    cosine = -0.31224993f;
    ratio = 1.0f / eta;
  } else {
    cosine = std::sqrt(std::fmax(0.0f, 1.0f - s * s));
    if (entering) cosine = -cosine;
    ratio = entering ? 1.0f / eta : eta;
  }
  return normalized(N * cosine + cross3(C, N) * ratio);
}

// The flags isPoint and isVector choose the conversion at the end. UVW and occlusion set neither,
// so their values skip coordinate system, multiplier and remapping. Types 8 and 9 yield black
// here.
AColor evalSamplerInfo(const SamplerInfoParams& p, ShadeContext& sc, const Point3& extra, KUtils::KaloInterface* rc) {
  Point3 r(0.0f, 0.0f, 0.0f);
  bool isPoint = false, isVector = false;
  switch (p.type) {
    case kPoint:
      r = sc.P();
      isPoint = true;
      break;
    case kNormal:
      r = sc.Normal();
      isVector = true;
      break;
    case kReflection:
      r = mirror(sc.V(), sc.Normal());
      isVector = true;
      break;
    case kRefraction:
      r = refractDirection(sc.V(), sc.Normal(), p.refractIOR);
      isVector = true;
      break;
    case kUVW: {
      r = sc.UVW(p.uvwChannel);
      float* c[3] = {&r.x, &r.y, &r.z};
      for (float* v : c) *v = p.uvwMode == 1 ? clampComponent(*v) : p.uvwMode == 2 ? tileComponent(*v) : *v;
      break;
    }
    case kBumpNormal:
      // Brings the world-space normal into the shading context's own space, because the shared
      // vector branch below converts from that space.
      r = sc.VectorFrom(extra, REF_WORLD);
      isVector = true;
      break;
    case kBackwardOcclusion:
    case kForwardOcclusion: r = occlusion(p, rc); break;
    default: break;
  }
  if (isPoint) {
    r = sc.PointTo(r, frameOf(p.coordSystem));
    // r is in world space by now. Points take the node's translation into account, while vectors
    // below use the rotation and scale alone.
    if (p.coordSystem == 3) r = p.relative.PointTransform(r);
    r = r * p.pointMultiplier;
  } else if (isVector) {
    r = sc.VectorTo(r, frameOf(p.coordSystem));
    if (p.coordSystem == 3) r = p.relative.VectorTransform(r);
    // Remaps components from -1..1 to 0..1 for viewing as a colour: -1 becomes 0, 0 becomes 0.5.
    if (p.output == 1) r = Point3(r.x * 0.5f + 0.5f, r.y * 0.5f + 0.5f, r.z * 0.5f + 0.5f);
  }
  return AColor(r.x, r.y, r.z, 1.0f);
}

namespace {
// Null stands for "no value" in each case: material editor, no attribute name, attribute not found
// or empty text. Both callers turn it into 0.
const char* attributeText(const SamplerInfoParams& p, ShadeContext& sc) {
  if (sc.InMtlEditor() || !p.hasUserAttribute) return nullptr;
  // The cache is the record's, and its lookups lock for themselves.
  const char* text = const_cast<KUtils::NodeAttrCache&>(p.attributes).findAttribVal(sc);
  return text && *text ? text : nullptr;
}
}  // namespace

float userAttribute(const SamplerInfoParams& p, ShadeContext& sc) {
  const char* text = attributeText(p, sc);
  return text ? KUtils::NodeAttrCache::parseFloatAttrib(text) : 0.0f;
}

int userAttributeId(const SamplerInfoParams& p, ShadeContext& sc) {
  const char* text = attributeText(p, sc);
  return text ? KUtils::NodeAttrCache::parseIntAttrib(text) : 0;
}

// Largely follows what evalSamplerInfo reads for a type, so a new type needs an entry here too.
// Ids not listed, such as kType, stay enabled.
bool controlEnabled(ParamID id, int type, int cs) {
  switch (id) {
    case kRefractIOR: return type == 3;
    case kOutput: return type == 1 || type == 2 || type == 3 || type == 5;
    case kPointMultiplier: return type == 0;
    case kUVWChannel:
    case kUVWMode: return type == 4;
    case kRelativeNode: return cs == 3 && type != 4 && type != 8 && type != 9;
    case kCoordSystem: return type != 4 && type != 6 && type != 7 && type != 8 && type != 9;
    case kOcclusionBias: return type == 6 || type == 7;
    case kUserAttribute: return type == 8 || type == 9;
    default: return true;
  }
}

}  // namespace KaloSamplerInfo
