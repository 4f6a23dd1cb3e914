#include "renderelement/elementparams.h"

#include <atomic>

#include "channelcallbacks/channelcallbacks.h"

namespace KaloElements {

void declareCommonParams(ParamBlockDesc2& d) {
  const int n = takeControlIds(1);
  d.param<TYPE_BOOL>(kEnabled, u"enabled", 0, 0).def(TRUE);
  d.param<TYPE_BOOL>(kFilterOn, u"filterOn", 0, 0).def(TRUE);
  d.param<TYPE_BOOL>(kAtmosphereOn, u"atmosphereOn", 0, 0).def(TRUE);
  d.param<TYPE_BOOL>(kShadowOn, u"shadowOn", 0, 0).def(TRUE);
  d.param<TYPE_STRING>(kElementName, u"elementName", 0, 0).def(u"");
  d.param<TYPE_BITMAP>(kBitmap, u"bitmap", 0, 0);
  d.param<TYPE_BOOL>(kKaloVFB, u"kaloVFB", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n});
}

int takeControlIds(int count) {
  // Block descriptors are declared while the module's statics are made, but
  // a counter that races would hand two blocks one id.
  static std::atomic<int> next{1001};
  return next.fetch_add(count < 0 ? 0 : count);
}

bool hasParam(IParamBlock2* pb, ParamID id) { return pb && pb->IDtoIndex(id) >= 0; }

bool rawChannels(int alias, int& numerator, int& denominator) {
  // One table for the scaffold and the colour-element callbacks.
  return KaloChannels::quotientChannels(alias, numerator, denominator);
}

bool readElementValue(float out[3], const KUtils::Fragment* front, const KUtils::Fragment* sum, float weight,
                      int channelIndex, bool filtered, int rawAlias) {
  const KUtils::Fragment* record = filtered ? sum : front;
  if (!record) return false;
  float v[3] = {0.0f, 0.0f, 0.0f};
  record->getValueByIndex(channelIndex, v);
  int num = 0, den = 0;
  if (rawChannels(rawAlias, num, den)) {
    // A channel the record does not hold reads as 0 and so leaves the
    // value as read.
    float n[3] = {0.0f, 0.0f, 0.0f}, d[3] = {0.0f, 0.0f, 0.0f};
    record->getValue(num, n);
    record->getValue(den, d);
    for (int k = 0; k < 3; ++k)
      if (d[k] != 0.0f) v[k] = n[k] / d[k];
  }
  if (!filtered) {
    // The unfiltered record holds the pixel's samples times their weight;
    // one that weighs nothing shows nothing rather than an infinity.
    for (float& c : v) c = weight != 0.0f ? c / weight : 0.0f;
  }
  for (int k = 0; k < 3; ++k) out[k] = v[k];
  return true;
}

}  // namespace KaloElements
