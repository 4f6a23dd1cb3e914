#include <map>
#include <mutex>

#include "max/scene/excllist.h"
#include "max/scene/mergemanager.h"

namespace {

// Live managers by token: a part argument is looked up, never taken for an
// address, so a message with any other part cannot reach stray memory.
struct Managers {
  std::mutex lock;
  std::map<PartID, IMergeManager*> live;
  PartID next = 1;
};
Managers& managers() {
  static Managers m;
  return m;
}

}  // namespace

IMergeManager::IMergeManager() {
  Managers& m = managers();
  std::lock_guard<std::mutex> g(m.lock);
  // Tokens stay clear of 0 and of the part masks.
  if (m.next == 0 || m.next >= PART_ALL) m.next = 1;
  while (m.live.count(m.next)) m.next++;
  token_ = m.next++;
  m.live[token_] = this;
}

IMergeManager::~IMergeManager() {
  Managers& m = managers();
  std::lock_guard<std::mutex> g(m.lock);
  m.live.erase(token_);
}

IMergeManager* IMergeManager::FromPart(PartID part) {
  Managers& m = managers();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.live.find(part);
  return it == m.live.end() ? nullptr : it->second;
}

void ExclList::OnMerge(const IMergeManager* merge) {
  if (!merge) return;
  for (ULONG& h : handles_) {
    ULONG renumbered = 0;
    if (h != 0 && merge->NewHandle(h, renumbered)) h = renumbered;
  }
}
