// The host's production renderer: the one assigned, else one the host makes
// of the current renderer class when asked to.
#include <gtest/gtest.h>

#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/render/renderer.h"

namespace {

// Counts living CountedRenderer objects however they were made, including one on a test's stack.
int alive = 0;

class CountedRenderer : public Renderer {
 public:
  CountedRenderer() { alive++; }
  ~CountedRenderer() override { alive--; }
  Class_ID ClassID() override { return Class_ID(0x51, 0x52); }
  int Open(INode*, INode*, ViewParams*, RendParams&, HWND, void*, int, RendProgressCallback*) override { return 1; }
  int Render(TimeValue, Bitmap*, FrameRendParams&, HWND, RendProgressCallback*, ViewParams*) override { return 1; }
  void Close(HWND, RendProgressCallback*) override {}
};

// Here made counts the calls to Create, while the global alive counts what still exists. Together
// they tell a renderer that was reused from one that was deleted and made again. superClass is a
// plain field so that a test can pass the descriptor off as another kind of class.
class CountedDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override {
    made++;
    return new CountedRenderer();
  }
  const MCHAR* ClassName() override { return u"Counted"; }
  SClass_ID SuperClassID() override { return superClass; }
  Class_ID ClassID() override { return Class_ID(0x51, 0x52); }
  const MCHAR* Category() override { return u""; }
  SClass_ID superClass = RENDERER_CLASS_ID;
  int made = 0;
};

// The tests change the one shared Interface, so the class found at the start is put back after
// each of them, and the assigned renderer is cleared first.
class ProductionRenderer : public ::testing::Test {
 protected:
  void SetUp() override { previous = ip->GetCurrentRendererClassDesc(); }
  void TearDown() override {
    ip->SetProductionRenderer(nullptr);
    ip->SetCurrentRendererClassDesc(previous);
  }
  Interface* ip = GetCOREInterface();
  ClassDesc* previous = nullptr;
};

TEST_F(ProductionRenderer, MadeOnceOnRequestAndReleasedWithItsClass) {
  CountedDesc desc;
  ip->SetCurrentRendererClassDesc(&desc);
  // Passing false only asks: nothing is created, even though a usable class is set.
  EXPECT_EQ(ip->GetProductionRenderer(false), nullptr);
  Renderer* made = ip->GetProductionRenderer(true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(ip->GetProductionRenderer(true), made);
  EXPECT_EQ(ip->GetProductionRenderer(false), made);
  EXPECT_EQ(desc.made, 1);
  EXPECT_EQ(alive, 1);
  // Another class: the host lets go of the one it made.
  ip->SetCurrentRendererClassDesc(nullptr);
  EXPECT_EQ(alive, 0);
  // With no current class there is nothing to build from, so even a request to create gives null.
  EXPECT_EQ(ip->GetProductionRenderer(true), nullptr);
}

TEST_F(ProductionRenderer, AnAssignedRendererIsNotOwned) {
  CountedDesc desc;
  ip->SetCurrentRendererClassDesc(&desc);
  CountedRenderer mine;
  ip->SetProductionRenderer(&mine);
  EXPECT_EQ(ip->GetProductionRenderer(true), &mine);
  // An assigned renderer takes precedence over the class, so Create is never reached although
  // creation was requested.
  EXPECT_EQ(desc.made, 0);
  ip->SetCurrentRendererClassDesc(nullptr);
  EXPECT_EQ(alive, 1);  // still ours
  EXPECT_EQ(ip->GetProductionRenderer(true), &mine);
}

TEST_F(ProductionRenderer, AClassThatIsNoRendererMakesNone) {
  CountedDesc desc;
  desc.superClass = MATERIAL_CLASS_ID;
  ip->SetCurrentRendererClassDesc(&desc);
  EXPECT_EQ(ip->GetProductionRenderer(true), nullptr);
  // The superclass has to be checked before Create is called; rejecting the object afterwards
  // would leave made at 1.
  EXPECT_EQ(desc.made, 0);
}

}  // namespace
