// A node's bake properties: baking on and off, the elements it holds (only
// bake elements, each once) and their lifetime with the node; an element's
// image, owned by it; the render parameters of a bake.
#include <gtest/gtest.h>

#include "max/max.h"
#include "max/render/bake.h"
#include "max/render/renderer.h"

namespace {

// Counts the elements alive.
int alive = 0;

class Element : public MaxBakeElement {
 public:
  Element() { alive++; }
  ~Element() override { alive--; }
  Class_ID ClassID() override { return Class_ID(0x7e580001, 0); }
};

class NotAnElement : public MaxBakeElement {
 public:
  SClass_ID SuperClassID() override { return 0x1150; }
};

INodeBakeProperties* bakeOf(INode* node) {
  return static_cast<INodeBakeProperties*>(node->GetInterface(NODE_BAKE_PROPERTIES_INTERFACE));
}

ManagedBitmap* image(int w, int h) {
  BitmapInfo info;
  info.SetType(BMM_FLOAT_RGBA_32);
  info.SetWidth(w);
  info.SetHeight(h);
  info.SetFlags(MAP_HAS_ALPHA);
  return TheManager->Create(&info);
}

TEST(BakeProperties, ANodeHoldsEachBakeElementOnceAndLetsGoOfThemWithItself) {
  alive = 0;
  auto* node = new INode();
  INodeBakeProperties* props = bakeOf(node);
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(props, bakeOf(node));
  EXPECT_EQ(props->GetID(), NODE_BAKE_PROPERTIES_INTERFACE);
  EXPECT_FALSE(props->GetBakeEnabled());
  props->SetBakeEnabled(TRUE);
  EXPECT_TRUE(props->GetBakeEnabled());

  auto* a = new Element();
  auto* b = new Element();
  NotAnElement other;
  EXPECT_TRUE(props->AddBakeElement(a));
  EXPECT_TRUE(props->AddBakeElement(b));
  EXPECT_FALSE(props->AddBakeElement(a));
  EXPECT_FALSE(props->AddBakeElement(nullptr));
  EXPECT_FALSE(props->AddBakeElement(&other));
  ASSERT_EQ(props->GetNBakeElements(), 2);
  EXPECT_EQ(props->GetBakeElement(0), a);
  EXPECT_EQ(props->GetBakeElement(1), b);
  EXPECT_EQ(props->GetBakeElement(2), nullptr);
  EXPECT_EQ(props->GetBakeElement(-1), nullptr);
  // The node's own references are the ones it saves.
  EXPECT_EQ(node->NumRefs(), int(INode::NUM_NODE_REFS));

  // Removing the first keeps the second, now first; the removed one goes.
  EXPECT_TRUE(props->RemoveBakeElement(a));
  EXPECT_FALSE(props->RemoveBakeElement(a));
  EXPECT_EQ(alive, 1);
  ASSERT_EQ(props->GetNBakeElements(), 1);
  EXPECT_EQ(props->GetBakeElement(0), b);

  b->SetOutputBitmap(image(3, 2));
  ASSERT_NE(b->GetOutputBitmap(), nullptr);
  b->SetOutputBitmap(image(4, 4));
  EXPECT_EQ(b->GetOutputBitmap()->PixelWidth(), 4);
  node->DeleteMe();
  EXPECT_EQ(alive, 0);
}

TEST(BakeProperties, RemovingAllLetsGoOfEveryElementAndAnotherHolderKeepsItsOwn) {
  alive = 0;
  auto* node = new INode();
  auto* keep = new Element();
  auto* drop = new Element();
  INode holder;
  bakeOf(&holder)->AddBakeElement(keep);
  bakeOf(node)->AddBakeElement(keep);
  bakeOf(node)->AddBakeElement(drop);
  bakeOf(node)->RemoveAllBakeElements();
  EXPECT_EQ(bakeOf(node)->GetNBakeElements(), 0);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(bakeOf(&holder)->GetBakeElement(0), keep);
  node->DeleteMe();
  EXPECT_EQ(alive, 1);
}

TEST(BakeProperties, TheRenderParametersOfABakeAreOfItsType) {
  RendParams rp;
  rp.width = 3;
  rp.envMap = reinterpret_cast<Texmap*>(&rp);
  GetCOREInterface()->SetupRendParams(rp, nullptr, RENDTYPE_BAKE_SEL);
  EXPECT_EQ(rp.rendType, 7);
  EXPECT_EQ(rp.envMap, nullptr);
  EXPECT_EQ(rp.frameDur, GetTicksPerFrame());
  EXPECT_GT(rp.width, 0);
  EXPECT_GT(rp.height, 0);
}

}  // namespace
