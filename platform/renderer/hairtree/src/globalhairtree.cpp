/*
 * Merges the hair strands of many primitives into shared trees and traces rays against them,
 * giving each hit back as the primitive and id it was added with. Adding and removing change just
 * the entry list and set dirty; rays and bounds keep using the groups of the last build() until it
 * runs again. build() lays the strands of like entries end to end, so a strand has one number in
 * its tree and another in its entry, and Group translates between them. Entries hold samples by
 * pointer, so these must live as long as build() may read them.
 */
#include "hairtree/globalhairtree.h"

#include <algorithm>
#include <climits>

namespace KUtils {

namespace {

// Compares with count - first because first + n could overflow int. With count 10, first 6 takes n
// = 4 but not 5.
bool fits(int first, int n, int count) { return first >= 0 && n <= count - first; }

// The sample's tangents, or ones computed for it when it has none, as the
// primitive's own tree would take them.
PtrArray<Vector> tangentsFor(const StrandSample& s) {
  if (s.tangents.count() == s.knotPositions().count()) return s.tangents;
  // Computed on a second sample, since s is const; the table goes along because it supplies the
  // knot counts, and the positions when s has none.
  StrandSample copy;
  copy.table = s.table;
  copy.positions = s.positions;
  copy.computeTangents();
  return copy.tangents;
}

}  // namespace

// The strands of the entries of one tree, one entry after another.
struct GlobalHairTree::Group {
  bool moving = false;
  // The interval is part of what sets moving groups apart; static entries are grouped whatever
  // their time.
  float t0 = 0.0f, t1 = 0.0f;
  std::unique_ptr<StaticHairTree> staticTree;
  std::unique_ptr<MovingHairTree> movingTree;
  struct Member {
    int firstStrand, strands, id;
    GenericPrimitive* treePrim;
  };
  std::vector<Member> members;  // by first strand
  std::vector<int> byId;        // member indices by id

  const HairTreeBase* tree() const {
    return moving ? static_cast<const HairTreeBase*>(movingTree.get()) : staticTree.get();
  }
  // The ray's start surface as one of this tree's strands; -1 when it is
  // none of them (a strand's id in another tree, or not a strand at all,
  // must not hide a strand of this tree that happens to have that number).
  std::int64_t localSkip(std::int64_t skip) const {
    if (skip < 0 || byId.empty()) return -1;
    // Finds the last member whose id is at or below skip, so id ranges within a group must not
    // overlap. With ids 100 (5 strands, first strand 0) and 200 (3 strands, first strand 5), 201
    // gives strand 6, while 150 lies past 104 and gives -1.
    auto it = std::upper_bound(byId.begin(), byId.end(), skip,
                               [this](std::int64_t v, int m) { return v < std::int64_t(members[m].id); });
    if (it == byId.begin()) return -1;
    const Member& m = members[std::size_t(*(it - 1))];
    if (skip >= std::int64_t(m.id) + m.strands) return -1;
    return std::int64_t(m.firstStrand) + (skip - m.id);
  }
  const Member* memberOf(int strand) const {
    // Members without strands share their first strand with the next one; upper_bound steps past
    // them to the last member starting there, the one that can hold the strand.
    auto it = std::upper_bound(members.begin(), members.end(), strand,
                               [](int v, const Member& m) { return v < m.firstStrand; });
    if (it == members.begin()) return nullptr;
    const Member& m = *(it - 1);
    return strand < m.firstStrand + m.strands ? &m : nullptr;
  }
};

// Defined here, where Group is complete, as destroying the groups requires.
GlobalHairTree::GlobalHairTree() = default;
GlobalHairTree::~GlobalHairTree() = default;

// Strand i of the entry answers to id + i, so the whole range has to fit an int: an id of INT_MAX
// - 10 takes at most 10 strands.
bool GlobalHairTree::addStatic(GenericPrimitive* treePrim, GenericPrimitive* owner, int id,
                               const StrandSample* sample) {
  if (!sample || !sample->table || id < 0 || sample->table->numStrands() > INT_MAX - id) return false;
  // The null end sample is what marks the entry as static for build().
  entries.push_back(Entry{treePrim, owner, id, sample, nullptr});
  dirty = true;
  return true;
}

// Only the start sample's table is asked for strands, as build() takes knot counts, first knots
// and widths from it and just positions and tangents from the end.
bool GlobalHairTree::addMoving(GenericPrimitive* treePrim, GenericPrimitive* owner, int id, const StrandSample* start,
                               const StrandSample* end) {
  if (!start || !end || !start->table || id < 0 || start->table->numStrands() > INT_MAX - id) return false;
  entries.push_back(Entry{treePrim, owner, id, start, end});
  dirty = true;
  return true;
}

// Drops every entry with this treePrim; false means there was none and dirty is left as it was.
bool GlobalHairTree::remove(const GenericPrimitive* treePrim) {
  const std::size_t before = entries.size();
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.treePrim == treePrim; }),
                entries.end());
  if (entries.size() == before) return false;
  dirty = true;
  return true;
}

void GlobalHairTree::clear() {
  if (!entries.empty() || !groups.empty()) dirty = true;
  entries.clear();
}

// Looks in the entries, not the trees, so a removed treePrim gives null even before the next
// build().
GenericPrimitive* GlobalHairTree::ownerOf(const GenericPrimitive* treePrim) const {
  for (const Entry& e : entries)
    if (e.treePrim == treePrim) return e.owner;
  return nullptr;
}

int GlobalHairTree::numTrees() const {
  int n = 0;
  for (const auto& g : groups) n += g->tree() && g->tree()->numSegments() > 0 ? 1 : 0;
  return n;
}

void GlobalHairTree::build() {
  groups.clear();
  dirty = false;
  // Static entries share one tree; moving ones one tree per interval.
  std::vector<std::vector<const Entry*>> members;
  std::vector<std::unique_ptr<Group>> made;
  for (const Entry& e : entries) {
    const bool moving = e.end != nullptr;
    const float t0 = e.start->time, t1 = moving ? e.end->time : 0.0f;
    std::size_t g = 0;
    // Times must match exactly: intervals (0, 0.5), (0, 0.5) and (0, 1) make two moving trees.
    while (g < made.size() && !(made[g]->moving == moving && (!moving || (made[g]->t0 == t0 && made[g]->t1 == t1))))
      g++;
    if (g == made.size()) {
      made.emplace_back(new Group);
      made.back()->moving = moving;
      made.back()->t0 = t0;
      made.back()->t1 = t1;
      members.emplace_back();
    }
    members[g].push_back(&e);
  }
  for (std::size_t g = 0; g < made.size(); g++) {
    Group& grp = *made[g];
    // Strands keep their numbers within their entry; one the entry's own
    // tree would leave out (too few knots, knots past the arrays) gets no
    // knots here.
    struct Src {
      const Entry* e;
      PtrArray<Vector> p0, p1, t0, t1;
    };
    std::vector<Src> srcs;
    std::int64_t strands = 0, knots = 0;
    for (const Entry* e : members[g]) {
      const int n = e->start->table->numStrands();
      // An entry that would take the strand numbers past int is left out whole; a smaller one
      // after it can still go in.
      if (strands + n > INT_MAX) continue;
      Src s{e, e->start->knotPositions(), PtrArray<Vector>(), tangentsFor(*e->start), PtrArray<Vector>()};
      if (grp.moving) {
        s.p1 = e->end->knotPositions();
        s.t1 = tangentsFor(*e->end);
      }
      srcs.push_back(s);
      strands += n;
      knots += s.p0.count();
    }
    if (knots > INT_MAX) continue;
    // The copies live only while the tree is built: the trees keep their
    // own segment records.
    HairStrandTable table;
    StrandSample start, end;
    int* counts = table.knotCounts.create(int(strands));
    float* widths = table.widths.create(int(knots));
    Vector* p0 = start.positions.create(int(knots));
    Vector* t0 = start.tangents.create(int(knots));
    Vector* p1 = grp.moving ? end.positions.create(int(knots)) : nullptr;
    Vector* t1 = grp.moving ? end.tangents.create(int(knots)) : nullptr;
    int strand = 0, knot = 0;
    for (const Src& s : srcs) {
      const HairStrandTable& tb = *s.e->start->table;
      const int n = tb.numStrands();
      // Without one first knot per strand, the knots are taken as packed in strand order.
      const bool haveFirst = tb.firstKnots.count() == n;
      grp.members.push_back(Group::Member{strand, n, s.e->id, s.e->treePrim});
      int k0 = 0;
      for (int i = 0; i < n; i++, strand++) {
        const int c = tb.knotCounts[i];
        const int first = haveFirst ? tb.firstKnots[i] : k0;
        // A strand left out still occupies knots in the source, so the running start moves past
        // it: counts 4, 1, 3 start at 0, 4, 5 though the second is dropped.
        k0 += c > 0 ? c : 0;
        bool ok = c >= 2 && fits(first, c, s.p0.count()) && fits(first, c, s.t0.count());
        // The end sample is read at the start's knot ranges, so its arrays must hold them too.
        if (ok && grp.moving) ok = fits(first, c, s.p1.count()) && fits(first, c, s.t1.count());
        counts[strand] = ok ? c : 0;
        if (!ok) continue;
        for (int k = 0; k < c; k++, knot++) {
          const int from = first + k;
          widths[knot] = from < tb.widths.count() ? tb.widths[from] : 0.0f;
          p0[knot] = s.p0[from];
          t0[knot] = s.t0[from];
          if (grp.moving) {
            p1[knot] = s.p1[from];
            t1[knot] = s.t1[from];
          }
        }
      }
    }
    // Matches the packing above, where dropped strands count 0 and take no knots: counts 3, 0, 4
    // give first knots 0, 3, 3.
    table.computeOffsets();
    start.table = &table;
    start.time = grp.t0;
    end.table = &table;
    end.time = grp.t1;
    // Members stay in strand order for memberOf(), so localSkip() gets its id order through a
    // separate index.
    for (int m = 0; m < int(grp.members.size()); m++) grp.byId.push_back(m);
    std::sort(grp.byId.begin(), grp.byId.end(),
              [&](int a, int b) { return grp.members[std::size_t(a)].id < grp.members[std::size_t(b)].id; });
    if (grp.moving)
      grp.movingTree.reset(new MovingHairTree(start, end));
    else
      grp.staticTree.reset(new StaticHairTree(start));
    // Groups without segments are dropped here, so the ray and bounds loops can use a group's tree
    // without testing for null.
    if (grp.tree()->numSegments() > 0) groups.push_back(std::move(made[g]));
  }
}

int GlobalHairTree::intersect(RayRecord& ray) const {
  // The trees work on a copy, which leaves the caller's ray untouched on a miss.
  RayRecord r = ray;
  const Group* found = nullptr;
  for (const auto& g : groups) {
    // Translated afresh from the caller's ray for each group, as r.skipId holds the previous
    // tree's number.
    r.skipId = g->localSkip(ray.skipId);
    // Each tree looks only nearer than what the trees before it found.
    if (g->tree()->treeIntersectRay(r, 0, 0, nullptr)) found = g.get();
  }
  if (!found) return 0;
  const Group::Member* m = found->memberOf(r.strand);
  if (!m) return 0;
  // The reverse of localSkip(): tree strand 6 in a member with first strand 5 and id 200 is local
  // strand 1, hit id 201.
  const int local = r.strand - m->firstStrand;
  // Copied field by field, so that the tree's own skipId in r does not reach the caller.
  ray.hitDist = r.hitDist;
  ray.hitPrim = m->treePrim;
  ray.hitId = m->id + local;
  ray.u = r.u;
  ray.v = r.v;
  ray.w = r.w;
  ray.strand = local;
  for (int a = 0; a < 3; a++) {
    ray.startHalfWidth[a] = r.startHalfWidth[a];
    ray.endHalfWidth[a] = r.endHalfWidth[a];
  }
  return 1;
}

void GlobalHairTree::bounds(KaloBBox& box) const {
  box = KaloBBox();
  auto grow = [&](const Box& b) {
    // An empty box would otherwise pull its placeholder limits into the result; with no groups the
    // box stays a default KaloBBox.
    if (b.isEmpty()) return;
    for (int a = 0; a < 3; a++) {
      box.lo[a] = std::min(box.lo[a], double(b.pmin[a]));
      box.hi[a] = std::max(box.hi[a], double(b.pmax[a]));
    }
  };
  for (const auto& g : groups) {
    if (g->moving) {
      MovingBox mb;
      g->movingTree->treeMovingBounds(mb);
      grow(mb.overInterval());
    } else {
      StaticBox sb;
      g->staticTree->treeBounds(sb);
      grow(sb);
    }
  }
}

std::int64_t GlobalHairTree::memoryBytes() const {
  // Counts reserved capacity rather than elements in use; the samples the entries point to are not
  // included.
  std::int64_t n = std::int64_t(sizeof(*this)) + std::int64_t(entries.capacity() * sizeof(Entry));
  for (const auto& g : groups) {
    n += std::int64_t(sizeof(Group)) + g->tree()->memoryBytes();
    n += std::int64_t(g->members.capacity() * sizeof(Group::Member) + g->byId.capacity() * sizeof(int));
  }
  return n;
}

}  // namespace KUtils
