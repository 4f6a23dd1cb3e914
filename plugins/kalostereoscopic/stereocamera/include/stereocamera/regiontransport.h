#pragma once
// Finished image regions of a distributed render, carried between render
// hosts by the distributed-rendering layer. On a render server the sender,
// first in the region-done chain, takes each finished region in the
// serialised form that the output regions behind it give (the shade-map
// export appends its tile there) and sends the bytes to the master's task;
// on the master the receiver hands every region of the image being rendered
// to its output region, which takes its own parts off and checks them
// before it writes anything.
//
// A region's bytes (and the shade-map tile behind them) hold the fragments
// of the render channels the server rendered, in that channel list's order;
// the file format keeps no description of them. Every message therefore
// carries the server's channel layout in front of the region, and the
// receiver refuses a region whose layout is not its own: written into the
// master's map it would put values under the wrong channels.
//
// Threads: the sender's regionDone runs on the render thread of its slot and
// uses only that slot's buffer; the receiver serialises the regions it hands
// on (servers send at once).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drlayer/drtask.h"
#include "kalo/render.h"
#include "kutils/fragmentmanager.h"

namespace KaloStereo {

// The request code of a region message.
constexpr std::uint32_t kRegionMessage = 0x4B52474Eu;

// The render-channel layout of a render: per channel of the list, in its
// order, the alias, the type and the name (an empty name for none). Two
// renders whose layouts are equal store the same fragment bytes.
std::vector<std::uint8_t> channelLayout(const KUtils::KaloRenderChannelRegistry* channels);

// A region message: the sender's layout (its byte count, 4 bytes little
// endian, then the layout), then the region's bytes. regionHeader gives the
// part in front of the region.
void regionHeader(const std::vector<std::uint8_t>& layout, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> regionMessage(const std::vector<std::uint8_t>& layout, const std::uint8_t* region,
                                        std::size_t size);

class RegionSender : public KUtils::KaloRegionDoneCallback {
 public:
  // Sends as host `self` to the task `taskId` of the layer the regions of
  // `sequence`, whose render channels it reads at every frame begin.
  RegionSender(KUtils::LocalDRLayer& layer, KUtils::DRHostId self, int taskId, KUtils::KaloSequenceData& sequence);

  void beginFrame(KUtils::KaloFrameData& frame) override;
  void endFrame(KUtils::KaloFrameData& frame) override;
  // Keeps the slot's outermost region of the links behind it; wraps nothing.
  KUtils::OutputRegion* newOutputRegion(KUtils::OutputRegion& inner, int slot) override;
  void regionDone(KUtils::KLRegionData& region, int slot) override;

  // Regions the master took, and regions that could not be serialised or
  // that the master refused.
  int sent() const { return sentCount.load(); }
  int failed() const { return failedCount.load(); }

 private:
  KUtils::LocalDRLayer& layer;
  KUtils::DRHostId self;
  int task;
  KUtils::KaloSequenceData& sequence;
  int image = 0;
  std::vector<std::uint8_t> layout;              // of the frame's channels
  std::vector<KUtils::OutputRegion*> outputs;    // per slot, null: the bucket's own region
  std::vector<std::vector<std::uint8_t>> bytes;  // per slot
  std::atomic<int> sentCount{0}, failedCount{0};
};

class RegionReceiver : public KUtils::DRTask {
 public:
  // The output region that takes every region received (not owned; null:
  // every region is refused).
  void setTarget(KUtils::OutputRegion* target);
  // The master's own render channels, whose layout every region must have
  // (read now; none: only regions of servers without channels are taken),
  // and the log refusals are reported to (null: none; not owned).
  void setChannels(const KUtils::KaloRenderChannelRegistry* channels, KUtils::ProgressCallback* log);

  void init() override {}
  void stop() override;
  // Only regions of the image begun are taken; none before and after.
  void imageBegin(int imageNumber) override;
  void imageEnd() override;
  // The master hands out no work here.
  int getRenderData(KUtils::DRHostId, std::uint32_t, int, int, std::vector<std::uint8_t>& reply) override;
  // 0 when the region went to the target, 4 (refused) otherwise.
  int setRenderData(KUtils::DRHostId host, std::uint32_t request, int startIndex, int imageNumber,
                    const std::uint8_t* data, std::size_t size) override;
  void hostFailed(KUtils::DRHostId host) override;

  int received() const;
  int refused() const;
  std::string lastError() const;
  std::vector<KUtils::DRHostId> failedHosts() const;

 private:
  mutable std::mutex lock;
  KUtils::OutputRegion* target = nullptr;
  std::vector<std::uint8_t> layout = channelLayout(nullptr);
  KUtils::ProgressCallback* log = nullptr;
  bool open = false;
  int image = 0;
  int receivedCount = 0, refusedCount = 0;
  std::string error;
  std::vector<KUtils::DRHostId> lost;
};

}  // namespace KaloStereo
