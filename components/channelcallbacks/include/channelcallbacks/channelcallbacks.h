#pragma once
// Render-channel callbacks of colour type that several plug-ins register:
// the colour element, whose value may be a quotient of two of the record's
// channels, the sub-pixel weight of the deep export, and the depth range of
// a fragment as (sum, minimum, maximum). Their value operations run on all
// render threads on separate accumulators; the flags are set before.
#include "kalo/channels/channelcallback.h"
#include "kalo/fragment.h"

namespace KaloChannels {

// numerator / denominator per component, where the denominator is not 0;
// the other components of value stay as they are.
void divideWhereDefined(float value[3], const float numerator[3], const float denominator[3]);
// The two channels whose quotient a quotient channel of this alias shows;
// false for other aliases.
bool quotientChannels(int alias, int& numerator, int& denominator);

class ColorElementChannelCallback : public KUtils::ChannelCallbackBase {
 public:
  ColorElementChannelCallback();
  void initData(void* data, int mode) override;
  void setValue(void* data, const void* value) override;
  void accumulate(void* destination, const void* source, const float weight[3], int destinationHasData,
                  int mode) override;
  void scale(void* data, const float weight[3], int argument) override;
  // From the sum fragment (filtered) or the front one, divided by the
  // front fragment's weight when not filtered.
  void storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum, float weight,
                  int channelIndex) override;
  int getFlags() const override;

  void setAlias(int a) { alias = a; }
  bool colorMapping = false;
  bool filtered = true;
  bool quotient = false;
  bool third = true;
};

// Sub-pixel weight of each fragment (alias 17394), for the deep export.
class WeightChannelCallback : public KUtils::ChannelCallbackBase {
 public:
  WeightChannelCallback();
  // (1, 1, 1) for a non-zero mode, else zeros.
  void initData(void* data, int mode) override;
  void setValue(void* data, const void* value) override;
  // Mode 0 adds source x weight; mode 1 copies source into an accumulator
  // without data yet; other modes nothing.
  void accumulate(void* destination, const void* source, const float weight[3], int destinationHasData,
                  int mode) override;
  void scale(void* data, const float weight[3], int argument) override;
  void storePixel(int x, int y, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum, float weight,
                  int channelIndex) override;
};

// A fragment's depth range: (sum, minimum, maximum).
class MinMaxChannelCallback : public ColorElementChannelCallback {
 public:
  MinMaxChannelCallback();
  // (0, 1e30, -1e30): the maximum starts below every depth, negative ones
  // included.
  void initData(void* data, int mode) override;
  void accumulate(void* destination, const void* source, const float weight[3], int destinationHasData,
                  int mode) override;
  void scale(void* data, const float weight[3], int argument) override;
  int getFlags() const override { return 4; }
};

}  // namespace KaloChannels
