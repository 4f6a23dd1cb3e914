// A host shading context at a point that is no surface hit: voxel centres
// when a texture is baked into a channel, displacement look-ups, probes of
// whether a texture varies, and light evaluation inside the grid. The
// caller sets the sample and hands the context to a map or a light; every
// other question gets a fixed neutral answer.
#pragma once

#include "max/core/maths.h"
#include "max/shading/shadecontext.h"
#include "render/shader.h"

class INode;
class Object;

namespace KaloVolumeGridPlugin {

class TextureSampler : public ShadeContext {
 public:
  TextureSampler();

  // uvw and point copied, time and the transforms (either may be null)
  // stored; box (minimum then maximum) copied when given, else the last one
  // stays.
  void setSample(const Point3& uvw, const Point3& point, TimeValue time, const Matrix3* toWorld,
                 const Matrix3* toObject, const Point3* box = nullptr);

  Class_ID ClassID() override { return Class_ID(0, 0); }
  BOOL InMtlEditor() override { return TRUE; }
  int Antialias() override { return 0; }
  int ProjType() override { return 1; }
  LightDesc* Light(int n) override { return parent ? parent->Light(n) : nullptr; }
  TimeValue CurTime() override { return time; }
  int NodeID() override;
  INode* Node() override { return node; }
  Object* GetEvalObject() override { return evalObject; }
  Point3 BarycentricCoords() override { return Point3(0, 0, 0); }
  int FaceNumber() override { return 0; }
  Point3 Normal() override { return normal; }
  void SetNormal(Point3 n) override { normal = n; }
  Point3 GNormal() override { return normal; }
  float Curve() override { return 0.0f; }
  Point3 V() override { return view; }
  void SetView(Point3 v) override { view = v; }
  Point3 ReflectVector() override { return Point3(0, 0, 1); }
  Point3 RefractVector(float) override { return Point3(0, 0, 1); }
  void SetIOR(float) override {}
  float GetIOR() override { return 1.0f; }
  Point3 CamPos() override { return Point3(0, 0, 0); }
  Point3 P() override { return toWorld ? toWorld->PointTransform(point) : point; }
  void DP(Point3&, Point3&) override {}
  Point3 DP() override { return Point3(0, 0, 0); }
  Point3 PObj() override { return toObject ? toObject->PointTransform(point) : point; }
  Point3 DPObj() override { return Point3(0, 0, 0); }
  Box3 ObjectBox() override { return Box3(Point3(0, 0, 0), Point3(1, 1, 1)); }
  // The point in the sampling box mapped onto [-1, 1] per axis.
  Point3 PObjRelBox() override;
  Point3 DPObjRelBox() override { return Point3(0, 0, 0); }
  void ScreenUV(Point2& uv, Point2& duv) override {
    uv = Point2(0, 0);
    duv = Point2(0, 0);
  }
  IPoint2 ScreenCoord() override { return IPoint2(0, 0); }
  Point2 SurfacePtScreen() override { return Point2(0, 0); }
  Point3 UVW(int) override { return uvw; }
  Point3 DUVW(int) override { return Point3(0, 0, 0); }
  void DPdUVW(Point3 dP[3], int) override { dP[0] = dP[1] = dP[2] = Point3(0, 0, 0); }
  int BumpBasisVectors(Point3[2], int, int) override { return 0; }
  BOOL IsSuperSampleOn() override { return FALSE; }
  BOOL IsTextureSuperSampleOn() override { return FALSE; }
  int GetNSuperSample() override { return 0; }
  float GetSampleSizeScale() override { return 1.0f; }
  float RayConeAngle() override { return 0.0f; }
  AColor EvalEnvironMap(Texmap*, Point3) override { return AColor(0.0f, 0.0f, 0.0f, 1.0f); }
  void GetBGColor(Color&, Color&, BOOL) override {}
  float CamNearRange() override { return 0.0f; }
  float CamFarRange() override { return 0.0f; }
  Point3 PointTo(const Point3& p, RefFrame f) override { return parent ? parent->PointTo(p, f) : p; }
  Point3 PointFrom(const Point3& p, RefFrame f) override { return parent ? parent->PointFrom(p, f) : p; }
  Point3 VectorTo(const Point3& p, RefFrame f) override { return parent ? parent->VectorTo(p, f) : p; }
  Point3 VectorFrom(const Point3& p, RefFrame f) override { return parent ? parent->VectorFrom(p, f) : p; }
  FILE* DebugFile() override { return nullptr; }
  BOOL GetCache(Texmap*, AColor&) override { return FALSE; }
  BOOL GetCache(Texmap*, float&) override { return FALSE; }
  BOOL GetCache(Texmap*, Point3&) override { return FALSE; }
  void PutCache(Texmap*, const AColor&) override {}
  void PutCache(Texmap*, const float) override {}
  void PutCache(Texmap*, const Point3&) override {}
  void TossCache(Texmap*) override {}
  INT_PTR Execute(int, ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return 0; }

  Point3 uvw{0, 0, 0};
  Point3 point{0, 0, 0};
  const Matrix3* toWorld = nullptr;
  const Matrix3* toObject = nullptr;
  Point3 boxMin{0, 0, 0}, boxMax{1, 1, 1};
  TimeValue time = 0;
  INode* node = nullptr;
  Object* evalObject = nullptr;
  ShadeContext* parent = nullptr;
  Point3 normal{0, 0, 1};
  Point3 view{0, 0, -1};
};

// The shader's texture evaluator through a sampler: the first point as the
// texture coordinate, the second as the sample point in grid space, the
// grid's transforms and its box (setTextureEvaluator takes it).
AColor sampleTexture(const TextureLookupContext& context);

}  // namespace KaloVolumeGridPlugin
