#include "max/ui/viewexp.h"

#include <algorithm>
#include <cmath>

namespace {
// The construction plane is edge-on when the view axis is within this sine
// (about a degree) of lying in it.
constexpr float kEdgeOnSine = 0.0175f;

float focal(GraphicsWindow& gw) {
  return 0.5f * static_cast<float>(gw.getWinSizeX()) / std::tan(0.5f * gw.getViewFOV());
}
float pixelsPerUnit(GraphicsWindow& gw) { return static_cast<float>(gw.getWinSizeX()) / gw.getViewWidth(); }
}  // namespace

ViewExp::ViewExp() = default;
ViewExp::~ViewExp() = default;

void ViewExp::SetView(int viewType, const Matrix3& worldToView, bool perspective, float fovOrWidth, int width,
                      int height) {
  viewType_ = viewType;
  gw_.setView(worldToView, perspective, fovOrWidth, width, height);
}

float ViewExp::GetVPWorldWidth(const Point3 wPoint) {
  if (!gw_.isPerspectiveView()) return gw_.getViewWidth();
  const float depth = std::max(-(wPoint * gw_.getViewTM()).z, 1e-4f);
  return 2.0f * depth * std::tan(0.5f * gw_.getViewFOV());
}

void ViewExp::MapScreenToWorldRay(float sx, float sy, Ray& ray) {
  const Matrix3 toWorld = gw_.getViewTM().Inverse();
  const float cx = 0.5f * static_cast<float>(gw_.getWinSizeX()), cy = 0.5f * static_cast<float>(gw_.getWinSizeY());
  if (gw_.isPerspectiveView()) {
    const float f = focal(gw_);
    ray.p = Point3(0.0f, 0.0f, 0.0f) * toWorld;
    ray.dir = Normalize(toWorld.VectorTransform(Point3((sx - cx) / f, -(sy - cy) / f, -1.0f)));
  } else {
    const float s = pixelsPerUnit(gw_);
    ray.p = Point3((sx - cx) / s, -(sy - cy) / s, 0.0f) * toWorld;
    ray.dir = Normalize(toWorld.VectorTransform(Point3(0.0f, 0.0f, -1.0f)));
  }
}

Point3 ViewExp::MapScreenToView(const IPoint2& sp, float depth) {
  const float cx = 0.5f * static_cast<float>(gw_.getWinSizeX()), cy = 0.5f * static_cast<float>(gw_.getWinSizeY());
  if (gw_.isPerspectiveView()) {
    const float f = focal(gw_);
    return Point3((static_cast<float>(sp.x) - cx) / f * -depth, -(static_cast<float>(sp.y) - cy) / f * -depth, depth);
  }
  const float s = pixelsPerUnit(gw_);
  return Point3((static_cast<float>(sp.x) - cx) / s, -(static_cast<float>(sp.y) - cy) / s, depth);
}

IPoint2 ViewExp::MapWorldToScreen(const Point3& w) {
  const Matrix3 saved = gw_.getTransform();
  gw_.setTransform(Matrix3());
  IPoint3 s;
  gw_.wTransPoint(&w, &s);
  gw_.setTransform(saved);
  return IPoint2(s.x, s.y);
}

bool ViewExp::planePoint(const IPoint2& in, const Matrix3& plane, Point3& local) {
  Ray r;
  MapScreenToWorldRay(static_cast<float>(in.x), static_cast<float>(in.y), r);
  const Matrix3 toPlane = plane.Inverse();
  const Point3 o = r.p * toPlane;
  const Point3 d = Normalize(toPlane.VectorTransform(r.dir));
  if (std::fabs(d.z) < kEdgeOnSine) return false;
  const float t = -o.z / d.z;
  if (gw_.isPerspectiveView() && t < 0.0f) return false;  // the plane is behind the eye there
  local = o + d * t;
  local.z = 0.0f;
  return true;
}

BOOL ViewExp::IsCPEdgeOn() {
  Ray r;
  MapScreenToWorldRay(0.5f * static_cast<float>(gw_.getWinSizeX()), 0.5f * static_cast<float>(gw_.getWinSizeY()), r);
  const Point3 d = Normalize(cplane_.Inverse().VectorTransform(r.dir));
  return std::fabs(d.z) < kEdgeOnSine ? TRUE : FALSE;
}

Point3 ViewExp::GetPointOnCP(const IPoint2& ps) {
  Point3 p;
  return planePoint(ps, cplane_, p) ? p : Point3();
}

Point3 ViewExp::SnapPoint(const IPoint2& in, IPoint2& out, Matrix3* plane2d, DWORD) {
  const Matrix3 plane = plane2d ? *plane2d : cplane_;
  Point3 p;
  if (!planePoint(in, plane, p)) p = Point3();
  if (snap_ > 0.0f) {
    p.x = std::round(p.x / snap_) * snap_;
    p.y = std::round(p.y / snap_) * snap_;
  }
  out = MapWorldToScreen(p * plane);
  return p;
}

void ViewExp::SnapPreview(const IPoint2& in, IPoint2& out, Matrix3* plane2d, DWORD flags) {
  SnapPoint(in, out, plane2d, flags);
  ++snapPreviews_;
  lastPreview_ = out;
}

void ViewExp::TrackImplicitGrid(IPoint2, Matrix3*, ULONG) { ++gridTracks_; }

void ViewExp::CommitImplicitGrid(IPoint2, int, Matrix3*) { gridCommitted_ = true; }

void ViewExp::ReleaseImplicitGrid() {
  gridCommitted_ = false;
  ++gridReleases_;
}
