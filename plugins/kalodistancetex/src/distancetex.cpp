#include "distancetex.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kalo/interface.h"
#include "kutils/numa.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/module.h"
#include "max/core/interface.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"
#include "max/scene/triobject.h"
#include "pfevents/pfevents.h"

namespace KaloDistanceTex {

namespace {

using KUtils::Vector;

// The parameter ids of one map slot. A row's index in kRows is also its index in slots and, for
// the first four, in colors; the distance slot has no colour of its own.
struct SlotRow {
  ParamID tex, on, mult;
};
// far, near, inside, outside, distance
const SlotRow kRows[5] = {{kTexFar, kTexFarOn, kTexFarMult},
                          {kTexNear, kTexNearOn, kTexNearMult},
                          {kTexInside, kTexInsideOn, kTexInsideMult},
                          {kTexOutside, kTexOutsideOn, kTexOutsideMult},
                          {kTexDistance, kTexDistanceOn, kTexDistanceMult}};
// Sub-texture i's slot: far, near, inside, distance, outside.
const int kSubTexSlot[5] = {0, 1, 2, 4, 3};
// In sub-texture order, which differs from slot order in the last two places: sub-texture 3 is
// distance (row 4 of kRows), while SubAnim(4) is outside (row 3).
const MCHAR* const kSubTexNames[5] = {u"FarTexture", u"NearTexture", u"InsideTexture", u"DistanceTexture",
                                      u"OutsideTexture"};

Vector toVector(const Point3& p) { return Vector(p.x, p.y, p.z); }

}  // namespace

// Stores a triangle as one corner and two edges. Returns false and leaves the tree as it was when
// the cross product of the edges, twice the area, is shorter than 1e-12 or not finite; such a face
// has no usable normal for the side test in evaluate.
bool TreeHolder::add(const Vector& a, const Vector& b, const Vector& c, int index) {
  const Vector e1 = b - a, e2 = c - a;
  const double nx = double(float(double(e1.y) * e2.z - double(e1.z) * e2.y));
  const double ny = double(float(double(e1.z) * e2.x - double(e1.x) * e2.z));
  const double nz = double(float(double(e1.x) * e2.y - double(e1.y) * e2.x));
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!std::isfinite(len) || len < 1e-12) return false;
  DistFace* f = tree.newFace();
  f->p0 = a;
  f->e1 = e1;
  f->e2 = e2;
  f->index = index;
  // The search tree no longer covers the faces, so the next lazyBuild has to build it again.
  built.store(0);
  return true;
}

// Copies the faces into plain vertex and index arrays and builds the tree for the renderer's
// inside test over them. Corners are not shared: two faces give 18 floats and the indices 0 to 5.
// The caller holds buildLock.
void TreeHolder::buildInsideTree() {
  dropInsideTree();
  const std::int64_t n = tree.numFaces();
  insideVertices.reserve(std::size_t(n) * 9);
  insideFaces.reserve(std::size_t(n) * 3);
  tree.forEachFace([&](const DistFace& f) {
    const Vector corners[3] = {f.p0, f.p0 + f.e1, f.p0 + f.e2};
    for (const Vector& c : corners) {
      // The index is taken before the corner is appended: with six floats stored, the next corner
      // is vertex 2.
      insideFaces.push_back(std::int32_t(insideVertices.size() / 3));
      insideVertices.insert(insideVertices.end(), {c.x, c.y, c.z});
    }
  });
  // The tables point into the two vectors, so they are filled after the last push_back and the
  // vectors must stay untouched while the tree is in use.
  insideTables.vertices = insideVertices.data();
  insideTables.numVertices = std::int64_t(insideVertices.size() / 3);
  insideTables.faces = insideFaces.data();
  insideTables.numFaces = std::int64_t(insideFaces.size() / 3);
  insideTree = KUtils::getTriangleTreeFactory()->newTree(insideTables, insideTables.numFaces, nullptr, nullptr);
  // Published last, so a thread that reads 1 with acquire in lazyInsideBuild also sees the
  // finished tree and tables.
  insideBuilt.store(1, std::memory_order_release);
}

// Deletes the tree before the arrays it was built over. Assigning new vectors gives the memory
// back, which clear() would not do.
void TreeHolder::dropInsideTree() {
  if (insideTree) KUtils::getTriangleTreeFactory()->deleteTree(insideTree);
  insideTree = nullptr;
  insideBuilt.store(0);
  insideVertices = std::vector<float>();
  insideFaces = std::vector<std::int32_t>();
  insideTables = KUtils::KaloTriMeshTables{};
}

// Empty validity intervals make the first Update gather geometry at whatever time it is called.
KaloDistanceTexMap::KaloDistanceTexMap() {
  sceneTree.valid.SetEmpty();
  previewTree.valid.SetEmpty();
  distanceClassDesc()->MakeAutoParamBlocks(this);
}

Animatable* KaloDistanceTexMap::SubAnim(int i) {
  if (i == 0) return pblock;
  // far, near, inside, outside, distance
  return i >= 1 && i <= 5 && pblock ? pblock->GetTexmap(kRows[i - 1].tex, 0) : nullptr;
}

MSTR KaloDistanceTexMap::SubAnimName(int i) {
  const MCHAR* names[6] = {u"KaloDistanceTex Parameters",
                           u"FarTexture",
                           u"NearTexture",
                           u"InsideTexture",
                           u"OutsideTexture",
                           u"DistanceTexture"};
  return MSTR(i >= 0 && i < 6 ? names[i] : u"");
}

Texmap* KaloDistanceTexMap::GetSubTexmap(int i) {
  return pblock && i >= 0 && i < 5 ? pblock->GetTexmap(kRows[kSubTexSlot[i]].tex, 0) : nullptr;
}

void KaloDistanceTexMap::SetSubTexmap(int i, Texmap* m) {
  if (pblock && i >= 0 && i < 5) pblock->SetValue(kRows[kSubTexSlot[i]].tex, 0, m);
}

int KaloDistanceTexMap::SubTexmapOn(int i) {
  return pblock && i >= 0 && i < 5 ? pblock->GetInt(kRows[kSubTexSlot[i]].on, 0) : 0;
}

MSTR KaloDistanceTexMap::GetSubTexmapSlotName(int i) { return MSTR(i >= 0 && i < 5 ? kSubTexNames[i] : u""); }

void KaloDistanceTexMap::Reset() {
  ivalid.SetEmpty();
  editorRender = kaloRenderer = 0;
  current = &sceneTree;
  distanceClassDesc()->Reset(this, TRUE);
}

// Each id goes to both maps because the colours and the map slots sit in different rollouts. A map
// is null while its rollout does not exist, and is then skipped.
void KaloDistanceTexMap::applyEnableRules() {
  if (!pblock) return;
  const bool in = pblock->GetInt(kInsideSeparate, 0) != 0, out = pblock->GetInt(kOutsideSeparate, 0) != 0;
  for (MapID m : {MapID(0), MapID(2)}) {
    IParamMap2* map = pblock->GetMap(m);
    if (!map) continue;
    for (ParamID id : {kInsideSolid, kInsideColor, kTexInside, kTexInsideMult, kTexInsideOn}) map->Enable(id, in);
    for (ParamID id : {kOutsideSolid, kOutsideColor, kTexOutside, kTexOutsideMult, kTexOutsideOn}) map->Enable(id, out);
    for (ParamID id : {kFarColor, kNearColor, kTexFar, kTexFarMult, kTexFarOn, kTexNear, kTexNearMult, kTexNearOn})
      map->Enable(id, !(in && out));
  }
}

RefResult KaloDistanceTexMap::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                               BOOL) {
  if (message == 563) return REF_STOP;
  if (message != REFMSG_CHANGE || target != pblock) return REF_SUCCEED;
  ivalid.SetEmpty();
  const ParamID id = pblock->LastNotifyParamID();
  // Only a change of the list gathers the geometry again.
  if (id == kObjects) sceneTree.valid.SetEmpty();
  if (id == kInsideSeparate || id == kOutsideSeparate) applyEnableRules();
  if (pblock->GetDesc()) pblock->GetDesc()->InvalidateUI(id);
  return REF_SUCCEED;
}

// ivalid starts at FOREVER and each GetValue narrows it to the span in which that parameter stays
// constant. The geometry is checked on every call, even when the parameters are still valid, and
// its interval is folded into ivalid and then into the caller's valid.
void KaloDistanceTexMap::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    ivalid = FOREVER;
    IParamBlock2* b = pblock;
    b->GetValue(kDistance, t, distance, ivalid);
    b->GetValue(kFarColor, t, colors[0], ivalid);
    b->GetValue(kNearColor, t, colors[1], ivalid);
    b->GetValue(kInsideColor, t, colors[2], ivalid);
    b->GetValue(kInsideSolid, t, insideSolid, ivalid);
    b->GetValue(kOutsideColor, t, colors[3], ivalid);
    b->GetValue(kOutsideSolid, t, outsideSolid, ivalid);
    b->GetValue(kInsideSeparate, t, insideSeparate, ivalid);
    b->GetValue(kOutsideSeparate, t, outsideSeparate, ivalid);
    for (int s = 0; s < kSlots; s++) {
      int on = 0;
      float mult = 100.0f;
      Texmap* m = nullptr;
      b->GetValue(kRows[s].on, t, on, ivalid);
      b->GetValue(kRows[s].mult, t, mult, ivalid);
      b->GetValue(kRows[s].tex, t, m, ivalid);
      slots[s].on = on != 0;
      slots[s].mult = mult * 0.01f;
      // A switched-off slot gets a null map, so its texture is neither updated here nor evaluated
      // later.
      slots[s].map = on ? m : nullptr;
      if (slots[s].map) slots[s].map->Update(t, valid);
    }
  }
  if (editorRender)
    gatherPreview(t);
  else
    gather(t);
  ivalid &= current->valid;
  valid &= ivalid;
}

// Collects world-space triangles and narrows h.valid by each mesh node's transform and object
// validity. The search tree is not built here but by lazyBuild, at the first evaluation.
void KaloDistanceTexMap::gather(TimeValue t) {
  TreeHolder& h = sceneTree;
  if (h.valid.InInterval(t)) return;
  h.clear();
  const int count = pblock->Count(kObjects);
  for (int i = 0; i < count; i++) {
    INode* node = pblock->GetINode(kObjects, t, i);
    if (!node) continue;
    const ObjectState os = node->EvalWorldState(t);
    Object* obj = os.obj;
    if (!obj) continue;
    // Tested before the particle case, so a particle system that can convert to a TriObject is
    // taken as a mesh.
    if (obj->CanConvertToType(triObjectClassID)) {
      Object* converted = obj->ConvertToType(t, triObjectClassID);
      auto* tri = dynamic_cast<TriObject*>(converted);
      const Matrix3 tm = node->GetObjectTM(t, &h.valid);
      h.valid &= obj->ObjectValidity(t);
      if (tri) {
        Mesh& mesh = tri->GetMesh();
        for (int f = 0; f < mesh.getNumFaces(); f++) {
          const Face& face = mesh.faces[f];
          const Vector a = toVector(tm.PointTransform(mesh.getVert(int(face.getVert(0)))));
          const Vector b = toVector(tm.PointTransform(mesh.getVert(int(face.getVert(1)))));
          const Vector c = toVector(tm.PointTransform(mesh.getVert(int(face.getVert(2)))));
          // Mesh faces are numbered from 1; particle and preview faces pass 0.
          h.add(a, b, c, f + 1);
        }
      }
      // ConvertToType may return the object itself, which belongs to the scene. Only a separate
      // conversion result is deleted, once its faces have been copied.
      if (converted != obj) converted->DeleteMe();
    } else if (obj->IsParticleSystem()) {
      // Particles change at every instant.
      h.valid = Interval(t, t);
      addParticles(node, t);
    }
  }
}

void KaloDistanceTexMap::addParticles(INode* node, TimeValue t) {
  // Each particle of each of the system's groups is a tiny tetrahedron
  // (edge 0.001) with its faces turned outwards.
  std::vector<IParticleGroup*> groups;
  for (INode* n : KaloPFEvents::systemEvents(node, t)) {
    IParticleGroup* g = KaloPFEvents::groupOf(n, t);
    // Several events can share one group; without the search its particles would be added once per
    // event.
    if (g && std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
  }
  const Vector x(0.001f, 0, 0), y(0, 0.001f, 0), z(0, 0, 0.001f);
  for (auto g = groups.rbegin(); g != groups.rend(); ++g)
    for (int i = (*g)->NumParticles(t) - 1; i >= 0; i--) {
      const Vector p = toVector((*g)->GetParticle(t, i).position);
      // The order of the corners turns the normal outwards: here the edges are y and x, and y
      // cross x points to -z, away from the solid. With edges of 0.001 the cross product is about
      // 1e-6 long, well above the limit in add.
      sceneTree.add(p, p + y, p + x, 0);
      sceneTree.add(p, p + z, p + y, 0);
      sceneTree.add(p, p + x, p + z, 0);
      sceneTree.add(p + x, p + y, p + z, 0);
    }
}

// Stands in for the scene in editor renders: a 1000 by 1000 square at z = 0 whose two triangles
// both face +z. It is built at once, and built is set after the add calls because they reset it.
void KaloDistanceTexMap::gatherPreview(TimeValue t) {
  TreeHolder& h = previewTree;
  if (h.valid.InInterval(t)) return;
  h.clear();
  const Vector A(-500, -500, 0), B(500, -500, 0), C(-500, 500, 0), D(500, 500, 0);
  h.add(C, A, D, 0);
  h.add(B, D, A, 0);
  h.tree.threadedBuild = 0;
  h.tree.build(nullptr, nullptr, 1, 1);
  h.built.store(1);
}

// editorRender and current are set together: Update uses the first to choose what to gather,
// evaluate uses the second to choose what to search. An Update for this render therefore has to
// come after this call.
int KaloDistanceTexMap::RenderBegin(TimeValue, ULONG flags) {
  editorRender = (flags & 2) ? 1 : 0;
  current = editorRender ? &previewTree : &sceneTree;
  ClassDesc* r = GetCOREInterface()->GetCurrentRendererClassDesc();
  kaloRenderer = r && r->ClassID() == KaloMaterials::kKaloRendererClassID;
  return 1;
}

int KaloDistanceTexMap::RenderEnd(TimeValue) {
  editorRender = kaloRenderer = 0;
  current = &sceneTree;
  return 1;
}

ParamDlg* KaloDistanceTexMap::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  auto* dlg = new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloDistanceTex Parameters");
  // Has to follow the creation of the dialog, since maps that do not exist yet are skipped.
  applyEnableRules();
  return dlg;
}

IOResult KaloDistanceTexMap::Save(ISave* isave) {
  isave->BeginChunk(0x4000);
  const IOResult r = MtlBase::Save(isave);
  isave->EndChunk();
  // An empty chunk: it carries no data, so its presence is all a reader can learn from it.
  isave->BeginChunk(0x200);
  isave->EndChunk();
  return r;
}

// Double-checked build: the acquire load lets later callers pass without locking and pairs with
// the release store, so whoever sees 1 sees a complete tree. The second check, under the lock,
// stops threads that waited from building again.
void KaloDistanceTexMap::lazyBuild() {
  TreeHolder& h = *current;
  if (h.built.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(buildLock);
  if (!h.built.load(std::memory_order_relaxed)) {
    h.tree.threadedBuild = 0;
    h.tree.build(nullptr, nullptr, KUtils::getNumProcessors(), 1);
    h.built.store(1, std::memory_order_release);
  }
}

// Kept apart from lazyBuild because only the renderer's inside test needs this tree. Both take the
// same non-recursive mutex, so neither may be called while it is held.
void KaloDistanceTexMap::lazyInsideBuild() {
  TreeHolder& h = *current;
  if (h.insideBuilt.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(buildLock);
  if (!h.insideBuilt.load(std::memory_order_relaxed)) h.buildInsideTree();
}

int KaloDistanceTexMap::renderThreadIndex(ShadeContext& sc) const {
  if (KUtils::KaloInterface* ctx = KUtils::KaloInterface::fromShadeContext(&sc)) return ctx->getThreadIndex();
  return -1;
}

// Mixes the map over the slot's colour: a multiplier of 0.25 gives a quarter map and three
// quarters colour. Below 0.001 the map is not evaluated. Valid for the four slots that have a
// colour, not for kDist.
Point3 KaloDistanceTexMap::slotColor(int s, ShadeContext& sc) {
  const SlotCache& c = slots[s];
  if (c.map && c.on && c.mult >= 0.001f) {
    const AColor t = c.map->EvalColor(sc);
    return Point3(t.r, t.g, t.b) * c.mult + colors[s] * (1.0f - c.mult);
  }
  return colors[s];
}

Point3 KaloDistanceTexMap::slotBump(int s, ShadeContext& sc) {
  const SlotCache& c = slots[s];
  if (c.map && c.on && c.mult >= 0.001f) return c.map->EvalNormalPerturb(sc) * c.mult;
  return Point3(0.0f, 0.0f, 0.0f);
}

// Either pointer may be null, and then that result is not computed. side is 0 when the geometry's
// bounds lie beyond R, -1 when no face is found within R, 1 for outside or not tested, and 2 for
// inside.
void KaloDistanceTexMap::evaluate(ShadeContext& sc, Point3* color, Point3* bump) {
  if (bump) *bump = Point3(0.0f, 0.0f, 0.0f);
  const Point3 pw = sc.PointTo(sc.P(), REF_WORLD);
  const Vector P = toVector(pw);
  // A solid side needs a nearest face at any distance, so the search is practically unbounded,
  // while 1e17 squared still fits a float. Otherwise faces beyond the blend distance do not
  // matter: with distance 10, R is 11, and a miss leaves T at 11 or 11.11, which gives the far
  // colour unless the distance map raises D.
  const float R = (insideSolid || outsideSolid) ? 1e17f : 1.0f + distance;
  float T = 1.01f * R;
  lazyBuild();
  float D = distance;
  const SlotCache& dc = slots[kDist];
  // The map scales the distance by its multiplier: with distance 10, a multiplier of 0.5 and a map
  // value of 0.2, D is 10 * (0.5 + 0.1) = 6.
  if (dc.map && dc.on && double(dc.mult) > 0.0001) D = D * (1.0f - dc.mult + dc.mult * dc.map->EvalMono(sc));
  // The side of the surface, when a separate colour asks for it: in a
  // render, the renderer's inside test (crossings of the closed geometry,
  // whichever way its faces are wound); elsewhere the nearest face's
  // orientation.
  const bool sideTest = insideSeparate || outsideSeparate;
  const int thread = sideTest ? renderThreadIndex(sc) : -1;
  const bool rendererInside = sideTest && thread >= 0 && !editorRender;
  const bool faceSide = sideTest && !rendererInside;
  int side;
  const DistTree& tree = current->tree;
  // Written as a negated comparison so that a NaN distance also ends here and starts no search.
  if (!(tree.bounds.distance2(P) <= R * R)) {
    side = 0;
  } else {
    float d2 = 0.0f, w[3] = {0, 0, 0};
    const DistFace* f = tree.findNearest(P, R, d2, w);
    if (!f) {
      side = -1;
      T = R;
    } else {
      side = 1;
      T = std::sqrt(d2);
      if (faceSide) {
        Vector n = cross(f->e1, f->e2);
        const float l = n.length();
        const float m = std::fmax(std::fabs(n.x), std::fmax(std::fabs(n.y), std::fabs(n.z)));
        // Skips the division when the length is zero. Only the sign of the dot product below
        // matters, so an unscaled normal serves as well.
        if (!(m >= 1e18f * l)) n = n * (1.0f / l);
        const Vector closest = f->p0 + f->e1 * w[1] + f->e2 * w[2];
        const Vector off = P - closest;
        // A point on the surface itself counts as inside. Below the preview plane at z = -3 the
        // product is -3, so that is inside too.
        if (double(n.x) * off.x + double(n.y) * off.y + double(n.z) * off.z <= 0.0) side = 2;
      }
    }
  }
  const float u = T / D;
  // Runs only when a face was found within R, so the inside tree is not built for points farther
  // away. Its answer replaces the provisional 1.
  if (rendererInside && side >= 1) {
    lazyInsideBuild();
    side = KUtils::checkIsInside(thread, P, KUtils::kCheckInsideStaticTriangles, current->insideTree,
                                 &current->insideTables)
               ? 2
               : 1;
  }
  // A solid side takes its slot's plain value with no blend over distance, but only while its
  // separate switch is on as well.
  if (side == 2 && insideSolid && insideSeparate) {
    if (color) *color = slotColor(kInside, sc);
    if (bump) *bump = slotBump(kInside, sc);
    return;
  }
  if (side == 1 && outsideSolid && outsideSeparate) {
    if (color) *color = slotColor(kOutside, sc);
    if (bump) *bump = slotBump(kOutside, sc);
    return;
  }
  // At T 2.5 and D 10, u is 0.25: a quarter far and three quarters near, inside or outside. With D
  // 0, u is infinite or NaN, neither of which is below 1, so the far slot is used alone.
  if (u < 1.0f) {
    const int x = (side == 2 && insideSeparate) ? kInside : (side == 1 && outsideSeparate) ? kOutside : kNear;
    if (color) *color = slotColor(kFar, sc) * u + slotColor(x, sc) * (1.0f - u);
    if (bump) *bump = slotBump(kFar, sc) * u + slotBump(x, sc) * (1.0f - u);
  } else {
    if (color) *color = slotColor(kFar, sc);
    if (bump) *bump = slotBump(kFar, sc);
  }
}

AColor KaloDistanceTexMap::EvalColor(ShadeContext& sc) {
  Point3 c;
  evaluate(sc, &c, nullptr);
  return AColor(c.x, c.y, c.z, 1.0f);
}

float KaloDistanceTexMap::EvalMono(ShadeContext& sc) {
  applyGBuffer(sc);
  const AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) / 3.0f;
}

Point3 KaloDistanceTexMap::EvalNormalPerturb(ShadeContext& sc) {
  Point3 b;
  evaluate(sc, nullptr, &b);
  return b;
}

}  // namespace KaloDistanceTex
