#pragma once
// Grouping the channels of an EXR file into render channels: "R", "G", "B"
// (or "X", "Y", "Z" after a '.') of one prefix form one colour or vector
// channel, "A" is the alpha, anything else a channel of its own. Only half
// and float channels are grouped.
#include "kutils/charstring.h"
#include "kutils/table.h"

// EXR sample types, numbered as the EXR format numbers them.
enum ExrPixelType : int { kExrUint = 0, kExrHalf = 1, kExrFloat = 2 };

struct ChannelGroup {
  KUtils::CharString name;
  KUtils::CharString component[3];  // empty when absent
  int vector = 0;                   // 1: x, y, z components; 0: red, green, blue

  // The data type code of the grouped channel: 3 (two floats) for two
  // components, 5 (three floats) or 2 (colour) for three, else 1 (one float).
  static int dataType(const ChannelGroup& group);
  // The render channel id of the group's name, 1000 when it has none.
  static int renderChannelId(const ChannelGroup& group);
};

namespace ChannelGroups {
using Groups = KUtils::Table<ChannelGroup, 100>;
void addChannel(Groups& groups, int pixelType, const char* channelName);
// The group of that name (any case), appended empty when there is none.
ChannelGroup& findOrAdd(Groups& groups, const char* name);
}  // namespace ChannelGroups
