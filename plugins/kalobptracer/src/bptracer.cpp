// The path tracer's helper object: its block, the host's object operations
// and the settings part that hands the engine to the renderer.
#include "bptracer.h"

#include <cmath>

#include "hostentry/classdesc.h"
#include "krender/globalcontext.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/scene/inode.h"
#include "stereoicon/stereoicon.h"

namespace KaloBPTracer {

namespace {

class HelperDesc : public KaloHostEntry::SkeletonClassDesc<BPTracerHelper> {};
HelperDesc theHelperDesc;

// Control ids come from the running counter ctrl, not from the parameter: a list or check box
// takes one, a spinner two, the edit field before the spinner. enabled gets 1001,
// user_defined_radius 1004, radius 1005 and 1006. Adding, removing or moving a call with a control
// shifts every id after it, so the dialogs of both rollouts have to follow.
void declare(ParamBlockDesc2& b) {
  b.rollout(0, 108, 106, 0, 0, nullptr);
  b.rollout(1, 108, 107, 0, 0, nullptr);
  int ctrl = 1000;
  auto check = [&](MapID map, ParamID id, const MCHAR* name, BOOL def) -> ParamBuilder<TYPE_BOOL> {
    auto p = b.param<TYPE_BOOL>(id, name, 0, 0);
    p.def(def).ui(map, TYPE_SINGLECHEKBOX, {++ctrl});
    return p;
  };
  auto list = [&](MapID map, ParamID id, const MCHAR* name, int def, std::initializer_list<StringResID> items) {
    b.param<TYPE_INT>(id, name, P_ANIMATABLE, 0).def(def).ui(map, TYPE_INTLISTBOX, {++ctrl}).items(items);
  };
  auto spinF = [&](MapID map, ParamID id, const MCHAR* name, double def, double lo, double hi, int edit) {
    ctrl += 2;
    b.param<TYPE_FLOAT>(id, name, 0, 0)
        .def(def)
        .range(lo, hi)
        .ui(map, TYPE_SPINNER, {ctrl - 1, ctrl})
        .spinner(edit, SPIN_AUTOSCALE);
  };
  auto spinI = [&](MapID map, ParamID id, const MCHAR* name, int def, int lo, int hi) {
    ctrl += 2;
    b.param<TYPE_INT>(id, name, 0, 0)
        .def(def)
        .range(lo, hi)
        .ui(map, TYPE_SPINNER, {ctrl - 1, ctrl})
        .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
  };
  check(0, kEnabled, u"enabled", TRUE);
  list(0, kAlgorithm, u"algorithm", 1, {101, 102});
  list(0, kVertexMerging, u"vertex_merging", 2, {103, 105, 113, 104});
  check(0, kUserDefinedRadius, u"user_defined_radius", FALSE).enableCtrls({kRadius});
  ctrl += 2;
  // TYPE_WORLD with EDITTYPE_UNIVERSE makes this a length in scene units, which the plain float of
  // spinF would not be; it therefore advances ctrl itself.
  b.param<TYPE_WORLD>(kRadius, u"radius", 0, 0)
      .def(0.0)
      .range(0.0, 1e9)
      .ui(0, TYPE_SPINNER, {ctrl - 1, ctrl})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  spinF(0, kRadiusScale, u"radius_scale", 1.0, 0.0, 1e9, EDITTYPE_FLOAT);
  spinF(0, kRadiusReduction, u"radius_reduction", 0.75, 0.0, 1.0, EDITTYPE_FLOAT);
  spinF(0, kRenderTime, u"render time (min)", 0.0, 0.0, 10000.0, EDITTYPE_FLOAT);
  spinI(0, kIterationsCount, u"iterations_count", 100, 0, 2147483647);
  // Without a ui call the parameter has no control in a rollout and takes no id from ctrl. The
  // indirect caustics switches and first_iteration are declared the same way.
  b.param<TYPE_INT>(kSamplesPerPixel, u"samples_per_pixel", 0, 0).def(1).range(1, 100);
  spinI(0, kMinTotalPathVertices, u"min_total_path_vert_cnt", 2, 2, 100);
  spinI(0, kMaxTotalPathVertices, u"max_total_path_vert_cnt", 8, 2, 100);
  check(0, kReflectiveCaustics, u"reflective_caustics", TRUE).enableCtrls({kIndirectReflCaustics});
  b.param<TYPE_BOOL>(kIndirectReflCaustics, u"indirect_refl_caustics", 0, 0).def(TRUE);
  check(0, kRefractiveCaustics, u"refractive_caustics", TRUE).enableCtrls({kIndirectRefrCaustics});
  b.param<TYPE_BOOL>(kIndirectRefrCaustics, u"indirect_refr_caustics", 0, 0).def(TRUE);
  spinI(0, kUpdateInterval, u"DR_kfb_update_interval", 0, 0, 60);
  b.param<TYPE_INT>(kFirstIteration, u"first_iteration", 0, 0).def(0).range(0, bpt::kMaxIterations);
  check(1, kEnvironmentContribution, u"environment_contribution", TRUE);
  check(1, kShowSpecificPathsOnly, u"show_specific_paths_only", FALSE)
      .enableCtrls({kPathType, kLightPathVertices, kEyePathVertices, kContribThreshold, kIncludeWeight});
  list(1, kPathType, u"path_type", 0, {111, 112});
  spinI(1, kLightPathVertices, u"light_path_vert_cnt", 4, 0, 8);
  spinI(1, kEyePathVertices, u"eye_path_vert_cnt", 4, 0, 8);
  spinF(1, kContribThreshold, u"contrib_threshold", 0.0, 0.0, 1e9, EDITTYPE_FLOAT);
  // Written out because list would make the parameter animatable.
  b.param<TYPE_INT>(kIncludeWeight, u"include_weight", 0, 0)
      .def(0)
      .ui(1, TYPE_INTLISTBOX, {++ctrl})
      .items({108, 109, 110});
}

// Defined after theHelperDesc, whose address it takes: objects in one file are constructed from
// top to bottom. P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block in each new helper,
// and P_MULTIMAP allows the two rollouts.
ParamBlockDesc2 theBlock(0, u"KaloBPTracer Parameters", 0, &theHelperDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                         declare);

// param is the pointer given to RegisterNotification. It has to be a BPTracerHelper pointer there:
// the class has two bases, and a void pointer made from one of them could not be cast back this
// way.
void onPreRender(void* param, NotifyInfo*) { static_cast<BPTracerHelper*>(param)->preRender(); }

// Stops at the first dependent that is a node of the scene (one whose
// parents lead to the root): a helper kept only by the undo system has
// none.
class MyEnumProc final : public DependentEnumProc {
 public:
  // A dependent that is no node is passed through to its own dependents, since a node may refer to
  // the helper indirectly. The walk up begins at the parent, so a node cut off from the root ends
  // the loop with found unset, and SKIP leaves its dependents alone while the search goes on
  // elsewhere.
  int proc(ReferenceMaker* maker) override {
    auto* node = dynamic_cast<INode*>(maker);
    if (!node) return DEP_ENUM_CONTINUE;
    for (INode* n = node->GetParentNode(); n; n = n->GetParentNode())
      if (n->IsRootNode()) {
        found = true;
        return DEP_ENUM_HALT;
      }
    return DEP_ENUM_SKIP;
  }
  bool found = false;
};

}  // namespace

ClassDesc2* helperClassDesc() { return &theHelperDesc; }

BPTracerHelper::BPTracerHelper() {
  theHelperDesc.MakeAutoParamBlocks(this);
  mesh = KaloStereoIcon::buildStereoIconMesh().mesh;
  RegisterNotification(onPreRender, this, NOTIFY_PRE_RENDER);
}

BPTracerHelper::~BPTracerHelper() {
  // Function, pointer and code have to be the three given in the constructor, or the host would
  // keep calling a deleted helper.
  UnRegisterNotification(onPreRender, this, NOTIFY_PRE_RENDER);
  // A render that has not opened yet must not reach a deleted helper.
  KUtils::removeRenderSettingsHook(this);
}

ClassDesc2* BPTracerHelper::getClassDesc() { return &theHelperDesc; }

Animatable* BPTracerHelper::SubAnim(int i) { return i == 0 ? GetParamBlock(0) : nullptr; }
MSTR BPTracerHelper::SubAnimName(int i) { return i == 0 ? MSTR(u"KaloBPTracer Parameters") : MSTR(u""); }

RefResult BPTracerHelper::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage, BOOL) {
  IParamBlock2* b = GetParamBlock(0);
  if (!b || target != b) return REF_SUCCEED;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  return REF_SUCCEED;
}

RefTargetHandle BPTracerHelper::Clone(RemapDir& remap) {
  auto* copy = new BPTracerHelper();
  // The constructor has already given the copy a block of its own; the cloned one takes its place
  // at reference 0. The engine is not copied, as each helper has its own manager.
  copy->ReplaceReference(0, remap.CloneRef(GetReference(0)));
  BaseClone(this, copy, remap);
  return copy;
}

Interval BPTracerHelper::ObjectValidity(TimeValue t) {
  Interval valid = FOREVER;
  if (IParamBlock2* b = GetParamBlock(0)) valid &= b->GetValidity(t);
  return valid;
}

// Without a block the defaults of BPTHelperParams are returned. Values are read at time 0, so keys
// on the animatable lists have no effect at other frames.
bpt::BPTHelperParams BPTracerHelper::readParams() {
  bpt::BPTHelperParams p;
  IParamBlock2* b = GetParamBlock(0);
  if (!b) return p;
  auto i = [&](ParamID id) { return b->GetInt(id, 0); };
  auto f = [&](ParamID id) { return b->GetFloat(id, 0); };
  p.enabled = i(kEnabled);
  p.algorithm = i(kAlgorithm);
  p.vertexMerging = i(kVertexMerging);
  p.userDefinedRadius = i(kUserDefinedRadius);
  p.radius = f(kRadius);
  p.radiusScale = f(kRadiusScale);
  p.radiusReduction = f(kRadiusReduction);
  p.renderTimeMinutes = f(kRenderTime);
  p.iterationsCount = i(kIterationsCount);
  p.samplesPerPixel = i(kSamplesPerPixel);
  p.minTotalPathVertices = i(kMinTotalPathVertices);
  p.maxTotalPathVertices = i(kMaxTotalPathVertices);
  p.reflectiveCaustics = i(kReflectiveCaustics);
  p.indirectReflCaustics = i(kIndirectReflCaustics);
  p.refractiveCaustics = i(kRefractiveCaustics);
  p.indirectRefrCaustics = i(kIndirectRefrCaustics);
  p.updateInterval = i(kUpdateInterval);
  p.firstIteration = i(kFirstIteration);
  p.environmentContribution = i(kEnvironmentContribution);
  p.showSpecificPathsOnly = i(kShowSpecificPathsOnly);
  p.pathType = i(kPathType);
  p.lightPathVertices = i(kLightPathVertices);
  p.eyePathVertices = i(kEyePathVertices);
  p.contribThreshold = f(kContribThreshold);
  p.includeWeight = i(kIncludeWeight);
  return p;
}

void BPTracerHelper::preRender() {
  IParamBlock2* b = GetParamBlock(0);
  if (!b || !b->GetInt(kEnabled, 0)) return;
  KUtils::addRenderSettingsHook(this);
}

// Every early return comes before the first write to seq, so a disabled helper or one outside the
// scene leaves the renderer's light transport as it was.
void BPTracerHelper::setupSequence(KUtils::KaloSequenceData& seq) {
  const bpt::BPTHelperParams p = readParams();
  if (!p.enabled) return;
  // A helper deleted by the user can live on in the undo system, still registered for the
  // notification, so being alive and enabled does not prove it is in the scene.
  MyEnumProc inScene;
  DoEnumDependents(&inScene);
  if (!inScene.found) return;
  bpt::applyHelperParams(p, renderServers, manager.engine().settings);
  manager.renderServers = renderServers;
  // The renderer's own frame buffer: without it the engine refuses the
  // image at render time (the handle is cleared at every render end).
  if (seq.ownFrameBuffer) manager.frameBufferOn = true;
  // Lends a pointer to a member: the sequence does not own the manager, and the helper has to
  // outlive the render.
  seq.lightManager = &manager;
}

}  // namespace KaloBPTracer
