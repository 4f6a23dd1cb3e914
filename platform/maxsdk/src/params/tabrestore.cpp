/*
 * Makes undo records for elements inserted into or deleted from a parameter tab. newTabRestore
 * turns down the kinds it does not record, and TabRestore then plays the change backwards or
 * forwards: one direction deletes the range, the other inserts it and writes the saved values.
 * Both directions ask block() first, so a record that outlives its block or owner does nothing.
 */
#include "tabrestore.h"

namespace {
class TabRestore final : public RestoreObj {
 public:
  TabRestore(IParamBlock2* b, ParamID id, int start, int num, bool inserted, std::vector<PB2Value> values)
      : b_(b), owner_(b->GetOwner()), id_(id), start_(start), num_(num), inserted_(inserted),
        values_(std::move(values)) {}
  void Restore(int) override {
    IParamBlock2* b = block();
    if (!b) return;
    if (inserted_) {
      // The values have to be read before Delete removes their slots. With start 3 and num 2,
      // elements 3 and 4 are saved here, and a redo inserts two slots at 3 and writes them back.
      keep(b);
      b->Delete(id_, start_, num_);
    } else {
      put(b);
    }
  }
  void Redo() override {
    IParamBlock2* b = block();
    if (!b) return;
    if (inserted_)
      put(b);
    else
      b->Delete(id_, start_, num_);
  }
  MSTR Description() override { return MSTR(u"Tab structure"); }

 private:
  // Nothing to do once the block or its owner (the accessors work through
  // it) is gone.
  IParamBlock2* block() const {
    IParamBlock2* b = b_.get();
    return b && (!owner_.named() || owner_.get()) ? b : nullptr;
  }
  // The inserted elements as they are before an undo removes them, so that
  // a redo brings them back with their values.
  void keep(IParamBlock2* b) {
    values_.clear();
    for (int i = 0; i < num_; ++i)
      if (const PB2Value* v = b->RawValue(id_, start_ + i)) values_.push_back(*v);
  }
  void put(IParamBlock2* b) {
    b->Insert(id_, start_, num_);
    // The parameter's type picks which member of PB2Value is written; the values are set at time
    // 0.
    const int type = b->GetParameterType(id_);
    for (int i = 0; i < num_ && i < static_cast<int>(values_.size()); ++i) {
      const PB2Value& v = values_[static_cast<size_t>(i)];
      const int at = start_ + i;
      switch (PBKindOf(type)) {
        case PBKind::Float: b->SetValue(id_, 0, v.f, at); break;
        case PBKind::Int: b->SetValue(id_, 0, v.i, at); break;
        case PBKind::Point3: b->SetValue(id_, 0, v.p, at); break;
        case PBKind::Point4: b->SetValue(id_, 0, v.p4, at); break;
        case PBKind::String: b->SetValue(id_, 0, v.s, at); break;
        default: break;
      }
    }
  }
  HostUndoPtr<IParamBlock2> b_;
  HostUndoPtr<ReferenceMaker> owner_;
  ParamID id_;
  int start_, num_;
  bool inserted_;
  std::vector<PB2Value> values_;
};
}  // namespace

RestoreObj* newTabRestore(IParamBlock2* block, ParamID id, int start, int num, bool inserted,
                          std::vector<PB2Value> removed) {
  const PBKind k = PBKindOf(block->GetParameterType(id));
  if (k == PBKind::Ref || k == PBKind::Bitmap || k == PBKind::None) return nullptr;
  // The kinds that get this far keep plain values, so no reference or bitmap pointer is carried
  // into the record.
  for (PB2Value& v : removed) v.r = nullptr, v.bm = nullptr;
  return new TabRestore(block, id, start, num, inserted, std::move(removed));
}
