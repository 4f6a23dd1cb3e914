#pragma once
// The host's renderer plug-in interface: a renderer is opened on a scene
// with a view, renders frames at times into the host's bitmap (or its own
// frame buffer), and is closed.
#include "max/core/maths.h"
#include "max/core/reference.h"

class Bitmap;
class INode;
class RendProgressCallback;
class Texmap;

constexpr int PROJ_PERSPECTIVE = 0;
constexpr int PROJ_PARALLEL = 1;

// A view to render from when there is no camera node: world to view
// (camera looks down -z with y up), projection, field of view.
class KMAX_API ViewParams : public MaxHeapOperators {
 public:
  Matrix3 prevAffineTM;
  Matrix3 affineTM;
  int projType = PROJ_PERSPECTIVE;
  float hither = 0.001f, yon = 1e30f;
  float distance = 1.0f;
  float zoom = 1.0f;       // parallel views: the field is 2 * distance * zoom wide
  float fov = 0.7853982f;  // horizontal, radians
  float nearRange = 0.0f, farRange = 1e30f;
};

// Render types of RendParams::rendType.
constexpr int RENDTYPE_NORMAL = 0;
constexpr int RENDTYPE_REGION = 1;

// What stays the same over a render.
class KMAX_API RendParams : public MaxHeapOperators {
 public:
  int rendType = RENDTYPE_NORMAL;
  int width = 640, height = 480;
  float devAspect = 1.0f;
  BOOL inMtlEdit = FALSE;   // a material-editor render (RenderBegin flag 1)
  BOOL rendHidden = FALSE;  // render hidden nodes too
  BOOL useDisplacement = TRUE;
  TimeValue frameDur = 160;  // ticks of one frame
  Texmap* envMap = nullptr;  // what rays that leave the scene see (none: the background colour)
};

// What a frame adds.
class KMAX_API FrameRendParams : public MaxHeapOperators {
 public:
  float frameDuration = 1.0f;  // in frames
  int regxmin = 0, regxmax = 0, regymin = 0, regymax = 0;
  Color ambient{0.0f, 0.0f, 0.0f};
  Color background{0.0f, 0.0f, 0.0f};
};

class KMAX_API Renderer : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  // Prepares a render of the scene under `scene` seen from `vnode` (a camera
  // node) or, without one, from `viewPar`. 1 on success.
  virtual int Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd,
                   void* defaultLights = nullptr, int numDefLights = 0, RendProgressCallback* prog = nullptr) = 0;
  // Renders the frame at time t. 1 on success, 0 on failure or abort.
  virtual int Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd, RendProgressCallback* prog = nullptr,
                     ViewParams* viewPar = nullptr) = 0;
  virtual void Close(HWND hwnd, RendProgressCallback* prog = nullptr) = 0;
};
