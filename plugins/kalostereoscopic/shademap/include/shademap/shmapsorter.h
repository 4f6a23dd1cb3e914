#pragma once
// Reworks one pixel's fragments for deep output: sorted front to back,
// equal or overlapping depths pulled apart so that they strictly increase,
// the accumulated coverage turned into per-fragment opacity in synthetic
// channels ("A"; "RA", "GA", "BA"), colours divided by the transmittance in
// front, and everything behind the first opaque fragment dropped.
#include <vector>

#include "shademap/shmapchannels.h"

class ShmapFragmentSorter {
 public:
  // flags: bit 0 the opacity channel "A", bit 1 "RA", "GA", "BA".
  explicit ShmapFragmentSorter(int flags) : flags(flags) {}

  // Chooses the channels among channels[0 .. channelCount - 1], appends the
  // synthetic ones (channels grows, channelCount with it) at offsets from
  // fragmentSize on; the extra bytes per fragment, or -1 when the file has
  // no usable minimum depth, alpha or filter channel.
  int setup(int fragmentSize, std::vector<ShmapChannelInfo>& channels, int& channelCount);
  // Rewrites count contiguous fragments of stride fragmentSize (the reader's,
  // synthetic bytes included) in place; the count kept.
  int process(unsigned char* fragments, int count, int fragmentSize) const;

  int getFlags() const { return flags; }
  int getValueSize() const { return valueSize; }

 private:
  struct Channel {
    int offset = -1;
    int size = 0;
  };
  int flags;
  int valueSize = 2;
  Channel minDepth, maxDepth, alpha, filter;
  int opacityOffset = -1;     // "A"
  int componentsOffset = -1;  // "RA", then "GA", "BA"
  std::vector<Channel> colours;
};
