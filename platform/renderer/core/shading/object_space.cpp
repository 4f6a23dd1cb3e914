/*
 * Converts points, vectors and normals between world and object space for the hit being shaded.
 * getObjectSpace asks the shade instance for its own converter first, then falls back to the
 * core's, which reads the transforms kept in a ShadingContext, and otherwise returns null, so
 * callers must check.
 */
#include "kalo/objectspace.h"

#include <typeinfo>

#include "context/shading_context.h"
#include "kalo/meshtopology.h"
#include "render/scene_impl.h"

namespace KUtils {

namespace {

// The hit instance's transform the core keeps in its own contexts.
class CoreObjectSpace final : public ObjectSpaceInterface {
 public:
  PluginBase* getPlugin() override { return nullptr; }
  Vector pointToObject(const KaloContext& rc, const Vector& p) override { return of(rc).toObject.pointTo(p); }
  Vector vectorToObject(const KaloContext& rc, const Vector& v) override { return of(rc).toObject.vectorTo(v); }
  Vector vectorFromObject(const KaloContext& rc, const Vector& v) override { return of(rc).toWorld.vectorTo(v); }
  Vector pointFromObject(const KaloContext& rc, const Vector& p) override { return of(rc).toWorld.pointTo(p); }
  Vector normalToObject(const KaloContext& rc, const Vector& n) override {
    // The inverse transpose of world-to-object: object-to-world transposed
    // (its rows are the object's axes in world space).
    const KaloTransform& w = of(rc).toWorld;
    auto row = [&](int i) { return w.m[i][0] * n.x + w.m[i][1] * n.y + w.m[i][2] * n.z; };
    // The result is not normalised: with a scale of 2 along x, (1, 1, 0) becomes (2, 1, 0).
    return Vector(row(0), row(1), row(2));
  }

 private:
  // Unchecked cast: it holds because coreObjectSpace is handed out only for contexts whose exact
  // type is ShadingContext.
  static const ShadingContext& of(const KaloContext& rc) { return static_cast<const ShadingContext&>(rc); }
};

CoreObjectSpace coreObjectSpace;

}  // namespace

Vector ObjectSpaceInterface::pointFromObject(const KaloContext& rc, const Vector& p) {
  // Subtracting the world origin's object-space position leaves an offset that the vector
  // transform can carry. For an object moved by (5, 0, 0), p = (1, 0, 0) gives 1 - (-5) = 6 along
  // x.
  return vectorFromObject(rc, p - pointToObject(rc, Vector(0.0f, 0.0f, 0.0f)));
}

Vector ObjectSpaceInterface::velocity(const KaloContext&) { return Vector(0.0f, 0.0f, 0.0f); }

ObjectSpaceInterface* coreObjectSpaceOf(const KaloContext& rc) {
  return typeid(rc) == typeid(ShadingContext) ? &coreObjectSpace : nullptr;
}

bool MeshTopologyQuery::mapTriangle(int, float, float, float, int& face, float& u, float& v) {
  face = -1;
  u = v = 0.0f;
  return false;
}

bool MeshTopologyQuery::barycentricsOf(const KaloContext&, const Vector&, float b[3]) {
  b[0] = 1.0f;
  b[1] = b[2] = 0.0f;
  return false;
}

ObjectSpaceInterface* getObjectSpace(const KaloContext& rc) {
  if (rc.shadeInstance)
    if (PluginInterface* i = rc.shadeInstance->getInterface(ids::kObjectShadeInstance))
      return static_cast<ObjectSpaceInterface*>(i);
  if (typeid(rc) == typeid(ShadingContext)) return &coreObjectSpace;
  return nullptr;
}

}  // namespace KUtils
