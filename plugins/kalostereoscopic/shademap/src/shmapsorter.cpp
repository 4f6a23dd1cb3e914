/*
 * Sorts one pixel's fragments by depth, pulls touching or equal depths apart, and turns each
 * fragment's absorption into an opacity relative to what the fragments before it let through.
 * setup runs first: it finds the channel offsets, appends the output channels chosen by flags and
 * keeps the offsets that process reads. process needs a setup that did not return -1, and a
 * fragment size that already includes the appended bytes. It edits the fragments in place and
 * returns how many from the front to keep.
 */
#include "shademap/shmapsorter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Copies bytes because a channel offset inside a packed fragment need not be aligned for a float.
float readFloat(const unsigned char* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
void writeFloat(unsigned char* p, float f) { std::memcpy(p, &f, 4); }

// Component i of a colour channel of 6 (half) or 12 (float) bytes.
float readComponent(const unsigned char* p, int size, int i) {
  if (size == 12) return readFloat(p + 4 * i);
  std::uint16_t h;
  std::memcpy(&h, p + 2 * i, 2);
  return Shmap::halfToFloat(h);
}
void writeComponent(unsigned char* p, int size, int i, float v) {
  if (size == 12) {
    writeFloat(p + 4 * i, v);
    return;
  }
  const std::uint16_t h = Shmap::floatToHalf(v);
  std::memcpy(p + 2 * i, &h, 2);
}

// A strict order for the sort even when a file holds NaN depths (a plain <
// is none, and the sort may then run past its range): NaN after all.
bool before(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// NaN fails both comparisons and comes back as NaN.
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

bool isColour(const ShmapChannelInfo& c) { return (c.type == 2 || c.type == 5) && (c.size == 6 || c.size == 12); }

// Keys and the reordering buffer live on the heap of the thread that sorts:
// a pixel may hold any number of fragments, which no stack holds.
struct Scratch {
  std::vector<std::pair<float, int>> single;
  struct Range {
    float minimum, maximum;
    int index;
  };
  std::vector<Range> ranges;
  std::vector<int> order;
  std::vector<unsigned char> copy;
};
// The buffers keep their capacity between calls; process refills what it uses each time, so
// nothing carries over from the previous pixel.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

}  // namespace

// Returns the bytes added to each fragment, or -1 if the minimum depth, alpha or filter channel is
// missing. channelCount grows by the appended channels. With fragmentSize 20, half alpha and flags
// 3, A lands at 20, RA at 22, GA at 24, BA at 26, and the result is 8.
int ShmapFragmentSorter::setup(int fragmentSize, std::vector<ShmapChannelInfo>& channels, int& channelCount) {
  minDepth = maxDepth = alpha = filter = Channel();
  opacityOffset = componentsOffset = -1;
  colours.clear();
  colours.reserve(channelCount);
  for (int i = 0; i < channelCount; ++i) {
    const ShmapChannelInfo& c = channels[i];
    if (c.alias == 138 && c.type == 1 && c.size == 4) {
      // The first matching depth is the minimum, the second the maximum. Without a second, process
      // treats fragments as single depths.
      if (minDepth.offset < 0)
        minDepth = {c.offset, c.size};
      else if (maxDepth.offset < 0)
        maxDepth = {c.offset, c.size};
    }
    if (isColour(c)) {
      // Alpha also joins colours below, so process rescales it too; filter channels never do.
      if (c.alias == 2 && alpha.offset < 0) alpha = {c.offset, c.size};
      if (c.alias == 17394) {
        if (filter.offset < 0) filter = {c.offset, c.size};
      } else {
        colours.push_back({c.offset, c.size});
      }
    }
  }
  if (minDepth.offset < 0 || alpha.offset < 0 || filter.offset < 0) return -1;
  valueSize = alpha.size == 12 ? 4 : 2;
  int extra = 0;
  auto append = [&](const char* name) {
    // The vector may already hold spare entries past channelCount, which are reused before it
    // grows.
    if (static_cast<int>(channels.size()) <= channelCount) channels.resize(channelCount + 1);
    ShmapChannelInfo& c = channels[channelCount++];
    c.setup(name, -1, 1, valueSize, fragmentSize + extra, true);
    extra += valueSize;
  };
  if (flags & 1) {
    opacityOffset = fragmentSize + extra;
    append("A");
  }
  if (flags & 2) {
    componentsOffset = fragmentSize + extra;
    append("RA");
    append("GA");
    append("BA");
  }
  return extra;
}

int ShmapFragmentSorter::process(unsigned char* fragments, int count, int fragmentSize) const {
  if (count < 1 || minDepth.offset < 0) return count < 0 ? 0 : count;
  Scratch& s = scratch();
  std::vector<int>& order = s.order;
  order.resize(count);
  auto at = [&](int i) { return fragments + static_cast<std::size_t>(i) * fragmentSize; };

  if (maxDepth.offset >= 0) {
    auto& e = s.ranges;
    e.resize(count);
    for (int i = 0; i < count; ++i) e[i] = {readFloat(at(i) + minDepth.offset), readFloat(at(i) + maxDepth.offset), i};
    std::sort(e.begin(), e.end(), [](const Scratch::Range& a, const Scratch::Range& b) {
      // At equal minimum the longer range goes first.
      if (before(a.minimum, b.minimum)) return true;
      if (before(b.minimum, a.minimum)) return false;
      return before(b.maximum, a.maximum);
    });
    // Cuts each range where the next one begins: [1,5] and [3,4] become [1,3] and [just above
    // 3,4]. A NaN bound fails the test and leaves the pair alone.
    for (int k = 0; k + 1 < count; ++k) {
      Scratch::Range& p = e[k];
      Scratch::Range& q = e[k + 1];
      if (!(q.minimum <= p.maximum)) continue;
      p.maximum = q.minimum;
      writeFloat(at(p.index) + maxDepth.offset, q.minimum);
      // The previous step may have raised p's minimum past q's; lowering it keeps minimum <=
      // maximum.
      if (q.minimum < p.minimum) {
        p.minimum = q.minimum;
        writeFloat(at(p.index) + minDepth.offset, q.minimum);
      }
      const float v = Shmap::nextFloatAbove(q.minimum);
      q.minimum = v;
      writeFloat(at(q.index) + minDepth.offset, v);
      if (q.maximum < v) {
        q.maximum = v;
        writeFloat(at(q.index) + maxDepth.offset, v);
      }
    }
    for (int i = 0; i < count; ++i) order[i] = e[i].index;
  } else {
    auto& e = s.single;
    e.resize(count);
    for (int i = 0; i < count; ++i) e[i] = {readFloat(at(i) + minDepth.offset), i};
    std::sort(e.begin(), e.end(),
              [](const std::pair<float, int>& a, const std::pair<float, int>& b) { return before(a.first, b.first); });
    int i = 0;
    // The first of a run of equal depths stays, and each later one moves up a float step. The run
    // also takes in distinct depths that the raised value has caught up with: 1, 1 and the next
    // float after 1 end one step apart.
    while (i + 1 < count) {
      if (std::isfinite(e[i].first) && e[i].first == e[i + 1].first) {
        float r = e[i + 1].first;
        int j = i + 1;
        while (j < count && e[j].first <= r) {
          r = Shmap::nextFloatAbove(r);
          writeFloat(at(e[j].second) + minDepth.offset, r);
          ++j;
        }
        i = j;
      } else {
        ++i;
      }
    }
    for (int k = 0; k < count; ++k) order[k] = e[k].second;
  }

  // Into the sorted order.
  bool sorted = true;
  for (int k = 0; k < count && sorted; ++k) sorted = order[k] == k;
  // Depth edits were written at the old positions, so they move along with their fragments.
  if (!sorted) {
    s.copy.resize(static_cast<std::size_t>(count) * fragmentSize);
    std::memcpy(s.copy.data(), fragments, s.copy.size());
    for (int k = 0; k < count; ++k)
      std::memcpy(at(k), s.copy.data() + static_cast<std::size_t>(order[k]) * fragmentSize, fragmentSize);
  }

  // Values a rounding error below 1 become exactly 1; 0x3BFF is the largest half below 1, 0x3C00
  // is 1.
  auto store = [&](unsigned char* p, float o) {
    if (valueSize == 4) {
      writeFloat(p, o > 0.999999f ? 1.0f : o);
    } else {
      std::uint16_t h = Shmap::floatToHalf(o);
      if (h == 0x3BFF) h = 0x3C00;
      std::memcpy(p, &h, 2);
    }
  };

  // Here a is the absorption so far and T the share still passing. Two fragments with alpha 0.5
  // and filter 1 get opacities 0.5 and 1, and the second's colours are multiplied by 1 / 0.5 = 2.
  if (!(flags & 2)) {
    float a = 0.0f, T = 1.0f;
    for (int i = 0; i < count; ++i) {
      unsigned char* frag = at(i);
      float f[3], c[3];
      for (int k = 0; k < 3; ++k) {
        // Read before the colour loop, which overwrites alpha.
        f[k] = readComponent(frag + filter.offset, filter.size, k);
        c[k] = readComponent(frag + alpha.offset, alpha.size, k);
      }
      const float sum = (c[0] * f[0] + c[1] * f[1] + c[2] * f[2]) * 0.33333334f + a;
      const float t = clamp01(1.0f - sum), u = clamp01(1.0f - a);
      float ratio = t < u ? t / u : 1.0f;
      ratio = clamp01(ratio);
      float o = 1.0f - ratio;
      if (sum > 1.0f) {
        ratio = 0.0f;
        o = 1.0f;
      }
      for (const Channel& ch : colours)
        for (int k = 0; k < 3; ++k)
          writeComponent(frag + ch.offset, ch.size, k, readComponent(frag + ch.offset, ch.size, k) * (f[k] / T));
      if (opacityOffset >= 0) store(frag + opacityOffset, o);
      // Nothing behind an opaque fragment counts, so the rest is cut off. Leaving here also keeps
      // a zero ratio out of T, the divisor for the next fragment.
      if (o >= 1.0f) return i + 1;
      T = T * ratio;
      a = sum < 1.0f ? sum : 1.0f;
    }
    return count;
  }

  // Same scheme, but with separate absorption and transmission per component.
  float a[3] = {0, 0, 0}, T[3] = {1, 1, 1};
  for (int i = 0; i < count; ++i) {
    unsigned char* frag = at(i);
    float f[3], c[3], o[3], ratio[3], sum[3];
    for (int k = 0; k < 3; ++k) {
      f[k] = readComponent(frag + filter.offset, filter.size, k);
      c[k] = readComponent(frag + alpha.offset, alpha.size, k);
    }
    for (int k = 0; k < 3; ++k) {
      sum[k] = c[k] * f[k] + a[k];
      const float t = clamp01(1.0f - sum[k]), u = clamp01(1.0f - a[k]);
      // Testing t >= u first avoids 0 / 0 once a component is fully absorbed.
      ratio[k] = t >= u ? 1.0f : t / u;
      ratio[k] = clamp01(ratio[k]);
      o[k] = 1.0f - ratio[k];
      if (sum[k] > 1.0f) {
        o[k] = 1.0f;
        ratio[k] = 0.0f;
      }
    }
    for (const Channel& ch : colours)
      for (int k = 0; k < 3; ++k)
        writeComponent(frag + ch.offset, ch.size, k, readComponent(frag + ch.offset, ch.size, k) * (f[k] / T[k]));
    if (opacityOffset >= 0) store(frag + opacityOffset, (o[0] + o[1] + o[2]) * 0.33333334f);
    for (int k = 0; k < 3; ++k) store(frag + componentsOffset + k * valueSize, o[k]);
    // One opaque component is not enough to stop, since the others may still let light through.
    if (o[0] >= 1.0f && o[1] >= 1.0f && o[2] >= 1.0f) return i + 1;
    for (int k = 0; k < 3; ++k) {
      a[k] = sum[k] < 1.0f ? sum[k] : 1.0f;
      T[k] = T[k] * ratio[k];
    }
  }
  return count;
}
