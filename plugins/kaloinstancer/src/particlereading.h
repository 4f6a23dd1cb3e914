// The particles of one particle system (read as a whole) or of one Particle
// Flow event, each as its transform at the frame, its transform one shutter
// later and its ID; and the object offset a source's copies carry.
#pragma once

#include "max/core/maths.h"
#include "max/core/maxtypes.h"

class INode;
class IObject;
class IParticleObjectExt;

namespace KaloInstancerPlugin {

struct InstancerParticleReader {
  int motionBlur = 0;
  // Host ticks of one shutter: the end transforms move by speed and spin
  // over this many ticks.
  float timeStep = 0.0f;
  int count = 0;
  IParticleObjectExt* particles = nullptr;
  // The event's particle container; null for a system read as a whole.
  IObject* container = nullptr;

  // Finds the particles of `node` at t: none when it is neither a system
  // nor an event, or when an event's container lacks a channel it needs or
  // hides all of its particles.
  void begin(TimeValue t, INode* node, int motionBlurOn, float durationFrames);
  int getCount() const { return count; }
  // Particle i: 1 with the outputs filled, 0 when it is to be skipped.
  int getParticle(int i, Matrix3& tmStart, Matrix3& tmEnd, int& particleId) const;
};

// The node's object offset: scale, then rotation, then translation.
Matrix3 getObjectOffsetTM(INode* node);

}  // namespace KaloInstancerPlugin
