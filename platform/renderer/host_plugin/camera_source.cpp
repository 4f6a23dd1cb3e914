// Cameras from the host's camera nodes: the camera state sets up the core's
// orthographic or thin-lens camera (a pinhole while the aperture is 0); a
// camera object may hand its own camera over instead, placed by its node. Over an open shutter
// the node is placed at every sample's time: its transform, lens and
// projection kind are taken at steps across the shutter and each sample
// sees the camera between the two steps about its time.
#include <cmath>
#include <cstdio>
#include <vector>

#include "kalo/camera.h"
#include "kalo/cameratypes.h"
#include "kalo/ids.h"
#include "kalo/render.h"
#include "krender/renderer.h"
#include "max/core/interval.h"
#include "max/scene/camera.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"

namespace KUtils {

namespace {

CameraObject* cameraObjectOf(INode* node, TimeValue t) {
  if (!node) return nullptr;
  ObjectState os = node->EvalWorldState(t);
  return os.obj && os.obj->SuperClassID() == CAMERA_CLASS_ID ? dynamic_cast<CameraObject*>(os.obj) : nullptr;
}

// A camera aiming at a target node without roll looks from its position at
// the target's, with the look-at's up (world z, y when it looks along z):
// framed from the two points as a camera given a position and a target is,
// not from the rows of the aim the look-at made of them, whose second
// normalisation moves the rays in their last bits.
void aimAtTarget(INode* node, TimeValue t, const Point3& p, Point3& look, Point3& up) {
  INode* target = node->GetTarget();
  if (!target) return;
  float roll = 0.0f;
  Interval valid = FOREVER;
  Control* tmc = node->GetTMController();
  if (Control* rc = tmc ? tmc->GetRollController() : nullptr) rc->GetValue(t, &roll, valid);
  const Point3 d = target->GetNodeTM(t).GetTrans() - p;
  if (roll != 0.0f || !(d.Length() > 0.0f)) return;
  look = d;
  up = CrossProd(Point3::ZAxis, (-d).Normalize()).Length() < 1e-6f ? Point3::YAxis : Point3::ZAxis;
  // An up of the node's own ("x y z" in its user property "Kalo_Up"), the
  // frame of a camera given a position, a target and an up.
  MSTR text;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  char tail = 0;
  if (node->GetUserPropString(u"Kalo_Up", text) &&
      std::sscanf(text.ToUTF8().c_str(), "%f %f %f %c", &x, &y, &z, &tail) == 3 && std::isfinite(x) &&
      std::isfinite(y) && std::isfinite(z) && (x != 0.0f || y != 0.0f || z != 0.0f))
    up = Point3(x, y, z);
}

// A positive, finite float user property of the node.
bool positiveProperty(INode* node, const MCHAR* key, float& value) {
  float v = 0.0f;
  if (!node->GetUserPropFloat(key, v) || !(v > 0.0f) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Where the node puts a camera at t: it looks down its node's -z with y
// up, or at its target.
void placeFrame(INode* node, TimeValue t, KaloCamera3& camera) {
  Matrix3 tm = node->GetObjTMAfterWSM(t);
  Point3 p = tm.GetTrans(), look = -tm.GetRow(2), up = tm.GetRow(1);
  aimAtTarget(node, t, p, look, up);
  camera.setFrame(Vector(p.x, p.y, p.z), Vector(look.x, look.y, look.z), Vector(up.x, up.y, up.z));
}

// The camera of a node at one time: one of the two kinds, set up.
struct Pose {
  bool ortho = false;
  KaloThinLensCamera lens;
  KaloOrthoCamera parallel;
  KaloCamera3& camera() { return ortho ? static_cast<KaloCamera3&>(parallel) : lens; }
};

// The node's camera state at t into `pose`; false when the node shows no
// camera then.
bool placePose(INode* node, TimeValue t, int width, int height, Pose& pose) {
  CameraObject* cam = cameraObjectOf(node, t);
  if (!cam) return false;
  Interval valid = FOREVER;
  CameraState cs;
  cam->EvalCameraState(t, valid, &cs);
  pose.ortho = cs.isOrtho != 0;
  KaloCamera3& camera = pose.camera();
  camera.width = width;
  camera.height = height;
  placeFrame(node, t, camera);
  camera.clipNear = cs.manualClip ? cs.hither : 0.0;
  camera.clipFar = cs.manualClip ? cs.yon : 1e18;
  float fov = cs.fov > 0.0f && cs.fov < 3.1415f ? cs.fov : 0.785398f;
  if (GenCamera* gen = dynamic_cast<GenCamera*>(cam)) {
    // A field of view across the height or the diagonal, as the width's.
    const double aspect = width > 0 && height > 0 ? double(height) / width : 0.75;
    if (gen->GetFOVType() == FOV_H) fov = float(2.0 * std::atan(std::tan(fov * 0.5) / aspect));
    if (gen->GetFOVType() == FOV_D)
      fov = float(2.0 * std::atan(std::tan(fov * 0.5) / std::sqrt(1.0 + aspect * aspect)));
  }
  camera.fov = fov;
  if (pose.ortho) {
    // The field that the perspective view shows at the target distance.
    float d = cs.tdist > 0.0f ? cs.tdist : 1.0f;
    pose.parallel.fieldWidth = 2.0f * d * std::tan(fov * 0.5f);
    // Or the width the node's "Kalo_FieldWidth" gives.
    positiveProperty(node, u"Kalo_FieldWidth", pose.parallel.fieldWidth);
    return true;
  }
  // The lens: its diameter from the node's "Kalo_Aperture" property (0, a
  // pinhole, without one), focused at the target distance.
  float aperture = 0.0f;
  if (!node->GetUserPropFloat(u"Kalo_Aperture", aperture) || !(aperture >= 0.0f) || !std::isfinite(aperture))
    aperture = 0.0f;
  pose.lens.aperture = aperture;
  pose.lens.focusDistance = cs.tdist > 0.0f ? cs.tdist : 10.0f;
  // Or focused where the node's "Kalo_FocusDistance" says.
  positiveProperty(node, u"Kalo_FocusDistance", pose.lens.focusDistance);
  return true;
}

bool samePose(Pose& a, Pose& b) {
  if (a.ortho != b.ortho) return false;
  KaloCamera3 &x = a.camera(), &y = b.camera();
  return x.position == y.position && x.forward == y.forward && x.up == y.up && x.fov == y.fov &&
         x.clipNear == y.clipNear && x.clipFar == y.clipFar && a.lens.aperture == b.lens.aperture &&
         a.lens.focusDistance == b.lens.focusDistance && a.parallel.fieldWidth == b.parallel.fieldWidth;
}

float lerp(float a, float b, float f) { return a + (b - a) * f; }
Vector lerp(const Vector& a, const Vector& b, float f) { return a + (b - a) * f; }

// A host camera node's camera. With one pose (a shut shutter or a camera
// at rest) every call is the pose's own camera's; else a sample's ray comes
// from the camera between the steps about its time, of the kind of the
// step before it.
class NodeCamera : public KaloCamera3 {
 public:
  // Places the poses of one frame; false when the node has no camera at t.
  bool place(INode* node, TimeValue t, double open, double close) {
    pinholeAtRest = false;
    poses.assign(1, Pose());
    if (!placePose(node, t, width, height, poses[0])) return false;
    start = span = 0.0;
    if (close > open && std::isfinite(close - open)) {
      std::vector<Pose> steps(kSteps + 1);
      bool moves = false;
      for (int i = 0; i <= kSteps; i++) {
        const double at = open + (close - open) * double(i) / kSteps;
        if (!placePose(node, TimeValue(std::floor(at + 0.5)), width, height, steps[std::size_t(i)])) return false;
        moves = moves || !samePose(steps[std::size_t(i)], poses[0]);
      }
      if (moves) {
        poses.insert(poses.end(), steps.begin(), steps.end());
        start = open;
        span = close - open;
      }
    }
    // A pinhole at rest (one pose of the thin lens without an aperture, or
    // without a focus): its rays' pixel size once a frame, not at each ray.
    Pose& still = poses[0];
    pinholeAtRest =
        poses.size() == 1 && !still.ortho && (!(still.lens.aperture > 0.0f) || !(still.lens.focusDistance > 0.0f));
    if (pinholeAtRest) {
      restPixel = still.lens.pixelSize();
      restPinhole = static_cast<const KaloPinholeCamera&>(still.lens);
    }
    // What the core reads of the camera itself: the frame's pose.
    KaloCamera3& c = poses[0].camera();
    position = c.position;
    forward = c.forward;
    right = c.right;
    up = c.up;
    fov = c.fov;
    clipNear = c.clipNear;
    clipFar = c.clipFar;
    return true;
  }
  bool ortho() const { return poses.empty() ? false : poses[0].ortho; }
  KaloCamera3* restingPinhole() { return pinholeAtRest ? &restPinhole : nullptr; }
  float aperture() const { return poses.empty() || poses[0].ortho ? 0.0f : poses[0].lens.aperture; }

  int getScreenRay(double x, double y, double time, float u1, float u2, KaloScreenRay& ray) override {
    // (The thin lens's own ray where it has no aperture: the pinhole's at
    // the pixel size of its field of view, at float image positions.)
    if (pinholeAtRest) [[likely]]
      return poses[0].lens.KaloPinholeCamera::getScreenRay(float(x), float(y), restPixel, ray);
    if (poses.size() < 2) return poses.empty() ? 0 : poses[0].camera().getScreenRay(x, y, time, u1, u2, ray);
    double s = (time - start) / span * kSteps;
    s = s > 0.0 ? (s < kSteps ? s : kSteps) : 0.0;
    int i = int(s);
    if (i >= kSteps) i = kSteps - 1;
    const float f = float(s - i);
    Pose& a = poses[std::size_t(i) + 1];
    Pose& b = poses[std::size_t(i) + 2];
    // The camera of this time: a copy of the step before, moved towards the
    // step after (each sample its own, so threads share nothing).
    if (a.ortho) {
      KaloOrthoCamera c = a.parallel;
      between(c, b.camera(), f);
      if (b.ortho) c.fieldWidth = lerp(a.parallel.fieldWidth, b.parallel.fieldWidth, f);
      return c.getScreenRay(x, y, time, u1, u2, ray);
    }
    KaloThinLensCamera c = a.lens;
    between(c, b.camera(), f);
    if (!b.ortho) {
      c.aperture = lerp(a.lens.aperture, b.lens.aperture, f);
      c.focusDistance = lerp(a.lens.focusDistance, b.lens.focusDistance, f);
    }
    return c.getScreenRay(x, y, time, u1, u2, ray);
  }
  int canDoDOF() override {
    for (Pose& p : poses)
      if (!p.ortho && p.lens.canDoDOF()) return 1;
    return 0;
  }
  using KaloCamera::mapToScreen;
  int mapToScreen(const Vector& p, float& x, float& y) override {
    return poses.empty() ? KaloCamera::mapToScreen(p, x, y) : poses[0].camera().mapToScreen(p, x, y);
  }
  double distToFrustrum(const Vector& p) override {
    return poses.empty() ? KaloCamera3::distToFrustrum(p) : poses[0].camera().distToFrustrum(p);
  }
  int mapPointToScreen(const Vector& p, double& x, double& y) override {
    return poses.empty() ? 0 : poses[0].camera().mapPointToScreen(p, x, y);
  }

 private:
  // Steps across an open shutter: a pan of a whole image width moves less
  // than a pixel's worth of turn between two of them at usual sizes.
  static constexpr int kSteps = 32;

  static void between(KaloCamera3& c, KaloCamera3& to, float f) {
    c.setFrame(lerp(c.position, to.position, f), lerp(c.forward, to.forward, f), lerp(c.up, to.up, f));
    c.fov = lerp(c.fov, to.fov, f);
  }

  // The frame's pose, then (when the camera moves over the shutter) the
  // steps from the shutter's opening to its close.
  std::vector<Pose> poses;
  double start = 0.0, span = 0.0;
  // place() found one pose of a pinhole, whose pixel size is restPixel.
  bool pinholeAtRest = false;
  float restPixel = 0.0f;
  // Then the pose's lens as a plain pinhole (the same frame, field of view,
  // size and clipping: the pinhole's own ray is the lens's without an
  // aperture).
  KaloPinholeCamera restPinhole;
};

}  // namespace

KaloHostCameraSource::~KaloHostCameraSource() = default;

KaloCamera3* KaloHostCameraSource::cameraFor(INode* node, KaloCore&) {
  CameraObject* cam = cameraObjectOf(node, 0);
  if (!cam) return nullptr;
  // A camera plug-in's own camera.
  if (void* own = cam->GetInterface(ULONG(ids::kIdCamera))) return static_cast<KaloCamera3*>(own);
  made = std::make_unique<NodeCamera>();
  return made.get();
}

KaloCamera3* KaloHostCameraSource::restingPinhole(KaloCamera3& camera) {
  return &camera == made.get() ? static_cast<NodeCamera&>(camera).restingPinhole() : nullptr;
}

void KaloHostCameraSource::frameBegin(INode* node, TimeValue t, KaloCamera3& camera, KaloSequenceData& seq,
                                      const KaloFrameData& frame) {
  if (&camera != made.get()) {
    // A plug-in's camera sets up its lens itself; where it stands and looks
    // is its node's.
    if (node) placeFrame(node, t, camera);
    return;
  }
  auto& own = static_cast<NodeCamera&>(camera);
  if (!own.place(node, t, frame.shutterOpen, frame.shutterClose)) return;
  if (own.ortho()) {
    seq.cameraType = cameratype::kOrthographic;
    seq.dofOn = 0;
    return;
  }
  seq.cameraType = own.aperture() > 0.0f ? cameratype::kThinLens : cameratype::kPinhole;
  seq.dofOn = own.aperture() > 0.0f;
}

}  // namespace KUtils
