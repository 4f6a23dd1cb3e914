/*
 * Converts between pixels and node positions and turns mouse input into changes of the node list
 * that the window itself is. A press picks a node and captures the mouse; moves and the release
 * write the position straight into the list. Such a write tells no one, so moved has to follow it
 * to inform the listener. onSize sets the marker size that hit testing and painting share.
 */
#include "kfbwidgets/nodeswnd.h"

#include <algorithm>
#include <cstdio>

#include "qxgui/guimetrics.h"

namespace KFBWidgets {

NodesWnd::NodesWnd() { setClassName("VUZ:NODES"); }

void NodesWnd::setListener(NodesChange* l, float minimum, float maximum, int editableFlag) {
  Nodes::setListener(l);
  rangeMin = minimum;
  rangeMax = maximum;
  stripEditable = editableFlag;
}

void NodesWnd::setRange(float minimum, float maximum, int clamp) {
  rangeMin = minimum;
  rangeMax = maximum;
  clampMode = clamp;
  invalidate(nullptr, 0);
}

int NodesWnd::width() {
  int w = 0, h = 0;
  getSize(&w, &h);
  return w;
}

// With width 200 and range 0 to 1, x 50 gives 0.25. During a captured drag x can leave the strip:
// -20 gives -0.1, which clamp mode 1 raises to 0. A strip without width gives the range's start.
float NodesWnd::positionAt(int x) {
  const int w = width();
  float p = w > 0 ? float(x) * (rangeMax - rangeMin) / float(w) + rangeMin : rangeMin;
  if (clampMode == 1) p = std::min(std::max(p, rangeMin), rangeMax);
  return p;
}

int NodesWnd::pixelOf(float position) {
  const float span = rangeMax - rangeMin;
  if (span == 0.0f) return 0;
  // The limits below also keep the conversion to int defined, which it is not for a float beyond
  // int's range.
  const float p = float(width()) * (position - rangeMin) / span;
  // Far outside the range a node is simply off the strip.
  return int(std::min(std::max(p, -1e6f), 1e6f));
}

int NodesWnd::nodeAt(int x) {
  for (int i = nodeCount() - 1; i >= 0; i--) {
    const int p = pixelOf(nodePosition(i));
    // With nodeHalf 3 a node at pixel 50 is hit from 45 to 55.
    if (p - nodeHalf - 2 <= x && x <= p + nodeHalf + 2) return i;
  }
  return -1;
}

void NodesWnd::moved(int index, int dragFlag) {
  if (NodesChange* l = Nodes::getListener(); l && index >= 0 && index < nodeCount())
    l->nodeMoved(index, nodePosition(index), nodeValue(index), dragFlag);
}

// Does not look at the node's movable flag; an index outside the list is ignored.
void NodesWnd::moveNodeTo(int index, int x) {
  if (index < 0 || index >= nodeCount()) return;
  nodes[index].position = positionAt(x);
  invalidate(nullptr, 0);
  moved(index, 0);
}

int NodesWnd::onCreate() {
  char text[512] = {};
  getText(text, sizeof text);
  text[sizeof text - 1] = 0;
  if (text[0]) setToolTip(text);
  return -1;
}

int NodesWnd::onSize(int, int height) {
  // A height of 10 at scale 1 gives a size of 7 and a half size of 3.
  nodeSize = int(float(height) - 3.0f * QX_GUI::GuiMetrics::instance().uiScale());
  nodeHalf = nodeSize / 2;
  invalidate(nullptr, 1);
  return -1;
}

int NodesWnd::onLButtonDown(int x, int, int ctrl, int shift) {
  // Ctrl is tested before Shift, so with both held a node is added. The strip's flag and the
  // list's own editable flag must both be set; if just the list refuses, the click is still used
  // up.
  if (ctrl && stripEditable) {
    if (getEditable()) {
      const float p = positionAt(x);
      float grey[3] = {p, p, p};
      // Runs the position as a grey through the present correction, so the new node starts from
      // the value already in effect there.
      apply(grey, nullptr, 1, 0, 0, 1);
      addNode(p, grey, 5, 1, 1);
      invalidate(nullptr, 1);
    }
    return 0;
  }
  if (shift && stripEditable) {
    if (getEditable()) {
      const int hit = nodeAt(x);
      if (hit >= 0 && nodes[hit].removable) {
        removeNode(hit);
        invalidate(nullptr, 1);
      }
    }
    return 0;
  }
  // The hit is tested before node 0 jumps below, so on a strip without editing a click away from
  // every node moves node 0 but starts no drag.
  selectedNode = nodeAt(x);
  if (selectedNode >= 0) {
    captureMouse();
    dragging = 1;
  }
  if (stripEditable) return 0;
  if (nodeCount() > 0) {
    nodes[0].position = positionAt(x);
    invalidate(nullptr, 1);
    moved(0, 0);
  }
  return 0;
}

int NodesWnd::onMouseMove(int x, int, int, int) {
  if (dragging) {
    // The index is checked again on each event, because the list may have changed since the press.
    if (selectedNode >= 0 && selectedNode < nodeCount() && nodes[selectedNode].movable) {
      nodes[selectedNode].position = positionAt(x);
      invalidate(nullptr, 1);
      moved(selectedNode, 1);
    }
    return 0;
  }
  // Without editing any pixel can be clicked, so cursor 4 shows everywhere; otherwise it shows
  // just over a node.
  setCursor(!stripEditable || nodeAt(x) >= 0 ? 4 : 0);
  return 0;
}

int NodesWnd::onLButtonUp(int x, int, int, int) {
  if (!dragging) return -1;
  dragging = 0;
  releaseMouse();
  if (selectedNode >= 0 && selectedNode < nodeCount() && nodes[selectedNode].movable) {
    nodes[selectedNode].position = positionAt(x);
    invalidate(nullptr, 1);
    // The flag 0 marks the final position, where the moves before it sent 1.
    moved(selectedNode, 0);
  }
  return 0;
}

int NodesWnd::paint(QX_GUI::PaintStruct* ps) {
  if (!ps) return -1;
  GenWnd::paint(ps);
  int w = 0, h = 0;
  getSize(&w, &h);
  const int s = nodeSize, half = nodeHalf;
  for (int i = nodeCount() - 1; i >= 0; i--) {
    const int p = pixelOf(nodePosition(i));
    int pts[6];
    switch (nodes[i].marker) {
      case 5: {
        // For p 50 and s 7 the tip is at (50, 0) and the base runs from 43 to 57 at y 7. Marker 6
        // points down instead, and 7 and 8 lie wholly right or left of p.
        const int t[6] = {p, 0, p + s, s, p - s, s};
        std::copy(t, t + 6, pts);
        break;
      }
      case 6: {
        const int t[6] = {p - s, 0, p + s, 0, p, s};
        std::copy(t, t + 6, pts);
        break;
      }
      case 7: {
        const int t[6] = {p, 0, p + s, half, p, s};
        std::copy(t, t + 6, pts);
        break;
      }
      case 8: {
        const int t[6] = {p, 0, p - s, half, p, s};
        std::copy(t, t + 6, pts);
        break;
      }
      // Continues the node loop, so a node with another marker gets neither a triangle nor a
      // value.
      default: continue;
    }
    ps->setBrush(0x050505);
    ps->setPen(0x050505, 1);
    ps->drawPolygon(pts, 3);
    if (showValues) {
      char text[32];
      std::snprintf(text, sizeof text, "%+0.2f", double(nodeValue(i)));
      ps->setDefaultFont();
      ps->setTextColour(0x050505);
      int tw = 0, th = 0;
      ps->getTextExtent(text, &tw, &th);
      // Right of the marker, or left of it where the strip would cut it.
      int x = p + s;
      // With w 200, p 180, s 7 and a 30-pixel text, 187 + 30 passes the edge, so the text starts
      // at 143.
      if (x + tw > w) x = std::max(0, p - s - tw);
      ps->drawText(x, h / 2 - th / 2, text, 0, nullptr);
    }
  }
  return 0;
}

}  // namespace KFBWidgets
