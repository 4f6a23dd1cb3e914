// File names of a scene description: of the description's own folder, as
// a scene's assets are of the folder the scene is in.
#include <cstdlib>
#include <memory>

#include "kalohost/host.h"

namespace kalohost {

std::string FolderOf(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  const std::size_t slash = p.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".") : p.substr(0, slash == 0 ? 1 : slash);
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(dir.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : dir;
}

std::string DescriptionPath(const Scene& scene, const std::string& name) {
  std::string p = name;
  for (char& c : p)
    if (c == '\\') c = '/';
  const bool rooted = !p.empty() && p[0] == '/';
  const bool drive = p.size() >= 2 && p[1] == ':';
  const bool token = p.compare(0, 2, "$(") == 0;
  const std::string& folder = scene.DescriptionFolder();
  if (p.empty() || rooted || drive || token || folder.empty()) return p;
  std::string rest = p;
  while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
  return folder == "/" ? "/" + rest : folder + "/" + rest;
}

}  // namespace kalohost
