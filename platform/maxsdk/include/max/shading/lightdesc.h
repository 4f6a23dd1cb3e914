#pragma once
// Lights as a renderer sees them: a light descriptor per light node and
// render, updated at each frame from the light's state, that illuminates a
// shading point (ShadeContext::Light(n) answers them). Points and
// directions are in camera space, the shading context's.
#include "max/core/animatable.h"
#include "max/core/maths.h"
#include "max/scene/light.h"

class ExclList;
class INode;
class RenderGlobalContext;
class ShadeContext;

// What a renderer tells its lights while it updates them.
class KMAX_API RendContext {
 public:
  virtual ~RendContext() = default;
  // Progress of a long update; 0 asks the light to stop.
  virtual int Progress(int, int) const { return 1; }
  // The scene's global light level, which scales every light.
  virtual Color GlobalLightLevel() const { return Color(1.0f, 1.0f, 1.0f); }
};

class KMAX_API LightDesc : public InterfaceServer {
 public:
  BOOL affectDiffuse = TRUE;
  BOOL affectSpecular = TRUE;
  BOOL ambientOnly = FALSE;
  DWORD extra = 0;

  // The light arriving at the shading point: `color` and `dir` (unit,
  // towards the light), dot_nl = N·dir and the diffuse coefficient. FALSE
  // when no light arrives there.
  virtual BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                          float& diffuseCoef);
  virtual Point3 LightPosition() { return Point3(0.0f, 0.0f, 0.0f); }
  virtual Color LightColor() { return Color(0.0f, 0.0f, 0.0f); }
  virtual void DeleteThis() { delete this; }
  virtual INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) { return 0; }
};

// The descriptor of a light node: its state at the frame's time and the
// light's frame in the world and in camera space.
class KMAX_API ObjLightDesc : public LightDesc {
 public:
  explicit ObjLightDesc(INode* n);
  ~ObjLightDesc() override;

  LightState ls;
  INode* inode = nullptr;
  BOOL uniformScale = TRUE;
  Point3 lightPos;  // camera space
  Matrix3 lightToWorld, worldToLight;
  Matrix3 lightToCam, camToLight;
  int renderNumber = 0;

  // The node's exclusion list (its light object's), or null.
  virtual ExclList* GetExclList();
  // Evaluates the light's state at t (EvalLightState of the node's light
  // object) and its transform; the affect flags follow the state. 1 on
  // success, 0 when the node shows no light.
  virtual int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                     BOOL shadowGeomChanged);
  // The camera of the render: the light's place and frame in camera space.
  virtual int UpdateViewDepParams(const Matrix3& worldToCam);
  virtual void UpdateGlobalLightLevel(Color) {}
  // The light of the state (IlluminateFromState at the context's point);
  // diffuseCoef is dot_nl.
  BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& dot_nl,
                  float& diffuseCoef) override;
  Point3 LightPosition() override { return lightPos; }
  Color LightColor() override { return ls.color * ls.intens; }
};

// What a light's state gives at a point in camera space, whatever light
// holds the state: the point, spot and directional lights of the host with
// their cone, attenuation and decay. `dir` is towards the light; FALSE when
// no light arrives. Lights whose descriptors have nothing of their own
// illuminate through this.
KMAX_API BOOL IlluminateFromState(const ObjLightDesc& desc, const Point3& p, const Point3& normal, Color& color,
                                  Point3& dir, float& dot_nl);
