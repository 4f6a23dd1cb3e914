// Glossy reflection lobes shared by the materials' BSDFs: a Beckmann lobe
// with a Cook-Torrance term, the generalized Trowbridge-Reitz family with
// Smith masking (plain, and mixed with uniform hemisphere sampling), and a
// glossy lobe made by pulling a half vector toward the normal.
//
// Conventions: the incoming direction i points toward the surface, the
// outgoing direction o away from it. F is the local-to-world frame (tangent,
// bitangent, normal as columns), W the world-to-local one. Densities are 2*pi
// times the density per unit solid angle (the uniform hemisphere has density
// 1); values are 2*pi times the reflectance times cos_o, without Fresnel or
// colour. Random numbers are in [0, 1).
#pragma once

#include "kutils/matrix.h"
#include "kutils/vector.h"

namespace KUtils {

// Distribution kinds of the generalized Trowbridge-Reitz family; any other
// value behaves as GGX.
enum MicrofacetKind { microfacetGTR1 = 0, microfacetGGX = 1, microfacetGTR = 2 };

// Beckmann lobe; a is the square of the slope roughness.
Vector& sampleBeckmannNormal(Vector& out, float u1, float u2, float a, const Vector& i, const Matrix& F, float* pdf);
float beckmannLobeValue(const Vector& o, float a, const Vector& N, const Vector& i, const Matrix& W);
float beckmannGlossyTerm(const Vector& o, float a, const Vector& N, const Vector& i, const Matrix& W, const Matrix& F);

// The distribution D of the family at c = cos(theta_h); roughness alpha is
// squared here. Integrates to 1 against c over the hemisphere.
float gtrDistribution(float c, float alpha, int kind, float gamma);

// Smith masking G1 of direction w for microfacet normal m around normal N.
float microfacetMasking(const Vector& w, const Vector& m, const Vector& N, float alpha, float gamma, int ggxMasking);

float evalMicrofacetBRDF(const Vector& i, const Vector& o, float alpha, int kind, float gamma, const Vector& N,
                         const Matrix& F, const Matrix& W, float* pdf, int ggxMasking);
// As evalMicrofacetBRDF, with the density mixed with the uniform hemisphere
// in proportion alpha.
float evalMicrofacetLobe(const Vector& i, const Vector& o, float alpha, int kind, float gamma, const Vector& N,
                         const Matrix& F, const Matrix& W, float* pdf, int ggxMasking);

Vector& sampleMicrofacetBRDF(Vector& out, float u1, float u2, float alpha, int kind, float gamma, const Vector& i,
                             const Matrix& F, float* pdf, float* weight, int ggxMasking);
// Picks the uniform hemisphere with probability alpha, else the lobe.
Vector& sampleMicrofacetLobe(Vector& out, float u1, float u2, float alpha, int kind, float gamma, const Vector& i,
                             const Matrix& F, float* pdf, float* weight, int ggxMasking, const Matrix& W);

float microfacetBRDFPdf(const Vector& o, float alpha, int kind, float gamma, const Vector& N, const Vector& i);
float evalMicrofacetDistribution(const Vector& o, float alpha, int kind, float gamma, const Vector& N, const Vector& i);

// Glossiness 0 gives a cosine-distributed reflection, 1 the mirror direction.
Vector& sampleGlossyReflection(Vector& out, float u1, float u2, float glossiness, const Vector& i, const Matrix& F,
                               float* pdf, const Matrix& W);
float glossyReflectionPdf(const Vector& d, float glossiness, const Vector& i, const Matrix& W);

}  // namespace KUtils
