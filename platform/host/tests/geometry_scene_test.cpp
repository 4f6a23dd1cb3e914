// Geometry in scenes: primitives, mesh objects with map channels and
// modifier stacks, from descriptions, through the scene file and back.
#include "host_test_support.h"
#include "kalotest/runtimepaths.h"

namespace {
using hosttest::HostFixture;

// The tests share the fixture's scene, filled by build(), and look at its objects through
// meshOf(), which returns meshes by value. A mesh taken before scene.Clear() can therefore be
// compared with one taken after a reload.
class GeometryScene : public HostFixture {
 protected:
  // A failed ASSERT in here ends only this helper, not the test that called it. Callers wrap the
  // call in ASSERT_NO_FATAL_FAILURE so that they do not go on with a half-built scene.
  void build() {
    std::string description;
    ASSERT_EQ(kalohost::ReadFile(std::string(KALO_FIXTURE_DIR) + "/geometry.json", description), "");
    ASSERT_EQ(kalohost::BuildScene(scene, description), "");
  }
  // Evaluates the named object to triangles and returns a copy of the result. An unknown name, or
  // an object that gives no TriObject, yields a default Mesh, so the caller's count checks fail
  // instead of a null pointer being followed.
  Mesh meshOf(const char* name) {
    auto* o = dynamic_cast<Object*>(scene.Find(MSTR::FromUTF8(name)));
    if (!o) return Mesh();
    Object* conv = o->ConvertToType(0, triObjectClassID);
    auto* tri = dynamic_cast<TriObject*>(conv);
    Mesh m = tri ? tri->GetMesh() : Mesh();
    // The conversion may hand back the object itself or a new one. Only a new one is deleted, and
    // only after its mesh was copied; deleting `o` would destroy an object the scene still holds.
    if (conv && conv != o) conv->DeleteThis();
    return m;
  }
};

TEST_F(GeometryScene, DescriptionsMakeMeshesWithTheirChannels) {
  ASSERT_NO_FATAL_FAILURE(build());
  Mesh quad = meshOf("quad");
  ASSERT_EQ(quad.getNumVerts(), 4);
  ASSERT_EQ(quad.getNumFaces(), 2);
  EXPECT_EQ(quad.faces[1].getMatID(), 3);
  EXPECT_EQ(quad.faces[0].getEdgeVis(1), EDGE_INVIS);
  EXPECT_EQ(quad.faces[1].getSmGroup(), 1u);
  // "uvs" without faces follow the mesh's faces one for one.
  ASSERT_TRUE(quad.mapSupport(1));
  EXPECT_EQ(quad.getNumTVerts(), 4);
  EXPECT_EQ(quad.tvFace[1], TVFace(2, 1, 3));
  EXPECT_EQ(quad.tVerts[3], UVVert(1.0f, 1.0f, 0.0f));
  EXPECT_FALSE(quad.mapSupport(2));
  ASSERT_TRUE(quad.mapSupport(3));
  EXPECT_EQ(quad.mapVerts(3)[0], UVVert(0.5f, 0.25f, 0.125f));
  EXPECT_TRUE(quad.IsValid());
  // Smoothed flat quad: one normal, straight up.
  EXPECT_EQ(quad.getFaceVertexNormal(1, 0), Point3(0.0f, 0.0f, 1.0f));

  EXPECT_EQ(meshOf("box").getNumVerts(), 12);
  // That is 120 faces, the count of a sphere with 12 segments and 6 rows: 12 triangles at each
  // pole and 24 in each of the four bands between.
  EXPECT_EQ(meshOf("ball").getNumFaces(), 2 * 12 * 5);
  EXPECT_FALSE(meshOf("ground").mapSupport(1));
  const Mesh post = meshOf("post");
  EXPECT_EQ(post.getNumVerts(), 8 * 2 + 2);

  // The stack: the first listed modifier is at the bottom; the disabled one
  // does nothing.
  auto* lifted = dynamic_cast<IDerivedObject*>(scene.Find(u"lifted"));
  ASSERT_NE(lifted, nullptr);
  // Index 0 is the top of the stack, the reverse of the description's order, so "Nudge" at index 0
  // was listed last.
  ASSERT_EQ(lifted->NumModifiers(), 2);
  EXPECT_TRUE(lifted->GetModifier(0)->GetName() == MSTR(u"Nudge"));
  EXPECT_FALSE(lifted->GetModifier(0)->IsEnabled());
  EXPECT_TRUE(lifted->GetModifier(1)->IsEnabled());
  EXPECT_EQ(lifted->FindBaseObject()->ClassID(), BOX_CLASS_ID);
  // The box itself stands on z = 0 and is 10 high, so z from 5 to 15 is the enabled modifier's
  // lift of 5 alone. A shift from the disabled one would show here as well.
  const Box3 b = meshOf("lifted").getBoundingBox();
  EXPECT_EQ(b.pmin, Point3(-5.0f, -5.0f, 5.0f));
  EXPECT_EQ(b.pmax, Point3(5.0f, 5.0f, 15.0f));
}

TEST_F(GeometryScene, MeshesAndStacksSurviveSaveAndLoad) {
  ASSERT_NO_FATAL_FAILURE(build());
  const Mesh quad = meshOf("quad"), lifted = meshOf("lifted"), ball = meshOf("ball");
  // The whole dump is compared after the reload. The three searches below first make sure that it
  // mentions meshes, map channels and disabled modifiers, as two dumps lacking them would also be
  // equal.
  const std::string before = kalohost::DumpScene(scene);
  EXPECT_NE(before.find("  mesh 4 vertices, 2 faces"), std::string::npos) << before;
  EXPECT_NE(before.find("    map 3: 1 vertices, 2 faces"), std::string::npos) << before;
  EXPECT_NE(before.find("  modifier \"Nudge\" disabled"), std::string::npos) << before;
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  scene.Clear();
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  EXPECT_EQ(kalohost::DumpScene(scene), before);
  EXPECT_TRUE(meshOf("quad") == quad);
  EXPECT_TRUE(meshOf("lifted") == lifted);
  EXPECT_TRUE(meshOf("ball") == ball);
  // The loaded stack is live: a parameter change reaches the result.
  auto* d = dynamic_cast<IDerivedObject*>(scene.Find(u"lifted"));
  ASSERT_NE(d, nullptr);
  IParamBlock2* pb = d->GetModifier(1)->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  pb->SetValue(0, 0, Point3(0.0f, 0.0f, 1.0f));
  // The new offset replaces the old lift of 5 and is not added to it: the box starts at z = 0, so
  // its lowest point is now 1.
  EXPECT_EQ(meshOf("lifted").getBoundingBox().pmin.z, 1.0f);
}

TEST_F(GeometryScene, DamagedGeometryFailsCleanly) {
  ASSERT_NO_FATAL_FAILURE(build());
  std::vector<unsigned char> good;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, good), "");
  scene.Clear();
  // The quad's vertex chunk: id 0x2000, 4 + 4 * 12 bytes, count 4.
  size_t at = std::string::npos;
  // A chunk is read here as a two-byte id, low byte first, a four-byte length and then its data,
  // which begins with the count. The bound i + 10 keeps both copies inside the buffer, and memcpy
  // is used because the fields may lie at odd addresses.
  for (size_t i = 8; i + 10 <= good.size(); ++i) {
    std::uint32_t len = 0, count = 0;
    std::memcpy(&len, &good[i + 2], 4);
    std::memcpy(&count, &good[i + 6], 4);
    if (good[i] == 0x00 && good[i + 1] == 0x20 && len == 52 && count == 4) at = i;
  }
  ASSERT_NE(at, std::string::npos);
  std::vector<unsigned char> lying = good;
  const std::uint32_t many = 1000;
  // Only the count changes; the chunk's length stays 52. A thousand vertices of 12 bytes would
  // need 12004 bytes, so the loader has to check the count against the length before it reads.
  std::memcpy(&lying[at + 6], &many, 4);
  std::string err = kalohost::LoadSceneFromBytes(scene, lying);
  EXPECT_NE(err.find("\"quad\""), std::string::npos) << err;
  EXPECT_NE(err.find("claims 1000 entries"), std::string::npos) << err;
  // A failed load leaves no partly read objects in the scene.
  EXPECT_EQ(scene.Count(), 0);

  int loaded = 0;
  ASSERT_NO_FATAL_FAILURE(hosttest::loadRandomDamage(scene, good, 29, 300, loaded));
  // Some of the damaged files must still load, or the run would have exercised nothing but
  // refusals.
  EXPECT_GT(loaded, 0);
}

TEST_F(GeometryScene, BadDescriptionsAreRefusedWithWhy) {
  // Each row holds one object's JSON and a part of the expected message. Some values are wrong
  // only by range: 1e39 is a valid double but exceeds the largest float, about 3.4e38, and the
  // edge flags [1,2,0] are three in number, but 2 is no flag.
  const struct {
    const char* object;
    const char* message;
  } table[] = {
      {R"({"name": "m", "mesh": {"verts": [[0,0,0]]}})", "needs \"verts\" and \"faces\""},
      {R"({"name": "m", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,5]]}})",
       "faces 0: index 5 is not one of the 3 vertices"},
      {R"({"name": "m", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,-1]]}})", "index -1"},
      {R"({"name": "m", "mesh": {"verts": [[0,0,1e39],[1,0,0],[0,1,0]], "faces": [[0,1,2]]}})",
       "verts 0: three finite"},
      {R"({"name": "m", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]], "smoothing": [1, 2]}})",
       "one value per face"},
      {R"({"name": "m", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]], "matids": [70000]}})",
       "at most 65535"},
      {R"({"name": "m", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]], "uvs": {"verts": [[0,0]]}}})",
       "one vertex per mesh vertex"},
      {R"({"name": "m", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]],
          "uvs": {"verts": [[0,0]], "faces": [[0,0,1]]}}})",
       "index 1 is not one of the 1 vertices"},
      {R"({"name": "m", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]],
          "maps": [{"channel": 100, "verts": []}]}})",
       "map channel from 0 to 99"},
      {R"({"name": "m", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]], "edges": [[1,2,0]]}})",
       "three flags"},
      {R"({"name": "b", "class": "Box", "modifiers": [{"class": "Sphere"}]})", "class \"Sphere\" is no modifier"},
      {R"({"name": "b", "class": "Box", "modifiers": [{"class": "Twist"}]})",
       "no loaded plug-in provides class \"Twist\""},
      {R"({"name": "b", "class": "Box", "modifiers": [{"class": "Offset", "params": {"offset": 3}}]})",
       "array of three numbers"},
      {R"({"name": "b", "class": "KaloTestMtl", "modifiers": [{"class": "Offset"}]})", "take modifiers"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.object);
    const std::string err = kalohost::BuildScene(scene, std::string(R"({"objects": [)") + c.object + "]}");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Each row starts from an empty scene, whatever the row before it left behind.
    scene.Clear();
  }
}
}  // namespace
