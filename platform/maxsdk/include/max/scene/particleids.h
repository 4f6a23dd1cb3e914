#pragma once
// The particle ids of a particle object, asked of the object a shading
// point lies on (Animatable::GetInterface with kParticleIdsInterface; a
// particle's render-mesh faces carry its index as their face number).
#include "win32/types.h"

constexpr ULONG kParticleIdsInterface = 0x1290;

class IParticleIds {
 public:
  virtual ~IParticleIds() = default;
  // Whether the object numbers its particles.
  virtual bool HasParticleIds() = 0;
  // The id of the particle of that index (-1 for an index it has not).
  virtual int ParticleId(int index) = 0;
};
