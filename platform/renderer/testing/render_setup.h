// What a renderer test sets up around a scene: a core reporting to a quiet
// log, the host plug-in's session that gives every material its render and
// frame calls, and the scene itself.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kalo/core.h"
#include "kalo/lights.h"
#include "kalo/regionchannelcallback.h"
#include "kalo/scene.h"
#include "krender/log.h"
#include "krender/session.h"
#include "test_materials.h"

class Atmospheric;
class Mtl;

namespace KUtils {
class KaloHostAtmosphere;
namespace testing {

struct RenderSetup {
  // Before the core: its image uses them until it goes.
  std::vector<std::unique_ptr<RegionChannelCallback>> channels;
  KaloCore core;
  KaloLog log;
  KaloRenderSession session{core};
  KaloScene scene;

  explicit RenderSetup(int pixelSubdivs = 1);

  // The shading of an object with this render part and/or host material;
  // the material takes part in the render.
  Shadeable* shadeable(KRenderMtl* m, Mtl* host = nullptr, int gbufferId = 0);
  int addSphere(double x, double y, double z, double r, KRenderMtl* m, Mtl* host = nullptr, int gbufferId = 0);
  int addMesh(KaloMeshDesc mesh, KRenderMtl* m, Mtl* host = nullptr, int gbufferId = 0);
  // A 100 x 100 floor at z = 0 in m (under host node `node` when given),
  // GI off, and a width x width camera of a 0.2 degree field looking at the
  // floor's centre from (0, -1, 1), so that every pixel sees about the same
  // point. Answers the floor's mesh index.
  int addFloorView(KRenderMtl* m, int width, void* node = nullptr);
  // A render channel of this alias in the image (before rendering).
  void addChannel(int alias, int type = kChannelTypeColor);
  // Renders a frame and reads its colour and alpha back; empty when the
  // frame failed.
  std::vector<float> render(int width, int height);
  // Renders a size x size frame after fx's per-frame update, with fx
  // applied through `atmosphere` when one is given (the same scene without
  // it otherwise), and reads its colour and alpha back; empty when the
  // frame failed.
  std::vector<float> renderWithAtmosphere(Atmospheric& fx, KaloHostAtmosphere* atmosphere, int size);
  // A channel of the last image as RGBA floats; empty without one.
  std::vector<float> channel(int alias);
  // Renders a width x height frame and runs f on the camera hit of pixel
  // (x, y) on `mtl`, when its BSDF is asked for. True when the frame
  // rendered and f ran.
  bool renderAtCameraHit(TestLambertMtl& mtl, int x, int y, int width, int height,
                         const std::function<void(KaloContext&)>& f);
};

// A blue ball resting on a pale ground, lit from above and to one side: a
// scene with enough variety (shadow, curvature, an edge against the ground)
// that two renders differ wherever their pixels do. Adds itself to f.
struct BallOnGround {
  TestLambertMtl ground, ball;
  KaloPointLight light;
  explicit BallOnGround(RenderSetup& f);
};

}  // namespace testing
}  // namespace KUtils
