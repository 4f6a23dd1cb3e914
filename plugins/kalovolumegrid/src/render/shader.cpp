/*
 * Serves the volume marching from the state held in the component's shader: textures, velocities,
 * progress, shading points and the render instance of a hit. updateTransforms derives the matrices
 * that lookupTexture and shadingPointInGrid read, so it has to run before them for the time being
 * rendered. The Volume methods reach the same state through their shader pointer and have a
 * defined result when it is null. The progress window and the texture evaluator are globals,
 * shared by the shaders of all grids.
 */
#include "render/shader.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "controls/progresswnd.h"
#include "kalo/context.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "render/lightinstance.h"
#include "render/supportops.h"
#include "volumegrid/framedata.h"

namespace KaloVolumeGridPlugin {

namespace {
std::unique_ptr<IUtilsProgressWnd> theProgressWindow;
TextureEvaluator theTextureEvaluator = nullptr;

// The host form of an object-to-voxel transform (rows: the images of the
// axes, then the offset).
Matrix3 hostTransform(const KUtils::Transform& t) {
  Matrix3 m(true);
  for (int j = 0; j < 3; j++) m.SetRow(j, Point3(t.m.f[j].x, t.m.f[j].y, t.m.f[j].z));
  m.SetRow(3, Point3(t.offs.x, t.offs.y, t.offs.z));
  return m;
}
}  // namespace

// The host's quiet mode is looked at only while there is no window; once made, the window is
// returned without asking again. A failed attempt is not remembered, so a later call tries afresh.
IUtilsProgressWnd* getProgressWindow() {
  if (theProgressWindow) return theProgressWindow.get();
  Interface* ip = GetCOREInterface();
  if (!ip || ip->GetQuietMode()) return nullptr;
  HWND main = ip->GetMAXHWnd();
  if (!main) return nullptr;
  theProgressWindow = std::make_unique<IUtilsProgressWnd>(main);
  return theProgressWindow.get();
}

// Pointers handed out earlier, also by startProgress, are dead after this. The next
// getProgressWindow makes a new window.
void releaseProgressWindow() { theProgressWindow.reset(); }

IUtilsProgressWnd* currentProgressWindow() { return theProgressWindow.get(); }

void setTextureEvaluator(TextureEvaluator evaluator) { theTextureEvaluator = evaluator; }

int GridShadeData::getInstanceId(const KUtils::KaloContext&) const { return instance ? instance->instanceId : -1; }
int GridShadeData::getObjectQuery(const KUtils::KaloContext&) const { return 0; }

void GridShadeData::getUVWderivs(const KUtils::KaloContext&, int, KUtils::Vector out[2]) const {
  out[0] = KUtils::Vector(0, 0, 0);
  out[1] = KUtils::Vector(0, 0, 0);
}

void GridShadeData::getUVWbases(const KUtils::KaloContext&, int, KUtils::Vector out[3]) const {
  out[0] = KUtils::Vector(1, 0, 0);
  out[1] = KUtils::Vector(0, 1, 0);
  out[2] = KUtils::Vector(0, 0, 1);
}

bool GridShadeData::answerUVWbases(const KUtils::KaloContext& ctx, int channel, KUtils::Vector out[3]) const {
  getUVWbases(ctx, channel, out);
  return true;
}

KUtils::Vector GridShadeData::getUVWnormal(const KUtils::KaloContext&, int) const { return KUtils::Vector(0, 0, 1); }

// Both initialisers read the parameter, which hides the member of the same name. The member is
// declared after renderObject and is still unset when renderObject is built.
RendComponentMax::Shader::Shader(RendComponentMax* owner) : renderObject(owner), owner(owner) {}

// A null light is never excluded, and the list counts for nothing while lightExclusionOn is off.
bool RendComponentMax::Shader::excludesLight(INode* light) const {
  return lightExclusionOn && light &&
         std::find(excludedLights.begin(), excludedLights.end(), light) != excludedLights.end();
}

void RendComponentMax::Shader::Volume::shadeSurface(KUtils::KaloContext& context) {
  if (shader) shader->instance.fullShade(context, 0);
}

bool RendComponentMax::Shader::Volume::hasTexture(int i) {
  return shader && i >= 0 && i < 8 && shader->textures[i] != nullptr;
}

// The result has lost its type: the caller must cast it back to INode* for 0 and to
// RendComponentMax* for any other value.
void* RendComponentMax::Shader::Volume::getOwner(int which) {
  RendComponentMax* c = shader ? shader->owner : nullptr;
  if (which != 0) return c;
  return c ? static_cast<void*>(c->node) : nullptr;
}

void RendComponentMax::Shader::Volume::handOverInstance(KUtils::KaloContext& context) {
  if (!shader) return;
  // lightInstance is a void*, so it must hold a LightRenderInstance* and is cast back to that
  // first; going straight to the base class would skip any pointer adjustment. With no light
  // instance in this mode, context.instance keeps its old value.
  if (!mode(0, 4))
    context.instance = static_cast<KUtils::KRenderInstance*>(&shader->instance);
  else if (shader->lightInstance)
    context.instance = static_cast<KUtils::KRenderInstance*>(static_cast<LightRenderInstance*>(shader->lightInstance));
}

int RendComponentMax::Shader::setProgressText(const char* text) {
  IUtilsProgressWnd* w = getProgressWindow();
  if (!w) return 0;
  w->setText(text);
  return 0;
}

int RendComponentMax::Shader::setProgress(int done, int total) {
  IUtilsProgressWnd* w = getProgressWindow();
  if (!w) return 0;
  // The total goes in first, so done is never set against the total of an earlier step.
  w->setTotal(total);
  w->setProgress(done);
  w->update();
  return w->queryAbort();
}

int RendComponentMax::Shader::endProgress() {
  if (IUtilsProgressWnd* w = getProgressWindow()) w->endProgress();
  return 0;
}

// The window stays owned by theProgressWindow: the caller must not delete it and must expect null.
KUtils::ProgressCallback* RendComponentMax::Shader::startProgress() {
  IUtilsProgressWnd* w = getProgressWindow();
  if (!w) return nullptr;
  w->setProgress(0);
  w->startProgress();
  return w;
}

AColor RendComponentMax::Shader::lookupTexture(int k, const Point3& p0, const Point3& p1) const {
  if (k < 0 || k >= 8 || !textures[k] || !theTextureEvaluator) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  // The context points at this shader's own matrices, so it is good only as long as they are; the
  // evaluator gets the time in preparedTime, not one of the caller's choice.
  TextureLookupContext c{textures[k],    p0, p1, preparedTime, &gridToWorld, &gridToObject, Point3(0, 0, 0),
                         Point3(0, 0, 0)};
  // The box spans the cells from 0 to the resolution. A loaded frame's resolution replaces the
  // component's, so a frame of 100 x 80 x 60 cells gives an upper corner of (100, 80, 60).
  c.boxMax = Point3(float(owner->gridRes[0]), float(owner->gridRes[1]), float(owner->gridRes[2]));
  if (TorvinFrame::TorvinFrameData* f = owner->frame)
    c.boxMax = Point3(float(f->res[0]), float(f->res[1]), float(f->res[2]));
  return theTextureEvaluator(c);
}

Point3 RendComponentMax::Shader::lookupVelocity(const Point3& p) const {
  TorvinFrame::TorvinFrameData* f = owner->frame;
  if (!f || !f->hasChannel(TorvinFrame::kVelocityX)) return Point3(0, 0, 0);
  float v[3] = {0, 0, 0};
  // All three coordinates must be whole for the direct cell read: (3, 4, 5) fetches that cell,
  // while (3.5, 4, 5) is sampled between cells.
  if (std::floor(p.x) == p.x && std::floor(p.y) == p.y && std::floor(p.z) == p.z) {
    const int cell[3] = {int(p.x), int(p.y), int(p.z)};
    f->fetchGridCells(cell, TorvinFrame::kVelocityX, 3, v);
  } else {
    const float q[3] = {p.x, p.y, p.z};
    f->sampleGridChannels(q, TorvinFrame::kVelocityX, 3, v);
  }
  const float s = velocityFactor * mbMult;
  return Point3(v[0] * s, v[1] * s, v[2] * s);
}

Point3 RendComponentMax::Shader::shadingPointInGrid(const Point3& worldPoint, const Point3& worldNormal,
                                                    float mbTime) const {
  // There is no blending between the two: any time above 0, such as 0.25, takes the end transform.
  const Matrix3& tm = mbTime > 0.0f ? endWorldToGrid : startWorldToGrid;
  Point3 p = tm.PointTransform(worldPoint);
  if (std::fabs(surfaceOffset) > 1e-6f) {
    Point3 n = tm.VectorTransform(worldNormal);
    // The transform into the grid changes the normal's length: with cells 0.5 units wide a unit
    // normal comes out 2 long. Normalising it makes surfaceOffset a distance in cells; a zero
    // normal leaves the point where it is.
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (len > 0.0f) {
      n = Point3(n.x / len, n.y / len, n.z / len);
      p = Point3(p.x - surfaceOffset * n.x, p.y - surfaceOffset * n.y, p.z - surfaceOffset * n.z);
    }
  }
  return p;
}

void RendComponentMax::Shader::updateTransforms(TimeValue t) {
  INode* node = owner->node;
  // Without a node the matrices keep the values of the last successful call.
  if (!node) return;
  const Matrix3 objectToWorld = node->GetObjectTM(t);
  if (TorvinFrame::TorvinFrameData* f = owner->frame) {
    gridTransform = hostTransform(f->gridTransform);
  } else {
    KUtils::Transform own;
    // gridMatrix is read in steps of three, so row j takes elements j, 3 + j and 6 + j: row 1 is
    // made of elements 1, 4 and 7.
    for (int j = 0; j < 3; j++)
      own.m.f[j] = KUtils::Vector(owner->gridMatrix[j], owner->gridMatrix[3 + j], owner->gridMatrix[6 + j]);
    own.offs = KUtils::Vector(owner->gridOffset[0], owner->gridOffset[1], owner->gridOffset[2]);
    gridTransform = hostTransform(own);
  }
  // Inverted in double precision: a grid of many cells scales its
  // placement far from 1, where the float inverse loses cells' fractions.
  gridToObject = gridTransform;
  // A failed inversion leaves the matrix as it was, here still the object-to-grid one, so the
  // identity has to replace it.
  if (!invertAffine(gridToObject)) gridToObject = Matrix3(true);
  // Points are row vectors, so the left factor applies first: grid to object, then object to
  // world.
  gridToWorld = gridToObject * objectToWorld;
  worldToGrid = gridToWorld;
  if (!invertAffine(worldToGrid)) worldToGrid = Matrix3(true);
  // Each call resets both shutter ends, so differing start and end transforms have to be set after
  // it.
  startWorldToGrid = worldToGrid;
  endWorldToGrid = worldToGrid;
}

}  // namespace KaloVolumeGridPlugin
