/*
 * Reads the particles of one source node at one time into caller-supplied arrays, or just counts
 * them when no array is given. The entry point tests the evaluated object in a fixed order and
 * hands it to a reader for its kind, falling back to the general particle interfaces. Each reader
 * brings its source up to date where it has an update call, counts, clamps to the capacity, then
 * fills whichever arrays are set. White stands in wherever a source gives no colour. The loader
 * path keeps a process-wide adapter table, used under a lock.
 */
#include "particlereader.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "colorchannel.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particlechannels.h"
#include "max/scene/particleflow.h"
#include "max/scene/particleobjects.h"
#include "max/scene/simpleparticle.h"
#include "particleparties/interfaces.h"
#include "particlesources.h"

namespace KaloMetaballPlugin {
namespace {

// Doubles as the filler for script vectors, which none of the readers obtains from its source.
const Point3 kWhite(1.0f, 1.0f, 1.0f);

// Null in gives null out, and so does an object that yields no particle flow object or no group
// interface, so callers need just one test.
IParticleGroup* groupOfObject(Object* obj) {
  Object* pf = obj ? GetPFObject(obj) : nullptr;
  return pf ? dynamic_cast<IParticleGroup*>(pf->GetInterface(PARTICLEGROUP_INTERFACE)) : nullptr;
}

IParticleGroup* groupOfNode(INode* node, TimeValue t) {
  return node ? groupOfObject(node->EvalWorldState(t).obj) : nullptr;
}

// The colour "KaloParticleColor" stored in a group's container; white
// without the channel.
Point3 channelColour(IParticleGroup* g) {
  // Each step depends on the one before it, so a missing group, container, channel interface or
  // channel all end at the same white fallback.
  ParticleContainer* c = g ? g->GetParticleContainer() : nullptr;
  auto* channels = c ? static_cast<IChannelContainer*>(c->GetInterface(CHANNELCONTAINER_INTERFACE)) : nullptr;
  auto* r = channels ? static_cast<IParticleChannelAColorR*>(channels->GetChannel(kColorChannelReadId)) : nullptr;
  if (!r) return kWhite;
  const AColor& v = r->GetValue();
  return Point3(v.r, v.g, v.b);
}

// The display and particle colours of each particle's event, looked up once
// per event.
class EventColours {
 public:
  Point3 of(INode* event, TimeValue t) {
    update(event, t);
    return colour;
  }
  Point3 particleOf(INode* event, TimeValue t) {
    update(event, t);
    return particle;
  }

 private:
  void update(INode* event, TimeValue t) {
    // The flag is needed because a null event is a valid key: without it the first null event
    // would equal the initial null and count as already looked up. One entry is remembered, so
    // runs of particles from one event cost a single node evaluation, while alternating events are
    // looked up again each time.
    if (event == last && looked) return;
    looked = true;
    last = event;
    IParticleGroup* g = groupOfNode(event, t);
    colour = g ? packedColor(g->GetDisplayColor()) : kWhite;
    particle = channelColour(g);
  }
  bool looked = false;
  INode* last = nullptr;
  Point3 colour = kWhite, particle = kWhite;
};

// The Krakatoa loaders' adapter records: one per loader node, handed out in
// turn and reused from the oldest once all are out. Preview and render can
// read at once, so the table is locked for the whole of a loader's read.
struct LoaderAdapter {
  ULONG handle = 0;
  TimeValue time = 0;
  IParticleObjectExt* ext = nullptr;
};
constexpr int kLoaderAdapters = 512;
std::mutex loaderLock;
std::array<LoaderAdapter, kLoaderAdapters>& loaderAdapters() {
  static std::array<LoaderAdapter, kLoaderAdapters> table;
  return table;
}
int loadersHandedOut = 0;

// Call with loaderLock held, since both the table and the counter change here. A node already in
// the table gets its own record back, matched by handle; otherwise the next record is handed out
// and the caller fills it in.
LoaderAdapter& adapterFor(INode* node) {
  auto& table = loaderAdapters();
  for (int i = 0; i < loadersHandedOut; i++)
    if (table[size_t(i)].handle == node->GetHandle()) return table[size_t(i)];
  // With 512 records out, the next new loader gets record 0 and the counter restarts at 1.
  if (loadersHandedOut >= kLoaderAdapters) loadersHandedOut = 0;
  return table[size_t(loadersHandedOut++)];
}

int readLoader(INode* node, TimeValue t, bool negateSizes, const ParticleOutputs& out, int capacity) {
  Object* ref = node->GetObjectRef();
  Object* base = ref ? ref->FindBaseObject() : nullptr;
  if (!base) return 0;
  Animatable* carrier = base;
  // The particle interface is asked of the object behind this loader interface when there is one,
  // and of the base object itself otherwise.
  if (void* other = base->GetInterface(ULONG(ParticleParties::kPRTLoaderBaseInterface)))
    carrier = static_cast<Animatable*>(other);
  auto* ext = dynamic_cast<IParticleObjectExt*>(carrier->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  if (!ext) return 0;
  // Taken before the update and held until return, so a second thread can neither re-time the
  // loader between count and copy nor change the adapter record in use.
  std::lock_guard<std::mutex> hold(loaderLock);
  ext->UpdateParticles(node, t);
  LoaderAdapter& a = adapterFor(node);
  a.handle = node->GetHandle();
  a.time = t;
  a.ext = ext;
  const int n = std::max(0, a.ext->NumParticles());
  if (!out.any()) return n;
  // A negative capacity is treated as 0, so the loop writes nothing.
  const int count = std::min(n, std::max(capacity, 0));
  EventColours events;
  for (int k = 0; k < count; k++) {
    const Point3* p = a.ext->GetParticlePositionByIndex(k);
    const Point3* v = a.ext->GetParticleSpeedByIndex(k);
    // The loader's own particle index serves as the id, so the ids run from 0 to count - 1.
    if (out.ids) out.ids[k] = k;
    if (out.positions) out.positions[k] = p ? *p : Point3(0.0f, 0.0f, 0.0f);
    if (out.velocities) out.velocities[k] = v ? *v : Point3(0.0f, 0.0f, 0.0f);
    // Loader particles all get one fixed size; only its sign depends on the caller.
    if (out.sizes) out.sizes[k] = negateSizes ? -0.01f : 0.01f;
    if (out.displayColors) out.displayColors[k] = events.of(a.ext->GetParticleGroup(k), t);
    if (out.particleColors) out.particleColors[k] = kWhite;
    if (out.scriptVectors) out.scriptVectors[k] = kWhite;
  }
  return count;
}

// The named group of a Torvin simulator: -2 when no group has the name
// (the other paths are tried), else the count or the particles written.
int readTorvin(INode* node, Object* obj, TimeValue t, bool negateSizes, const ParticleOutputs& out, int capacity) {
  auto* sim = static_cast<ParticleParties::TorvinSimulator*>(
      obj->GetInterface(ULONG(ParticleParties::kTorvinSimulatorInterface)));
  auto* part = static_cast<ParticleObject*>(obj->GetInterface(ULONG(I_PARTICLEOBJ)));
  // The simulator supplies the groups and the particle object the data, so both are needed.
  // Without either, -2 sends the caller on to the general path.
  if (!sim || !part) return -2;
  MSTR wanted16;
  std::string wanted = "All";
  if (node->GetUserPropString(MSTR(u"trxgroupname"), wanted16)) {
    wanted.clear();
    // Group names are compared as narrow strings, so each UTF-16 unit above 0x7F becomes a
    // question mark: "Fön" is looked up as "F?n".
    for (char16_t c : std::u16string(wanted16.data())) wanted.push_back(c < 0x80 ? char(c) : '?');
  }
  for (int g = 0; g < sim->NumGroups(); g++) {
    if (sim->GroupName(g) != wanted) continue;
    // The counting call answers with the simulator's total rather than the group's size. With 1000
    // particles and 300 in the group it returns 1000, and the fill then returns 300.
    if (!out.any()) return std::max(0, sim->NumParticles());
    const std::vector<int> indices = sim->GroupIndices(g);
    const int count = std::min(int(indices.size()), std::max(capacity, 0));
    for (int k = 0; k < count; k++) {
      // The group holds indices into the whole system, so i addresses the particle and is also its
      // id, while k is the packed output position.
      const int i = indices[size_t(k)];
      if (out.ids) out.ids[k] = i;
      if (out.positions) out.positions[k] = part->ParticlePosition(t, i);
      if (out.velocities) out.velocities[k] = part->ParticleVelocity(t, i);
      if (out.sizes) {
        const float s = part->ParticleSize(t, i);
        out.sizes[k] = negateSizes ? -s : s;
      }
      if (out.displayColors) out.displayColors[k] = kWhite;
      if (out.particleColors) out.particleColors[k] = kWhite;
      if (out.scriptVectors) out.scriptVectors[k] = kWhite;
    }
    return count;
  }
  return -2;
}

// A host simple particle system: its live slots in slot order, the slot
// index as the id, the node's wire colour as the display colour.
int readSimple(INode* node, SimpleParticle* sp, TimeValue t, bool negateSizes, const ParticleOutputs& out,
               int capacity) {
  // Must come before the scan below, which reads the slots directly.
  sp->UpdateParticles(t, node);
  std::vector<int> live;
  for (int i = 0; i < sp->parts.Count(); i++)
    if (sp->parts.Alive(i)) live.push_back(i);
  if (!out.any()) return int(live.size());
  const int count = std::min(int(live.size()), std::max(capacity, 0));
  const Point3 wire = packedColor(node->GetWireColor());
  for (int k = 0; k < count; k++) {
    const size_t i = size_t(live[size_t(k)]);
    if (out.ids) out.ids[k] = int(i);
    if (out.positions) out.positions[k] = sp->parts.points[i];
    if (out.velocities) out.velocities[k] = sp->parts.vels[i];
    if (out.sizes) out.sizes[k] = negateSizes ? -sp->parts.radius[i] : sp->parts.radius[i];
    if (out.displayColors) out.displayColors[k] = wire;
    if (out.particleColors) out.particleColors[k] = kWhite;
    if (out.scriptVectors) out.scriptVectors[k] = kWhite;
  }
  return count;
}

}  // namespace

// Dividing by 256 keeps each component below 1: a byte of 255 gives 0.99609375 and 128 gives 0.5.
Point3 packedColor(DWORD c) {
  return Point3(float(c & 255u) / 256.0f, float((c >> 8) & 255u) / 256.0f, float((c >> 16) & 255u) / 256.0f);
}

int readParticleData(INode* node, TimeValue t, bool negateSizes, const ParticleOutputs& out, int capacity) {
  if (!node) return 0;
  Object* obj = node->EvalWorldState(t).obj;
  if (!obj) return 0;
  // The loader class is tested first because its reader works from the node's object reference and
  // its base object, not from the evaluated object.
  if (obj->ClassID() == ParticleParties::kPRTLoaderClassId) return readLoader(node, t, negateSizes, out, capacity);
  if (auto* sp = static_cast<SimpleParticle*>(obj->GetInterface(ULONG(I_SIMPLEPARTICLEOBJ))))
    return readSimple(node, sp, t, negateSizes, out, capacity);
  if (!obj->GetInterface(ULONG(I_PARTICLEOBJ))) return 0;
  if (obj->ClassID() == ParticleParties::kTorvinClassId) {
    const int r = readTorvin(node, obj, t, negateSizes, out, capacity);
    // Zero is a real answer here (a matching but empty group), so only -2 falls through to the
    // general path.
    if (r != -2) return r;
  }
  auto* part = static_cast<ParticleObject*>(obj->GetInterface(ULONG(I_PARTICLEOBJ)));
  IParticleGroup* group = groupOfObject(obj);
  auto* ext = dynamic_cast<IParticleObjectExt*>(obj->GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  if (!ext) return 0;
  // Count, ages and born indices are all read after this update, so they belong to time t.
  ext->UpdateParticles(node, t);
  const int n = std::max(0, ext->NumParticles());
  // The live particles as (index, born index), by born index when ids are
  // asked for, so that ids, positions and colours come in one order.
  std::vector<std::pair<int, int>> live;
  for (int i = 0; i < n; i++)
    if (ext->GetParticleAgeByIndex(i) != -1) live.push_back({i, ext->GetParticleBornIndex(i)});
  if (!out.any()) return int(live.size());
  // Sorting precedes the capacity cut, so a short array receives the lowest born indices. Indices
  // 0, 1, 2 with born indices 7, 3, 5 come out as ids 3, 5, 7 from particles 1, 2, 0. Without ids
  // the order stays by index, so arrays filled by separate calls match only if both calls ask for
  // ids or neither does.
  if (out.ids)
    std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  const int count = std::min(int(live.size()), std::max(capacity, 0));
  // When the object is itself a group, its colours hold for all its particles and are fetched
  // once. Otherwise each particle's own event is asked in the loop.
  const Point3 groupColour = group ? packedColor(group->GetDisplayColor()) : kWhite;
  const Point3 groupParticle = group ? channelColour(group) : kWhite;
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
    if (out.particleColors)
      out.particleColors[k] = group ? groupParticle : events.particleOf(ext->GetParticleGroup(i), t);
    // The host's groups carry no script vectors.
    if (out.scriptVectors) out.scriptVectors[k] = kWhite;
  }
  return count;
}

}  // namespace KaloMetaballPlugin
