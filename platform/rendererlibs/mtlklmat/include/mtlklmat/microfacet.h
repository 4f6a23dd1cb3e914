// The material library's glossy lobes, from the physics of rough surfaces:
// the GGX (Trowbridge-Reitz) distribution of microfacet normals, Smith's
// height-correlated shadowing and masking, and Fresnel's reflectance, for a
// conductor-like tinted reflection and for a dielectric that reflects and
// refracts. Mirror-smooth lobes are the limit of a vanishing roughness and
// are sampled as delta directions.
//
// Every direction is in the lobe's local frame, the surface normal along +z,
// and points away from the surface: v towards the viewer (v.z > 0 always:
// the caller turns the frame to face the ray), l towards the light or the
// sampled ray. A lobe's value is the BSDF times |l.z| per steradian, so that
// a sampled direction carries value / pdf; the material turns these into
// the core's units.
#pragma once

#include "kutils/color.h"
#include "kutils/vector.h"

namespace KLmatLobes {

using KUtils::Color;
using KUtils::Vector;

// Below this GGX alpha a lobe is taken as mirror-smooth: its distribution is
// too narrow for a float to hold its peak and its samples' ratios.
constexpr float kSmoothAlpha = 1e-3f;

// A material's glossiness in [0, 1] (0 rough, 1 mirror-smooth; outside or
// NaN taken at the nearest end) as GGX alpha: (1 - glossiness)^2, the
// square making the perceived roughness move evenly with the slider.
float alphaOfGlossiness(float glossiness);
inline bool isSmooth(float alpha) { return !(alpha >= kSmoothAlpha); }

// The distribution of normals, per steradian of h (0 below the surface).
float ggxD(const Vector& h, float alpha);
// Smith's Lambda for a direction (by |w.z|: the surface as seen from either
// side), and the masking of one direction 1 / (1 + Lambda).
float smithLambda(const Vector& w, float alpha);
float smithG1(const Vector& w, float alpha);
// The joint shadowing and masking of two directions, height-correlated.
float smithG2(const Vector& v, const Vector& l, float alpha);

// Unpolarised Fresnel reflectance of a dielectric boundary for the cosine
// of the incident angle on the incident side and eta = n(other side) /
// n(incident side); 1 past the critical angle.
float dielectricFresnel(float cosIncident, float eta);
// Schlick's reflectance of a tinted conductor of normal-incidence colour f0.
Color schlickFresnel(const Color& f0, float cosIncident);

// A normal drawn from the distribution of normals visible from v (v.z > 0)
// for two uniform numbers in [0, 1).
Vector sampleVisibleNormal(const Vector& v, float alpha, float u1, float u2);

// What a lobe's sampling gave: the direction, value / pdf (already the
// colour a traced ray carries), the pdf per steradian (0 for a delta
// direction) and whether it went through the surface.
struct Sample {
  Vector l{0, 0, 1};
  Color weight{0.0f, 0.0f, 0.0f};
  float pdf = 0.0f;
  bool delta = false;
  bool transmitted = false;
  bool valid = false;
};

// A glossy reflection: tinted (the tint as it stands), a conductor
// (Schlick of the tint as f0) or a dielectric coat (the tint times the
// dielectric's reflectance of index eta).
struct GlossyReflection {
  enum class Fresnel { tint, conductor, dielectric };
  Color tint{1.0f, 1.0f, 1.0f};
  float alpha = 0.1f;
  float eta = 1.5f;
  Fresnel fresnel = Fresnel::tint;

  Color fresnelAt(float cosVH) const;
  Color value(const Vector& v, const Vector& l) const;
  float pdf(const Vector& v, const Vector& l) const;
  Sample sample(const Vector& v, float u1, float u2) const;
};

// A dielectric boundary of relative index eta (inside over outside as seen
// from v: 1 / ior from within) that reflects and refracts, the refracted
// light tinted. Energy is counted as light crossing the boundary, without
// the radiance's eta^2 compression: on a closed object's way in and out it
// cancels, and so the lobe's albedo is never above 1.
struct Dielectric {
  Color tint{1.0f, 1.0f, 1.0f};
  float alpha = 0.1f;
  float eta = 1.5f;

  Color value(const Vector& v, const Vector& l) const;
  float pdf(const Vector& v, const Vector& l) const;
  // u3 picks reflection or refraction in proportion to the reflectance.
  Sample sample(const Vector& v, float u1, float u2, float u3) const;
};

// The share of light a dielectric coat of (alpha, eta) reflects at most
// for a view of cosine mu, the mean of its Fresnel reflectance over the
// visible normals, tabled once per coat: what is left for the base below
// it is 1 minus this, so that coat and base never reflect more than came in.
class CoatReflectance {
 public:
  static constexpr int kSize = 33;
  void build(float alpha, float eta);
  float at(float mu) const;

 private:
  float table[kSize] = {};
};

}  // namespace KLmatLobes
