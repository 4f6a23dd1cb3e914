#pragma once
// The curve and gradient editors of the volume grid's render settings: a
// composite control (TorvinCurveControl) holding a colour gradient strip
// (TorvinColorGradient), a multi-curve area (TorvinMulticurveEditor), two
// numeric boxes and an "Expand" button. The strip and the area share the
// control's view; every edit is told to the control's listeners with a
// change code. All of it runs on the GUI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "qxgui/genwnd.h"
#include "volumegrid/curvedata.h"

namespace QX_GUI {
class TorvinCurveControl;
}

// Change codes: 0 an interactive change begins, 1 continues, 2 ends, 3 a
// complete change in one step.
class DiagramIntegrator {
 public:
  virtual ~DiagramIntegrator() = default;
  virtual void curveChanged(const CurveData* curve, int code) = 0;
  virtual void gradientChanged(const ColorCurveData* gradient, int code) = 0;
  // The normal control that holds this listener is being destroyed.
  virtual void controlDestroyed() = 0;
};

// Colours 0xRRGGBB.
struct CurveControlLook {
  std::uint32_t rubberBandColour = 0xC0C0C0;
  std::uint32_t textColour = 0x000000;
  std::uint32_t curveColour = 0x0000FF;
  std::uint32_t pointColour = 0xA0A0A0;
  std::uint32_t selectedPointColour = 0xFA0B76;
  std::uint32_t tangentColour = 0xA0A0A0;
  std::uint32_t backgroundColour = 0x606060;
  std::uint32_t inactiveBackgroundColour = 0x404040;
  std::uint32_t domainColour = 0x5E8E84;
  std::uint32_t gridColour = 0xFFFFFF;
  int keyRadius = 6;
  int handleRadius = 4;
  float viewLimits[4] = {-3.4028235e38f, -3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
  float pointClamps[4] = {-3.4028235e38f, -3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
  float domain[2] = {3.4028235e38f, -3.4028235e38f};
  float displayGamma = 1.0f;
  int floatingRect[4] = {-1, -1, 512, 512};
  int evaluationMode = 0;
  bool domainEmpty() const { return !(domain[0] < domain[1]); }
};

// Opens the floating enlarged copy of a control.
class TorvinCurveControlExpandInterface {
 public:
  virtual ~TorvinCurveControlExpandInterface() = default;
  virtual bool open(GUIHandler* handler, const char* caption, int x, int y, int width, int height, int hasCurve,
                    int hasGradient, QX_GUI::TorvinCurveControl* source) = 0;
  virtual void close() = 0;
  virtual QX_GUI::TorvinCurveControl* control() = 0;
  virtual void getRect(int* x, int* y, int* width, int* height) = 0;
};

class TorvinCurveControlExpandAllocatorInterface {
 public:
  virtual ~TorvinCurveControlExpandAllocatorInterface() = default;
  virtual TorvinCurveControlExpandInterface* create() = 0;
  virtual void release(TorvinCurveControlExpandInterface* expand) = 0;
};

// Picks a key colour for the gradient strip (the host's colour dialog).
class TorvinColorGradientColorSelectorInterface {
 public:
  virtual ~TorvinColorGradientColorSelectorInterface() = default;
  virtual void pickColor(QX_GUI::TorvinCurveControl* control, const Rgb& colour) = 0;
};

namespace QX_GUI {

class TorvinCurveControl;

// The curve area: draws into its own RGB buffer, edits its CurveData.
class TorvinMulticurveEditor : public GenWnd {
 public:
  struct KeyValueDraw {
    int x, y;
    std::string text;
  };
  enum { idle = 0, rubberBand = 1, dragging = 2 };
  explicit TorvinMulticurveEditor(TorvinCurveControl* owner);
  ~TorvinMulticurveEditor() override;
  int create(GUIHandler* handler, int width, int height);

  int onSize(int width, int height) override;
  int paint(PaintStruct* context) override;
  int onMouseMove(int x, int y, int ctrl, int shift) override;
  int onMouseLeave(int, int, int, int) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int onLButtonUp(int x, int y, int ctrl, int shift) override;
  int onLButtonDblClk(int x, int y, int ctrl, int shift) override;
  int onMButtonDown(int, int, int, int) override;
  int onMButtonUp(int, int, int, int) override;
  int onRButtonDown(int x, int y, int ctrl, int shift) override;
  int onMouseWheel(int rotation, int x, int y) override;
  int onKeyUp(int key) override;
  int onCommand(int code, int id) override;
  void onNativeDestroyed() override;

  void updateValueBoxes();
  // Fills the context menu for a right click at (x, y) (onRButtonDown shows it).
  void buildMenu(Menu* menu, int x, int y);
  // The background, domain band, grid, axes and curve into the buffer, the
  // labels rebuilt.
  void renderBuffer();

  CurveData curve;
  const std::vector<unsigned char>& pixels() const { return buffer; }
  const std::vector<KeyValueDraw>& labels() const { return keyLabels; }
  int bufferWidth() const { return width; }
  int bufferHeight() const { return height; }
  int state() const { return interaction; }

  // The view's mapping (columns and rows whole, positions of whole pixels).
  int columnOf(float x) const;
  int rowOf(float y) const;
  float xOfColumn(float i) const;
  float yOfRow(float j) const;
  int pointUnder(int x, int y) const;
  void antialiasedLine(float ax, float ay, float bx, float by, std::uint32_t colour);

 private:
  void antialiasedLinePixels(float x0, float y0, float x1, float y1, std::uint32_t colour);
  void gridLines(bool xAxis);
  void drawLabelsAndOverlays(PaintStruct* ctx);
  bool inactive();
  void releaseMemory();

  TorvinCurveControl* owner;
  bool captured = false, panning = false;
  int interaction = idle;
  int lastX = 0, lastY = 0, rightX = 0, rightY = 0, rightPoint = -1, grabbed = -1;
  float bandStart[2] = {0, 0}, bandCurrent[2] = {0, 0}, press[2] = {0, 0};
  PaintStruct* memory = nullptr;
  std::vector<unsigned char> buffer;
  std::vector<KeyValueDraw> keyLabels;
  int width = 0, height = 0;
};

// The colour gradient strip.
class TorvinColorGradient : public GenWnd {
 public:
  enum { idle = 0, rangeSelection = 1, dragging = 2 };
  explicit TorvinColorGradient(TorvinCurveControl* owner);
  ~TorvinColorGradient() override;
  int create(GUIHandler* handler, int width, int height);

  void setGradient(const ColorCurveData& g);
  const ColorCurveData& getGradient() const { return gradient; }
  ColorCurveData& gradientData() { return gradient; }
  void setSelectedColour(const Rgb& c, int code, bool restore);
  void setColorSelector(TorvinColorGradientColorSelectorInterface* s) { selector = s; }
  TorvinColorGradientColorSelectorInterface* colorSelector() const { return selector; }
  // The horizontal fit of setGradient on the current keys.
  void fitHorizontal();
  void buildMenu(Menu* menu, int x, int y);
  // The strip's colour of column k as shown (display gamma, range selection), 0xRRGGBB.
  std::uint32_t columnColour(int k);

  int onSize(int width, int height) override;
  int paint(PaintStruct* context) override;
  int onMouseMove(int x, int y, int ctrl, int shift) override;
  int onMouseLeave(int, int, int, int) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int onLButtonUp(int x, int y, int ctrl, int shift) override;
  int onLButtonDblClk(int x, int y, int ctrl, int shift) override;
  int onMButtonDown(int, int, int, int) override;
  int onMButtonUp(int, int, int, int) override;
  int onRButtonDown(int x, int y, int ctrl, int shift) override;
  int onMouseWheel(int rotation, int x, int y) override;
  int onKeyUp(int key) override;
  int onCommand(int code, int id) override;
  void onNativeDestroyed() override;

  int columnOf(float x) const;
  float positionOfColumn(float i) const;
  int keyUnder(int x) const;
  int state() const { return interaction; }
  const ColorCurveData& backup() const { return saved; }

 private:
  bool inactive();
  void releaseMemory();
  void pick(const Rgb& c);

  TorvinCurveControl* owner;
  bool captured = false, panning = false;
  TorvinColorGradientColorSelectorInterface* selector = nullptr;
  ColorCurveData gradient, saved;
  int interaction = idle;
  int lastX = 0, lastY = 0, rightX = 0, rightY = 0, grabbed = -1;
  float rangeStart = 0, rangeCurrent = 0;
  PaintStruct* memory = nullptr;
  int width = 0, height = 0;
};

class TorvinCurveControl : public GenWnd {
 public:
  enum { editX = 11001, editY = 11002, expandButton = 11003 };
  TorvinCurveControl();
  ~TorvinCurveControl() override;

  int create(GUIHandler* handler, const char* name, GenWnd* parent, int x, int y, int width, int height, int hasCurve,
             int hasGradient, TorvinCurveControlExpandAllocatorInterface* allocator, TorvinCurveControl* source);

  void setCurve(const CurveData& c, bool fit);
  const CurveData* getCurve() const;
  void setGradient(const ColorCurveData& g);
  const ColorCurveData* getGradient() const;
  const CurveControlLook& getLook() const { return look; }
  void setLook(const CurveControlLook& l);
  void addListener(DiagramIntegrator* l);
  void clearListeners();
  const std::vector<DiagramIntegrator*>& listeners() const { return integrators; }
  void setTextAlongChain(const char* text);
  void notifyCurveListeners(int code);
  void notifyGradientListeners(int code);
  void redraw(bool curveArea, bool gradientStrip, bool immediate);
  bool isInactive(GenWnd* child);
  void fitToView();
  void clampView(bool redrawNow);
  void toggleExpand();
  // The floating copy's rectangle into the source's look (the floating
  // window moved or closed).
  void storeFloatingRect();

  int onSize(int width, int height) override;
  int onCommand(int code, int id) override;
  void onNativeDestroyed() override;

  float viewCentre[2] = {0, 0};
  float viewSize[2] = {1, 1};

  TorvinMulticurveEditor* curveArea() const { return editor; }
  TorvinColorGradient* gradientStrip() const { return strip; }
  GenWnd* valueBox(int axis) const { return boxes[axis]; }
  GenWnd* button() const { return expand; }
  GenWnd* label(int axis) const { return labels[axis]; }
  TorvinCurveControl* source() const { return sourceControl; }
  bool isExpandedCopy() const { return expandedCopy; }
  TorvinCurveControlExpandInterface* expandInterface() const { return expanded; }
  TorvinCurveControl* expandedControl() const { return expanded ? expanded->control() : nullptr; }

 private:
  void applyNumericEntry();
  void layout(int width, int height);
  void teardown();

  CurveControlLook look;
  TorvinMulticurveEditor* editor = nullptr;
  TorvinColorGradient* strip = nullptr;
  GenWnd* labels[2] = {nullptr, nullptr};
  GenWnd* boxes[2] = {nullptr, nullptr};
  GenWnd* expand = nullptr;
  std::vector<DiagramIntegrator*> integrators;
  TorvinCurveControl* sourceControl = nullptr;
  bool expandedCopy = false;
  TorvinCurveControlExpandAllocatorInterface* allocator = nullptr;
  TorvinCurveControlExpandInterface* expanded = nullptr;
  bool tornDown = false;
};

}  // namespace QX_GUI
