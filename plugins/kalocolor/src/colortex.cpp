/*
 * Computes a constant texture colour from the main parameter block and keeps it in cached, with
 * ivalid as the time span over which it holds. A change message from either block empties ivalid,
 * the next Update rebuilds the colour, and EvalColor hands it out, so Update has to run before
 * shading. The viewport takes a separate path that reads the block directly and leaves out the
 * colour gamma. The swatch gamma lives in two globals shared by all instances, which affect the
 * rollout's display and not the shaded colour, and which Save and Load carry in their own chunk.
 */
#include "colortex.h"

#include <cmath>
#include <string>

#include "kutils/spectrum.h"
#include "materialscaffold/dlgprocs.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/params/iparamm2.h"
#include "max/render/gamma.h"
#include "max/shading/viewportshading.h"

namespace KaloColorTex {

// These starting values match the defaults of the gamma block and those Load falls back to; keep
// the three in step.
int gammaModeGlobal = 0;
float gammaValueGlobal = 2.2f;

namespace {

// The pointer was registered as a ReferenceTarget*, so it must be cast back to that type before
// going down to KaloColor; a direct cast from void* could give a wrong address under multiple
// inheritance. Only temperature mode reacts.
void refreshCallback(void* param, NotifyInfo*) {
  auto* tex = static_cast<KaloColor*>(static_cast<ReferenceTarget*>(param));
  IParamBlock2* pb = tex->GetReference(0) ? static_cast<IParamBlock2*>(tex->GetReference(0)) : nullptr;
  if (!pb) return;
  const TimeValue t = GetCOREInterface()->GetTime();
  // Writing the same mode again is a change of the block: the cached colour
  // is rebuilt and the rollouts follow.
  if (pb->GetInt(kColorMode, t) == 1) pb->SetValue(kColorMode, t, 1);
}

}  // namespace

// The descriptor builds both blocks and puts them in references 0 and 1. The empty interval makes
// the first Update compute the colour.
KaloColor::KaloColor() {
  colorClassDesc()->MakeAutoParamBlocks(this);
  SetMtlFlag(0x40000000);
  ivalid.SetEmpty();
  RegisterNotification(refreshCallback, static_cast<ReferenceTarget*>(this), kNotifyColourRefresh);
}

// Unregistering takes the same callback, pointer and code as the registration, and comes first so
// that no notification reaches a half-destroyed texture. The references are dropped here, while
// virtual calls still reach this class's SetReference.
KaloColor::~KaloColor() {
  UnRegisterNotification(refreshCallback, static_cast<ReferenceTarget*>(this), kNotifyColourRefresh);
  if (shaderManager) {
    auto* creator = static_cast<MaxSDK::Graphics::IShaderManagerCreator*>(
        GetCOREInterface(MaxSDK::Graphics::ISHADER_MANAGER_CREATOR_INTERFACE_ID));
    if (creator) creator->DeleteShaderManager(static_cast<MaxSDK::Graphics::IShaderManager*>(shaderManager));
    shaderManager = nullptr;
  }
  DeleteAllRefs();
}

RefTargetHandle KaloColor::GetReference(int i) {
  if (i == 0) return pblock;
  if (i == 1) return gammaBlock;
  return nullptr;
}

// A target of another type is stored as null by the dynamic_cast, which is why other methods test
// the blocks before use.
void KaloColor::SetReference(int i, RefTargetHandle t) {
  if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
  if (i == 1) gammaBlock = dynamic_cast<IParamBlock2*>(t);
}

MSTR KaloColor::SubAnimName(int i) {
  if (i < 0 || i > 1) return MSTR(u"???");
  IParamBlock2* b = i == 0 ? pblock : gammaBlock;
  return MSTR(b && b->ID() != 0 ? u"Gamma correction" : u"Parameters");
}

int KaloColor::NumParamBlocks() { return (pblock ? 1 : 0) + (gammaBlock ? 1 : 0); }

// Goes with NumParamBlocks: if only the gamma block exists the count is 1, and index 0 must return
// that block.
IParamBlock2* KaloColor::GetParamBlock(int i) {
  if (i == 0) return pblock ? pblock : gammaBlock;
  if (i == 1) return gammaBlock;
  return nullptr;
}

IParamBlock2* KaloColor::GetParamBlockByID(BlockID id) { return blockByID(id); }

IParamBlock2* KaloColor::blockByID(BlockID id) {
  if (pblock && pblock->ID() == id) return pblock;
  if (gammaBlock && gammaBlock->ID() == id) return gammaBlock;
  return nullptr;
}

// The constructor has already given the copy fresh blocks; ReplaceReference swaps them for clones
// made through remap, so that references shared within the cloned set stay shared.
RefTargetHandle KaloColor::Clone(RemapDir& remap) {
  auto* c = new KaloColor();
  c->ReplaceReference(0, remap.CloneRef(pblock));
  c->ReplaceReference(1, remap.CloneRef(gammaBlock));
  c->ivalid.SetEmpty();
  BaseClone(this, c, remap);
  return c;
}

void KaloColor::Reset() { resetFrom(*colorClassDesc()); }

Color KaloColor::temperatureColor(float kelvin) {
  // The current renderer may answer its own colour-temperature mode; the
  // suite's renderer answers none, so the balanced mode 1 applies.
  const int flag = 1;
  const KUtils::Color c = KUtils::blackbodyToRGB(kelvin, flag);
  // Picks the largest of the three components. For example (0.5, 0.8, 0.4) gives m = 0.8 and the
  // result (0.625, 1, 0.5).
  const float m = c.r > c.g ? std::fmax(c.r, c.b) : std::fmax(c.g, c.b);
  return Color(c.r / m, c.g / m, c.b / m);
}

void KaloColor::Update(TimeValue t, Interval& valid) {
  if (ivalid.InInterval(t)) {
    valid &= ivalid;
    return;
  }
  // Starts at the widest span, and each GetValue below narrows it to the time its parameter stays
  // constant. An unanimated texture thus keeps FOREVER and is computed once until something
  // changes.
  ivalid = FOREVER;
  IParamBlock2* pb = blockByID(0);
  if (!pb) {
    cached = AColor(0.5f, 0.5f, 0.5f, 1.0f);
    valid &= ivalid;
    return;
  }
  pb->GetValue(kColorMode, t, colorMode, ivalid);
  if (colorMode == 0) {
    pb->GetValue(kRed, t, cached.r, ivalid);
    pb->GetValue(kGreen, t, cached.g, ivalid);
    pb->GetValue(kBlue, t, cached.b, ivalid);
  } else {
    pb->GetValue(kTemperature, t, temperature, ivalid);
    const Color c = temperatureColor(temperature);
    cached = AColor(c.r, c.g, c.b, 1.0f);
  }
  // Alpha is read in both modes and replaces the 1 set by the temperature branch. Neither the
  // multiplier nor the gamma touches it.
  pb->GetValue(kAlpha, t, cached.a, ivalid);
  float mult = 1.0f;
  pb->GetValue(kRgbMultiplier, t, mult, ivalid);
  cached.r *= mult;
  cached.g *= mult;
  cached.b *= mult;
  // The colour gamma is read at time 0 and does not narrow the interval.
  Interval scratch = FOREVER;
  // The gamma must follow the multiplier: red 0.5 with multiplier 0.5 and gamma 2 gives 0.25^2 =
  // 0.0625, while the other order would give 0.125.
  float gamma = 1.0f;
  pb->GetValue(kColorGamma, 0, gamma, scratch);
  cached.r = std::pow(cached.r, gamma);
  cached.g = std::pow(cached.g, gamma);
  cached.b = std::pow(cached.b, gamma);
  valid &= ivalid;
}

// Update refreshes cached, but the result is read from the block again because cached already has
// the colour gamma in it.
AColor KaloColor::viewportColor(TimeValue t) {
  Interval forever = FOREVER;
  Update(t, forever);
  IParamBlock2* pb = blockByID(0);
  if (!pb) return AColor(0.5f, 0.5f, 0.5f, 1.0f);
  AColor c;
  if (pb->GetInt(kColorMode, t) != 0) {
    const Color k = temperatureColor(pb->GetFloat(kTemperature, t));
    c = AColor(k.r, k.g, k.b, 1.0f);
  } else {
    c = AColor(pb->GetFloat(kRed, t), pb->GetFloat(kGreen, t), pb->GetFloat(kBlue, t), pb->GetFloat(kAlpha, t));
  }
  const float m = pb->GetFloat(kRgbMultiplier, t);
  c.r *= m;
  c.g *= m;
  c.b *= m;
  c.a = pb->GetFloat(kAlpha, t);
  return c;
}

MSTR KaloColor::shaderPath() {
  const MCHAR* dir = GetCOREInterface()->GetDir(20);
  std::u16string p = dir ? dir : u"";
  if (p.size() > 511) p.resize(511);
  p += u"/NVIDIA/shaders_3rdparty/metaSL/XMSL/kalocolor.xmsl";
  if (p.size() > 511) p.resize(511);
  return MSTR(p);
}

// If the host offers no creator the result is null and the next request tries again. A manager
// made here is kept until the destructor gives it back to the creator.
BaseInterface* KaloColor::GetInterface(Interface_ID id) {
  if (id == MaxSDK::Graphics::ISHADER_MANAGER_INTERFACE_ID) {
    if (!shaderManager) {
      auto* creator = static_cast<MaxSDK::Graphics::IShaderManagerCreator*>(
          GetCOREInterface(MaxSDK::Graphics::ISHADER_MANAGER_CREATOR_INTERFACE_ID));
      if (creator) {
        const MSTR path = shaderPath();
        shaderManager = creator->CreateShaderManager(0, u"KaloColor", path.data(), this);
      }
    }
    return shaderManager;
  }
  return MapBase::GetInterface(id);
}

// Anything but this exact name and type is refused with value untouched; on success value must
// have room for four floats.
bool KaloColor::GetParameterValue(TimeValue t, const char* name, void* value, int type) {
  if (!name || std::string(name) != "color" || type != 4 || !value) return false;
  const AColor c = viewportColor(t);
  float* out = static_cast<float*>(value);
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
  return true;
}

// The block's accessor answers these reads from the globals. Mode 2 gives 1 while the host's gamma
// is enabled and the display gamma otherwise; mode 0 and unlisted modes give 1.
float KaloColor::swatchGamma(TimeValue t) {
  IParamBlock2* g = blockByID(1);
  if (!g) return 1.0f;
  switch (g->GetInt(kGammaCorrection, t)) {
    case 1: return g->GetFloat(kGammaValue, t);
    case 2: return gammaMgr.IsEnabled() ? 1.0f : gammaMgr.GetDisplayGamma();
    default: return 1.0f;
  }
}

// Without a parameter map there are no controls to switch, so it returns early.
void KaloColor::updateControls() {
  if (!pblock) return;
  IParamMap2* map = pblock->GetMap();
  if (!map) return;
  const BOOL colourMode = pblock->GetInt(kColorMode, 0) == 0;
  for (ParamID id : {kRed, kBlue, kGreen, kColor}) map->Enable(id, colourMode);
  map->Enable(kTemperature, !colourMode);
}

RefResult KaloColor::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // Emptied before the target is looked at, so a change from any reference forces a rebuild.
  ivalid.SetEmpty();
  if (target != pblock && target != gammaBlock) return REF_SUCCEED;
  auto* block = static_cast<IParamBlock2*>(target);
  const ParamID id = block->LastNotifyParamID();
  IParamBlock2* main = blockByID(0);
  if (main && main->GetDesc()) main->GetDesc()->InvalidateUI(id);
  IParamMap2* map = block->GetMap();
  if (block->ID() == 0) {
    // Relies on red, green and blue having the ids 0 to 2, below all other parameters.
    if (id <= kBlue) {
      if (map) map->Invalidate(kColor);
    } else if (id == kColor) {
      if (map) {
        map->Invalidate(kRed);
        map->Invalidate(kGreen);
        map->Invalidate(kBlue);
      }
    } else if (id == kTemperature) {
      // Temperature mode keeps red, green and blue at the temperature's
      // colour, so that going back to colour mode keeps what was shown.
      const Color c = temperatureColor(block->GetFloat(kTemperature, 0));
      if (block->GetInt(kColorMode, 0) == 1) {
        // Each write sends a change message that enters this method again with a colour id. That
        // branch only invalidates the swatch, so it does not loop.
        block->SetValue(kRed, 0, c.r);
        block->SetValue(kGreen, 0, c.g);
        block->SetValue(kBlue, 0, c.b);
      }
      if (map) map->Invalidate(kColor);
    } else if (id == kColorMode) {
      if (map) {
        for (ParamID p : {kColor, kRed, kGreen, kBlue}) map->Invalidate(p);
      }
      updateControls();
    }
  } else if (block->ID() == 1) {
    // The swatch sits in the main block's rollout, so a change of gamma has to redraw it there.
    if (main && main->GetMap()) main->GetMap()->Invalidate(kColor);
    if (map) map->Invalidate(id);
  }
  return REF_SUCCEED;
}

ParamDlg* KaloColor::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloColor Parameters");
}

IOResult KaloColor::Save(ISave* isave) {
  isave->BeginChunk(0x4000);
  MtlBase::Save(isave);
  isave->EndChunk();
  isave->BeginChunk(kChunkGamma);
  ULONG nb = 0;
  isave->Write(&gammaModeGlobal, 4, &nb);
  isave->Write(&gammaValueGlobal, 4, &nb);
  isave->EndChunk();
  return IO_OK;
}

// Reads chunks in whatever order they come and passes over unknown ids. Running out of chunks is
// the normal end and becomes IO_OK; another failure of OpenChunk is returned as it is.
IOResult KaloColor::Load(ILoad* iload) {
  ivalid.SetEmpty();
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    if (iload->CurChunkID() == 0x4000) {
      c = MtlBase::Load(iload);
    } else if (iload->CurChunkID() == kChunkGamma) {
      // Resetting first means a chunk that is cut short leaves the defaults, not the settings of
      // an earlier scene. As the globals are shared, the texture loaded last decides for all.
      gammaModeGlobal = 0;
      gammaValueGlobal = 2.2f;
      int mode = 0;
      float value = 0.0f;
      ULONG nb = 0;
      if (iload->Read(&mode, 4, &nb) == IO_OK && nb == 4) gammaModeGlobal = mode;
      nb = 0;
      c = iload->Read(&value, 4, &nb);
      if (c == IO_OK && nb == 4) gammaValueGlobal = value;
    }
    // The chunk is closed before an error is returned, so opens and closes stay paired.
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  return r == IO_END ? IO_OK : r;
}

// Returns what the last Update left in cached and reads no parameters, so the shading point does
// not alter the colour.
AColor KaloColor::EvalColor(ShadeContext& sc) {
  applyGBuffer(sc);
  return cached;
}

}  // namespace KaloColorTex
