/*
 * Holds what both paint materials share: declaring parameter rows, serving sub-textures to the
 * host, keeping the shortcut buttons current, and filling the flake and slot caches. Declaration
 * stores control ids in the slot table, which the button code later uses to find windows. A
 * parameter change empties validity, and a change to a flake map parameter also empties
 * flakeMapValid. The next Update rereads the values through readFlakeMapParams and readSlots, and
 * frameBegin rebuilds the flake map if its values were reread.
 */
#include "paintmaterial.h"

#include <string>

#include "kalo/core.h"
#include "kalo/interface.h"
#include "krender/log.h"
#include "krender/pb2template.h"
#include "kutils/progress.h"
#include "materialscaffold/module.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "win32/ui.h"

namespace KaloCarPaint {

using KaloMaterials::takeControlIds;

// ---- declaration

void declareProxy(ParamBlockDesc2& d, SubTexSlot& slot, int subTexNo) {
  const int id = takeControlIds(1);
  // slotOfWindow, refreshProxy and setupProxies look the button up by this id, so it must be
  // stored before a dialog opens.
  slot.proxyControl = id;
  std::u16string name = slot.name;
  name = u"" + name.substr(0, name.size() - 8) + u"_shortmap";  // "<key>_texture" -> "<key>_shortmap"
  d.param<TYPE_TEXMAP>(slot.proxy, name.c_str(), kProxyFlags, 0)
      .subTexNo(subTexNo)
      .ui(slot.proxyRollout, TYPE_TEXMAPBUTTON, {id});
}

void floatRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, ULONG flags, double def, double lo, double hi,
              MapID map, float step) {
  // A spinner row needs two controls, the edit field and its arrows, hence two consecutive ids.
  const int n = takeControlIds(2);
  d.param<TYPE_FLOAT>(id, name, flags, 0)
      .def(def)
      .range(lo, hi)
      .ui(map, TYPE_SPINNER, {n, n + 1})
      .spinner(EDITTYPE_FLOAT, step);
}

namespace {

void intRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, ULONG flags, int def, int lo, int hi, MapID map,
            bool ranged = true) {
  const int n = takeControlIds(2);
  auto row = d.param<TYPE_INT>(id, name, flags, 0).def(def);
  // Without a range, lo and hi are ignored; max_reflection_depth is declared this way.
  if (ranged) row.range(lo, hi);
  row.ui(map, TYPE_SPINNER, {n, n + 1}).spinner(EDITTYPE_INT, 1.0f);
}

void listRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, int def, StringResID first, StringResID second) {
  d.param<TYPE_INT>(id, name, 0, 0)
      .def(def)
      .range(0, 1)
      .ui(1, TYPE_INTLISTBOX, {takeControlIds(1)})
      .items({first, second});
}

void boolRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, MapID map) {
  d.param<TYPE_BOOL>(id, name, 0, 0).def(TRUE).ui(map, TYPE_SINGLECHEKBOX, {takeControlIds(1)});
}

// The name must end in the eight characters "_texture", as they are cut by length and not checked.
std::u16string keyOf(const SubTexSlot& s) {
  std::u16string n = s.name;
  return n.substr(0, n.size() - 8);  // without "_texture"
}

}  // namespace

// c is the slot of the flake colour; glossiness and orientation must follow it directly. For the
// car paint's slot order c is 3, giving slots 3, 4 and 5.
void declareFlakeRows(ParamBlockDesc2& d, SubTexSlot* slots, int c, bool withTraceFlag) {
  d.param<TYPE_RGBA>(kFlakeColor, u"flake_color", P_ANIMATABLE, 0)
      .def(Color(0.3f, 0.4f, 0.8f))
      .ui(1, TYPE_COLORSWATCH, {takeControlIds(1)});
  declareProxy(d, slots[c], c);
  floatRow(d, kFlakeGlossiness, u"flake_glossiness", P_ANIMATABLE, 0.8, 0.0, 1.0, 1, 0.1f);
  declareProxy(d, slots[c + 1], c + 1);
  floatRow(d, kFlakeOrientation, u"flake_orientation", P_ANIMATABLE, 0.3, 0.0, 1.0, 1, 0.1f);
  declareProxy(d, slots[c + 2], c + 2);
  floatRow(d, kFlakeDensity, u"flake_density", P_ANIMATABLE, 0.5, 0.0, 4.0, 1, 0.1f);
  floatRow(d, kFlakeScale, u"flake_scale", P_ANIMATABLE, 0.01, 1e-9, 1e9, 1, 0.01f);
  floatRow(d, kFlakeSize, u"flake_size", P_ANIMATABLE, 0.5, 0.0, 1e9, 1, 0.1f);
  intRow(d, kFlakeSeed, u"flake_seed", 0, 1, 1, 65536, 1);
  listRow(d, kFlakeFiltering, u"flake_filtering", 1, 6, 7);
  intRow(d, kFlakeMapSize, u"flake_map_size", 0, 1024, 32, 8192, 1);
  listRow(d, kFlakeMappingType, u"flake_mapping_type", 0, 8, 9);
  intRow(d, kFlakeMapChannel, u"flake_map_channel", 0, 1, 0, 100, 1);
  if (withTraceFlag) boolRow(d, 59, u"flake_trace_reflections", 1);
}

void declareOptionRows(ParamBlockDesc2& d) {
  boolRow(d, kTraceReflections, u"trace_reflections", 3);
  intRow(d, kMaxReflectionDepth, u"max_reflection_depth", 0, 5, 0, 0, 3, false);
  boolRow(d, kDoubleSided, u"double_sided", 3);
  intRow(d, kSubdivs, u"subdivs", P_ANIMATABLE, 8, 1, 1000, 3);
  floatRow(d, kCutoff, u"cutoff_threshold", P_ANIMATABLE, 0.001, 0.0, 1.0, 3, 0.001f);
  intRow(d, kEnvPriority, u"environment_priority", 0, 0, -1000, 1000, 3);
}

void declareMapRows(ParamBlockDesc2& d, SubTexSlot* slots, int count, int envSlot) {
  // The car paint declares its base bump after the base rows and its coat
  // glossiness before the coat bump; the sub-texture numbers stay the slots'.
  static const int carPaintOrder[13] = {0, 1, 2, 11, 3, 4, 5, 6, 7, 9, 8, 10, 12};
  for (int k = 0; k < count; k++) {
    // A count of 13 selects the car paint's order: k = 3 declares slot 11, the base bump, and k =
    // 10 declares slot 8, the coat bump. Other counts keep slot order.
    const int i = count == 13 ? carPaintOrder[k] : k;
    SubTexSlot& s = slots[i];
    const std::u16string map = u"texmap_" + keyOf(s);
    d.param<TYPE_TEXMAP>(s.map, map.c_str(), 0, 0).subTexNo(i).ui(4, TYPE_TEXMAPBUTTON, {takeControlIds(1)});
    boolRow(d, s.on, (map + u"_on").c_str(), 4);
    if (i != envSlot && s.multiplier >= 0) {
      // Multipliers are percentages that readSlots scales by 0.01, so a bump slot starts at 0.3
      // and other slots at 1.0.
      const bool bump = keyOf(s).find(u"bump") != std::u16string::npos;
      floatRow(d, s.multiplier, (map + u"_multiplier").c_str(), P_ANIMATABLE, bump ? 30.0 : 100.0, 0.0, 100.0, 4, 1.0f);
    }
  }
}

// ---- host operations

PaintMaterial::~PaintMaterial() = default;

Texmap* PaintMaterial::GetSubTexmap(int i) {
  if (i < 0 || i >= slotCount() || !pblock) return nullptr;
  // Returns the map even when its slot is switched off, because the host must still see the
  // reference.
  return pblock->GetTexmap(slots()[i].map, 0);
}

void PaintMaterial::SetSubTexmap(int i, Texmap* m) {
  if (i < 0 || i >= slotCount() || !pblock) return;
  pblock->SetValue(slots()[i].map, 0, m);
}

MSTR PaintMaterial::GetSubTexmapSlotName(int i) {
  if (i < 0 || i >= slotCount()) return MSTR(u"???");
  return MSTR(slots()[i].name);
}

Animatable* PaintMaterial::SubAnim(int i) {
  // The parameter block takes index 0, so slot i appears as sub-animation i + 1. SubAnimName must
  // use the same shift.
  if (i == 0) return pblock;
  return GetSubTexmap(i - 1);
}

MSTR PaintMaterial::SubAnimName(int i) {
  if (i == 0) return MSTR(u"Params");
  return GetSubTexmapSlotName(i - 1);
}

bool PaintMaterial::mapsOpen(MapID map) { return pblock && pblock->GetMap(map) != nullptr; }

RefResult PaintMaterial::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // Done before the target check, so a change inside a referenced map also expires the render
  // cache.
  validity.SetEmpty();
  if (!target || target != pblock) return REF_SUCCEED;
  const ParamID id = pblock->LastNotifyParamID();
  SubTexSlot* s = slots();
  if (mapsOpen(4))
    for (int i = 0; i < slotCount(); i++)
      if (s[i].map == id) pblock->GetMap(4)->Invalidate(id, 0);
  for (int i = 0; i < slotCount(); i++)
    if ((s[i].map == id || s[i].on == id) && s[i].proxy >= 0) {
      refreshProxy(i);
      break;
    }
  classDesc()->InvalidateUI(pblock->GetDesc(), id);
  // Only these five values go into building the flake map. Colour, glossiness, orientation and
  // scale changes refill the cache but keep the built map.
  if (id == kFlakeDensity || id == kFlakeSize || id == kFlakeMapSize || id == kFlakeFiltering || id == kFlakeSeed)
    flakeMapValid.SetEmpty();
  return REF_SUCCEED;
}

void PaintMaterial::Reset() {
  validity.SetEmpty();
  flakeMapValid.SetEmpty();
  flakeMapBuilt = false;
  classDesc()->Reset(this, TRUE, TRUE);
}

ULONG PaintMaterial::Requirements(int subMtlNum) {
  ULONG r = LocalRequirements(subMtlNum);
  if (!pblock) return r;
  for (int i = 0; i < slotCount(); i++) {
    Texmap* m = pblock->GetTexmap(slots()[i].map, 0);
    // Maps in switched-off slots are not rendered, so their requirements are left out.
    if (m && pblock->GetInt(slots()[i].on, 0)) r |= m->Requirements(subMtlNum);
  }
  return r;
}

// ---- proxy buttons

int PaintMaterial::slotOfWindow(HWND hwnd) {
  // The result is -1 when no open rollout holds the window as a shortcut button; slots without a
  // proxy are skipped.
  if (!pblock || !hwnd) return -1;
  SubTexSlot* s = slots();
  for (int i = 0; i < slotCount(); i++) {
    if (s[i].proxy < 0 || s[i].proxyControl < 0) continue;
    IParamMap2* map = pblock->GetMap(s[i].proxyRollout);
    if (map && GetDlgItem(map->GetHWnd(), s[i].proxyControl) == hwnd) return i;
  }
  return -1;
}

void PaintMaterial::refreshProxy(int slot) {
  if (!pblock || slot < 0 || slot >= slotCount()) return;
  const SubTexSlot& s = slots()[slot];
  IParamMap2* map = pblock->GetMap(s.proxyRollout);
  HWND w = map ? map->GetHWnd() : nullptr;
  HWND item = w ? GetDlgItem(w, s.proxyControl) : nullptr;
  ICustButton* b = item ? GetICustButton(item) : nullptr;
  if (!b) return;
  int k = 0;
  // Picks the button text: 0 for no map, 1 for a map whose slot is off, 2 for a map in use.
  if (pblock->GetTexmap(s.map, 0)) k = pblock->GetInt(s.on, GetCOREInterface()->GetTime()) ? 2 : 1;
  b->SetText(KUtils::externShortcutTexts[k]);
  // Each GetICustButton must be paired with a release; the early return above holds no button.
  ReleaseICustButton(b);
}

void PaintMaterial::setupProxies(MapID map) {
  if (!pblock) return;
  SubTexSlot* s = slots();
  for (int i = 0; i < slotCount(); i++) {
    if (s[i].proxy < 0 || s[i].proxyRollout != map) continue;
    refreshProxy(i);
    IParamMap2* m = pblock->GetMap(map);
    HWND item = m ? GetDlgItem(m->GetHWnd(), s[i].proxyControl) : nullptr;
    if (ICustButton* b = item ? GetICustButton(item) : nullptr) {
      // Makes this material the drag-and-drop manager of the button, so maps can be dropped on it.
      b->SetDADMgr(this);
      ReleaseICustButton(b);
    }
  }
}

// Checks neither the slot index nor the parameter block, so the caller must ensure both are valid.
void PaintMaterial::dropIntoSlot(int slot, Texmap* map) {
  pblock->SetValue(slots()[slot].map, 0, map);
  if (mapsOpen(4)) pblock->GetMap(4)->Invalidate(slots()[slot].map, 0);
}

INT_PTR PaintDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  // The dialog procedure holds no material pointer; it finds the material as the owner of the
  // map's parameter block.
  if (auto* m = pb ? dynamic_cast<PaintMaterial*>(pb->GetOwner()) : nullptr) m->setupProxies(map->GetMapID());
  return TRUE;
}

PaintParamDlg::PaintParamDlg(ReferenceTarget* mtl, HWND hwMtlEdit, IMtlParams* imp, const MCHAR* caption,
                             const Rollout* rollouts, int count)
    : SkelMtlParamDlg(nullptr, hwMtlEdit, imp, caption) {
  thing = mtl;
  IParamBlock2* pb = mtl ? mtl->GetParamBlock(0) : nullptr;
  if (!pb) return;
  for (int i = 0; i < count; i++) {
    DLGTEMPLATE* tmpl = KUtils::Pb2TemplateGenerator::GenerateTemplate(rollouts[i].map, pb, caption, kRolloutWidth);
    if (!tmpl) continue;
    IParamMap2* m = CreateMParamMap2(rollouts[i].map, pb, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr,
                                     nullptr, tmpl, rollouts[i].title, 0, rollouts[i].proc, nullptr, 4000);
    // The template is released only after the parameter map has been created from it, and also
    // when that creation returned null.
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
    if (m) maps.push_back(m);
  }
}

// ---- cache

void PaintMaterial::readFlakeMapParams(TimeValue t, Interval& ivalid) {
  // Kept apart from validity so that an ordinary parameter change does not cost a new flake map.
  // If density is animated, for example, its interval is short, and leaving it clears
  // flakeMapBuilt.
  if (!flakeMapValid.InInterval(t)) {
    flakeMapValid = FOREVER;
    FlakeParams& f = flakeCache();
    pblock->GetValue(kFlakeDensity, t, f.density, flakeMapValid);
    pblock->GetValue(kFlakeSize, t, f.size, flakeMapValid);
    pblock->GetValue(kFlakeMapSize, t, f.mapSize, flakeMapValid);
    pblock->GetValue(kFlakeFiltering, t, f.filtering, flakeMapValid);
    pblock->GetValue(kFlakeSeed, t, f.seed, flakeMapValid);
    flakeMapBuilt = false;
  }
  // Runs even when nothing was reread, so the material's cache never outlasts the flake values.
  ivalid &= flakeMapValid;
}

void PaintMaterial::readSlots(TimeValue t, Interval& ivalid) {
  SlotCache& c = slotCache();
  SubTexSlot* s = slots();
  for (int i = 0; i < slotCount(); i++) {
    // Cleared first so that a slot that is off, or has no map, ends up null; render code then
    // needs to test only the pointer.
    c.slotTexmap[i] = nullptr;
    int on = 0;
    pblock->GetValue(s[i].on, t, on, ivalid);
    c.slotOn[i] = on ? 1 : 0;
    if (i == envSlot() || s[i].multiplier < 0) {
      c.slotMultiplier[i] = 1.0f;
    } else {
      float m = 100.0f;
      pblock->GetValue(s[i].multiplier, t, m, ivalid);
      // A multiplier of practically zero counts as off, so the map is neither fetched nor updated.
      // A value of 30 is kept as 0.3.
      if (std::fabs(m) < 1e-6f) c.slotOn[i] = 0;
      c.slotMultiplier[i] = m * 0.01f;
    }
    if (c.slotOn[i]) {
      c.slotTexmap[i] = pblock->GetTexmap(s[i].map, 0);
      // Updating the map also narrows the interval, so an animated map makes the material refresh
      // along with it.
      if (c.slotTexmap[i]) c.slotTexmap[i]->Update(t, ivalid);
    }
  }
}

// ---- render side

KUtils::AColor PaintMaterial::evalColor(const KUtils::KaloContext& rc) {
  Texmap* m = slotCache().slotTexmap[envSlot()];
  // With no environment map in use the result is black with zero alpha.
  if (!m) return KUtils::AColor(0.0f, 0.0f, 0.0f, 0.0f);
  KUtils::KaloInterface& ki = const_cast<KUtils::KaloContext&>(rc).getInterface();
  const AColor c = m->EvalColor(ki);
  return KUtils::AColor(c.r, c.g, c.b, c.a);
}

namespace {
KUtils::ProgressCallback* logOf(KUtils::KaloCore* core) {
  KUtils::ProgressCallback* cb = core ? core->getProgressCallback() : nullptr;
  // Falls back to the global callback when the core is null or has none.
  return cb ? cb : KUtils::getKaloProgressCallback();
}
}  // namespace

void PaintMaterial::frameBegin(TimeValue, KUtils::KaloCore* core) {
  if (flakeMapBuilt) return;
  // Set before the build, so a failed build is not retried, nor its warning repeated, each frame;
  // rereading the flake parameters or Reset clears it.
  flakeMapBuilt = true;
  const FlakeParams& f = flakeCache();
  // The build takes these points as input, so they must be filled for the current density first.
  poisson.fill(f.density);
  const bool built = flakes.build(f.size, poisson, core ? core->getThreadManager() : nullptr, f.mapSize, f.filtering,
                                  std::uint32_t(f.seed));
  // Stays true after one success, even if a later build fails.
  everBuilt = everBuilt || built;
  if (!built)
    if (KUtils::ProgressCallback* cb = logOf(core))
      cb->warning("Flake map for material \"%s\" is not built: %s\n", GetName().ToUTF8().c_str(), flakes.why().c_str());
}

std::int64_t PaintMaterial::reportedMapsMemory() const { return everBuilt ? flakes.mapsMemory() : 0; }

void PaintMaterial::frameEnd(KUtils::KaloCore* core) {
  KUtils::ProgressCallback* cb = core ? core->getProgressCallback() : nullptr;
  if (!cb) return;
  // Shifting by 20 divides by 1,048,576 and drops the remainder, so 3,500,000 bytes print as 3 MB.
  cb->info("Flake maps for material \"%s\" take %u MB, memory used for building the maps is %u MB",
           GetName().ToUTF8().c_str(), unsigned(reportedMapsMemory() >> 20), unsigned(flakes.buildMemory() >> 20));
}

}  // namespace KaloCarPaint
