#include "max/ui/accelerators.h"

#include <atomic>

namespace {
std::atomic<int> disabled{0};
}

void DisableAccelerators() { ++disabled; }

void EnableAccelerators() {
  // More enables than disables leave them on, never "more than on".
  int d = disabled.load();
  while (d > 0 && !disabled.compare_exchange_weak(d, d - 1)) {
  }
}

BOOL AcceleratorsEnabled() { return disabled.load() == 0 ? TRUE : FALSE; }
