// Static displaced triangles: set-up, subdivision into pieces, expansion,
// collapse, enumeration, totals and the piece tree.
#include "displacement/displacedtriangle.h"

#include <cmath>

#include "displacement/pools.h"
#include "gridhelpers.h"

namespace KUtils {

using gridhelpers::freePooledList;
using gridhelpers::mix;
using gridhelpers::newFromPool;

// Cuts a displaced triangle into pieces fine enough to carry a grid each. A build runs one
// subdivision twice, first to count the outcome and reserve ids, then to create it, so both passes
// must decide alike. Small pieces go into the `pieces` list and coarse remainders into `nested`,
// whose elements are displaced triangles built in the same way. Enumeration and totals walk both
// lists recursively, and a separate tree finds pieces by face coordinates until they are freed.
StaticDisplacedSubTriangle* newStaticDisplacedSubTriangle() {
  return newFromPool<StaticDisplacedSubTriangle>(staticDisplacedSubTrianglePool());
}
StaticDisplacedTriangle* newStaticDisplacedTriangle() {
  return newFromPool<StaticDisplacedTriangle>(staticDisplacedTrianglePool());
}
std::int64_t freeSubTriangleList(PrimitiveList<StaticDisplacedSubTriangle>& list) {
  return freePooledList(staticDisplacedSubTrianglePool(), list);
}
std::int64_t freeTriangleList(PrimitiveList<StaticDisplacedTriangle>& list) {
  return freePooledList(staticDisplacedTrianglePool(), list);
}

// ---- subdivision

void DisplacementSubdivCallback::subdivide(const Vector& A, const Vector& B, const Vector& C, int depth) {
  // A, B and C are corner weights, not points; mixing them with the face's vertices gives the
  // positions for which the edge levels are asked.
  const Vector a = mix(vertices, A), b = mix(vertices, B), c = mix(vertices, C);
  float lAB = getEdgeLevel(a, b), lBC = getEdgeLevel(b, c), lCA = getEdgeLevel(c, a);
  float L = lAB;
  if (lBC > L) L = lBC;
  if (lCA > L) L = lCA;
  // addTriangle derives a nested triangle's depth from this, so it has to be set before the calls
  // below.
  pieceDepth = depth;
  if (L <= 16.0f) {
    addTriangle(lAB, lBC, lCA, A, B, C, 1);
    return;
  }
  // However fine the sampler asks for, a face is cut only so often: such a
  // piece is smaller than a float can tell apart.
  if (depthBase + depth >= kMaxSubdivisionDepth) {
    auto clampLevel = [](float l) { return l > 16.0f ? 16.0f : l; };
    addTriangle(clampLevel(lAB), clampLevel(lBC), clampLevel(lCA), A, B, C, 1);
    return;
  }
  // From depth 6 on, a face that still needs 512 or more becomes a nested triangle with its own
  // subdivision. A level of 600 is handed over there, while 300 goes on splitting.
  if (depth > 5 && L >= 512.0f) {
    addTriangle(lAB, lBC, lCA, A, B, C, 0);
    return;
  }
  if (splitMode) {
    // Each of the four children lists its corners in the same turning sense as A, B, C, so the
    // pieces keep the face's orientation.
    const Vector mAB = (A + B) * 0.5f, mBC = (B + C) * 0.5f, mCA = (C + A) * 0.5f;
    subdivide(A, mAB, mCA, depth + 1);
    subdivide(B, mBC, mAB, depth + 1);
    subdivide(C, mCA, mBC, depth + 1);
    subdivide(mAB, mBC, mCA, depth + 1);
    return;
  }
  // Cutting the longest edge keeps pieces from becoming slivers. Lengths 3, 5 and 4 for AB, BC and
  // CA pick edge 1 and give B, M, A and M, C, A. On ties AB wins over both others, and BC over CA.
  const float ab = (b - a).length(), bc = (c - b).length(), ca = (a - c).length();
  int edge;  // 0 AB, 1 BC, 2 CA
  if (bc > ab)
    edge = ca <= bc ? 1 : 2;
  else
    edge = ca > ab ? 2 : 0;
  if (edge == 0) {
    const Vector M = (A + B) * 0.5f;
    subdivide(A, M, C, depth + 1);
    subdivide(M, B, C, depth + 1);
  } else if (edge == 1) {
    const Vector M = (B + C) * 0.5f;
    subdivide(B, M, A, depth + 1);
    subdivide(M, C, A, depth + 1);
  } else {
    const Vector M = (C + A) * 0.5f;
    subdivide(C, M, B, depth + 1);
    subdivide(M, A, B, depth + 1);
  }
}

// Creates one piece in the emit pass: a leaf goes to `pieces`, anything else becomes a nested
// displaced triangle. Mode 0 leaves it unbuilt, mode 1 builds it into the target at once and mode
// 2 builds it locally.
void EmitTrisCb::addTriangle(float l0, float l1, float l2, const Vector& A, const Vector& B, const Vector& C,
                             int leaf) {
  const Vector corner[3] = {A, B, C};
  const std::uint32_t inherited =
      parent->flags & (DisplacedTriangleBase::kKindMask | DisplacedTriangleBase::kVertexNormals |
                       DisplacedTriangleBase::kNumericNormals);
  // Ids follow the emission order, leaves and nested triangles alike: with firstId 100 the first
  // two get 101 and 102. A local build may leave firstId at -1, and then numbering starts at 0.
  const int pieceId = parent->firstId + emitted + 1;
  emitted++;
  if (leaf) {
    StaticDisplacedSubTriangle* p = newStaticDisplacedSubTriangle();
    parent->pieces.pushFront(p);
    p->owner = parent;
    p->id = pieceId;
    for (int k = 0; k < 3; k++) {
      // The corner weights are relative to the parent; mixing the parent's faceCoords in the same
      // way turns them into weights on the source face, however deep the nesting.
      p->positions[k] = mix(parent->positions, corner[k]);
      p->normals[k] = mix(parent->normals, corner[k]);
      p->faceCoords[k] = mix(parent->faceCoords, corner[k]);
    }
    p->sampler = parent->sampler;
    p->edgeLevels[0] = l0;
    p->edgeLevels[1] = l1;
    p->edgeLevels[2] = l2;
    p->flags = inherited;
    p->computeBox(threadIndex, (parent->flags & DisplacedTriangleBase::kVertexNormals) != 0);
    p->StaticGrid::clear();
    if (mode == 1) {
      p->buildGrid(nullptr, target, threadIndex, 1, arrayFlag, extra);
      p->flags |= DisplacedTriangleBase::kExpanded | DisplacedTriangleBase::kBuiltForTarget;
    } else if (mode == 2) {
      p->buildGrid(nullptr, nullptr, threadIndex, 2, arrayFlag, nullptr);
      p->flags |= DisplacedTriangleBase::kExpanded | DisplacedTriangleBase::kBuiltLocally;
    }
    return;
  }
  StaticDisplacedTriangle* t = newStaticDisplacedTriangle();
  parent->nested.pushFront(t);
  t->owner = parent;
  t->id = pieceId;
  for (int k = 0; k < 3; k++) {
    t->positions[k] = mix(parent->positions, corner[k]);
    t->normals[k] = mix(parent->normals, corner[k]);
    t->faceCoords[k] = mix(parent->faceCoords, corner[k]);
  }
  t->sampler = parent->sampler;
  // Nested triangles keep the original source face, because getBox measures tangential shifts
  // along that face's edges and not along the piece's.
  t->source = parent->source;
  t->firstId = -1;
  t->flags = inherited;
  // Carries the depth across nesting, so kMaxSubdivisionDepth bounds the whole chain: a parent at
  // 6 that hands over at depth 7 gives 13.
  t->depthBase = parent->depthBase + pieceDepth;
  if (mode == 1) {
    t->build(nullptr, target, threadIndex, 1, arrayFlag, extra);
    t->flags |= DisplacedTriangleBase::kExpanded | DisplacedTriangleBase::kBuiltForTarget;
  } else if (mode == 2) {
    t->build(nullptr, nullptr, threadIndex, 2, arrayFlag, nullptr);
    t->flags |= DisplacedTriangleBase::kExpanded | DisplacedTriangleBase::kBuiltLocally;
  }
}

// ---- the triangle

StaticDisplacedTriangle::~StaticDisplacedTriangle() {
  freeTriangleList(nested);
  freeSubTriangleList(pieces);
  delete tree;
  tree = nullptr;
}

void StaticDisplacedTriangle::setup(DisplacementSampler* s, const Vector p[3], const Vector n[3], const Vector c[3],
                                    GenericPrimitive* own, int primId, StaticDisplacedTriangle* src, int keep, int kind,
                                    int numeric) {
  sampler = s;
  for (int k = 0; k < 3; k++) {
    positions[k] = p[k];
    normals[k] = n[k];
    faceCoords[k] = c[k];
  }
  owner = own;
  id = primId;
  source = src;
  firstId = -1;
  flags |= kindBits(kind) | (keep ? kVertexNormals : 0u) | (numeric ? kNumericNormals : 0u);
}

void StaticDisplacedTriangle::setup(DisplacementSampler* s, const Vector p[3], const Vector n[3], GenericPrimitive* own,
                                    int primId, int keep, int kind, int numeric) {
  const Vector identity[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  setup(s, p, n, identity, own, primId, this, keep, kind, numeric);
}

// The copy takes the shape and the stored box but no pieces: expanded and built bits are dropped,
// and firstId -1 makes it reserve ids of its own. It is its own source and keeps a pointer to s in
// origin.
void StaticDisplacedTriangle::setupCopy(StaticDisplacedTriangle& t, const StaticDisplacedTriangle& s,
                                        GenericPrimitive* own, int primId) {
  t.sampler = s.sampler;
  for (int k = 0; k < 3; k++) {
    t.positions[k] = s.positions[k];
    t.normals[k] = s.normals[k];
    t.faceCoords[k] = s.faceCoords[k];
  }
  t.box = s.box;
  t.source = &t;
  t.origin = &s;
  t.firstId = -1;
  t.flags = s.flags & (kKindMask | kVertexNormals | kNumericNormals);
  t.owner = own;
  t.id = primId;
}

int StaticDisplacedTriangle::getSourceFaceId() const { return source ? faceIdFor(source->owner, source) : -1; }

// Bounds the displaced surface from its corners: each is moved along its normal by the smallest
// and largest z displacement, then padded for the tangential part. With x between -0.2 and 0.1 and
// a first edge of length 3, ex is 0.2 * 3 = 0.6.
void StaticDisplacedTriangle::getBox(StaticBox& out) {
  out.init();
  Vector lo, hi;
  sampler->getMinDisplacement(lo);
  sampler->getMaxDisplacement(hi);
  // The tangential parts move a point along the source face's edges, by up
  // to the largest displacement component times the edge's length.
  const StaticDisplacedTriangle* src = source ? source : this;
  const float ex = std::fmax(std::fabs(lo.x), std::fabs(hi.x)) * (src->positions[1] - src->positions[0]).length();
  const float ey = std::fmax(std::fabs(lo.y), std::fabs(hi.y)) * (src->positions[2] - src->positions[0]).length();
  const float pad = ex + ey;
  const Vector padv(pad, pad, pad);
  for (int i = 0; i < 3; i++)
    for (float s : {lo.z, hi.z}) {
      out.addPoint(positions[i] + normals[i] * s + padv);
      out.addPoint(positions[i] + normals[i] * s - padv);
    }
  // The caller gets the plain bounds; the stored box, which splitBox cuts, is wider by 1e-5 of its
  // extent on each side.
  box = out;
  for (int a = 0; a < 3; a++) {
    const float e = (out.pmax[a] - out.pmin[a]) * 1e-5f;
    box.pmin[a] -= e;
    box.pmax[a] += e;
  }
}

// Cuts the stored box only, without clipping the surface, so getBox or setupCopy must have filled
// it first.
void StaticDisplacedTriangle::splitBox(int axis, float pos, StaticBox& left, StaticBox& right) {
  left = box;
  right = box;
  left.pmax[axis & 3] = pos;
  right.pmin[axis & 3] = pos;
}

std::int64_t StaticDisplacedTriangle::build(RayServer* server, BuildTarget* target, int thread, int mode, int arrayFlag,
                                            SubFaceCallback* extra) {
  const Vector c0(1, 0, 0), c1(0, 1, 0), c2(0, 0, 1);
  const int split = sampler->getSplitMode();
  // Counting runs only while no id range is held. It needs the same split mode and depthBase as
  // the emit pass, or the count would not match the pieces made. Mode 2 has neither server nor
  // target to ask.
  if (mode != 2 && firstId == -1) {
    std::int32_t count = 0;
    CountTrisCb counter(split, positions, &count, this);
    counter.depthBase = depthBase;
    counter.subdivide(c0, c1, c2, 0);
    firstId = server ? server->reserveIds(count, thread, nullptr) : target->reserveIds(count);
  }
  // A build again starts from no pieces.
  if (pieces.head || nested.head) freePieces(server, thread);
  EmitTrisCb emit(split, positions, this, thread, mode, target, arrayFlag, extra);
  emit.depthBase = depthBase;
  emit.subdivide(c0, c1, c2, 0);
  if (mode != 0) return 0;
  std::int64_t np = 0, nn = 0;
  for (StaticDisplacedSubTriangle* p = pieces.head; p; p = p->next, np++)
    server->addPrimitive(thread, static_cast<StaticGrid*>(p), this, p->id);
  for (StaticDisplacedTriangle* t = nested.head; t; t = t->next, nn++) server->addPrimitive(thread, t, this, t->id);
  return StaticDisplacedSubTriangle::kBytes * np + kBytes * nn;
}

int StaticDisplacedTriangle::expand(void* server, int thread) {
  const std::int64_t b = build(static_cast<RayServer*>(server), nullptr, thread, 0, 0, nullptr);
  flags |= kExpanded;
  return int(b);
}
void StaticDisplacedTriangle::buildForTarget(BuildTarget* target, int thread, int arrayFlag, SubFaceCallback* extra) {
  build(nullptr, target, thread, 1, arrayFlag, extra);
  flags |= kExpanded | kBuiltForTarget;
}
void StaticDisplacedTriangle::buildLocal(int thread, int arrayFlag) {
  build(nullptr, nullptr, thread, 2, arrayFlag, nullptr);
  flags |= kExpanded | kBuiltLocally;
}

std::int64_t StaticDisplacedTriangle::freePieces(RayServer* server, int thread) {
  std::int64_t np = 0, nn = 0;
  // The server has to let go of the pieces before their memory returns to the pools.
  if (server) {
    for (StaticDisplacedSubTriangle* p = pieces.head; p; p = p->next) server->removePrimitive(thread, p);
    for (StaticDisplacedTriangle* t = nested.head; t; t = t->next) server->removePrimitive(thread, t);
  }
  np = freeSubTriangleList(pieces);
  nn = freeTriangleList(nested);
  // The tree's faces point at the freed pieces, so it cannot outlive them. firstId stays, and a
  // later build reuses the range.
  delete tree;
  tree = nullptr;
  return StaticDisplacedSubTriangle::kBytes * np + kBytes * nn;
}

int StaticDisplacedTriangle::collapse(void* server, int thread) {
  flags &= ~std::uint32_t(kExpanded);
  return int(freePieces(static_cast<RayServer*>(server), thread));
}

namespace {
// Recurses here instead of through enumerate, so that begin and end reach the callback once for
// the whole hierarchy.
void enumerateInto(StaticDisplacedTriangle* t, EnumerateCallback* cb) {
  for (StaticDisplacedTriangle* n = t->nested.head; n; n = n->next) enumerateInto(n, cb);
  for (StaticDisplacedSubTriangle* p = t->pieces.head; p; p = p->next) p->enumerate(cb);
}
}  // namespace

int StaticDisplacedTriangle::enumerate(EnumerateCallback* cb) {
  cb->begin();
  enumerateInto(this, cb);
  return cb->end();
}

// Needs this triangle and everything below it to be built for a target or locally; an expansion
// through the server sets neither bit. One unbuilt nested triangle makes the whole answer false.
bool StaticDisplacedTriangle::isEnumerable() const {
  if (!(flags & (kBuiltForTarget | kBuiltLocally))) return false;
  for (StaticDisplacedTriangle* n = nested.head; n; n = n->next)
    if (!n->isEnumerable()) return false;
  for (StaticDisplacedSubTriangle* p = pieces.head; p; p = p->next)
    if (!p->isEnumerable()) return false;
  return true;
}
double StaticDisplacedTriangle::getArea() const {
  if (!isEnumerable()) return 0.0;
  double a = 0.0;
  for (StaticDisplacedTriangle* n = nested.head; n; n = n->next) a += n->getArea();
  for (StaticDisplacedSubTriangle* p = pieces.head; p; p = p->next) a += p->getArea();
  return a;
}
std::int64_t StaticDisplacedTriangle::getNumSubFaces() const {
  std::int64_t s = 0;
  for (StaticDisplacedTriangle* n = nested.head; n; n = n->next) s += n->getNumSubFaces();
  for (StaticDisplacedSubTriangle* p = pieces.head; p; p = p->next) s += p->getNumSubFaces();
  return s;
}
std::int64_t StaticDisplacedTriangle::getNumVertices() const {
  std::int64_t s = 0;
  for (StaticDisplacedTriangle* n = nested.head; n; n = n->next) s += n->getNumVertices();
  for (StaticDisplacedSubTriangle* p = pieces.head; p; p = p->next) s += p->getNumVertices();
  return s;
}

namespace {
void addSubFaces(StaticDisplacedSubTriangleTree& tree, const StaticDisplacedTriangle* t) {
  for (StaticDisplacedSubTriangle* p = t->pieces.head; p; p = p->next) {
    // The y and z weights become plane coordinates scaled by 128, so corner (0, 1, 0) lands at
    // (128, 0).
    const Vector a(128.0f * p->faceCoords[0].y, 128.0f * p->faceCoords[0].z, 0.0f);
    const Vector b(128.0f * p->faceCoords[1].y, 128.0f * p->faceCoords[1].z, 0.0f);
    const Vector c(128.0f * p->faceCoords[2].y, 128.0f * p->faceCoords[2].z, 0.0f);
    const Vector e1 = b - a, e2 = c - a;
    // Twice the signed area, positive for counter-clockwise corners: the whole face gives 128 *
    // 128 = 16384. Pieces with next to no area or non-finite values stay out of the tree.
    const double h = double(e1.x) * e2.y - double(e2.x) * e1.y;
    if (std::fabs(h) < 1e-12 || !std::isfinite(h)) continue;
    SubFace* f = tree.newFace();
    // Clockwise pieces sit slightly below the plane, so the upward ray of findPiece reaches them
    // first.
    f->p0 = Vector(a.x, a.y, h < 0.0 ? -0.5f / 128.0f : 0.0f);
    f->e1 = e1;
    f->e2 = e2;
    f->normal[2] = h;
    f->piece = p;
  }
  for (const StaticDisplacedTriangle* n = t->nested.head; n; n = n->next) addSubFaces(tree, n);
}
}  // namespace

// Needs the pieces in place, as nested triangles contribute only what they have already been built
// into. The result leaves out the degenerate pieces skipped above.
int StaticDisplacedTriangle::buildTree(ThreadManager* manager, int value) {
  delete tree;
  tree = new StaticDisplacedSubTriangleTree;
  addSubFaces(*tree, this);
  tree->build(nullptr, manager, value, 1);
  return int(tree->numFaces());
}

StaticDisplacedSubTriangle* StaticDisplacedTriangle::findPiece(float b1, float b2) const {
  if (!tree || !tree->root) return nullptr;
  // Shoots a ray straight up through the plane: b1 0.25 and b2 0.5 start it at (32, 64, -12.8). It
  // meets the plane at t 12.8, well inside the limit of 0.4 * 128 = 51.2; a miss gives null.
  const double org[3] = {128.0 * b1, 128.0 * b2, -12.8};
  double t;
  float w[3];
  const SubFace* f = tree->intersect(org, Vector(0, 0, 1), 0.0, 0.4 * 128.0, t, w);
  return f ? f->piece : nullptr;
}

}  // namespace KUtils
