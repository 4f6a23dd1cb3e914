#pragma once
// The host's instance manager: the nodes that show one object (instances
// share the object their nodes reference).
#include "max/core/tab.h"

class INode;

class KMAX_API IInstanceMgr {
 public:
  virtual ~IInstanceMgr() = default;
  // The nodes of the scene whose object is the node's (the node among
  // them), in tree order; their count. A node without an object is its
  // own only instance.
  virtual unsigned GetInstances(INode& node, Tab<INode*>& nodes);
  static IInstanceMgr* GetInstanceMgr();
};
