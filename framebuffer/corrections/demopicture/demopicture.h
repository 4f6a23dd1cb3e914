// What the correction demos share: the picture they grade and the windows
// that show it.
#pragma once

#include <vector>

#include "qxgui/genwnd.h"

namespace KfbDemo {

// A top-level window the demo destroys itself.
struct Kept : QX_GUI::GenWnd {
  void onDetached() override {}
};

// Paints one RGB picture.
struct Picture : QX_GUI::GenWnd {
  std::vector<unsigned char> rgb;
  int w = 0, h = 0;
  int paint(QX_GUI::PaintStruct* ps) override;
};

// sRGB display value of a linear channel, clamped to 0..1.
unsigned char toDisplay(float c);

// The picture to grade in linear RGB: the PNG at path (null for none),
// scaled to at most 400 pixels wide, or when it does not load a lit ball
// on a gradient of 400 x 300.
void loadPicture(const char* path, std::vector<float>& linear, int& width, int& height);

}  // namespace KfbDemo
