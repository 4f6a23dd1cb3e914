#pragma once
// The curve-editing control (window class "DiagramControl"): a function or
// a free curve of points on a grid with labelled axes. In spline mode the
// points are interpolated by two splines over the point index, x(t) and
// y(t); in Bezier mode they are the knots and handles of a Bezier curve
// (three points per knot) read as y = f(x). The points' values are the
// authority; the curves hold them in normalised view coordinates and are
// rebuilt from the values when the view changes, except during a
// transform, when the values are rebuilt from the curves so that the
// points keep their places on screen. Curves are saved to *.dgm files.
#include <cstdint>

#include "controls/iarray.h"
#include "controls/spline.h"
#include "hostcontrols/multipoint.h"

// Style bits (the low 16 bits of the window style).
constexpr std::uint16_t DCS_UNORDERED = 0x0001;
constexpr std::uint16_t DCS_FREE = 0x0002;
constexpr std::uint16_t DCS_CLAMPED = 0x0004;
constexpr std::uint16_t DCS_LOGX = 0x0008;
constexpr std::uint16_t DCS_LOGY = 0x0010;
constexpr std::uint16_t DCS_CLAMPINVERSE = 0x0020;
constexpr std::uint16_t DCS_LIMITY = 0x0100;
constexpr std::uint16_t DCS_SPLINE = 0x0200;

constexpr int ID_DG_SMOOTH = 0xF100;
constexpr int ID_DG_LOGX = 0xF101;
constexpr int ID_DG_LOGY = 0xF102;

// The width of the margins in which a press scales an axis.
constexpr int kDiagramAxisMargin = 18;

struct PointF {
  float x, y;
};

class CDiagramControl : public MultiPoint {
 public:
  // Bits of axisDrag.
  static constexpr std::uint8_t kPan = 1;
  static constexpr std::uint8_t kScaleX = 2;
  static constexpr std::uint8_t kScaleY = 4;
  static constexpr std::uint8_t kCtrlAtPress = 8;

  float viewMin[2] = {0.0f, 0.0f};
  float viewRange[2] = {1.0f, 1.0f};
  float highlightFrom, highlightTo;
  float axisParams[4] = {1.0f, 1.0f, 0.0625f, 0.25f};
  Bezier curve;
  CSpline xSpline, ySpline;
  iArray<PointF, int, 0> values{0, 4};
  std::uint16_t style = 0;
  std::uint8_t axisDrag = 0;

  CDiagramControl();
  ~CDiagramControl() override = default;

  bool splineMode() const { return (style & DCS_SPLINE) != 0; }
  void setStyle(std::uint16_t flags);
  void setNumPoints(int n);
  void setPoint(int i, float x, float y, bool sync);
  void appendPoint(float x, float y, bool sync);
  PointF getValue(int i) const { return i >= 0 && i < values.count ? values[i] : PointF{0, 0}; }
  // The normalised point i from the curves; false out of range.
  bool getCurvePoint(int i, float& x, float& y) const;
  void refresh(int direction);
  void setCurrentValue(float x, float y);
  float valueAt(float x) const;
  void resetToDefault();
  void clampToNeighbours(float& x) const;
  bool isLogAxis(int axis) const { return (style & (axis == 0 ? DCS_LOGX : DCS_LOGY)) != 0; }
  bool inAxisMargin(POINT p, int axis) const;
  void setAxisParams(int axis, float a, float b);
  void clampView(int axis, float low, float high, int notify, int direction);
  // 0: the curves from the values; 1: the values from the curves.
  void syncCurve(int direction);
  float normalizeCoord(int axis, float v) const;
  float toValueCoord(int axis, float n) const;
  void addPointAt(POINT p, bool snap);
  void deleteSelected() override;

  // The file operations behind "Save to File..." and "Load from File...";
  // failures show their message. A refused file changes no point.
  bool saveFile(const char* path);
  bool loadFile(const char* path);

  int hitTest(POINT p) override;
  int getNumPoints() override { return values.count; }
  POINT getMarkPos(int index) override;
  void addMenuItems(HMENU menu) override;
  void getRange(int axis, float& low, float& high) override;
  void setRange(int axis, float low, float high, int notify, int direction) override;
  void setHighlight(float from, float to) override;
  void fitInView() override;

  void onCreate(CREATESTRUCTW* cs) override;
  void onPaint(PAINTSTRUCT* ps) override;
  void onMouseMove(POINT p, WPARAM keys) override;
  void onLButtonDown(POINT p, WPARAM keys) override;
  void onLButtonUp(POINT p, WPARAM keys) override;
  void onMButtonDown(POINT p, WPARAM keys) override;
  void onMButtonUp(POINT p, WPARAM keys) override;
  void onLButtonDblClk(POINT p, WPARAM keys) override;
  void onMouseWheel(POINT p, int keys, int delta) override;
  void onCommand(int id) override;
  int onSetCursor(HWND window, int hitCode, int message) override;

 private:
  // The current point's value, the curves kept in step; painting and the
  // notification are the caller's.
  void placeCurrent(float x, float y);
  void defaultValues();
  void insertValue(int at, PointF v);
  void dragPoints(POINT p);
  void paintGrid(int axis);
  void darken(int x, int memoryRow, int amount);
  bool painting_ = false;
};

CIWnd* createDiagramControl();
