#pragma once
// Kernel objects that cooperating processes find by name: a counting
// semaphore, an event and a block of shared memory.
//
// On POSIX every named object is a shared-memory object whose name is '/'
// followed by the object's full name ("Global\" and the given name in the
// global namespace, the given name alone in the local one). A full name
// longer than kMaxObjectNameLength characters, or one holding '/', is
// refused: the object is then not created (null handle, invalid block). It
// is never cut, because a cut name would silently meet another object.
// Objects are created with access for the current user only. An object and
// its name live until the last handle to it, in any process, is closed (a
// process that ends closes its handles); who created it does not matter. A
// name held by an object of another kind is refused at once.
//
// A null or empty name makes an unnamed object, shared only with children
// forked after its creation.
//
// None of these objects may be copied: a copy would own the same handle
// twice.
#include <cstddef>

#include "win32/types.h"

namespace KUtils {

// A wait without limit. Every other value is a time-out in milliseconds.
constexpr DWORD kWaitInfinite = 999666111;

// Longest full object name, namespace prefix included.
constexpr int kMaxObjectNameLength = 255;

// Security record handed to the create calls: its own length, the
// descriptor, handle inheritance (always off here).
struct SecurityAttributes {
  DWORD length;
  void* securityDescriptor;
  BOOL inheritHandle;
};

// The security under which objects of the global namespace are created:
// full access for the user account of the calling process (and the system
// account, which on POSIX is root and needs no grant), nothing for anyone
// else.
class GlobalObjectSecurity {
 public:
  GlobalObjectSecurity();
  ~GlobalObjectSecurity();
  GlobalObjectSecurity(const GlobalObjectSecurity&) = delete;
  GlobalObjectSecurity& operator=(const GlobalObjectSecurity&) = delete;

  // 0 on success, else a system error number (attributes then unfilled).
  DWORD build();
  SecurityAttributes* getAttributes() { return &attributes; }
  // Frees the descriptor; a second call does nothing.
  void release();

  // Permission bits that the built descriptor grants; the owner is the
  // effective user of the process that creates the object.
  struct Descriptor {
    unsigned mode;
  };

 private:
  Descriptor* descriptor;
  SecurityAttributes attributes;
};

namespace ipc_detail {
struct SyncObject;
}

class NamedSemaphore {
 public:
  // Creates a semaphore with count 1 and maximum 255, or opens the existing
  // one of that name with its counts.
  NamedSemaphore(const char* name, int global);
  ~NamedSemaphore();
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // True only when the semaphore was taken within the time.
  bool wait(DWORD milliseconds);
  // Raises the count by one; 0 when it would pass the maximum.
  int release();
  // Releases the handle; non-zero on success, 0 without handle.
  int close();

  // Null when creation failed or after close.
  void* getHandle() const { return handle; }

 private:
  ipc_detail::SyncObject* handle;
};

class NamedEvent {
 public:
  // Creates an event, initially not signalled, or opens the existing one of
  // that name unchanged.
  NamedEvent(const char* name, int manualReset, int global);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool wait(DWORD milliseconds);
  int set();
  int reset();
  int close();

  void* getHandle() const { return handle; }

 private:
  ipc_detail::SyncObject* handle;
};

class SharedMemory {
 public:
  // Creates a block of size bytes or opens the existing block of that name.
  // Opening asks for no more bytes than the block has: a larger request
  // leaves the object invalid; a smaller one maps only that many.
  SharedMemory(const char* name, int size, int global);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  bool isValid() const { return valid; }
  void* getData() const { return mapped ? data : nullptr; }
  int getSize() const { return size; }
  // Unmaps the view and closes the mapping once; later calls do nothing.
  void close();

 private:
  int mapping;  // descriptor of the named object, -1 when none
  void* view;   // the whole mapping: the kind page, then the caller's bytes
  size_t viewBytes;
  void* data;
  int size;
  bool valid;
  bool mapped;
  char* systemName;  // owned; set for a named block
};

}  // namespace KUtils
