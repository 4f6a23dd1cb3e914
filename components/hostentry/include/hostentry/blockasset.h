// A file parameter of a parameter block as the host's asset tracking sees
// it: the accessor reads the file at time 0 and re-paths it by setting the
// parameter; `recordBlockFile` reports it to an asset enumeration, through
// the accessor when the host asks for accessors and by its path otherwise.
#pragma once

#include "max/io/assetmanagement.h"
#include "max/params/iparamb2.h"

namespace KaloHostEntry {

class BlockFileAsset final : public MaxSDK::AssetManagement::IAssetAccessor {
 public:
  // `desc`: what the file is, for the tracker's list (kept, not copied).
  BlockFileAsset(IParamBlock2* block, ParamID id, MaxSDK::AssetManagement::AssetType type, bool input = true,
                 const MCHAR* desc = u"")
      : block(block), id(id), type(type), input(input), desc(desc ? desc : u"") {}
  MaxSDK::AssetManagement::AssetUser GetAsset() const override;
  // True when the block took the new path (false without a block).
  bool SetAsset(const MaxSDK::AssetManagement::AssetUser& asset) override;
  bool IsInputAsset() const override { return input; }
  MaxSDK::AssetManagement::AssetType GetAssetType() const override { return type; }
  const MCHAR* GetAssetDesc() const override { return desc; }

 private:
  IParamBlock2* block;
  ParamID id;
  MaxSDK::AssetManagement::AssetType type;
  bool input;
  const MCHAR* desc;
};

// Nothing is reported for an empty file name.
void recordBlockFile(AssetEnumCallback& callback, DWORD flags, BlockFileAsset& asset);

}  // namespace KaloHostEntry
