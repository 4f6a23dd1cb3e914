#pragma once
// The value widgets of the frame buffer's panels: a slider with eleven ticks
// and a pointer-shaped thumb, and a spinner (an edit box with an arrow
// column). Either can mirror the other. Both tell their listener window
// onCommand (-1, -1) when the user changed the value: the slider once, when
// a drag ends; the spinner on every step and every typed change.
#include "qxgui/genwnd.h"

namespace KFBWidgets {

// A release is handled only after its press: one that comes first is kept
// and replayed once the next press has been handled.
struct PressOrder {
  bool pressSeen = false;
  bool releasePending = false;
  int releaseX = 0, releaseY = 0;
};

class Spinner;

class Slider : public QX_GUI::GenWnd {
 public:
  Slider() { setClassName("VUZ:SLIDER"); }
  // No clamping, no repaint.
  void setRange(float minimum, float maximum, float value);
  // Clamped, mirrored into the linked spinner; silent.
  void setValue(float value);
  void setValueRaw(float v) { value = v; }
  float getValue() const { return value; }
  float getMinimum() const { return minimum; }
  float getMaximum() const { return maximum; }
  // The drag rule for pixel column x, then a repaint.
  void setValueFromPosition(int x);
  void setLinkedSpinner(Spinner* s) { spinner = s; }
  void setRightInset(int pixels) { rightInset = pixels; }
  // Ends a drag: the capture goes and the listener is told.
  void endDrag();
  bool isDragging() const { return dragging != 0; }
  // The thumb's column at the last paint.
  int thumbColumn() const { return thumbX; }

  int enable(int flag) override;
  int isEnabled() override { return enabled; }
  int onMouseMove(int x, int y, int ctrl, int shift) override;
  int onMouseEnter(int x, int y, int ctrl, int shift) override;
  int onMouseLeave(int x, int y, int ctrl, int shift) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int onLButtonUp(int x, int y, int ctrl, int shift) override;
  int paint(QX_GUI::PaintStruct* context) override;

 private:
  void dragRule(int x);
  void release(int x, int y);
  void notify();

  float value = 0.0f, minimum = 0.0f, maximum = 0.0f;
  int thumbX = 0;
  int dragging = 0;
  int rightInset = 0;
  int inset = 5;
  int enabled = 1;
  Spinner* spinner = nullptr;
  PressOrder press;
};

class Spinner : public QX_GUI::GenWnd {
 public:
  Spinner();
  // A float spinner (two decimals) / a whole-number one.
  void setRange(float minimum, float maximum, float value);
  void setIntRange(int minimum, int maximum, int value);
  // Clamped, mirrored into the linked slider, the text rewritten.
  void setValue(float value);
  void setValueUnclamped(float value);
  float getValue() const { return value; }
  void updateText();
  void setLinkedSlider(Slider* s) { slider = s; }
  // The edit text the value gives ("%.2f" or "%d").
  void formatValue(char* buffer, int size) const;
  QX_GUI::GenWnd* getEditBox() const { return editBox; }
  int arrowColumnWidth() const { return arrowWidth; }
  bool upHeld() const { return upPressed != 0; }
  bool downHeld() const { return downPressed != 0; }

  int enable(int flag) override;
  int isEnabled() override { return enabled; }
  int onCreate() override;
  int onSize(int width, int height) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int onLButtonUp(int x, int y, int ctrl, int shift) override;
  int onCommand(int code, int id) override;
  int paint(QX_GUI::PaintStruct* context) override;

 private:
  // -1 outside the arrow column or on its middle row, 0 up, 1 down.
  int arrowAt(int x, int y);
  void release(int x, int y);
  void step(float delta);

  float value = 0.0f, minimum = 0.0f, maximum = 0.0f;
  QX_GUI::GenWnd* editBox = nullptr;
  int enabled = 1;
  int arrowWidth;
  int arrowColour = 0xC0C0C0;
  int isFloat = 0;
  int upPressed = 0, downPressed = 0;
  Slider* slider = nullptr;
  PressOrder press;
  bool writingText = false;
};

}  // namespace KFBWidgets
