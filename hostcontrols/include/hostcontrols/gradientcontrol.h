#pragma once
// The colour-gradient control (window class "ColorGradientControl"): a
// horizontal ramp defined by marks, each a position and a colour. The marks
// are four splines over the mark index: one of positions, three of the red,
// green and blue components. The colour at a position is found by
// inverting the position spline and evaluating the colour splines there,
// so colours run smoothly through the marks without overshoot and stay at
// the end colours beyond the outer marks. Marks are saved to *.grd files.
#include <cstdint>

#include "controls/colorsplinetriple.h"
#include "controls/spline.h"
#include "hostcontrols/multipoint.h"

// Style bits (the low 16 bits of the window style).
constexpr std::uint16_t GCS_PARENTCOLOR = 0x0001;  // the parent picks colours (MPN_PICKCOLOR)
constexpr std::uint16_t GCS_FREEORDER = 0x0002;    // dragged marks may pass unselected ones

class GradientControl : public MultiPoint {
 public:
  std::uint16_t style = 0;
  bool ctrlAtMiddlePress = false;
  ColorSplineTriple colors;
  CSpline positions;
  float gamma = 1.0f;
  float viewMin = 0.0f, viewRange = 1.0f;
  float highlightFrom, highlightTo;

  GradientControl();
  ~GradientControl() override = default;

  // Two marks: black at 0, white at 1; the view [0, 1].
  void resetToDefault();
  // Recomputes the four splines and repaints.
  void updateCurves();
  // n unset marks; the caller fills every one.
  void setNumMarks(int n);
  int numMarks() const { return positions.count; }
  // Out-of-range indexes are ignored; nothing is recomputed.
  void setKeyValue(int i, float position, const float colour[3]);
  void setMarkColorRef(int i, float position, COLORREF colour);
  bool getMark(int i, float& position, float* colour = nullptr) const;
  // Black and no position for an index out of range.
  void getMarkColorRef(int i, float& position, unsigned char rgb[3]) const;
  void getKeyColor(int i, float colour[3]) const;
  void setKeyColor(int i, const float colour[3]);
  void colorAt(float x, float colour[3]) const;
  COLORREF colorRefAt(float x) const;
  void deleteSelected() override;
  void clampToNeighbours(float& position) const;
  // The parent's answer to MPN_EDITMARKCOLOR (non-zero: accepted).
  virtual int editMarkColor(int index);
  virtual int chooseColor(COLORREF* colour);

  // The file operations behind "Save to File..." and "Load from File...";
  // failures show their message. A refused file changes no mark.
  bool saveFile(const char* path);
  bool loadFile(const char* path);

  // The position of client column x, and the column of a position.
  float positionOfColumn(float x) const;
  int columnOf(float position) const;

  int hitTest(POINT p) override;
  int getNumPoints() override { return positions.count; }
  POINT getMarkPos(int index) override;
  void getRange(int axis, float& low, float& high) override;
  void setRange(int axis, float low, float high, int notify, int transform) override;
  void setHighlight(float from, float to) override;
  void fitInView() override;

  void onCreate(CREATESTRUCTW* cs) override;
  void onPaint(PAINTSTRUCT* ps) override;
  void onMouseMove(POINT p, WPARAM keys) override;
  void onMButtonDown(POINT p, WPARAM keys) override;
  void onMButtonUp(POINT p, WPARAM keys) override;
  void onLButtonDblClk(POINT p, WPARAM keys) override;
  void onMouseWheel(POINT p, int keys, int delta) override;
  void onCommand(int id) override;
  int onSetCursor(HWND window, int hitCode, int message) override;

 private:
  // Inserts a mark at its place by position; answers its index.
  int insertMark(float position, const float colour[3]);
  void drag(POINT p);
};

// The window class the deliverable registers ("ColorGradientControl").
CIWnd* createGradientControl();
