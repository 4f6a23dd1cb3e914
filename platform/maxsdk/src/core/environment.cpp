// The core interface's environment slot: a reference maker of its own, so
// that the map it shows is kept alive by the slot alone and a change made
// under an undo hold is undone with it.
#include "max/core/interface.h"
#include "max/core/reference.h"
#include "max/shading/imtl.h"

class Interface::EnvironmentSlot : public ReferenceMaker {
 public:
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? map : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) map = dynamic_cast<Texmap*>(t);
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage msg, BOOL) override {
    if (msg == REFMSG_TARGET_DELETED) map = nullptr;
    return REF_SUCCEED;
  }
  Texmap* map = nullptr;
};

Texmap* Interface::GetEnvironmentMap() { return environment_ ? environment_->map : nullptr; }

void Interface::SetEnvironmentMap(Texmap* map) {
  // The slot is made once and lives with the process: the modules whose
  // maps it held are gone by then, so it lets go of its map only when told.
  if (!environment_) {
    if (!map) return;
    environment_ = new EnvironmentSlot;
  }
  environment_->ReplaceReference(0, map);
}
