// The dump's lines for cameras and lights: their evaluated state at the
// dump's time, with the interval over which it holds.
#include <cstdio>

#include "kalohost/host.h"
#include "max/scene/camera.h"

namespace kalohost {
namespace {
std::string num(float f) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
  return b;
}
std::string interval(const Interval& iv) {
  auto end = [](TimeValue x) {
    return x == TIME_NegInfinity   ? std::string("-inf")
           : x == TIME_PosInfinity ? std::string("+inf")
                                   : std::to_string(x);
  };
  return iv.Empty() ? std::string("never") : "[" + end(iv.Start()) + ", " + end(iv.End()) + "]";
}

std::string cameraLines(CameraObject* cam, TimeValue t) {
  CameraState cs;
  Interval valid = FOREVER;
  if (cam->EvalCameraState(t, valid, &cs) != REF_SUCCEED) return "  camera state: none\n";
  std::string out = "  camera";
  if (auto* g = dynamic_cast<GenCamera*>(cam)) out += g->Type() == TARGETED_CAMERA ? " targeted" : " free";
  out += std::string(cs.isOrtho ? " orthographic" : " perspective") + " fov " + num(cs.fov) + " tdist " +
         num(cs.tdist) + " horizon " + std::to_string(cs.horzLine) + "\n";
  out += "  clip manual " + std::to_string(cs.manualClip) + " near " + num(cs.hither) + " far " + num(cs.yon) +
         " env near " + num(cs.nearRange) + " far " + num(cs.farRange) + " valid " + interval(valid) + "\n";
  return out;
}
}  // namespace

std::string DescribeSceneObject(ReferenceTarget* t, TimeValue time) {
  if (auto* cam = dynamic_cast<CameraObject*>(t)) return cameraLines(cam, time);
  return {};
}

}  // namespace kalohost
