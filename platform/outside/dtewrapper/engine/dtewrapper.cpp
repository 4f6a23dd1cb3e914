// The engine library's calls, exported by name. A handle holds one loaded
// shader, read once by dteLoad and only read afterwards: every render
// thread evaluates it at once without a lock.
#include <dirent.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dte/dtsfile.h"
#include "kutils/outsidefile.h"

#define DTE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The record behind a handle. The accessors read shader only while loaded is true, since a failed
// load can leave an earlier shader or an empty one in it.
struct Engine {
  Dte::Shader shader;
  bool loaded = false;
  std::string error = "no shader loaded";
};

// Process-wide: the component folders added and whether they were built.
std::mutex componentsLock;
// Guarded by componentsLock, like both flags below. Paths are compared as text, so "libs" and
// "libs/" count as two folders.
std::vector<std::string> componentFolders;
bool initialized = false;
bool rebuilt = false;

bool isFolder(const char* path) {
  struct stat st {};
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A component library is a file "*.dtc" that begins with the line "DTC1".
void checkComponents(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) throw std::runtime_error("component folder \"" + folder + "\" cannot be read");
  std::string bad;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dtc") != 0) continue;
    const std::string path = folder + "/" + name;
    // A FIFO among them would hold the engine's start for ever.
    std::string why;
    std::FILE* f = KUtils::openOutsideFile(path.c_str(), KUtils::kAnyFileSize, why);
    char head[5] = {};
    const std::size_t n = f ? std::fread(head, 1, 4, f) : 0;
    if (f) std::fclose(f);
    if (n != 4 || std::string(head, 4) != "DTC1") bad = path;
  }
  ::closedir(d);
  // Thrown only after the directory is closed. With several damaged files the message names the
  // one readdir gave last.
  if (!bad.empty()) throw std::runtime_error("damaged component library \"" + bad + "\"");
}

Engine* engineOf(void* h) { return static_cast<Engine*>(h); }

}  // namespace

DTE_EXPORT int dteInitialize() {
  std::lock_guard<std::mutex> lock(componentsLock);
  initialized = true;
  return 1;
}

DTE_EXPORT int dteComponentLibsAdd(const char* folder) {
  std::lock_guard<std::mutex> lock(componentsLock);
  if (!initialized || !isFolder(folder)) return 0;
  for (const std::string& f : componentFolders)
    if (f == folder) return 1;
  componentFolders.push_back(folder);
  // A new folder withdraws the earlier rebuild, so dteCreate returns null until
  // dteComponentLibsRebuild runs again. A folder already listed returns above and leaves the flag
  // alone.
  rebuilt = false;
  return 1;
}

// Throws on a damaged component library, as the engine does.
DTE_EXPORT void dteComponentLibsRebuild() {
  std::lock_guard<std::mutex> lock(componentsLock);
  // Cleared first so that a throw from checkComponents leaves dteCreate refusing; the guard
  // releases the lock on that way out.
  rebuilt = false;
  // A folder removed since it was added is forgotten.
  std::vector<std::string> kept;
  for (const std::string& f : componentFolders)
    if (isFolder(f.c_str())) kept.push_back(f);
  componentFolders.swap(kept);
  for (const std::string& f : componentFolders) checkComponents(f);
  rebuilt = initialized;
}

DTE_EXPORT std::int32_t dteComponentFolderCount() {
  std::lock_guard<std::mutex> lock(componentsLock);
  return std::int32_t(componentFolders.size());
}

// The caller owns the returned engine and frees it with dteDestroy. Null comes back until a
// rebuild has succeeded after dteInitialize, and for a thread count of zero or less.
DTE_EXPORT void* dteCreate(std::int32_t threads, std::int32_t) {
  {
    std::lock_guard<std::mutex> lock(componentsLock);
    if (!initialized || !rebuilt || threads <= 0) return nullptr;
  }
  return new Engine();
}

// Rewrites the engine without a lock, so it must have finished before any thread evaluates with
// the same handle. It returns nothing: dteLastError tells whether the load failed.
DTE_EXPORT void dteLoad(void* h, const char* path) {
  Engine* e = engineOf(h);
  if (!e) return;
  e->loaded = false;
  if (!path) {
    e->error = "no shader file named";
    return;
  }
  std::string error;
  e->loaded = Dte::loadShaderFile(path, e->shader, error);
  e->error = e->loaded ? std::string() : error;
}

// The pointer reaches into the engine's own string: copy the text before the next dteLoad or
// dteDestroy on this handle.
DTE_EXPORT const char* dteLastError(void* h) {
  Engine* e = engineOf(h);
  return e ? e->error.c_str() : "no engine";
}

DTE_EXPORT std::int32_t dteType(void* h) {
  Engine* e = engineOf(h);
  return e && e->loaded ? e->shader.type : Dte::kTypeNone;
}

DTE_EXPORT std::int32_t dteScaleUnit(void* h) {
  Engine* e = engineOf(h);
  return e && e->loaded ? e->shader.unit : Dte::kInches;
}

DTE_EXPORT float dteScale(void* h) {
  Engine* e = engineOf(h);
  return e && e->loaded ? e->shader.scale : 1.0f;
}

// The tag is the tweak's index in the shader's list, the number evaluate compares with each
// TweakValue's tag.
DTE_EXPORT std::int32_t dteTweak_AccessTag(void* h, const char* name) {
  Engine* e = engineOf(h);
  return e && e->loaded && name ? e->shader.findTweak(name) : -1;
}

DTE_EXPORT std::int32_t dteTweak_Type(void* h, const char* name) {
  Engine* e = engineOf(h);
  if (!e || !e->loaded || !name) return Dte::kTweakUnknown;
  const int i = e->shader.findTweak(name);
  return i < 0 ? Dte::kTweakUnknown : e->shader.tweaks[std::size_t(i)].type;
}

DTE_EXPORT void dteEvaluate(float* out, void* h, const Dte::Input* in, const Dte::TweakValue* tweaks,
                            std::int32_t count) {
  Engine* e = engineOf(h);
  if (!out || !e || !in) return;
  // Without a shader the caller still gets defined numbers: three zeros for channel 0, one for
  // channel 3, none for a channel outside 0 to 22.
  if (!e->loaded) {
    const int n = Dte::channelSize(in->channel);
    for (int i = 0; i < n; i++) out[i] = 0.0f;
    return;
  }
  Dte::evaluate(e->shader, *in, tweaks, count, out);
}

// Deleting null does nothing, so a null from dteCreate may be passed here.
DTE_EXPORT void dteDestroy(void* h) { delete engineOf(h); }
