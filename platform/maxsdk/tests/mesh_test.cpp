// Meshes: normals from smoothing groups, map channels through save and load
// and through copies, and the refusal of damaged mesh data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "max/max.h"

namespace {
// Builds small meshes by hand and checks what comes back: normals computed from smoothing groups,
// face flag bits, map channels after copies and after saving and loading, bounding boxes and open
// edges. corner() makes the bare geometry and mapped() adds map channels to it, while saved() and
// loadInto() turn a mesh into bytes and back through one outer chunk. The refusal cases write that
// outer chunk by hand, so their nesting has to agree with what loadInto() opens. Expected values
// follow from the vertex order and coordinates in the two builders, so a change to a builder moves
// expectations in several tests.
constexpr float kHalf = 0.70710678f;

// Three faces meeting at the origin, one in each of the planes z = 0, x = 0
// and y = 0 (a box corner seen from inside). Face normals: +z, +x, +y.
Mesh corner(DWORD gA, DWORD gB, DWORD gC, int faces = 3) {
  // Corner 0 of each face is vertex 0, so getFaceVertexNormal(f, 0) reads the origin in every
  // case. The winding decides the normal: face 1 spans (0,1,0) and (0,0,1), whose cross product is
  // (1,0,0). With two faces gC is ignored and vertex 1 belongs to face 0 alone.
  Mesh m;
  m.setNumVerts(4);
  m.setVert(0, Point3(0, 0, 0));
  m.setVert(1, Point3(1, 0, 0));
  m.setVert(2, Point3(0, 1, 0));
  m.setVert(3, Point3(0, 0, 1));
  m.setNumFaces(faces);
  m.faces[0].setVerts(0, 1, 2);  // z = 0, normal +z
  m.faces[0].setSmGroup(gA);
  m.faces[1].setVerts(0, 2, 3);  // x = 0, normal +x
  m.faces[1].setSmGroup(gB);
  if (faces > 2) {
    m.faces[2].setVerts(0, 3, 1);  // y = 0, normal +y
    m.faces[2].setSmGroup(gC);
  }
  return m;
}

// The tolerance is absolute, which suits unit normals; EXPECT lets all three components report
// before the test goes on.
void expectNear(const Point3& got, const Point3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-6f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-6f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-6f) << what;
}

// A mesh with vertex colours (channel 0), texture coordinates (1), an
// unused channel 2 and a further channel 3 of its own size.
Mesh mapped() {
  // The groups 1, 2 and 4 share no bit, so each corner keeps its face normal unless a specified
  // normal replaces it.
  Mesh m = corner(1, 2, 4);
  m.faces[1].setMatID(7);
  m.faces[2].setEdgeVisFlags(EDGE_VIS, EDGE_INVIS, EDGE_VIS);
  // The count comes first because channel 3 is the highest one used below. Channel 2 falls inside
  // the count but gets no support, which gives the tests a gap to look for.
  m.setNumMaps(4);
  m.setMapSupport(0);
  m.setNumMapVerts(0, 1);
  m.setMapVert(0, 0, UVVert(1.0f, 0.5f, 0.25f));
  m.setNumTVerts(4);
  // Vertex i gets (0.25i, 1 - 0.25i, 0), so vertex 3 is (0.75, 0.25, 0), the value looked up after
  // loading.
  for (int i = 0; i < 4; ++i) m.setTVert(i, UVVert(0.25f * i, 1.0f - 0.25f * i, 0.0f));
  // Texture faces repeat the geometry indices; that works because there are four texture vertices
  // for four vertices.
  for (int f = 0; f < 3; ++f) m.tvFace[f].setTVerts(m.faces[f].v[0], m.faces[f].v[1], m.faces[f].v[2]);
  m.setMapSupport(3);
  m.setNumMapVerts(3, 2);
  // Only entry 1 is written. Entry 0 is expected to read as zero later, in the copy test.
  m.setMapVert(3, 1, UVVert(0.5f, 0.5f, 1.0f));
  m.mapFaces(3)[2].setTVerts(1, 0, 1);
  return m;
}

std::vector<unsigned char> saved(Mesh& m) {
  MemorySave s;
  s.BeginChunk(0x0100);
  // ASSERT cannot be used here, since it needs a function returning void; a failed save is
  // reported and the bytes are still returned.
  EXPECT_EQ(m.Save(&s), IO_OK);
  s.EndChunk();
  return s.Bytes();
}

IOResult loadInto(Mesh& m, const std::vector<unsigned char>& bytes, std::string* error = nullptr) {
  MemoryLoad l(bytes.data(), bytes.size());
  // Opens the outer chunk that saved() wrote, so that Load starts at the mesh's own chunks. If
  // this fails, the mesh has not been touched.
  if (l.OpenChunk() != IO_OK) return IO_ERROR;
  const IOResult r = m.Load(&l);
  // Takes the last logged error; with none logged the caller's string stays as it was.
  if (error && !l.Errors().empty()) *error = l.Errors().back().ToUTF8();
  return r;
}
}  // namespace

TEST(MeshNormals, FollowTheSmoothingGroups) {
  const Point3 corner3 = Normalize(Point3(1, 1, 1));
  const struct {
    const char* name;
    DWORD g[3];
    int faces;
    int normalsAtOrigin;  // how many normals vertex 0 carries
    Point3 atOrigin[3];   // corner 0 of each face
  } table[] = {
      {"no group: face normals", {0, 0, 0}, 3, 0, {Point3(0, 0, 1), Point3(1, 0, 0), Point3(0, 1, 0)}},
      {"one group: one shared normal", {1, 1, 1}, 3, 1, {corner3, corner3, corner3}},
      {"two groups: a crease",
       {1, 2, 2},
       3,
       2,
       {Point3(0, 0, 1), Normalize(Point3(1, 1, 0)), Normalize(Point3(1, 1, 0))}},
      {"three groups: all creased", {1, 2, 4}, 3, 3, {Point3(0, 0, 1), Point3(1, 0, 0), Point3(0, 1, 0)}},
      // 1 and 2 share nothing, but both share a bit with 3: one cluster.
      {"groups joined through a third face", {1, 3, 2}, 3, 1, {corner3, corner3, corner3}},
      {"one group over a fold", {1, 1, 0}, 2, 1, {Point3(kHalf, 0.0f, kHalf), Point3(kHalf, 0.0f, kHalf), Point3()}},
      {"two groups over a fold", {1, 2, 0}, 2, 2, {Point3(0, 0, 1), Point3(1, 0, 0), Point3()}},
      {"smoothed next to unsmoothed",
       {1, 0, 1},
       3,
       1,
       {Normalize(Point3(0, 1, 1)), Point3(1, 0, 0), Normalize(Point3(0, 1, 1))}},
  };
  // The mean of the face normals in a cluster gives the expected value: groups {1, 2, 2} leave
  // face 0 with +z, and join +x and +y into (1,1,0) normalized. A face with group 0 adds no vertex
  // normal and reads its own face normal, hence the count of 0 in the first case and 1 in the
  // last.
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Mesh m = corner(c.g[0], c.g[1], c.g[2], c.faces);
    m.buildNormals();
    expectNear(m.getFaceNormal(0), Point3(0, 0, 1), "face normal 0");
    expectNear(m.getFaceNormal(1), Point3(1, 0, 0), "face normal 1");
    EXPECT_EQ(m.getRVert(0).NumNormals(), c.normalsAtOrigin);
    for (int f = 0; f < c.faces; ++f) expectNear(m.getFaceVertexNormal(f, 0), c.atOrigin[f], "corner at the origin");
    // Vertex 1 (on faces 0 and, with three faces, 2) follows the same rule.
    const bool sharedAt1 = c.faces > 2 && (c.g[0] & c.g[2]);
    // Clusters are formed per vertex. With groups {1, 3, 2} the origin has one shared normal, yet
    // vertex 1 stays creased: face 1, which links the other two, does not touch it, and 1 & 2 is
    // 0.
    expectNear(m.getFaceVertexNormal(0, 1), sharedAt1 ? Normalize(Point3(0, 1, 1)) : Point3(0, 0, 1), "vertex 1");
  }
}

TEST(MeshNormals, FollowChangesOnlyAfterTheCachesAreInvalidated) {
  Mesh m = corner(1, 1, 1);
  const Point3 before = m.getFaceVertexNormal(0, 0);
  // A moved vertex through setVert rebuilds the normals.
  m.setVert(3, Point3(0, 0, -1));
  // With vertex 3 below the plane, faces 1 and 2 turn to -x and -y, so the shared normal becomes
  // (-1,-1,1) normalized instead of (1,1,1) normalized.
  EXPECT_NE(m.getFaceVertexNormal(1, 0), before);
  // A written normal stays until something changes.
  m.getRVert(2).rn.setNormal(Point3(0, 0, 5));
  // Length 5 marks the value as written by hand: a rebuilt normal has unit length and cannot equal
  // it.
  EXPECT_EQ(m.getNormal(2), Point3(0, 0, 5));
  m.InvalidateGeomCache();
  EXPECT_NE(m.getNormal(2), Point3(0, 0, 5));
  // Specified normals win over the smoothing groups until cleared.
  m.SetSpecifiedNormal(0, 0, Point3(0, 1, 0));
  EXPECT_EQ(m.getFaceVertexNormal(0, 0), Point3(0, 1, 0));
  m.ClearSpecifiedNormals();
  EXPECT_NE(m.getFaceVertexNormal(0, 0), Point3(0, 1, 0));
}

TEST(MeshFaces, KeepMaterialIdSmoothingAndEdgesApart) {
  Face f;
  f.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
  EXPECT_EQ(f.flags, EDGE_ALL);
  f.setMatID(0xFFFF);
  f.setSmGroup(0x80000001u);
  // The material id fills the upper 16 bits of flags and the edge bits lie below it. The smoothing
  // group has a field of its own, so its top bit does not show here.
  EXPECT_EQ(f.flags, EDGE_ALL | 0xFFFF0000u);
  f.setEdgeVis(1, EDGE_INVIS);
  EXPECT_EQ(f.getMatID(), 0xFFFF);
  EXPECT_EQ(f.getEdgeVis(0), EDGE_VIS);
  EXPECT_EQ(f.getEdgeVis(1), EDGE_INVIS);
  f.setMatID(3);
  // The old id must be cleared first: 0xFFFF combined with 3 by OR would still read 0xFFFF.
  EXPECT_EQ(f.getMatID(), 3);
  EXPECT_EQ(f.flags & EDGE_ALL, EDGE_A | EDGE_C);
  EXPECT_EQ(f.getSmGroup(), 0x80000001u);
}

TEST(MeshMaps, SurviveSaveAndLoad) {
  Mesh m = mapped();
  // Face 1 would otherwise read +x at this corner, so finding +z after the load proves that the
  // specified normal was stored.
  m.SetSpecifiedNormal(1, 2, Point3(0, 0, 1));
  m.faceSel.Set(2);
  m.vertSel.Set(1);
  Mesh back;
  ASSERT_EQ(loadInto(back, saved(m)), IO_OK);
  // Equality covers only what operator== compares; the checks below name single values, so a field
  // it passed over would still be noticed.
  EXPECT_TRUE(back == m);
  EXPECT_EQ(back.getNumMaps(), 4);
  EXPECT_TRUE(back.mapSupport(0));
  EXPECT_TRUE(back.mapSupport(1));
  EXPECT_FALSE(back.mapSupport(2));
  EXPECT_TRUE(back.mapSupport(3));
  EXPECT_EQ(back.getNumTVerts(), 4);
  EXPECT_EQ(back.tVerts[3], UVVert(0.75f, 0.25f, 0.0f));
  EXPECT_EQ(back.getNumMapVerts(3), 2);
  EXPECT_EQ(back.mapVerts(3)[1], UVVert(0.5f, 0.5f, 1.0f));
  EXPECT_EQ(back.mapFaces(3)[2], TVFace(1, 0, 1));
  EXPECT_EQ(back.vertCol[0], VertColor(1.0f, 0.5f, 0.25f));
  EXPECT_EQ(back.faces[1].getMatID(), 7);
  EXPECT_EQ(back.faces[2].getEdgeVis(1), EDGE_INVIS);
  EXPECT_EQ(back.getFaceVertexNormal(1, 2), Point3(0, 0, 1));
  EXPECT_EQ(back.faceSel.NumberSet(), 1);
  EXPECT_EQ(back.faceSel[2], 1);
  EXPECT_EQ(back.vertSel[1], 1);
  // The selection keeps one entry per vertex, not just the entries that are set.
  EXPECT_EQ(back.vertSel.GetSize(), 4);
}

TEST(MeshMaps, AreKeptByEveryCopy) {
  const Mesh m = mapped();
  Mesh byCtor(m);
  Mesh byAssign;
  byAssign = m;
  Mesh byDeepCopy;
  byDeepCopy.DeepCopy(&m, ALL_CHANNELS);
  for (Mesh* c : {&byCtor, &byAssign, &byDeepCopy}) {
    EXPECT_TRUE(*c == m);
    // Storage of its own: writing the copy leaves the original.
    ASSERT_NE(c->tVerts, m.tVerts);
    ASSERT_NE(c->mapVerts(3), const_cast<Mesh&>(m).mapVerts(3));
    c->tVerts[0] = UVVert(9, 9, 9);
    c->mapVerts(3)[0] = UVVert(8, 8, 8);
    EXPECT_EQ(m.tVerts[0], UVVert(0, 1, 0));
    EXPECT_EQ(m.Map(3).tv[0], UVVert(0, 0, 0));
  }
  // Geometry alone: the copy keeps its own maps and faces.
  Mesh geom = mapped();
  Mesh other = corner(0, 0, 0);
  other.setVert(1, Point3(5, 0, 0));
  // Both meshes have four vertices, so the faces and maps that geom keeps still refer to existing
  // vertices.
  geom.DeepCopy(&other, GEOM_CHANNEL);
  EXPECT_EQ(geom.verts[1], Point3(5, 0, 0));
  EXPECT_TRUE(geom.mapSupport(3));
  EXPECT_EQ(geom.faces[1].getMatID(), 7);
  // Texture coordinates alone: the maps come, the faces stay.
  Mesh tex = corner(0, 0, 0);
  tex.DeepCopy(&m, TEXMAP_CHANNEL);
  EXPECT_TRUE(tex.mapSupport(1));
  EXPECT_TRUE(tex.mapSupport(3));
  // Vertex colours in channel 0 are not part of the texture channel mask, so they stay behind.
  EXPECT_FALSE(tex.mapSupport(0));
  EXPECT_EQ(tex.faces[1].getMatID(), 0);
  EXPECT_TRUE(tex.IsValid());
}

TEST(MeshMaps, FollowTheFaceCountAndTheirSupport) {
  Mesh m = mapped();
  // TRUE keeps the existing faces. Supported channels grow with the mesh to hold one map face per
  // face, while the unsupported channel 2 stays at zero.
  m.setNumFaces(5, TRUE);
  EXPECT_EQ(m.getNumMapFaces(1), 5);
  EXPECT_EQ(m.getNumMapFaces(3), 5);
  EXPECT_EQ(m.getNumMapFaces(2), 0);
  EXPECT_EQ(m.tvFace[2], TVFace(0, 3, 1));  // kept
  m.setMapSupport(3, FALSE);
  EXPECT_FALSE(m.mapSupport(3));
  EXPECT_EQ(m.mapVerts(3), nullptr);
  EXPECT_EQ(m.getNumMapVerts(3), 0);
  // Out-of-range channels are absent, not an overrun.
  EXPECT_FALSE(m.mapSupport(-1));
  EXPECT_FALSE(m.mapSupport(MAX_MESHMAPS));
  EXPECT_EQ(m.mapVerts(MAX_MESHMAPS + 5), nullptr);
  // Unlike the queries above, which answer false or null, Map() returns a reference and has to
  // throw for a channel it cannot give.
  EXPECT_THROW(m.Map(50), MaxSDK::Util::OutOfRangeException);
  m.setNumMaps(MAX_MESHMAPS + 10, TRUE);
  // A count above the limit is cut to the limit, and the channels already present survive.
  EXPECT_EQ(m.getNumMaps(), MAX_MESHMAPS);
  EXPECT_TRUE(m.mapSupport(1));
  EXPECT_FALSE(m.setNumVerts(-1));
}

TEST(MeshLoad, RefusesDamagedData) {
  // Chunk ids of the mesh's own format.
  constexpr USHORT VERTS = 0x2000, FACES = 0x2010, NUMMAPS = 0x2020, MAP = 0x2030, NORMALS = 0x2040, FACESEL = 0x2050;
  // Writes raw 32-bit words as one chunk. The empty case skips Write, as an empty vector may have
  // no data pointer.
  auto chunk = [](MemorySave& s, USHORT id, const std::vector<std::uint32_t>& words) {
    s.BeginChunk(id);
    ULONG n = 0;
    if (!words.empty()) s.Write(words.data(), static_cast<ULONG>(words.size() * 4), &n);
    s.EndChunk();
  };
  auto f = [](float x) {
    std::uint32_t u;
    // Copies the bit pattern, so floats, NaN included, can stand among the integer words.
    std::memcpy(&u, &x, 4);
    return u;
  };
  const std::uint32_t one = f(1.0f), nan = f(std::numeric_limits<float>::quiet_NaN());
  const std::vector<std::uint32_t> threeVerts = {3, 0, 0, 0, one, 0, 0, 0, one, 0};
  // A count, then five words for the face, of which the first three are its vertex indices.
  const std::vector<std::uint32_t> oneFace = {1, 0, 1, 2, 1, 0};
  const struct {
    const char* name;
    std::vector<std::pair<USHORT, std::vector<std::uint32_t>>> chunks;
    const char* message;  // part of the reported error
  } table[] = {
      {"vertex count beyond the data", {{VERTS, {1000, 0, 0, 0}}}, "claims 1000 entries"},
      {"huge vertex count", {{VERTS, {0xFFFFFFFFu}}}, "claims"},
      {"face names a missing vertex", {{VERTS, threeVerts}, {FACES, {1, 0, 1, 3, 1, 0}}}, "name vertices"},
      {"vertex is not a number", {{VERTS, {1, nan, 0, 0}}}, "finite"},
      {"channel count out of range", {{NUMMAPS, {1000}}}, "count out of range"},
      {"channel beyond the count",
       {{VERTS, threeVerts}, {FACES, oneFace}, {NUMMAPS, {2}}, {MAP, {5, 1, 0, 1, 0, 0, 0}}},
       "channel out of range"},
      {"map face names a missing map vertex",
       {{VERTS, threeVerts}, {FACES, oneFace}, {NUMMAPS, {2}}, {MAP, {1, 1, 1, 0, 0, 0, 1, 0, 0, 7}}},
       "map channel"},
      {"map with fewer faces than the mesh",
       {{VERTS, threeVerts}, {FACES, oneFace}, {NUMMAPS, {2}}, {MAP, {1, 1, 1, 0, 0, 0, 0}}},
       "map channel"},
      {"truncated face record", {{VERTS, threeVerts}, {FACES, {1, 0, 1}}}, "claims"},
      {"map vertex is not a number",
       {{VERTS, threeVerts}, {FACES, oneFace}, {NUMMAPS, {2}}, {MAP, {1, 1, 1, nan, 0, 0, 1, 0, 0, 0}}},
       "map vertex is not a finite point"},
      {"selection for other faces than the mesh's",
       {{VERTS, threeVerts}, {FACES, oneFace}, {FACESEL, {2, 0x0101}}},
       "selection does not match"},
      {"normals for other faces than the mesh's",
       {{VERTS, threeVerts}, {FACES, oneFace}, {NORMALS, {1, 0, 0, one, 1, 1}}},
       "normals do not match"},
  };
  // The first row claims 1000 vertices but carries three floats, enough for one. The third names
  // vertex 3 where only 0 to 2 exist.
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    MemorySave s;
    s.BeginChunk(0x0100);
    for (const auto& [id, words] : c.chunks) chunk(s, id, words);
    s.EndChunk();
    // Starting from a full mesh makes a partial load visible: many rows open with a good vertex
    // chunk, which would already have replaced the four vertices by three.
    Mesh m = mapped();
    const Mesh before = m;
    std::string error;
    EXPECT_EQ(loadInto(m, s.Bytes(), &error), IO_ERROR);
    // Also fails when the load is refused without a logged message, since the string is then
    // empty.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_TRUE(m == before) << "a refused load leaves the mesh as it was";
  }
}

TEST(MeshGeometry, BoxesAndOpenEdges) {
  Mesh m = corner(0, 0, 0);
  Box3 b = m.getBoundingBox();
  EXPECT_EQ(b.pmin, Point3(0, 0, 0));
  EXPECT_EQ(b.pmax, Point3(1, 1, 1));
  Matrix3 tm = TransMatrix(Point3(10, 0, 0));
  b = m.getBoundingBox(&tm);
  EXPECT_EQ(b.pmin, Point3(10, 0, 0));
  EXPECT_TRUE(Mesh().getBoundingBox().IsEmpty());
  // The corner's three inner edges are shared; the three rim edges are open.
  std::vector<std::pair<int, int>> open;
  EXPECT_EQ(m.FindOpenEdges(open), 3);
  // Edge k runs from corner k to the next corner. Corner 0 is the origin in each face, so edge 1
  // is the one that misses it and lies on the rim.
  for (const auto& [face, edge] : open) EXPECT_EQ(edge, 1) << "face " << face;
}
