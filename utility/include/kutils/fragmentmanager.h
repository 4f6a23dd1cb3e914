#pragma once
// The owner that fragment lists ask for fragments, and the renderer's sink
// for finished image regions. KLRegionData implements both.
#include <cstddef>

#include "kalo/fragment.h"
#include "kplugin/pluginbase.h"
#include "kutils/errorcode.h"
#include "kutils/regionrect.h"

namespace KUtils {

class FragmentManager : public PluginBase {
 public:
  // A fragment ready for use, or null.
  virtual Fragment* newFragment() = 0;
  // Takes back a fragment made by newFragment.
  virtual int deleteFragment(Fragment* f) = 0;
};

class OutputRegion : public FragmentManager {
 public:
  virtual void getRegion(RegionRect* out) = 0;
  virtual void setRegion(const RegionRect* r) = 0;
  // Turns the finished fragment list of image pixel (x, y) into the channels'
  // pixel values.
  virtual void storeFragments(int x, int y, FragmentList* list) = 0;
  virtual void clearBuffers() = 0;
  virtual int resetPools() = 0;
  // 1 when the two pixels' fragments differ enough to need more samples.
  virtual int compareFragments(FragmentList*, void*, FragmentList*, void*, float) { return 0; }
  // The region in its serialised form: with out null the size to provide,
  // else 1 when written and 0 when size is too small.
  virtual int getBuffer(void*, int) { return 0; }
  // Reads a serialised region of size bytes (it may come from another render
  // host); an error when it is not one or does not fit this region's
  // channels.
  virtual ErrorCode setBuffer(const void*, std::size_t) { return ErrorCode(); }
};

}  // namespace KUtils
