#pragma once
// File resolution for asset paths: an absolute path that exists is itself;
// otherwise the file name is looked for in the scene's folder and in the
// registered search folders, in that order. Empty when not found.
#include <vector>

#include "max/core/strings.h"

namespace MaxSDK {
namespace AssetManagement {
enum AssetType { kOtherAsset = 7, kBitmapAsset = 1, kPhotometricAsset = 3 };
}  // namespace AssetManagement
}  // namespace MaxSDK

// One file an object refers to, as the asset tracker sees it: the path it
// stands at and a way to re-path it, which the object applies as if the
// user had chosen the new path.
class KMAX_API IAssetAccessor {
 public:
  virtual ~IAssetAccessor() = default;
  virtual MSTR GetAsset() const = 0;
  // Whether the object took the new path.
  virtual bool SetAsset(const MSTR& path) = 0;
  virtual MaxSDK::AssetManagement::AssetType GetAssetType() const = 0;
};

// What an object's files are reported to (EnumAuxFiles). An accessor is
// valid for the call only; a callback that keeps no accessors sees its
// path and type.
class KMAX_API AssetEnumCallback {
 public:
  virtual ~AssetEnumCallback() = default;
  virtual void RecordAsset(const MCHAR* path, int assetType) = 0;
  // With FILE_ENUM_ACCESSOR_INTERFACE in the enumeration's flags.
  virtual void RecordAccessor(IAssetAccessor& accessor) {
    const MSTR path = accessor.GetAsset();
    RecordAsset(path.data(), accessor.GetAssetType());
  }
};

class KMAX_API IFileResolutionManager {
 public:
  static IFileResolutionManager* GetInstance();
  MSTR GetFullFilePath(const MCHAR* path, MaxSDK::AssetManagement::AssetType type, bool noTranslate = false);
  void SetSceneFolder(const MSTR& folder) { sceneFolder_ = folder; }
  void AddSearchFolder(const MSTR& folder) { folders_.push_back(folder); }
  void ClearSearchFolders() { folders_.clear(); }

 private:
  MSTR sceneFolder_;
  std::vector<MSTR> folders_;
};
