#include <cmath>

#include "kalo/lights.h"
#include "kalo/units.h"
#include "render/scene_impl.h"

namespace KUtils {

KaloScene::KaloScene() : d(new Impl) {}
KaloScene::~KaloScene() = default;

namespace {

void registerGeom(KaloScene::Impl& s, int geomId, int objectIndex) {
  if (geomId >= int(s.geomToObject.size())) s.geomToObject.resize(std::size_t(geomId) + 1, -1);
  s.geomToObject[std::size_t(geomId)] = objectIndex;
}

}  // namespace

int KaloScene::addMesh(const KaloMeshDesc& mesh) {
  if (d->committed()) return -1;
  std::size_t nv = mesh.positions.size() / 3;
  if (mesh.positions.size() % 3 || mesh.faces.size() % 3 || nv == 0 || mesh.faces.empty()) return -1;
  if (nv > 0x7fffffffu || mesh.faces.size() / 3 > 0x7fffffffu) return -1;
  if (!mesh.normals.empty() && mesh.normals.size() != mesh.positions.size()) return -1;
  for (const auto& ch : mesh.uvw)
    if (!ch.empty() && ch.size() != mesh.positions.size()) return -1;
  for (float f : mesh.positions)
    if (!std::isfinite(f)) return -1;
  int geom = d->tracer.addTriangleMesh(mesh.positions.data(), int(nv), mesh.faces.data(), int(mesh.faces.size() / 3));
  if (geom < 0) return -1;
  SceneObject obj;
  obj.kind = SceneObject::Mesh;
  obj.desc = mesh;
  obj.geomId = geom;
  obj.positions = mesh.positions;
  obj.faces = mesh.faces;
  obj.normals = mesh.normals;
  obj.uvw = mesh.uvw;
  d->objects.push_back(std::move(obj));
  registerGeom(*d, geom, int(d->objects.size()) - 1);
  d->triangles += int(mesh.faces.size() / 3);
  return int(d->objects.size()) - 1;
}

int KaloScene::addSphere(const double center[3], double radius, const KaloObjectDesc& desc) {
  if (d->committed()) return -1;
  int geom = d->tracer.addSphere(center, radius);
  if (geom < 0) return -1;
  SceneObject obj;
  obj.kind = SceneObject::Sphere;
  obj.desc = desc;
  obj.geomId = geom;
  for (int i = 0; i < 3; i++) obj.center[i] = center[i];
  obj.radius = radius;
  d->objects.push_back(std::move(obj));
  registerGeom(*d, geom, int(d->objects.size()) - 1);
  return int(d->objects.size()) - 1;
}

void KaloScene::addLight(LightInterface* light, EnvironmentEmitter* env) {
  if (light) d->lights.push_back(light);
  if (env) d->environment.push_back(env);
}

void KaloScene::setBackground(const Color& c) { d->background = c; }
void KaloScene::setBackgroundTexture(TextureInterface* tex) { d->backgroundTexture = tex; }
int KaloScene::numObjects() const { return int(d->objects.size()); }
int KaloScene::numLights() const { return int(d->lights.size()); }
int KaloScene::numTriangles() const { return d->triangles; }

void KaloScene::Impl::commit() {
  if (!tracer.committed()) tracer.commit(tracer::BuildQuality::Medium);
}

void KaloScene::Impl::surfacePoint(const SceneObject& obj, const tracer::TraceHit& hit, const double origin[3],
                                   const Vector& dir, SurfacePoint& sp) const {
  for (int i = 0; i < 3; i++) sp.point[i] = origin[i] + hit.t * double(dir[i]);
  if (obj.kind == SceneObject::Sphere) {
    // The point put back onto the surface, so that rays leaving it start
    // exactly there.
    double dx = sp.point[0] - obj.center[0], dy = sp.point[1] - obj.center[1], dz = sp.point[2] - obj.center[2];
    double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (len > 0.0) {
      double k = obj.radius / len;
      sp.point[0] = obj.center[0] + dx * k;
      sp.point[1] = obj.center[1] + dy * k;
      sp.point[2] = obj.center[2] + dz * k;
    }
    Vector n(float((sp.point[0] - obj.center[0]) / obj.radius), float((sp.point[1] - obj.center[1]) / obj.radius),
             float((sp.point[2] - obj.center[2]) / obj.radius));
    n = safeNormalize(n);
    sp.gnormal = n;
    sp.normal = n;
    sp.bary[0] = 1.0f;
    sp.bary[1] = sp.bary[2] = 0.0f;
    return;
  }
  const std::uint32_t* f = &obj.faces[std::size_t(hit.primId) * 3];
  const float* p0 = &obj.positions[std::size_t(f[0]) * 3];
  const float* p1 = &obj.positions[std::size_t(f[1]) * 3];
  const float* p2 = &obj.positions[std::size_t(f[2]) * 3];
  Vector e1(p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]);
  Vector e2(p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]);
  sp.gnormal = safeNormalize(crossd(e1, e2));
  float u = hit.u, v = hit.v;
  sp.bary[0] = 1.0f - u - v;
  sp.bary[1] = u;
  sp.bary[2] = v;
  // The point from the barycentrics: the triangle's own plane, free of the
  // error of the ray parameter.
  for (int i = 0; i < 3; i++)
    sp.point[i] = double(p0[i]) * sp.bary[0] + double(p1[i]) * sp.bary[1] + double(p2[i]) * sp.bary[2];
  if (obj.normals.empty()) {
    sp.normal = sp.gnormal;
  } else {
    const float* n0 = &obj.normals[std::size_t(f[0]) * 3];
    const float* n1 = &obj.normals[std::size_t(f[1]) * 3];
    const float* n2 = &obj.normals[std::size_t(f[2]) * 3];
    Vector n(n0[0] * sp.bary[0] + n1[0] * sp.bary[1] + n2[0] * sp.bary[2],
             n0[1] * sp.bary[0] + n1[1] * sp.bary[1] + n2[1] * sp.bary[2],
             n0[2] * sp.bary[0] + n1[2] * sp.bary[1] + n2[2] * sp.bary[2]);
    float len = n.length();
    sp.normal = len > 1e-12f ? n / len : sp.gnormal;
  }
}

Vector KaloScene::Impl::uvwAt(const SceneObject& obj, int primId, const float bary[3], const double point[3],
                              int channel) const {
  if (obj.kind == SceneObject::Sphere) {
    // Spherical coordinates about the centre (z up): u around, v from the
    // south pole.
    double x = point[0] - obj.center[0], y = point[1] - obj.center[1], z = point[2] - obj.center[2];
    double u = std::atan2(y, x) / (2.0 * 3.14159265358979) + 0.5;
    double v = std::acos(std::fmax(-1.0, std::fmin(1.0, z / obj.radius))) / 3.14159265358979;
    return Vector(float(u), float(1.0 - v), 0.0f);
  }
  if (channel < 0 || channel >= int(obj.uvw.size()) || obj.uvw[std::size_t(channel)].empty() || primId < 0)
    return Vector(0, 0, 0);
  const std::vector<float>& t = obj.uvw[std::size_t(channel)];
  const std::uint32_t* f = &obj.faces[std::size_t(primId) * 3];
  Vector r(0, 0, 0);
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < 3; i++) r[i] += t[std::size_t(f[k]) * 3 + std::size_t(i)] * bary[k];
  return r;
}

}  // namespace KUtils
