// The channel list of the window's toolbar: what it offers, how the shown
// channel is found again by name, and the channels A and B share.
#include <cstring>
#include <string>

#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kutils/klregiondata.h"

namespace {
constexpr int kHiddenChannel = 0x2;
// The copied name is followed by a terminator at index 63, so currentChannelName must hold at
// least 64 characters.
constexpr int kNameMax = 63;

// A missing channel counts as hidden, so callers may use the pointer once this returns false.
bool hidden(const KUtils::KLRegionChannel* c) { return !c || (c->flags & kHiddenChannel) != 0; }

// Earlier channels of the image with exactly this name.
int occurrence(KUtils::KLRegionData* image, int index, const char* name) {
  int n = 0;
  for (int i = 0; i < index; ++i)
    if (const KUtils::KLRegionChannel* o = image->getChannel(i); o && std::strcmp(o->name, name) == 0) ++n;
  return n;
}

int alphaIndex(KUtils::KLRegionData* image) {
  for (int i = 0; i < image->channelCount(); ++i)
    if (const KUtils::KLRegionChannel* c = image->getChannel(i); c && c->alias == 125) return i;
  return -1;
}
}  // namespace

// Gives A, or B when the sides are swapped. A negative index or a missing stored image stands for
// the live image, so the result is null only if live is null as well. secondaryImage is the mirror
// of this and must follow the same rules.
KUtils::KLRegionData* KFBWnd::primaryImage(KUtils::KLRegionData* live) const {
  if (!compareSwapped) return compareIndexA >= 0 && compareImageA ? compareImageA : live;
  return compareIndexB >= 0 && compareImageB ? compareImageB : live;
}

KUtils::KLRegionData* KFBWnd::secondaryImage(KUtils::KLRegionData* live) const {
  if (!compareSwapped) return compareIndexB >= 0 && compareImageB ? compareImageB : live;
  return compareIndexA >= 0 && compareImageA ? compareImageA : live;
}

// Keeps the channel as a name and an ordinal among channels of that name, so updateChannelList can
// find it again when indices have moved. While comparing, index is a position in
// compareChannelMap, and the half of the pair that belongs to the primary image is looked up.
void KFBWnd::rememberChannel(KUtils::KLRegionData* image, int index) {
  if (!image) return;
  KUtils::KLRegionData* named = image;
  int look = index;
  if (compareEnabled) {
    named = primaryImage(image);
    if (index >= 0 && index < static_cast<int>(compareChannelMap.size())) {
      const auto& pair = compareChannelMap[static_cast<std::size_t>(index)];
      look = compareSwapped ? pair.second : pair.first;
    }
  }
  if (!named || look < 0 || look >= named->channelCount()) return;
  const KUtils::KLRegionChannel* c = named->getChannel(look);
  if (!c) return;
  std::strncpy(currentChannelName, c->name, kNameMax);
  // strncpy adds no terminator when the name fills the whole length.
  currentChannelName[kNameMax] = 0;
  channelNameOrdinal = occurrence(named, look, currentChannelName);
}

// Searches by the value stored with an entry, not by its position, as the two differ once a hidden
// channel is left out. The channel is set directly, without onChannelListSelect, so the previous
// channel and the remembered name are not updated here.
void KFBWnd::selectChannelInList(int value) {
  if (!channelList) return;
  const int n = static_cast<int>(channelList->controlCommand(7, 0, 0));
  for (int pos = 0; pos < n; ++pos)
    if (static_cast<int>(channelList->controlCommand(6, pos, 0)) == value) {
      channelList->controlCommand(4, pos, 0);
      if (channelView) {
        channelView->setChannel(value);
        channelView->invalidate(nullptr, 0);
      }
      return;
    }
}

// Rebuilds the list and selects the shown channel again. Normally an entry's value is the
// channel's index in the image; while comparing it is an index into compareChannelMap. With
// channel 1 of three hidden, positions 0 and 1 carry values 0 and 2. The image is acquired once,
// and each way out after that must release it.
void KFBWnd::updateChannelList() {
  if (!channelList || !channelView) return;
  channelList->controlCommand(1, 0, 0);
  if (!core) return;
  KUtils::KLRegionData* live = core->acquireImage();
  int chosen = -1;
  auto add = [&](const char* name, int value) {
    const int pos = static_cast<int>(channelList->addComboEntry(name));
    channelList->controlCommand(3, pos, value);
    return pos;
  };
  if (!compareEnabled) {
    if (live) {
      for (int i = 0; i < live->channelCount(); ++i) {
        const KUtils::KLRegionChannel* c = live->getChannel(i);
        if (hidden(c)) continue;
        const int pos = add(c->name, i);
        if (i == channelView->getChannel()) chosen = pos;
      }
    } else if (core->getDisplayCopy()) {
      // Without an image the single preview entry carries -1, which is no channel index.
      chosen = add("RGB preview", -1);
    }
    if (chosen >= 0) {
      channelList->controlCommand(4, chosen, 0);
      core->releaseImage();
      return;
    }
  } else {
    KUtils::KLRegionData* primary = primaryImage(live);
    KUtils::KLRegionData* secondary = secondaryImage(live);
    compareChannelMap.clear();
    // k counts down to the remembered occurrence of the name, and g is the value of the next
    // entry, equal to the size of compareChannelMap before each push.
    int k = channelNameOrdinal, g = 0;
    if (primary && secondary) {
      for (int i = 0; i < primary->channelCount(); ++i) {
        const KUtils::KLRegionChannel* c = primary->getChannel(i);
        if (hidden(c)) continue;
        int n = occurrence(primary, i, c->name);
        for (int j = 0; j < secondary->channelCount(); ++j) {
          const KUtils::KLRegionChannel* d = secondary->getChannel(j);
          if (hidden(d) || std::strcmp(d->name, c->name) != 0) continue;
          // Passes over as many namesakes as came before in the primary image, so duplicates pair
          // up in order: the second "mask" goes with the second "mask", not with the first again.
          if (n > 0) {
            --n;
            continue;
          }
          const int pos = add(c->name, g);
          // Pairs are stored as A then B whichever side is primary, so readers have to take
          // compareSwapped into account.
          compareChannelMap.push_back(compareSwapped ? std::make_pair(j, i) : std::make_pair(i, j));
          if (std::strcmp(c->name, currentChannelName) == 0) {
            if (k == 0) chosen = pos;
            --k;
          }
          ++g;
          break;
        }
      }
    }
    if (chosen >= 0) {
      channelList->controlCommand(4, chosen, 0);
      // The view is repainted only if the channel really changes.
      if (channelView->getChannel() != static_cast<int>(channelList->controlCommand(6, chosen, 0))) {
        channelView->setChannel(static_cast<int>(channelList->controlCommand(6, chosen, 0)));
        channelView->invalidate(nullptr, 0);
      }
      core->releaseImage();
      return;
    }
  }
  // Fallback: the first entry of value 0.
  channelLock.enter();
  const bool listThere = channelList != nullptr;
  channelLock.leave();
  if (listThere) {
    const int n = static_cast<int>(channelList->controlCommand(7, 0, 0));
    for (int pos = 0; pos < n; ++pos)
      if (channelList->controlCommand(6, pos, 0) == 0) {
        channelList->controlCommand(4, pos, 0);
        channelView->setChannel(0);
        channelView->invalidate(nullptr, 0);
        break;
      }
    // The remembered channel was not found in both images, so the first pair's name replaces it
    // and the next rebuild looks for what is now shown. primary may be the live image, so this has
    // to come before releaseImage.
    if (compareEnabled) {
      KUtils::KLRegionData* primary = primaryImage(live);
      int index = 0;
      if (!compareChannelMap.empty()) index = compareSwapped ? compareChannelMap[0].second : compareChannelMap[0].first;
      if (primary && index < primary->channelCount())
        if (const KUtils::KLRegionChannel* c = primary->getChannel(index)) {
          std::strncpy(currentChannelName, c->name, kNameMax);
          currentChannelName[kNameMax] = 0;
          channelNameOrdinal = occurrence(primary, index, currentChannelName);
        }
    }
  }
  core->releaseImage();
}

void KFBWnd::onChannelListSelect(int position) {
  if (!channelList || !channelView) return;
  const int value = static_cast<int>(channelList->controlCommand(6, position, 0));
  // Choosing the current entry again must stop here, or the previous channel would be overwritten
  // with the current one.
  if (value == channelView->getChannel()) return;
  channelView->setPreviousChannel(channelView->getChannel());
  channelView->setChannel(value);
  KUtils::KLRegionData* live = core ? core->acquireImage() : nullptr;
  if (live) {
    rememberChannel(live, value);
    const int alpha = alphaIndex(live);
    const bool isAlpha = alpha >= 0 && value == alpha;
    if (mainToolbar) {
      mainToolbar->setButtonState(204, isAlpha ? 1 : 0);
      // The colour buttons get state 2 while alpha is shown, else 1 or 0 from the view's switches.
      // The switches themselves are left alone, so the colour choice returns when another channel
      // is picked.
      mainToolbar->setButtonState(201, isAlpha ? 2 : channelView->showRed ? 1 : 0);
      mainToolbar->setButtonState(202, isAlpha ? 2 : channelView->showGreen ? 1 : 0);
      mainToolbar->setButtonState(203, isAlpha ? 2 : channelView->showBlue ? 1 : 0);
    }
    channelView->alphaChannelShown = isAlpha;
  }
  // The release comes after the last use of live, and it is made even if acquireImage gave null.
  if (core) core->releaseImage();
  channelView->invalidate(nullptr, 0);
}
