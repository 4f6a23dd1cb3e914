// The class descriptor of a basic texture map: the material skeleton's
// descriptor as a texture map, in the maps' browser category, and either
// for the suite's renderer only or for every renderer.
#pragma once

#include "hostentry/guard.h"
#include "materialscaffold/classdesc.h"

namespace KaloMaps {

// "Maps\Kalo" while the Slate editor module is not loaded, else its string
// 433 followed by "\Kalo", built on the first call that finds the module.
const MCHAR* mapBrowserCategory();

// T names the class: T::kClassName, T::kInternalName, T::kClassID and
// T::kAnyRenderer (true: compatible with every renderer).
template <class T>
class MapClassDesc : public KaloMaterials::SkeletonClassDescBase {
 public:
  void* Create(BOOL loading = FALSE) override {
    (void)loading;
    return KaloHostEntry::hostGuard("Create", static_cast<void*>(nullptr), [] { return static_cast<void*>(new T()); });
  }
  const MCHAR* ClassName() override { return T::kClassName; }
  const MCHAR* InternalName() override { return T::kInternalName; }
  Class_ID ClassID() override { return T::kClassID; }
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  bool IsCompatibleWithRenderer(ClassDesc& renderer) override {
    return T::kAnyRenderer || SkeletonClassDescBase::IsCompatibleWithRenderer(renderer);
  }
  const MCHAR* GetEntryCategory() const override { return mapBrowserCategory(); }
};

}  // namespace KaloMaps
