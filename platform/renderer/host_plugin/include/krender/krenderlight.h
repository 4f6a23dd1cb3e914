// Lights as the renderer's host plug-in sees them: the render-light
// interface a light's descriptor answers (GetInterface of
// KRENDER_LIGHT_INTERFACE_ID), its variant that keeps the light-select
// channels the core hands it, and the light pipeline that turns the host's
// light nodes into the frame's lights.
#pragma once

#include <memory>
#include <vector>

#include "kalo/lights.h"
#include "krender/api.h"
#include "krender/renderer.h"
#include "kutils/color.h"
#include "max/core/animatable.h"

namespace KUtils {

class BRDFSampler;
class KaloContext;
class LightSampler;

constexpr Interface_ID KRENDER_LIGHT_INTERFACE_ID(0x0000ffff, 0x12122005);

// The render-side face of a host light, reached through its light
// descriptor. Operations in their slot order.
class KRENDER_API KRenderLight : public BaseInterface {
 public:
  ~KRenderLight() override;
  Interface_ID GetID() override { return KRENDER_LIGHT_INTERFACE_ID; }
  // The light reaching the shading point through the BRDF (its shadow
  // rays, eval and multiplyLight), scaled by lightScale.
  virtual Color getIllumination(KaloContext& ctx, BRDFSampler& brdf, void* ptr, float lightScale) = 0;
  virtual void emitParticle(KaloContext& ctx, float power);
  virtual int query0();  // 0
  // The densities with which the light samples the direction of the ray
  // in ctx (which met the light): per solid angle in the core's units and
  // per area; delta lights answer 1e18.
  virtual void getDensities(KaloContext& ctx, float& lightDensity, float& areaDensity);
  virtual void getAreaDensity(KaloContext& ctx, int unused, float& density);
  virtual LightSampler* newLightSampler(KaloContext& ctx);  // null
  virtual void releaseLightSampler(KaloContext& ctx, LightSampler* s);
  virtual void addRenderChannel(int id);
  virtual int queryInt();  // 0; lights of other kinds answer their own
  virtual int getRenderChannelsCount();
  virtual int getRenderChannel(int i);
};

// A render light that keeps the light-select channels it is handed, as
// kind << 10 | index (index below 1024), and writes its light into them.
class KRENDER_API KRenderLightWithChannels : public KRenderLight {
 public:
  // Negative ids are refused.
  void addRenderChannel(int id) override;
  int getRenderChannelsCount() override { return int(channels.size()); }
  int getRenderChannel(int i) override;
  // Adds `c` into every kept channel of `kind` in the context's fragment.
  void writeRenderChannels(KaloContext& ctx, const Color& c, int kind) const;

 private:
  std::vector<int> channels;
};

struct KaloParamList;

// The light pipeline of the host's light nodes: a descriptor per node
// (CreateLightDesc) made when the render begins, updated on the main thread
// at every frame's time (ObjLightDesc::Update) and lit through its render
// light when it answers one, else through its host Illuminate (the host's
// own lights: point, spot and directional states). A light leaves out the
// nodes its exclusion list excludes. The renderer's own lights (KaloLight)
// are made by the light factory when the render begins (and again for a
// frame at which their node or block differs), their area surfaces put in
// the scene until the render ends, and light every frame ahead of the host
// lights, in the nodes' order.
class KRENDER_API KaloLightPipeline : public KRenderLightPipeline {
 public:
  KaloLightPipeline();
  ~KaloLightPipeline() override;
  // The scene that area lights' surfaces go in (none: they are not seen).
  void setScene(KaloScene* s) { scene = s; }
  void renderBegin(const std::vector<INode*>& lightNodes, KaloCore& core) override;
  // renderBegin with the renderer's own lights placed at time t.
  void renderBeginAt(const std::vector<INode*>& lightNodes, KaloCore& core, TimeValue t);
  void frameBegin(TimeValue t, KaloFrameData& frame, KaloCore& core) override;
  void renderEnd(KaloCore& core) override;
  // The core lights of the last frame, one per light node that lights.
  int numLights() const;
  LightInterface* getLight(int i) const;
  INode* nodeOf(const LightInterface* light) const override;

  struct Entry;

 private:
  void removeSurfaces();
  // Makes an entry's own light (again) of these parameters; false, with
  // the light left out and the reason logged, when the factory refuses.
  bool makeOwn(Entry& e, const KaloParamList& params, KaloCore& core);
  std::vector<std::unique_ptr<Entry>> entries;
  KaloScene* scene = nullptr;
};

}  // namespace KUtils
