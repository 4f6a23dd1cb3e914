#include "camerarays.h"

#include <algorithm>
#include <cmath>

namespace KaloBPTracer {

bool RendererCameraRays::ray(double sx, double sy, float time, float u1, float u2, bpt::Vec3& origin,
                             bpt::Vec3& direction, bpt::Vec3& weight) const {
  KUtils::KaloScreenRay r;
  r.weight = KUtils::Color(1.0f, 1.0f, 1.0f);
  const double t = close > open ? open + double(time) * (close - open) : open;
  if (!camera.getScreenRay(sx, sy, t, lens ? u1 : 0.5f, lens ? u2 : 0.5f, r)) return false;
  const bpt::Vec3 o(float(r.origin[0]), float(r.origin[1]), float(r.origin[2]));
  const bpt::Vec3 d = bpt::normalize(bpt::Vec3(r.dir.x, r.dir.y, r.dir.z));
  const bpt::Vec3 w(r.weight.r, r.weight.g, r.weight.b);
  if (!std::isfinite(o.x + o.y + o.z) || !std::isfinite(d.x + d.y + d.z) || !(bpt::dot(d, d) > 0.5f) ||
      !std::isfinite(w.x + w.y + w.z))
    return false;
  origin = o;
  direction = d;
  weight = bpt::Vec3(std::max(0.0f, w.x), std::max(0.0f, w.y), std::max(0.0f, w.z));
  return true;
}

namespace {

// How far out the model's opening reaches at angle a (radians from its
// `right`): the circle, or the side of its polygon there.
double openingEdge(const bpt::Camera& m, double a) {
  const double R = 0.5 * double(m.aperture);
  if (m.blades < 3) return R;
  const double step = 6.283185307179586 / m.blades;
  double f = std::fmod(a - double(m.bladeRotation), step);
  if (f < 0) f += step;
  return R * std::cos(step / 2) / std::cos(f - step / 2);
}

}  // namespace

bool thinLensStandsFor(KUtils::KaloCamera& camera, const bpt::Camera& model, double time) {
  // Directions and weights over the image: five by five image points,
  // eight by eight lens numbers each.
  const bool lens = camera.canDoDOF() != 0;
  bool haveWeight = false;
  bpt::Vec3 w0;
  // Each lens number's point at the image centre: a camera that draws
  // another where that one is cut off (optical vignetting toward the
  // corners) keeps fewer of them than the thin lens does.
  bpt::Vec3 own[64];
  for (int i = 0; i < 64; i++) {
    const float u1 = lens ? (float(i % 8) + 0.5f) / 8.0f : 0.5f, u2 = lens ? (float(i / 8) + 0.5f) / 8.0f : 0.5f;
    KUtils::KaloScreenRay r;
    if (!camera.getScreenRay(model.width * 0.5, model.height * 0.5, time, u1, u2, r)) return false;
    own[i] = bpt::Vec3(float(r.origin[0]), float(r.origin[1]), float(r.origin[2]));
  }
  const double at[5] = {0.0, 0.05, 0.5, 0.95, 1.0};
  for (double fy : at)
    for (double fx : at)
      for (int i = 0; i < 64; i++) {
        const float u1 = lens ? (float(i % 8) + 0.5f) / 8.0f : 0.5f, u2 = lens ? (float(i / 8) + 0.5f) / 8.0f : 0.5f;
        const double sx = fx * model.width, sy = fy * model.height;
        KUtils::KaloScreenRay r;
        r.weight = KUtils::Color(1.0f, 1.0f, 1.0f);
        if (!camera.getScreenRay(sx, sy, time, u1, u2, r)) return false;
        const bpt::Vec3 o(float(r.origin[0]), float(r.origin[1]), float(r.origin[2]));
        if (bpt::length(o - own[i]) > 1e-5f * (1.0f + bpt::length(o)) + 1e-4f * model.aperture) return false;
        const bpt::Vec3 d = bpt::normalize(bpt::Vec3(r.dir.x, r.dir.y, r.dir.z));
        const bpt::Vec3 w(r.weight.r, r.weight.g, r.weight.b);
        if (!haveWeight) {
          w0 = w;
          haveWeight = true;
        }
        const bpt::Vec3 dw = w - w0;
        if (std::sqrt(bpt::dot(dw, dw)) > 1e-4f * (1.0f + std::sqrt(bpt::dot(w0, w0)))) return false;
        // The thin lens's ray from the same lens point: a ten-thousandth of
        // a radian apart at most (a twentieth of a pixel or less of any
        // image the engine renders).
        const bpt::Vec3 m = model.directionFrom(o, float(sx), float(sy), 0.0f);
        if (!(bpt::length(bpt::cross(m, d)) <= 1e-4f) || !(bpt::dot(m, d) > 0.0f)) return false;
        const bpt::Vec3 off = o - model.position;
        const float along = bpt::dot(off, model.forward);
        const float radial = std::sqrt(std::max(0.0f, bpt::dot(off, off) - along * along));
        if (radial > (model.hasLens() ? 0.5f * model.aperture * 1.003f : 0.0f) + 1e-5f * (1.0f + bpt::length(o)))
          return false;
      }
  if (!model.hasLens() || !lens) return true;
  // The lens points of a stratified grid of lens numbers, each as far out
  // as the opening reaches in its direction: uniform over the opening, the
  // square of that share is uniform over [0, 1] (mean 1/2), as for a disc
  // or polygon the thin lens draws from, not for points drawn toward the
  // centre, a squeezed opening or one a bitmap draws.
  constexpr int kGrid = 32;
  double sum = 0.0;
  for (int j = 0; j < kGrid; j++)
    for (int i = 0; i < kGrid; i++) {
      KUtils::KaloScreenRay r;
      if (!camera.getScreenRay(model.width * 0.5, model.height * 0.5, time, (float(i) + 0.5f) / kGrid,
                               (float(j) + 0.5f) / kGrid, r))
        return false;
      const bpt::Vec3 off = bpt::Vec3(float(r.origin[0]), float(r.origin[1]), float(r.origin[2])) - model.position;
      const double x = bpt::dot(off, model.right), y = bpt::dot(off, model.trueUp);
      const double rho = std::sqrt(x * x + y * y) / openingEdge(model, std::atan2(y, x));
      if (!(rho <= 1.003)) return false;
      sum += rho * rho;
    }
  return std::fabs(sum / (kGrid * kGrid) - 0.5) <= 0.01;
}

bool readOrthographic(KUtils::KaloCamera& camera, int width, int height, double time, bpt::Camera& out) {
  struct Probe {
    bpt::Vec3 o, d, w;
  };
  auto probe = [&](double fx, double fy, float u1, float u2, Probe& p) {
    KUtils::KaloScreenRay r;
    r.weight = KUtils::Color(1.0f, 1.0f, 1.0f);
    if (!camera.getScreenRay(fx * width, fy * height, time, u1, u2, r)) return false;
    p.o = bpt::Vec3(float(r.origin[0]), float(r.origin[1]), float(r.origin[2]));
    p.d = bpt::normalize(bpt::Vec3(r.dir.x, r.dir.y, r.dir.z));
    p.w = bpt::Vec3(r.weight.r, r.weight.g, r.weight.b);
    return std::isfinite(p.o.x + p.o.y + p.o.z) && std::isfinite(p.d.x + p.d.y + p.d.z) &&
           std::isfinite(p.w.x + p.w.y + p.w.z);
  };
  Probe c, left, right, top, bottom;
  if (!(width > 0 && height > 0) || !probe(0.5, 0.5, 0.5f, 0.5f, c) || !probe(0.05, 0.5, 0.5f, 0.5f, left) ||
      !probe(0.95, 0.5, 0.5f, 0.5f, right) || !probe(0.5, 0.05, 0.5f, 0.5f, top) ||
      !probe(0.5, 0.95, 0.5f, 0.5f, bottom))
    return false;
  // A pixel's step across and up the film.
  const bpt::Vec3 across = (right.o - left.o) / (0.9f * float(width));
  const bpt::Vec3 upward = (top.o - bottom.o) / (0.9f * float(height));
  const float pixel = bpt::length(across);
  if (!(pixel > 0.0f) || !std::isfinite(pixel)) return false;
  // Square pixels on a plane at right angles to the rays.
  if (std::fabs(bpt::length(upward) - pixel) > 1e-4f * pixel ||
      std::fabs(bpt::dot(across, upward)) > 1e-4f * pixel * pixel || std::fabs(bpt::dot(across, c.d)) > 1e-4f * pixel ||
      std::fabs(bpt::dot(upward, c.d)) > 1e-4f * pixel)
    return false;
  bpt::Camera film;
  film.position = c.o;
  film.forward = c.d;
  film.up = upward / pixel;
  film.width = width;
  film.height = height;
  film.orthographic = true;
  film.filmWidth = pixel * float(width);
  film.prepare();
  // The film must be the camera's over the image, whatever the lens
  // numbers: the same direction, origin and weight everywhere.
  const double at[3] = {0.05, 0.5, 0.95};
  const float lensNumbers[2][2] = {{0.5f, 0.5f}, {0.1f, 0.85f}};
  for (double fy : at)
    for (double fx : at)
      for (const auto& l : lensNumbers) {
        Probe p;
        if (!probe(fx, fy, l[0], l[1], p)) return false;
        if (!(bpt::length(bpt::cross(p.d, c.d)) <= 1e-5f) || !(bpt::dot(p.d, c.d) > 0.0f)) return false;
        const bpt::Vec3 expected = film.filmPoint(float(fx * width), float(fy * height), 0.0f);
        if (bpt::length(p.o - expected) > 1e-3f * pixel + 1e-6f * (1.0f + bpt::length(expected))) return false;
        const bpt::Vec3 dw = p.w - c.w;
        if (std::sqrt(bpt::dot(dw, dw)) > 1e-4f * (1.0f + std::sqrt(bpt::dot(c.w, c.w)))) return false;
      }
  // A film whose rays carry other than white would need their weight in
  // every walk: not an orthographic film the engine traces.
  if (std::fabs(c.w.x - 1.0f) > 1e-4f || std::fabs(c.w.y - 1.0f) > 1e-4f || std::fabs(c.w.z - 1.0f) > 1e-4f)
    return false;
  out.position = film.position;
  out.forward = film.forward;
  out.up = film.up;
  out.orthographic = true;
  out.filmWidth = film.filmWidth;
  out.aperture = 0.0f;
  out.blades = 0;
  return true;
}

}  // namespace KaloBPTracer
