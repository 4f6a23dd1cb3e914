// The primitive base's defaults.
#include "kalo/geometry.h"

namespace KUtils {

int GenericPrimitive::isExpandable() { return 0; }
int GenericPrimitive::expandFor(void*, int, KaloContext*) { return 0; }
int GenericPrimitive::collapseFor(void*, int) { return 0; }
int GenericPrimitive::query3() { return 0; }
void GenericPrimitive::getGNormalPacket(const RayPacket& p, Vector* out) {
  for (int i = 0; i < p.count && i < RayPacket::kMax; i++) out[i] = Vector(0, 0, 1);
}
Vector GenericPrimitive::getGNormal(const RayRecord&) { return Vector(0, 0, 1); }
void GenericPrimitive::getNormalPacket(const RayPacket& p, Vector* out) { getGNormalPacket(p, out); }
Vector GenericPrimitive::getNormal(const RayRecord& hit) { return getGNormal(hit); }
void GenericPrimitive::hitDetails(const RayRecord&, void*) {}
void GenericPrimitive::hitDetailsPacket(const RayPacket&, void*) {}
int GenericPrimitive::getFaceIndex(const RayRecord& hit) { return hit.hitId; }
Shadeable* GenericPrimitive::getShadeable(const RayRecord&) { return nullptr; }
PluginBase* GenericPrimitive::getShadeInstance(const RayRecord&) { return nullptr; }
PluginBase* GenericPrimitive::getShadeData(const RayRecord&) { return nullptr; }
int GenericPrimitive::query14() { return 0; }
KaloSurfaceProperties* GenericPrimitive::getSurfaceProperties() { return nullptr; }
int GenericPrimitive::getType() { return 256; }
int GenericPrimitive::query19() { return 1; }
int GenericPrimitive::splitBBox(int, double, KaloBBox&, KaloBBox&) { return 0; }
int GenericPrimitive::expand(void*, int) { return 0; }
int GenericPrimitive::collapse(void*, int) { return 0; }
GenericPrimitive::~GenericPrimitive() = default;

}  // namespace KUtils
