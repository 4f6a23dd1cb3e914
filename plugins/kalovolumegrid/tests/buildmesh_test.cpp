// kalo-test: threads
// The render mesh of a grid: a sphere of radius 8 about the middle of a
// 24-cell grid meshed from a channel or from a texture baked into the grid,
// its placement in object space (mirrored too), the motion blur of a
// render's sub-frame times, the displacement texture's probe and the
// gizmo's clipping.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "component.h"
#include "controls/debuglog.h"
#include "controls/mtjobs.h"
#include "gtest/gtest.h"
#include "krender/renderview.h"
#include "kutils/threadmanager.h"
#include "max/core/interface.h"
#include "max/scene/camera.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/triobject.h"
#include "max/shading/imtl.h"
#include "render/buildmesh.h"
#include "render/frameloading.h"
#include "render/meshcache.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

constexpr int kN = 24;
constexpr float kRadius = 8.0f;
const Point3 kCentre(12, 12, 12);

class FieldMap : public Texmap {
 public:
  explicit FieldMap(std::function<AColor(ShadeContext&)> f) : field(std::move(f)) {}
  Class_ID ClassID() override { return Class_ID(0x7e5a0c11, 0x2); }
  AColor EvalColor(ShadeContext& sc) override { return field(sc); }
  void Update(TimeValue, Interval&) override { updates++; }
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  std::function<AColor(ShadeContext&)> field;
  int updates = 0;
};

// Keeps the test's frame as the loaded one.
class FixedFrame : public RenderFrameLoader {
 public:
  explicit FixedFrame(TorvinFrame::TorvinFrameData* f) : frame(f) {}
  void release() override {}
  TorvinFrame::TorvinFrameData* current() override { return frame; }
  void setLoopBlendFraction(float) override {}
  bool reloadIfOptionsChanged(const LoaderOptions&) override { return false; }
  int mapTimeToCacheFrame(int time, int, bool, const PlaybackSettings&) override { return time; }
  LoadFrameResult loadFrame(const FrameRequest&) override {
    LoadFrameResult r;
    r.code = kLoadUnchanged;
    return r;
  }
  int failureCode() override { return 0; }
  TorvinFrame::TorvinFrameData* frame;
};

INode* boxNode(float lo, float hi) {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(8);
  for (int i = 0; i < 8; i++) m.setVert(i, Point3(i & 1 ? hi : lo, i & 2 ? hi : lo, i & 4 ? hi : lo));
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  m.setNumFaces(12);
  for (int f = 0; f < 12; f++) m.faces[f].setVerts(const_cast<int*>(faces[f]));
  return GetCOREInterface()->CreateObjectNode(tri);
}

// 1 inside, 0 outside, the surface at 0.5 (where the gizmo cutter puts it).
float sphere(float x, float y, float z) {
  const float dx = x - kCentre.x, dy = y - kCentre.y, dz = z - kCentre.z;
  return std::min(1.0f, std::max(0.0f, 0.5f + kRadius - std::sqrt(dx * dx + dy * dy + dz * dz)));
}

class Build : public ::testing::Test {
 protected:
  void SetUp() override {
    frame.setResolution(kN, kN, kN);
    std::vector<float> v(size_t(kN) * kN * kN);
    for (int z = 0; z < kN; z++)
      for (int y = 0; y < kN; y++)
        for (int x = 0; x < kN; x++) v[size_t(x + kN * (y + kN * z))] = sphere(float(x), float(y), float(z));
    ASSERT_TRUE(frame.storeChannel(1, v));
    grid = new KaloVolumeGrid(true);
    c = grid->component;
    node = GetCOREInterface()->CreateObjectNode(grid);
    grid->bindNode(node);
    c->frameLoader = std::make_unique<FixedFrame>(&frame);
    c->frame = &frame;
    c->setValue("rendMode", 0, 4);
    c->setValue("showmesh", 0, 1);
    c->setValue("sarg", 0, 1);
    c->setValue("surflevel", 0, 0.5f);
    c->setValue("solidbelow", 0, 0);
    c->setValue("smoothmesh", 0, 0);
    c->setValue("mbself", 0, 0);
    c->setValue("mbmult", 0, 1.0f);
    c->setValue("play_speed", 0, 1.0f);
    c->setValue("displacement", 0, 0);
  }
  void TearDown() override {
    RendComponentMax::renderingInProgress = 0;
    c->setValue("stex", 0, static_cast<Texmap*>(nullptr));
    c->setValue("displ2", 0, static_cast<Texmap*>(nullptr));
    c->setValue("gizmo", 0, static_cast<INode*>(nullptr));
    c->meshCache->clear();
    c->frame = nullptr;
    grid->bindNode(nullptr);
    node->Delete(0, 0);
    if (gizmo) gizmo->Delete(0, 0);
  }
  void velocity(float vx) {
    const size_t n = size_t(kN) * kN * kN;
    ASSERT_TRUE(frame.storeChannel(4, std::vector<float>(n, vx)));
    ASSERT_TRUE(frame.storeChannel(5, std::vector<float>(n, 0.0f)));
    ASSERT_TRUE(frame.storeChannel(6, std::vector<float>(n, 0.0f)));
  }
  // A render that loaded the frame at time 0.
  void startRender() {
    c->uiFlags |= RendComponentMax::kFlagRendering;
    c->uiFlags &= std::uint16_t(~RendComponentMax::kFlagMeshCurrent);
    RendComponentMax::renderingInProgress = 1;
    c->lastLoadTime = 0;
    c->lastMeshTimes[0] = c->lastMeshTimes[1] = TIME_NegInfinity;
  }
  int build(TimeValue t) {
    c->uiFlags &= std::uint16_t(~RendComponentMax::kFlagMeshCurrent);
    return c->buildRenderMesh(t);
  }
  std::vector<Point3> vertices() { return std::vector<Point3>(c->mesh->verts, c->mesh->verts + c->mesh->numVerts); }
  float farthest(const Point3& from) {
    float d = 0;
    for (const Point3& v : vertices()) d = std::max(d, Length(v - from));
    return d;
  }
  TorvinFrame::TorvinFrameData frame;
  KaloVolumeGrid* grid = nullptr;
  RendComponentMax* c = nullptr;
  INode* node = nullptr;
  INode* gizmo = nullptr;
};

Point3 faceNormal(Mesh& m, int f) {
  const Point3 a = m.verts[m.faces[f].v[0]], b = m.verts[m.faces[f].v[1]], cc = m.verts[m.faces[f].v[2]];
  return CrossProd(b - a, cc - a);
}

TEST_F(Build, ModeFourFillsTheHostMeshAndAMirroredGridTurnsItsTriangles) {
  std::vector<Face> plainFaces;
  std::vector<Point3> plainVerts;
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored);
    // Mirrored: object x runs against the grid's (grid x = 24 - object x).
    frame.gridTransform = KUtils::Transform::identity();
    if (mirrored) {
      frame.gridTransform.m.f[0] = KUtils::Vector(-1, 0, 0);
      frame.gridTransform.offs = KUtils::Vector(float(kN), 0, 0);
    }
    ASSERT_EQ(build(0), 1);
    Mesh& m = *c->mesh;
    const int nv = m.getNumVerts(), nf = m.getNumFaces();
    ASSERT_GT(nv, 100);
    ASSERT_GT(nf, 100);
    EXPECT_TRUE(c->uiFlags & RendComponentMax::kFlagMeshCurrent);
    ASSERT_TRUE(m.mapSupport(1));
    EXPECT_EQ(m.getNumMapVerts(1), nv);
    EXPECT_EQ(m.getNumMapFaces(1), nf);
    EXPECT_TRUE(m.IsValid());
    int inward = 0, badNormals = 0, badFaces = 0;
    for (int f = 0; f < nf; f++) {
      const Face& face = m.faces[f];
      const Point3 mid = (m.verts[face.v[0]] + m.verts[face.v[1]] + m.verts[face.v[2]]) / 3.0f;
      if (DotProd(faceNormal(m, f), mid - kCentre) <= 0) inward++;
      const TVFace& t = m.mapFaces(1)[f];
      if (face.smGroup != 1 || (face.flags & EDGE_ALL) != EDGE_ALL || t.t[0] != face.v[0] || t.t[1] != face.v[1] ||
          t.t[2] != face.v[2])
        badFaces++;
    }
    for (int i = 0; i < nv; i++) {
      const Point3 p = m.verts[i];
      EXPECT_NEAR(Length(p - kCentre), kRadius, 0.5f) << i;
      EXPECT_EQ(m.mapVerts(1)[i], p) << i;
      const Point3 n = m.getNormal(i);
      if (std::fabs(Length(n) - 1.0f) > 1e-4f || DotProd(n, Normalize(p - kCentre)) < 0.8f) badNormals++;
    }
    EXPECT_EQ(inward, 0) << "faces wound outwards";
    EXPECT_EQ(badNormals, 0) << "unit vertex normals pointing out";
    EXPECT_EQ(badFaces, 0) << "smoothing group 1, visible edges, the same map faces";
    EXPECT_TRUE(c->meshCache->baseVertices.empty()) << "the viewport's mesh does not move";
    if (!mirrored) {
      plainFaces.assign(m.faces, m.faces + nf);
      plainVerts = vertices();
      continue;
    }
    // The same grid values give the same triangles, each turned round.
    ASSERT_EQ(size_t(nf), plainFaces.size());
    ASSERT_EQ(size_t(nv), plainVerts.size());
    for (int f = 0; f < nf; f++) {
      EXPECT_EQ(m.faces[f].v[0], plainFaces[size_t(f)].v[0]);
      EXPECT_EQ(m.faces[f].v[1], plainFaces[size_t(f)].v[2]);
      EXPECT_EQ(m.faces[f].v[2], plainFaces[size_t(f)].v[1]);
    }
    for (int i = 0; i < nv; i++) EXPECT_FLOAT_EQ(m.verts[i].x, float(kN) - plainVerts[size_t(i)].x) << i;
  }
}

TEST_F(Build, ATextureBakedIntoTheGridIsMeshedByItsGreen) {
  c->setValue("sarg", 0, 0);
  c->setValue("surflevel", 0, 0.5f);
  // Red or blue would mesh nothing; green is the sphere at the voxel's
  // index.
  auto* map = new FieldMap([](ShadeContext& sc) {
    const Point3 p = sc.UVW(0);
    return AColor(0.0f, sphere(p.x, p.y, p.z), 0.0f, 1.0f);
  });
  c->setValue("stex", 0, map);
  ASSERT_EQ(build(0), 1);
  ASSERT_GT(c->mesh->getNumFaces(), 100);
  for (const Point3& p : vertices()) ASSERT_NEAR(Length(p - kCentre), kRadius, 0.5f);
  EXPECT_GE(map->updates, 1);
  // Without a texture there is nothing to mesh.
  c->setValue("stex", 0, static_cast<Texmap*>(nullptr));
  EXPECT_EQ(build(0), 1);
  EXPECT_EQ(c->mesh->getNumFaces(), 0);
}

TEST_F(Build, ATextureIsBakedTheSameOnAnyNumberOfWorkers) {
  c->setValue("sarg", 0, 0);
  c->setValue("surflevel", 0, 0.5f);
  // Every voxel's own value, so that a job starting inside a row or a
  // layer shows where it thinks it is.
  c->setValue("stex", 0, new FieldMap([](ShadeContext& sc) {
                const Point3 p = sc.UVW(0);
                return AColor(0.0f, sphere(p.x, p.y * 1.1f, p.z * 0.9f), 0.0f, 1.0f);
              }));
  ASSERT_EQ(build(0), 1);
  const std::vector<Point3> one = vertices();
  ASSERT_GT(one.size(), 100u);
  // The plug-in's pool: the baking, the mesher and the vertex passes run
  // on it, and it can go once the build is done.
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  setGlobalThreadManager(pool);
  ASSERT_EQ(build(0), 1);
  const std::vector<Point3> many = vertices();
  releaseGlobalThreadManager();
  KUtils::deleteThreadManager(pool);
  EXPECT_EQ(many, one);
}

TEST_F(Build, NothingToMeshEmptiesOrKeepsTheMesh) {
  ASSERT_EQ(build(0), 1);
  ASSERT_GT(c->mesh->getNumFaces(), 0);
  // A channel the frame lacks: nothing built, nothing said.
  c->setValue("sarg", 0, 2);
  EXPECT_EQ(build(0), 0);
  EXPECT_EQ(c->mesh->getNumFaces(), 0);
  c->setValue("sarg", 0, 1);
  // The viewport without "showmesh" (or export as mesh) empties it.
  ASSERT_EQ(build(0), 1);
  c->setValue("showmesh", 0, 0);
  EXPECT_EQ(build(0), 0);
  EXPECT_EQ(c->mesh->getNumFaces(), 0);
  c->setValue("showmesh", 0, 1);
  // A render of a volumetric mode meshes nothing.
  startRender();
  c->setValue("rendMode", 0, 1);
  EXPECT_EQ(build(0), 0);
  EXPECT_EQ(c->mesh->getNumFaces(), 0);
  c->setValue("rendMode", 0, 4);
  // Outside the host's render the component's flag alone is the viewport.
  RendComponentMax::renderingInProgress = 0;
  c->setValue("showmesh", 0, 0);
  EXPECT_EQ(build(0), 0);
  EXPECT_EQ(c->mesh->getNumFaces(), 0);
  c->setValue("showmesh", 0, 1);
  EXPECT_EQ(build(0), 1);
  EXPECT_GT(c->mesh->getNumFaces(), 0);
  RendComponentMax::renderingInProgress = 1;
  // A hidden node or one that does not render.
  node->SetRenderable(FALSE);
  EXPECT_EQ(build(0), 1);
  EXPECT_EQ(c->mesh->getNumFaces(), 0);
  node->SetRenderable(TRUE);
  EXPECT_EQ(build(0), 1);
  EXPECT_GT(c->mesh->getNumFaces(), 0);
}

TEST_F(Build, TwoThousandFourHundredTicksAfterTheLoadIsHalfASecond) {
  velocity(2.0f);
  startRender();
  ASSERT_EQ(build(0), 1);
  EXPECT_EQ(c->meshCache->mbTime, 0.0f);
  const std::vector<Point3> atLoad = vertices();
  ASSERT_EQ(c->meshCache->baseVertices.size(), atLoad.size()) << "the render keeps the base";
  // The same frame: the vertices move, the surface is not meshed again.
  EXPECT_EQ(build(2400), 0);
  EXPECT_EQ(c->meshCache->mbTime, 0.5f);
  EXPECT_EQ(c->lastMeshTimes[0], 2400);
  const std::vector<Point3> later = vertices();
  ASSERT_EQ(later.size(), atLoad.size());
  for (size_t i = 0; i < later.size(); i++) {
    EXPECT_NEAR(later[i].x, atLoad[i].x + 1.0f, 1e-4f) << i;
    EXPECT_NEAR(later[i].y, atLoad[i].y, 1e-5f) << i;
  }
  // Before the load time the other way.
  EXPECT_EQ(build(-1200), 0);
  EXPECT_EQ(c->meshCache->mbTime, -0.25f);
  for (size_t i = 0; i < later.size(); i++) EXPECT_NEAR(c->mesh->verts[i].x, atLoad[i].x - 0.5f, 1e-4f) << i;
  // "mbmult" and "play_speed" scale the motion.
  c->setValue("mbmult", 0, 4.0f);
  c->setValue("play_speed", 0, 0.5f);
  EXPECT_EQ(build(1200), 0);
  for (size_t i = 0; i < later.size(); i++) EXPECT_NEAR(c->mesh->verts[i].x, atLoad[i].x + 1.0f, 1e-4f) << i;
  EXPECT_FALSE(c->meshCache->tree.isBuilt()) << "no self-collision without \"mbself\"";
  // With it the render's full build puts the mesh in the tree.
  c->setValue("mbself", 0, 1);
  c->lastLoadTime = 4800;
  ASSERT_EQ(build(4800), 1);
  EXPECT_TRUE(c->meshCache->tree.isBuilt());
  EXPECT_EQ(c->meshCache->tree.faceCount, c->mesh->getNumFaces());
}

TEST_F(Build, TheSameTimeWhileRenderingReturnsZeroAndLeavesTheMesh) {
  velocity(2.0f);
  startRender();
  ASSERT_EQ(build(0), 1);
  ASSERT_EQ(build(2400), 0);
  const int pass = c->meshCache->lastPass;
  c->mesh->verts[0] = Point3(-99, -99, -99);
  EXPECT_EQ(build(2400), 0);
  EXPECT_EQ(c->mesh->verts[0], Point3(-99, -99, -99)) << "untouched";
  EXPECT_EQ(c->meshCache->lastPass, pass) << "no vertex pass ran";
  // Another time of the frame moves the vertices again.
  EXPECT_EQ(build(1200), 0);
  EXPECT_NE(c->mesh->verts[0], Point3(-99, -99, -99));
  // A new frame meshes again.
  c->lastLoadTime = 4800;
  EXPECT_EQ(build(4800), 1);
}

TEST_F(Build, MeshSubdivisionFactorIsTheInverseOfMeshsubdivInARender) {
  const struct {
    float meshsubdiv;
    bool rendering;
    float threshold;
  } cases[] = {{0.5f, true, 2.0f},   {0.25f, true, 4.0f}, {1.0f, true, 1.0f},  {0.01f, true, 100.0f},
               {0.005f, true, 1.0f}, {0.0f, true, 1.0f},  {-2.0f, true, 1.0f}, {0.5f, false, 1.0f}};
  for (const auto& k : cases)
    EXPECT_EQ(meshSubdivisionThreshold(k.meshsubdiv, k.rendering), k.threshold) << k.meshsubdiv << " " << k.rendering;
}

TEST_F(Build, AGreyTextureGivesScalarDisplacementAndOneColouredProbeAVector) {
  int calls = 0;
  int colouredCall = -1;
  float grey = 0.4f;
  bool distinct = false;
  FieldMap map([&](ShadeContext&) {
    if (distinct) return AColor(0.9f, 0.6f, 0.3f, 1.0f);
    const bool coloured = calls++ == colouredCall;
    return coloured ? AColor(grey, grey * 1.5f, grey, 1.0f) : AColor(grey, grey, grey, 1.0f);
  });
  const struct {
    float grey;
    int colouredCall;
    bool scalar;
    int probes;
  } cases[] = {{0.4f, -1, true, 10},    // grey at every probe: ten informative ones
               {0.4f, 4, false, 5},     // the fifth is coloured
               {0.4f, 10, true, 10},    // an eleventh is never looked at
               {0.0f, -1, true, 1000},  // black tells nothing: every probe
               {0.0f, 500, true, 1000}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.grey << " " << k.colouredCall);
    MesherParamsMax p;
    p.texture = &map;
    calls = 0;
    colouredCall = k.colouredCall;
    grey = k.grey;
    p.probeTextureIsMonochrome();
    EXPECT_EQ(p.scalarDisplacement, k.scalar);
    EXPECT_EQ(calls, k.probes);
  }
  // A scalar displacement is the mono value times the scale in every
  // component; a colour one a world vector (r, g re-centred) in grid space.
  MesherParamsMax p;
  p.texture = &map;
  colouredCall = -1;
  grey = 0.75f;
  p.setup(IntVector3(4, 4, 4), MesherTransform::identity(),
          MesherTransform{{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0, 0, 0}}, 4, false, true, 0.0f);
  p.updateHostTransforms();
  p.displacementScale = 2.0f;
  p.scalarDisplacement = true;
  float d[3];
  const float at[3] = {1, 2, 3};
  p.displace(d, at, 0);
  for (float v : d) EXPECT_FLOAT_EQ(v, 1.5f);
  p.scalarDisplacement = false;
  p.displace(d, at, 0);
  // (0.5, 0.5, 0.75) * 2 in world units; the grid is twice as fine.
  EXPECT_FLOAT_EQ(d[0], 2.0f);
  EXPECT_FLOAT_EQ(d[1], 2.0f);
  EXPECT_FLOAT_EQ(d[2], 3.0f);
  // Each channel drives its own axis: (0.8, 0.2, 0.6) in world units.
  distinct = true;
  p.displace(d, at, 0);
  EXPECT_NEAR(d[0], 3.2f, 1e-5f);
  EXPECT_NEAR(d[1], 0.8f, 1e-5f);
  EXPECT_NEAR(d[2], 1.2f, 1e-5f);
  distinct = false;
  p.texture = nullptr;
  p.displace(d, at, 0);
  for (float v : d) EXPECT_EQ(v, 0.0f);
}

TEST_F(Build, AGreyDisplacementTextureGrowsTheSurfaceAlongItsNormals) {
  c->setValue("displacement", 0, 1);
  c->setValue("displ2", 0, new FieldMap([](ShadeContext&) { return AColor(0.5f, 0.5f, 0.5f, 1.0f); }));
  // The amount is in world units: 0.5 x "displmul" out along the normal,
  // one grid cell either way here (the node scaled 2 halves the cells).
  const struct { float nodeScale, displmul; } cases[] = {{1.0f, 2.0f}, {2.0f, 4.0f}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.nodeScale);
    node->SetNodeTM(0, ScaleMatrix(Point3(k.nodeScale, k.nodeScale, k.nodeScale)));
    c->setValue("displmul", 0, k.displmul);
    ASSERT_EQ(build(0), 1);
    ASSERT_GT(c->mesh->getNumFaces(), 100);
    // The map channel keeps the undisplaced surface.
    for (int i = 0; i < c->mesh->numVerts; i++) {
      ASSERT_NEAR(Length(c->mesh->verts[i] - kCentre), kRadius + 1.0f, 0.5f) << i;
      ASSERT_NEAR(Length(c->mesh->mapVerts(1)[i] - kCentre), kRadius, 0.5f) << i;
    }
  }
}

TEST_F(Build, ASubFrameOfADisplacedMeshMovesTheDisplacedSurface) {
  // A scalar displacement moves along the normal, which a base vertex
  // plus the texture's (m, m, m) would not give back.
  velocity(2.0f);
  c->setValue("displacement", 0, 1);
  c->setValue("displmul", 0, 2.0f);
  c->setValue("displ2", 0, new FieldMap([](ShadeContext&) { return AColor(0.5f, 0.5f, 0.5f, 1.0f); }));
  startRender();
  ASSERT_EQ(build(0), 1);
  const std::vector<Point3> atLoad = vertices();
  ASSERT_GT(atLoad.size(), 100u);
  ASSERT_EQ(c->meshCache->times.size(), 1u) << "a displaced mesh keeps its load time's vertices";
  EXPECT_EQ(build(2400), 0);
  for (size_t i = 0; i < atLoad.size(); i++) {
    ASSERT_NEAR(c->mesh->verts[i].x, atLoad[i].x + 1.0f, 1e-4f) << i;
    ASSERT_NEAR(c->mesh->verts[i].y, atLoad[i].y, 1e-4f) << i;
    ASSERT_NEAR(c->mesh->verts[i].z, atLoad[i].z, 1e-4f) << i;
  }
  // Back at the load time: the displaced surface, not the base.
  EXPECT_EQ(build(0), 0);
  EXPECT_EQ(c->meshCache->lastPass, RendComponentMax::MeshCache::kRestore);
  EXPECT_EQ(vertices(), atLoad);
}

TEST_F(Build, UsegizmoOnClipsTheMeshToTheGizmo) {
  gizmo = boxNode(0.0f, 12.0f);
  c->setValue("gizmo", 0, gizmo);
  const struct {
    int on;
    bool clipped;
  } cases[] = {{0, false}, {1, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.on);
    c->setValue("usegizmo", 0, k.on);
    ASSERT_EQ(build(0), 1);
    ASSERT_GT(c->mesh->getNumFaces(), 10);
    int outside = 0;
    for (const Point3& p : vertices())
      if (p.x > 12.5f || p.y > 12.5f || p.z > 12.5f) outside++;
    if (k.clipped)
      EXPECT_EQ(outside, 0);
    else
      EXPECT_GT(outside, 100);
  }
}

TEST_F(Build, LiquidParticleSmoothingWithoutLiquidParticlesWarns) {
  const std::string log = std::string(::testing::TempDir()) + "/kalo_buildmesh" + std::to_string(getpid()) + ".log";
  const std::string previous = setDebugLogPath(nullptr, 0);
  setDebugLogPath(log.c_str(), 1);
  const BOOL quiet = GetCOREInterface()->GetQuietMode();
  GetCOREInterface()->SetQuietMode(TRUE);
  c->setValue("useprt", 0, 1);
  c->setValue("smoothmesh", 0, 1);
  const char* warning = "Message: You are using Liquid Particles for Mesh Smoothing, but there are no Liquid particles";
  auto warned = [&] {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find(warning) != std::string::npos;
  };
  ASSERT_EQ(build(0), 1);
  EXPECT_GT(c->mesh->getNumFaces(), 100) << "meshed without them";
  EXPECT_TRUE(warned());
  // With a "Liquid" group of positions there is nothing to say.
  std::remove(log.c_str());
  setDebugLogPath(log.c_str(), 1);
  TorvinFrame::PGroup g;
  g.name = "Liquid";
  g.count = 1;
  g.storedMask = 1;
  g.owner = &frame;
  const float p[3] = {12, 12, 12};
  g.channels[TorvinFrame::kPrtPosition].decoded.assign(reinterpret_cast<const char*>(p),
                                                       reinterpret_cast<const char*>(p) + sizeof p);
  frame.groups.push_back(g);
  ASSERT_EQ(build(0), 1);
  EXPECT_GT(c->mesh->getNumFaces(), 100);
  EXPECT_FALSE(warned());
  frame.groups.clear();
  GetCOREInterface()->SetQuietMode(quiet);
  setDebugLogPath(previous.c_str(), 0);
  std::remove(log.c_str());
}

// The ocean mode's underwater glasses: a quad over the render camera's
// image, one unit in front of it. The render's view looks from
// (12, -30, 12) along +y with z up, 64 x 48 pixels; it is cleared again
// whatever the test does.
class GlassesQuad : public Build {
 protected:
  void TearDown() override {
    KUtils::setRenderView(nullptr);
    if (camNode) camNode->Delete(0, 0);
    Build::TearDown();
  }
  static Matrix3 viewTm() {
    Matrix3 tm(true);
    tm.SetRow(0, Point3(1, 0, 0));   // right
    tm.SetRow(1, Point3(0, 0, 1));   // up
    tm.SetRow(2, Point3(0, -1, 0));  // backwards: the view looks along +y
    tm.SetRow(3, kEye);
    return tm;
  }
  // The quad is the ocean's (mode 5): the camera is under the sea or not.
  void SetUp() override {
    Build::SetUp();
    c->setValue("rendMode", 0, 5);
  }
  void setView(float fov, INode* cameraNode) {
    KUtils::KaloRenderView v;
    v.cameraNode = cameraNode;
    v.camToWorld = viewTm();
    v.fov = fov;
    v.width = 64;
    v.height = 48;
    KUtils::setRenderView(&v);
  }
  // The mesh's faces and vertices without the quad: a build with the
  // glasses off and everything else as it stands.
  void meshWithoutGlasses(int& faces, int& verts) {
    const int glasses = c->getInt("uwglasses", 0);
    c->setValue("uwglasses", 0, 0);
    ASSERT_EQ(build(0), 1);
    faces = c->mesh->getNumFaces();
    verts = c->mesh->getNumVerts();
    ASSERT_GT(faces, 0);
    c->setValue("uwglasses", 0, glasses);
  }
  // A render, or the viewport.
  void rendering(bool on) {
    if (on) {
      startRender();
      return;
    }
    c->uiFlags &= std::uint16_t(~RendComponentMax::kFlagRendering);
    RendComponentMax::renderingInProgress = 0;
  }
  static constexpr float kViewFov = 0.8f;
  inline static const Point3 kEye{12, -30, 12};
  INode* camNode = nullptr;
};

TEST_F(GlassesQuad, UwglassesPutsAQuadOnTheRenderCamerasImagePlaneWhenTheCameraIsUnderTheOcean) {
  setView(kViewFov, nullptr);
  struct Case {
    const char* what;
    int uwglasses;
    bool rendering;
    float oceanlevel;
    bool quad;
  } const cases[] = {{"underwater", 1, true, 100.0f, true},
                     {"glasses off", 0, true, 100.0f, false},
                     {"camera above the ocean", 1, true, 0.0f, false},
                     {"viewport", 1, false, 100.0f, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c->setValue("uwglasses", 0, k.uwglasses);
    c->setValue("oceanlevel", 0, k.oceanlevel);
    int faces = 0, verts = 0;
    rendering(k.rendering);
    meshWithoutGlasses(faces, verts);
    rendering(k.rendering);
    ASSERT_EQ(build(0), 1);
    ASSERT_EQ(c->mesh->getNumFaces(), faces + (k.quad ? 2 : 0));
    ASSERT_EQ(c->mesh->getNumVerts(), verts + (k.quad ? 4 : 0));
    if (!k.quad) continue;
    // The four corners: one unit in front of the eye, the image's corners
    // seen through the view's field of view, its width to height 64 : 48.
    float xs[2] = {1e9f, -1e9f}, zs[2] = {1e9f, -1e9f};
    for (int i = verts; i < verts + 4; i++) {
      const Point3 d = c->mesh->verts[i] - kEye;
      EXPECT_NEAR(d.y, 1.0f, 1e-4f) << i;
      xs[0] = std::min(xs[0], d.x);
      xs[1] = std::max(xs[1], d.x);
      zs[0] = std::min(zs[0], d.z);
      zs[1] = std::max(zs[1], d.z);
    }
    const float halfWidth = std::tan(kViewFov / 2);
    EXPECT_NEAR(xs[0], -halfWidth, 1e-4f);
    EXPECT_NEAR(xs[1], halfWidth, 1e-4f);
    EXPECT_NEAR(zs[0], -halfWidth * 48 / 64, 1e-4f);
    EXPECT_NEAR(zs[1], halfWidth * 48 / 64, 1e-4f);
    // Both triangles face the eye.
    for (int f = faces; f < faces + 2; f++) {
      const Point3 n = faceNormal(*c->mesh, f);
      EXPECT_LT(n.y, 0.0f) << f;
    }
  }
}

TEST_F(GlassesQuad, ARenderThroughACameraNodeTakesTheCamerasFieldOfView) {
  GenCamera* cam = NewDefaultCamera(FREE_CAMERA);
  ASSERT_NE(cam, nullptr);
  const float fov = 1.2f;
  cam->SetFOV(0, fov);
  camNode = GetCOREInterface()->CreateObjectNode(cam);
  camNode->SetNodeTM(0, viewTm());
  // The view says otherwise: the camera node is what the render sees
  // through.
  setView(kViewFov, camNode);
  c->setValue("uwglasses", 0, 1);
  c->setValue("oceanlevel", 0, 100.0f);
  int faces = 0, verts = 0;
  rendering(true);
  meshWithoutGlasses(faces, verts);
  rendering(true);
  ASSERT_EQ(build(0), 1);
  ASSERT_EQ(c->mesh->getNumVerts(), verts + 4);
  float widest = 0;
  for (int i = verts; i < verts + 4; i++) {
    EXPECT_NEAR(c->mesh->verts[i].y - kEye.y, 1.0f, 1e-4f) << i;
    widest = std::max(widest, std::fabs(c->mesh->verts[i].x - kEye.x));
  }
  EXPECT_NEAR(widest, std::tan(fov / 2), 1e-4f);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
