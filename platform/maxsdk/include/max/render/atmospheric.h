#pragma once
// Atmospheric effects of the scene: the renderer asks each active one what
// it does to every ray segment it traces (Shade). An atmospheric may be
// bounded by gizmo nodes, kept by the effect and edited through the gizmo
// protocol below.
#include "max/core/maths.h"
#include "max/core/reference.h"

class Bitmap;
class INode;
class Renderer;
class RenderInstance;
class ShadeContext;
class ViewParams;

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

class SFXParamDlg;
class IRendParams;

class KMAX_API Atmospheric : public SpecialFX {
 public:
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  // The effect's settings in the environment dialog (the host deletes it
  // with DeleteThis); none by default.
  virtual SFXParamDlg* CreateParamDialog(IRendParams*) { return nullptr; }
  // The segment p0 -> p1 (internal space of sc) seen through the effect:
  // color receives the light the effect adds, trans what it lets through.
  // isBG: the ray left the scene.
  virtual void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
                     BOOL isBG = FALSE) = 0;
};

// What the host's render hands a render effect with the finished image:
// the renderer and the image's size and time. A renderer may hand a
// context of its own that derives from this one.
class KMAX_API RenderGlobalContext {
 public:
  virtual ~RenderGlobalContext() = default;
  Renderer* renderer = nullptr;
  int devWidth = 0, devHeight = 0;
  TimeValue time = 0;
  // The camera of the render: camera space to world and back.
  Matrix3 camToWorld, worldToCam;
  // The view the render is seen through (projection, field of view,
  // hither, zoom); null when the renderer gives none.
  virtual ViewParams* GetViewParams() { return nullptr; }
  // The render's instances, one per node that renders (none by default);
  // null past the end.
  virtual int NumRenderInstances() { return 0; }
  virtual RenderInstance* GetRenderInstance(UINT i) {
    (void)i;
    return nullptr;
  }
};

// The host's progress bar and cancel button while an effect runs.
class KMAX_API CheckAbortCallback {
 public:
  virtual ~CheckAbortCallback() = default;
  // TRUE when the user asked to stop.
  virtual BOOL Check() = 0;
  // Reports done of total; TRUE when the user asked to stop.
  virtual BOOL Progress(int done, int total) = 0;
  virtual void SetTitle(const MCHAR* title) = 0;
};

// A render effect (the host's Rendering > Effects list): applied to the
// finished image after a render, in the list's order; plug-ins also read its
// settings.
class SFXParamDlg;
class IRendParams;

class KMAX_API Effect : public SpecialFX {
 public:
  SClass_ID SuperClassID() override { return RENDER_EFFECT_CLASS_ID; }
  // The effect's settings in the render-effects dialog (the host deletes
  // it); none by default.
  virtual SFXParamDlg* CreateParamDialog(IRendParams*) { return nullptr; }
  // Changes bm, the rendered image at time t; gc and cb may be null.
  virtual void Apply(TimeValue t, Bitmap* bm, RenderGlobalContext* gc, CheckAbortCallback* cb) {
    (void)t;
    (void)bm;
    (void)gc;
    (void)cb;
  }
};

// The effect base of newer hosts: says which bitmaps it can work on.
class KMAX_API Effect8 : public Effect {
 public:
  virtual bool SupportsBitmap(Bitmap&) { return true; }
};
