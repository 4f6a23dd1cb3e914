/*
 * Keeps a process-wide list of callbacks and calls those registered for a code when it is
 * broadcast. Callbacks may register, unregister or broadcast again while one runs: removal only
 * clears the live flag, and compact() drops dead entries once the outermost broadcast has ended.
 */
#include "max/core/notify.h"

#include <vector>

namespace {
struct Registration {
  NOTIFYPROC proc;
  void* param;
  int code;
  bool live;
};
std::vector<Registration>& registry() {
  static auto* r = new std::vector<Registration>();
  return *r;
}
int broadcasting = 0;

void compact() {
  // Erasing now would shift the entries under the index of a running broadcast.
  if (broadcasting) return;
  auto& r = registry();
  std::vector<Registration> keep;
  for (auto& e : r)
    if (e.live) keep.push_back(e);
  r.swap(keep);
}
}  // namespace

int RegisterNotification(NOTIFYPROC proc, void* param, int code) {
  if (!proc) return 0;
  // A repeated registration succeeds without a second entry, so a single unregistering undoes it.
  for (auto& e : registry())
    if (e.live && e.proc == proc && e.param == param && e.code == code) return 1;
  registry().push_back({proc, param, code, true});
  return 1;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param, int code) {
  int n = 0;
  for (auto& e : registry())
    if (e.live && e.proc == proc && e.param == param && e.code == code) {
      e.live = false;
      ++n;
    }
  compact();
  return n > 0;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param) {
  int n = 0;
  for (auto& e : registry())
    if (e.live && e.proc == proc && e.param == param) {
      e.live = false;
      ++n;
    }
  compact();
  return n > 0;
}

int CountNotifications(void* param) {
  int n = 0;
  for (const auto& e : registry())
    if (e.live && e.param == param) ++n;
  return n;
}

void BroadcastNotification(int code, void* callParam) {
  NotifyInfo info;
  info.intcode = code;
  info.callParam = callParam;
  ++broadcasting;
  // Registrations made during the broadcast wait for the next one; ones
  // removed during it are not called.
  const size_t n = registry().size();
  for (size_t i = 0; i < n; ++i) {
    // A copy, because the callback may register more and make the vector move its elements.
    Registration e = registry()[i];
    if (e.live && e.code == code && registry()[i].live) e.proc(e.param, &info);
  }
  --broadcasting;
  compact();
}
