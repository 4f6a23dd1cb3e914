#pragma once
// The colour slider of the correction panels: a gradient strip showing what
// a correction does to the greys of a range, a one-node marker strip as its
// thumb, two captions and an edit box. Every value change, dragged, clicked,
// typed or loaded, reaches its SliderChange.
#include <vector>

#include "kfbwidgets/listeners.h"
#include "kfbwidgets/nodeswnd.h"
#include "qxgui/genwnd.h"
#include "qxgui/widgets.h"

namespace KFBWidgets {

// A drawn label whose text can be replaced after creation.
class Caption : public QX_GUI::LabelWnd {
 public:
  explicit Caption(QX_GUI::GenWnd* owner) : QX_GUI::LabelWnd(owner, "") {}
  void setLabel(const char* value);
  const char* getLabel() const { return text.ptr(); }
  int getFontSize() const { return fontSize; }
};

class GradientWnd : public QX_GUI::GenWnd {
 public:
  GradientWnd() { setClassName("VUZ:GRADIENT"); }
  // Column i shows the correction's output for the grey of input
  // minimum + (maximum - minimum) * i / width; not invalidated.
  void render(ColCor* correction);
  void setRange(float minimum, float maximum, ColCor* correction);
  void setAction(GradientWndAction* a) { action = a; }
  void setCursorKind(int kind) { cursorKind = kind; }
  const std::vector<unsigned char>& pixels() const { return rgb; }

  int onSize(int width, int height) override;
  int onMouseMove(int x, int y, int ctrl, int shift) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int paint(QX_GUI::PaintStruct* context) override;

 private:
  GradientWndAction* action = nullptr;
  std::vector<unsigned char> rgb;
  int width = 0, height = 0;
  float rangeMin = 0.0f, rangeMax = 1.0f;
  int cursorKind = 0;
};

// Told every value change of a colour slider.
class SliderChange {
 public:
  virtual void onChange(float value) = 0;

 protected:
  ~SliderChange() = default;
};

class ColorSliderWnd : public QX_GUI::GenWnd, public NodesChange, public GradientWndAction {
 public:
  ColorSliderWnd(float initialValue, int precision);
  void setChangeCallback(SliderChange* c) { changeCallback = c; }
  void addGradientNode(const GColorNode& node);
  void setGradientNode(int index, const GColorNode& node);
  void setLabel(const char* text);
  void setRightLabel(const char* text);
  // The marker strip's range, with clamping.
  void setRange(float minimum, float maximum);
  // Reports through the change callback, as the user's changes do.
  void setValue(float value);
  float getValue();
  // Moves the marker and the text without a report (a panel showing a
  // value it already holds).
  void showValue(float value);
  // The marker's node list (version 3 node-list stream).
  void save(PStream* stream);
  int load(PStream* stream);
  GenWnd* getEditBox() const { return editBox; }
  Caption* getLeftCaption() const { return leftCaption; }
  Caption* getRightCaption() const { return rightCaption; }
  float getRangeMin() const { return markerMin; }
  float getRangeMax() const { return markerMax; }
  int getPrecision() const { return precision; }
  NodesWnd* getMarker() const { return marker; }
  GradientWnd* getGradient() const { return gradientStrip; }

  int nodeAdded(int index, float position, float value) override;
  int nodeMoved(int index, float position, float value, int flag) override;
  int positionPicked(float x) override;

  int onCreate() override;
  int onSize(int width, int height) override;
  int onCommand(int code, int id) override;
  int paint(QX_GUI::PaintStruct* context) override;
  // The value field's width: 35 pixels times the UI scale, or what the
  // widest value of the range needs in the field's own font.
  int valueFieldWidth();

 private:
  void report(float position);
  void setMarker(float position);
  void writeText(const char* text);

  Nodes gradient;
  GradientWnd* gradientStrip = nullptr;
  NodesWnd* marker = nullptr;
  Caption* leftCaption = nullptr;
  Caption* rightCaption = nullptr;
  GenWnd* editBox = nullptr;
  int precision;
  float initialValue;
  SliderChange* changeCallback = nullptr;
  float markerMin = 0.0f, markerMax = 1.0f;
  // Set while the slider writes its own edit text, whose change report is
  // no typing.
  bool writingText = false;
};

}  // namespace KFBWidgets
