// kalo-test: threads DeformationBlur
// A host object that renders as its render mesh, in a render of the host
// renderer: the renderer begins and ends the object for the render, and
// under motion blur asks for the mesh at the shutter's opening and closing
// and lets the rays see the vertices in between. The test object is a
// square 2 units wide, seen from above, whose vertices move 1 unit along x
// a frame; with a shutter of one frame about the frame's time the square's
// right edge sweeps from x = 0.5 to 1.5 and its left edge from -1.5 to
// -0.5, so the cover along x is a ramp either side (1.5 - x on the right,
// x + 1.5 on the left) that is 1/2 at the frame-time edges x = 1 and -1.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host_doubles.h"
#include "kalo/camera.h"
#include "krender/kalolight.h"
#include "krender/renderer.h"
#include "krender/rendererparams.h"
#include "krender/renderview.h"
#include "max/core/interface.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/renderevents.h"
#include "scene_builder.h"

namespace {

constexpr int kW = 40;
constexpr float kFieldWidth = 4.0f;  // 0.1 a pixel

// The square at time t, with its render begin and end counted.
class MovingSquare : public KUtils::testing::TestGeomObject, public ObjectRenderEvents {
 public:
  // How the mesh changes: 0 moves, 1 stays, 2 moves and loses a face after
  // the frame time (the topology changes over the shutter).
  explicit MovingSquare(int kind) : kind(kind) {}
  void* GetInterface(ULONG id) override {
    if (id == I_OBJECT_RENDER_EVENTS) return static_cast<ObjectRenderEvents*>(this);
    return TestGeomObject::GetInterface(id);
  }
  int IsRenderable() override { return TRUE; }
  Interval ObjectValidity(TimeValue t) override { return Interval(t, t); }
  Mesh* GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete) override {
    asked.push_back(t);
    KUtils::KaloRenderView v;
    if (KUtils::getRenderView(v)) {
      views++;
      viewWidth = v.width;
      viewEye = v.camToWorld.GetRow(3);
      viewForward = -v.camToWorld.GetRow(2);
    }
    const float dx = kind == 1 ? 0.0f : float(t) / 160.0f;
    if (kind == 3) return sheet(dx);
    const int faces = kind == 2 && t > 0 ? 1 : 2;
    mesh.setNumVerts(4);
    mesh.setNumFaces(faces);
    const float xs[4] = {-1, 1, 1, -1}, ys[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; i++) mesh.setVert(i, xs[i] + dx, ys[i], 0.0f);
    mesh.faces[0].setVerts(0, 1, 2);
    if (faces > 1) mesh.faces[1].setVerts(0, 2, 3);
    mesh.InvalidateGeomCache();
    needDelete = FALSE;
    return &mesh;
  }
  // Kind 3: a sheet of 12 x 12 squares across the same square, tilted
  // out of every axis plane (so that no hit point lies on it exactly), each
  // square split along both diagonals: two layers of triangles folded over
  // each other in one plane, as a mesh stitched along a seam may be.
  Mesh* sheet(float dx) {
    constexpr int n = 12;
    mesh.setNumVerts((n + 1) * (n + 1));
    mesh.setNumFaces(4 * n * n);
    for (int j = 0; j <= n; j++)
      for (int i = 0; i <= n; i++) {
        const float x = -1.0f + 2.0f * float(i) / n, y = -1.0f + 2.0f * float(j) / n;
        mesh.setVert(j * (n + 1) + i, x + dx, y, 0.31f * x + 0.17f * y);
      }
    for (int j = 0; j < n; j++)
      for (int i = 0; i < n; i++) {
        const int a = j * (n + 1) + i, f = 4 * (j * n + i);
        mesh.faces[f].setVerts(a, a + 1, a + n + 2);
        mesh.faces[f + 1].setVerts(a, a + n + 2, a + n + 1);
        mesh.faces[f + 2].setVerts(a, a + 1, a + n + 1);
        mesh.faces[f + 3].setVerts(a + 1, a + n + 2, a + n + 1);
      }
    mesh.InvalidateGeomCache();
    return &mesh;
  }
  int RenderBegin(TimeValue t, ULONG flags) override {
    begins++;
    beginFlags = int(flags);
    beginTime = t;
    return 1;
  }
  int RenderEnd(TimeValue) override {
    ends++;
    return 1;
  }
  int kind;
  Mesh mesh;
  std::vector<TimeValue> asked;
  int begins = 0, ends = 0, beginFlags = -1;
  TimeValue beginTime = -1;
  // The render's view as the object saw it when asked for its mesh.
  int views = 0, viewWidth = 0;
  Point3 viewEye, viewForward;
};

struct Render {
  std::vector<float> rgba;
  // What the object heard.
  std::vector<TimeValue> asked;
  int begins = 0, ends = 0, beginFlags = -1;
  TimeValue beginTime = -1;
  int views = 0, viewWidth = 0;
  Point3 viewEye, viewForward;
  bool viewAfterwards = true;
  // The cover of column x, averaged over the rows the square spans.
  float cover(int x) const {
    float sum = 0;
    int n = 0;
    for (int y = kW / 2 - 8; y < kW / 2 + 8; y++, n++) sum += rgba[(std::size_t(y) * kW + std::size_t(x)) * 4 + 3];
    return sum / float(n);
  }
};

// The node owns the object and deletes it with itself. Lit (a point light
// high above), the render takes one sample a pixel.
Render render(int kind, bool blur, bool lit = false) {
  INode* root = GetCOREInterface()->GetRootNode();
  auto* square = new MovingSquare(kind);
  INode* node = GetCOREInterface()->CreateObjectNode(square);
  INode* lamp = nullptr;
  if (lit) {
    auto* light = new KUtils::KaloLightObject();
    light->pblock->SetValue(KUtils::kKaloLightType, 0, u"point");
    light->pblock->SetValue(KUtils::kKaloLightIntensity, 0, 40.0f);
    lamp = GetCOREInterface()->CreateObjectNode(light);
    lamp->SetNodeTM(0, TransMatrix(Point3(0.4f, -0.6f, 6.0f)));
  }
  KUtils::KaloHostRenderer renderer;
  renderer.getCore().setNumThreads(2);
  renderer.getSettings().pixelSubdivs = lit ? 1 : 8;
  renderer.getSettings().giOn = 0;
  IParamBlock2* pb = renderer.GetParamBlockByID(KUtils::rendererparams::kSettingsBlock);
  pb->SetValue(KUtils::rendererparams::kMoblurOn, 0, blur ? 1 : 0);
  pb->SetValue(KUtils::rendererparams::kMoblurDuration, 0, 1.0f);
  pb->SetValue(KUtils::rendererparams::kMoblurCenter, 0, 0.5f);
  KUtils::KaloOrthoCamera cam;
  cam.setFrame(KUtils::Vector(0, 0, 5), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0));
  cam.fieldWidth = kFieldWidth;
  renderer.setCamera(&cam);
  RendParams rp;
  rp.width = rp.height = kW;
  Render r;
  if (renderer.Open(root, nullptr, nullptr, rp, nullptr)) {
    FrameRendParams frp;
    if (renderer.Render(0, nullptr, frp, nullptr)) r.rgba = KUtils::testing::imageRGBA(renderer.getCore());
    renderer.Close(nullptr);
  }
  r.asked = square->asked;
  r.begins = square->begins;
  r.ends = square->ends;
  r.beginFlags = square->beginFlags;
  r.beginTime = square->beginTime;
  r.views = square->views;
  r.viewWidth = square->viewWidth;
  r.viewEye = square->viewEye;
  r.viewForward = square->viewForward;
  KUtils::KaloRenderView after;
  r.viewAfterwards = KUtils::getRenderView(after);
  node->Delete(0, 0);
  if (lamp) lamp->Delete(0, 0);
  return r;
}

// The column whose centre lies at world x.
int column(float x) { return int(std::floor((x + kFieldWidth / 2) / (kFieldWidth / kW))); }

TEST(DeformationBlur, TheRenderBeginsAndEndsTheObjectOnceAndShowsItItsView) {
  for (bool blur : {false, true}) {
    SCOPED_TRACE(blur ? "blurred" : "sharp");
    const Render r = render(0, blur);
    ASSERT_FALSE(r.rgba.empty());
    EXPECT_EQ(r.begins, 1);
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.beginFlags, 0);
    EXPECT_EQ(r.beginTime, 0);
    // Its meshes were asked for with the frame's view in place, and the
    // view went with the render.
    EXPECT_EQ(r.views, int(r.asked.size()));
    EXPECT_EQ(r.viewWidth, kW);
    EXPECT_EQ(r.viewEye, Point3(0, 0, 5));
    EXPECT_EQ(r.viewForward, Point3(0, 0, -1));
    EXPECT_FALSE(r.viewAfterwards);
  }
}

TEST(DeformationBlur, AMovingMeshIsSeenAtEveryTimeOfTheShutter) {
  const Render r = render(0, true);
  ASSERT_EQ(r.rgba.size(), std::size_t(kW) * kW * 4);
  // Asked at the shutter's two ends.
  bool open = false, close = false;
  for (TimeValue t : r.asked) {
    open = open || t == -80;
    close = close || t == 80;
  }
  EXPECT_TRUE(open && close);
  // Covered at every time well inside; half the time at the frame-time
  // edges; never beyond the shutter's ends.
  struct Probe {
    float x, cover, tolerance;
  } const probes[] = {{0.0f, 1.0f, 0.01f},    {0.35f, 1.0f, 0.01f},   {0.75f, 0.75f, 0.12f}, {1.05f, 0.45f, 0.12f},
                      {1.35f, 0.15f, 0.12f},  {1.65f, 0.0f, 0.01f},   {-0.35f, 1.0f, 0.01f}, {-0.75f, 0.75f, 0.12f},
                      {-1.05f, 0.45f, 0.12f}, {-1.35f, 0.15f, 0.12f}, {-1.75f, 0.0f, 0.01f}};
  for (const Probe& p : probes) EXPECT_NEAR(r.cover(column(p.x)), p.cover, p.tolerance) << "x " << p.x;
}

TEST(DeformationBlur, WithoutMotionOrWithChangingTopologyTheMeshStaysSharp) {
  struct Case {
    const char* what;
    int kind;
    bool blur;
  } const cases[] = {{"moving, no motion blur", 0, false},
                     {"still, motion blur", 1, true},
                     {"topology changes over the shutter", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Render r = render(c.kind, c.blur);
    ASSERT_EQ(r.rgba.size(), std::size_t(kW) * kW * 4);
    // One column of partial cover at each edge at most: no ramp.
    int partial = 0;
    for (int x = 0; x < kW; x++) partial += r.cover(x) > 0.02f && r.cover(x) < 0.98f;
    EXPECT_LE(partial, 2);
    // The frame's own mesh: edges at x = -1 and 1.
    for (float x : {-0.95f, 0.0f, 0.95f}) EXPECT_GT(r.cover(column(x)), 0.98f) << "x " << x;
    for (float x : {-1.05f, 1.05f}) EXPECT_LT(r.cover(column(x)), 0.02f) << "x " << x;
  }
}

// A lit sheet deforming over the shutter, one sample a pixel: every shadow
// ray leaves the triangle its camera ray met at that ray's time, which the
// mesh skips, so no pixel the sheet covers all the shutter long is dark
// beside its lit neighbours (a mesh that let shadow rays meet the triangle
// they start on would shadow itself in specks).
TEST(DeformationBlur, ALitDeformingSheetCastsNoShadowOnItself) {
  const Render r = render(3, true, true);
  ASSERT_EQ(r.rgba.size(), std::size_t(kW) * kW * 4);
  int covered = 0, dark = 0;
  double light = 0;
  // Columns the sheet covers the whole shutter long (x in [-0.45, 0.45]),
  // rows inside it.
  for (int y = kW / 2 - 8; y < kW / 2 + 8; y++)
    for (int x = column(-0.45f); x <= column(0.45f); x++) {
      const float* p = &r.rgba[(std::size_t(y) * kW + std::size_t(x)) * 4];
      if (p[3] < 0.999f) continue;
      covered++;
      light += p[0];
      dark += !(p[0] > 1e-4f);
    }
  ASSERT_GT(covered, 100);
  EXPECT_GT(light / covered, 0.05) << "the sheet is lit";
  EXPECT_EQ(dark, 0) << "of " << covered << " pixels";
}

}  // namespace
