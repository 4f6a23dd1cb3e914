// The flake colour table: 64 hues of one saturation and lightness, or 64
// colours of a map along its u axis, or white.
#include <cmath>

#include "max/shading/shadecontext.h"
#include "stochasticflakesmtl.h"

namespace KaloStochasticFlakes {

namespace {

// A host shading context that holds only texture coordinates, a point and a
// time: what a map needs to be read outside any shading point.
class EvalTexture : public ShadeContext {
 public:
  EvalTexture(float u, float v, TimeValue t) : uv(u, v, 0.0f), time(t) {}
  TimeValue CurTime() override { return time; }
  Point3 UVW(int) override { return uv; }
  Point3 DUVW(int) override { return Point3(0, 0, 0); }
  Point3 P() override { return point; }
  Point3 PObj() override { return point; }
  Point3 PointTo(const Point3& p, RefFrame) override { return p; }
  Point3 PointFrom(const Point3& p, RefFrame) override { return p; }
  Point3 VectorTo(const Point3& p, RefFrame) override { return p; }
  Point3 VectorFrom(const Point3& p, RefFrame) override { return p; }
  Point3 VectorToNoScale(const Point3& p, RefFrame) override { return p; }
  Point3 VectorFromNoScale(const Point3& p, RefFrame) override { return p; }

 private:
  Point3 uv;
  Point3 point{0.0f, 0.0f, 0.0f};
  TimeValue time;
};

float channel(float p, float q, float t) {
  if (t < 0.0f) t += 1.0f;
  if (t > 1.0f) t -= 1.0f;
  float c;
  if (t < 1.0f / 6.0f)
    c = p + (q - p) * 6.0f * t;
  else if (t < 0.5f)
    c = q;
  else if (t < 2.0f / 3.0f)
    c = p + (q - p) * 6.0f * (2.0f / 3.0f - t);
  else
    c = p;
  return c < 0.0f ? 0.0f : c;
}

}  // namespace

KUtils::Color hslToRgb(float h, float s, float l) {
  const float q = l < 0.5f ? l * (1.0f + s) : l < 1.0f ? l + s - l * s : l - s + l * s;
  const float p = 2.0f * l - q;
  return KUtils::Color(channel(p, q, h + 1.0f / 3.0f), channel(p, q, h), channel(p, q, h - 1.0f / 3.0f));
}

void buildFlakeColorTable(const FlakeParams& p, TimeValue t, KUtils::Color out[KaloFlakes::kColourTableSize]) {
  for (int k = 0; k < KaloFlakes::kColourTableSize; k++) {
    if (p.coloredFlakes == 1) {
      out[k] = hslToRgb(float(k) * 360.0f * 0.015625f / 360.0f, p.saturation, p.lightness);
    } else if (p.coloredFlakes == 2 && p.randomColorMapOn && p.randomColorMap) {
      EvalTexture sc(float(k) * 0.015625f, 0.0f, t);
      const AColor c = p.randomColorMap->EvalColor(sc);
      out[k] = KUtils::Color(c.r * p.randomColorMapMult, c.g * p.randomColorMapMult, c.b * p.randomColorMapMult);
    } else {
      out[k] = KUtils::Color(1.0f);
    }
  }
}

}  // namespace KaloStochasticFlakes
