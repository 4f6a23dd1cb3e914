// The host side of the hair material: construction, the slots as sub-maps,
// presets and the lock of the secondary highlight to the transmission,
// saving the format version and mending older scenes after loading.
#include "hairmtl.h"

#include <cmath>

#include "glslclosures/hairsamplingtables.h"
#include "hairinfotex.h"
#include "krender/pb2template.h"
#include "materialscaffold/module.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "win32/ui.h"

namespace KaloHair {

KaloHairMtl::KaloHairMtl() {
  // The generated rollouts need the descriptor prepared once per process.
  static const int prepared = KUtils::initPBlockDesc(&hairParamBlockDesc());
  (void)prepared;
  makeParamBlocks();
  // proc alters block values only for versions below 2, so a new material starts beyond its reach.
  version = kCurrentVersion;
}

// The pools are freed here as well as in endPools, which covers a material destroyed while they
// are still filled.
KaloHairMtl::~KaloHairMtl() { bsdfs.freeMem(); }

ClassDesc2* KaloHairMtl::classDesc() { return &hairClassDesc(); }

RefTargetHandle KaloHairMtl::Clone(RemapDir& remap) {
  auto* fresh = new KaloHairMtl();
  cloneBaseInto(*fresh, remap);
  return fresh;
}

// Index 0 is the block and the slots follow shifted by one: index 3 is slot 2, the opacity.
// Numbers outside the slots end as null in GetSubTexmap.
Animatable* KaloHairMtl::SubAnim(int i) {
  if (i == 0) return pblock;
  return GetSubTexmap(i - 1);
}

MSTR KaloHairMtl::SubAnimName(int i) {
  if (i == 0) return MSTR(u"Parameters");
  return GetSubTexmapSlotName(i - 1);
}

// Reads the block and not the cache, so a map is returned even while its slot is switched off.
Texmap* KaloHairMtl::GetSubTexmap(int i) {
  if (!pblock || i < 0 || i >= kSlotCount) return nullptr;
  return pblock->GetTexmap(hairMapSlots[i].map, 0);
}

void KaloHairMtl::SetSubTexmap(int i, Texmap* m) {
  if (pblock && i >= 0 && i < kSlotCount) pblock->SetValue(hairMapSlots[i].map, 0, m);
}

MSTR KaloHairMtl::GetSubTexmapSlotName(int i) {
  return MSTR(i >= 0 && i < kSlotCount ? hairMapSlots[i].slotName : u"???");
}

ULONG KaloHairMtl::LocalRequirements(int) {
  // This option is asked first and overrules both the opacity colour and its map.
  if (opaqueForShadows) return 0x10000000;
  const float meanOpacity = (opacity.r + opacity.g + opacity.b) / 3.0f;
  const CachedSlot& o = slots[kSlotOpacity];
  // The map comes straight from the block, but the flag and multiplier are those of the last
  // Update, which clears the flag for a multiplier of zero.
  const bool opacityMap =
      o.on && pblock && pblock->GetTexmap(hairMapSlots[kSlotOpacity].map, 0) && std::fabs(o.mult) > 1e-6f;
  if (std::fabs(meanOpacity - 1.0f) > 1e-6f || opacityMap) return MTLREQ_TRANSP;
  return 0x10000000;
}

ULONG KaloHairMtl::Requirements(int subMtlNum) {
  ULONG r = LocalRequirements(subMtlNum);
  // Goes by the cached maps, so a slot that is off or multiplied by zero adds no requirement.
  for (int i = 0; i < kSlotCount; i++)
    if (Texmap* m = slots[i].map) r |= m->Requirements(subMtlNum);
  return r;
}

IOResult KaloHairMtl::Save(ISave* isave) { return saveWithMarker(isave, kVersionChunk, version); }

IOResult KaloHairMtl::Load(ILoad* iload) { return loadWithMarker(iload, kVersionChunk, version); }

void KaloHairMtl::proc(ILoad*) {
  // Before version 1 the overall colour did not multiply; before version 2
  // the secondary highlight was never locked to the transmission.
  if (pblock) {
    // Version 0 gets both changes and version 1 only the second. The version is raised after them,
    // since they depend on the loaded number; the next Save then writes 2 and the changes are not
    // repeated.
    if (version == 0) pblock->SetValue(kOverall, 0, Color(1.0f, 1.0f, 1.0f));
    if (version < 2) pblock->SetValue(kLockToTransmission, 0, FALSE);
  }
  if (version < 2) version = 2;
}

void KaloHairMtl::applyPreset(int index, TimeValue t) {
  // Preset numbers start at 1, so number 1 reads row 0 and number 10 row 9; 0, the list's first
  // entry, changes nothing.
  if (!pblock || index < 1 || index > 10) return;
  const float* v = hairPresets[index - 1].v;
  pblock->SetValue(kDiffuse, t, Color(v[0], v[1], v[2]));
  pblock->SetValue(kDiffuseAmount, t, v[3]);
  pblock->SetValue(kPrimarySpecular, t, Color(v[7], v[8], v[9]));
  pblock->SetValue(kPrimaryAmount, t, v[10]);
  pblock->SetValue(kPrimaryGlossiness, t, v[11]);
  pblock->SetValue(kSecondarySpecular, t, Color(v[12], v[13], v[14]));
  pblock->SetValue(kSecondaryAmount, t, v[15]);
  pblock->SetValue(kSecondaryGlossiness, t, v[16]);
  pblock->SetValue(kTransmission, t, Color(v[17], v[18], v[19]));
  pblock->SetValue(kTransmissionAmount, t, v[20]);
  pblock->SetValue(kTransmissionLength, t, v[21]);
  pblock->SetValue(kTransmissionWidth, t, v[22]);
  pblock->SetValue(kLockToTransmission, t, TRUE);
}

void KaloHairMtl::applyLockRule() {
  // The map is null while rollout 3 is not open, and there is nothing to enable then. Only the
  // controls change state, no value is written, and the secondary glossiness stays editable under
  // the lock.
  IParamMap2* map = pblock ? pblock->GetMap(3) : nullptr;
  if (!map) return;
  const BOOL free = pblock->GetInt(kLockToTransmission) == 0;
  map->Enable(kSecondarySpecular, free);
  map->Enable(kSecondaryAmount, free);
}

void KaloHairMtl::onParamChanged(ParamID id) {
  if (!pblock || id < 0) return;
  // A slot's map or on flag: its shortcut button says so.
  for (int i = 0; i < kSlotCount; i++)
    if (id == hairMapSlots[i].map || id == hairMapSlots[i].on) refreshShortcut(i);
  const TimeValue t = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
  if (id == kPreset) {
    applyPreset(pblock->GetInt(kPreset, t), t);
  } else if (id == kTransmission && pblock->GetInt(kLockToTransmission, t)) {
    // The secondary colour shown is what the lock renders: the squared
    // transmission, divided by the secondary amount that multiplies it.
    Color c = pblock->GetColor(kTransmission, t) * pblock->GetFloat(kTransmissionAmount, t);
    c = Color(c.r * c.r, c.g * c.g, c.b * c.b);
    const float a = pblock->GetFloat(kSecondaryAmount, t);
    // With transmission 0.6, its amount 1 and a secondary amount of 0.5, the square 0.36 becomes
    // 0.72, which times 0.5 is 0.36 again. An amount near zero skips the division and leaves the
    // plain square.
    if (a > 1e-6f) c = Color(c.r / a, c.g / a, c.b / a);
    pblock->SetValue(kSecondarySpecular, t, c);
  } else if (id == kLockToTransmission) {
    applyLockRule();
  }
}

INT_PTR HairMtlDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) {
  // Only the opening of a rollout is handled. It runs for each rollout made with this procedure,
  // so setupShortcuts is told which one and leaves the buttons of the others alone.
  if (msg != WM_INITDIALOG) return FALSE;
  if (auto* m = dynamic_cast<KaloHairMtl*>(mtl)) {
    m->applyLockRule();
    if (map) m->setupShortcuts(map->GetMapID());
  }
  return TRUE;
}

namespace {

// The rollout and the control of a slot's shortcut button, as the block's
// description lays them out.
bool shortcutControl(IParamBlock2* pb, int slot, MapID& map, int& ctrl) {
  if (!pb || slot < 0 || slot >= kSlotCount) return false;
  const ParamDef& d = pb->GetDesc()->GetParamDef(hairMapSlots[slot].shortcut);
  // On failure the outputs stay as they were, so callers use them only after a true result.
  if (d.ui.empty() || d.ui.front().ctrl_ids.empty()) return false;
  map = d.ui.front().map_id;
  ctrl = d.ui.front().ctrl_ids.front();
  return true;
}

// Null when the slot has no control, or when its rollout is closed or has no window yet; callers
// skip the slot in each case.
HWND shortcutWindow(IParamBlock2* pb, int slot) {
  MapID map = 0;
  int ctrl = 0;
  if (!shortcutControl(pb, slot, map, ctrl)) return nullptr;
  IParamMap2* m = pb->GetMap(map);
  return m && m->GetHWnd() ? GetDlgItem(m->GetHWnd(), ctrl) : nullptr;
}

// The rollout that shows the map slots.
constexpr MapID kMapsRollout = 5;

}  // namespace

int KaloHairMtl::slotOfWindow(HWND hwnd) {
  // The test for a null window is needed: shortcutWindow gives null for a closed rollout, and a
  // null hwnd would match the first such slot.
  if (!pblock || !hwnd) return -1;
  for (int i = 0; i < kSlotCount; i++)
    if (shortcutWindow(pblock, i) == hwnd) return i;
  return -1;
}

void KaloHairMtl::refreshShortcut(int slot) {
  HWND item = shortcutWindow(pblock, slot);
  ICustButton* b = item ? GetICustButton(item) : nullptr;
  if (!b) return;
  // State 0 means no map, 1 a map that is switched off, 2 a map in use. The block needs no null
  // test here, because without one shortcutWindow finds no button and the function has already
  // returned.
  int state = 0;
  if (pblock->GetTexmap(hairMapSlots[slot].map, 0))
    state = pblock->GetInt(hairMapSlots[slot].on, GetCOREInterface()->GetTime()) ? 2 : 1;
  b->SetText(KUtils::externShortcutTexts[state]);
  // Pairs with GetICustButton; each path that obtained a button has to release it.
  ReleaseICustButton(b);
}

void KaloHairMtl::setupShortcuts(MapID map) {
  for (int i = 0; i < kSlotCount; i++) {
    MapID at = 0;
    int ctrl = 0;
    if (!shortcutControl(pblock, i, at, ctrl) || at != map) continue;
    refreshShortcut(i);
    HWND item = shortcutWindow(pblock, i);
    if (ICustButton* b = item ? GetICustButton(item) : nullptr) {
      // Makes the material itself the button's drag-and-drop manager, which is how a dropped map
      // gets to dropIntoSlot.
      b->SetDADMgr(this);
      ReleaseICustButton(b);
    }
  }
}

Texmap* KaloHairMtl::slotMap(int slot) { return pblock->GetTexmap(hairMapSlots[slot].map, 0); }

// Expects a valid slot and an existing block, so a -1 from slotOfWindow must not be passed on. The
// value is written first; the maps rollout is redrawn only if it is open.
void KaloHairMtl::dropIntoSlot(int slot, Texmap* map) {
  pblock->SetValue(hairMapSlots[slot].map, 0, map);
  if (IParamMap2* maps = pblock->GetMap(kMapsRollout)) maps->Invalidate(hairMapSlots[slot].map);
}

namespace {

// The eight rollouts in their order on the panel; the last is made rolled
// up and without the material's procedure.
class HairMtlParamDlg : public KaloMaterials::SkelMtlParamDlg {
 public:
  HairMtlParamDlg(KaloHairMtl* mtl, HWND hwMtlEdit, IMtlParams* imp)
      : SkelMtlParamDlg(nullptr, hwMtlEdit, imp, u"KaloHairMtl") {
    thing = mtl;
    // Comes before the loop because creating a rollout sends WM_INITDIALOG to this procedure, and
    // its handler looks the material up. The procedure is one static object, shared by the dialogs
    // of all hair materials.
    hairDlgProc().SetThing(mtl);
    IParamBlock2* pb = mtl->GetParamBlock(0);
    struct Rollout {
      MapID map;
      const MCHAR* title;
    } rollouts[] = {{0, u"General parameters"},
                    {1, u"Diffuse"},
                    {2, u"Primary specular"},
                    {3, u"Secondary specular"},
                    {4, u"Transmission"},
                    {6, u"Options"},
                    {5, u"Maps"},
                    {7, u"Advanced"}};
    // The array's order is the order on the panel, so Options (6) stands above Maps (5); the ids
    // themselves must match those the parameters are declared with.
    for (const Rollout& r : rollouts) {
      DLGTEMPLATE* tmpl = KUtils::Pb2TemplateGenerator::GenerateTemplate(r.map, pb, r.title, kRolloutWidth);
      if (!tmpl) continue;
      const bool advanced = r.map == 7;
      IParamMap2* m =
          CreateMParamMap2(r.map, pb, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, nullptr, tmpl, r.title,
                           advanced ? APPENDROLL_CLOSED : 0, advanced ? nullptr : &hairDlgProc(), nullptr, 4000);
      // The template is needed only while the map is created and is released even if that gave
      // null; a null map is not kept.
      KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
      if (m) maps.push_back(m);
    }
  }
};

}  // namespace

ParamDlg* KaloHairMtl::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  auto* dlg = new HairMtlParamDlg(this, hwMtlEdit, imp);
  // Needed once more after the rollouts exist: during their initialisation the block may not yet
  // know the map of rollout 3, and the rule does nothing without it.
  applyLockRule();
  return dlg;
}

// Resets each slot to its defaults, which also drops the pointers to the maps.
void KaloHairMtl::clearCaches() {
  for (CachedSlot& s : slots) s = CachedSlot();
}

void KaloHairMtl::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    validity = FOREVER;
    for (int i = 0; i < kSlotCount; i++) {
      CachedSlot& s = slots[i];
      // Cleared before anything is read, so a slot that turns out to be off does not keep last
      // time's map.
      s.map = nullptr;
      float percent = 100.0f;
      pblock->GetValue(hairMapSlots[i].on, t, s.on, validity);
      pblock->GetValue(hairMapSlots[i].multiplier, t, percent, validity);
      s.mult = percent * 0.01f;
      // Switches the slot off in the cache only; the flag in the block keeps the user's choice.
      if (std::fabs(percent) < 1e-6f) s.on = 0;
      if (s.on) {
        // The map parameter is read against a throwaway interval, so that read cannot narrow
        // validity; the map's own animation does so through its Update below.
        Interval ignored = FOREVER;
        pblock->GetValue(hairMapSlots[i].map, t, s.map, ignored);
        if (s.map) s.map->Update(t, validity);
      }
    }
    pblock->GetValue(kOverall, t, overall, validity);
    pblock->GetValue(kOpacity, t, opacity, validity);
    pblock->GetValue(kDiffuse, t, diffuse, validity);
    pblock->GetValue(kDiffuseAmount, t, diffuseAmount, validity);
    pblock->GetValue(kPrimarySpecular, t, primary, validity);
    pblock->GetValue(kPrimaryGlossiness, t, primaryGloss, validity);
    pblock->GetValue(kPrimaryAmount, t, primaryAmount, validity);
    pblock->GetValue(kSecondarySpecular, t, secondary, validity);
    pblock->GetValue(kSecondaryGlossiness, t, secondaryGloss, validity);
    pblock->GetValue(kSecondaryAmount, t, secondaryAmount, validity);
    pblock->GetValue(kTransmission, t, transmission, validity);
    pblock->GetValue(kTransmissionLength, t, transmissionLength, validity);
    pblock->GetValue(kTransmissionWidth, t, transmissionWidth, validity);
    pblock->GetValue(kTransmissionAmount, t, transmissionAmount, validity);
    pblock->GetValue(kOpaqueForShadows, t, opaqueForShadows, validity);
    pblock->GetValue(kOpaqueForGI, t, opaqueForGI, validity);
    pblock->GetValue(kSimplifyForGI, t, simplifyForGI, validity);
    pblock->GetValue(kUseCachedGI, t, useCachedGI, validity);
    pblock->GetValue(kLockToTransmission, t, lockToTransmission, validity);
    pblock->GetValue(kLightMultiplier, t, lightMultiplier, validity);
    KUtils::buildHairSamplingTables();
  }
  valid &= validity;
}

}  // namespace KaloHair

// Hands both class descriptors of the library, the material's and the texture's, to the host.
KALO_HOST_LIBRARY(u"KaloHairMtl material", &KaloHair::hairClassDesc(), KaloHair::hairInfoTexClassDesc())
