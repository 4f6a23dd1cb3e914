/*
 * Ties a material's parameter block, which holds the shader file name and the quick shader switch,
 * to its groups of tweaks, where group g keeps its values in tweakBlocks[g]. While pblock is null,
 * reads give an empty name or zero and writes do nothing. Sub-map numbers run flat across the
 * groups, unless a pending block narrows them to one group. ShaderAssetAccessor reads and writes
 * the same file parameter on behalf of the asset system.
 */
#include "glsltweaks/mtltweaks.h"

#include "glsltweaks/shaderassetaccessor.h"
#include "max/io/assetmanagement.h"
#include "max/params/iparamb2.h"

namespace KaloTweaks {

MtlTweaks::MtlTweaks(ParamID shaderFile, ParamID quickShader)
    : shaderFileParam(shaderFile), quickShaderParam(quickShader) {}

MtlTweaks::~MtlTweaks() = default;

IParamBlock2* MtlTweaks::getTweakBlock(int group) {
  // Callers pass indexes into tweakSets, which may be longer than tweakBlocks; null means the
  // group has no block.
  if (group < 0 || group >= static_cast<int>(tweakBlocks.size())) return nullptr;
  return tweakBlocks[static_cast<std::size_t>(group)];
}

MSTR MtlTweaks::getShaderFile() {
  if (!pblock) return MSTR();
  const MCHAR* s = pblock->GetStr(shaderFileParam, 0, 0);
  return MSTR(s);
}

MSTR MtlTweaks::getResolvedShaderFile() {
  const MSTR file = getShaderFile();
  return IFileResolutionManager::GetInstance()->GetFullFilePath(file.data(), MaxSDK::AssetManagement::kBitmapAsset,
                                                                false);
}

bool MtlTweaks::hasShaderFile() { return !getShaderFile().isNull(); }

int MtlTweaks::getUseQuickShader() { return pblock ? pblock->GetInt(quickShaderParam, 0, 0) : 0; }

void MtlTweaks::setUseQuickShader(int value) {
  if (pblock) pblock->SetValue(quickShaderParam, 0, value, 0);
}

// The pending block holds for one sub-map index only. The first index asked for is remembered and
// may be repeated; a different one drops both fields, and numbering is flat again.
void MtlTweaks::noteSubMapIndex(int index) {
  if (pendingBlock == -1) return;
  if (pendingSubTex == -1) {
    pendingSubTex = index;
  } else if (index != pendingSubTex) {
    pendingBlock = -1;
    pendingSubTex = -1;
  }
}

int MtlTweaks::applyFilter(TweakFilter& filter) {
  int last = 0;
  for (std::size_t g = 0; g < tweakSets.size(); g++) {
    IParamBlock2* block = getTweakBlock(static_cast<int>(g));
    if (!block) continue;
    for (std::size_t k = 0; k < tweakSets[g].tweaks.size(); k++)
      last = filter.apply(block, tweakSets[g].tweaks[k], static_cast<int>(k));
  }
  // The result of the last apply call alone, or 0 when no tweak was visited.
  return last;
}

void MtlTweaks::enumAuxFiles(AssetEnumCallback& callback, DWORD enumFlags) {
  if (!pblock) return;
  // With this flag the callback gets an accessor, through which it can also change the stored
  // file; otherwise it gets just the name.
  if (enumFlags & kAssetEnumAccessors) {
    ShaderAssetAccessor accessor(*this, shaderFileParam);
    if (!accessor.GetAsset().IsNull()) callback.RecordAsset(accessor);
    return;
  }
  const MSTR file = getShaderFile();
  if (!file.isNull()) callback.RecordAsset(file.data(), MaxSDK::AssetManagement::kBitmapAsset);
}

int MtlTweaks::numSubTexmaps() {
  if (tweakSets.size() == 1) return static_cast<int>(tweakSets[0].tweaks.size());
  return static_cast<int>(tweakSets.size()) * subMapsPerGroup();
}

MSTR MtlTweaks::subTexmapSlotName(int i) {
  noteSubMapIndex(i);
  const int perGroup = subMapsPerGroup();
  int g = -1, e = -1;
  if (tweakSets.empty()) {
    g = 0, e = i;
  } else if (pendingBlock != -1) {
    g = pendingBlock, e = i;
  } else if (perGroup >= 1) {
    // With 8 sub-maps per group, index 19 is tweak 3 of group 2.
    g = i / perGroup, e = i % perGroup;
  }
  if (g < 0 || g >= static_cast<int>(tweakSets.size()) || e < 0 ||
      e >= static_cast<int>(tweakSets[static_cast<std::size_t>(g)].tweaks.size()))
    return MSTR();
  const TweakInfo& r = tweakSets[static_cast<std::size_t>(g)].tweaks[static_cast<std::size_t>(e)];
  // Slots are numbered for tweaks of every type, so those that are not textures answer with an
  // empty name.
  return r.type == kTexture ? MSTR::FromUTF8(r.name) : MSTR();
}

void MtlTweaks::writeGroupsToBlocks() {
  for (std::size_t g = 0; g < tweakSets.size(); g++)
    if (IParamBlock2* block = getTweakBlock(static_cast<int>(g))) tweakSets[g].writeAll(block);
}

MaxSDK::AssetManagement::AssetUser ShaderAssetAccessor::GetAsset() const {
  if (!store.pblock) return {};
  return MaxSDK::AssetManagement::AssetUser(MSTR(store.pblock->GetStr(param, 0, 0)),
                                            MaxSDK::AssetManagement::kBitmapAsset);
}

bool ShaderAssetAccessor::SetAsset(const MaxSDK::AssetManagement::AssetUser& asset) {
  if (!store.pblock) return false;
  return store.pblock->SetValue(param, 0, asset.GetFileName().data(), 0) != FALSE;
}

}  // namespace KaloTweaks
