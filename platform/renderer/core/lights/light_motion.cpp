// Lights that move over an open shutter: their pose at a ray's time.
#include <cmath>
#include <typeinfo>

#include "context/shading_context.h"
#include "kalo/lights.h"
#include "kutils/axisturn.h"
#include "light_motion.h"

namespace KUtils {

// Places a moving light at a ray's shutter fraction and reads the parameters behind that motion.
// readLightMotion stores a unit axis and an angle in radians; turn and unturn scale that angle by
// t in opposite directions, so one undoes the other up to rounding. poseAt turns both half-axes
// and the normal by the same angle, keeping them consistent.
Vector LightMotion::turn(const Vector& v, float t) const {
  if (!turns()) return v;
  return turnedAbout(v, turnAxis, double(turnAngle) * double(t));
}

Vector LightMotion::unturn(const Vector& v, float t) const {
  if (!turns()) return v;
  return turnedAbout(v, turnAxis, -double(turnAngle) * double(t));
}

float lightShutterTime(const KaloContext& rc) {
  // (Only the core's own contexts carry the shutter's fraction; their time
  // in host ticks would need the frame's shutter to read.)
  if (const auto* c = dynamic_cast<const ShadingContext*>(&rc)) return c->shutterTime;
  // Any other context type gets the shutter's opening, where turn rotates by a zero angle.
  return 0.0f;
}

KaloAreaLight::Pose KaloAreaLight::poseAt(float t) const {
  if (!motion.moves()) return {center, uHalf, vHalf, normal};
  return {center + motion.offsetAt(t), motion.turn(uHalf, t), motion.turn(vHalf, t), motion.turn(normal, t)};
}

bool readLightMotion(const KaloParamList& p, LightMotion& m, std::string& error) {
  m = LightMotion();
  const Vector travel = p.vector("travel", Vector(0, 0, 0));
  if (!std::isfinite(travel.x) || !std::isfinite(travel.y) || !std::isfinite(travel.z) ||
      !(std::fabs(double(travel.x)) + std::fabs(double(travel.y)) + std::fabs(double(travel.z)) < 1e18)) {
    error = "\"travel\" must be a finite vector";
    return false;
  }
  m.travel = travel;
  const double angle = p.number("turn_angle", 0.0);
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (!(angle >= -360.0 && angle <= 360.0)) {
    error = "\"turn_angle\" must lie in [-360, 360] degrees";
    return false;
  }
  // Returns before the axis is read, so a zero "turn_axis" is no error without a turn.
  if (angle == 0.0) return true;
  const Vector axis = p.vector("turn_axis", Vector(0, 0, 1));
  const float len = axis.length();
  if (!(len > 0.0f) || !std::isfinite(len)) {
    error = "\"turn_axis\" must be a direction (not zero)";
    return false;
  }
  m.turnAxis = axis / len;
  // 90 degrees is stored as about 1.5708; turn at t = 0.5 then rotates by 45 degrees.
  m.turnAngle = float(angle * (3.14159265358979323846 / 180.0));
  return true;
}

}  // namespace KUtils
