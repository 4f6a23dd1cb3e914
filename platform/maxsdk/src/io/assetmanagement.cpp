#include "max/io/assetmanagement.h"

#include <sys/stat.h>

#include <string>
#include <utility>

namespace {
bool isFile(const MSTR& p) {
  struct stat st {};
  return !p.isNull() && stat(p.ToUTF8().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path from a scene made on Windows: its '\' separate too.
MSTR withSlashes(const MCHAR* path) {
  std::u16string s(path ? path : u"");
  for (char16_t& c : s)
    if (c == u'\\') c = u'/';
  return MSTR(std::move(s));
}

// A '/'-rooted path, or one with a drive letter: no folder is put before it.
bool isRooted(const MSTR& p) { return p[0] == u'/' || (p.Length() >= 2 && p[1] == u':'); }

// The last component of a path.
MSTR baseName(const MSTR& p) {
  int cut = -1;
  for (int i = 0; i < p.Length(); ++i)
    if (p[i] == u'/') cut = i;
  return cut < 0 ? p : p.Substr(cut + 1, p.Length() - cut - 1);
}

MSTR join(const MSTR& folder, const MSTR& name) {
  if (folder.isNull()) return MSTR();
  MSTR r = folder;
  if (r[r.Length() - 1] != u'/') r += u"/";
  r += name;
  return r;
}
}  // namespace

IFileResolutionManager* IFileResolutionManager::GetInstance() {
  static auto* instance = new IFileResolutionManager();
  return instance;
}

MSTR IFileResolutionManager::GetFullFilePath(const MCHAR* path, MaxSDK::AssetManagement::AssetType, bool) {
  const MSTR p = withSlashes(path);
  if (p.isNull()) return MSTR();
  if (p[0] == u'/' && isFile(p)) return p;
  const MSTR name = isRooted(p) ? baseName(p) : p;
  // A relative path first as it stands under each folder, then its file name.
  for (const MSTR& candidate : {name, baseName(p)}) {
    if (isFile(join(sceneFolder_, candidate))) return join(sceneFolder_, candidate);
    for (const MSTR& f : folders_)
      if (isFile(join(f, candidate))) return join(f, candidate);
  }
  return MSTR();
}
