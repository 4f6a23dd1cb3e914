/*
 * Keeps a copy of a node's triangle mesh and answers ray queries on it through a kd-tree.
 * findMeshTree() finds the tree among the node's dependents or makes it, Update() copies the
 * evaluated mesh and rebuilds, and intersect() and normalAt() then read that copy. A change of the
 * node only sets a flag, so the work waits for the next Update(). Call Update() before querying,
 * since the queries themselves never refresh the copy.
 */
#include "meshtree.h"

#include <cmath>

#include "controls/debuglog.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/triobject.h"

namespace KaloVolumeGridPlugin {

namespace {

constexpr RefMessage kMessage259 = 259;

KUtils::Vector vec(const Point3& p) { return KUtils::Vector(p.x, p.y, p.z); }

}  // namespace

MeshTree::~MeshTree() { DeleteAllRefs(); }

RefTargetHandle MeshTree::GetReference(int i) { return i == 0 ? node : nullptr; }

void MeshTree::SetReference(int i, RefTargetHandle target) {
  if (i == 0) node = dynamic_cast<INode*>(target);
}

void MeshTree::markDirty() {
  flags |= kDirty;
  stamp = -1;
}

// A change counts only when it comes from the tree's own node. When the node is deleted,
// REF_AUTO_DELETE has the host delete this tree too.
RefResult MeshTree::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  switch (message) {
    case REFMSG_CHANGE:
      if (target && target == node) markDirty();
      break;
    case kMessage259:
      if (NumDependents() <= 1) markDirty();
      break;
    case REFMSG_TARGET_DELETED: return REF_AUTO_DELETE;
    default: break;
  }
  return REF_SUCCEED;
}

int MeshTree::Update(TimeValue t) {
  // A mesh without faces never passes this test, so such a node is evaluated again at each call.
  if (!(flags & kDirty) && mesh.getNumFaces() > 0 && validity.InInterval(t)) return 0;
  clear();
  if (node) {
    const ObjectState os = node->EvalWorldState(t, TRUE);
    validity = os.obj ? os.obj->ObjectValidity(t) : NEVER;
    Object* obj = os.obj;
    if (obj && obj->CanConvertToType(triObjectClassID)) {
      Object* converted = obj->ConvertToType(t, triObjectClassID);
      if (auto* tri = dynamic_cast<TriObject*>(converted))
        mesh = tri->GetMesh();
      else
        mesh = Mesh();
      // ConvertToType() may hand back the node's own object, which must stay. Only a separate
      // conversion result is deleted, and only after its mesh has been copied.
      if (converted && converted != obj) converted->DeleteMe();
    } else {
      mesh = Mesh();
    }
  } else {
    validity = NEVER;
    mesh = Mesh();
  }
  flags &= static_cast<unsigned char>(~kDirty);
  if (!build(mesh.getNumFaces(), false, false, false)) {
    logPrintf("MeshTree::Update out of memory\n");
    clear();
    return 0;
  }
  // normalAt() reads these vertex normals, so they are made anew for each copied mesh.
  if (mesh.getNumFaces() > 0) mesh.buildRenderNormals();
  rebuilds++;
  return 1;
}

void MeshTree::getItemBox(int item, KUtils::Box& box) const {
  box.init();
  const Face& f = mesh.faces[item];
  for (DWORD v : f.v) box.addPoint(vec(mesh.verts[v]));
}

int MeshTree::orientation(const Face& f) {
  // A bit is set where an edge runs from a higher vertex index to a lower one: vertices (5, 2, 9)
  // give 1 + 0 + 4 = 5.
  return (f.v[1] < f.v[0] ? 1 : 0) | (f.v[2] < f.v[1] ? 2 : 0) | (f.v[0] < f.v[2] ? 4 : 0);
}

int MeshTree::intersectItem(int item, Ray& ray, void*) const {
  const Face& f = mesh.faces[item];
  Triangle tri{vec(mesh.verts[f.v[0]]), vec(mesh.verts[f.v[1]]), vec(mesh.verts[f.v[2]])};
  return tri.intersectRay(ray, orientation(f));
}

int MeshTree::intersect(const Point3& origin, const Point3& dir, double& t) const {
  // On a miss t is left as the caller set it.
  if (!isBuilt() || mesh.getNumFaces() == 0) return -1;
  Ray ray;
  ray.init(vec(origin), vec(dir), 0.0f, 0.0f, 0.0, 1e30);
  int code = 0;
  const int face = traverseRay(&rootNode(), ray, nullptr, nullptr, &code);
  if (face >= 0) t = ray.tMax;
  return face;
}

Point3 MeshTree::normalAt(const Point3& origin, const Point3& dir, double t, int face) {
  if (mesh.getNumFaces() == 0 || face < 0 || face >= mesh.getNumFaces()) return Point3(1, 0, 0);
  const Point3 hit = origin + dir * static_cast<float>(t);
  const Face& f = mesh.faces[face];
  const Point3 a = mesh.verts[f.v[0]], b = mesh.verts[f.v[1]], c = mesh.verts[f.v[2]];
  // Barycentric coordinates by sub-triangle areas along the face normal.
  const Point3 n = CrossProd(b - a, c - a);
  // This is the squared length of the normal, which makes the weights sum to 1. For a = (0,0,0), b
  // = (1,0,0), c = (0,1,0) and a hit at (0.25, 0.25, 0) they are 0.5, 0.25 and 0.25.
  const float area = DotProd(n, n);
  float w[3] = {1.0f / 3, 1.0f / 3, 1.0f / 3};
  if (area > 0) {
    w[0] = DotProd(CrossProd(b - hit, c - hit), n) / area;
    w[1] = DotProd(CrossProd(c - hit, a - hit), n) / area;
    w[2] = 1.0f - w[0] - w[1];
  }
  Point3 sum(0, 0, 0);
  for (int k = 0; k < 3; k++) {
    const RVertex& rv = mesh.getRVert(static_cast<int>(f.v[k]));
    if (rv.NumNormals() <= 1) {
      sum += rv.rn.getNormal() * w[k];
    } else {
      for (int i = 0; i < rv.NumNormals(); i++)
        if (rv.Normal(i).getSmGroup() & f.smGroup) sum += rv.Normal(i).getNormal() * w[k];
    }
  }
  // A face in no smoothing group shares no normal with its vertices' (the
  // sum stays zero): its own normal then, never a zero vector.
  if (sum.x == 0 && sum.y == 0 && sum.z == 0 && area > 0) return n / std::sqrt(area);
  return sum;
}

BOOL MeshTree::Validator::Validate(PB2Value& v) {
  if (!v.r) return TRUE;
  if (v.r->SuperClassID() != BASENODE_CLASS_ID) return FALSE;
  auto* n = dynamic_cast<INode*>(v.r);
  Interface* ip = GetCOREInterface();
  const ObjectState os = n ? n->EvalWorldState(ip ? ip->GetTime() : 0, TRUE) : ObjectState();
  return os.obj && os.obj->CanConvertToType(triObjectClassID) ? TRUE : FALSE;
}

MeshTree* findMeshTree(INode* node, bool create) {
  if (!node) return nullptr;
  // The reference made below turns the tree into a dependent of the node, which is how later calls
  // find it here.
  for (int i = 0; i < node->NumDependents(); i++) {
    auto* maker = node->GetDependent(i);
    if (auto* t = dynamic_cast<MeshTree*>(maker)) return t;
  }
  if (!create) return nullptr;
  // The library's handler of the node pre-deletion (68) marks the tree of
  // a node going away: registered with the others, it leaves with them.
  auto* t = new MeshTree();
  t->ReplaceReference(0, node);
  return t;
}

}  // namespace KaloVolumeGridPlugin
