#pragma once
// A viewport: its window, its view (world to view space, perspective or
// parallel), its graphics window, its construction plane with the snap
// grid, and the implicit grid the creation modes commit and release.
#include <memory>

#include "max/ui/graphicswindow.h"

class INode;

// SnapPoint flags.
constexpr DWORD SNAP_IN_3D = 0x00000000;
constexpr DWORD SNAP_IN_PLANE = 0x00000001;
constexpr DWORD SNAP_UNSEL_OBJS_ONLY = 0x00000002;
constexpr DWORD SNAP_SEL_OBJS_ONLY = 0x00000004;
constexpr DWORD SNAP_FORCE_3D_RESULT = 0x00000008;

// View types.
constexpr int VIEW_LEFT = 0;
constexpr int VIEW_RIGHT = 1;
constexpr int VIEW_TOP = 2;
constexpr int VIEW_BOTTOM = 3;
constexpr int VIEW_FRONT = 4;
constexpr int VIEW_BACK = 5;
constexpr int VIEW_ISO_USER = 6;
constexpr int VIEW_PERSP_USER = 7;

class KMAX_API ViewExp {
 public:
  ViewExp();
  virtual ~ViewExp();
  ViewExp(const ViewExp&) = delete;
  ViewExp& operator=(const ViewExp&) = delete;

  // Host: the view. A parallel view is `fovOrWidth` world units wide.
  void SetView(int viewType, const Matrix3& worldToView, bool perspective, float fovOrWidth, int width, int height);
  // Host: the window of the view (the view does not own it).
  void SetHWnd(HWND hwnd) { hwnd_ = hwnd; }
  // The camera node the view looks through (null: none; not owned).
  virtual INode* GetViewCamera() { return viewCamera_; }
  void SetViewCamera(INode* node) { viewCamera_ = node; }

  virtual GraphicsWindow* getGW() { return &gw_; }
  virtual HWND GetHWnd() { return hwnd_; }
  virtual BOOL IsAlive() { return TRUE; }
  virtual int GetViewType() { return viewType_; }
  virtual BOOL IsPerspView() { return gw_.isPerspectiveView(); }
  virtual float GetFOV() { return gw_.getViewFOV(); }
  // World to view space.
  virtual void GetAffineTM(Matrix3& tm) { tm = gw_.getViewTM(); }

  // The host's size preference for icons that keep their size on screen.
  virtual float NonScalingObjectSize() { return nonScalingSize_; }
  void SetNonScalingObjectSize(float s) { nonScalingSize_ = s; }
  // World units across the window's width at the depth of a world point
  // (a parallel view's width everywhere).
  virtual float GetVPWorldWidth(const Point3 wPoint);
  // The same scale, the one icons and labels are sized by.
  virtual float GetScreenScaleFactor(const Point3 worldPoint) { return GetVPWorldWidth(worldPoint); }

  // A window point as a ray in world space (from the eye for a perspective
  // view, from the plane of the eye along the view axis for a parallel one).
  virtual void MapScreenToWorldRay(float sx, float sy, Ray& ray);
  // A window point at `depth` (negative: in front of the eye) in view space.
  virtual Point3 MapScreenToView(const IPoint2& sp, float depth);
  // A world point in window coordinates.
  IPoint2 MapWorldToScreen(const Point3& w);

  // The construction plane (its XY plane) as plane to world; the home grid
  // (identity) until set. The snap grid spacing, 0: snapping off.
  virtual void GetConstructionTM(Matrix3& tm) { tm = cplane_; }
  void SetConstructionTM(const Matrix3& tm) { cplane_ = tm; }
  void SetSnapSpacing(float s) { snap_ = s; }
  // Whether the construction plane is seen edge-on (the view axis within
  // about a degree of the plane); points on it are then undefined.
  virtual BOOL IsCPEdgeOn();
  // The point under `in` on the construction plane, in the plane's
  // coordinates, snapped to the grid when snapping is on; `out` is that
  // point back on the window. `plane2d`, when given, is used in place of
  // the construction plane. On an edge-on plane the answer is the plane's
  // origin.
  virtual Point3 SnapPoint(const IPoint2& in, IPoint2& out, Matrix3* plane2d = nullptr, DWORD flags = 0);
  virtual void SnapPreview(const IPoint2& in, IPoint2& out, Matrix3* plane2d = nullptr, DWORD flags = 0);
  // The unsnapped point on the construction plane, in its coordinates.
  virtual Point3 GetPointOnCP(const IPoint2& ps);
  int SnapPreviewCount() const { return snapPreviews_; }
  IPoint2 LastSnapPreview() const { return lastPreview_; }

  // The implicit grid: tracked while the mouse moves, committed at a click,
  // released when a creation ends.
  virtual void TrackImplicitGrid(IPoint2 m, Matrix3* mat = nullptr, ULONG hitTestFlags = 0);
  virtual void CommitImplicitGrid(IPoint2 m, int mouseflags, Matrix3* mat = nullptr);
  virtual void ReleaseImplicitGrid();
  bool ImplicitGridCommitted() const { return gridCommitted_; }
  int ImplicitGridTracks() const { return gridTracks_; }
  int ImplicitGridReleases() const { return gridReleases_; }

 private:
  bool planePoint(const IPoint2& in, const Matrix3& plane, Point3& local);

  GraphicsWindow gw_;
  HWND hwnd_ = nullptr;
  INode* viewCamera_ = nullptr;
  int viewType_ = VIEW_PERSP_USER;
  float nonScalingSize_ = 1.0f;
  Matrix3 cplane_;
  float snap_ = 0.0f;
  int snapPreviews_ = 0;
  IPoint2 lastPreview_;
  bool gridCommitted_ = false;
  int gridTracks_ = 0, gridReleases_ = 0;
};
