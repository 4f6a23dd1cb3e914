#pragma once
// The host's shading context: what a material or texture map asks about the
// point being shaded, and the output it fills. The operations are declared
// in the host's slot order; every one has a neutral default, so a renderer's
// context overrides what it knows.
#include <cstdio>

#include "max/core/animatable.h"
#include "max/core/constants.h"
#include "max/core/maths.h"

class LightDesc;
class INode;
class Object;
class Texmap;
class RenderGlobalContext;
class IRenderElement;

class KMAX_API ShadeOutput {
 public:
  ULONG flags = 0;
  Color c;  // shaded colour
  Color t;  // transparency
  float ior = 1.0f;
  int gbufId = 0;
  void Reset(int n = -1) {
    (void)n;
    flags = 0;
    c.Black();
    t.Black();
    ior = 1.0f;
    gbufId = 0;
  }
};

class KMAX_API ShadeContext : public InterfaceServer {
 public:
  ShadeContext() = default;
  ShadeContext(const ShadeContext&) = default;  // every public field and out
  ShadeContext& operator=(const ShadeContext&) = default;
  ~ShadeContext() override;                                        // 0
  BaseInterface* GetInterface(Interface_ID id) override;           // 1
  virtual Class_ID ClassID() { return Class_ID(0, 0); }            // 2
  virtual BOOL InMtlEditor() { return FALSE; }                     // 3
  virtual int Antialias() { return 0; }                            // 4
  virtual int ProjType() { return 0; }                             // 5
  virtual LightDesc* Light(int) { return nullptr; }                // 6
  virtual TimeValue CurTime() { return curTime_; }                 // 7
  virtual int NodeID();                                            // 8
  virtual INode* Node() { return node_; }                          // 9
  virtual Object* GetEvalObject() { return nullptr; }              // 10
  virtual Point3 BarycentricCoords() { return Point3(0, 0, 0); }   // 11
  virtual int FaceNumber() { return 0; }                           // 12
  virtual Point3 Normal() { return Point3(0, 0, 0); }              // 13
  virtual void SetNormal(Point3) {}                                // 14
  virtual Point3 OrigNormal() { return Normal(); }                 // 15
  virtual Point3 GNormal() { return Point3(0, 0, 0); }             // 16
  virtual float Curve() { return 0.0f; }                           // 17
  virtual Point3 V() { return Point3(0, 0, 0); }                   // 18
  virtual void SetView(Point3) {}                                  // 19
  virtual Point3 OrigView() { return V(); }                        // 20
  virtual Point3 ReflectVector() { return Point3(0, 0, 0); }       // 21
  virtual Point3 RefractVector(float) { return Point3(0, 0, 0); }  // 22
  virtual void SetIOR(float) {}                                    // 23
  virtual float GetIOR() { return 1.0f; }                          // 24
  virtual Point3 CamPos() { return Point3(0, 0, 0); }              // 25
  virtual Point3 P() { return Point3(0, 0, 0); }                   // 26
  virtual void DP(Point3&, Point3&) {}                             // 27
  virtual Point3 DP() { return Point3(0, 0, 0); }                  // 28
  virtual Point3 PObj() { return Point3(0, 0, 0); }                // 29
  virtual Point3 DPObj() { return Point3(0, 0, 0); }               // 30
  virtual Box3 ObjectBox() { return Box3(); }                      // 31
  virtual Point3 PObjRelBox() { return Point3(0, 0, 0); }          // 32
  virtual Point3 DPObjRelBox() { return Point3(0, 0, 0); }         // 33
  virtual void ScreenUV(Point2& uv, Point2& duv) {
    uv = Point2();
    duv = Point2();
  }                                                          // 34
  virtual IPoint2 ScreenCoord() { return IPoint2(0, 0); }    // 35
  virtual Point2 SurfacePtScreen() { return Point2(0, 0); }  // 36
  virtual Point3 UVW(int channel = 0) {
    (void)channel;
    return Point3(0, 0, 0);
  }  // 37
  virtual Point3 DUVW(int channel = 0) {
    (void)channel;
    return Point3(0, 0, 0);
  }                                                     // 38
  virtual void DPdUVW(Point3 dP[3], int channel = 0) {  // 39
    (void)channel;
    dP[0] = dP[1] = dP[2] = Point3(0, 0, 0);
  }
  virtual int BumpBasisVectors(Point3 dP[2], int axis, int channel = 0) {  // 40
    (void)dP;
    (void)axis;
    (void)channel;
    return 0;
  }
  virtual BOOL IsSuperSampleOn() { return FALSE; }         // 41
  virtual BOOL IsTextureSuperSampleOn() { return FALSE; }  // 42
  virtual int GetNSuperSample() { return 0; }              // 43
  virtual float GetSampleSizeScale() { return 1.0f; }      // 44
  virtual Point3 UVWNormal(int channel = 0) {
    (void)channel;
    return Point3(0, 0, 1);
  }                                                                                          // 45
  virtual float RayDiam() { return DP().Length(); }                                          // 46
  virtual float RayConeAngle() { return 0.0f; }                                              // 47
  virtual AColor EvalEnvironMap(Texmap*, Point3) { return AColor(0.0f, 0.0f, 0.0f, 0.0f); }  // 48
  virtual void GetBGColor(Color& bgcol, Color& transp, BOOL fogBG = TRUE) {                  // 49
    (void)fogBG;
    bgcol.Black();
    transp.Black();
  }
  virtual float CamNearRange() { return 0.0f; }                                            // 50
  virtual float CamFarRange() { return 0.0f; }                                             // 51
  virtual Point3 PointTo(const Point3& p, RefFrame ito);                                   // 52
  virtual Point3 PointFrom(const Point3& p, RefFrame ifrom);                               // 53
  virtual Point3 VectorTo(const Point3& p, RefFrame ito);                                  // 54
  virtual Point3 VectorFrom(const Point3& p, RefFrame ifrom);                              // 55
  virtual Point3 VectorToNoScale(const Point3& p, RefFrame ito);                           // 56
  virtual Point3 VectorFromNoScale(const Point3& p, RefFrame ifrom);                       // 57
  virtual void SetGBufferID(int gbid) { out.gbufId = gbid; }                               // 58
  virtual FILE* DebugFile() { return nullptr; }                                            // 59
  virtual AColor EvalGlobalEnvironMap(Point3) { return AColor(0.0f, 0.0f, 0.0f, 0.0f); }   // 60
  virtual BOOL GetCache(Texmap*, AColor&) { return FALSE; }                                // 61
  virtual BOOL GetCache(Texmap*, float&) { return FALSE; }                                 // 62
  virtual BOOL GetCache(Texmap*, Point3&) { return FALSE; }                                // 63
  virtual void PutCache(Texmap*, const AColor&) {}                                         // 64
  virtual void PutCache(Texmap*, const float) {}                                           // 65
  virtual void PutCache(Texmap*, const Point3&) {}                                         // 66
  virtual void TossCache(Texmap*) {}                                                       // 67
  virtual INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) { return 0; }  // 68
  virtual int NRenderElements();                                                           // 69
  virtual IRenderElement* GetRenderElement(int n);                                         // 70
  virtual Color DiffuseIllum();                                                            // 71

  // Public fields, copied by the copy constructor.
  ULONG mode = SCMODE_NORMAL;
  int doMaps = TRUE;
  int filterMaps = TRUE;
  int shadow = FALSE;
  int backFace = FALSE;
  int mtlNum = 0;
  Color ambientLight;
  int nLights = 0;
  int rayLevel = 0;
  int xshadeID = 0;
  LightDesc* atmosSkipLight = nullptr;
  RenderGlobalContext* globContext = nullptr;
  ShadeOutput out;

  // The output cleared, its G-buffer id the node's object channel. (Inline:
  // a renderer clears it at every hit it sets up.)
  void ResetOutput(int n = -1) {
    out.Reset(n);
    if (node_) takeNodeGBufferId();
  }

  // What the base answers from, for a context that knows no better: the
  // node being shaded (its render id, object channel and object transform
  // at the context's time) and where camera space, the space of points
  // and normals, sits in the world. Copied with the context.
  void SetNode(INode* node);
  void SetCurTime(TimeValue t) { curTime_ = t; }
  void SetCamToWorld(const Matrix3& camToWorld) { camToWorld_ = camToWorld; }
  const Matrix3& GetCamToWorld() const { return camToWorld_; }

 private:
  // Camera space to `frame` (the identity for camera space and unknown frames).
  Matrix3 cameraTo(RefFrame frame);
  // The output's G-buffer id from the node's object channel.
  void takeNodeGBufferId();
  INode* node_ = nullptr;
  TimeValue curTime_ = 0;
  Matrix3 camToWorld_;
};

// The renderer core's shading context reports this class id.
constexpr Class_ID KALO_SHADECONTEXT_CLASS_ID(0x777f469e, 0x4b0675f2);
