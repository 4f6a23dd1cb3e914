/*
 * Wraps a host texture map as a renderer texture, so that a colour lookup is answered by the map
 * from the context's host shade context.
 */
#include "krender/environmentmap.h"

#include "kalo/context.h"
#include "kalo/interface.h"
#include "kplugin/pluginbase.h"
#include "max/shading/imtl.h"

namespace KUtils {

namespace {

struct HostMapTexture : PluginBase, TextureInterface {
  explicit HostMapTexture(Texmap* m) : map(m) {}
  PluginBase* getPlugin() override { return this; }
  AColor evalColor(const KaloContext& rc) override {
    const ::AColor c = map->EvalColor(const_cast<KaloContext&>(rc).getInterface().getShadeContext());
    return AColor(c.r, c.g, c.b, c.a);
  }
  Texmap* map;
};

}  // namespace

std::unique_ptr<TextureInterface> makeEnvironmentTexture(Texmap* map) {
  // A null map gives no texture, since evalColor uses map unchecked.
  if (!map) return nullptr;
  return std::make_unique<HostMapTexture>(map);
}

}  // namespace KUtils
