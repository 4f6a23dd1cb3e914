// The displacement fade: the level band, the velocity difference and the
// fade object's distance grid.
#include "render/displfade.h"

#include <algorithm>
#include <cmath>

#include "component.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"
#include "max/scene/triobject.h"
#include "volumegrid/framedata.h"

namespace KaloVolumeGridPlugin {

namespace {

// The frame's object-to-voxel transform as a host (row-vector) matrix.
Matrix3 objectToVoxel(const TorvinFrame::TorvinFrameData& f) {
  // Each f[j] becomes a row, so a point p maps to p.x * f[0] + p.y * f[1] + p.z * f[2] + offs.
  Matrix3 m(true);
  for (int j = 0; j < 3; j++) {
    const KUtils::Vector c = f.gridTransform.m.f[j];
    m.SetRow(j, Point3(c.x, c.y, c.z));
  }
  const KUtils::Vector o = f.gridTransform.offs;
  m.SetRow(3, Point3(o.x, o.y, o.z));
  return m;
}

float length(const Point3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

void DisplFade::setup(TorvinFrame::TorvinFrameData* f, float level, float widthIn, int m, const Matrix3& nodeTM,
                      int c) {
  if (!f) return;
  mode = m;
  // Row vectors compose from left to right: voxel to object first, then object to world.
  voxelToWorld = objectToVoxel(*f).Inverse() * nodeTM;
  worldToVoxel = voxelToWorld.Inverse();
  frame = f;
  width = widthIn;
  // The velocity difference needs all three components. If one is missing the mode drops to 0, for
  // which factor returns 1.
  if (mode == 1 && (!f->getChannel(4) || !f->getChannel(5) || !f->getChannel(6))) {
    mode = 0;
    return;
  }
  if (mode == 2) {
    // Row c is the world step of one voxel along axis c, so s is the grid's world extent. With a
    // step of 0.5 and 400 voxels s is 200; a level of 40 then becomes 80 and a width of 10 becomes
    // 20.
    const Point3 row = voxelToWorld.GetRow(c);
    const float s = length(row) * float(f->res[c]);
    levelHeight = level * 0.01f * s;
    width = widthIn * 0.01f * s;
    const float len = length(row);
    const float largest = std::max({std::fabs(row.x), std::fabs(row.y), std::fabs(row.z)});
    // A zero row, or one so small that its squares underflow, has length 0 and is kept as it is
    // instead of being divided by 0.
    axis = 1e18f * len > largest ? row * (1.0f / len) : row;
  }
  // 0 marks "no band" for a zero, negative, infinite or NaN width; factor tests for it before
  // using the slope.
  invWidth = width > 0.0f && std::isfinite(width) ? 1.0f / width : 0.0f;
}

float DisplFade::factor(const Point3& p) const {
  float value = 1.0f;
  if (mode == 1 && frame) {
    if (invWidth == 0.0f) return 1.0f;
    const Point3 q = worldToVoxel.PointTransform(p);
    // The negated test also catches NaN. A point outside the grid has no velocity to compare and
    // keeps its full displacement; -0.2 floors to -1 and so counts as outside.
    const float cell[3] = {std::floor(q.x), std::floor(q.y), std::floor(q.z)};
    for (int a = 0; a < 3; a++)
      if (!(cell[a] >= 0.0f && cell[a] < float(frame->res[a]))) return 1.0f;
    const float position[3] = {q.x, q.y, q.z};
    float u[3] = {0, 0, 0};
    frame->sampleGridChannels(position, 4, 3, u);
    const KUtils::Vector l = frame->extraTransforms[0] * KUtils::Vector(q.x, q.y, q.z);
    const float dx = u[0] - l.x, dy = u[1] - l.y, dz = u[2] - l.z;
    // Full displacement where the velocity equals the overall motion, none once they differ by the
    // width. With a width of 2, a difference of (0.6, 0, 0.8) has length 1 and gives 0.5.
    value = 1.0f - std::sqrt(dx * dx + dy * dy + dz * dz) * invWidth;
  } else if (mode == 2) {
    float b = 1.0f;
    if (fadeGrid) {
      const Point3 o = worldToFadeObject.PointTransform(p);
      KUtils::Vector offset;
      const int side = fadeGrid->getOffset(KUtils::Vector(o.x, o.y, o.z), offset);
      if (side == -1 || side == 1) return 0.0f;
      // The offset is in the fade object's space; it is taken to world space because width is a
      // world length there.
      const float dist = length(fadeObjectToWorld.VectorTransform(Point3(offset.x, offset.y, offset.z)));
      if (dist < width) {
        // A distance below a positive width is required to get here, so the division cannot be by
        // 0.
        if (dist / width < 1e-6f) return 0.0f;
        b = dist / width;
      }
    }
    // Height above the grid's voxel origin, measured along the axis. With a level of 80 and a
    // width of 20, d is 1.5 at height 70, 0.75 at 85 and 0 at 100.
    const float h = DotProd(p - voxelToWorld.GetRow(3), axis);
    // Without a band the displacement stops at the level.
    const float d = invWidth > 0.0f ? (width + levelHeight - h) * invWidth : (h <= levelHeight ? 1.0f : 0.0f);
    // d is capped before the product, so that 1.5 well below the level cannot make up for b = 0.5
    // near the fade object.
    value = b * std::min(1.0f, d);
  }
  // Written as a negation so that NaN becomes 0 as well.
  if (!(value > 0.0f)) return 0.0f;
  return std::min(value, 1.0f);
}

void DisplFadeMax::FadeObject::getTriangle(int index, KUtils::Vector corners[3]) {
  // mesh is set only while update builds the distance grid and is null at other times.
  const Face& f = mesh->faces[index];
  for (int k = 0; k < 3; k++) {
    const Point3& v = mesh->getVert(int(f.v[k]));
    corners[k] = KUtils::Vector(v.x, v.y, v.z);
  }
}

KUtils::Vector DisplFadeMax::FadeObject::getVertex(int index) {
  const Point3& v = mesh->getVert(index);
  return KUtils::Vector(v.x, v.y, v.z);
}

void DisplFadeMax::update(RendComponentMax* c, TimeValue t) {
  if (!c || !c->frame) return;
  const float level = c->getFloat("oceanlevel", double(t));
  const float widthParam = c->getFloat("displfade", 0.0);
  const bool byVelocity = c->getInt("fadebyvel", 0.0) != 0;
  const Matrix3 tm = c->node ? c->node->GetNodeTM(t) : Matrix3(true);
  // Must come before the fade object's part, which takes its grid spacing from the width computed
  // here.
  setup(c->frame, level, widthParam, byVelocity ? 1 : 2, tm, 2);
  INode* n = c->getInt("usefadeobj", double(t)) ? c->getNode("fadeobj", double(t)) : nullptr;
  if (n) {
    if (fadeGrid && n == fadeNode && fadeValidity.InInterval(t)) return;
    const ObjectState os = n->EvalWorldState(t);
    Object* obj = os.obj;
    TriObject* tri = nullptr;
    if (obj && obj->CanConvertToType(triObjectClassID))
      tri = dynamic_cast<TriObject*>(obj->ConvertToType(t, triObjectClassID));
    if (tri) {
      fadeNode = n;
      fadeValidity = obj->ObjectValidity(t);
      fadeObject.mesh = &tri->GetMesh();
      fadeObjectToWorld = n->GetNodeTM(t);
      worldToFadeObject = fadeObjectToWorld.Inverse();
      // An eighth of the width in the object's own units: a width of 20 on an object scaled by 2
      // is 10 there, giving 1.25.
      const float spacing = 0.125f * length(worldToFadeObject.VectorTransform(Point3(width, 0.0f, 0.0f)));
      distanceGridBuilds++;
      fadeObject.build(fadeObject.mesh->getNumFaces(), fadeObject.mesh->getNumVerts(), spacing);
      // The mesh belongs to tri, which may be deleted next, so the pointer must not outlive the
      // build.
      fadeObject.mesh = nullptr;
      // Conversion can return the object itself, which belongs to the scene; only a separate
      // converted copy is deleted.
      if (tri != obj) tri->DeleteThis();
      fadeGrid = &fadeObject;
      return;
    }
  }
  // Reached without a fade node or when it gives no triangle mesh; factor then applies the level
  // band alone.
  fadeGrid = nullptr;
}

}  // namespace KaloVolumeGridPlugin
