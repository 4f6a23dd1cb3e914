/*
 * Turns the particles of the chosen systems into render instances of the chosen source nodes, and
 * gives shading code the instancer's own object space. Control follows the render: renderBegin
 * collects the sources' render objects, frameBegin records one entry per placed particle and
 * creates its instance, compileGeometry puts the instances into the scene, and frameEnd and
 * renderEnd take it all down again. The instance records, the source list and the parent transform
 * are shared state: they are filled on the calling thread, and worker threads then each work on
 * the record of their own index. Instances have to go before the render objects that made them.
 */
#include "instancerinstance.h"

#include <cmath>
#include <string>

#include "instancerobject.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "krender/globalcontext.h"
#include "krender/krendermtl.h"
#include "krender/velocitychannel.h"
#include "kutils/multithreadedfor.h"
#include "kutils/progress.h"
#include "kutils/textencoding.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "particlereading.h"
#include "sourcechoice.h"

namespace KaloInstancerPlugin {

namespace {

constexpr int kReportLevel = 20000;

// A node without a name gives the fallback, while an empty name gives empty text. The buffer has
// two bytes to spare and trailing zeros are trimmed, so the result is the same whether or not the
// converter counts a terminator.
std::string utf8Name(INode* node, const char* fallback) {
  const char16_t* name = node ? node->GetName() : nullptr;
  if (!name) return fallback;
  const int n = KUtils::utf16ToUtf8(name, nullptr, 0);
  std::string out(std::size_t(n > 0 ? n : 0) + 2, '\0');
  const int written = KUtils::utf16ToUtf8(name, out.data(), int(out.size()));
  out.resize(std::size_t(written > 0 ? written : 0));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// A vector of zero length comes back unchanged, which avoids a division by zero for a collapsed
// axis.
KUtils::Vector normalised(const KUtils::Vector& v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return len > 0.0f ? KUtils::Vector(v.x / len, v.y / len, v.z / len) : v;
}

// Rows 0 to 2 are the transform's axes; row 3 holds the translation.
KUtils::Vector row(const KUtils::KaloTransform& t, int r) { return KUtils::Vector(t.m[r][0], t.m[r][1], t.m[r][2]); }

// Each index is one particle record, so threads running this job write to different records.
class CallRenderBeginFrameBegin final : public KUtils::MultiThreadedFor {
 public:
  CallRenderBeginFrameBegin(KaloInstancerInstance& owner, TimeValue t, KUtils::KaloCore* core,
                            KUtils::KaloRenderGlobalContext2* context)
      : owner(owner), t(t), core(core), context(context) {}
  void process(int index, int*, int threadIndex, int) override {
    owner.createInstance(index, threadIndex, t, core, context);
  }

 private:
  KaloInstancerInstance& owner;
  TimeValue t;
  KUtils::KaloCore* core;
  KUtils::KaloRenderGlobalContext2* context;
};

class DeleteInstancesCb final : public KUtils::MultiThreadedFor {
 public:
  DeleteInstancesCb(KaloInstancerInstance& owner, KUtils::KaloCore* core) : owner(owner), core(core) {}
  void process(int index, int*, int, int) override { owner.deleteInstance(index, core); }

 private:
  KaloInstancerInstance& owner;
  KUtils::KaloCore* core;
};

// The sequence's thread count wins over the core's. Without a core, or with a count of zero or
// less, the answer is 1, so callers can size per-thread data with it.
int renderThreads(KUtils::KaloCore* core) {
  KUtils::KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  const int n = seq ? seq->numThreads : core ? core->getNumThreads() : 1;
  return n > 0 ? n : 1;
}

}  // namespace

// Object space scaled by 0.01, so 100 units make one UVW unit: the object point (250, 0, 50) gives
// (2.5, 0, 0.5).
KUtils::Vector InstancerObjectSpace::getUVWcoords(const KUtils::Vector& worldHit) const {
  const KUtils::Vector p = worldToObject.pointTo(worldHit);
  return KUtils::Vector(p.x * 0.01f, p.y * 0.01f, p.z * 0.01f);
}

// Derivatives are transformed as vectors, without the translation, and take the same 0.01 as
// getUVWcoords. The two factors must stay equal, or filter sizes would no longer match the
// coordinates.
void InstancerObjectSpace::getUVWderivs(const KUtils::Vector& dPdx, const KUtils::Vector& dPdy,
                                        KUtils::Vector out[2]) const {
  const KUtils::Vector a = worldToObject.vectorTo(dPdx), b = worldToObject.vectorTo(dPdy);
  out[0] = KUtils::Vector(a.x * 0.01f, a.y * 0.01f, a.z * 0.01f);
  out[1] = KUtils::Vector(b.x * 0.01f, b.y * 0.01f, b.z * 0.01f);
}

// The object's axes in world space at unit length, so the node's scale does not show in them.
void InstancerObjectSpace::getUVWbases(KUtils::Vector out[3]) const {
  for (int i = 0; i < 3; i++) out[i] = normalised(row(objectToWorld, i));
}

KUtils::Vector InstancerObjectSpace::getUVWnormal() const { return normalised(row(objectToWorld, 2)); }

KUtils::Vector InstancerShadeData::getUVWcoords(const KUtils::KaloContext& ctx) const {
  return space.getUVWcoords(ctx.getHitPoint());
}

void InstancerShadeData::getUVWderivs(const KUtils::KaloContext& ctx, KUtils::Vector out[2]) const {
  space.getUVWderivs(ctx.dPdx, ctx.dPdy, out);
}

void InstancerShadeData::getUVWbases(const KUtils::KaloContext&, KUtils::Vector out[3]) const {
  space.getUVWbases(out);
}

KUtils::Vector InstancerShadeData::getUVWnormal(const KUtils::KaloContext&) const { return space.getUVWnormal(); }

PluginInterface* InstancerShadeInstance::getInterface(InterfaceID id) {
  // The cast picks the base that callers asking for this id expect; with several bases its address
  // can differ from that of the whole object.
  if (id == KUtils::ids::kObjectShadeInstance) return static_cast<KUtils::ObjectSpaceInterface*>(this);
  return PluginBase::getInterface(id);
}

// The same mapping as pointTo, but summed in double from the context's hit point and narrowed only
// at the end. Far from the origin the large terms cancel against the translation before precision
// is lost.
KUtils::Vector InstancerShadeInstance::objectPoint(const KUtils::KaloContext& rc) const {
  const KUtils::KaloTransform& m = space.worldToObject;
  double out[3];
  for (int c = 0; c < 3; c++)
    out[c] = rc.hitPoint[0] * double(m.m[0][c]) + rc.hitPoint[1] * double(m.m[1][c]) +
             rc.hitPoint[2] * double(m.m[2][c]) + double(m.m[3][c]);
  return KUtils::Vector(float(out[0]), float(out[1]), float(out[2]));
}

KUtils::Vector InstancerShadeInstance::pointToObject(const KUtils::KaloContext&, const KUtils::Vector& p) {
  return space.worldToObject.pointTo(p);
}
KUtils::Vector InstancerShadeInstance::vectorToObject(const KUtils::KaloContext&, const KUtils::Vector& v) {
  return space.worldToObject.vectorTo(v);
}
KUtils::Vector InstancerShadeInstance::vectorFromObject(const KUtils::KaloContext&, const KUtils::Vector& v) {
  return space.objectToWorld.vectorTo(v);
}
// The result is not normalised: for an object scaled by 2, a unit normal comes back with length 2.
KUtils::Vector InstancerShadeInstance::normalToObject(const KUtils::KaloContext&, const KUtils::Vector& n) {
  // The inverse transpose of world to object is object to world's transpose.
  const KUtils::KaloTransform& m = space.objectToWorld;
  return KUtils::Vector(m.m[0][0] * n.x + m.m[0][1] * n.y + m.m[0][2] * n.z,
                        m.m[1][0] * n.x + m.m[1][1] * n.y + m.m[1][2] * n.z,
                        m.m[2][0] * n.x + m.m[2][1] * n.y + m.m[2][2] * n.z);
}
KUtils::Vector InstancerShadeInstance::pointFromObject(const KUtils::KaloContext&, const KUtils::Vector& p) {
  return space.objectToWorld.pointTo(p);
}

// Only the lowest flag bit reaches the material. Null comes back when there is no node, no
// material, or a material without the renderer's interface.
KUtils::BSDFSampler* InstancerBSDFPart::getBSDF(KUtils::KaloContext& ctx, int flags) {
  Mtl* mtl = owner.node ? owner.node->GetMtl() : nullptr;
  KUtils::KRenderMtl* m = mtl ? KUtils::getKRenderMtl(mtl) : nullptr;
  return m ? m->getBSDF(ctx, flags & 1) : nullptr;
}

// The material is looked up again, not remembered from getBSDF, so the node must keep its material
// between the two calls for the sampler to return to its maker.
void InstancerBSDFPart::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  Mtl* mtl = owner.node ? owner.node->GetMtl() : nullptr;
  if (KUtils::KRenderMtl* m = mtl ? KUtils::getKRenderMtl(mtl) : nullptr) m->releaseBSDF(ctx, bsdf);
}

// The first part that answers wins: the BSDF part, then the shadeable base, then the shade data,
// and the shade instance last.
PluginInterface* KaloInstancerInstance::getInterface(InterfaceID id) {
  if (id == KUtils::ids::kBSDFInterface) return &bsdfPart;
  if (PluginInterface* own = KUtils::Shadeable::getInterface(id)) return own;
  if (PluginInterface* d = shadeData.getInterface(id)) return d;
  return shadeInstance.getInterface(id);
}

void KaloInstancerInstance::shade(KUtils::KaloInterface& ctx) {
  if (KRenderInstance::shadeable)
    KRenderInstance::shadeable->shade(ctx);
  else
    ctx.result.setOpaqueBlack();
}

KaloInstancerInstance::KaloInstancerInstance(KaloInstancer* object, INode* n, KUtils::KaloCore* core, int id) {
  init(object ? static_cast<KUtils::KRenderObject*>(object) : nullptr, n, core, id);
  IParamBlock2* pb = object ? object->pblock : nullptr;
  if (!pb) return;
  // Empty slots are dropped, so positions in sourceNodes can differ from those in the parameter.
  for (int i = 0; i < pb->Count(kSourceNodes); i++)
    if (INode* s = pb->GetINode(kSourceNodes, 0, i)) sourceNodes.push_back(s);
  // The event list counts only when the "all events" switch is off and the list has entries. With
  // the switch off and an empty list, the particle list is used instead.
  const bool events = !pb->GetInt(kUseAllPfEvents, 0) && pb->Count(kPfEventList) > 0;
  const ParamID list = events ? kPfEventList : kParticles;
  for (int i = 0; i < pb->Count(list); i++)
    if (INode* s = pb->GetINode(list, 0, i)) systems.append(s);
  instanceMode = pb->GetInt(kInstanceMode, 0);
  randomSeed = pb->GetInt(kRandomSeed, 0);
  renderPercent = pb->GetFloat(kRenderPercent, 0);
  multithreaded = pb->GetInt(kMultithreaded, 0);
  overrideNodeProperties = pb->GetInt(kOverrideNodeProperties, 0);
}

KaloInstancerInstance::~KaloInstancerInstance() {
  // A render that ended without its end calls leaves nothing behind.
  deleteInstances(nullptr);
  // Shared render objects belong to the context that handed them out; only the others are deleted
  // here.
  for (int i = 0; i < sources.count(); i++)
    if (sources[i].renderObject && !sources[i].shared) delete sources[i].renderObject;
}

void KaloInstancerInstance::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  KUtils::KRenderInstance::renderBegin(t, core);
  // Found again at every render begin (the list of the last render was
  // emptied at its end).
  for (int i = 0; i < sources.count(); i++)
    if (sources[i].renderObject && !sources[i].shared) delete sources[i].renderObject;
  sources.setCount(0);
  KUtils::KaloRenderGlobalContext2* context = KUtils::getRenderGlobalContext2();
  for (INode* s : sourceNodes) {
    InstancerSourceEntry e;
    e.node = s;
    ObjectState os = s->EvalWorldState(t, TRUE);
    // The call also fills e.shared, which later decides who deletes the render object.
    KUtils::KRenderObject* ro = context && os.obj ? context->getRenderObject(os, s, e.shared) : nullptr;
    e.renderObject = ro;
    if (ro) ro->renderBegin(t, core);
    // A source without a render object is still appended, so it keeps its place in the choice:
    // particles that draw it get no instance instead of moving to another source.
    sources.append(e);
  }
}

void KaloInstancerInstance::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  KUtils::KRenderInstance::frameBegin(t, core);
  const Matrix3 tm = node ? node->GetObjTMAfterWSM(t) : Matrix3();
  space.objectToWorld = KUtils::toKaloTransform(tm);
  // A node scaled to zero has no inverse; a default transform then stands in, so later lookups
  // don't read a half-built matrix.
  if (!space.objectToWorld.inverse(space.worldToObject)) space.worldToObject = KUtils::KaloTransform();
  for (int i = 0; i < sources.count(); i++)
    if (sources[i].renderObject) sources[i].renderObject->frameBegin(t, core);
  // Leaving here, before the parent transform is made current, means there is nothing to withdraw.
  if (sources.count() == 0) return;

  KUtils::KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  const int threads = renderThreads(core);
  parentTM.setup(threads, core && multithreaded ? core->getThreadManager() : nullptr);
  const KUtils::KaloTransform identity;
  parentTM.setTransforms(identity, identity, 0, 0);
  parentTM.setOverrideNodeProperties(overrideNodeProperties);
  // From here to the withdrawal below, new instances can read their placement from parentTM. An
  // early return added between the two would leave it current.
  if (core) core->makeParentTransformCurrent(&parentTM, 0);

  KUtils::KaloRenderGlobalContext2* context = KUtils::getRenderGlobalContext2();
  const std::string name = utf8Name(node, "Unknown KaloInstancer");
  KUtils::ProgressCallback* log = core ? core->getProgressCallback() : nullptr;
  const int blurOn = seq && seq->moblur.on ? 1 : 0;
  const float duration = seq ? seq->moblur.duration : 0.0f;
  for (int s = 0; s < systems.count(); s++) {
    const int before = instances.count();
    // A velocity render element needs start and end placements even when motion blur is off, so
    // either one turns on the moving path.
    const int blur = blurOn ? 1 : (core && KUtils::hasVelocityRenderElement(core) ? 1 : 0);
    InstancerParticleReader reader;
    reader.begin(t, systems[s], blur, duration);
    for (int i = 0; i < reader.getCount(); i++) {
      Matrix3 start, end;
      int id = 0;
      if (!reader.getParticle(i, start, end, id)) continue;
      // The choice gets the particle's id, not the loop's i, so it does not hang on the reading
      // order. A negative index means that this particle is left out.
      const int index = chooseSourceIndex(id, sources.count(), instanceMode, randomSeed, renderPercent);
      if (index < 0 || !sources[index].renderObject) continue;
      const Matrix3 offset = getObjectOffsetTM(sources[index].node);
      InstancerInstanceRecord r;
      r.sourceIndex = index;
      r.particleID = id;
      // With row vectors the left factor applies first: the source's object offset, then the
      // particle's placement.
      r.tmStart = KUtils::toKaloTransform(offset * start);
      r.tmEnd = KUtils::toKaloTransform(offset * end);
      r.moving = blur;
      instances.append(r);
    }
    // Counts this system's records only: 120 before and 200 after report 80. Creation comes later,
    // so a record whose instance can't be made is still counted.
    if (log)
      log->message(0, kReportLevel, "KaloInstancer \"%s\" generated %u instances for \"%s\"", name.c_str(),
                   unsigned(instances.count() - before), utf8Name(systems[s], "Unknown particle system").c_str());
  }

  // All records exist before the first instance is created. Appending while workers hold
  // references into the list could move the records under them.
  if (multithreaded && core) {
    CallRenderBeginFrameBegin job(*this, t, core, context);
    KUtils::runMultiThreadedFor(&job, core->getThreadManager(), instances.count(), threads, nullptr, 0);
  } else {
    for (int i = 0; i < instances.count(); i++) createInstance(i, 0, t, core, context);
  }
  if (core) core->withdrawParentTransform(&parentTM);
}

// Runs on a worker or on the calling thread. The placement goes into the running thread's slot
// first, because the instance reads it while being set up.
void KaloInstancerInstance::createInstance(int i, int, TimeValue t, KUtils::KaloCore* core,
                                           KUtils::KaloRenderGlobalContext2* context) {
  InstancerInstanceRecord& r = instances[i];
  const InstancerSourceEntry& s = sources[r.sourceIndex];
  if (!s.renderObject) return;
  // The slot the creating thread reads back while the instance takes its
  // placement.
  parentTM.setTransforms(r.tmStart, r.tmEnd, r.moving, parentTM.currentSlot());
  KUtils::KRenderInstance* inst = s.renderObject->newRenderInstance(s.node, core, 1);
  // The record then keeps its null instance, which compileGeometry and the delete loops skip.
  if (!inst) return;
  // Registered under the instancer's node, not the source's.
  if (context) context->registerRenderInstance(inst, node);
  inst->renderBegin(t, core);
  inst->frameBegin(t, core);
  inst->setInstanceID(r.particleID);
  // Copied after the begin calls, so that values set during those calls don't replace the
  // instancer's own.
  if (overrideNodeProperties) {
    inst->surfaceProperties = surfaceProperties;
    inst->renderFlags = renderFlags;
    inst->gbufferId = gbufferId;
    inst->visibility = visibility;
  }
  r.instance = inst;
}

void KaloInstancerInstance::compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) {
  // Remembered so that deleteInstances can take the instances out of the same scene.
  placedIn = &scene;
  for (int i = 0; i < instances.count(); i++)
    if (KUtils::KRenderInstance* inst = instances[i].instance) inst->compileGeometry(core, scene);
}

// Ends the frame before the render, the reverse of createInstance, and hands the instance back to
// the render object that made it. A record already cleared is skipped.
void KaloInstancerInstance::deleteInstance(int i, KUtils::KaloCore* core) {
  InstancerInstanceRecord& r = instances[i];
  KUtils::KRenderInstance* inst = r.instance;
  if (!inst) return;
  inst->frameEnd(core);
  inst->renderEnd(core);
  if (inst->renderObject)
    inst->renderObject->deleteRenderInstance(inst);
  else
    delete inst;
  r.instance = nullptr;
}

void KaloInstancerInstance::deleteInstances(KUtils::KaloCore* core) {
  // Out of the scene first, on this thread: the scene is not the workers'.
  if (placedIn)
    for (int i = 0; i < instances.count(); i++)
      if (KUtils::KRenderInstance* inst = instances[i].instance)
        if (inst->sceneIndex >= 0) {
          placedIn->removeObject(inst->sceneIndex);
          // Marks the instance as no longer placed, so it is not removed a second time.
          inst->sceneIndex = -1;
        }
  if (multithreaded && core) {
    DeleteInstancesCb job(*this, core);
    KUtils::runMultiThreadedFor(&job, core->getThreadManager(), instances.count(), 0, nullptr, 0);
  } else {
    for (int i = 0; i < instances.count(); i++) deleteInstance(i, core);
  }
  // With the list empty, the further calls from renderEnd and the destructor find nothing to do.
  instances.setCount(0);
}

void KaloInstancerInstance::frameEnd(KUtils::KaloCore* core) {
  KUtils::KRenderInstance::frameEnd(core);
  for (int i = 0; i < sources.count(); i++)
    if (sources[i].renderObject) sources[i].renderObject->frameEnd(core);
  // frameBegin only appends, so the list must be emptied every frame, or the last frame's
  // instances would be created again.
  deleteInstances(core);
}

void KaloInstancerInstance::renderEnd(KUtils::KaloCore* core) {
  KUtils::KRenderInstance::renderEnd(core);
  // Must come before the loop below: deleteInstance calls into the render objects that the loop
  // deletes.
  deleteInstances(core);
  for (int i = 0; i < sources.count(); i++) {
    InstancerSourceEntry& s = sources[i];
    if (!s.renderObject) continue;
    s.renderObject->renderEnd(core);
    if (!s.shared) delete s.renderObject;
    s.renderObject = nullptr;
  }
  sources.setCount(0);
}

}  // namespace KaloInstancerPlugin
