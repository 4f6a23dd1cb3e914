// The geometry server of a scene: what the render instances' primitives are
// registered with, where ids come from, and the core's hair trees. Its slot
// order is the binary contract with the deliverables; slots this stand-in
// does not offer answer 0 (or null).
//
// Hair reaches the core in one of two ways. A primitive may ask the server
// to build a hair tree over its strands (slots 49 and 50), wrap it in its
// tree primitive and register that as a box (slots 4 and 5). Or it hands its
// tree primitive, without a tree, to the global hair tree (slots 23 and 24):
// when the frame is traced, one tree is built over every such primitive's
// strands (one a motion interval for moving ones) and intersected as one
// primitive; a hit is reported on the owning tree primitive with the hit id,
// strand, segment and parameters its own tree would give. The global tree is
// built again whenever an entry came or went, so once a frame for instances
// that compile their geometry each frame.
//
// Called on one thread between frames; the global tree's primitive is
// traced from any number of threads.
#pragma once

#include "kalo/api.h"

namespace KUtils {

class GenericPrimitive;
class StaticHairTree;
class MovingHairTree;
struct KaloObjectDesc;
struct StrandSample;

class GeometryServer {
 public:
  virtual int slot0() { return 0; }
  virtual int slot1() { return 0; }
  virtual int slot2() { return 0; }
  virtual int slot3() { return 0; }
  // 4, 5: a static or moving box primitive traced beside the meshes (not
  // owned) under the first id `id`, shaded as `desc` says (null: black).
  // Answers its object index, -1 when it is refused.
  virtual int addStaticPrimitive(GenericPrimitive* prim, const KaloObjectDesc* desc, int id) = 0;
  virtual int addMovingPrimitive(GenericPrimitive* prim, const KaloObjectDesc* desc, int id) = 0;
  virtual int slot6() { return 0; }
  virtual int slot7() { return 0; }
  virtual int slot8() { return 0; }
  virtual int slot9() { return 0; }
  virtual int slot10() { return 0; }
  virtual int slot11() { return 0; }
  virtual int slot12() { return 0; }
  // 13: the first of `count` consecutive ids no other call gives out; -1
  // when they would pass 2^31 - 1. A hair primitive takes one per strand
  // (a hit's id is its first id plus the strand).
  virtual int newPrimitiveId(int count = 1) = 0;
  virtual int slot14() { return 0; }
  virtual int slot15() { return 0; }
  virtual int slot16() { return 0; }
  virtual int slot17() { return 0; }
  virtual int slot18() { return 0; }
  virtual int slot19() { return 0; }
  virtual int slot20() { return 0; }
  virtual int slot21() { return 0; }
  virtual int slot22() { return 0; }
  // 23, 24: a tree primitive (not owned; its own tree is not used) and the
  // primitive that owns it join the global hair tree with their strands
  // from `sample` (moving: from `start` to `end`, their times the interval),
  // ids from `id`. The samples are read when the tree is built and must
  // stay until then. `flags` is reserved (0). Nonzero when taken: the tree
  // primitive must have been given an owner object (addHairTreeOwner)
  // first, whose removal from the scene takes the strands out again.
  virtual int addStaticHairTree(GenericPrimitive* treePrim, GenericPrimitive* owner, int id,
                                const StrandSample* sample) = 0;
  virtual int addMovingHairTree(GenericPrimitive* treePrim, GenericPrimitive* owner, int id, const StrandSample* start,
                                const StrandSample* end, int flags) = 0;
  virtual int slot25() { return 0; }
  virtual int slot26() { return 0; }
  virtual int slot27() { return 0; }
  virtual int slot28() { return 0; }
  virtual int slot29() { return 0; }
  virtual int slot30() { return 0; }
  virtual int slot31() { return 0; }
  virtual int slot32() { return 0; }
  virtual int slot33() { return 0; }
  virtual int slot34() { return 0; }
  virtual int slot35() { return 0; }
  virtual int slot36() { return 0; }
  virtual int slot37() { return 0; }
  virtual int slot38() { return 0; }
  virtual int slot39() { return 0; }
  virtual int slot40() { return 0; }
  virtual int slot41() { return 0; }
  virtual int slot42() { return 0; }
  virtual int slot43() { return 0; }
  virtual int slot44() { return 0; }
  virtual int slot45() { return 0; }
  virtual int slot46() { return 0; }
  virtual int slot47() { return 0; }
  virtual int slot48() { return 0; }
  // 49: the core's hair tree over the strands of `sample`, owned by the
  // caller (its tree primitive deletes it). 50: the moving tree from
  // samples[0] at t0 to samples[1] at t1 (the end sample directly follows
  // the start). The leaf setting is accepted and left to the core (its
  // leaves hold up to four segments). Null without a sample or a table.
  virtual StaticHairTree* buildStaticHairTree(const StrandSample* sample, int leafSetting, GenericPrimitive* owner) = 0;
  virtual MovingHairTree* buildMovingHairTree(const StrandSample* samples, float t0, float t1, int leafSetting) = 0;

  // Not in the binary layout: what the stand-in's scene needs of a global
  // hair tree owner. The owner's face is an object of the scene with no
  // geometry of its own: global-tree hits on `treePrim` are its hits, and
  // its normals and shading queries trace through `globalHairTree()`.
  // Answers the object index (taken out again with KaloScene::removeObject,
  // which also drops the owner's global-tree entries).
  virtual int addHairTreeOwner(GenericPrimitive* face, GenericPrimitive* treePrim, const KaloObjectDesc& desc) = 0;
  // The primitive that traces the global hair tree; the same object for the
  // scene's life, its trees those of the last build.
  virtual GenericPrimitive* globalHairTree() = 0;
  // The render settings' use-global-hair-tree flag (off until set): hair
  // instances whose own hair-tree flag is on then join the global tree.
  virtual int getUseGlobalHairTree() = 0;
  virtual void setUseGlobalHairTree(int on) = 0;

 protected:
  ~GeometryServer() = default;
};

}  // namespace KUtils
