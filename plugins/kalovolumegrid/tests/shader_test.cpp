// The render component's shader: texture and velocity look-ups, the grid's
// transforms at a time, the shading point in grid space and progress
// without a window.
#include <cmath>
#include <cstring>
#include <vector>

#include "blank_context.h"
#include "component.h"
#include "gtest/gtest.h"
#include "kalo/shade.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "render/lightinstance.h"
#include "render/shader.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// These tests drive the render component's shader directly: they put textures, a frame, transforms
// or a render instance into its public state and check what its look-ups and shading calls answer.
// SetUp makes a new grid for each test and keeps raw pointers to its component and shader, while
// the frame stays a fixture member that a test lends through c->frame. TearDown therefore takes
// the frame and the global texture evaluator away before the grid goes. A test that puts the grid
// on a node must store it in node, because teardown then unbinds the grid and deletes the node
// instead of calling DeleteMe.
class GridShader : public ::testing::Test {
 protected:
  void SetUp() override {
    g = new KaloVolumeGrid(true);
    c = g->component;
    s = c->shader.get();
    frame.setResolution(8, 8, 8);
  }
  void TearDown() override {
    c->frame = nullptr;
    setTextureEvaluator(nullptr);
    if (node) {
      g->bindNode(nullptr);
      node->Delete(0, 0);
    } else {
      g->DeleteMe();
    }
  }
  // Velocity x = 10 i + j, y = 100 + k, z = -i: linear in every cell.
  void fillVelocity() {
    // 512 values are the 8 x 8 x 8 cells set in SetUp, with x running fastest. Cell (3, 4, 5) is
    // at 3 + 8 * (4 + 8 * 5) = 355 and holds (34, 105, -3), the numbers the velocity test expects.
    std::vector<float> vx(512), vy(512), vz(512);
    for (int k = 0; k < 8; k++)
      for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++) {
          const size_t at = size_t(i + 8 * (j + 8 * k));
          vx[at] = float(10 * i + j);
          vy[at] = float(100 + k);
          vz[at] = float(-i);
        }
    // The ASSERT macros return from the function they stand in, so this helper has to be void, and
    // a failure here leaves the helper and not the calling test.
    ASSERT_TRUE(frame.storeChannel(TorvinFrame::kVelocityX, vx));
    ASSERT_TRUE(frame.storeChannel(TorvinFrame::kVelocityY, vy));
    ASSERT_TRUE(frame.storeChannel(TorvinFrame::kVelocityZ, vz));
  }
  static void near(const Point3& a, const Point3& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
  }
  KaloVolumeGrid* g = nullptr;
  RendComponentMax* c = nullptr;
  RendComponentMax::Shader* s = nullptr;
  INode* node = nullptr;
  TorvinFrame::TorvinFrameData frame;
};

// What the volume shader asks of its host: which textures are set and who
// owns it.
TEST_F(GridShader, TheVolumeShadersHooksAnswerFromTheComponent) {
  VolumeShader& v = s->volume;
  for (int k = -1; k <= 8; k++) EXPECT_FALSE(v.hasTexture(k)) << "a new shader has no texture " << k;
  // A made-up address with no texture behind it: hasTexture has to answer from the pointer being
  // set, without reading through it. It is taken out again below so that it does not reach
  // teardown.
  s->textures[3] = reinterpret_cast<Texmap*>(0x40);
  for (int k = -1; k <= 8; k++) EXPECT_EQ(v.hasTexture(k), k == 3) << k;
  s->textures[3] = nullptr;
  // Key 0 asks for the node and the other keys tried, 1 and 7, for the component.
  EXPECT_EQ(v.getOwner(1), static_cast<void*>(c));
  EXPECT_EQ(v.getOwner(7), static_cast<void*>(c));
  EXPECT_EQ(v.getOwner(0), nullptr) << "no node yet";
  INode probe;
  // The probe lives on the stack, so it goes straight into the component and not into the
  // fixture's node, which teardown would delete. It has to be cleared before the test returns.
  c->node = &probe;
  EXPECT_EQ(v.getOwner(0), static_cast<void*>(&probe));
  c->node = nullptr;
}

// A material that shows which context it shaded.
struct MarkingMaterial : KUtils::Shadeable {
  KUtils::KaloInterface* shaded = nullptr;
  void shade(KUtils::KaloInterface& ctx) override {
    shaded = &ctx;
    // Sets the alpha that the test later expects to be 1; the colour is written after it because
    // this call blackens the result.
    ctx.result.setOpaqueBlack();
    ctx.result.color = KUtils::Color(0.25f, 0.5f, 0.75f);
  }
};

// A solid grid's surface hit is shaded in full by the node's material,
// through the grid's render instance; without a material it shows nothing.
TEST_F(GridShader, ASurfaceHitIsShadedByTheInstancesMaterial) {
  KUtils::testing::BlankInterface ctx;
  // The result starts opaque and in a colour no branch produces, so a shadeSurface that wrote
  // nothing would fail the checks for black, full transparency and zero alpha.
  ctx.result.setOpaqueBlack();
  ctx.result.color = KUtils::Color(9, 9, 9);
  s->instance.shadeable = nullptr;
  s->volume.shadeSurface(ctx);
  EXPECT_EQ(ctx.result.color, KUtils::Color(0, 0, 0));
  EXPECT_EQ(ctx.result.transparency, KUtils::Color(1, 1, 1));
  EXPECT_EQ(ctx.result.alpha, KUtils::Color(0, 0, 0));
  MarkingMaterial m;
  s->instance.shadeable = &m;
  s->volume.shadeSurface(ctx);
  EXPECT_EQ(m.shaded, &ctx);
  EXPECT_EQ(ctx.result.color, KUtils::Color(0.25f, 0.5f, 0.75f));
  EXPECT_EQ(ctx.result.alpha, KUtils::Color(1, 1, 1));
  // The material is a local of this test, so the instance must drop its pointer before the grid is
  // torn down.
  s->instance.shadeable = nullptr;
}

// Before a hit is shaded the context gets the grid's render instance: the
// shader's own, or the grid light's while the grid renders through the
// atmospheric (and nothing changes without one).
TEST_F(GridShader, AShadedHitBelongsToTheShadersOrTheLightsInstance) {
  LightRenderInstance light;
  struct Case {
    bool throughAtmospheric, withLight;
    // Null means that the context keeps the instance it came with. That is the last case: the grid
    // renders through the atmospheric but there is no light instance to hand over.
    const KUtils::KRenderInstance* expected;
  } cases[] = {{false, false, &s->instance}, {false, true, &s->instance}, {true, true, &light}, {true, false, nullptr}};
  // Its address serves as the instance the context already had, so an untouched context can be
  // told from one that was set to null.
  int marker = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.throughAtmospheric << " " << k.withLight);
    s->volume.setMode(0, 4, k.throughAtmospheric);
    s->lightInstance = k.withLight ? &light : nullptr;
    KUtils::testing::BlankInterface ctx;
    ctx.instance = &marker;
    s->volume.shade(ctx);
    EXPECT_EQ(ctx.instance, k.expected ? static_cast<const void*>(k.expected) : static_cast<const void*>(&marker));
  }
  // The light instance is a local, so the shader must not keep its address past this point; the
  // mode goes back to the direct road as well.
  s->lightInstance = nullptr;
  s->volume.setMode(0, 4, false);
}

// The render-instance side: the grid's hits have map coordinates of no
// surface, and the grid light's instance has no faces.
TEST_F(GridShader, TheShadeDataAndTheLightsInstanceAnswerForNoSurface) {
  const GridShadeData& d = s->shadeData;
  KUtils::testing::BlankInterface ctx;
  for (int channel : {0, 1, 2, 99}) {
    // Filled with sevens so that a component the call leaves unwritten shows up. The bases must
    // come back as the identity and the derivatives as zero, whatever the channel, even 99.
    KUtils::Vector b[3] = {KUtils::Vector(7, 7, 7), KUtils::Vector(7, 7, 7), KUtils::Vector(7, 7, 7)};
    d.getUVWbases(ctx, channel, b);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_EQ(b[i][j], i == j ? 1.0f : 0.0f) << channel << " " << i << j;
    KUtils::Vector dv[2] = {KUtils::Vector(7, 7, 7), KUtils::Vector(7, 7, 7)};
    d.getUVWderivs(ctx, channel, dv);
    for (int i = 0; i < 2; i++) EXPECT_EQ(dv[i], KUtils::Vector(0, 0, 0)) << channel;
    EXPECT_EQ(d.getUVWnormal(ctx, channel), KUtils::Vector(0, 0, 1)) << channel;
  }
  // The shade data holds no number of its own here: 17 is written to the shader's instance and
  // must come back through getInstanceId.
  s->instance.instanceId = 17;
  EXPECT_EQ(d.getInstanceId(ctx), 17) << "the render instance's identifier";
  EXPECT_EQ(d.getObjectQuery(ctx), 0);
  EXPECT_NE(d.getShadeDataKind(), KUtils::shadedatakind::kParticles);
  EXPECT_NE(d.getShadeDataKind(), KUtils::shadedatakind::kFaceCorners);

  // The grid light's instance answers host code as an instance without
  // faces, through the host's render-instance interface.
  LightRenderInstance light;
  RenderInstance& host = light;
  for (int face : {0, 5}) {
    EXPECT_EQ(host.GetFaceNormal(face), Point3(0, 0, 1));
    EXPECT_EQ(host.GetFaceVertNormal(face, 2), Point3(0, 0, 1));
    EXPECT_EQ(host.GetCamVert(face), Point3(0, 0, 0));
  }
  EXPECT_EQ(host.Execute(3), 0);
}

// Packs one component of each input into the colour, so a single result shows that the first
// point, the second point and the box all reached the evaluator.
AColor seenColour(const TextureLookupContext& x) { return AColor(x.p0.x, x.p1.y, x.boxMax.z, 0.5f); }

TEST_F(GridShader, AnUnsetTextureIsTransparentBlack) {
  // With an evaluator in place, the zeros below can come only from the texture being unset, and
  // not from there being nobody to evaluate it.
  setTextureEvaluator(&seenColour);
  for (int k : {-1, 0, 3, 7, 8}) {
    const AColor a = s->lookupTexture(k, Point3(1, 2, 3), Point3(4, 5, 6));
    EXPECT_EQ(a.r, 0.0f) << k;
    EXPECT_EQ(a.g, 0.0f) << k;
    EXPECT_EQ(a.b, 0.0f) << k;
    EXPECT_EQ(a.a, 0.0f) << k;
  }
  // A set texture is evaluated over the grid's box with both points.
  s->textures[2] = reinterpret_cast<Texmap*>(0x40);
  c->frame = &frame;
  // Red is p0.x = 1, green is p1.y = 5 and blue is the box's upper z, 8, from the frame's eight
  // cells.
  const AColor a = s->lookupTexture(2, Point3(1, 2, 3), Point3(4, 5, 6));
  EXPECT_EQ(a.r, 1.0f);
  EXPECT_EQ(a.g, 5.0f);
  EXPECT_EQ(a.b, 8.0f);
  EXPECT_EQ(a.a, 0.5f);
  setTextureEvaluator(nullptr);
  EXPECT_EQ(s->lookupTexture(2, Point3(1, 2, 3), Point3(4, 5, 6)).a, 0.0f) << "no sampler, no colour";
  s->textures[2] = nullptr;
}

// The field is linear in every cell, so interpolation between cells has an exact expected value. A
// missing frame and a frame without velocity channels both have to answer zero, and they are tried
// before the channels are filled.
TEST_F(GridShader, VelocityReadsTheCellOnCellsAndInterpolatesBetween) {
  EXPECT_EQ(s->lookupVelocity(Point3(3, 4, 5)), Point3(0, 0, 0)) << "no frame";
  c->frame = &frame;
  EXPECT_EQ(s->lookupVelocity(Point3(3, 4, 5)), Point3(0, 0, 0)) << "no velocity channel";
  fillVelocity();
  // The two factors multiply to 4 * 0.5 = 2, the 2 in front of each expected component.
  s->velocityFactor = 4.0f;
  s->mbMult = 0.5f;
  near(s->lookupVelocity(Point3(3, 4, 5)), Point3(2 * 34.0f, 2 * 105.0f, 2 * -3.0f), "on a cell");
  // Half way between cells 3 and 4 in x, the x velocity lies between 34 and 44, so 39, and the z
  // velocity between -3 and -4, so -3.5.
  near(s->lookupVelocity(Point3(3.5f, 4.0f, 5.0f)), Point3(2 * 39.0f, 2 * 105.0f, 2 * -3.5f), "half way in x");
  // A quarter cell in y adds 0.25 to the x velocity, and half a cell in z adds 0.5 to the y
  // velocity.
  near(s->lookupVelocity(Point3(3.0f, 4.25f, 5.5f)), Point3(2 * 34.25f, 2 * 105.5f, 2 * -3.0f), "between in y and z");
  s->mbMult = 0.0f;
  EXPECT_EQ(s->lookupVelocity(Point3(3.5f, 4.0f, 5.0f)), Point3(0, 0, 0));
}

TEST_F(GridShader, TransformsFollowTheNodeAndTheFrame) {
  const Matrix3 before = s->worldToGrid;
  s->updateTransforms(0);
  EXPECT_EQ(s->worldToGrid.GetRow(3), before.GetRow(3)) << "no node: nothing";
  node = GetCOREInterface()->CreateObjectNode(g);
  g->bindNode(node);
  Matrix3 tm(true);
  tm.SetTrans(Point3(10, 20, 30));
  node->SetNodeTM(0, tm);
  // The frame maps object space to cells: 2 cells a unit, cell 0 at -1.
  frame.gridTransform =
      KUtils::Transform(KUtils::Matrix(KUtils::Vector(2, 0, 0), KUtils::Vector(0, 2, 0), KUtils::Vector(0, 0, 2)),
                        KUtils::Vector(2, 2, 2));
  c->frame = &frame;
  s->updateTransforms(0);
  near(s->worldToGrid.PointTransform(Point3(10, 20, 30)), Point3(2, 2, 2), "the node's origin");
  // World to object gives (1, 0, -1), and object to cells doubles that and adds 2, so (4, 2, 0).
  // Applying the two steps in the other order would give a different point.
  near(s->worldToGrid.PointTransform(Point3(11, 20, 29)), Point3(4, 2, 0), "a unit away");
  near(s->gridToWorld.PointTransform(Point3(2, 2, 2)), Point3(10, 20, 30), "and back");
  // The node has one transform that does not move, so the shutter's start and end must agree: (1,
  // 1, 1) from the node's origin becomes (4, 4, 4).
  near(s->startWorldToGrid.PointTransform(Point3(11, 21, 31)), Point3(4, 4, 4), "the start transform");
  near(s->endWorldToGrid.PointTransform(Point3(11, 21, 31)), Point3(4, 4, 4), "the end transform");
  // Without a frame the component's own placement counts.
  c->frame = nullptr;
  // With the frame gone, the node's origin has to land on the component's own grid offset in x and
  // y, and on the grid's floor in z.
  c->setGrid(10, 10, 10, 1.0f);
  s->updateTransforms(0);
  near(s->worldToGrid.PointTransform(Point3(10, 20, 30)), Point3(c->gridOffset[0], c->gridOffset[1], 0.0f), "own grid");
}

TEST_F(GridShader, TheShadingPointMovesBySurfaceOffsetAgainstTheNormal) {
  Matrix3 w(true);
  w.Scale(Point3(2, 2, 2));
  w.SetTrans(Point3(1, 0, 0));
  // The start and end transforms are set apart on purpose: the point (1, 1, 1) goes to (3, 2, 2)
  // through the first and to (1, 6, 1) through the second, so the result tells which one the time
  // selected.
  s->startWorldToGrid = w;
  Matrix3 e(true);
  e.SetTrans(Point3(0, 5, 0));
  s->endWorldToGrid = e;
  const Point3 p(1, 1, 1), n(0, 0, 3);
  s->surfaceOffset = 0.0f;
  near(s->shadingPointInGrid(p, n, 0.0f), w.PointTransform(p), "no offset");
  near(s->shadingPointInGrid(p, n, 1.0f), e.PointTransform(p), "at the shutter's close");
  s->surfaceOffset = 0.5f;
  // The normal of length 3 is brought to length 1, and the offset is then taken in grid cells: z
  // goes from 2 to 1.5. Moved in world space before the doubling transform, the point would end at
  // z = 1.
  near(s->shadingPointInGrid(p, n, 0.0f), w.PointTransform(p) - Point3(0.0f, 0.0f, 0.5f), "against the unit normal");
  s->surfaceOffset = 1e-7f;
  near(s->shadingPointInGrid(p, n, 0.0f), w.PointTransform(p), "below the threshold");
}

TEST_F(GridShader, TheInverseCellSizeIsThreeOverTheCellEdges) {
  EXPECT_EQ(c->getInverseCellSize(), 1.0f) << "no frame";
  c->frame = &frame;
  const float axes[3][3] = {{2, 0, 0}, {0, 3, 4}, {0, 0, 1}};
  std::memcpy(frame.cellAxes, axes, sizeof axes);
  // The edges are the lengths of the axis rows: 2, then 5 from (0, 3, 4), then 1. That makes 3 / 8
  // = 0.375, the inverse of the mean edge.
  EXPECT_FLOAT_EQ(c->getInverseCellSize(), 3.0f / (2 + 5 + 1));
  // Zero axes would make the sum of edges zero; the answer must fall back to 1, as it does without
  // a frame, and not divide by it.
  std::memset(frame.cellAxes, 0, sizeof frame.cellAxes);
  EXPECT_EQ(c->getInverseCellSize(), 1.0f) << "degenerate cells";
}

TEST_F(GridShader, WithoutAProgressWindowProgressAnswersNothing) {
  // Quiet mode belongs to the host and outlives this test, so the value found here is put back at
  // the end.
  const BOOL quiet = GetCOREInterface()->GetQuietMode();
  GetCOREInterface()->SetQuietMode(TRUE);
  // Drops a window that might be left from earlier, so that the calls below really run without
  // one.
  releaseProgressWindow();
  EXPECT_EQ(getProgressWindow(), nullptr);
  EXPECT_EQ(s->setProgressText("Calculating"), 0);
  EXPECT_EQ(s->setProgress(5, 10), 0);
  EXPECT_EQ(s->endProgress(), 0);
  EXPECT_EQ(s->startProgress(), nullptr);
  GetCOREInterface()->SetQuietMode(quiet);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
