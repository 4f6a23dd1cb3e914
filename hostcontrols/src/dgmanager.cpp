/*
 * Keeps the point controls of a dialog and the tables of a parameter block in step, in both
 * directions. DlgProc collects the child controls as bindings when the dialog opens, and later
 * passes their WM_NOTIFY records to notify. That deals with the codes shared by diagrams and
 * gradients and hands the rest to diagramCode or gradientCode, which write the edited entries.
 * Update goes the other way, from the tables into the controls. Undo records span calls, as
 * MPN_BEGINEDIT opens one that MPN_ENDEDIT closes, and kWriting keeps the manager's own writes to
 * the current-point parameters from coming back as edits.
 */
#include "hostcontrols/dgmanager.h"

#include <algorithm>

#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/render/gamma.h"
#include "max/ui/hsvdlg.h"
#include "win32/windowtree.h"

namespace {
// The name has to outlive the call that sets it: a move or a deletion stores it here, and the
// later MPN_ENDEDIT hands it to theHold.Accept. The string is allocated on first use and not
// freed, so it does not depend on the order of static destruction.
MSTR& undoName() {
  static MSTR* text = new MSTR();
  return *text;
}

// Callback of EnumChildWindows; l is the address of the bindings table. Children that are not
// CIWnd windows are passed over, and the TRUE at the end keeps the enumeration going.
BOOL CALLBACK_collect(HWND child, LPARAM l) {
  auto* tab = reinterpret_cast<Tab<DGManager::Binding>*>(l);
  if (CIWnd* w = CIWnd::fromHandle(child)) {
    DGManager::Binding b;
    b.control = w;
    b.id = GetDlgCtrlID(child);
    b.hwnd = child;
    tab->Append(1, &b);
  }
  return TRUE;
}

// InvalidateRect alone would leave the painting until the message queue is empty. UpdateWindow
// forces it now, so a linked control follows while the mouse is still moving in another one.
void repaintWindow(HWND h) {
  if (CIWnd* w = CIWnd::fromHandle(h)) w->backBuffer.flags |= CIWnd::BackBuffer::kDirty;
  InvalidateRect(h, nullptr, FALSE);
  UpdateWindow(h);
}

// A callback that reacts to nothing (the colour of MPN_PICKCOLOR is read
// when the dialog ends).
class QuietColourCallback final : public HSVCallback {};

// Every live change of a mark's colour reaches the control, the block and
// the viewports at once.
class LiveMarkColour final : public HSVCallback {
 public:
  LiveMarkColour(GradientControl* g, IParamBlock2* pb, int mark, float position, int tableId, TimeValue t)
      : g_(g), pb_(pb), mark_(mark), position_(position), tableId_(tableId), t_(t) {}
  // The position is the one read when the dialog opened and is rewritten with each colour. The
  // alpha of c is dropped, as the colour table takes three components.
  void ColorChanged(AColor c, BOOL) override {
    const float rgb[3] = {c.r, c.g, c.b};
    g_->setKeyColor(mark_, rgb);
    pb_->SetValue(static_cast<ParamID>(tableId_), t_, position_, mark_);
    pb_->SetValue(static_cast<ParamID>(tableId_ + 1), t_, Color(c.r, c.g, c.b), mark_);
    g_->updateCurves();
    GetCOREInterface()->RedrawViews(t_);
  }

 private:
  GradientControl* g_;
  IParamBlock2* pb_;
  int mark_;
  float position_;
  int tableId_;
  TimeValue t_;
};

// The index is signed although the field is not: a value with all 64 bits set comes back as -1,
// which the callers read as no point.
int indexOf(const MPNotify* n) { return static_cast<int>(static_cast<std::int64_t>(n->value)); }
}  // namespace

// The pointer leads into the shared string, so it must be read before another notification assigns
// a new name.
const MCHAR* DGManager::undoText() { return undoName().data(); }

void DGManager::registerControlClasses(HINSTANCE hInst) {
  // A system colour given as a class brush has to be its index plus one, since zero would mean no
  // brush.
  const auto brush = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  CIWnd::registerClass(hInst, u"ColorGradientControl", createGradientControl, brush);
  CIWnd::registerClass(hInst, u"DiagramControl", createDiagramControl, brush);
}

void DGManager::unregisterControlClasses(HINSTANCE hInst) {
  CIWnd::unregisterClass(hInst, u"ColorGradientControl");
  CIWnd::unregisterClass(hInst, u"DiagramControl");
}

// Answers -1 when no child with this id was collected; with duplicate ids the first one wins.
int DGManager::findBinding(int id) const {
  for (int i = 0; i < bindings.Count(); ++i)
    if (bindings[i].id == id) return i;
  return -1;
}

// Null covers both an unknown id and a control that is not a MultiPoint, so callers need one test.
MultiPoint* DGManager::getControl(int id) {
  const int i = findBinding(id);
  return i < 0 ? nullptr : dynamic_cast<MultiPoint*>(bindings[i].control);
}

// Has an effect only after WM_INITDIALOG has collected the windows. Tables are consecutive from
// tableId: a diagram uses one Point3 table, or x, y and a third table when separateTables is set;
// a gradient uses position and colour, plus the third table when it is set. currentId is the x
// parameter and currentId + 1 the y.
void DGManager::bindControl(int id, int tableId, int currentId, int separateTables) {
  const int i = findBinding(id);
  if (i < 0) return;
  bindings[i].tableId = tableId;
  bindings[i].currentId = currentId;
  bindings[i].separateTables = separateTables;
}

// Gives each control the ids of the others, ended by a zero. With ids 5, 6 and 7, control 6 gets
// 5, 7, 0. A list holds ten ids and its terminator, hence the limit of eleven controls, and an id
// of 0 cannot be linked because readers stop there.
void DGManager::linkControls(std::initializer_list<int> ids) {
  const int* all = ids.begin();
  const int n = std::min(static_cast<int>(ids.size()), 11);
  for (int k = 0; k < n; ++k) {
    const int i = findBinding(all[k]);
    if (i < 0) continue;
    int* out = bindings[i].linked;
    int m = 0;
    for (int j = 0; j < n && m < 10; ++j)
      if (j != k) out[m++] = all[j];
    while (m < 11) out[m++] = 0;
  }
}

void DGManager::setRangeLabels(int id, int axis, int lowLabelId, int highLabelId) {
  MultiPoint* c = getControl(id);
  if (!c || axis < 0 || axis > 1) return;
  // Axis 0 fills slots 0 and 1, axis 1 slots 2 and 3.
  c->rangeLabelIds[2 * axis] = lowLabelId;
  c->rangeLabelIds[2 * axis + 1] = highLabelId;
}

void DGManager::redraw(TimeValue t) {
  if (flags & kRedrawViews) GetCOREInterface()->RedrawViews(t);
}

void DGManager::setCurrentParams(IParamBlock2* pb, const Binding& b, TimeValue t, float x, float y) {
  if (b.currentId < 0) return;
  // SetValue can lead back into onCurrentParamChanged. Without the flag, the write of x would move
  // the point to the new x and the still old y.
  flags |= kWriting;
  pb->SetValue(static_cast<ParamID>(b.currentId), t, x);
  pb->SetValue(static_cast<ParamID>(b.currentId + 1), t, y);
  flags &= ~kWriting;
}

// The way back from the numeric fields to the diagram. The manager's own writes are ignored, and
// so are changes made by an undo or redo.
void DGManager::onCurrentParamChanged(ParamID id, IParamMap2* map, TimeValue t) {
  if ((flags & kWriting) || theHold.RestoreOrRedoing() || !map) return;
  IParamBlock2* pb = map->GetParamBlock();
  if (!pb) return;
  for (int i = 0; i < bindings.Count(); ++i) {
    Binding& b = bindings[i];
    // Either half of the pair matches: with currentId 4, both id 4 and id 5 get through. Both
    // values are then read, whichever of them changed.
    if (b.currentId < 0 || (b.currentId != id && b.currentId != id - 1)) continue;
    auto* d = dynamic_cast<CDiagramControl*>(b.control);
    if (!d || d->current < 0) return;
    const float x = pb->GetFloat(static_cast<ParamID>(b.currentId), t);
    const float y = pb->GetFloat(static_cast<ParamID>(b.currentId + 1), t);
    flags |= kWriting;
    // The control answers with MPN_VALUEEDITED, and it is that handler that brings the new value
    // into the tables.
    d->setCurrentValue(x, y);
    flags &= ~kWriting;
    return;
  }
}

// Writes the whole diagram at time 0. It returns at once for a gradient, as writeGradient does for
// a diagram, so callers run both without asking which kind they have. Without resize, the tables
// must already have one entry per point.
void DGManager::writeDiagram(TimeValue, IParamMap2* map, Binding& b, bool resize) {
  auto* d = dynamic_cast<CDiagramControl*>(b.control);
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!d || !pb || b.tableId < 0) return;
  const int n = d->values.count;
  const int tables = b.separateTables ? 3 : 1;
  if (resize)
    for (int k = 0; k < tables; ++k) {
      // Going through zero drops the former entries, so none of them survives in the new list.
      pb->SetCount(static_cast<ParamID>(b.tableId + k), 0);
      pb->SetCount(static_cast<ParamID>(b.tableId + k), n);
    }
  for (int i = 0; i < n; ++i) {
    const PointF v = d->values[i];
    if (b.separateTables) {
      pb->SetValue(static_cast<ParamID>(b.tableId), 0, v.x, i);
      pb->SetValue(static_cast<ParamID>(b.tableId + 1), 0, v.y, i);
      pb->SetValue(static_cast<ParamID>(b.tableId + 2), 0, 3, i);
    } else {
      pb->SetValue(static_cast<ParamID>(b.tableId), 0, Point3(v.x, v.y, 0.0f), i);
    }
  }
}

void DGManager::writeGradient(TimeValue, IParamMap2* map, Binding& b, bool resize) {
  auto* g = dynamic_cast<GradientControl*>(b.control);
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!g || !pb || b.tableId < 0) return;
  const int n = g->numMarks();
  const int tables = b.separateTables ? 3 : 2;
  if (resize)
    for (int k = 0; k < tables; ++k) {
      pb->SetCount(static_cast<ParamID>(b.tableId + k), 0);
      pb->SetCount(static_cast<ParamID>(b.tableId + k), n);
    }
  for (int i = 0; i < n; ++i) {
    float p = 0, c[3] = {0, 0, 0};
    g->getMark(i, p, c);
    pb->SetValue(static_cast<ParamID>(b.tableId), 0, p, i);
    pb->SetValue(static_cast<ParamID>(b.tableId + 1), 0, Color(c[0], c[1], c[2]), i);
    if (b.separateTables) pb->SetValue(static_cast<ParamID>(b.tableId + 2), 0, 3, i);
  }
}

// A Bezier knot and its two handles form a group of three, and moving one can shift the others, so
// the whole group is written: index 7 writes 6 to 8. In spline mode points are independent and one
// entry is enough.
void DGManager::writePoint(int index, IParamMap2* map, CDiagramControl* d, int tableId, TimeValue t) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!pb || !d || index < 0 || index >= d->values.count) return;
  int first = index, last = index;
  if (!d->splineMode()) {
    first = index / 3 * 3;
    last = std::min(first + 2, d->values.count - 1);
  }
  // The layout is read from the type of the table, because the binding with its separateTables
  // flag is not passed in.
  const bool points = pb->GetParameterType(static_cast<ParamID>(tableId)) == TYPE_POINT3_TAB;
  for (int i = first; i <= last; ++i) {
    const PointF v = d->values[i];
    if (points) {
      pb->SetValue(static_cast<ParamID>(tableId), t, Point3(v.x, v.y, 0.0f), i);
    } else {
      pb->SetValue(static_cast<ParamID>(tableId), t, v.x, i);
      pb->SetValue(static_cast<ParamID>(tableId + 1), t, v.y, i);
    }
  }
}

void DGManager::insertEntries(IParamBlock2* pb, ParamID table, int at, int k, int countBefore) {
  // The table grows by k, takes the k new entries at their place and drops
  // the k now surplus at its end: one entry per point, in point order.
  pb->Resize(table, countBefore + k);
  pb->Insert(table, at, k);
  // Count is asked again here, after the insertion, so the surplus is measured from the table's
  // present end.
  pb->Delete(table, pb->Count(table) - k, k);
}

INT_PTR DGManager::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      flags |= kFirstUpdate;
      // Drops the windows of an earlier dialog before the new ones are collected.
      bindings.ZeroCount();
      EnumChildWindows(hWnd, CALLBACK_collect, reinterpret_cast<LPARAM>(&bindings));
      configure(map);
      break;
    case WM_PAINT:
      // A wParam of 1 asks for the whole frame, so the borders of the bound controls are drawn
      // again with the dialog.
      for (int i = 0; i < bindings.Count(); ++i)
        if (bindings[i].tableId != -1) SendMessageW(bindings[i].hwnd, WM_NCPAINT, 1, 0);
      break;
    case WM_NOTIFY: {
      // Runs before the lookup, so that the tableId tested below is the one configure leaves
      // behind.
      configure(map);
      const int i = findBinding(static_cast<int>(wParam));
      auto* n = reinterpret_cast<MPNotify*>(lParam);
      if (i < 0 || !n || bindings[i].tableId == -1) break;
      notify(t, map, bindings[i], n);
      break;
    }
    default: break;
  }
  return 0;
}

// Codes handled in this switch return from it; the others fall out of it to the handler for the
// control's type. Handlers may also write an answer into n->value, which the sender reads after
// the call.
void DGManager::notify(TimeValue t, IParamMap2* map, Binding& b, MPNotify* n) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!pb) return;
  const UINT code = n->hdr.code;
  auto* g = dynamic_cast<GradientControl*>(b.control);
  if (g) g->gamma = gammaMgr.IsEnabled() ? gammaMgr.GetDisplayGamma() : 1.0f;
  switch (code) {
    case MPN_BEGINEDIT: {
      // Clears the name of the previous edit, so it cannot label this one. The hold stays open and
      // the cursor stays confined to the control until MPN_ENDEDIT, so the two codes must come in
      // pairs.
      undoName() = MSTR();
      theHold.Begin();
      RECT r;
      GetWindowRect(b.hwnd, &r);
      ClipCursor(&r);
      return;
    }
    case MPN_ENDEDIT:
      theHold.Accept(undoName().data());
      redraw(t);
      ClipCursor(nullptr);
      return;
    case MPN_VIEWCHANGED: {
      MultiPoint* c = dynamic_cast<MultiPoint*>(b.control);
      if (!c) return;
      float lo = 0, hi = 0;
      c->getRange(0, lo, hi);
      // Linked controls share the x range and keep their own y range. They are set with notify 0,
      // since two linked controls would otherwise answer each other without end. Bit 4 of the
      // value says that values follow the view; 7, for instance, is both axes plus that bit.
      for (int k = 0; k < 10 && b.linked[k]; ++k)
        if (MultiPoint* other = getControl(b.linked[k])) {
          other->setRange(0, lo, hi, 0, (n->value & 4) ? 1 : 0);
          repaintWindow(other->hwnd);
        }
      return;
    }
    case MPN_REPLACED:
      // The number of points may have changed, so the tables are resized. A nonzero value means a
      // loaded file, zero a cleared diagram.
      theHold.Begin();
      writeDiagram(t, map, b, true);
      writeGradient(t, map, b, true);
      theHold.Accept(n->value ? u"Load points" : u"Clear points");
      // A replaced diagram has no current point, so the numeric fields go to zero.
      setCurrentParams(pb, b, t, 0.0f, 0.0f);
      redraw(t);
      return;
    case MPN_ENDTRANSFORM:
      theHold.Begin();
      writeDiagram(t, map, b, false);
      writeGradient(t, map, b, false);
      // The linked controls changed their values with this one, so their tables go into the same
      // undo step. The number of points is unchanged, hence no resize.
      for (int k = 0; k < 10 && b.linked[k]; ++k) {
        const int j = findBinding(b.linked[k]);
        if (j < 0 || bindings[j].tableId == -1) continue;
        writeDiagram(t, map, bindings[j], false);
        writeGradient(t, map, bindings[j], false);
      }
      theHold.Accept(u"Transform points");
      redraw(t);
      return;
    default: break;
  }
  if (auto* d = dynamic_cast<CDiagramControl*>(b.control))
    diagramCode(t, map, pb, b, d, code, n);
  else if (g)
    gradientCode(t, pb, b, g, code, n);
}

void DGManager::diagramCode(TimeValue t, IParamMap2* map, IParamBlock2* pb, Binding& b, CDiagramControl* d, UINT code,
                            MPNotify* n) {
  const int index = indexOf(n);
  auto writeOne = [&](int i) { writePoint(i, map, d, b.tableId, t); };
  // Several selected points can move at once, each with its own notification, but the numeric
  // fields follow the current one alone.
  auto current = [&] {
    if (index == d->current && index >= 0 && index < d->values.count)
      setCurrentParams(pb, b, t, d->values[index].x, d->values[index].y);
  };
  const int tables = b.separateTables ? 3 : 1;
  switch (code) {
    case MPN_MOVED:
      // There is no Begin or Accept here: the moves of a drag gather in the hold opened by
      // MPN_BEGINEDIT and become one undo step under this name.
      undoName() = u"Diagram: drag";
      writeOne(index);
      current();
      break;
    case MPN_ADDED: {
      if (index < 0 || index >= d->values.count) break;
      theHold.Begin();
      const bool spline = d->splineMode();
      // The control names the new knot, but a Bezier insertion is a whole group: knot 4 brings
      // entries 3 to 5.
      const int at = spline ? index : index / 3 * 3;
      const int k = spline ? 1 : 3;
      // Taken before the loop, so that each table is enlarged from the same length.
      const int before = pb->Count(static_cast<ParamID>(b.tableId));
      for (int tb = 0; tb < tables; ++tb) {
        const auto table = static_cast<ParamID>(b.tableId + tb);
        if (spline)
          pb->Insert(table, at, 1);
        else
          insertEntries(pb, table, at, k, before);
      }
      for (int j = at; j < at + k && j < d->values.count; ++j) {
        const PointF v = d->values[j];
        if (b.separateTables) {
          pb->SetValue(static_cast<ParamID>(b.tableId), t, v.x, j);
          pb->SetValue(static_cast<ParamID>(b.tableId + 1), t, v.y, j);
          pb->SetValue(static_cast<ParamID>(b.tableId + 2), t, 3, j);
        } else {
          pb->SetValue(static_cast<ParamID>(b.tableId), t, Point3(v.x, v.y, 0.0f), j);
        }
      }
      theHold.Accept(u"Diagram: add point");
      break;
    }
    case MPN_DELETED: {
      const bool spline = d->splineMode();
      // Indices are those before the removal. They stay right over several deletions because the
      // control reports the highest first.
      for (int tb = 0; tb < tables; ++tb)
        pb->Delete(static_cast<ParamID>(b.tableId + tb), spline ? index : index / 3 * 3, spline ? 1 : 3);
      undoName() = u"Diagram: Delete";
      break;
    }
    case MPN_VALUEEDITED:
      // With kIgnoreNumericEdits set, a numeric edit changes the control and leaves the tables
      // alone.
      if (flags & kIgnoreNumericEdits) break;
      theHold.Begin();
      writeOne(index);
      current();
      theHold.Accept(u"Diagram: numeric edit");
      break;
    case MPN_CURRENTCHANGED:
      if (index >= 0 && index < d->values.count)
        setCurrentParams(pb, b, t, d->values[index].x, d->values[index].y);
      else
        setCurrentParams(pb, b, t, 0.0f, 0.0f);
      break;
    default: break;
  }
}

void DGManager::gradientCode(TimeValue t, IParamBlock2* pb, Binding& b, GradientControl* g, UINT code, MPNotify* n) {
  const int index = indexOf(n);
  const auto posTable = static_cast<ParamID>(b.tableId);
  const auto colourTable = static_cast<ParamID>(b.tableId + 1);
  auto writeMark = [&](int i) {
    float p = 0, c[3] = {0, 0, 0};
    // An index without a mark leaves the tables untouched.
    if (!g->getMark(i, p, c)) return;
    pb->SetValue(posTable, t, p, i);
    pb->SetValue(colourTable, t, Color(c[0], c[1], c[2]), i);
  };
  switch (code) {
    case MPN_MOVED:
      undoName() = u"Gradient: drag";
      writeMark(index);
      break;
    case MPN_ADDED: {
      if (index < 0 || index >= g->numMarks()) break;
      theHold.Begin();
      const int before = pb->Count(posTable);
      const int tables = b.separateTables ? 3 : 2;
      for (int tb = 0; tb < tables; ++tb) insertEntries(pb, static_cast<ParamID>(b.tableId + tb), index, 1, before);
      writeMark(index);
      if (b.separateTables) pb->SetValue(static_cast<ParamID>(b.tableId + 2), t, 3, index);
      theHold.Accept(u"Gradient: add point");
      break;
    }
    case MPN_DELETED:
      pb->Delete(posTable, index, 1);
      pb->Delete(colourTable, index, 1);
      if (b.separateTables) pb->Delete(static_cast<ParamID>(b.tableId + 2), index, 1);
      undoName() = u"Gradient: Delete";
      break;
    case MPN_VALUEEDITED:
      theHold.Begin();
      writeMark(index);
      theHold.Accept(u"Gradient: color changed");
      redraw(t);
      break;
    case MPN_PICKCOLOR: {
      // The value carries the address of the sender's colour, which the dialog changes in place,
      // and takes back the dialog's result.
      auto* colour = reinterpret_cast<DWORD*>(static_cast<std::uintptr_t>(n->value));
      QuietColourCallback quiet;
      n->value = colour ? static_cast<std::uint64_t>(
                              HSVDlg_Do(GetCOREInterface()->GetMAXHWnd(), colour, nullptr, &quiet, u"Gradient Color"))
                        : 0;
      break;
    }
    case MPN_EDITMARKCOLOR: {
      // The colour before the dialog is kept, because live changes overwrite it in the control and
      // a cancel has to put it back there. The value goes in as the mark's index and comes out as
      // the dialog's result, or 0 when there is no such mark.
      float p = 0, kept[3] = {0, 0, 0};
      if (!g->getMark(index, p, kept)) {
        n->value = 0;
        break;
      }
      LiveMarkColour live(g, pb, index, p, b.tableId, t);
      AColor c(kept[0], kept[1], kept[2], 0.0f);
      const int ok = HSVDlg_Do(GetCOREInterface()->GetMAXHWnd(), &c, nullptr, &live, u"Gradient Color");
      const float chosen[3] = {c.r, c.g, c.b};
      g->setKeyColor(index, ok ? chosen : kept);
      n->value = static_cast<std::uint64_t>(ok);
      break;
    }
    default: break;
  }
}

// Loads the controls from the tables at time t and disables those without a table. In the first
// pass after the dialog opens it also fits the views.
void DGManager::Update(TimeValue t, Interval&, IParamMap2* map) {
  configure(map);
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!pb) return;
  const bool first = (flags & kFirstUpdate) != 0;
  for (int i = 0; i < bindings.Count(); ++i) {
    Binding& b = bindings[i];
    const bool enabled = b.tableId != -1;
    EnableWindow(b.hwnd, enabled);
    if (auto* d = dynamic_cast<CDiagramControl*>(b.control)) {
      if (b.currentId >= 0) {
        // The x and y fields make sense only while a point is current.
        const BOOL on = enabled && d->current >= 0;
        map->Enable(static_cast<ParamID>(b.currentId), on);
        map->Enable(static_cast<ParamID>(b.currentId + 1), on);
      }
      if (!enabled) {
        repaintWindow(b.hwnd);
        continue;
      }
      if (first) {
        // Gives the axes a view of nonzero width, valid on a logarithmic axis too, for the loading
        // below; fitInView then replaces it.
        d->setRange(0, 1.0f, 2.0f, 0, 0);
        d->setRange(1, 1.0f, 2.0f, 0, 0);
      }
      const auto table = static_cast<ParamID>(b.tableId);
      const int n = pb->Count(table);
      // Only when the count differs, since setNumPoints also clears the selection and zeroes the
      // points.
      if (n != d->values.count) d->setNumPoints(n);
      // Points are stored without a sync and refreshed once at the end. Syncing in between could
      // sort a list that is still half old and half new.
      for (int k = 0; k < n; ++k) {
        if (b.separateTables) {
          d->setPoint(k, pb->GetFloat(table, t, k), pb->GetFloat(static_cast<ParamID>(b.tableId + 1), t, k), false);
        } else {
          const Point3 p = pb->GetPoint3(table, t, k);
          d->setPoint(k, p.x, p.y, false);
        }
      }
      d->refresh(0);
      if (first) {
        d->fitInView();
        // The tables hold no smooth bits, so this has to wait until the points are loaded.
        if (!d->splineMode()) d->curve.updateSmoothFlags();
      }
    } else if (auto* g = dynamic_cast<GradientControl*>(b.control)) {
      if (!enabled) {
        repaintWindow(b.hwnd);
        continue;
      }
      const auto table = static_cast<ParamID>(b.tableId);
      const int n = pb->Count(table);
      if (n != g->numMarks()) g->setNumMarks(n);
      for (int k = 0; k < n; ++k) {
        const Color c = pb->GetColor(static_cast<ParamID>(b.tableId + 1), t, k);
        const float rgb[3] = {c.r, c.g, c.b};
        g->setKeyValue(k, pb->GetFloat(table, t, k), rgb);
      }
      g->updateCurves();
      if (first) g->fitInView();
    }
  }
  // Reached only with a parameter block, so an Update without one leaves the first-time work
  // pending.
  flags &= ~kFirstUpdate;
}
