// Resolution of texture paths named in scenes.
#include "kbitmaps/assetpaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kutils/pathtext.h"
#include "kutils/replace.h"

namespace KUtils {

namespace {

std::string slashes(std::string s) {
  useSlashes(s);
  return s;
}

// folder, one '/', rest: no doubled separator wherever the pieces already
// carry one.
std::string joinOnce(const std::string& folder, const char* rest) {
  // Trimming stops at one character so that the root folder "/" survives. "/tex//" and "/a.png"
  // give "/tex/a.png".
  std::string f = folder;
  while (f.size() > 1 && isPathSeparator(f.back())) f.pop_back();
  while (*rest && isPathSeparator(*rest)) rest++;
  // An empty folder yields the rest without its leading separators, that is, a relative path.
  if (f.empty()) return slashes(rest);
  if (!isPathSeparator(f.back())) f += '/';
  return slashes(f + rest);
}

// The time is reported along with the answer because a stat on an unreachable network folder can
// block for seconds.
bool defaultProbe(const char* folder, double* milliseconds) {
  const auto t0 = std::chrono::steady_clock::now();
  struct stat st;
  const bool exists = stat(slashes(folder).c_str(), &st) == 0;
  *milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return exists;
}

// The accessible-folder list. A search holds its own reference, so
// discarding the list never frees one that is being read.
struct SearchListState {
  std::mutex lock;
  std::shared_ptr<const std::string> list;
  AssetFolderProbe probe = nullptr;
};
// An object of the module, not a block nothing frees: a plug-in that compiles
// this in is unloaded before the process ends, and its list goes with it.
SearchListState& searchState() {
  static SearchListState state;
  return state;
}

// Empty entries are dropped, so "a;;b;" gives just a and b.
std::vector<std::string> splitEntries(const char* value) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = value; *p; p++) {
    if (*p == ';') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string trimmedEntry(std::string e) {
  while (e.size() > 1 && isPathSeparator(e.back())) e.pop_back();
  return slashes(e);
}

// Builds the list on first use and then hands out the cached one. The lock is held while folders
// are probed, so a second search waits for the result instead of probing again. A change to the
// variable is seen only after the list has been reset.
std::shared_ptr<const std::string> searchList(ProgressCallback* log) {
  SearchListState& s = searchState();
  std::lock_guard<std::mutex> l(s.lock);
  if (s.list) return s.list;
  std::string list;
  if (const char* value = std::getenv("KALO_ASSETS_PATH")) {
    const AssetFolderProbe probe = s.probe ? s.probe : defaultProbe;
    for (const std::string& entry : splitEntries(value)) {
      double ms = 0.0;
      const bool exists = probe(entry.c_str(), &ms);
      if (ms > 1000.0 && log) {
        log->message(0, levelWarning,
                     "Time for checking KALO_ASSETS_PATH path \"%s\" : %.2f seconds! Path was %saccessible.\n",
                     entry.c_str(), static_cast<double>(static_cast<float>(ms) / 1000.0f), exists ? "" : "not ");
        log->message(0, levelWarning,
                     "Removing \"%s\" from the KALO_ASSETS_PATH environment variable will speed up rendering!\n",
                     entry.c_str());
      }
      // Every kept entry ends in ';', so the list is empty exactly when no folder was accessible.
      if (exists) list += entry + ";";
    }
  }
  // An empty result is cached too: the pointer is then non-null, and the variable is not read
  // again.
  s.list = std::make_shared<const std::string>(std::move(list));
  return s.list;
}

}  // namespace

void setAssetFolderProbe(AssetFolderProbe probe) {
  SearchListState& s = searchState();
  std::lock_guard<std::mutex> l(s.lock);
  s.probe = probe;
  // The cached list was built with the previous probe, so it must be built again.
  s.list.reset();
}

void addAssetPath(const char* folder, ProgressCallback* log) {
  if (!folder || !*folder) return;
  std::string entry = folder;
  if (!isPathSeparator(entry.back())) entry += '/';
  const char* old = std::getenv("KALO_ASSETS_PATH");
  std::string value;
  if (old) {
    // Whole entries are compared: "b/" is not already listed by "ab/".
    for (const std::string& e : splitEntries(old))
      if (trimmedEntry(e) == trimmedEntry(entry)) return;
    // The new folder goes in front and is therefore searched before the older ones.
    value = entry + ";" + old;
  } else {
    value = entry + ";";
  }
  // The sizeof counts the name, the '=' and the final zero, 18 in all, so a value of up to 32749
  // characters is accepted. A longer one leaves the variable unchanged.
  if (value.size() > 32767 - sizeof("KALO_ASSETS_PATH=")) return;
  setenv("KALO_ASSETS_PATH", value.c_str(), 1);
  {
    // The list is dropped after the variable is set. In the other order, a search in between could
    // cache the old value again.
    SearchListState& s = searchState();
    std::lock_guard<std::mutex> l(s.lock);
    s.list.reset();
  }
  if (log) log->message(0, levelInfo, "Setting assets search paths to \"%s\"", value.c_str());
}

void applySceneBasePath(CharString& path) {
  const char* p = path.ptr();
  if (!p || !*p) return;
  const int n = path.length();
  // Paths such as "//server/a.png" and "c:/a.png" stay as they are. A single leading '/' does not
  // exempt a path: with base "/show", "/tex/a.png" becomes "/show/tex/a.png".
  if (n >= 2 && ((isPathSeparator(p[0]) && isPathSeparator(p[1])) || p[1] == ':')) return;
  const char* base = std::getenv("KALO_SCENE_BASE_PATH");
  if (!base) return;
  const std::string joined = joinOnce(base, p);
  path.set(joined.c_str());
}

bool expandAssetReferences(CharString& path) { return expandEnvironment(path); }

bool tryOpenAsset(const char* candidate, CharString& path) {
  if (!candidate) return false;
  // The candidate may point into path's own text, so it is copied before path can be set.
  const std::string name = slashes(candidate);
  // A FIFO or a device must not stall the render: only regular files count,
  // and the open never waits for a writer.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) return false;
  // The path is written only on success; callers that try several candidates rely on it staying
  // unchanged until then.
  if (!path.ptr() || name != path.ptr()) path.set(name.c_str());
  return true;
}

CharString getAssetSearchList(ProgressCallback* log) { return CharString(searchList(log)->c_str()); }

bool findInAssetSearchList(const char* list, CharString& path) {
  const char* p = path.ptr();
  if (!list || !p || !*p) return false;
  // The pointers into path stay valid through the loop, because path changes only when a candidate
  // opens and the search returns at once.
  const std::string whole = p;
  const char* fileName = p;
  for (const char* q = p; *q; q++)
    if (isPathSeparator(*q)) fileName = q + 1;
  const bool drive = whole.size() >= 2 && whole[1] == ':';
  for (const std::string& folder : splitEntries(list)) {
    // Within each folder the bare file name is tried before the whole path: "tex/a.png" in "/lib"
    // tries "/lib/a.png", then "/lib/tex/a.png". An earlier folder wins over a later one. A drive
    // path is tried by file name only.
    if (tryOpenAsset(joinOnce(folder, fileName).c_str(), path)) return true;
    if (!drive && fileName != p && tryOpenAsset(joinOnce(folder, whole.c_str()).c_str(), path)) return true;
  }
  return false;
}

// Tries the path under the scene base folder, then as given if it had one leading '/', then the
// search list. On failure path gets its original text back, whatever the steps made of it.
bool resolveAssetPath(CharString& path, ProgressCallback* log) {
  const CharString original(path);
  if (path.ptr() && *path.ptr()) {
    // This must be read before the base folder is applied, which replaces the start of the path.
    const bool leadingSlash = isPathSeparator(path.ptr()[0]) && !(path.length() >= 2 && isPathSeparator(path.ptr()[1]));
    applySceneBasePath(path);
    if (!expandAssetReferences(path)) {
      if (log)
        log->message(0, levelWarning, "Asset path \"%s\" refers to environment variables that never come to an end",
                     original.ptr());
      path = original;
      return false;
    }
    if (tryOpenAsset(path.ptr(), path)) return true;
    // On this system a path with one leading '/' may be absolute: after the
    // scene base folder it is tried as it stands.
    if (leadingSlash && path.ptr() && original.ptr() && std::strcmp(path.ptr(), original.ptr()) != 0) {
      CharString asGiven(original);
      if (expandAssetReferences(asGiven) && tryOpenAsset(asGiven.ptr(), path)) return true;
    }
    // Keeping this reference keeps the text alive during the search, even if another thread resets
    // the list.
    const std::shared_ptr<const std::string> list = searchList(log);
    if (!list->empty() && findInAssetSearchList(list->c_str(), path)) return true;
  }
  path = original;
  return false;
}

bool checkAssetPath(CharString& path, ProgressCallback* log, AssetResolver* resolver, int abortIfMissing, int checkFlag,
                    PreTransferAssetCallback* callback) {
  if (resolveAssetPath(path, log)) return true;
  // The resolver receives the path as the caller gave it, since the failed search restored it.
  if (resolver && resolver->resolveAsset(path, 0, checkFlag, callback)) return true;
  // The abort is signalled through the log, so without one a missing file only answers false.
  if (abortIfMissing && log) {
    log->message(0, levelError, "Missing asset \"%s\"; aborting render", path.ptr() ? path.ptr() : "");
    log->setAbort(1);
  }
  return false;
}

}  // namespace KUtils
