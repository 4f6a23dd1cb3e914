#pragma once
// Extended viewports: window types a plug-in offers the host in place of a
// viewport, the host's list of them, the callbacks the host runs after it
// has redrawn its views, and the camera matrices of a viewport's graphics
// window.
#include "max/core/maths.h"
#include "max/core/maxtypes.h"
#include "max/core/strings.h"
#include "win32/ui.h"

class Interface;
class GraphicsWindow;

class KMAX_API ViewWindow {
 public:
  virtual ~ViewWindow() = default;
  virtual void* GetInterface(ULONG) { return nullptr; }
  virtual const MCHAR* GetName() = 0;
  // The window the host puts in place of a viewport, a child of parent.
  virtual HWND CreateViewWindow(HWND parent, int x, int y, int w, int h) = 0;
  virtual BOOL DestroyViewWindow(HWND window) = 0;
  // Whether another window of the type can be made now.
  virtual BOOL CanCreate() { return TRUE; }
  // How many windows of the type can exist at once (-1: any number).
  virtual int NumberCanCreate() { return -1; }
  virtual DWORD GetViewWindowFlags() { return 0; }
  virtual Class_ID GetViewWindowClassID() { return Class_ID(0, 0); }
};

class KMAX_API RedrawViewsCallback {
 public:
  virtual ~RedrawViewsCallback() = default;
  virtual void proc(Interface* ip) = 0;
};

// The host's view-window list: a type is listed once (false for a second
// registration or null); unregistering one that is not listed does nothing.
KMAX_API bool RegisterViewWindow(ViewWindow* type);
KMAX_API void UnRegisterViewWindow(ViewWindow* type);
KMAX_API int NumViewWindows();
KMAX_API ViewWindow* GetViewWindow(int i);  // null out of range
KMAX_API ViewWindow* FindViewWindow(const MCHAR* name);
// What the host does when the user picks a listed type for a viewport:
// null when the type is not listed or says it cannot make one now. The host
// remembers the window, its type and its place while the window lives.
KMAX_API HWND OpenViewWindow(ViewWindow* type, HWND parent, int x, int y, int w, int h);
// The type that made an extended viewport the host opened (null: none, or
// the window is gone).
KMAX_API ViewWindow* ViewWindowOf(HWND window);

// The viewport menu (Interface::PutUpViewMenu): the four standard views,
// then "Extended Viewports" with one item per listed type (its name; the
// window's own type checked, a type that cannot make a window now greyed).
// A standard view closes an extended viewport (its type destroys the
// window) and makes the host's view of that kind the active one; another
// extended type replaces the window by one of that type in the same place.
constexpr UINT kViewMenuPerspective = 0x7A01;
constexpr UINT kViewMenuTop = 0x7A02;
constexpr UINT kViewMenuFront = 0x7A03;
constexpr UINT kViewMenuLeft = 0x7A04;
constexpr UINT kViewMenuExtendedFirst = 0x7B00;  // + the type's place in the list
// The extended viewport the user clicked last (null: none).
KMAX_API void SetActiveExtendedViewport(HWND window);
KMAX_API HWND GetActiveExtendedViewport();

// Callbacks run, in registration order, after every redraw of the views.
// A callback is listed once; one may unregister itself while it runs.
KMAX_API bool RegisterRedrawViewsCallback(RedrawViewsCallback* cb);
KMAX_API void UnRegisterRedrawViewsCallback(RedrawViewsCallback* cb);
// Host: runs the callbacks (after its own redraw).
KMAX_API void RunRedrawViewsCallbacks(Interface* ip);

// The window's camera: `projection` takes view space (row vectors, the eye
// looking down -Z) to clip space, x and y over -1..1 across the window, z
// over 0..1 from hither to yon; `inverseView` is view to world. Any output
// may be null.
KMAX_API void GetCameraMatrix(const GraphicsWindow& gw, float projection[4][4], Matrix3* inverseView, int* perspective,
                              float* hither, float* yon);
