#pragma once
// Stand-ins of two outside parties' particle plug-ins.
//
// Krakatoa PRT Loader: a geometric object of the loader's class whose
// particles ("count" of them, on a sphere of "radius" about the node, each
// moving outwards at "speed" units a second) are reached through host
// interface 0x11D0 of the object, which hands back the object carrying the
// particle-object extension. It answers no host particle interface of its
// own, as the real loader's base object does not.
//
// Torvin fluid simulator: a particle object (0x10D0) of "count" particles
// along the x axis, with its simulator interface: the groups "All" (every
// particle), "Even" and "Odd" by index, each a name and its indices.
#include "max/core/classdesc.h"
#include "max/scene/object.h"
#include "particleparties/interfaces.h"

namespace ParticleParties {

ClassDesc2* prtLoaderClassDesc();
ClassDesc2* torvinClassDesc();
// An object of the class, as the class descriptor makes it.
Object* makePRTLoader(int count, float radius);
Object* makeTorvin(int count);

}  // namespace ParticleParties
