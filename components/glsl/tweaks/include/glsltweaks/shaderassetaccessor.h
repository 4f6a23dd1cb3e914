// The host's asset tracking reaches the shader file of a tweak store
// through this accessor: it reads and re-paths the file parameter of the
// store's main block (time 0, tab index 0).
#pragma once

#include "max/io/assetmanagement.h"
#include "max/params/iparamb2.h"

namespace KaloTweaks {

class MtlTweaks;

class ShaderAssetAccessor : public MaxSDK::AssetManagement::IAssetAccessor {
 public:
  ShaderAssetAccessor(MtlTweaks& store, ParamID param) : store(store), param(param) {}
  MaxSDK::AssetManagement::AssetUser GetAsset() const override;
  // True when the block took the new path.
  bool SetAsset(const MaxSDK::AssetManagement::AssetUser& asset) override;
  MaxSDK::AssetManagement::AssetType GetAssetType() const override { return MaxSDK::AssetManagement::kBitmapAsset; }

 private:
  MtlTweaks& store;
  ParamID param;
};

}  // namespace KaloTweaks
