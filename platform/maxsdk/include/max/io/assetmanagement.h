#pragma once
// File resolution for asset paths: an absolute path that exists is itself;
// otherwise the file name is looked for in the scene's folder and in the
// registered search folders, in that order. Empty when not found.
#include <vector>

#include "max/core/strings.h"

namespace MaxSDK {
namespace AssetManagement {
enum AssetType { kOtherAsset = 7, kBitmapAsset = 1, kPhotometricAsset = 3 };

// A file an object uses. The null asset (no file) has the all-zero id.
class AssetUser {
 public:
  AssetUser() = default;
  AssetUser(const MSTR& file, AssetType type) : file_(file), type_(type) {}
  const MSTR& GetFileName() const { return file_; }
  AssetType GetType() const { return type_; }
  bool IsNull() const { return file_.isNull(); }

 private:
  MSTR file_;
  AssetType type_ = kOtherAsset;
};

// How the host's asset tracking reads and re-paths one file parameter.
class IAssetAccessor {
 public:
  virtual ~IAssetAccessor() = default;
  virtual AssetUser GetAsset() const = 0;
  virtual bool SetAsset(const AssetUser& asset) = 0;
  virtual bool IsInputAsset() const { return true; }
  virtual AssetType GetAssetType() const = 0;
  // What the file is, as the asset tracker lists it; empty by default.
  virtual const MCHAR* GetAssetDesc() const { return u""; }
};
}  // namespace AssetManagement
}  // namespace MaxSDK

// What an object's files are reported to (EnumAuxFiles). An accessor is
// valid for the call only; a callback that keeps no accessors sees its
// path and type.
class KMAX_API AssetEnumCallback {
 public:
  virtual ~AssetEnumCallback() = default;
  virtual void RecordAsset(const MCHAR* path, int assetType) = 0;
  // With FILE_ENUM_ACCESSOR_INTERFACE (0x4000) in the enumeration's flags:
  // an accessor through which the host may re-path the file.
  virtual void RecordAsset(MaxSDK::AssetManagement::IAssetAccessor& accessor) {
    const MSTR path = accessor.GetAsset().GetFileName();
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
