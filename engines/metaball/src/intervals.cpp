#include "kmetaball/intervals.h"

#include "kmetaball/container.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace KMetaball {

void MetaballRay::set(const double o[3], const float d[3], double tmin, double tmax) {
  for (int a = 0; a < 3; a++) {
    origin[a] = o[a];
    dir[a] = d[a];
    float r = 1.0f / d[a];
    // 1/0 is infinite (and 1/-0 negative infinite): the clamp keeps the
    // products finite and the sign of the zero.
    if (!(r <= 1e18f)) r = 1e18f;
    if (r < -1e18f) r = -1e18f;
    rcp[a] = r;
    sign[a] = r < 0.0f ? 1 : 0;
  }
  tMin = tmin;
  tMax = tmax;
}

RayIntervalList::RayIntervalList(RayIntervalSlot* s) : slot(s), ownBuffer(false) {}

RayIntervalList::RayIntervalList() : slot(&ownSlot), ownBuffer(true) {
  ownSlot.entries = new (std::nothrow) RayInterval[32];
  ownSlot.capacity = ownSlot.entries ? 32 : 0;
}

RayIntervalList::~RayIntervalList() { release(); }

void RayIntervalList::release() {
  if (ownBuffer) {
    delete[] ownSlot.entries;
    ownSlot.entries = nullptr;
    ownSlot.capacity = 0;
  }
  n = 0;
  head = nullptr;
}

bool RayIntervalList::grow() {
  const int old = slot->capacity;
  int fresh;
  if (old <= 0)
    fresh = 256;
  else if (old > INT_MAX / 2)
    return false;
  else
    fresh = old * 2;
  if (fresh > capacityLimit) {
    if (old >= capacityLimit) return false;
    fresh = capacityLimit;
  }
  RayInterval* grown = new (std::nothrow) RayInterval[fresh];
  if (!grown) return false;
  if (n > 0) std::memcpy(grown, slot->entries, sizeof(RayInterval) * n);
  // Linked entries point into the old buffer: carry the links over.
  for (int i = 0; i < n; i++)
    if (grown[i].next) grown[i].next = grown + (slot->entries ? grown[i].next - slot->entries : 0);
  if (head) head = grown + (head - slot->entries);
  delete[] slot->entries;
  slot->entries = grown;
  slot->capacity = fresh;
  return true;
}

bool RayIntervalList::appendGrowing(float tNear, float tFar, FieldInterface* leaf, int kind) {
  if (!grow()) {
    overflow = true;
    return false;
  }
  return append(tNear, tFar, leaf, kind);
}

void RayIntervalList::sort() { sortFrom(0); }

void RayIntervalList::sortFrom(int first) {
  if (first < 0) first = 0;
  const int k = n - first;
  if (k < 2) return;
  RayInterval* e = slot->entries + first;
  // Of equal starts the voxel cache's runs come first (the march jumps
  // over an inside run before it sums the leaves that start with it), then
  // the leaves by their place in the tree, so that the entries of a part of a ray's
  // leaves come in the order they have among all of them (the order the
  // march sums leaves in, to the bit).
  auto before = [](const RayInterval& a, const RayInterval& b) {
    if (a.tNear != b.tNear) return a.tNear < b.tNear;
    const bool ra = a.kind != leafInterval, rb = b.kind != leafInterval;
    if (ra != rb) return ra;
    if (ra || a.leaf == b.leaf) return false;
    if (!a.leaf || !b.leaf) return !a.leaf;
    if (a.leaf->order != b.leaf->order) return a.leaf->order < b.leaf->order;
    // Leaves of one place are empty ones, which no ray meets, or a caller's
    // own; their address is the last resort.
    return std::less<const FieldInterface*>()(a.leaf, b.leaf);
  };
  // Few entries in the common case: insertion sort, no allocation.
  if (k <= 32) {
    for (int i = 1; i < k; i++) {
      RayInterval v = e[i];
      int j = i - 1;
      while (j >= 0 && before(v, e[j])) {
        e[j + 1] = e[j];
        j--;
      }
      e[j + 1] = v;
    }
  } else {
    std::sort(e, e + k, before);
  }
}

void RayIntervalList::link() {
  linkFrom(0);
  head = n > 0 ? slot->entries : nullptr;
}

void RayIntervalList::linkFrom(int first) {
  if (first < 0) first = 0;
  if (first >= n) return;
  RayInterval* e = slot->entries;
  for (int i = first; i + 1 < n; i++) e[i].next = &e[i + 1];
  e[n - 1].next = nullptr;
}

}  // namespace KMetaball
