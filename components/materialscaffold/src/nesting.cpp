/*
 * Counts the sub-material builds open at a context and logs a material's first refusal.
 */
#include "materialscaffold/nesting.h"

#include "krender/log.h"
#include "max/shading/imtl.h"

namespace KaloMaterials {

NestedBuild::NestedBuild(KUtils::KaloContext& c, Mtl* material, std::atomic<int>& reported) : ctx(c) {
  // The count goes up even for a refused build, because the destructor lowers it in either case.
  // Build 64 is allowed, build 65 refused.
  ok = ++ctx.materialDepth <= kMaxMaterialDepth;
  // exchange returns the old flag, so when several threads are refused together only one writes
  // the message.
  if (ok || reported.exchange(1)) return;
  MSTR cls;
  if (material) material->GetClassName(cls);
  const std::string name = material ? material->GetName().ToUTF8() : std::string();
  if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback())
    log->message(0, KUtils::levelError,
                 "[%s] Material \"%s\": sub-materials nested deeper than %d levels (a cycle in the material "
                 "graph, or a graph too deep); the levels below shade as missing",
                 cls.ToUTF8().c_str(), name.c_str(), kMaxMaterialDepth);
}

}  // namespace KaloMaterials
