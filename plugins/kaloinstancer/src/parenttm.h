// The placement the instancer hands the renderer while it creates the
// instances of its sources: one slot per render thread, so that several
// workers can each create an instance at its own particle at once.
#pragma once

#include "kalo/parenttransform.h"
#include "kalo/scene.h"
#include "kutils/table.h"

namespace KUtils {
class KaloCore;
class ThreadManager;
}  // namespace KUtils

namespace KaloInstancerPlugin {

struct ParentTMEntry {
  KUtils::KaloTransform tmStart, tmEnd;
  int numTransforms = 1;
};

class KaloInstancerParentTM final : public KUtils::KRenderParentTransform2 {
 public:
  // One slot per render thread of the core (slots that exist keep their
  // contents) and the core's worker pool, which says whose slot a caller
  // reads.
  void setup(KUtils::KaloCore* core);
  // The same without a core: `threads` slots, placements by `pool`.
  void setup(int threads, KUtils::ThreadManager* pool);
  // Writes slot `threadIndex` (-1: slot 0).
  void setTransforms(const KUtils::KaloTransform& start, const KUtils::KaloTransform& end, int moving, int threadIndex);
  void setOverrideNodeProperties(int on) { overrideNodeProperties = on ? 1 : 0; }

  // The calling thread's placement at `time` (0 the start, 1 the end of
  // the motion-blur interval), blended entry by entry.
  KUtils::KaloTransform getTransform(float time) override;
  int getNumTransforms() override;
  int overridesNodeProperties() override { return overrideNodeProperties; }

  int slotCount() const { return slots.count(); }
  // The slot the calling thread reads and writes.
  int currentSlot();

 private:
  ParentTMEntry& slotOf(int threadIndex);
  KUtils::Table<ParentTMEntry> slots{100};
  KUtils::ThreadManager* threadManager = nullptr;
  int overrideNodeProperties = 0;
};

}  // namespace KaloInstancerPlugin
