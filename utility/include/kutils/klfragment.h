#pragma once
// The concrete render fragment: the built-in channel values plus a block of
// per-channel data laid out by the region that owns the fragment (each
// channel at its record's data offset). Made and taken back by the region
// (newFragment, deleteFragment); never locked.
#include <cstdint>

#include "kalo/fragment.h"
#include "kutils/blockpool.h"

namespace KUtils {

class KLRegionData;

class KLFragment : public Fragment {
 public:
  // Bit 0: holds accumulated data; bits 1-2: 2m+2 after clear of mode m.
  std::int32_t flags;
  KLRegionData* region;
  float color[3];
  float alpha[3];
  float background[3];
  float transparency[3];
  float alphaTransparency[3];
  std::int32_t renderID;
  float normal[3];
  float depth;
  float weight;
  // One block of the region's fragment-data size; null while it has none.
  unsigned char* data;

  KLFragment() : flags(0), region(nullptr), data(nullptr) {}

  int getID() const override { return id; }
  void setID(int newID) override { id = newID; }
  void accumulate(const Fragment& other, const float weight[3], int mode) override;
  // What accumulate(other, weight, 0) followed by setting the built-in
  // values back as they were leaves, for a fragment whose region's channels
  // hear none of the built-in aliases (!tellsBuiltins()): the channels' data
  // summed and the fragment marked as holding accumulated data, the
  // built-in values untouched.
  void accumulateChannels(const KLFragment& other, const float weight[3]);
  void scale(const float weight[3], int arg) override;
  void setColor(const float color[3]) override;
  void getValueByIndex(int index, void* out) const override;
  void setValueByIndex(int index, const void* value) override;
  void* getValuePtrByIndex(int index) override;
  void getValue(int alias, void* out) const override;
  void setValue(int alias, const void* value) override;
  void* getValuePtr(int alias) override;
  void clear(int mode) override;
  // clear(0) whatever the fragment's marker says, as a fragment readied for
  // new use is (the region's start data and the built-in values' start).
  // Inline, beside the region it reads (klregiondata.h): the render loop
  // readies one for every sample.
  inline void clearForUse();
  void applyColorMapping(ColorMapper* mapper, int mode, double x, void* context) override;
  void getResult(float out[4]) const override;

  // setValue's work, inline for callers that know the fragment is of this
  // type (an alias known where it is called then picks its field at
  // compile time). Defined in klregiondata.h, beside the region it reads.
  inline void setValueInline(int alias, const void* value);
  // setValueInline in its two parts, for a caller that sets several values
  // in a row: the built-in channel's field, and the region's channels of
  // the alias, which are told only while tellsChannels() (the same for the
  // whole row: telling them changes neither the region nor the data).
  inline void storeBuiltin(int alias, const void* value);
  bool tellsChannels() const { return region && data; }
  inline void tellChannelsOf(int alias, const void* value);
  // Whether tellChannelsOf would tell any channel of a built-in alias (1 to
  // 10): when not, a row of built-in values needs only storeBuiltin.
  inline bool tellsBuiltins() const;

  // Only modes 0, 1 and 2 have a marker; higher modes always clear again.
  int needsClear(int mode) const { return mode < 0 || mode > 2 || (flags & kClearMask) != clearMarker(mode) ? 1 : 0; }
  static constexpr std::int32_t clearMarker(int mode) { return mode >= 0 && mode <= 2 ? 2 * mode + 2 : 0; }
  void invalidateClear() { flags &= ~kClearMask; }

  static constexpr std::int32_t kAccumulated = 1;
  static constexpr std::int32_t kClearMask = 6;

 private:
  // The built-in values' start after a clear of mode m (the first mode's
  // sums are empty, the others' composites see through), and its marker.
  void startBuiltins(int mode) {
    const bool first = mode == 0;
    flags = clearMarker(mode);
    const float see = first ? 0.0f : 1.0f;
    for (int k = 0; k < 3; k++) {
      color[k] = 0.0f;
      alpha[k] = 0.0f;
      transparency[k] = see;
      background[k] = 0.0f;
      normal[k] = 0.0f;
      alphaTransparency[k] = see;
    }
    depth = first ? 0.0f : kFarDepth;
    renderID = -1;
    weight = see;
  }
  static constexpr float kFarDepth = -1e18f;
  bool hasChannelData() const;
  // The channels' part of a weighted sum (mode 0) or composite.
  void accumulateChannelData(const KLFragment& other, const float weight[3], int mode);
  // Hands a value to the region's channels of this alias (the channel
  // part of setValue, when the region has any).
  void tellChannels(int alias, const void* value);
};

// The fragment as its region's pool keeps it.
using PooledFragment = PoolElement<KLFragment>;
// The region's pool of fragments: a free list over blocks of 1000.
using FragmentPool = LockedObjectPool<KLFragment>;

}  // namespace KUtils
