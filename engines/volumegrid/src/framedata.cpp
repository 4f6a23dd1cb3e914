#include "volumegrid/framedata.h"

#include <cfloat>
#include <cmath>

#include "controls/debuglog.h"

namespace TorvinFrame {

TorvinFrameData::PGroup::~PGroup() {
  particleCount = 0;
  channels.clear();
  name.clear();
  idOrder.clear();
}

TorvinFrameData::TorvinFrameData() {
  for (int c = 0; c < kChannelCount; c++) {
    minValue_[c] = FLT_MAX;
    maxValue_[c] = -FLT_MAX;
  }
  particleGroups.reserve(4);
}

TorvinFrameData::~TorvinFrameData() = default;

void TorvinFrameData::setResolution(int nx, int ny, int nz) {
  res[0] = nx > 0 ? nx : 0;
  res[1] = ny > 0 ? ny : 0;
  res[2] = nz > 0 ? nz : 0;
  for (int c = 0; c < kChannelCount; c++) {
    std::lock_guard<std::mutex> hold(channels_[c].lock);
    channels_[c].stored.clear();
    channels_[c].data.reset();
    channels_[c].ready.store(nullptr, std::memory_order_release);
  }
  std::lock_guard<std::mutex> hold(rangeLock_);
  for (int c = 0; c < kChannelCount; c++) {
    minValue_[c] = FLT_MAX;
    maxValue_[c] = -FLT_MAX;
  }
}

bool TorvinFrameData::storeChannel(int channel, std::vector<float> values) {
  if (channel < 0 || channel >= kChannelCount || values.size() != cellCount() || values.empty()) return false;
  Channel& ch = channels_[channel];
  std::lock_guard<std::mutex> hold(ch.lock);
  ch.stored = std::move(values);
  ch.data.reset();
  ch.ready.store(nullptr, std::memory_order_release);
  std::lock_guard<std::mutex> range(rangeLock_);
  minValue_[channel] = FLT_MAX;
  maxValue_[channel] = -FLT_MAX;
  return true;
}

const float* TorvinFrameData::channelData(int channel) {
  if (channel < 0 || channel >= kChannelCount) return nullptr;
  Channel& ch = channels_[channel];
  if (const float* p = ch.ready.load(std::memory_order_acquire)) return p;
  std::lock_guard<std::mutex> hold(ch.lock);
  if (const float* p = ch.ready.load(std::memory_order_relaxed)) return p;
  if (ch.stored.empty()) return nullptr;
  ch.data.reset(new float[ch.stored.size()]);
  std::copy(ch.stored.begin(), ch.stored.end(), ch.data.get());
  ch.ready.store(ch.data.get(), std::memory_order_release);
  return ch.data.get();
}

int TorvinFrameData::sampleGridChannels(const float position[3], int first, int count, float* out) {
  if (first < 0 || count <= 0 || first + count > 16) return 0;
  if (!channelData(first)) {
    for (int i = 0; i < count; i++) out[i] = 0.0f;
    return 0;
  }
  const int nx = res[0], ny = res[1], nz = res[2];
  float x = position[0], y = position[1], z = position[2];
  int i, j, k, i1, j1, k1;
  if (x >= 0.0f && x < float(nx - 1) && y >= 0.0f && y < float(ny - 1) && z >= 0.0f && z < float(nz - 1)) {
    i = int(x);
    j = int(y);
    k = int(z);
    i1 = i + 1;
    j1 = j + 1;
    k1 = k + 1;
  } else {
    // Clamped into the grid; on the last layer the upper neighbour is the
    // cell itself. A position that is not a number samples the first cell.
    auto clampTo = [](float v, int n) { return v >= 0.0f ? (v <= float(n - 1) ? v : float(n - 1)) : 0.0f; };
    x = clampTo(x, nx);
    y = clampTo(y, ny);
    z = clampTo(z, nz);
    i = int(x);
    j = int(y);
    k = int(z);
    i1 = i < nx - 1 ? i + 1 : i;
    j1 = j < ny - 1 ? j + 1 : j;
    k1 = k < nz - 1 ? k + 1 : k;
  }
  const float fx = x - float(i), fy = y - float(j), fz = z - float(k);
  const size_t sx = 1, sy = size_t(nx), sz = size_t(nx) * size_t(ny);
  const size_t base = size_t(i) * sx + size_t(j) * sy + size_t(k) * sz;
  const size_t di = size_t(i1 - i) * sx, dj = size_t(j1 - j) * sy, dk = size_t(k1 - k) * sz;
  const float w000 = (1 - fx) * (1 - fy) * (1 - fz), w100 = fx * (1 - fy) * (1 - fz), w010 = (1 - fx) * fy * (1 - fz),
              w110 = fx * fy * (1 - fz), w001 = (1 - fx) * (1 - fy) * fz, w101 = fx * (1 - fy) * fz,
              w011 = (1 - fx) * fy * fz, w111 = fx * fy * fz;
  for (int c = 0; c < count; c++) {
    const float* d = channelData(first + c);
    if (!d) continue;
    const float* p = d + base;
    out[c] = w000 * p[0] + w100 * p[di] + w010 * p[dj] + w110 * p[di + dj] + w001 * p[dk] + w101 * p[di + dk] +
             w011 * p[dj + dk] + w111 * p[di + dj + dk];
  }
  return 1;
}

int TorvinFrameData::fetchGridCells(const int cell[3], int first, int count, float* out) {
  if (first < 0 || count <= 0 || first + count > kChannelCount) return 0;
  if (!channelData(first)) {
    for (int i = 0; i < count; i++) out[i] = 0.0f;
    return 0;
  }
  auto clampTo = [](int v, int n) { return v < 0 ? 0 : v > n - 1 ? n - 1 : v; };
  const size_t index =
      size_t(clampTo(cell[0], res[0])) +
      size_t(res[0]) * (size_t(clampTo(cell[1], res[1])) + size_t(res[1]) * size_t(clampTo(cell[2], res[2])));
  for (int c = 0; c < count; c++) {
    const float* d = channelData(first + c);
    out[c] = d ? d[index] : 0.0f;
  }
  return 1;
}

int TorvinFrameData::getChannelMinMax(int channel, float& min, float& max) {
  if (channel < 0 || channel >= kChannelCount) return 0;
  {
    std::lock_guard<std::mutex> hold(rangeLock_);
    if (minValue_[channel] <= maxValue_[channel]) {
      min = minValue_[channel];
      max = maxValue_[channel];
      return 1;
    }
  }
  const float* d = channelData(channel);
  if (!d) return 0;
  float lo = FLT_MAX, hi = -FLT_MAX;
  const size_t n = cellCount();
  for (size_t i = 0; i < n; i++) {
    if (d[i] < lo) lo = d[i];
    if (d[i] > hi) hi = d[i];
  }
  std::lock_guard<std::mutex> hold(rangeLock_);
  minValue_[channel] = lo;
  maxValue_[channel] = hi;
  min = lo;
  max = hi;
  return 1;
}

int TorvinFrameData::getChannelRange(int channel, float out[2]) {
  float lo = 0, hi = 0;
  if (!getChannelMinMax(channel, lo, hi)) return 0;
  out[0] = lo;
  out[1] = hi - lo;
  return 1;
}

FrameDataArray::~FrameDataArray() {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = frames_.size(); i-- > 0;) {
    TorvinFrameData* f = frames_[i];
    logPrintf("Torvin cache file not released %d ref:%d\n", f->frameNumber, f->refCount.load());
    delete f;
  }
  frames_.clear();
}

void FrameDataArray::add(TorvinFrameData* frame) {
  std::lock_guard<std::mutex> hold(lock_);
  frames_.push_back(frame);
}

bool FrameDataArray::remove(TorvinFrameData* frame) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < frames_.size(); i++)
    if (frames_[i] == frame) {
      frames_.erase(frames_.begin() + long(i));
      return true;
    }
  return false;
}

size_t FrameDataArray::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_.size();
}

}  // namespace TorvinFrame
