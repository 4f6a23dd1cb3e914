/*
 * Keeps the overlay texts shown over the image, in a fixed set of group slots guarded by one lock.
 * Setting or reading groups only marks their bitmaps stale; the next layout or draw renders what
 * is missing and places it. Drawing then blends each group's cached bitmap into the caller's
 * buffer through blendTextBitmap. The same groups can be written to and read back from a stream.
 */
#include "kfbwnd/overlaytexts.h"

#include <algorithm>
#include <cstring>

#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/stamp.h"
#include "kimage/pstream.h"
#include "qxgui/paintstruct.h"

namespace {

// Lowest byte first on every host: 1 is stored as 01 00 00 00.
void writeInt(PStream& s, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                              static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
  int n = 0;
  s.write(b, 4, n);
}

bool readInt(PStream& s, std::int32_t& v) {
  unsigned char b[4];
  int n = 0;
  if (s.read(b, 4, n) != 0 || n != 4) return false;
  v = static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                std::uint32_t(b[3]) << 24);
  return true;
}

// An unknown size or position counts as nothing left, so read then refuses any nonzero count or
// length.
std::int64_t bytesLeft(PStream& s) {
  const std::int64_t size = s.getSize(), at = s.tell();
  return size >= 0 && at >= 0 && at <= size ? size - at : 0;
}

// Texts cross the lock as copies of their own: the strings' reference
// counts are plain, so no buffer is shared with a caller's thread.
OverlayTextItem copyItem(const OverlayTextItem& item) {
  OverlayTextItem c;
  c.text = KUtils::CharString(item.text.ptr());
  c.first = item.first;
  c.second = item.second;
  return c;
}

}  // namespace

QX_GUI::FontDesc overlayFont() {
  QX_GUI::FontDesc f;
  f.pointSize = -11;
  std::strncpy(f.faceName, "Arial", 99);
  return f;
}

OverlayTexts::~OverlayTexts() { clear(); }

void OverlayTexts::setHandlers(GUIHandler* handler, KFBWnd* window) {
  KUtils::CriticalSectionLock guard(lock);
  gui = handler;
  owner = window;
}

void OverlayTexts::setGroup(const OverlayGroup& group) {
  if (group.index < 0 || group.index >= kGroups) return;
  std::vector<OverlayTextItem> items;
  items.reserve(group.items.size());
  for (const OverlayTextItem& item : group.items) items.push_back(copyItem(item));
  // The copies are made before the lock is taken; under it the vectors are only swapped.
  KUtils::CriticalSectionLock guard(lock);
  OverlayGroup& slot = groups[group.index];
  slot.index = group.index;
  slot.value = group.value;
  slot.items.swap(items);
  slot.cached = 0;
  slot.valid = 1;
  // The old items' texts go with `items` after the lock is left; they
  // belong to this object alone.
}

void OverlayTexts::clearGroup(int index) {
  if (index < 0 || index >= kGroups) return;
  KUtils::CriticalSectionLock guard(lock);
  OverlayGroup& slot = groups[index];
  // The items stay in the slot; a zero valid flag alone keeps the group from being laid out.
  slot.valid = 0;
  slot.cached = 0;
  slot.cache.clear();
  slot.cache.shrink_to_fit();
  slot.width = slot.height = 0;
}

void OverlayTexts::clear() {
  KUtils::CriticalSectionLock guard(lock);
  for (OverlayGroup& slot : groups) {
    slot.valid = 0;
    slot.cached = 0;
    slot.items.clear();
    slot.cache.clear();
    slot.cache.shrink_to_fit();
    slot.width = slot.height = 0;
  }
}

OverlayGroup OverlayTexts::getGroup(int index) {
  OverlayGroup copy;
  if (index < 0 || index >= kGroups) return copy;
  KUtils::CriticalSectionLock guard(lock);
  const OverlayGroup& slot = groups[index];
  copy.index = slot.index;
  copy.value = slot.value;
  copy.valid = slot.valid;
  for (const OverlayTextItem& item : slot.items) copy.items.push_back(copyItem(item));
  return copy;
}

// The record is version 1 and the slot count, then for each group its valid flag, index, value and
// item count. Each item is two integers, a byte length and the text without its terminator. read
// depends on this order.
int OverlayTexts::write(PStream& s) {
  KUtils::CriticalSectionLock guard(lock);
  writeInt(s, 1);
  writeInt(s, kGroups);
  for (const OverlayGroup& g : groups) {
    writeInt(s, g.valid);
    writeInt(s, g.index);
    writeInt(s, g.value);
    writeInt(s, static_cast<std::int32_t>(g.items.size()));
    for (const OverlayTextItem& item : g.items) {
      writeInt(s, item.first);
      writeInt(s, item.second);
      const char* t = item.text.ptr();
      const int m = t ? static_cast<int>(std::strlen(t)) : 0;
      writeInt(s, m);
      int n = 0;
      if (m > 0) s.write(t, m, n);
    }
  }
  return 0;
}

int OverlayTexts::read(PStream& s) {
  std::int32_t version = 0, count = 0;
  if (!readInt(s, version) || version != 1) return -1;
  if (!readInt(s, count) || count < 0) return -1;
  // A record announcing more entries than there are slots uses the first
  // three; what follows them is not read.
  count = std::min<std::int32_t>(count, kGroups);
  // Everything is parsed into these slots first, so a broken record returns -1 with the present
  // groups unchanged. Slots the record does not name end up with default contents.
  OverlayGroup fresh[kGroups];
  for (int k = 0; k < kGroups; ++k) fresh[k].index = k;
  for (int k = 0; k < count; ++k) {
    std::int32_t valid = 0, index = 0, value = 0, n = 0;
    if (!readInt(s, valid) || !readInt(s, index) || !readInt(s, value) || !readInt(s, n)) return -1;
    // Every item takes at least its three integers.
    if (index < 0 || index >= kGroups || n < 0 || n > bytesLeft(s) / 12) return -1;
    OverlayGroup& g = fresh[index];
    g.index = index;
    g.value = value;
    g.valid = valid ? 1 : 0;
    // If the record names an index twice, the later entry replaces the earlier.
    g.items.clear();
    // The count has been held against the stream by now: with 40 bytes left at most 40 / 12 = 3
    // items pass, so a false count cannot cause a huge allocation.
    g.items.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
      OverlayTextItem item;
      std::int32_t m = 0;
      if (!readInt(s, item.first) || !readInt(s, item.second) || !readInt(s, m)) return -1;
      if (m < 0 || m > kMaxTextBytes || m > bytesLeft(s)) return -1;
      if (m > 0) {
        char text[kMaxTextBytes + 1];
        int got = 0;
        if (s.read(text, m, got) != 0 || got != m) return -1;
        text[m] = 0;
        item.text = KUtils::CharString(text);
      }
      g.items.push_back(std::move(item));
    }
  }
  KUtils::CriticalSectionLock guard(lock);
  for (int k = 0; k < kGroups; ++k) {
    groups[k].index = fresh[k].index;
    groups[k].value = fresh[k].value;
    groups[k].valid = fresh[k].valid;
    // The old items move into fresh, which was declared before the guard and so is destroyed after
    // the lock is left.
    groups[k].items.swap(fresh[k].items);
    groups[k].cached = 0;
  }
  return 0;
}

// Reached from layoutLocked with the lock held, so it takes none itself. Each stale group is
// measured on a 1 by 1 surface first, then drawn on one of the exact size.
void OverlayTexts::renderPending() {
  if (!gui) return;
  const QX_GUI::FontDesc font = overlayFont();
  for (OverlayGroup& g : groups) {
    if (!g.valid || g.cached) continue;
    QX_GUI::PaintStruct* probe = gui->beginOffscreenPaint(1, 1);
    if (!probe) continue;
    probe->setFont(font);
    std::vector<int> heights;
    int bw = 0, bh = 0;
    for (const OverlayTextItem& item : g.items) {
      int tw = 0, th = 0;
      probe->getTextExtent(item.text.ptr() ? item.text.ptr() : "", &tw, &th);
      // The extra pixel in width and height leaves room for the outline, which reaches one pixel
      // right of and below the text.
      bw = std::max(bw, tw + 1);
      heights.push_back(th + 1);
      // Summed in 64 bits and capped, so many lines cannot overflow the height.
      bh = static_cast<int>(std::min<long long>(static_cast<long long>(bh) + th + 1, 16384));
    }
    gui->endPaint(probe);
    g.width = g.height = 0;
    g.cache.clear();
    // Set before the size test, so an empty group counts as rendered and is not measured again at
    // each layout. If the drawing surface cannot be had, the flag is cleared for another try.
    g.cached = 1;
    if (bw <= 0 || bh <= 0) continue;
    QX_GUI::PaintStruct* ctx = gui->beginOffscreenPaint(bw, bh);
    if (!ctx) {
      g.cached = 0;
      continue;
    }
    // The black background marks unpainted pixels: draw blends in transparent mode, which skips
    // pixels whose three bytes are zero.
    ctx->setBrush(0);
    ctx->setPen(0, 1);
    ctx->drawRect(0, 0, bw, bh);
    ctx->setTextBackground(-1);
    ctx->setFont(font);
    int y = 0;
    for (std::size_t i = 0; i < g.items.size(); ++i) {
      const OverlayTextItem& item = g.items[i];
      const char* t = item.text.ptr();
      const int flags = item.second;
      // The anchor goes with the alignment: in a bitmap 200 wide, 3 anchors at 100, 2 at 200 and
      // other values at 0.
      const int x = flags == 3 ? bw / 2 : flags == 2 ? bw : 0;
      const int align = flags == 3 ? 3 : flags == 2 ? 2 : 1;
      if (t && *t) {
        // The outline is the text drawn at its eight neighbouring offsets, with the real text over
        // it. Its grey is not pure black, so it survives the transparency test.
        ctx->setTextColour(0x404040);
        for (int m = -1; m <= 1; ++m)
          for (int n = -1; n <= 1; ++n)
            if (m || n) ctx->drawText(x + m, y + n, t, align, nullptr);
        ctx->setTextColour(item.first & 0xFFFFFF);
        ctx->drawText(x, y, t, align, nullptr);
      }
      y += heights[i];
    }
    g.cache.resize(std::size_t(bw) * std::size_t(bh) * 3);
    ctx->readPixels(g.cache.data(), bw, bh);
    gui->endPaint(ctx);
    g.width = bw;
    g.height = bh;
  }
}

// The caller must hold the lock. Returns false, leaving the outputs alone, when the group is
// unset, cannot be rendered, is empty or is larger than its area.
bool OverlayTexts::layoutLocked(int index, TextRect& rect, int& width, int& height, int zw, int zh) {
  if (index < 0 || index >= kGroups) return false;
  OverlayGroup& g = groups[index];
  if (!g.valid) return false;
  if (!g.cached) renderPending();
  if (!g.cached || g.width <= 0 || g.height <= 0) return false;
  // The area is the whole zoomed image unless region rendering is on and a region is set. That
  // region's corners are converted to zoomed coordinates and then sorted, as the lines below need
  // a left, top, right, bottom order.
  int ax0 = 0, ay0 = 0, ax1 = zw, ay1 = zh;
  if (owner && owner->isRegionRenderOn()) {
    int x0, y0, x1, y1;
    bool set = false;
    owner->getRegion(x0, y0, x1, y1, set);
    if (set && owner->getChannelView()) {
      owner->getChannelView()->imageToZoomed(x0, y0, false);
      owner->getChannelView()->imageToZoomed(x1, y1, false);
      ax0 = std::min(x0, x1), ay0 = std::min(y0, y1), ax1 = std::max(x0, x1), ay1 = std::max(y0, y1);
    }
  }
  if (g.width > ax1 - ax0 || g.height > ay1 - ay0) return false;
  // Groups share the top edge. In an area 800 wide starting at 0, a group 200 wide starts at 0,
  // 300 for index 1, or 600 for index 2.
  int left = ax0;
  if (g.index == 1) left = ax0 + (ax1 - ax0 - g.width) / 2;
  if (g.index == 2) left = ax1 - g.width;
  const int top = ay0;
  const int l = std::max(left, ax0), t = std::max(top, ay0);
  const int r = std::min(left + g.width, ax1), b = std::min(top + g.height, ay1);
  if (l >= r || t >= b) return false;
  rect = TextRect{left, top, left + g.width, top + g.height, g.width};
  width = g.width;
  height = g.height;
  return true;
}

bool OverlayTexts::layout(int index, TextRect& rect, int& width, int& height, int zw, int zh) {
  KUtils::CriticalSectionLock guard(lock);
  return layoutLocked(index, rect, width, height, zw, zh);
}

// Returns 1 if some group overlapped the destination, 0 if none did and -1 for an unknown format.
// The group's value serves as opacity in percent. The alignment passed on has no effect in
// transparent mode, since the rectangle already carries the position.
int OverlayTexts::draw(int zw, int zh, const TextRect& dest, void* buffer, int format, bool swap) {
  KUtils::CriticalSectionLock guard(lock);
  int drawn = 0;
  for (int i = 0; i < kGroups; ++i) {
    TextRect r;
    int w = 0, h = 0;
    if (!layoutLocked(i, r, w, h, zw, zh)) continue;
    const int result = blendTextBitmap(groups[i].cache.data(), groups[i].cache.size(), r, w, h, i + 1, groups[i].value,
                                       zw, zh, dest, buffer, format, swap, true);
    if (result < 0) return -1;
    drawn |= result;
  }
  return drawn;
}
