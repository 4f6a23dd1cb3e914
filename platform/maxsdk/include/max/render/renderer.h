#pragma once
// The host's renderer plug-in interface: a renderer is opened on a scene
// with a view, renders frames at times into the host's bitmap (or its own
// frame buffer), and is closed.
#include <string>
#include <vector>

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
// Render to texture of the selected nodes that have baking on
// (max/render/bake.h): the frame is each element's image.
constexpr int RENDTYPE_BAKE_SEL = 7;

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

// What a renderer tells the host's progress bar while a frame renders: the
// title of the step it is in and how far it is. Progress answers
// RENDPROG_ABORT when the user stopped the render.
constexpr int RENDPROG_CONTINUE = 1;
constexpr int RENDPROG_ABORT = 0;
class KMAX_API RendProgressCallback {
 public:
  virtual ~RendProgressCallback() = default;
  virtual void SetTitle(const MCHAR* title) = 0;
  virtual int Progress(int done, int total) = 0;
};

// A frame's figures, as a renderer that keeps them reports them.
struct RenderStatistics {
  double seconds = 0.0;
  unsigned long long cameraSamples = 0;  // camera rays shaded
  unsigned long long rays = 0;           // every ray traced, shadow rays included
  unsigned long long shadowRays = 0;
  unsigned long long giRays = 0;
  int threads = 0;
  int samplesPerPixel = 0;
};

// What became of the files a renderer was told to write for the last frame.
struct RenderFilesReport {
  std::vector<std::string> written;  // in place, whole
  std::vector<std::string> errors;   // why one could not be written
  long long badValues = 0;           // colour values below 0 or no number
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

  // What a host without a render window asks of a renderer that writes its
  // own image files; a renderer without them keeps the answers below.
  //
  // A render element by the renderer's own name, or one of the scene that
  // answers the renderer's element interface: true when it joins the renders.
  virtual bool AddRenderElement(const std::string& /*builtInName*/) { return false; }
  virtual bool AddRenderElement(ReferenceTarget* /*element*/) { return false; }
  // The files (UTF-8 paths) each later frame goes to, every render element
  // also in a file of its own beside each when withElements.
  virtual void SetOutputFiles(const std::vector<std::string>& /*files*/, bool /*withElements*/) {}
  virtual RenderFilesReport GetFilesReport() { return {}; }
  virtual RenderStatistics GetStatistics() { return {}; }
  // The renderer's messages from now until EndMessages (the whole of a
  // render and the notifications around it): those at echoLevel or more
  // severe go to standard error, -1 keeps them quiet.
  virtual void BeginMessages(int /*echoLevel*/) {}
  virtual void EndMessages() {}
  // The errors the renderer's messages held since the first BeginMessages
  // (a shader refused or stopped, a file that could not be read, a
  // material refused): each distinct text once, in the order they came.
  virtual std::vector<std::string> GetLoggedErrors() { return {}; }
  // False when the node holds no light of this renderer; else true, with
  // why the renderer cannot light with it at time t (empty: it can).
  virtual bool CheckLight(INode* /*node*/, TimeValue /*t*/, std::string& /*problem*/) { return false; }
};
