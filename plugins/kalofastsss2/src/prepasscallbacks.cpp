#include "prepasscallbacks.h"

#include <cstring>

namespace KaloFastSSS2 {

int IrradianceSamplesCallback::sample(const KUtils::IrradianceMapSample& s) {
  if (mode == 0) {
    if (list && count < capacity)
      list[count++] = &s;
    else
      overflow++;
    return 1;
  }
  if (!store) return 1;
  const bool locked = store->multithreaded != 0 && store->lock.getThreadCount() > 0;
  if (locked) store->lock.writeLock(0);
  struct Unlock {
    SSSPositionStore* s;
    bool on;
    ~Unlock() {
      if (on) s->lock.writeUnlock(0);
    }
  } unlock{store, locked};
  SSSPositionRecord* r = store->records.newElement();
  for (int i = 0; i < 3; i++) r->position[i] = s.position[i];
  std::memset(r->spare, 0, sizeof(r->spare));
  count++;
  return 1;
}

}  // namespace KaloFastSSS2
