// The render-time shader of a grid's render component: the per-frame state
// the component's render steps fill, the grid's transforms at a time, and
// the hooks through which the marching reaches the component: progress,
// texture and velocity look-ups, the shading point in grid space and the
// render instance handed to the renderer.
#pragma once

#include <cstdint>
#include <vector>

#include "component.h"
#include "kalo/shadedata.h"
#include "krender/krenderobject.h"
#include "max/core/maths.h"
#include "volumebridge/kalobridge.h"

class INode;
class Texmap;
class IUtilsProgressWnd;
namespace KUtils {
class ProgressCallback;
}

namespace KaloVolumeGridPlugin {

// The plug-in's one progress window, made on first use over the host's
// main window; null while the host runs without a user interface.
IUtilsProgressWnd* getProgressWindow();
// Closes and forgets it (module unload).
void releaseProgressWindow();
// The window when it is there (none is made).
IUtilsProgressWnd* currentProgressWindow();

// Evaluates a texture map at two points for the shader's texture look-up
// (the renderer bridge's sampler shade context provides one); null leaves
// every set texture transparent black.
struct TextureLookupContext {
  Texmap* map;
  Point3 p0, p1;
  TimeValue time;
  const Matrix3* gridToWorld;
  const Matrix3* gridToObject;
  Point3 boxMin, boxMax;
};
using TextureEvaluator = AColor (*)(const TextureLookupContext& context);
void setTextureEvaluator(TextureEvaluator evaluator);

// A light the grid emits for a frame (filled by the emitted-light pass).
struct EmittedLight {
  Point3 position;
  Point3 colour;
  float radius = 0.0f;
};

// The render instance of a volumetric-mode grid: the renderer's instance
// that also knows its grid object. To host code it is an instance without
// faces: every face's normals along z, no vertices.
class GridRenderInstance : public KUtils::KRenderInstance {
 public:
  Point3 GetFaceNormal(int faceNum) override;
  Point3 GetFaceVertNormal(int faceNum, int vertNum) override;
  void GetFaceVertNormals(int faceNum, Point3 n[3]) override;
  Point3 GetCamVert(int vertNum) override;
  void GetObjVerts(int faceNum, Point3 p[3]) override;
  void GetCamVerts(int faceNum, Point3 p[3]) override;
  INT_PTR Execute(int cmd, ULONG_PTR arg1 = 0, ULONG_PTR arg2 = 0, ULONG_PTR arg3 = 0) override;
  // The grid's volume as a primitive of the scene, placed once: the volume
  // itself follows each frame's set-up.
  void compileGeometry(KUtils::KaloCore* core, KUtils::KaloScene& scene) override;
  void* gridObject = nullptr;
  CKaloBridge* volume = nullptr;
  // What the volume's hits hand their shading points (the shader's).
  KUtils::ShadeData* shadeData = nullptr;
};

// What a grid hit hands its shading points beside the hit: the render
// instance's identifier, and map coordinates of no surface (no derivatives,
// the identity basis, the normal along z).
class GridShadeData : public KUtils::ShadeData {
 public:
  // Not one of the renderer's kinds: nothing reads the grid's as particles
  // or face corners.
  static constexpr int kKind = 0x4F5A;
  explicit GridShadeData(const KUtils::KRenderInstance* instance) : instance(instance) {}
  int getShadeDataKind() const override { return kKind; }
  int getInstanceId(const KUtils::KaloContext& ctx) const override;
  // The second per-object query: 0.
  int getObjectQuery(const KUtils::KaloContext& ctx) const;
  void getUVWderivs(const KUtils::KaloContext& ctx, int channel, KUtils::Vector out[2]) const;
  void getUVWbases(const KUtils::KaloContext& ctx, int channel, KUtils::Vector out[3]) const;
  KUtils::Vector getUVWnormal(const KUtils::KaloContext& ctx, int channel) const;
  // Textures at a grid hit take the identity basis.
  bool answerUVWbases(const KUtils::KaloContext& ctx, int channel, KUtils::Vector out[3]) const override;
  const KUtils::KRenderInstance* instance;
};

// The grid as the renderer's host plug-in sees it in a host render: the
// render-begin and per-frame set-up of its component (frame loading, the
// volume shader, the emitted lights), and its volumetric instance in modes
// 1 to 3 (none in mode 0, where the atmospheric renders the grid).
class GridRenderObject : public KUtils::KRenderObject {
 public:
  explicit GridRenderObject(RendComponentMax* owner) : owner(owner) {}
  int init(const ObjectState& os, INode* node, KUtils::KaloCore* core) override;
  KUtils::KRenderInstance* newRenderInstance(INode* node, KUtils::KaloCore* core, int renderId) override;
  // The instance is the component's own: only taken off the list.
  void deleteRenderInstance(KUtils::KRenderInstance* inst) override;
  void renderBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore* core) override;
  void renderEnd(KUtils::KaloCore* core) override;
  RendComponentMax* owner;

 private:
  bool begun_ = false;
};

class RendComponentMax::Shader {
 public:
  explicit Shader(RendComponentMax* owner);
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  // Progress, through the plug-in's progress window (0 or null without one).
  int setProgressText(const char* text);
  // Total := total, current := done, refreshed; the window's cancel answer.
  int setProgress(int done, int total);
  int endProgress();
  // Reset with 0 and started; the window as a progress interface.
  KUtils::ProgressCallback* startProgress();

  // Texture k (0 "etxt", 1 "dtxt", 2 "ttxt", 3 "stex", 4..6 "displ0".."displ2",
  // 7 none) at two grid points; transparent black when it is not set.
  AColor lookupTexture(int k, const Point3& p0, const Point3& p1) const;
  // The loaded frame's velocity at a grid point (the cell's value on whole
  // cell coordinates, else trilinear), times the velocity factor and
  // "mbmult"; zero without a frame or its velocity channel.
  Point3 lookupVelocity(const Point3& p) const;
  // A hit point in grid space at the hit's motion-blur time (0 start, 1
  // end): through the start or end world-to-grid transform, then moved by
  // the surface offset against the transformed, normalised normal.
  Point3 shadingPointInGrid(const Point3& worldPoint, const Point3& worldNormal, float mbTime) const;

  // The grid transforms at t from the node and the frame (or the
  // component's own placement without a frame); start and end
  // world-to-grid become that one.
  void updateTransforms(TimeValue t);

  // The component's gizmo mesh tree for the render (its reference 0).
  MeshTree* gizmoTree = nullptr;
  struct GizmoTransform {
    float tm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float normal[2][9] = {};
  };
  GizmoTransform gizmoTransforms[2];
  float secondsPerFrame = 0.0f;
  Point3 nodePosition{0, 0, 0};
  void* renderSequence = nullptr;
  void* lightInstance = nullptr;
  std::vector<INode*> lightNodes;
  // The lights the grid's host-side lighting leaves out ("iemode" on and
  // the nodes of "ielist"), taken at each frame's set-up.
  bool lightExclusionOn = false;
  std::vector<INode*> excludedLights;
  bool excludesLight(INode* light) const;
  std::vector<EmittedLight> emitters;
  Texmap* textures[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  Matrix3 gridToWorld, gridToObject, worldToGrid, gridTransform;
  // World to grid at the shutter's opening and close.
  Matrix3 startWorldToGrid, endWorldToGrid;
  TimeValue preparedTime = TIME_NegInfinity;
  float mbMult = 1.0f;
  float velocityFactor = 1.0f;
  float surfaceOffset = 0.0f;
  // 1 / gamma of the scene's atmospheric at render begin.
  float inverseGamma = 1.0f;
  // The renderer core of the render (kept in the instance too).
  KUtils::KaloCore* core = nullptr;
  GridRenderInstance instance;
  GridShadeData shadeData{&instance};
  GridRenderObject renderObject;
  // The grid's volume shader: what the atmospheric marches and what its
  // light's emitted lights come from. Its hooks lead back to this shader
  // and its component.
  class Volume : public CKaloBridge {
   public:
    explicit Volume(Shader* s) : shader(s) {}
    // A solid grid's surface hit, shaded by the node's material through
    // the grid's render instance.
    void shadeSurface(KUtils::KaloContext& context) override;
    // Whether texture slot i is set.
    bool hasTexture(int i) override;
    // The component (which != 0) or the component's grid node.
    void* getOwner(int which) override;
    // The shader's own render instance, or the grid light's while the grid
    // renders through the atmospheric (nothing without one).
    void handOverInstance(KUtils::KaloContext& context) override;
    Shader* shader;
  };
  Volume volume{this};
  RendComponentMax* owner;
};

}  // namespace KaloVolumeGridPlugin
