// kalo-test: threads PtexThreads
// The Ptex texture at shading points: the face lookup over a mesh's
// topology (quads split in two, polygons of other degrees, triangle
// meshes), the footprint handed to the filter, channels and gamma, the
// colour cache, the shared cache's size over a render, and the host side.
#include <gtest/gtest.h>

#include <memory>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "kalo/core.h"
#include "kalo/meshtopology.h"
#include "kalotest/tempfolder.h"
#include "krender/log.h"
#include "kutils/geometry.h"
#include "materials_testing.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/render/gamma.h"
#include "max/shading/testshadecontext.h"
#include "max/ui/hostdriver.h"
#include "ptextex.h"

namespace {

using KaloMaterialsTesting::TestContext;
using KUtils::Vector;

// A mesh given as polygons (vertex lists) and its triangles (a fan per
// polygon), answering the topology query and the world-point map
// (identity).
class TestMesh : public PluginBase, public KUtils::MeshTopologyQuery, public KUtils::WorldPointToObject {
 public:
  std::vector<Vector> vertices;
  std::vector<std::vector<int>> polygons;
  std::vector<std::array<int, 3>> triangles;
  std::vector<int> triPoly;
  bool withPointMap = true;

  // Takes the polygon's number before the list grows and fans from corner 0, so n corners give n -
  // 2 triangles: {0, 1, 2, 3} adds (0, 1, 2) and (0, 2, 3), both noted in triPoly under the same
  // number.
  void addPolygon(std::vector<int> corners) {
    const int p = int(polygons.size());
    for (std::size_t k = 1; k + 1 < corners.size(); k++) {
      triangles.push_back({corners[0], corners[k], corners[k + 1]});
      triPoly.push_back(p);
    }
    polygons.push_back(std::move(corners));
  }
  // Each cast goes to the base that was asked for. The class has several bases at different
  // addresses, so returning a plain this through the wrong type would give callers a bad pointer.
  // Clearing withPointMap makes the mesh act like one with no world-point map.
  PluginInterface* getInterface(InterfaceID id) override {
    if (id == KUtils::ids::kMeshTopologyQuery) return static_cast<KUtils::MeshTopologyQuery*>(this);
    if (id == KUtils::ids::kWorldPointToObject && withPointMap) return static_cast<KUtils::WorldPointToObject*>(this);
    return PluginBase::getInterface(id);
  }
  PluginBase* getPlugin() override { return this; }
  int polygonCount(float) override { return int(polygons.size()); }
  // Answers 0 for a polygon out of range. The other queries index their vectors unchecked, so a
  // caller has to test its polygon and triangle numbers against the counts first.
  int polygonDegree(float, int p) override { return p >= 0 && p < int(polygons.size()) ? int(polygons[p].size()) : 0; }
  int polygonVertex(float, int p, int c) override { return polygons[std::size_t(p)][std::size_t(c)]; }
  // The plain average of the corners. The polygon must have at least one corner, because the sum
  // is divided by the degree.
  Vector polygonCenter(float t, int p) override {
    Vector c(0, 0, 0);
    for (int k = 0; k < polygonDegree(t, p); k++) c += vertices[std::size_t(polygonVertex(t, p, k))];
    return c * (1.0f / float(polygonDegree(t, p)));
  }
  int trianglePolygon(float, int tri) override { return triPoly[std::size_t(tri)]; }
  Vector vertexPosition(float, int v) override { return vertices[std::size_t(v)]; }
  int vertexCount(float) override { return int(vertices.size()); }
  int triangleCount(float) override { return int(triangles.size()); }
  int triangleVertex(float, int tri, int c) override { return triangles[std::size_t(tri)][std::size_t(c)]; }
  Vector worldPointToObject(const KUtils::KaloContext&, const Vector& p) override { return p; }

  // The barycentrics (b1, b2) of p on triangle tri.
  void bary(int tri, const Vector& p, float& b1, float& b2) {
    const Vector v0 = vertices[std::size_t(triangles[std::size_t(tri)][0])];
    float c[2];
    // Solves p - v0 = b1 * (v1 - v0) + b2 * (v2 - v0). Nothing is clamped, so a point in the
    // triangle's plane but outside it gets weights that are negative or sum to more than 1; some
    // tests rely on that.
    KUtils::solveTwoVectorCoords(vertices[std::size_t(triangles[std::size_t(tri)][1])] - v0,
                                 vertices[std::size_t(triangles[std::size_t(tri)][2])] - v0, p - v0, c);
    b1 = c[0];
    b2 = c[1];
  }
};

// What the filter was asked.
class RecordingFilter : public Ptex::PtexFilter {
 public:
  // The derivatives start at 9, a value no test expects, so a 0 read back later proves that eval
  // was called and handed over a 0.
  int calls = 0;
  int face = -1, first = -1, count = 0;
  float u = 0, v = 0, du1 = 9, dv1 = 9, du2 = 9, dv2 = 9, width = 0, blur = 0;
  float value = 0.5f;
  void eval(float* result, int firstchan, int nchannels, int faceid, float uu, float vv, float a, float b, float c,
            float d, float w, float bl) override {
    calls++;
    face = faceid, first = firstchan, count = nchannels, u = uu, v = vv;
    du1 = a, dv1 = b, du2 = c, dv2 = d, width = w, blur = bl;
    // The result is filled from index 0 whatever firstchan is: it holds the requested channels
    // only, not the whole texel.
    for (int i = 0; i < nchannels; i++) result[i] = value;
  }
  // Does nothing because the recorder is a member of the fixture. Its address sits in the
  // texture's filter table, and a release there must not free it.
  void release() override {}
};

// Builds a float file in memory. Res holds the base-2 logarithm of each side, so the default
// Res(0, 0) is a single texel and Res(2, 2) is 4 by 4.
Ptex::PtexData fileOf(Ptex::MeshType mt, int faces, int nch = 3, int alpha = -1, Ptex::Res res = Ptex::Res(0, 0)) {
  Ptex::PtexData d;
  d.meshType = mt;
  d.dataType = Ptex::dt_float;
  d.numChannels = nch;
  d.alphaChannel = alpha;
  for (int f = 0; f < faces; f++) {
    Ptex::FaceInfo info;
    info.res = res;
    d.faces.push_back(info);
    std::vector<std::uint8_t> t(std::size_t(res.size() * nch * 4));
    for (int i = 0; i < res.size() * nch; i++) {
      // Makes each value tell its face and position: face 2, value 5 gives 2 + 0.005 + 0.001 =
      // 2.006. On face 0 a small file stays well below 1, so its colours cannot be mistaken for
      // the white of a failed lookup.
      const float x = float(f) + float(i) / 1000.0f + 0.001f;
      std::memcpy(&t[std::size_t(i) * 4], &x, 4);
    }
    d.texels.push_back(t);
  }
  return d;
}

class Ptx : public ::testing::Test {
 protected:
  // Runs before each test. The shading context points at the fixture's own mesh and core, so a
  // test only has to fill the mesh, choose a file and place the hit.
  void SetUp() override {
    core.setNumThreads(4);
    rc.core = &core;
    rc.shadeInstance = &mesh;
    rc.hitState = 1;
    // Create returns a void pointer, so the cast first goes back to Texmap and only then down to
    // the concrete class. Casting straight to the concrete class would skip any address adjustment
    // between the two.
    tex = static_cast<KaloPtex::SkeletonTexmap*>(static_cast<Texmap*>(KaloPtex::ptexClassDesc()->Create(FALSE)));
    // Block 0 holds the general parameters and block 2 the gamma ones; block 1 is the time block,
    // which these tests leave alone.
    main = tex->GetParamBlock(0);
    gamma = tex->GetParamBlock(2);
  }
  // Ends the render before deleting the texture. Several tests have already called RenderEnd
  // themselves, so a second call has to be harmless. The recorder, mesh and core are still alive
  // here, as members are destroyed only after TearDown.
  void TearDown() override {
    tex->RenderEnd(0);
    tex->DeleteMe();
  }
  // Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function with a
  // result. The path is returned even after a failed write.
  std::string write(const std::string& file, const Ptex::PtexData& d) {
    std::string error;
    const std::string p = dir.file(file);
    EXPECT_TRUE(Ptex::writeFile(p.c_str(), d, error)) << error;
    return p;
  }
  // Points the texture at a file and loads it for a render.
  void use(const std::string& path, int filterType = 0) {
    // The parameters are set before Update and Update runs before RenderBegin, so a test that
    // changes a setting normally does so before calling use. The file itself is read only at the
    // first evaluation, which is why many tests follow with loadNow. The default filter type 0
    // replaces the block's own default of 2.
    main->SetValue(KaloPtex::kFilename, 0, MSTR::FromUTF8(path.c_str()));
    main->SetValue(KaloPtex::kFilterType, 0, filterType);
    Interval v = FOREVER;
    tex->Update(0, v);
    tex->RenderBegin(0);
  }
  // Evaluates once for the side effect of loading and drops the colour, so it does not matter
  // whether the current hit finds a face.
  void loadNow() { tex->EvalColor(rc.getShadeContext()); }
  // A recording filter in place of every thread's.
  RecordingFilter& record() {
    // The load comes first because it fills the filter table; before it there would be nothing to
    // replace. Each old filter is released before its slot is overwritten, and the loop variable
    // is a reference to the pointer so that the table itself changes.
    loadNow();
    for (auto*& f : tex->filters) {
      if (f) f->release();
      f = &recorder;
    }
    return recorder;
  }
  // Places the hit by the weights of the triangle's second and third corners; the first corner
  // gets the remainder. The hit point is not touched, so tests that depend on derivatives set it
  // to match.
  void hit(int tri, float b1, float b2) {
    rc.primId = tri;
    rc.bary[0] = 1.0f - b1 - b2;
    rc.bary[1] = b1;
    rc.bary[2] = b2;
  }
  // Goes straight to the face lookup without filtering. It needs a loaded file and works on the
  // fixture's mesh only.
  KaloPtex::Lookup lookup(int tri, const Vector& p) {
    float b1, b2;
    mesh.bary(tri, p, b1, b2);
    hit(tri, b1, b2);
    KaloPtex::Lookup l;
    EXPECT_TRUE(tex->findFaceUV(rc, b1, b2, mesh, l));
    return l;
  }

  KaloTest::TempFolder dir{"kaloptex"};
  KUtils::KaloCore core;
  TestContext rc;
  TestMesh mesh;
  RecordingFilter recorder;
  // Released through DeleteMe in TearDown. The two block pointers below are borrowed from the
  // texture and are not freed here.
  KaloPtex::SkeletonTexmap* tex = nullptr;
  IParamBlock2* main = nullptr;
  IParamBlock2* gamma = nullptr;
};

// A parallelogram split along its diagonal: corners at (0,0), (1,0), (1,1),
// (0,1), the two triangles agreeing on the diagonal and inside, whichever
// way the quad's vertices are stored or read.
TEST_F(Ptx, AQuadSplitInTwoMapsItsCornersAndAgreesAcrossTheDiagonal) {
  // The edges from corner 0 are (2, 0) and (1, 1), so the shape is skewed and a mapping that
  // merely used x and y would fail.
  mesh.vertices = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 1, 0}};
  mesh.addPolygon({0, 1, 2, 3});
  use(write("quad.ptx", fileOf(Ptex::mt_quad, 1)));
  loadNow();
  // Corners 0 and 2 lie on both triangles and are checked from each. Corner 1 belongs to triangle
  // 0 only and corner 3 to triangle 1 only.
  struct Corner {
    int tri;
    int vertex;
    float u, v;
  } corners[] = {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 2, 1, 1}, {1, 3, 0, 1}, {1, 0, 0, 0}, {1, 2, 1, 1}};
  for (const Corner& c : corners) {
    const KaloPtex::Lookup l = lookup(c.tri, mesh.vertices[std::size_t(c.vertex)]);
    EXPECT_EQ(l.face, 0);
    EXPECT_NEAR(l.u, c.u, 1e-6f) << c.tri << " " << c.vertex;
    EXPECT_NEAR(l.v, c.v, 1e-6f) << c.tri << " " << c.vertex;
  }
  // The parallelogram's own coordinates: p = u (2, 0) + v (1, 1).
  std::mt19937 rng(3);
  // The generator has a fixed seed, so a failure can be repeated with the same points.
  std::uniform_real_distribution<float> U(0.0f, 1.0f);
  for (int i = 0; i < 200; i++) {
    const float u = U(rng), v = U(rng);
    const Vector p(2 * u + v, v, 0);
    // The split runs from corner 0 to corner 2, where u equals v. For u = 0.75 and v = 0.25 the
    // point is (1.75, 0.25), on corner 1's side, which is triangle 0.
    const int tri = u >= v ? 0 : 1;
    const KaloPtex::Lookup l = lookup(tri, p);
    EXPECT_NEAR(l.u, u, 1e-5f);
    EXPECT_NEAR(l.v, v, 1e-5f);
    if (i < 20) {  // on the diagonal, from both sides
      // With u = v the point 2u + v, v becomes 3u, u. Both triangles contain it, so a different
      // answer from either side would show as a seam.
      const Vector d(3 * u, u, 0);
      const KaloPtex::Lookup a = lookup(0, d), b = lookup(1, d);
      EXPECT_NEAR(a.u, b.u, 1e-6f);
      EXPECT_NEAR(a.v, b.v, 1e-6f);
      EXPECT_NEAR(a.u, u, 1e-5f);
    }
  }
  // The other diagonal, (1, 2, 3) and (1, 3, 0): the same coordinates.
  TestMesh other;
  other.vertices = mesh.vertices;
  // Filled by hand because addPolygon can only fan from corner 0, which gives the other split.
  other.polygons = {{0, 1, 2, 3}};
  other.triangles = {{1, 2, 3}, {1, 3, 0}};
  other.triPoly = {0, 0};
  rc.shadeInstance = &other;
  for (float u : {0.1f, 0.7f})
    for (float v : {0.2f, 0.9f}) {
      const Vector p(2 * u + v, v, 0);
      float b1, b2;
      // This split runs from corner 1 to corner 3, where u + v = 1. For 0.7 and 0.9 the sum is
      // 1.6, on corner 2's side, so triangle 0; for 0.1 and 0.2 it is 0.3, so triangle 1.
      const int tri = u + v >= 1.0f ? 0 : 1;
      // The steps of lookup are repeated here because that helper measures against the fixture's
      // mesh, not this one.
      other.bary(tri, p, b1, b2);
      hit(tri, b1, b2);
      KaloPtex::Lookup l;
      ASSERT_TRUE(tex->findFaceUV(rc, b1, b2, other, l));
      EXPECT_NEAR(l.u, u, 1e-5f);
      EXPECT_NEAR(l.v, v, 1e-5f);
    }
}

// Reversed vertex order reads the corners the other way round: corner 0
// stays, corner 1 is the last vertex.
TEST_F(Ptx, ReversedVertexOrderMirrorsTheQuad) {
  mesh.vertices = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 1, 0}};
  mesh.addPolygon({0, 1, 2, 3});
  // Set before use so that its Update sees the new value.
  main->SetValue(KaloPtex::kReverseVertexOrder, 0, 1);
  use(write("quad.ptx", fileOf(Ptex::mt_quad, 1)));
  loadNow();
  // Read in reverse, the corners are 0, 3, 2, 1. Vertex 3 is now the second corner, at (1, 0), and
  // vertex 1 the last, at (0, 1); without the reversal the two results would be swapped.
  const KaloPtex::Lookup a = lookup(0, mesh.vertices[1]), b = lookup(1, mesh.vertices[3]);
  EXPECT_NEAR(a.u, 0.0f, 1e-6f);
  EXPECT_NEAR(a.v, 1.0f, 1e-6f);
  EXPECT_NEAR(b.u, 1.0f, 1e-6f);
  EXPECT_NEAR(b.v, 0.0f, 1e-6f);
}

// A pentagon before a quad: its five sub-faces are faces 0 to 4, the quad
// is face 5; each sub-face has (0,0) at its corner, (1,0) at the next edge's
// midpoint and (1,1) at the centre.
TEST_F(Ptx, APentagonBeforeAQuadTakesFacesZeroToFour) {
  for (int k = 0; k < 5; k++) {
    const float a = float(k) * 2.0f * float(M_PI) / 5.0f;
    mesh.vertices.push_back(Vector(std::cos(a), std::sin(a), 0));
  }
  mesh.vertices.push_back({3, 0, 0});
  mesh.vertices.push_back({4, 0, 0});
  mesh.vertices.push_back({4, 1, 0});
  mesh.vertices.push_back({3, 1, 0});
  // The pentagon's fan takes triangles 0 to 2, so the quad that follows owns triangles 3 and 4.
  // Triangle numbers and face numbers therefore run apart.
  mesh.addPolygon({0, 1, 2, 3, 4});
  mesh.addPolygon({5, 6, 7, 8});
  // Five sub-faces for the pentagon and one face for the quad make the six faces of the file.
  use(write("pent.ptx", fileOf(Ptex::mt_quad, 6)));
  loadNow();
  const Vector centre = mesh.polygonCenter(0, 0);
  for (int k = 0; k < 5; k++) {
    const Vector c = mesh.vertices[std::size_t(k)];
    // Five hundredths of the way from the corner to the centre: inside sub-face k but close to its
    // origin, so both coordinates must be small.
    const Vector near = c * 0.95f + centre * 0.05f;
    int tri = 0;
    for (int t = 0; t < 3; t++) {
      float b1, b2;
      mesh.bary(t, near, b1, b2);
      // The fan's triangles do not line up with the sub-faces, so the one holding the point is
      // found by its weights: both non-negative and summing to at most 1.
      if (b1 >= 0 && b2 >= 0 && b1 + b2 <= 1) tri = t;
    }
    const KaloPtex::Lookup l = lookup(tri, near);
    EXPECT_EQ(l.face, k);
    EXPECT_LT(l.u, 0.15f);
    EXPECT_LT(l.v, 0.15f);
    // The centre lies in triangle 1, yet triangle 0 is named. The pentagon is flat, so triangle 0
    // still describes the point, with a negative weight for its second corner. The lookup has to
    // accept such weights and rebuild the same position.
    const KaloPtex::Lookup atCentre = lookup(0, centre * 0.999f + c * 0.001f);
    EXPECT_GT(atCentre.u, 0.98f);
    const Vector mid = (c + mesh.vertices[std::size_t((k + 1) % 5)]) * 0.5f;
    const Vector nearMid = mid * 0.98f + centre * 0.02f;
    for (int t = 0; t < 3; t++) {
      float b1, b2;
      mesh.bary(t, nearMid, b1, b2);
      // A small tolerance keeps rounding from rejecting a point that falls almost on a triangle's
      // edge.
      if (b1 >= -1e-6f && b2 >= -1e-6f && b1 + b2 <= 1.000001f) tri = t;
    }
    const KaloPtex::Lookup m = lookup(tri, nearMid);
    // The middle of an edge is the border between two sub-faces, and either may claim a point near
    // it. In the neighbour the same point would be near (0, 1), so the values are checked only
    // when face k was chosen.
    if (m.face == k) {
      EXPECT_NEAR(m.u, 1.0f, 0.05f);
      EXPECT_NEAR(m.v, 0.0f, 0.05f);
    }
  }
  // The quad is a unit square starting at x = 3, so the offsets 0.25 and 0.5 are the expected
  // coordinates. The point is really in triangle 4; seen from triangle 3 its weights are -0.25 and
  // 0.5.
  const KaloPtex::Lookup q = lookup(3, Vector(3.25f, 0.5f, 0));
  EXPECT_EQ(q.face, 5);
  EXPECT_NEAR(q.u, 0.25f, 1e-5f);
  EXPECT_NEAR(q.v, 0.5f, 1e-5f);
}

TEST_F(Ptx, TriangleMeshesUseTheTrianglesOwnFrame) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {5, 5, 5}};
  mesh.addPolygon({0, 1, 2});
  mesh.addPolygon({1, 3, 2});
  use(write("tri.ptx", fileOf(Ptex::mt_triangle, 2)));
  loadNow();
  // The triangle's edges are (1, 0) and (0, 2), so the point is 0.25 of the first and 0.5 of the
  // second. The face coordinates are exactly these two weights.
  KaloPtex::Lookup l = lookup(0, Vector(0.25f, 1.0f, 0));
  EXPECT_EQ(l.face, 0);
  EXPECT_NEAR(l.u, 0.25f, 1e-6f);
  EXPECT_NEAR(l.v, 0.5f, 1e-6f);
  // Vertex 3 is the second corner of {1, 3, 2}, which sits at (1, 0) in the triangle's frame
  // whatever its position in space.
  l = lookup(1, mesh.vertices[3]);
  EXPECT_EQ(l.face, 1);
  EXPECT_NEAR(l.u, 1.0f, 1e-6f);
  EXPECT_NEAR(l.v, 0.0f, 1e-6f);
}

// Every failure of the lookup answers opaque white; another renderer's
// context transparent black.
TEST_F(Ptx, FailedLookupsAnswerWhite) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  const std::string file = write("one.ptx", fileOf(Ptex::mt_triangle, 1));
  auto isWhite = [&](const char* what) {
    const AColor c = tex->EvalColor(rc.getShadeContext());
    EXPECT_EQ(c.r, 1.0f) << what;
    EXPECT_EQ(c.g, 1.0f) << what;
    EXPECT_EQ(c.a, 1.0f) << what;
  };
  use(dir.file("missing.ptx"));
  // The hit is valid, so only the absent file can be the cause of the white answer.
  hit(0, 0.2f, 0.2f);
  isWhite("no file");
  use(file);
  PluginBase bare;
  rc.shadeInstance = &bare;
  isWhite("no mesh query");
  rc.shadeInstance = nullptr;
  isWhite("no shade instance");
  rc.shadeInstance = &mesh;
  // The test mesh does not check triangle numbers when it maps them to polygons, so the texture
  // has to compare them with the triangle count before asking.
  hit(5, 0.2f, 0.2f);
  isWhite("triangle out of range");
  hit(-1, 0.2f, 0.2f);
  isWhite("negative triangle");
  mesh.addPolygon({0, 2, 1});  // a second triangle, but the file has one face
  hit(1, 0.2f, 0.2f);
  isWhite("face out of the file");
  hit(0, 0.2f, 0.2f);
  // The control for the cases above: with everything in place the stored red of 0.001 comes
  // through, so white is not simply what this setup always gives.
  EXPECT_NE(tex->EvalColor(rc.getShadeContext()).r, 1.0f);
  // A plain shade context that does not come from the renderer, so there is no mesh or ray to ask.
  TestShadeContext other;
  const AColor c = tex->EvalColor(other);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 0.0f);
  EXPECT_EQ(tex->EvalMono(other), 0.0f);
  EXPECT_EQ(tex->EvalNormalPerturb(other), Point3(0.0f, 0.0f, 0.0f));
}

TEST_F(Ptx, TheFootprintHandedToTheFilter) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  const std::string file = write("one.ptx", fileOf(Ptex::mt_triangle, 1));
  // The triangle's edges are the unit x and y axes, so these world derivatives carry over
  // unchanged: 0.1 along u per pixel in x and 0.4 along v per pixel in y.
  rc.dPdx = Vector(0.1f, 0, 0);
  rc.dPdy = Vector(0, 0.4f, 0);
  rc.hitPoint[0] = 0.2;
  rc.hitPoint[1] = 0.3;
  hit(0, 0.2f, 0.3f);
  // Without anisotropy both sides become the square root of 0.1 * 0.4, which is 0.2. Type 0 has to
  // give zeros in either mode.
  struct Case {
    int type;
    bool anisotropic;
    float du1, dv1, du2, dv2;
  } cases[] = {
      {0, true, 0, 0, 0, 0},                                      // "No filtering": no footprint at all
      {0, false, 0, 0, 0, 0},       {2, true, 0.1f, 0, 0, 0.4f},  // the derivatives as they are
      {2, false, 0.2f, 0, 0, 0.2f},                               // a square of the same area
      {7, false, 0.2f, 0, 0, 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.anisotropic);
    main->SetValue(KaloPtex::kAnisotropic, 0, c.anisotropic ? 1 : 0);
    main->SetValue(KaloPtex::kFilterWidth, 0, 1.5f);
    main->SetValue(KaloPtex::kFilterBlur, 0, 0.25f);
    use(file, c.type);
    RecordingFilter& f = record();
    // The colour must come from the filter here; an answer from the colour cache would leave the
    // call count at 0.
    rc.dmcKey = 0;
    tex->EvalColor(rc.getShadeContext());
    EXPECT_EQ(f.calls, 1);
    EXPECT_NEAR(f.u, 0.2f, 1e-6f);
    EXPECT_NEAR(f.v, 0.3f, 1e-6f);
    EXPECT_NEAR(f.du1, c.du1, 1e-6f);
    EXPECT_NEAR(f.dv1, c.dv1, 1e-6f);
    EXPECT_NEAR(f.du2, c.du2, 1e-6f);
    EXPECT_NEAR(f.dv2, c.dv2, 1e-6f);
    EXPECT_EQ(f.width, 1.5f);
    EXPECT_EQ(f.blur, 0.25f);
    // Resets the recorder by assignment, which keeps its address, since the filter table may still
    // point at it.
    recorder = RecordingFilter();
  }
  // Without the world-point map the derivatives stay 0.
  mesh.withPointMap = false;
  use(file, 2);
  RecordingFilter& f = record();
  tex->EvalColor(rc.getShadeContext());
  EXPECT_EQ(f.du1, 0.0f);
  EXPECT_EQ(f.dv2, 0.0f);
}

TEST(PtexFootprint, ScaleAndSquare) {
  // Results of 3 are the full scale, kept when m1 is below 1 or the third argument is 0. The
  // middle case blends half way from 3 towards 1: 3 + 0.5 * (1 - 3) = 2.
  EXPECT_EQ(KaloPtex::footprintScale(3.0f, 0.5f, 0.9f), 3.0f);  // m1 below 1: f = 0
  EXPECT_EQ(KaloPtex::footprintScale(3.0f, 2.0f, 1.0f), 2.0f);  // f = 1/2
  EXPECT_EQ(KaloPtex::footprintScale(3.0f, 4.0f, 0.0f), 3.0f);
  KaloPtex::Lookup l;
  l.du1 = -0.3f, l.dv1 = 0.1f, l.du2 = 0.1f, l.dv2 = -0.2f;
  KaloPtex::squareFootprint(l);
  // The side comes from the summed absolute extents: 0.3 + 0.1 = 0.4 along u and 0.1 + 0.2 = 0.3
  // along v, so the square root of 0.12, about 0.346. Signs must not cancel, or the footprint
  // would shrink.
  EXPECT_NEAR(l.du1, std::sqrt(0.4f * 0.3f), 1e-6f);
  EXPECT_EQ(l.dv1, 0.0f);
  EXPECT_EQ(l.du2, 0.0f);
  EXPECT_EQ(l.dv2, l.du1);
}

// The filter-width scale of the render settings on GI and sampled rays.
TEST_F(Ptx, TheRenderSettingsScaleTheFootprintOfGIRays) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  use(write("one.ptx", fileOf(Ptex::mt_triangle, 1)), 2);
  main->SetValue(KaloPtex::kAnisotropic, 0, 1);
  Interval v = FOREVER;
  // The parameter changed after use had already run its Update, so a second one is needed before
  // the filters are replaced.
  tex->Update(0, v);
  RecordingFilter& f = record();
  rc.dPdx = Vector(0.1f, 0, 0);
  rc.dPdy = Vector(0, 0.1f, 0);
  hit(0, 0.2f, 0.2f);
  rc.ownSettings.filterWidthScale = 3.0f;
  // Each of the two bits alone must bring in the scale, turning 0.1 into 0.3. With no bit set the
  // footprint stays at 0.1 even though the setting is 3.
  for (std::uint32_t flags : {0u, 0x10u, 0x1000u}) {
    rc.rayFlags = flags;
    tex->EvalColor(rc.getShadeContext());
    EXPECT_NEAR(f.du1, flags ? 0.3f : 0.1f, 1e-6f) << flags;
  }
}

// With four channels the colour takes the three that are not alpha, in order, so alpha in 1 gives
// 0, 2, 3. With two, the remaining channel is used for red, green and blue alike.
TEST(PtexChannels, AutomaticChoice) {
  struct Case {
    int n, a;
    int r, g, b, alpha;
  } cases[] = {
      {4, 0, 1, 2, 3, 0},   {4, 1, 0, 2, 3, 1},   {4, 2, 0, 1, 3, 2}, {4, 3, 0, 1, 2, 3},
      {2, 0, 1, 1, 1, 0},   {2, 1, 0, 0, 0, 1},   {6, 4, 0, 1, 2, 4}, {3, -1, 0, 1, 2, -1},
      {2, -1, 0, 0, 0, -1}, {1, -1, 0, 0, 0, -1}, {3, 1, 7, 7, 7, 1},  // 1 or 3 channels with alpha: the parameters
                                                                       // stay
  };
  for (const Case& c : cases) {
    // The value 7 marks an untouched parameter: with three channels and alpha in 1 the colour
    // channels come back as 7, while alpha is still set.
    int r = 7, g = 7, b = 7, a = 7;
    KaloPtex::chooseChannels(c.n, c.a, true, r, g, b, a);
    EXPECT_EQ(r, c.r) << c.n << " " << c.a;
    EXPECT_EQ(g, c.g) << c.n << " " << c.a;
    EXPECT_EQ(b, c.b) << c.n << " " << c.a;
    EXPECT_EQ(a, c.alpha) << c.n << " " << c.a;
  }
  int r = 0, g = 0, b = 0, a = 9;
  KaloPtex::chooseChannels(3, -1, false, r, g, b, a);
  EXPECT_EQ(a, -1);  // outside the file, even without automatic alpha
}

// Four channels with alpha in channel 0: colour from 1, 2, 3 and alpha from
// 0 with "Alpha from texture"; luminance with "Alpha from luminance".
TEST_F(Ptx, AlphaInChannelZeroLeavesColourToTheOthers) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  Ptex::PtexData d = fileOf(Ptex::mt_triangle, 1, 4, 0);
  const float texel[4] = {0.25f, 0.5f, 0.6f, 0.7f};
  // Overwrites the one texel of the file with four floats, 16 bytes, chosen so that each channel
  // can be told from the others.
  std::memcpy(d.texels[0].data(), texel, 16);
  const std::string file = write("rgba.ptx", d);
  hit(0, 0.3f, 0.3f);
  main->SetValue(KaloPtex::kAlphaType, 0, 1);
  use(file);
  AColor c = tex->EvalColor(rc.getShadeContext());
  EXPECT_EQ(c.r, 0.5f);
  EXPECT_EQ(c.g, 0.6f);
  EXPECT_EQ(c.b, 0.7f);
  EXPECT_EQ(c.a, 0.25f);
  EXPECT_EQ(tex->params.red, 1);
  // The filter reads one continuous range, so it has to stretch from alpha in channel 0 to blue in
  // channel 3.
  EXPECT_EQ(tex->firstChannel, 0);
  EXPECT_EQ(tex->lastChannel, 3);
  main->SetValue(KaloPtex::kAlphaType, 0, 2);
  use(file);
  c = tex->EvalColor(rc.getShadeContext());
  // 0.3 * 0.5 + 0.59 * 0.6 + 0.11 * 0.7 = 0.581, taken from the colour channels; the stored alpha
  // of 0.25 must play no part.
  EXPECT_NEAR(c.a, 0.3f * 0.5f + 0.59f * 0.6f + 0.11f * 0.7f, 1e-6f);
  main->SetValue(KaloPtex::kAlphaType, 0, 0);
  use(file);
  EXPECT_EQ(tex->EvalColor(rc.getShadeContext()).a, 1.0f);
  EXPECT_EQ(tex->firstChannel, 1);  // alpha is not filtered when it is not used
}

TEST_F(Ptx, GammaAndColourSpaceDecodeTheColour) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  Ptex::PtexData d = fileOf(Ptex::mt_triangle, 1);
  const float texel[3] = {0.5f, 0.02f, 0.0f};
  std::memcpy(d.texels[0].data(), texel, 12);
  const std::string file = write("g.ptx", d);
  hit(0, 0.3f, 0.3f);
  // The gamma manager is shared by the whole process, so its state is saved here and put back at
  // the end. The checks in between are non-fatal, so the restoring lines are reached even after a
  // failure.
  const bool wasEnabled = gammaMgr.IsEnabled();
  const float wasGamma = gammaMgr.GetDisplayGamma();
  // Red 0.5 and green 0.02 fall on either side of the sRGB curve's break. Red takes the power
  // part, about 0.214, and green the linear part, 0.02 / 12.92, about 0.0015. A plain exponent of
  // 2.2 gives about 0.218 for red.
  struct Case {
    int type, space;
    float value;
    bool hostGamma;
    float r, g;
    bool exponent;
  } cases[] = {
      {0, 1, 2.2f, false, 0.5f, 0.02f, true},  // None: the exponent is set, the mode keeps it off
      {1, 1, 2.2f, false, std::pow(0.5f, 2.2f), std::pow(0.02f, 2.2f), true},               // Specify, Gamma
      {1, 1, 1.0f, false, 0.5f, 0.02f, false},                                              // gamma 1: none
      {1, 2, 2.2f, false, std::pow((0.5f + 0.055f) / 1.055f, 2.4f), 0.02f / 12.92f, true},  // sRGB
      {1, 0, 2.2f, false, 0.5f, 0.02f, true},                                               // Linear
      // "3dsmax": the display gamma read as the gamma, so the exponent is its reciprocal.
      {2, 1, 1.0f, false, std::pow(0.5f, 1.0f / 1.8f), std::pow(0.02f, 1.0f / 1.8f), true},  // gamma off
      {2, 1, 1.0f, true, 0.5f, 0.02f, true},                                                 // 3dsmax, gamma on
  };
  gammaMgr.SetDisplayGamma(1.8f);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.space << " " << c.value);
    // Host gamma is switched before use, so that the setup for the render already sees the state
    // this case is about.
    gammaMgr.Enable(c.hostGamma);
    gamma->SetValue(KaloPtex::kGammaType, 0, c.type);
    gamma->SetValue(KaloPtex::kColorSpace, 0, c.space);
    gamma->SetValue(KaloPtex::kGammaValue, 0, c.value);
    use(file);
    const AColor col = tex->EvalColor(rc.getShadeContext());
    EXPECT_NEAR(col.r, c.r, 1e-5f);
    EXPECT_NEAR(col.g, c.g, 1e-6f);
    // Black has to stay exactly 0 under every mode, including the fractional powers.
    EXPECT_EQ(col.b, 0.0f);
    EXPECT_EQ(tex->params.applyExponent, c.exponent);
    if (c.type == 1 && c.space == 1 && c.exponent) {
      EXPECT_NEAR(tex->params.exponent, 2.2f, 1e-5f);
    }
  }
  gammaMgr.Enable(wasEnabled);
  gammaMgr.SetDisplayGamma(wasGamma);
}

// Every face's texels come back exactly through the writer, the reader and
// the point filter, at each texel's centre.
TEST_F(Ptx, ARoundTripThroughTheWriterReturnsEveryTexel) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}};
  mesh.addPolygon({0, 1, 2});
  mesh.addPolygon({1, 3, 2});
  mesh.addPolygon({1, 4, 3});
  Ptex::PtexData d = fileOf(Ptex::mt_triangle, 3, 3, -1, Ptex::Res(2, 2));  // triangle faces are square
  // Gamma is switched off because the comparison below is exact; any decoding would change the
  // stored floats.
  gamma->SetValue(KaloPtex::kGammaType, 0, 0);
  use(write("rt.ptx", d));
  for (int face = 0; face < 3; face++)
    for (int v = 0; v < 4; v++)
      for (int u = 0; u < 4; u++) {
        // Aims at the texel's centre: column 3 gives 3.5 / 4 = 0.875. For column 3, row 3 the
        // weights add up to 1.75, outside the triangle, yet the square face has a texel there and
        // it must be found.
        hit(face, (float(u) + 0.5f) / 4.0f, (float(v) + 0.5f) / 4.0f);
        // Every texel has to be evaluated anew; a colour kept from the one before would fail the
        // comparison.
        rc.dmcKey = 0;
        const AColor c = tex->EvalColor(rc.getShadeContext());
        float want[3];
        // Byte offset of the texel, row by row with three 4-byte floats each: column 2 of row 1 is
        // texel 6, float 18, byte 72.
        std::memcpy(want, &d.texels[std::size_t(face)][std::size_t((v * 4 + u) * 3) * 4], 12);
        EXPECT_EQ(c.r, want[0]) << face << " " << u << " " << v;
        EXPECT_EQ(c.g, want[1]);
        EXPECT_EQ(c.b, want[2]);
      }
}

TEST_F(Ptx, TheColourCacheAnswersTheSamePointOnce) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  Ptex::PtexData d = fileOf(Ptex::mt_triangle, 1);
  const float texel[3] = {0.3f, 0.6f, 0.9f};
  std::memcpy(d.texels[0].data(), texel, 12);
  use(write("c.ptx", d));
  hit(0, 0.3f, 0.3f);
  // The key names the shading point for the cache; together with the ray depth and the side it
  // decides whether a stored colour may be reused.
  rc.dmcKey = 77;
  rc.rayDepth = 2;
  const AColor c = tex->EvalColor(rc.getShadeContext());
  // The mean of 0.3, 0.6 and 0.9. The call is for the same point as the colour before it, so the
  // count must stay at 1.
  EXPECT_NEAR(tex->EvalMono(rc.getShadeContext()), 0.6f, 1e-6f);
  EXPECT_EQ(tex->evaluations.load(), 1);
  EXPECT_EQ(tex->EvalColor(rc.getShadeContext()).g, c.g);
  EXPECT_EQ(tex->evaluations.load(), 1);
  // Another point, the other side, a lookup copy: each evaluates.
  rc.dmcKey = 78;
  tex->EvalColor(rc.getShadeContext());
  EXPECT_EQ(tex->evaluations.load(), 2);
  rc.backSide = 1;
  tex->EvalColor(rc.getShadeContext());
  EXPECT_EQ(tex->evaluations.load(), 3);
  rc.rayFlags = KUtils::rayflags::kTextureLookupCopy;
  // Two calls with the same key raise the count from 3 to 5, so a lookup copy neither reads the
  // cache nor leaves a colour for the next call.
  tex->EvalColor(rc.getShadeContext());
  tex->EvalColor(rc.getShadeContext());
  EXPECT_EQ(tex->evaluations.load(), 5);
  rc.rayFlags = 0;
  // A ray depth past any table, or negative: evaluated, never cached, no
  // table grown for it.
  for (int depth : {INT_MAX, -3, 600}) {
    rc.rayDepth = depth;
    const int before = tex->evaluations.load();
    tex->EvalColor(rc.getShadeContext());
    tex->EvalColor(rc.getShadeContext());
    EXPECT_EQ(tex->evaluations.load(), before + 2) << depth;
    // Each depth has two slots, one per side, hence the doubling. It is done in 64 bits because
    // twice INT_MAX does not fit an int. A null entry shows that nothing was stored.
    EXPECT_EQ(tex->colourCache.entry(0, 2LL * depth, false), nullptr);
  }
  // Even when asked to create the entry, the cache refuses a slot this far out, and below it a
  // thread number beyond the four that the core was given.
  EXPECT_EQ(tex->colourCache.entry(0, 1024, true), nullptr);
  EXPECT_EQ(tex->colourCache.entry(99, 0, true), nullptr);
}

// A texture deleted with its scene after the render's log is gone (no
// render end reached it): the cache it held is released into the log of
// the moment, never into the render's.
TEST_F(Ptx, TheCacheOutlivingItsRendersLogReportsToTheCurrentOne) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  const std::string file = write("late.ptx", fileOf(Ptex::mt_triangle, 1));
  // A separate texture, because the fixture's own one gets a RenderEnd in TearDown and this case
  // is about a texture that is deleted without it.
  auto* late = static_cast<KaloPtex::SkeletonTexmap*>(static_cast<Texmap*>(KaloPtex::ptexClassDesc()->Create(FALSE)));
  late->GetParamBlock(0)->SetValue(KaloPtex::kFilename, 0, MSTR::FromUTF8(file.c_str()));
  Interval v = FOREVER;
  late->Update(0, v);
  late->RenderBegin(0);
  hit(0, 0.2f, 0.2f);
  {
    // The log lives only within this block. It is detached from the core before it is destroyed,
    // so nothing keeps a pointer to it.
    auto renderLog = std::make_unique<KUtils::KaloLog>();
    core.setProgressCallback(renderLog.get());
    late->EvalColor(rc.getShadeContext());
    EXPECT_TRUE(renderLog->contains("Created Ptex cache"));
    core.setProgressCallback(nullptr);
  }
  KUtils::KaloLog now;
  KUtils::setKaloProgressCallback(&now);
  // The deletion is what drops the last hold on the shared cache. The message has to go to the log
  // installed just before, which is detached again while it still exists.
  late->DeleteMe();
  KUtils::setKaloProgressCallback(nullptr);
  EXPECT_TRUE(now.contains("Releasing Ptex cache"));
  EXPECT_EQ(KaloPtex::SharedPtexCache::instance().users(), 0);
}

// Two textures asking 300 and 500 MB: the render's cache has 500, and the
// limit is 100 MB again after it. The size is computed in 64 bits.
TEST_F(Ptx, TheSharedCacheTakesTheLargestSizeOfTheRender) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  const std::string file = write("s.ptx", fileOf(Ptex::mt_triangle, 1));
  auto* second = static_cast<KaloPtex::SkeletonTexmap*>(static_cast<Texmap*>(KaloPtex::ptexClassDesc()->Create(FALSE)));
  KaloPtex::SharedPtexCache& shared = KaloPtex::SharedPtexCache::instance();
  // 100 * 1048576 bytes, the limit in force when no render is running.
  EXPECT_EQ(shared.maxMemory(), 104857600u);
  main->SetValue(KaloPtex::kCacheSize, 0, 300);
  second->GetParamBlock(0)->SetValue(KaloPtex::kCacheSize, 0, 500);
  second->GetParamBlock(0)->SetValue(KaloPtex::kFilename, 0, MSTR::FromUTF8(file.c_str()));
  Interval v = FOREVER;
  second->Update(0, v);
  use(file);
  // Both textures announce their sizes before either evaluates. The cache is created at the first
  // evaluation, by the texture that asked for 300, and must still get 500.
  second->RenderBegin(0);
  hit(0, 0.2f, 0.2f);
  tex->EvalColor(rc.getShadeContext());
  second->EvalColor(rc.getShadeContext());
  EXPECT_EQ(shared.createdWith(), 500u * 1048576u);
  // Each texture that has evaluated counts as one user. The cache goes away with the last of them,
  // not with the first RenderEnd.
  EXPECT_EQ(shared.users(), 2);
  tex->RenderEnd(0);
  EXPECT_EQ(shared.users(), 1);
  EXPECT_EQ(shared.createdWith(), 500u * 1048576u);  // the other holder keeps it
  second->RenderEnd(0);
  EXPECT_EQ(shared.users(), 0);
  EXPECT_EQ(shared.createdWith(), 0u);
  EXPECT_EQ(shared.maxMemory(), 104857600u);
  second->DeleteMe();
  // 1000000 MB: past 32 bits.
  EXPECT_EQ(KaloPtex::cacheBytes(1000000), 1048576000000ull);
  // A negative size counts as 0; converted to an unsigned number directly it would become huge.
  EXPECT_EQ(KaloPtex::cacheBytes(-5), 0u);
  main->SetValue(KaloPtex::kCacheSize, 0, 1000000);
  // There is no Update in between, so RenderBegin alone has to pick up the new size. The limit
  // rises before anything is evaluated.
  tex->RenderBegin(0);
  EXPECT_EQ(shared.maxMemory(), 1048576000000ull);
  tex->RenderEnd(0);
  EXPECT_EQ(shared.maxMemory(), 104857600u);
}

TEST_F(Ptx, VertexPositionsComeFromTheFilesMetaData) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  Ptex::PtexData d = fileOf(Ptex::mt_triangle, 1);
  // Seven floats, deliberately not a multiple of three: the last one belongs to no whole position
  // and is dropped.
  const float pos[] = {1, 2, 3, 4, 5, 6, 7};
  Ptex::addMeta(d, "PtexVertPositions", pos, 7);
  use(write("m.ptx", d));
  auto* mi = static_cast<KUtils::TextureMeshInterface*>(tex->GetInterface(ULONG(KUtils::ids::kTextureMeshInterface)));
  ASSERT_NE(mi, nullptr);
  EXPECT_EQ(mi->getInterfaceID(), 2013022201u);
  EXPECT_STREQ(mi->getInterfaceName(), "EXT_TEXTURE_MESH");
  EXPECT_EQ(mi->getPlugin(), static_cast<PluginBase*>(mi));
  // Choosing a file and beginning a render do not read it. The list stays empty until an
  // evaluation has loaded the file.
  EXPECT_TRUE(mi->getVertexPositions(&rc).empty());  // nothing loaded yet
  use(write("m.ptx", d));
  loadNow();
  const auto& p = mi->getVertexPositions(&rc);
  ASSERT_EQ(p.size(), 2u);  // 7 floats: two whole vectors
  EXPECT_EQ(p[1].x, 4.0f);
  EXPECT_EQ(p[1].z, 6.0f);
}

// The Ptex library stores the positions of a mesh of more than 85 vertices
// as large meta data, apart from the other meta data.
TEST_F(Ptx, VertexPositionsOfALargeMeshFromAFileThePtexLibraryWrote) {
  use(std::string(KALO_PTEX_REFERENCE_DIR) + "/rgb8_bigmeta.ptx");
  // The mesh has no triangles here, so the lookup cannot find a face. The file's positions have to
  // be available all the same.
  loadNow();
  auto* mi = static_cast<KUtils::TextureMeshInterface*>(tex->GetInterface(ULONG(KUtils::ids::kTextureMeshInterface)));
  ASSERT_NE(mi, nullptr);
  const auto& p = mi->getVertexPositions(&rc);
  ASSERT_EQ(p.size(), 300u);
  EXPECT_EQ(p.front().x, -100.0f);
  EXPECT_EQ(p.back().z, 349.5f);
}

TEST_F(Ptx, AnImageFileListPicksTheFileOfTheFrame) {
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  Ptex::PtexData a = fileOf(Ptex::mt_triangle, 1), b = fileOf(Ptex::mt_triangle, 1);
  const float red[3] = {1, 0, 0}, green[3] = {0, 1, 0};
  std::memcpy(a.texels[0].data(), red, 12);
  std::memcpy(b.texels[0].data(), green, 12);
  write("a.ptx", a);
  write("b.ptx", b);
  // The first file lasts two frames and the second one, so the list is three frames long: frames 0
  // and 1 use a.ptx, frame 2 uses b.ptx, and frame 3 wraps round to a.ptx.
  const std::string list = dir.write("seq.IFL", "a.ptx 2\nb.ptx\n");
  // Set by hand instead of through use, which would update and begin the render at time 0 only.
  main->SetValue(KaloPtex::kFilename, 0, MSTR::FromUTF8(list.c_str()));
  main->SetValue(KaloPtex::kFilterType, 0, 0);
  hit(0, 0.2f, 0.2f);
  const int tpf = GetTicksPerFrame();
  for (int frame : {0, 1, 2, 3}) {
    // Starts as wide as possible on every pass, because Update can only narrow the interval it is
    // given.
    Interval v = FOREVER;
    tex->Update(frame * tpf, v);
    EXPECT_EQ(v.Start(), frame * tpf);  // a list is valid at its instant only
    EXPECT_EQ(v.End(), frame * tpf);
    tex->RenderBegin(frame * tpf);
    // A new context for each frame carries that frame's time, so the evaluation and the render
    // agree on it.
    KaloMaterialsTesting::TestContext at;
    at.core = &core;
    at.shadeInstance = &mesh;
    at.primId = 0;
    at.bary[1] = at.bary[2] = 0.2f;
    at.SetCurTime(frame * tpf);
    const AColor c = tex->EvalColor(at.getShadeContext());
    EXPECT_EQ(c.g, frame == 2 ? 1.0f : 0.0f) << frame;
    tex->RenderEnd(frame * tpf);
  }
}

TEST_F(Ptx, BumpIsTheSlopeOfTheColoursMean) {
  // A ramp along x across one face: texels 0 .. 1 over 16 columns, the
  // same in every row.
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  Ptex::PtexData d = fileOf(Ptex::mt_triangle, 1, 3, -1, Ptex::Res(4, 4));
  for (int v = 0; v < 16; v++)
    for (int u = 0; u < 16; u++)
      for (int c = 0; c < 3; c++) {
        // Column 0 is 0 and column 15 is 1; all three channels are equal, so their mean is the
        // ramp itself.
        const float x = float(u) / 15.0f;
        std::memcpy(&d.texels[0][std::size_t(((v * 16 + u) * 3 + c) * 4)], &x, 4);
      }
  gamma->SetValue(KaloPtex::kGammaType, 0, 0);
  use(write("ramp.ptx", d), 1);
  rc.normal = Vector(0, 0, 1);
  rc.dPdx = Vector(0.25f, 0, 0);
  rc.dPdy = Vector(0, -0.25f, 0);
  rc.hitPoint[0] = 0.4;
  rc.hitPoint[1] = 0.2;
  hit(0, 0.4f, 0.2f);
  // The bump evaluation shifts the hit to take its samples, so flags, weights and hit point are
  // compared afterwards; a leftover shift would disturb whatever shades this point next.
  const std::uint32_t flags = rc.rayFlags;
  const Point3 p = tex->EvalNormalPerturb(rc.getShadeContext());
  EXPECT_LT(p.x, -0.1f);  // the normal leans away from the rising ramp
  EXPECT_NEAR(p.y, 0.0f, 1e-4f);
  EXPECT_EQ(rc.rayFlags, flags);
  EXPECT_EQ(rc.bary[1], 0.4f);  // restored
  EXPECT_EQ(rc.hitPoint[0], 0.4);
}

TEST_F(Ptx, HostSideNamesBlocksAndClone) {
  EXPECT_EQ(tex->ClassID(), Class_ID(0x51ba05bf, 0x37e23597));
  EXPECT_EQ(tex->NumParamBlocks(), 3);
  EXPECT_EQ(tex->SubAnimName(0), MSTR(u"General parameters"));
  EXPECT_EQ(tex->SubAnimName(1), MSTR(u"Time"));
  EXPECT_EQ(tex->SubAnimName(2), MSTR(u"Gamma correction"));
  // An index past the last block gets a placeholder name rather than an error.
  EXPECT_EQ(tex->SubAnimName(3), MSTR(u"???"));
  EXPECT_EQ(main->GetInt(KaloPtex::kCacheSize, 0), 200);
  EXPECT_EQ(main->GetInt(KaloPtex::kFilterType, 0), 2);
  EXPECT_EQ(main->GetInt(KaloPtex::kAnisotropic, 0), 0);
  EXPECT_EQ(gamma->GetInt(KaloPtex::kColorSpace, 0), 1);
  EXPECT_EQ(tex->GetInterface(ULONG(0x12345)), nullptr);
  // Both kinds of slash count as separators, and the last one wins even when they are mixed.
  EXPECT_EQ(KaloPtex::lastPathComponent(MSTR(u"C:\\maps/sub\\a.ptx")), MSTR(u"a.ptx"));
  EXPECT_EQ(KaloPtex::lastPathComponent(MSTR(u"plain.ptx")), MSTR(u"plain.ptx"));
  main->SetValue(KaloPtex::kFilterWidth, 0, 3.5f);
  gamma->SetValue(KaloPtex::kGammaValue, 0, 1.7f);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloPtex::SkeletonTexmap*>(tex->Clone(remap));
  // The remap directory is freed before the copy is looked at, so the copy must not depend on it.
  remap.DeleteThis();
  EXPECT_EQ(copy->GetParamBlock(0)->GetFloat(KaloPtex::kFilterWidth, 0), 3.5f);
  EXPECT_EQ(copy->GetParamBlock(2)->GetFloat(KaloPtex::kGammaValue, 0), 1.7f);
  // Equal values are not enough: the clone needs a block of its own, or editing one texture would
  // change the other.
  EXPECT_NE(copy->GetParamBlock(0), main);
  copy->DeleteMe();
}

TEST_F(Ptx, TheRolloutsEnableTheirControlsByTheSettings) {
  RecordingMtlParams imp;
  main->SetValue(KaloPtex::kFilename, 0, u"/some/where/tex.ptx");
  // The parameter maps exist only while the dialog is open, so it has to be created before they
  // are fetched.
  ParamDlg* dlg = tex->CreateParamDlg(imp.GetMtlEditorWindow(), &imp);
  IParamMap2* m = main->GetMap(0);
  IParamMap2* g = gamma->GetMap(0);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(g, nullptr);
  // Finds the window control through the parameter's own interface definition, so the test needs
  // no control numbers. A parameter without a control counts as disabled.
  auto enabled = [&](IParamBlock2* pb, IParamMap2* map, ParamID id) {
    const ParamUIDef* ui = pb->GetDesc()->GetParamDef(id).UIFor(0);
    HWND c = ui ? GetDlgItem(map->GetHWnd(), ui->ctrl_ids[0]) : nullptr;
    return c && IsWindowEnabled(c);
  };
  // The width needs any filter but 0, and the sharpness needs filter 4. Red needs automatic colour
  // off. The automatic alpha switch needs alpha type 1, and the alpha channel needs that type with
  // the switch off, which is why the last row, with type 2, has both disabled.
  struct Case {
    int filter, alphaType, autoAlpha, autoColour;
    bool width, sharpness, red, autoAlphaOn, alphaOn;
  } cases[] = {
      {0, 0, 1, 1, false, false, false, false, false},
      {4, 1, 0, 0, true, true, true, true, true},
      {2, 1, 1, 1, true, false, false, true, false},
      {2, 2, 0, 1, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    // The controls are read straight after these calls, so changing a value must itself refresh
    // the dialog.
    main->SetValue(KaloPtex::kFilterType, 0, c.filter);
    main->SetValue(KaloPtex::kAlphaType, 0, c.alphaType);
    main->SetValue(KaloPtex::kAutoAlphaChannel, 0, c.autoAlpha);
    main->SetValue(KaloPtex::kAutoColorChannels, 0, c.autoColour);
    EXPECT_EQ(enabled(main, m, KaloPtex::kFilterWidth), c.width) << c.filter;
    EXPECT_EQ(enabled(main, m, KaloPtex::kFilterBlur), c.width) << c.filter;
    EXPECT_EQ(enabled(main, m, KaloPtex::kFilterSharpness), c.sharpness) << c.filter;
    EXPECT_EQ(enabled(main, m, KaloPtex::kRedChannel), c.red);
    EXPECT_EQ(enabled(main, m, KaloPtex::kAutoAlphaChannel), c.autoAlphaOn);
    EXPECT_EQ(enabled(main, m, KaloPtex::kAlphaChannel), c.alphaOn);
  }
  gamma->SetValue(KaloPtex::kGammaType, 0, 0);
  EXPECT_FALSE(enabled(gamma, g, KaloPtex::kColorSpace));
  gamma->SetValue(KaloPtex::kGammaType, 0, 1);
  EXPECT_TRUE(enabled(gamma, g, KaloPtex::kColorSpace));
  EXPECT_TRUE(enabled(gamma, g, KaloPtex::kGammaValue));
  gamma->SetValue(KaloPtex::kColorSpace, 0, 2);
  EXPECT_FALSE(enabled(gamma, g, KaloPtex::kGammaValue));
  // The dialog goes first, since it works on a texture that TearDown deletes.
  dlg->DeleteThis();
}

TEST(PtexThreads, SixteenRenderThreadsShareOneLoadAndTheirOwnFilters) {
  KaloTest::TempFolder dir("kaloptexmt");
  TestMesh mesh;
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.addPolygon({0, 1, 2});
  Ptex::PtexData d = fileOf(Ptex::mt_triangle, 1, 3, -1, Ptex::Res(3, 3));
  std::string error;
  ASSERT_TRUE(Ptex::writeFile(dir.file("t.ptx").c_str(), d, error));
  KUtils::KaloCore core;
  // Set before the render begins, so that the texture can make room for one filter per thread.
  core.setNumThreads(16);
  auto* tex = static_cast<KaloPtex::SkeletonTexmap*>(static_cast<Texmap*>(KaloPtex::ptexClassDesc()->Create(FALSE)));
  tex->GetParamBlock(0)->SetValue(KaloPtex::kFilename, 0, MSTR::FromUTF8(dir.file("t.ptx").c_str()));
  tex->GetParamBlock(0)->SetValue(KaloPtex::kFilterType, 0, 3);
  Interval v = FOREVER;
  tex->Update(0, v);
  tex->RenderBegin(0);
  // Threads count failures here and the result is checked after they are joined. The file's 192
  // values run from 0.001 to 0.192, so a red of 1 can only come from a failed lookup.
  std::atomic<int> white{0};
  std::vector<std::thread> threads;
  // The thread number is captured by value, since the loop goes on changing its own while the
  // threads start.
  for (int i = 0; i < 16; i++)
    threads.emplace_back([&, i] {
      TestContext rc(i);
      rc.core = &core;
      rc.shadeInstance = &mesh;
      rc.hitState = 1;
      rc.primId = 0;
      rc.dPdx = Vector(0.05f, 0, 0);
      rc.dPdy = Vector(0, 0.05f, 0);
      for (int k = 0; k < 200; k++) {
        // The first weight reaches 0.45 and the second 15 / 40 = 0.375, so their sum stays below 1
        // and every hit is inside the triangle.
        rc.bary[1] = float(k % 10) / 20.0f;
        rc.bary[2] = float(i) / 40.0f;
        // Keys start at 1 and differ in every pass, so each pass is a new point, while the
        // EvalMono call after the colour asks for the same one again.
        rc.dmcKey = std::uint64_t(k + 1);
        rc.rayDepth = k % 3;
        const AColor c = tex->EvalColor(rc.getShadeContext());
        if (c.r >= 1.0f) white++;
        tex->EvalMono(rc.getShadeContext());
      }
    });
  // Every thread has to finish before RenderEnd and DeleteMe, as they all use the texture and the
  // locals of this test.
  for (auto& t : threads) t.join();
  EXPECT_EQ(white.load(), 0);
  // One filter slot for each of the 16 threads, which lets them evaluate without sharing a filter.
  EXPECT_EQ(tex->filters.size(), 16u);
  tex->RenderEnd(0);
  tex->DeleteMe();
}

}  // namespace
