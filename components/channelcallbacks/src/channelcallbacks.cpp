/*
 * Gathers three-float channel values and turns them into pixels. An accumulator is prepared by
 * initData, added to by accumulate and rescaled by scale; storePixel later reads a fragment's
 * value and writes it out. Values cross the interface as untyped 12-byte blocks, which small
 * helpers copy to and from local arrays. The depth range inherits the colour element's storePixel
 * and replaces how values are gathered.
 */
#include "channelcallbacks/channelcallbacks.h"

#include <cstring>

namespace KaloChannels {

namespace {
// Copied with memcpy because a void pointer promises no float alignment.
void load3(const void* p, float v[3]) { std::memcpy(v, p, 12); }
void store3(void* p, const float v[3]) { std::memcpy(p, v, 12); }
float mean(const float w[3]) { return (w[0] + w[1] + w[2]) * 0.33333334f; }
}  // namespace

void divideWhereDefined(float value[3], const float numerator[3], const float denominator[3]) {
  for (int k = 0; k < 3; ++k)
    if (denominator[k] != 0.0f) value[k] = numerator[k] / denominator[k];
}

bool quotientChannels(int alias, int& numerator, int& denominator) {
  struct Row {
    int alias, numerator, denominator;
  };
  // Alias 110, for example, shows channel 108 over channel 101. An alias without a row leaves both
  // outputs untouched.
  static const Row rows[] = {{110, 108, 101}, {111, 107, 101}, {112, 105, 101},
                             {119, 102, 118}, {121, 103, 120}, {130, 129, 101}};
  for (const Row& r : rows)
    if (r.alias == alias) {
      numerator = r.numerator;
      denominator = r.denominator;
      return true;
    }
  return false;
}

ColorElementChannelCallback::ColorElementChannelCallback()
    : ChannelCallbackBase(KUtils::kChannelTypeColor, 1000, "Color element", 8) {}

// The first two terms give 4 or 8, never both, and a false third adds 16: the defaults give 4,
// colour mapping with third off gives 24.
int ColorElementChannelCallback::getFlags() const { return 8 - (colorMapping ? 0 : 4) + (third ? 0 : 16); }

void ColorElementChannelCallback::initData(void* data, int) {
  const float zero[3] = {0, 0, 0};
  store3(data, zero);
}

void ColorElementChannelCallback::setValue(void* data, const void* value) { std::memcpy(data, value, 12); }

// Adds whatever the mode, so the destination must hold a value from initData or setValue first. A
// component of 1 with source 2 and weight 0.5 becomes 2.
void ColorElementChannelCallback::accumulate(void* destination, const void* source, const float weight[3], int, int) {
  float d[3], s[3];
  load3(destination, d);
  load3(source, s);
  for (int k = 0; k < 3; ++k) d[k] += s[k] * weight[k];
  store3(destination, d);
}

void ColorElementChannelCallback::scale(void* data, const float weight[3], int) {
  float d[3];
  load3(data, d);
  for (int k = 0; k < 3; ++k) d[k] *= weight[k];
  store3(data, d);
}

void ColorElementChannelCallback::storePixel(int, int, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum,
                                             float, int channelIndex) {
  float v[3] = {0, 0, 0};
  KUtils::Fragment* record = filtered ? sum : front;
  if (record) record->getValueByIndex(channelIndex, v);
  int n = 0, d = 0;
  // v already holds the value read by index, so a component with a zero denominator shows that
  // value instead of an infinity or NaN.
  if (record && quotient && quotientChannels(alias, n, d)) {
    float num[3] = {0, 0, 0}, den[3] = {0, 0, 0};
    record->getValue(n, num);
    record->getValue(d, den);
    divideWhereDefined(v, num, den);
  }
  if (!filtered && front) {
    float w[3] = {1, 1, 1};
    front->getValue(KUtils::kAliasWeight, w);
    for (int k = 0; k < 3; ++k)
      if (w[0] != 0.0f) v[k] /= w[0];
  }
  if (pixel) store3(pixel, v);
}

WeightChannelCallback::WeightChannelCallback()
    : ChannelCallbackBase(KUtils::kChannelTypeColor, 17394, "Sub-pixel weight", 6) {}

void WeightChannelCallback::initData(void* data, int mode) {
  const float v = mode ? 1.0f : 0.0f;
  const float w[3] = {v, v, v};
  store3(data, w);
}

void WeightChannelCallback::setValue(void* data, const void* value) { std::memcpy(data, value, 12); }

void WeightChannelCallback::accumulate(void* destination, const void* source, const float weight[3],
                                       int destinationHasData, int mode) {
  if (mode == 0) {
    float d[3], s[3];
    load3(destination, d);
    load3(source, s);
    for (int k = 0; k < 3; ++k) d[k] += s[k] * weight[k];
    store3(destination, d);
  } else if (mode == 1 && !destinationHasData) {
    std::memcpy(destination, source, 12);
  }
}

void WeightChannelCallback::scale(void* data, const float weight[3], int) {
  float d[3];
  load3(data, d);
  for (int k = 0; k < 3; ++k) d[k] *= weight[k];
  store3(data, d);
}

void WeightChannelCallback::storePixel(int, int, void* pixel, KUtils::Fragment* front, KUtils::Fragment*, float weight,
                                       int channelIndex) {
  float v[3] = {0, 0, 0};
  // The divisor is the weight passed in, not one read from the fragment; a null front stores
  // zeros.
  if (front) {
    front->getValueByIndex(channelIndex, v);
    if (weight != 0.0f)
      for (int k = 0; k < 3; ++k) v[k] /= weight;
  }
  if (pixel) store3(pixel, v);
}

MinMaxChannelCallback::MinMaxChannelCallback() {
  // Runs after the base constructor, which has set alias 1000. Unfiltered makes the inherited
  // storePixel read the front fragment.
  setAlias(138);
  filtered = false;
}

void MinMaxChannelCallback::initData(void* data, int) {
  const float v[3] = {0.0f, 1.0e30f, -1.0e30f};
  store3(data, v);
}

void MinMaxChannelCallback::accumulate(void* destination, const void* source, const float weight[3], int, int) {
  float d[3], s[3];
  load3(destination, d);
  load3(source, s);
  // Only the sum is weighted. Minimum and maximum compare raw depths: a weight of 0.5 would
  // otherwise turn a depth of 8 into 4, which the fragment never had.
  d[0] += s[0] * mean(weight);
  if (s[1] < d[1]) d[1] = s[1];
  if (s[2] > d[2]) d[2] = s[2];
  store3(destination, d);
}

void MinMaxChannelCallback::scale(void* data, const float weight[3], int) {
  float d[3];
  load3(data, d);
  // The range stays as it is, for the same reason as in accumulate.
  d[0] *= mean(weight);
  store3(data, d);
}

}  // namespace KaloChannels
