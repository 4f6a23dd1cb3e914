/*
 * Keeps a scene of spheres, quads, triangles and lights, finds where rays hit it, and draws light
 * samples together with their densities. The add functions fill plain arrays; Scene::prepare() has
 * to run after them, since it sets up the camera, the triangle tree and the bounding sphere from
 * which distant and environment lights emit. Intersection goes through spheres, quads and
 * triangles in turn, sharing one shrinking nearest distance. Lights are stored in their pose at
 * the shutter's opening, and queries and samples are carried between that pose and the requested
 * time. The densities in emissionPdfs must stay equal to those sampleEmission fills in.
 */
#include "bptcore/scene.h"

#include <algorithm>
#include <cmath>

#include "bptcore/sampling.h"
#include "kutils/axisturn.h"

namespace bpt {

namespace {
constexpr float kPi = 3.1415927f;

// Completes the unit vector n to an orthonormal frame with t × b = n. The helper axis is Y when n
// leans towards X and X otherwise, so the cross product is never near zero and can be normalized.
void frame(Vec3 n, Vec3& t, Vec3& b) {
  t = std::fabs(n.x) > 0.5f ? normalize(cross(n, Vec3(0, 1, 0))) : normalize(cross(n, Vec3(1, 0, 0)));
  b = cross(n, t);
}

// Writes t, u and v as it goes, so they mean something only when it returns true; callers pass
// scratch variables and copy them on success. The hit point is p0 + e1 * u + e2 * v.
bool hitTriangle(const Scene::Triangle& tr, Vec3 o, Vec3 d, float best, float& t, float& u, float& v) {
  // Möller-Trumbore, in the triangle's own edges.
  Vec3 pv = cross(d, tr.e2);
  float det = dot(tr.e1, pv);
  // A determinant near zero means the ray runs parallel to the triangle's plane, or the triangle
  // has next to no area; dividing by it would blow up.
  if (std::fabs(det) < 1e-20f) return false;
  float inv = 1.0f / det;
  Vec3 tv = o - tr.p0;
  u = dot(tv, pv) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  Vec3 qv = cross(tv, tr.e1);
  v = dot(d, qv) * inv;
  if (v < 0.0f || u + v > 1.0f) return false;
  t = dot(tr.e2, qv) * inv;
  // The lower limit keeps a ray that starts on this triangle from hitting it again at once.
  return t > 1e-5f && t < best;
}

// Whether the ray enters the box before `best`.
bool hitBox(Vec3 lo, Vec3 hi, Vec3 o, Vec3 inv, float best) {
  float t0 = 0.0f, t1 = best;
  for (int k = 0; k < 3; ++k) {
    // Entry and exit distances for the slab between two parallel planes; the ray is inside the box
    // where all three intervals overlap.
    float a = (lo[k] - o[k]) * inv[k], b = (hi[k] - o[k]) * inv[k];
    if (a > b) std::swap(a, b);
    // NaN (a ray in the box's plane along a zero component) keeps the box.
    if (a > t0) t0 = a;
    if (b < t1) t1 = b;
    if (t0 > t1) return false;
  }
  return true;
}

bool hitQuad(Vec3 qp, Vec3 e1, Vec3 e2, Vec3 o, Vec3 d, float tmax, float& t) {
  Vec3 n = cross(e1, e2);
  float den = dot(n, d);
  if (std::fabs(den) < 1e-12f) return false;
  t = dot(n, qp - o) / den;
  // Written as a negated conjunction so that a NaN distance is rejected too.
  if (!(t > 1e-5f && t < tmax)) return false;
  Vec3 x = o + d * t - qp;
  float l1 = dot(e1, e1), l2 = dot(e2, e2);
  // Projections onto the edges as fractions of their lengths: with e1 = (2, 0, 0) and x one unit
  // along it, a = 2 / 4 = 0.5, the middle of that edge.
  float a = dot(x, e1) / l1, b = dot(x, e2) / l2;
  return a >= 0 && a <= 1 && b >= 0 && b <= 1;
}
bool hitDisc(Vec3 c, Vec3 e1, Vec3 e2, Vec3 o, Vec3 d, float tmax, float& t) {
  Vec3 n = cross(e1, e2);
  float den = dot(n, d);
  if (std::fabs(den) < 1e-12f) return false;
  t = dot(n, c - o) / den;
  if (!(t > 1e-5f && t < tmax)) return false;
  Vec3 x = o + d * t - c;
  // Here c is the centre and e1, e2 are the half axes, so a and b run from -1 to 1 and the ellipse
  // becomes the unit circle.
  float a = dot(x, e1) / dot(e1, e1), b = dot(x, e2) / dot(e2, e2);
  return a * a + b * b <= 1.0f;
}

// Area of an area light: the parallelogram's, or the ellipse's.
float lightArea(const Light& l) {
  float a = length(cross(l.e1, l.e2));
  return l.disc ? kPi * a : a;
}

// A uniform point of the area light.
Vec3 lightPoint(const Light& l, float u0, float u1) {
  if (!l.disc) return l.p + l.e1 * u0 + l.e2 * u1;
  // The square root makes the points uniform by area: u0 = 0.25 gives r = 0.5, and the disc inside
  // half the radius holds a quarter of the area.
  float r = std::sqrt(u0), phi = 2.0f * kPi * u1;
  return l.p + l.e1 * (r * std::cos(phi)) + l.e2 * (r * std::sin(phi));
}

// Median splits along the widest axis of the centres, up to four
// triangles a leaf; built with a list of pending nodes, not recursion.
void buildTriangleTree(Scene& s) {
  s.nodes.clear();
  s.order.clear();
  const int n = int(s.triangles.size());
  if (n == 0) return;
  s.order.resize(std::size_t(n));
  std::vector<Vec3> centre(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Scene::Triangle& t = s.triangles[std::size_t(i)];
    s.order[std::size_t(i)] = i;
    // The centroid at the opening only decides how triangles are split. Motion is covered by the
    // boxes below, so a fast triangle may make the tree slower to walk but does not get lost.
    centre[std::size_t(i)] = t.p0 + (t.e1 + t.e2) * (1.0f / 3.0f);
  }
  struct Pending {
    int node, first, count;
  };
  std::vector<Pending> pending{{0, 0, n}};
  s.nodes.emplace_back();
  while (!pending.empty()) {
    Pending p = pending.back();
    pending.pop_back();
    Vec3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f), clo = lo, chi = hi;
    for (int i = p.first; i < p.first + p.count; ++i) {
      const int t = s.order[std::size_t(i)];
      const Scene::Triangle& tr = s.triangles[std::size_t(t)];
      // A moving triangle's box holds it at the opening and the close
      // (and so everywhere between: its corners go in straight lines).
      const Scene::Triangle end = tr.at(1.0f);
      for (Vec3 v : {tr.p0, tr.p0 + tr.e1, tr.p0 + tr.e2, end.p0, end.p0 + end.e1, end.p0 + end.e2})
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], v[k]);
          hi[k] = std::max(hi[k], v[k]);
        }
      for (int k = 0; k < 3; ++k) {
        clo[k] = std::min(clo[k], centre[std::size_t(t)][k]);
        chi[k] = std::max(chi[k], centre[std::size_t(t)][k]);
      }
    }
    s.nodes[std::size_t(p.node)].lo = lo;
    s.nodes[std::size_t(p.node)].hi = hi;
    // A leaf has count > 0 and first points into s.order; an inner node has count 0 and first is
    // the index of its left child.
    if (p.count <= 4) {
      s.nodes[std::size_t(p.node)].first = p.first;
      s.nodes[std::size_t(p.node)].count = p.count;
      continue;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (chi[k] - clo[k] > chi[axis] - clo[axis]) axis = k;
    // Splitting by count and not by position leaves both halves non-empty even if all centres
    // coincide, so the loop ends. Nine triangles become 4 and 5, and the 5 become 2 and 3.
    const int half = p.count / 2;
    auto begin = s.order.begin() + p.first;
    std::nth_element(begin, begin + half, begin + p.count,
                     [&](int a, int b) { return centre[std::size_t(a)][axis] < centre[std::size_t(b)][axis]; });
    // The two children are stored side by side, so one index is enough for both. Nodes are
    // addressed by index throughout because emplace_back may move the whole array.
    const int child = int(s.nodes.size());
    s.nodes[std::size_t(p.node)].first = child;
    s.nodes[std::size_t(p.node)].count = 0;
    s.nodes.emplace_back();
    s.nodes.emplace_back();
    pending.push_back({child, p.first, half});
    pending.push_back({child + 1, p.first + half, p.count - half});
  }
}

}  // namespace

// Has to run again after a change to the view direction, size, film width or field of view, as the
// projection functions read the values derived here. The order matters: right needs the normalized
// forward, and trueUp needs right. The given up vector must not be parallel to forward, or the
// cross product vanishes.
void Camera::prepare() {
  forward = normalize(forward);
  right = normalize(cross(forward, up));
  trueUp = cross(right, forward);
  // The image plane's distance is measured in pixels: a width of 1000 and a horizontal field of
  // view of 90 degrees give 500 / tan(45°) = 500.
  imagePlaneDistance = float(width) * 0.5f / std::tan(fovRadians * 0.5f);
  pixelSide = filmWidth / float(std::max(width, 1));
  prepareLensShares();
}

// Converts a raster position to a place on a film centred on the camera, using pixelSide for the
// scale. Raster y grows downwards, hence the flipped sign on trueUp here and in the other
// projections.
Vec3 Camera::filmPoint(float sx, float sy, float time) const {
  return positionAt(time) + right * ((sx - float(width) * 0.5f) * pixelSide) +
         trueUp * ((float(height) * 0.5f - sy) * pixelSide);
}

Vec3 Camera::direction(float sx, float sy) const {
  return normalize(forward * imagePlaneDistance + right * (sx - float(width) * 0.5f) +
                   trueUp * (float(height) * 0.5f - sy));
}

// Inverse of direction() for a camera at its opening position. With a plane distance of 500 and a
// width of 1000, a point 2 ahead and 1 to the right has s = 250 and lands at sx = 750. Points at
// or behind the camera plane return false and leave sx and sy untouched.
bool Camera::project(Vec3 p, float& sx, float& sy) const {
  Vec3 d = p - position;
  float z = dot(d, forward);
  if (z <= 1e-6f) return false;
  float s = imagePlaneDistance / z;
  sx = dot(d, right) * s + float(width) * 0.5f;
  sy = float(height) * 0.5f - dot(d, trueUp) * s;
  return true;
}

// Density per solid angle of a direction chosen uniformly over one pixel's unit area on the image
// plane. The plane point lies imagePlaneDistance / c away and is tilted by c, which together give
// the cube of the cosine. On the axis with a distance of 500 it is 250000. The direction must be
// unit length.
float Camera::directionPdf(Vec3 dir) const {
  float c = dot(dir, forward);
  if (c <= 0) return 0;
  return imagePlaneDistance * imagePlaneDistance / (c * c * c);
}

Vec3 Camera::positionAt(float time) const { return shutterOpen ? position + motion * time : position; }

Vec3 Camera::lensPoint(float u1, float u2, float time) const {
  const Vec3 c = positionAt(time);
  if (!hasLens()) return c;
  if (blades >= 2) {
    // A point of the triangle between the centre and the side that u2
    // picks: along the side by what is left of u2, out from the centre by
    // the square root of u1, uniform over the polygon (the triangle's area
    // grows with the square of the distance from the centre).
    const int n = std::min(blades, 20);
    // The cap keeps s below n, so u2 = 1 still picks the last side. With 6 blades, u2 = 0.25 gives
    // s = 1.5: side k = 1, halfway along it (g = 0.5).
    const float s = std::min(u2, 0.99999994f) * float(n);
    const float k = std::floor(s), g = s - k;
    const double a0 = 6.283185307179586 * double(k) / n + bladeRotation;
    const double a1 = 6.283185307179586 * (double(k) + 1.0) / n + bladeRotation;
    const float r = std::sqrt(std::max(0.0f, u1)) * 0.5f * aperture;
    const float x = r * float((1.0 - g) * std::cos(a0) + g * std::cos(a1));
    const float y = r * float((1.0 - g) * std::sin(a0) + g * std::sin(a1));
    return c + right * x + trueUp * y;
  }
  // Concentric map of the square onto the disc: uniform, and neighbouring
  // numbers stay neighbours, so stratified numbers cover the lens evenly.
  const float a = 2.0f * u1 - 1.0f, b = 2.0f * u2 - 1.0f;
  // The centre would lead to 0 / 0 in the branch below.
  if (a == 0.0f && b == 0.0f) return c;
  constexpr float kQuarterPi = 0.78539816f;
  float r, phi;
  // Dividing by the larger coordinate keeps the ratio within -1 to 1. The radius may be negative,
  // which lands on the opposite side: a = -1, b = 0 gives r = -1 and phi = 0, the left edge of the
  // lens.
  if (std::fabs(a) > std::fabs(b)) {
    r = a;
    phi = kQuarterPi * (b / a);
  } else {
    r = b;
    phi = 2.0f * kQuarterPi - kQuarterPi * (a / b);
  }
  r *= 0.5f * aperture;
  return c + right * (r * std::cos(phi)) + trueUp * (r * std::sin(phi));
}

Vec3 Camera::directionFrom(Vec3 lens, float sx, float sy, float time) const {
  const Vec3 d = direction(sx, sy);
  if (!hasLens()) return d;
  // The ray through the lens centre is followed to the plane at focusDistance, measured along
  // forward and not along the ray: a cosine of 0.5 and a distance of 10 mean going 20 along d.
  // Rays from all lens points for the same raster position meet there.
  const Vec3 focus = positionAt(time) + d * (focusDistance / dot(d, forward));
  return normalize(focus - lens);
}

// Counterpart of directionFrom(): the same lens point and time must be passed to get the same
// raster position back. Without a lens the lens argument is ignored.
bool Camera::projectFrom(Vec3 lens, Vec3 p, float time, float& sx, float& sy) const {
  const Vec3 c = positionAt(time);
  Vec3 d = p - (hasLens() ? lens : c);
  float z = dot(d, forward);
  if (z <= 1e-6f) return false;
  if (hasLens()) {
    // Through the lens the point is seen where its ray meets the focus
    // plane, which the film sees through the lens centre.
    d = lens + d * (focusDistance / z) - c;
    // For a lens point from lensPoint() at the same time this comes out as focusDistance, because
    // the lens lies in the plane perpendicular to forward.
    z = dot(d, forward);
    if (z <= 1e-6f) return false;
  }
  float s = imagePlaneDistance / z;
  sx = dot(d, right) * s + float(width) * 0.5f;
  sy = float(height) * 0.5f - dot(d, trueUp) * s;
  return true;
}

int Scene::addMaterial(const Material& m) {
  materials.push_back(m);
  return int(materials.size()) - 1;
}

void Scene::addSphere(Vec3 c, float r, int material, int tag, Vec3 motion) {
  spheres.push_back({c, r, material, tag, motion});
}

void Scene::addQuad(Vec3 p, Vec3 e1, Vec3 e2, int material) { quads.push_back({p, e1, e2, material, -1}); }

void Scene::addTriangle(Vec3 a, Vec3 b, Vec3 c, int material, int tag) {
  Vec3 e1 = b - a, e2 = c - a;
  // Drops triangles without area, whose normal could not be normalized; the negated test drops NaN
  // corners as well. The caller is not told, so the array may hold fewer triangles than were
  // added.
  if (!(length(cross(e1, e2)) > 0.0f)) return;
  triangles.push_back({a, e1, e2, material, tag});
}

void Scene::addMovingTriangle(Vec3 a, Vec3 b, Vec3 c, Vec3 a1, Vec3 b1, Vec3 c1, int material, int tag) {
  const Vec3 e1 = b - a, e2 = c - a;
  if (!(length(cross(e1, e2)) > 0.0f)) return;
  Triangle t{a, e1, e2, material, tag};
  // The motion is kept as the change from opening to close, for the corner and for each edge. A
  // plain shift leaves de1 and de2 at zero; identical poses leave moves false, and intersection
  // then skips the interpolation.
  t.dp0 = a1 - a;
  t.de1 = (b1 - a1) - e1;
  t.de2 = (c1 - a1) - e2;
  t.moves = dot(t.dp0, t.dp0) > 0.0f || dot(t.de1, t.de1) > 0.0f || dot(t.de2, t.de2) > 0.0f;
  triangles.push_back(t);
}

int Scene::addAreaLight(Vec3 p, Vec3 e1, Vec3 e2, Vec3 radiance) {
  Light l;
  l.kind = LightKind::kArea;
  l.p = p;
  l.e1 = e1;
  l.e2 = e2;
  l.radiance = radiance;
  lights.push_back(l);
  int i = int(lights.size()) - 1;
  // The visible surface and the light refer to the same rectangle: the quad carries the light's
  // index and no material (-1). The emitting side is the one e1 × e2 points to, so swapping the
  // edges turns the light round.
  quads.push_back({p, e1, e2, -1, i});
  return i;
}

int Scene::addDiscLight(Vec3 centre, Vec3 normal, float radius, Vec3 radiance) {
  Vec3 n = normalize(normal), t, b;
  frame(n, t, b);
  Light l;
  l.kind = LightKind::kArea;
  l.disc = true;
  l.p = centre;
  // e1 × e2 along the normal.
  l.e1 = t * radius;
  l.e2 = b * radius;
  l.radiance = radiance;
  lights.push_back(l);
  int i = int(lights.size()) - 1;
  Quad q{centre, l.e1, l.e2, -1, i};
  q.disc = true;
  quads.push_back(q);
  return i;
}

int Scene::addSpotLight(Vec3 p, Vec3 axis, Vec3 intensity, float hotAngle, float fallAngle) {
  Light l;
  l.kind = LightKind::kSpot;
  l.p = p;
  l.axis = normalize(axis);
  l.radiance = intensity;
  // Both angles are full cone angles, halved before the cosine: a fall-off of 60 degrees stores
  // cos(30°) = 0.866. Clamping the hot angle to the fall-off angle guarantees cosHot >= cosFall,
  // on which cone() relies.
  fallAngle = std::clamp(fallAngle, 1e-4f, 2.0f * kPi);
  l.cosHot = std::cos(0.5f * std::clamp(hotAngle, 0.0f, fallAngle));
  l.cosFall = std::cos(0.5f * fallAngle);
  lights.push_back(l);
  return int(lights.size()) - 1;
}

int Scene::addDistantLight(Vec3 towardLight, Vec3 irradiance) {
  Light l;
  l.kind = LightKind::kDistant;
  // The axis is the way the light travels, opposite to the direction passed in.
  l.axis = -normalize(towardLight);
  l.radiance = irradiance;
  lights.push_back(l);
  return int(lights.size()) - 1;
}

int Scene::addEnvironment(Vec3 radiance, std::vector<Vec3> map, int width, int height) {
  int i = addEnvironment(radiance);
  // A map whose size does not match its dimensions is ignored and the light keeps its constant
  // radiance. This check is what keeps the lookup index in environmentRadiance() within the array.
  if (width > 0 && height > 0 && map.size() == std::size_t(width) * std::size_t(height)) {
    lights[std::size_t(i)].map = std::move(map);
    lights[std::size_t(i)].mapWidth = width;
    lights[std::size_t(i)].mapHeight = height;
  }
  return i;
}

// Exponential absorption per colour channel over the distance travelled inside the material: an
// extinction of 0.5 over a length of 2 lets exp(-1) = 0.37 through.
Vec3 Material::transmittance(float length) const {
  return Vec3(std::exp(-extinction.x * length), std::exp(-extinction.y * length), std::exp(-extinction.z * length));
}

// Brightness factor for a unit direction leaving the light: 1 inside the hot cone, 0 outside the
// fall-off cone, a smooth step between. A quarter of the way in, k = 0.25 gives 0.0625 * 2.5 =
// 0.156.
float Light::cone(Vec3 d) const {
  if (kind != LightKind::kSpot) return 1.0f;
  const float c = dot(d, axis);
  // When both cosines are equal, one of these two returns catches every direction, so the division
  // below never sees a zero width.
  if (c >= cosHot) return 1.0f;
  if (c <= cosFall) return 0.0f;
  const float k = (c - cosFall) / (cosHot - cosFall);
  return k * k * (3.0f - 2.0f * k);
}

// The fixed point of the light's rotation. For a rectangle p is a corner, so the middle is
// computed; for the other lights p serves as it is.
Vec3 Light::pivot() const {
  if (kind == LightKind::kArea && !disc) return p + (e1 + e2) * 0.5f;
  return p;
}

Vec3 Light::turn(Vec3 v, float time) const {
  return turns() ? KUtils::turnedAbout(v, turnAxis, double(turnAngle) * double(time)) : v;
}

Vec3 Light::unturn(Vec3 v, float time) const {
  return turns() ? KUtils::turnedAbout(v, turnAxis, -double(turnAngle) * double(time)) : v;
}

// Turns about the pivot first and shifts afterwards. atOpening() undoes the two in reverse order,
// so one inverts the other up to rounding; a change here needs its mirror image there.
Vec3 Light::placeAt(Vec3 x, float time) const {
  if (!turns()) return x + offsetAt(time);
  const Vec3 c = pivot();
  return c + turn(x - c, time) + offsetAt(time);
}

Vec3 Light::atOpening(Vec3 x, float time) const {
  if (!turns()) return x - offsetAt(time);
  const Vec3 c = pivot();
  return c + unturn(x - offsetAt(time) - c, time);
}

// One over the solid angle of the fall-off cone. The floor keeps the result finite for very narrow
// cones, where cosFall rounds to exactly 1 in float, as it does at the smallest angle
// addSpotLight() accepts.
float Light::coneDensity() const { return 1.0f / (2.0f * kPi * std::max(1e-7f, 1.0f - cosFall)); }

Vec3 Light::environmentRadiance(Vec3 w) const {
  if (map.empty()) return radiance;
  // Rows run from +z at the top to -z, columns from +x towards +y. In a map 8 wide and 4 high, w =
  // (0, 1, 0) reads row 2, column 2. The clamps catch the far ends: w.z = -1 computes row
  // mapHeight, one past the last.
  const int row = std::clamp(int((1.0f - w.z) * 0.5f * float(mapHeight)), 0, mapHeight - 1);
  float phi = std::atan2(w.y, w.x);
  if (phi < 0.0f) phi += 2.0f * kPi;
  const int col = std::clamp(int(phi / (2.0f * kPi) * float(mapWidth)), 0, mapWidth - 1);
  return radiance * map[std::size_t(row) * std::size_t(mapWidth) + std::size_t(col)];
}

int Scene::addPointLight(Vec3 p, Vec3 intensity) {
  Light l;
  l.kind = LightKind::kPoint;
  l.p = p;
  l.radiance = intensity;
  lights.push_back(l);
  return int(lights.size()) - 1;
}

int Scene::addEnvironment(Vec3 radiance) {
  Light l;
  l.kind = LightKind::kEnvironment;
  l.radiance = radiance;
  lights.push_back(l);
  return int(lights.size()) - 1;
}

void Scene::prepare() {
  camera.prepare();
  Vec3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
  auto grow = [&](Vec3 p) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  };
  moves = camera.shutterOpen;
  for (auto& s : spheres) {
    for (float t : {0.0f, 1.0f}) {
      grow(s.centreAt(t) - Vec3(s.r, s.r, s.r));
      grow(s.centreAt(t) + Vec3(s.r, s.r, s.r));
    }
    moves = moves || dot(s.motion, s.motion) > 0.0f;
  }
  for (auto& q : quads) {
    // A moving light's surface: its corners where it stands at the opening
    // and the close, and for one that turns, at times between (at most an
    // eighth of a turn apart: the box of the chords' ends then holds the
    // arcs within a few per cent of the light's size).
    const Light* l = q.light >= 0 ? &lights[std::size_t(q.light)] : nullptr;
    // Half a turn gives 1 + 4 = 5 steps, that is 6 poses 36 degrees apart. Without a turn, the two
    // end poses are enough, since a straight path stays between them.
    const int steps = l && l->turns() ? 1 + int(std::ceil(std::fabs(l->turnAngle) / (0.25f * kPi))) : 1;
    for (int k = 0; k <= steps; k++) {
      const float time = float(k) / float(steps);
      auto at = [&](Vec3 x) { return l ? l->placeAt(x, time) : x; };
      if (q.disc) {
        // The corners of the parallelogram around the ellipse, so the box encloses the whole disc.
        for (const Vec3 c : {q.e1 + q.e2, -q.e1 - q.e2, q.e1 - q.e2, q.e2 - q.e1}) grow(at(q.p + c));
        continue;
      }
      grow(at(q.p));
      grow(at(q.p + q.e1));
      grow(at(q.p + q.e2));
      grow(at(q.p + q.e1 + q.e2));
    }
  }
  // A point or spot light's travel (a still one's place is no part of the
  // scene's bounds).
  for (const Light& l : lights) {
    if (!l.moves() || l.kind == LightKind::kArea || l.kind == LightKind::kEnvironment || l.kind == LightKind::kDistant)
      continue;
    grow(l.p);
    grow(l.p + l.motion);
  }
  for (const Light& l : lights) moves = moves || l.moves();
  for (auto& t : triangles) {
    for (float time : {0.0f, 1.0f}) {
      const Triangle at = t.at(time);
      grow(at.p0);
      grow(at.p0 + at.e1);
      grow(at.p0 + at.e2);
    }
    moves = moves || t.moves;
  }
  // Counting in the camera also means that lo and hi hold real values in a scene without any
  // geometry.
  grow(camera.position);
  buildTriangleTree(*this);
  boundsCentre = (lo + hi) * 0.5f;
  // Half the box's diagonal with one per cent to spare. The minimum keeps the disc area non-zero,
  // by which the distant and environment densities divide.
  boundsRadius = std::max(1e-3f, length(hi - lo) * 0.5f * 1.01f);
}

bool Scene::intersect(Vec3 o, Vec3 d, float tmax, Hit& hit, float time) const {
  return intersectWith(o, d, tmax, hit, true, time);
}

// Nearest hit before tmax; d must be unit length, because the sphere equation leaves out its
// quadratic coefficient. Hits are overwritten only by nearer ones, and hit.u and hit.v are written
// only for triangles.
bool Scene::intersectWith(Vec3 o, Vec3 d, float tmax, Hit& hit, bool lightSurfaces, float time) const {
  bool any = false;
  float best = tmax;
  for (const Sphere& s : spheres) {
    const Vec3 centre = s.centreAt(time);
    Vec3 oc = o - centre;
    float b = dot(oc, d), c = dot(oc, oc) - s.r * s.r;
    float disc = b * b - c;
    if (disc < 0) continue;
    float sq = std::sqrt(disc);
    float t = -b - sq;
    // If the near root is behind the origin or too close to it, the ray starts inside or on the
    // sphere and the far root counts. The tolerance grows with the radius, as rounding does: a
    // radius of 100 gives 0.001.
    if (!(t > 1e-5f * std::max(1.0f, s.r))) t = -b + sq;
    if (t > 1e-5f * std::max(1.0f, s.r) && t < best) {
      best = t;
      any = true;
      hit.t = t;
      hit.p = o + d * t;
      hit.n = normalize(hit.p - centre);
      hit.material = s.material;
      hit.light = -1;
      hit.tag = s.tag;
    }
  }
  for (const Quad& q : quads) {
    // A light's surface shows only its emitting side and stops no shadow
    // ray: everything behind it is seen through it.
    if (q.light >= 0 && (!lightSurfaces || dot(lights[std::size_t(q.light)].turn(cross(q.e1, q.e2), time), d) >= 0.0f))
      continue;
    // A moving light's surface stands where the light does and points the
    // way it does: the ray is met in the light's pose at the opening.
    const Light* l = q.light >= 0 ? &lights[std::size_t(q.light)] : nullptr;
    const bool turning = l && l->turns();
    // A light that only slides has its quad shifted; one that turns has the ray moved back
    // instead. Rigid motion keeps distances, so the t found in the opening pose also holds along
    // the original ray.
    const Vec3 qp = l && !turning ? q.p + l->offsetAt(time) : q.p;
    const Vec3 ro = turning ? l->atOpening(o, time) : o, rd = turning ? l->unturn(d, time) : d;
    float t;
    if (q.disc ? hitDisc(qp, q.e1, q.e2, ro, rd, best, t) : hitQuad(qp, q.e1, q.e2, ro, rd, best, t)) {
      best = t;
      any = true;
      hit.t = t;
      hit.p = o + d * t;
      hit.n = normalize(cross(q.e1, q.e2));
      if (turning) hit.n = normalize(l->turn(hit.n, time));
      hit.material = q.material;
      hit.light = q.light;
      hit.tag = -1;
    }
  }
  // Triangles come last so that the nearest sphere or quad already found can cut off parts of the
  // tree.
  if (intersectTriangles(o, d, best, hit, time)) any = true;
  return any;
}

// Like intersectWith(), but passes over hits closer than 0.001 to the origin by restarting a
// little further along the ray. On false, hit may still hold one of those skipped hits and must
// not be read.
bool Scene::intersectClear(Vec3 o, Vec3 d, float tmax, Hit& hit, bool lightSurfaces, float time) const {
  float start = 0.0f, eps = 1e-6f;
  // A ray leaving a sphere at a grazing angle starts a hair inside it; its
  // far root lies just past the origin, too far for the intersection's own
  // tolerance. Thirty tries reach past any scene's size.
  for (int tries = 0; tries < 30; ++tries) {
    if (!(start < tmax) || !intersectWith(o + d * start, d, tmax - start, hit, lightSurfaces, time)) return false;
    const Vec3 gap = hit.p - o;
    if (dot(gap, gap) >= 1e-6f) {
      // The search began at the moved origin, so the distance skipped is added to make t count
      // from o again.
      hit.t += start;
      return true;
    }
    // The steps grow fivefold, giving starts at 0, 0.000001, 0.000006, 0.000031 and so on: small
    // near the surface, yet soon large.
    start += eps;
    eps *= 5.0f;
  }
  return false;
}

bool Scene::intersectTriangles(Vec3 o, Vec3 d, float& best, Hit& hit, float time) const {
  bool any = false;
  // Both helpers capture best by reference, so each accepted triangle tightens the limit for the
  // next one.
  auto hitAt = [&](const Triangle& tr, float& t, float& u, float& v) {
    return tr.moves ? hitTriangle(tr.at(time), o, d, best, t, u, v) : hitTriangle(tr, o, d, best, t, u, v);
  };
  auto take = [&](const Triangle& tri, float t, float u, float v) {
    const Triangle tr = tri.moves ? tri.at(time) : tri;
    best = t;
    hit.u = u;
    hit.v = v;
    any = true;
    hit.t = t;
    hit.p = o + d * t;
    hit.n = normalize(cross(tr.e1, tr.e2));
    hit.material = tr.material;
    hit.light = -1;
    hit.tag = tr.tag;
  };
  // Only the counts are compared. Triangles altered in place go unnoticed here and need a new
  // prepare() to refresh their boxes.
  if (order.size() != triangles.size()) {
    // Triangles added since the last prepare(): one by one.
    for (const Triangle& tr : triangles) {
      float t, u, v;
      if (hitAt(tr, t, u, v)) take(tr, t, u, v);
    }
    return any;
  }
  if (nodes.empty()) return false;
  // A zero component becomes an infinity. With the origin strictly between the two planes, that
  // axis then gives an unbounded interval and rejects nothing.
  const Vec3 inv(1.0f / d.x, 1.0f / d.y, 1.0f / d.z);
  // The tree is at most about log2 of the triangle count deep.
  int stack[128];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes[std::size_t(stack[--top])];
    // Tested when taken off the stack, not when pushed, because best may have shrunk in between.
    if (!hitBox(n.lo, n.hi, o, inv, best)) continue;
    if (n.count > 0) {
      for (int i = n.first; i < n.first + n.count; ++i) {
        const Triangle& tr = triangles[std::size_t(order[std::size_t(i)])];
        float t, u, v;
        if (hitAt(tr, t, u, v)) take(tr, t, u, v);
      }
      continue;
    }
    if (top + 2 > 128) continue;  // cannot happen for a median-split tree
    stack[top++] = n.first;
    stack[top++] = n.first + 1;
  }
  return any;
}

bool Scene::occluded(Vec3 a, Vec3 b, float time) const {
  Vec3 d = b - a;
  float dist = length(d);
  if (dist <= 0) return false;
  Hit h;
  // The ray stops a little short of b, so the surface b lies on does not shadow it: over a
  // distance of 10 it is tested up to 9.999. Light surfaces are left out and block nothing.
  return intersectClear(a, d / dist, dist * (1.0f - 1e-4f), h, false, time);
}

// Returns the first environment light or null. The pointer leads into the lights array and may
// dangle once another light is added.
const Light* Scene::environment() const {
  for (const Light& l : lights)
    if (l.kind == LightKind::kEnvironment) return &l;
  return nullptr;
}

bool Scene::sampleEmission(int i, const float u[4], Emission& e, float time) const {
  if (!sampleEmissionAtOpening(i, u, e)) return false;
  const Light& l = lights[std::size_t(i)];
  if (!l.moves()) return true;
  // The densities stay as sampled, because shifting and turning change neither areas nor angles.
  e.position = l.placeAt(e.position, time);
  if (l.turns()) {
    e.direction = normalize(l.turn(e.direction, time));
    // A zero normal marks a light without a surface and must not be normalized.
    if (dot(e.normal, e.normal) > 0.0f) e.normal = normalize(l.turn(e.normal, time));
  }
  return true;
}

bool Scene::sampleDirect(int i, Vec3 p, const float u[2], DirectSample& s, float time) const {
  const Light& l = lights[std::size_t(i)];
  if (!l.moves()) return sampleDirectAtOpening(i, p, u, s);
  // The point seen from the light in its pose at the opening: the same
  // distances and densities, the directions turned with the light.
  if (!sampleDirectAtOpening(i, l.atOpening(p, time), u, s)) return false;
  s.position = l.placeAt(s.position, time);
  if (l.turns()) {
    s.dir = normalize(l.turn(s.dir, time));
    if (dot(s.normal, s.normal) > 0.0f) s.normal = normalize(l.turn(s.normal, time));
  }
  return true;
}

// u[0] and u[1] choose the position, u[2] and u[3] the direction; kinds with a fixed position or
// direction ignore their pair. The caller may divide by both densities when this returns true.
bool Scene::sampleEmissionAtOpening(int i, const float u[4], Emission& e) const {
  const Light& l = lights[std::size_t(i)];
  switch (l.kind) {
    case LightKind::kArea: {
      Vec3 n = cross(l.e1, l.e2);
      float area = lightArea(l);
      e.normal = normalize(n);
      e.position = lightPoint(l, u[0], u[1]);
      e.direction = cosineAbout(e.normal, u[2], u[3]);
      e.radiance = l.radiance;
      e.positionPdf = 1.0f / area;
      e.directionPdf = std::max(0.0f, dot(e.direction, e.normal)) / kPi;
      // A direction lying in the light's plane has zero density and carries no light.
      return e.directionPdf > 0;
    }
    case LightKind::kPoint:
      e.position = l.p;
      e.normal = Vec3();
      e.direction = uniformSphere(u[2], u[3]);
      e.radiance = l.radiance;
      // A single place has no density per area; 1 leaves the product of the two densities equal to
      // the directional one.
      e.positionPdf = 1.0f;
      e.directionPdf = 1.0f / (4.0f * kPi);
      return true;
    case LightKind::kSpot: {
      // Uniform within the fall-off cone.
      float c = 1.0f - u[2] * (1.0f - l.cosFall), sn = std::sqrt(std::max(0.0f, 1.0f - c * c));
      float phi = 2.0f * kPi * u[3];
      Vec3 t, b;
      frame(l.axis, t, b);
      e.position = l.p;
      e.normal = Vec3();
      e.direction = normalize(l.axis * c + (t * std::cos(phi) + b * std::sin(phi)) * sn);
      e.radiance = l.radiance * l.cone(e.direction);
      e.positionPdf = 1.0f;
      e.directionPdf = l.coneDensity();
      return e.radiance.x + e.radiance.y + e.radiance.z > 0.0f;
    }
    case LightKind::kDistant: {
      // Parallel rays from a disc across the bounding sphere.
      e.direction = l.axis;
      Vec3 t, b;
      frame(e.direction, t, b);
      float r = std::sqrt(u[0]), phi = 2.0f * kPi * u[1];
      // The disc sits one radius upstream of the centre and is as wide as the bounding sphere, so
      // its parallel rays sweep the whole sphere. A radius of 2 gives a density of 1 / (4π) =
      // 0.08.
      e.position = boundsCentre - l.axis * boundsRadius + (t * std::cos(phi) + b * std::sin(phi)) * (r * boundsRadius);
      e.normal = Vec3();
      e.radiance = l.radiance;
      e.positionPdf = 1.0f / (kPi * boundsRadius * boundsRadius);
      e.directionPdf = 1.0f;
      return true;
    }
    case LightKind::kEnvironment: {
      // Toward the scene along -w from a disc across the bounding sphere.
      Vec3 w = uniformSphere(u[2], u[3]);
      // w points from the scene to the sky and is what the map is looked up with; the light
      // travels the other way.
      e.direction = -w;
      Vec3 t, b;
      frame(e.direction, t, b);
      float r = std::sqrt(u[0]), phi = 2.0f * kPi * u[1];
      e.position = boundsCentre + w * boundsRadius + (t * std::cos(phi) + b * std::sin(phi)) * (r * boundsRadius);
      e.normal = Vec3();
      e.radiance = l.environmentRadiance(w);
      e.positionPdf = 1.0f / (kPi * boundsRadius * boundsRadius);
      e.directionPdf = 1.0f / (4.0f * kPi);
      return true;
    }
  }
  return false;
}

bool Scene::sampleDirectAtOpening(int i, Vec3 p, const float u[2], DirectSample& s) const {
  const Light& l = lights[std::size_t(i)];
  switch (l.kind) {
    case LightKind::kArea: {
      Vec3 n = cross(l.e1, l.e2);
      float area = lightArea(l);
      s.normal = normalize(n);
      s.position = lightPoint(l, u[0], u[1]);
      Vec3 d = s.position - p;
      float d2 = dot(d, d);
      s.distance = std::sqrt(d2);
      s.dir = d / s.distance;
      s.cosAtLight = -dot(s.dir, s.normal);
      // Points behind the light or seeing it edge-on get nothing, which also keeps the cosine out
      // of the divisor below when it is tiny.
      if (s.cosAtLight <= 1e-6f) return false;
      s.radiance = l.radiance;
      // Converts the density per area to one per solid angle as seen from p: area 2, distance 4
      // and cosine 0.5 give 16 / (0.5 * 2) = 16.
      s.directPdfW = d2 / (s.cosAtLight * area);
      s.emissionPdfA = 1.0f / area;
      s.emissionPdfW = s.cosAtLight / kPi;
      return true;
    }
    case LightKind::kPoint: {
      Vec3 d = l.p - p;
      float d2 = dot(d, d);
      s.position = l.p;
      s.normal = Vec3();
      s.distance = std::sqrt(d2);
      s.dir = d / s.distance;
      s.cosAtLight = 1.0f;
      s.radiance = l.radiance;
      // The delta light's radiance over this density is its irradiance.
      s.directPdfW = d2;
      s.emissionPdfA = 1.0f;
      s.emissionPdfW = 1.0f / (4.0f * kPi);
      return true;
    }
    case LightKind::kSpot: {
      Vec3 d = l.p - p;
      float d2 = dot(d, d);
      if (!(d2 > 0.0f)) return false;
      s.position = l.p;
      s.normal = Vec3();
      s.distance = std::sqrt(d2);
      s.dir = d / s.distance;
      s.cosAtLight = 1.0f;
      // cone() expects the direction leaving the light, while s.dir points towards it.
      s.radiance = l.radiance * l.cone(-s.dir);
      if (!(s.radiance.x + s.radiance.y + s.radiance.z > 0.0f)) return false;
      s.directPdfW = d2;
      s.emissionPdfA = 1.0f;
      s.emissionPdfW = l.coneDensity();
      return true;
    }
    case LightKind::kDistant: {
      s.dir = -l.axis;
      s.distance = 1e30f;
      // The ray from p leaves the bounding sphere after at most the distance to the centre plus
      // one radius, so this point lies outside the scene and a shadow ray to it passes all
      // geometry on the way.
      s.position = p + s.dir * (2.0f * boundsRadius + length(p - boundsCentre));
      s.normal = Vec3();
      s.cosAtLight = 1.0f;
      s.radiance = l.radiance;
      s.directPdfW = 1.0f;
      s.emissionPdfA = 1.0f / (kPi * boundsRadius * boundsRadius);
      s.emissionPdfW = 1.0f;
      return true;
    }
    case LightKind::kEnvironment: {
      s.dir = uniformSphere(u[0], u[1]);
      s.distance = 1e30f;
      s.position = p + s.dir * (2.0f * boundsRadius + length(p - boundsCentre));
      s.normal = Vec3();
      s.cosAtLight = 1.0f;
      s.radiance = l.environmentRadiance(s.dir);
      s.directPdfW = 1.0f / (4.0f * kPi);
      s.emissionPdfA = 1.0f / (kPi * boundsRadius * boundsRadius);
      s.emissionPdfW = 1.0f / (4.0f * kPi);
      return true;
    }
  }
  return false;
}

// The measure depends on the kind: area lights answer per area, the environment per solid angle,
// point and spot lights with 1 for their single place. A caller must convert accordingly, and
// treat the negative value as a direction that other sampling cannot hit.
float Scene::directPdf(int i, Vec3 s, Vec3 q, Vec3 n) const {
  const Light& l = lights[std::size_t(i)];
  switch (l.kind) {
    case LightKind::kArea:
      (void)s;
      (void)q;
      (void)n;
      return 1.0f / lightArea(l);
    case LightKind::kPoint:
    case LightKind::kSpot: return 1.0f;
    // A delta direction: no density (negative).
    case LightKind::kDistant: return -1.0f;
    case LightKind::kEnvironment: return 1.0f / (4.0f * kPi);
  }
  return 0;
}

// The densities with which sampleEmission() would have produced direction d from this light. Any
// change to the sampling of a kind has to be repeated here, or weights that combine the two no
// longer add up.
void Scene::emissionPdfs(int i, Vec3 q, Vec3 d, float& pdfA, float& pdfW, float time) const {
  const Light& l = lights[std::size_t(i)];
  (void)q;
  // The axis and edges are stored in the opening pose, so the direction is turned back to be
  // compared with them. Densities are the same in both poses.
  d = l.unturn(d, time);
  switch (l.kind) {
    case LightKind::kArea: {
      pdfA = 1.0f / lightArea(l);
      pdfW = std::max(0.0f, dot(d, normalize(cross(l.e1, l.e2)))) / kPi;
      return;
    }
    case LightKind::kPoint:
      pdfA = 1.0f;
      pdfW = 1.0f / (4.0f * kPi);
      return;
    case LightKind::kSpot:
      pdfA = 1.0f;
      // Sampling draws nothing outside the fall-off cone, so directions there have zero density.
      pdfW = dot(d, l.axis) > l.cosFall ? l.coneDensity() : 0.0f;
      return;
    case LightKind::kDistant:
      pdfA = 1.0f / (kPi * boundsRadius * boundsRadius);
      pdfW = 1.0f;
      return;
    case LightKind::kEnvironment:
      pdfA = 1.0f / (kPi * boundsRadius * boundsRadius);
      pdfW = 1.0f / (4.0f * kPi);
      return;
  }
}

}  // namespace bpt
