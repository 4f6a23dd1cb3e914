// The tweak store of a shader texture map or material: the compiled
// shader's tweak groups, one generated tweak parameter block per group,
// the layout signature the blocks were made for, and the two settings of
// the object's main block that say where the shader comes from (the shader
// file, the quick-shader switch).
//
// The store owns the groups and implements what needs nothing but them;
// the object (texture map or material) overrides the operations that
// compile, clear, export or show its rollouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "glsltweaks/tweakinfo.h"
#include "glsltweaks/tweakmap.h"
#include "max/io/isave.h"
#include "max/shading/imtl.h"
#include "win32/types.h"

class IParamBlock2;

namespace KaloTweaks {

// Bits of MtlTweaks::flags.
constexpr int kTweakLoadRequest = 0x1;  // a script load or an asset re-path writes the shader file
constexpr int kTweakSceneLoading = 0x2;

// Keep-options of MtlTweaks::clear.
constexpr int kKeepMessageLog = 0x1;
constexpr int kKeepShaderFile = 0x2;
constexpr int kKeepTweakBlocks = 0x4;

// The asset-enumeration flag that asks for accessors.
constexpr DWORD kAssetEnumAccessors = 0x4000;

// Tweak slots of one generated block while a GLSL shader is loaded.
constexpr int kTweakSlotsPerBlock = 24;

// A visitor of every tweak that has a block (the owner's conversions of
// older scenes).
class TweakFilter {
 public:
  virtual ~TweakFilter() = default;
  virtual int apply(IParamBlock2* block, TweakInfo& record, int index) = 0;
};

class MtlTweaks {
 public:
  MtlTweaks(ParamID shaderFileParam, ParamID quickShaderParam);
  MtlTweaks(const MtlTweaks&) = delete;
  MtlTweaks& operator=(const MtlTweaks&) = delete;
  virtual ~MtlTweaks();

  // ---- the object's operations (neutral answers here)
  virtual int subMapsPerGroup() { return isShaderLoaded() ? kTweakSlotsPerBlock : 0; }
  virtual IParamBlock2* getTweakBlock(int group);
  virtual int isShaderLoaded() { return 0; }
  virtual void clear(int /*keep*/) {}
  virtual void updateMainRollout() {}
  virtual bool exportShader(const MCHAR* /*path*/, bool /*compress*/) { return false; }
  virtual void exportShaderWithDialog() {}
  virtual void recompileQuickShader(int /*keepValues*/) {}
  virtual MSTR getCompilerOutput() { return MSTR(); }
  virtual const MCHAR* getQuickShaderText() { return nullptr; }
  virtual void setQuickShaderText(const MCHAR* /*text*/) {}
  virtual void showShaderMenu(HWND /*control*/, int /*x*/, int /*y*/) {}
  // The shader parameter indices the generated rollouts leave out.
  virtual void getHiddenTweakIds(std::vector<int>& ids) { ids.clear(); }
  virtual void reloadShaderFile(int /*keepValues*/) {}
  virtual void loadQuickShaderFile(const MCHAR* /*path*/) {}
  // After a script set changed an option tweak.
  virtual void optionSelected(IParamBlock2* /*block*/, int /*controlId*/, int /*option*/) {}

  // ---- the store's own
  // The shader-file text of the main block at time 0; empty without one.
  MSTR getShaderFile();
  // Resolved by the host's file resolution (bitmap assets).
  MSTR getResolvedShaderFile();
  bool hasShaderFile();
  int getUseQuickShader();
  void setUseQuickShader(int value);
  // The sub-map lookups' hint (the group hint is never set: a no-op then).
  void noteSubMapIndex(int index);
  // Every record of every group that has a block; answers the last result.
  int applyFilter(TweakFilter& filter);
  // The shader file to the host's asset enumeration: with the accessor
  // flag through a ShaderAssetAccessor, else as a path.
  void enumAuxFiles(AssetEnumCallback& callback, DWORD flags);

  // The host's sub-texture slots of the texture tweaks: with one group its
  // record count, else groups x slots per group.
  int numSubTexmaps();
  // The name of the texture tweak in slot i; empty for any other slot.
  MSTR subTexmapSlotName(int i);

  // Writes every record of group g into block g (for blocks just made).
  void writeGroupsToBlocks();
  // Empties the script interface's name cache.
  void resetNameCache() {
    if (nameCache) nameCache->reset();
  }

  // The groups, without their blocks, as chunks; load refuses damaged or
  // lying data (IO_ERROR) and then leaves the groups as they were.
  IOResult saveGroups(ISave* isave) const;
  IOResult loadGroups(ILoad* iload);

  IParamBlock2* pblock = nullptr;  // the main block, not owned
  std::vector<IParamBlock2*> tweakBlocks;
  std::vector<TweakSet> tweakSets;
  int pendingBlock = -1;   // group hint
  int pendingSubTex = -1;  // index hint
  ParamID shaderFileParam;
  ParamID quickShaderParam;
  int flags = 0;
  // The signature of the layout the blocks were made for; 0 for none.
  std::uint64_t tweakLayoutKey = 0;
  int keySeed = 0;
  TweakMap* nameCache = nullptr;  // the script interface's, when it exists
};

// Marks what runs in its scope as a load request (a script load or an asset
// re-path); the store's flags go back to what they were however the scope
// ends.
class LoadRequestScope {
 public:
  explicit LoadRequestScope(MtlTweaks& store) : flags(store.flags), was(store.flags) { flags |= kTweakLoadRequest; }
  ~LoadRequestScope() { flags = was; }
  LoadRequestScope(const LoadRequestScope&) = delete;
  LoadRequestScope& operator=(const LoadRequestScope&) = delete;

 private:
  int& flags;
  int was;
};

}  // namespace KaloTweaks
