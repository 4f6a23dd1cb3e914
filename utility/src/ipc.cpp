// Named semaphores, events and shared memory over POSIX shared-memory
// objects. Semaphores and events keep their state (a process-shared robust
// mutex, a condition variable and two counters) in a small object of their
// own, so that a wait can have a time-out and a release can respect the
// maximum count across processes.
//
// Every named object starts with a word that says its kind, so that a name
// taken by another kind of object is refused at once. Every open handle, in
// any process, holds a shared lock on its object; the handle that closes
// last (it alone then gets the exclusive lock) removes the name, as the
// system removes an object when its last handle goes. A process that ends
// drops its locks with its descriptors, so an object all of whose handles
// ended without closing is found unlocked by the next opener and replaced.
#include "kutils/ipc.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace KUtils {

namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr char kGlobalPrefix[] = "Global\\";
constexpr int kSemaphoreInitialCount = 1;
constexpr int kSemaphoreMaximumCount = 255;

// How long an opener waits for the creator to finish setting a new object up.
constexpr int kSetupWaitRounds = 2000;
constexpr int kSetupWaitMicroseconds = 500;

enum class NameKind { Unnamed, Named, Refused };

// '/' + full name, or Refused when the full name is too long or holds a
// character that POSIX names cannot carry.
NameKind systemObjectName(const char* name, int global, char (&out)[kMaxObjectNameLength + 2]) {
  if (!name || !*name) return NameKind::Unnamed;
  const size_t prefix = global ? sizeof(kGlobalPrefix) - 1 : 0;
  const size_t length = std::strlen(name);
  if (length > static_cast<size_t>(kMaxObjectNameLength) - prefix) return NameKind::Refused;
  if (std::strchr(name, '/')) return NameKind::Refused;
  out[0] = '/';
  std::memcpy(out + 1, kGlobalPrefix, prefix);
  std::memcpy(out + 1 + prefix, name, length + 1);
  return NameKind::Named;
}

char* copyName(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[n];
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void pause() { usleep(kSetupWaitMicroseconds); }

int lockFile(int fd, int operation) {
  int r;
  do {
    r = flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Still the object its name refers to (a name is removed only under the
// exclusive lock, and a shared-memory object has no other names).
bool stillNamed(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Creates the named object, or opens it when it exists, and takes this
// handle's shared lock on it. Returns the descriptor (-1 on failure) and
// whether this call created it.
int createOrOpen(const char* systemName, mode_t mode, bool& created) {
  for (int attempt = 0; attempt < 16; attempt++) {
    int fd = shm_open(systemName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      // The umask may have taken bits away, never added any; make the mode
      // exactly what was asked.
      fchmod(fd, mode);
      created = true;
    } else {
      if (errno != EEXIST) return -1;
      fd = shm_open(systemName, O_RDWR | O_CLOEXEC, 0);
      if (fd < 0) {
        // Another user's object (EACCES) is refused; a name removed between
        // the two calls is tried again.
        if (errno != ENOENT) return -1;
        continue;
      }
      created = false;
      // No handle holds it: whoever had it ended without closing. It goes,
      // as it would have with its last handle.
      if (lockFile(fd, LOCK_EX | LOCK_NB) == 0) {
        if (stillNamed(fd)) shm_unlink(systemName);
        ::close(fd);
        continue;
      }
    }
    if (lockFile(fd, LOCK_SH) != 0) {
      ::close(fd);
      if (created) shm_unlink(systemName);
      return -1;
    }
    // Removed by its last closer (or as left behind) before the lock was
    // ours: the name belongs to no object now, or to a newer one.
    if (!stillNamed(fd)) {
      ::close(fd);
      continue;
    }
    return fd;
  }
  return -1;
}

// Ends this handle's share of the named object; the last one removes the
// name. The descriptor is closed.
void closeNamed(int fd, const char* systemName) {
  if (fd < 0) return;
  lockFile(fd, LOCK_UN);
  if (systemName && lockFile(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd)) shm_unlink(systemName);
  ::close(fd);
}

// Size of an object that another process created, once that process has
// sized it (0 when it never does).
off_t waitForSize(int fd) {
  struct stat st;
  for (int round = 0; round < kSetupWaitRounds; round++) {
    if (fstat(fd, &st) != 0) return 0;
    if (st.st_size > 0) return st.st_size;
    pause();
  }
  return 0;
}

// The kind word of an object that another process created, once that
// process has set it (0 when it never does, or the object has no room for
// it).
std::uint32_t waitForKind(int fd) {
  if (waitForSize(fd) < static_cast<off_t>(sizeof(std::uint32_t))) return 0;
  void* p = mmap(nullptr, sizeof(std::uint32_t), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return 0;
  // The creator writes the word last, atomically, once the object is set up.
  const auto* word = static_cast<const std::atomic<std::uint32_t>*>(p);
  std::uint32_t kind = 0;
  for (int round = 0; round < kSetupWaitRounds; round++) {
    kind = word->load(std::memory_order_acquire);
    if (kind != 0) break;
    pause();
  }
  munmap(p, sizeof(std::uint32_t));
  return kind;
}

mode_t modeOf(const SecurityAttributes* attributes) {
  if (attributes && attributes->securityDescriptor)
    return static_cast<mode_t>(
        static_cast<const GlobalObjectSecurity::Descriptor*>(attributes->securityDescriptor)->mode);
  return kOwnerOnly;
}

struct timespec deadlineAfter(DWORD milliseconds) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += milliseconds / 1000;
  t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

}  // namespace

namespace ipc_detail {

constexpr std::uint32_t kSemaphoreMagic = 0x4B53454Du;
constexpr std::uint32_t kEventMagic = 0x4B45564Eu;
constexpr std::uint32_t kSharedMemoryMagic = 0x4B53484Du;
// A shared-memory block's kind word has a page of its own in front of the
// caller's bytes, which keep a page-aligned start.
constexpr size_t kSharedMemoryHeader = 4096;

// Lives in the shared object; its layout is shared by every process that
// opens the name, so it holds only fixed-size, address-free members.
struct SharedState {
  std::atomic<std::uint32_t> magic;  // set last by the creator
  std::int32_t value;                // semaphore count, or event signalled
  std::int32_t limit;                // semaphore maximum, or event manual-reset flag
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the set-up flag is shared between processes");

struct SyncObject {
  SharedState* state = nullptr;
  int fd = -1;                 // holds this handle's lock; -1 when unnamed
  char* systemName = nullptr;  // owned; set for a named object
};

namespace {

bool initState(SharedState* s, std::uint32_t magic, int value, int limit) {
  pthread_mutexattr_t ma;
  pthread_condattr_t ca;
  if (pthread_mutexattr_init(&ma) != 0) return false;
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  // A process that dies holding the lock must not block the others forever.
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  const int mr = pthread_mutex_init(&s->mutex, &ma);
  pthread_mutexattr_destroy(&ma);
  if (mr != 0) return false;
  if (pthread_condattr_init(&ca) != 0) return false;
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  const int cr = pthread_cond_init(&s->cond, &ca);
  pthread_condattr_destroy(&ca);
  if (cr != 0) return false;
  s->value = value;
  s->limit = limit;
  s->magic.store(magic, std::memory_order_release);
  return true;
}

void lockState(SharedState* s) {
  if (pthread_mutex_lock(&s->mutex) == EOWNERDEAD) pthread_mutex_consistent(&s->mutex);
}

void unlockState(SharedState* s) { pthread_mutex_unlock(&s->mutex); }

// Blocks until available (true) or the time-out passes (false); called
// with the lock held, returns with it held.
template <class Ready>
bool waitLocked(SharedState* s, DWORD milliseconds, Ready ready) {
  if (ready()) return true;
  if (milliseconds == 0) return false;
  const bool forever = milliseconds == kWaitInfinite;
  const struct timespec deadline = deadlineAfter(forever ? 0 : milliseconds);
  while (!ready()) {
    const int r =
        forever ? pthread_cond_wait(&s->cond, &s->mutex) : pthread_cond_timedwait(&s->cond, &s->mutex, &deadline);
    if (r == EOWNERDEAD) pthread_mutex_consistent(&s->mutex);
    if (r == ETIMEDOUT) return ready();
  }
  return true;
}

}  // namespace

// Creates or opens the state object of a semaphore or event.
SyncObject* openSyncObject(const char* name, int global, std::uint32_t magic, int value, int limit) {
  char systemName[kMaxObjectNameLength + 2];
  const NameKind kind = systemObjectName(name, global, systemName);
  if (kind == NameKind::Refused) return nullptr;

  SyncObject* object = new (std::nothrow) SyncObject;
  if (!object) return nullptr;

  if (kind == NameKind::Unnamed) {
    void* p = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      delete object;
      return nullptr;
    }
    object->state = new (p) SharedState;
    if (!initState(object->state, magic, value, limit)) {
      munmap(p, sizeof(SharedState));
      delete object;
      return nullptr;
    }
    return object;
  }

  GlobalObjectSecurity security;
  mode_t mode = kOwnerOnly;
  if (global) {
    if (security.build() != 0) {
      delete object;
      return nullptr;
    }
    mode = modeOf(security.getAttributes());
  }
  bool created = false;
  const int fd = createOrOpen(systemName, mode, created);
  security.release();
  if (fd < 0) {
    delete object;
    return nullptr;
  }
  object->fd = fd;
  object->systemName = copyName(systemName);

  bool ok = false;
  void* p = MAP_FAILED;
  if (!object->systemName) {
    // Without the name this handle could not remove it as the last one.
  } else if (created) {
    if (ftruncate(fd, sizeof(SharedState)) == 0) {
      p = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        object->state = new (p) SharedState;
        ok = initState(object->state, magic, value, limit);
      }
    }
  } else if (waitForKind(fd) == magic && waitForSize(fd) >= static_cast<off_t>(sizeof(SharedState))) {
    // An object of another kind under this name is refused before its
    // state is mapped.
    p = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      object->state = static_cast<SharedState*>(p);
      ok = true;
    }
  }
  if (!ok) {
    if (p != MAP_FAILED) munmap(p, sizeof(SharedState));
    closeNamed(object->fd, object->systemName);
    delete[] object->systemName;
    delete object;
    return nullptr;
  }
  return object;
}

int closeSyncObject(SyncObject*& object) {
  if (!object) return 0;
  munmap(object->state, sizeof(SharedState));
  closeNamed(object->fd, object->systemName);
  delete[] object->systemName;
  delete object;
  object = nullptr;
  return 1;
}

}  // namespace ipc_detail

using ipc_detail::SharedState;

// ---------------------------------------------------------------------------

GlobalObjectSecurity::GlobalObjectSecurity() : descriptor(nullptr), attributes{0, nullptr, FALSE} {}

GlobalObjectSecurity::~GlobalObjectSecurity() { release(); }

DWORD GlobalObjectSecurity::build() {
  release();
  descriptor = new (std::nothrow) Descriptor{static_cast<unsigned>(kOwnerOnly)};
  if (!descriptor) return ENOMEM;
  attributes.length = sizeof(SecurityAttributes);
  attributes.securityDescriptor = descriptor;
  attributes.inheritHandle = FALSE;
  return 0;
}

void GlobalObjectSecurity::release() {
  delete descriptor;
  descriptor = nullptr;
}

// ---------------------------------------------------------------------------

NamedSemaphore::NamedSemaphore(const char* name, int global)
    : handle(ipc_detail::openSyncObject(name, global, ipc_detail::kSemaphoreMagic, kSemaphoreInitialCount,
                                        kSemaphoreMaximumCount)) {}

NamedSemaphore::~NamedSemaphore() { close(); }

bool NamedSemaphore::wait(DWORD milliseconds) {
  if (!handle) return false;
  SharedState* s = handle->state;
  ipc_detail::lockState(s);
  const bool taken = ipc_detail::waitLocked(s, milliseconds, [s] { return s->value > 0; });
  if (taken) s->value--;
  ipc_detail::unlockState(s);
  return taken;
}

int NamedSemaphore::release() {
  if (!handle) return 0;
  SharedState* s = handle->state;
  ipc_detail::lockState(s);
  const bool room = s->value < s->limit;
  if (room) {
    s->value++;
    pthread_cond_broadcast(&s->cond);
  }
  ipc_detail::unlockState(s);
  return room ? 1 : 0;
}

int NamedSemaphore::close() { return ipc_detail::closeSyncObject(handle); }

// ---------------------------------------------------------------------------

NamedEvent::NamedEvent(const char* name, int manualReset, int global)
    : handle(ipc_detail::openSyncObject(name, global, ipc_detail::kEventMagic, 0, manualReset ? 1 : 0)) {}

NamedEvent::~NamedEvent() { close(); }

bool NamedEvent::wait(DWORD milliseconds) {
  if (!handle) return false;
  SharedState* s = handle->state;
  ipc_detail::lockState(s);
  const bool signalled = ipc_detail::waitLocked(s, milliseconds, [s] { return s->value != 0; });
  if (signalled && !s->limit) s->value = 0;  // an auto-reset event lets one waiter through
  ipc_detail::unlockState(s);
  return signalled;
}

int NamedEvent::set() {
  if (!handle) return 0;
  SharedState* s = handle->state;
  ipc_detail::lockState(s);
  s->value = 1;
  pthread_cond_broadcast(&s->cond);
  ipc_detail::unlockState(s);
  return 1;
}

int NamedEvent::reset() {
  if (!handle) return 0;
  SharedState* s = handle->state;
  ipc_detail::lockState(s);
  s->value = 0;
  ipc_detail::unlockState(s);
  return 1;
}

int NamedEvent::close() { return ipc_detail::closeSyncObject(handle); }

// ---------------------------------------------------------------------------

SharedMemory::SharedMemory(const char* name, int requested, int global)
    : mapping(-1), view(nullptr), viewBytes(0), data(nullptr), size(requested), valid(false), mapped(false),
      systemName(nullptr) {
  if (requested <= 0) return;
  char sysName[kMaxObjectNameLength + 2];
  const NameKind kind = systemObjectName(name, global, sysName);
  if (kind == NameKind::Refused) return;
  const size_t bytes = static_cast<size_t>(requested);

  if (kind == NameKind::Unnamed) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    view = data = p;
    viewBytes = bytes;
    mapped = valid = true;
    return;
  }

  GlobalObjectSecurity security;
  mode_t mode = kOwnerOnly;
  if (global) {
    if (security.build() != 0) return;
    mode = modeOf(security.getAttributes());
  }
  bool created = false;
  mapping = createOrOpen(sysName, mode, created);
  security.release();
  if (mapping < 0) return;
  systemName = copyName(sysName);
  if (!systemName) {
    // Without the name this handle could not remove it as the last one.
    closeNamed(mapping, created ? sysName : nullptr);
    mapping = -1;
    return;
  }

  const size_t total = ipc_detail::kSharedMemoryHeader + bytes;
  if (created) {
    if (ftruncate(mapping, static_cast<off_t>(total)) != 0) return;
  } else if (waitForKind(mapping) != ipc_detail::kSharedMemoryMagic ||
             waitForSize(mapping) < static_cast<off_t>(total)) {
    // Another kind of object is not mapped at all, and mapping past the end
    // of a smaller block would fault on first touch.
    return;
  }
  void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, mapping, 0);
  if (p == MAP_FAILED) return;
  if (created)
    static_cast<std::atomic<std::uint32_t>*>(p)->store(ipc_detail::kSharedMemoryMagic, std::memory_order_release);
  view = p;
  viewBytes = total;
  data = static_cast<unsigned char*>(p) + ipc_detail::kSharedMemoryHeader;
  mapped = valid = true;
}

SharedMemory::~SharedMemory() { close(); }

void SharedMemory::close() {
  if (mapped) {
    mapped = false;
    munmap(view, viewBytes);
  }
  view = nullptr;
  data = nullptr;
  if (mapping >= 0) {
    closeNamed(mapping, systemName);
    mapping = -1;
  }
  delete[] systemName;
  systemName = nullptr;
}

}  // namespace KUtils
