// Simple meshes for scene descriptions, tests and benchmarks: quads, boxes
// and tessellated spheres.
#pragma once

#include "kalo/scene.h"
#include "krender/api.h"
#include "kutils/vector.h"

namespace KUtils {

// A quad with corner c and edges e1, e2 (two triangles, front side along
// e1 x e2), with per-vertex normals and UVs in map channel 1.
KRENDER_API KaloMeshDesc makeQuadMesh(const Vector& c, const Vector& e1, const Vector& e2);
// An axis-aligned box; inward: the faces look into the box.
KRENDER_API KaloMeshDesc makeBoxMesh(const Vector& lo, const Vector& hi, bool inward);
// A latitude-longitude sphere of about 2 * rings * segments triangles.
KRENDER_API KaloMeshDesc makeSphereMesh(const Vector& center, float radius, int rings, int segments);

}  // namespace KUtils
