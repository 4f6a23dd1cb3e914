#pragma once
// An include/exclude node list (the host's ExclList, bit 0 of its flags:
// include) and the table of 32-bit node handles built from it for a render:
// every listed node once, nodes hidden for rendering left out, a group head
// by the nodes below it, sorted. The per-hit test is a binary search of the
// table, which render threads may run at once; build runs before they start.
#include <cstdint>
#include <functional>
#include <vector>

#include "max/core/ifnpub.h"
#include "max/core/reference.h"
#include "max/scene/excllist.h"

class INode;

class ExclListHandles {
 public:
  // Turns the collected nodes into the nodes the renderer renders (the
  // renderer's expansion of render nodes); null leaves them as they are.
  using Expand = std::function<void(std::vector<INode*>& nodes)>;

  void build(const Expand& expand = nullptr);
  // 1 when the object with this handle is to be shaded normally: for an
  // include list when it is not in the table, for an exclude list when it
  // is; 0 for an empty table.
  int isExcluded(std::int32_t handle) const;

  ExclList list;
  const std::vector<std::int32_t>& handles() const { return table; }
  bool includes() const { return include; }

 private:
  std::vector<std::int32_t> table;
  bool include = false;
};

// A dependents enumerator that stops at the first dependent that is a node
// attached to the scene (its chain of parents reaches the root): an object
// kept only by the undo system, or by a node outside the scene, has none.
class MyEnumProc final : public DependentEnumProc {
 public:
  int proc(ReferenceMaker* maker) override;
  bool found = false;
  INode* node = nullptr;  // the node found
};

// The scripted properties of a node list: function 0 answers the nodes of
// an exclude list (else undefined), 2 those of an include list; 1 and 3
// resize the list to the given table, clear (1) or set (3) the include bit
// and store the nodes in order. A setter called without its argument fails
// with the host's out-of-bounds text in `error`; any other function id is
// no such function.
extern const MCHAR* const kNodeListArgumentError;
FPStatus dispatchNodeListFunction(ExclList& list, FunctionID fid, FPValue& result, FPParams* params, MSTR* error);
