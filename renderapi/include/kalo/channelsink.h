// The render-channel sink of a context: the camera sample's fragment, with
// the operations BSDFs use to write their render channels by alias. A
// context without a sink (shadow rays, GI estimate rays) has none at all, so
// writers test the pointer first.
#pragma once

#include "kalo/api.h"
#include "kutils/color.h"

namespace KUtils {

class Fragment;
class FragmentManager;

// Data types of the render's channels, by alias (0..146) and by index in the
// channel list; -1 where there is none. Lets the sink add into a channel only
// when it holds at least a colour.
struct RenderChannelTypes {
  static constexpr int kAliases = 147;
  signed char byAlias[kAliases];
  const signed char* byIndex = nullptr;
  int count = 0;
  RenderChannelTypes() {
    for (signed char& t : byAlias) t = -1;
  }
};

class KALO_API RenderChannelSink {
 public:
  explicit RenderChannelSink(Fragment* f = nullptr, FragmentManager* m = nullptr) : frag(f), mgr(m) {}

  Fragment* fragment() const { return frag; }
  void setFragment(Fragment* f) { frag = f; }
  // The region the fragment comes from, for scratch fragments.
  FragmentManager* manager() const { return mgr; }
  void setManager(FragmentManager* m) { mgr = m; }
  void setTypes(const RenderChannelTypes* t) { types = t; }
  const RenderChannelTypes* getTypes() const { return types; }

  // 1 when the render has a channel of this alias (its data is in the
  // fragment).
  int wants(int alias) const;
  // Address of the channel's data in the fragment, or null.
  void* slot(int alias) const;
  // Writes a colour; channels that hold a colour with alpha get alpha 1.
  void write(int alias, const Color& c) const;
  void write(int alias, const Color& c, float alpha) const;
  void write(int alias, float value) const;
  // Writes n floats (e.g. the six floats of the bump-normal channel).
  void writeFloats(int alias, const float* values, int n) const;
  // Adds a colour into a colour channel.
  void add(int alias, const Color& c) const;
  // Adds a colour into the channel at this index of the region's channel
  // table (light-select channels).
  void addByIndex(int index, const Color& c) const;
  // Writes n floats (at most 16) into the channel at this index of the
  // region's channel table; nothing for an index the table does not have.
  void writeFloatsByIndex(int index, const float* values, int n) const;

 private:
  Fragment* frag;
  FragmentManager* mgr;
  const RenderChannelTypes* types = nullptr;
};

// Render-channel aliases the core and the BSDFs write.
namespace channel {
constexpr int kColor = 1, kAlpha = 2, kTransparency = 3, kBackground = 4, kDepth = 5, kRenderId = 6, kNormal = 7,
              kAlphaTransparency = 8, kWeight = 10;
constexpr int kDiffuseFilter = 101, kReflection = 102, kRefraction = 103, kSelfIllum = 104, kShadow = 105,
              kDirect = 107, kGI = 108, kRawGI = 110, kRawDirect = 111, kRawShadow = 112, kVelocity = 113,
              kReflectionFilter = 118, kRawReflection = 119, kRefractionFilter = 120, kRawRefraction = 121,
              kRealColor = 122, kImageAlpha = 125, kImageColor = 126, kShadowRatio = 128, kTotalLighting = 129,
              kRawTotalLighting = 130, kBumpNormal = 131, kSSS = 133, kHostLabel = 134, kReflectGlossiness = 135,
              kHighlightGlossiness = 136, kRefractGlossiness = 137, kReflectFilterSlot = 139, kBumpDelta = 145;
}  // namespace channel

}  // namespace KUtils
