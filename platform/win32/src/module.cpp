/*
 * Maps Windows module calls onto the system's dynamic loader. Loaded libraries and registered
 * virtual modules share one list, searched by base address or by file name; the main program is
 * not in it and is handled apart. Loading checks a file named by a path before the loader sees it,
 * and leaves the reason for a failure in a per-thread text.
 */
#include "win32/module.h"

#include "win32/libraryfile.h"
#include "win32/text.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {
// A loaded library has dl, path and a reference count; a virtual module has only a name, its
// aliases and a made-up base.
struct Module {
  std::string name;  // file name, lower case
  std::string path;
  void* dl = nullptr;
  HMODULE base = nullptr;
  bool isVirtual = false;
  int refs = 0;
  std::map<std::string, FARPROC> aliases;
  // Its address serves as the base of a virtual module, which makes it unique as long as the
  // record lives.
  char virtualAnchor = 0;
};

std::vector<Module*>& modules() {
  static auto* m = new std::vector<Module*>();
  return *m;
}

// Changes ASCII letters only, so the bytes of other UTF-8 characters pass through intact.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string stem(const std::string& s) {
  const size_t dot = s.rfind('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

// Accepts both kinds of slash: C:\App\Foo.DLL becomes foo.dll.
std::string fileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return lower(slash == std::string::npos ? path : path.substr(slash + 1));
}

thread_local std::string lastLoadError;

Module* byBase(HMODULE h) {
  for (Module* m : modules())
    if (m->base == h) return m;
  return nullptr;
}

HMODULE baseOf(void* dl) {
  link_map* lm = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return nullptr;
  return reinterpret_cast<HMODULE>(lm->l_addr);
}
}  // namespace

HMODULE LoadLibraryA(LPCSTR path) {
  lastLoadError.clear();
  if (!path) return nullptr;
  const std::string p(path);
  // The same path text again adds a reference and returns the same base; another spelling of it
  // makes a record of its own.
  for (Module* m : modules())
    if (!m->isVirtual && m->path == p) {
      ++m->refs;
      return m->base;
    }
  // A bare name is searched for by the system loader in its own folders; a
  // path names a file that may be anything.
  if (p.find('/') != std::string::npos) {
    std::string bad;
    // A non-zero result is an errno value, with the reason in bad.
    if (const int number = win32::CheckLibraryFile(path, bad)) {
      lastLoadError = p + ": " + bad;
      SetLastError(number == ENOENT ? 126 : 193);  // module not found, or not a valid image
      return nullptr;
    }
  }
  // RTLD_NOW makes unresolved symbols fail here rather than at a first call later.
  void* dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* why = dlerror();
    lastLoadError = why ? why : "unknown failure";
    SetLastError(126);  // the module could not be found or loaded
    return nullptr;
  }
  auto* m = new Module();
  m->name = fileName(p);
  m->path = p;
  m->dl = dl;
  m->base = baseOf(dl);
  m->refs = 1;
  modules().push_back(m);
  return m->base;
}

HMODULE LoadLibraryW(LPCWSTR path) { return path ? LoadLibraryA(Utf16ToUtf8(path).c_str()) : nullptr; }

BOOL FreeLibrary(HMODULE h) {
  Module* m = byBase(h);
  if (!m || m->isVirtual) return FALSE;
  // The library stays until each successful load has been matched by a free.
  if (--m->refs > 0) return TRUE;
  dlclose(m->dl);
  auto& list = modules();
  list.erase(std::remove(list.begin(), list.end(), m), list.end());
  delete m;
  return TRUE;
}

FARPROC GetProcAddress(HMODULE h, LPCSTR name) {
  if (!name) return nullptr;
  Module* m = byBase(h);
  if (m) {
    // Aliases come first, so they can add to or replace what a library exports; a virtual module
    // has nothing else.
    auto it = m->aliases.find(name);
    if (it != m->aliases.end()) return it->second;
    if (m->isVirtual) return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(m->dl, name));
  }
  if (h == GetModuleHandleW(nullptr)) {
    // A null name opens the program itself, and the search also covers the libraries loaded with
    // it. Closing drops just this reference, so the address found stays good.
    void* self = dlopen(nullptr, RTLD_NOW);
    FARPROC p = reinterpret_cast<FARPROC>(dlsym(self, name));
    dlclose(self);
    return p;
  }
  SetLastError(127);
  return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) {
    void* self = dlopen(nullptr, RTLD_NOW);
    HMODULE b = baseOf(self);
    dlclose(self);
    // A non-position-independent program loads at its link address; give it
    // a non-null handle all the same.
    return b ? b : reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));
  }
  // An exact name wins over a match without extension, hence two passes: foo.dll finds a loaded
  // foo.so only when no module is called foo.dll. No reference is added.
  const std::string want = fileName(Utf16ToUtf8(name));
  for (Module* m : modules())
    if (m->name == want) return m->base;
  for (Module* m : modules())
    if (stem(m->name) == stem(want)) return m->base;
  return nullptr;
}

namespace {
std::mutex& mainPathLock() {
  static std::mutex m;
  return m;
}
std::string& mainPath() {
  static std::string p;
  return p;
}
std::string mainProgramPath() {
  {
    std::lock_guard<std::mutex> lock(mainPathLock());
    // A path set by SetMainProgramPath takes precedence; setting an empty one brings back the
    // lookup below.
    if (!mainPath().empty()) return mainPath();
  }
  char buf[4096];
  // readlink writes no terminator, so the string is built from the length it returns.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}
}  // namespace

DWORD GetModuleFileNameW(HMODULE h, LPWSTR buf, DWORD size) {
  if (!buf || size == 0) return 0;
  Module* m = h ? byBase(h) : nullptr;
  if (h && !m) return 0;
  // The path is UTF-8 on disk; the caller gets UTF-16.
  const std::u16string p = Utf8ToUtf16(!m ? mainProgramPath() : m->isVirtual ? m->name : m->path);
  if (p.empty()) return 0;
  DWORD n = 0;
  // One unit is kept for the terminator: a path of 5 units in a buffer of 4 is cut to 3, and 3 is
  // returned.
  for (; n + 1 < size && n < p.size(); ++n) buf[n] = p[n];
  buf[n] = 0;
  return n;
}

namespace win32 {
void SetMainProgramPath(const std::string& pathUtf8) {
  std::lock_guard<std::mutex> lock(mainPathLock());
  mainPath() = pathUtf8;
}

HMODULE ModuleOfAddress(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info)) return nullptr;
  return reinterpret_cast<HMODULE>(info.dli_fbase);
}

// The caller ends its life with UnregisterVirtualModule; FreeLibrary refuses it.
HMODULE RegisterVirtualModule(const char* name) {
  auto* m = new Module();
  m->name = fileName(name ? name : "");
  m->isVirtual = true;
  m->base = reinterpret_cast<HMODULE>(&m->virtualAnchor);
  modules().push_back(m);
  return m->base;
}

void UnregisterVirtualModule(HMODULE h) {
  Module* m = byBase(h);
  if (!m || !m->isVirtual) return;
  auto& list = modules();
  list.erase(std::remove(list.begin(), list.end(), m), list.end());
  delete m;
}

// A repeated alias replaces the earlier one, and an unknown handle is ignored.
void AddProcAlias(HMODULE h, const char* alias, FARPROC proc) {
  if (Module* m = byBase(h)) m->aliases[alias] = proc;
}

std::string LastLoadErrorText() { return lastLoadError; }
}  // namespace win32
