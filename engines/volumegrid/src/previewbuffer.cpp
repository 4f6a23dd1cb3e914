/*
 * Recycles stack nodes through a free list so that pushing a value allocates only when that list
 * runs out, and pairs a preview's point and arrow snapshots so that both succeed or both are given
 * back. Nodes move between the free and the used stack under a lock, while a third stack records
 * the allocated blocks.
 */
#include "volumegrid/previewbuffer.h"

#include <cstring>

namespace KaloVolumeGrid {

void LockedStack::push(StackNode* n) {
  KUtils::CriticalSectionLock hold(lock);
  n->next = head;
  head = n;
}

StackNode* LockedStack::pop() {
  KUtils::CriticalSectionLock hold(lock);
  StackNode* n = head;
  if (n) head = n->next;
  return n;
}

void LockedStack::splice(StackNode* first, StackNode* last) {
  KUtils::CriticalSectionLock hold(lock);
  last->next = head;
  head = first;
}

PooledStack::~PooledStack() {
  while (StackNode* b = blockList.pop()) {
    // Nodes on the other two stacks lie inside these arrays, so they go with them; the values they
    // carry are not freed here.
    delete[] static_cast<StackNode*>(b->value);
    delete b;
  }
}

bool PooledStack::push(void* value) {
  StackNode* n = freeNodes.pop();
  // Another thread can take the spliced nodes before this one pops, hence a loop and not a single
  // retry.
  while (!n) {
    StackNode* array = (!gate || gate->allow()) ? new (std::nothrow) StackNode[std::size_t(nodesPerBlock)] : nullptr;
    StackNode* record = array && (!gate || gate->allow()) ? new (std::nothrow) StackNode : nullptr;
    if (!record) {
      delete[] array;
      return false;
    }
    record->value = array;
    blockList.push(record);
    blocks.fetch_add(1);
    // The last node gets its link from splice.
    for (int i = 0; i + 1 < nodesPerBlock; ++i) array[i].next = &array[i + 1];
    freeNodes.splice(&array[0], &array[nodesPerBlock - 1]);
    n = freeNodes.pop();
  }
  n->value = value;
  items.push(n);
  return true;
}

void* PooledStack::pop() {
  StackNode* n = items.pop();
  if (!n) return nullptr;
  void* v = n->value;
  freeNodes.push(n);
  return v;
}

std::unique_ptr<PreviewVoxelBuffer> PreviewVoxelBuffer::create() {
  return std::unique_ptr<PreviewVoxelBuffer>(new (std::nothrow) PreviewVoxelBuffer);
}

bool PreviewVoxelBuffer::takeSnapshot() {
  const bool p = points.takeSnapshot();
  const bool a = arrows.takeSnapshot();
  if (p && a) return true;
  // One half alone would draw a partial preview as if complete.
  points.recycle();
  arrows.recycle();
  return false;
}

void PreviewVoxelBuffer::setTransform(const float t[12]) { std::memcpy(objectToGrid, t, sizeof objectToGrid); }

bool copySettingsOut(const PreviewBufferHolder& holder, PreviewVoxelSettings& out) {
  if (!holder.buffer || !holder.buffer->valid) return false;
  out = holder.buffer->settings;
  return true;
}

}  // namespace KaloVolumeGrid
