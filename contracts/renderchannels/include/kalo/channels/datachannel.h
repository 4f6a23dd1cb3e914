#pragma once
// An extra render channel carried through the fragments: every fragment of a
// region holds one value of the channel's type in its data block, shading
// code sets it by channel index or alias, the fragment operations combine
// it, and the pixel gets the sum fragment's value.
//
// Combining: mode 0 adds weight * source (colours per component, the other
// float kinds with the mean weight; integers take the first source only).
// Other modes cannot see the fragment's transparency, so the value of the
// first fragment behind is taken and later ones are left out.
#include "kalo/channels/channelcallback.h"

namespace KUtils {

class DataChannelCallback : public ChannelCallbackBase {
 public:
  // type 1..6; flags may add kChannelNoColorMapping.
  DataChannelCallback(const char* name, int alias, int type, int flags = 0);

  void initData(void* data, int mode) override;
  void setValue(void* data, const void* value) override;
  void accumulate(void* destination, const void* source, const float weight[3], int destinationHasData,
                  int mode) override;
  void scale(void* data, const float weight[3], int argument) override;
  // Colour channels take the flat colour (alpha 1 for colour with alpha).
  void setColor(void* data, const float color[3]) override;
  // Colour channels are mapped unless flagged kChannelNoColorMapping.
  void applyColorMapping(void* data, Fragment* fragment, ColorMapper* mapper, int mode, double x,
                         void* context) override;
  void storePixel(int x, int y, void* pixel, Fragment* front, Fragment* sum, float weight, int channelIndex) override;

 private:
  int floatCount() const;
};

}  // namespace KUtils
