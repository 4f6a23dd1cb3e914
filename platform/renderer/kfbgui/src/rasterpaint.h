#pragma once
// The paint context of the frame buffer's GUI handler: a pixel buffer the
// layer's drawing operations rasterise into (0xRRGGBB pixels, top row
// first), text in the suite's bitmap font. A window's paint draws into one
// and the handler copies it into the window's surface.
#include <cstdint>
#include <vector>

#include "qxgui/paintstruct.h"

namespace KaloRenderer {

class RasterPaint : public QX_GUI::PaintStruct {
 public:
  RasterPaint(int width, int height, bool offscreen);
  int width() const { return w; }
  int height() const { return h; }
  const std::vector<std::uint32_t>& pixels() const { return px; }
  void fill(std::uint32_t colour);

  void setBrush(std::int32_t colour) override { brush = colour; }
  void setPen(std::int32_t colour, int width) override {
    pen = colour;
    penWidth = width < 1 ? 1 : width;
  }
  void setFont(const QX_GUI::FontDesc&) override {}
  void setFontParams(int, int, int, int, const char*) override {}
  void setDefaultFont() override {}
  void setTextColour(std::int32_t colour) override { textColour = colour; }
  void setTextBackground(std::int32_t colour) override { textBackground = colour; }
  void drawRectCorners(int x1, int y1, int x2, int y2) override;
  void drawRect(int x, int y, int width, int height) override;
  void drawRoundRect(int x, int y, int width, int height, int radius) override;
  void drawRoundRect2(int x, int y, int width, int height, int radius) override;
  void drawImageRGBA(int x, int y, int width, int height, const unsigned char* pixels) override;
  void drawImageRGB(int x, int y, int width, int height, const unsigned char* pixels) override;
  void drawPolygon(const int* points, int count) override;
  void drawText(int x, int y, const char* text, int alignment, const QX_GUI::Rect* clip) override;
  void drawLine(int x1, int y1, int x2, int y2) override;
  void drawCircle(int cx, int cy, int radius) override;
  void setClipRect(int x1, int y1, int x2, int y2) override;
  void blitFrom(QX_GUI::PaintStruct* other) override;
  void getTextExtent(const char* text, int* width, int* height) override;
  std::uint32_t getPixel(int x, int y) override;
  int readPixels(unsigned char* buffer, int width, int height) override;
  float getScaleFactor(int) override { return 1.0f; }

 private:
  void put(int x, int y, std::uint32_t c);
  void penDot(int x, int y);
  void line(int x1, int y1, int x2, int y2);

  int w, h;
  bool offscreen;
  std::vector<std::uint32_t> px;
  std::int32_t brush = -1, pen = 0, textColour = 0, textBackground = -1;
  int penWidth = 1;
  int clip[4];  // x1, y1, x2, y2 (exclusive)
};

}  // namespace KaloRenderer
