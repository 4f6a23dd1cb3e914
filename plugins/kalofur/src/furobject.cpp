/*
 * Declares the fur's three parameter blocks, answers the host's object and reference calls, and
 * keeps the source node's mesh for rendering. renderBegin clears the previous state and measures
 * face areas at the reference frame; frameBegin then refreshes either one mesh or a row of
 * motion-blur samples, and renderEnd frees them. All of these share meshValid, the interval over
 * which the kept geometry still holds, to decide whether the source has to be evaluated again.
 * readFurParams copies the blocks and a pointer to the face areas into a snapshot, so it has to
 * run after renderBegin to see the areas. While the rollouts are open, change messages from the
 * blocks also drive which controls are enabled.
 */
#include "furobject.h"

#include "krender/globalcontext.h"

#include <cmath>

#include "furdialogs.h"
#include "furinstance.h"
#include "hostentry/classdesc.h"
#include "kalo/core.h"
#include "kalo/render.h"
#include "max/scene/inode.h"
#include "win32/ui.h"

namespace KaloFur {

namespace {

// Defined ahead of the block descriptors below, which take its address while the file's statics
// are being constructed in order.
KaloHostEntry::SkeletonClassDesc<KaloFur> theClassDesc;

// P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the blocks, and P_AUTO_UI lets the class
// descriptor build their rollouts from the control IDs given with each parameter.
constexpr ULONG kBlockFlags = P_AUTO_CONSTRUCT | P_AUTO_UI;

// Each entry gives the parameter ID, script name, flags and string resource, then default, range
// and dialog control IDs. Parameter IDs and script names are what saved scenes and scripts refer
// to, so changing one cuts existing files off from their value.
void declareParams(ParamBlockDesc2& b) {
  b.rollout(101, 2, 0, 0, paramsDlgProc());
  b.param<TYPE_INODE>(kSourceNode, u"sourceNode", 0, 3).ui(TYPE_PICKNODEBUTTON, {1018});
  b.param<TYPE_INT>(kNumSides, u"numSides", 0, 5)
      .def(3)
      .range(3, 24)
      .ui(TYPE_SPINNER, {1008, 1009})
      .spinner(EDITTYPE_INT, 1.0f);
  b.param<TYPE_INT>(kNumKnots, u"numKnots", 0, 4)
      .def(8)
      .range(2, 100)
      .ui(TYPE_SPINNER, {1010, 1011})
      .spinner(EDITTYPE_INT, 1.0f);
  b.param<TYPE_WORLD>(kThickness, u"thickness", P_ANIMATABLE, 6)
      .def(0.2)
      .range(1e-6, 1e6)
      .ui(TYPE_SPINNER, {1002, 1003})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  b.param<TYPE_WORLD>(kGravity, u"gravity", P_ANIMATABLE, 7)
      .def(-3.0)
      .range(-1e6, 1e6)
      .ui(TYPE_SPINNER, {1006, 1007})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  b.param<TYPE_FLOAT>(kBend, u"bend", P_ANIMATABLE, 29)
      .def(1.0)
      .range(0.0, 1e6)
      .ui(TYPE_SPINNER, {1039, 1041})
      .spinner(EDITTYPE_FLOAT, 0.01f);
  b.param<TYPE_WORLD>(kLength, u"length", P_ANIMATABLE, 8)
      .def(15.0)
      .range(1e-6, 1e6)
      .ui(TYPE_SPINNER, {1000, 1001})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  b.param<TYPE_FLOAT>(kTaper, u"taper", P_ANIMATABLE, 43)
      .def(0.0)
      .range(0.0, 1.0)
      .ui(TYPE_SPINNER, {1043, 1045})
      .spinner(EDITTYPE_FLOAT, 0.01f);
  b.param<TYPE_BOOL>(kOverrideMtlIdOn, u"overrideMtlID_on", 0, 48).def(FALSE).ui(TYPE_SINGLECHEKBOX, {1069});
  b.param<TYPE_INT>(kOverrideMtlId, u"override_mtlID", 0, 49)
      .def(1)
      .range(1, 1000)
      .ui(TYPE_SPINNER, {1070, 1071})
      .spinner(EDITTYPE_INT, 1.0f);
  b.param<TYPE_BOOL>(kFlatNormals, u"flatNormals", 0, 21).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1037});
  b.param<TYPE_BOOL>(kLodOn, u"lod_on", 0, 45).def(FALSE).ui(TYPE_SINGLECHEKBOX, {1064});
  b.param<TYPE_FLOAT>(kLodStartDistance, u"lod_startDistance", 0, 46)
      .def(1000.0)
      .range(0.0, 1e6)
      .ui(TYPE_SPINNER, {1065, 1066})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  b.param<TYPE_FLOAT>(kLodRate, u"lod_rate", 0, 47)
      .def(1000.0)
      .range(0.0, 1e6)
      .ui(TYPE_SPINNER, {1067, 1068})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  // 0 spreads strands by count per face, 1 by density per area. updateFurRolloutStates treats
  // every nonzero value as per area.
  b.param<TYPE_INT>(kDistribution, u"distribution", 0, 10).def(1).range(0, 1).ui(TYPE_RADIO, {1012, 1013});
  b.param<TYPE_INT>(kPerFace, u"perFace", 0, 11)
      .def(1)
      .range(1, 1000000)
      .ui(TYPE_SPINNER, {1014, 1015})
      .spinner(EDITTYPE_INT, 1.0f);
  b.param<TYPE_FLOAT>(kPerArea, u"perArea", 0, 12)
      .def(0.2)
      .range(1e-6, 1e6)
      .ui(TYPE_SPINNER, {1016, 1017})
      .spinner(EDITTYPE_FLOAT, 0.01f);
  b.param<TYPE_FLOAT>(kLengthVar, u"lengthVar", P_ANIMATABLE, 9)
      .def(0.2)
      .range(0.0, 1.0)
      .ui(TYPE_SPINNER, {1004, 1005})
      .spinner(EDITTYPE_FLOAT, 0.01f);
  b.param<TYPE_FLOAT>(kThicknessVar, u"thicknessVar", P_ANIMATABLE, 13)
      .def(0.2)
      .range(0.0, 1.0)
      .ui(TYPE_SPINNER, {1019, 1020})
      .spinner(EDITTYPE_FLOAT, 0.01f);
  b.param<TYPE_FLOAT>(kGravityVar, u"gravityVar", P_ANIMATABLE, 14)
      .def(0.2)
      .range(0.0, 1.0)
      .ui(TYPE_SPINNER, {1023, 1024})
      .spinner(EDITTYPE_FLOAT, 0.01f);
  b.param<TYPE_FLOAT>(kDirectionVar, u"directionVar", P_ANIMATABLE, 15)
      .def(0.2)
      .range(0.0, 1e6)
      .ui(TYPE_SPINNER, {1021, 1022})
      .spinner(EDITTYPE_FLOAT, 0.01f);
  b.param<TYPE_FLOAT>(kCurlVar, u"curlVar", P_ANIMATABLE, 53)
      .def(0.2)
      .range(0.0, 1.0)
      .ui(TYPE_SPINNER, {1078, 1079})
      .spinner(EDITTYPE_FLOAT, 0.01f);
  // Only choice 2 makes use of the material ID spinner below; the other two leave it disabled.
  b.param<TYPE_INT>(kPlacement, u"placement", 0, 16).def(0).range(0, 2).ui(TYPE_RADIO, {1025, 1026, 1027});
  // Counted from 1 in the dialog, while readFurParams stores it counted from 0: the default 1
  // becomes index 0.
  b.param<TYPE_INT>(kMaterialId, u"materialID", 0, 17)
      .def(1)
      .ui(TYPE_SPINNER, {1028, 1029})
      .spinner(EDITTYPE_INT, 1.0f);
  b.param<TYPE_INT>(kReferenceFrame, u"referenceFrame", 0, 18)
      .def(0)
      .range(-2000000000, 2000000000)
      .ui(TYPE_SPINNER, {1030, 1031})
      .spinner(EDITTYPE_INT, 1.0f);
  b.param<TYPE_BOOL>(kGenerateW, u"generateWcoord", 0, 19).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1033});
  b.param<TYPE_INT>(kWChannel, u"wChannel", 0, 20)
      .def(1)
      .range(1, 99)
      .ui(TYPE_SPINNER, {1034, 1035})
      .spinner(EDITTYPE_INT, 1.0f);
  b.param<TYPE_BOOL>(kCurlEnabled, u"curl_enabled", 0, 52).def(FALSE).ui(TYPE_SINGLECHEKBOX, {1072});
  b.param<TYPE_FLOAT>(kCurlRadius, u"curl_radius", P_ANIMATABLE, 50)
      .def(0.0)
      .range(0.0, 200000.0)
      .ui(TYPE_SPINNER, {1073, 1074})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  b.param<TYPE_FLOAT>(kCurlAngle, u"curl_angle", P_ANIMATABLE, 51)
      .def(0.0)
      .range(0.0, 200000.0)
      .ui(TYPE_SPINNER, {1075, 1076})
      .spinner(EDITTYPE_FLOAT, 0.1f);
}

// Every map slot is a pair, a flag that defaults to on and a texture. readFurParams joins the two
// again, so a slot needs both IDs declared here and a matching line there.
void declareMaps(ParamBlockDesc2& b) {
  b.rollout(102, 22);
  // An on flag (its check box) and a map (its button) per slot.
  auto map = [&](ParamID on, const MCHAR* onName, StringResID onString, int check, ParamID id, const MCHAR* name,
                 StringResID string, int button) {
    b.param<TYPE_BOOL>(on, onName, 0, onString).def(TRUE).ui(TYPE_SINGLECHEKBOX, {check});
    b.param<TYPE_TEXMAP>(id, name, 0, string).ui(TYPE_TEXMAPBUTTON, {button});
  };
  map(kMapLengthOn, u"map_length_on", 23, 1038, kMapLength, u"map_length", 24, 1040);
  b.param<TYPE_INT>(kMapBaseChannel, u"map_base_chan", 0, 32)
      .def(1)
      .range(0, 99)
      .ui(TYPE_SPINNER, {1050, 1051})
      .spinner(EDITTYPE_INT, 1.0f);
  map(kMapDirectionOn, u"map_direction_on", 25, 1042, kMapDirection, u"map_direction", 26, 1044);
  map(kMapInitialDirectionOn, u"map_initialDirection_on", 41, 1061, kMapInitialDirection, u"map_initialDirection", 42,
      1062);
  map(kMapBendOn, u"map_bend_on", 27, 1046, kMapBend, u"map_bend", 28, 1047);
  map(kMapGravityOn, u"map_gravity_on", 30, 1048, kMapGravity, u"map_gravity", 31, 1049);
  map(kMapDensityOn, u"map_density_on", 33, 1052, kMapDensity, u"map_density", 34, 1054);
  map(kMapThicknessOn, u"map_thickness_on", 35, 1056, kMapThickness, u"map_thickness", 36, 1058);
  map(kMapCurlOn, u"map_curl_on", 55, 1080, kMapCurl, u"map_curl", 54, 1081);
}

void declareDisplay(ParamBlockDesc2& b) {
  b.rollout(103, 37, 0, 0, viewportDlgProc());
  b.param<TYPE_BOOL>(kViewportPreview, u"viewport_preview", 0, 38).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1053});
  b.param<TYPE_INT>(kViewportMaxHairs, u"viewport_maxHairs", 0, 39)
      .def(1000)
      .range(1, 100000000)
      .ui(TYPE_SPINNER, {1057, 1059})
      .spinner(EDITTYPE_INT, 1.0f);
  b.param<TYPE_BOOL>(kIconTextOn, u"iconText_on", 0, 44).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1063});
  b.param<TYPE_BOOL>(kViewportAutoUpdate, u"viewport_autoUpdate", 0, 40).def(TRUE).ui(TYPE_SINGLECHEKBOX, {1055});
}

// The block ID, the reference number (the last figure before the declaring function) and the index
// into blocks[] are the same 0, 1, 2 for each block. Code that indexes blocks[kParamsBlock] relies
// on that match.
ParamBlockDesc2 theParamsDesc(kParamsBlock, u"KaloFurParams", 2, &theClassDesc, kBlockFlags, 0, declareParams);
ParamBlockDesc2 theMapsDesc(kMapsBlock, u"KaloFurMaps", 22, &theClassDesc, kBlockFlags, 1, declareMaps);
ParamBlockDesc2 theDisplayDesc(kDisplayBlock, u"KaloFurDisplay", 37, &theClassDesc, kBlockFlags, 2, declareDisplay);

// The area of every face of the mesh, in the mesh's own space.
void measureFaceAreas(const KUtils::StaticMeshInfo& info, std::vector<float>& out) {
  const int n = info.numFaces();
  // A mesh without faces leaves an empty list, which readFurParams passes on as a null pointer
  // with count 0.
  out.assign(std::size_t(n > 0 ? n : 0), 0.0f);
  for (int f = 0; f < n; f++) {
    const Vector v0 = info.getVertex(f, 0), v1 = info.getVertex(f, 1), v2 = info.getVertex(f, 2);
    // Half the length of the cross product of two edges: edges (2,0,0) and (0,3,0) give (0,0,6),
    // so the area is 3. A face collapsed to a line or point gives 0.
    out[std::size_t(f)] = 0.5f * KUtils::cross(v1 - v0, v2 - v0).length();
  }
}

}  // namespace

ClassDesc2* furClassDesc() { return &theClassDesc; }

// Creates the blocks and attaches them as references, which is how they reach blocks[] through
// SetReference.
KaloFur::KaloFur() { theClassDesc.MakeAutoParamBlocks(this); }

KaloFur::~KaloFur() {
  sampleMeshes.clear();
  meshInfo.freeMem();
}

void* KaloFur::GetInterface(ULONG id) {
  // The cast matters because the result travels as a void pointer. The render-object base sits at
  // its own offset within this class, so returning plain `this` would have the caller use the
  // wrong address.
  if (id == I_KALO_RENDER_OBJECT) return static_cast<KUtils::KRenderObject*>(this);
  return GeomObject::GetInterface(id);
}

MSTR KaloFur::SubAnimName(int i) {
  switch (i) {
    case 0: return MSTR(u"Parameters");
    case 1: return MSTR(u"Maps");
    case 2: return MSTR(u"Viewport display");
    default: return MSTR(u"");
  }
}

IParamBlock2* KaloFur::GetParamBlockByID(BlockID id) {
  // Searches by the block's own ID and skips empty slots, giving null when no block carries that
  // ID.
  for (IParamBlock2* b : blocks)
    if (b && b->ID() == id) return b;
  return nullptr;
}

void KaloFur::SetReference(int i, RefTargetHandle t) {
  // A null target, or one that is not a parameter block, empties the slot; an index outside 0 to 2
  // is ignored.
  if (i >= 0 && i < 3) blocks[i] = dynamic_cast<IParamBlock2*>(t);
}

RefResult KaloFur::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage msg, BOOL) {
  if (msg != REFMSG_CHANGE) return REF_SUCCEED;
  // Any change of a block: the preview is grown again at the next chance.
  for (IParamBlock2* b : blocks)
    if (b && target == b) preview.invalidate();
  // The rest only concerns open rollouts and the first block. The last test covers a null target,
  // which would otherwise equal an empty slot and lead to a null call below.
  if (!editing || target != blocks[kParamsBlock] || !blocks[kParamsBlock]) return REF_SUCCEED;
  const ParamID changed = blocks[kParamsBlock]->LastNotifyParamID();
  if (controlsRolloutStates(changed)) {
    // The map is absent when this rollout is not on screen. Time 0 is enough for the update, since
    // none of the parameters that control enable states is declared animatable.
    if (IParamMap2* map = theClassDesc.GetParamMap(&theParamsDesc))
      updateFurRolloutStates(blocks[kParamsBlock], map, 0);
  }
  return REF_SUCCEED;
}

RefTargetHandle KaloFur::Clone(RemapDir& remap) {
  // The constructor has already given the copy default blocks; the loop below replaces them with
  // clones of this object's blocks, or with null where a slot is empty.
  auto* c = new KaloFur();
  for (int i = 0; i < 3; i++) {
    c->ReplaceReference(i, blocks[i] ? remap.CloneRef(blocks[i]) : nullptr);
    // The cloned block is told that it belongs to the copy and not to the object it was cloned
    // from.
    if (c->blocks[i]) c->blocks[i]->SetOwner(c);
  }
  BaseClone(this, c, remap);
  // Records the pair so that other references to this fur within the same clone operation can
  // resolve to the copy.
  remap.AddEntry(this, c);
  return c;
}

void KaloFur::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  editing = ip;
  // The dialog procedures have to be in place before the class descriptor's BeginEditParams,
  // because that call creates the rollouts that use them.
  theParamsDesc.SetUserDlgProc(paramsDlgProc());
  theDisplayDesc.SetUserDlgProc(viewportDlgProc());
  theClassDesc.BeginEditParams(ip, this, flags, prev);
}

void KaloFur::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  theClassDesc.EndEditParams(ip, this, flags, next);
  // Cleared only after the rollouts are closed; from here on NotifyRefChanged no longer touches
  // any controls.
  editing = nullptr;
}

INode* KaloFur::sourceNode(TimeValue t) {
  // Null when the block is missing or no node has been picked; callers test for it before
  // evaluating anything.
  return blocks[kParamsBlock] ? blocks[kParamsBlock]->GetINode(kSourceNode, t) : nullptr;
}

void KaloFur::readFurParams(FurParamSnapshot& s, TimeValue t) {
  IParamBlock2* p = blocks[kParamsBlock];
  IParamBlock2* m = blocks[kMapsBlock];
  // With either block missing the snapshot is left exactly as the caller passed it, so the
  // caller's initial values stand.
  if (!p || !m) return;
  s.numSides = p->GetInt(kNumSides, t);
  s.numKnots = p->GetInt(kNumKnots, t);
  s.lodOn = p->GetInt(kLodOn, t);
  s.thickness = p->GetFloat(kThickness, t);
  // There is one gravity setting, which goes to s.gravity; the X and Y parts have no parameter and
  // are set to zero.
  s.gravityX = s.gravityY = 0.0f;
  s.gravity = p->GetFloat(kGravity, t);
  s.length = p->GetFloat(kLength, t);
  s.bend = p->GetFloat(kBend, t);
  s.taper = p->GetFloat(kTaper, t);
  s.lodStartDistance = p->GetFloat(kLodStartDistance, t);
  s.lodRate = p->GetFloat(kLodRate, t);
  s.distribution = p->GetInt(kDistribution, t);
  s.perFace = p->GetInt(kPerFace, t);
  s.perArea = p->GetFloat(kPerArea, t);
  s.lengthVar = p->GetFloat(kLengthVar, t);
  s.thicknessVar = p->GetFloat(kThicknessVar, t);
  s.gravityVar = p->GetFloat(kGravityVar, t);
  s.directionVar = p->GetFloat(kDirectionVar, t);
  s.flatNormals = p->GetInt(kFlatNormals, t);
  s.placement = p->GetInt(kPlacement, t);
  s.materialIndex = p->GetInt(kMaterialId, t) - 1;
  s.faceAreaCount = int(faceAreas.size());
  // The snapshot borrows this storage and does not own it. init, renderBegin and renderEnd clear
  // the vector, so a snapshot must not be read across those calls.
  s.faceAreas = faceAreas.empty() ? nullptr : faceAreas.data();
  s.curlOn = p->GetInt(kCurlEnabled, t);
  s.curlAngle = p->GetFloat(kCurlAngle, t);
  s.curlRadius = p->GetFloat(kCurlRadius, t);
  s.curlVar = p->GetFloat(kCurlVar, t);
  // A map that is switched off is reported as null, so readers of the snapshot need to test only
  // the pointer and not a separate flag.
  auto map = [&](ParamID id, ParamID on) -> Texmap* {
    Texmap* tex = m->GetTexmap(id, t);
    return m->GetInt(on, t) ? tex : nullptr;
  };
  s.lengthMap = map(kMapLength, kMapLengthOn);
  s.mapChannel = m->GetInt(kMapBaseChannel, t);
  s.directionMap = map(kMapDirection, kMapDirectionOn);
  s.initialDirectionMap = map(kMapInitialDirection, kMapInitialDirectionOn);
  s.bendMap = map(kMapBend, kMapBendOn);
  s.gravityMap = map(kMapGravity, kMapGravityOn);
  s.densityMap = map(kMapDensity, kMapDensityOn);
  s.thicknessMap = map(kMapThickness, kMapThicknessOn);
  s.curlMap = map(kMapCurl, kMapCurlOn);
}

// ---- render object ----

int KaloFur::init(const ObjectState& os, INode* node, KUtils::KaloCore* core) {
  KUtils::KRenderObject::init(os, node, core);
  // Areas of an earlier source must not carry over; renderBegin measures them afresh.
  faceAreas.clear();
  return 1;
}

KUtils::KRenderInstance* KaloFur::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  auto* inst = new KaloFurInstance(this, node, core, renderId);
  // Listed here and taken off the list again in deleteRenderInstance, which also deletes the
  // object.
  instances.push_back(inst);
  return inst;
}

void KaloFur::deleteRenderInstance(KUtils::KRenderInstance* inst) {
  for (auto it = instances.begin(); it != instances.end(); ++it)
    if (*it == inst) {
      // The entry goes before the object is deleted, so the list holds no dangling pointer.
      // Erasing invalidates the iterator, hence the immediate break.
      instances.erase(it);
      break;
    }
  delete inst;
}

void KaloFur::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  KUtils::KRenderObject::renderBegin(t, core);
  // NEVER makes frameBegin take the mesh again if one of the returns below leaves without a valid
  // one.
  meshValid = NEVER;
  meshInfo.init();
  sampleTimes.clear();
  sampleMeshes.clear();
  faceAreas.clear();
  INode* source = sourceNode(0);
  if (!source) return;
  // The block can be used without a test here: sourceNode returns a node only when the block
  // exists.
  const TimeValue ref = blocks[kParamsBlock]->GetInt(kReferenceFrame, t);
  const ObjectState os = source->EvalWorldState(ref, TRUE);
  if (!os.obj) return;
  // Lets frameBegin keep this mesh when the frame's time falls in the same interval, so a source
  // that does not change is evaluated once for the whole sequence.
  meshValid = os.obj->ObjectValidity(ref);
  if (!meshInfo.update(source, os.obj, ref, core, 0)) return;
  // Areas are taken from the reference frame alone and frameBegin leaves them as they are, so a
  // source that stretches during the sequence does not change them.
  measureFaceAreas(meshInfo, faceAreas);
}

bool frameShutter(KUtils::KaloCore* core, double& open, double& close) {
  // Both outputs are zero whenever the result is false.
  open = close = 0.0;
  // When the host's global context exists its answer is final: blur switched off there returns
  // false without asking the core.
  if (const KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext()) {
    const KUtils::KaloFrameInfo& info = g->getFrameInfo();
    if (!info.motionBlurOn) return false;
    open = double(info.shutterOpen);
    close = double(info.shutterClose);
    return true;
  }
  KUtils::KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  KUtils::KaloFrameData* frame = core ? core->getFrameData() : nullptr;
  if (!seq || !frame || !seq->moblur.on) return false;
  open = frame->shutterOpen;
  close = frame->shutterClose;
  return true;
}

Vector frameCameraPosition(KUtils::KaloCore* core) {
  if (const KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext()) {
    // The translation of the camera-to-world matrix is the camera's position. An unrotated camera
    // at (0,0,10) has a world-to-camera offset of (0,0,-10), and the inverse brings back (0,0,10).
    const Point3 p = g->getFrameInfo().worldToCam.Inverse().GetTrans();
    return Vector(p.x, p.y, p.z);
  }
  const KUtils::KaloFrameData* frame = core ? core->getFrameData() : nullptr;
  // Without any frame data the camera is taken to be at the world origin.
  if (!frame) return Vector(0, 0, 0);
  const double* o = frame->camToWorld.offs;
  return Vector(float(o[0]), float(o[1]), float(o[2]));
}

void KaloFur::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  KUtils::KRenderObject::frameBegin(t, core);
  INode* source = sourceNode(t);
  KUtils::KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  double open = 0.0, close = 0.0;
  if (source && seq && frameShutter(core, open, close)) {
    // Cut to whole ticks as the sample times are, so the comparison below is like with like. An
    // animated source whose validity does not span both ends is sampled again on each call, while
    // a still one is kept as long as the shutter stays the same.
    const TimeValue start = TimeValue(open), end = TimeValue(close);
    // Rebuilt for a shutter of its own too: samples of another frame's
    // interval would place the fur where it was then.
    if (sampleTimes.empty() || sampleTimes.front() != start || sampleTimes.back() != end ||
        !meshValid.InInterval(start) || !meshValid.InInterval(end))
      buildGeometrySamples(source, open, close, seq->moblur.geometrySamples, core);
    // A blurred frame lives in sampleMeshes; meshInfo is not refreshed for it.
    return;
  }
  // Without motion blur no samples are left over from a blurred frame, and
  // the mesh is taken again (the validity was the samples').
  if (!sampleTimes.empty()) meshValid = NEVER;
  sampleTimes.clear();
  sampleMeshes.clear();
  if (source && !meshValid.InInterval(t)) {
    const ObjectState os = source->EvalWorldState(t, TRUE);
    if (os.obj) {
      meshValid = os.obj->ObjectValidity(t);
      meshInfo.update(source, os.obj, t, core, 0);
    }
  }
}

void KaloFur::buildGeometrySamples(INode* source, double start, double end, int requested, KUtils::KaloCore* core) {
  // Two samples are the least that cover both ends of the interval, and they keep the n - 1 below
  // from being zero.
  const int n = requested < 2 ? 2 : requested;
  sampleTimes.clear();
  sampleMeshes.clear();
  for (int i = 0; i < n; i++) {
    // Evenly spaced with both ends included: from 0 to 160 with three samples gives 0, 80 and 160.
    const TimeValue ti = TimeValue(start + (end - start) * double(i) / double(n - 1));
    sampleTimes.push_back(ti);
    // Added before the early continues, so sampleTimes and sampleMeshes stay the same length and
    // share an index even when a sample could not be evaluated.
    sampleMeshes.emplace_back(new KUtils::StaticMeshInfo);
    if (!source) continue;
    const ObjectState os = source->EvalWorldState(ti, TRUE);
    if (!os.obj) continue;
    // The first sample's validity stands for the whole set; frameBegin checks both ends of the
    // shutter against it.
    if (i == 0) meshValid = os.obj->ObjectValidity(ti);
    sampleMeshes.back()->update(source, os.obj, ti, core, 1);
  }
}

int KaloFur::findGeometrySample(TimeValue t) const {
  const int n = int(sampleTimes.size());
  // -1 means there are no samples, as in a frame without blur, and must not be used as an index.
  if (n == 0) return -1;
  if (t <= sampleTimes[0]) return 0;
  // Relies on ascending times and switches at the midpoint between neighbours. With samples 0, 80
  // and 160, t = 39 gives 0, t = 40 gives 1 and t = 120 gives 2; times beyond the last midpoint
  // fall through to the last sample.
  for (int i = 0; i + 1 < n; i++)
    if (t < (sampleTimes[std::size_t(i)] + sampleTimes[std::size_t(i) + 1]) / 2) return i;
  return n - 1;
}

// The samples are kept here so that a following frame can reuse them; frameBegin decides when they
// are out of date.
void KaloFur::frameEnd(KUtils::KaloCore* core) { KUtils::KRenderObject::frameEnd(core); }

void KaloFur::renderEnd(KUtils::KaloCore* core) {
  KUtils::KRenderObject::renderEnd(core);
  meshInfo.freeMem();
  faceAreas.clear();
  sampleTimes.clear();
  // Destroys the sample meshes, which the vector owns.
  sampleMeshes.clear();
}

// ---- rollouts ----

bool controlsRolloutStates(ParamID id) {
  // These are the parameters updateFurRolloutStates reads. A new enable rule there needs its
  // parameter added here, or the controls will not follow a change until another listed parameter
  // changes.
  return id == kDistribution || id == kPlacement || id == kGenerateW || id == kLodOn || id == kOverrideMtlIdOn ||
         id == kCurlEnabled;
}

void updateFurRolloutStates(IParamBlock2* b, IParamMap2* map, TimeValue t) {
  if (!b || !map) return;
  const BOOL lod = b->GetInt(kLodOn, t) != 0;
  map->Enable(kLodStartDistance, lod);
  map->Enable(kLodRate, lod);
  map->Enable(kOverrideMtlId, b->GetInt(kOverrideMtlIdOn, t) != 0);
  // Distribution 1 enables the density and the reference frame and disables the count per face; 0
  // does the reverse. The reference frame goes with density because it is where the face areas are
  // measured.
  const BOOL perArea = b->GetInt(kDistribution, t) != 0;
  map->Enable(kPerFace, !perArea);
  map->Enable(kPerArea, perArea);
  map->Enable(kReferenceFrame, perArea);
  map->Enable(kMaterialId, b->GetInt(kPlacement, t) == 2);
  const BOOL curl = b->GetInt(kCurlEnabled, t) != 0;
  map->Enable(kCurlAngle, curl);
  map->Enable(kCurlRadius, curl);
  const BOOL w = b->GetInt(kGenerateW, t) != 0;
  map->Enable(kWChannel, w);
  // The labels of the reference frame and the W channel go with their
  // spinners.
  if (HWND dialog = map->GetHWnd()) {
    EnableWindow(GetDlgItem(dialog, kRefFrameLabel), perArea);
    EnableWindow(GetDlgItem(dialog, kWChannelLabel), w);
  }
}

}  // namespace KaloFur
