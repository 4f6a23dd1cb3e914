#include "hairprimsbinding.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <unistd.h>

#include "kutils/debugoutput.h"
#include "max/core/strings.h"
#include "win32/module.h"

namespace HairKl {

namespace {

// Process-wide and unlocked: binding and unbinding happen in the host's
// render notifications and the calls outside the renderer's parallel part.
struct Binding {
  bool bound = false;
  bool failed = false;
  HMODULE module = nullptr;
  FARPROC fn[HairPrims::kNameCount] = {};
  std::string path;  // "" = the default
} state;

template <class F>
F bound(int i) {
  return reinterpret_cast<F>(state.fn[i]);
}

// Binds on demand; false when the library cannot be (now or before).
bool ready() {
  if (state.bound) return true;
  if (state.failed) return false;
  return bindHairPrims();
}

std::string folderOf(const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// The absolute name of the file mapped at `address`, from the process's
// map ("" when it is not found).
std::string mappedFileOf(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &lo, &hi) != 2 || at < lo || at >= hi) continue;
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) return std::string();
    std::string file = line.substr(slash);
    // A file replaced since it was mapped is no name to load from.
    if (file.size() > 10 && file.compare(file.size() - 10, 10, " (deleted)") == 0) return std::string();
    return file;
  }
  return std::string();
}

}  // namespace

// The file of the module this code lies in: as the system loader knows it
// when the host loaded it, else as the dynamic linker does (the main
// program, for code linked into it, by its absolute name).
std::string thisModuleFile() {
  WCHAR buffer[4096];
  const DWORD n = GetModuleFileNameW(win32::ThisModule(), buffer, DWORD(sizeof(buffer) / sizeof(buffer[0])));
  if (n > 0 && n < sizeof(buffer) / sizeof(buffer[0])) {
    std::string name = MSTR(std::u16string(buffer, n).c_str()).ToUTF8();
    for (char& c : name)
      if (c == '\\') c = '/';
    if (!name.empty() && name[0] == '/') return name;
  }
  static const char marker = 0;
  // A module loaded by a relative name: the file the system mapped, by the
  // absolute name the kernel keeps (the folder it was found in, whatever
  // the current folder is now).
  const std::string mapped = mappedFileOf(&marker);
  if (!mapped.empty()) return mapped;
  Dl_info info{};
  if (dladdr(&marker, &info) && info.dli_fname && info.dli_fname[0] == '/') return info.dli_fname;
  char exe[4096];
  const ssize_t m = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  return m > 0 ? std::string(exe, std::size_t(m)) : std::string();
}

std::string defaultHairPrimsPath() {
  std::string file = thisModuleFile();
  for (char& c : file)
    if (c == '\\') c = '/';
  const std::string folder = folderOf(file);
  if (folder.empty() || folder[0] != '/') return std::string();
  return folder + "/HairKlPrims" + std::to_string(buildHostYear()) + ".so";
}

void setHairPrimsPath(const std::string& path) { state.path = path; }
std::string hairPrimsPath() { return state.path.empty() ? defaultHairPrimsPath() : state.path; }

bool bindHairPrims() {
  if (state.bound) return true;
  if (state.failed) return false;
  std::string path = hairPrimsPath();
  for (char& c : path)
    if (c == '\\') c = '/';
  // A bare or relative name would be searched for: refused.
  HMODULE module = (!path.empty() && path[0] == '/') ? LoadLibraryA(path.c_str()) : nullptr;
  if (module) KUtils::debugPrintf("%s\n", path.c_str());
  bool all = module != nullptr;
  for (int i = 0; all && i < HairPrims::kNameCount; i++) {
    state.fn[i] = GetProcAddress(module, HairPrims::kNames[i]);
    all = state.fn[i] != nullptr;
  }
  if (!all) {
    // Nothing of a library that cannot be used is kept.
    if (module) FreeLibrary(module);
    std::memset(state.fn, 0, sizeof(state.fn));
    state.failed = true;
    return false;
  }
  state.module = module;
  state.bound = true;
  KUtils::debugPrintf("HairKlPrims.dll - OK\n");
  return true;
}

void unbindHairPrims() {
  if (!state.bound) return;
  state.bound = false;
  state.failed = false;
  FreeLibrary(state.module);
  state.module = nullptr;
  std::memset(state.fn, 0, sizeof(state.fn));
}

bool hairPrimsBound() { return state.bound; }
bool hairPrimsFailed() { return state.failed; }
void* hairPrimsModule() { return state.module; }
void forgetHairPrimsFailure() { state.failed = false; }

std::intptr_t createHairVoxelPrimitive(std::intptr_t a) {
  return ready() ? bound<HairPrims::CreateVoxelPrimitiveFn>(0)(a) : 0;
}
std::intptr_t createHairVoxelPrimitives(std::intptr_t a, std::intptr_t b, std::intptr_t c) {
  return ready() ? bound<HairPrims::CreateVoxelPrimitivesFn>(1)(a, b, c) : 0;
}
std::intptr_t createHairStaticRenderInstance(std::intptr_t a) {
  return ready() ? bound<HairPrims::CreateStaticRenderInstanceFn>(2)(a) : 0;
}
std::intptr_t importDRA(std::intptr_t a) { return ready() ? bound<HairPrims::ImportDRAFn>(3)(a) : 0; }
void setDRA(const WCHAR* path) {
  if (ready()) bound<HairPrims::SetDRAFn>(4)(path);
}
KUtils::KRenderInstance* createHairStaticRenderInstanceByID(int hairIndex, const HairInstanceParams* params,
                                                            int materialOverride) {
  return ready() ? bound<HairPrims::CreateInstanceByIDFn>(5)(hairIndex, params, materialOverride) : nullptr;
}
KUtils::KRenderInstance* createHairMovingRenderInstanceByID(int hairIndex, const HairInstanceParams* params,
                                                            int materialOverride) {
  return ready() ? bound<HairPrims::CreateInstanceByIDFn>(6)(hairIndex, params, materialOverride) : nullptr;
}
void releaseDRA() {
  if (ready()) bound<HairPrims::ReleaseDRAFn>(7)();
}

}  // namespace HairKl
