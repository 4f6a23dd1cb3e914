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

class RegionSender : public KUtils::KaloRegionDoneCallback {
 public:
  // Sends as host `self` to the task `taskId` of the layer.
  RegionSender(KUtils::LocalDRLayer& layer, KUtils::DRHostId self, int taskId);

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
  int image = 0;
  std::vector<KUtils::OutputRegion*> outputs;    // per slot, null: the bucket's own region
  std::vector<std::vector<std::uint8_t>> bytes;  // per slot
  std::atomic<int> sentCount{0}, failedCount{0};
};

class RegionReceiver : public KUtils::DRTask {
 public:
  // The output region that takes every region received (not owned; null:
  // every region is refused).
  void setTarget(KUtils::OutputRegion* target);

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
  bool open = false;
  int image = 0;
  int receivedCount = 0, refusedCount = 0;
  std::string error;
  std::vector<KUtils::DRHostId> lost;
};

}  // namespace KaloStereo
