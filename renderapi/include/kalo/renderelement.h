// What a host render element offers the renderer (its answer to
// ids::kIdRenderElement): it registers its channel with the render's
// channel registry, reads its settings at render begin and takes each
// frame's values. Operations in slot order.
#pragma once

#include "kalo/api.h"

namespace KUtils {

class KaloRenderChannelRegistry;
struct KaloFrameData;

class KALO_API KaloRenderElementBase {
 public:
  // Appends the element's channel; answers its index in the channel list.
  virtual int registerChannel(KaloRenderChannelRegistry* registry, int time) = 0;  // slot 0
  virtual int isEnabled() = 0;                                                     // slot 1
  virtual void readSettings() = 0;                                                 // slot 2
  virtual int unregister() = 0;                                                    // slot 3
  virtual void setFrame(const KaloFrameData& frame) = 0;                           // slot 4
  virtual void reserved5() {}                                                      // slot 5
  virtual void stateOn() = 0;                                                      // slot 6
  virtual void stateOff() = 0;                                                     // slot 7

 protected:
  ~KaloRenderElementBase() = default;
};

}  // namespace KUtils
