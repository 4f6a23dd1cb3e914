/*
 * Holds the host side of a scene object that describes an isosurface around picked particles: its
 * parameter block, rollouts, creation by mouse, viewport icon and preview mesh. BeginEditParams
 * opens a map per rollout over the block that declare describes, and EndEditParams closes them. An
 * edit arrives in NotifyRefChanged, which refreshes the dependent controls and raises
 * changeCounter. Display and HitTest go through updatePreview, which rebuilds the mesh when the
 * counter, the time or the settings differ from the last build. The class descriptor, creation
 * callback and generated maps' dialog procedure are single statics shared between objects, so they
 * keep no lasting per-object state.
 */
#include "metaballobject.h"

#include <cmath>

#include "helpericon/helpericon.h"
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "krender/pb2template.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/custcont.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "particlesources.h"
#include "win32/menu.h"
#include "win32/resources.h"
#include "win32/ui.h"

namespace KaloMetaballPlugin {
namespace {

// Must cover the highest offset used in declare: the last spinner takes n + 36 and n + 37, hence
// 38. A control added there without raising this would share its id with whoever calls
// takeControlIds next.
constexpr int kGeneratedControls = 38;
// Messages at or above the host's user range.
constexpr RefMessage kUserMessages = 0x10000;

KaloHostEntry::SkeletonClassDesc<KaloMetaball> theClassDesc;
KaloMetaballCreateCallBack theCreateCallBack;

// Initialised with a constant, so it already holds 100 when static constructors run, whatever
// their order.
int nextControlId = 100;
int firstId = 0;

// String resources of the deliverable (kalometaball.krc).
enum Strings : StringResID {
  kStrBasic = 1,
  kStrParticles = 2,
  kStrTexture = 3,
  kStrCache = 4,
  kStrPreview = 5,
  kStrEvents = 6,
  kStrKernel0 = 10,       // 10..17: the eight kernels
  kStrColorSource0 = 20,  // 20..22
  kStrOperation0 = 30,    // 30..31
  kStrUseAllEvents = 40,
  kStrEventList = 41,
};

// Reading at time 0 is enough because the switches tested through this are declared without
// P_ANIMATABLE.
bool on(IParamBlock2* b, ParamID id) { return b->GetInt(id, 0) != 0; }

// The dialog procedure of the generated maps: the enable rules as a map
// opens.
class KaloMetaballDlgProc : public ParamMap2UserDlgProc {
 public:
  // Handles two messages: the opening of a map, and a right click on the node button of
  // object_xyz, which offers to clear the picked node. Everything else returns FALSE and is left
  // to default handling.
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    constexpr UINT kContextMenu = 0x007B;
    IParamBlock2* block = map ? map->GetParamBlock() : nullptr;
    if (msg == WM_INITDIALOG) {
      applyEnableRules(block);
      return TRUE;
    }
    if (msg == kContextMenu && block) {
      HWND button = reinterpret_cast<HWND>(wParam);
      // The menu appears only over that one button and only while a node is set, so there is never
      // an empty choice to clear.
      if (!button || GetDlgCtrlID(button) != objectXyzButtonId() || !block->GetINode(kObjectXyz, 0)) return FALSE;
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_STRING, 1, u"Clear");
      // The coordinates are signed 16-bit screen positions. Through short, 0xFFF6 becomes -10, as
      // happens on a monitor left of the primary one; without the cast it would be 65526.
      const int x = short(LOWORD(std::uintptr_t(lParam))), y = short(HIWORD(std::uintptr_t(lParam)));
      // TPM_RETURNCMD makes the call return the chosen item's id instead of posting a command. A
      // dismissed menu gives 0, which is why the item's id is 1.
      const UINT command = UINT(TrackPopupMenu(menu, TPM_RETURNCMD, x, y, 0, hWnd, nullptr));
      DestroyMenu(menu);
      if (command == 1) {
        // The cast gives the null pointer a node type, so that the overload for nodes is chosen.
        block->SetValue(kObjectXyz, 0, static_cast<INode*>(nullptr));
        if (ICustButton* b = GetICustButton(button)) {
          b->SetText(u"None");
          ReleaseICustButton(b);
        }
        InvalidateRect(button, nullptr, TRUE);
      }
    }
    return FALSE;
  }
  // The procedure is a static object serving all four generated rollouts, so a request to delete
  // it must do nothing.
  void DeleteThis() override {}
} theDlgProc;

void declare(ParamBlockDesc2& d) {
  const int n = takeControlIds(kGeneratedControls);
  // Kept so that objectXyzButtonId can find the button later; until this has run it would count
  // from 0.
  firstId = n;
  d.rollout(kMapBasic, 0, kStrBasic);
  // 107 here and 1507 below are the dialog resources that BeginEditParams loads for these two
  // maps. The rollouts with 0 get a generated template instead.
  d.rollout(kMapParticles, 107, kStrParticles);
  d.rollout(kMapEvents, 1507, kStrEvents);
  d.rollout(kMapTexture, 0, kStrTexture);
  d.rollout(kMapCache, 0, kStrCache);
  d.rollout(kMapPreview, 0, kStrPreview);
  // Map 0, in the order of its controls.
  d.param<TYPE_BOOL>(kEnable, u"enable", 0, 0).def(1).ui(kMapBasic, TYPE_SINGLECHEKBOX, {n});
  d.param<TYPE_BOOL>(kUseParticleSize, u"use_particle_size", 0, 0).def(0).ui(kMapBasic, TYPE_SINGLECHEKBOX, {n + 1});
  // A spinner uses two consecutive ids, one for the edit field and one for the arrows, so the
  // offsets advance by two here and by one for a check box.
  d.param<TYPE_WORLD>(kParticleRadius, u"particle_radius", P_ANIMATABLE, 0)
      .def(20.0)
      .ui(kMapBasic, TYPE_SPINNER, {n + 2, n + 3})
      .spinner(EDITTYPE_UNIVERSE, SPIN_AUTOSCALE);
  d.param<TYPE_FLOAT>(kThreshold, u"threshold", P_ANIMATABLE, 0)
      .def(0.5)
      .ui(kMapBasic, TYPE_SPINNER, {n + 4, n + 5})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  // Bounded below by the march's own floor (a step of 0 or less was
  // marched at that floor, hundreds of times slower, and said nothing).
  d.param<TYPE_FLOAT>(kStepLength, u"step_length", P_ANIMATABLE, 0)
      .def(1.0)
      .range(0.0001, 1e6)
      .ui(kMapBasic, TYPE_SPINNER, {n + 6, n + 7})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  // The stored value is the position in the item list, 0 to 7, and is passed to the preview as the
  // kernel's number. Reordering the strings would therefore change what saved values mean.
  d.param<TYPE_INT>(kDistanceFunction, u"distance_function", 0, 0)
      .def(0)
      .ui(kMapBasic, TYPE_INTCOMBOBOX, {n + 8})
      .items({kStrKernel0, kStrKernel0 + 1, kStrKernel0 + 2, kStrKernel0 + 3, kStrKernel0 + 4, kStrKernel0 + 5,
              kStrKernel0 + 6, kStrKernel0 + 7});
  d.param<TYPE_INODE_TAB>(kPositiveParticles, u"positive_particles", P_VARIABLE_SIZE, 0)
      .tabSize(0)
      .ui(kMapParticles, TYPE_INODELISTBOX, {1004, 1002, 0, 1005})
      .validator(&particleValidator());
  d.param<TYPE_INODE_TAB>(kNegativeParticles, u"negative_particles", P_VARIABLE_SIZE, 0)
      .tabSize(0)
      .ui(kMapParticles, TYPE_INODELISTBOX, {1008, 1006, 0, 1009})
      .validator(&particleValidator());
  d.param<TYPE_BOOL>(kSmoothingFieldBumps, u"smoothing_field_bumps", 0, 0)
      .def(0)
      .ui(kMapBasic, TYPE_SINGLECHEKBOX, {n + 9});
  // The preview multiplies each radius by 1 + this value while smoothing is on: a radius of 20
  // with the default 0.5 becomes 30.
  d.param<TYPE_FLOAT>(kSmoothRadius, u"smooth_radius", P_ANIMATABLE, 0)
      .def(0.5)
      .range(0.0, 10.0)
      .ui(kMapBasic, TYPE_SPINNER, {n + 10, n + 11})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  // The preview divides the threshold by this value while smoothing is on: 0.5 / 0.25 gives a
  // level of 2. It uses at least 0.001 as divisor, so the permitted 0 does not divide by zero.
  d.param<TYPE_FLOAT>(kSmoothExpansion, u"smooth_expansion", P_ANIMATABLE, 0)
      .def(0.25)
      .range(0.0, 1.0)
      .ui(kMapBasic, TYPE_SPINNER, {n + 12, n + 13})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_INT>(kColorSource, u"color_source", 0, 0)
      .def(0)
      .ui(kMapBasic, TYPE_INTCOMBOBOX, {n + 14})
      .items({kStrColorSource0, kStrColorSource0 + 1, kStrColorSource0 + 2});
  // The offset 15 is repeated in objectXyzButtonId. If the two differ, the right-click menu no
  // longer recognises its button.
  d.param<TYPE_INODE>(kObjectXyz, u"object_xyz", 0, 0).ui(kMapBasic, TYPE_PICKNODEBUTTON, {n + 15});
  // Map 2.
  d.param<TYPE_BOOL>(kUseTexture, u"use_texture", 0, 0).def(0).ui(kMapTexture, TYPE_SINGLECHEKBOX, {n + 16});
  d.param<TYPE_TEXMAP>(kFieldTexture, u"field_texture", 0, 0).ui(kMapTexture, TYPE_TEXMAPBUTTON, {n + 17});
  // Scripts address the parameter by this exact spelling, so it has to stay as it stands.
  d.param<TYPE_FLOAT>(kTextureMultiplier, u"texture_muiltiplier", P_ANIMATABLE, 0)
      .def(1.0)
      .range(-1000.0, 1000.0)
      .ui(kMapTexture, TYPE_SPINNER, {n + 18, n + 19})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_INT>(kOperation, u"operation", 0, 0)
      .def(0)
      .ui(kMapTexture, TYPE_INTCOMBOBOX, {n + 20})
      .items({kStrOperation0, kStrOperation0 + 1});
  d.param<TYPE_BOOL>(kClampField, u"clamp_field", 0, 0).def(0).ui(kMapTexture, TYPE_SINGLECHEKBOX, {n + 21});
  d.param<TYPE_FLOAT>(kClampLevel, u"clamp_level", P_ANIMATABLE, 0)
      .def(1.0)
      .ui(kMapTexture, TYPE_SPINNER, {n + 22, n + 23})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  // Map 3: the voxel cache.
  d.param<TYPE_BOOL>(kUseCache, u"use", 0, 0).def(0).ui(kMapCache, TYPE_SINGLECHEKBOX, {n + 24});
  d.param<TYPE_BOOL>(kFastBuild, u"fast_build", 0, 0).def(0).ui(kMapCache, TYPE_SINGLECHEKBOX, {n + 25});
  d.param<TYPE_INT>(kCacheSize, u"size", 0, 0)
      .def(3)
      .range(1, 5)
      .ui(kMapCache, TYPE_SPINNER, {n + 26, n + 27})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_INT>(kBlockSize, u"block_size", 0, 0)
      .def(4)
      .range(1, 8)
      .ui(kMapCache, TYPE_SPINNER, {n + 28, n + 29})
      .spinner(EDITTYPE_INT, 1.0f);
  // Map 4: the viewport preview.
  d.param<TYPE_BOOL>(kUsePreview, u"use", 0, 0).def(0).ui(kMapPreview, TYPE_SINGLECHEKBOX, {n + 30});
  d.param<TYPE_BOOL>(kShaded, u"shaded", 0, 0).def(0).ui(kMapPreview, TYPE_SINGLECHEKBOX, {n + 31});
  // Counts grid samples along each axis, not cubes: 27 gives 26 cubes a side and 19683 samples.
  // Cost grows with the cube of the value, and 256 already needs 64 MiB of floats.
  d.param<TYPE_INT>(kResolution, u"resolution", 0, 0)
      .def(27)
      .range(3, 256)
      .ui(kMapPreview, TYPE_SPINNER, {n + 32, n + 33})
      .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
  // Above this number the preview takes an even selection rather than the first ones. With 250000
  // particles and a limit of 100000 the step is 2.5, so numbers 0, 2, 5, 7, 10 and so on are used.
  d.param<TYPE_INT>(kMaxParticles, u"max_particles", 0, 0)
      .def(100000)
      .range(2, 200000)
      .ui(kMapPreview, TYPE_SPINNER, {n + 34, n + 35})
      .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
  // The preview refuses a cube whose triangles would reach this number, so the mesh stays below it
  // and the surface may end early.
  d.param<TYPE_INT>(kMaxFaces, u"max_faces", 0, 0)
      .def(1000000)
      .range(10000, 8000000)
      .ui(kMapPreview, TYPE_SPINNER, {n + 36, n + 37})
      .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
  // Map 5: the Particle Flow events.
  d.param<TYPE_BOOL>(kPosUseAllEvents, u"pos_use_all_pf_events", 0, kStrUseAllEvents)
      .def(1)
      .ui(kMapEvents, TYPE_SINGLECHEKBOX, {1499});
  d.param<TYPE_INODE_TAB>(kPosEventList, u"pos_pf_event_list", P_VARIABLE_SIZE, kStrEventList)
      .ui(kMapEvents, TYPE_INODELISTBOX, {1500, 0, 0, 1501});
  d.param<TYPE_BOOL>(kNegUseAllEvents, u"neg_use_all_pf_events", 0, kStrUseAllEvents)
      .def(1)
      .ui(kMapEvents, TYPE_SINGLECHEKBOX, {1503});
  d.param<TYPE_INODE_TAB>(kNegEventList, u"neg_pf_event_list", P_VARIABLE_SIZE, kStrEventList)
      .ui(kMapEvents, TYPE_INODELISTBOX, {1504, 0, 0, 1506});
}

// Defined after theClassDesc, whose address it takes, so the descriptor is constructed first. The
// 0 after the flags is the reference number of the block, the same one Clone replaces.
ParamBlockDesc2 theBlock(0, u"kalometaball_parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0,
                         declare);

// The icon: a surface of revolution about the local z axis, 23 rings of
// 17 vertices (the last repeating the first angle), each face showing only
// its second edge, so that the wireframe draws the profile lines.
Mesh makeIcon() {
  // The first and last radius are 0, which closes the shape at both ends: those rings collapse to
  // a point on the axis. The largest radius is 1, so the scale from iconScale is also the icon's
  // radius in object units.
  static const float radius[23] = {0.0f,  0.09f,  0.21f, 0.35f,   0.46f, 0.51f,  0.53f, 0.51f,
                                   0.48f, 0.496f, 0.54f, 0.7205f, 0.89f, 0.965f, 1.0f,  0.97f,
                                   0.9f,  0.76f,  0.64f, 0.55f,   0.41f, 0.24f,  0.0f};
  static const float z[23] = {-1.127f, -1.1155f, -1.0925f, -1.0005f, -0.8625f, -0.7475f, -0.598f, -0.4715f,
                              -0.345f, -0.2818f, -0.2185f, -0.0437f, 0.161f,   0.345f,   0.575f,  0.7935f,
                              0.966f,  1.1098f,  1.15f,    1.1328f,  1.0465f,  0.9545f,  0.9085f};
  Mesh m;
  m.setNumVerts(23 * 17);
  m.setNumFaces(22 * 16 * 2);
  for (int r = 0; r < 23; r++)
    for (int seg = 0; seg < 17; seg++) {
      // The remainder makes segment 16 use the very angle of segment 0, so the seam closes to the
      // same bits. The extra column lets the faces below use d + 1 without wrapping round.
      const double angle = double(seg % 16) * 3.14159265358979323846 / 8.0;
      m.setVert(17 * r + seg, Point3(float(std::sin(angle) * radius[r]), float(std::cos(angle) * radius[r]), z[r]));
    }
  int f = 0;
  for (int r = 0; r < 22; r++)
    for (int seg = 0; seg < 16; seg++) {
      // For d = 0 the triangles are (0, 18, 1) and (0, 17, 18). The first shows its edge 18 to 1,
      // a piece of a profile line, and the second its edge 17 to 18, a piece of the next ring. The
      // shared diagonal 0 to 18 stays hidden.
      const DWORD d = DWORD(17 * r + seg);
      m.faces[f].setVerts(d, d + 18, d + 1);
      m.faces[f++].setEdgeVisFlags(0, 1, 0);
      m.faces[f].setVerts(d, d + 17, d + 18);
      m.faces[f++].setEdgeVisFlags(0, 1, 0);
    }
  return m;
}

}  // namespace

// Hands out a run of consecutive ids and moves the counter past it, so runs never overlap: taking
// 38 from 100 gives 100 to 137 and leaves 138 for the next caller. Ids are not given back.
int takeControlIds(int count) {
  const int first = nextControlId;
  nextControlId += count;
  return first;
}
int firstGeneratedControlId() { return firstId; }
int objectXyzButtonId() { return firstId + 15; }
ParamBlockDesc2* metaballBlockDesc() { return &theBlock; }
ClassDesc2* metaballClassDesc() { return &theClassDesc; }

// The table is built once, on first use. A rule that depends on a further switch also needs that
// switch's id among the cases of NotifyRefChanged, or its controls would keep their old state
// until the rollouts are reopened. The clamp level tests two switches because the clamp check box
// is itself disabled without the texture.
const std::vector<EnableRule>& enableRules() {
  static const std::vector<EnableRule> rules = {
      {kMapBasic, {kParticleRadius}, [](IParamBlock2* b) { return !on(b, kUseParticleSize); }},
      {kMapBasic, {kSmoothRadius, kSmoothExpansion}, [](IParamBlock2* b) { return on(b, kSmoothingFieldBumps); }},
      {kMapTexture,
       {kFieldTexture, kTextureMultiplier, kOperation, kClampField},
       [](IParamBlock2* b) { return on(b, kUseTexture); }},
      {kMapTexture, {kClampLevel}, [](IParamBlock2* b) { return on(b, kUseTexture) && on(b, kClampField); }},
      {kMapCache, {kFastBuild, kCacheSize, kBlockSize}, [](IParamBlock2* b) { return on(b, kUseCache); }},
      {kMapPreview,
       {kShaded, kResolution, kMaxParticles, kMaxFaces},
       [](IParamBlock2* b) { return on(b, kUsePreview); }},
  };
  return rules;
}

void applyEnableRules(IParamBlock2* block) {
  if (!block) return;
  for (const EnableRule& r : enableRules()) {
    IParamMap2* map = block->GetMap(r.map);
    // A rollout that is not open has no map, and its rule is skipped.
    if (!map) continue;
    const BOOL state = r.holds(block) ? TRUE : FALSE;
    for (ParamID id : r.params) map->Enable(id, state);
  }
}

// The first click sets the position and ends creation with CREATE_STOP, so there is no dragging
// stage. Mouse moves before it return CREATE_CONTINUE and leave the matrix alone.
int KaloMetaballCreateCallBack::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
  (void)point;
  if (!object || !vpt) return CREATE_ABORT;
  IPoint2 snapped;
  vpt->SnapPoint(m, snapped, nullptr);
  if (msg == MOUSE_POINT) {
    lastMouse = m;
    lastPoint = vpt->SnapPoint(m, snapped, nullptr);
    // Only the translation is set; the rest of the matrix stays as the host passed it.
    mat.SetTrans(lastPoint);
    return CREATE_STOP;
  }
  if (msg == MOUSE_ABORT) return CREATE_ABORT;
  return CREATE_CONTINUE;
}

KaloMetaball::KaloMetaball() : icon(makeIcon()) {
  // A static local, so the descriptor is prepared once, by the first object made, and before that
  // object asks for its block in the next step.
  static const bool prepared = KUtils::initPBlockDesc(&theBlock) != 0;
  (void)prepared;
  theClassDesc.MakeAutoParamBlocks(this);
}

KaloMetaball::~KaloMetaball() {
  // Covers an object destroyed while its rollouts are open. After EndEditParams the pointer is
  // null, so the procedure is not freed twice.
  if (eventsProc) eventsProc->DeleteThis();
}

MSTR KaloMetaball::SubAnimName(int i) { return i == 0 ? MSTR(u"kalometaball_parameters") : MSTR(); }

RefResult KaloMetaball::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (!pblock || target != pblock) return REF_SUCCEED;
  // The message itself does not say which parameter changed, so the block is asked for the last
  // one it reported.
  const ParamID id = pblock->LastNotifyParamID();
  if (message == REFMSG_CHANGE) {
    // The first group are the switches the enable rules read. A change to a particle list redraws
    // that rollout and then falls through, because the lists of events depend on the picked nodes
    // as well as on the two event switches.
    switch (id) {
      case kUseParticleSize:
      case kSmoothingFieldBumps:
      case kUseTexture:
      case kClampField:
      case kUseCache:
      case kUsePreview: applyEnableRules(pblock); break;
      case kPositiveParticles:
      case kNegativeParticles:
        if (maps[kMapParticles]) maps[kMapParticles]->Invalidate();
        [[fallthrough]];
      case kPosUseAllEvents:
      case kNegUseAllEvents:
        if (maps[kMapEvents])
          if (auto* proc = dynamic_cast<KaloPFEventsDlgProcBase*>(maps[kMapEvents]->GetUserDlgProc()))
            proc->rebuild(GetCOREInterface()->GetTime(), maps[kMapEvents], true);
        break;
      default: break;
    }
    // Raised for every parameter, including those PreviewSettings does not hold. Picking another
    // node leaves the settings equal, and only this makes updatePreview rebuild.
    changeCounter++;
    theBlock.InvalidateUI();
  } else if (message >= kUserMessages && (id == kPositiveParticles || id == kNegativeParticles)) {
    // A message from the user range that concerns a particle list is passed on as an ordinary
    // change, which dependents of this object understand.
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  }
  return REF_SUCCEED;
}

RefTargetHandle KaloMetaball::Clone(RemapDir& remap) {
  auto* made = new KaloMetaball();
  BaseClone(this, made, remap);
  // The constructor has already given the copy a block of its own; this puts the cloned one in its
  // place. The preview state is not copied, so the copy builds its mesh when first drawn.
  made->ReplaceReference(0, remap.CloneRef(pblock));
  return made;
}

// Starts from FOREVER and narrows it by the block and by the object of each picked positive node.
// A block valid over 0 to 100 with a source valid only at 50 leaves just 50.
Interval KaloMetaball::ObjectValidity(TimeValue t) {
  Interval valid = FOREVER;
  if (!pblock) return valid;
  valid &= pblock->GetValidity(t);
  const int n = pblock->Count(kPositiveParticles);
  for (int i = 0; i < n; i++)
    if (INode* node = pblock->GetINode(kPositiveParticles, t, i)) {
      ObjectState os = node->EvalWorldState(t);
      if (os.obj) valid &= os.obj->ObjectValidity(t);
    }
  return valid;
}

CreateMouseCallBack* KaloMetaball::GetCreateMouseCallBack() {
  // The callback is shared, so it is pointed at this object each time the host asks for it.
  theCreateCallBack.object = this;
  return &theCreateCallBack;
}

void KaloMetaball::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  if (!pblock) return;
  constexpr int kRollupCategory = 4000;
  // Builds a map from a template laid out from the block's own control descriptions. If no
  // template comes, the entry in maps stays null, which the other methods test for.
  auto generated = [&](MapId id, const MCHAR* title) {
    DLGTEMPLATE* t = KUtils::Pb2TemplateGenerator::GenerateTemplate(id, pblock, title, 108);
    if (!t) return;
    maps[id] = CreateCPParamMap2(id, pblock, ip, KaloHostEntry::moduleHandle(), t, title, 0, &theDlgProc, nullptr,
                                 kRollupCategory);
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
  };
  // Takes charge of proc on failure: without a resource or a map nothing else would free it. On
  // success the caller's eventsProc remains its owner.
  auto fromResource = [&](MapId id, UINT dialog, const MCHAR* title, ParamMap2UserDlgProc* proc) {
    const win32::DialogResource* r = win32::FindDialogResource(KaloHostEntry::moduleHandle(), dialog);
    if (!r) {
      if (proc) proc->DeleteThis();
      return;
    }
    maps[id] =
        CreateCPParamMap2(id, pblock, ip, KaloHostEntry::moduleHandle(), reinterpret_cast<const DLGTEMPLATE*>(r->bytes),
                          title, 0, proc, nullptr, kRollupCategory);
    if (!maps[id] && proc) proc->DeleteThis();
  };
  generated(kMapBasic, u"Basic parameters");
  fromResource(kMapParticles, 107, u"Particles", nullptr);
  eventsProc = new KaloPFEventsDlgProc(pblock);
  fromResource(kMapEvents, 1507, u"Particle Flow events", eventsProc);
  // No map means fromResource has already freed the procedure, so the pointer is dropped here;
  // EndEditParams would otherwise free it again.
  if (!maps[kMapEvents]) eventsProc = nullptr;
  generated(kMapTexture, u"Texture");
  generated(kMapCache, u"Cache");
  generated(kMapPreview, u"Preview");
  // Run once more at the end, when all the maps are stored and the block can be asked for each of
  // them.
  applyEnableRules(pblock);
}

void KaloMetaball::EndEditParams(IObjParam*, ULONG, Animatable*) {
  for (MapId id : {kMapBasic, kMapCache, kMapTexture, kMapPreview, kMapParticles, kMapEvents})
    if (maps[id]) {
      // Maps go before the events procedure, since a map may still call its procedure while it
      // closes. Clearing the entry keeps NotifyRefChanged from using a destroyed map.
      DestroyCPParamMap2(maps[id]);
      maps[id] = nullptr;
    }
  // The host leaves the events procedure to its maker.
  if (eventsProc) eventsProc->DeleteThis();
  eventsProc = nullptr;
}

float KaloMetaball::iconScale(TimeValue t, INode* node, ViewExp* vpt) {
  if (!node || !vpt) return 1.0f;
  const Point3 at = node->GetObjectTM(t).GetTrans();
  // Proportional to the width of the view at the object's depth. With a factor of 1, a width of
  // 400 gives 20 and a width of 200 gives 10, the same share of the view both times.
  return vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(at) * 0.05f;
}

// Serves both drawing and picking, so what can be hit is exactly what is seen. Vertices are sent
// in object space, and the node's matrix set on the window places them.
void KaloMetaball::drawIcon(TimeValue t, INode* inode, ViewExp* vpt, bool stopAtHit) {
  GraphicsWindow* gw = vpt->getGW();
  gw->setTransform(inode->GetObjectTM(t));
  Point3 colour;
  if (inode->IsFrozen())
    colour = GetUIColor(COLOR_FREEZE);
  else if (inode->Selected())
    colour = GetUIColor(COLOR_SELECTION);
  else {
    const DWORD w = inode->GetWireColor();
    // Red is in the lowest byte: 0x000080FF gives 1.0 red, about 0.5 green and no blue.
    colour = Point3(float(w & 255u) / 255.0f, float((w >> 8) & 255u) / 255.0f, float((w >> 16) & 255u) / 255.0f);
  }
  gw->setColor(LINE_COLOR, colour);
  // The visible edges at the scale that keeps the icon's screen size.
  const float s = iconScale(t, inode, vpt);
  gw->startSegments();
  for (int f = 0; f < icon.getNumFaces(); f++)
    for (int e = 0; e < 3; e++) {
      if (icon.faces[f].getEdgeVis(e) != EDGE_VIS) continue;
      Point3 pts[2] = {icon.getVert(int(icon.faces[f].v[e])) * s, icon.getVert(int(icon.faces[f].v[(e + 1) % 3])) * s};
      gw->segment(pts, 1);
      // One hit is enough when the caller asked to stop early. The segment run has to be ended on
      // this way out too.
      if (stopAtHit && gw->picking() && gw->checkHitCode()) {
        gw->endSegments();
        return;
      }
    }
  gw->endSegments();
}

// Collects the values that shape the preview at time t; without a block the defaults of
// PreviewSettings are returned. A new parameter used by the build has to be read here and compared
// in its operator==.
PreviewSettings KaloMetaball::previewSettings(TimeValue t) {
  PreviewSettings s;
  if (!pblock) return s;
  s.use = pblock->GetInt(kUsePreview, t);
  s.shaded = pblock->GetInt(kShaded, t);
  s.useParticleSize = pblock->GetInt(kUseParticleSize, t);
  s.particleRadius = pblock->GetFloat(kParticleRadius, t);
  s.threshold = pblock->GetFloat(kThreshold, t);
  s.maxParticles = pblock->GetInt(kMaxParticles, t);
  s.resolution = pblock->GetInt(kResolution, t);
  s.distanceFunction = pblock->GetInt(kDistanceFunction, t);
  s.maxFaces = pblock->GetInt(kMaxFaces, t);
  s.smoothing = pblock->GetInt(kSmoothingFieldBumps, t);
  s.smoothRadius = pblock->GetFloat(kSmoothRadius, t);
  s.smoothExpansion = pblock->GetFloat(kSmoothExpansion, t);
  return s;
}

void KaloMetaball::updatePreview(TimeValue t) {
  const PreviewSettings s = previewSettings(t);
  // The last counter starts at -1 while changeCounter starts at 0, so the first call builds even
  // if time and settings match their defaults.
  if (lastPreviewCounter == changeCounter && t == lastPreviewTime && s == lastPreview) return;
  // Recorded before building, so a build that runs out of memory is not tried again on every
  // redraw.
  lastPreview = s;
  lastPreviewTime = t;
  lastPreviewCounter = changeCounter;
  std::vector<KUtils::Vector> positions;
  std::vector<float> radii;
  // With the preview off both lists stay empty, and the build then yields an empty mesh that
  // replaces the old one.
  if (s.use && pblock) gatherPreviewParticles(selectSourceNodes(pblock, t), t, s, positions, radii);
  previewGen.build(positions, radii, s);
  previewGen.toMesh(preview);
  // Only the mesh stays between rebuilds.
  const KUtils::Box box = previewGen.gridBox;
  const bool positive = previewGen.hasPositive;
  // Frees the arrays but also resets the box and the positive flag, which is why both are saved
  // before and put back after.
  previewGen.clear();
  previewGen.gridBox = box;
  previewGen.hasPositive = positive;
}

int KaloMetaball::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
  if (!inode || !vpt) return 0;
  updatePreview(t);
  GraphicsWindow* gw = vpt->getGW();
  const DWORD limits = gw->getRndLimits();
  // Lighting is switched off so the icon's lines keep their plain colour; the window's limits are
  // restored afterwards for whatever is drawn next.
  gw->setRndLimits(limits & ~GW_ILLUM);
  drawIcon(t, inode, vpt, false);
  gw->setRndLimits(limits);
  return 0;
}

int KaloMetaball::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
  if (!p || !vpt || !inode) return 0;
  updatePreview(t);
  return HelperIcon::pickDrawing(type, crossing, p, vpt, true,
                                 [&] { drawIcon(t, inode, vpt, (flags & HIT_ABORTONHIT) != 0); });
}

// Uses the same scale as drawIcon, so the box follows the zoom of the view and fits what is drawn
// there.
void KaloMetaball::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  const float s = iconScale(t, inode, vpt);
  box.Init();
  for (int i = 0; i < icon.getNumVerts(); i++) box += icon.getVert(i) * s;
}

void KaloMetaball::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
  GetLocalBoundBox(t, inode, vpt, box);
  // The icon's box is turned by the node's matrix into an axis-aligned box around it, which can be
  // larger than the icon. Without a node the local box is returned.
  if (inode) box = box * inode->GetObjectTM(t);
}

Mesh* KaloMetaball::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) {
  // The mesh is a member, so the caller must not delete it. Its contents are those of the last
  // updatePreview and change with the next one.
  needDelete = FALSE;
  return &preview;
}

void KaloMetaball::collectSources(TimeValue t, double start, double end, const double origin[3],
                                  KUtils::ProgressCallback* log, int& negatives) {
  buildSourceList(pblock, t, start, end, origin, sources);
  removeDuplicateSources(sources, t, log);
  // Counted after the duplicates are removed, since a removed source may be a negative one and
  // would make the count too high.
  negatives = countNegative(sources);
  negativeCount = negatives;
}

}  // namespace KaloMetaballPlugin
