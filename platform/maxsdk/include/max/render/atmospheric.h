#pragma once
// Atmospheric effects of the scene: the renderer asks each active one what
// it does to every ray segment it traces (Shade). An atmospheric may be
// bounded by gizmo nodes, kept by the effect and edited through the gizmo
// protocol below.
#include "max/core/maths.h"
#include "max/core/reference.h"

class INode;
class ShadeContext;

class KMAX_API SpecialFX : public ReferenceTarget {
 public:
  // The name the host lists the object by when merging effects and
  // render elements from another scene.
  MSTR name;
  virtual MSTR GetName() { return MSTR(); }
  virtual BOOL Active(TimeValue) { return !disabled_; }
  void SetActive(bool on) { disabled_ = !on; }
  // Called once before the render's first frame and after its last one.
  virtual int RenderBegin(TimeValue, ULONG = 0) { return 0; }
  virtual int RenderEnd(TimeValue) { return 0; }
  // Called before each frame: the effect brings its render data to t and
  // narrows valid to the time it stays the same.
  virtual void Update(TimeValue, Interval&) {}
  // Gizmo protocol.
  virtual int NumGizmos() { return 0; }
  virtual INode* GetGizmo(int) { return nullptr; }
  virtual void DeleteGizmo(int) {}
  virtual void AppendGizmo(INode*) {}
  virtual BOOL OKGizmo(INode*) { return FALSE; }
  virtual void EditGizmo(INode*) {}
  virtual void InsertGizmo(int, INode*) {}

 private:
  bool disabled_ = false;
};

class KMAX_API Atmospheric : public SpecialFX {
 public:
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  // The segment p0 -> p1 (internal space of sc) seen through the effect:
  // color receives the light the effect adds, trans what it lets through.
  // isBG: the ray left the scene.
  virtual void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
                     BOOL isBG = FALSE) = 0;
};

// A render effect (the host's Rendering > Effects list): applied to the
// finished image; plug-ins also read its settings.
class KMAX_API Effect : public SpecialFX {
 public:
  SClass_ID SuperClassID() override { return RENDER_EFFECT_CLASS_ID; }
};
