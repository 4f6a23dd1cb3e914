/*
 * Binds the two grid import libraries at run time, one slot each, and hands out their entry
 * points. Binding happens at once, or is deferred: then folders and suffix are remembered, and the
 * first question about a library or request for one of its entries binds it. The slots, the axis,
 * the deferred request and the pool are shared behind one mutex; the public functions that touch
 * them take it, and the internal helpers expect it to be held. A slot counts as bound only once
 * every entry was resolved and initialize returned 0.
 */
#include "volumegrid/gridimport.h"

#include <sys/stat.h>

#include <mutex>

#include "win32/module.h"

namespace CacheIO {

namespace {

// Loaded and bound are separate states: the module handle stays when an entry is missing or
// initialize fails, so a later bindOne retries without searching the folders.
struct Binding {
  HMODULE module = nullptr;
  InitializeFn initialize = nullptr;
  SetThreadManagerFn setThreadManager = nullptr;
  ReleaseThreadManagerFn releaseThreadManager = nullptr;
  ImportFrameFn importFrame = nullptr;
  GetAvailableChannelsFn availableChannels = nullptr;
  bool bound() const { return initialize != nullptr; }
  void clearEntries() {
    initialize = nullptr;
    setThreadManager = nullptr;
    releaseThreadManager = nullptr;
    importFrame = nullptr;
    availableChannels = nullptr;
  }
};

// Not recursive: code that holds it must not call another function here that locks, which is why
// bindOne and bindDeferred take no lock themselves.
std::mutex theLock;
Binding theLibs[2];
int theAxis = 0;
// Where the deferred libraries bind from, which of them are still to be
// tried, and the pool each gets as it binds.
struct Deferred {
  int pending = 0;
  std::string folders, suffix;
};
Deferred theDeferred;
KUtils::ThreadManager* thePool = nullptr;

// Takes a single kind, not a mask: a value equal to neither kind gives -1, which the entry getters
// turn into a null pointer.
int slotOf(int which) { return which == kField3D ? 0 : which == kOpenVDB ? 1 : -1; }

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first folder of the list that holds the file; empty when none does.
std::string findInFolders(const char* folders, const std::string& file) {
  std::string list = folders;
  for (char& c : list)
    if (c == '\\') c = '/';
  // With "/a;lib;/b/" and file x.so this tries /a/x.so, skips lib, then tries /b/x.so. At the last
  // piece end is the list's size, so start moves past it and the loop ends.
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    start = end + 1;
    // Only a rooted folder: a relative one would be read against whatever
    // the current folder happens to be.
    if (folder.empty() || folder[0] != '/') continue;
    if (folder.back() != '/') folder += '/';
    const std::string path = folder + file;
    if (isRegularFile(path)) return path;
  }
  return std::string();
}

template <typename F>
F resolve(HMODULE m, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(m, name));
}

void bindOne(int slot, const char* folders, const char* suffix, int axis) {
  Binding& b = theLibs[slot];
  if (b.bound()) return;
  const int which = slot == 0 ? kField3D : kOpenVDB;
  if (!b.module) {
    const std::string path = findInFolders(folders, gridImportFileName(which, suffix));
    if (path.empty()) return;
    b.module = LoadLibraryA(path.c_str());
    if (!b.module) return;
  }
  b.initialize = resolve<InitializeFn>(b.module, "Initialize");
  b.setThreadManager = resolve<SetThreadManagerFn>(b.module, "SetThreadManager");
  b.releaseThreadManager = resolve<ReleaseThreadManagerFn>(b.module, "ReleaseThreadManager");
  b.importFrame = resolve<ImportFrameFn>(b.module, which == kField3D ? "ImportFrameF3D" : "ImportFrameVDB");
  b.availableChannels = resolve<GetAvailableChannelsFn>(b.module, "GetAvailableChannels");
  // All or nothing: one missing entry or a non-zero initialize clears every pointer, so callers
  // need to test only bound() or the one pointer they asked for.
  if (!b.initialize || !b.setThreadManager || !b.releaseThreadManager || !b.importFrame || !b.availableChannels ||
      b.initialize(axis) != 0)
    b.clearEntries();
}

// A deferred library of the slot, bound now if it is still to be tried
// (once: a folder without it is not searched again on every question).
void bindDeferred(int slot) {
  const int kind = slot == 0 ? kField3D : kOpenVDB;
  if (!(theDeferred.pending & kind)) return;
  theDeferred.pending &= ~kind;
  bindOne(slot, theDeferred.folders.c_str(), theDeferred.suffix.c_str(), theAxis);
  Binding& b = theLibs[slot];
  // setGridImportThreadManager skips slots that are not bound yet, so a library that binds later
  // gets the remembered pool here.
  if (b.bound() && thePool) b.setThreadManager(static_cast<void*>(thePool));
}

}  // namespace

// A suffix of "x" for Field3D gives field3dio_x.so; a null suffix leaves field3dio_.so.
std::string gridImportFileName(int which, const char* suffix) {
  std::string name = which == kField3D ? "field3dio" : "openvdbio";
  name += "_";
  name += suffix ? suffix : "";
  return name + ".so";
}

int loadGridImportLibraries(int which, const char* folders, const char* suffix, int axisConvention) {
  std::lock_guard<std::mutex> hold(theLock);
  theAxis = axisConvention;
  if (folders && *folders) {
    if (which & kField3D) bindOne(0, folders, suffix, axisConvention);
    if (which & kOpenVDB) bindOne(1, folders, suffix, axisConvention);
  }
  // Reports what is bound now, including libraries bound by earlier calls, so empty folders load
  // nothing but still return the current mask.
  return (theLibs[0].bound() ? kField3D : 0) + (theLibs[1].bound() ? kOpenVDB : 0);
}

void deferGridImportLibraries(int which, const char* folders, const char* suffix, int axisConvention) {
  std::lock_guard<std::mutex> hold(theLock);
  theAxis = axisConvention;
  // Replaces any earlier request as a whole; with null or empty folders the call simply cancels
  // it.
  theDeferred = Deferred();
  if (!folders || !*folders) return;
  theDeferred.pending = which & (kField3D | kOpenVDB);
  theDeferred.folders = folders;
  theDeferred.suffix = suffix ? suffix : "";
}

bool setGridImportThreadManager(KUtils::ThreadManager* manager) {
  std::lock_guard<std::mutex> hold(theLock);
  thePool = manager;
  bool any = false, all = true;
  for (Binding& b : theLibs) {
    if (!b.bound()) continue;
    any = true;
    if (b.setThreadManager(static_cast<void*>(manager)) != 0) all = false;
  }
  // False also when no library is bound, although the pool is still remembered for a deferred one.
  // A library that refuses does not keep the next from being offered it.
  return any && all;
}

void releaseGridImportThreadManager() {
  std::lock_guard<std::mutex> hold(theLock);
  thePool = nullptr;
  for (Binding& b : theLibs)
    if (b.bound()) b.releaseThreadManager();
}

bool isField3DAvailable() {
  std::lock_guard<std::mutex> hold(theLock);
  bindDeferred(0);
  return theLibs[0].bound();
}

bool isOpenVDBAvailable() {
  std::lock_guard<std::mutex> hold(theLock);
  bindDeferred(1);
  return theLibs[1].bound();
}

int gridImportAxisConvention() {
  std::lock_guard<std::mutex> hold(theLock);
  return theAxis;
}

// The pointer is used after the lock is released, so it must not be called once
// unloadGridImportLibraries has run.
ImportFrameFn importFrameEntry(int which) {
  std::lock_guard<std::mutex> hold(theLock);
  const int s = slotOf(which);
  if (s < 0) return nullptr;
  bindDeferred(s);
  return theLibs[s].importFrame;
}

GetAvailableChannelsFn availableChannelsEntry(int which) {
  std::lock_guard<std::mutex> hold(theLock);
  const int s = slotOf(which);
  if (s < 0) return nullptr;
  bindDeferred(s);
  return theLibs[s].availableChannels;
}

void unloadGridImportLibraries() {
  std::lock_guard<std::mutex> hold(theLock);
  // Dropped first, so that a later availability question does not load a library again after the
  // unload.
  theDeferred = Deferred();
  for (Binding& b : theLibs) {
    b.clearEntries();
    if (b.module) FreeLibrary(b.module);
    b.module = nullptr;
  }
}

}  // namespace CacheIO
