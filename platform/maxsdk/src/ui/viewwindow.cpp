/*
 * Holds the process-wide lists behind extended viewports: the registered ViewWindow types, the
 * windows opened from them, the active extended window and the redraw callbacks. OpenViewWindow
 * records a window with its type and placement, and the view menu reads that record to close the
 * window and open another type in its place. The lists share one mutex, which is released before a
 * ViewWindow or callback method runs, so such a method may call back into these functions.
 * GetCameraMatrix stands apart and derives projection and inverse view from a GraphicsWindow.
 */
#include "max/ui/viewwindow.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "max/core/interface.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "win32/menu.h"

namespace {

// The lists are the host's user-interface thread's; the lock only keeps a
// stray call from another thread from tearing them.
// An extended viewport the host opened, and where.
struct Opened {
  // Not owned. openedRecord compares this pointer with the registered types before it hands the
  // record out, so the window of an unregistered type counts as not extended.
  ViewWindow* type;
  HWND window, parent;
  // The placement asked for at opening; a later move of the window does not update it.
  int x, y, w, h;
};

struct Lists {
  std::mutex lock;
  std::vector<ViewWindow*> types;
  std::vector<RedrawViewsCallback*> callbacks;
  std::vector<Opened> opened;
  HWND activeExtended = nullptr;
};

Lists& lists() {
  // Built on first use, so a registration made during static initialisation of another source file
  // finds it ready.
  static Lists l;
  return l;
}

template <typename T>
bool addOnce(std::vector<T*>& v, T* item) {
  // Null and duplicates leave the list as it was and give false.
  if (!item || std::find(v.begin(), v.end(), item) != v.end()) return false;
  v.push_back(item);
  return true;
}

template <typename T>
void removeItem(std::vector<T*>& v, T* item) {
  // Later entries move down: with A, B, C listed, removing A makes B index 0. An item that is not
  // listed changes nothing.
  v.erase(std::remove(v.begin(), v.end(), item), v.end());
}

}  // namespace

bool RegisterViewWindow(ViewWindow* type) {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  return addOnce(l.types, type);
}

void UnRegisterViewWindow(ViewWindow* type) {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  removeItem(l.types, type);
}

int NumViewWindows() {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  return static_cast<int>(l.types.size());
}

ViewWindow* GetViewWindow(int i) {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  return i >= 0 && i < static_cast<int>(l.types.size()) ? l.types[static_cast<size_t>(i)] : nullptr;
}

ViewWindow* FindViewWindow(const MCHAR* name) {
  if (!name) return nullptr;
  std::vector<ViewWindow*> types;
  {
    Lists& l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    // GetName runs on this copy with the lock released; std::mutex is not recursive, so a type
    // asking for the lists under it would deadlock.
    types = l.types;
  }
  for (ViewWindow* t : types) {
    const MCHAR* n = t->GetName();
    if (n && MSTR(n) == MSTR(name)) return t;
  }
  return nullptr;
}

HWND OpenViewWindow(ViewWindow* type, HWND parent, int x, int y, int w, int h) {
  bool listed = false;
  {
    Lists& l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    // The pointer is only compared here, and CanCreate is called on it after it was found in the
    // list.
    listed = type && std::find(l.types.begin(), l.types.end(), type) != l.types.end();
  }
  if (!listed || !type->CanCreate()) return nullptr;
  HWND window = type->CreateViewWindow(parent, x, y, w, h);
  if (!window) return nullptr;
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  // A handle of a window gone before stands for the new one now.
  l.opened.erase(std::remove_if(l.opened.begin(), l.opened.end(),
                                [&](const Opened& o) { return o.window == window || !IsWindow(o.window); }),
                 l.opened.end());
  l.opened.push_back({type, window, parent, x, y, w, h});
  return window;
}

namespace {

// Copies the record out under the lock, so the caller can go on using it after forget erases the
// entry. On false, out is untouched.
bool openedRecord(HWND window, Opened& out) {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  for (const Opened& o : l.opened)
    if (o.window == window && IsWindow(window) && std::find(l.types.begin(), l.types.end(), o.type) != l.types.end()) {
      out = o;
      return true;
    }
  return false;
}

void forget(HWND window) {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  l.opened.erase(std::remove_if(l.opened.begin(), l.opened.end(), [&](const Opened& o) { return o.window == window; }),
                 l.opened.end());
  if (l.activeExtended == window) l.activeExtended = nullptr;
}

// The extended viewport closed by the type that made it.
void closeExtended(const Opened& o) {
  // Forgotten before it is destroyed, so ViewWindowOf already gives null for the window if
  // DestroyViewWindow calls back. The record passed in is a copy and outlives the erased entry.
  forget(o.window);
  o.type->DestroyViewWindow(o.window);
}

}  // namespace

ViewWindow* ViewWindowOf(HWND window) {
  Opened o{};
  return openedRecord(window, o) ? o.type : nullptr;
}

// Shows the menu, waits for the choice and acts on the returned id. A standard view closes the
// extended viewport, if hwnd is one, and activates a viewport of that kind; an extended type takes
// over the window's place.
void Interface::PutUpViewMenu(HWND hwnd, POINT pt) {
  if (!IsWindow(hwnd)) return;
  Opened own{};
  const bool extended = openedRecord(hwnd, own);
  std::vector<ViewWindow*> types;
  {
    Lists& l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    // Menu ids are offsets into this copy, so a type registered or unregistered while the menu is
    // up cannot shift what an id means.
    types = l.types;
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, kViewMenuPerspective, u"Perspective");
  AppendMenuW(menu, MF_STRING, kViewMenuTop, u"Top");
  AppendMenuW(menu, MF_STRING, kViewMenuFront, u"Front");
  AppendMenuW(menu, MF_STRING, kViewMenuLeft, u"Left");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  HMENU sub = CreatePopupMenu();
  for (size_t i = 0; sub && i < types.size(); ++i) {
    ViewWindow* t = types[i];
    const bool mine = extended && t == own.type;
    // The window's own type is checked and stays enabled even when it allows no second window.
    const UINT flags = MF_STRING | (mine ? MF_CHECKED : 0u) | (!mine && !t->CanCreate() ? MF_GRAYED : 0u);
    AppendMenuW(sub, flags, kViewMenuExtendedFirst + static_cast<UINT>(i), t->GetName());
  }
  if (sub)
    AppendMenuW(menu, MF_POPUP | (types.empty() ? MF_GRAYED : 0u), reinterpret_cast<UINT_PTR>(sub),
                u"Extended Viewports");
  POINT screen = pt;
  // pt is in client coordinates of hwnd, while TrackPopupMenu wants screen coordinates.
  ClientToScreen(hwnd, &screen);
  const UINT command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, screen.x, screen.y, 0, hwnd, nullptr));
  // Also frees the submenu, which belongs to the menu once it is attached.
  DestroyMenu(menu);
  if (command >= kViewMenuPerspective && command <= kViewMenuLeft) {
    // Indexed by the id's offset from kViewMenuPerspective, so the order here must match the ids
    // from Perspective to Left.
    static const int kinds[] = {VIEW_PERSP_USER, VIEW_TOP, VIEW_FRONT, VIEW_LEFT};
    const int kind = kinds[command - kViewMenuPerspective];
    if (extended) closeExtended(own);
    for (int i = 0; i < getNumViewports(); ++i)
      if (GetViewExpAt(i).GetViewType() == kind) {
        SetActiveViewport(GetViewExpAt(i).GetHWnd());
        break;
      }
    RedrawViews(GetTime());
    return;
  }
  if (command < kViewMenuExtendedFirst || command - kViewMenuExtendedFirst >= types.size()) return;
  ViewWindow* chosen = types[command - kViewMenuExtendedFirst];
  if (extended && chosen == own.type) return;
  // Where the new window goes: the extended viewport's place, or the view's
  // window's within its parent.
  Opened place = own;
  if (!extended) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    place.parent = GetParent(hwnd);
    POINT corner{r.left, r.top};
    if (place.parent) ScreenToClient(place.parent, &corner);
    // Only the parent and the rectangle are read from here on. A window spanning 100 to 500 across
    // gives a width of 400; without a parent the corner stays in screen coordinates.
    place = {nullptr, hwnd, place.parent, corner.x, corner.y, r.right - r.left, r.bottom - r.top};
  }
  // The old window goes first: a type that allows one window at a time may
  // replace itself only then.
  if (extended) closeExtended(own);
  if (chosen->CanCreate()) OpenViewWindow(chosen, place.parent, place.x, place.y, place.w, place.h);
  RedrawViews(GetTime());
}

void SetActiveExtendedViewport(HWND window) {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  l.activeExtended = window;
}

HWND GetActiveExtendedViewport() {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  return l.activeExtended;
}

bool RegisterRedrawViewsCallback(RedrawViewsCallback* cb) {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  return addOnce(l.callbacks, cb);
}

void UnRegisterRedrawViewsCallback(RedrawViewsCallback* cb) {
  Lists& l = lists();
  std::lock_guard<std::mutex> g(l.lock);
  removeItem(l.callbacks, cb);
}

void RunRedrawViewsCallbacks(Interface* ip) {
  // Callbacks may register and unregister while this runs: the loop walks a copy, and one added
  // meanwhile waits for the next run.
  std::vector<RedrawViewsCallback*> snapshot;
  {
    Lists& l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    snapshot = l.callbacks;
  }
  for (RedrawViewsCallback* cb : snapshot) {
    // One that a callback before it unregistered is not run.
    bool still = false;
    {
      Lists& l = lists();
      std::lock_guard<std::mutex> g(l.lock);
      still = std::find(l.callbacks.begin(), l.callbacks.end(), cb) != l.callbacks.end();
    }
    if (still) cb->proc(ip);
  }
}

// Matrices are for row vectors, with the view looking down -Z and depth going from 0 at hither to
// 1 at yon. Each output pointer may be null and is then skipped.
void GetCameraMatrix(const GraphicsWindow& gw, float projection[4][4], Matrix3* inverseView, int* perspective,
                     float* hither, float* yon) {
  constexpr float kHither = 0.1f, kYon = 100000.0f;
  // At least 1, so a collapsed window does not divide by zero below.
  const float width = static_cast<float>(std::max(gw.getWinSizeX(), 1));
  const float height = static_cast<float>(std::max(gw.getWinSizeY(), 1));
  const bool persp = gw.isPerspectiveView() != 0;
  if (projection) {
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) projection[r][c] = 0.0f;
    // The same pixels per unit across and up as the window projects with.
    if (persp) {
      const float sx = 1.0f / std::tan(0.5f * gw.getViewFOV());
      projection[0][0] = sx;
      // The field of view spans the width, so height takes the aspect: at 90 degrees in an 800 by
      // 400 window, sx is 1 and this is 2.
      projection[1][1] = sx * width / height;
      projection[2][2] = kYon / (kHither - kYon);
      // Puts -z into w, the distance in front of the eye that x and y are divided by.
      projection[2][3] = -1.0f;
      projection[3][2] = kHither * kYon / (kHither - kYon);
    } else {
      const float viewWidth = gw.getViewWidth() > 0 ? gw.getViewWidth() : 1.0f;
      projection[0][0] = 2.0f / viewWidth;
      // With a view width of 200 in an 800 by 400 window this is 0.02, so y = 50 lands on the top
      // edge at 1.
      projection[1][1] = 2.0f * width / (viewWidth * height);
      projection[2][2] = 1.0f / (kHither - kYon);
      projection[3][2] = kHither / (kHither - kYon);
      projection[3][3] = 1.0f;
    }
  }
  if (inverseView) *inverseView = gw.getViewTM().Inverse();
  if (perspective) *perspective = persp ? 1 : 0;
  if (hither) *hither = kHither;
  if (yon) *yon = kYon;
}
