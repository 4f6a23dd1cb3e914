// The points where a ray segment crosses a gizmo's surface, handed out by
// one pool per render thread: a record given back goes on the pool's free
// list and is handed out again before the block store grows, so a warm pool
// takes nothing from the heap per ray.
#pragma once

#include "kutils/sequence.h"

namespace KaloFog {

struct GizmoHitPoint {
  float x = 0, y = 0, z = 0;  // world space
  GizmoHitPoint* next = nullptr;
};

class GizmoHitPool {
 public:
  static constexpr int kBlockRecords = 1000;
  GizmoHitPool() : store(kBlockRecords) {}
  GizmoHitPool(const GizmoHitPool&) = delete;
  GizmoHitPool& operator=(const GizmoHitPool&) = delete;

  // A record (from the free list, else the store, which adds a block when
  // its last is full and throws KUtils::ExceptionMsg when it cannot).
  GizmoHitPoint* take() {
    GizmoHitPoint* p = freeList;
    if (p)
      freeList = p->next;
    else
      p = store.newElement();
    p->next = nullptr;
    used++;
    return p;
  }
  void give(GizmoHitPoint* p) {
    if (!p) return;
    p->next = freeList;
    freeList = p;
    used--;
  }
  int inUse() const { return used; }
  // Records the store holds, in use or free.
  int made() const { return store.getCount(); }

 private:
  KUtils::Sequence<GizmoHitPoint> store;
  GizmoHitPoint* freeList = nullptr;
  int used = 0;
};

}  // namespace KaloFog
