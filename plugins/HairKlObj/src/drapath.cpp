/*
 * Makes a folder for this process and names the hair data file in it. draFilePath does this on its
 * first call, keeps the result, even an empty one, and has file and folder removed when the
 * process ends.
 */
#include "drapath.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "max/core/interface.h"

namespace HairKl {

namespace {

// Every missing level of `folder` (failures show in the next step).
void makeFolders(const std::string& folder) {
  // Starts at 1 to skip a leading '/': "/a/b" makes "/a", then "/a/b". Levels that exist just make
  // mkdir fail, which is ignored.
  for (std::size_t at = 1; at <= folder.size(); at++)
    if (at == folder.size() || folder[at] == '/') mkdir(folder.substr(0, at).c_str(), 0755);
}

// Removes the file and the folder made for this process when it ends.
struct MadeFolder {
  std::string folder, file;
  ~MadeFolder() {
    // The file goes first, because rmdir removes only an empty folder.
    if (!file.empty()) std::remove(file.c_str());
    if (!folder.empty()) rmdir(folder.c_str());
  }
};

}  // namespace

std::string makeDraFilePath(const std::string& given) {
  std::string base = given;
  for (char& c : base)
    if (c == '\\') c = '/';
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  makeFolders(base);
  std::string pattern = base + "/kalohair-" + std::to_string(getpid()) + "-XXXXXX";
  // Replaces the X characters in place and creates the folder with access for its owner only.
  if (!mkdtemp(pattern.data())) return std::string();
  return pattern + "/kalohair.dra";
}

const std::string& draFilePath() {
  static MadeFolder made;
  static const std::string path = [] {
    Interface* ip = GetCOREInterface();
    const MCHAR* dir = ip ? ip->GetDir(29) : nullptr;
    std::string p = makeDraFilePath(dir ? ToUTF8(dir) : std::string());
    if (!p.empty()) {
      made.file = p;
      made.folder = p.substr(0, p.size() - std::strlen("/kalohair.dra"));
    }
    return p;
  }();
  return path;
}

}  // namespace HairKl
