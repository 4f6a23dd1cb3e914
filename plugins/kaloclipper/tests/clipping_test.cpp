// The clipping shader in a render of the renderer core: what a plane
// clipper removes, where it caps, with whose material and material ID, and
// how shadow rays pass the cut side.
// kalo-test: threads
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "clippershader.h"
#include "kalo/flags.h"
#include "kalo/tritree.h"
#include "planeinstance.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KaloClipperPlugin {
namespace {
using namespace KUtils;
using namespace KUtils::testing;

// The plane's id is given both to the plane instance and to the shader's planeRenderId, so the two
// must stay equal. The ids differ from each other so that an exclusion by render id picks out a
// single object.
constexpr int kPlaneId = 9, kSphereId = 3, kBoxId = 4, kGroundId = 5, kRoofId = 6;
constexpr int kSize = 24;

// The default of -1 matches none of the ids above, so nothing is excluded until a test sets one.
struct ExcludeOne final : ExclNodeCallback {
  int id = -1;
  int isExcluded(int renderId) const override { return renderId == id; }
};

// A plane clipper at the origin (normal +z) over a scene seen from the
// side and a little above.
struct ClipScene {
  // Declared first and so destroyed last: the core and scene outlive the materials, plane and
  // shader declared after it.
  RenderSetup f{1};
  TestLambertMtl cap, object;
  InfinitePlaneInstance plane{nullptr, nullptr, nullptr, kPlaneId};
  ClipperShader shader;
  // Atomic because the material callbacks count from several render threads at once. idOnPlane
  // keeps whichever hit wrote last, and render() does not reset it.
  std::atomic<int> objectAbove{0}, capHits{0}, objectOnPlane{0}, idOnPlane{-1};
  ClipScene() {
    cap.color = KUtils::Color(0.1f, 0.9f, 0.1f);
    object.color = KUtils::Color(0.9f, 0.1f, 0.1f);
    cap.onGetBSDF = [this](KaloContext& rc) {
      if (!(rc.rayFlags & rayflags::kShadow)) capHits++;
    };
    // Hits above the plane need z over 1e-3, so rounding at the plane itself is not taken for an
    // uncut surface. The band for hits on the plane is narrower, 1e-4 to either side; a hit at z =
    // 0.0005 counts as neither.
    object.onGetBSDF = [this](KaloContext& rc) {
      if (rc.rayFlags & rayflags::kShadow) return;
      if (rc.hitPoint[2] > 1e-3) objectAbove++;
      if (std::fabs(rc.hitPoint[2]) < 1e-4) {
        objectOnPlane++;
        idOnPlane = rc.mtlId;
      }
    };
    plane.KRenderInstance::shadeable = f.shadeable(&cap);
    plane.clipperGeometry = 1;
    plane.setPlaneTransform(Matrix3());
    plane.compileGeometry(&f.core, f.scene);
    f.core.getSettings().giOn = 0;
    // The second vector is a direction: from (0, -6, 3) along (0, 6, -3) the view passes through
    // the origin, looking down on the plane, so both the cap and whatever stands above it are in
    // sight.
    f.scene.camera.setup(Vector(0, -6, 3), Vector(0, 6, -3), Vector(0, 0, 1), 0.6f, kSize, kSize);
    // The same count is passed to prepareStacks in render(); change both together.
    f.core.setNumThreads(4);
    shader.planeRenderId = kPlaneId;
    shader.active = 1;
  }
  void addSphere() {
    KaloObjectDesc d;
    d.shadeable = f.shadeable(&object);
    d.renderId = kSphereId;
    const double c[3] = {0, 0, 0};
    f.scene.addSphere(c, 1.0, d);
  }
  void addBox() {
    KaloMeshDesc m = makeBox(Vector(-1, -1, -1), Vector(1, 1, 1), false);
    m.shadeable = f.shadeable(&object);
    m.renderId = kBoxId;
    f.scene.addMesh(m);
  }
  // Registers the shader just for this one render, so a test can change its settings and call
  // again on the same scene. The counters start from zero each time.
  std::vector<float> render() {
    objectAbove = capHits = objectOnPlane = 0;
    shader.prepareStacks(4);
    shader.registerWith(*f.core.getSequenceData());
    std::vector<float> img = f.render(kSize, kSize);
    shader.withdraw();
    return img;
  }
};

TEST(ClipperShader, APlaneRemovesEveryCameraHitAboveItAndCapsTheSphere) {
  ClipScene s;
  s.addSphere();
  ASSERT_FALSE(s.render().empty());
  EXPECT_EQ(s.objectAbove.load(), 0);
  EXPECT_GT(s.capHits.load(), 0);
  // Inactive (an invalid clip mesh), every hit stays: the upper half is
  // seen in front of the plane.
  s.shader.active = 0;
  s.render();
  EXPECT_GT(s.objectAbove.load(), 0);
}

TEST(ClipperShader, TheCapTakesTheClippersTheObjectsMaterialOrItsMaterialId) {
  // objectCaps says whose material should be evaluated on the cut, and id is the material ID it
  // should see there. materialID is 2 in every case, so the expected 0 in the second shows that it
  // has no effect while setMaterialID is off.
  struct Case {
    const char* what;
    int useObjMtl, setMaterialID;
    bool objectCaps;
    int id;
  } cases[] = {{"the clipper's material", 0, 0, false, 0},
               {"the box's material", 1, 0, true, 0},
               {"the box's sub-material 3", 1, 1, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipScene s;
    // The box's level faces lie at z = -1 and 1, and its sides cross z = 0 only in a thin line, so
    // object shading found on the plane comes from the cap.
    s.addBox();
    s.shader.useObjMtl = c.useObjMtl;
    s.shader.setMaterialID = c.setMaterialID;
    s.shader.materialID = 2;  // the parameter's 3 minus 1
    ASSERT_FALSE(s.render().empty());
    EXPECT_EQ(s.objectAbove.load(), 0);
    if (c.objectCaps) {
      EXPECT_EQ(s.capHits.load(), 0);
      EXPECT_GT(s.objectOnPlane.load(), 0);
      EXPECT_EQ(s.idOnPlane.load(), c.id);
    } else {
      EXPECT_GT(s.capHits.load(), 0);
      EXPECT_EQ(s.objectOnPlane.load(), 0);
    }
  }
}

TEST(ClipperShader, AnExcludedObjectIsNeitherCutNorCapped) {
  ClipScene s;
  s.addSphere();
  ExcludeOne ex;
  ex.id = kSphereId;
  s.shader.excl = &ex;
  ASSERT_FALSE(s.render().empty());
  // The part above the plane is still shaded, and the zero below shows that the plane's own
  // material was never evaluated for a ray other than a shadow ray.
  EXPECT_GT(s.objectAbove.load(), 0);
  EXPECT_EQ(s.capHits.load(), 0);
}

TEST(ClipperShader, AnOpenGroundUnderTheCutShowsNoCap) {
  ClipScene s;
  KaloMeshDesc m = makeQuad(Vector(-20, -20, -0.5f), Vector(40, 0, 0), Vector(0, 40, 0));
  m.shadeable = s.f.shadeable(&s.object);
  m.renderId = kGroundId;
  s.f.scene.addMesh(m);
  // A card standing through the plane: rays that pass its cut part reach
  // the plane having crossed a surface.
  KaloMeshDesc card = makeQuad(Vector(-3, 0, -0.5f), Vector(6, 0, 0), Vector(0, 0, 3));
  card.shadeable = s.f.shadeable(&s.object);
  card.renderId = kRoofId;
  // The card reaches from z = -0.5 to 2.5 at y = 0. A ray from the camera at (0, -6, 3) through
  // its cut part at (0, 0, 1) meets the plane at y = 3, one surface crossed but no solid entered,
  // so no cap may appear.
  s.f.scene.addMesh(card);
  ASSERT_FALSE(s.render().empty());
  EXPECT_EQ(s.objectAbove.load(), 0);
  EXPECT_EQ(s.capHits.load(), 0);
}

// A ground below the plane under a roof above it, lit from above.
TEST(ClipperShader, AffectLightDecidesWhetherTheCutSideCastsShadows) {
  float lit[2] = {0, 0};
  // The roof at z = 1 is cut for the camera in both runs, which leaves the shadow rays from the
  // ground at z = -1 to the light at z = 5 as the difference between them.
  for (int affect = 0; affect < 2; affect++) {
    ClipScene s;
    KaloPointLight light;
    light.position = Vector(0, 0, 5);
    light.intensity = 60.0f;
    s.f.scene.addLight(&light);
    KaloMeshDesc g = makeQuad(Vector(-20, -20, -1), Vector(40, 0, 0), Vector(0, 40, 0));
    g.shadeable = s.f.shadeable(&s.object);
    g.renderId = kGroundId;
    s.f.scene.addMesh(g);
    KaloMeshDesc roof = makeQuad(Vector(-20, -20, 1), Vector(40, 0, 0), Vector(0, 40, 0));
    roof.shadeable = s.f.shadeable(&s.object);
    roof.renderId = kRoofId;
    s.f.scene.addMesh(roof);
    s.shader.affectLight = affect;
    const std::vector<float> img = s.render();
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(s.objectAbove.load(), 0);
    // Sums the first of each pixel's four floats, red, which the object's colour reflects most
    // strongly.
    for (std::size_t i = 0; i < img.size(); i += 4) lit[affect] += img[i];
  }
  // Off: the roof still shades the ground; on: the light passes the cut.
  EXPECT_LT(lit[0], 1e-3f * lit[1]);
  EXPECT_GT(lit[1], 0.0f);
}

// A ball seen from -y, a cube clip mesh over the middle of its front.
struct MeshClip {
  RenderSetup f{1};
  TestLambertMtl ball;
  ClipperShader shader;
  KaloMeshDesc cube = makeBox(Vector(-0.4f, -2, -0.4f), Vector(0.4f, 0, 0.4f), false);
  std::vector<float> vertices;
  std::vector<std::int32_t> faces;
  KaloTriMeshTables tables;
  KaloTriangleTree* tree = nullptr;
  std::atomic<int> inside{0}, outside{0};
  MeshClip() {
    ball.onGetBSDF = [this](KaloContext& rc) {
      // Counts camera hits alone, so neither bounces nor shadow rays blur the split between inside
      // and outside.
      if (rc.rayDepth > 0 || (rc.rayFlags & rayflags::kShadow)) return;
      const Vector p = rc.getHitPoint();
      // The cube's own limits, without its far side at y = -2: the ball has radius 1 and never
      // reaches beyond y = -1.
      const bool in = std::fabs(p.x) < 0.4f && std::fabs(p.z) < 0.4f && p.y < 0.0f;
      (in ? inside : outside)++;
    };
    KaloObjectDesc d;
    d.shadeable = f.shadeable(&ball);
    d.renderId = kSphereId;
    const double c[3] = {0, 0, 0};
    f.scene.addSphere(c, 1.0, d);
    f.core.getSettings().giOn = 0;
    f.scene.camera.setup(Vector(0, -6, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.45f, kSize, kSize);
    f.core.setNumThreads(4);
    vertices = cube.positions;
    // The tables take signed indices, so the faces are copied. All are pushed before faces.data()
    // is taken below, as growth would move the array and leave that pointer dangling.
    for (std::uint32_t i : cube.faces) faces.push_back(std::int32_t(i));
    tables.vertices = vertices.data();
    tables.numVertices = std::int64_t(vertices.size() / 3);
    tables.faces = faces.data();
    tables.numFaces = std::int64_t(faces.size() / 3);
    tree = getTriangleTreeFactory()->newTree(tables, tables.numFaces, nullptr, nullptr);
    const Box b = tree->getBounds();
    // The bounds hold the three minima first, then the three maxima: for y, pmin goes to index 1
    // and pmax to index 4.
    for (int a = 0; a < 3; a++) {
      shader.bounds[a] = b.pmin[a];
      shader.bounds[3 + a] = b.pmax[a];
    }
    shader.tree = tree;
    shader.tables = &tables;
    shader.clipMeshRenderId = 11;
    shader.active = 1;
  }
  // The tree goes back to the factory that made it. This body runs before the members are
  // destroyed, so the arrays and tables it was built from still exist.
  ~MeshClip() { getTriangleTreeFactory()->deleteTree(tree); }
  // Returns void because ASSERT_FALSE leaves the function with a plain return.
  void render() {
    inside = outside = 0;
    shader.registerWith(*f.core.getSequenceData());
    ASSERT_FALSE(f.render(kSize, kSize).empty());
    shader.withdraw();
  }
};

TEST(ClipperShader, MeshModeSubtractsOrIntersectsTheClipMesh) {
  MeshClip s;
  s.shader.active = 0;
  s.render();
  // Unclipped, the ball must show hits in both regions; otherwise the zeros expected below would
  // prove nothing.
  ASSERT_GT(s.inside.load(), 0);
  ASSERT_GT(s.outside.load(), 0);
  s.shader.active = 1;
  // Operation 1 removes what lies inside the cube; 0, tried next, keeps only that.
  s.shader.operation = 1;
  s.render();
  EXPECT_EQ(s.inside.load(), 0);
  EXPECT_GT(s.outside.load(), 0);
  s.shader.operation = 0;
  s.render();
  EXPECT_GT(s.inside.load(), 0);
  EXPECT_EQ(s.outside.load(), 0);
}

// A mirror ball below the plane reflecting a plain ball beside the camera
// that the plane cuts: reflections see it uncut only with onlyCameraRays.
TEST(ClipperShader, OnlyCameraRaysLeavesReflectionsUncut) {
  int reflectedAbove[2] = {0, 0};
  for (int only = 0; only < 2; only++) {
    ClipScene s;
    TestSpecularMtl mirror;
    std::atomic<int> seen{0};
    // Replaces the callback set by ClipScene and sorts hits above the plane by ray depth: 0 came
    // straight from the camera, anything deeper by way of the mirror.
    s.object.onGetBSDF = [&](KaloContext& rc) {
      if ((rc.rayFlags & rayflags::kShadow) || rc.hitPoint[2] <= 1e-3) return;
      (rc.rayDepth > 0 ? seen : s.objectAbove)++;
    };
    KaloObjectDesc d;
    d.shadeable = s.f.shadeable(&s.object);
    d.renderId = kSphereId;
    // The ball spans z = -0.2 to 1.8, so the plane cuts it, while the mirror ball below spans -2.5
    // to -0.5 and stays whole.
    const double c[3] = {2.5, -2.5, 0.8};
    s.f.scene.addSphere(c, 1.0, d);
    KaloObjectDesc m;
    m.shadeable = s.f.shadeable(&mirror);
    m.renderId = kBoxId;
    const double mc[3] = {0, 0, -1.5};
    s.f.scene.addSphere(mc, 1.0, m);
    s.f.scene.camera.setup(Vector(0, -6, -1.5), Vector(0, 1, 0), Vector(0, 0, 1), 0.5f, kSize, kSize);
    s.shader.onlyCameraRays = only;
    ASSERT_FALSE(s.render().empty());
    EXPECT_EQ(s.objectAbove.load(), 0) << only;  // camera rays: cut either way
    reflectedAbove[only] = seen.load();
  }
  EXPECT_EQ(reflectedAbove[0], 0);
  EXPECT_GT(reflectedAbove[1], 0);
}

TEST(ClipperShader, WithdrawnItLeavesTheRegistryAsItWas) {
  ClipScene s;
  KaloSequenceData& seq = *s.f.core.getSequenceData();
  s.shader.registerWith(seq);
  // Registering again must not add a second entry to either list, and the single withdraw below
  // must undo both calls.
  s.shader.registerWith(seq);
  EXPECT_EQ(seq.intersectionShaders.shaders.size(), 1u);
  EXPECT_EQ(seq.intersectionShaders.afterShade.size(), 1u);
  s.shader.withdraw();
  EXPECT_TRUE(seq.intersectionShaders.empty());
}

}  // namespace
}  // namespace KaloClipperPlugin
