#pragma once
// The stamp: a line of text built from a template ("%name" marks a
// variable of the owner's list), rendered into a small RGB bitmap with the
// stamp's font and colour and blended, on a translucent dark band across
// the full width, into the top or bottom of an image. The frame buffer draws
// it into the view and into saved images, and keeps it with history images
// as a record.
//
// blendTextBitmap is the one compositing operation of the stamp band and
// the overlay blocks.
#include <cstdint>
#include <vector>

#include "qxgui/guihandler.h"

class PStream;

// The renderer core's variables, as the stamp asks for them.
class StampVariableList {
 public:
  virtual ~StampVariableList() = default;
  virtual int getCount() = 0;
  // Fills a 160-byte record: the name in the first 32 bytes (without "%"),
  // the description in the other 128; non-zero when the variable exists.
  virtual int getInfo(int index, char* record) = 0;
  // The value as text into a 128-byte buffer.
  virtual void getValue(int index, char* buffer) = 0;
};

// The part of an image a caller hands over: columns x0..x1-1, rows
// y0..y1-1, rowLength pixels a row in the array.
struct BufferRegion {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, rowLength = 0;
};

// A rectangle in the zoomed image (right and bottom one past), the buffer's
// row length in pixels as its width.
struct TextRect {
  int left = 0, top = 0, right = 0, bottom = 0, width = 0;
};

// Pixel formats of the blending: 3 bytes, 32-bit words, 3 floats, 4 floats.
enum StampFormat : int { stampRGB8 = 200, stampWord = 300, stampRGBFloat = 203, stampRGBAFloat = 303 };

// Blends the bitmap (3 bytes a pixel, bitmapWidth x bitmapHeight) placed in
// the text rectangle into the part of the destination the overlap with
// destRect covers. Not transparent: a band as wide as bandWidth in which
// the bitmap starts at column 0, half the free space (alignment 2) or all
// of it (3), black elsewhere. Transparent: the bitmap starts at the text
// rectangle's left and its black pixels are skipped. Reads only inside the
// bitmap and writes only inside destRect (the buffer holds destRect.width x
// its height pixels). 1 when pixels were written, 0 when nothing
// overlapped or the bitmap holds fewer pixels than its size, -1 for an
// unknown format.
int blendTextBitmap(const unsigned char* bitmap, std::size_t bitmapBytes, const TextRect& text, int bitmapWidth,
                    int bitmapHeight, int alignment, int opacity, int bandWidth, int bandHeight, const TextRect& dest,
                    void* buffer, int format, bool swap, bool transparent);

class Stamp {
 public:
  static constexpr int kExpandedSize = 2000;
  static constexpr int kFontRecordBytes = 116;
  static constexpr const char* kNoStampText = "No stamp saved in file!";

  explicit Stamp(const char* text = nullptr);
  virtual ~Stamp();
  Stamp(const Stamp&) = delete;
  Stamp& operator=(const Stamp&) = delete;

  int setText(const char* text);
  const char* getText() const { return text; }
  int copyText(char* buffer, int size) const;
  int setVariables(StampVariableList* list);
  StampVariableList* getVariables() const { return variables; }
  int expand();
  const char* getExpandedText() const { return expanded; }
  int setExpandedText(const char* text);
  int setColor(int rgb) {
    color = rgb;
    return 0;
  }
  int getColor() const { return color; }
  int setColor2(int value) {
    color2 = value;
    return 0;
  }
  int getColor2() const { return color2; }
  int setOpacity(int percent) {
    opacity = percent;
    return 0;
  }
  int getOpacity() const { return opacity; }
  void setAlignment(int horizontal, int vertical) {
    hAlign = horizontal;
    vPlacement = vertical;
  }
  int getHAlign() const { return hAlign; }
  int getVPlacement() const { return vPlacement; }
  void setFont(const QX_GUI::FontDesc& f) {
    font = f;
    font.faceName[sizeof(font.faceName) - 1] = 0;
    bitmapValid = 0;
  }
  const QX_GUI::FontDesc& getFont() const { return font; }
  int isFrozen() const { return frozen; }
  // A stamp that shows its stored expansion (an opened image's own).
  void setFrozen(int flag) { frozen = flag; }
  void setHandler(GUIHandler* handler) { gui = handler; }
  GUIHandler* getHandler() const { return gui; }
  int reset();

  // Draws into a region of a width x height image. -1: unknown format, or a
  // frozen stamp without any expanded text; 0: nothing drawn; 1: blended.
  int apply(int width, int height, const BufferRegion& region, void* pixels, int format, bool swapRB);
  // The view's form: the zoomed image's size and the 3-byte buffer covering
  // rect. -1 when apply refused, else 0.
  int draw(int zoomedWidth, int zoomedHeight, const TextRect& rect, unsigned char* buffer);

  int write(PStream& stream);
  // Reads a record; frozen keeps the saved expansion on show. A record whose
  // version is not 1 or 2, whose lengths reach past its bytes or beyond
  // 2000, or that ends early is refused (-1) and the stamp stays as it was.
  int read(PStream& stream, int frozen);

  // The rendered text (tests, the window's saved-image drawing).
  int isBitmapValid() const { return bitmapValid; }
  int getBitmapWidth() const { return bitmapWidth; }
  int getBitmapHeight() const { return bitmapHeight; }
  const std::vector<unsigned char>& getBitmap() const { return bitmap; }
  // How often the bitmap was rendered (a colour change alone does not).
  int bitmapBuilds() const { return builds; }

 private:
  void expandInto(char* out) const;
  bool buildBitmap(int maxWidth, int maxHeight);

  char* text = nullptr;
  char* expanded = nullptr;
  char* previousExpanded = nullptr;
  int textCapacity = 0;
  int frozen = 0;
  StampVariableList* variables = nullptr;
  int hAlign = 1;
  int vPlacement = 32;
  QX_GUI::FontDesc font;
  int color = 0xFFFFFF;
  int color2 = 0;
  int opacity = 70;
  GUIHandler* gui = nullptr;
  int bitmapValid = 0;
  int bitmapWidth = 0, bitmapHeight = 0;
  std::vector<unsigned char> bitmap;
  int builds = 0;
};
