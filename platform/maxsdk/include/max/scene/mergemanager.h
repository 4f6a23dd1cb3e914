#pragma once
// What a merge tells the scene's references about the nodes it brought in:
// the nodes of the merged file keep no handle of their own when it clashes
// with one the scene has, so each may answer a new handle for its old one.
// The node-handle-changed message (REFMSG_NODE_HANDLE_CHANGED) carries the
// manager in its part argument, as the token of a live manager: a part that
// is no such token (PART_ALL, 0, a stale one) names no manager.
#include "max/core/constants.h"
#include "max/core/maxtypes.h"

class KMAX_API IMergeManager {
 public:
  IMergeManager();
  virtual ~IMergeManager();
  IMergeManager(const IMergeManager&) = delete;
  IMergeManager& operator=(const IMergeManager&) = delete;
  // True with the node's new handle when the merge renumbered `oldHandle`.
  virtual bool NewHandle(ULONG oldHandle, ULONG& newHandle) const = 0;
  // The manager a node-handle-changed message's part carries, or none.
  static IMergeManager* FromPart(PartID part);
  PartID AsPart() const { return token_; }

 private:
  PartID token_;
};
