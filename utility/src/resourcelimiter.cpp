/*
 * Keeps released resources open for reuse as long as a limit allows. acquire() opens a resource or
 * takes it off the idle list, and release() puts it at the front of that list or closes it, so the
 * back holds the one idle longest, which is closed first. The order of locks is the resource's,
 * then the limiter's, and open() and close() run without the limiter's lock.
 */
#include "kutils/resourcelimiter.h"

namespace KUtils {

LimitedResource::LimitedResource(ResourceLimiter* l) : lock(&ownLock), openFlag(0), idleNode(nullptr), limiter(l) {}

// Gives the place in the limiter back but does not call close().
LimitedResource::~LimitedResource() {
  CriticalSectionLock hold(lock);
  if (limiter) limiter->forget(this);
  openFlag = 0;
}

void LimitedResource::closeResource() { ResourceLimiter::closeNow(this); }

// ---------------------------------------------------------------------------

ResourceLimiter::ResourceLimiter(int n) : limit(n), inUse(0), freeNodes(nullptr), idleCount(0) {
  // The two end nodes hold no resource; they spare pushFront() and unlink() checks for an empty
  // list or its ends.
  head = ResourceIdleNode{nullptr, &tail, nullptr};
  tail = ResourceIdleNode{nullptr, nullptr, &head};
}

ResourceLimiter::~ResourceLimiter() {
  // One node per turn, because the limiter's lock must be left before a resource's lock is waited
  // for; acquire() and release() take them the other way round and could deadlock.
  for (;;) {
    lock.enter();
    ResourceIdleNode* node = head.next;
    if (node == &tail) {
      lock.leave();
      break;
    }
    LimitedResource* resource = node->resource;
    unlink(node);
    resource->idleNode = nullptr;
    lock.leave();
    // Closed, not deleted: the resource belongs to its owner, who may still
    // use it (opening on demand, without a limit from now on).
    CriticalSectionLock hold(resource->lock);
    resource->limiter = nullptr;
    if (resource->openFlag) {
      resource->openFlag = 0;
      resource->close();
    }
  }
}

// Closes nothing itself; a lower limit shows in later calls of acquire() and release().
void ResourceLimiter::setLimit(int n) {
  CriticalSectionLock hold(lock);
  limit = n;
}

// The caller holds the limiter's lock. False means that no node could be allocated, and nothing
// has changed then.
bool ResourceLimiter::pushFront(LimitedResource* resource) {
  ResourceIdleNode* node = freeNodes;
  if (node) {
    freeNodes = node->next;
  } else {
    try {
      node = nodes.newElement();
    } catch (...) {
      return false;
    }
  }
  node->resource = resource;
  node->previous = &head;
  node->next = head.next;
  head.next->previous = node;
  head.next = node;
  resource->idleNode = node;
  idleCount++;
  return true;
}

// Clears node->resource and recycles the node, so the caller reads the resource before and resets
// its idleNode itself.
void ResourceLimiter::unlink(ResourceIdleNode* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
  node->resource = nullptr;
  node->previous = nullptr;
  node->next = freeNodes;
  freeNodes = node;
  idleCount--;
}

void ResourceLimiter::forget(LimitedResource* resource) {
  CriticalSectionLock hold(lock);
  if (resource->idleNode) {
    unlink(resource->idleNode);
    resource->idleNode = nullptr;
  } else if (resource->openFlag) {
    inUse--;
  }
}

int ResourceLimiter::acquire(LimitedResource* resource) {
  CriticalSectionLock hold(resource->lock);
  ResourceLimiter* l = resource->limiter;
  if (!l) return resource->openFlag;

  l->lock.enter();
  if (resource->idleNode) {
    l->unlink(resource->idleNode);
    resource->idleNode = nullptr;
    l->inUse++;
    l->lock.leave();
    return 1;
  }
  if (resource->openFlag) {
    l->inUse++;
    l->lock.leave();
    return 1;
  }
  l->lock.leave();

  // A slow open() holds up only users of this resource; its own lock, still held, keeps a second
  // thread from opening it too.
  if (!resource->open()) return 0;

  l->lock.enter();
  resource->openFlag = 1;
  l->inUse++;
  // With limit 4, 3 in use and 2 idle, one idle resource is closed. With none idle the limit is
  // exceeded rather than waited for.
  if (l->idleCount > 0 && l->inUse + l->idleCount > l->limit) {
    ResourceIdleNode* node = l->tail.previous;
    LimitedResource* victim = node->resource;
    // Only tried: a thread working on the victim holds its lock and may be
    // waiting for ours. A victim that cannot be had stays idle and open.
    if (victim->lock->tryEnter()) {
      l->unlink(node);
      victim->idleNode = nullptr;
      l->lock.leave();
      victim->openFlag = 0;
      victim->close();
      victim->lock->leave();
      return 1;
    }
  }
  l->lock.leave();
  return 1;
}

void ResourceLimiter::release(LimitedResource* resource) {
  CriticalSectionLock hold(resource->lock);
  ResourceLimiter* l = resource->limiter;
  if (!l) return;
  l->lock.enter();
  if (!resource->openFlag || resource->idleNode) {
    l->lock.leave();
    return;
  }
  // Counted down before the test: with limit 4 and 4 in use, 3 remain and this one may stay open.
  l->inUse--;
  // Without a node for the idle list the resource is closed instead.
  if (l->inUse + l->idleCount < l->limit && l->pushFront(resource)) {
    l->lock.leave();
    return;
  }
  resource->openFlag = 0;
  l->lock.leave();
  resource->close();
}

// Closes a resource in use as well; its later release() finds openFlag 0 and leaves the counts
// alone.
void ResourceLimiter::closeNow(LimitedResource* resource) {
  CriticalSectionLock hold(resource->lock);
  ResourceLimiter* l = resource->limiter;
  if (l) {
    l->lock.enter();
    if (resource->idleNode) {
      l->unlink(resource->idleNode);
      resource->idleNode = nullptr;
    } else if (resource->openFlag) {
      l->inUse--;
    } else {
      l->lock.leave();
      return;
    }
    l->lock.leave();
  } else if (!resource->openFlag) {
    return;
  }
  resource->openFlag = 0;
  resource->close();
}

}  // namespace KUtils
