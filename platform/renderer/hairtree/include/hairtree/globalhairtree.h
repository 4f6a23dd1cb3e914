// One hair tree over the strands of many hair primitives, built once per
// frame: the static primitives' strands go into one static tree, the moving
// ones into one moving tree per motion interval (a moving tree has one
// interval). The tree's strands are copied out of the primitives' samples,
// so a hit is reported as the primitive's own tree would report it: on the
// primitive's tree primitive, with its id plus the strand as the hit id,
// the strand within its primitive, the segment in w, u, v and the half-width
// vectors. A ray that starts on a strand (skipId) passes through that strand
// only.
//
// Entries are added and removed on one thread between frames; `build`
// replaces the trees by ones over the entries then held. Intersections are
// safe from any number of threads once built.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hairtree/hairtree.h"
#include "hairtree/strandsample.h"
#include "kalo/geometry.h"

namespace KUtils {

class GlobalHairTree {
 public:
  GlobalHairTree();
  ~GlobalHairTree();
  GlobalHairTree(const GlobalHairTree&) = delete;
  GlobalHairTree& operator=(const GlobalHairTree&) = delete;

  // The samples are not copied and must stay until the entry is removed or
  // the next build (whichever comes first); the first strand's id is `id`,
  // strand s's id + s. An entry without a table, or with ids that would
  // pass 2^31 - 1, is refused (false).
  bool addStatic(GenericPrimitive* treePrim, GenericPrimitive* owner, int id, const StrandSample* sample);
  bool addMoving(GenericPrimitive* treePrim, GenericPrimitive* owner, int id, const StrandSample* start,
                 const StrandSample* end);
  // Drops every entry of the tree primitive; false when it had none.
  bool remove(const GenericPrimitive* treePrim);
  void clear();
  // True when entries changed since the last build.
  bool changed() const { return dirty; }
  // The trees over the entries held now. The samples are read here and no
  // more; trees of earlier builds are freed.
  void build();

  int numEntries() const { return int(entries.size()); }
  // Trees of the last build (static and moving, the empty ones left out).
  int numTrees() const;
  // The primitive that owns a tree primitive of an entry; null for none.
  GenericPrimitive* ownerOf(const GenericPrimitive* treePrim) const;

  // Nearest hit in (tmin, min(tmax, hitDist)) over every tree of the last
  // build; nonzero on a hit (written as above).
  int intersect(RayRecord& ray) const;
  // The box of every tree over the whole shutter interval.
  void bounds(KaloBBox& box) const;
  std::int64_t memoryBytes() const;

 private:
  struct Entry {
    GenericPrimitive* treePrim;
    GenericPrimitive* owner;
    int id;
    const StrandSample* start;
    const StrandSample* end;  // null: static
  };
  struct Group;
  std::vector<Entry> entries;
  std::vector<std::unique_ptr<Group>> groups;
  bool dirty = false;
};

}  // namespace KUtils
