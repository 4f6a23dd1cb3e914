#pragma once
// Caps how many expensive resources (texture files held open by tiled
// texture buffers, in practice) are open at once. A resource opens itself on
// first use; when its user lets go of it, it stays open on an idle list until
// the number of open resources would pass the limit, and then the least
// recently released idle resource is closed.
//
// Lock order: a resource's own lock first, then the limiter's. The limiter's
// lock is never held while a resource opens or closes, and a victim's lock
// is only tried, never waited for.
//
// The limiter never deletes a resource: resources belong to their owners.
// Destroying the limiter closes the idle resources and detaches them; it
// must not happen while a resource is in use.
#include "kutils/locks.h"
#include "kutils/sequence.h"

namespace KUtils {

class ResourceLimiter;
class LimitedResource;

struct ResourceIdleNode {
  LimitedResource* resource;
  ResourceIdleNode* next;
  ResourceIdleNode* previous;
};

class LimitedResource {
 public:
  explicit LimitedResource(ResourceLimiter* limiter = nullptr);
  // Takes the resource off its limiter's lists. It cannot close it any more
  // (the derived part is gone): a derived destructor calls closeResource.
  virtual ~LimitedResource();
  LimitedResource(const LimitedResource&) = delete;
  LimitedResource& operator=(const LimitedResource&) = delete;

  // Opens the underlying file or memory; non-zero when it is now open.
  virtual int open() = 0;
  // Releases the underlying file or memory.
  virtual void close() = 0;

  bool isOpen() const { return openFlag != 0; }
  bool isIdle() const { return idleNode != nullptr; }
  ResourceLimiter* getLimiter() const { return limiter; }
  // Only while the resource is closed and not in use.
  void setLimiter(ResourceLimiter* l) { limiter = l; }
  CriticalSection* getLock() const { return lock; }

  // The limiter's closeNow for this resource (or a plain close without
  // limiter): what a derived destructor calls.
  void closeResource();

 private:
  friend class ResourceLimiter;

  CriticalSection ownLock;
  CriticalSection* lock;
  int openFlag;
  ResourceIdleNode* idleNode;
  ResourceLimiter* limiter;
};

class ResourceLimiter {
 public:
  explicit ResourceLimiter(int limit);
  ~ResourceLimiter();
  ResourceLimiter(const ResourceLimiter&) = delete;
  ResourceLimiter& operator=(const ResourceLimiter&) = delete;

  // The three operations work on the limiter that the resource names (none
  // for a null limiter pointer), so they are called on the resource alone.

  // Makes the resource usable and counts one user; 1 on success, 0 when it
  // could not be opened. Without a limiter it only reports the open flag.
  static int acquire(LimitedResource* resource);
  // The user is done: the resource goes to the idle list, or is closed when
  // the limit is reached. A resource that is idle or closed is left alone.
  static void release(LimitedResource* resource);
  // Closes the resource at once, idle or in use.
  static void closeNow(LimitedResource* resource);

  void setLimit(int n);
  int getLimit() const { return limit; }
  int getInUseCount() const { return inUse; }
  int getIdleCount() const { return idleCount; }

 private:
  friend class LimitedResource;

  // False when no node could be had.
  bool pushFront(LimitedResource* resource);
  void unlink(ResourceIdleNode* node);
  // Drops a dying resource from the counts and the idle list.
  void forget(LimitedResource* resource);

  CriticalSection lock;
  int limit;
  int inUse;
  Sequence<ResourceIdleNode> nodes;
  ResourceIdleNode head;  // sentinel before the most recently released
  ResourceIdleNode tail;  // sentinel after the least recently released
  ResourceIdleNode* freeNodes;
  int idleCount;
};

}  // namespace KUtils
