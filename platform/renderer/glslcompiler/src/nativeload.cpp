/*
 * Finds the generator library at run time and returns its factory function, or null with a reason.
 * The search runs once per process and its outcome, success or failure, is kept in statics for
 * later callers.
 */
#include <dlfcn.h>

#include <mutex>

#include "nativebackend.h"

namespace KUtils::glslc {

namespace {

std::string folderOfThisObject() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&loadNativeBackend), &info) || !info.dli_fname) return std::string();
  const std::string file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  // For "/a/lib/x.so" this gives "/a/lib"; without a slash the folder is empty and the search
  // falls to the bare name.
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace

MakeNativeBackend loadNativeBackend(std::string& why) {
  static std::once_flag once;
  static MakeNativeBackend make = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    const std::string folder = folderOfThisObject();
    std::vector<std::string> candidates;
    if (!folder.empty()) {
      candidates.push_back(folder + "/" + kNativeBackendFile);
      candidates.push_back(folder + "/../lib/" + kNativeBackendFile);
    }
    candidates.push_back(kNativeBackendFile);
    std::string reasons;
    for (const std::string& c : candidates) {
      // RTLD_NOW makes unresolved functions fail here, where the next candidate can still be
      // tried, not at a later call.
      void* handle = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* e = ::dlerror();
        // The first load error is kept; those of later candidates do not replace it.
        if (reasons.empty() && e) reasons = e;
        continue;
      }
      make = reinterpret_cast<MakeNativeBackend>(::dlsym(handle, kNativeBackendEntry));
      if (make) return;
      reasons = c + " has no entry " + kNativeBackendEntry;
    }
    failure =
        std::string("native code: the code generator ") + kNativeBackendFile + " cannot be loaded (" + reasons + ")";
  });
  if (!make) why = failure;
  return make;
}

}  // namespace KUtils::glslc
