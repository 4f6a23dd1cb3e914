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
  // Directions and weights over the image: three by three image points,
  // eight by eight lens numbers each.
  const bool lens = camera.canDoDOF() != 0;
  bool haveWeight = false;
  bpt::Vec3 w0;
  const double at[3] = {0.05, 0.5, 0.95};
  for (double fy : at)
    for (double fx : at)
      for (int i = 0; i < 64; i++) {
        const float u1 = lens ? (float(i % 8) + 0.5f) / 8.0f : 0.5f, u2 = lens ? (float(i / 8) + 0.5f) / 8.0f : 0.5f;
        const double sx = fx * model.width, sy = fy * model.height;
        KUtils::KaloScreenRay r;
        r.weight = KUtils::Color(1.0f, 1.0f, 1.0f);
        if (!camera.getScreenRay(sx, sy, time, u1, u2, r)) return false;
        const bpt::Vec3 o(float(r.origin[0]), float(r.origin[1]), float(r.origin[2]));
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

}  // namespace KaloBPTracer
