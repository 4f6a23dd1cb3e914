#pragma once
// The host's atmospheric apparatus: helper objects that bound atmospheric
// effects. Each keeps its sizes in parameter block 0 (reference 0) and is in
// the class directory under its class name.
//
// Sphere gizmo "SphereGizmo": "radius", "hemisphere" (only z >= 0).
// Cylinder gizmo "CylGizmo": "radius", "height" (z from 0 up).
// Box gizmo "BoxGizmo": "length" (y), "width" (x), both centred, and
//   "height" (z from 0 up).
#include "max/core/maxtypes.h"

constexpr Class_ID SPHEREGIZMO_CLASSID(0x3bc31904, 0x67d74ec7);
constexpr Class_ID CYLGIZMO_CLASSID(0x3bc31904, 0x67d74ec8);
constexpr Class_ID BOXGIZMO_CLASSID(0x3bc31904, 0x67d74ec9);
