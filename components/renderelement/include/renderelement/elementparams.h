#pragma once
// The parameters every render element's block starts with, the per-module
// counter of generated-rollout control ids, and the value read of an
// element's colour channel (filtered or from the pixel's own record, with
// the quotient of the raw channels).
#include "kalo/fragment.h"
#include "max/params/iparamb2.h"

namespace KaloElements {

enum CommonParam : ParamID {
  kEnabled = 0,
  kFilterOn = 1,
  kAtmosphereOn = 2,
  kShadowOn = 3,
  kElementName = 4,
  kBitmap = 5,
  // Declared by the elements that offer them.
  kColorMapping = 8,
  kKaloVFB = 9,
  kMultiplier = 21,
};

// The generic colour element's channel alias.
constexpr int kColorElementAlias = 1000;

// Declares enabled, filterOn, atmosphereOn, shadowOn, elementName, bitmap
// and kaloVFB (its check box takes one control id of the counter).
void declareCommonParams(ParamBlockDesc2& d);

// The next `count` control ids of this module's generated rollouts.
int takeControlIds(int count);

// Whether the block declares the parameter.
bool hasParam(IParamBlock2* pb, ParamID id);

// The channels whose quotient a raw channel of this alias shows
// (110 from 108 / 101, 111 from 107 / 101, 112 from 105 / 101, 119 from
// 102 / 118, 121 from 103 / 120, 130 from 129 / 101); false for the others.
bool rawChannels(int alias, int& numerator, int& denominator);
inline bool isRawAlias(int alias) {
  int n, d;
  return rawChannels(alias, n, d);
}

// What the channel's pixel shows. Filtered: the channel's value in the
// pixel's filtered record `sum`; else its value in the pixel's own record
// `front` divided by that record's weight (a weight of 0 reads 0). A raw
// channel replaces each component by numerator / denominator of the same
// record where the denominator is not 0. A missing record leaves out as it
// was; returns whether it was written.
bool readElementValue(float out[3], const KUtils::Fragment* front, const KUtils::Fragment* sum, float weight,
                      int channelIndex, bool filtered, int rawAlias);

}  // namespace KaloElements
