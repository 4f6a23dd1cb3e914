/*
 * Gives a volume grid its parameter access by name, its command-panel rollups, its default curves
 * and its part in a render. The named helpers turn an internal name into a parameter id, and the
 * curve resets write their tables through them. The render handlers share one scene atmospheric.
 * The pre-render handler fills its component list, the pre-evaluation sets up each frame and adds
 * shaders, the post-frame handler frees arrays and the post-render handler lets the render state
 * go. Later handlers work only on components registered before them, and each handler that does
 * work first checks for the Kalo renderer.
 */
#include "component.h"

#include <cmath>
#include <string>

#include "controls/blackbody.h"
#include "controls/debuglog.h"
#include "controls/progresswnd.h"
#include "hostentry/module.h"
#include "max/core/interface.h"
#include "max/core/log.h"
#include "max/params/iparamm2.h"
#include "max/render/exposurecontrol.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "meshtree.h"
#include "paramblocks.h"
#include "paramlogmax.h"
#include "pathpanel.h"
#include "previewpanel.h"
#include "render/displfade.h"
#include "render/floatdlg.h"
#include "render/meshcache.h"
#include "render/particles.h"
#include "render/pfdummies.h"
#include "render/renderingpanel.h"
#include "render/shader.h"
#include "render/supportops.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"
#include "win32/resources.h"

namespace KaloVolumeGridPlugin {

// The descriptor looks a name up as a position, which is not the id, so a second call turns it
// into one. -1 stands for no block, no descriptor, no name or an unknown name, and callers test
// only the sign.
ParamID paramIdByName(IParamBlock2* pb, const MCHAR* name) {
  if (!pb || !pb->GetDesc() || !name) return -1;
  const int index = pb->GetDesc()->NameToIndex(name);
  return index < 0 ? -1 : pb->GetDesc()->IndextoID(index);
}

namespace {
MSTR wide(const char* s) { return MSTR::FromUTF8(s); }
}  // namespace

// The fallback covers only a missing block or name. tabIndex is passed on unchecked, so callers
// keep it below blockCount.
int blockInt(IParamBlock2* pb, const MCHAR* name, TimeValue t, int fallback, int tabIndex) {
  const ParamID id = paramIdByName(pb, name);
  return id < 0 ? fallback : pb->GetInt(id, t, tabIndex);
}
float blockFloat(IParamBlock2* pb, const MCHAR* name, TimeValue t, float fallback, int tabIndex) {
  const ParamID id = paramIdByName(pb, name);
  return id < 0 ? fallback : pb->GetFloat(id, t, tabIndex);
}
// Answers 0 for a missing name, so a loop over the table simply does not run.
int blockCount(IParamBlock2* pb, const MCHAR* name) {
  const ParamID id = paramIdByName(pb, name);
  return id < 0 ? 0 : pb->Count(id);
}
// A name the block does not declare is dropped without a message, so a misspelt one shows only as
// a parameter that never changes. The two setters below behave the same way.
void blockSetInt(IParamBlock2* pb, const MCHAR* name, int v, TimeValue t, int tabIndex) {
  const ParamID id = paramIdByName(pb, name);
  if (id >= 0) pb->SetValue(id, t, v, tabIndex);
}
void blockSetFloat(IParamBlock2* pb, const MCHAR* name, float v, TimeValue t, int tabIndex) {
  const ParamID id = paramIdByName(pb, name);
  if (id >= 0) pb->SetValue(id, t, v, tabIndex);
}
void blockSetPoint3(IParamBlock2* pb, const MCHAR* name, const Point3& v, TimeValue t, int tabIndex) {
  const ParamID id = paramIdByName(pb, name);
  if (id >= 0) pb->SetValue(id, t, v, tabIndex);
}
void blockSetCount(IParamBlock2* pb, const MCHAR* name, int n) {
  const ParamID id = paramIdByName(pb, name);
  if (id >= 0) pb->SetCount(id, n);
}

// The list is checked before the key lookup, and a null key becomes an empty string, because
// building a std::string from a null pointer is undefined.
std::string powerCurveListName(int rollout, int argValue, int list) {
  const char* key = list >= 0 && list <= 2 ? powerCurveKey(rollout, list, argValue) : nullptr;
  return key ? std::string(key) : std::string();
}

std::string colourCurveListName(int rollout, int argValue, int list) {
  const char* key = list >= 0 && list <= 2 ? colorCurveKey(rollout, list, argValue) : nullptr;
  return key ? std::string(key) : std::string();
}

PBValidator* meshNodeValidator() {
  // The mesh tree's own rule: the object evaluated at the scene's time.
  static MeshTree::Validator validator;
  // One static object, built at the first call, serves every caller, so nobody may delete it.
  return &validator;
}

// The shader gets the component while it is still being built: members are initialised in
// declaration order and the helpers are made only in the body. The shader's constructor therefore
// must not use the mesh cache, the particle system or the other helpers.
RendComponentMax::RendComponentMax(ITorvinFD* owner) : owner(owner), shader(std::make_unique<Shader>(this)) {
  paramLog = std::make_unique<BlockParamLogger>();
  displFade = std::make_unique<DisplFadeMax>();
  meshCache = std::make_unique<MeshCache>(this);
  particleSystem = std::make_unique<ZFCparticleSystem>(this);
  pfSystem = std::make_unique<DummyPFSystem>();
  pfGroup = std::make_unique<DummyPFParticleGroup>();
  pfActionList = std::make_unique<DummyPFActionList>();
  initWindowRecords(diagramViews);
  // Registered with the component itself as the parameter, so that each
  // component takes exactly its own two entries away again.
  RegisterNotification(&RendComponentMax::onPreRender, this, NOTIFY_PRE_RENDER);
  RegisterNotification(&RendComponentMax::onPostRender, this, NOTIFY_POST_RENDER);
}

RendComponentMax::~RendComponentMax() {
  CloseRendDlg();
  // Function and parameter must be the same pair the constructor registered. These are the static
  // members, not the namespace's free handlers of the same name. A pair left behind would have the
  // host call a destroyed component.
  UnRegisterNotification(&RendComponentMax::onPreRender, this, NOTIFY_PRE_RENDER);
  UnRegisterNotification(&RendComponentMax::onPostRender, this, NOTIFY_POST_RENDER);
  closeRollouts();
  releaseGridLight();
  releaseLightInstance();
}

void RendComponentMax::openRollouts(Interface* ip) {
  const struct {
    MapID map;
    bool preview;
    int tmpl;
    const MCHAR* title;
    MapSlot slot;
  } rollouts[] = {{16, true, 1273, u"Frame Info", kMapFrameInfo},
                  {4, false, 119, u"Input", kMapInput},
                  {5, true, 1274, u"Preview", kMapPreview},
                  {0, false, 108, u"Rendering", kMapRendering}};
  HINSTANCE module = KaloHostEntry::moduleHandle();
  for (const auto& r : rollouts) {
    // Frame Info and Preview show the preview block, Input and Rendering the render block.
    IParamBlock2* pb = r.preview ? previewBlock : renderBlock;
    // A slot already filled is passed over, so a second call adds no duplicate rollup and only
    // fills the gaps.
    if (!pb || maps[r.slot]) continue;
    const win32::DialogResource* res = win32::FindDialogResource(module, UINT(r.tmpl));
    if (!res) continue;
    ParamMap2UserDlgProc* proc = nullptr;
    // The panel is kept in a member as well as handed to the map, because closeRollouts deletes it
    // through that member. Frame Info has no panel and passes a null procedure.
    if (r.slot == kMapInput) proc = inputPanel = new PathPanel();
    if (r.slot == kMapPreview) proc = previewPanel = new PreviewPanel();
    if (r.slot == kMapRendering) proc = renderingPanel = new RenderingPanel();
    maps[r.slot] = CreateCPParamMap2(r.map, pb, ip, module, reinterpret_cast<const DLGTEMPLATE*>(res->bytes), r.title,
                                     1, proc, nullptr, 4000);
  }
  if (uiFlags & kFlagVolumetricOpen) OpenRendDlg();
}

void RendComponentMax::invalidateParamMaps(int animatedOnly) {
  for (MapSlot slot : {kMapFrameInfo, kMapInput, kMapPreview, kMapRendering}) {
    IParamMap2* m = maps[slot];
    if (!m) continue;
    IParamBlock2* pb = m->GetParamBlock();
    // With animatedOnly, a map without a block counts as not animated and is left alone.
    if (animatedOnly && !(pb && pb->IsAnimated())) continue;
    m->Invalidate();
  }
}

void RendComponentMax::closeRollouts() {
  CloseRendDlg();
  // The maps go before the panels, which were given to them as dialog procedures. Each pointer is
  // nulled so that openRollouts finds the slot free again.
  for (IParamMap2*& m : maps) {
    if (m) DestroyCPParamMap2(m);
    m = nullptr;
  }
  if (inputPanel) inputPanel->DeleteThis();
  inputPanel = nullptr;
  if (previewPanel) previewPanel->DeleteThis();
  previewPanel = nullptr;
  if (renderingPanel) renderingPanel->DeleteThis();
  renderingPanel = nullptr;
}

namespace {

// These four tables are indexed by channel variant, in the order t, s, v, f. This one turns kelvin
// into a curve position: 3000 K lies at 3000 for t, 1 for s, 300 for v and 1 for f.
const float kFireScale[4] = {1.0f, 1.0f / 3000.0f, 0.1f, 1.0f / 3000.0f};
// The position of the last smoke colour key; the first key is at 0.
const float kSmokeColourScale[4] = {4000.0f, 1.0f, 400.0f, 1.0f};
// Where the default opacity ramp leaves 0; kOpacityEnd is where it reaches 1. For v that is 90 to
// 600.
const float kOpacityStart[4] = {300.0f, 0.0f, 90.0f, 0.0f};
const float kOpacityEnd[4] = {2000.0f, 1.0f, 600.0f, 1.0f};
constexpr int kSplinePoint = 3;

// A blackbody colour scaled so its largest component is 1 (black outside
// the table's 151..9999).
Point3 normalisedBlackbody(float kelvin) {
  // Rounds to the nearest whole kelvin, halves upwards, as the table has one entry per kelvin. The
  // range test comes before the table is read, so no index outside 151 to 9999 reaches it.
  long index = std::lround(std::floor(double(kelvin) + 0.5));
  if (index < 0) index = 0;
  if (index > 10000) index = 10000;
  if (index < 151 || index > 9999) return Point3(0, 0, 0);
  const BlackBodyTable* table = getBlackBodyTable();
  float c[3] = {table->xyz[index][0], table->xyz[index][1], table->xyz[index][2]};
  BlackBodyTable::xyzToRgb(c, false);
  // Converting XYZ to RGB can give negative components for colours outside the RGB gamut. They are
  // cut to 0 before the largest is taken.
  for (float& v : c)
    if (v < 0.0f) v = 0.0f;
  const float m = std::max(c[0], std::max(c[1], c[2]));
  // Guards the division below: a colour with no positive component stays black. Written as a
  // negation, the test also catches a maximum that is not a number.
  if (!(m > 0.0f)) return Point3(0, 0, 0);
  return Point3(c[0] / m, c[1] / m, c[2] / m);
}

// Replaces every @ with the channel's letter, so for t "epower_@.epower_@_p" becomes
// "epower_t.epower_t_p". k is not checked and must be 0 to 3.
std::string chanName(const char* pattern, int k) {
  std::string s = pattern;
  for (char& ch : s)
    if (ch == '@') ch = kChannelLetters[k];
  return s;
}

// Settings outside the curve tables that go back to their defaults only when all variants are
// reset. The two lists below do the same for smoke colour and smoke opacity.
const char* const kFireSettings[] = {"earg",       "lights",     "lightsmult", "lightsmultself",    "radmult",
                                     "gridreduct", "selfshadow", "mod_e",      "fire_opacity_mode", "persistlights",
                                     "emult",      "etmult",     "blackbody",  "al_enable",         "al_decay",
                                     "al_cutoff",  "subdivs",    "csubdivs",   "gisubdivs",         "etxt"};
const char* const kSmokeColourSettings[] = {"simple_color", "darg",      "pmbounces",     "noscatter",
                                            "lightcache",   "mod_d",     "subred",        "difmul",
                                            "transfext",    "transfown", "shad_strength", "dtxt"};
const char* const kSmokeOpacitySettings[] = {"smoketransp", "stoptransp", "skiptransp", "targ", "mod_t", "ttxt"};

}  // namespace

// Writes five keys at 800, 1350, 1900, 2450 and 3000 K. Power rises evenly from 0 to 1 and the
// colour is the blackbody's at that temperature. For v, the second key has position 135 and power
// 0.25. Power and colour curves share their positions.
void RendComponentMax::fireVariant(int k) {
  IParamBlock2* pb = renderBlock;
  // The converted names are held in variables because data() points into them and is used
  // throughout the loop.
  const MSTR pp = wide(chanName("epower_@.epower_@_p", k).c_str()),
             pv = wide(chanName("epower_@.epower_@_v", k).c_str()),
             pi = wide(chanName("epower_@.epower_@_i", k).c_str()),
             cp = wide(chanName("ecolor_@.ecolor_@p", k).c_str()), cc = wide(chanName("ecolor_@.ecolor_@c", k).c_str());
  // All five lists are sized first, so that the indexed writes below have entries to land in and
  // the lists of one curve stay equally long.
  for (const MSTR* n : {&pp, &pv, &pi, &cp, &cc}) blockSetCount(pb, n->data(), 5);
  for (int i = 0; i < 5; i++) {
    const float kelvin = 800.0f + 550.0f * float(i);
    const float position = kFireScale[k] * kelvin;
    blockSetFloat(pb, pp.data(), position, 0, i);
    blockSetFloat(pb, pv.data(), (kelvin - 800.0f) / 2200.0f, 0, i);
    blockSetInt(pb, pi.data(), kSplinePoint, 0, i);
    blockSetFloat(pb, cp.data(), position, 0, i);
    blockSetPoint3(pb, cc.data(), normalisedBlackbody(kelvin), 0, i);
  }
}

// Spreads blue, green, yellow and red evenly from 0 to the channel's scale. For t the keys are at
// 0, about 1333, about 2667 and 4000.
void RendComponentMax::smokeColourVariant(int k) {
  IParamBlock2* pb = renderBlock;
  const MSTR cp = wide(chanName("dcolor_@.dcolor_@p", k).c_str()), cc = wide(chanName("dcolor_@.dcolor_@c", k).c_str());
  blockSetCount(pb, cp.data(), 4);
  blockSetCount(pb, cc.data(), 4);
  const Point3 colours[4] = {Point3(0, 0, 1), Point3(0, 1, 0), Point3(1, 1, 0), Point3(1, 0, 0)};
  for (int i = 0; i < 4; i++) {
    blockSetFloat(pb, cp.data(), float(i) * kSmokeColourScale[k] / 3.0f, 0, i);
    blockSetPoint3(pb, cc.data(), colours[i], 0, i);
  }
}

// A ramp of two points, from 0 at the channel's start to 1 at its end. Any further points are cut
// off by setting the count to 2.
void RendComponentMax::smokeOpacityVariant(int k) {
  IParamBlock2* pb = renderBlock;
  const MSTR pp = wide(chanName("tpower_@.tpower_@_p", k).c_str()),
             pv = wide(chanName("tpower_@.tpower_@_v", k).c_str()),
             pi = wide(chanName("tpower_@.tpower_@_i", k).c_str());
  for (const MSTR* n : {&pp, &pv, &pi}) blockSetCount(pb, n->data(), 2);
  blockSetFloat(pb, pp.data(), kOpacityStart[k], 0, 0);
  blockSetFloat(pb, pv.data(), 0.0f, 0, 0);
  blockSetInt(pb, pi.data(), kSplinePoint, 0, 0);
  blockSetFloat(pb, pp.data(), kOpacityEnd[k], 0, 1);
  blockSetFloat(pb, pv.data(), 1.0f, 0, 1);
  blockSetInt(pb, pi.data(), kSplinePoint, 0, 1);
}

void RendComponentMax::resetNamed(const char* const* names, size_t count) {
  for (size_t i = 0; i < count; i++) {
    // The temporary wide string lives until the end of this statement, long enough for the lookup.
    // An id found also means renderBlock is not null, since a null block answers -1.
    const ParamID id = paramIdByName(renderBlock, wide(names[i]).data());
    if (id >= 0) renderBlock->Reset(id, -1);
  }
}

void RendComponentMax::resetFireCurves(int variant) {
  if (!renderBlock || variant < -1 || variant > 3) return;
  // Recorded after the checks, so a refused call leaves no entry, and once per call: a reset of
  // all variants adds a single -1, not four entries.
  fireResets.push_back(variant);
  for (int k = 0; k < 4; k++)
    if (variant == -1 || variant == k) fireVariant(k);
  if (variant == -1) resetNamed(kFireSettings, sizeof(kFireSettings) / sizeof(kFireSettings[0]));
}

void RendComponentMax::resetSmokeColorCurves(int variant) {
  if (!renderBlock || variant < -1 || variant > 3) return;
  for (int k = 0; k < 4; k++)
    if (variant == -1 || variant == k) smokeColourVariant(k);
  if (variant == -1) resetNamed(kSmokeColourSettings, sizeof(kSmokeColourSettings) / sizeof(kSmokeColourSettings[0]));
}

void RendComponentMax::resetSmokeOpacityCurves(int variant) {
  if (!renderBlock || variant < -1 || variant > 3) return;
  for (int k = 0; k < 4; k++)
    if (variant == -1 || variant == k) smokeOpacityVariant(k);
  if (variant == -1)
    resetNamed(kSmokeOpacitySettings, sizeof(kSmokeOpacitySettings) / sizeof(kSmokeOpacitySettings[0]));
}

void RendComponentMax::resetAllCurves() {
  resetFireCurves(-1);
  resetSmokeColorCurves(-1);
  resetSmokeOpacityCurves(-1);
}

void RendComponentMax::resetRenderParameters(int option, bool perParam) {
  // Any option other than 0 and 2 selects no block and the call does nothing.
  IParamBlock2* pb = option == 0 ? renderBlock : option == 2 ? previewBlock : nullptr;
  if (!pb || !pb->GetDesc()) return;
  if (perParam) {
    for (const ParamDef& d : pb->GetDesc()->paramdefs)
      if (!isPresetExcluded(d.int_name.data())) pb->Reset(d.ID, -1);
  } else {
    pb->ResetAll();
  }
  // Must follow the block's reset, which would otherwise overwrite the curve tables written here.
  if (option == 0) resetAllCurves();
}

// Looks each default group up by its exact name and appends the missing ones, so a group already
// there keeps its colour, speed and visibility. If only Mist exists, at entry 0, then Liquid,
// Splashes and Foam become entries 1, 2 and 3.
void RendComponentMax::addDefaultParticleGroups() {
  IParamBlock2* pb = previewBlock;
  if (!pb) return;
  const struct {
    const MCHAR* name;
    Point3 colour;
    float speed;
  } groups[] = {{u"Liquid", Point3(0, 0, 1), 40.0f},
                {u"Splashes", Point3(0, 0, 1), 40.0f},
                {u"Mist", Point3(1, 1, 1), 0.0f},
                {u"Foam", Point3(0.7f, 0.7f, 0.7f), 0.0f}};
  for (const auto& g : groups) {
    bool present = false;
    for (int i = 0; i < pb->Count(kPrtName) && !present; i++) {
      const MCHAR* n = pb->GetStr(kPrtName, 0, i);
      // An entry may have no string, so the pointer is tested before the comparison.
      present = n && MSTR(n) == MSTR(g.name);
    }
    if (present) continue;
    // The four tables stay the same length: a group is one entry in each.
    const int at = pb->Count(kPrtName);
    // Tables are only ever lengthened here; one that is already long enough is left as it is, and
    // its entry is overwritten below.
    for (ParamID id : {kPrtName, kShowPrt, kPrtColor, kPrtWSpeed})
      if (pb->Count(id) < at + 1) pb->SetCount(id, at + 1);
    pb->SetValue(kPrtName, 0, g.name, at);
    pb->SetValue(kShowPrt, 0, 1, at);
    pb->SetValue(kPrtColor, 0, g.colour, at);
    pb->SetValue(kPrtWSpeed, 0, g.speed, at);
  }
}

void RendComponentMax::applyRenderMode() {
  IParamBlock2* pb = renderBlock;
  if (!pb) return;
  // The flags overlap: mode 5 sets both mesher and ocean, and mode 2 sets both heat haze and
  // geometry mode. Mode 0, or any mode outside 1 to 6, clears all five.
  const int mode = pb->GetInt(kRendMode, 0);
  // Only what differs is written: an unchanged flag sends no change
  // message and makes no undo record.
  const struct {
    ParamID id;
    int value;
  } flags[] = {{kMesher, mode >= 4 && mode <= 6 ? 1 : 0},
               {kOcean, mode == 5 ? 1 : 0},
               {kHeatHaze, mode == 2 ? 1 : 0},
               {kRendSolid, mode == 3 ? 1 : 0},
               {kGeomMode, mode >= 1 && mode <= 3 ? 1 : 0}};
  for (const auto& f : flags)
    if (pb->GetInt(f.id, 0) != f.value) pb->SetValue(f.id, 0, f.value);
}

void RendComponentMax::migrateToVersion(int version) {
  migrationSteps++;
  upgradeStep(version);
}

// With three axes this is the inverse of their mean length: lengths 1, 2 and 3 sum to 6 and give
// 0.5.
float RendComponentMax::cellFactor() {
  if (!frame) return 1.0f;
  float sum = 0.0f;
  for (const float* a : frame->cellAxes) sum += std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  // A degenerate placement keeps the neutral factor rather than dividing
  // by zero.
  return sum > 0.0f ? 3.0f / sum : 1.0f;
}

float RendComponentMax::physicalScale(double time) {
  ToneOperatorInterface* tone = GetToneOperatorInterface();
  if (!tone || !tone->GetToneOperator()) return 1500.0f;
  // The call needs an interval to narrow, but the result is not used, so callers cannot tell how
  // long the value holds.
  Interval valid = FOREVER;
  return tone->GetPhysicalUnit(TimeValue(std::floor(time + 0.5)), valid);
}

int RendComponentMax::updateAtTime(TimeValue) {
  if (updating_) return 0;
  updating_ = true;
  // The frame of the time: none is loaded without a cache, so only the
  // first update changes anything (the empty container appears).
  const int changed = updateCount_++ == 0 ? 1 : 0;
  updating_ = false;
  return changed;
}

std::vector<std::string> RendComponentMax::particleGroupNames(TimeValue t) {
  // Comes before the frame is read, as the names belong to the frame of t. They are copied, so the
  // list does not depend on the frame staying loaded.
  updateAtTime(t);
  std::vector<std::string> names;
  if (frame)
    for (const auto& g : frame->groups) names.push_back(g.name);
  return names;
}

GridAtmos* findGridAtmosphere(bool create) {
  Interface* ip = GetCOREInterface();
  if (!ip) return nullptr;
  for (int i = 0; i < ip->NumAtmospheric(); i++) {
    Atmospheric* a = ip->GetAtmospheric(i);
    if (a && a->ClassID() == kAtmosClassId) return dynamic_cast<GridAtmos*>(a);
  }
  if (!create) return nullptr;
  // Once added to the scene's list, it is found by later calls without create, which is how the
  // separate render handlers reach the same component list.
  auto* a = new GridAtmos();
  ip->AddAtmosphere(a);
  return a;
}

bool isKaloRenderer() {
  Interface* ip = GetCOREInterface();
  ClassDesc* cd = ip ? ip->GetCurrentRendererClassDesc() : nullptr;
  if (!cd) return false;
  const Class_ID id = cd->ClassID();
  return id == kKaloRendererIds[0] || id == kKaloRendererIds[1];
}

namespace {
// Every scene node, from the root down.
void sceneNodes(Tab<INode*>& out) {
  Interface* ip = GetCOREInterface();
  if (ip) KaloComponents::collectNodes(ip->GetRootNode(), out, nullptr);
}
}  // namespace

// Walks the scene, registers the components that render through the atmospheric, then prepares
// each of them.
void onPreRender(void*, NotifyInfo*) {
  if (!isKaloRenderer()) return;
  logPrintf("\nPre render-------------------------------------- Pre render\n");
  GridAtmos* atmos = findGridAtmosphere(false);
  if (!atmos) {
    atmos = findGridAtmosphere(true);
    atmos->reserve(1000);
  }
  Tab<INode*> nodes;
  sceneNodes(nodes);
  for (int i = 0; i < nodes.Count(); i++) {
    KaloVolumeGrid* grid = gridObjectOfNode(nodes[i], false);
    if (!grid || !grid->component) continue;
    // A grid of a scene built without the host's node notifications learns
    // its node here.
    if (!grid->boundNode && !isParticleGroupNode(nodes[i])) grid->bindNode(nodes[i]);
    // The base component answers a zero class id, so only one that overrides sceneEffectClass to
    // name the atmospheric is registered.
    if (grid->component->sceneEffectClass() == kAtmosClassId) atmos->registerComponent(grid->component);
  }
  Interface* ip = GetCOREInterface();
  // A separate pass after the walk: preparing can put a light node into the scene, and the
  // collected node list must not change while it is being read.
  for (RendComponentMax* c : atmos->components) c->prepareForRender(ip ? ip->GetTime() : 0);
}

void onPostRender(void*, NotifyInfo*) {
  if (!isKaloRenderer()) return;
  logPrintf("\nPost render--------------------------------------Post render\n");
  if (GridAtmos* atmos = findGridAtmosphere(false))
    for (RendComponentMax* c : atmos->components) {
      // The render's light node is taken away first; finishRender may then build the mesh again
      // for the loaded frame.
      c->releaseRenderState();
      c->finishRender();
    }
  logPrintf("\n~Post render--------------------------------------Post render\n");
}

void onRenderPreEval(void*, NotifyInfo* info) {
  if (!isKaloRenderer()) return;
  GridAtmos* atmos = findGridAtmosphere(false);
  if (!atmos) return;
  atmos->rebuilds++;
  Interface* ip = GetCOREInterface();
  // The host passes the evaluation time by pointer. Without one, the interface's current time is
  // used.
  const TimeValue t =
      info && info->callParam ? *static_cast<const TimeValue*>(info->callParam) : (ip ? ip->GetTime() : 0);
  if (IUtilsProgressWnd* w = currentProgressWindow()) w->setProgress(0);
  atmos->beginFrame();
  // Both answers are read once, ahead of the loop, so every component of the frame is set up under
  // the same conditions.
  const bool active = atmos->Active(t) != 0;
  const bool probabilistic = atmos->probabilisticShading();
  for (RendComponentMax* c : atmos->components) {
    if (!c) continue;
    // The mesh modes' mesh is built when the host asks for it.
    if (c->isMeshMode()) {
      // Mesh modes only need their cache frame loaded. They are never added as shaders, so the
      // rest of the loop is skipped.
      if (c->isNodeRenderable()) c->loadFrameAtTime(t, 0);
      continue;
    }
    // A grid that does not render is still set up when its additional lights are on and set to
    // persist, because its light must reach the scene without its volume.
    if (!c->isNodeRenderable() && !(c->getInt("al_enable", double(t)) && c->getInt("persistlights", double(t))))
      continue;
    // The result is ignored on purpose of the flow: 0 can mean that this time was set up already,
    // and such a component must still be able to join below.
    c->beginRenderFrame(t, 0, 0, active);
    // Asked only after the set-up, since the answer depends on the frame and the textures that it
    // prepared.
    if (!c->joinsAtmosphere(active)) continue;
    // The atmospheric samples the segments itself ("prob_samples"): the
    // shader's own probabilistic marching of primary and bounced rays is
    // off for the frame.
    if (probabilistic) {
      c->shader->volume.setMode(2, 7, false);
      c->shader->volume.setMode(2, 1, false);
    }
    atmos->addShader(c);
  }
}

// Does nothing: a frame's set-up happens in onRenderPreEval and its clean-up in onPostRenderFrame.
void onPreRenderFrame(void*, NotifyInfo*) {}

// Frees only what belongs to one frame. The components stay registered for the next frame, and the
// render's own state waits for onPostRender.
void onPostRenderFrame(void*, NotifyInfo*) {
  if (!isKaloRenderer()) return;
  if (GridAtmos* atmos = findGridAtmosphere(false))
    for (RendComponentMax* c : atmos->components) c->freeFrameArrays();
}

}  // namespace KaloVolumeGridPlugin
