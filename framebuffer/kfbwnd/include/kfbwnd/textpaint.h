#pragma once
// Off-screen paint contexts for the frame buffer's texts (the stamp band and
// the overlay blocks): memory device contexts of the Windows stand-in, so
// that every face name and size draws the stand-in's built-in bitmap font
// and a stamped picture is the same on every machine, whatever fonts the
// toolkit finds.
//
// TextPaintHandler is the GUI handler the window gives its stamp and its
// overlay texts: the null backend for everything else, GDI contexts for
// beginOffscreenPaint, and a fixed default font.
#include <cstdint>

#include "qxgui/dllappvoid.h"
#include "qxgui/paintstruct.h"

namespace KFBText {

// A width x height 32-bit DIB section in a memory DC; black until drawn.
// Shapes and text are clipped to the bitmap (and to the clip rectangle).
class GdiPaintStruct final : public QX_GUI::PaintStruct {
 public:
  // Null when the size is not positive or above 16384 on a side, or when
  // the stand-in refuses the bitmap.
  static GdiPaintStruct* create(int width, int height);
  ~GdiPaintStruct() override;

  void setBrush(std::int32_t colour) override { brush = colour; }
  void setPen(std::int32_t colour, int width) override {
    pen = colour;
    penWidth = width < 1 ? 1 : width;
  }
  void setFont(const QX_GUI::FontDesc& font) override;
  void setFontParams(int pointSize, int family, int style, int weight, const char* faceName) override;
  void setDefaultFont() override;
  void setTextColour(std::int32_t colour) override;
  void setTextBackground(std::int32_t colour) override;
  void drawRectCorners(int x1, int y1, int x2, int y2) override;
  void drawRect(int x, int y, int width, int height) override;
  void drawRoundRect(int x, int y, int width, int height, int) override { drawRect(x, y, width, height); }
  void drawRoundRect2(int x, int y, int width, int height, int) override { drawRect(x, y, width, height); }
  void drawImageRGBA(int x, int y, int width, int height, const unsigned char* pixels) override;
  void drawImageRGB(int x, int y, int width, int height, const unsigned char* pixels) override;
  void drawPolygon(const int*, int) override {}
  void drawText(int x, int y, const char* text, int alignment, const QX_GUI::Rect* clip) override;
  void drawLine(int x1, int y1, int x2, int y2) override;
  void drawCircle(int, int, int) override {}
  void setClipRect(int x1, int y1, int x2, int y2) override;
  void blitFrom(QX_GUI::PaintStruct*) override {}
  void getTextExtent(const char* text, int* width, int* height) override;
  std::uint32_t getPixel(int x, int y) override;
  int readPixels(unsigned char* buffer, int width, int height) override;
  float getScaleFactor(int) override { return 1.0f; }

  int width() const { return w; }
  int height() const { return h; }

 private:
  GdiPaintStruct() = default;
  void put(int x, int y, std::uint32_t rgb);
  void selectFont(int pixelHeight, int weight, const char* face);

  void* dc = nullptr;
  void* bitmap = nullptr;
  void* oldBitmap = nullptr;
  void* font = nullptr;
  std::uint32_t* bits = nullptr;
  int w = 0, h = 0;
  std::int32_t brush = -1, pen = 0;
  int penWidth = 1;
  int clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
};

// The default font of the frame buffer's texts: size 9, swiss, normal,
// "MS Shell Dlg".
QX_GUI::FontDesc defaultTextFont();

class TextPaintHandler final : public DLLAppVoid {
 public:
  QX_GUI::PaintStruct* beginOffscreenPaint(int width, int height) override {
    return GdiPaintStruct::create(width, height);
  }
  void endPaint(QX_GUI::PaintStruct* context) override { delete context; }
  int getDefaultFont(int, FontDesc* font) override {
    if (font) *font = defaultTextFont();
    return 0;
  }
};

// The process's one text handler (stateless; any thread).
TextPaintHandler* textPaintHandler();

}  // namespace KFBText
