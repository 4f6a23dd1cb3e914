// The grid's particle system over the loaded cache frame.
#include "render/particles.h"

#include <cstring>

#include "max/core/appdata.h"
#include "max/scene/inode.h"
#include "render/shader.h"
#include "volumegrid/framedata.h"

namespace KaloVolumeGridPlugin {

namespace {

// The host's row-vector matrix of a frame transform (rows: the images of
// the axes, then the offset).
Matrix3 hostMatrix(const KUtils::Transform& t) {
  Matrix3 m;
  for (int j = 0; j < 3; j++) m.SetRow(j, Point3(t.m.f[j][0], t.m.f[j][1], t.m.f[j][2]));
  m.SetRow(3, Point3(t.offs[0], t.offs[1], t.offs[2]));
  return m;
}

Point3 point(const void* data) {
  float v[3];
  std::memcpy(v, data, sizeof v);
  return Point3(v[0], v[1], v[2]);
}

float scalar(const void* data) {
  float v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

}  // namespace

// The cast matters: with several bases the ParticleObject part lies at its own address, and the
// caller gets only a bare void pointer.
void* RendComponentMax::TorvinParticleBase::GetInterface(ULONG id) {
  if (id == I_PARTICLEOBJ) return static_cast<ParticleObject*>(this);
  return GeomObject::GetInterface(id);
}

BaseInterface* RendComponentMax::TorvinParticleBase::GetInterface(Interface_ID id) {
  if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(this);
  return GeomObject::GetInterface(id);
}

template <class Fill>
Point3* RendComponentMax::TorvinParticleBase::cached(Cache& cache, int i, bool (TorvinParticleBase::*available)(),
                                                     Fill value) {
  // The lock spans the whole fill, so a second thread waits and then finds the values complete.
  // The fill callback must not come back to the same cache, as the mutex is not recursive. A
  // filled vector is not resized until emptyCaches, so pointers handed out hold until the next
  // update.
  std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.values.empty()) {
    if (!(this->*available)()) return &origin_;
    const int n = NumParticles();
    cache.values.resize(size_t(n > 0 ? n : 0));
    for (int k = 0; k < n; k++) cache.values[size_t(k)] = value(k);
  }
  return i >= 0 && size_t(i) < cache.values.size() ? &cache.values[size_t(i)] : &origin_;
}

void RendComponentMax::TorvinParticleBase::emptyCaches() {
  for (Cache* c : {&positions_, &speeds_}) {
    std::lock_guard<std::mutex> hold(c->lock);
    c->values.clear();
  }
}

TorvinFrame::TorvinFrameData* RendComponentMax::ZFCparticleSystem::live() {
  // The component may have loaded another frame since (and let this one
  // go): then there is none to answer from until the next update.
  return frame && source && source->frame == frame ? frame : nullptr;
}

Point3 RendComponentMax::ZFCparticleSystem::ParticlePosition(TimeValue, int i) {
  TorvinFrame::TorvinFrameData* f = live();
  const void* p = f ? f->getParticleData(group, TorvinFrame::kPrtPosition, i) : nullptr;
  return p ? gridToWorld.PointTransform(point(p)) : Point3(0.0f, 0.0f, 0.0f);
}

bool RendComponentMax::ZFCparticleSystem::particleVelocityRaw(int index, int& groupOut, Point3& out) {
  TorvinFrame::TorvinFrameData* f = live();
  if (!f) return false;
  int g = group, k = index;
  if (!f->locateParticle(g, k) || g < 0 || g >= int(f->groups.size())) return false;
  float v[3];
  if (!f->groups[size_t(g)].getElement(k, TorvinFrame::kPrtVelocity, v)) return false;
  groupOut = g;
  out = Point3(v[0], v[1], v[2]);
  return true;
}

Point3 RendComponentMax::ZFCparticleSystem::ParticleVelocity(TimeValue, int i) {
  int g = -1;
  Point3 v;
  if (!particleVelocityRaw(i, g, v)) return Point3(0.0f, 0.0f, 0.0f);
  if (hasLinearVelocity) {
    // What the field carries the particle with is the frame's motion, not
    // the particle's own.
    const void* p = live()->getParticleData(group, TorvinFrame::kPrtPosition, i);
    // The field is evaluated at the particle's grid position, so a particle that merely drifts
    // with it ends up with zero. Without a position only the field's offset row is subtracted.
    v = v - linearVelocity.PointTransform(p ? point(p) : Point3(0.0f, 0.0f, 0.0f));
  }
  // VectorTransform leaves out the translation, which a speed must not pick up. Under an identity
  // gridToWorld, 4800 units per second become 1 unit per tick.
  return gridToWorld.VectorTransform(v) * (1.0f / kTicksPerSecond);
}

float RendComponentMax::ZFCparticleSystem::ParticleSize(TimeValue, int i) {
  TorvinFrame::TorvinFrameData* f = live();
  if (!f) return 0.0f;
  const void* s = f->getParticleData(group, TorvinFrame::kPrtSize, i);
  // Stored sizes count in voxels: 1.5 with a voxelSize of 2 gives 3. Without size data the
  // particle gets one voxel.
  return s ? voxelSize * scalar(s) : voxelSize;
}

TimeValue RendComponentMax::ZFCparticleSystem::ParticleAge(TimeValue, int i) {
  TorvinFrame::TorvinFrameData* f = live();
  const void* a = f ? f->getParticleData(group, TorvinFrame::kPrtAge, i) : nullptr;
  if (!a) return 0;
  // Truncated; an age no tick count holds (or not a number) is none.
  const double ticks = double(scalar(a)) * double(kTicksPerSecond);
  // Both comparisons are false for NaN, which therefore ends as 0, and casting a double outside
  // the int range would be undefined. An age of 0.5 seconds gives 2400 ticks.
  return ticks > -2147483648.0 && ticks < 2147483648.0 ? TimeValue(ticks) : 0;
}

bool RendComponentMax::ZFCparticleSystem::channelOfFirst(int channel) {
  TorvinFrame::TorvinFrameData* f = live();
  if (!f || f->groups.empty() || group == -2) return false;
  int g = group, k = 0;
  if (!f->locateParticle(g, k) || g < 0 || g >= int(f->groups.size())) return false;
  float v[3];
  return f->groups[size_t(g)].getElement(k, channel, v) != 0;
}

bool RendComponentMax::ZFCparticleSystem::hasPositions() { return channelOfFirst(TorvinFrame::kPrtPosition); }
bool RendComponentMax::ZFCparticleSystem::hasVelocities() { return channelOfFirst(TorvinFrame::kPrtVelocity); }

int RendComponentMax::ZFCparticleSystem::NumParticles() {
  TorvinFrame::TorvinFrameData* f = live();
  if (!f || group == -2) return 0;
  if (group == -1) {
    // Summed in 64 bits and then clamped: two groups of 1.5 billion particles answer 2147483647
    // instead of wrapping to a negative count.
    long long sum = 0;
    for (auto& g : f->groups) sum += g.getCount();
    return sum > 0x7fffffff ? 0x7fffffff : int(sum);
  }
  return group >= 0 && group < int(f->groups.size()) ? f->groups[size_t(group)].getCount() : 0;
}

int RendComponentMax::ZFCparticleSystem::GetParticleBornIndex(int i) {
  TorvinFrame::TorvinFrameData* f = live();
  const void* id = f ? f->getParticleData(group, TorvinFrame::kPrtId, i) : nullptr;
  if (!id) return -1;
  std::int32_t word;
  std::memcpy(&word, id, sizeof word);
  return int(word);
}

// A linear scan in which the lowest index wins among duplicate ids. Particles without an id count
// as -1, so asking for -1 finds the first of those.
int RendComponentMax::ZFCparticleSystem::GetParticleIndex(int bornIndex) {
  const int n = NumParticles();
  for (int i = 0; i < n; i++)
    if (GetParticleBornIndex(i) == bornIndex) return i;
  return -1;
}

Point3* RendComponentMax::ZFCparticleSystem::GetParticlePositionByIndex(int i) {
  if (!live()) return &origin_;
  return cached(positions_, i, &TorvinParticleBase::hasPositions, [this](int k) { return ParticlePosition(0, k); });
}

Point3* RendComponentMax::ZFCparticleSystem::GetParticleSpeedByIndex(int i) {
  if (!live()) return &origin_;
  return cached(speeds_, i, &TorvinParticleBase::hasVelocities, [this](int k) { return ParticleVelocity(0, k); });
}

bool RendComponentMax::ZFCparticleSystem::UpdateParticles(INode* node, TimeValue t) {
  // Reset before the first early return, so that a failed update leaves no frame behind and the
  // queries give their empty answers instead of those of the former time.
  frame = nullptr;
  source = nullptr;
  group = -1;
  hasLinearVelocity = false;
  emptyCaches();
  RendComponentMax* c = getRendComponentFromNode(node, 1);
  if (!c || !c->shader) return false;
  c->loadFrameAtTime(t, 0);
  if (!c->frame) return false;
  frame = c->frame;
  source = c;
  // Must run before gridToWorld is copied, since the queries use that copy until the next update.
  c->shader->updateTransforms(t);
  gridToWorld = c->shader->gridToWorld;
  linearVelocity = hostMatrix(frame->extraTransforms[0]);
  // The offset row counts too: a uniform drift has zero axis rows and shows only there.
  for (int r = 0; r < 4; r++)
    if (linearVelocity.GetRow(r).Length() > 1e-4f) hasLinearVelocity = true;
  voxelSize = gridToWorld.GetRow(0).Length();
  MSTR name;
  if (!node->GetUserPropString(MSTR(u"trxgroupname"), name)) return true;
  // Stays -2 unless a group matches, and then NumParticles is 0, so a misspelt name yields no
  // particles instead of all of them. The first of several groups with the same name wins.
  group = -2;
  const std::string wanted = name.ToUTF8();
  for (size_t g = 0; g < frame->groups.size(); g++)
    if (frame->groups[g].name == wanted) {
      group = int(g);
      break;
    }
  bool velocities = true, ages = true;
  if (group != -2) {
    int g = -1;
    Point3 v;
    velocities = particleVelocityRaw(0, g, v);
    ages = frame->getParticleData(group, TorvinFrame::kPrtAge, 0) != nullptr;
  }
  setParticleChannelMarker(this, NumParticles(), velocities, ages);
  return true;
}

void setParticleChannelMarker(Animatable* object, int particleCount, bool velocities, bool ages) {
  if (!object) return;
  auto* bytes = static_cast<std::uint8_t*>(MAX_malloc(2));
  if (!bytes) return;
  bytes[0] = particleCount < 1 || velocities ? 1 : 0;
  bytes[1] = particleCount < 1 || ages ? 1 : 0;
  RemoveAppDataChunk(object, kParticleMarkerClassId, kParticleMarkerSuperClass, kParticleMarkerSubId);
  // The host takes over the chunk and frees it, which is why the bytes come from MAX_malloc and
  // are not freed here. Three particles with ages but no velocities store 0, 1.
  AddAppDataChunk(object, kParticleMarkerClassId, kParticleMarkerSuperClass, kParticleMarkerSubId, 2, bytes);
}

}  // namespace KaloVolumeGridPlugin
