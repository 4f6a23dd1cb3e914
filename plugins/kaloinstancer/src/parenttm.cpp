#include "parenttm.h"

#include "kalo/core.h"
#include "kalo/render.h"
#include "kutils/threadmanager.h"

namespace KaloInstancerPlugin {

void KaloInstancerParentTM::setup(KUtils::KaloCore* core) {
  KUtils::KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  const int threads = seq ? seq->numThreads : core ? core->getNumThreads() : 1;
  setup(threads, core ? core->getThreadManager() : nullptr);
}

void KaloInstancerParentTM::setup(int threads, KUtils::ThreadManager* pool) {
  // At least slot 0: the control thread and threads outside the pool use it.
  const int n = threads > 0 ? threads : 1;
  if (n > slots.count()) slots.setCount(n);
  threadManager = pool;
}

int KaloInstancerParentTM::currentSlot() {
  const int k = threadManager ? threadManager->getThreadIndex() : -1;
  return k < 0 ? 0 : k;
}

ParentTMEntry& KaloInstancerParentTM::slotOf(int threadIndex) {
  // Creation runs on as many pool threads as there are slots; an index past
  // them (none is expected) falls back to slot 0 rather than past the table.
  if (slots.count() == 0) slots.setCount(1);
  const int k = threadIndex < 0 || threadIndex >= slots.count() ? 0 : threadIndex;
  return slots[k];
}

void KaloInstancerParentTM::setTransforms(const KUtils::KaloTransform& start, const KUtils::KaloTransform& end,
                                          int moving, int threadIndex) {
  ParentTMEntry& e = slotOf(threadIndex);
  e.tmStart = start;
  e.tmEnd = end;
  e.numTransforms = moving ? 2 : 1;
}

KUtils::KaloTransform KaloInstancerParentTM::getTransform(float time) {
  const ParentTMEntry& e = slotOf(currentSlot());
  KUtils::KaloTransform out;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) out.m[r][c] = (1.0f - time) * e.tmStart.m[r][c] + time * e.tmEnd.m[r][c];
  return out;
}

int KaloInstancerParentTM::getNumTransforms() { return slotOf(currentSlot()).numTransforms; }

}  // namespace KaloInstancerPlugin
