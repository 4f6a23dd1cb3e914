#pragma once
// Turning a texture file name stored in a scene into a path that opens on
// this machine: the scene base folder (KALO_SCENE_BASE_PATH), ${NAME}
// references to environment variables, the asset search folders
// (KALO_ASSETS_PATH, ';'-separated) and, last, an outside asset resolver.
// Every path produced uses '/'; a '\' in a given path counts as a separator.
// The log may always be null.
#include "kplugin/pluginbase.h"
#include "kutils/charstring.h"
#include "kutils/progress.h"

namespace KUtils {

// Whoever holds a file's contents, told before a resolver replaces the file.
class PreTransferAssetCallback : public PluginBase {
 public:
  virtual void preTransferAsset() = 0;
};

// An outside service that can make a missing file available (for example
// by fetching it from the machine that started a distributed render).
class AssetResolver {
 public:
  virtual ~AssetResolver() = default;
  // Nonzero when the file is available; path then holds where.
  virtual int resolveAsset(CharString& path, int reserved, int checkFlag, PreTransferAssetCallback* callback) = 0;
};

// Puts folder + "/;" at the front of KALO_ASSETS_PATH unless the variable
// already holds that entry, and makes the next search read the list again.
void addAssetPath(const char* folder, ProgressCallback* log);

// On success path holds the path that opened; on failure it is exactly what
// the caller passed.
bool resolveAssetPath(CharString& path, ProgressCallback* log);

// resolveAssetPath, then the resolver (may be null), then, with
// abortIfMissing and a log, "Missing asset" and an abort request.
bool checkAssetPath(CharString& path, ProgressCallback* log, AssetResolver* resolver, int abortIfMissing,
                    int checkFlag = 0, PreTransferAssetCallback* callback = nullptr);

// The steps, offered for callers that need one of them alone.
// A relative path (not "//x", "\\x" or "C:...") is put below
// KALO_SCENE_BASE_PATH when that is set.
void applySceneBasePath(CharString& path);
// Expands ${NAME} references; false (the path keeps what is left of them)
// when the references do not come to an end, as with a variable that refers
// to itself.
bool expandAssetReferences(CharString& path);
// The accessible folders of KALO_ASSETS_PATH, each followed by ';' (empty
// when the variable is unset or empty). Built once and kept until
// addAssetPath changes the variable.
CharString getAssetSearchList(ProgressCallback* log);
// Each folder of the list with the path's file name, then (for a path
// without a drive letter) with the whole path.
bool findInAssetSearchList(const char* list, CharString& path);
// Opens the candidate for reading; on success path becomes the candidate.
bool tryOpenAsset(const char* candidate, CharString& path);

// Tests may replace the folder test: it answers whether the folder exists
// and how long the test took in milliseconds. Null restores the real one.
using AssetFolderProbe = bool (*)(const char* folder, double* milliseconds);
void setAssetFolderProbe(AssetFolderProbe probe);

}  // namespace KUtils
