// A displaced triangle rendered through the renderer's scene, its ray
// server traced beside an ordinary mesh.
#include <gtest/gtest.h>

#include <vector>

#include "displacement/displacedtriangle.h"
#include "displacementfixture.h"
#include "kalo/camera.h"
#include "kalo/interface.h"
#include "kalo/rayserver.h"
#include "kalo/render.h"
#include "kalo/scene.h"
#include "kalo/shade.h"
#include "render_setup.h"

using namespace KUtils;
using KUtils::testing::ConstantSampler;
using KUtils::testing::MeshOwner;
using KUtils::testing::RenderSetup;

namespace {

struct Flat : Shadeable {
  KUtils::Color color{1, 1, 1};
  explicit Flat(KUtils::Color c) : color(c) {}
  // Ignores lights and normals, so a pixel's colour tells directly which surface the ray reached.
  void shade(KaloInterface& ctx) override {
    ctx.result.setOpaqueBlack();
    ctx.result.color = color;
  }
};

}  // namespace

TEST(DisplacedScene, TheDisplacedFaceRisesAboveAMeshBetweenItAndItsBase) {
  RenderSetup f(2);
  ConstantSampler s;  // 0.5 up
  // The legs are 4 units long, which gives 32 steps along each.
  s.levelPerUnit = 8.0f;
  MeshOwner mesh;
  const Vector p[3] = {{-2, -2, 0}, {2, -2, 0}, {-2, 2, 0}}, n[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  StaticDisplacedTriangle tri;
  tri.setup(&s, p, n, &mesh, 0, 0, 0, 0);
  KaloRayServer server;
  // This only registers the triangle; its pieces are made when a ray asks for them.
  server.addPrimitive(0, &tri, &mesh, 0);

  // Red: the displaced face. Green: a square at z = 0.25 over the whole
  // view, which hides the face unless the face is really displaced.
  Flat red(KUtils::Color(1, 0, 0)), green(KUtils::Color(0, 1, 0));
  KaloObjectDesc d;
  d.shadeable = &red;
  // The ray server enters the scene as a single primitive, so everything it holds is shaded red.
  ASSERT_GE(f.scene.addPrimitive(server.scenePrimitive(), d), 0);
  KaloMeshDesc square;
  square.positions = {-4, -4, 0.25f, 4, -4, 0.25f, 4, 4, 0.25f, -4, 4, 0.25f};
  square.faces = {0, 1, 2, 0, 2, 3};
  square.shadeable = &green;
  ASSERT_GE(f.scene.addMesh(square), 0);

  KaloOrthoCamera cam;
  cam.setFrame(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0));
  // The view is 8 units wide, exactly the width of the square, so green fills whatever red does
  // not cover.
  cam.fieldWidth = 8.0f;
  f.core.getSequenceData()->camera = &cam;
  std::vector<float> img = f.render(64, 64);
  ASSERT_FALSE(img.empty());
  double redArea = 0, greenArea = 0;
  // There are four floats per pixel, red first and green second. Summing values instead of
  // counting pixels lets a partly covered edge pixel count by its share.
  for (std::size_t i = 0; i < img.size(); i += 4) {
    redArea += img[i];
    greenArea += img[i + 1];
  }
  const double pixel = (8.0 / 64) * (8.0 / 64);
  // The face has area 4 * 4 / 2 = 8, and moving it straight up does not change its outline in an
  // orthographic view. The tolerance of 0.3 is about 19 pixels of 1/64 each.
  EXPECT_NEAR(redArea * pixel, 8.0, 0.3);
  EXPECT_NEAR(greenArea * pixel, 64.0 - 8.0, 0.3);
  // Memory is held now, which shows that rendering expanded the face.
  EXPECT_GT(server.bytesHeld(), 0);
  server.collapseAll(0);
  EXPECT_EQ(server.bytesHeld(), 0);
}
