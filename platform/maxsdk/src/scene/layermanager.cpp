/*
 * Keeps layers by name, each with its own list of nodes. AddToLayer goes through the one shared
 * manager to strip the node from all layers first, so adding moves a node, and adding it twice
 * lists it once.
 */
#include "max/scene/layermanager.h"

#include <algorithm>

void ILayer::AddToLayer(INode* node) {
  if (!node) return;
  GetLayerManager()->RemoveNode(node);
  nodes_.push_back(node);
}

ILayerManager::ILayerManager() {
  Init(LAYERMANAGER_INTERFACE, u"LayerManager", 0, nullptr, FP_CORE);
  CreateLayer(u"0");
}

ILayerManager::~ILayerManager() {
  for (ILayer* l : layers_) delete l;
}

ILayer* ILayerManager::GetLayer(int i) const {
  return i >= 0 && i < int(layers_.size()) ? layers_[std::size_t(i)] : nullptr;
}

ILayer* ILayerManager::GetLayer(const MSTR& name) const {
  for (ILayer* l : layers_)
    if (l->name_ == name) return l;
  return nullptr;
}

ILayer* ILayerManager::CreateLayer(const MSTR& name) {
  // A name already in use returns the existing layer, so asking for "0" again makes no second one.
  if (ILayer* l = GetLayer(name)) return l;
  layers_.push_back(new ILayer(name));
  return layers_.back();
}

void ILayerManager::RemoveNode(INode* node) {
  for (ILayer* l : layers_) l->nodes_.erase(std::remove(l->nodes_.begin(), l->nodes_.end(), node), l->nodes_.end());
}

ILayerManager* GetLayerManager() {
  static ILayerManager manager;
  return &manager;
}

namespace {
// (Registered as the library loads, as the host's is there from start-up.)
const bool registered = (GetLayerManager(), true);
}  // namespace
