#pragma once
// The paint context over a toolkit device context: a window's paint device
// during one paint, or a memory device context holding an off-screen
// bitmap (GUIHandler::beginOffscreenPaint), whose pixels readPixels gives.
#include "qxgui/paintstruct.h"

class wxDC;
class wxMemoryDC;
class wxBitmap;
class wxBrush;
class wxPen;
class wxFont;

namespace QX_GUI {

class PaintStruct_wx : public PaintStruct {
 public:
  // A window's paint: the device context stays its owner's.
  explicit PaintStruct_wx(wxDC* dc);
  // Off-screen: owns the bitmap (and, through endPaint, the memory context).
  PaintStruct_wx(wxMemoryDC* dc, wxBitmap* bitmap);
  ~PaintStruct_wx() override;
  PaintStruct_wx(const PaintStruct_wx&) = delete;
  PaintStruct_wx& operator=(const PaintStruct_wx&) = delete;

  void setBrush(std::int32_t colour) override;
  void setPen(std::int32_t colour, int width) override;
  void setFont(const FontDesc& font) override;
  void setFontParams(int pointSize, int family, int style, int weight, const char* faceName) override;
  void setDefaultFont() override;
  void setTextColour(std::int32_t colour) override;
  void setTextBackground(std::int32_t colour) override;
  void drawRectCorners(int x1, int y1, int x2, int y2) override;
  void drawRect(int x, int y, int width, int height) override;
  void drawRoundRect(int x, int y, int width, int height, int radius) override;
  void drawRoundRect2(int x, int y, int width, int height, int radius) override;
  void drawImageRGBA(int x, int y, int width, int height, const unsigned char* pixels) override;
  void drawImageRGB(int x, int y, int width, int height, const unsigned char* pixels) override;
  void drawPolygon(const int* points, int count) override;
  void drawText(int x, int y, const char* text, int alignment, const Rect* clip) override;
  void drawLine(int x1, int y1, int x2, int y2) override;
  void drawCircle(int cx, int cy, int radius) override;
  void setClipRect(int x1, int y1, int x2, int y2) override;
  void blitFrom(PaintStruct* other) override;
  void getTextExtent(const char* text, int* width, int* height) override;
  std::uint32_t getPixel(int x, int y) override;
  int readPixels(unsigned char* buffer, int width, int height) override;
  float getScaleFactor(int force) override;

  wxDC* deviceContext() const { return dc; }
  wxMemoryDC* memoryContext() const { return memory; }
  // Takes the bitmap out (endPaint deletes it after the device context).
  wxBitmap* takeBitmap();

 private:
  wxDC* dc;
  wxMemoryDC* memory = nullptr;
  wxBrush* brush = nullptr;
  wxPen* pen = nullptr;
  wxFont* font = nullptr;
  wxBitmap* bitmap = nullptr;
  float scale = 0.0f;
};

}  // namespace QX_GUI
