#pragma once
// The host's own geometric primitives (simple objects with a parameter
// block, block 0 as reference 0) and its offset modifier, so that scenes
// have geometry with texture coordinates. Each is in the class directory
// under its class name.
//
// Box "Box": "length" (y), "width" (x), "height" (z, from the base up),
//   "lengthsegs", "widthsegs", "heightsegs", "mapcoords"; each side its own
//   smoothing group, material id and texture coordinates over [0,1]^2.
// Sphere "Sphere": "radius", "segs" (around; half as many rings), "smooth",
//   "mapcoords"; latitude-longitude coordinates with a seam column.
// Plane "Plane": "length", "width", "lengthsegs", "widthsegs", "mapcoords";
//   in z = 0, facing +z.
// Cylinder "Cylinder": "radius", "height", "heightsegs", "sides", "smooth",
//   "mapcoords"; sides wrapped in u, caps mapped as discs.
// Offset "Offset" (object-space modifier): moves every vertex by "offset".
#include "max/core/maxtypes.h"

constexpr Class_ID BOX_CLASS_ID(0x6b501001, 0x00000000);
constexpr Class_ID SPHERE_CLASS_ID(0x6b501002, 0x00000000);
constexpr Class_ID PLANE_CLASS_ID(0x6b501003, 0x00000000);
constexpr Class_ID CYLINDER_CLASS_ID(0x6b501004, 0x00000000);
constexpr Class_ID OFFSET_MOD_CLASS_ID(0x6b502001, 0x00000000);
