#include "particlereader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"
#include "max/scene/particleobjects.h"

namespace KaloMetaballPlugin {
namespace {

const Point3 kWhite(1.0f, 1.0f, 1.0f);

IParticleGroup* groupOfObject(Object* obj) {
  Object* pf = obj ? GetPFObject(obj) : nullptr;
  return pf ? dynamic_cast<IParticleGroup*>(pf->GetInterface(PARTICLEGROUP_INTERFACE)) : nullptr;
}

IParticleGroup* groupOfNode(INode* node, TimeValue t) {
  return node ? groupOfObject(node->EvalWorldState(t).obj) : nullptr;
}

// The display colour of each particle's event, looked up once per event.
class EventColours {
 public:
  Point3 of(INode* event, TimeValue t) {
    if (!event) return kWhite;
    if (event != last) {
      last = event;
      IParticleGroup* g = groupOfNode(event, t);
      colour = g ? packedColor(g->GetDisplayColor()) : kWhite;
    }
    return colour;
  }

 private:
  INode* last = nullptr;
  Point3 colour = kWhite;
};

}  // namespace

Point3 packedColor(DWORD c) {
  return Point3(float(c & 255u) / 256.0f, float((c >> 8) & 255u) / 256.0f, float((c >> 16) & 255u) / 256.0f);
}

int readParticleData(INode* node, TimeValue t, bool negateSizes, const ParticleOutputs& out, int capacity) {
  if (!node) return 0;
  Object* obj = node->EvalWorldState(t).obj;
  if (!obj || !obj->GetInterface(ULONG(I_PARTICLEOBJ))) return 0;
  auto* part = static_cast<ParticleObject*>(obj->GetInterface(ULONG(I_PARTICLEOBJ)));
  IParticleGroup* group = groupOfObject(obj);
  auto* ext = dynamic_cast<IParticleObjectExt*>(obj->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  if (!ext) return 0;
  ext->UpdateParticles(node, t);
  const int n = std::max(0, ext->NumParticles());
  // The live particles as (index, born index), by born index when ids are
  // asked for, so that ids, positions and colours come in one order.
  std::vector<std::pair<int, int>> live;
  for (int i = 0; i < n; i++)
    if (ext->GetParticleAgeByIndex(i) != -1) live.push_back({i, ext->GetParticleBornIndex(i)});
  if (!out.any()) return int(live.size());
  if (out.ids)
    std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  const int count = std::min(int(live.size()), std::max(capacity, 0));
  const Point3 groupColour = group ? packedColor(group->GetDisplayColor()) : kWhite;
  EventColours events;
  for (int k = 0; k < count; k++) {
    const int i = live[size_t(k)].first;
    if (out.ids) out.ids[k] = live[size_t(k)].second;
    if (out.positions) out.positions[k] = part->ParticlePosition(t, i);
    if (out.velocities) out.velocities[k] = part->ParticleVelocity(t, i);
    if (out.sizes) {
      const float s = part->ParticleSize(t, i);
      out.sizes[k] = negateSizes ? -s : s;
    }
    if (out.displayColors) out.displayColors[k] = group ? groupColour : events.of(ext->GetParticleGroup(i), t);
    // The host's groups carry no colour channel nor script vectors yet.
    if (out.particleColors) out.particleColors[k] = kWhite;
    if (out.scriptVectors) out.scriptVectors[k] = kWhite;
  }
  return count;
}

}  // namespace KaloMetaballPlugin
