/*
 * Builds small scenes, renders them and reads the last image back as floats. Every object added
 * here gets its shading through shadeable, which registers the material with the session first. A
 * plain render leaves the whole run to the session, while the atmosphere path drives begin, frame
 * and end itself.
 */
#include "render_setup.h"

#include "kalo/channels/datachannel.h"
#include "kalo/flags.h"
#include "krender/hostatmosphere.h"
#include "max/render/atmospheric.h"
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

int RenderSetup::addFloorView(KRenderMtl* m, int width, void* node) {
  KaloMeshDesc floor = makeQuad(Vector(-50, -50, 0), Vector(100, 0, 0), Vector(0, 100, 0));
  floor.node = node;
  const int id = addMesh(floor, m);
  core.getSettings().giOn = 0;
  // The view line from (0, -1, 1) along (0, 1, -1) meets the floor at the origin, its centre,
  // after about 1.41 units. 0.2 degrees is about 0.0035 radians, so the image spans only some
  // 0.005 units across.
  scene.camera.setup(Vector(0, -1, 1), Vector(0, 1, -1), Vector(0, 0, 1), 0.2f * 3.14159265f / 180.0f, width, width);
  return id;
}

void RenderSetup::addChannel(int alias, int type) {
  // The vector holds pointers, so its growth does not move a callback whose address the core
  // already has.
  channels.push_back(std::make_unique<DataChannelCallback>("channel", alias, type));
  core.addRenderChannel(channels.back().get());
}

std::vector<float> RenderSetup::channel(int alias) { return channelRGBA(core, alias); }

std::vector<float> RenderSetup::render(int width, int height) {
  if (session.render(scene, width, height) != 1) return {};
  return imageRGBA(core);
}

std::vector<float> RenderSetup::renderWithAtmosphere(Atmospheric& fx, KaloHostAtmosphere* atmosphere, int size) {
  if (session.begin(scene, 0) != 1) return {};
  KaloFrameData data;
  data.width = data.height = size;
  Interval valid = FOREVER;
  fx.Update(0, valid);
  if (atmosphere) data.atmospheres.push_back(atmosphere);
  // The result is kept rather than returned at once, so that a session that has begun is also
  // ended when the frame fails.
  const int ok = session.frame(scene, data);
  session.end();
  if (ok != 1) return {};
  return imageRGBA(core);
}

BallOnGround::BallOnGround(RenderSetup& f) {
  ground.color = Color(0.7f, 0.7f, 0.6f);
  ball.color = Color(0.3f, 0.5f, 0.9f);
  f.addMesh(makeQuad(Vector(-10, -10, 0), Vector(20, 0, 0), Vector(0, 20, 0)), &ground);
  f.addSphere(0, 0, 1, 1.0, &ball);
  light.position = Vector(3, -3, 6);
  light.intensity = 30.0f;
  f.scene.addLight(&light);
}

bool RenderSetup::renderAtCameraHit(TestLambertMtl& mtl, int x, int y, int width, int height,
                                    const std::function<void(KaloContext&)>& f) {
  bool done = false;
  mtl.onGetBSDF = [&](KaloContext& ctx) {
    // Only the first matching camera hit runs f; later samples of the same pixel fall through.
    if (done || ctx.rayFlags != rayflags::kCamera || ctx.pixelX != x || ctx.pixelY != y) return;
    done = true;
    f(ctx);
  };
  const bool rendered = session.render(scene, width, height) == 1;
  // The hook refers to locals of this call, so it must be gone before they are.
  mtl.onGetBSDF = nullptr;
  return rendered && done;
}

}  // namespace testing
}  // namespace KUtils
