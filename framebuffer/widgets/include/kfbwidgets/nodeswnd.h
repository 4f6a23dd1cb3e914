#pragma once
// The node strip: a thin window that shows a node list's nodes as small
// triangles along a value range and lets the user drag them; in its
// editable form Ctrl-click adds a node and Shift-click removes one. The
// strip is the node list itself (and so the correction its owner reads).
// Without editing it is a one-value slider whose node 0 jumps to every
// click.
#include "kutils/gradientnodes.h"
#include "qxgui/genwnd.h"

namespace KFBWidgets {

class NodesWnd : public QX_GUI::GenWnd, public Nodes {
 public:
  NodesWnd();
  using GenWnd::setListener;
  using Nodes::setListener;
  using Nodes::setRange;

  // The list's listener, the shown range and whether the strip edits.
  void setListener(NodesChange* listener, float minimum, float maximum, int editable);
  void setRange(float minimum, float maximum, int clamp);
  // Node index to the position of pixel x; the listener hears nodeMoved
  // with dragging 0.
  void moveNodeTo(int index, int x);

  // Pixel x as a position (clamped into the range in clamp mode 1).
  float positionAt(int x);
  int pixelOf(float position);
  // The node under pixel x, the highest index winning; -1 for none.
  int nodeAt(int x);

  int selected() const { return selectedNode; }
  bool isDragging() const { return dragging != 0; }
  int markerSize() const { return nodeSize; }
  int markerHalf() const { return nodeHalf; }
  void setShowValues(int flag) { showValues = flag; }

  int onCreate() override;
  int onSize(int width, int height) override;
  int onMouseMove(int x, int y, int ctrl, int shift) override;
  int onLButtonDown(int x, int y, int ctrl, int shift) override;
  int onLButtonUp(int x, int y, int ctrl, int shift) override;
  int paint(QX_GUI::PaintStruct* context) override;

 private:
  void moved(int index, int dragFlag);
  int width();

  int selectedNode = -1;
  int dragging = 0;
  int showValues = 1;
  int stripEditable = 1;
  float rangeMin = 0.0f, rangeMax = 0.0f;
  int clampMode = 0;
  int nodeSize = 6;
  int nodeHalf = 3;
};

}  // namespace KFBWidgets
