#pragma once
// "Pixel information": the floating window of the frame-buffer window that
// shows the image pixel under the canvas's mouse and the shown channel's
// value there, formatted by the channel's data type; colours also as 16-bit,
// 8-bit and web values, as stored or through the display corrections.
//
// The dialog reads no pixels on mouse moves by itself: the probe
// (probePixel) fills its fields and repaints it.
#include <cstdint>
#include <string>
#include <vector>

#include "qxgui/genwnd.h"

class KFBWnd;
namespace QX_GUI {
class CheckboxWnd;
}

enum PixelValueKind : int {
  pixelNone = 0,
  pixelInteger = 1,
  pixelFloat = 2,
  pixelColorRGB = 3,
  pixelVector3 = 4,
  pixelVector2 = 5,
  pixelColorRGBA = 6,
};

class InfoDlg : public QX_GUI::GenWnd {
 public:
  static constexpr int kCorrectedId = 257;

  InfoDlg();

  int onCreate() override;
  int onClose() override;
  int onMove(int x, int y) override;
  int onSize(int width, int height) override;
  int onCommand(int code, int id) override;
  int paint(QX_GUI::PaintStruct* context) override;
  // Before hiding: the canvas's pixel inspection ends.
  int canHide() override;

  void setOwner(KFBWnd* o) {
    owner = o;
    showCorrected = false;
  }
  KFBWnd* getOwner() const { return owner; }
  QX_GUI::CheckboxWnd* getCorrectedCheck() const { return correctedCheck; }

  // One text row: its label and its value; red when the value is a
  // corrected colour.
  struct Row {
    std::string label, value;
    bool red = false;
  };
  // The rows the dialog shows now, top to bottom.
  std::vector<Row> rows() const;

  int valueKind = pixelNone;
  std::int32_t intValue = 0;
  float floatValue = 0;
  float color[4] = {};
  float correctedColor[4] = {};
  float vector3[3] = {};
  float vector2[2] = {};
  int pixelX = 0, pixelY = 0;
  int pixelValid = 0;
  bool showCorrected = false;
  int clientWidth = 0, clientHeight = 0;
  // The largest right and bottom edges of any text drawn: the dialog grows
  // to them and never shrinks by itself.
  int extentRight = 0, extentBottom = 0;

 private:
  KFBWnd* owner = nullptr;
  QX_GUI::CheckboxWnd* correctedCheck = nullptr;
};
