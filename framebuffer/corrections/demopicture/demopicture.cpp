/*
 * Supplies the picture the demos grade. loadPicture fills a float buffer with linear RGB, row by
 * row and three values a pixel, from a PNG scaled to at most 400 wide or, when none loads, from a
 * lit ball drawn in code. After the caller has changed the values, toDisplay turns each into a
 * display byte, and Picture paints the bytes it was given.
 */
#include "demopicture.h"

#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>

namespace KfbDemo {

int Picture::paint(QX_GUI::PaintStruct* ps) {
  GenWnd::paint(ps);
  if (ps && !rgb.empty()) ps->drawImageRGB(0, 0, w, h, rgb.data());
  return 0;
}

namespace {

float toLinear(unsigned char v) {
  const float c = float(v) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

void synthetic(std::vector<float>& lin, int w, int h) {
  lin.resize(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float* p = &lin[(size_t(y) * size_t(w) + size_t(x)) * 3];
      const float u = (float(x) - w * 0.5f) / (h * 0.35f), v = (float(y) - h * 0.5f) / (h * 0.35f);
      const float r2 = u * u + v * v;
      // Inside the unit disc r2 < 1 keeps the root real; it gives the ball's height for the
      // shading.
      if (r2 < 1.0f) {
        const float z = std::sqrt(1.0f - r2), light = std::max(0.0f, -0.5f * u - 0.6f * v + 0.62f * z);
        p[0] = 0.9f * light + 0.02f, p[1] = 0.55f * light + 0.02f, p[2] = 0.3f * light + 0.02f;
      } else {
        const float t = float(y) / float(h);
        p[0] = 0.05f + 0.1f * t, p[1] = 0.08f + 0.15f * t, p[2] = 0.2f + 0.3f * t;
      }
    }
}

}  // namespace

unsigned char toDisplay(float c) {
  c = std::min(std::max(c, 0.0f), 1.0f);
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  // An input of 1.0 gives 256, which does not fit in a byte, hence the limit of 255.
  return static_cast<unsigned char>(std::min(255.0f, s * 256.0f));
}

void loadPicture(const char* path, std::vector<float>& linear, int& width, int& height) {
  wxImage source;
  bool loaded = false;
  if (path) {
    // A picture that does not load is no dialog: the demo draws its own.
    wxLogNull quiet;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    loaded = source.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG) && source.IsOk();
  }
  if (!loaded) {
    width = 400, height = 300;
    synthetic(linear, width, height);
    return;
  }
  // A very flat picture, 8000 by 10, would scale to height 0; the limit keeps one row.
  if (source.GetWidth() > 400) source.Rescale(400, std::max(1, source.GetHeight() * 400 / source.GetWidth()));
  width = source.GetWidth(), height = source.GetHeight();
  linear.resize(size_t(width) * size_t(height) * 3);
  const unsigned char* d = source.GetData();
  for (size_t i = 0; i < linear.size(); i++) linear[i] = toLinear(d[i]);
}

}  // namespace KfbDemo
