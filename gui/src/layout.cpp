/*
 * Arranges windows and nested layouts in rows (orientation 1) or columns (0). addChild fills the
 * entry table, then arrange sizes the stretched entries from what the fixed ones leave over and
 * places them in order. A nested layout is an entry like a window: arrange calls itself on it and
 * gets back the height it took. Preferred sizes are read from the windows on first need and kept
 * in the entries.
 */
#include "qxgui/layout.h"

#include <cstring>

namespace QX_GUI {

// The parent's values are copied, so changing them later does not reach this layout. Names chain
// upwards: an "AutoRow" under "AutoCol@Main" becomes "AutoRow@AutoCol@Main".
Layout::Layout(int orientation, const char* name, Layout* parent) : name(name), orientation(orientation) {
  setKind(kindLayout);
  if (parent) {
    rowSpacing = parent->rowSpacing;
    columnSpacing = parent->columnSpacing;
    minHeight = parent->minHeight;
    minWidth = parent->minWidth;
    maxHeight = parent->maxHeight;
    this->name.append("@");
    this->name.append(parent->name);
  }
}

// Nested layouts belong to their parent and go with it, so a caller must not delete one it has
// added; plain windows are left alone.
Layout::~Layout() {
  for (int i = 0; i < entries.count(); ++i)
    if (entries[i].ownedLayout) delete entries[i].window;
  entries.freeMem();
}

LayoutEntry& Layout::addChild(GenWnd* window) {
  LayoutEntry& e = entries.newElement();
  e = LayoutEntry{};
  e.window = window;
  e.ownedLayout = window && window->getKind() == kindLayout;
  return e;
}

Layout* Layout::newAutoRow(Layout* parent) {
  auto* l = new Layout(1, "AutoRow", parent);
  if (parent) parent->addChild(l);
  return l;
}

Layout* Layout::newAutoCol(Layout* parent) {
  auto* l = new Layout(0, "AutoCol", parent);
  if (parent) parent->addChild(l);
  return l;
}

void Layout::setMargins(LayoutEntry& e, int v) { e.marginLeft = e.marginRight = e.marginTop = e.marginBottom = v; }

void Layout::setName(const char* text) {
  if (text && name.ptr() && std::strcmp(text, name.ptr()) == 0) return;
  name = KUtils::CharString(text);
}

int Layout::entryPreferredWidth(LayoutEntry& e) {
  if (e.preferredWidth < 1 && e.window) {
    int w = 0, h = 0;
    e.window->getClientSize(&w, &h);
    e.preferredWidth = w;
  }
  return e.preferredWidth > minWidth ? e.preferredWidth : minWidth;
}

// Zero means not measured yet; once measured, later size changes of the window are not seen. The
// minimum is applied last and wins: 50 with maximum 20 and minimum 30 gives 30.
int Layout::entryPreferredHeight(LayoutEntry& e) {
  if (e.preferredHeight == 0 && e.window) {
    int w = 0, h = 0;
    e.window->getClientSize(&w, &h);
    e.preferredHeight = h;
  }
  int h = e.preferredHeight;
  if (maxHeight != 0 && h > maxHeight) h = maxHeight;
  if (h < minHeight) h = minHeight;
  return h;
}

int Layout::arrange(int x, int y, int W, int H) {
  extent = 0;
  const int n = entries.count();
  if (n == 0) return 0;
  const bool row = orientation == 1, column = orientation == 0;
  int E = 0, F = 0;
  for (int i = 0; i < n; ++i) {
    if (entries[i].flags & 2) ++E;
    if (entries[i].flags & 1) ++F;
  }
  int h = 0;
  if (E > 0) {
    if (column && H != 0) {
      h = H;
      // Fixed entries are taken off with their spacing before the rest is divided. H = 100 with
      // two fixed heights of 20, spacing 5 and one stretched entry gives 100 - 25 - 25 = 50.
      for (int i = 0; i < n; ++i)
        if (!(entries[i].flags & 2)) h -= entryPreferredHeight(entries[i]) + rowSpacing;
      h /= E;
    } else {
      h = H;
    }
  }
  int w = 0;
  if (F > 0) {
    if (row) {
      w = W;
      for (int i = 0; i < n; ++i)
        if (!(entries[i].flags & 1)) w -= entryPreferredWidth(entries[i]) + columnSpacing;
      w /= F;
    } else {
      w = W;
    }
  }
  // A row without stretched widths is split evenly: W = 300 with 3 entries gives 100 each. A share
  // of 0, as with W = 0, falls back to preferred widths.
  const int equalShare = (row && F == 0) ? W / n : 0;
  for (int i = 0; i < n; ++i) {
    LayoutEntry& e = entries[i];
    int ew = 0;
    if (e.flags & 1)
      ew = w;
    else if (row)
      ew = equalShare ? equalShare : entryPreferredWidth(e);
    else if (column)
      ew = W;
    int eh = 0;
    if (e.flags & 2)
      eh = h;
    else if (row)
      eh = H;
    else if (column)
      eh = entryPreferredHeight(e);
    // Also catches a stretched height that came out negative because the fixed entries need more
    // than H.
    if (eh < minHeight) eh = minHeight;
    int used = eh;
    if (e.window && e.window->getKind() == kindLayout) {
      // The nested layout's own result replaces eh, so a column moves on by the height really
      // taken; an empty one takes 0.
      used = static_cast<Layout*>(e.window)->arrange(x, y, ew, eh);
    } else if (e.window) {
      e.window->setRect(x + e.marginLeft, y + e.marginTop, ew - e.marginLeft - e.marginRight,
                        eh - e.marginTop - e.marginBottom);
      e.window->invalidate(nullptr, 1);
    }
    used += rowSpacing;
    if (row) {
      extent = used;
      x += ew + columnSpacing;
    } else if (column) {
      extent += used;
      y += used;
    }
  }
  return extent;
}

}  // namespace QX_GUI
