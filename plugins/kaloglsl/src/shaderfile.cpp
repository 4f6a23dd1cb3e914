// Loading an object's shader file: the stored name resolved by the host's
// file resolution and the bitmap manager's asset paths, checked, compiled,
// and the outcome written to the message log.
#include <sys/stat.h>

#include "glslplugin.h"
#include "glsltweaks/mrulist.h"
#include "kbitmaps/assetpaths.h"
#include "krender/log.h"
#include "kutils/charstring.h"
#include "kutils/pathtext.h"
#include "max/io/assetmanagement.h"
#include "max/params/iparamm2.h"

namespace KaloGLSL {

std::string displayNameOf(const std::string& path) {
  std::string p = path;
  KUtils::useSlashes(p);
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
}

template <class Base, int IsTex>
std::string SkeletonTexmap<Base, IsTex>::resolvedShaderFile() {
  std::string raw = shaderFileText();
  KUtils::useSlashes(raw);
  if (raw.empty()) return std::string();
  const MSTR wide = MSTR::FromUTF8(raw);
  const MSTR full =
      IFileResolutionManager::GetInstance()->GetFullFilePath(wide.data(), MaxSDK::AssetManagement::kBitmapAsset);
  std::string path = full.ToUTF8();
  if (path.empty()) {
    KUtils::CharString asset(raw.c_str());
    if (KUtils::resolveAssetPath(asset, nullptr) && asset.ptr()) path = asset.ptr();
  }
  KUtils::useSlashes(path);
  return path;
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::loadShaderFileStep() {
  if (!pblock) return;
  const std::string path = resolvedShaderFile();
  if ((storeFlags & kEnumeratingAssets) && useQuickShader()) return;
  std::string error = "file not found: " + shaderFileText();
  bool ok = false;
  std::string display;
  if (fileExists(path)) {
    display = displayNameOf(path);
    const KUtils::GlslResult r = loadShaderFile(path.c_str());
    ok = !r.fail();
    if (!ok) error = "Could not load " + path + " (" + r.what() + ")";
    lastLoadedFile = path;
    if (!(storeFlags & kLoadingScene)) KaloTweaks::getMRUList().add(path);
  }
  if (!ok) {
    if (error.size() > 4999) error.resize(4999);
    setMessageLog(error);
    log("%s", error.c_str());
    clearStore(kKeepLog | kKeepShaderFile | kKeepTweakBlocks);
    return;
  }
  if (IParamMap2* map = pblock->GetMap(0)) {
    map->SetText(kShaderFile, MSTR::FromUTF8(displayNameOf(shaderFileText())).data());
    map->Enable(kShaderFile, useQuickShader() ? FALSE : TRUE);
  }
  setMessageLog("file '" + display + "' loaded successfully");
}

template std::string SkeletonTexmap<Texmap, 1>::resolvedShaderFile();
template std::string SkeletonTexmap<Mtl, 0>::resolvedShaderFile();
template void SkeletonTexmap<Texmap, 1>::loadShaderFileStep();
template void SkeletonTexmap<Mtl, 0>::loadShaderFileStep();

}  // namespace KaloGLSL
