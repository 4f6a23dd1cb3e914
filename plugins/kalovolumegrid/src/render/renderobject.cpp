// The grid in a host render: the renderer's host plug-in asks the grid's
// object for its render object, begins it for the render and each frame,
// and places its volumetric instance in the scene.
#include "kalo/core.h"
#include "kalo/regionchannelcallback.h"
#include "kalo/scene.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "render/shader.h"
#include "render/supportops.h"

namespace KaloVolumeGridPlugin {

namespace {
bool rendersAsVolume(RendComponentMax& c) {
  const int mode = c.getInt("rendMode", 0.0);
  return mode >= 0 && mode <= 3;
}

}  // namespace

void GridRenderInstance::compileGeometry(KUtils::KaloCore*, KUtils::KaloScene& scene) {
  if (!volume) return;
  // The volume's box is the frame's: placed again each frame.
  if (sceneIndex >= 0) scene.removeObject(sceneIndex);
  sceneIndex = -1;
  const KUtils::KaloObjectDesc desc = objectDesc(volume, shadeData);
  sceneIndex = scene.addPrimitive(volume, desc);
  sceneIsInstance = false;
}

Point3 GridRenderInstance::GetFaceNormal(int) { return Point3(0, 0, 1); }
Point3 GridRenderInstance::GetFaceVertNormal(int, int) { return Point3(0, 0, 1); }
void GridRenderInstance::GetFaceVertNormals(int, Point3[3]) {}
Point3 GridRenderInstance::GetCamVert(int) { return Point3(0, 0, 0); }
void GridRenderInstance::GetObjVerts(int, Point3[3]) {}
void GridRenderInstance::GetCamVerts(int, Point3[3]) {}
INT_PTR GridRenderInstance::Execute(int, ULONG_PTR, ULONG_PTR, ULONG_PTR) { return 0; }

int GridRenderObject::init(const ObjectState& os, INode* node, KUtils::KaloCore*) {
  object = os.obj;
  firstNode = node;
  return owner && owner->shader && rendersAsVolume(*owner) ? 1 : 0;
}

KUtils::KRenderInstance* GridRenderObject::newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) {
  // One volume a grid: a second node showing the same grid adds nothing.
  if (!instances.empty()) return nullptr;
  KUtils::KRenderInstance* inst = owner->newRenderInstance(this, node, core, renderId);
  if (!inst) return nullptr;
  owner->shader->instance.volume = &owner->shader->volume;
  owner->shader->instance.shadeData = &owner->shader->shadeData;
  addInstance(inst);
  return inst;
}

void GridRenderObject::deleteRenderInstance(KUtils::KRenderInstance* inst) {
  removeInstance(inst);
  if (inst == &owner->shader->instance) owner->shader->instance.sceneIndex = -1;
}

void GridRenderObject::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  owner->shader->core = core;
  owner->renderBegin(t, 0);
  owner->shader->preparedTime = t;
  begun_ = true;
  if (instances.empty()) return;
  CKaloBridge& volume = owner->shader->volume;
  volume.onRenderEvent(CKaloBridge::kRenderBegin, core);
  // Once a render, with the tables made: the core learns which generator
  // answers the details of the volume's hits.
  volume.onRenderEvent(CKaloBridge::kRegister, core);
}

void GridRenderObject::frameBegin(TimeValue t, KUtils::KaloCore* core) {
  if (!begun_) return;
  RendComponentMax::Shader& s = *owner->shader;
  if (s.preparedTime != t) {
    s.preparedTime = t;
    owner->loadFrameAtTime(t, 0);
    // An aborted pass has asked the renderer to stop already.
    owner->frameSetup(t, 0, true);
  }
  owner->setupMotionBlur(t);
  // Camera rays write the march's normal and depth into the render's own
  // normal and depth channels, wherever this frame's table has them.
  s.volume.channelIndexes[0] = renderChannelIndex(core, KUtils::kAliasNormal);
  s.volume.channelIndexes[1] = renderChannelIndex(core, KUtils::kAliasDepth);
  if (!instances.empty()) s.volume.onRenderEvent(CKaloBridge::kFrameBegin, core);
}

void GridRenderObject::frameEnd(KUtils::KaloCore* core) {
  if (begun_ && !instances.empty()) owner->shader->volume.onRenderEvent(CKaloBridge::kFrameEnd, core);
}

void GridRenderObject::renderEnd(KUtils::KaloCore* core) {
  if (!begun_) return;
  begun_ = false;
  if (!instances.empty()) owner->shader->volume.onRenderEvent(CKaloBridge::kRenderEnd, core);
  owner->renderEnd();
}

}  // namespace KaloVolumeGridPlugin
