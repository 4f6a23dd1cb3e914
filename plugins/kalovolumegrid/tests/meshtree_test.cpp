// The mesh tree of a node: shared by its users, rebuilt once per change,
// hits that agree with a brute-force loop over the faces, normals, and the
// validator of the nodes that feed it.
#include "meshtree.h"

#include <random>

#include "gtest/gtest.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/particleflow.h"
#include "max/scene/triobject.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

KUtils::Vector vec(const Point3& p) { return KUtils::Vector(p.x, p.y, p.z); }

INode* meshNode(const std::vector<Point3>& verts, const std::vector<std::array<int, 3>>& faces, DWORD smooth = 1) {
  TriObject* tri = CreateNewTriObject();
  Mesh& m = tri->GetMesh();
  m.setNumVerts(int(verts.size()));
  for (size_t i = 0; i < verts.size(); i++) m.setVert(int(i), verts[i]);
  m.setNumFaces(int(faces.size()));
  for (size_t i = 0; i < faces.size(); i++) {
    m.faces[i].setVerts(faces[i].data());
    m.faces[i].setSmGroup(smooth);
  }
  return GetCOREInterface()->CreateObjectNode(tri);
}

// A unit quad in z = 0 made of two faces sharing the diagonal 0-2.
INode* quad() { return meshNode({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{0, 1, 2}}, {{0, 2, 3}}}); }

INode* helperNode(Class_ID id) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, id);
  return cd ? GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(cd->Create(FALSE))))
            : nullptr;
}

TEST(MeshTree, ANodeWithoutAMeshGivesAnEmptyTree) {
  INode* n = helperNode(PF_SOURCE_CLASS_ID);
  ASSERT_NE(n, nullptr);
  MeshTree* t = findMeshTree(n, true);
  ASSERT_NE(t, nullptr);
  t->Update(0);
  EXPECT_EQ(t->mesh.getNumFaces(), 0);
  double d = 0;
  EXPECT_EQ(t->intersect(Point3(0.0f, 0.0f, 5.0f), Point3(0.0f, 0.0f, -1.0f), d), -1);
  EXPECT_EQ(t->normalAt(Point3(0.0f, 0.0f, 5.0f), Point3(0.0f, 0.0f, -1.0f), 1.0, 0), Point3(1.0f, 0.0f, 0.0f));
  n->Delete(0, 0);
}

TEST(MeshTree, UsersShareOneTreeRebuiltOncePerChange) {
  INode* n = quad();
  EXPECT_EQ(findMeshTree(n, false), nullptr) << "not made without asking";
  MeshTree* a = findMeshTree(n, true);
  MeshTree* b = findMeshTree(n, true);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->stamp, -1);
  EXPECT_EQ(a->Update(0), 1);
  EXPECT_EQ(b->Update(0), 0);
  EXPECT_EQ(a->Update(160), 0) << "inside the validity";
  EXPECT_EQ(a->rebuilds, 1);
  a->stamp = 7;
  // Moving the object: a change from the node rebuilds inside the old
  // validity.
  n->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  EXPECT_EQ(a->stamp, -1);
  EXPECT_EQ(a->Update(0), 1);
  EXPECT_EQ(a->rebuilds, 2);
  // A change from elsewhere is not the node's.
  PartID part = PART_ALL;
  TriObject other;
  a->NotifyRefChanged(FOREVER, &other, part, REFMSG_CHANGE, TRUE);
  EXPECT_EQ(a->Update(0), 0);
  // Message 259 marks it only while it has at most one dependent.
  a->NotifyRefChanged(FOREVER, n, part, 259, TRUE);
  EXPECT_EQ(a->Update(0), 1);
  EXPECT_EQ(a->NotifyRefChanged(FOREVER, n, part, REFMSG_TARGET_DELETED, TRUE), REF_AUTO_DELETE);
  n->Delete(0, 0);  // the tree goes with its node
}

TEST(MeshTree, HitsAgreeWithABruteForceLoop) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Point3> verts;
  std::vector<std::array<int, 3>> faces;
  for (int i = 0; i < 300; i++) {
    const Point3 c(u(rng) * 5, u(rng) * 5, u(rng) * 5);
    const int base = int(verts.size());
    for (int k = 0; k < 3; k++) verts.push_back(c + Point3(u(rng), u(rng), u(rng)));
    faces.push_back({base, base + 1, base + 2});
  }
  INode* n = meshNode(verts, faces);
  MeshTree* t = findMeshTree(n, true);
  ASSERT_EQ(t->Update(0), 1);
  int hits = 0;
  for (int r = 0; r < 2000; r++) {
    const Point3 o(u(rng) * 8, u(rng) * 8, u(rng) * 8), d(u(rng), u(rng), u(rng));
    double best = 1e30;
    int want = -1;
    for (size_t f = 0; f < faces.size(); f++) {
      iKDTree::Ray ray;
      ray.init(vec(o), vec(d), 0, 0, 0.0, 1e30);
      Triangle tri{vec(verts[faces[f][0]]), vec(verts[faces[f][1]]), vec(verts[faces[f][2]])};
      if (tri.intersectRay(ray, MeshTree::orientation(t->mesh.faces[f])) && ray.tMax < best) {
        best = ray.tMax;
        want = int(f);
      }
    }
    double got = 0;
    const int face = t->intersect(o, d, got);
    ASSERT_EQ(face, want) << r;
    if (face >= 0) {
      EXPECT_DOUBLE_EQ(got, best) << r;
      hits++;
    }
  }
  EXPECT_GT(hits, 100) << "the rays hit often enough to mean something";
  n->Delete(0, 0);
}

TEST(MeshTree, BothFacesOfASharedEdgeRunItTheSameWay) {
  INode* n = quad();
  MeshTree* t = findMeshTree(n, true);
  t->Update(0);
  // Faces (0, 1, 2) and (0, 2, 3) share 0-2: the first has it as its third
  // edge 2 -> 0, taken from the other end (bit 2), the second as its first
  // edge 0 -> 2 as it stands (bit 0 clear): both from 0 to 2.
  EXPECT_EQ(MeshTree::orientation(t->mesh.faces[0]), 4);
  EXPECT_EQ(MeshTree::orientation(t->mesh.faces[1]) & 1, 0);
  // Rays just either side of the edge hit exactly one face.
  for (float s : {0.25f, 0.5f, 0.75f})
    for (float off : {1e-5f, -1e-5f}) {
      int count = 0;
      for (int f = 0; f < 2; f++) {
        const Face& face = t->mesh.faces[f];
        iKDTree::Ray ray;
        ray.init(KUtils::Vector(s + off, s - off, 3), KUtils::Vector(0, 0, -1), 0, 0, 0.0, 1e30);
        Triangle tri{vec(t->mesh.verts[face.v[0]]), vec(t->mesh.verts[face.v[1]]), vec(t->mesh.verts[face.v[2]])};
        count += tri.intersectRay(ray, MeshTree::orientation(face)) ? 1 : 0;
      }
      EXPECT_EQ(count, 1) << s << " " << off;
    }
  n->Delete(0, 0);
}

TEST(MeshTree, NormalsInterpolateTheRenderNormals) {
  // A tent: two faces meeting at the ridge x = 0.
  const std::vector<Point3> v = {{-1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {-1, 1, 0}, {1, 0, 0}, {1, 1, 0}};
  const std::vector<std::array<int, 3>> f = {{{0, 1, 2}}, {{0, 2, 3}}, {{1, 4, 5}}, {{1, 5, 2}}};
  for (DWORD smooth : {DWORD(1), DWORD(0)}) {
    INode* n = meshNode(v, f, smooth);
    MeshTree* t = findMeshTree(n, true);
    t->Update(0);
    double d = 0;
    // On the left slope near the ridge.
    const Point3 o(-0.01f, 0.5f, 5.0f), dir(0.0f, 0.0f, -1.0f);
    const int face = t->intersect(o, dir, d);
    ASSERT_TRUE(face == 0 || face == 1);
    const Point3 nrm = t->normalAt(o, dir, d, face);
    const Point3 unit = nrm / Length(nrm);
    if (smooth) {
      EXPECT_GT(unit.z, 0.9f) << "smooth: the ridge's averaged normal points up";
    } else {
      EXPECT_NEAR(unit.x, -std::sqrt(0.5f), 1e-4f) << "unsmoothed: the face's own normal";
      EXPECT_NEAR(unit.z, std::sqrt(0.5f), 1e-4f);
    }
    EXPECT_EQ(t->normalAt(o, dir, d, -1), Point3(1.0f, 0.0f, 0.0f));
    n->Delete(0, 0);
  }
}

TEST(MeshTree, TheValidatorTakesMeshNodesOnly) {
  MeshTree::Validator v;
  INode* mesh = quad();
  INode* helper = helperNode(PF_SOURCE_CLASS_ID);
  TriObject notANode;
  const struct {
    const char* what;
    ReferenceTarget* value;
    BOOL valid;
  } cases[] = {{"nothing", nullptr, TRUE},
               {"a mesh node", mesh, TRUE},
               {"a node of no mesh", helper, FALSE},
               {"an object, not a node", &notANode, FALSE}};
  for (const auto& c : cases) {
    PB2Value value;
    value.r = c.value;
    EXPECT_EQ(v.Validate(value), c.valid) << c.what;
  }
  mesh->Delete(0, 0);
  helper->Delete(0, 0);
}

TEST(MeshTree, ANodeAboutToGoMarksItsTree) {
  INode* n = quad();
  MeshTree* t = findMeshTree(n, true);
  t->Update(0);
  NotifyInfo info;
  info.intcode = 68;
  info.callParam = n;
  onNodePreDelete(nullptr, &info);
  EXPECT_TRUE(t->flags & MeshTree::kDirty);
  INode* other = quad();
  onNodePreDelete(nullptr, &(info.callParam = other, info));
  EXPECT_EQ(findMeshTree(other, false), nullptr) << "no tree is made for it";
  n->Delete(0, 0);
  other->Delete(0, 0);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
