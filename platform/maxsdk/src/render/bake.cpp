/*
 * Keeps the output image of a bake element and the list of bake elements attached to a node. The
 * list is made the first time a node is asked for its bake interface and lives until
 * releaseBakeProperties. Elements are held as references, one slot each, so adding and removing go
 * through ReplaceReference, which calls back into SetReference to fill the slot.
 */
#include "max/render/bake.h"

#include <algorithm>

#include "max/params/iparamb2.h"
#include "max/scene/inode.h"

MaxBakeElement::~MaxBakeElement() { SetOutputBitmap(nullptr); }

void MaxBakeElement::SetOutputBitmap(ManagedBitmap* image) {
  // Setting the image already held must stop here, or it would be deleted and then kept as a
  // dangling pointer. The element owns its image, so a different one replaces and deletes it.
  if (image_ == image) return;
  if (image_) image_->DeleteThis();
  image_ = image;
}

RefTargetHandle MaxBakeElement::GetReference(int i) { return i == 0 ? pblock_ : nullptr; }

void MaxBakeElement::SetReference(int i, RefTargetHandle t) {
  if (i == 0) pblock_ = static_cast<IParamBlock2*>(t);
}

namespace {

// The elements a node holds, as references of their own (the node's
// references stay the four it saves).
class NodeBakeProperties final : public INodeBakeProperties, public ReferenceMaker {
 public:
  // Done in this destructor because NumRefs and GetReference no longer reach this class once the
  // base destructors run.
  ~NodeBakeProperties() override { DeleteAllRefsFromMe(); }
  SClass_ID SuperClassID() override { return REF_MAKER_CLASS_ID; }
  BOOL GetBakeEnabled() const override { return enabled_; }
  void SetBakeEnabled(BOOL on) override { enabled_ = on != FALSE; }
  int GetNBakeElements() override { return int(elements_.size()); }
  MaxBakeElement* GetBakeElement(int i) override {
    return i >= 0 && i < int(elements_.size()) ? elements_[std::size_t(i)] : nullptr;
  }
  BOOL AddBakeElement(MaxBakeElement* e) override {
    if (!e || e->SuperClassID() != BAKE_ELEMENT_CLASS_ID) return FALSE;
    if (std::find(elements_.begin(), elements_.end(), e) != elements_.end()) return FALSE;
    // The empty slot comes first: SetReference ignores an index outside the vector.
    elements_.push_back(nullptr);
    ReplaceReference(int(elements_.size()) - 1, e);
    return TRUE;
  }
  BOOL RemoveBakeElement(MaxBakeElement* e) override {
    auto at = std::find(elements_.begin(), elements_.end(), e);
    if (!e || at == elements_.end()) return FALSE;
    std::vector<MaxBakeElement*> rest(elements_.begin(), at);
    rest.insert(rest.end(), at + 1, elements_.end());
    relink(rest);
    return TRUE;
  }
  void RemoveAllBakeElements() override { relink({}); }

  int NumRefs() override { return int(elements_.size()); }
  RefTargetHandle GetReference(int i) override { return GetBakeElement(i); }
  void SetReference(int i, RefTargetHandle t) override {
    if (i >= 0 && i < int(elements_.size())) elements_[std::size_t(i)] = static_cast<MaxBakeElement*>(t);
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

 private:
  // The references again, to `keep` only: the rest are let go (and
  // deleted when no one else holds them).
  void relink(const std::vector<MaxBakeElement*>& keep) {
    // Held first, so that an element kept is never without a dependent.
    std::vector<MaxBakeElement*> old = elements_;
    // Removing B from A, B, C gives five slots: A and C are linked again in 3 and 4, slots 0 to 2
    // are cleared, which lets B go, then A and C move to 0 and 1 and the spare slots are emptied.
    elements_.resize(old.size() + keep.size(), nullptr);
    for (std::size_t k = 0; k < keep.size(); k++) ReplaceReference(int(old.size() + k), keep[k]);
    for (std::size_t k = 0; k < old.size(); k++) ReplaceReference(int(k), nullptr);
    std::vector<MaxBakeElement*> now(keep);
    // The slots are renumbered: the first references are the kept ones.
    for (std::size_t k = 0; k < keep.size(); k++) {
      ReplaceReference(int(k), keep[k]);
      ReplaceReference(int(old.size() + k), nullptr);
    }
    elements_ = now;
  }

  std::vector<MaxBakeElement*> elements_;
  bool enabled_ = false;
};

}  // namespace

BaseInterface* INode::GetInterface(Interface_ID id) {
  if (id == NODE_BAKE_PROPERTIES_INTERFACE) {
    if (!bake_) bake_ = new NodeBakeProperties;
    return bake_;
  }
  return ReferenceTarget::GetInterface(id);
}

void INode::releaseBakeProperties() {
  delete static_cast<NodeBakeProperties*>(bake_);
  // Cleared so that a later GetInterface makes a new, empty list.
  bake_ = nullptr;
}
