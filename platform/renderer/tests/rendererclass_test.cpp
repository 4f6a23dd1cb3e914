#include <gtest/gtest.h>

#include "controls/hosthelpers.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/rendererclass.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "win32/module.h"

namespace KUtils {
namespace {

constexpr const char* kDecorated = "?getKaloProgressCallback@KUtils@@YAPEAVProgressCallback@1@XZ";

TEST(RendererClass, RegisteredRendererIsCurrentAndItsModuleAnswersTheDecoratedAccessor) {
  ASSERT_TRUE(RegisterKaloRenderer());
  ClassDesc* desc = GetKaloRendererClassDesc();
  EXPECT_EQ(GetCOREInterface()->GetCurrentRendererClassDesc(), desc);
  EXPECT_EQ(ClassDirectory::GetInstance().FindClass(RENDERER_CLASS_ID, KALO_RENDERER_CLASS_ID), desc);
  ASSERT_NE(desc->HInstance(), nullptr);
  using Getter = ProgressCallback* (*)();
  auto get = reinterpret_cast<Getter>(GetProcAddress(desc->HInstance(), kDecorated));
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get(), getKaloProgressCallback());
  // What the controls' host helpers rely on: the renderer found from outside.
  EXPECT_EQ(findRendererProgressCallback(), getKaloProgressCallback());
  // A second registration changes nothing.
  EXPECT_TRUE(RegisterKaloRenderer());

  Renderer* made = static_cast<Renderer*>(desc->Create(FALSE));
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<KaloHostRenderer*>(made), nullptr);
  delete made;

  UnregisterKaloRenderer();
  EXPECT_EQ(GetCOREInterface()->GetCurrentRendererClassDesc(), nullptr);
  EXPECT_EQ(ClassDirectory::GetInstance().FindClass(RENDERER_CLASS_ID, KALO_RENDERER_CLASS_ID), nullptr);
  EXPECT_EQ(desc->HInstance(), nullptr);
}

TEST(RendererClass, UnregisterLeavesAnotherCurrentRendererAlone) {
  ASSERT_TRUE(RegisterKaloRenderer());
  struct OtherRenderer : ClassDesc {
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return nullptr; }
    const MCHAR* ClassName() override { return _M("Other"); }
    SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(1, 2); }
    const MCHAR* Category() override { return _M(""); }
  } other;
  GetCOREInterface()->SetCurrentRendererClassDesc(&other);
  UnregisterKaloRenderer();
  EXPECT_EQ(GetCOREInterface()->GetCurrentRendererClassDesc(), &other);
  GetCOREInterface()->SetCurrentRendererClassDesc(nullptr);
}

}  // namespace
}  // namespace KUtils
