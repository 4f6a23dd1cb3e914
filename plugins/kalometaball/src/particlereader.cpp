#include "particlereader.h"

#include <algorithm>
#include <vector>

#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"
#include "particlesources.h"

namespace KaloMetaballPlugin {
namespace {

IParticleGroup* groupOf(INode* node, TimeValue t) {
  Object* obj = node ? node->EvalWorldState(t).obj : nullptr;
  Object* pf = obj ? GetPFObject(obj) : nullptr;
  return pf ? dynamic_cast<IParticleGroup*>(pf->GetInterface(PARTICLEGROUP_INTERFACE)) : nullptr;
}

// The groups whose particles the node stands for: an event itself, a
// system its events.
std::vector<IParticleGroup*> groupsOf(INode* node, TimeValue t) {
  std::vector<IParticleGroup*> groups;
  if (IParticleGroup* g = groupOf(node, t)) {
    groups.push_back(g);
    return groups;
  }
  for (INode* e : collectEvents(node, t))
    if (IParticleGroup* g = groupOf(e, t)) groups.push_back(g);
  return groups;
}

const Point3 kWhite(1.0f, 1.0f, 1.0f);

}  // namespace

Point3 packedColor(DWORD c) {
  return Point3(float(c & 255u) / 256.0f, float((c >> 8) & 255u) / 256.0f, float((c >> 16) & 255u) / 256.0f);
}

int readParticleData(INode* node, TimeValue t, bool negateSizes, const ParticleOutputs& out, int capacity) {
  if (!node) return 0;
  const std::vector<IParticleGroup*> groups = groupsOf(node, t);
  int total = 0;
  for (IParticleGroup* g : groups) total += std::max(0, g->NumParticles(t));
  if (!out.any()) return total;
  const int n = std::min(total, std::max(capacity, 0));
  int k = 0;
  for (IParticleGroup* g : groups) {
    const int count = std::max(0, g->NumParticles(t));
    for (int i = 0; i < count && k < n; i++, k++) {
      const PFParticle p = g->GetParticle(t, i);
      if (out.ids) out.ids[k] = k;
      if (out.positions) out.positions[k] = p.position;
      // The host's groups give no speeds: the particles stand still.
      if (out.velocities) out.velocities[k] = Point3(0.0f, 0.0f, 0.0f);
      if (out.sizes) out.sizes[k] = negateSizes ? -p.size : p.size;
      // No group colour and no colour channel on the host's groups: white.
      if (out.displayColors) out.displayColors[k] = kWhite;
      if (out.particleColors) out.particleColors[k] = kWhite;
      if (out.scriptVectors) out.scriptVectors[k] = kWhite;
    }
  }
  return k;
}

}  // namespace KaloMetaballPlugin
