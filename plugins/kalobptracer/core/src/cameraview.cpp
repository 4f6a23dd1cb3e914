// The camera's eye rays and the light's view of the image, through the thin
// lens or through the renderer's own camera.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "bptcore/scene.h"

namespace bpt {

bool Camera::eyeRay(float sx, float sy, float u1, float u2, float time, Vec3& origin, Vec3& dir, Vec3& weight,
                    float& pdfW) const {
  if (orthographic) {
    origin = filmPoint(sx, sy, time);
    dir = forward;
    weight = Vec3(1, 1, 1);
    pdfW = 1.0f / (pixelSide * pixelSide);
    return std::isfinite(pdfW) && pdfW > 0.0f;
  }
  if (!rays) {
    origin = lensPoint(u1, u2, time);
    dir = directionFrom(origin, sx, sy, time);
    weight = Vec3(1, 1, 1);
    pdfW = directionPdf(dir);
    return true;
  }
  if (!rays->ray(sx, sy, time, u1, u2, origin, dir, weight)) return false;
  return rayDensity(sx, sy, u1, u2, time, pdfW);
}

bool Camera::rayDensity(double sx, double sy, float u1, float u2, float time, float& pdfW) const {
  // Half a pixel each way: the directions' float rounding stays far below
  // their change over the step, and the curvature of the image's mapping
  // cancels to second order.
  // Where the camera has no ray on one side (the rim of a distortion's
  // reach), the step to the other side alone.
  // A camera that draws lens points again: only neighbours from the same
  // lens point as the ray's own tell how its direction changes.
  constexpr double h = 0.5;
  Vec3 o, w, centre, from;
  bool haveCentre = false;
  const bool redraws = !keptShare.empty();
  if (redraws && !(haveCentre = rays->ray(sx, sy, time, u1, u2, from, centre, w))) return false;
  auto change = [&](double dx, double dy, Vec3& out) {
    Vec3 a, b;
    const bool lo = rays->ray(sx - dx, sy - dy, time, u1, u2, o, a, w) && (!redraws || sameLensPoint(o, from));
    const bool hi = rays->ray(sx + dx, sy + dy, time, u1, u2, o, b, w) && (!redraws || sameLensPoint(o, from));
    if (lo && hi) {
      out = (b - a) / float(2.0 * h);
      return true;
    }
    if (!lo && !hi) return false;
    if (!haveCentre && !(haveCentre = rays->ray(sx, sy, time, u1, u2, o, centre, w))) return false;
    out = (hi ? b - centre : centre - a) / float(h);
    return true;
  };
  Vec3 ddx, ddy;
  if (!change(h, 0.0, ddx) || !change(0.0, h, ddy)) return false;
  // The solid angle one pixel's area spans.
  const float area = length(cross(ddx, ddy));
  if (!(area > 0.0f) || !std::isfinite(area)) return false;
  const float share = lensShare(sx, sy);
  if (!(share > 0.0f)) return false;
  pdfW = share / area;
  return std::isfinite(pdfW);
}

bool Camera::sameLensPoint(Vec3 origin, Vec3 lens) const {
  return length(origin - lens) <= 1e-3f * (0.5f * aperture) + 1e-6f * (1.0f + length(lens));
}

bool Camera::keepsOwnPoint(double sx, double sy, float u1, float u2, float time, Vec3& lens) const {
  Vec3 d, w, a, b;
  if (!rays->ray(sx, sy, time, u1, u2, lens, d, w)) return false;
  // A step of 1e-4 in either number moves the own point by a few
  // thousandths of the opening's radius (more only right at its centre);
  // a redrawn point lands that near by chance about once in 2,500 per
  // neighbour.
  constexpr float du = 1e-4f;
  const float v1 = u1 + du < 1.0f ? u1 + du : u1 - du, v2 = u2 + du < 1.0f ? u2 + du : u2 - du;
  const float near = 0.02f * (0.5f * aperture) + 1e-6f * (1.0f + length(lens));
  return rays->ray(sx, sy, time, v1, u2, a, d, w) && length(a - lens) <= near &&
         rays->ray(sx, sy, time, u1, v2, b, d, w) && length(b - lens) <= near;
}

bool Camera::ownLensPoint(float u1, float u2, float time, Vec3& lens) const {
  Vec3 d, w;
  if (!centreCuts) return rays->ray(double(width) * 0.5, double(height) * 0.5, time, u1, u2, lens, d, w);
  // From the centre out: a 5 x 5 grid over the image, corners included.
  static const float at[25][2] = {{0.5f, 0.5f},   {0.25f, 0.5f},  {0.75f, 0.5f},  {0.5f, 0.25f},  {0.5f, 0.75f},
                                  {0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}, {0.0f, 0.5f},
                                  {1.0f, 0.5f},   {0.5f, 0.0f},   {0.5f, 1.0f},   {0.0f, 0.25f},  {1.0f, 0.25f},
                                  {0.0f, 0.75f},  {1.0f, 0.75f},  {0.25f, 0.0f},  {0.75f, 0.0f},  {0.25f, 1.0f},
                                  {0.75f, 1.0f},  {0.0f, 0.0f},   {1.0f, 0.0f},   {0.0f, 1.0f},   {1.0f, 1.0f}};
  for (const auto& p : at)
    if (keepsOwnPoint(double(width) * p[0], double(height) * p[1], u1, u2, time, lens)) return true;
  return false;
}

void Camera::prepareLensShares() {
  keptShare.clear();
  validShare.clear();
  shareColumns = shareRows = 0;
  centreCuts = false;
  if (!rays || orthographic || width < 1 || height < 1) return;
  // The own lens points of a grid of n x n lens numbers (where the image
  // centre's rays leave, for a camera that keeps every lens point there): a
  // coarse grid, and a fine one for image points that keep few of them.
  struct Grid {
    int n;
    std::vector<Vec3> own;
    std::vector<unsigned char> has;
  };
  Grid grids[2] = {{20, {}, {}}, {64, {}, {}}};
  auto ownPoints = [&] {
    for (Grid& g : grids) {
      g.own.resize(std::size_t(g.n * g.n));
      g.has.assign(g.own.size(), 0);
      for (int j = 0; j < g.n; j++)
        for (int i = 0; i < g.n; i++) {
          const std::size_t k = std::size_t(j * g.n + i);
          g.has[k] = ownLensPoint((float(i) + 0.5f) / float(g.n), (float(j) + 0.5f) / float(g.n), 0.0f, g.own[k]);
        }
    }
  };
  ownPoints();
  // At (sx, sy): the share of the numbers that give a ray at all, with
  // something on it, and of those that keep their own lens point.
  auto count = [&](const Grid& g, double sx, double sy, int& k, int& v, int& n, bool& redraws) {
    k = v = n = 0;
    Vec3 o, dir, carried;
    for (int j = 0; j < g.n; j++)
      for (int i = 0; i < g.n; i++) {
        const std::size_t c = std::size_t(j * g.n + i);
        // (Numbers whose own point no image point keeps still give rays
        // where the camera draws again.)
        if (!g.has[c] && !centreCuts) continue;
        n++;
        if (!rays->ray(sx, sy, 0.0f, (float(i) + 0.5f) / float(g.n), (float(j) + 0.5f) / float(g.n), o, dir, carried))
          continue;
        if (carried.x + carried.y + carried.z > 0.0f) v++;
        if (!g.has[c]) continue;
        if (sameLensPoint(o, g.own[c]))
          k++;
        else
          redraws = true;
      }
  };
  auto shares = [&](double sx, double sy, float& kept, float& valid, bool& redraws) {
    int k, v, n;
    count(grids[0], sx, sy, k, v, n, redraws);
    // Few kept numbers would leave their ratio a few counts' error.
    if (k < 100 && v > 0) count(grids[1], sx, sy, k, v, n, redraws);
    kept = n ? float(k) / float(n) : 0.0f;
    valid = n ? float(v) / float(n) : 0.0f;
  };
  // A camera that keeps every lens point everywhere needs no table: a look
  // over the image tells.
  bool redraws = false;
  float kept = 0, valid = 0;
  for (int y = 0; y < 5 && !redraws; y++)
    for (int x = 0; x < 5 && !redraws; x++) shares(width * x / 4.0, height * y / 4.0, kept, valid, redraws);
  if (!redraws) return;
  // Whether the centre keeps every lens point too: a coarse grid of lens
  // numbers there. If not, each number's own point is looked for over the
  // image.
  for (int j = 0; j < 10 && !centreCuts; j++)
    for (int i = 0; i < 10 && !centreCuts; i++) {
      const float u1 = (float(i) + 0.5f) / 10.0f, u2 = (float(j) + 0.5f) / 10.0f;
      Vec3 o, d, w;
      if (rays->ray(double(width) * 0.5, double(height) * 0.5, 0.0f, u1, u2, o, d, w) &&
          !keepsOwnPoint(double(width) * 0.5, double(height) * 0.5, u1, u2, 0.0f, o))
        centreCuts = true;
    }
  if (centreCuts) ownPoints();
  shareColumns = 25;
  shareRows = 25;
  keptShare.resize(std::size_t(shareColumns * shareRows));
  validShare.resize(keptShare.size());
  // Each cell its own count (the camera answers rays from any thread), so
  // the table is the same however its rows are shared out.
  std::atomic<int> nextRow{0};
  auto rows = [&] {
    bool unused = false;
    for (int y; (y = nextRow.fetch_add(1)) < shareRows;)
      for (int x = 0; x < shareColumns; x++) {
        const std::size_t c = std::size_t(y * shareColumns + x);
        shares(double(width) * x / (shareColumns - 1), double(height) * y / (shareRows - 1), keptShare[c],
               validShare[c], unused);
      }
  };
  const unsigned helpers = std::min(7u, std::max(1u, std::thread::hardware_concurrency()) - 1u);
  std::vector<std::thread> running;
  try {
    for (unsigned t = 0; t < helpers; t++) running.emplace_back(rows);
  } catch (...) {
    // Without threads to spare, the rows not taken are this thread's.
  }
  rows();
  for (std::thread& t : running) t.join();
}

float Camera::lensShare(double sx, double sy) const {
  if (keptShare.empty()) return 1.0f;
  const double fx = std::min(std::max(sx / width, 0.0), 1.0) * (shareColumns - 1);
  const double fy = std::min(std::max(sy / height, 0.0), 1.0) * (shareRows - 1);
  const int x0 = std::min(int(fx), shareColumns - 2), y0 = std::min(int(fy), shareRows - 2);
  const float tx = float(fx - x0), ty = float(fy - y0);
  auto at = [&](const std::vector<float>& t) {
    const std::size_t c = std::size_t(y0 * shareColumns + x0);
    const float top = t[c] * (1.0f - tx) + t[c + 1] * tx;
    const float bottom = t[c + std::size_t(shareColumns)] * (1.0f - tx) + t[c + std::size_t(shareColumns) + 1] * tx;
    return top * (1.0f - ty) + bottom * ty;
  };
  const float kept = at(keptShare), valid = at(validShare);
  // (Where no number of the fine grid keeps its point, one of them would.)
  return valid / std::max(kept, 0.5f / 4096.0f);
}

bool Camera::lensView(float u1, float u2, float time, Vec3 p, Vec3& lens, float& sx, float& sy, Vec3& weight,
                      float& pdfW) const {
  if (orthographic) {
    // The film point straight behind p: its ray is the one through p.
    const Vec3 d = p - positionAt(time);
    if (!(dot(d, forward) > 0.0f) || !(pixelSide > 0.0f)) return false;
    sx = float(width) * 0.5f + dot(d, right) / pixelSide;
    sy = float(height) * 0.5f - dot(d, trueUp) / pixelSide;
    lens = filmPoint(sx, sy, time);
    weight = Vec3(1, 1, 1);
    pdfW = 1.0f / (pixelSide * pixelSide);
    return std::isfinite(pdfW);
  }
  if (!rays) {
    lens = hasLens() ? lensPoint(u1, u2, time) : positionAt(time);
    if (!projectFrom(lens, p, time, sx, sy)) return false;
    // (In the order of operations the connections have always used.)
    const Vec3 d = lens - p;
    const float dist = std::sqrt(dot(d, d));
    if (!(dist > 0.0f)) return false;
    const float cosC = dot(-(d / dist), forward);
    if (!(cosC > 0.0f)) return false;
    weight = Vec3(1, 1, 1);
    pdfW = imagePlaneDistance * imagePlaneDistance / (cosC * cosC * cosC);
    return true;
  }
  // The lens point: where the camera's rays of these lens numbers leave.
  if (!ownLensPoint(u1, u2, time, lens)) return false;
  const Vec3 toP = p - lens;
  const float dist = length(toP);
  if (!(dist > 0.0f)) return false;
  const Vec3 target = toP / dist;
  const Vec3 a =
      std::fabs(target.x) > 0.5f ? normalize(cross(target, Vec3(0, 1, 0))) : normalize(cross(target, Vec3(1, 0, 0)));
  const Vec3 b = cross(target, a);
  // The image point whose ray leaves along `target`: Newton's steps on the
  // ray's offset from it in the plane at right angles, from where the thin
  // lens would see p.
  float gx = 0.0f, gy = 0.0f;
  if (!projectFrom(lens, p, time, gx, gy)) {
    gx = float(width) * 0.5f;
    gy = float(height) * 0.5f;
  }
  double x = gx, y = gy;
  Vec3 o, carried;
  auto offset = [&](double px, double py, double& ox, double& oy) {
    Vec3 dir;
    if (!rays->ray(px, py, time, u1, u2, o, dir, carried)) return false;
    // A ray the camera drew from another lens point there is not one of
    // this lens point's: for the search, no ray.
    if (!sameLensPoint(o, lens)) return false;
    const float c = dot(dir, target);
    if (!(c > 0.0f)) return false;
    ox = double(dot(dir, a)) / c;
    oy = double(dot(dir, b)) / c;
    return true;
  };
  // The offset's change with the image point: measured a quarter of a
  // pixel away at the first point, then carried along by Broyden's update
  // from each step's change (each step then costs one of the camera's rays).
  double j00 = 0, j01 = 0, j10 = 0, j11 = 0;
  bool haveJ = false;
  auto measure = [&](double fx, double fy) {
    double hx = 0.25, hy = 0.25, ax, ay, bx, by;
    if (!offset(x + hx, y, ax, ay)) {
      hx = -hx;
      if (!offset(x + hx, y, ax, ay)) return false;
    }
    if (!offset(x, y + hy, bx, by)) {
      hy = -hy;
      if (!offset(x, y + hy, bx, by)) return false;
    }
    j00 = (ax - fx) / hx;
    j10 = (ay - fy) / hx;
    j01 = (bx - fx) / hy;
    j11 = (by - fy) / hy;
    return haveJ = true;
  };
  const double span = double(std::max(width, height));
  auto search = [&](double startX, double startY) {
    x = startX;
    y = startY;
    haveJ = false;
    double lastX = x, lastY = y, lastFx = 0, lastFy = 0;
    for (int step = 0, back = 0; step < 24; step++) {
      double fx, fy;
      if (!offset(x, y, fx, fy)) {
        // A step past where the camera has rays: halfway back, and the
        // change measured afresh there.
        if (step == 0 || ++back > 10) return false;
        x = 0.5 * (x + lastX);
        y = 0.5 * (y + lastY);
        haveJ = false;
        continue;
      }
      back = 0;
      // An offset of 1e-6 is a few thousandths of a pixel for any view the
      // image spans, and about what float directions resolve.
      if (fx * fx + fy * fy < 1e-12) return true;
      if (haveJ) {
        // Broyden: the change that takes the last step to this one's offset.
        const double sx0 = x - lastX, sy0 = y - lastY, ss = sx0 * sx0 + sy0 * sy0;
        const double rx = (fx - lastFx) - (j00 * sx0 + j01 * sy0), ry = (fy - lastFy) - (j10 * sx0 + j11 * sy0);
        if (ss > 0.0) {
          j00 += rx * sx0 / ss;
          j01 += rx * sy0 / ss;
          j10 += ry * sx0 / ss;
          j11 += ry * sy0 / ss;
        }
      }
      // Measured afresh at the first point and whenever a step went astray.
      if ((!haveJ || step % 6 == 5) && !measure(fx, fy)) return false;
      const double det = j00 * j11 - j01 * j10;
      if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return false;
      double dx = -(j11 * fx - j01 * fy) / det, dy = -(-j10 * fx + j00 * fy) / det;
      // Steps no longer than the image, so that a far guess cannot throw the
      // search out of the camera's view.
      const double len = std::sqrt(dx * dx + dy * dy);
      if (len > span) {
        dx *= span / len;
        dy *= span / len;
      }
      lastX = x;
      lastY = y;
      lastFx = fx;
      lastFy = fy;
      x += dx;
      y += dy;
    }
    return false;
  };
  bool found = search(gx, gy);
  if (!found) {
    // The thin lens's guess fell where the camera cuts this lens point off,
    // or the steps from it strayed there: again from the first point on the
    // way to the image centre (where the lens point was read, so that the
    // camera keeps it) that has a ray from it.
    const double cx = double(width) * 0.5, cy = double(height) * 0.5;
    for (int k = 1; k <= 8 && !found; k++) {
      const double t = double(k) / 8.0, px = gx + (cx - gx) * t, py = gy + (cy - gy) * t;
      double fx, fy;
      if (offset(px, py, fx, fy)) {
        found = search(px, py);
        break;
      }
    }
  }
  if (!found) return false;
  weight = carried;
  if (!rayDensity(x, y, u1, u2, time, pdfW)) return false;
  sx = float(x);
  sy = float(y);
  return true;
}

}  // namespace bpt
