/*
 * Carries finished output regions of a distributed render from a server to the master. The sender
 * keeps the output region of each slot, and when the slot is done sends its bytes behind a
 * description of the render channels. The receiver builds the same description from its own
 * channels and hands the region to its target only when the two are equal byte for byte. It
 * accepts data only between imageBegin and imageEnd, with a target set, and its shared state is
 * guarded by one mutex.
 */
#include "stereocamera/regiontransport.h"

#include <cstdio>
#include <cstring>

#include "kalo/regionchannelcallback.h"
#include "kalo/render.h"
#include "kutils/errorcode.h"
#include "kutils/klregiondata.h"
#include "kutils/progress.h"

namespace KaloStereo {

using namespace KUtils;

namespace {

// Lowest byte first whatever the machine's own order, so both ends of the connection agree; get32
// is the inverse.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The channel count a layout starts with (-1 for bytes too short to hold it).
long long layoutChannels(const std::uint8_t* layout, std::size_t size) {
  return size >= 4 ? static_cast<long long>(get32(layout)) : -1;
}

}  // namespace

// Writes the channel count, then alias, type, name length and name for each channel. A single
// channel named "Shade map" takes 4 + 12 + 9 = 25 bytes. The order counts, because the receiver
// compares the bytes as a whole.
std::vector<std::uint8_t> channelLayout(const KaloRenderChannelRegistry* channels) {
  std::vector<std::uint8_t> out;
  const int n = channels ? channels->getChannelCount() : 0;
  put32(out, std::uint32_t(n > 0 ? n : 0));
  for (int i = 0; i < n; i++) {
    const RegionChannelCallback* cb = channels->getChannel(i);
    // An empty place is written as alias and type -1 with an empty name, so the channels after it
    // keep their positions.
    put32(out, std::uint32_t(cb ? cb->getAlias() : -1));
    put32(out, std::uint32_t(cb ? cb->getType() : -1));
    const char* name = cb ? cb->getName() : nullptr;
    const std::size_t length = name ? std::strlen(name) : 0;
    put32(out, std::uint32_t(length));
    out.insert(out.end(), name, name + length);
  }
  return out;
}

void regionHeader(const std::vector<std::uint8_t>& layout, std::vector<std::uint8_t>& out) {
  out.clear();
  put32(out, std::uint32_t(layout.size()));
  out.insert(out.end(), layout.begin(), layout.end());
}

std::vector<std::uint8_t> regionMessage(const std::vector<std::uint8_t>& layout, const std::uint8_t* region,
                                        std::size_t size) {
  std::vector<std::uint8_t> out;
  regionHeader(layout, out);
  if (region) out.insert(out.end(), region, region + size);
  return out;
}

RegionSender::RegionSender(LocalDRLayer& layer, DRHostId self, int taskId, KaloSequenceData& sequence)
    : layer(layer), self(self), task(taskId), sequence(sequence) {}

void RegionSender::beginFrame(KaloFrameData& frame) {
  image = frame.frameNumber;
  outputs.clear();
  // Render channels are registered before the first frame and stay until
  // the render ends.
  layout = channelLayout(sequence.channels);
}

void RegionSender::endFrame(KaloFrameData&) {
  // The output regions go with the frame.
  outputs.clear();
}

// Only notes the region, borrowed from the caller, and returns null instead of a wrapper. Growing
// the tables can move them, so this must not overlap a regionDone that uses them.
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
  // Every known slot has its own buffer, so slots finishing at once do not share one; an unknown
  // slot falls back to the local scratch buffer and the region passed in.
  if (slot >= 0 && std::size_t(slot) < outputs.size()) {
    if (outputs[std::size_t(slot)]) out = outputs[std::size_t(slot)];
    buffer = &bytes[std::size_t(slot)];
  }
  // The first call, without a buffer, asks for the size; the second fills the space and must
  // return 1. A failure is counted and the region is not sent.
  const int need = out->getBuffer(nullptr, 0);
  if (need <= 0) {
    failedCount.fetch_add(1);
    return;
  }
  // The layout in front, the region's bytes behind it.
  regionHeader(layout, *buffer);
  const std::size_t head = buffer->size();
  // The buffer is resized before the address behind the header is taken, since resizing may move
  // the bytes.
  buffer->resize(head + std::size_t(need), 0);
  if (out->getBuffer(buffer->data() + head, need) != 1) {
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

void RegionReceiver::setChannels(const KaloRenderChannelRegistry* channels, ProgressCallback* l) {
  // Built before the lock is taken, so that walking the registry does not hold up arriving
  // regions.
  std::vector<std::uint8_t> own = channelLayout(channels);
  std::lock_guard<std::mutex> g(lock);
  layout = std::move(own);
  log = l;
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

int RegionReceiver::setRenderData(DRHostId host, std::uint32_t request, int, int imageNumber, const std::uint8_t* data,
                                  std::size_t size) {
  // Held until the target has taken the region, so regions enter it one at a time and imageEnd
  // waits for one in progress.
  std::lock_guard<std::mutex> g(lock);
  // A late region of an image that ended must not reach the next one.
  if (request != kRegionMessage || !open || imageNumber != image || !target || !data) {
    refusedCount++;
    return kDRRefused;
  }
  // The server's layout first; a region of another channel layout would
  // put its values under the master's channels of the same places.
  const std::size_t layoutSize = size >= 4 ? get32(data) : 0;
  if (size < 4 || layoutSize > size - 4 || layoutSize != layout.size() ||
      std::memcmp(data + 4, layout.data(), layout.size()) != 0) {
    char text[256];
    const long long theirs = size >= 4 && layoutSize <= size - 4 ? layoutChannels(data + 4, layoutSize) : -1;
    if (theirs < 0)
      std::snprintf(text, sizeof(text), "Distributed region of host %u:%u refused: it carries no channel layout",
                    unsigned(host.hi), unsigned(host.lo));
    else
      std::snprintf(text, sizeof(text),
                    "Distributed region of host %u:%u refused: its %lld render channels are not the %lld of this "
                    "render, in their order, aliases, types and names",
                    unsigned(host.hi), unsigned(host.lo), theirs, layoutChannels(layout.data(), layout.size()));
    error = text;
    if (log) log->error("%s", text);
    refusedCount++;
    return kDRRefused;
  }
  // Skips the length word and the layout: with a layout of 25 bytes the region begins at byte 29.
  data += 4 + layoutSize;
  size -= 4 + layoutSize;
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
