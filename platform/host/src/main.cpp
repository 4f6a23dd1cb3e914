// kalohost<year>: a headless stand-in for the 3D host application.
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "max/plugapi.h"

namespace {
const char* const kPluginSuffixes[] = {".dlt", ".dlo", ".dlr", ".dlm", ".dlv", ".dlx", ".dlu"};

bool isPluginFile(const std::string& name) {
  for (const char* suffix : kPluginSuffixes) {
    const size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
  }
  return false;
}

std::string toUtf8(const WCHAR* s) {
  std::string out;
  if (!s) return out;
  for (; *s; ++s) {
    char32_t c = *s;
    if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

int listPlugins(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    std::fprintf(stderr, "kalohost: cannot open plug-in folder %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (isPluginFile(e->d_name)) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  std::printf("Plug-in folder %s: %zu module(s)\n", dir.c_str(), names.size());
  for (const auto& name : names) {
    const std::string path = dir + "/" + name;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      std::printf("  %-32s cannot load: %s\n", name.c_str(), dlerror());
      continue;
    }
    auto desc = reinterpret_cast<LibDescriptionFn>(dlsym(h, "LibDescription"));
    auto count = reinterpret_cast<LibNumberClassesFn>(dlsym(h, "LibNumberClasses"));
    auto version = reinterpret_cast<LibVersionFn>(dlsym(h, "LibVersion"));
    if (!desc || !count || !version) {
      std::printf("  %-32s not a plug-in: missing entry points\n", name.c_str());
    } else {
      const ULONG word = version();
      std::printf("  %-32s \"%s\", %d class(es), version 0x%08X%s\n", name.c_str(), toUtf8(desc()).c_str(),
                  count(), static_cast<unsigned>(word),
                  word == kaloHostVersionWord() ? "" : " (built for another host version)");
    }
    dlclose(h);
  }
  return 0;
}

void usage() {
  std::fprintf(stderr,
               "usage: kalohost%d list [FOLDER]\n"
               "       kalohost%d demo [FOLDER]\n",
               KALO_HOST_VERSION, KALO_HOST_VERSION);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  const std::string cmd = argv[1];
  const std::string dir = argc > 2 ? argv[2] : KALO_PLUGIN_DIR;
  if (cmd == "list") return listPlugins(dir);
  if (cmd == "demo") {
    std::printf("kalohost%d (host version word 0x%08X)\n", KALO_HOST_VERSION,
                static_cast<unsigned>(kaloHostVersionWord()));
    return listPlugins(dir);
  }
  usage();
  return 2;
}
