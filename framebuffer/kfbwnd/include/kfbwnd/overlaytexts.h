#pragma once
// The overlay texts: up to three blocks of coloured lines that the frame
// buffer draws over the image or over the render region, one block per
// slot. The slot is also the block's place (0 left, 1 centre, 2 right);
// the group's value is its opacity in percent; each line carries its
// colour (0xRRGGBB) and its text flags (2 right-aligned, 3 centred, else
// left). Every change and every drawing holds the object's lock; a block's
// bitmap is rendered once, on its first drawing after it was set.
#include <cstdint>
#include <vector>

#include "kutils/charstring.h"
#include "kutils/locks.h"
#include "qxgui/guihandler.h"

class PStream;
class KFBWnd;
struct TextRect;

struct OverlayTextItem {
  KUtils::CharString text;  // shared; may be null
  std::int32_t first = 0;   // colour
  std::int32_t second = 0;  // text flags
};

struct OverlayGroup {
  std::int32_t index = 0;  // slot and place: 0 left, 1 centre, 2 right
  std::int32_t value = 0;  // opacity, percent
  std::vector<OverlayTextItem> items;
  std::int32_t valid = 0;
  std::int32_t cached = 0;
  // The rendered block, 3 bytes a pixel.
  int width = 0, height = 0;
  std::vector<unsigned char> cache;
};

class OverlayTexts {
 public:
  static constexpr int kGroups = 3;
  // The longest text a record may carry for one line.
  static constexpr int kMaxTextBytes = 2000;

  OverlayTexts() {
    for (int k = 0; k < kGroups; ++k) groups[k].index = k;
  }
  virtual ~OverlayTexts();
  OverlayTexts(const OverlayTexts&) = delete;
  OverlayTexts& operator=(const OverlayTexts&) = delete;

  void setHandlers(GUIHandler* handler, KFBWnd* owner);
  // Copies a group into the slot its index names (0..2; others are
  // ignored): index, value and items (texts shared); the block is rendered
  // anew.
  void setGroup(const OverlayGroup& group);
  void clearGroup(int index);
  void clear();
  // A copy of a slot's index, value, items and valid flag.
  OverlayGroup getGroup(int index);

  int write(PStream& stream);
  // Replaces all three slots from a record; a record whose version is not
  // 1, whose counts or lengths reach past its bytes, or that ends early is
  // refused (-1) and the slots stay.
  int read(PStream& stream);

  // Renders pending blocks and places slot i in the zoomed image (zw x zh):
  // true with its rectangle and bitmap size when it is to be drawn.
  bool layout(int index, TextRect& rect, int& width, int& height, int zw, int zh);
  // Blends the placed blocks into the buffer covering dest.
  int draw(int zw, int zh, const TextRect& dest, void* buffer, int format, bool swap);

 private:
  void renderPending();
  bool layoutLocked(int index, TextRect& rect, int& width, int& height, int zw, int zh);

  KUtils::CriticalSection lock;
  OverlayGroup groups[kGroups];
  GUIHandler* gui = nullptr;
  KFBWnd* owner = nullptr;
};

// The fixed overlay font: "Arial", size -11 (a pixel height).
QX_GUI::FontDesc overlayFont();
