// The class descriptor of every host class of the suite: what the host's
// class directory asks of a class, told once. The class names itself:
//   T::kClassName     class name (required)
//   T::kClassID       its Class_ID (required)
//   T::kSuperClassID  its super class (required)
//   T::kInternalName  the scripting name (default: the class name)
//   T::kCategory      the create panel's category (default: empty)
//   T::kIsPublic      0 keeps it out of the host's browsers (default: 1)
//   T::kAnyRenderer   with renderer-compatibility parts: true where every
//                     renderer may use the class (default: the suite's only)
//   T::kBuildsForLoading  true: constructed with the host's loading flag
//                     (a new object makes what a loaded one reads)
//   T::ClassDescParts the host interfaces the descriptor carries besides
//                     ClassDesc2 (default: none), e.g. a material's browser
//                     and renderer-compatibility parts
// A class whose descriptor answers more (creation modes, rollup state)
// derives from SkeletonClassDesc<T> and adds only that.
#pragma once

#include <type_traits>

#include "hostentry/guard.h"
#include "hostentry/module.h"
#include "max/core/animatable.h"
#include "max/core/classdesc.h"

namespace KaloHostEntry {

namespace detail {
template <class T>
struct DescParts {
  using type = ClassDesc2;
};
template <class T>
requires requires { typename T::ClassDescParts; }
struct DescParts<T> {
  using type = typename T::ClassDescParts;
};
}  // namespace detail

template <class T>
class SkeletonClassDesc : public detail::DescParts<T>::type {
  using Parts = typename detail::DescParts<T>::type;

 public:
  SkeletonClassDesc() {
    if constexpr (requires { T::kAnyRenderer; }) this->everyRenderer = T::kAnyRenderer;
  }

  int IsPublic() override {
    if constexpr (requires { T::kIsPublic; })
      return T::kIsPublic;
    else
      return 1;
  }
  // The host creates objects through here: a failed construction is
  // logged and answered with no object.
  void* Create(BOOL loading = FALSE) override {
    return hostGuard("Create", static_cast<void*>(nullptr), [loading] {
      // A class that builds differently for a load (T::kBuildsForLoading)
      // takes the host's flag.
      T* made;
      if constexpr (requires { requires T::kBuildsForLoading; })
        made = new T(loading != FALSE);
      else
        made = new T();
      if constexpr (std::is_convertible_v<T*, Animatable*>)
        return static_cast<void*>(static_cast<Animatable*>(made));
      else
        return static_cast<void*>(made);
    });
  }
  const MCHAR* ClassName() override { return T::kClassName; }
  const MCHAR* InternalName() override {
    if constexpr (requires { T::kInternalName; })
      return T::kInternalName;
    else
      return T::kClassName;
  }
  SClass_ID SuperClassID() override { return T::kSuperClassID; }
  Class_ID ClassID() override { return T::kClassID; }
  const MCHAR* Category() override {
    if constexpr (requires { T::kCategory; })
      return T::kCategory;
    else
      return u"";
  }
  HINSTANCE HInstance() override { return moduleHandle(); }
};

}  // namespace KaloHostEntry
