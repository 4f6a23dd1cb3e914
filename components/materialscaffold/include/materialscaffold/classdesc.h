// The parts of a material's or texture map's class descriptor that the
// material browser and the renderer-compatibility check ask of it. A class
// names them as its ClassDescParts; the descriptor itself is
// KaloHostEntry::SkeletonClassDesc<M> (one static object per class).
#pragma once

#include "hostentry/classdesc.h"
#include "max/core/classdesc.h"
#include "max/core/constants.h"
#include "win32/resources.h"

namespace KaloMaterials {

// The suite's renderer: the only one the materials declare themselves
// compatible with.
constexpr Class_ID kKaloRendererClassID(0x73bab286, 0x77f8fd0c);

// Bitmap resources of every material library: a strip of the three 11x11
// browser icons (inactive, active, disabled) and its mask.
constexpr int kBrowserIconStrip = 201;
constexpr int kBrowserIconMask = 202;

// The material browser's category of the suite's materials: "Materials\Kalo"
// while the Slate editor module is not loaded, else its category text
// followed by "\Kalo", built on the first call that finds the module and
// kept for the life of the process.
const MCHAR* browserCategory();
// The same for the suite's texture maps: "Maps\Kalo", or the editor's
// string 433 followed by "\Kalo".
const MCHAR* mapBrowserCategory();

class SkeletonClassDescBase : public ClassDesc2,
                              public IMtlRender_Compatibility_MtlBase,
                              public IMaterialBrowserEntryInfo {
 public:
  SkeletonClassDescBase();
  ~SkeletonClassDescBase() override;
  SkeletonClassDescBase(const SkeletonClassDescBase&) = delete;
  SkeletonClassDescBase& operator=(const SkeletonClassDescBase&) = delete;

  const MCHAR* GetRsrcString(StringResID id) override;
  FPInterface* GetInterface(Interface_ID id) override;
  using ClassDesc2::GetInterface;

  // IMtlRender_Compatibility_MtlBase
  bool IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) override;
  bool GetCustomMtlBrowserIcon(HIMAGELIST& list, int& inactive, int& active, int& disabled) override;

  // IMaterialBrowserEntryInfo: the maps' category for a texture map, else
  // the materials'.
  const MCHAR* GetEntryCategory() const override;

 protected:
  // Compatible with every renderer, not only the suite's (T::kAnyRenderer).
  bool everyRenderer = false;

 private:
  HIMAGELIST iconList = nullptr;
};

// The browser-entry part alone, for a map that declares no renderer
// compatibility: it answers the browser's category and nothing else.
class BrowserEntryClassDescBase : public ClassDesc2, public IMaterialBrowserEntryInfo {
 public:
  FPInterface* GetInterface(Interface_ID id) override;
  using ClassDesc2::GetInterface;
  const MCHAR* GetEntryCategory() const override;
};

}  // namespace KaloMaterials
