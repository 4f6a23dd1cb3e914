// The packet-context provider: the core's answer to getInterface(
// 0x77FC9231) on the core object. A primitive intersecting a packet of up
// to 64 rays asks it for one render context per lane of the render thread
// it runs on; each is a blank context of the frame being rendered (as a
// camera ray's would be before its ray is set), which the caller fills
// with its lane's ray and may trace and spawn from. The contexts belong to
// the thread: they stay valid until its next request or the frame's end,
// are never released (releaseContext does nothing to them) and do not count
// among the contexts in use.
#pragma once

#include "kalo/api.h"
#include "kalo/ids.h"
#include "kplugin/pluginbase.h"

namespace KUtils {

class KaloContext;

class KALO_API KaloPacketContextProvider : public PluginInterface {
 public:
  static constexpr int kLanes = 64;
  InterfaceID getInterfaceID() override { return ids::kPacketContextProvider; }
  const char* getInterfaceName() override { return "KALO_PACKET_CONTEXTS"; }
  // Fills contexts[0..63] with the lanes of render thread `threadIndex`.
  // Answers 64; 0 (contexts untouched) outside a frame, for a thread index
  // that is not a render thread's, or without an array.
  virtual int getPacketContexts(int threadIndex, KaloContext* contexts[kLanes]) = 0;
};

}  // namespace KUtils
