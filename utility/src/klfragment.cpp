#include "kutils/klfragment.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kalo/colormapper.h"
#include "kutils/klregiondata.h"
#include "kutils/pixelbuffer.h"

namespace KUtils {

namespace {

constexpr float kThird = 0.33333334f;

float meanOf(const float w[3]) { return (w[0] + w[1] + w[2]) * kThird; }

// Address and 32-bit word count of a built-in channel (alias 1..10); null for
// alias 9 and any other alias.
template <class F>
[[gnu::always_inline]] inline auto builtinField(F& f, int alias, int* words) -> decltype(&f.depth) {
  using P = decltype(&f.depth);
  *words = 3;
  switch (alias) {
    case kAliasColor: return f.color;
    case kAliasAlpha: return f.alpha;
    case kAliasTransparency: return f.transparency;
    case kAliasBackground: return f.background;
    case kAliasDepth: *words = 1; return &f.depth;
    case kAliasRenderID: *words = 1; return reinterpret_cast<P>(&f.renderID);
    case kAliasNormal: return f.normal;
    case kAliasAlphaTransparency: return f.alphaTransparency;
    case kAliasWeight: *words = 1; return &f.weight;
    default: *words = 0; return nullptr;
  }
}

void set3(float d[3], float v) { d[0] = d[1] = d[2] = v; }

// The fragment's colours (colour, alpha, background, transparency, alpha
// transparency) are 15 floats in a row, and the normal and the depth 4 more.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(KLFragment, alpha) == offsetof(KLFragment, color) + 3 * sizeof(float) &&
                  offsetof(KLFragment, background) == offsetof(KLFragment, color) + 6 * sizeof(float) &&
                  offsetof(KLFragment, transparency) == offsetof(KLFragment, color) + 9 * sizeof(float) &&
                  offsetof(KLFragment, alphaTransparency) == offsetof(KLFragment, color) + 12 * sizeof(float) &&
                  offsetof(KLFragment, depth) == offsetof(KLFragment, normal) + 3 * sizeof(float),
              "the weighted sum reads the colours, and the normal with the depth, as rows of floats");
constexpr std::size_t kColoursAt = offsetof(KLFragment, color), kNormalAt = offsetof(KLFragment, normal);
#pragma GCC diagnostic pop
float* colours(KLFragment& f) { return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&f) + kColoursAt); }
const float* colours(const KLFragment& f) {
  return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(&f) + kColoursAt);
}
float* normalAndDepth(KLFragment& f) {
  return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&f) + kNormalAt);
}
const float* normalAndDepth(const KLFragment& f) {
  return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(&f) + kNormalAt);
}

// A built-in channel's words, one or three, in fixed-size copies.
[[gnu::always_inline]] inline void copyWords(void* to, const void* from, int words) {
  if (words == 3)
    std::memcpy(to, from, 12);
  else
    std::memcpy(to, from, 4);
}

}  // namespace

bool KLFragment::hasChannelData() const { return region && data && region->fragmentDataTotal != 0; }

void KLFragment::accumulateChannelData(const KLFragment& other, const float w[3], int mode) {
  if (!(hasChannelData() && other.data)) return;
  const int hasData = flags & kAccumulated;
  for (int i = 0; i < region->channels.count(); i++) {
    const KLRegionChannel& c = region->channels[i];
    if (c.callback && region->channelFits(c))
      c.callback->accumulate(data + c.dataOffset, other.data + c.dataOffset, w, hasData, mode);
  }
  invalidateClear();
}

void KLFragment::accumulateChannels(const KLFragment& other, const float w[3]) {
  accumulateChannelData(other, w, 0);
  flags |= kAccumulated;
}

void KLFragment::accumulate(const Fragment& otherBase, const float w[3], int mode) {
  const KLFragment& other = static_cast<const KLFragment&>(otherBase);
  // A layer behind this one shows in the channels as in the colour: through
  // the transparency left in front of it (the channels' own rule says how
  // their values combine).
  accumulateChannelData(other, mode == 0 ? w : transparency, mode);

  if (mode == 0) {
    // Four lanes at a time over the colours in a row, each lane the sum
    // its component would get alone (every pixel's sample takes this).
    const __m128 w0 = _mm_setr_ps(w[0], w[1], w[2], w[0]), w1 = _mm_setr_ps(w[1], w[2], w[0], w[1]),
                 w2 = _mm_setr_ps(w[2], w[0], w[1], w[2]);
    float* d = colours(*this);
    const float* o = colours(other);
    _mm_storeu_ps(d, _mm_add_ps(_mm_loadu_ps(d), _mm_mul_ps(w0, _mm_loadu_ps(o))));
    _mm_storeu_ps(d + 4, _mm_add_ps(_mm_loadu_ps(d + 4), _mm_mul_ps(w1, _mm_loadu_ps(o + 4))));
    _mm_storeu_ps(d + 8, _mm_add_ps(_mm_loadu_ps(d + 8), _mm_mul_ps(w2, _mm_loadu_ps(o + 8))));
    for (int k = 0; k < 3; k++) alphaTransparency[k] += w[k] * other.alphaTransparency[k];
    const float a = meanOf(w);
    if (!(flags & kAccumulated)) renderID = other.renderID;
    // The normal and the depth after it.
    float* n = normalAndDepth(*this);
    _mm_storeu_ps(n, _mm_add_ps(_mm_loadu_ps(n), _mm_mul_ps(_mm_set1_ps(a), _mm_loadu_ps(normalAndDepth(other)))));
    weight += a * other.weight;
    flags |= kAccumulated;
    return;
  }

  // other lies behind this fragment: what shows through is attenuated by the
  // transparency left in front of it.
  for (int k = 0; k < 3; k++) {
    color[k] += other.color[k] * transparency[k];
    background[k] += other.background[k] * transparency[k];
    alpha[k] += other.alpha[k] * alphaTransparency[k];
    transparency[k] *= other.transparency[k];
    alphaTransparency[k] *= other.alphaTransparency[k];
  }
  if (mode == 1 && !(flags & kAccumulated)) {
    renderID = other.renderID;
    std::memcpy(normal, other.normal, sizeof(normal));
    depth = other.depth;
    weight = other.weight;
    flags |= kAccumulated;
  }
}

void KLFragment::scale(const float w[3], int arg) {
  if (hasChannelData()) {
    for (int i = 0; i < region->channels.count(); i++) {
      const KLRegionChannel& c = region->channels[i];
      if (c.callback && region->channelFits(c)) c.callback->scale(data + c.dataOffset, w, arg);
    }
  }
  for (int k = 0; k < 3; k++) {
    color[k] *= w[k];
    alpha[k] *= w[k];
    background[k] *= w[k];
    transparency[k] *= w[k];
    alphaTransparency[k] *= w[k];
  }
  const float a = meanOf(w);
  for (int k = 0; k < 3; k++) normal[k] *= a;
  depth *= a;
  weight *= a;
}

void KLFragment::setColor(const float c[3]) {
  if (hasChannelData()) {
    for (int i = 0; i < region->channels.count(); i++) {
      const KLRegionChannel& ch = region->channels[i];
      if (ch.callback && region->channelFits(ch)) ch.callback->setColor(data + ch.dataOffset, c);
    }
  }
  std::memcpy(color, c, sizeof(color));
  weight = 1.0f;
}

// A channel without fragment data has no bytes of its own at its offset (they
// belong to the next channel, or lie past the block), so index access to it
// reads and gives nothing.
void KLFragment::getValueByIndex(int index, void* out) const {
  if (!region || !data || index < 0 || index >= region->channels.count()) return;
  const KLRegionChannel& c = region->channels[index];
  const int size = std::min(channelTypeSize(c.type), c.dataSize);
  if (size > 0 && region->channelFits(c)) std::memcpy(out, data + c.dataOffset, static_cast<size_t>(size));
}

void KLFragment::setValueByIndex(int index, const void* value) {
  if (!region || index < 0 || index >= region->channels.count()) return;
  const KLRegionChannel& c = region->channels[index];
  if (c.alias == kAliasRenderID) {
    std::memcpy(&renderID, value, sizeof(renderID));
  } else if (c.alias == kAliasDepth) {
    std::memcpy(&depth, value, sizeof(depth));
  } else if (c.callback && data && c.dataSize > 0 && region->channelFits(c)) {
    c.callback->setValue(data + c.dataOffset, value);
  }
  invalidateClear();
}

void* KLFragment::getValuePtrByIndex(int index) {
  if (!region || !data || index < 0 || index >= region->channels.count()) return nullptr;
  const KLRegionChannel& c = region->channels[index];
  if (c.dataSize <= 0 || !region->channelFits(c)) return nullptr;
  invalidateClear();
  return data + c.dataOffset;
}

void KLFragment::getValue(int alias, void* out) const {
  int words;
  const float* field = builtinField(*this, alias, &words);
  if (field) copyWords(out, field, words);
}

void KLFragment::setValue(int alias, const void* value) { setValueInline(alias, value); }

void KLFragment::tellChannels(int alias, const void* value) {
  const bool listed = alias >= 1 && alias < KLRegionData::kAliasHeads;
  bool touched = false;
  for (auto* node = region->aliasHead(listed ? alias : 0); node; node = node->next) {
    const KLRegionChannel& c = region->channels[node->index];
    if (!listed && c.alias != alias) continue;
    touched = true;
    if (c.callback && region->channelFits(c)) c.callback->setValue(data + c.dataOffset, value);
  }
  if (touched) invalidateClear();
}

void* KLFragment::getValuePtr(int alias) {
  if (alias >= 1 && alias <= 10) {
    int words;
    return builtinField(*this, alias, &words);
  }
  if (!region || !data) return nullptr;
  const bool listed = alias >= 1 && alias < KLRegionData::kAliasHeads;
  for (auto* node = region->aliasHead(listed ? alias : 0); node; node = node->next) {
    const KLRegionChannel& c = region->channels[node->index];
    if ((!listed && c.alias != alias) || !region->channelFits(c)) continue;
    invalidateClear();
    return data + c.dataOffset;
  }
  return nullptr;
}

void KLFragment::clear(int mode) {
  if (mode < 0) mode = 0;
  if (needsClear(mode) && region && data) {
    if (mode <= 2) {
      if (region->startData[mode])
        std::memcpy(data, region->startData[mode], static_cast<size_t>(region->fragmentDataSize));
    } else {
      for (int i = region->channels.count() - 1; i >= 0; i--) {
        const KLRegionChannel& c = region->channels[i];
        if (c.callback && region->channelFits(c)) c.callback->initData(data + c.dataOffset, mode);
      }
    }
  }
  // Bits 1-2 hold the marker of modes 0-2 only: 2 * mode + 2 of a higher
  // mode would wrap for large modes and, for mode 4 and up, alias the marker
  // of a lower mode, so that its next clear would skip the start data.
  startBuiltins(mode);
}

void KLFragment::applyColorMapping(ColorMapper* mapper, int mode, double x, void* context) {
  if (hasChannelData()) {
    for (int i = 0; i < region->channels.count(); i++) {
      const KLRegionChannel& c = region->channels[i];
      if (c.callback && region->channelFits(c))
        c.callback->applyColorMapping(data + c.dataOffset, this, mapper, mode, x, context);
    }
  }
  if (!mapper) return;

  float t[3];
  for (int k = 0; k < 3; k++) t[k] = std::clamp(transparency[k], 0.0f, 1.0f);
  const int onBackground = mapper->affectsBackground();
  if (!onBackground || mode == 1) {
    // The surface's own colour is mapped unpremultiplied by its opacity, what
    // shows through it by the transparency.
    float o[3];
    for (int k = 0; k < 3; k++) o[k] = std::max(0.0f, 1.0f - t[k]);
    mapUnpremultiplied(color, color, o, mapper, x, context);
    if (onBackground) mapUnpremultiplied(background, background, t, mapper, x, context);
    return;
  }
  float sum[3], mapped[3];
  for (int k = 0; k < 3; k++) sum[k] = color[k] + background[k];
  mapper->map(mapped, sum, x, context, 0);
  std::memcpy(color, mapped, sizeof(color));
  set3(background, 0.0f);
}

void KLFragment::getResult(float out[4]) const {
  for (int k = 0; k < 3; k++) out[k] = color[k] + background[k];
  out[3] = meanOf(alpha);
  if (!region || !data) return;
  for (int i = 0; i < region->channels.count(); i++) {
    const KLRegionChannel& c = region->channels[i];
    if (c.dataSize <= 0 || !c.callback || !region->channelFits(c)) continue;
    float a[3];
    c.callback->getAlphaColor(a, data + c.dataOffset);
    out[3] += std::max(a[0], std::max(a[1], a[2]));
  }
}

}  // namespace KUtils
