// One render as the renderer's host plug-in drives it: the materials'
// render begin and end, per frame the host Update, frame begin and end
// around the core's frame, with the shading of every object going through
// its material's render part (KRenderMtl::shade).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kalo/bsdfinterface.h"
#include "kalo/pathscene.h"
#include "kalo/shade.h"
#include "krender/api.h"
#include "krender/globalcontext.h"
#include "max/core/maths.h"
#include "max/core/maxtypes.h"

class Mtl;

namespace KUtils {

class KaloCore;
class KaloRenderGlobalContext;
class KaloScene;
struct KaloFrameData;
class KRenderMtl;

// What shades an object: its material's render part, or its host material
// through evalStdMaterial. An object without a material renders as the
// host's renderers show such nodes: a diffuse surface of its wire colour.
class KRENDER_API MtlShadeable : public Shadeable {
 public:
  MtlShadeable(KRenderMtl* renderMtl, Mtl* hostMtl, int gbufferId, const ::Color& wire = ::Color(0.5f, 0.5f, 0.5f))
      : renderMtl(renderMtl), hostMtl(hostMtl), gbufferId(gbufferId), wireColor(wire) {}
  // The path-material face names its owner: no copies.
  MtlShadeable(const MtlShadeable&) = delete;
  MtlShadeable& operator=(const MtlShadeable&) = delete;
  void shade(KaloInterface& ctx) override;
  // Without a material the surface stops every shadow ray.
  int isOpaqueForShadows() override { return !renderMtl && !hostMtl; }
  // ids::kPathMaterial: the material's own description when its render
  // part gives one, else a diffuse surface of the host material's diffuse
  // colour, or of the wire colour without a material. ids::kBSDFInterface:
  // the render part's BSDFs (none without one).
  PluginInterface* getInterface(InterfaceID id) override;

  KRenderMtl* renderMtl;
  Mtl* hostMtl;
  int gbufferId;
  ::Color wireColor;

 private:
  class PathFace final : public PathMaterialInterface {
   public:
    explicit PathFace(MtlShadeable& s) : owner(s) {}
    PluginBase* getPlugin() override { return nullptr; }
    int describe(KaloPathMaterial& out) override;

   private:
    MtlShadeable& owner;
  };
  PathFace pathFace{*this};
  // ids::kBSDFInterface: the render part's BSDF of a hit, for engines that
  // sample the material themselves (only with a render part).
  class BSDFFace final : public BSDFInterface {
   public:
    explicit BSDFFace(MtlShadeable& s) : owner(s) {}
    PluginBase* getPlugin() override { return nullptr; }
    BSDFSampler* getBSDF(KaloContext& ctx, int flags) override;
    void releaseBSDF(KaloContext& ctx, BSDFSampler* bsdf) override;

   private:
    MtlShadeable& owner;
  };
  BSDFFace bsdfFace{*this};
};

class KRENDER_API KaloRenderSession : public KaloRenderObjectSource {
 public:
  explicit KaloRenderSession(KaloCore& core);
  ~KaloRenderSession();
  KaloRenderSession(const KaloRenderSession&) = delete;
  KaloRenderSession& operator=(const KaloRenderSession&) = delete;

  // A material of the scene: its render part gets the begin and end calls
  // once per render and frame; its host material (when given) gets Update
  // at every frame, after renderBegin. Each material is added once.
  void addMaterial(KRenderMtl* renderMtl, Mtl* hostMtl = nullptr);
  // The shadeable of objects with this material (owned by the session);
  // the wire colour counts only for objects without a material.
  Shadeable* shadeableFor(KRenderMtl* renderMtl, Mtl* hostMtl, int gbufferId,
                          const ::Color& wireColor = ::Color(0.5f, 0.5f, 0.5f));

  // Renders frames [0, frames) at times t0, t0 + step, ...; 1 when every
  // frame rendered. The image of the last frame is the core's.
  int render(KaloScene& scene, int width, int height, int frames = 1, TimeValue t0 = 0, TimeValue step = 160);

  // The same in steps, for the render driver: begin (render begin of the
  // materials and the core, the render's global context installed), one
  // frame per call (the host Update, frame begin and end around the core's
  // frame), end. begin answers 0 (and has undone what it began) when a
  // material failed; frame answers 0 when the frame failed.
  int begin(KaloScene& scene, TimeValue t0);
  int frame(KaloScene& scene, KaloFrameData& frame);
  void end();
  // The global context of the render in progress (between begin and end).
  KaloRenderGlobalContext& globalContext();
  // The render objects the render's global context hands out: the
  // session's own (below) unless the driver gives its own source.
  void setObjectSource(KaloRenderObjectSource* source) { objectSource = source; }
  // A render object made for the object alone (shared 0), or the object's
  // own render-object part (shared 1).
  KRenderObject* renderObjectFor(const ObjectState& os, INode* node, int& shared) override;
  int registerRenderInstance(KRenderInstance* inst, INode* parentNode) override;

  KaloCore& getCore() { return core; }

 private:
  KaloCore& core;
  struct Entry {
    KRenderMtl* renderMtl;
    Mtl* hostMtl;
  };
  std::vector<Entry> materials;
  std::vector<std::unique_ptr<MtlShadeable>> shadeables;
  struct Running;
  std::unique_ptr<Running> running;
  KaloRenderObjectSource* objectSource = nullptr;
  // Registration and render objects may be asked from several workers.
  std::mutex sourceLock;
};

}  // namespace KUtils
