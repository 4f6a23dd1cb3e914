#include "max/ui/viewwindow.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "max/ui/graphicswindow.h"

namespace {

// The lists are the host's user-interface thread's; the lock only keeps a
// stray call from another thread from tearing them.
struct Lists {
  std::mutex lock;
  std::vector<ViewWindow*> types;
  std::vector<RedrawViewsCallback*> callbacks;
  HWND activeExtended = nullptr;
};

Lists& lists() {
  static Lists l;
  return l;
}

template <typename T>
bool addOnce(std::vector<T*>& v, T* item) {
  if (!item || std::find(v.begin(), v.end(), item) != v.end()) return false;
  v.push_back(item);
  return true;
}

template <typename T>
void removeItem(std::vector<T*>& v, T* item) {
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
    listed = type && std::find(l.types.begin(), l.types.end(), type) != l.types.end();
  }
  if (!listed || !type->CanCreate()) return nullptr;
  return type->CreateViewWindow(parent, x, y, w, h);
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

void GetCameraMatrix(const GraphicsWindow& gw, float projection[4][4], Matrix3* inverseView, int* perspective,
                     float* hither, float* yon) {
  constexpr float kHither = 0.1f, kYon = 100000.0f;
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
      projection[1][1] = sx * width / height;
      projection[2][2] = kYon / (kHither - kYon);
      projection[2][3] = -1.0f;
      projection[3][2] = kHither * kYon / (kHither - kYon);
    } else {
      const float viewWidth = gw.getViewWidth() > 0 ? gw.getViewWidth() : 1.0f;
      projection[0][0] = 2.0f / viewWidth;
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
