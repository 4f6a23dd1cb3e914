// The primitive base's defaults.
#include "kalo/geometry.h"

namespace KUtils {

// Supplies the fallback answers a primitive gives when its own class does not override a query.
// With these defaults a primitive is not expandable, reports no memory and names no shadeable or
// plugin. Shading normals forward to the geometric ones, so overriding geometricNormal changes
// shadingNormal as well.
int GenericPrimitive::isExpandable() { return 0; }
// The ray server adds this result to its bytes held and later subtracts what collapseFor returns,
// so the two must match or its total drifts.
int GenericPrimitive::expandFor(void*, int, KaloContext*) { return 0; }
int GenericPrimitive::collapseFor(void*, int) { return 0; }
int GenericPrimitive::memoryUsage() { return 0; }
// Fills in a constant without consulting geometricNormal, and writes no more than kMax normals
// whatever the count.
void GenericPrimitive::geometricNormalPacket(const RayPacket& p, Vector* out) {
  for (int i = 0; i < p.count && i < RayPacket::kMax; i++) out[i] = Vector(0, 0, 1);
}
Vector GenericPrimitive::geometricNormal(const RayRecord&) { return Vector(0, 0, 1); }
void GenericPrimitive::shadingNormalPacket(const RayPacket& p, Vector* out) { geometricNormalPacket(p, out); }
Vector GenericPrimitive::shadingNormal(const RayRecord& hit) { return geometricNormal(hit); }
void GenericPrimitive::hitDataPacket(const RayPacket&, void*) {}
void GenericPrimitive::hitData(const RayRecord&, void*) {}
int GenericPrimitive::childIndex(const RayRecord& hit) { return hit.hitId; }
Shadeable* GenericPrimitive::getShadeable(const RayRecord&) { return nullptr; }
PluginBase* GenericPrimitive::getShadeInstance(const RayRecord&) { return nullptr; }
PluginBase* GenericPrimitive::getShadeData(const RayRecord&) { return nullptr; }
int GenericPrimitive::query14() { return 0; }
KaloSurfaceProperties* GenericPrimitive::getSurfaceProperties() { return nullptr; }
int GenericPrimitive::primitiveTypeFlags() { return 256; }
int GenericPrimitive::canSplit() { return 1; }
int GenericPrimitive::splitBounds(int, double, KaloBBox&, KaloBBox&) { return 0; }
int GenericPrimitive::expand(void*, int) { return 0; }
int GenericPrimitive::collapse(void*, int) { return 0; }
GenericPrimitive::~GenericPrimitive() = default;

}  // namespace KUtils
