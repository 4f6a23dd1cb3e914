/*
 * Presents a file name kept in a parameter block as a host asset, and reports it to an asset
 * enumeration unless the block or the name is missing.
 */
#include "hostentry/blockasset.h"

#include "max/core/constants.h"

namespace KaloHostEntry {

MaxSDK::AssetManagement::AssetUser BlockFileAsset::GetAsset() const {
  const MCHAR* file = block ? block->GetStr(id, 0) : nullptr;
  if (!file || !*file) return {};
  return MaxSDK::AssetManagement::AssetUser(MSTR(file), type);
}

bool BlockFileAsset::SetAsset(const MaxSDK::AssetManagement::AssetUser& asset) {
  return block && block->SetValue(id, 0, asset.GetFileName().data());
}

void recordBlockFile(AssetEnumCallback& callback, DWORD flags, BlockFileAsset& asset) {
  const MaxSDK::AssetManagement::AssetUser user = asset.GetAsset();
  if (user.IsNull()) return;
  // Only a caller that sets this flag gets the accessor, and with it the means to re-path.
  if (flags & FILE_ENUM_ACCESSOR_INTERFACE)
    callback.RecordAsset(asset);
  else
    callback.RecordAsset(user.GetFileName().data(), asset.GetAssetType());
}

}  // namespace KaloHostEntry
