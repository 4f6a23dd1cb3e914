#pragma once
// The frame buffer's curve editor: a window that draws the curve set over a
// labelled grid and edits it with the mouse, the keys and two context
// menus. Every user edit is one named undo step; the owner hears of changes
// through BezierControlCB (1000 edited, 1001 a key inserted, 1002 the
// selected keys removed by a Shift click). Pixel y grows downwards, curve y
// upwards: the snapshot's maps take pixels to curve units and back.
#include <cstdint>

#include "kfbcurves/curveset.h"
#include "qxgui/genwnd.h"

class BezierControl;

class BezierControlCB {
 public:
  virtual ~BezierControlCB() = default;
  virtual void curvesChanged(std::int32_t code, std::int32_t a, std::int32_t b, std::int32_t c) = 0;
};

// The curve coordinates under the mouse, "[ x ; y ]".
class XYInfo : public QX_GUI::GenWnd {
 public:
  int paint(QX_GUI::PaintStruct* context) override;
  float valueX = 0.0f, valueY = 0.0f;
  std::uint32_t textColor = 0;
};

// Two edit boxes (4096 x, 4097 y) that show and set the selected key.
class ControlPointCoords : public QX_GUI::GenWnd {
 public:
  explicit ControlPointCoords(BezierControl* o) : owner(o) {}
  int onCreate() override;
  int onCommand(int code, int id) override;
  // Both boxes' text ("%.2f") and whether they take typing.
  void show(float x, float y);
  void enableBoxes(int flag);
  QX_GUI::GenWnd* xEdit = nullptr;
  QX_GUI::GenWnd* yEdit = nullptr;

 private:
  BezierControl* owner;
};

class BezierControl : public QX_GUI::GenWnd, public BezierBaseControl {
 public:
  // Command ids of the two context menus.
  enum Command {
    cmdSave = 10000,
    cmdLoad,
    cmdZoomIn,
    cmdZoomOut,
    cmdZoomAll,
    cmdUndo,
    cmdRedo,
    cmdSettings,
    cmdSelectAll,
    cmdSelectInternal,
    cmdReset,
    cmdSnapToGrid,
    cmdFree = 10100,
    cmdBezierSmooth,
    cmdBezier,
    cmdRemove,
    cmdResetTangents,
  };
  enum Code { changedEdited = 1000, changedInserted = 1001, changedRemoved = 1002 };

  BezierControl();
  ~BezierControl() override;

  // 0 with a native window (laid out, fitted, shown), 1 without.
  int create(GUIHandler* handler, QX_GUI::GenWnd* parent, std::uint32_t style, int x, int y, int width, int height,
             const char* name);
  virtual void layout();
  // The rectangle spanned by two corners in curve units; refused (nothing
  // changes) when a pixel would cover less than 1e-5 or more than 10 units.
  bool setView(const float a[2], const float b[2]);
  void fitAll();
  void panBy(int dx, int dy);
  void resetCurves(bool restart);
  void restoreDefaultLook();
  void setSnapTolerance(int pixels) { snapTolerance = pixels < 1 ? 1 : pixels; }
  int getSnapTolerance() const { return snapTolerance; }
  BezierControlCB* setCallback(BezierControlCB* cb);

  int addCurve() override;
  bool readBezierFile(PStream& s) override;
  bool readAcvFile(PStream& s) override;
  virtual void beforeDrawCurve(int) {}
  virtual void drawOverlay(QX_GUI::PaintStruct*, int, int, int, int) {}
  virtual const char* fileFilter() const;
  virtual const char* curveFileExtension() const { return ".bcurve"; }
  virtual const char* acvFileExtension() const { return ".acv"; }

  bool selectAt(int x, int y, bool handles);
  BezierCurve* findCurveAt(int x, int y, float point[2]);
  bool snapX(int& pixelX, float& curveX);
  bool saveToFile(const char* name);
  bool loadFromFile(const char* name);

  // Pixel <-> curve units through the current snapshot's maps.
  float toCurveX(float px) { return currentSnapshot().valueX.map(px); }
  float toCurveY(float py) { return currentSnapshot().valueY.map(py); }
  float toPixelX(float cx) { return currentSnapshot().pixelX.map(cx); }
  float toPixelY(float cy) { return currentSnapshot().pixelY.map(cy); }

  // The grid of one axis between two values: step, first tick and count
  // (step 0: no grid).
  struct Grid {
    float step = 0.0f, first = 0.0f;
    int ticks = 0;
  };
  static Grid gridFor(float nearValue, float farValue);
  static const char* labelFormat(float step);

  QX_GUI::Rect clientRect;
  int plotRect[4] = {};     // left, top, right, bottom
  int overlayRect[4] = {};  // left, top, right, bottom
  XYInfo* getXYInfo() const { return xyInfo; }
  ControlPointCoords* getPointCoords() const { return pointCoords; }

  // The look.
  std::uint32_t gridColor, gridWidth, majorGridColor, majorGridWidth, xGridColor, xGridWidth;
  std::uint32_t yLabelColor, xLabelColor;
  int snapToGrid, showGrid, showAllHandles, endsMovable, freeEnds;
  std::uint32_t handleColor = 0x780000, handleLineColor = 0x000000;
  float mouseValueX = 0.0f, mouseValueY = 0.0f;

  void onNativeDestroyed() override;
  int onCreate() override;
  int onSize(int width, int height) override;
  int onMouseMove(int x, int y, int ctrl, int shift) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int onLButtonUp(int x, int y, int ctrl, int shift) override;
  int onMButtonDown(int x, int y, int ctrl, int shift) override;
  int onMButtonUp(int x, int y, int ctrl, int shift) override;
  int onRButtonDown(int x, int y, int ctrl, int shift) override;
  int onMouseWheel(int rotation, int x, int y) override;
  int onCommand(int code, int id) override;
  int onKeyDown(int key) override;
  int onKeyUp(int key) override;
  int paint(QX_GUI::PaintStruct* context) override;

  // The menus are built here and shown by showMenu (the key menu at the
  // key's pixel + (5, 5), the background one at the pointer - (20, 10)).
  virtual void showMenu(QX_GUI::Menu* menu, int x, int y);
  // Where the menus come from and go (the GUI layer's by default).
  virtual QX_GUI::Menu* makeMenu() { return createMenu(); }
  virtual void dropMenu(QX_GUI::Menu* menu) { destroyMenu(menu); }
  void notify(int code);

 protected:
  // The first key under the pixel, trying the selected curve first.
  BezierCurve* keyAt(int x, int y, bool handles, int* index);
  bool anyCurveHasOneSelected(float* x = nullptr, float* y = nullptr);
  void resetTangents(int rounds);
  void removeSelected();
  void fitToCurves();
  void zoomBy(float factor);
  void releasePaintBuffer();
  void drawCurve(QX_GUI::PaintStruct* ctx, BezierCurve& c);
  void drawPiece(QX_GUI::PaintStruct* ctx, BezierCurve& c, float ax, float ay, float bx, float by);
  void drawKeys(QX_GUI::PaintStruct* ctx, BezierCurve& c);

  XYInfo* xyInfo = nullptr;
  ControlPointCoords* pointCoords = nullptr;
  QX_GUI::PaintStruct* paintBuffer = nullptr;
  int bufferWidth = 0, bufferHeight = 0;
  GUIHandler* handlerGiven = nullptr;
  int leftDown = 0, dragging = 0, moveStepPending = 0, boxSelecting = 0, panning = 0, ctrlDown = 0;
  int handleGrabbed = 0;
  int pressX = 0, pressY = 0, mouseX = 0, mouseY = 0, panX = 0, panY = 0;
  float pressValueX = 0.0f, pressValueY = 0.0f;
  int snapTolerance = 6;
  BezierControlCB* callback = nullptr;
};
