#include "render_setup.h"

#include "kalo/channels/datachannel.h"
#include "scene_builder.h"

namespace KUtils {
namespace testing {

RenderSetup::RenderSetup(int pixelSubdivs) {
  log.setEchoLevel(-1);
  core.setProgressCallback(&log);
  core.getSettings().pixelSubdivs = pixelSubdivs;
}

Shadeable* RenderSetup::shadeable(KRenderMtl* m, Mtl* host, int gbufferId) {
  session.addMaterial(m, host);
  return session.shadeableFor(m, host, gbufferId);
}

int RenderSetup::addSphere(double x, double y, double z, double r, KRenderMtl* m, Mtl* host, int gbufferId) {
  KaloObjectDesc d;
  d.shadeable = shadeable(m, host, gbufferId);
  const double c[3] = {x, y, z};
  return scene.addSphere(c, r, d);
}

int RenderSetup::addMesh(KaloMeshDesc mesh, KRenderMtl* m, Mtl* host, int gbufferId) {
  mesh.shadeable = shadeable(m, host, gbufferId);
  return scene.addMesh(mesh);
}

void RenderSetup::addChannel(int alias, int type) {
  channels.push_back(std::make_unique<DataChannelCallback>("channel", alias, type));
  core.addRenderChannel(channels.back().get());
}

std::vector<float> RenderSetup::channel(int alias) { return channelRGBA(core, alias); }

std::vector<float> RenderSetup::render(int width, int height) {
  if (session.render(scene, width, height) != 1) return {};
  return imageRGBA(core);
}

}  // namespace testing
}  // namespace KUtils
