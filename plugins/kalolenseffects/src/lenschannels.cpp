/*
 * Carries the lens effect through a render: it takes a snapshot of the parameter block, registers
 * the channels the snapshot calls for and writes the mask values of shaded samples. readParameters
 * has to run before registerChannels, since the switches and buffer modes in settings decide which
 * channels are wanted. computeMasks then writes only to mask channels that received an index. The
 * float channel callback defines how those mask values are weighted, summed and stored in pixels.
 */
#include "lenschannels.h"

#include <cstring>

#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/fragment.h"

namespace KaloLensEffects {

// Keeps the pointer, not a copy, so the string must outlive the channel; the members pass
// literals.
NamedColorChannel::NamedColorChannel(const char* n, int a) : name(n) { setAlias(a); }

FloatChannelCallback::FloatChannelCallback(const char* name)
    : ChannelCallbackBase(KUtils::kChannelTypeFloat, 1000, name, 4) {}

void FloatChannelCallback::initData(void* data, int) { std::memset(data, 0, sizeof(float)); }

void FloatChannelCallback::setValue(void* data, const void* value) { std::memcpy(data, value, sizeof(float)); }

// Mode 1 overwrites; otherwise the source is added, scaled by the mean weight. With 0.2 stored, a
// source of 1 and weights 0.5, 0.5 and 0.2, the mean is 0.4 and the result 0.6.
void FloatChannelCallback::accumulate(void* destination, const void* source, const float weight[3], int, int mode) {
  float d, s;
  std::memcpy(&d, destination, sizeof d);
  std::memcpy(&s, source, sizeof s);
  d = mode == 1 ? s : d + s * ((weight[0] + weight[1] + weight[2]) * 0.33333334f);
  std::memcpy(destination, &d, sizeof d);
}

void FloatChannelCallback::scale(void* data, const float weight[3], int mode) {
  // Mode 1 ignores weights in accumulate as well, so the value stays as it is.
  if (mode == 1) return;
  float d;
  std::memcpy(&d, data, sizeof d);
  d *= (weight[0] + weight[1] + weight[2]) * 0.33333334f;
  std::memcpy(data, &d, sizeof d);
}

// The pixel takes the summed fragment's value; the front fragment and the weight are ignored.
// Without a sum the pixel is left alone.
void FloatChannelCallback::storePixel(int, int, void* pixel, KUtils::Fragment*, KUtils::Fragment* sum, float,
                                      int channelIndex) {
  if (!pixel || !sum) return;
  float v = 0.0f;
  sum->getValueByIndex(channelIndex, &v);
  std::memcpy(pixel, &v, sizeof v);
}

// One enabled test that matches is enough, and with all three off nothing is in the mask. At a
// threshold of 3 a brightness of 3 stays out and 3.1 is in.
bool MaskParams::contains(float brightness, int object, int material) const {
  return (intensityOn && intensity < brightness) || (objectOn && object == objectId) ||
         (materialOn && material == materialId);
}

LensEffectsBase::LensEffectsBase() { resetRenderState(); }

// Weights, sizes and the glare type keep their values until readParameters refills them; exposure
// is set here because readParameters does not touch it. The sequence is merely forgotten: taking
// hooks out of it is RenderEnd's work.
void LensEffectsBase::resetRenderState() {
  settings.bloomOn = settings.glareOn = 0;
  settings.bloomMaskOn = settings.glareMaskOn = 0;
  settings.bloomBuffer = settings.glareBuffer = 0;
  settings.bloomMask = settings.glareMask = nullptr;
  settings.glareImage = settings.obstacleImage = nullptr;
  for (float& e : settings.exposure) e = 1.0f;
  sequence = nullptr;
  previousShader = nullptr;
  sourceIndex = bloomIndex = glareIndex = bloomMaskIndex = glareMaskIndex = -1;
  imageModified = 0;
}

void LensEffectsBase::readParameters(IParamBlock2* pb, TimeValue t) {
  if (!pb) return;
  KaloLens::LensSettings& s = settings;
  s.bloomOn = pb->GetInt(kBloomOn, t);
  s.glareOn = pb->GetInt(kGlareOn, t);
  s.bloomBuffer = pb->GetInt(kBloomBuffer, t);
  s.glareBuffer = pb->GetInt(kGlareBuffer, t);
  s.bloomWeight = pb->GetFloat(kBloomWeight, t);
  s.bloomSize = pb->GetFloat(kBloomSize, t);
  s.bloomShape = pb->GetFloat(kBloomShape, t);
  s.bloomFillEdges = pb->GetInt(kBloomFillEdges, t);
  s.glareType = pb->GetInt(kGlareType, t);
  s.glareWeight = pb->GetFloat(kGlareWeight, t);
  s.glareSize = pb->GetFloat(kGlareSize, t);
  s.diffraction = pb->GetInt(kGlareDiffractionOn, t);
  s.useObstacle = pb->GetInt(kGlareUseObstImage, t);
  s.glareFillEdges = pb->GetInt(kGlareFillEdges, t);
  // Relies on the six ids of each mask being consecutive and in this order, as 26 to 31 are for
  // the glare. Moving one in the enum would read the wrong parameter.
  auto mask = [&](MaskParams& m, ParamID first) {
    m.intensityOn = pb->GetInt(first, t);
    m.intensity = pb->GetFloat(first + 1, t);
    m.objectOn = pb->GetInt(first + 2, t);
    m.objectId = pb->GetInt(first + 3, t);
    m.materialOn = pb->GetInt(first + 4, t);
    m.materialId = pb->GetInt(first + 5, t);
  };
  mask(bloomMask, kBloomMaskIntensityOn);
  mask(glareMask, kGlareMaskIntensityOn);
  s.bloomMaskOn = s.bloomOn && (bloomMask.objectOn || bloomMask.materialOn || bloomMask.intensityOn);
  s.glareMaskOn = s.glareOn && (glareMask.objectOn || glareMask.materialOn || glareMask.intensityOn);
  // An effect that is off must not keep a buffer mode, or Apply would still look up its element
  // channel.
  if (!s.bloomOn) s.bloomBuffer = 0;
  if (!s.glareOn) s.glareBuffer = 0;
}

namespace {

// Searches from the newest registration down and returns the first match, so two effects using the
// same name share one channel and its index.
int registerByName(KUtils::KaloRenderChannelRegistry* registry, KUtils::RegionChannelCallback* own) {
  for (int i = registry->getChannelCount() - 1; i >= 0; --i) {
    KUtils::RegionChannelCallback* c = registry->getChannel(i);
    const char* n = c ? c->getName() : nullptr;
    if (n && std::strcmp(n, own->getName()) == 0) return i;
  }
  return registry->registerChannel(own);
}

}  // namespace

void LensEffectsBase::registerChannels(KUtils::KaloRenderChannelRegistry* registry) {
  KaloLens::LensSettings& s = settings;
  if (!isActive()) s.bloomOn = s.glareOn = 0;
  // The indices are cleared before the early return, so a render that registers nothing cannot use
  // those of the last one.
  sourceIndex = bloomIndex = glareIndex = bloomMaskIndex = glareMaskIndex = -1;
  s.bloomMask = s.glareMask = nullptr;
  if (!registry || !(s.bloomOn || s.glareOn)) return;
  sourceIndex = registerByName(registry, &sourceChannel);
  if (s.bloomOn && s.bloomBuffer != 0) bloomIndex = registerByName(registry, &bloomChannel);
  if (s.glareOn && s.glareBuffer != 0) glareIndex = registerByName(registry, &glareChannel);
  if (s.bloomOn && s.bloomMaskOn) bloomMaskIndex = registerByName(registry, &bloomMaskChannel);
  if (s.glareOn && s.glareMaskOn) glareMaskIndex = registerByName(registry, &glareMaskChannel);
}

void LensEffectsBase::computeMasks(KUtils::KaloContext& rc) const {
  // Only camera rays at depth 0 count, so reflected or refracted samples do not alter the mask.
  if (rc.rayDepth != 0 || !(rc.rayFlags & KUtils::rayflags::kCamera)) return;
  KUtils::Fragment* f = rc.channels ? rc.channels->fragment() : nullptr;
  if (!f) return;
  // A sample without an instance gets -1, which cannot match a chosen id of 0 or more.
  const int object = rc.instance ? rc.gbufferId : -1;
  const KUtils::Color& c = rc.result.color;
  const float brightness = (c.r + c.g + c.b) * 0.33333334f;
  if (settings.bloomMaskOn && bloomMaskIndex >= 0) {
    const float v = bloomMask.contains(brightness, object, rc.mtlId) ? 1.0f : 0.0f;
    f->setValueByIndex(bloomMaskIndex, &v);
  }
  if (settings.glareMaskOn && glareMaskIndex >= 0) {
    const float v = glareMask.contains(brightness, object, rc.mtlId) ? 1.0f : 0.0f;
    f->setValueByIndex(glareMaskIndex, &v);
  }
}

}  // namespace KaloLensEffects
