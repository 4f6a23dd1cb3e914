// The light pipeline: host light nodes, their descriptors and the core
// lights that light through them.
#include <cmath>

#include "kalo/brdf.h"
#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/factory.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "kalo/settings.h"
#include "kalo/units.h"
#include "krender/kalolight.h"
#include "krender/krenderlight.h"
#include "kutils/progress.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/shading/lightdesc.h"

namespace KUtils {

KRenderLight::~KRenderLight() = default;
void KRenderLight::emitParticle(KaloContext&, float) {}
int KRenderLight::query0() { return 0; }
void KRenderLight::getDensities(KaloContext&, float& lightDensity, float& areaDensity) {
  lightDensity = areaDensity = kDeltaDensity;
}
void KRenderLight::getAreaDensity(KaloContext&, int, float& density) { density = kDeltaDensity; }
LightSampler* KRenderLight::newLightSampler(KaloContext&) { return nullptr; }
void KRenderLight::releaseLightSampler(KaloContext&, LightSampler*) {}
void KRenderLight::addRenderChannel(int) {}
int KRenderLight::queryInt() { return 0; }
int KRenderLight::getRenderChannelsCount() { return 0; }
int KRenderLight::getRenderChannel(int) { return -1; }

void KRenderLightWithChannels::addRenderChannel(int id) {
  // The index is the id's low ten bits, the kind the bits above.
  if (id < 0) return;
  channels.push_back(id);
}

int KRenderLightWithChannels::getRenderChannel(int i) {
  return i >= 0 && i < int(channels.size()) ? channels[std::size_t(i)] : -1;
}

void KRenderLightWithChannels::writeRenderChannels(KaloContext& ctx, const Color& c, int kind) const {
  if (!ctx.channels) return;
  for (int id : channels)
    if ((id >> 10) == kind) ctx.channels->addByIndex(id & 1023, c);
}

namespace {
Point3 toPoint3(const Vector& v) { return Point3(v.x, v.y, v.z); }
Vector toVector(const Point3& p) { return Vector(p.x, p.y, p.z); }

// Whether the light lights the node the context hit.
bool lights(ObjLightDesc& desc, const KaloContext& rc) {
  ExclList* ex = desc.GetExclList();
  return !ex || !rc.node || ex->Affects(static_cast<INode*>(rc.node), NT_AFFECT_ILLUM);
}

// While it lives, the context carries the light: shadow rays spawned from
// it pass the nodes the light keeps from casting shadows.
struct CarryLight {
  CarryLight(KaloContext& rc, LightDesc* d) : ctx(rc.getInterface()), before(ctx.getLightDesc()) {
    ctx.setLightDesc(d);
  }
  ~CarryLight() { ctx.setLightDesc(before); }
  KaloInterface& ctx;
  LightDesc* before;
};

// A host light lit through its descriptor's render light.
class RenderLightBridge : public PluginBase, public LightInterface {
 public:
  RenderLightBridge(ObjLightDesc* d, KRenderLight* l) : desc(d), light(l) {}
  PluginBase* getPlugin() override { return this; }
  Color illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) override {
    if (!lights(*desc, rc)) return Color(0.0f);
    // The shadow rays the light spawns from the point carry it.
    CarryLight carry(rc, desc);
    return light->getIllumination(rc, brdf, nullptr, 1.0f);
  }
  LightSampler* newLightSampler(KaloContext& rc) override { return light->newLightSampler(rc); }
  void releaseLightSampler(KaloContext& rc, LightSampler* s) override { light->releaseLightSampler(rc, s); }
  void addRenderChannel(int id) override { light->addRenderChannel(id); }
  int getRenderChannelsCount() override { return light->getRenderChannelsCount(); }
  int getRenderChannel(int i) override { return light->getRenderChannel(i); }

 private:
  ObjLightDesc* desc;
  KRenderLight* light;
};

// A host light lit through its host Illuminate: a delta light of the
// colour the host shades with (a diffuse surface of albedo a reflects
// a * colour * cos), one shadow ray towards it when the state casts
// shadows.
class HostIlluminateLight : public PluginBase, public LightInterface {
 public:
  explicit HostIlluminateLight(ObjLightDesc* d) : desc(d) {}
  PluginBase* getPlugin() override { return this; }
  Color illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample*, int) override {
    Color white(1.0f);
    Color lm = brdf.getLightMult(white);
    if (lm.r + lm.g + lm.b < 1e-6f || !lights(*desc, rc)) return Color(0.0f);
    CarryLight carry(rc, desc);
    ShadeContext& sc = rc.getInterface().getShadeContext();
    Point3 n = toPoint3(rc.getFacingNormal());
    ::Color c;
    Point3 dir;
    float dotNL = 0.0f, diffCoef = 0.0f;
    if (!desc->Illuminate(sc, n, c, dir, dotNL, diffCoef)) return Color(0.0f);
    const Vector d = toVector(dir);
    Color unshadowed(c.r, c.g, c.b);
    Color lit = unshadowed;
    const LightState& ls = desc->ls;
    if (ls.shadow && rc.getSettings().globalShadows && !(rc.shadeFlags & shadeflags::kNoShadows)) {
      double dist = 1e18;
      if (ls.type != DIRECT_LGT) dist = double((toVector(desc->LightPosition()) - rc.getHitPoint()).length());
      KaloContext* s = rc.newSpawnContext(raykind::kShadow, white, rayflags::kShadow, d);
      s->rayDir = d;
      s->tmin = 0.0;
      s->tmax = dist;
      lit = unshadowed * s->getInterface().traceShadow();
      s->releaseContext();
    }
    int flags = (desc->affectDiffuse ? kEvalDiffuse : 0) | (desc->affectSpecular ? kEvalSpecular : 0);
    Color r = flags ? brdf.eval(rc, d, lit, unshadowed, kDeltaDensity, flags) : Color(0.0f);
    brdf.multiplyLight(1.0f);
    return r;
  }
  void addRenderChannel(int id) override { channelIds.push_back(id); }
  int getRenderChannelsCount() override { return int(channelIds.size()); }
  int getRenderChannel(int i) override {
    return i >= 0 && i < int(channelIds.size()) ? channelIds[std::size_t(i)] : -1;
  }

 private:
  ObjLightDesc* desc;
  std::vector<int> channelIds;
};

// A core light of the renderer's own light whose node has an
// include/exclude list: lit through its illumination, which the list gates
// and whose shadow rays carry the light. It hands out no sampler of its
// own, so that no path lights a node the list leaves out.
class MadeLightBridge : public PluginBase, public LightInterface {
 public:
  MadeLightBridge(ObjLightDesc* d, LightInterface* l) : desc(d), light(l) {}
  PluginBase* getPlugin() override { return this; }
  Color illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample* sample, int flags) override {
    if (!lights(*desc, rc)) return Color(0.0f);
    CarryLight carry(rc, desc);
    return light->illuminate(rc, brdf, sample, flags);
  }
  void addRenderChannel(int id) override { light->addRenderChannel(id); }
  int getRenderChannelsCount() override { return light->getRenderChannelsCount(); }
  int getRenderChannel(int i) override { return light->getRenderChannel(i); }

 private:
  ObjLightDesc* desc;
  LightInterface* light;
};

struct DescDeleter {
  void operator()(ObjLightDesc* d) const {
    if (d) d->DeleteThis();
  }
};
}  // namespace

struct KaloLightPipeline::Entry {
  INode* node = nullptr;
  std::unique_ptr<ObjLightDesc, DescDeleter> desc;
  std::unique_ptr<LightInterface> light;
  bool on = false;
  // The renderer's own light: the core light the factory made, its
  // surface's object in the scene, and the light the frame gets (the core
  // light itself, or its bridge when the node's list leaves nodes out).
  KaloLightObject* own = nullptr;
  KaloMadeLight made;
  KaloParamList madeFrom;  // the parameters `made` was made of
  int surfaceIndex = -1;
  LightInterface* lit = nullptr;
};

namespace {
void logLeftOut(KaloCore& core, INode* node, const std::string& why) {
  if (ProgressCallback* log = core.getProgressCallback())
    log->error("Light \"%s\" left out: %s", MSTR(node->GetName()).ToUTF8().c_str(), why.c_str());
}
}  // namespace

bool KaloLightPipeline::makeOwn(Entry& e, const KaloParamList& params, KaloCore& core) {
  // What the light put in the scene goes before the light itself.
  if (e.surfaceIndex >= 0 && scene) scene->removeObject(e.surfaceIndex);
  e.surfaceIndex = -1;
  e.lit = nullptr;
  e.light.reset();
  std::string why;
  e.made = KaloLightFactory::create(e.own->kind(), params, why);
  e.madeFrom = params;
  if (!e.made.owner) {
    logLeftOut(core, e.node, why);
    return false;
  }
  // Rays meet an area light's surface from the light's making on.
  if (e.made.surface && scene) e.surfaceIndex = e.made.surface->addToScene(*scene);
  const ExclList& list = e.own->exclList;
  if (e.made.light && (list.Count() > 0 || list.TestFlag(NT_INCLUDE))) {
    e.light = std::make_unique<MadeLightBridge>(e.desc.get(), e.made.light);
    e.lit = e.light.get();
  } else {
    e.lit = e.made.light;
  }
  return true;
}

KaloLightPipeline::KaloLightPipeline() = default;
KaloLightPipeline::~KaloLightPipeline() = default;

void KaloLightPipeline::renderBegin(const std::vector<INode*>& lightNodes, KaloCore& core) {
  renderBeginAt(lightNodes, core, 0);
}

void KaloLightPipeline::renderBeginAt(const std::vector<INode*>& lightNodes, KaloCore& core, TimeValue t) {
  removeSurfaces();
  entries.clear();
  for (INode* node : lightNodes) {
    if (!node) continue;
    Object* obj = node->GetObjectRef();
    auto* light = obj ? dynamic_cast<LightObject*>(obj->FindBaseObject()) : nullptr;
    if (!light) continue;
    ObjLightDesc* d = light->CreateLightDesc(node, FALSE);
    if (!d) continue;
    auto e = std::make_unique<Entry>();
    e->node = node;
    e->desc.reset(d);
    if (auto* own = dynamic_cast<KaloLightObject*>(light)) {
      e->own = own;
      if (makeOwn(*e, own->factoryParams(node, t), core)) entries.push_back(std::move(e));
      continue;
    }
    if (auto* rl = dynamic_cast<KRenderLight*>(d->GetInterface(KRENDER_LIGHT_INTERFACE_ID)))
      e->light = std::make_unique<RenderLightBridge>(d, rl);
    else
      e->light = std::make_unique<HostIlluminateLight>(d);
    entries.push_back(std::move(e));
  }
}

void KaloLightPipeline::frameBegin(TimeValue t, KaloFrameData& frame, KaloCore& core) {
  // The renderer's own lights first, in the nodes' order, as lights given
  // to the renderer come before the scene's host lights; one whose node or
  // block has changed since it was made is made again for this frame.
  for (auto& e : entries) {
    if (!e->own) continue;
    // Over an open shutter the light goes as its node goes.
    const KaloParamList now = frame.shutterClose > frame.shutterOpen
                                  ? e->own->factoryParams(e->node, t, TimeValue(std::floor(frame.shutterOpen)),
                                                          TimeValue(std::floor(frame.shutterClose)))
                                  : e->own->factoryParams(e->node, t);
    if (now.values != e->madeFrom.values) makeOwn(*e, now, core);
    if (!e->made.owner) continue;
    e->on = e->own->GetUseLight() != FALSE;
    if (!e->on) continue;
    if (e->lit) frame.lights.push_back(e->lit);
    if (e->made.environment) frame.environment.push_back(e->made.environment);
  }
  RendContext rc;
  for (auto& e : entries) {
    if (e->own) continue;
    e->on = e->desc->Update(t, rc, nullptr, TRUE, TRUE) != 0;
    // The core shades in world space: camera space of the descriptors is
    // the world.
    e->desc->UpdateViewDepParams(Matrix3());
    if (e->on && e->desc->ls.on) frame.lights.push_back(e->light.get());
  }
}

void KaloLightPipeline::removeSurfaces() {
  for (auto& e : entries)
    if (e->surfaceIndex >= 0 && scene) scene->removeObject(e->surfaceIndex);
  for (auto& e : entries) e->surfaceIndex = -1;
}

void KaloLightPipeline::renderEnd(KaloCore&) {
  removeSurfaces();
  entries.clear();
}

INode* KaloLightPipeline::nodeOf(const LightInterface* light) const {
  if (!light) return nullptr;
  for (auto& e : entries)
    if (e->lit == light || e->light.get() == light) return e->node;
  return nullptr;
}

int KaloLightPipeline::numLights() const {
  int n = 0;
  for (auto& e : entries) n += e->own ? e->own->GetUseLight() && e->lit != nullptr : e->on && e->desc->ls.on;
  return n;
}

LightInterface* KaloLightPipeline::getLight(int i) const {
  for (auto& e : entries)
    if (e->own && e->own->GetUseLight() && e->lit && i-- == 0) return e->lit;
  for (auto& e : entries)
    if (!e->own && e->on && e->desc->ls.on && i-- == 0) return e->light.get();
  return nullptr;
}

}  // namespace KUtils
