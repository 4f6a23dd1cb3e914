#include "max/shading/testshadecontext.h"

#include "max/scene/inode.h"

int TestShadeContext::NodeID() {
  if (nodeID >= 0 || !node) return nodeID;
  return node->GetRenderID() == 0xFFFF ? -1 : node->GetRenderID();
}

Matrix3 TestShadeContext::toFrame(RefFrame frame) {
  switch (frame) {
    case REF_WORLD: return camToWorld;
    case REF_OBJECT: return node ? camToWorld * node->GetObjectTM(time).Inverse() : camToWorld;
    default: return Matrix3();
  }
}

Point3 TestShadeContext::PointTo(const Point3& p, RefFrame ito) { return toFrame(ito).PointTransform(p); }
Point3 TestShadeContext::PointFrom(const Point3& p, RefFrame ifrom) {
  return toFrame(ifrom).Inverse().PointTransform(p);
}
Point3 TestShadeContext::VectorTo(const Point3& v, RefFrame ito) { return toFrame(ito).VectorTransform(v); }
Point3 TestShadeContext::VectorFrom(const Point3& v, RefFrame ifrom) {
  return toFrame(ifrom).Inverse().VectorTransform(v);
}
