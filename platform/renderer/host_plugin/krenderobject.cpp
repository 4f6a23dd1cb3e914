// Render objects and instances: the default mesh object over the host's
// render mesh, the analytic sphere, and the instances that place them.
#include "krender/krenderobject.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "hostmeshobject.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/interface.h"
#include "kalo/parenttransform.h"
#include "kalo/shade.h"
#include "krender/globalcontext.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"
#include "max/scene/primitives.h"
#include "max/shading/imtl.h"

namespace KUtils {

// Brings scene nodes into the core as geometry and placements. A KRenderObject holds geometry that
// its instances share, and a KRenderInstance holds one node's transforms and flags. At a frame's
// begin the object refreshes its geometry and raises its version when the old one no longer holds,
// and the instance takes its poses at the shutter's ends. compileGeometry must come after both: it
// compares version and pose with what it placed last, then moves, keeps or replaces the scene
// entry. The shading queries at the end read the same converted mesh through objToCam.
KaloTransform toKaloTransform(const Matrix3& tm) {
  KaloTransform t;
  for (int r = 0; r < 4; r++) {
    Point3 row = tm.GetRow(r);
    t.m[r][0] = row.x;
    t.m[r][1] = row.y;
    t.m[r][2] = row.z;
  }
  return t;
}

namespace {

// The way back from toKaloTransform: row r stays row r, with the translation in row 3, so nothing
// is transposed.
Matrix3 toMatrix3(const KaloTransform& t) {
  Matrix3 m;
  for (int r = 0; r < 4; r++) m.SetRow(r, Point3(t.m[r][0], t.m[r][1], t.m[r][2]));
  return m;
}

}  // namespace

// ---------------------------------------------------------------- objects

KRenderObject::~KRenderObject() = default;
int KRenderObject::init(const ObjectState& os, INode* node, KaloCore*) {
  // Both pointers are borrowed. The later frames evaluate firstNode again, so an object without a
  // node keeps the geometry it has.
  object = os.obj;
  firstNode = node;
  return os.obj ? 1 : 0;
}
KRenderInstance* KRenderObject::newRenderInstance(INode* node, KaloCore* core, int renderId) {
  auto* inst = new KRenderInstance;
  // Set up before it is listed, so the list does not show a half-made instance. The caller gives
  // the pointer back through deleteRenderInstance.
  inst->init(this, node, core, renderId);
  addInstance(inst);
  return inst;
}
void KRenderObject::deleteRenderInstance(KRenderInstance* inst) {
  // Taken off the list before it is deleted, or the list would keep a dangling pointer.
  removeInstance(inst);
  delete inst;
}
void KRenderObject::addInstance(KRenderInstance* inst) {
  if (!inst) return;
  std::lock_guard<std::mutex> g(instancesLock);
  // The instance remembers its place, so that removeInstance need not search for it.
  inst->objectSlot = int(instances.size());
  instances.push_back(inst);
}
void KRenderObject::removeInstance(KRenderInstance* inst) {
  if (!inst) return;
  std::lock_guard<std::mutex> g(instancesLock);
  // The list's size stands for "not found". The remembered slot is tried first and checked against
  // the list; only if it does not match is the list searched from the end.
  std::size_t at = instances.size();
  const int slot = inst->objectSlot;
  if (slot >= 0 && std::size_t(slot) < instances.size() && instances[std::size_t(slot)] == inst)
    at = std::size_t(slot);
  else
    for (std::size_t i = instances.size(); i-- > 0;)
      if (instances[i] == inst) {
        at = i;
        break;
      }
  if (at == instances.size()) return;
  // The last one takes the freed place.
  instances[at] = instances.back();
  // With A, B, C in the list, removing A leaves C, B and gives C slot 0. When the last one is
  // removed, this line writes the slot of inst itself, so the -1 below must come after it.
  instances[at]->objectSlot = int(at);
  instances.pop_back();
  inst->objectSlot = -1;
}
void KRenderObject::renderBegin(TimeValue, KaloCore*) {}
void KRenderObject::renderEnd(KaloCore*) {}
void KRenderObject::frameBegin(TimeValue, KaloCore*) {}
void KRenderObject::frameEnd(KaloCore*) {}
void KRenderObject::reserved() {}
int KRenderObject::getSceneObject(KaloScene&) { return -1; }
// -1 means that no copy can be made, and compileGeometry then tries an instance instead.
int KRenderObject::addWorldCopy(KaloScene&, const KaloTransform&, const KaloObjectDesc&) { return -1; }

namespace {

struct CidLess {
  bool operator()(const Class_ID& a, const Class_ID& b) const {
    return a.PartA() != b.PartA() ? a.PartA() < b.PartA() : a.PartB() < b.PartB();
  }
};

std::unique_ptr<KRenderObject> makeSphere() { return std::make_unique<KaloSphereObject>(); }

struct Makers {
  std::mutex lock;
  std::map<Class_ID, KRenderObjectFactory::Maker, CidLess> byClass;
  // The sphere is entered before anyone can reach the map, so a later add for the same class
  // replaces it and not the other way round.
  Makers() { byClass[SPHERE_CLASS_ID] = makeSphere; }
};

// Built at first use, so makers may also be added from static initializers of other sources,
// whatever their order.
Makers& makers() {
  static Makers m;
  return m;
}

}  // namespace

bool KRenderObjectFactory::add(const Class_ID& cid, Maker maker) {
  Makers& m = makers();
  std::lock_guard<std::mutex> g(m.lock);
  if (!maker) return false;
  m.byClass[cid] = maker;
  return true;
}

std::unique_ptr<KRenderObject> KRenderObjectFactory::create(const Class_ID& cid) {
  Makers& m = makers();
  Maker maker = nullptr;
  {
    // Only the lookup is locked. The maker runs after the lock is released, so it may itself call
    // add or create without a deadlock.
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.byClass.find(cid);
    if (it != m.byClass.end()) maker = it->second;
  }
  // A class without a maker and a maker that returns null both end at the host mesh object, so the
  // result is not null.
  if (maker)
    if (auto obj = maker()) return obj;
  return std::make_unique<KaloHostMeshObject>();
}

// ---------------------------------------------------------------- meshes

KaloMeshDesc convertMesh(Mesh& mesh) { return convertMeshCorners(mesh, nullptr); }

// Walks the corners of each face and gives every distinct one its own vertex. A cube with flat
// sides and no map channels has 8 vertices and 36 corners; each vertex meets three normals, so 24
// vertices come out, provided the two triangles of a side have equal normals. When corners is
// given, entry i names the source vertex, face and corner of output vertex i.
KaloMeshDesc convertMeshCorners(Mesh& mesh, std::vector<MeshCorner>* corners) {
  KaloMeshDesc out;
  if (corners) corners->clear();
  const int nf = mesh.getNumFaces(), nv = mesh.getNumVerts();
  if (nf <= 0 || nv <= 0) return out;
  // Channels with data, up to the highest.
  std::vector<int> channels;
  // A channel must have as many faces as the mesh, because its faces are read below with the
  // mesh's face number.
  for (int mp = 0; mp < mesh.getNumMaps(); mp++)
    if (mesh.mapSupport(mp) && mesh.getNumMapFaces(mp) == nf && mesh.getNumMapVerts(mp) > 0) channels.push_back(mp);
  // The lists are indexed by channel number, not packed: data in channels 1 and 3 gives four
  // lists, with 0 and 2 empty.
  if (!channels.empty()) out.uvw.resize(std::size_t(channels.back()) + 1);
  // A corner is its position, normal and map vertices: equal corners share
  // one vertex of the core's mesh.
  struct Key {
    // Word 0 is the vertex, words 1 to 3 are the bits of the normal, and then comes one map vertex
    // per used channel.
    std::vector<std::uint32_t> words;
    bool operator==(const Key& o) const { return words == o.words; }
  };
  struct Hash {
    // The hash only picks the bucket; operator== decides, so a collision cannot merge two
    // different corners.
    std::size_t operator()(const Key& k) const {
      std::size_t h = 1469598103934665603ull;
      for (std::uint32_t w : k.words) h = (h ^ w) * 1099511628211ull;
      return h;
    }
  };
  std::unordered_map<Key, std::uint32_t, Hash> index;
  Key key;
  for (int f = 0; f < nf; f++) {
    const Face& face = mesh.faces[f];
    bool bad = false;
    for (int c = 0; c < 3; c++) bad = bad || face.v[c] >= DWORD(nv);
    // Output faces close the gap: if source face 0 is left out, source face 1 becomes output face
    // 0. The face number stored in corners is still the source's.
    if (bad) continue;  // a face the mesh does not back is left out
    std::uint32_t corner[3];
    for (int c = 0; c < 3; c++) {
      const DWORD v = face.v[c];
      Point3 n = mesh.getFaceVertexNormal(f, c);
      key.words.assign({std::uint32_t(v)});
      std::uint32_t nb[3];
      // Normals are compared by their bits, without a tolerance: 0.0 and -0.0 make two vertices.
      std::memcpy(nb, &n.x, sizeof(float));
      std::memcpy(nb + 1, &n.y, sizeof(float));
      std::memcpy(nb + 2, &n.z, sizeof(float));
      key.words.insert(key.words.end(), nb, nb + 3);
      for (int mp : channels) {
        DWORD t = mesh.mapFaces(mp)[f].t[c];
        // An index beyond the channel's vertices becomes 0xffffffff, which gives the coordinate
        // (0, 0, 0) below instead of a read past the end.
        key.words.push_back(t < DWORD(mesh.getNumMapVerts(mp)) ? std::uint32_t(t) : 0xffffffffu);
      }
      auto it = index.find(key);
      if (it != index.end()) {
        corner[c] = it->second;
        continue;
      }
      // Taken before the position is appended: with 6 floats stored, two vertices exist and the
      // new one is number 2.
      std::uint32_t id = std::uint32_t(out.positions.size() / 3);
      const Point3& p = mesh.getVert(int(v));
      out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
      out.normals.insert(out.normals.end(), {n.x, n.y, n.z});
      for (std::size_t k = 0; k < channels.size(); k++) {
        int mp = channels[k];
        // The map words start after the vertex and the three normal words, in the order of
        // channels.
        std::uint32_t t = key.words[4 + k];
        UVVert uv = t != 0xffffffffu ? mesh.mapVerts(mp)[t] : UVVert(0.0f, 0.0f, 0.0f);
        out.uvw[std::size_t(mp)].insert(out.uvw[std::size_t(mp)].end(), {uv.x, uv.y, uv.z});
      }
      index.emplace(key, id);
      if (corners) corners->push_back({int(v), f, c});
      corner[c] = id;
    }
    out.faces.insert(out.faces.end(), corner, corner + 3);
  }
  // Channels without data stay empty; those with it have one entry per vertex.
  return out;
}

int KaloDefaultMeshObject::init(const ObjectState& os, INode* node, KaloCore* core) {
  return KRenderObject::init(os, node, core);
}

void KaloDefaultMeshObject::frameBegin(TimeValue t, KaloCore*) {
  // Still valid geometry is kept with its version, so the instances see no change and need not be
  // placed again.
  if (valid.InInterval(t) || !firstNode) return;
  ObjectState os = firstNode->EvalWorldState(t);
  if (!os.obj) return;
  View view;
  BOOL needDelete = FALSE;
  Mesh* m = os.obj->GetRenderMesh(t, firstNode, view, needDelete);
  meshDesc = m ? convertMesh(*m) : KaloMeshDesc();
  // The host says through needDelete whether the mesh is the caller's to free; convertMesh has
  // copied what is needed by then.
  if (m && needDelete) delete m;
  valid = os.Validity(t);
  // If the reported interval does not hold t, the mesh counts for this instant alone and is made
  // again at the next other time.
  if (!valid.InInterval(t)) valid = Interval(t, t);
  version++;
}

int KaloDefaultMeshObject::getSceneObject(KaloScene& scene) {
  // The object is added once per version and shared by its instances. An empty mesh is remembered
  // too, as -1.
  if (sceneObjectVersion != version) {
    sceneObject = meshDesc.faces.empty() ? -1 : scene.addMeshObject(meshDesc);
    sceneObjectVersion = version;
  }
  return sceneObject;
}

int KaloDefaultMeshObject::addWorldCopy(KaloScene& scene, const KaloTransform& tm, const KaloObjectDesc& desc) {
  if (meshDesc.faces.empty()) return -1;
  KaloMeshDesc world = meshDesc;
  // Assigns only the description part of the mesh; the vertex and face arrays copied above stay.
  static_cast<KaloObjectDesc&>(world) = desc;
  KaloTransform inv;
  // A transform that flattens the mesh has no inverse for the normals; the caller then falls back
  // to an instance.
  if (!tm.inverse(inv)) return -1;
  // The same arithmetic as the core's instances, so that a copy and an
  // instance meet the same world-space triangles.
  for (std::size_t i = 0; i + 2 < world.positions.size(); i += 3) {
    Vector p = tm.pointTo(Vector(world.positions[i], world.positions[i + 1], world.positions[i + 2]));
    world.positions[i] = p.x;
    world.positions[i + 1] = p.y;
    world.positions[i + 2] = p.z;
  }
  for (std::size_t i = 0; i + 2 < world.normals.size(); i += 3) {
    Vector n(world.normals[i], world.normals[i + 1], world.normals[i + 2]);
    // Normals go by the inverse transpose. With x scaled by 2 the inverse holds 0.5, so (1, 1, 0)
    // becomes (0.5, 1, 0) and stays perpendicular to the stretched surface. The length is not
    // restored here.
    Vector w(dot(Vector(inv.m[0][0], inv.m[0][1], inv.m[0][2]), n),
             dot(Vector(inv.m[1][0], inv.m[1][1], inv.m[1][2]), n),
             dot(Vector(inv.m[2][0], inv.m[2][1], inv.m[2][2]), n));
    world.normals[i] = w.x;
    world.normals[i + 1] = w.y;
    world.normals[i + 2] = w.z;
  }
  return scene.addMesh(world);
}

// ---------------------------------------------------------------- spheres

void KaloSphereObject::frameBegin(TimeValue t, KaloCore*) {
  if (valid.InInterval(t) || !firstNode) return;
  ObjectState os = firstNode->EvalWorldState(t);
  Object* base = os.obj ? os.obj->FindBaseObject() : nullptr;
  IParamBlock2* pb = base ? base->GetParamBlock(0) : nullptr;
  // Starts as wide as possible, and GetValue narrows it to the span of the radius. Without such a
  // parameter the radius stays as it was and holds for all times.
  valid = FOREVER;
  if (pb && pb->GetDesc()) {
    int index = pb->GetDesc()->NameToIndex(u"radius");
    float r = radius;
    if (index >= 0 && pb->GetValue(pb->IndextoID(index), t, r, valid)) radius = r;
  }
  if (!valid.InInterval(t)) valid = Interval(t, t);
  version++;
}

int KaloSphereObject::getSceneObject(KaloScene& scene) {
  if (sceneObjectVersion != version) {
    // Centred on the object's origin; the instance's transform puts it in its place.
    const double c[3] = {0, 0, 0};
    sceneObject = scene.addSphereObject(c, double(radius));
    sceneObjectVersion = version;
  }
  return sceneObject;
}

int KaloSphereObject::addWorldCopy(KaloScene& scene, const KaloTransform& tm, const KaloObjectDesc& desc) {
  // Only a uniform scale without rotation keeps the sphere a sphere in
  // world space; anything else is an instance of the object.
  const float s = tm.m[0][0];
  // The comparisons are exact, so a slight rounding error only sends the sphere down the instance
  // path. The test !(s > 0) also turns away a NaN scale.
  if (tm.m[0][1] != 0 || tm.m[0][2] != 0 || tm.m[1][0] != 0 || tm.m[1][2] != 0 || tm.m[2][0] != 0 || tm.m[2][1] != 0 ||
      tm.m[1][1] != s || tm.m[2][2] != s || !(s > 0.0f))
    return -1;
  // With radius 3, scale 2 and a move of (5, 0, 0), the copy has radius 6 about (5, 0, 0).
  const double c[3] = {tm.m[3][0], tm.m[3][1], tm.m[3][2]};
  return scene.addSphere(c, double(radius) * double(s), desc);
}

// ---------------------------------------------------------------- instances

KRenderInstance::~KRenderInstance() = default;

void KRenderInstance::init(KRenderObject* obj, INode* n, KaloCore* core, int id) {
  renderObject = obj;
  node = n;
  renderId = id;
  // Asked now, on the thread that makes the instance: the parent answers
  // each creating thread from its own slot.
  if (KRenderParentTransform* parent = core ? core->getParentTransform() : nullptr) {
    hasParent = true;
    parentStart = parent->getTransform(0.0f);
    // A parent with a single transform stands still, so its start serves for the end as well.
    parentEnd = parent->getNumTransforms() > 1 ? parent->getTransform(1.0f) : parentStart;
    nodePropertiesOverridden = parent->getInterfaceID() == ids::kRenderParentTransform2 &&
                               static_cast<KRenderParentTransform2*>(parent)->overridesNodeProperties() != 0;
  }
  if (n) {
    nodeNameUtf8 = n->GetName() ? MSTR(n->GetName()).ToUTF8() : std::string();
    gbufferId = int(n->GetGBufID());
    renderFlags = n->GetRenderFlags();
  }
}

void KRenderInstance::renderBegin(TimeValue t, KaloCore*) {
  if (node) refTm = node->GetObjTMAfterWSM(t);
}

void KRenderInstance::frameBegin(TimeValue t, KaloCore*) {
  frameTime = t;
  if (!node) return;
  const KaloRenderGlobalContext* g = getRenderGlobalContext();
  // Without motion blur both times stay at t, so both poses are equal and the instance does not
  // count as moving.
  TimeValue t0 = t, t1 = t;
  const bool blurs =
      nodePropertiesOverridden ? (renderFlags & NODE_RENDER_MOTION_BLUR) != 0 : node->GetMotBlurOnOff() != 0;
  if (g && g->getFrameInfo().motionBlurOn && blurs) {
    t0 = g->getFrameInfo().shutterOpen;
    t1 = g->getFrameInfo().shutterClose;
  }
  if (hasParent) {
    // The parent alone places the instance (an instancer's particle, with
    // the source's object offset already in it): the node's own world
    // transform does not count.
    objToWorld = toMatrix3(parentStart);
    // The end pose is used only for an open shutter; otherwise the start stands for both.
    objToWorld2 = toMatrix3(t1 > t0 ? parentEnd : parentStart);
  } else {
    objToWorld = node->GetObjTMAfterWSM(t0);
    objToWorld2 = node->GetObjTMAfterWSM(t1);
  }
  // Compared in the form the core receives. A node that has blur switched on but stands still is
  // not moving, and may still become a world copy.
  moving = !(toKaloTransform(objToWorld) == toKaloTransform(objToWorld2));
  if (!nodePropertiesOverridden) visibility = node->GetVisibility(t);
  // Made from the opening pose, so the camera-space queries below do not follow the motion within
  // the shutter.
  if (g) objToCam = objToWorld * g->getFrameInfo().worldToCam;
}

int KRenderInstance::getNumGeometrySamples(KaloCore*, int) const { return moving ? 2 : 1; }

KaloObjectDesc KRenderInstance::objectDesc(Shadeable* by, PluginBase* shadeData, PluginBase* shadeInstance) {
  KaloObjectDesc desc;
  desc.shadeable = by;
  desc.shadeData = shadeData;
  desc.shadeInstance = shadeInstance;
  desc.renderId = renderId;
  desc.gbufferId = gbufferId;
  desc.node = node;
  desc.instance = this;
  if (node) {
    // The flags were read once in init; without a node the description keeps its own defaults.
    desc.castShadows = (renderFlags & NODE_RENDER_CAST_SHADOWS) != 0;
    desc.receiveShadows = (renderFlags & NODE_RENDER_RECEIVE_SHADOWS) != 0;
  }
  return desc;
}

void KRenderInstance::compileGeometry(KaloCore*, KaloScene& scene) {
  if (!renderObject) return;
  const KaloObjectDesc desc = objectDesc(shadeable);
  const KaloTransform a = toKaloTransform(objToWorld), b = toKaloTransform(objToWorld2);
  // An object with several instances is placed through one shared scene object; only a lone, still
  // instance is tried as a world copy.
  const bool shared = renderObject->instances.size() > 1;
  const int version = renderObject->geometryVersion();
  // Placed as an instance already and the geometry is the same: it moves.
  if (sceneIndex >= 0 && sceneIsInstance && placedVersion == version) {
    // A null second transform means no motion. An instance stays one even when it stops moving or
    // is the last of its object, as this branch comes before the world copy is considered.
    scene.setInstanceTransforms(sceneIndex, a, moving ? &b : nullptr);
    return;
  }
  // A world copy that stays where it was with the same geometry stays.
  if (sceneIndex >= 0 && !sceneIsInstance && placedVersion == version && !moving && !shared && placedTm == a) return;
  if (sceneIndex >= 0) {
    // A world copy cannot move, and changed geometry is placed anew.
    scene.removeObject(sceneIndex);
    sceneIndex = -1;
  }
  // Recorded even if the placing below fails. That does no harm, since the early exits above also
  // need a sceneIndex of 0 or more, so the next call tries again.
  placedVersion = version;
  placedTm = a;
  if (!shared && !moving) {
    sceneIndex = renderObject->addWorldCopy(scene, a, desc);
    if (sceneIndex >= 0) {
      sceneIsInstance = false;
      return;
    }
  }
  int object = renderObject->getSceneObject(scene);
  // An object without geometry places nothing, and sceneIndex stays -1.
  if (object < 0) return;
  sceneIndex = scene.addInstance(object, a, moving ? &b : nullptr, desc);
  sceneIsInstance = sceneIndex >= 0;
}

void KRenderInstance::fullShade(KaloContext& ctx, int) {
  if (!shadeable) {
    // Without anything to shade it, the hit counts as fully transparent, not black.
    ctx.result.setTransparentBlack();
    return;
  }
  shadeable->shade(ctx.getInterface());
}

INode* KRenderInstance::GetINode() { return node; }
Object* KRenderInstance::GetEvalObject() { return renderObject ? renderObject->object : nullptr; }
Mtl* KRenderInstance::GetMtl(int) { return node ? node->GetMtl() : nullptr; }
ULONG KRenderInstance::MtlRequirements(int mtlNum, int faceNum) {
  Mtl* m = GetMtl(faceNum);
  return m ? m->Requirements(mtlNum) : 0;
}

namespace {
// The render object's mesh, when it is one, with face f in range.
const KaloMeshDesc* meshWithFace(KRenderObject* o, int f) {
  const auto* m = dynamic_cast<KaloDefaultMeshObject*>(o);
  // Three indices per face: with two faces there are 6, so f = 1 reads up to index 5 and f = 2 is
  // refused. A sphere object has no mesh and gives null.
  if (!m || f < 0 || std::size_t(f) * 3 + 2 >= m->mesh().faces.size()) return nullptr;
  return &m->mesh();
}
Point3 objVert(const KaloMeshDesc& m, std::uint32_t v) {
  if (std::size_t(v) * 3 + 2 >= m.positions.size()) return Point3(0, 0, 0);
  return Point3(m.positions[v * 3], m.positions[v * 3 + 1], m.positions[v * 3 + 2]);
}
}  // namespace

void KRenderInstance::GetObjVerts(int f, Point3 p[3]) {
  const KaloMeshDesc* m = meshWithFace(renderObject, f);
  // The caller's array is left untouched when there is no such face.
  if (!m) return;
  for (int k = 0; k < 3; k++) p[k] = objVert(*m, m->faces[std::size_t(f) * 3 + std::size_t(k)]);
}

void KRenderInstance::GetCamVerts(int f, Point3 p[3]) {
  const KaloMeshDesc* m = meshWithFace(renderObject, f);
  if (!m) return;
  for (int k = 0; k < 3; k++)
    p[k] = objToCam.PointTransform(objVert(*m, m->faces[std::size_t(f) * 3 + std::size_t(k)]));
}

// The index v counts the vertices made by convertMesh, where a host vertex can appear several
// times.
Point3 KRenderInstance::GetCamVert(int v) {
  const auto* m = dynamic_cast<KaloDefaultMeshObject*>(renderObject);
  if (!m || v < 0 || std::size_t(v) * 3 + 2 >= m->mesh().positions.size()) return Point3(0, 0, 0);
  return objToCam.PointTransform(objVert(m->mesh(), std::uint32_t(v)));
}

Point3 KRenderInstance::GetFaceNormal(int f) {
  if (!meshWithFace(renderObject, f)) return Point3(0, 0, 1);
  Point3 p[3];
  GetCamVerts(f, p);
  const Point3 n = CrossProd(p[1] - p[0], p[2] - p[0]);
  const float len = n.Length();
  // A face without area has no normal of its own and gets (0, 0, 1) instead of a division by zero.
  return len > 0.0f ? n / len : Point3(0, 0, 1);
}

Point3 KRenderInstance::GetFaceVertNormal(int f, int corner) {
  const KaloMeshDesc* m = meshWithFace(renderObject, f);
  if (!m || corner < 0 || corner > 2) return Point3(0, 0, 1);
  const std::uint32_t v = m->faces[std::size_t(f) * 3 + std::size_t(corner)];
  // A mesh without a normal for this vertex is shaded flat, by its face.
  if (std::size_t(v) * 3 + 2 >= m->normals.size()) return GetFaceNormal(f);
  // Normals go by the inverse transpose (a scaled object keeps them
  // perpendicular to its faces).
  const Point3 o(m->normals[v * 3], m->normals[v * 3 + 1], m->normals[v * 3 + 2]);
  const Matrix3 inv = objToCam.Inverse();
  // Only the three axis rows are used, since a normal does not move with the translation.
  const Point3 n(DotProd(inv.GetRow(0), o), DotProd(inv.GetRow(1), o), DotProd(inv.GetRow(2), o));
  const float len = n.Length();
  return len > 0.0f ? n / len : GetFaceNormal(f);
}

void KRenderInstance::GetFaceVertNormals(int f, Point3 n[3]) {
  if (!meshWithFace(renderObject, f)) return;
  for (int k = 0; k < 3; k++) n[k] = GetFaceVertNormal(f, k);
}

void KRenderInstance::frameEnd(KaloCore*) {}
void KRenderInstance::renderEnd(KaloCore*) {}
void KRenderInstance::sampleDisplacementMap(KaloCore*) {}
void KRenderInstance::compileDisplacementMap(KaloCore*) {}

}  // namespace KUtils
