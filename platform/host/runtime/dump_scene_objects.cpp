// The dump's lines for cameras and lights: their evaluated state at the
// dump's time, with the interval over which it holds.
#include <cstdio>

#include "kalohost/host.h"
#include "max/scene/camera.h"
#include "max/scene/light.h"

namespace kalohost {
namespace {
// Nine significant digits are enough to read any float back to the same value, at the price of
// tails such as 0.100000001 for 0.1f.
std::string num(float f) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
  return b;
}
// Bounds are printed in ticks, with the two infinite time values spelled out, so FOREVER gives
// "[-inf, +inf]". An empty interval is tested first, since its bounds describe no real span.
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
  // Evaluation narrows the interval it is handed, so it has to start at FOREVER; a narrower start
  // would be reported as the camera's own validity.
  Interval valid = FOREVER;
  if (cam->EvalCameraState(t, valid, &cs) != REF_SUCCEED) return "  camera state: none\n";
  std::string out = "  camera";
  // The kind is printed just for a GenCamera; another CameraObject gets a line without it. Any
  // type other than TARGETED_CAMERA reads as "free".
  if (auto* g = dynamic_cast<GenCamera*>(cam)) out += g->Type() == TARGETED_CAMERA ? " targeted" : " free";
  out += std::string(cs.isOrtho ? " orthographic" : " perspective") + " fov " + num(cs.fov) + " tdist " +
         num(cs.tdist) + " horizon " + std::to_string(cs.horzLine) + "\n";
  out += "  clip manual " + std::to_string(cs.manualClip) + " near " + num(cs.hither) + " far " + num(cs.yon) +
         " env near " + num(cs.nearRange) + " far " + num(cs.farRange) + " valid " + interval(valid) + "\n";
  return out;
}
const char* lightType(int type) {
  switch (type) {
    case OMNI_LGT: return "omni";
    case SPOT_LGT: return "spot";
    case DIRECT_LGT: return "directional";
    case AMBIENT_LGT: return "ambient";
    default: return "?";
  }
}

std::string lightLines(LightObject* light, TimeValue t) {
  LightState ls;
  Interval valid = FOREVER;
  // On failure the state is not read, and the exclusion list is left out too.
  if (light->EvalLightState(t, valid, &ls) != REF_SUCCEED) return "  light state: none\n";
  std::string out = std::string("  light ") + lightType(ls.type) + " on " + std::to_string(ls.on) + " color (" +
                    num(ls.color.r) + ", " + num(ls.color.g) + ", " + num(ls.color.b) + ") intensity " +
                    num(ls.intens) + " shadow " + std::to_string(ls.shadow) + "\n";
  out += "  cone hot " + num(ls.hotsize) + " fall " + num(ls.fallsize) + " shape " + std::to_string(ls.shape) +
         " aspect " + num(ls.aspect) + " overshoot " + std::to_string(ls.overshoot) + "\n";
  // Distances are written even when their flag is 0, so the line has the same fields for every
  // light.
  out += "  atten near " + std::to_string(ls.useNearAtten) + " " + num(ls.nearAttenStart) + " " + num(ls.nearAttenEnd) +
         " far " + std::to_string(ls.useAtten) + " " + num(ls.attenStart) + " " + num(ls.attenEnd) + " decay " +
         std::to_string(ls.decayType) + " " + num(ls.decayRadius) + "\n";
  out += "  affects diffuse " + std::to_string(ls.affectDiffuse) + " specular " + std::to_string(ls.affectSpecular) +
         " ambient only " + std::to_string(ls.ambientOnly) + " valid " + interval(valid) + "\n";
  // Without a list there is no line at all, while an empty list still gives its flags and a count
  // of no names.
  if (ExclList* ex = light->GetExclList()) {
    // The fixed part takes about 35 characters, well within the buffer. Node names have no such
    // bound and are therefore appended to the string instead.
    char flags[96];
    std::snprintf(flags, sizeof flags,
                  "  %s illumination %d shadows %d:", ex->TestFlag(NT_INCLUDE) ? "include" : "exclude",
                  ex->TestFlag(NT_AFFECT_ILLUM) ? 1 : 0, ex->TestFlag(NT_AFFECT_SHADOWCAST) ? 1 : 0);
    out += flags;
    for (int i = 0; i < ex->Count(); ++i) {
      INode* n = (*ex)[i];
      // A null entry still gets its place, so the line shows as many entries as the list counts.
      out += n ? " \"" + MSTR(n->GetName()).ToUTF8() + "\"" : std::string(" (deleted)");
    }
    out += "\n";
  }
  return out;
}
}  // namespace

// The casts choose the description, camera before light. A null target fails both casts and, like
// any other kind of object, yields an empty string.
std::string DescribeSceneObject(ReferenceTarget* t, TimeValue time) {
  if (auto* cam = dynamic_cast<CameraObject*>(t)) return cameraLines(cam, time);
  if (auto* light = dynamic_cast<LightObject*>(t)) return lightLines(light, time);
  return {};
}

}  // namespace kalohost
