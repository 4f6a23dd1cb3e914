#pragma once
// The host's scene layers as plug-ins reach them: the layer manager, a core
// interface, with its layers by index and by name, each layer's name and
// the nodes on it. A node is on at most one layer; the default layer "0"
// always exists (nodes on no other layer).
#include <vector>

#include "max/core/ifnpub.h"
#include "max/core/strings.h"

class INode;

constexpr Interface_ID LAYERMANAGER_INTERFACE(0x77ff1709, 0x19186e96);

class KMAX_API ILayer {
 public:
  explicit ILayer(const MSTR& name) : name_(name) {}
  MSTR GetName() const { return name_; }
  // The nodes on the layer, in the order they were put there.
  const std::vector<INode*>& Nodes() const { return nodes_; }
  // Puts the node on this layer (taking it off the one it was on).
  void AddToLayer(INode* node);

 private:
  friend class ILayerManager;
  MSTR name_;
  std::vector<INode*> nodes_;
};

class KMAX_API ILayerManager : public FPStaticInterface {
 public:
  ILayerManager();
  ~ILayerManager() override;
  int GetLayerCount() const { return int(layers_.size()); }
  ILayer* GetLayer(int i) const;
  // Null when no layer has that name.
  ILayer* GetLayer(const MSTR& name) const;
  // The layer of that name, made when there is none.
  ILayer* CreateLayer(const MSTR& name);
  // Takes the node off every layer (a node leaving the scene).
  void RemoveNode(INode* node);

 private:
  std::vector<ILayer*> layers_;
};

// The host's layer manager (the core interface registered under
// LAYERMANAGER_INTERFACE).
KMAX_API ILayerManager* GetLayerManager();
