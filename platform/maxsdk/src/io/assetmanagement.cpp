#include "max/io/assetmanagement.h"

#include <sys/stat.h>

namespace {
bool isFile(const MSTR& p) {
  struct stat st {};
  return !p.isNull() && stat(p.ToUTF8().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last component of a path written with either separator.
MSTR baseName(const MSTR& p) {
  int cut = -1;
  for (int i = 0; i < p.Length(); ++i)
    if (p[i] == u'/' || p[i] == u'\\') cut = i;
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
  const MSTR p(path ? path : u"");
  if (p.isNull()) return MSTR();
  if (p[0] == u'/' && isFile(p)) return p;
  const MSTR name = p[0] == u'/' ? baseName(p) : p;
  // A relative path first as it stands under each folder, then its file name.
  for (const MSTR& candidate : {name, baseName(p)}) {
    if (isFile(join(sceneFolder_, candidate))) return join(sceneFolder_, candidate);
    for (const MSTR& f : folders_)
      if (isFile(join(f, candidate))) return join(f, candidate);
  }
  return MSTR();
}
