#pragma once
// Widgets the layer draws itself: a text label, and a check box made of a
// native check-box square with a drawn label. Both take their owner's
// colours; create them as plain child windows.
#include "kutils/charstring.h"
#include "qxgui/genwnd.h"

namespace QX_GUI {

class LabelWnd : public GenWnd {
 public:
  LabelWnd(GenWnd* owner, const char* text);
  int wantsPaint(PaintStruct*) override { return 1; }
  int paint(PaintStruct* context) override;
  void setFontSize(int size) { fontSize = size; }
  void setTextOffsetX(int x) { textOffsetX = x; }
  int getTextOffsetX() const { return textOffsetX; }
  void setRightAlign(int flag) { rightAlign = flag; }
  void setLabelColor(std::int32_t colour) { labelColor = colour; }

 protected:
  GenWnd* owner;
  KUtils::CharString text;
  int rightAlign = 0;
  std::int32_t labelColor = -1;
  int fontSize = -1;
  int textOffsetX = 0;
};

// Value scaled in HSV (at most 1), hue and saturation kept; 0x00RRGGBB.
std::uint32_t scaleHsvValue(std::uint32_t rgb, double factor);

class CheckboxWnd : public LabelWnd {
 public:
  CheckboxWnd(GenWnd* owner, const char* text, int controlId);
  int enable(int flag) override;
  int isEnabled() override { return enabled; }
  int getCheck() override;
  int setCheck(int state) override;
  int onCreate() override;
  int onSize(int width, int height) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int onCommand(int code, int id) override;
  int getBoxSize() const { return boxSize; }
  void setBoxSize(int s) { boxSize = s; }
  GenWnd* square() const { return checkBox; }

 private:
  GenWnd* checkBox = nullptr;
  int boxSize = 15;
  int controlId;
  int enabled = 1;
};

}  // namespace QX_GUI
