// What an asset enumeration reported: the files recorded by path (with
// their types) and the accessors handed over, each read when it came.
#pragma once

#include <utility>
#include <vector>

#include "max/io/assetmanagement.h"

namespace KaloHostEntry::testing {

struct AssetRecorder : AssetEnumCallback {
  struct Accessed {
    MSTR file;
    int type;
    bool input;
    MSTR desc;
  };
  std::vector<std::pair<MSTR, int>> paths;
  std::vector<Accessed> accessors;
  // When set, every accessor handed over is re-pathed to this file.
  MSTR repathTo;
  std::vector<bool> repathed;
  void RecordAsset(const MCHAR* path, int type) override { paths.push_back({MSTR(path), type}); }
  void RecordAsset(MaxSDK::AssetManagement::IAssetAccessor& a) override {
    accessors.push_back({a.GetAsset().GetFileName(), int(a.GetAssetType()), a.IsInputAsset(), MSTR(a.GetAssetDesc())});
    if (!repathTo.isNull())
      repathed.push_back(a.SetAsset(MaxSDK::AssetManagement::AssetUser(repathTo, a.GetAssetType())));
  }
};

}  // namespace KaloHostEntry::testing
