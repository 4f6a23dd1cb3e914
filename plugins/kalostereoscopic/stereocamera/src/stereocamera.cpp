/*
 * Turns the rays of a wrapped camera into left-eye or right-eye rays, and works out the image
 * sizes and shade map names that go with them. Settings, camera and any rig come first, then
 * frameBegin and computeEyeTransforms for each frame, because getScreenRay reads the sizes and
 * matrices they leave behind. For a ray, chooseEye folds the stereo picture back to one eye's
 * pixel, the wrapped camera makes the centre ray, and that ray is moved by one matrix or, for a
 * panorama, by an offset that depends on its direction.
 */
#include "stereocamera/stereocamera.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kutils/cameraframe.h"

namespace KaloStereo {

using KUtils::Matrix;
using KUtils::Transform;
using KUtils::Vector;

// The result picks the branch in getScreenRay: 0 applies the eye matrices, 1 only shifts the
// origin, 2 also turns the direction about the up axis, and 3 turns it within the plane of
// direction and offset.
int panoramaModeFor(int cameraType, int focusMethod) {
  if (cameraType == 1 || cameraType == 9 || cameraType == 10) return focusMethod != 0 ? 3 : 1;
  if (cameraType == 2 || cameraType == 3) return focusMethod != 0 ? 2 : 1;
  return 0;
}

// Gives the eye's distance from the centre for a direction in camera space, or -1 for one that is
// almost straight up or down and has no sideways. Beyond a merge angle the distance falls to zero
// at the pole. With sinTopMerge 0.5 and s = 0.875, t is 0.5 and the last line gives 0.75 of the
// half distance, since it amounts to 2t - t * t.
float panoramaAmplitude(float x, float y, float z, float halfEyeDistance, float sinTopMerge, float sinBottomMerge) {
  const float h = std::sqrt(x * x + z * z);
  if (!(h > 1e-6f)) return -1.0f;
  const float s = y / std::sqrt(x * x + y * y + z * z);
  float t;
  if (s > sinTopMerge)
    t = std::sqrt((1.0f - s) / (1.0f - sinTopMerge));
  else if (-s > sinBottomMerge)
    t = std::sqrt((s + 1.0f) / (1.0f - sinBottomMerge));
  else
    return halfEyeDistance;
  const float a = 1.5707964f * t;
  return halfEyeDistance * a * (1.2732395f - 0.4052847f * std::fabs(a));
}

void StereoCamera::setSettings(const StereoSettings& s) {
  settings = s;
  // A single eye fills the picture by itself, so the size functions must not double anything for
  // it.
  if (settings.view != viewBoth) settings.adjustResolution = 0;
}

void StereoCamera::install(KUtils::KaloCamera* camera, int type) {
  wrapped = camera;
  cameraType = type;
}

void StereoCamera::setRig(const Transform* left, const Transform* right) {
  // One pointer alone is no rig; the eyes are then computed from the settings.
  rig = left && right;
  if (rig) {
    rigLeft = *left;
    rigRight = *right;
  }
}

void StereoCamera::frameBegin(int w, int h) {
  splitWidth = w;
  eyeHeight = h;
  // chooseEye splits at half of this: a width of 100 is stored as 200, so x = 150 becomes x = 50
  // of the right eye.
  if (settings.view == viewBoth && settings.outputLayout == layoutSideBySide && settings.shadeMapMode != shadeMapRender)
    splitWidth = w * 2;
}

std::vector<std::string> StereoCamera::computeEyeTransforms(const FrameCamera& frame) {
  std::vector<std::string> warnings;
  toCamera = frame.worldToCamera;
  toWorld = frame.cameraToWorld;
  if (rig) {
    leftFrame = rigLeft;
    rightFrame = rigRight;
  } else {
    halfEye = 0.5f * settings.eyeDistance;
    sinTop = std::sin(settings.topMergeAngle);
    sinBottom = std::sin(settings.bottomMergeAngle);
    Transform camera = frame.cameraToWorld;
    focus = settings.specifyFocus ? settings.focusDistance : frame.targetDistance;
    panoramaMode = panoramaModeFor(cameraType, settings.focusMethod);
    // The interocular shifts move a standard camera's pair; a panorama
    // keeps its eyes about the centre.
    if (panoramaMode == 0) {
      if (settings.interocularMethod == 2) camera.offs = camera.offs + camera.m.f[0] * halfEye;
      if (settings.interocularMethod == 1) camera.offs = camera.offs - camera.m.f[0] * halfEye;
    }
    if (panoramaMode != 0 && settings.focusMethod == 2)
      warnings.push_back("Stereo panorama does not support shear focus. Rotation will be used instead.");
    if (panoramaMode != 0 && (settings.interocularMethod == 1 || settings.interocularMethod == 2))
      warnings.push_back("Stereo panorama does not support interocular left/right methods.");
    KUtils::leftEyeTransform(camera, halfEye, settings.focusMethod, focus, leftFrame);
    KUtils::rightEyeTransform(camera, halfEye, settings.focusMethod, focus, rightFrame);
  }
  // Each eye's transform takes a ray of the centre camera in world space to
  // the eye's ray at the same screen position.
  leftTM = Transform(leftFrame.m * toCamera.m, leftFrame.m * toCamera.offs + leftFrame.offs);
  rightTM = Transform(rightFrame.m * toCamera.m, rightFrame.m * toCamera.offs + rightFrame.offs);
  return warnings;
}

int StereoCamera::chooseEye(double& x, double& y) const {
  if (settings.shadeMapMode == shadeMapRender) return 0;
  int eye = 0;
  if (settings.view == viewLeft) {
    eye = 1;
  } else if (settings.view == viewRight) {
    eye = 2;
  } else if (settings.view == viewBoth) {
    if (settings.outputLayout == layoutSideBySide) {
      const int half = splitWidth / 2;
      if (x < half) {
        eye = 1;
      } else {
        eye = 2;
        x -= half;
      }
    } else {
      if (y < eyeHeight) {
        eye = 1;
      } else {
        eye = 2;
        y -= eyeHeight;
      }
    }
  }
  if (eye == 1) {
    // The shift comes after the folding, so it counts in the eye's own pixels and cannot move a
    // sample to the other eye.
    x += settings.leftShiftX;
    y += settings.leftShiftY;
  } else if (eye == 2) {
    x += settings.rightShiftX;
    y += settings.rightShiftY;
  }
  return eye;
}

int StereoCamera::getScreenRay(double x, double y, double time, float u1, float u2, KUtils::KaloScreenRay& ray) {
  if (!wrapped) return 0;
  const int eye = chooseEye(x, y);
  int result = wrapped->getScreenRay(x, y, time, u1, u2, ray);
  if (settings.shadeMapMode == shadeMapRender) ray.weight = KUtils::Color(1.0f, 1.0f, 1.0f);
  if (!result || eye == 0) return result;
  if (panoramaMode == 0) {
    const Transform& t = eye == 1 ? leftTM : rightTM;
    // Collected first and copied afterwards, because each component needs all three old ones.
    // Doubles keep the origin's precision.
    double o[3];
    for (int i = 0; i < 3; ++i)
      o[i] = static_cast<double>(t.m.f[0][i]) * ray.origin[0] + static_cast<double>(t.m.f[1][i]) * ray.origin[1] +
             static_cast<double>(t.m.f[2][i]) * ray.origin[2] + t.offs[i];
    for (int i = 0; i < 3; ++i) ray.origin[i] = o[i];
    ray.dir = t.m * ray.dir;
    ray.dPdx = t.m * ray.dPdx;
    ray.dPdy = t.m * ray.dPdy;
    ray.dDdx = t.m * ray.dDdx;
    ray.dDdy = t.m * ray.dDdy;
    return result;
  }
  const Vector d = toCamera.m * ray.dir;
  const float w = panoramaAmplitude(d.x, d.y, d.z, halfEye, sinTop, sinBottom);
  if (w < 0.0f) return 1;
  const float h = std::sqrt(d.x * d.x + d.z * d.z);
  // The offset is at right angles to the level part of the direction and w long. For d = (0, 0,
  // -1) the left eye sits at (-w, 0, 0) and the right at (w, 0, 0).
  const float D = d.z * w / h, C = d.x * w / h;
  const Vector offset = eye == 1 ? Vector(D, 0.0f, -C) : Vector(-D, 0.0f, C);
  const Vector worldOffset = toWorld.m * offset;
  for (int i = 0; i < 3; ++i) ray.origin[i] += worldOffset[i];
  if (panoramaMode == 2) {
    const float F = focus;
    const float r = std::sqrt(F * F + w * w);
    const float c = F / r;
    // Turned about the up axis toward the point at the focus distance: the
    // left eye (offset to the view's left) turns right, the right eye left,
    // as the three-dimensional turn of mode 3 does.
    const float s = (eye == 1 ? -1.0f : 1.0f) * w / r;
    ray.dir = toWorld.m * Vector(d.x * c + d.z * s, d.y, d.z * c - d.x * s);
  } else if (panoramaMode == 3) {
    const Vector K = KUtils::cross(d, offset);
    const float k = K.length();
    if (k > 1e-6f) {
      // For that same d the left eye's direction becomes (w / focus, 0, -1), which meets the
      // centre ray at the focus distance. It is then scaled back to the length of d.
      Vector n = d + KUtils::cross(d, K * (w / focus / k));
      const float nl = n.length();
      if (nl > 1e-6f) n = n * (d.length() / nl);
      ray.dir = toWorld.m * n;
    }
  }
  return 1;
}

// Digits at the end of the base give way to the frame number: "shot0012.klsm" at frame 7 becomes
// "shot0007.klsm". A dot counts as an extension only after the last slash, so "a.b/shot" becomes
// "a.b/shot0007.klsm".
bool makeShadeMapFileName(const char* name, int frame, std::string& out) {
  out.clear();
  if (!name || !name[0]) return false;
  std::string text(name, strnlen(name, 511));
  const std::size_t dot = text.rfind('.');
  const std::size_t slash = text.find_last_of("/\\");
  std::string extension = ".klsm", base = text;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    extension = text.substr(dot);
    base = text.substr(0, dot);
  }
  while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
  if (base.size() > 511) return false;
  char number[16];
  std::snprintf(number, sizeof(number), "%04d", frame);
  out = base + number + extension;
  return true;
}

int deepOutputFlag(int mode, const char* name) {
  if (mode != shadeMapRender || !name) return 0;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return 0;
  std::string ext(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".klst" || ext == ".exr" ? 1 : 0;
}

OutputSize sequenceImageSize(const StereoSettings& s, int width, int height) {
  if (s.deepOutput || s.view != viewBoth || s.adjustResolution) return {width, height};
  if (s.outputLayout == layoutSideBySide) return {width / 2, height};
  return {width, height / 2};
}

// An adjusted picture grows to hold both eyes. A shade map is rendered once from the centre
// camera, so for both views without adjustment it takes one eye's size: 200 x 100 side by side
// gives 100 x 100.
OutputSize frameOutputSize(const StereoSettings& s, int width, int height) {
  if (s.deepOutput) return {width, height};
  const bool side = s.outputLayout == layoutSideBySide;
  if (s.adjustResolution && s.shadeMapMode != shadeMapRender)
    return side ? OutputSize{width * 2, height} : OutputSize{width, height * 2};
  if (s.view == viewBoth && !s.adjustResolution && s.shadeMapMode == shadeMapRender)
    return side ? OutputSize{width / 2, height} : OutputSize{width, height / 2};
  return {width, height};
}

}  // namespace KaloStereo
