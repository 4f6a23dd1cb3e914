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

// The part after the last slash: "fx/uv.frag" gives "uv.frag", and a name without a slash comes
// back whole.
std::string displayNameOf(const std::string& path) {
  std::string p = path;
  KUtils::useSlashes(p);
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Directories and devices do not count as files, while an empty regular file does.
bool fileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
}

template <class Base, int IsTex>
std::string SkeletonTexmap<Base, IsTex>::resolvedShaderFile() {
  // The host's resolution goes first, and the bitmap manager's asset paths are asked when it
  // returns nothing. An empty result means no name was stored or neither of them found it.
  std::string raw = getShaderFile().ToUTF8();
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
void SkeletonTexmap<Base, IsTex>::loadShaderFromFile() {
  if (!pblock) return;
  const std::string path = resolvedShaderFile();
  // Asked for the asset alone: the quick shader needs no file compiled.
  if ((flags & KaloTweaks::kTweakLoadRequest) && getUseQuickShader()) return;
  // Set in advance so that a missing file takes the same failure path as a compile error. A
  // successful compile replaces it with an empty string.
  std::string error = "file not found: " + getShaderFile().ToUTF8();
  std::string display;
  if (fileExists(path)) {
    display = displayNameOf(path);
    error = compileShaderFile(path.c_str());
    lastLoadedFile = path;
    // Files opened by a scene load stay out of the recent list, so opening a scene does not push
    // out the user's own choices.
    if (!loadingScene()) KaloTweaks::getMRUList().add(path);
  }
  if (!error.empty()) {
    reportError(error);
    // The log is kept because the error was just written there; the file name and the tweak blocks
    // stay so that a corrected file can be loaded with the user's values in place.
    clear(KaloTweaks::kKeepMessageLog | KaloTweaks::kKeepShaderFile | KaloTweaks::kKeepTweakBlocks);
    return;
  }
  updateMainRollout();
  sendToRollout(0, KaloTweaks::kMsgTweakRollouts, 0, 0);
  logMessage(MSTR::FromUTF8("file '" + display + "' loaded successfully"));
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::updateMainRollout() {
  // There is no map while the rollout is not open, and then there is nothing to refresh.
  IParamMap2* map = pblock ? pblock->GetMap(0) : nullptr;
  if (!map) return;
  const std::string raw = getShaderFile().ToUTF8();
  const std::string caption = raw.empty() ? "None" : displayNameOf(raw);
  map->SetText(kShaderFile, MSTR::FromUTF8(caption).data());
  map->Enable(kShaderFile, getUseQuickShader() ? FALSE : TRUE);
}

// The template bodies live in this source file, so both instantiations are made here for the other
// sources to link against.
template std::string SkeletonTexmap<Texmap, 1>::resolvedShaderFile();
template std::string SkeletonTexmap<Mtl, 0>::resolvedShaderFile();
template void SkeletonTexmap<Texmap, 1>::loadShaderFromFile();
template void SkeletonTexmap<Mtl, 0>::loadShaderFromFile();
template void SkeletonTexmap<Texmap, 1>::updateMainRollout();
template void SkeletonTexmap<Mtl, 0>::updateMainRollout();

}  // namespace KaloGLSL
