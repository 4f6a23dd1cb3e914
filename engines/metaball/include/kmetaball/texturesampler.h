/*
 * Answers a texture map's queries about position, normal, screen and time from values stored for a
 * single point. The constructor takes the texture record, render context, point and time;
 * afterwards only the normal has a setter here. With no geometry to ask, the remaining queries
 * return fixed neutral answers.
 */
#pragma once
// The shade context through which the field evaluates a host texture at a
// point in space, with no surface or mesh behind it.
#include "kmetaball/records.h"
#include "max/shading/shadecontext.h"

namespace KUtils {
class KaloContext;
}

namespace KMetaball {

class TextureSampler final : public ShadeContext {
 public:
  TextureSampler(const MetaballTextureRef& record, KUtils::KaloContext* sc, const Point3& worldPoint, TimeValue t);

  TimeValue CurTime() override { return time; }
  int NodeID() override { return -1; }
  INode* Node() override { return nullptr; }
  Point3 Normal() override { return normal; }
  // Normal, OrigNormal and GNormal share this one value, so setting it changes all three.
  void SetNormal(Point3 n) override { normal = n; }
  Point3 OrigNormal() override { return normal; }
  Point3 GNormal() override { return normal; }
  Point3 P() override { return world; }
  Point3 PObj() override { return object; }
  Box3 ObjectBox() override { return box; }
  Point3 PObjRelBox() override;
  // The channel number is ignored: every map channel yields the world position.
  Point3 UVW(int) override { return world; }
  void ScreenUV(Point2& uv, Point2& duv) override {
    uv = screen;
    duv = Point2(0.0f, 0.0f);
  }
  IPoint2 ScreenCoord() override { return pixel; }
  float GetIOR() override { return 1.0f; }
  float GetSampleSizeScale() override { return 1.0f; }
  AColor EvalGlobalEnvironMap(Point3) override { return AColor(0.0f, 0.0f, 0.0f, 0.0f); }
  // This and the five conversions below ignore the frame and return their input, so converting P()
  // to object space this way still gives world coordinates; PObj answers from its own stored
  // point.
  Point3 PointTo(const Point3& p, RefFrame) override { return p; }
  Point3 PointFrom(const Point3& p, RefFrame) override { return p; }
  Point3 VectorTo(const Point3& p, RefFrame) override { return p; }
  Point3 VectorFrom(const Point3& p, RefFrame) override { return p; }
  Point3 VectorToNoScale(const Point3& p, RefFrame) override { return p; }
  Point3 VectorFromNoScale(const Point3& p, RefFrame) override { return p; }

 private:
  Point3 normal{0.0f, 0.0f, 1.0f};
  Point3 world;
  Point3 object;
  Box3 box;
  Point2 screen{0.0f, 0.0f};
  IPoint2 pixel{0, 0};
  TimeValue time;
};

}  // namespace KMetaball
