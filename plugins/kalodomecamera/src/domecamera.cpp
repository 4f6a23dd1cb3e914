// The dome camera's host object and its rays.
#include "domecamera.h"

#include <cmath>

#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "kalo/ids.h"
#include "kalo/render.h"
#include "krender/pb2template.h"
#include "lightscaffold/pointcreate.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"

namespace KaloDomeCamera {

namespace {

// Maps image points to rays whose angle from the view axis grows linearly with distance from the
// image centre, and gives the host an object to create, edit and draw for it. The settings live in
// a parameter block at reference 0. frameBegin copies them into plain members that the ray methods
// read, so it must run before rays are requested. Single rays and bunches share one path:
// domeDirection in camera space, toWorld, then getScreenRay for origin, range and derivatives.
// Drawing and bounding boxes share one icon, scaled to the viewport.
KaloHostEntry::SkeletonClassDesc<KaloCamera> theClassDesc;

// The rollout's four controls: two check boxes, the spinner's edit and
// the spinner.
constexpr int kFirstControl = 1000;

void declare(ParamBlockDesc2& b) {
  b.param<TYPE_BOOL>(kFlipX, u"flip_x", P_ANIMATABLE, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {kFirstControl});
  b.param<TYPE_BOOL>(kFlipY, u"flip_y", P_ANIMATABLE, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {kFirstControl + 1});
  // The angle is in radians, pi/4 or 45 degrees by default, and spans the full image width and,
  // separately, the full height.
  b.param<TYPE_ANGLE>(kFov, u"fov", P_ANIMATABLE, 0)
      .def(0.78539816339744831)
      .ui(TYPE_SPINNER, {kFirstControl + 2, kFirstControl + 3})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
}

// P_AUTO_CONSTRUCT with reference number 0 has MakeAutoParamBlocks hand the new block to
// SetReference(0), so the two numbers must agree.
ParamBlockDesc2 theParamBlockDesc(0, u"KaloDomeCamera Parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT, 0, declare);

// The world direction from camera space: the rows of the camera's frame
// (right, up, and backwards along the view).
KUtils::Vector toWorld(const KUtils::KaloCamera& c, const KUtils::Vector& d) {
  // Camera space looks along -z, hence the negated forward: the centre direction (0, 0, -1) comes
  // out as forward itself.
  return KUtils::normalize(c.right * d.x + c.up * d.y + (-c.forward) * d.z);
}

}  // namespace

// Both axes are scaled to -1..1 on their own, so on a non-square image equal angles lie on an
// ellipse. At the middle of the right edge u = 1, v = 0 and r = 1, so theta is fov / 2; with the
// default angle that is 0.3927 and the direction is about (0.383, 0, -0.924). Corners have r =
// 1.414 and look correspondingly further out, as nothing is cut off at r = 1.
KUtils::Vector domeDirection(double x, double y, int width, int height, float fov, bool flipX, bool flipY) {
  const double u = (x - double(width) * 0.5) / (double(width) * 0.5);
  const double v = (double(height) * 0.5 - y) / (double(height) * 0.5);
  const float r = std::sqrt(float(u * u + v * v));
  // The image centre: the limit of the mapping, the view axis.
  if (!(r > 0.0f)) return KUtils::Vector(0.0f, 0.0f, -1.0f);
  const float theta = r * fov * 0.5f;
  const float s = std::sin(theta), c = std::cos(theta);
  const float sx = flipX ? -1.0f : 1.0f, sy = flipY ? -1.0f : 1.0f;
  // Dividing by r leaves the unit direction in the image plane, so sin and cos of theta give a
  // unit vector. The flips mirror only this sideways part and never the view axis.
  return KUtils::Vector(sx * float(u / r) * s, sy * float(v / r) * s, -c);
}

KaloCamera::KaloCamera() {
  // A function-local static runs the preparation once, at the first camera made, and ahead of the
  // automatic block construction below.
  static const int prepared = KUtils::initPBlockDesc(&theParamBlockDesc);
  (void)prepared;
  theClassDesc.MakeAutoParamBlocks(this);
}

void* KaloCamera::GetInterface(ULONG id) {
  // The cast comes before the conversion to void* so that the pointer addresses the KaloCamera3
  // base; the caller must cast it back to exactly that type.
  if (id == ULONG(KUtils::ids::kIdCamera)) return static_cast<KUtils::KaloCamera3*>(this);
  return GenCamera::GetInterface(id);
}

void KaloCamera::SetReference(int i, RefTargetHandle t) {
  // A null target clears the block, which is why the methods that use pblock test it first.
  if (i == 0) pblock = static_cast<IParamBlock2*>(t);
}

MSTR KaloCamera::SubAnimName(int i) { return i == 0 ? MSTR(u"KaloDomeCamera Parameters") : MSTR(u"<?}"); }

RefResult KaloCamera::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (target == pblock && message == REFMSG_CHANGE) {
    theParamBlockDesc.InvalidateUI(pblock->LastNotifyParamID());
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  }
  return REF_SUCCEED;
}

RefTargetHandle KaloCamera::Clone(RemapDir& remap) {
  auto* copy = new KaloCamera();
  // The constructor has already given the copy a default block; this replaces it with the clone of
  // ours.
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  BaseClone(this, copy, remap);
  return copy;
}

const std::vector<Point3>& iconVertices() {
  static const std::vector<Point3> verts = [] {
    std::vector<Point3> v;
    // Bits 0, 1 and 2 of the index choose the x, y and z side. The body must stay in the first
    // eight places, because GetLocalBoundBox reads just those.
    for (int i = 0; i < 8; i++) v.push_back(Point3(i & 1 ? 6.4f : -6.4f, i & 2 ? 6.4f : -6.4f, i & 4 ? 5.0f : -5.0f));
    for (int i = 0; i < 4; i++) v.push_back(Point3(i & 1 ? 3.2f : -3.2f, i & 2 ? 3.2f : -3.2f, 5.0f));
    for (int i = 0; i < 4; i++) v.push_back(Point3(i & 1 ? 5.12f : -5.12f, i & 2 ? 5.12f : -5.12f, 11.4f));
    // Half a turn about x.
    for (Point3& p : v) p = Point3(p.x, -p.y, -p.z);
    return v;
  }();
  return verts;
}

const std::vector<std::array<int, 3>>& iconTriangles() {
  static const std::vector<std::array<int, 3>> tris = [] {
    // Each triangle lists its corners so that the edge from last to first is the diagonal of a box
    // face; Display relies on this to leave the diagonals out.
    const std::array<int, 3> box[12] = {{0, 2, 3}, {3, 1, 0}, {2, 0, 4}, {4, 6, 2}, {3, 2, 6}, {6, 7, 3},
                                        {1, 3, 7}, {7, 5, 1}, {0, 1, 5}, {5, 4, 0}, {4, 5, 7}, {7, 6, 4}};
    std::vector<std::array<int, 3>> t(box, box + 12);
    // The lens corners follow the same bit pattern eight places later, so the same faces serve
    // again: {0, 2, 3} becomes {8, 10, 11}.
    for (const auto& f : box) t.push_back({f[0] + 8, f[1] + 8, f[2] + 8});
    return t;
  }();
  return tris;
}

// Growing with the world width seen at the point keeps the icon's size on screen steady as the
// view zooms. With an object size of 1 and a width of 360 the scale is 1; without a viewport it is
// also 1.
float iconScale(ViewExp* vpt, const Point3& at) {
  return vpt ? vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(at) / 360.0f : 1.0f;
}

void KaloCamera::GetLocalBoundBox(TimeValue, INode* node, ViewExp* vpt, Box3& box) {
  const float s = iconScale(vpt, node ? node->GetNodeTM(0).GetTrans() : Point3(0.0f, 0.0f, 0.0f));
  box.Init();
  for (int i = 0; i < 8; i++) box += iconVertices()[std::size_t(i)] * s;
  if (extendedDisplay & 8) box += Point3(0.0f, 0.0f, -kTargetDistance);
}

void KaloCamera::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node) return;
  Matrix3 tm = node->GetObjectTM(t);
  const Point3 at = tm.GetTrans();
  // With this flag the position stands in for the icon, whose world size depends on the current
  // view.
  if (extendedDisplay & 0x20) {
    box += at;
  } else {
    // The icon ignores the node's scale.
    tm.NoScale();
    const float s = iconScale(vpt, at);
    for (const Point3& p : iconVertices()) box += (p * s) * tm;
  }
  box += Point3(0.0f, 0.0f, -kTargetDistance) * node->GetObjectTM(t);
}

int KaloCamera::Display(TimeValue t, INode* node, ViewExp* vpt, int) {
  if (!node || !vpt) return 0;
  GraphicsWindow* gw = vpt->getGW();
  Matrix3 tm = node->GetObjectTM(t);
  const float s = iconScale(vpt, tm.GetTrans());
  // The scale is removed after the position is read and before the transform is set, so that s
  // alone sizes the icon.
  tm.NoScale();
  gw->setTransform(tm);
  // The wire colour is packed with red in the low byte: 0x0000FF gives (1, 0, 0).
  const DWORD wire = node->GetWireColor();
  const Point3 colour = node->Selected()   ? GetUIColor(COLOR_SELECTION)
                        : node->IsFrozen() ? GetUIColor(COLOR_FREEZE)
                                           : Point3(float(wire & 0xFF) / 255.0f, float((wire >> 8) & 0xFF) / 255.0f,
                                                    float((wire >> 16) & 0xFF) / 255.0f);
  gw->setColor(LINE_COLOR, colour);
  for (const auto& f : iconTriangles()) {
    Point3 pts[3] = {iconVertices()[std::size_t(f[0])] * s, iconVertices()[std::size_t(f[1])] * s,
                     iconVertices()[std::size_t(f[2])] * s};
    // The polyline is left open, so of each triangle only two edges are drawn: {0, 2, 3} gives 0-2
    // and 2-3, and the diagonal 3-0 stays hidden.
    gw->polyline(3, pts, nullptr, FALSE, nullptr);
  }
  Point3 line[2] = {Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, -kTargetDistance)};
  gw->polyline(2, line, nullptr, FALSE, nullptr);
  return 1;
}

void KaloCamera::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  // An open rollout is kept, since a second map would overwrite the only pointer EndEditParams can
  // destroy.
  if (!pblock || paramMap) return;
  DLGTEMPLATE* tmpl = KUtils::Pb2TemplateGenerator::GenerateTemplate(pblock, u"KaloDomeCamera Parameters", 108);
  if (!tmpl) return;
  paramMap = CreateCPParamMap2(0, pblock, ip, KaloHostEntry::moduleHandle(), tmpl, u"KaloDomeCamera Parameters", 0,
                               nullptr, nullptr, 4000);
  KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
}

void KaloCamera::EndEditParams(IObjParam*, ULONG, Animatable*) {
  if (paramMap) DestroyCPParamMap2(paramMap);
  paramMap = nullptr;
}

RefResult KaloCamera::EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) {
  if (!cs) return REF_FAIL;
  cs->isOrtho = FALSE;
  // GetFOV also narrows valid to the time over which the angle holds; the other fields are
  // constants and leave it alone.
  cs->fov = GetFOV(t, valid);
  cs->tdist = kTargetDistance;
  cs->horzLine = FALSE;
  cs->manualClip = FALSE;
  cs->hither = 0.0f;
  cs->yon = kFarDistance;
  cs->nearRange = 0.0f;
  cs->farRange = kFarDistance;
  return REF_SUCCEED;
}

void KaloCamera::SetFOV(TimeValue t, float f) {
  if (pblock) pblock->SetValue(kFov, t, f);
}

float KaloCamera::GetFOV(TimeValue t, Interval& valid) {
  float f = 0.0f;
  if (pblock) pblock->GetValue(kFov, t, f, valid);
  return f;
}

BOOL KaloCamera::SetFOVControl(Control* c) {
  if (pblock) pblock->SetController(kFov, 0, c);
  return TRUE;
}

Control* KaloCamera::GetFOVControl() { return pblock ? pblock->GetController(kFov) : nullptr; }

// Reads the parameters once at the frame's time, or at time 0 without a renderer or frame data, so
// that tracing a ray needs no parameter block access.
void KaloCamera::frameBegin(KUtils::KaloRenderer* r) {
  renderer = r;
  TimeValue t = 0;
  if (r)
    if (KUtils::KaloFrameData* frame = r->getFrameData()) t = TimeValue(frame->time);
  if (pblock) {
    Interval valid = FOREVER;
    pblock->GetValue(kFlipX, t, frameFlipX, valid);
    pblock->GetValue(kFlipY, t, frameFlipY, valid);
    pblock->GetValue(kFov, t, frameFov, valid);
  }
}

KUtils::Vector KaloCamera::worldDirection(double x, double y) const {
  return toWorld(*this, domeDirection(x, y, width, height, frameFov, frameFlipX != 0, frameFlipY != 0));
}

int KaloCamera::getScreenRay(double x, double y, double, float, float, KUtils::KaloScreenRay& ray) {
  ray.dir = worldDirection(x, y);
  ray.origin[0] = position.x;
  ray.origin[1] = position.y;
  ray.origin[2] = position.z;
  ray.tmin = 0.0;
  ray.tmax = 1e18;
  // Rays all start at the camera position, so the origin does not change across the image.
  ray.dPdx = ray.dPdy = KUtils::Vector(0.0f, 0.0f, 0.0f);
  // A central difference over 0.02 pixel, times 50, gives the change per pixel. At the centre of a
  // 640 pixel wide image with the default angle, that is about 0.3927 / 320 = 0.00123.
  ray.dDdx = (worldDirection(x + 0.01, y) - worldDirection(x - 0.01, y)) * 50.0f;
  ray.dDdy = (worldDirection(x, y + 0.01) - worldDirection(x, y - 0.01)) * 50.0f;
  return 1;
}

// The count is clamped to 0..kMax. status receives the number of good rays, while the result is 1
// only if none failed, so an empty bunch returns 1 with status 0.
int KaloCamera::getScreenRayBunch(KUtils::KaloRayBunch& bunch) {
  const int n =
      bunch.count < 0 ? 0 : (bunch.count > KUtils::KaloRayBunch::kMax ? KUtils::KaloRayBunch::kMax : bunch.count);
  bunch.status = 0;
  bool all = true;
  for (int i = 0; i < n; i++) {
    KUtils::KaloScreenRay& r = bunch.rays[i];
    r.tmin = 0.0;
    r.tmax = 1e18;
    // getScreenRay leaves the weight alone, so it has to be set here.
    r.weight = KUtils::Color(1.0f, 1.0f, 1.0f);
    const bool ok = getScreenRay(bunch.x[i], bunch.y[i], bunch.time[i], bunch.lensU[i], bunch.lensV[i], r) != 0;
    if (!ok) {
      // A failed ray keeps its slot, so indices still match the inputs, but carries no weight and
      // an empty range behind its origin.
      r.tmin = r.tmax = -1e18;
      r.weight = KUtils::Color(0.0f, 0.0f, 0.0f);
      all = false;
    }
    bunch.ok[i] = ok ? 1 : 0;
    bunch.status += ok ? 1 : 0;
  }
  return all ? 1 : 0;
}

namespace {

// One click places a new camera where it snaps.
KaloLights::PointCreateCallback<KaloCamera> theCreateCallback;

}  // namespace

CreateMouseCallBack* KaloCamera::GetCreateMouseCallBack() {
  // One callback object serves all cameras, so each call redirects it to the camera asked last.
  theCreateCallback.object = this;
  return &theCreateCallback;
}

ClassDesc2* domeCameraClassDesc() { return &theClassDesc; }

}  // namespace KaloDomeCamera
