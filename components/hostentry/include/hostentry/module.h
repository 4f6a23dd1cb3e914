// The module a deliverable is: its handle and the library entry points the
// host calls into it. Every deliverable carries its own copy of this state.
// LibVersion, the entry point that differs by host year, is the build's
// (kalo_add_deliverable).
#pragma once

#include "hostentry/guard.h"
#include "max/core/plugapi.h"
#include "max/core/strings.h"
#include "win32/types.h"

namespace KaloHostEntry {

// The handle the module entry point stored (the module's own load address
// before that): the instance handle of the class descriptors, the module
// whose resources are loaded and the one passed to the parameter maps.
HINSTANCE moduleHandle();

// What the module entry point does: store the handle on every call,
// initialise the common controls on the first call only.
BOOL moduleEntry(HINSTANCE instance, DWORD reason);

// Runs `fn` when the host detaches the module, the last one registered
// first: process-wide state a deliverable keeps for the module's life goes
// then (a program that links the code in, and so never detaches it, keeps it
// to its exit).
void atModuleDetach(void (*fn)());

// The string resource `id` of this module (empty when absent).
const MCHAR* resourceString(int id);

// For libraries whose module entry does nothing of its own.
inline void noModuleHook(DWORD) {}

}  // namespace KaloHostEntry

// The library entry points of a deliverable: its description and its class
// descriptors, in the order LibClassDesc hands them out. `hook(reason)` runs
// after the module entry's own work, for what the library starts and stops
// with the module. Each runs behind the host boundary: what is thrown below
// is logged, never passed on.
#define KALO_HOST_LIBRARY_WITH_HOOK(description, hook, ...)                                                 \
  KALO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, void*) {                                \
    return KaloHostEntry::hostGuard("DllMain", BOOL(FALSE), [&] {                                           \
      const BOOL entered = KaloHostEntry::moduleEntry(instance, reason);                                    \
      hook(reason);                                                                                         \
      return entered;                                                                                       \
    });                                                                                                     \
  }                                                                                                         \
  namespace {                                                                                               \
  ClassDesc* const* kaloLibraryClasses(int& count) {                                                        \
    static ClassDesc* const classes[] = {__VA_ARGS__};                                                      \
    count = static_cast<int>(sizeof(classes) / sizeof(classes[0]));                                         \
    return classes;                                                                                         \
  }                                                                                                         \
  }                                                                                                         \
  KALO_PLUGIN_EXPORT const WCHAR* LibDescription() {                                                        \
    return KaloHostEntry::hostGuard("LibDescription", static_cast<const WCHAR*>(u""),                       \
                                    [&]() -> const WCHAR* { return description; });                         \
  }                                                                                                         \
  KALO_PLUGIN_EXPORT int LibNumberClasses() {                                                               \
    return KaloHostEntry::hostGuard("LibNumberClasses", 0, [] {                                             \
      int n = 0;                                                                                            \
      kaloLibraryClasses(n);                                                                                \
      return n;                                                                                             \
    });                                                                                                     \
  }                                                                                                         \
  KALO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {                                                       \
    return KaloHostEntry::hostGuard("LibClassDesc", static_cast<ClassDesc*>(nullptr), [&]() -> ClassDesc* { \
      int n = 0;                                                                                            \
      ClassDesc* const* classes = kaloLibraryClasses(n);                                                    \
      return i >= 0 && i < n ? classes[i] : nullptr;                                                        \
    });                                                                                                     \
  }

#define KALO_HOST_LIBRARY(description, ...) \
  KALO_HOST_LIBRARY_WITH_HOOK(description, KaloHostEntry::noModuleHook, __VA_ARGS__)

// LibInitialize and LibShutdown of a library that has nothing to start or
// end with the host: both report success.
#define KALO_HOST_LIBRARY_NOTHING_TO_START             \
  KALO_PLUGIN_EXPORT int LibInitialize() { return 1; } \
  KALO_PLUGIN_EXPORT int LibShutdown() { return 1; }
