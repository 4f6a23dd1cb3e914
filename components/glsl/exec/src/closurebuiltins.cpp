/*
 * Turns the closure structs a running shader passes in into closures of the hit point's list. The
 * slot functions and the max_callback functions differ only in the struct layout they name; both
 * end in addClosure or addHairClosure. There a StructReader picks members by index from the type
 * lists below, a ClosureArgs record is filled on top of baseArgs, and the material's pools make
 * the closure from it. A call without its record, data or a prepared thread, or with a full list,
 * adds nothing.
 */
#include <cmath>

#include "glslclosures/bsdflist.h"
#include "glslclosures/hairbsdf.h"
#include "glslclosures/hairsamplingtables.h"
#include "glslexec/hostcallbacks.h"
#include "kalo/context.h"
#include "kalo/hairshadedata.h"

namespace KUtils {

namespace {

namespace T = glsltype;
constexpr int kScalarI = T::Int;

// Member lists of the shaders' closure structs.
const int kDiffuse[] = {T::Vec3, T::Vec3, T::Float, T::Vec3};
// The order is the contract with addClosure, which reads by index: colour, normal, highlight and
// reflection glossiness, subdivisions, an integer that is not read, trace mode, transparency, soft
// terminator. Member 5 still has to be listed, since the members after it are found by their place
// in the struct.
const int kPhong[] = {T::Vec3, T::Vec3, T::Float, T::Float, kScalarI, kScalarI, kScalarI, T::Vec3, T::Float};
// Shared by Blinn, Ward, Cook-Torrance and GGX: colour, normal, two glossiness values,
// subdivisions, anisotropy, trace mode, transparency, soft terminator, anisotropy rotation,
// anisotropy axis.
const int kGlossy[] = {T::Vec3,  T::Vec3, T::Float, T::Float, kScalarI, T::Float,
                       kScalarI, T::Vec3, T::Float, T::Float, T::Vec3};
// Colour, normal, two floats and an integer handed to makeGlass as they are, then transparency.
const int kGlass[] = {T::Vec3, T::Vec3, T::Float, T::Float, kScalarI, T::Vec3};
// Colour, normal, transparency.
const int kMirror[] = {T::Vec3, T::Vec3, T::Vec3};
// Colour, transparency, the double-sided flag and an integer for makeLight. There is no normal
// here, so addClosure takes the one of the hit point.
const int kLight[] = {T::Vec3, T::Vec3, kScalarI, kScalarI};
// index of refraction, phase anisotropy, scatter radius, surface colour.
const int kSubsurface[] = {T::Float, T::Float, T::Vec3, T::Vec3};
// colour, direction, diffuse colour, transparency, primary colour (three
// scalars), (G1, G2), transmission colour, (G3, G4), secondary colour, the
// opaque-for-shadows and opaque-for-GI flags, simplify, irradiance, light
// multiplier, tangent.
const int kHair[] = {T::Vec3, T::Vec3, T::Vec3,  T::Vec3,  T::Float, T::Float, T::Float, T::Vec2, T::Vec3,
                     T::Vec2, T::Vec3, kScalarI, kScalarI, kScalarI, kScalarI, T::Float, T::Vec3};

// The matrix is stored by columns: v = (0, 0, 1) gives (m[6], m[7], m[8]). The length is not
// restored, so callers that need a unit vector scale the result themselves.
Vector toWorld(const float m[9], const Vector& v) {
  return Vector(m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                m[2] * v.x + m[5] * v.y + m[8] * v.z);
}

// The member must have at least three float components, which the Vec3 entries of the lists above
// do.
Color colorOf(const StructReader& s, int member) {
  return Color(s.getFloat(member, 0), s.getFloat(member, 1), s.getFloat(member, 2));
}
Vector vectorOf(const StructReader& s, int member) {
  return Vector(s.getFloat(member, 0), s.getFloat(member, 1), s.getFloat(member, 2));
}

// The record with every field a closure does not set at zero.
ClosureArgs baseArgs(KaloContext& rc, GLSLBSDFList* list) {
  ClosureArgs a;
  a.context = &rc;
  a.list = list;
  a.color = Color(0.0f);
  a.transparency = Color(0.0f);
  a.normal = Vector(0, 0, 0);
  // Subsurface keeps this zero and the zero normal, as its struct carries neither; the other
  // closures overwrite both.
  a.doubleSided = 0;
  a.highlightGlossiness = a.reflectionGlossiness = 0.0f;
  a.anisotropy = a.anisotropyRotation = a.softTerminator = 0.0f;
  a.subdivisions = 0;
  a.traceMode = 0;
  a.tangentProvider = nullptr;
  a.anisotropyAxis = Vector(0, 0, 0);
  a.gamma = 0.0f;
  return a;
}

}  // namespace

namespace builtins {

// Reads one struct of the given kind and adds its closure to the list in rec->target. The type
// list and count given to the StructReader must match the shader's struct member for member, or
// later members are read from wrong offsets.
void addClosure(ShaderClosure kind, const void* data, StructLayout layout, ShaderCallRecord* rec) {
  if (!rec || !rec->context || !rec->material || !rec->target || !data) return;
  KaloContext& rc = *rec->context;
  GLSLBSDFPools& pools = rec->material->getPools();
  const int thread = rc.getThreadIndex();
  // The pools are set up for a fixed number of threads, so a thread index outside that range adds
  // no closure.
  if (!pools.active() || thread < 0 || thread >= pools.threadCount()) return;
  auto* list = static_cast<GLSLBSDFList*>(rec->target);
  // Closures beyond the limit are dropped without a message, so the ones a shader adds first are
  // the ones that stay.
  if (list->getClosureCount() >= kMaxShaderClosures) return;
  const float* nm = rec->material->camToWorldNormalMatrix;
  ClosureArgs a = baseArgs(rc, list);
  // Shader normals arrive in camera space. They are rotated to world space and scaled back to unit
  // length, as the matrix may carry scale: a rotated (0, 0, 2) becomes (0, 0, 1).
  auto normalFrom = [&](const StructReader& s, int member) {
    const Vector w = toWorld(nm, vectorOf(s, member));
    return w * (1.0f / w.length());
  };
  switch (kind) {
    case ShaderClosure::Diffuse: {
      const StructReader s(data, kDiffuse, 4, layout);
      a.color = colorOf(s, 0);
      a.normal = normalFrom(s, 1);
      a.transparency = colorOf(s, 3);
      a.doubleSided = 1;
      pools.makeDiffuse(a, s.getFloat(2));
      return;
    }
    case ShaderClosure::Phong: {
      const StructReader s(data, kPhong, 9, layout);
      a.color = colorOf(s, 0);
      a.normal = normalFrom(s, 1);
      a.highlightGlossiness = s.getFloat(2);
      a.reflectionGlossiness = s.getFloat(3);
      a.subdivisions = s.getInt(4);
      a.traceMode = s.getInt(6);
      a.transparency = colorOf(s, 7);
      a.softTerminator = s.getFloat(8);
      a.doubleSided = 1;
      a.gamma = 2.0f;
      pools.makePhong(a);
      return;
    }
    case ShaderClosure::Blinn:
    case ShaderClosure::Ward:
    case ShaderClosure::CookTorrance:
    case ShaderClosure::GGX: {
      const StructReader s(data, kGlossy, 11, layout);
      a.color = colorOf(s, 0);
      a.normal = normalFrom(s, 1);
      a.highlightGlossiness = s.getFloat(2);
      a.reflectionGlossiness = s.getFloat(3);
      a.subdivisions = s.getInt(4);
      a.anisotropy = s.getFloat(5);
      a.traceMode = s.getInt(6);
      a.transparency = colorOf(s, 7);
      a.softTerminator = s.getFloat(8);
      a.anisotropyRotation = s.getFloat(9);
      const Vector axis = vectorOf(s, 10);
      // A zero axis means that none was given and stays at the zero of baseArgs. Any other is
      // rotated like a normal but keeps its length.
      if (dot(axis, axis) != 0.0f) a.anisotropyAxis = toWorld(nm, axis);
      a.doubleSided = 1;
      a.gamma = 2.0f;
      // The four kinds share the struct and the whole record; just the maker differs.
      if (kind == ShaderClosure::Blinn)
        pools.makeBlinn(a);
      else if (kind == ShaderClosure::Ward)
        pools.makeWard(a);
      else if (kind == ShaderClosure::CookTorrance)
        pools.makeCookTorrance(a);
      else
        pools.makeGGX(a);
      return;
    }
    case ShaderClosure::Glass: {
      const StructReader s(data, kGlass, 6, layout);
      a.color = colorOf(s, 0);
      a.normal = normalFrom(s, 1);
      a.transparency = colorOf(s, 5);
      a.doubleSided = 1;
      pools.makeGlass(a, s.getFloat(2), s.getFloat(3), s.getInt(4));
      return;
    }
    case ShaderClosure::Mirror: {
      const StructReader s(data, kMirror, 3, layout);
      a.color = colorOf(s, 0);
      a.normal = normalFrom(s, 1);
      a.transparency = colorOf(s, 2);
      a.doubleSided = 1;
      pools.makeMirror(a);
      return;
    }
    case ShaderClosure::Light: {
      const StructReader s(data, kLight, 4, layout);
      a.color = colorOf(s, 0);
      a.transparency = colorOf(s, 1);
      // The context's normal is used as it is, with no camera-to-world step.
      a.normal = rc.normal;
      a.doubleSided = s.getInt(2);
      pools.makeLight(a, s.getInt(3));
      return;
    }
    case ShaderClosure::Subsurface: {
      const StructReader s(data, kSubsurface, 4, layout);
      // At |g| = 1 the phase function is a delta and the reduced
      // coefficients divide by 1 - g; NaN takes the lower bound.
      const float g = std::fmin(0.99f, std::fmax(-0.99f, s.getFloat(1)));
      // Handed over by address, so both must stay alive until makeSSS returns.
      const Color radius = colorOf(s, 2), color = colorOf(s, 3);
      pools.makeSSS(a, s.getFloat(0), g, &radius, &color);
      return;
    }
  }
}

// Builds three records from one 17-member struct: the general closure arguments, the lobe
// parameters and the colours with the tangent. The checks up front are those of addClosure and
// have to be kept in step with them.
void addHairClosure(const void* data, StructLayout layout, ShaderCallRecord* rec) {
  if (!rec || !rec->context || !rec->material || !rec->target || !data) return;
  KaloContext& rc = *rec->context;
  GLSLBSDFPools& pools = rec->material->getPools();
  const int thread = rc.getThreadIndex();
  if (!pools.active() || thread < 0 || thread >= pools.threadCount()) return;
  auto* list = static_cast<GLSLBSDFList*>(rec->target);
  if (list->getClosureCount() >= kMaxShaderClosures) return;
  const StructReader s(data, kHair, 17, layout);
  ClosureArgs a = baseArgs(rc, list);
  a.color = colorOf(s, 0);
  const Vector n = toWorld(rec->material->camToWorldNormalMatrix, vectorOf(s, 1));
  a.normal = n * (1.0f / n.length());
  a.doubleSided = 1;
  // These values are fixed for hair; its struct has no members for them. The lobes' own glossiness
  // goes through GLSLHairParams below.
  a.highlightGlossiness = a.reflectionGlossiness = 0.8f;
  a.softTerminator = 0.001f;
  a.subdivisions = 8;
  a.traceMode = 1;
  a.tangentProvider = rec->material->hairQuery();
  a.gamma = 2.0f;

  GLSLHairParams h;
  h.colorMult = colorOf(s, 0);
  h.primary = Color(s.getFloat(4), s.getFloat(5), s.getFloat(6));
  const Color secondary = colorOf(s, 10);
  // A -1 in one channel is enough to mark the secondary colour as not given, so (-1, 0, 0) counts
  // as well. The colour is then zeroed, to keep the marker out of the shading, and
  // secondaryFromTransmission tells the closure to use the transmission colour.
  const bool fromTransmission = secondary.r == -1.0f || secondary.g == -1.0f || secondary.b == -1.0f;
  h.secondary = fromTransmission ? Color(0.0f) : secondary;
  h.transmission = colorOf(s, 8);
  // G1 and G2 come from member 7, G3 and G4 from member 9. The cap keeps each below 1: an input of
  // 1.0 becomes 0.999, and a NaN does too, since fmin returns its other operand.
  const float g[4] = {s.getFloat(7, 0), s.getFloat(7, 1), s.getFloat(9, 0), s.getFloat(9, 1)};
  for (int i = 0; i < 4; ++i) h.glossiness[i] = std::fmin(g[i], 0.999f);
  h.simplify = s.getInt(13);
  h.useIrradiance = s.getInt(14);
  h.secondaryFromTransmission = fromTransmission ? 1 : 0;
  h.lightMult = s.getFloat(15);

  GLSLHairColors c;
  c.diffuse = colorOf(s, 2);
  c.transparency = colorOf(s, 3);
  // Opaque for GI rays (0x10) or for shadow rays (8, unless 0x1000000).
  const std::uint32_t flags = rc.rayFlags;
  // With the shadow flag set, ray flags 0x8 clear the transparency and 0x1000008 keep it. The GI
  // test ignores 0x1000000, so 0x1000010 with the GI flag set still clears it.
  if ((s.getInt(12) != 0 && (flags & 0x10)) || (s.getInt(11) != 0 && (flags & 8) && !(flags & 0x1000000)))
    c.transparency = Color(0.0f);
  const Vector t = vectorOf(s, 16);
  if (t.x != 0.0f && t.y != 0.0f && t.z != 0.0f) {
    c.tangent = t;
  } else if (PluginInterface* i = rc.shadeData ? rc.shadeData->getInterface(ids::kHairCommonShadeData) : nullptr) {
    // Without a tangent from the shader, the hair object's own direction at this point is next in
    // line. A missing shade data object or interface leads on to the branch below.
    HairShadingRecord record;
    static_cast<KaloHairCommonShadeData*>(i)->getHairShadingRecord(rc, record);
    c.tangent = record.direction;
  } else {
    // Last resort: the part of the z axis that is perpendicular to the normal. For (0.6, 0, 0.8),
    // d is (-0.48, 0, 0.36) with length 0.6, so the tangent is (-0.8, 0, 0.6).
    const Vector& sn = rc.normal;
    const Vector d(-sn.x * sn.z, -sn.y * sn.z, sn.x * sn.x + sn.y * sn.y);
    const float l = d.length();
    // A normal along z leaves d with no length, so a fixed vector replaces the division by zero.
    c.tangent = l < 1e-6f ? Vector(0.0f, 0.0f, 1.0f) : d * (1.0f / l);
  }
  pools.makeHair(a, c, h);
}

}  // namespace builtins

// This and the slots below stay outside the unnamed namespace because hostcallbacks.cpp declares
// them by hand and stores their addresses; a changed name or signature must be changed there too.
void hairSlot(const void* args, ShaderCallRecord* rec) { builtins::addHairClosure(args, StructLayout::Machine, rec); }

// The slot forms read the machine layout.
#define KALO_CLOSURE_SLOT(name, kind)                                            \
  void name(const void* args, ShaderCallRecord* rec) {                           \
    builtins::addClosure(ShaderClosure::kind, args, StructLayout::Machine, rec); \
  }
// A new closure kind needs a case in addClosure, a line here, a declaration and table entry in
// hostcallbacks.cpp, and a native line below.
KALO_CLOSURE_SLOT(diffuseSlot, Diffuse)
KALO_CLOSURE_SLOT(phongSlot, Phong)
KALO_CLOSURE_SLOT(blinnSlot, Blinn)
KALO_CLOSURE_SLOT(wardSlot, Ward)
KALO_CLOSURE_SLOT(glassSlot, Glass)
KALO_CLOSURE_SLOT(mirrorSlot, Mirror)
KALO_CLOSURE_SLOT(lightSlot, Light)
KALO_CLOSURE_SLOT(cookTorranceSlot, CookTorrance)
KALO_CLOSURE_SLOT(ggxSlot, GGX)
KALO_CLOSURE_SLOT(subsurfaceSlot, Subsurface)
#undef KALO_CLOSURE_SLOT

}  // namespace KUtils

// Same bodies for callers whose structs have the native layout. Passing a struct of the other
// layout would shift the members wherever the two pad differently.
#define KALO_CLOSURE_NATIVE(name, kind)                                                                 \
  void name(const void* args, KUtils::ShaderCallRecord* rec) {                                          \
    KUtils::builtins::addClosure(KUtils::ShaderClosure::kind, args, KUtils::StructLayout::Native, rec); \
  }
KALO_CLOSURE_NATIVE(max_callback_brdf_kl_diffuse, Diffuse)
KALO_CLOSURE_NATIVE(max_callback_brdf_kl_phong, Phong)
KALO_CLOSURE_NATIVE(max_callback_brdf_kl_blinn, Blinn)
KALO_CLOSURE_NATIVE(max_callback_brdf_kl_ward, Ward)
KALO_CLOSURE_NATIVE(max_callback_brdf_kl_glass, Glass)
KALO_CLOSURE_NATIVE(max_callback_brdf_kl_mirror, Mirror)
KALO_CLOSURE_NATIVE(max_callback_brdf_kl_light, Light)
KALO_CLOSURE_NATIVE(max_callback_brdf_kl_cooktorrance, CookTorrance)
KALO_CLOSURE_NATIVE(max_callback_brdf_kl_ggx, GGX)
KALO_CLOSURE_NATIVE(max_callback_brdf_kl_sss, Subsurface)
#undef KALO_CLOSURE_NATIVE

void max_callback_brdf_kl_hair(const void* args, KUtils::ShaderCallRecord* rec) {
  KUtils::builtins::addHairClosure(args, KUtils::StructLayout::Native, rec);
}
