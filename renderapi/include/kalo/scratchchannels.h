// A scratch fragment that one part of a combined BSDF (a layer, a face of a
// sheet) writes its render channels into while it traces; afterwards the
// channels are added into the sample's fragment with that part's weight, so
// that each part's channels count with its share of the light and no part
// overwrites another's.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "kalo/channelsink.h"
#include "kalo/fragment.h"
#include "kutils/color.h"
#include "kutils/fragmentmanager.h"
#include "kutils/klregiondata.h"

namespace KUtils {

class ScratchChannels {
 public:
  explicit ScratchChannels(RenderChannelSink* o) : outer(o) {
    if (!outer || !outer->manager()) return;
    frag = outer->manager()->newFragment();
    if (!frag) return;
    frag->clear(0);
    sink.setFragment(frag);
    sink.setManager(outer->manager());
    sink.setTypes(outer->getTypes());
  }
  ~ScratchChannels() {
    if (frag) outer->manager()->deleteFragment(frag);
  }
  ScratchChannels(const ScratchChannels&) = delete;
  ScratchChannels& operator=(const ScratchChannels&) = delete;

  // The sink the part writes into, or null when the sample has none.
  RenderChannelSink* get() { return frag ? &sink : nullptr; }

  void addInto(const Color& w) {
    if (!frag || !outer->fragment()) return;
    const float wt[3] = {w.r, w.g, w.b};
    // Only the channels' own data: the built-in values of the sample's
    // fragment are written by the core after shading.
    static constexpr int kBuiltIn[] = {
        channel::kColor,      channel::kAlpha, channel::kTransparency, channel::kAlphaTransparency,
        channel::kBackground, channel::kDepth, channel::kRenderId,     channel::kNormal,
        channel::kWeight};
    constexpr int n = int(sizeof(kBuiltIn) / sizeof(kBuiltIn[0]));
    Fragment* dst = outer->fragment();
    // The region's own fragments, whose channels hear no built-in alias: the
    // channels' data alone is summed, which is what the sum and the
    // built-ins set back below leave.
    if (isRegionFragment(*dst) && isRegionFragment(*frag) && !static_cast<KLFragment*>(dst)->tellsBuiltins()) {
      static_cast<KLFragment*>(dst)->accumulateChannels(*static_cast<KLFragment*>(frag), wt);
      return;
    }
    alignas(8) unsigned char keep[n][16];
    for (int i = 0; i < n; i++) dst->getValue(kBuiltIn[i], keep[i]);
    dst->accumulate(*frag, wt, 0);
    for (int i = 0; i < n; i++) dst->setValue(kBuiltIn[i], keep[i]);
  }

 private:
  static bool isRegionFragment(const Fragment& f) {
    return typeid(f) == typeid(PooledFragment) || typeid(f) == typeid(KLFragment);
  }

  RenderChannelSink* outer;
  RenderChannelSink sink;
  Fragment* frag = nullptr;
};

}  // namespace KUtils
