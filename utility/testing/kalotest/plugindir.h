// The folder the build puts the plug-ins in, found when a test runs rather
// than compiled into it: a clone of the tree at another path then compiles
// the same test objects, and the compiler cache serves them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kalotest {

namespace detail {

inline bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of the running program, empty when the system does not say.
inline std::string programFolder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// KALO_PLUGIN_DIR when it is set (ctest sets it for every test); else the
// folder `plugins` beside the one the running program is in, which is where
// the build puts both (<build>/bin and <build>/plugins). Empty, with `why`
// saying what was looked at, when neither is a folder.
inline std::string findPluginDir(const char* variable, const std::string& program, std::string& why) {
  if (variable && *variable) {
    if (isFolder(variable)) return variable;
    why = "KALO_PLUGIN_DIR is " + std::string(variable) + ", which is no folder";
    return {};
  }
  const std::string beside = program.empty() ? std::string() : program + "/../plugins";
  if (!beside.empty() && isFolder(beside)) return beside;
  why = "KALO_PLUGIN_DIR is not set and there is no folder " +
        (beside.empty() ? std::string("plugins beside the program's folder") : beside);
  return {};
}

}  // namespace detail

// The plug-in folder; a program that cannot find one says what to set and
// ends (every test that loads a plug-in would fail on it anyway).
inline const std::string& pluginDir() {
  static const std::string dir = [] {
    std::string why;
    std::string found = detail::findPluginDir(std::getenv("KALO_PLUGIN_DIR"), detail::programFolder(), why);
    if (found.empty()) {
      std::fprintf(stderr,
                   "%s: set KALO_PLUGIN_DIR to the build's plug-in folder (<build>/plugins) to run this program "
                   "outside ctest\n",
                   why.c_str());
      std::exit(2);
    }
    return found;
  }();
  return dir;
}

}  // namespace kalotest
