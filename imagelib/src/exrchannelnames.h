#pragma once
// The EXR names of one render channel made free in its part: a channel list
// holds each name once, so a second channel under a taken name would replace
// the first one's data, and an empty name stops the whole file.
#include <ImfChannelList.h>

#include <string>

namespace KImage {

// names[0 .. count - 1] are the channel's EXR names, either one name or
// stem + "." + component for each. When one is empty, taken in the list or
// used twice, all of them move to a free stem: the old stem, else the render
// channel's name, else "unnamed" and the channel's index, followed by "_2",
// "_3" ... until every name is free. Answers false when nothing changed,
// true with the note that says what the channel became.
bool claimChannelNames(std::string names[4], int count, const std::string& renderName, int index,
                       const Imf::ChannelList& taken, std::string& note);

}  // namespace KImage
