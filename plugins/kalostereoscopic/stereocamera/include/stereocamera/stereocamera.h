#pragma once
// The stereo render camera: it stands in front of the renderer's camera
// and turns it into a left and a right eye. Each screen sample goes to one
// eye (both side by side, one above the other, or one eye only); standard
// cameras move and turn the centre camera's ray with the eye's transform,
// stereo panoramas offset every ray by an eye position that turns with the
// viewing direction and fades out toward the poles.
//
// Everything the render threads read (getScreenRay) is written before the
// frame by install, setSettings, frameBegin and computeEyeTransforms.
#include <string>
#include <vector>

#include "kalo/camera.h"
#include "kutils/matrix.h"

namespace KaloStereo {

enum View { viewBoth = 0, viewLeft = 1, viewRight = 2 };
enum Layout { layoutSideBySide = 0, layoutTopBottom = 1 };
enum ShadeMapMode { shadeMapOff = 0, shadeMapRender = 1, shadeMapUse = 2 };

struct StereoSettings {
  int view = viewBoth;
  int shadeMapMode = shadeMapOff;
  int deepOutput = 0;
  int outputLayout = layoutSideBySide;
  int adjustResolution = 0;  // kept only when both views render
  float eyeDistance = 6.5f;
  bool specifyFocus = false;
  float focusDistance = 200.0f;
  int focusMethod = 0;                                              // 0 none, 1 rotation, 2 shear
  int interocularMethod = 0;                                        // 0 centred, 1 shift left, 2 shift right
  float topMergeAngle = 1.5707964f, bottomMergeAngle = 1.5707964f;  // radians
  // Screen shifts of each eye, in pixels.
  float leftShiftX = 0.0f, leftShiftY = 0.0f, rightShiftX = 0.0f, rightShiftY = 0.0f;
};

// What a frame tells of the render camera.
struct FrameCamera {
  KUtils::Transform cameraToWorld;  // columns x, y, z axes (looking along -z), offset the position
  KUtils::Transform worldToCamera;
  float targetDistance = 100.0f;
  int width = 640, height = 480;
};

// Camera types of the renderer: 0 standard; 1, 9, 10 spherical panoramas;
// 2, 3 cylindrical ones. Panorama modes: 0 none, 1 no focusing, 2 eyes
// turned about the up axis, 3 eyes turned toward the focus point.
int panoramaModeFor(int cameraType, int focusMethod);

// How far a panorama ray's origin moves off the centre at elevation sine s
// of the camera-space direction (x, y, z), y up; -1 when the ray points
// (within 1e-6) straight up or down and is left alone.
float panoramaAmplitude(float x, float y, float z, float halfEyeDistance, float sinTop, float sinBottom);

class StereoCamera : public KUtils::KaloCamera3 {
 public:
  // The snapshot of a render; adjust resolution only when both views render.
  void setSettings(const StereoSettings& settings);
  // In front of the camera that makes the rays (not owned), of the given
  // renderer camera type.
  void install(KUtils::KaloCamera* wrapped, int cameraType);
  // The eyes' split sizes of a frame rendered at width x height (the frame's
  // image, already changed by the output-size rules).
  void frameBegin(int width, int height);
  // Eye frames and transforms of a frame; the warnings it has for the log.
  std::vector<std::string> computeEyeTransforms(const FrameCamera& frame);
  // Rig cameras: eye frames given as they are (null: none).
  void setRig(const KUtils::Transform* left, const KUtils::Transform* right);

  int getScreenRay(double x, double y, double time, float u1, float u2, KUtils::KaloScreenRay& ray) override;
  int canDoDOF() override { return wrapped ? wrapped->canDoDOF() : 0; }

  const KUtils::Transform& leftEye() const { return leftTM; }
  const KUtils::Transform& rightEye() const { return rightTM; }
  const KUtils::Transform& leftEyeFrame() const { return leftFrame; }
  const KUtils::Transform& rightEyeFrame() const { return rightFrame; }
  int getPanoramaMode() const { return panoramaMode; }
  int getSplitWidth() const { return splitWidth; }
  int getEyeHeight() const { return eyeHeight; }
  const StereoSettings& getSettings() const { return settings; }
  // The eye a screen position goes to (0 none, 1 left, 2 right) and the
  // position in that eye's view.
  int chooseEye(double& x, double& y) const;

 private:
  StereoSettings settings;
  KUtils::KaloCamera* wrapped = nullptr;
  int cameraType = 0;
  int panoramaMode = 0;
  KUtils::Transform leftTM = KUtils::Transform::identity(), rightTM = KUtils::Transform::identity();
  KUtils::Transform leftFrame = KUtils::Transform::identity(), rightFrame = KUtils::Transform::identity();
  KUtils::Transform toCamera = KUtils::Transform::identity(), toWorld = KUtils::Transform::identity();
  bool rig = false;
  KUtils::Transform rigLeft, rigRight;
  float halfEye = 0.0f, focus = 1.0f, sinTop = 1.0f, sinBottom = 1.0f;
  int splitWidth = 0, eyeHeight = 0;
};

// The frame's shade-map file: trailing digits of the base dropped, the frame
// as %04d, the extension kept (".klsm" when there is none); false without a
// name or with a base of more than 511 characters.
bool makeShadeMapFileName(const char* name, int frame, std::string& out);
// 1 when the export writes a deep image: mode 1 and a name whose text from
// its last '.' is ".klst" or ".exr" in any letter case.
int deepOutputFlag(int shadeMapMode, const char* name);

// The output-size rules. W x H as the user set it.
struct OutputSize {
  int width, height;
};
// At render set-up: both views without adjust halve the image along the
// layout direction (nothing changes with deep output).
OutputSize sequenceImageSize(const StereoSettings& s, int width, int height);
// The frame the renderer renders (its own frame buffer or a frame
// description): adjust (not mode 1) doubles along the layout direction;
// both views without adjust in mode 1 halve it.
OutputSize frameOutputSize(const StereoSettings& s, int width, int height);

}  // namespace KaloStereo
