#pragma once
// The paint context: what window objects draw with, on a window during one
// paint or on an off-screen bitmap from GUIHandler::beginOffscreenPaint.
// Colours 0x00RRGGBB, -1 meaning nothing; pixel rows top down, RGB 3 bytes
// and RGBA 4 bytes a pixel; text UTF-8.
#include <cstdint>

#include "qxgui/guihandler.h"

namespace QX_GUI {

class PaintStruct {
 public:
  virtual ~PaintStruct() = default;
  virtual void setBrush(std::int32_t colour) = 0;
  virtual void setPen(std::int32_t colour, int width) = 0;
  virtual void setFont(const FontDesc& font) = 0;
  virtual void setFontParams(int pointSize, int family, int style, int weight, const char* faceName) = 0;
  virtual void setDefaultFont() = 0;
  virtual void setTextColour(std::int32_t colour) = 0;
  virtual void setTextBackground(std::int32_t colour) = 0;
  virtual void drawRectCorners(int x1, int y1, int x2, int y2) = 0;
  virtual void drawRect(int x, int y, int width, int height) = 0;
  virtual void drawRoundRect(int x, int y, int width, int height, int radius) = 0;
  virtual void drawRoundRect2(int x, int y, int width, int height, int radius) = 0;
  virtual void drawImageRGBA(int x, int y, int width, int height, const unsigned char* pixels) = 0;
  virtual void drawImageRGB(int x, int y, int width, int height, const unsigned char* pixels) = 0;
  virtual void drawPolygon(const int* points, int count) = 0;
  // Alignment 2: the text ends at x; 3: centred on x; else it starts there.
  virtual void drawText(int x, int y, const char* text, int alignment, const Rect* clip) = 0;
  virtual void drawLine(int x1, int y1, int x2, int y2) = 0;
  virtual void drawCircle(int cx, int cy, int radius) = 0;
  virtual void setClipRect(int x1, int y1, int x2, int y2) = 0;
  virtual void blitFrom(PaintStruct* other) = 0;
  virtual void getTextExtent(const char* text, int* width, int* height) = 0;
  virtual std::uint32_t getPixel(int x, int y) = 0;
  // Off-screen contexts copy width x height RGB pixels and answer 1; a
  // window's context answers 0 and writes nothing.
  virtual int readPixels(unsigned char* buffer, int width, int height) = 0;
  virtual float getScaleFactor(int force) = 0;
};

}  // namespace QX_GUI
