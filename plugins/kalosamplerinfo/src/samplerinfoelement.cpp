/*
 * Renders the sampler values into a channel of their own. registerChannel claims the channel,
 * hooks into shading and switches on motion blur when occlusion needs it; setFrame then refreshes
 * params for each frame. After a sample is shaded, afterShade evaluates it and writes the result
 * into the sample's fragment. The remaining channel callbacks combine, scale and store those
 * values, choosing size and arithmetic by params.type, so that field must agree with the data
 * already in the channel. unregister undoes the hook.
 */
#include "samplerinfoelement.h"

#include <algorithm>
#include <cstring>

#include "hostentry/classdesc.h"
#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/fragment.h"
#include "kalo/interface.h"
#include "kutils/progress.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"

namespace KaloSamplerInfo {

namespace {

// Defined ahead of theBlock, which takes its address; objects in one source file are constructed
// in the order they are written.
KaloHostEntry::SkeletonClassDesc<KaloSamplerInfoElement> theDesc;

void declare(ParamBlockDesc2& d) {
  KaloElements::declareCommonParams(d);
  declareSamplerParams(d, true);
}

ParamBlockDesc2 theBlock(0, u"KaloSamplerInfo parameters", 0, &theDesc, P_AUTO_CONSTRUCT, 0, declare);

float meanOf(const float w[3]) { return (w[0] + w[1] + w[2]) * 0.33333334f; }
// Channel data arrives as untyped bytes, and memcpy reads it without assuming float alignment.
void load3(const void* p, float v[3]) { std::memcpy(v, p, 12); }
void store3(void* p, const float v[3]) { std::memcpy(p, v, 12); }

}  // namespace

ClassDesc2* samplerInfoElementClassDesc() { return &theDesc; }

KaloSamplerInfoElement::KaloSamplerInfoElement()
    : KaloRenderElement(&theDesc, &theBlock, u"KaloSamplerInfo parameters") {}

// Reads the live block rather than params.type, so getType and getAlias answer correctly even
// before registerChannel or setFrame has filled the record.
int KaloSamplerInfoElement::blockType() const { return pblock ? pblock->GetInt(kType, 0) : 0; }

::PluginInterface* KaloSamplerInfoElement::getInterface(::InterfaceID id) {
  // The display object is handed out for this id, so makeRGBA converts the values for viewing by
  // way of displayColor.
  if (id == KUtils::ids::kRegionChannelCallbackIface) return &display;
  return KaloRenderElement::getInterface(id);
}

int KaloSamplerInfoElement::registerChannel(KUtils::KaloRenderChannelRegistry* registry, int time) {
  int index = getChannelIndex();
  // If the registry already holds this element at its index, registering again is skipped and the
  // index kept. The cast matters: with several base classes, the same object can have a different
  // address through each.
  if (!(registry && index >= 0 && registry->getChannel(index) == static_cast<KUtils::RegionChannelCallback*>(this)))
    index = KaloRenderElement::registerChannel(registry, time);
  else
    markRegistered();
  KUtils::KaloSequenceData* seq = KaloElements::sequenceOf(registry);
  hook.hook(seq, this, this);
  const int type = blockType();
  if (seq && (type == kBackwardOcclusion || type == kForwardOcclusion)) {
    if (seq->moblur.on == 0) {
      seq->moblur.on = 1;
      // The sequence's log, else the renderer's own (a sequence that has
      // none yet while its elements are registered).
      KUtils::ProgressCallback* log = seq->log;
      if (!log)
        if (auto* core = dynamic_cast<KUtils::KaloCore*>(registry)) log = core->getProgressCallback();
      if (log)
        log->warning("Forward/Backward occlusion requires motion blur.");
      else
        warningPending = registry;  // said when the render begins
    }
    // Set even when motion blur was already on, replacing the sequence's own count; the warning is
    // limited to the case where it was off.
    seq->moblur.geometrySamples = 9;
  }
  // The pixel callbacks size their data by this field, so it is set at registration instead of
  // waiting for the first setFrame.
  params.type = type;
  return index;
}

void KaloSamplerInfoElement::readSettings() {
  KaloRenderElement::readSettings();
  // Delivers the warning registerChannel could not log. A null pointer casts to null, so nothing
  // happens when none is pending. The pointer is cleared once the message is out; with no log yet,
  // the next call tries again.
  if (auto* core = dynamic_cast<KUtils::KaloCore*>(warningPending)) {
    KUtils::KaloSequenceData* seq = core->getSequenceData();
    KUtils::ProgressCallback* log = seq && seq->log ? seq->log : core->getProgressCallback();
    if (log) {
      log->warning("Forward/Backward occlusion requires motion blur.");
      warningPending = nullptr;
    }
  }
  // A second chance for a hook that did not take during registration, tried just when the element
  // has a channel.
  if (!hook.isOn() && getChannelIndex() >= 0) {
    hook.again(this, this);
    if (hook.isOn()) markRegistered();
  }
}

int KaloSamplerInfoElement::unregister() {
  hook.unhook(this, this);
  // Drops the pointer so no later readSettings uses a renderer this element has left.
  warningPending = nullptr;
  return KaloRenderElement::unregister();
}

void KaloSamplerInfoElement::setFrame(const KUtils::KaloFrameData& frame) {
  KaloRenderElement::setFrame(frame);
  // The interval is required by update but not used afterwards, since the record is rebuilt for
  // each frame.
  Interval valid = FOREVER;
  params.update(TimeValue(frame.time), pblock, valid, true);
}

void KaloSamplerInfoElement::clear(void* pixels, int count) {
  if (!pixels || count <= 0) return;
  const int type = params.type;
  // Filling with 0xFF makes each empty pixel -1, which sets it apart from id 0, the value of a
  // shaded node without the attribute. Other types clear to zero, with 4 bytes per pixel for a
  // float and 12 for three floats.
  if (type == kIntegerAttribute)
    std::memset(pixels, 0xFF, std::size_t(count) * 4);
  else
    std::memset(pixels, 0, std::size_t(count) * (type == kFloatAttribute ? 4 : 12));
}

void KaloSamplerInfoElement::initData(void* data, int) {
  // A sample's integer starts at 0, unlike the -1 that clear puts in empty pixels.
  std::memset(data, 0, params.type == kIntegerAttribute || params.type == kFloatAttribute ? 4 : 12);
}

// Ids are copied without the multiplier, since scaling would turn them into other ids. Floats and
// bump normals replace what is there, while the remaining types add up: two calls with 0.5 and a
// multiplier of 2 leave 2.0. For the bump type, value must point to six floats.
void KaloSamplerInfoElement::setValue(void* data, const void* value) {
  const float m = getMultiplier();
  switch (params.type) {
    case kIntegerAttribute: std::memcpy(data, value, 4); break;
    case kFloatAttribute: {
      float v;
      std::memcpy(&v, value, 4);
      v *= m;
      std::memcpy(data, &v, 4);
      break;
    }
    case kBumpNormal: {
      // The bump's six floats: the world normal is the second three. A
      // sample's normal is written once (the plain normal, then a bump's
      // over it), so it replaces.
      float v[6];
      std::memcpy(v, value, sizeof v);
      const float d[3] = {v[3] * m, v[4] * m, v[5] * m};
      store3(data, d);
      break;
    }
    default: {
      float d[3], v[3];
      load3(data, d);
      load3(value, v);
      for (int k = 0; k < 3; ++k) d[k] += v[k] * m;
      store3(data, d);
    }
  }
}

void KaloSamplerInfoElement::accumulate(void* destination, const void* source, const float weight[3], int, int mode) {
  switch (params.type) {
    case kIntegerAttribute:
      // Ids cannot be blended, as the average of 2 and 4 would name a third object. The source
      // replaces the destination in mode 0 and is ignored in other modes, whatever the weight.
      if (mode == 0) std::memcpy(destination, source, 4);
      break;
    case kFloatAttribute: {
      float d, s;
      std::memcpy(&d, destination, 4);
      std::memcpy(&s, source, 4);
      // A single float has no colour channels, so the three weights are averaged: (0.2, 0.4, 0.6)
      // counts as 0.4.
      d += s * meanOf(weight);
      std::memcpy(destination, &d, 4);
      break;
    }
    default: {
      float d[3], s[3];
      load3(destination, d);
      load3(source, s);
      for (int k = 0; k < 3; ++k) d[k] += s[k] * weight[k];
      store3(destination, d);
    }
  }
}

void KaloSamplerInfoElement::scale(void* data, const float weight[3], int) {
  switch (params.type) {
    // Weighting would change the id, so it stays as it is.
    case kIntegerAttribute: break;
    case kFloatAttribute: {
      float d;
      std::memcpy(&d, data, 4);
      d *= meanOf(weight);
      std::memcpy(data, &d, 4);
      break;
    }
    default: {
      float d[3];
      load3(data, d);
      for (int k = 0; k < 3; ++k) d[k] *= weight[k];
      store3(data, d);
    }
  }
}

void KaloSamplerInfoElement::storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum,
                                        float weight, int channelIndex) {
  if (params.type == kIntegerAttribute || params.type == kFloatAttribute) {
    // One sample's value, not divided by the fragment's weight.
    if (!pixel) return;
    // Integers and floats both take 4 bytes, so one word carries either bit pattern unchanged.
    // Without a front fragment the pixel gets 0.
    std::uint32_t word = 0;
    if (front) front->getValueByIndex(channelIndex, &word);
    std::memcpy(pixel, &word, 4);
    return;
  }
  KaloRenderElement::storePixel(x, y, pixel, front, sum, weight, channelIndex);
}

int KaloSamplerInfoElement::getType() const {
  const int type = blockType();
  const int output = pblock ? pblock->GetInt(kOutput, 0) : 0;
  switch (type) {
    case kIntegerAttribute: return KUtils::kChannelTypeInt;
    case kFloatAttribute: return KUtils::kChannelTypeFloat;
    case kNormal:
    case kReflection:
    case kRefraction:
    // Directions count as vectors until output 1 remaps them to 0..1, when they become colours.
    // Points, UVW and occlusion are colours in either case.
    case kBumpNormal: return output == 1 ? KUtils::kChannelTypeColor : KUtils::kChannelTypeVector;
    default: return KUtils::kChannelTypeColor;
  }
}

int KaloSamplerInfoElement::getAlias() const {
  // The bump type has an alias of its own, and it is also the one type for which setValue reads
  // six floats.
  return blockType() == kBumpNormal ? 131 : KaloElements::kColorElementAlias;
}

// Spreads an id's low 24 bits over the three channels so that neighbouring ids look different: 1
// gives red 0.5, 2 gives green 0.5, and 9 (bits 0 and 3) gives red (128 + 64) / 256 = 0.75. Ids
// that differ only above bit 23 share a colour.
void KaloSamplerInfoElement::displayColor(int type, const void* value, float alpha, float out[4]) {
  if (type == kIntegerAttribute) {
    std::uint32_t n;
    std::memcpy(&n, value, 4);
    // Bits 0, 3, 6, ... to red, 1, 4, 7, ... to green, 2, 5, 8, ... to
    // blue, each group's first bit the byte's highest.
    int bytes[3] = {0, 0, 0};
    for (int bit = 0; bit < 24; ++bit)
      if (n & (1u << bit)) bytes[bit % 3] |= 128 >> (bit / 3);
    for (int c = 0; c < 3; ++c) out[c] = float(bytes[c]) / 256.0f;
    out[3] = alpha;
    return;
  }
  float v[3];
  if (type == kFloatAttribute) {
    std::memcpy(v, value, 4);
    out[0] = out[1] = out[2] = v[0];
    out[3] = 1.0f;
    return;
  }
  load3(value, v);
  out[0] = v[0];
  out[1] = v[1];
  out[2] = v[2];
  out[3] = alpha;
}

void KaloSamplerInfoElement::afterShade(KUtils::KaloContext& rc) {
  KUtils::Fragment* f = rc.channels ? rc.channels->fragment() : nullptr;
  const int index = getChannelIndex();
  // Without a fragment or a registered channel there is nowhere to write.
  if (!f || index < 0) return;
  KUtils::KaloInterface& ki = rc.getInterface();
  ShadeContext& sc = ki.getShadeContext();
  const int type = params.type;
  if (type == kIntegerAttribute) {
    // Attribute values are written as they are; transparency does not weaken them as it does the
    // types below.
    const int v = userAttributeId(params, sc);
    f->setValueByIndex(index, &v);
    return;
  }
  if (type == kFloatAttribute) {
    const float v = userAttribute(params, sc);
    f->setValueByIndex(index, &v);
    return;
  }
  Point3 extra(0.0f, 0.0f, 0.0f);
  float* slot = nullptr;
  if (type == kBumpNormal) {
    // Points into the fragment's own storage, where setValue has left the world normal. It is read
    // as input here and overwritten with the converted result below.
    slot = static_cast<float*>(f->getValuePtrByIndex(index));
    if (slot) extra = Point3(slot[0], slot[1], slot[2]);
  }
  const AColor c = evalSamplerInfo(params, sc, extra, &ki);
  const KUtils::Color& t = rc.result.transparency;
  if (slot) {
    // One averaged opacity scales all three components alike, so their proportions are kept.
    // Transparency of (0.3, 0.6, 0.9) averages 0.6 and leaves 0.4.
    const float o = 1.0f - (t.r + t.g + t.b) * 0.33333334f;
    slot[0] = c.r * o;
    slot[1] = c.g * o;
    slot[2] = c.b * o;
    return;
  }
  // Without a slot there was no normal to convert, so nothing is written.
  if (type == kBumpNormal) return;
  // Each channel is weighted by its own opacity, and the floor at 0 keeps a transparency above 1
  // from turning the value negative.
  const float v[3] = {c.r * std::max(0.0f, 1.0f - t.r), c.g * std::max(0.0f, 1.0f - t.g),
                      c.b * std::max(0.0f, 1.0f - t.b)};
  f->setValueByIndex(index, v);
}

void KaloSamplerInfoElement::shade(KUtils::KaloContext& rc) {
  // Has to come before afterShade, which reads the sample's transparency and, for bump normals,
  // the value already in the fragment.
  hook.shadeBefore(rc);
  afterShade(rc);
}

void KaloSamplerInfoElement::updateRollout() {
  IParamMap2* map = pblock ? pblock->GetMap(0) : nullptr;
  // No map means the rollout is not open, so there are no controls to update.
  if (!map) return;
  map->Invalidate();
  const TimeValue t = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
  const int type = pblock->GetInt(kType, t), cs = pblock->GetInt(kCoordSystem, t);
  for (ParamID id : {kRefractIOR, kOutput, kPointMultiplier, kUVWChannel, kUVWMode, kRelativeNode, kCoordSystem,
                     kOcclusionBias, kUserAttribute})
    map->Enable(id, controlEnabled(id, type, cs));
}

RefResult KaloSamplerInfoElement::NotifyRefChanged(const Interval& i, RefTargetHandle t, PartID& p, RefMessage m,
                                                   BOOL b) {
  KaloRenderElement::NotifyRefChanged(i, t, p, m, b);
  if (m == REFMSG_CHANGE && t == pblock && pblock) {
    // Type and coordinate system are the two inputs of controlEnabled, so edits to other
    // parameters need no refresh.
    const ParamID last = pblock->LastNotifyParamID();
    if (last == kType || last == kCoordSystem) updateRollout();
  }
  return REF_SUCCEED;
}

}  // namespace KaloSamplerInfo
