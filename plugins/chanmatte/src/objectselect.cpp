/*
 * Writes the shaded colour of samples picked by object or material id into a render channel of
 * their own. registerChannel sets up the channels and hooks the element into shading, setFrame
 * copies the selection settings, and afterShade then tests each sample and writes its colour. In
 * mode 1 a white filter channel and a coverage channel go with the colour. The channel callbacks
 * later weight and sum the samples, and the colour's storePixel divides by the coverage, so
 * alphaIndex ties the two together. Save and Load keep a flag that tells whether the stored colour
 * mapping setting counts.
 */
#include <algorithm>
#include <cstring>

#include "chanmatte.h"
#include "hostentry/classdesc.h"
#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/fragment.h"
#include "kalo/ids.h"
#include "kalo/surfaceproperties.h"
#include "max/params/iparamm2.h"

namespace KaloChanMatte {

namespace {

KaloHostEntry::SkeletonClassDesc<KaloObjectSelectElement> theDesc;

void declare(ParamBlockDesc2& d) {
  KaloElements::declareCommonParams(d);
  // Ten ids in a row, n to n + 9, are all used below, so another control needs a larger number
  // here.
  const int n = KaloElements::takeControlIds(10);
  d.param<TYPE_BOOL>(KaloElements::kColorMapping, u"color_mapping", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n});
  d.param<TYPE_FLOAT>(KaloElements::kMultiplier, u"multiplier", P_ANIMATABLE, 0)
      .def(1.0f)
      .range(-1e9f, 1e9f)
      .ui(TYPE_SPINNER, {n + 1, n + 2})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_INT>(kMode, u"mode", 0, 0).def(0).range(0, 1).ui(TYPE_INTLISTBOX, {n + 3});
  d.param<TYPE_INT>(kObjectId, u"object_id", 0, 0)
      .def(1)
      .range(0, 65535)
      .ui(TYPE_SPINNER, {n + 4, n + 5})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_BOOL>(kUseMaterialId, u"use_material_id", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 6});
  d.param<TYPE_BOOL>(kInvertSelection, u"invert_selection", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 7});
  d.param<TYPE_BOOL>(kConsiderForAntialiasing, u"consider_for_antialiasing", 0, 0)
      .def(FALSE)
      .ui(TYPE_SINGLECHEKBOX, {n + 8});
  d.param<TYPE_BOOL>(kAffectMatteObjects, u"affect_matte_objects", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n + 9});
}

// Must stay below theDesc: statics in one file are constructed in order, and the block is given
// its address.
ParamBlockDesc2 theBlock(0, u"KaloObjectSelect parameters", 0, &theDesc, P_AUTO_CONSTRUCT, 0, declare);

// Reduces a weight per component to one factor. Colour and coverage in mode 1 must share it, or
// dividing one by the other would shift the hue.
float meanOf(const float w[3]) { return (w[0] + w[1] + w[2]) * 0.33333334f; }

void load3(const void* p, float v[3]) { std::memcpy(v, p, 12); }
void store3(void* p, const float v[3]) { std::memcpy(p, v, 12); }

// The index alone is not enough, as it may come from another registry. It is reused only if that
// slot holds this same callback.
int registerIn(KUtils::KaloRenderChannelRegistry* registry, KUtils::RegionChannelCallback* cb, int known) {
  // Registered again for a later render of the same renderer: the channel
  // keeps its place rather than standing in the list twice.
  if (known >= 0 && registry->getChannel(known) == cb) return known;
  return registry->registerChannel(cb);
}

}  // namespace

ClassDesc2* objectSelectClassDesc() { return &theDesc; }

bool isMatteSample(const KUtils::KaloContext& rc, bool resultFlag) {
  if (rc.surfaceProperties && rc.surfaceProperties->matte) return true;
  return resultFlag && (rc.result.matte & 8) != 0;
}

// A sample without an instance gets id 0, which afterShade never counts as a match, though an
// inverted selection still takes it. Material ids are returned without looking at the instance.
int selectionId(const KUtils::KaloContext& rc, bool materialId) {
  if (materialId) return rc.mtlId;
  return rc.instance ? rc.gbufferId : 0;
}

// ---- the channels

void ObjSelectChannelCallback::setValue(void* data, const void* value) { std::memcpy(data, value, 12); }

// Without an alpha channel each component keeps its own weight and mode is ignored: weights (1,
// 0.5, 0) add all of red, half of green and no blue. With one, the same weights add 0.5 of every
// component, and mode 1 replaces the destination unweighted.
void ObjSelectChannelCallback::accumulate(void* destination, const void* source, const float weight[3], int, int mode) {
  float d[3], s[3];
  load3(destination, d);
  load3(source, s);
  if (alphaIndex < 0) {
    for (int k = 0; k < 3; ++k) d[k] += s[k] * weight[k];
  } else if (mode == 1) {
    std::memcpy(d, s, sizeof d);
  } else {
    const float m = meanOf(weight);
    for (int k = 0; k < 3; ++k) d[k] += s[k] * m;
  }
  store3(destination, d);
}

// Has to mirror accumulate: what mode 1 copied unweighted is left unscaled here too.
void ObjSelectChannelCallback::scale(void* data, const float weight[3], int mode) {
  float d[3];
  load3(data, d);
  if (alphaIndex < 0) {
    for (int k = 0; k < 3; ++k) d[k] *= weight[k];
  } else if (mode != 1) {
    const float m = meanOf(weight);
    for (float& c : d) c *= m;
  }
  store3(data, d);
}

void ObjSelectChannelCallback::applyColorMapping(void* data, KUtils::Fragment*, KUtils::ColorMapper* mapper, int,
                                                 double x, void* context) {
  if (!colorMapping || !mapper || !data) return;
  float in[3], out[3];
  load3(data, in);
  mapper->map(out, in, x, context, 0);
  store3(data, out);
}

void ObjSelectChannelCallback::storePixel(int, int, void* pixel, KUtils::Fragment*, KUtils::Fragment* sum, float,
                                          int channelIndex) {
  if (!pixel || !sum) return;
  // Black is the result if the fragment holds no value at this index.
  float v[3] = {0.0f, 0.0f, 0.0f};
  sum->getValueByIndex(channelIndex, v);
  if (alphaIndex >= 0) {
    // The selected samples' own average: the sum over the coverage.
    float a = 0.0f;
    sum->getValueByIndex(alphaIndex, &a);
    // Colours 0.8 and 0.4 with weights 0.5 and 0.25 sum to 0.5; over the coverage 0.75 that gives
    // 0.667. Zero coverage skips the division, so an unreached pixel stays black instead of
    // becoming NaN.
    if (a != 0.0f)
      for (float& c : v) c /= a;
  }
  store3(pixel, v);
}

void ObjSelectChannelCallback::getAlphaColor(float out[3], const void* data) const {
  if (considerForAntialiasing && data)
    load3(data, out);
  else
    out[0] = out[1] = out[2] = 0.0f;
}

ObjSelectAlphaChannelCallback::ObjSelectAlphaChannelCallback()
    : ChannelCallbackBase(KUtils::kChannelTypeFloat, KaloElements::kColorElementAlias, "Alpha element", 4) {}

void ObjSelectAlphaChannelCallback::initData(void* data, int) { std::memset(data, 0, sizeof(float)); }

// Takes only the first float, so a white of three floats can be passed as the value.
void ObjSelectAlphaChannelCallback::setValue(void* data, const void* value) { std::memcpy(data, value, sizeof(float)); }

void ObjSelectAlphaChannelCallback::accumulate(void* destination, const void* source, const float weight[3], int,
                                               int mode) {
  float d, s;
  std::memcpy(&d, destination, sizeof d);
  std::memcpy(&s, source, sizeof s);
  d = mode == 1 ? s : d + s * meanOf(weight);
  std::memcpy(destination, &d, sizeof d);
}

void ObjSelectAlphaChannelCallback::scale(void* data, const float weight[3], int mode) {
  if (mode == 1) return;
  float d;
  std::memcpy(&d, data, sizeof d);
  d *= meanOf(weight);
  std::memcpy(data, &d, sizeof d);
}

// Stores the coverage itself, undivided; the colour channel has already been divided by it.
void ObjSelectAlphaChannelCallback::storePixel(int, int, void* pixel, KUtils::Fragment*, KUtils::Fragment* sum, float,
                                               int channelIndex) {
  if (!pixel || !sum) return;
  float a = 0.0f;
  sum->getValueByIndex(channelIndex, &a);
  std::memcpy(pixel, &a, sizeof a);
}

void ObjSelectAlphaChannelCallback::getAlphaColor(float out[3], const void* data) const {
  float a = 0.0f;
  if (considerForAntialiasing && data) std::memcpy(&a, data, sizeof a);
  out[0] = out[1] = out[2] = a;
}

// ---- the element

KaloObjectSelectElement::KaloObjectSelectElement()
    : KaloRenderElement(&theDesc, &theBlock, u"KaloObjectSelect parameters") {}

int KaloObjectSelectElement::registerChannel(KUtils::KaloRenderChannelRegistry* registry, int) {
  if (!registry || !pblock) return -1;
  mode = pblock->GetInt(kMode, 0);
  considerForAntialiasing = pblock->GetInt(kConsiderForAntialiasing, 0);
  // The parameter counts only once the flag is 1, which proc sees to after a load.
  const int mapping = colorMappingValid == 1 ? (pblock->GetInt(KaloElements::kColorMapping, 0) != 0) : 0;
  const MCHAR* n = ElementName();
  const std::string name = n ? MSTR(n).ToUTF8() : std::string();
  mainChannel.name = name;
  mainChannel.colorMapping = mapping != 0;
  mainIndex = registerIn(registry, &mainChannel, mainIndex);
  if (mode == 1) {
    filterChannel.name = name + "_filter";
    filterChannel.colorMapping = false;
    alphaChannel.name = name + "_alpha";
    alphaChannel.considerForAntialiasing = considerForAntialiasing;
    filterIndex = registerIn(registry, &filterChannel, filterIndex);
    alphaIndex = registerIn(registry, &alphaChannel, alphaIndex);
    // Only known after the alpha channel is registered. From here on the main channel sums by mean
    // weight and divides in storePixel.
    mainChannel.alphaIndex = alphaIndex;
  } else {
    // Forgetting the indexes stops afterShade from writing these channels and puts the main
    // channel back to plain weighted sums.
    filterIndex = alphaIndex = -1;
    mainChannel.alphaIndex = -1;
  }
  mainChannel.considerForAntialiasing = considerForAntialiasing;
  markRegistered();
  // Hooked after the indexes are set, since afterShade depends on them.
  hook.hook(KaloElements::sequenceOf(registry), this, this);
  return mainIndex;
}

void KaloObjectSelectElement::readSettings() {
  KaloRenderElement::readSettings();
  // A later render of the same renderer: the element takes part again.
  if (!hook.isOn() && mainIndex >= 0) {
    hook.again(this, this);
    if (hook.isOn()) markRegistered();
  }
}

// The channel indexes are not cleared here: registerIn and readSettings use them when the next
// render begins.
int KaloObjectSelectElement::unregister() {
  hook.unhook(this, this);
  return KaloRenderElement::unregister();
}

// Copies the values once so that afterShade need not query the parameter block for every sample.
// The mode is not among them; it is fixed in registerChannel along with the channels.
void KaloObjectSelectElement::setFrame(const KUtils::KaloFrameData& frame) {
  KaloRenderElement::setFrame(frame);
  if (!pblock) return;
  objectId = pblock->GetInt(kObjectId, 0);
  useMaterialId = pblock->GetInt(kUseMaterialId, 0);
  affectMatteObjects = pblock->GetInt(kAffectMatteObjects, 0);
  invertSelection = pblock->GetInt(kInvertSelection, 0);
}

void KaloObjectSelectElement::afterShade(KUtils::KaloContext& rc) {
  KUtils::Fragment* f = rc.channels ? rc.channels->fragment() : nullptr;
  if (!f || mainIndex < 0) return;
  // Comes before the id test, so inverting the selection cannot bring matte samples back in.
  if (!affectMatteObjects && isMatteSample(rc, true)) return;
  const int id = selectionId(rc, useMaterialId != 0);
  const bool match = objectId != 0 && id == objectId;
  // Leaves when match and inversion agree: a match while inverted, or a miss while not. With
  // objectId 0 nothing matches, so the plain selection is empty and the inverted one takes every
  // sample.
  if (match == (invertSelection != 0)) return;
  const float c[3] = {rc.result.color.r, rc.result.color.g, rc.result.color.b};
  f->setValueByIndex(mainIndex, c);
  if (mode == 1) {
    const float one[3] = {1.0f, 1.0f, 1.0f};
    if (filterIndex >= 0) f->setValueByIndex(filterIndex, one);
    if (alphaIndex >= 0) f->setValueByIndex(alphaIndex, one);
  }
}

void KaloObjectSelectElement::shade(KUtils::KaloContext& rc) {
  hook.shadeBefore(rc);
  afterShade(rc);
}

IOResult KaloObjectSelectElement::Save(ISave* isave) {
  // The base data gets a chunk of its own, by which Load tells this layout from one without the
  // flag.
  isave->BeginChunk(kChunkSpecialFX);
  KaloRenderElement::Save(isave);
  isave->EndChunk();
  isave->BeginChunk(kChunkColorMappingValid);
  ULONG written = 0;
  isave->Write(&colorMappingValid, 4, &written);
  isave->EndChunk();
  return IO_OK;
}

IOResult KaloObjectSelectElement::Load(ILoad* iload) {
  // Cleared first, so that a scene without the flag chunk, or with a short read of it, reaches
  // proc as 0.
  colorMappingValid = 0;
  // Registered ahead of the early return below, because proc must run for both layouts.
  iload->RegisterPostLoadCallback(this);
  if (iload->PeekNextChunkID() != kChunkSpecialFX) return KaloRenderElement::Load(iload);
  IOResult res = IO_OK;
  while ((res = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == kChunkSpecialFX) {
      KaloRenderElement::Load(iload);
    } else if (iload->CurChunkID() == kChunkColorMappingValid) {
      int flag = 0;
      ULONG read = 0;
      if (iload->Read(&flag, 4, &read) == IO_OK && read == 4) colorMappingValid = flag;
    }
    res = iload->CloseChunk();
    if (res != IO_OK) return res;
  }
  // IO_END only means the chunks ran out, which is the normal way out of the loop.
  return res == IO_END ? IO_OK : res;
}

void KaloObjectSelectElement::proc(ILoad*) {
  // Scenes from before the flag showed this element without colour mapping.
  if (colorMappingValid == 0 && pblock) pblock->SetValue(KaloElements::kColorMapping, 0, FALSE);
  // From now on the parameter decides, so colour mapping can be switched on again and the next
  // save writes the flag as 1.
  colorMappingValid = 1;
}

}  // namespace KaloChanMatte
