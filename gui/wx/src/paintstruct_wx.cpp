/*
 * Draws shapes, text and images on a toolkit drawing context and reads pixels back from it.
 * Colours come in as packed integers and drawing goes to the context given at construction, which
 * is not deleted here. The object owns the current brush, pen and font, and each setter selects
 * the new one before freeing the old. Built with a memory context, it also owns the bitmap behind
 * it, and pixel reading and blitting from it depend on that pair.
 */
#include "qxgui/paintstruct_wx.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/wx.h>

#include <cstring>
#include <vector>

namespace QX_GUI {

namespace {
// Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0x336699 gives 51, 102, 153.
// Higher bits are dropped, so -1 would come out white; setters that treat -1 as "none" must test
// for it before calling this.
wxColour colourOf(std::int32_t c) {
  return wxColour(static_cast<unsigned char>((c >> 16) & 0xFF), static_cast<unsigned char>((c >> 8) & 0xFF),
                  static_cast<unsigned char>(c & 0xFF));
}
wxFontFamily familyOf(int f) {
  switch (f) {
    case 1: return wxFONTFAMILY_DECORATIVE;
    case 2: return wxFONTFAMILY_ROMAN;
    case 3: return wxFONTFAMILY_SCRIPT;
    case 4: return wxFONTFAMILY_SWISS;
    case 5: return wxFONTFAMILY_MODERN;
    case 6: return wxFONTFAMILY_TELETYPE;
    default: return wxFONTFAMILY_DEFAULT;
  }
}
}  // namespace

namespace {
// Shapes are drawn pixel-exact, as the layer's drawing code expects (text
// keeps the toolkit's smoothing).
void exactShapes(wxDC* dc) {
  // A null context, or one with no graphics context behind it, is left as it is.
  if (wxGraphicsContext* gc = dc ? dc->GetGraphicsContext() : nullptr) gc->SetAntialiasMode(wxANTIALIAS_NONE);
}
}  // namespace

PaintStruct_wx::PaintStruct_wx(wxDC* dc) : dc(dc) { exactShapes(dc); }
// Both dc and memory point to the same context; a non-null memory is what marks this object as
// readable.
PaintStruct_wx::PaintStruct_wx(wxMemoryDC* dc, wxBitmap* bitmap) : dc(dc), memory(dc), bitmap(bitmap) {
  exactShapes(dc);
}

PaintStruct_wx::~PaintStruct_wx() {
  if (dc) {
    // The context must let go of the brush and pen before they are deleted below.
    dc->SetBrush(wxNullBrush);
    dc->SetPen(wxNullPen);
  }
  delete bitmap;
  delete font;
  delete pen;
  delete brush;
}

// Ownership passes to the caller. Afterwards readPixels returns 0, blitFrom ignores this object as
// a source, and getPixel asks the context instead.
wxBitmap* PaintStruct_wx::takeBitmap() {
  wxBitmap* b = bitmap;
  bitmap = nullptr;
  return b;
}

void PaintStruct_wx::setBrush(std::int32_t colour) {
  // -1 means no fill: shapes get their outline only.
  auto* b = colour == -1 ? new wxBrush(*wxBLACK, wxBRUSHSTYLE_TRANSPARENT) : new wxBrush(colourOf(colour));
  dc->SetBrush(*b);
  delete brush;
  brush = b;
}

void PaintStruct_wx::setPen(std::int32_t colour, int width) {
  auto* p = colour == -1 ? new wxPen(*wxBLACK, width, wxPENSTYLE_TRANSPARENT) : new wxPen(colourOf(colour), width);
  dc->SetPen(*p);
  delete pen;
  pen = p;
}

void PaintStruct_wx::setFont(const FontDesc& f) { setFontParams(f.pointSize, f.family, f.style, f.weight, f.faceName); }

void PaintStruct_wx::setFontParams(int pointSize, int family, int style, int weight, const char* faceName) {
  // A size of zero or less falls back to the normal font's size, and a null face name leaves the
  // choice to the family.
  auto* f = new wxFont(pointSize > 0 ? pointSize : wxNORMAL_FONT->GetPointSize(), familyOf(family),
                       style == 1 ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL,
                       weight == 1   ? wxFONTWEIGHT_LIGHT
                       : weight == 2 ? wxFONTWEIGHT_BOLD
                                     : wxFONTWEIGHT_NORMAL,
                       false, faceName ? wxString::FromUTF8(faceName) : wxString());
  // If the font can't be made, the previous one stays selected and owned.
  if (!f->IsOk()) {
    delete f;
    return;
  }
  dc->SetFont(*f);
  delete font;
  font = f;
}

void PaintStruct_wx::setDefaultFont() {
  auto* f = new wxFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  dc->SetFont(*f);
  delete font;
  font = f;
}

void PaintStruct_wx::setTextColour(std::int32_t colour) { dc->SetTextForeground(colourOf(colour)); }

void PaintStruct_wx::setTextBackground(std::int32_t colour) {
  // With -1 only the mode changes, so what lies behind the text shows through.
  if (colour == -1) {
    dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  } else {
    dc->SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    dc->SetTextBackground(colourOf(colour));
  }
}

void PaintStruct_wx::drawRectCorners(int x1, int y1, int x2, int y2) {
  if (x2 < x1 || y2 < y1) return;
  // The second corner is exclusive: x from 10 to 30 gives a width of 20.
  dc->DrawRectangle(x1, y1, x2 - x1, y2 - y1);
}

void PaintStruct_wx::drawRect(int x, int y, int width, int height) {
  if (width < 0 || height < 0) return;
  dc->DrawRectangle(x, y, width, height);
}

void PaintStruct_wx::drawRoundRect(int x, int y, int width, int height, int radius) {
  dc->DrawRoundedRectangle(x, y, width, height, radius);
}

void PaintStruct_wx::drawRoundRect2(int x, int y, int width, int height, int radius) {
  drawRoundRect(x, y, width, height, radius);
}

void PaintStruct_wx::drawImageRGBA(int x, int y, int width, int height, const unsigned char* pixels) {
  if (!pixels || width <= 0 || height <= 0) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // wxImage frees what it is given with free().
  auto* rgb = static_cast<unsigned char*>(std::malloc(n * 3));
  auto* alpha = static_cast<unsigned char*>(std::malloc(n));
  if (!rgb || !alpha) {
    std::free(rgb);
    std::free(alpha);
    return;
  }
  // Splits four-byte pixels into separate colour and alpha planes: pixel 2 takes its colour from
  // bytes 8 to 10 and its alpha from byte 11.
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(rgb + 3 * i, pixels + 4 * i, 3);
    alpha[i] = pixels[4 * i + 3];
  }
  wxImage img(width, height, rgb, alpha, false);
  dc->DrawBitmap(wxBitmap(img), x, y, true);
}

void PaintStruct_wx::drawImageRGB(int x, int y, int width, int height, const unsigned char* pixels) {
  if (!pixels || width <= 0 || height <= 0) return;
  // The true flag leaves the pixels with the caller, so wxImage neither copies nor frees them;
  // they need to last only for this call.
  wxImage img(width, height, const_cast<unsigned char*>(pixels), true);
  dc->DrawBitmap(wxBitmap(img), x, y, false);
}

void PaintStruct_wx::drawPolygon(const int* points, int count) {
  if (!points || count <= 0) return;
  std::vector<wxPoint> p(static_cast<size_t>(count));
  // Points are x, y pairs, so the array must hold 2 * count integers.
  for (int i = 0; i < count; ++i) p[static_cast<size_t>(i)] = wxPoint(points[2 * i], points[2 * i + 1]);
  dc->DrawPolygon(count, p.data(), 0, 0, wxODDEVEN_RULE);
}

void PaintStruct_wx::drawText(int x, int y, const char* text, int alignment, const Rect* clip) {
  if (!text) return;
  const wxString s = wxString::FromUTF8(text);
  if (alignment == 2 || alignment == 3) {
    wxCoord w = 0, h = 0;
    dc->GetTextExtent(s, &w, &h);
    // Alignment 2 makes x the right edge and 3 the centre. For x = 100 and a text 41 wide, drawing
    // starts at 59 or 80.
    x -= alignment == 2 ? w : w / 2;
  }
  if (clip) {
    wxDCClipper clipper(*dc, clip->x, clip->y, clip->width, clip->height);
    dc->DrawText(s, x, y);
  } else {
    dc->DrawText(s, x, y);
  }
}

void PaintStruct_wx::drawLine(int x1, int y1, int x2, int y2) { dc->DrawLine(x1, y1, x2, y2); }

// The ellipse takes a bounding box: centre 50 and radius 10 start at 40 with a size of 20.
void PaintStruct_wx::drawCircle(int cx, int cy, int r) { dc->DrawEllipse(cx - r, cy - r, 2 * r, 2 * r); }

void PaintStruct_wx::setClipRect(int x1, int y1, int x2, int y2) {
  // Setting a region intersects it with the current one, so without this reset the clip could only
  // shrink.
  dc->DestroyClippingRegion();
  dc->SetClippingRegion(x1, y1, x2 - x1, y2 - y1);
}

void PaintStruct_wx::blitFrom(PaintStruct* other) {
  auto* o = dynamic_cast<PaintStruct_wx*>(other);
  // A source of another class, or one with no bitmap, draws nothing.
  if (!o || !o->memory || !o->bitmap) return;
  dc->Blit(0, 0, o->bitmap->GetWidth(), o->bitmap->GetHeight(), o->memory, 0, 0);
}

void PaintStruct_wx::getTextExtent(const char* text, int* width, int* height) {
  wxCoord w = 0, h = 0;
  dc->GetTextExtent(wxString::FromUTF8(text ? text : ""), &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

int PaintStruct_wx::readPixels(unsigned char* buffer, int width, int height) {
  if (!memory || !bitmap || !buffer || width <= 0 || height <= 0) return 0;
  // The bitmap holds what was drawn once it is out of the context.
  memory->SelectObject(wxNullBitmap);
  const wxImage img = bitmap->ConvertToImage();
  // Selected again so that later drawing still lands in the bitmap.
  memory->SelectObject(*bitmap);
  const int w = std::min(width, img.GetWidth()), h = std::min(height, img.GetHeight());
  const unsigned char* data = img.GetData();
  // Parts of the buffer beyond the image stay zero. With a buffer 4 wide and an image 3 wide, each
  // copied row fills 9 of its 12 bytes.
  std::memset(buffer, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int row = 0; row < h; ++row)
    std::memcpy(buffer + static_cast<size_t>(row) * static_cast<size_t>(width) * 3,
                data + static_cast<size_t>(row) * static_cast<size_t>(img.GetWidth()) * 3, static_cast<size_t>(w) * 3);
  return 1;
}

// Returns the colour packed as colourOf reads it. Outside the bitmap the result is 0, the same as
// black. The bitmap path converts the whole image on each call, so readPixels suits larger areas
// better.
std::uint32_t PaintStruct_wx::getPixel(int x, int y) {
  if (memory && bitmap) {
    if (x < 0 || y < 0 || x >= bitmap->GetWidth() || y >= bitmap->GetHeight()) return 0;
    memory->SelectObject(wxNullBitmap);
    const wxImage img = bitmap->ConvertToImage();
    memory->SelectObject(*bitmap);
    return (static_cast<std::uint32_t>(img.GetRed(x, y)) << 16) |
           (static_cast<std::uint32_t>(img.GetGreen(x, y)) << 8) | img.GetBlue(x, y);
  }
  wxColour c;
  if (!dc->GetPixel(x, y, &c)) return 0;
  return (static_cast<std::uint32_t>(c.Red()) << 16) | (static_cast<std::uint32_t>(c.Green()) << 8) | c.Blue();
}

float PaintStruct_wx::getScaleFactor(int force) {
  if (scale == 0.0f || force) {
    const double s = dc->GetContentScaleFactor();
    // Rounds down to a half step: 1.75 becomes 3.5, is cut to 3 and gives 1.5. The result is kept
    // until force is set, and is at least 1.
    scale = static_cast<float>(static_cast<int>(s * 2.0) / 2.0);
    if (scale < 1.0f) scale = 1.0f;
  }
  return scale;
}

}  // namespace QX_GUI
