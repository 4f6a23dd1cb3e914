// The scene-wide atmospheric of the volume grids: the grids registered for
// a render, the volume shaders that render a frame through it, its block
// "Atmos PB" held by an embedded reference maker, its rollout, and the
// shading of every ray segment the renderer hands it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kutils/locks.h"
#include "max/core/reference.h"
#include "max/params/iparamb2.h"
#include "max/render/atmospheric.h"
#include "max/render/sfxparamdlg.h"
#include "max/shading/shadecontext.h"
#include "volumebridge/kalobridge.h"

class VolumeShader;

namespace KaloVolumeGridPlugin {

class RendComponentMax;

constexpr BlockID kAtmosBlockId = 0x1234;
enum AtmosParam : ParamID {
  kAtmosExportAsGrid = 0,
  kAtmosProbRend = 1,
  kAtmosGammaMult = 2,
  kAtmosProbSamples = 3,
  kAtmosProbSamplesGi = 4,
};
constexpr Class_ID kAtmosShadeContextId(0x53fa5f08, 0x242a3f91);
// The rollout's dialog template.
constexpr int kAtmosDialogTemplate = 1286;
ParamBlockDesc2* atmosBlockDesc();

// Whether the host's current renderer is Kalo (or its wrapper).
bool isKaloCurrentRenderer();
// The operating system's id of the calling thread.
std::uint64_t currentThreadId();

class GridAtmos : public Atmospheric {
 public:
  // Owns the one parameter block; edits of the block reach no dependents
  // of the atmospheric.
  class AtmosReferenceHolder : public ReferenceMaker {
   public:
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? block : nullptr; }
    void SetReference(int i, RefTargetHandle t) override {
      if (i == 0) block = static_cast<IParamBlock2*>(t);
    }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
      return REF_SUCCEED;
    }
    void GetClassName(MSTR& s) override { s = u"ReferenceMaker"; }
    IParamBlock2* block = nullptr;
  };

  class TorvinAtmosParamDlg : public SFXParamDlg {
   public:
    TorvinAtmosParamDlg(GridAtmos* atmos, IRendParams* ip);
    ~TorvinAtmosParamDlg() override;
    Class_ID ClassID() override;
    void SetThing(ReferenceTarget* m) override;
    ReferenceTarget* GetThing() override { return atmos; }
    void SetTime(TimeValue) override {}
    void DeleteThis() override;
    INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) override { return 0; }
    void InvalidateUI() override {}

    GridAtmos* atmos;
    IRendParams* ip;
    IParamMap2* map = nullptr;
  };

  // The shade context the illuminator hands the host lights: the point
  // being lit in camera space and the normal given to each light.
  class LightContext : public ShadeContext {
   public:
    Class_ID ClassID() override { return kAtmosShadeContextId; }
    Point3 P() override { return point; }
    Point3 Normal() override { return normal; }
    void SetNormal(Point3 n) override { normal = n; }
    Point3 V() override { return parent ? parent->V() : Point3(0, 0, 0); }
    Point3 PointTo(const Point3& p, RefFrame f) override { return parent ? parent->PointTo(p, f) : p; }
    Point3 PointFrom(const Point3& p, RefFrame f) override { return parent ? parent->PointFrom(p, f) : p; }
    Point3 VectorTo(const Point3& p, RefFrame f) override { return parent ? parent->VectorTo(p, f) : p; }
    Point3 VectorFrom(const Point3& p, RefFrame f) override { return parent ? parent->VectorFrom(p, f) : p; }
    ShadeContext* parent = nullptr;
    Point3 point{0, 0, 0};
    Point3 normal{0, 0, 1};
    INode* gridNode = nullptr;
    RendComponentMax* component = nullptr;
  };

  // The illuminator of one Shade call. With the renderer's own context it
  // is the bridge's; with any other it lights from the host lights of the
  // calling shade context.
  class IlluminatorMax : public IlluminatorKalo {
   public:
    IlluminatorMax(ShadeContext& sc, const Point3& p0, const Point3& p1);
    KUtils::Color illuminate(const KUtils::Vector& position, const KUtils::Color& albedo,
                             KUtils::Vector* lightDirection) override;
    void setShader(VolumeShader* shader, int fireOpacityMode) override;
    // The renderer's footprint with its context; the host ray's
    // differentials (rayDifferentials) without.
    void pixelFootprint(KUtils::Vector& dPdx, KUtils::Vector& dPdy, KUtils::Vector& dDdx,
                        KUtils::Vector& dDdy) override;
    // The host ray's differentials: no change of the origin, and the
    // direction's change along the camera's x and y by the ray cone's
    // angle, worked out from the shade context once per illuminator.
    void rayDifferentials(KUtils::Vector& dPdx, KUtils::Vector& dPdy, KUtils::Vector& dDdx, KUtils::Vector& dDdy);
    // The renderer's camera with its context; without one the host render's
    // view (its camera-to-world, hither, projection, width, field of view
    // and zoom); nothing without a view.
    void cameraView(CameraView& view) override;

    ShadeContext& sc;
    LightContext lightContext;
    Point3 segmentEnd, segmentStart;
    bool nested = false;
    bool primary = false;
    bool shadowRay = false;
    int threadIndex = 0;
    GridAtmos* atmos = nullptr;
    int differentialsValid = 0;
    KUtils::Vector differentials[4];
  };

  GridAtmos();
  ~GridAtmos() override;
  Class_ID ClassID() override;
  void GetClassName(MSTR& s) override { s = u"KaloVolumeGrid Atmosphere"; }
  MSTR GetName() override { return name; }
  int NumParamBlocks() override { return holder.NumRefs(); }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(BlockID id) override { return GetParamBlock(int(id) - int(kAtmosBlockId)); }
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void Update(TimeValue t, Interval& valid) override;
  SFXParamDlg* CreateParamDialog(IRendParams* ip) override;
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans,
             BOOL isBG = FALSE) override;
  int NumRefs() override { return 0; }
  RefTargetHandle GetReference(int) override { return nullptr; }
  void SetReference(int, RefTargetHandle) override {}
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

  // Appends once.
  void registerComponent(RendComponentMax* c);
  void unregisterComponent(RendComponentMax* c);
  void reserve(int n) { components.reserve(size_t(n)); }
  // A new frame: no shader renders through the atmospheric until the
  // frame's set-up adds it, and the host threads are numbered again.
  void beginFrame();
  // The volume shader of `c` renders this frame through the atmospheric
  // (added once).
  void addShader(RendComponentMax* c);
  // "prob_rend": the segments are shaded by sampling ("prob_samples").
  bool probabilisticShading();
  // The number of the calling thread among those that shaded through a
  // host context (0, 1, 2 ... in the order of their first call); its
  // state is made under the lock, so the number always has one.
  int hostThreadIndex(std::uint32_t** seed = nullptr);
  int hostThreadCount();

  AtmosReferenceHolder holder;
  std::vector<RendComponentMax*> components;
  std::vector<VolumeShader*> shaders;
  std::vector<RendComponentMax*> shaderOwners;
  // The gamma stored at render begin (its inverse when above 0.001): the
  // power the shaders' colour is raised to.
  float gamma = 1.0f;
  int rebuilds = 0;
  int updates = 0;

 private:
  struct HostThread {
    std::uint32_t seed = 7;
  };
  KUtils::CriticalSection threadLock;
  std::unordered_map<std::uint64_t, int> threadIndex;
  std::vector<std::unique_ptr<HostThread>> hostThreads;
};

}  // namespace KaloVolumeGridPlugin
