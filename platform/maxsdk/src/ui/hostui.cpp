// The core interface's viewports, command-mode stack, selection and the
// creation helpers the create panel's modes call.
#include <algorithm>
#include <memory>
#include <vector>

#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/commandmode.h"
#include "max/ui/macrorec.h"
#include "max/ui/pickmode.h"
#include "max/ui/viewexp.h"
#include "win32/ui.h"

// views and windows run in parallel: entry i of one belongs to entry i of the other, and active
// indexes both. The modes on the stack are borrowed pointers, never deleted here. The selection
// keeps handles, not node pointers, so a node deleted while selected shows up as a failed lookup.
struct Interface::Ui {
  std::vector<std::unique_ptr<ViewExp>> views;
  std::vector<HWND> windows;
  size_t active = 0;
  std::vector<CommandMode*> stack;  // back is the top
  // Counts the mode changes whose ChangeFG answered true; becomeCurrent is the place that raises
  // it.
  int fgChanges = 0;
  std::vector<ULONG> selection;  // node handles, in selection order
  DWORD hideFlags = 0;
  int lightsAdded = 0;
};

Interface::Interface() = default;

// The core interface lives until the process ends, when the window model
// may already be gone: the views' windows are left to it.
Interface::~Interface() { delete ui_; }

namespace {
LRESULT viewportProc(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefWindowProcW(h, msg, w, l); }

// Lays the windows out in two columns of 640 by 400 cells: i = 3 lands at x 640, y 400. The class
// is registered on the first call, and a failed registration leaves the flag false, so the next
// call tries again.
HWND makeViewportWindow(HWND parent, int i) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc;
    wc.lpfnWndProc = viewportProc;
    wc.lpszClassName = u"KaloHostViewport";
    registered = RegisterClassW(&wc) != 0;
  }
  return CreateWindowExW(0, u"KaloHostViewport", u"", WS_CHILD | WS_VISIBLE, (i % 2) * 640, (i / 2) * 400, 640, 400,
                         parent, nullptr, nullptr, nullptr);
}

// The standard views: top, front and left parallel views 400 units wide,
// and a perspective view from (-200, -200, 150) looking at the origin.
void setStandardView(ViewExp& v, int i) {
  Matrix3 tm;
  switch (i % 4) {
    case 0:  // top: the eye above, looking down -Z
      tm.SetTrans(Point3(0.0f, 0.0f, -1000.0f));
      v.SetView(VIEW_TOP, tm, false, 400.0f, 640, 400);
      return;
    case 1: {  // front: looking along +Y, Z up
      // The rows are the images of the world's axes in the view: X stays X, Y goes to -Z (into the
      // screen), Z becomes the view's Y. The world point (0, 0, 10) ends at (0, 10, -1000).
      Matrix3 m(Point3(1, 0, 0), Point3(0, 0, -1), Point3(0, 1, 0), Point3(0.0f, 0.0f, -1000.0f));
      v.SetView(VIEW_FRONT, m, false, 400.0f, 640, 400);
      return;
    }
    case 2: {  // left: looking along +X, Z up
      // World X goes into the screen, Y to the view's -X and Z to its Y, so (0, 5, 0) ends at (-5,
      // 0, -1000).
      Matrix3 m(Point3(0, 0, -1), Point3(-1, 0, 0), Point3(0, 1, 0), Point3(0.0f, 0.0f, -1000.0f));
      v.SetView(VIEW_LEFT, m, false, 400.0f, 640, 400);
      return;
    }
    default: {
      const Point3 eye(-200.0f, -200.0f, 150.0f);
      const Point3 z = Normalize(eye);  // the view's +Z points back at the eye
      // Crossing world Z with z gives a horizontal x, about (0.71, -0.71, 0) here, which keeps the
      // horizon level. y needs no Normalize, as z and x are unit length and perpendicular.
      const Point3 x = Normalize(CrossProd(Point3(0, 0, 1), z));
      const Point3 y = CrossProd(z, x);
      const Matrix3 viewToWorld(x, y, z, eye);
      // SetView gets a world-to-view matrix in the other cases too, so the eye's frame has to be
      // inverted first.
      v.SetView(VIEW_PERSP_USER, viewToWorld.Inverse(), true, 0.7853982f, 640, 400);
    }
  }
}
}  // namespace

// Builds the state and four standard views on first use. ui_ is assigned before ResetViewports
// runs, which therefore finds it and does not create a second one.
Interface::Ui& Interface::ui() {
  if (!ui_) {
    ui_ = new Ui();
    ResetViewports(4);
  }
  return *ui_;
}

// Replaces all views and their windows; the mode stack, selection and counters stay. References
// from earlier GetViewExp calls die here. A count below 1 still makes one view, which the getters
// rely on when they index without an empty check.
void Interface::ResetViewports(int n) {
  if (!ui_) ui_ = new Ui();
  for (HWND h : ui_->windows)
    if (IsWindow(h)) DestroyWindow(h);
  ui_->views.clear();
  ui_->windows.clear();
  n = std::max(n, 1);
  const HWND parent = GetMAXHWnd();
  for (int i = 0; i < n; ++i) {
    auto v = std::make_unique<ViewExp>();
    setStandardView(*v, i);
    const HWND h = makeViewportWindow(parent, i);
    v->SetHWnd(h);
    ui_->windows.push_back(h);
    ui_->views.push_back(std::move(v));
  }
  // The perspective view is active when there is one.
  ui_->active = n >= 4 ? 3 : 0;
}

int Interface::getNumViewports() { return static_cast<int>(ui().views.size()); }

// Out-of-range indices are clamped, since a reference can't say "none": with four views, -1 gives
// the first and 9 the last.
ViewExp& Interface::GetViewExpAt(int i) {
  Ui& u = ui();
  const size_t k = static_cast<size_t>(std::clamp(i, 0, static_cast<int>(u.views.size()) - 1));
  return *u.views[k];
}

// A window that belongs to no view, null included, gets the active view.
ViewExp& Interface::GetViewExp(HWND hwnd) {
  Ui& u = ui();
  for (size_t i = 0; i < u.windows.size(); ++i)
    if (u.windows[i] == hwnd) return *u.views[i];
  return *u.views[u.active];
}

ViewExp& Interface::GetActiveViewExp() {
  Ui& u = ui();
  return *u.views[u.active];
}

// TRUE means the active view really changed. An unknown window and the one already active both
// answer FALSE.
BOOL Interface::SetActiveViewport(HWND hwnd) {
  Ui& u = ui();
  for (size_t i = 0; i < u.windows.size(); ++i)
    if (u.windows[i] == hwnd) {
      const bool changed = i != u.active;
      u.active = i;
      return changed ? TRUE : FALSE;
    }
  return FALSE;
}

BOOL Interface::IsCPEdgeOnInView() { return GetActiveViewExp().IsCPEdgeOn(); }

// ---------------------------------------------------------------- command modes

namespace {
// The incoming mode is asked about the foreground before it is entered, and is told which mode it
// follows; old is null when the stack was empty.
void becomeCurrent(CommandMode* m, CommandMode* old, int& fgChanges) {
  if (!m) return;
  if (m->ChangeFG(old)) ++fgChanges;
  m->EnterMode();
}
}  // namespace

// The old top leaves while it is still on the stack, so GetCommandMode called from its ExitMode
// still answers it. PopCommandMode does the reverse and takes the mode off first.
void Interface::PushCommandMode(CommandMode* m) {
  if (!m) return;
  Ui& u = ui();
  CommandMode* old = u.stack.empty() ? nullptr : u.stack.back();
  if (old) old->ExitMode();
  u.stack.push_back(m);
  becomeCurrent(m, old, u.fgChanges);
}

// Swaps the top and keeps the depth; on an empty stack it is a push. Setting the mode that is
// already on top exits and enters it again.
void Interface::SetCommandMode(CommandMode* m) {
  if (!m) return;
  Ui& u = ui();
  if (u.stack.empty()) {
    PushCommandMode(m);
    return;
  }
  CommandMode* old = u.stack.back();
  old->ExitMode();
  u.stack.back() = m;
  becomeCurrent(m, old, u.fgChanges);
}

void Interface::PopCommandMode() {
  Ui& u = ui();
  if (u.stack.empty()) return;
  CommandMode* old = u.stack.back();
  u.stack.pop_back();
  old->ExitMode();
  if (!u.stack.empty()) becomeCurrent(u.stack.back(), old, u.fgChanges);
}

// Removes each entry of m, or of the top mode when m is null. Exit and enter calls happen only if
// m was on top: deleting A from A, B, A exits A and enters B, while deleting a mode further down
// is silent.
void Interface::DeleteMode(CommandMode* m) {
  Ui& u = ui();
  if (u.stack.empty()) return;
  CommandMode* top = u.stack.back();
  if (!m) m = top;
  u.stack.erase(std::remove(u.stack.begin(), u.stack.end(), m), u.stack.end());
  if (top == m) {
    top->ExitMode();
    if (!u.stack.empty()) becomeCurrent(u.stack.back(), top, u.fgChanges);
  }
}

CommandMode* Interface::GetCommandMode() {
  Ui& u = ui();
  return u.stack.empty() ? nullptr : u.stack.back();
}

int Interface::GetCommandStackSize() { return static_cast<int>(ui().stack.size()); }

// Entry 0 is the top: in a stack of three, entry 2 reads index 0, the bottom.
CommandMode* Interface::GetCommandStackEntry(int entry) {
  Ui& u = ui();
  if (entry < 0 || entry >= static_cast<int>(u.stack.size())) return nullptr;
  return u.stack[u.stack.size() - 1 - static_cast<size_t>(entry)];
}

namespace {
// The one pick mode of the command panel and the node under the cursor.
PickModeCallback* gPickMode = nullptr;
// Set only while ClickNode runs; at other times PickNode finds nothing.
INode* gUnderCursor = nullptr;
}  // namespace

void SetPickMode(IObjParam* ip, PickModeCallback* mode) {
  ClearPickMode(ip);
  gPickMode = mode;
  if (mode) mode->EnterMode(ip);
}

// gPickMode is cleared before ExitMode is called, so an ExitMode that clears the pick mode again
// finds none and does not recurse.
void ClearPickMode(IObjParam* ip) {
  PickModeCallback* m = gPickMode;
  gPickMode = nullptr;
  if (m) m->ExitMode(ip);
}

PickModeCallback* GetCurPickMode() { return gPickMode; }

INode* PickNode(IObjParam*, HWND, IPoint2, PickNodeCallback* filter) {
  INode* n = gUnderCursor;
  if (!n || (filter && !filter->Filter(n))) return nullptr;
  return n;
}

// Answers whether the mode's HitTest took the click, whatever Pick says afterwards. A mode that
// calls PickNode meanwhile gets this node, if its filter lets it through.
BOOL ClickNode(INode* node) {
  PickModeCallback* m = gPickMode;
  if (!m || !node) return FALSE;
  gUnderCursor = node;
  IObjParam* ip = static_cast<IObjParam*>(GetCOREInterface());
  BOOL taken = FALSE;
  if (m->HitTest(ip, nullptr, nullptr, IPoint2(0, 0), 0)) {
    taken = TRUE;
    // A true answer from Pick ends the mode, but only if it is still the current one: a mode that
    // Pick itself installed must survive.
    if (m->Pick(ip, nullptr) && gPickMode == m) ClearPickMode(ip);
  }
  gUnderCursor = nullptr;
  return taken;
}

int Interface::ForegroundChanges() const { return ui_ ? ui_->fgChanges : 0; }

// ---------------------------------------------------------------- selection

void Interface::SelectNode(INode* node, int clearSel) {
  Ui& u = ui();
  // Runs before the null check, so a null node with clearSel just empties the selection.
  if (clearSel) ClearNodeSelection(FALSE);
  if (!node) return;
  node->SetSelected(TRUE);
  if (std::find(u.selection.begin(), u.selection.end(), node->GetHandle()) == u.selection.end())
    u.selection.push_back(node->GetHandle());
}

void Interface::DeSelectNode(INode* node) {
  if (!node) return;
  Ui& u = ui();
  node->SetSelected(FALSE);
  u.selection.erase(std::remove(u.selection.begin(), u.selection.end(), node->GetHandle()), u.selection.end());
}

void Interface::ClearNodeSelection(BOOL redraw) {
  Ui& u = ui();
  for (ULONG h : u.selection)
    if (INode* n = GetINodeByHandle(h)) n->SetSelected(FALSE);
  u.selection.clear();
  if (redraw) RedrawViews(GetTime());
}

int Interface::GetSelNodeCount() {
  Ui& u = ui();
  // Nodes deleted since their selection leave it.
  u.selection.erase(
      std::remove_if(u.selection.begin(), u.selection.end(), [](ULONG h) { return GetINodeByHandle(h) == nullptr; }),
      u.selection.end());
  return static_cast<int>(u.selection.size());
}

// The bound comes from GetSelNodeCount, which first drops deleted nodes, so i counts living nodes
// only.
INode* Interface::GetSelNode(int i) {
  if (i < 0 || i >= GetSelNodeCount()) return nullptr;
  return GetINodeByHandle(ui().selection[static_cast<size_t>(i)]);
}

DWORD Interface::GetHideByCategoryFlags() { return ui().hideFlags; }
void Interface::SetHideByCategoryFlags(DWORD f) { ui().hideFlags = f; }

// ---------------------------------------------------------------- creation

void Interface::BindToTarget(INode* laNode, INode* targNode) {
  if (laNode && targNode) laNode->SetTargetNodePair(targNode);
}

void Interface::SetNodeTMRelConstPlane(INode* node, Matrix3& mat) {
  if (!node) return;
  Matrix3 plane;
  GetActiveViewExp().GetConstructionTM(plane);
  // mat is applied first and the construction plane second: mat is read in the active view's plane
  // coordinates.
  node->SetNodeTM(GetTime(), mat * plane);
}

void Interface::AddLightToScene(INode* node) {
  if (node) ++ui().lightsAdded;
}

int Interface::LightsAdded() const { return ui_ ? ui_->lightsAdded : 0; }

HCURSOR Interface::GetSysCursor(int id) {
  // One system cursor of the window model per id.
  return LoadCursorW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(0x7000 + (id & 0xFFF))));
}

MacroRecorder* GetMacroRecorder() {
  static MacroRecorder recorder;
  return &recorder;
}
