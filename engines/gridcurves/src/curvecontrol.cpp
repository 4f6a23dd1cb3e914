// The composite curve control: children, shared view, listeners, numeric
// entry and the expand and collapse chain.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gridcurves/curvecontrol.h"

namespace QX_GUI {

TorvinCurveControl::TorvinCurveControl() = default;

TorvinCurveControl::~TorvinCurveControl() {
  // teardown may still release an expanded copy through the allocator, so the allocator, which the
  // control owns, is deleted after it.
  teardown();
  delete allocator;
}

int TorvinCurveControl::create(GUIHandler* handler, const char* name, GenWnd* parent, int x, int y, int width,
                               int height, int hasCurve, int hasGradient,
                               TorvinCurveControlExpandAllocatorInterface* alloc, TorvinCurveControl* source) {
  setClassName("");
  const int r = createNative(handler, parent, name ? name : "", parent ? 72 : 5637, 0, 0, x, y, width, height);
  // Stored before the result is tested, so the allocator belongs to the control, and is deleted
  // with it, even when the native window could not be made.
  allocator = alloc;
  if (r != 0) return r;
  if (hasGradient) {
    strip = new TorvinColorGradient(this);
    strip->create(handler, width, hasCurve ? 50 : height);
  }
  if (hasCurve) {
    editor = new TorvinMulticurveEditor(this);
    // The editor gets what the 50 pixel strip and the 25 pixel row of value boxes leave: 225 of a
    // height of 300.
    editor->create(handler, width, height - (hasGradient ? 75 : 25));
    for (int axis = 0; axis < 2; ++axis) {
      boxes[axis] = new GenWnd();
      boxes[axis]->setClassName("EditBox");
      boxes[axis]->createNative(handler, this, "", 0xC000008, 0, axis == 0 ? editX : editY, 0, 0, 65, 20);
      boxes[axis]->enable(0);
      labels[axis] = new GenWnd();
      labels[axis]->setClassName("Static");
      labels[axis]->createNative(handler, this, axis == 0 ? "X: " : "Y: ", 8, 0, 0, 0, 0, 10, 10);
    }
  }
  // expandedCopy stays set for the life of the copy, while sourceControl is cleared if the source
  // goes first; teardown relies on the difference.
  if (source) {
    sourceControl = source;
    expandedCopy = true;
  }
  // An expanded copy gets no button, so it cannot be expanded again. The test is for exactly 1,
  // although any nonzero hasCurve creates the editor.
  if (allocator && !source && hasCurve == 1) {
    expand = new GenWnd();
    expand->setClassName("Button");
    expand->createNative(handler, this, "Expand", 0, 0, expandButton, 0, 0, 47, 23);
  }
  layout(width, height);
  return 0;
}

// Places the children that exist, from the top: strip, curve area, then a 25 pixel row. At 400 x
// 300 the strip ends at 50, the curve area at 275, and a 47 pixel wide button sits at (352, 276).
// A strip without an editor takes the full height.
void TorvinCurveControl::layout(int w, int h) {
  if (strip) strip->setRect(0, 0, w, editor ? 50 : h);
  const int g = strip ? 50 : 0;
  if (editor) editor->setRect(0, g, w, h - g - 25);
  if (labels[0]) labels[0]->setRect(3, h - 19, 10, 10);
  if (boxes[0]) boxes[0]->move(15, h - 24);
  if (labels[1]) labels[1]->setRect(84, h - 19, 10, 10);
  if (boxes[1]) boxes[1]->move(98, h - 24);
  if (expand) {
    int bw = 47, bh = 23;
    expand->getSize(&bw, &bh);
    expand->move(w - bw - 1, h - 24);
  }
}

int TorvinCurveControl::onSize(int w, int h) {
  layout(w, h);
  return -1;
}

// Takes over the points but not the selection, and takes the clamp box from the look rather than
// from the curve passed in. Listeners are not told. An expanded copy gets the same curve, so both
// stay in step.
void TorvinCurveControl::setCurve(const CurveData& c, bool fit) {
  if (editor) {
    editor->curve.types = c.types;
    editor->curve.x = c.x;
    editor->curve.y = c.y;
    editor->curve.selected = c.selected;
    editor->curve.selected.resize(c.x.size(), 0);
    // Cleared before the fit, which would otherwise cover the selected points only.
    editor->curve.clearSelection();
    std::copy(look.pointClamps, look.pointClamps + 4, editor->curve.clampBox);
    if (fit) fitToView();
    editor->invalidate(nullptr, 0);
    editor->updateValueBoxes();
  }
  if (TorvinCurveControl* copy = expandedControl()) copy->setCurve(c, fit);
}

// While a copy is open the edits happen there, so it answers first. The pointer leads to the
// editor's live curve, not a snapshot: it changes with further edits and ends with that editor.
// Null without a curve area.
const CurveData* TorvinCurveControl::getCurve() const {
  if (TorvinCurveControl* copy = expandedControl()) return copy->getCurve();
  return editor ? &editor->curve : nullptr;
}

void TorvinCurveControl::setGradient(const ColorCurveData& g) {
  if (strip) strip->setGradient(g);
  if (TorvinCurveControl* copy = expandedControl()) copy->setGradient(g);
}

const ColorCurveData* TorvinCurveControl::getGradient() const {
  if (TorvinCurveControl* copy = expandedControl()) return copy->getGradient();
  return strip ? &strip->getGradient() : nullptr;
}

// The clamps are held twice, in the look and in the editor's curve, and have to be copied over
// whenever the look changes.
void TorvinCurveControl::setLook(const CurveControlLook& l) {
  look = l;
  if (editor) std::copy(look.pointClamps, look.pointClamps + 4, editor->curve.clampBox);
  if (TorvinCurveControl* copy = expandedControl()) copy->setLook(look);
  redraw(true, true, false);
}

// Null and duplicates are ignored. The whole list goes to an expanded copy, where the same test
// drops those already there. Listeners are not owned.
void TorvinCurveControl::addListener(DiagramIntegrator* l) {
  if (!l) return;
  if (std::find(integrators.begin(), integrators.end(), l) == integrators.end()) integrators.push_back(l);
  if (TorvinCurveControl* copy = expandedControl())
    for (DiagramIntegrator* i : integrators) copy->addListener(i);
}

void TorvinCurveControl::clearListeners() {
  integrators.clear();
  if (TorvinCurveControl* copy = expandedControl()) copy->clearListeners();
}

void TorvinCurveControl::setTextAlongChain(const char* text) {
  setText(text);
  if (TorvinCurveControl* copy = expandedControl()) copy->setTextAlongChain(text);
}

// Passes null when there is no curve area. As the round runs over a copied list, a listener taken
// off during it is still called once more.
void TorvinCurveControl::notifyCurveListeners(int code) {
  const CurveData* c = editor ? &editor->curve : nullptr;
  const std::vector<DiagramIntegrator*> now = integrators;  // a listener may change the list
  for (DiagramIntegrator* l : now) l->curveChanged(c, code);
}

void TorvinCurveControl::notifyGradientListeners(int code) {
  const ColorCurveData* g = strip ? &strip->getGradient() : nullptr;
  const std::vector<DiagramIntegrator*> now = integrators;
  for (DiagramIntegrator* l : now) l->gradientChanged(g, code);
}

// immediate applies to the curve area and the strip; labels, boxes and button go with the curve
// area but are just invalidated.
void TorvinCurveControl::redraw(bool curveArea, bool gradientStrip, bool immediate) {
  if (curveArea && editor) {
    if (immediate)
      editor->GenWnd::redraw(nullptr);
    else
      editor->invalidate(nullptr, 0);
    for (GenWnd* w : {labels[0], labels[1], boxes[0], boxes[1], expand})
      if (w) w->invalidate(nullptr, 0);
  }
  if (gradientStrip && strip) {
    if (immediate)
      strip->GenWnd::redraw(nullptr);
    else
      strip->invalidate(nullptr, 0);
  }
}

// Decides whether a child may react to input. A control is inactive while its expanded copy is
// open, so only one of the two is edited at a time, and a copy also follows the enabled state of
// its source.
bool TorvinCurveControl::isInactive(GenWnd* child) {
  if (child && !child->isEnabled()) return true;
  if (!isEnabled()) return true;
  if (expanded) return true;
  return expandedCopy && sourceControl && !sourceControl->isEnabled();
}

// Fits the selected points, or all points plus the domain horizontally when none is selected.
// Points from x 0 to 2 without a domain give centre 1 and size 2.3. Unlike the strip's fit, a
// curve without points leaves the view as it was, apart from the clamping.
void TorvinCurveControl::fitToView() {
  if (!editor) {
    if (strip) strip->fitHorizontal();
    return;
  }
  const CurveData& c = editor->curve;
  const bool sel = c.hasSelection();
  float lo[2] = {3.4028235e38f, 3.4028235e38f}, hi[2] = {-3.4028235e38f, -3.4028235e38f};
  int count = 0;
  for (int i = 0; i < c.pointCount(); ++i) {
    if (sel && !c.selected[size_t(i)]) continue;
    lo[0] = std::min(lo[0], c.x[size_t(i)]);
    hi[0] = std::max(hi[0], c.x[size_t(i)]);
    lo[1] = std::min(lo[1], c.y[size_t(i)]);
    hi[1] = std::max(hi[1], c.y[size_t(i)]);
    ++count;
  }
  if (!sel && count > 0 && !look.domainEmpty()) {
    lo[0] = std::min(lo[0], look.domain[0]);
    hi[0] = std::max(hi[0], look.domain[1]);
  }
  if (count > 0) {
    for (int a = 0; a < 2; ++a) {
      viewCentre[a] = (lo[a] + hi[a]) * 0.5f;
      // A flat curve, say with y at 1 throughout, is centred on 1 and keeps its height, so the
      // size does not drop to zero.
      if (hi[a] - lo[a] > 1e-6f) viewSize[a] = 1.15f * (hi[a] - lo[a]);
    }
  }
  clampView(false);
  redraw(true, true, false);
}

// Keeps the view within the look's limits, held as low x, low y, high x, high y. It shifts first,
// keeping the size: within 0 to 1, a view from 0.7 to 1.1 becomes 0.6 to 1. A view that already
// fits is not rewritten, so repeated calls add no rounding.
void TorvinCurveControl::clampView(bool redrawNow) {
  bool violated = false;
  double left[2], right[2];
  for (int a = 0; a < 2; ++a) {
    const double lo = look.viewLimits[a], hi = look.viewLimits[a + 2];
    left[a] = double(viewCentre[a]) - double(viewSize[a]) / 2;
    right[a] = double(viewCentre[a]) + double(viewSize[a]) / 2;
    if (right[a] > hi) {
      left[a] -= right[a] - hi;
      right[a] = hi;
      violated = true;
    }
    if (left[a] < lo) {
      right[a] += lo - left[a];
      left[a] = lo;
      violated = true;
    }
  }
  if (violated) {
    // Shifting was not enough when the view is wider than the limits.
    for (int a = 0; a < 2; ++a) {
      // For example, limits 0 to 1 and a view from -0.5 to 1.5: the shifts above end at 0 to 2,
      // and this trims it to 0 to 1.
      left[a] = std::max(left[a], double(look.viewLimits[a]));
      right[a] = std::min(right[a], double(look.viewLimits[a + 2]));
      viewCentre[a] = float((left[a] + right[a]) / 2);
      viewSize[a] = float(right[a] - left[a]);
    }
  }
  if (redrawNow) redraw(true, true, true);
}

int TorvinCurveControl::onCommand(int code, int id) {
  if (id == expandButton) {
    toggleExpand();
    return 0;
  }
  if (code == 5 && (id == editX || id == editY)) {
    applyNumericEntry();
    return 0;
  }
  return -1;
}

// Moves the selected point to the typed coordinates. With none or several selected it returns at
// once, since one pair of values cannot stand for them.
void TorvinCurveControl::applyNumericEntry() {
  if (!editor) return;
  CurveData& c = editor->curve;
  int one = -1, selected = 0;
  for (int i = 0; i < c.pointCount(); ++i)
    if (c.selected[size_t(i)]) {
      one = i;
      ++selected;
    }
  if (selected != 1) return;
  float v[2];
  int parsed = 0;
  for (int a = 0; a < 2; ++a) {
    char text[33] = {};
    if (boxes[a]) boxes[a]->getText(text, sizeof text);
    for (char* p = text; *p; ++p)
      if (*p == ',') *p = '.';
    if (std::sscanf(text, "%f", &v[a]) == 1) ++parsed;
  }
  // Both boxes must hold a number, otherwise v is partly unset and the point stays where it is.
  if (parsed == 2) c.setPoint(one, v[0], v[1]);
  notifyCurveListeners(3);
  redraw(true, false, false);
}

// Opens the floating copy and hands it this control's state, or closes it. Closing does no copying
// here: the copy gives its curve, gradient and window rectangle back in its own teardown.
void TorvinCurveControl::toggleExpand() {
  if (!allocator) return;
  if (!expanded) {
    if (!expand) return;
    char caption[65] = {};
    getText(caption, sizeof caption);
    TorvinCurveControlExpandInterface* e = allocator->create();
    if (!e) return;
    if (!e->open(getHandler(), caption, look.floatingRect[0], look.floatingRect[1], look.floatingRect[2],
                 look.floatingRect[3], editor ? 1 : 0, strip ? 1 : 0, this) ||
        !e->control()) {
      // No floating window: this control stays the active one.
      allocator->release(e);
      return;
    }
    // From here on this control is inactive and getCurve asks the copy, which is why the editor's
    // curve is passed directly below.
    expanded = e;
    TorvinCurveControl* copy = e->control();
    // The look goes first, because setCurve takes the clamps from it and fits the view to its
    // domain.
    copy->setLook(look);
    if (editor) {
      copy->setCurve(editor->curve, true);
    }
    if (strip && copy->strip) {
      copy->strip->setGradient(strip->getGradient());
      copy->strip->setColorSelector(strip->colorSelector());
    }
    for (DiagramIntegrator* l : integrators) copy->addListener(l);
    redraw(true, true, false);
    expand->setText("Collapse");
  } else {
    // The copy's teardown may release the interface and clear expanded during this call, so
    // expanded must not be used after it.
    expanded->close();
    if (expand) expand->setText("Expand");
  }
}

// Keeps the floating window's rectangle in the source's look, where toggleExpand reads it for the
// next expansion. The source must still hold the interface at this point.
void TorvinCurveControl::storeFloatingRect() {
  if (!expandedCopy || !sourceControl || !sourceControl->expanded) return;
  int r[4];
  sourceControl->expanded->getRect(&r[0], &r[1], &r[2], &r[3]);
  std::copy(r, r + 4, sourceControl->look.floatingRect);
}

void TorvinCurveControl::onNativeDestroyed() { teardown(); }

// Runs once, whether the native window or the object goes first. It covers both roles: a source
// closes its copy, and a copy hands its data back to its source.
void TorvinCurveControl::teardown() {
  if (tornDown) return;
  tornDown = true;
  // A copy shares its listeners with the source, which lives on, so it does not report its own end
  // as the control's.
  if (!expandedCopy) {
    const std::vector<DiagramIntegrator*> now = integrators;
    for (DiagramIntegrator* l : now) l->controlDestroyed();
  }
  if (expanded) {
    // The copy's window may go later: it hands nothing back to this control.
    if (TorvinCurveControl* copy = expanded->control()) copy->sourceControl = nullptr;
    expanded->close();
    if (allocator) allocator->release(expanded);
    expanded = nullptr;
  }
  if (expandedCopy && sourceControl && sourceControl->expanded) {
    TorvinCurveControl* s = sourceControl;
    // Needs s->expanded, so it must run before that is cleared.
    storeFloatingRect();
    if (s->expand) s->expand->setText("Expand");
    TorvinCurveControlExpandInterface* e = s->expanded;
    // Cleared before the data is handed over, so that setCurve and setGradient fill the source and
    // do not pass the data on to this copy, and so that the source is active again.
    s->expanded = nullptr;
    if (editor) s->setCurve(editor->curve, true);
    if (strip) s->setGradient(strip->getGradient());
    // Released after everything has been taken from this copy, through the allocator that created
    // it.
    if (s->allocator) s->allocator->release(e);
    s->redraw(true, true, false);
  }
}

}  // namespace QX_GUI
