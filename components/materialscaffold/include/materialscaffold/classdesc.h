// The class descriptor of a material: what the host's class directory, the
// material browser and the renderer-compatibility check ask of it. One
// static descriptor per class; SkeletonClassDesc<M> supplies the parts that
// name the class (M::kClassName, M::kClassID, construction).
#pragma once

#include "hostentry/guard.h"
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

  int IsPublic() override { return 1; }
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  const MCHAR* Category() override { return u""; }
  HINSTANCE HInstance() override;
  const MCHAR* GetRsrcString(StringResID id) override;
  FPInterface* GetInterface(Interface_ID id) override;
  using ClassDesc2::GetInterface;

  // IMtlRender_Compatibility_MtlBase
  bool IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) override;
  bool GetCustomMtlBrowserIcon(HIMAGELIST& list, int& inactive, int& active, int& disabled) override;

  // IMaterialBrowserEntryInfo
  const MCHAR* GetEntryCategory() const override { return browserCategory(); }

 private:
  HIMAGELIST iconList = nullptr;
};

template <class M>
class SkeletonClassDesc : public SkeletonClassDescBase {
 public:
  // The host creates objects through here: a failed construction is
  // logged and answered with no object.
  void* Create(BOOL loading = FALSE) override {
    (void)loading;
    return KaloHostEntry::hostGuard("Create", static_cast<void*>(nullptr), [] { return static_cast<void*>(new M()); });
  }
  const MCHAR* ClassName() override { return M::kClassName; }
  const MCHAR* InternalName() override { return M::kClassName; }
  Class_ID ClassID() override { return M::kClassID; }
};

}  // namespace KaloMaterials
