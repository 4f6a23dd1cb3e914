// A vector turned about an axis: the turns a quarter and a half round the
// coordinate axes worked out by hand, a general turn against the rotation
// matrix of its unit quaternion, and a turn undone by its inverse.
#include <gtest/gtest.h>

#include <cmath>

#include "kutils/axisturn.h"
#include "kutils/vector.h"

using namespace KUtils;

namespace {

// A vector type of its own: the turn asks no more of a type than this.
struct V3 {
  float x, y, z;
  V3(float a, float b, float c) : x(a), y(b), z(c) {}
};

constexpr double kPi = 3.14159265358979323846;

void expectNear(const V3& got, const V3& want, float tol, const char* name) {
  EXPECT_NEAR(got.x, want.x, tol) << name;
  EXPECT_NEAR(got.y, want.y, tol) << name;
  EXPECT_NEAR(got.z, want.z, tol) << name;
}

TEST(AxisTurn, QuarterAndHalfTurnsRoundTheCoordinateAxesAreRightHanded) {
  struct Case {
    const char* name;
    V3 v, axis;
    double angle;
    V3 want;
  };
  const Case cases[] = {
      {"x a quarter about z is y", {1, 0, 0}, {0, 0, 1}, kPi / 2, {0, 1, 0}},
      {"y a quarter about x is z", {0, 1, 0}, {1, 0, 0}, kPi / 2, {0, 0, 1}},
      {"z a quarter about y is x", {0, 0, 1}, {0, 1, 0}, kPi / 2, {1, 0, 0}},
      {"x a quarter back about z is -y", {1, 0, 0}, {0, 0, 1}, -kPi / 2, {0, -1, 0}},
      {"a half about z flips x and y, keeps z", {2, 3, 4}, {0, 0, 1}, kPi, {-2, -3, 4}},
      {"along the axis it stays", {0, 0, 5}, {0, 0, 1}, 1.234, {0, 0, 5}},
      {"no angle, no turn", {1, 2, 3}, {0.6f, 0.8f, 0}, 0.0, {1, 2, 3}},
      {"a whole turn comes back", {1, 2, 3}, {0, 1, 0}, 2 * kPi, {1, 2, 3}},
  };
  for (const Case& c : cases) expectNear(turnedAbout(c.v, c.axis, c.angle), c.want, 1e-6f, c.name);
}

TEST(AxisTurn, AGeneralTurnIsTheRotationOfItsUnitQuaternion) {
  const double n = std::sqrt(1.0 + 4.0 + 9.0);
  const V3 k(float(1 / n), float(-2 / n), float(3 / n));
  for (double angle : {0.3, -1.1, 2.9, 7.5, -40.0}) {
    const V3 v(0.7f, -1.3f, 2.2f);
    // q = (cos a/2, sin a/2 k), rotating by the matrix of q.
    const double w = std::cos(angle / 2), s = std::sin(angle / 2);
    const double x = s * k.x, y = s * k.y, z = s * k.z;
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    const V3 want(float(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z),
                  float(m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z),
                  float(m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z));
    expectNear(turnedAbout(v, k, angle), want, 2e-6f, "against the quaternion");
  }
}

// In float the sine and cosine of a large angle, and the sums, would leave
// a turn and its inverse apart by many float steps; in double they meet
// within the rounding of the two results to float.
TEST(AxisTurn, ATurnAndItsInverseMeetAgainWithinFloatRounding) {
  const Vector k = Vector(0.48f, -0.6f, 0.64f);
  const Vector v(123.25f, -7.5f, 0.003f);
  for (double angle : {1e-7, 0.5, 3.0, 100.0, 12345.678}) {
    const Vector back = turnedAbout(turnedAbout(v, k, angle), k, -angle);
    const float tol = 4 * std::ldexp(1.0f, -23) * 123.25f;
    EXPECT_NEAR(back.x, v.x, tol) << angle;
    EXPECT_NEAR(back.y, v.y, tol) << angle;
    EXPECT_NEAR(back.z, v.z, tol) << angle;
  }
}

}  // namespace
