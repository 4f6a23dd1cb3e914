// The physical camera's rays: the thin lens with its distortion, tilt,
// shift, aperture and vignetting in camera space, and the pixel rays in
// world space with their derivatives, alone or in bunches.
#include <cmath>
#include <cstring>

#include "kalo/render.h"
#include "physcamera/physicalcamera.h"

namespace KUtils {

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

}  // namespace

// Divided by Q, the equation becomes t³ + z t - z = 0 with z = 1 / Q, solved by Cardano's formula.
// D tells the cases apart: below 0 there are three real roots, otherwise the second part computes
// one.
double PhysicalCameraSampler::solveDistortionCubic(double Q) {
  const double z = 1.0 / Q;
  const double h = z / 2.0, third = z / 3.0;
  const double D = h * h + third * third * third;
  if (D < 0.0) {
    // Trigonometric form of the three roots, of which the smallest positive one is kept. Q = -0.1
    // gives z = -10 and roots of about 2.42, -3.58 and 1.15, so 1.15 is returned.
    const double phi = std::acos(h / std::sqrt(-(third * third * third)));
    const double scale = 2.0 * std::sqrt(-third);
    const double offsets[3] = {0.0, double(6.2831855f), double(12.566371f)};
    double best = 1e18;
    for (double o : offsets) {
      double t = scale * std::cos((phi + o) / 3.0);
      if (!(t > 0.0) || t > 1e18) t = 1e18;
      if (t < best) best = t;
    }
    return best;
  }
  // The square root takes the sign of h, so the two terms add and no digits cancel. Q = 1 gives w
  // = 1.036, A = 1.012 and t = 0.682. For Q = -1 the root is -1.325, which makeRay() turns into an
  // invalid ray.
  const double w = z >= 0.0 ? h + std::sqrt(D) : h - std::sqrt(D);
  const double A = std::cbrt(w);
  return A == 0.0 ? A : A - third / A;
}

bool PhysicalCameraSampler::sampleAperture(const PhysicalCameraParams& P, double xs, double ys, float u, float v,
                                           bool vignette, Color* weight, float& lensX, float& lensY) const {
  // The exponent on u, 1 without bias. A positive bias pushes points to the rim, a negative one to
  // the centre: for u = 0.25 the radius is 0.5 without bias, 0.707 at bias 1 (exponent 0.5) and
  // 0.25 at bias -1 (exponent 2).
  const float b = P.centerBias > 0.0f ? 1.0f / (P.centerBias + 1.0f) : 1.0f - P.centerBias;
  const float sx = float(xs * screenM), sy = float(ys * screenM);
  const float o = P.opticalVignetting;
  // The retries' draws: a 48-bit generator seeded from the sample itself,
  // so that the search needs no state outside the call.
  std::uint64_t state = ((bitsOf(double(v)) << 26) | (bitsOf(double(v)) >> 38)) ^ bitsOf(double(u));
  float lx = 0.0f, ly = 0.0f, intensity = 1.0f;
  Color colour(1.0f);
  bool accepted = false;
  for (int rejected = 0;;) {
    if (P.apertureSampler) {
      P.apertureSampler->sample(sx, sy, u, v, lx, ly, intensity, colour);
    } else {
      // (u to the power 1 is u: the common case skips the power.)
      const float r = std::sqrt(b == 1.0f ? u : std::pow(u, b));
      if (P.bladeCount == 0) {
        const double a = kTwoPi * double(v);
        lx = float(r * std::cos(a));
        ly = float(r * std::sin(a));
      } else {
        const int n = P.bladeCount;
        // v picks a blade and a place along its edge, and r scales that edge point towards the
        // centre. With 6 blades, v = 0.25 and no rotation, s = 1.5: the middle of the edge between
        // the corners at 60 and 120 degrees.
        const float s = v * float(n);
        const float k = std::floor(s), g = s - k;
        const double a0 = kTwoPi * k / n + P.bladeRotation, a1 = kTwoPi * (k + 1.0f) / n + P.bladeRotation;
        lx = float(r * ((1.0f - g) * std::cos(a0) + g * std::cos(a1)));
        ly = float(r * ((1.0f - g) * std::sin(a0) + g * std::sin(a1)));
      }
    }
    const float a = P.anisotropy;
    // One axis is stretched by the factor the other shrinks by, so the opening keeps its area: 0.5
    // doubles x and halves y, -0.5 the reverse.
    if (a > 0.0f) {
      lx *= 1.0f / (1.0f - a);
      ly *= 1.0f - a;
    } else {
      lx *= 1.0f + a;
      ly *= 1.0f / (1.0f + a);
    }
    if (!vignette || !(std::fabs(o) > 1e-6f)) {
      accepted = true;
      break;
    }
    // The lens point must also lie in a unit disc whose centre moves with the screen position. At
    // the image centre the two discs coincide; towards the edges the overlap narrows to a lens
    // shape.
    const float dx = sx * o - lx, dy = sy * o - ly;
    if (!(dx * dx + dy * dy > 1.0f)) {
      accepted = true;
      break;
    }
    // The limit bounds the time spent where little or nothing of the opening is left. The lens
    // point of the last try is still returned, with weight 0.
    if (++rejected == 32) break;
    state = (state * 25214903917ull + 11) & ((1ull << 48) - 1);
    // The top 30 of the 48 state bits, scaled by 2^-30. Equal (u, v) give equal redraws, so a
    // pixel's neighbouring rays walk through the same candidates.
    u = float(double(state >> 18) * (1.0 / 1073741824.0));
    state = (state * 25214903917ull + 11) & ((1ull << 48) - 1);
    v = float(double(state >> 18) * (1.0 / 1073741824.0));
  }
  if (weight) {
    if (!accepted)
      *weight = Color(0.0f);
    else if (P.apertureSampler)
      *weight = *weight * (colour * intensity);
  }
  // Blades, anisotropy and the vignetting cut work on the unit aperture; the radius in scene units
  // comes in last.
  lensX = lx * (P.apertureDiameter * 0.5f);
  lensY = ly * (P.apertureDiameter * 0.5f);
  return accepted;
}

double PhysicalCameraSampler::verticalTiltOf(const PhysicalCameraParams& P, const Vector& camY, const Vector& camZ) {
  if (!P.autoVerticalTilt) return P.verticalTilt;
  // The up axis's part in the world's horizontal plane (z up): the tilt
  // that keeps the world's verticals parallel on the image.
  const double Z = double(camY.x) * camY.x + double(camY.y) * camY.y, s = std::sqrt(Z);
  // s is the sine of the camera's pitch, so the quotient is its tangent. Looking 30 degrees down,
  // s = 0.5 and camZ.z is positive: the tilt is -0.577. Looking straight down divides by 0, and
  // the record's own tilt is used.
  const double candidate = camZ.z >= 0.0f ? -s / std::sqrt(1.0 - Z) : s / std::sqrt(1.0 - Z);
  return std::isfinite(candidate) ? candidate : P.verticalTilt;
}

// Carries the film position through the lens centre onto the plane in focus, bends that point's
// depth by the distortion, tilts the plane, and aims from the lens point at the result. An invalid
// distortion still fills the ray, so the caller has to look at valid.
CameraSpaceRay PhysicalCameraSampler::makeRay(double sx, double sy, double u, double v, bool* valid,
                                              float imageDistance, const PhysicalCameraParams& P, Color* weight,
                                              const Vector& camY, const Vector& camZ, const float* lensPoint) const {
  CameraSpaceRay ray;
  if (std::fabs(imageDistance) < 1e-6f) {
    if (valid) *valid = false;
    return ray;
  }
  bool ok = true;
  const double xs = sx + P.horizontalShift, ys = sy + P.verticalShift;
  // The negative factor turns the film's inverted image upright. With film width 0.036, image
  // distance 0.05 and focus distance 10, m is -200 and sx = -0.5, the right edge, gives X = 3.6.
  const float m = -P.focusDistance / imageDistance;
  const double X = xs * m * P.filmWidth / P.zoomFactor, Y = ys * m * P.filmWidth / P.zoomFactor;
  double K = P.focusDistance;
  if (P.distortionType == kDistortionQuadratic) {
    // K replaces the depth of the plane. At distortion 1 the point lies at the focus distance from
    // the lens centre: X = 3.6 at distance 10 gives K = 9.33. Where the root does not exist there
    // is no ray.
    const double t = double(P.focusDistance) * P.focusDistance - P.distortion * (X * X + Y * Y);
    if (t > 1e-6) {
      K = std::sqrt(t);
    } else {
      ok = false;
      K = 0.0;
    }
  } else if (P.distortionType == kDistortionCubic) {
    // Doubling makes the image's side edges lie at 1 without shift. Distortion 0.1 there gives Q =
    // -0.1 and t = 1.15, so a focus distance of 10 becomes a depth of 8.67.
    const double Q = -P.distortion * ((2.0 * xs) * (2.0 * xs) + (2.0 * ys) * (2.0 * ys));
    // Near Q = 0 the root is 1 and K is already right, while 1 / Q in the solver would blow up.
    if (!(std::fabs(P.distortion) <= 1e-6f || std::fabs(Q) <= 1e-12)) {
      const double t = solveDistortionCubic(Q);
      if (t > 1e-6) {
        K = P.focusDistance / t;
      } else {
        ok = false;
        K = 0.0;
      }
    }
  }
  const double tV = verticalTiltOf(P, camY, camZ);
  const double tH = P.horizontalTilt;
  // Tilts are tangents, and the division keeps lengths measured along the tilted plane. X = 3.6
  // with tilt 0.75 gives Xp = 2.88 and 2.16 of extra depth, again 3.6 along the plane.
  const double Xp = X / std::sqrt(tH * tH + 1.0), Yp = Y / std::sqrt(tV * tV + 1.0);
  float lx = 0.0f, ly = 0.0f;
  if (lensPoint) {
    lx = lensPoint[0];
    ly = lensPoint[1];
  } else {
    sampleAperture(P, xs, ys, float(u), float(v), true, weight, lx, ly);
  }
  const float g = P.vignetting;
  // Without tilt, c is minus the squared cosine of the angle between axis and film point, and
  // squaring it gives the cosine's fourth power. A film point 0.018 off axis at distance 0.05,
  // seen from the lens centre, weighs 0.784 at g = 1 and 0.892 at g = 0.5.
  if (weight && g > 0.0f) {
    const float fx = float(xs * P.filmWidth / std::sqrt(tH * tH + 1.0));
    const float fy = float(ys * P.filmWidth / std::sqrt(tV * tV + 1.0));
    const float dz = float(-(imageDistance + tH * fx + tV * fy));
    const float c = P.imageDistance * dz / ((lx - fx) * (lx - fx) + (ly - fy) * (ly - fy) + dz * dz);
    const float k = (1.0f - g) + g * c * c;
    *weight = *weight * (k > 0.0f ? k : 0.0f);
  }
  if (valid) *valid = ok;
  ray.origin = Vector(lx, ly, 0.0f);
  // Rays from different lens points meet at this target, which is what makes it sharp.
  ray.dir = Vector(float(Xp - lx), float(Yp - ly), float(-(K + tH * Xp + tV * Yp)));
  return ray;
}

// The sum is taken in double so that small lens offsets survive far from the world origin.
void PhysicalCameraSampler::toWorld(const Vector& p, double out[3]) const {
  // Camera x is right, y up, z backwards (the camera looks along forward).
  for (int i = 0; i < 3; i++)
    out[i] = double(position[i]) + double(right[i]) * p.x + double(up[i]) * p.y - double(forward[i]) * p.z;
}

Vector PhysicalCameraSampler::dirToWorld(const Vector& d) const { return right * d.x + up * d.y - forward * d.z; }

// The inverse of toWorld() by dot products, which holds while right, up and forward are
// orthonormal.
void PhysicalCameraSampler::toCamera(const double p[3], double out[3]) const {
  const double d[3] = {p[0] - position.x, p[1] - position.y, p[2] - position.z};
  out[0] = d[0] * right.x + d[1] * right.y + d[2] * right.z;
  out[1] = d[0] * up.x + d[1] * up.y + d[2] * up.z;
  out[2] = -(d[0] * forward.x + d[1] * forward.y + d[2] * forward.z);
}

double PhysicalCameraSampler::normalisedTime(double ticks) const {
  const double span = shutterEnd - shutterStart;
  // An empty shutter interval maps to time 0 instead of dividing by zero.
  return span > 0.0 ? (ticks - shutterStart) / span : 0.0;
}

void PhysicalCameraSampler::getRay(PhysicalCameraRay& out, double px, double py, const float lens[2], double t,
                                   bool* valid, Color* weight, double* nearD, double* farD) const {
  rayWith(paramsAtTime(t), out, px, py, lens, valid, weight, nearD, farD);
}

void PhysicalCameraSampler::rayWith(const PhysicalCameraParams& P, PhysicalCameraRay& out, double px, double py,
                                    const float lens[2], bool* valid, Color* weight, double* nearD, double* farD,
                                    const float* lensPoint) const {
  bool ok = true;
  double x = px, y = py;
  // The input position goes in by value, so the outputs may be the same variables. This form takes
  // the parameters of P and changes nothing shared between render threads.
  if (lensLoaded) distortion.undistortPoint(x, y, x, y, P.distortionParams);
  if (P.distortionType == kDistortionMap && P.distortionMapper) {
    double mx, my;
    if (P.distortionMapper->map(x, y, int(imageWidth), int(imageHeight), mx, my)) {
      x = mx;
      y = my;
    } else {
      ok = false;
    }
  }
  const double W = imageWidth, H = imageHeight, A = aspect;
  // Both are divided by the image width, sy also by the pixel aspect. At 1920 by 1080 with square
  // pixels, x = 0 gives sx = 0.5 and y = 1080 gives sy = 0.28125.
  const double sx = (W * 0.5 - x) / W, sy = (y - H * 0.5) * (H / (W * A)) / H;
  bool made = true;
  CameraSpaceRay r = makeRay(sx, sy, lens[0], lens[1], &made, P.imageDistance, P, weight, up, -forward, lensPoint);
  Vector d = r.dir;
  const float len = d.length();
  if (len > 0.0f) d = d / len;
  if (nearD && farD && clipOn) {
    // Clip distances are depths along the camera's axis; dividing by -d.z of the unit direction
    // turns them into lengths along the ray, so depth 1 at d.z = -0.8 becomes 1.25. A ray that
    // does not go forward gets an empty range.
    if (d.z <= -1e-6f) {
      *nearD = -double(clipNearD) / d.z;
      *farD = -double(clipFarD) / d.z;
    } else {
      *nearD = *farD = 1e18;
    }
  }
  toWorld(r.origin, out.origin);
  out.dir = dirToWorld(d);
  if (valid) *valid = ok && made;
}

// Makes the pixel's ray and four more at 0.01 pixel to each side for its derivatives. On failure
// the ray and derivatives stay unwritten, but the weight may already have changed, so callers pass
// a copy.
bool PhysicalCameraSampler::pixelRay(double px, double py, double t, const float lens[2], PhysicalCameraRay& out,
                                     bool withFilm, double& nearD, double& farD, float derivs[12], Color* weight) {
  // The centre is moved once, before the offsets, so the derivatives are per pixel of the moved
  // position.
  if (withFilm && film) film->transformScreenRay(px, py, int(imageWidth), int(imageHeight));
  (void)regionX;
  (void)regionY;
  nearD = 0.0;
  farD = 1e18;
  static const double offsets[5][2] = {{0, 0}, {-0.01, 0}, {0.01, 0}, {0, -0.01}, {0, 0.01}};
  PhysicalCameraRay rays[5];
  bool all = true;
  // The five rays share their time, so they share its parameters.
  const PhysicalCameraParams P = paramsAtTime(t);
  // Without a bitmap and without the optical vignetting's cut the lens
  // point depends on the lens sample alone: the same for all five.
  float shared[2];
  const float* lensPoint = nullptr;
  if (!P.apertureSampler && !(std::fabs(P.opticalVignetting) > 1e-6f)) {
    // The weight is left out here: with no bitmap and no cut, the aperture has nothing to multiply
    // into it.
    sampleAperture(P, 0.0, 0.0, lens[0], lens[1], false, nullptr, shared[0], shared[1]);
    lensPoint = shared;
  }
  for (int i = 0; i < 5; i++) {
    bool ok = true;
    // Weight and clip range belong to the centre ray; handing the weight to all five would apply
    // the vignetting five times.
    rayWith(P, rays[i], px + offsets[i][0], py + offsets[i][1], lens, &ok, i == 0 ? weight : nullptr,
            i == 0 ? &nearD : nullptr, i == 0 ? &farD : nullptr, lensPoint);
    all = all && ok;
  }
  if (!all) return false;
  out = rays[0];
  for (int k = 0; k < 3; k++) {
    // Central differences over 0.02 pixels, hence the factor 50. The directions are already
    // normalised, so these are derivatives of unit directions.
    derivs[k] = float((rays[2].origin[k] - rays[1].origin[k]) * 50.0);
    derivs[3 + k] = float((rays[4].origin[k] - rays[3].origin[k]) * 50.0);
    derivs[6 + k] = (rays[2].dir[k] - rays[1].dir[k]) * 50.0f;
    derivs[9 + k] = (rays[4].dir[k] - rays[3].dir[k]) * 50.0f;
  }
  return true;
}

bool PhysicalCameraSampler::getScreenRay(double px, double py, double t, const float lens[2], PhysicalCameraRay& ray,
                                         double& nearD, double& farD, float derivs[12], Color* weight) {
  return pixelRay(px, py, t, lens, ray, true, nearD, farD, derivs, weight);
}

bool PhysicalCameraSampler::getScreenRays(KaloRayBunch& bunch, const double* px, const double* py, const float* u,
                                          const float* v) {
  return bunchRays(bunch, px, py, bunch.time, u, v, true);
}

bool PhysicalCameraSampler::bunchRays(KaloRayBunch& bunch, const double* px, const double* py, const float* times,
                                      const float* u, const float* v, bool withFilm) {
  // The count is clamped because the local arrays hold kMax entries.
  const int n = bunch.count < 0 ? 0 : (bunch.count > KaloRayBunch::kMax ? KaloRayBunch::kMax : bunch.count);
  double xs[KaloRayBunch::kMax], ys[KaloRayBunch::kMax];
  for (int i = 0; i < n; i++) {
    xs[i] = px[i];
    ys[i] = py[i];
  }
  // The film transform moves the whole bunch once; the rays then take the
  // moved positions as they stand.
  if (withFilm && film) {
    // A second bunch carries the positions, so the caller's own x and y stay as they were. They
    // pass through float on the way.
    KaloRayBunch moved;
    moved.count = n;
    for (int i = 0; i < n; i++) {
      moved.x[i] = float(xs[i]);
      moved.y[i] = float(ys[i]);
    }
    film->transformScreenRayBunch(moved, int(imageWidth), int(imageHeight));
    for (int i = 0; i < n; i++) {
      xs[i] = moved.x[i];
      ys[i] = moved.y[i];
    }
  }
  bool all = true;
  bunch.status = 0;
  for (int i = 0; i < n; i++) {
    KaloScreenRay& out = bunch.rays[i];
    out.tmin = 0.0;
    out.tmax = 1e18;
    Color w(1.0f);
    PhysicalCameraRay ray;
    float d[12];
    const float lens[2] = {u[i], v[i]};
    const bool ok = pixelRay(xs[i], ys[i], times[i], lens, ray, false, out.tmin, out.tmax, d, &w);
    if (ok) {
      for (int k = 0; k < 3; k++) out.origin[k] = ray.origin[k];
      out.dir = ray.dir;
      out.dPdx = Vector(d[0], d[1], d[2]);
      out.dPdy = Vector(d[3], d[4], d[5]);
      out.dDdx = Vector(d[6], d[7], d[8]);
      out.dDdy = Vector(d[9], d[10], d[11]);
      out.weight = w;
      // status ends as the number of rays made, while ok tells which ones.
      bunch.status++;
    } else {
      // Origin, direction and derivatives are not written for a failed ray; the empty range and
      // zero weight mark it.
      out.tmin = out.tmax = -1e18;
      out.weight = Color(0.0f);
      all = false;
    }
    bunch.ok[i] = ok ? 1 : 0;
  }
  return all;
}

int PhysicalCameraSampler::getScreenRay(double x, double y, double time, float u1, float u2, KaloScreenRay& ray) {
  PhysicalCameraRay r;
  float d[12];
  const float lens[2] = {u1, u2};
  // Starts from the caller's weight and works on a copy, so a failed ray leaves that weight
  // unchanged.
  Color w = ray.weight;
  if (!pixelRay(x, y, normalisedTime(time), lens, r, false, ray.tmin, ray.tmax, d, &w)) return 0;
  for (int k = 0; k < 3; k++) ray.origin[k] = r.origin[k];
  ray.dir = r.dir;
  ray.dPdx = Vector(d[0], d[1], d[2]);
  ray.dPdy = Vector(d[3], d[4], d[5]);
  ray.dDdx = Vector(d[6], d[7], d[8]);
  ray.dDdy = Vector(d[9], d[10], d[11]);
  ray.weight = w;
  return 1;
}

int PhysicalCameraSampler::getScreenRayBunch(KaloRayBunch& bunch) {
  const int n = bunch.count < 0 ? 0 : (bunch.count > KaloRayBunch::kMax ? KaloRayBunch::kMax : bunch.count);
  double xs[KaloRayBunch::kMax], ys[KaloRayBunch::kMax];
  float times[KaloRayBunch::kMax];
  for (int i = 0; i < n; i++) {
    xs[i] = bunch.x[i];
    ys[i] = bunch.y[i];
    // Host ticks become the 0 to 1 shutter time that paramsAtTime() is given further down;
    // getScreenRays() passes its times on unconverted.
    times[i] = float(normalisedTime(bunch.time[i]));
  }
  // Positions already moved by the core's film transform go through as
  // they are.
  return bunchRays(bunch, xs, ys, times, bunch.lensU, bunch.lensV, false) ? 1 : 0;
}

}  // namespace KUtils
