// The render side of the material-file material: each render creates the
// renderer plug-in MtlKLmat, hands it the resolved file and the material
// name and forwards the renderer's BSDF requests to it.
#include "kalo/core.h"
#include "klmatmtl.h"
#include "krender/log.h"
#include "pluginparams.h"

namespace KaloKLmat {

namespace {

template <class Part>
Part* partOf(PluginBase* plugin, InterfaceID id) {
  return plugin ? static_cast<Part*>(plugin->getInterface(id)) : nullptr;
}

}  // namespace

void TolmatMaterial::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  // The first material of a render lends the core its manager.
  if (core && !core->getInterface(KUtils::kIdPluginRenderer))
    core->attachInterface(static_cast<KUtils::KaloPluginRendererInterface*>(this), 0);
  RendererLibraries& libs = RendererLibraries::process();
  DefaultPluginManager* manager = libs.getManager();
  renderPlugin = manager ? manager->newPluginByName("MtlKLmat", nullptr, 0) : nullptr;
  if (!renderPlugin) {
    // Without the renderer's material library the material renders as
    // nothing: the render's log says why and what to set.
    if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback())
      log->message(
          0, 9998, "%s  --  the material file cannot be rendered: %s", GetFullName().ToUTF8().c_str(),
          libs.problem().empty() ? "the renderer's material plug-in MtlKLmat is not loaded" : libs.problem().c_str());
    return;
  }
  auto* loader = partOf<KUtils::KLmatLoaderInterface>(renderPlugin, KUtils::kIdKLmatLoader);
  if (!loader) return;
  loader->setup(0);
  Interval valid = FOREVER;
  Update(t, valid);
  auto* fileParam = new KUtils::DefStringParam("filename", fileNameUtf8.ptr(), false);
  libs.keepParameter(fileParam);
  auto* nameParam = new KUtils::DefStringParam("mtlname", materialNameUtf8.ptr(), false);
  libs.keepParameter(nameParam);
  auto* render = partOf<KUtils::PluginRenderPart>(renderPlugin, KUtils::kIdPluginRender);
  if (render) {
    render->setParameter(fileParam);
    render->setParameter(nameParam);
  }
  loader->renderBegin(core);
  if (render) render->renderBegin(core);
  subPlugins = loader->getPlugins();
  if (subPlugins)
    for (int i = 0; i < subPlugins->count; i++)
      if (auto* sub = partOf<KUtils::PluginRenderPart>(subPlugins->items[i], KUtils::kIdPluginRender))
        sub->renderBegin(core);
}

void TolmatMaterial::renderEnd(KUtils::KaloCore* core) {
  if (!renderPlugin) return;
  if (core && core->getInterface(KUtils::kIdPluginRenderer))
    core->detachInterface(static_cast<KUtils::KaloPluginRendererInterface*>(this));
  if (auto* render = partOf<KUtils::PluginRenderPart>(renderPlugin, KUtils::kIdPluginRender)) render->renderEnd(core);
  if (auto* loader = partOf<KUtils::KLmatLoaderInterface>(renderPlugin, KUtils::kIdKLmatLoader))
    loader->renderEnd(core);
  if (DefaultPluginManager* manager = RendererLibraries::process().getManager()) manager->deletePlugin(renderPlugin);
  renderPlugin = nullptr;
  subPlugins = nullptr;
}

void TolmatMaterial::frameBegin(TimeValue, KUtils::KaloCore* core) {
  if (!renderPlugin) return;
  if (auto* render = partOf<KUtils::PluginRenderPart>(renderPlugin, KUtils::kIdPluginRender)) render->frameBegin(core);
  if (subPlugins)
    for (int i = 0; i < subPlugins->count; i++)
      if (auto* sub = partOf<KUtils::PluginRenderPart>(subPlugins->items[i], KUtils::kIdPluginRender))
        sub->frameBegin(core);
}

void TolmatMaterial::frameEnd(KUtils::KaloCore* core) {
  if (!renderPlugin) return;
  if (auto* render = partOf<KUtils::PluginRenderPart>(renderPlugin, KUtils::kIdPluginRender)) render->frameEnd(core);
  if (subPlugins)
    for (int i = 0; i < subPlugins->count; i++)
      if (auto* sub = partOf<KUtils::PluginRenderPart>(subPlugins->items[i], KUtils::kIdPluginRender))
        sub->frameEnd(core);
}

KUtils::BSDFSampler* TolmatMaterial::getBSDF(KUtils::KaloContext& ctx, int flags) {
  auto* part = partOf<KUtils::PluginBSDFPart>(renderPlugin, KUtils::kIdPluginBSDF);
  return part ? part->newBSDF(ctx, flags) : nullptr;
}

void TolmatMaterial::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  if (auto* part = partOf<KUtils::PluginBSDFPart>(renderPlugin, KUtils::kIdPluginBSDF)) part->deleteBSDF(ctx, bsdf);
}

}  // namespace KaloKLmat
