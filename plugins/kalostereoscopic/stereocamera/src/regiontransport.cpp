#include "stereocamera/regiontransport.h"

#include "kalo/render.h"
#include "kutils/errorcode.h"
#include "kutils/klregiondata.h"

namespace KaloStereo {

using namespace KUtils;

RegionSender::RegionSender(LocalDRLayer& layer, DRHostId self, int taskId) : layer(layer), self(self), task(taskId) {}

void RegionSender::beginFrame(KaloFrameData& frame) {
  image = frame.frameNumber;
  outputs.clear();
}

void RegionSender::endFrame(KaloFrameData&) {
  // The output regions go with the frame.
  outputs.clear();
}

OutputRegion* RegionSender::newOutputRegion(OutputRegion& inner, int slot) {
  if (slot < 0) return nullptr;
  if (std::size_t(slot) >= outputs.size()) {
    outputs.resize(std::size_t(slot) + 1, nullptr);
    bytes.resize(outputs.size());
  }
  outputs[std::size_t(slot)] = &inner;
  return nullptr;
}

void RegionSender::regionDone(KLRegionData& region, int slot) {
  OutputRegion* out = &region;
  std::vector<std::uint8_t> scratch;
  std::vector<std::uint8_t>* buffer = &scratch;
  if (slot >= 0 && std::size_t(slot) < outputs.size()) {
    if (outputs[std::size_t(slot)]) out = outputs[std::size_t(slot)];
    buffer = &bytes[std::size_t(slot)];
  }
  const int need = out->getBuffer(nullptr, 0);
  if (need <= 0) {
    failedCount.fetch_add(1);
    return;
  }
  buffer->assign(std::size_t(need), 0);
  if (out->getBuffer(buffer->data(), need) != 1) {
    failedCount.fetch_add(1);
    return;
  }
  const int status = layer.sendRenderData(self, task, kRegionMessage, slot, image, buffer->data(), buffer->size());
  (status == kDRData ? sentCount : failedCount).fetch_add(1);
}

void RegionReceiver::setTarget(OutputRegion* t) {
  std::lock_guard<std::mutex> g(lock);
  target = t;
}

void RegionReceiver::stop() {
  std::lock_guard<std::mutex> g(lock);
  open = false;
}

void RegionReceiver::imageBegin(int imageNumber) {
  std::lock_guard<std::mutex> g(lock);
  open = true;
  image = imageNumber;
}

void RegionReceiver::imageEnd() {
  std::lock_guard<std::mutex> g(lock);
  open = false;
}

int RegionReceiver::getRenderData(DRHostId, std::uint32_t, int, int, std::vector<std::uint8_t>& reply) {
  reply.clear();
  return kDRDataUnavailable;
}

int RegionReceiver::setRenderData(DRHostId, std::uint32_t request, int, int imageNumber, const std::uint8_t* data,
                                  std::size_t size) {
  std::lock_guard<std::mutex> g(lock);
  // A late region of an image that ended must not reach the next one.
  if (request != kRegionMessage || !open || imageNumber != image || !target || !data) {
    refusedCount++;
    return kDRRefused;
  }
  const ErrorCode e = target->setBuffer(data, size);
  if (e.getHead()) {
    char text[512];
    e.getErrorString(text, int(sizeof(text)));
    error = text;
    refusedCount++;
    return kDRRefused;
  }
  receivedCount++;
  return kDRData;
}

void RegionReceiver::hostFailed(DRHostId host) {
  std::lock_guard<std::mutex> g(lock);
  lost.push_back(host);
}

int RegionReceiver::received() const {
  std::lock_guard<std::mutex> g(lock);
  return receivedCount;
}

int RegionReceiver::refused() const {
  std::lock_guard<std::mutex> g(lock);
  return refusedCount;
}

std::string RegionReceiver::lastError() const {
  std::lock_guard<std::mutex> g(lock);
  return error;
}

std::vector<DRHostId> RegionReceiver::failedHosts() const {
  std::lock_guard<std::mutex> g(lock);
  return lost;
}

}  // namespace KaloStereo
