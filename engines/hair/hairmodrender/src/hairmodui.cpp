/*
 * Builds and tears down the parameter rollout, and draws, picks and bounds a flat square icon at a
 * node. Drawing and picking go through the same transform and the same triangles, so what can be
 * clicked matches what is seen. The bounding box takes its size from the same scale factor, so a
 * change to that factor reaches all three.
 */
#include "hairmodui.h"

#include "krender/pb2template.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "win32/module.h"

namespace KUtils {

namespace {

// The rollout's title (the deliverables' string 101) and its width.
constexpr const MCHAR* kRolloutTitle = u"Parameters";
constexpr int kRolloutWidth = 108;

// The square's corners and its two triangles.
const Point3 kCorners[4] = {Point3(-kHairModIconHalfSide, -kHairModIconHalfSide, 0.0f),
                            Point3(kHairModIconHalfSide, -kHairModIconHalfSide, 0.0f),
                            Point3(kHairModIconHalfSide, kHairModIconHalfSide, 0.0f),
                            Point3(-kHairModIconHalfSide, kHairModIconHalfSide, 0.0f)};

// The factor grows with the viewport's world width at the node, which keeps the icon's size on
// screen steady as the view moves. With a non-scaling size of 1 and a width of 720 it is 2.
float iconScale(TimeValue t, INode* node, ViewExp* vpt) {
  if (!vpt || !node) return 1.0f;
  const Point3 at = node->GetObjectTM(t).GetTrans();
  return vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(at) / 360.0f;
}

void drawIcon(GraphicsWindow* gw) {
  // The triangles share the diagonal from corner 0 to corner 2, and both wind counter-clockwise
  // seen from +z, in agreement with the normals.
  const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  Point3 normals[3] = {Point3(0, 0, 1), Point3(0, 0, 1), Point3(0, 0, 1)};
  gw->startTriangles();
  for (const auto& tri : tris) {
    Point3 p[3] = {kCorners[tri[0]], kCorners[tri[1]], kCorners[tri[2]]};
    gw->triangleN(p, normals, nullptr);
  }
  gw->endTriangles();
}

}  // namespace

IParamMap2* openHairModRollout(IParamBlock2* pb, IObjParam* ip, int category) {
  if (!pb) return nullptr;
  DLGTEMPLATE* tmpl = Pb2TemplateGenerator::GenerateTemplate(pb, kRolloutTitle, kRolloutWidth);
  if (!tmpl) return nullptr;
  IParamMap2* map =
      CreateCPParamMap2(0, pb, ip, win32::ThisModule(), tmpl, kRolloutTitle, 0, nullptr, nullptr, category);
  // Reached whether or not the map was created, so a generated template is released exactly once.
  Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
  return map;
}

// Nulls the caller's pointer, so a second close does nothing.
void closeHairModRollout(IParamMap2*& map) {
  if (map) DestroyCPParamMap2(map);
  map = nullptr;
}

Matrix3 hairModIconTransform(TimeValue t, INode* node, ViewExp* vpt) {
  Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
  // The node's own scale is dropped so that only the icon's factor sizes it.
  tm.NoScale();
  const float s = iconScale(t, node, vpt);
  Matrix3 scale;
  scale.Scale(Point3(s, s, s));
  // Scale comes first, about the icon's centre; the other order would scale the node's position
  // too.
  return scale * tm;
}

Point3 hairModIconColor(INode* node) {
  if (!node) return GetUIColor(COLOR_SELECTION);
  // Tested before selection, so a node that is both shows as frozen.
  if (node->IsFrozen()) return GetUIColor(COLOR_FREEZE);
  if (node->Selected()) return GetUIColor(COLOR_SELECTION);
  const DWORD c = node->GetWireColor();
  return Point3(float(GetRValue(c)) / 255.0f, float(GetGValue(c)) / 255.0f, float(GetBValue(c)) / 255.0f);
}

int displayHairModIcon(TimeValue t, INode* node, ViewExp* vpt) {
  GraphicsWindow* gw = vpt ? vpt->getGW() : nullptr;
  if (!gw) return 0;
  gw->setTransform(hairModIconTransform(t, node, vpt));
  const Point3 c = hairModIconColor(node);
  gw->setColor(FILL_COLOR, c);
  gw->setColor(LINE_COLOR, c);
  drawIcon(gw);
  return 0;
}

int hitTestHairModIcon(TimeValue t, INode* node, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  GraphicsWindow* gw = vpt ? vpt->getGW() : nullptr;
  if (!gw || !p) return 0;
  HitRegion region;
  MakeHitRegion(region, type, crossing, 4, p);
  // Kept to restore the window's state after the pick pass.
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits(limits | GW_PICK);
  gw->setHitRegion(&region);
  // Discards hits left by earlier drawing, which would otherwise count as this icon's.
  gw->clearHitCode();
  gw->setTransform(hairModIconTransform(t, node, vpt));
  drawIcon(gw);
  const int hit = gw->checkHitCode() ? 1 : 0;
  // The region is a local, so the window must not keep its address past the return.
  gw->setHitRegion(nullptr);
  gw->setRndLimits(limits);
  return hit;
}

Box3 hairModIconBox(TimeValue t, INode* node, ViewExp* vpt) {
  const float s = iconScale(t, node, vpt);
  // Opposite corners give minimum and maximum; the box is flat at z = 0 and leaves out the node's
  // transform.
  return Box3(kCorners[0] * s, kCorners[2] * s);
}

}  // namespace KUtils
