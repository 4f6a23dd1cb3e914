#pragma once
// Common part of the renderer's channel handlers: the fixed description
// (type, alias, name, flags), clearing to an empty value, and doing nothing
// with fragment data (channels that keep some override those operations).
#include <cstdint>

#include "kalo/regionchannelcallback.h"

namespace KUtils {

class ChannelCallbackBase : public RegionChannelCallback {
 public:
  // name is copied (63 characters at most); null means no name.
  ChannelCallbackBase(int type, int alias, const char* name, int flags);

  void clear(void* pixels, int count) override;
  void initData(void* data, int mode) override;
  void setValue(void* data, const void* value) override;
  void accumulate(void* destination, const void* source, const float weight[3], int destinationHasData,
                  int mode) override;
  void scale(void* data, const float weight[3], int argument) override;
  void setColor(void* data, const float color[3]) override;
  void applyColorMapping(void* data, Fragment* fragment, ColorMapper* mapper, int mode, double x,
                         void* context) override;

  int getType() const override { return type; }
  int getAlias() const override { return alias; }
  const char* getName() const override { return hasName ? name : nullptr; }
  int getFlags() const override { return flags; }

  // The value clear writes into every pixel (the type's size in bytes).
  void setEmptyValue(const void* value);
  const void* emptyValue() const { return empty; }

 protected:
  int type;
  int alias;
  int flags;

 private:
  bool hasName;
  char name[64];
  alignas(8) unsigned char empty[16];
};

}  // namespace KUtils
