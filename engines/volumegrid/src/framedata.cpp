/*
 * Stores a cache frame's grid channels and particle groups and hands them out, unpacking grid
 * channels when they are first asked for. getChannel looks at an atomic pointer, then takes the
 * channel's lock and lets decodeLocked search the compressed words; publish makes the finished
 * array visible to readers without a lock. Speed and colour can be derived from other channels,
 * and a particle group can take its velocity from the grid of the frame that owns it. Value ranges
 * are computed once and kept under a lock of their own. The frame list at the end guards its
 * pointers with a mutex and deletes those still listed when it is destroyed.
 */
#include "volumegrid/framedata.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>

#include "controls/compressedbuffer.h"
#include "controls/debuglog.h"
#include "volumegrid/gridcodec.h"

namespace TorvinFrame {

int particleComponents(int channel) {
  // Four-byte components per particle; 0 marks a channel without per-particle values, and the
  // entry of 2 makes an 8-byte element, the width idAt reads. Sizes throughout the particle code
  // follow from this table.
  static const int table[kChannelCount] = {3, 3, 1, 1, 3, 1, 0, 0, 0, 1, 2, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  return channel < 0 || channel >= kChannelCount ? 1 : table[channel];
}

// ---- particle groups ----

int PGroup::getCount() {
  const Channel& p = channels[kPrtPosition];
  // Without positions the group reports no particles, although the count field keeps its value.
  return p.compressed.empty() && p.decoded.empty() ? 0 : count;
}

int PGroup::getElementSize(int channel) { return particleComponents(channel) * 4; }

bool PGroup::hasChannel(int channel) {
  if (channel < 0 || channel >= kChannelCount) return false;
  // Such a group stores no velocity of its own; it has one when the frame's grid does.
  if (channel == kPrtVelocity && type == kGridVelocityGroup && owner) return owner->hasChannel(kVelocityX);
  return !channels[channel].compressed.empty() || !channels[channel].decoded.empty();
}

// Returns 1 with getElementSize bytes written to out, or 0. It does not decompress: a channel held
// only in compressed form has to go through DecompressChannel first.
int PGroup::getElement(int particle, int channel, void* out) {
  if (channel < 0 || channel >= kChannelCount || particle < 0 || particle >= count || !out) return 0;
  const Channel& c = channels[channel];
  const std::size_t size = std::size_t(getElementSize(channel));
  if (!c.decoded.empty()) {
    // The whole element must lie inside the buffer, which may be shorter than the count suggests.
    if ((std::size_t(particle) + 1) * size > c.decoded.size()) return 0;
    std::memcpy(out, c.decoded.data() + std::size_t(particle) * size, size);
    return 1;
  }
  if (channel != kPrtVelocity || !owner || !hasChannel(kPrtVelocity)) return 0;
  // All three parts are required here because sampleGridChannels tests only the first and leaves
  // the output of a later missing one unwritten.
  if (!owner->getChannel(kVelocityX) || !owner->getChannel(kVelocityY) || !owner->getChannel(kVelocityZ)) return 0;
  float p[3];
  if (!getElement(particle, kPrtPosition, p)) return 0;
  return owner->sampleGridChannels(p, kVelocityX, 3, static_cast<float*>(out));
}

// There is no bounds check: the caller must know that the id channel holds at least (index + 1) *
// 8 bytes. The copy avoids reading a 64-bit value through a char buffer.
std::int64_t PGroup::idAt(int index) const {
  std::int64_t v = 0;
  std::memcpy(&v, channels[kPrtId].decoded.data() + std::size_t(index) * 8, 8);
  return v;
}

// A binary search that needs ids ascending, either as stored or through the order list, so
// buildIdOrder must have run after the ids last changed. It returns the particle's stored index,
// or -1; among equal ids any one may be returned.
int PGroup::findById(std::int64_t id) {
  const Channel& c = channels[kPrtId];
  // A negative count turns into a huge size and fails the first test; zero fails the second. The
  // last line can therefore read one id.
  if (c.decoded.size() < std::size_t(count) * 8 || count <= 0) return -1;
  const bool ordered = order.size() == std::size_t(count);
  auto at = [&](int k) { return ordered ? order[std::size_t(k)] : k; };
  int low = 0, high = count;
  // For ids 3, 5, 9 and a search for 3, mid 1 holds 5, so high becomes 1 and the loop ends with
  // low 0, which was never compared. The test after the loop covers that case.
  while (high - low > 1) {
    const int mid = (low + high) / 2;
    const std::int64_t v = idAt(at(mid));
    if (v == id) return at(mid);
    if (v < id)
      low = mid;
    else
      high = mid;
  }
  return idAt(at(low)) == id ? at(low) : -1;
}

char* PGroup::allocChannel(int channel) {
  if (channel < 0 || channel >= kChannelCount || count < 0) return nullptr;
  try {
    // Earlier contents are replaced by zeros, and the size follows the current count, so the count
    // must be set first. Setting the bit in storedMask is left to the caller.
    channels[channel].decoded.assign(std::size_t(count) * std::size_t(getElementSize(channel)), 0);
  } catch (const std::bad_alloc&) {
    channels[channel].decoded.clear();
    return nullptr;
  }
  return channels[channel].decoded.data();
}

// An empty order means the stored order serves as it is, which saves the list for ids already
// ascending. False means the ids are unsorted and no list could be allocated, so findById cannot
// be relied on.
bool PGroup::buildIdOrder() {
  order.clear();
  if (channels[kPrtId].decoded.size() < std::size_t(count) * 8) return true;
  bool ascending = true;
  // Signed, as the search compares them.
  for (int i = 1; i < count && ascending; i++) ascending = idAt(i - 1) <= idAt(i);
  if (ascending) return true;
  try {
    order.resize(std::size_t(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int i = 0; i < count; i++) order[std::size_t(i)] = i;
  // Maps rank to stored index: ids 7, 2, 5 give 1, 2, 0. Equal ids keep their stored order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return idAt(a) < idAt(b); });
  return true;
}

// Unpacks one channel by its method number and returns 1 when the values are there, also when an
// earlier call made them. With releaseCompressed the packed bytes go once decoding has succeeded.
int PGroup::DecompressChannel(int channel, bool releaseCompressed) {
  if (channel < 0 || channel >= kChannelCount) return 0;
  Channel& c = channels[channel];
  if (!c.decoded.empty()) return 1;
  if (c.compressed.empty()) {
    logPrintf("PGroup::DecompressChannel failed: no compression data!");
    return 0;
  }
  const int C = particleComponents(channel);
  const std::size_t size = std::size_t(count < 0 ? 0 : count) * std::size_t(C) * 4;
  const std::size_t B = c.compressed.size();
  int ok = 0;
  try {
    c.decoded.assign(size, 0);
    switch (c.method) {
      case 0:
        // Raw bytes: exactly one element per particle.
        if (B == size) {
          std::memcpy(c.decoded.data(), c.compressed.data(), size);
          ok = 1;
        } else {
          logPrintf("PGroup::DecompressChannel: %zu raw bytes for %zu\n", B, size);
        }
        break;
      case 1:
        // Both lengths are passed on as int, so larger ones are refused before the casts.
        ok = B <= 0x7fffffff && size <= 0x7fffffff &&
             inflateBuffer(c.compressed.data(), int(B), c.decoded.data(), int(size));
        break;
      case 2: {
        GridCodec::SGCompressor<1> coder;
        ok = coder.decompress(c.compressed.data(), B, reinterpret_cast<float*>(c.decoded.data()), size / 4);
        break;
      }
      case 3: {
        std::vector<float> planar(size / 4);
        GridCodec::SGCompressor<1> coder;
        ok = coder.decompress(c.compressed.data(), B, planar.data(), planar.size());
        if (ok) {
          auto* out = reinterpret_cast<float*>(c.decoded.data());
          const std::size_t n = std::size_t(count);
          // The values come one component after another and leave interleaved. For 2 particles
          // with 3 components, x0 x1 y0 y1 z0 z1 becomes x0 y0 z0 x1 y1 z1: y1 is read at 1 * 2 +
          // 1 = 3 and written at 1 * 3 + 1 = 4.
          for (std::size_t i = 0; i < n; i++)
            for (int j = 0; j < C; j++) out[i * std::size_t(C) + std::size_t(j)] = planar[std::size_t(j) * n + i];
        }
        break;
      }
      case 4: {
        if (C == 0) {
          logPrintf("PGroup::DecompressChannel: channel %d has no bit planes\n", channel);
          break;
        }
        // One bit per particle in each of 32 planes per component, with every plane rounded up to
        // whole words: 33 particles with 3 components take 2 * 3 * 32 = 192 words.
        const std::size_t words = (std::size_t(count) + 31) / 32 * std::size_t(C) * 32;
        std::vector<std::uint32_t> planes(words);
        if (B > 0x7fffffff || words * 4 > 0x7fffffff ||
            !inflateBuffer(c.compressed.data(), int(B), planes.data(), int(words * 4)))
          break;
        GridCodec::PRTIN job;
        ok =
            job.expand(planes.data(), words, reinterpret_cast<std::uint32_t*>(c.decoded.data()), std::size_t(count), C);
        break;
      }
      default: break;
    }
  } catch (const std::bad_alloc&) {
    ok = 0;
  }
  // A failed channel loses its packed bytes too, so it counts as absent from then on and a later
  // call does not repeat the attempt. Unknown methods end here as well.
  if (!ok) {
    std::vector<char>().swap(c.decoded);
    std::vector<char>().swap(c.compressed);
    return 0;
  }
  if (releaseCompressed) std::vector<char>().swap(c.compressed);
  return 1;
}

// ---- the frame ----

TorvinFrameData::TorvinFrameData() {
  for (int c = 0; c < kChannelCount; c++) {
    // A minimum above the maximum marks the range as not yet computed; getChannelMinMax tests for
    // exactly that.
    minValue_[c] = FLT_MAX;
    maxValue_[c] = -FLT_MAX;
  }
  groups.reserve(4);
  std::memset(&extraTransforms, 0, sizeof extraTransforms);
  extraTransforms[2] = KUtils::Transform::identity();
}

TorvinFrameData::~TorvinFrameData() = default;

std::int64_t TorvinFrameData::cellCount() const {
  // A file's header may claim any resolution: the count saturates rather
  // than wraps, and a resolution without cells has none.
  std::int64_t n = 1;
  for (int a = 0; a < 3; a++) {
    if (res[a] <= 0) return 0;
    // Tested by division before the multiplication, since the product itself could overflow. The
    // saturated count is above any limit, so newCells and decodeLocked turn it away.
    if (n > std::numeric_limits<std::int64_t>::max() / res[a]) return std::numeric_limits<std::int64_t>::max();
    n *= res[a];
  }
  return n;
}

void TorvinFrameData::getResolution(int out[3]) {
  for (int a = 0; a < 3; a++) out[a] = res[a];
}

// Twelve floats, copied straight from the transform's memory, so its layout is part of this call's
// contract.
void TorvinFrameData::getTransform(float out[12]) { std::memcpy(out, &gridTransform, 48); }

ITorvinFDPrtGroup* TorvinFrameData::getGroup(int index) {
  return index >= 0 && index < int(groups.size()) ? &groups[std::size_t(index)] : nullptr;
}

ITorvinFDPrtGroup* TorvinFrameData::findGroup(const char* name) {
  const int i = findGroupIndex(name);
  return i < 0 ? nullptr : &groups[std::size_t(i)];
}

// The match is exact, including case, and the first group of that name wins.
int TorvinFrameData::findGroupIndex(const char* name) const {
  if (!name) return -1;
  for (std::size_t i = 0; i < groups.size(); i++)
    if (groups[i].name == name) return int(i);
  return -1;
}

// Answers from the mask alone, without decoding, so a damaged block is still reported as present.
// The packed colour channel is never reported itself; it shows up as red, green and blue, and
// speed counts as present when all three velocity parts are.
bool TorvinFrameData::hasChannel(int k) {
  if (k < 0 || k >= kChannelCount || k == kPackedColorChannel) return false;
  if (k < 31 && (channelMask >> k) & 1u) return true;
  if (k >= kRedChannel && k <= kBlueChannel && ((channelMask >> kPackedColorChannel) & 1u)) return true;
  if (k == kSpeedChannel) return hasChannel(kVelocityX) && hasChannel(kVelocityY) && hasChannel(kVelocityZ);
  return false;
}

bool TorvinFrameData::hasAnyChannel() {
  for (int k = 0; k < kChannelCount; k++)
    if (hasChannel(k)) return true;
  return false;
}

bool TorvinFrameData::isDecoded(int channel) const {
  return channel >= 0 && channel < kChannelCount && channels_[channel].ready.load(std::memory_order_acquire);
}

// The pointer is stored last, with release order, so a reader that sees it also sees the finished
// values. Replacing an array frees the old one, and pointers handed out earlier for that channel
// become invalid.
void TorvinFrameData::publish(int channel, std::unique_ptr<float[]> data) {
  Channel& ch = channels_[channel];
  ch.data = std::move(data);
  ch.ready.store(ch.data.get(), std::memory_order_release);
}

namespace {

std::unique_ptr<float[]> newCells(std::int64_t cells) {
  if (cells <= 0 || cells > kMaxCells) return nullptr;
  // The values start at zero, and the array has four floats beyond the cell count. Null means no
  // cells, too many, or no memory.
  return std::unique_ptr<float[]>(new (std::nothrow) float[std::size_t(cells) + 4]());
}

}  // namespace

// Walks blocks made of a channel number, a length in words and that many payload words; the first
// block for the channel decides the outcome. The caller holds that channel's lock. When it fails
// nothing is published, so the next getChannel tries again.
void TorvinFrameData::decodeLocked(int channel) {
  const std::int64_t cells = cellCount();
  if (cells <= 0 || cells > kMaxCells) return;
  const std::int32_t* w = compressedData.data();
  const std::size_t n = compressedData.size();
  std::size_t i = 0;
  // A header needs two words, and a length of zero or less ends the list. Testing n first keeps n
  // - 1 from wrapping on empty data.
  while (n > 0 && i < n - 1 && w[i + 1] > 0) {
    const std::size_t length = std::size_t(w[i + 1]);
    // A block that runs past the data is damaged: nothing after it is read.
    if (length > n - i - 2) break;
    if (w[i] == channel) {
      const auto* payload = reinterpret_cast<const std::uint8_t*>(w + i + 2);
      const std::size_t bytes = length * 4;
      bool ok = false;
      std::unique_ptr<float[]> data;
      if (channel == kPackedColorChannel) {
        std::uint64_t zlength = 0;
        std::memcpy(&zlength, payload, bytes >= 8 ? 8 : 0);
        // The payload starts with its own 8-byte packed length, which must fit in the rest of the
        // block. Unpacked, each cell has 4 bytes, so a float array of the same cell count holds
        // it.
        if (bytes >= 8 && zlength <= bytes - 8 && cells * 4 <= 0x7fffffff && (data = newCells(cells)))
          ok = inflateBuffer(payload + 8, int(zlength), data.get(), int(cells * 4)) == 1;
      } else {
        // The block must cover the grid: a count that does not match is
        // refused before the grid's array is allocated.
        std::uint64_t declared = 0;
        const bool zones = bytes >= 2 && payload[0] == 0x02 && payload[1] == 0xFC;
        // A payload with the two leading bytes tested above skips the count check; in both cases
        // the decoder is told how many cells to fill.
        if ((zones || (GridCodec::singleBlockCount(payload, bytes, 3, declared) && declared == std::uint64_t(cells))) &&
            (data = newCells(cells))) {
          Channel& ch = channels_[channel];
          // Made on first use and kept with the channel for later decodes.
          if (!ch.decoder) ch.decoder.reset(new (std::nothrow) GridCodec::SGCompressor<3>());
          ok = ch.decoder && ch.decoder->decompress(payload, bytes, data.get(), std::size_t(cells));
        }
      }
      if (!ok) {
        logPrintf("Invalid cache file!!!\n");
        return;
      }
      if (channel == kPackedColorChannel) {
        // Blue, green, red bytes of each cell become the three colour
        // channels; the packed array itself is never handed out.
        std::unique_ptr<float[]> rgb[3] = {newCells(cells), newCells(cells), newCells(cells)};
        // All three arrays must exist before any is published, so the colours appear together or
        // not at all.
        if (!rgb[0] || !rgb[1] || !rgb[2]) return;
        const auto* bytes4 = reinterpret_cast<const std::uint8_t*>(data.get());
        for (std::int64_t c = 0; c < cells; c++) {
          rgb[0][c] = float(bytes4[c * 4 + 2]) / 255.0f;
          rgb[1][c] = float(bytes4[c * 4 + 1]) / 255.0f;
          rgb[2][c] = float(bytes4[c * 4 + 0]) / 255.0f;
        }
        for (int k = 0; k < 3; k++) publish(kRedChannel + k, std::move(rgb[k]));
        return;
      }
      publish(channel, std::move(data));
      return;
    }
    // Two header words plus the payload: a block at 0 with length 2 puts the next one at 4.
    i += length + 2;
  }
}

// Returns the channel's values, decoding or deriving them on the first call, or null when there
// are none. Asking for the packed colours always gives null, but it has the effect of filling the
// three colour channels.
float* TorvinFrameData::getChannel(int channel) {
  if (channel < 0 || channel >= kChannelCount) return nullptr;
  Channel& ch = channels_[channel];
  if (float* p = ch.ready.load(std::memory_order_acquire)) return p;
  if (channel == kPackedColorChannel) {
    std::lock_guard<std::mutex> hold(ch.lock);
    // Split once: a second split would replace arrays readers hold.
    if (!channels_[kRedChannel].ready.load(std::memory_order_acquire)) decodeLocked(kPackedColorChannel);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(ch.lock);
    // Another thread may have finished the channel while this one waited. The mutex already orders
    // the two, so a relaxed load is enough.
    if (!ch.ready.load(std::memory_order_relaxed)) decodeLocked(channel);
    // Speed is derived only when the mask has no stored speed; a stored block that fails to decode
    // gives null instead. The velocity locks are taken while the speed lock is held, and decoding
    // velocity never asks for speed, so the order cannot turn round.
    if (!ch.ready.load(std::memory_order_relaxed) && channel == kSpeedChannel &&
        !((channelMask >> kSpeedChannel) & 1u)) {
      const float* vx = getChannel(kVelocityX);
      const float* vy = vx ? getChannel(kVelocityY) : nullptr;
      const float* vz = vy ? getChannel(kVelocityZ) : nullptr;
      if (vz) {
        const std::int64_t cells = cellCount();
        if (std::unique_ptr<float[]> speed = newCells(cells)) {
          // The length of the velocity: parts 3, 4 and 0 give 5.
          for (std::int64_t c = 0; c < cells; c++) speed[c] = std::sqrt(vx[c] * vx[c] + vy[c] * vy[c] + vz[c] * vz[c]);
          publish(kSpeedChannel, std::move(speed));
        }
      }
    }
  }
  if (float* p = ch.ready.load(std::memory_order_acquire)) return p;
  // Colours without a block of their own come from the packed channel. This runs after the
  // colour's own lock is released, because the call takes the packed channel's lock.
  if (channel >= kRedChannel && channel <= kBlueChannel) {
    getChannel(kPackedColorChannel);
    return ch.ready.load(std::memory_order_acquire);
  }
  return nullptr;
}

// Everything sized for the old grid goes with it: packed blocks, mask and arrays. Negative sizes
// become 0, and particle groups are left alone.
void TorvinFrameData::setResolution(int nx, int ny, int nz) {
  res[0] = nx > 0 ? nx : 0;
  res[1] = ny > 0 ? ny : 0;
  res[2] = nz > 0 ? nz : 0;
  compressedData.clear();
  channelMask = 0;
  freeChannels();
}

bool TorvinFrameData::storeChannel(int channel, std::vector<float> values) {
  // The value count must equal the current cell count, so setResolution has to come first.
  if (channel < 0 || channel >= kChannelCount || channel == kPackedColorChannel || values.empty() ||
      std::int64_t(values.size()) != cellCount())
    return false;
  std::unique_ptr<float[]> data = newCells(cellCount());
  if (!data) return false;
  std::copy(values.begin(), values.end(), data.get());
  Channel& ch = channels_[channel];
  std::lock_guard<std::mutex> hold(ch.lock);
  publish(channel, std::move(data));
  channelMask |= 1u << channel;
  std::lock_guard<std::mutex> range(rangeLock_);
  // The range kept for the old values no longer applies; the next getChannelMinMax scans again.
  minValue_[channel] = FLT_MAX;
  maxValue_[channel] = -FLT_MAX;
  return true;
}

// Gives a zeroed array to write into and marks the channel as present. It is already visible to
// readers before the caller has filled it.
float* TorvinFrameData::allocChannel(int channel) {
  if (channel < 0 || channel >= kChannelCount || channel == kPackedColorChannel) return nullptr;
  std::unique_ptr<float[]> data = newCells(cellCount());
  if (!data) return nullptr;
  Channel& ch = channels_[channel];
  std::lock_guard<std::mutex> hold(ch.lock);
  publish(channel, std::move(data));
  channelMask |= 1u << channel;
  return ch.data.get();
}

void TorvinFrameData::freeChannel(int channel) {
  if (channel < 0 || channel >= kChannelCount) return;
  Channel& ch = channels_[channel];
  {
    std::lock_guard<std::mutex> hold(ch.lock);
    // The pointer is withdrawn before the memory goes, so later readers find null; anyone still
    // holding the old pointer must be done with it. The mask and the packed blocks stay, so
    // getChannel can decode the channel again.
    ch.ready.store(nullptr, std::memory_order_release);
    ch.data.reset();
  }
  std::lock_guard<std::mutex> range(rangeLock_);
  minValue_[channel] = FLT_MAX;
  maxValue_[channel] = -FLT_MAX;
}

void TorvinFrameData::freeChannels() {
  for (int c = 0; c < kChannelCount; c++) freeChannel(c);
}

void TorvinFrameData::freeBlendSources() {
  for (auto& b : blendSources) b.reset();
}

void TorvinFrameData::clearData() {
  // Swapping with an empty vector gives the memory back, which clear() alone would not.
  std::vector<std::int32_t>().swap(compressedData);
  std::vector<PGroup>().swap(groups);
  groups.reserve(4);
  textRecord.clear();
}

// Resolution, transforms and channelMask keep their values; resetHeader or setResolution clears
// the mask.
void TorvinFrameData::clear() {
  axisSwapped = 0;
  sourcePath.clear();
  channelMapText.clear();
  clearData();
  freeChannels();
  freeBlendSources();
}

void TorvinFrameData::resetHeader(bool headerOnly) {
  // Replaces the low three bits and keeps the rest: 0x0B becomes 0x0C with headerOnly and 0x08
  // without.
  flags = std::uint8_t((flags & ~0x07u) | (headerOnly ? 0x04u : 0u));
  std::memset(&extraTransforms, 0, sizeof extraTransforms);
  extraTransforms[2] = KUtils::Transform::identity();
  timeStep = 1.0f / 30.0f;
  std::memset(headerBlock, 0, sizeof headerBlock);
  auxValue = 0.001f;
  particleBox = KUtils::Box::empty();
  freeChannels();
  channelMask = 0;
  axisSwapped = 0;
}

// Trilinear sampling of consecutive channels at a position in voxels, where whole numbers fall
// exactly on a cell's value. Invalid arguments return 0 and leave out untouched; a missing first
// channel returns 0 with zeros.
int TorvinFrameData::sampleGridChannels(const float position[3], int first, int count, float* out) {
  if (first < 0 || count <= 0 || first + count > 16) return 0;
  if (!channelData(first)) {
    for (int i = 0; i < count; i++) out[i] = 0.0f;
    return 0;
  }
  const int nx = res[0], ny = res[1], nz = res[2];
  float x = position[0], y = position[1], z = position[2];
  int i, j, k, i1, j1, k1;
  // Strictly below the last layer each cell has an upper neighbour, so no clamping is needed. A
  // position that is not a number fails the test and takes the other branch.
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
    // With nx = 4 and x = 5, x is clamped to 3, i and i1 are both 3 and fx is 0.
    i1 = i < nx - 1 ? i + 1 : i;
    j1 = j < ny - 1 ? j + 1 : j;
    k1 = k < nz - 1 ? k + 1 : k;
  }
  const float fx = x - float(i), fy = y - float(j), fz = z - float(k);
  const size_t sx = 1, sy = size_t(nx), sz = size_t(nx) * size_t(ny);
  const size_t base = size_t(i) * sx + size_t(j) * sy + size_t(k) * sz;
  // On the last layer these steps are 0, so the neighbour reads stay inside the array. The eight
  // weights add up to 1.
  const size_t di = size_t(i1 - i) * sx, dj = size_t(j1 - j) * sy, dk = size_t(k1 - k) * sz;
  const float w000 = (1 - fx) * (1 - fy) * (1 - fz), w100 = fx * (1 - fy) * (1 - fz), w010 = (1 - fx) * fy * (1 - fz),
              w110 = fx * fy * (1 - fz), w001 = (1 - fx) * (1 - fy) * fz, w101 = fx * (1 - fy) * fz,
              w011 = (1 - fx) * fy * fz, w111 = fx * fy * fz;
  for (int c = 0; c < count; c++) {
    const float* d = channelData(first + c);
    // A later channel that is missing leaves its output as the caller had it, unlike
    // fetchGridCells, which writes 0.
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
  // Cells outside the grid take the nearest border cell. In a 4 x 3 x 2 grid, cell (5, 1, 1)
  // becomes (3, 1, 1) and index 3 + 4 * (1 + 3 * 1) = 19.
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
  // The scan runs without the range lock, so other channels' ranges stay available meanwhile; two
  // threads may both scan the same channel.
  const float* d = channelData(channel);
  if (!d) return 0;
  float lo = FLT_MAX, hi = -FLT_MAX;
  const size_t n = size_t(cellCount());
  for (size_t i = 0; i < n; i++) {
    // Values that are not numbers fail both comparisons and do not affect the range.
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
  // The second value is the span, not the maximum: a range of -1 to 3 gives -1 and 4.
  out[1] = hi - lo;
  return 1;
}

FrameDataArray::~FrameDataArray() {
  std::lock_guard<std::mutex> hold(lock_);
  // Frames still listed are owned by the list and are logged and deleted, last added first. This
  // happens with the mutex held, so destroying a frame must not call back into the list.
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

// Only takes the pointer out of the list; deleting the frame is then up to the caller. False means
// it was not listed.
bool FrameDataArray::remove(TorvinFrameData* frame) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < frames_.size(); i++)
    if (frames_[i] == frame) {
      frames_.erase(frames_.begin() + long(i));
      return true;
    }
  return false;
}

// Compares addresses only and never looks inside the frame, so it can be asked about a pointer
// whose frame may be gone.
bool FrameDataArray::contains(const TorvinFrameData* frame) const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::find(frames_.begin(), frames_.end(), frame) != frames_.end();
}

// Both the path and the channel map must match, since the same file read with another map is a
// different frame. The reference count is not raised here, and the lock ends on return.
TorvinFrameData* FrameDataArray::find(const std::string& path, const std::string& channelMap) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (TorvinFrameData* f : frames_)
    if (f->sourcePath == path && f->channelMapText == channelMap) return f;
  return nullptr;
}

size_t FrameDataArray::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_.size();
}

}  // namespace TorvinFrame
