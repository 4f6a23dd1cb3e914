// The particle data reader: how many particles a source node has at a time
// and, per particle, its id, position, velocity, size and colours, whatever
// kind of particle source the node is. Callers count first (every output
// null), size their arrays by the answer, then fill; the filling call may
// answer fewer than the count (never more than `capacity`), and only that
// many entries are written.
#pragma once

#include "max/core/maths.h"
#include "max/core/maxtypes.h"

class INode;

namespace KaloMetaballPlugin {

struct ParticleOutputs {
  int* ids = nullptr;
  Point3* positions = nullptr;
  Point3* velocities = nullptr;
  float* sizes = nullptr;
  Point3* displayColors = nullptr;
  Point3* particleColors = nullptr;
  Point3* scriptVectors = nullptr;
  bool any() const {
    return ids || positions || velocities || sizes || displayColors || particleColors || scriptVectors;
  }
};

// The count (all outputs null) or the number of particles written, at most
// `capacity`; 0 for a node that is no particle source.
int readParticleData(INode* node, TimeValue t, bool negateSizes, const ParticleOutputs& out, int capacity);

// A packed 8-bit RGB (red in the low byte) as the reader gives colours:
// each byte over 256.
Point3 packedColor(DWORD c);

}  // namespace KaloMetaballPlugin
