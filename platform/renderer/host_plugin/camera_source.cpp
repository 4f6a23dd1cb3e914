// Cameras from the host's camera nodes: the camera state at the frame's
// time sets up the core's orthographic or thin-lens camera (a pinhole while
// the aperture is 0); a camera object may hand its own camera over instead.
#include <cmath>

#include "kalo/camera.h"
#include "kalo/ids.h"
#include "krender/renderer.h"
#include "max/core/interval.h"
#include "max/scene/camera.h"
#include "max/scene/inode.h"

namespace KUtils {

namespace {

CameraObject* cameraObjectOf(INode* node, TimeValue t) {
  if (!node) return nullptr;
  ObjectState os = node->EvalWorldState(t);
  return os.obj && os.obj->SuperClassID() == CAMERA_CLASS_ID ? dynamic_cast<CameraObject*>(os.obj) : nullptr;
}

}  // namespace

KaloHostCameraSource::~KaloHostCameraSource() = default;

KaloCamera3* KaloHostCameraSource::cameraFor(INode* node, KaloCore&) {
  CameraObject* cam = cameraObjectOf(node, 0);
  if (!cam) return nullptr;
  // A camera plug-in's own camera.
  if (void* own = cam->GetInterface(ULONG(ids::kIdCamera))) return static_cast<KaloCamera3*>(own);
  Interval valid = FOREVER;
  CameraState cs;
  cam->EvalCameraState(0, valid, &cs);
  if (cs.isOrtho)
    made = std::make_unique<KaloOrthoCamera>();
  else
    made = std::make_unique<KaloThinLensCamera>();
  return made.get();
}

void KaloHostCameraSource::frameBegin(INode* node, TimeValue t, KaloCamera3& camera, KaloSequenceData& seq) {
  if (&camera != made.get()) return;  // a plug-in's camera sets itself up
  CameraObject* cam = cameraObjectOf(node, t);
  if (!cam) return;
  Interval valid = FOREVER;
  CameraState cs;
  cam->EvalCameraState(t, valid, &cs);
  // The camera looks down its node's -z with y up.
  Matrix3 tm = node->GetObjTMAfterWSM(t);
  Point3 p = tm.GetTrans(), z = tm.GetRow(2), y = tm.GetRow(1);
  camera.setFrame(Vector(p.x, p.y, p.z), Vector(-z.x, -z.y, -z.z), Vector(y.x, y.y, y.z));
  camera.clipNear = cs.manualClip ? cs.hither : 0.0;
  camera.clipFar = cs.manualClip ? cs.yon : 1e18;
  float fov = cs.fov > 0.0f && cs.fov < 3.1f ? cs.fov : 0.785398f;
  if (GenCamera* gen = dynamic_cast<GenCamera*>(cam)) {
    // A field of view across the height or the diagonal, as the width's.
    const double aspect = camera.width > 0 && camera.height > 0 ? double(camera.height) / camera.width : 0.75;
    if (gen->GetFOVType() == FOV_H) fov = float(2.0 * std::atan(std::tan(fov * 0.5) / aspect));
    if (gen->GetFOVType() == FOV_D)
      fov = float(2.0 * std::atan(std::tan(fov * 0.5) / std::sqrt(1.0 + aspect * aspect)));
  }
  camera.fov = fov;
  if (auto* ortho = dynamic_cast<KaloOrthoCamera*>(&camera)) {
    // The field that the perspective view shows at the target distance.
    float d = cs.tdist > 0.0f ? cs.tdist : 1.0f;
    ortho->fieldWidth = 2.0f * d * std::tan(fov * 0.5f);
    seq.cameraType = 1;
    seq.dofOn = 0;
    return;
  }
  auto* lens = static_cast<KaloThinLensCamera*>(&camera);
  // The lens: its diameter from the node's "Kalo_Aperture" property (0, a
  // pinhole, without one), focused at the target distance.
  float aperture = 0.0f;
  if (!node->GetUserPropFloat(u"Kalo_Aperture", aperture) || !(aperture >= 0.0f) || !std::isfinite(aperture))
    aperture = 0.0f;
  lens->aperture = aperture;
  lens->focusDistance = cs.tdist > 0.0f ? cs.tdist : 10.0f;
  seq.cameraType = aperture > 0.0f ? 2 : 0;
  seq.dofOn = aperture > 0.0f;
}

}  // namespace KUtils
