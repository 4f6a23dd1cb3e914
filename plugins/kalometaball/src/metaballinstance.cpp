/*
 * Takes a metaball object through a render, from reading particles to answering shading questions
 * about a hit. The object's frameBegin collects the particle sources, and the instance's
 * frameBegin fixes the blur interval and the transforms. compileGeometry then calls buildGeometry,
 * which samples the particles through prepareSamples, fillSystemParams and fillData, makes the
 * isosurface primitives, and leaves them to be placed in the scene behind a ray server. The sample
 * records point back into the object (its sources, thread scratch and texture reference), so the
 * object has to outlive them. At shading time the hit is mapped into the reference node's space
 * for map coordinates, and its time is mapped into a motion segment for colour and velocity.
 */
#include "metaballinstance.h"

#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/geometryserver.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "kalo/scene.h"
#include "kalo/surfaceproperties.h"
#include "kmetaball/fields.h"
#include "krender/globalcontext.h"
#include "krender/krendermtl.h"
#include "krender/velocitychannel.h"
#include "max/scene/inode.h"
#include "metaballobject.h"
#include "particlereader.h"

namespace KaloMetaballPlugin {

using KMetaball::MetaballData;
using KMetaball::MetaballSource;
using KMetaball::MetaballSystemParams;
using KUtils::Vector;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A sample time as whole ticks; outside the 32-bit range the host's
// negative infinity.
TimeValue ticksOf(double t) {
  // The test is written as a negated range check so that NaN, which fails both comparisons, is
  // caught as well. In range the cast drops the fraction: 160.7 becomes 160.
  if (!(t >= double(INT_MIN) && t <= double(INT_MAX))) return TimeValue(INT_MIN);
  return TimeValue(t);
}

KUtils::Transform hostToTransform(const Matrix3& m) {
  const Point3 r0 = m.GetRow(0), r1 = m.GetRow(1), r2 = m.GetRow(2), t = m.GetTrans();
  return KUtils::Transform(KUtils::Matrix(Vector(r0.x, r0.y, r0.z), Vector(r1.x, r1.y, r1.z), Vector(r2.x, r2.y, r2.z)),
                           Vector(t.x, t.y, t.z));
}

float dot3(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// The global render context, when there is one, decides alone; the core's sequence and frame data
// are asked only without it. The interval is preset to t, so both ends are valid even when the
// answer is false.
bool renderMotionBlur(KUtils::KaloCore* core, TimeValue t, double& start, double& end) {
  start = end = double(t);
  if (const KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext()) {
    const KUtils::KaloFrameInfo& info = g->getFrameInfo();
    if (!info.motionBlurOn) return false;
    start = double(info.shutterOpen);
    end = double(info.shutterClose);
    return true;
  }
  KUtils::KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  KUtils::KaloFrameData* frame = core ? core->getFrameData() : nullptr;
  if (!seq || !seq->moblur.on) return false;
  // With blur on but an empty or missing shutter, the answer is still true while both ends stay at
  // t. Code that divides by the interval's length therefore has to check for zero.
  if (frame && frame->shutterClose > frame->shutterOpen) {
    start = frame->shutterOpen;
    end = frame->shutterClose;
  }
  return true;
}

int renderGeometrySamples(KUtils::KaloCore* core) {
  KUtils::KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  const int n = seq ? seq->moblur.geometrySamples : 2;
  // Held to 2 through 64: a setting of 1 gives 2, and 100 gives 64. Two is the least that makes
  // one motion segment, since the moving instance builds one primitive fewer than it has samples.
  return n < 2 ? 2 : n > 64 ? 64 : n;
}

// ---- render records ----

void KaloMetaball::fillSystemParams(MetaballSystemParams& p, KUtils::KaloCore* core, int numSamples, double time) {
  const TimeValue t = ticksOf(time);
  // Clearing the record first gives fields that are set only under a condition, such as origin
  // without frame data, their default value.
  p = MetaballSystemParams();
  p.useParticleSize = pblock->GetInt(kUseParticleSize, t);
  p.distanceFunction = pblock->GetInt(kDistanceFunction, t);
  p.numSamples = numSamples;
  p.useCache = pblock->GetInt(kUseCache, t);
  p.useTexture = pblock->GetInt(kUseTexture, t);
  // A field texture forces the fast build off, whatever the parameter says.
  p.fastBuild = p.useTexture ? 0 : pblock->GetInt(kFastBuild, t);
  p.cacheSize = pblock->GetInt(kCacheSize, t);
  p.blockSize = pblock->GetInt(kBlockSize, t);
  p.particleRadius = pblock->GetFloat(kParticleRadius, t);
  const float threshold = pblock->GetFloat(kThreshold, t);
  p.threshold = threshold < 0.0001f ? 0.0001f : threshold;
  p.stepLength = pblock->GetFloat(kStepLength, t);
  p.numThreads = core ? core->getNumThreads() : 1;
  // A render on one thread runs on the caller's own thread, which is no
  // pool thread: without a pool every query takes thread index 0.
  p.threadManager = core && p.numThreads > 1 ? core->getThreadManager() : nullptr;
  p.hasNegative = negativeCount > 0 ? 1 : 0;
  p.textureData = &textureRef;
  p.operation = pblock->GetInt(kOperation, t);
  p.textureMultiplier = pblock->GetFloat(kTextureMultiplier, t);
  p.clampField = pblock->GetInt(kClampField, t);
  p.clampLevel = pblock->GetFloat(kClampLevel, t);
  p.core = core;
  if (KUtils::KaloFrameData* frame = core ? core->getFrameData() : nullptr)
    for (int a = 0; a < 3; a++) p.origin[a] = frame->sceneOffset[a];
  p.smoothing = pblock->GetInt(kSmoothingFieldBumps, t);
  p.smoothRadius = pblock->GetFloat(kSmoothRadius, t);
  const float expansion = pblock->GetFloat(kSmoothExpansion, t);
  // The lower bound keeps the division on the next line away from zero: an expansion of 0 is used
  // as 0.001.
  p.smoothExpansion = expansion < 0.001f ? 0.001f : expansion;
  p.thresholdOverExpansion = threshold / p.smoothExpansion;

  // textureRef is one record per object and the params records point at it, so each call replaces
  // the map and transform that the call before it wrote.
  textureRef.map = pblock->GetTexmap(kFieldTexture, t);
  if (INode* ref = pblock->GetINode(kObjectXyz, t)) {
    textureRef.inverse = hostToTransform(Inverse(ref->GetObjectTM(t)));
    // hasNode tells whether inverse may be used; without a node, inverse keeps its earlier
    // contents.
    textureRef.hasNode = 1;
  } else {
    textureRef.hasNode = 0;
  }
}

// Works in two passes over the sources. The first asks each one only for its count, with no
// outputs and a capacity of 0, so that the buffers can be sized once; the second has each source
// write its particles directly behind those of the source before it.
void KaloMetaball::fillData(MetaballData& d, MetaballSystemParams* p, int flags, double time) {
  const TimeValue t = ticksOf(time);
  int total = 0;
  std::vector<int> counts(static_cast<std::size_t>(sources.count()));
  for (int s = 0; s < sources.count(); s++) {
    const int n = readParticleData(sources[s].node, t, false, ParticleOutputs(), 0);
    counts[std::size_t(s)] = n > 0 ? n : 0;
    // A source whose count would overflow the int total is not added. The second pass limits each
    // read to the room that is left, so the buffers still hold.
    if (n > 0 && total <= INT_MAX - n) total += n;
  }
  d.time = time;
  d.sources = &sources;
  d.params = p;
  d.threadScratch = &threadScratch;
  // The arrays are emptied first, so one whose flag is not set ends up empty instead of keeping
  // the values of an earlier fill.
  d.positions.freeMem();
  d.velocities.freeMem();
  d.radii.freeMem();
  d.colors.freeMem();
  d.ids.freeMem();
  d.sourceCounts.setCount(0);
  std::vector<Point3> pos, vel, col;
  std::vector<float> sizes;
  std::vector<int> ids;
  const std::size_t n = static_cast<std::size_t>(total);
  // The host's Point3 buffers are staging space; the values are converted to the renderer's types
  // once the true count is known.
  if (flags & KMetaball::samplePositions) pos.resize(n);
  if (flags & KMetaball::sampleVelocities) vel.resize(n);
  if (flags & KMetaball::sampleRadii) sizes.resize(n);
  if (flags & KMetaball::sampleColors) col.resize(n);
  if (flags & KMetaball::sampleIds) ids.resize(n);
  const int useSize = pblock->GetInt(kUseParticleSize, t);
  const float radius = pblock->GetFloat(kParticleRadius, t);
  int at = 0;
  for (int s = 0; s < sources.count(); s++) {
    const MetaballSource& src = sources[s];
    const bool negative = src.positive == 0;
    const int room = total - at;
    int got = 0;
    if (room > 0 && counts[std::size_t(s)] > 0) {
      ParticleOutputs out;
      const std::size_t o = std::size_t(at);
      if (!pos.empty()) out.positions = pos.data() + o;
      if (!vel.empty()) out.velocities = vel.data() + o;
      if (!ids.empty()) out.ids = ids.data() + o;
      // Sizes are requested only when particle sizes are in use; otherwise the fixed radius is
      // filled in after the read.
      if (!sizes.empty() && useSize) out.sizes = sizes.data() + o;
      if (!col.empty()) {
        // Only one colour channel is read, chosen by the colorSource that the object's frameBegin
        // stored. Values other than 1 and 2 fall back to the display colour.
        if (colorSource == 1)
          out.particleColors = col.data() + o;
        else if (colorSource == 2)
          out.scriptVectors = col.data() + o;
        else
          out.displayColors = col.data() + o;
      }
      // The read may not pass the source's own first count nor the end of the buffers, even if the
      // source has more particles to give by now.
      const int cap = counts[std::size_t(s)] < room ? counts[std::size_t(s)] : room;
      got = readParticleData(src.node, t, negative, out, cap);
      // A failed read counts as no particles, and an answer above the capacity is cut back, so at
      // never passes total.
      if (got < 0) got = 0;
      if (got > cap) got = cap;
    }
    // A negative source is marked by the sign of its radius: with a radius of 5 its particles are
    // stored as -5.
    if (!sizes.empty() && !useSize)
      for (int k = 0; k < got; k++) sizes[std::size_t(at + k)] = negative ? -radius : radius;
    // One entry is added per source, zero included, so that index s here matches index s in
    // sources. With counts of 3 and 5 where the first source then delivers 2, the entries are 2
    // and 5, the second source's data begins at 2, and 7 particles are kept.
    d.sourceCounts.append(got);
    at += got;
  }
  // Only what the sources wrote is kept: a source that gave fewer
  // particles than it counted leaves no unset entries.
  if (!pos.empty()) {
    Vector* a = d.positions.create(at);
    for (int k = 0; k < at; k++) a[k] = Vector(pos[std::size_t(k)].x, pos[std::size_t(k)].y, pos[std::size_t(k)].z);
  }
  if (!vel.empty()) {
    Vector* a = d.velocities.create(at);
    for (int k = 0; k < at; k++) a[k] = Vector(vel[std::size_t(k)].x, vel[std::size_t(k)].y, vel[std::size_t(k)].z);
  }
  if (!sizes.empty()) {
    float* a = d.radii.create(at);
    for (int k = 0; k < at; k++) a[k] = sizes[std::size_t(k)];
  }
  if (!col.empty()) {
    KUtils::Color* a = d.colors.create(at);
    for (int k = 0; k < at; k++)
      a[k] = KUtils::Color(col[std::size_t(k)].x, col[std::size_t(k)].y, col[std::size_t(k)].z);
  }
  if (!ids.empty()) {
    int* a = d.ids.create(at);
    for (int k = 0; k < at; k++) a[k] = ids[std::size_t(k)];
  }
}

// ---- render object ----

int KaloMetaball::init(const ObjectState& os, INode* node, KUtils::KaloCore* core) {
  KUtils::KRenderObject::init(os, node, core);
  return 1;
}

// Answers null for a disabled metaball. Whether the instance is the moving or the static kind is
// settled here once, from the blur state at time 0; the interval found here is dropped, because
// the instance's frameBegin reads it again for each frame.
KUtils::KRenderInstance* KaloMetaball::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  if (!pblock || !pblock->GetInt(kEnable, 0)) return nullptr;
  INode* ref = pblock->GetINode(kObjectXyz, 0);
  double start, end;
  const bool blur = renderMotionBlur(core, 0, start, end);
  KaloMetaballInstanceBase* inst;
  if (blur)
    inst = new (std::nothrow) KaloMetaballInstanceMoving(this, node, ref, core, renderId);
  else
    inst = new (std::nothrow) KaloMetaballInstanceStatic(this, node, ref, core, renderId);
  // Listed: the renderer deletes what an object still lists when its
  // render closes.
  if (inst) instances.push_back(inst);
  return inst;
}

void KaloMetaball::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  KUtils::KRenderObject::renderBegin(t, core);
  // Entries left from an earlier render are dropped before the table is sized to one entry per
  // render thread, or a single one without a core.
  threadScratch = KMetaball::MetaballThreadScratch();
  threadScratch.setCount(core ? core->getNumThreads() : 1, true);
}

void KaloMetaball::renderEnd(KUtils::KaloCore* core) {
  KUtils::KRenderObject::renderEnd(core);
  // The contents are released but the table itself stays, so the threadScratch pointers in sample
  // records still point at a live, empty table.
  threadScratch = KMetaball::MetaballThreadScratch();
}

// Has to run before the instances build their geometry, because fillData reads the sources and the
// colour source set here.
void KaloMetaball::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  KUtils::KRenderObject::frameBegin(t, core);
  if (!pblock || !pblock->GetInt(kEnable, 0)) return;
  threadScratch.setCount(core ? core->getNumThreads() : 1, true);
  for (int i = 0; i < threadScratch.count(); i++)
    for (int k = 0; k < threadScratch[i].count(); k++) threadScratch[i][k].rayId = 0;
  double start, end;
  renderMotionBlur(core, t, start, end);
  double origin[3] = {0.0, 0.0, 0.0};
  // The same scene offset that fillSystemParams stores as each record's origin.
  if (KUtils::KaloFrameData* frame = core ? core->getFrameData() : nullptr)
    for (int a = 0; a < 3; a++) origin[a] = frame->sceneOffset[a];
  int negatives = 0;
  collectSources(t, start, end, origin, core ? core->getProgressCallback() : nullptr, negatives);
  colorSource = pblock->GetInt(kColorSource, t);
}

void KaloMetaball::frameEnd(KUtils::KaloCore* core) { KUtils::KRenderObject::frameEnd(core); }

// ---- map coordinates ----

void SphericalUVW::unnormalizedBases(const Vector& p, Vector out[3]) {
  // For p = (3, 0, 4), rho is 3 and r is 5, which gives u = 2 pi (0, 3, 0), v = pi (-4, 0, 3) and
  // w = (0.6, 0, 0.8). The three are perpendicular to each other away from the axis. On the axis
  // the u vector is zero, which the callers have to allow for.
  const double x = p.x, y = p.y, z = p.z;
  const double rho = std::sqrt(x * x + y * y), r = std::sqrt(rho * rho + z * z);
  out[0] = Vector(float(2.0 * kPi * -y), float(2.0 * kPi * x), 0.0f);
  if (rho > 0.0)
    out[1] = Vector(float(kPi * (-x * z / rho)), float(kPi * (-y * z / rho)), float(kPi * rho));
  else
    // At a pole the v direction is taken along x, away from the axis.
    out[1] = Vector(float(z > 0.0 ? -kPi : kPi), 0.0f, 0.0f);
  out[2] = r > 0.0 ? Vector(float(x / r), float(y / r), float(z / r)) : Vector(0.0f, 0.0f, 1.0f);
}

void SphericalUVW::bases(const Vector& p, Vector out[3]) {
  unnormalizedBases(p, out);
  for (int i = 0; i < 3; i++) {
    const float len = std::sqrt(dot3(out[i], out[i]));
    // On the axis the u vector has no length, so the x axis stands in for it instead of a division
    // by zero.
    out[i] = len > 0.0f ? out[i] * (1.0f / len) : Vector(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, 0.0f);
  }
}

Vector SphericalUVW::derivative(const Vector& p, const Vector& dP) {
  Vector b[3];
  unnormalizedBases(p, b);
  // dP = du b0 + dv b1 + dw b2: Cramer's rule over the matrix of the rows.
  const float det = dot3(b[0], cross(b[1], b[2]));
  // The determinant is zero on the axis, where the u vector vanishes, so no derivative can be
  // solved for there. The negated comparison also catches NaN. For p = (3, 0, 4) it is 30 pi
  // squared, and dP = (0, 1, 0) then gives du = 1 / (6 pi), about 0.053, with dv and dw 0.
  if (!(std::fabs(det) > 1e-30f) || !std::isfinite(det)) return Vector(0, 0, 0);
  const float inv = 1.0f / det;
  const Vector r(dot3(dP, cross(b[1], b[2])) * inv, dot3(b[0], cross(dP, b[2])) * inv,
                 dot3(b[0], cross(b[1], dP)) * inv);
  // Dividing by a determinant just above the limit can still overflow a float, so the result is
  // checked too.
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) return Vector(0, 0, 0);
  return r;
}

int MetaballShadeData::getInstanceId(const KUtils::KaloContext&) const { return owner ? owner->getInstanceID() : -1; }

PluginInterface* MetaballShadeData::getInterface(InterfaceID id) { return KUtils::ShadeData::getInterface(id); }

// Depends on the toObject that the instance's frameBegin computed for the current frame.
Vector MetaballShadeData::localPoint(const KUtils::KaloContext& ctx) const {
  const Vector p = ctx.getHitPoint();
  return owner ? owner->toObject.pointTo(p) : p;
}

Vector MetaballShadeData::getUVWcoords(const KUtils::KaloContext&) const { return Vector(0, 0, 0); }

void MetaballShadeData::getUVWderivs(const KUtils::KaloContext& ctx, Vector out[2]) const {
  const Vector p = localPoint(ctx);
  // The screen derivatives are differences of points, so they go through vectorTo and not through
  // pointTo as the hit point does.
  const Vector dx = owner ? owner->toObject.vectorTo(ctx.dPdx) : ctx.dPdx;
  const Vector dy = owner ? owner->toObject.vectorTo(ctx.dPdy) : ctx.dPdy;
  out[0] = SphericalUVW::derivative(p, dx);
  out[1] = SphericalUVW::derivative(p, dy);
}

void MetaballShadeData::getUVWbases(const KUtils::KaloContext& ctx, Vector out[3]) const {
  SphericalUVW::bases(localPoint(ctx), out);
}

// The w axis of map space, the one whose base vector points from the centre to the hit.
Vector MetaballShadeData::getUVWnormal(const KUtils::KaloContext&) const { return Vector(0, 0, 1); }

void MetaballShadeData::getUVWunnormalizedBases(const KUtils::KaloContext& ctx, Vector out[3]) const {
  SphericalUVW::unnormalizedBases(localPoint(ctx), out);
}

// ---- object shade instance ----

PluginInterface* MetaballShadeInstance::getInterface(InterfaceID id) {
  // The class has two bases, and the cast picks the ObjectSpaceInterface one, which is what a
  // caller asking for this id will use.
  if (id == KUtils::ids::kObjectShadeInstance) return static_cast<KUtils::ObjectSpaceInterface*>(this);
  return PluginBase::getInterface(id);
}

// These five conversions hand their input back unchanged; the reference node's transform is
// applied in MetaballShadeData::localPoint instead.
Vector MetaballShadeInstance::pointToObject(const KUtils::KaloContext&, const Vector& p) { return p; }
Vector MetaballShadeInstance::vectorToObject(const KUtils::KaloContext&, const Vector& v) { return v; }
Vector MetaballShadeInstance::vectorFromObject(const KUtils::KaloContext&, const Vector& v) { return v; }
Vector MetaballShadeInstance::normalToObject(const KUtils::KaloContext&, const Vector& n) { return n; }
Vector MetaballShadeInstance::pointFromObject(const KUtils::KaloContext&, const Vector& p) { return p; }

// Evaluates the particles' velocities at the hit through the field of the owner's current system.
// The answer is zero without a system, or when a sample it needs has no velocities: the first one,
// and for a moving instance also the second.
Vector MetaballShadeInstance::velocity(const KUtils::KaloContext& rc) {
  KMetaball::MTInterface* s = owner ? owner->currentSystem : nullptr;
  if (!s) return Vector(0, 0, 0);
  const bool moving = owner->movingInstance != 0;
  if (!s->getVelocities(0) || (moving && !s->getVelocities(1))) return Vector(0, 0, 0);
  const Vector n = rc.gnormal;
  KMetaball::FieldVelocity f(s->getPositions(0), s->getPositions(1), s->getRadii(0), s->getRadii(1),
                             s->getVelocities(0), s->getVelocities(1), moving, rc.getHitPoint(), n,
                             owner->distanceFunction, 1.001f);
  // A moving system's own time: the ray's place in its segment.
  const double len = owner->currentSegEnd - owner->currentSegStart;
  // The segment's ends are fractions of the shutter interval, so the hit's time is first turned
  // into such a fraction and then into a place within the segment. An empty segment gives 0.
  const double u = len > 0.0 ? (owner->shutterFraction(rc) - owner->currentSegStart) / len : 0.0;
  s->evalField(f, moving ? u : 0.0);
  // Scaling by the interval's length in ticks turns a field result of 0.01 over 80 ticks into 0.8.
  // An empty interval gives zero.
  return f.result() * float(owner->intervalEnd - owner->intervalStart);
}

// ---- instance ----

KaloMetaballInstanceBase::KaloMetaballInstanceBase(KaloMetaball* obj, INode* n, INode* ref, KUtils::KaloCore* core,
                                                   int id, int moving)
    : refNode(ref), object(obj), movingInstance(moving) {
  init(obj ? static_cast<KUtils::KRenderObject*>(obj) : nullptr, n, core, id);
}

KaloMetaballInstanceBase::~KaloMetaballInstanceBase() { dropGeometry(); }

// May be called repeatedly: the fields are cleared, so a second call does nothing. The scene's
// entry goes first, because it was made from the server's scene primitive and must not outlive the
// server.
void KaloMetaballInstanceBase::dropGeometry() {
  if (placedIn && placedIndex >= 0) placedIn->removeObject(placedIndex);
  placedIn = nullptr;
  placedIndex = -1;
  if (server) server->collapseAll(0);
  server.reset();
}

// Answers 0 and leaves out untouched for an index outside the prepared samples, else 1.
int KaloMetaballInstanceBase::getSampleData(int index, MetaballData& out, int flags) {
  if (index < 0 || index >= data.count()) return 0;
  KMetaball::copySampleData(data[index], out, flags);
  return 1;
}

// The parts in the order the core looks them up: the BSDF part, the
// shadeable's own, the shade data, the shade instances.
PluginInterface* KaloMetaballInstanceBase::getInterface(InterfaceID id) {
  if (id == KUtils::ids::kBSDFInterface) return &bsdfPart;
  if (PluginInterface* own = KUtils::Shadeable::getInterface(id)) return own;
  if (PluginInterface* d = shadeData.getInterface(id)) return d;
  if (id == KUtils::ids::kObjectShadeInstance) return shadeInstance.getInterface(id);
  return shadeInstance.getInterface(id);
}

KUtils::BSDFSampler* MetaballBSDFPart::getBSDF(KUtils::KaloContext& ctx, int flags) {
  Mtl* mtl = owner && owner->node ? owner->node->GetMtl() : nullptr;
  KUtils::KRenderMtl* m = mtl ? KUtils::getKRenderMtl(mtl) : nullptr;
  // Only the lowest flag bit is passed on to the material. A node without a material, or one
  // without a render side, gives null.
  return m ? m->getBSDF(ctx, flags & 1) : nullptr;
}

// Looks the material up again rather than remembering it, so the node's material has to stay the
// same between getBSDF and this call for the BSDF to return to its maker.
void MetaballBSDFPart::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  Mtl* mtl = owner && owner->node ? owner->node->GetMtl() : nullptr;
  if (KUtils::KRenderMtl* m = mtl ? KUtils::getKRenderMtl(mtl) : nullptr) m->releaseBSDF(ctx, bsdf);
}

void KaloMetaballInstanceBase::shade(KUtils::KaloInterface& ctx) {
  if (shadeable) {
    shadeable->shade(ctx);
    return;
  }
  // Without a shader the hit is still opaque, only black.
  ctx.result.setOpaqueBlack();
}

void KaloMetaballInstanceBase::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  KUtils::KRenderInstance::frameBegin(t, core);
  renderMotionBlur(core, t, intervalStart, intervalEnd);
  // The instance's object space is the reference node's, else the world.
  const Matrix3 tm = refNode ? refNode->GetObjTMAfterWSM(t) : Matrix3();
  objToWorld = tm;
  // Without a global context objToCam keeps its earlier value.
  if (const KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext())
    objToCam = tm * g->getFrameInfo().worldToCam;
  toWorld = KUtils::toKaloTransform(tm);
  // A reference node scaled to zero on an axis has no inverse, so a default transform takes its
  // place.
  if (!toWorld.inverse(toObject)) toObject = KUtils::KaloTransform();
  if (KUtils::hasVelocityChannel(core)) objToWorldAhead = refNode ? refNode->GetObjTMAfterWSM(t + 8) : Matrix3();
}

void KaloMetaballInstanceBase::prepareSamples(KUtils::KaloCore* core, int n) {
  if (n < 1) n = 1;
  // Both arrays are sized before the loop because data[i] keeps a pointer to params[i]. Recreating
  // params alone would leave those pointers dangling.
  params.create(n);
  data.create(n);
  for (int i = 0; i < n; i++) {
    // The samples are evenly spaced with both ends included: three samples over ticks 0 to 80 fall
    // at 0, 40 and 80. A single sample sits at the start, which also avoids dividing by zero.
    const double time =
        n > 1 ? intervalStart + double(i) * (intervalEnd - intervalStart) / double(n - 1) : intervalStart;
    object->fillSystemParams(params[i], core, n, time);
    object->fillData(data[i], &params[i], 31, time);
  }
}

void KaloMetaballInstanceBase::compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) {
  dropGeometry();
  if (!object) return;
  const int made = buildGeometry(core);
  // When nothing was built, neither a server nor a scene entry is made, and dropGeometry later has
  // nothing to undo.
  if (made <= 0) return;
  server.reset(new KUtils::KaloRayServer);
  // A null primitive, left where an allocation failed, is skipped.
  for (int i = 0; i < primitiveCount(); i++)
    if (KUtils::GenericPrimitive* p = primitive(i)) server->addPrimitive(0, p, nullptr, 0);
  // The descriptor ties hits on the placed geometry to this instance as the shader, and to its
  // shade data and shade instance.
  const KUtils::KaloObjectDesc desc = objectDesc(static_cast<KUtils::Shadeable*>(this), &shadeData, &shadeInstance);
  KUtils::GeometryServer& geometry = scene.geometryServer();
  placedIndex = movingInstance ? geometry.addMovingPrimitive(server->scenePrimitive(), &desc, 0)
                               : geometry.addStaticPrimitive(server->scenePrimitive(), &desc, 0);
  // Remembered with the index so that dropGeometry can take the entry out again. The scene must
  // therefore still exist when that happens.
  placedIn = &scene;
}

void KaloMetaballInstanceBase::renderEnd(KUtils::KaloCore* core) {
  KUtils::KRenderInstance::renderEnd(core);
  dropGeometry();
}

double KaloMetaballInstanceBase::shutterFraction(const KUtils::KaloContext& ctx) const {
  const double len = intervalEnd - intervalStart;
  // In an interval from 100 to 180, time 140 gives 0.5. The result is not clamped, so a time
  // outside the interval lands below 0 or above 1.
  return len > 0.0 ? (double(ctx.time) - intervalStart) / len : 0.0;
}

// Searches the sub-primitive lists of the tops one after another, so the cost grows with their
// number. A null top fails both casts and is passed over.
KUtils::GenericPrimitive* KaloMetaballInstanceBase::subPrimitive(int id) const {
  for (int i = 0; i < primitiveCount(); i++) {
    KUtils::GenericPrimitive* p = primitive(i);
    if (auto* s = dynamic_cast<StaticMetaballTop*>(p)) {
      for (StaticMetaball* sub = s->firstSub(); sub; sub = sub->next)
        if (sub->id == id) return sub;
    } else if (auto* m = dynamic_cast<MovingMetaballTop*>(p)) {
      for (MovingMetaball* sub = m->firstSub(); sub; sub = sub->next)
        if (sub->id == id) return sub;
    }
  }
  return nullptr;
}

bool KaloMetaballInstanceBase::colorAtHit(const KUtils::KaloContext& ctx, KUtils::Color& out) {
  KUtils::GenericPrimitive* p = subPrimitive(ctx.primId);
  if (!p) return false;
  // Receives the alpha of the colour lookup, which is not handed on to the caller.
  float alpha = 1.0f;
  // The hit primitive tells its kind by its type number.
  switch (p->primitiveTypeFlags()) {
    case kStaticMetaballType:
      // A static metaball has a single sample, so the time within the segment is 0.
      out = static_cast<StaticMetaball*>(p)->getColorAt(ctx.getHitPoint(), 0.0, alpha);
      return true;
    case kMovingMetaballType: {
      auto* m = static_cast<MovingMetaball*>(p);
      const double len = m->segEnd - m->segStart;
      // Maps the shutter fraction into this primitive's own segment: for a segment from 0.5 to 1,
      // a hit at 0.75 gives 0.5.
      const double u = len > 0.0 ? (shutterFraction(ctx) - m->segStart) / len : 0.0;
      out = m->getColorAt(ctx.getHitPoint(), u, alpha);
      return true;
    }
    default: return false;
  }
}

// top is a member of this class and is destroyed before the base destructor runs, so the server
// that refers to it has to be dropped here.
KaloMetaballInstanceStatic::~KaloMetaballInstanceStatic() { dropGeometry(); }

int KaloMetaballInstanceStatic::buildGeometry(KUtils::KaloCore* core) {
  // The server still refers to the old top, so it goes before top is reset. After compileGeometry,
  // which has already dropped it, this does nothing.
  dropGeometry();
  top.reset();
  distanceFunction = object->pblock->GetInt(kDistanceFunction, 0);
  // The samples are filled before the primitive is made, so it can ask this instance for them from
  // its construction on.
  prepareSamples(core, 1);
  top.reset(new (std::nothrow) StaticMetaballTop(core, this, object, intervalStart, intervalEnd, 0, 2));
  // A failed allocation answers 0, and compileGeometry then places nothing.
  return top ? 1 : 0;
}

KaloMetaballInstanceMoving::~KaloMetaballInstanceMoving() {
  // The geometry is dropped before the primitives it refers to are deleted, and both before the
  // base destructor runs.
  dropGeometry();
  freeTops();
}

// The table holds owning raw pointers. Setting the count to 0 makes primitiveCount report none, so
// no deleted pointer is reached afterwards.
void KaloMetaballInstanceMoving::freeTops() {
  for (int i = 0; i < tops.count(); i++) delete tops[i];
  tops.setCount(0);
}

int KaloMetaballInstanceMoving::buildGeometry(KUtils::KaloCore* core) {
  dropGeometry();
  freeTops();
  const int n = renderGeometrySamples(core);
  prepareSamples(core, n);
  // Each primitive spans two neighbouring samples, so three samples give two primitives, with
  // indices 0 and 1.
  tops.setCount(n - 1);
  distanceFunction = object->pblock->GetInt(kDistanceFunction, 0);
  for (int i = 0; i + 1 < n; i++)
    tops[i] = new (std::nothrow) MovingMetaballTop(core, this, object, intervalStart, intervalEnd, i, n);
  return n - 1;
}

}  // namespace KaloMetaballPlugin
