// The scene's layers: the layer manager as a core interface, layers by
// index and by name, and a node on one layer at a time.
#include <gtest/gtest.h>

#include "max/max.h"
#include "max/scene/layermanager.h"

namespace {

TEST(Layers, ManagerIsACoreInterfaceWithItsDefaultLayer) {
  auto* m = dynamic_cast<ILayerManager*>(GetCOREInterface(LAYERMANAGER_INTERFACE));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m, GetLayerManager());
  ASSERT_GE(m->GetLayerCount(), 1);
  EXPECT_EQ(m->GetLayer(0)->GetName(), MSTR(u"0"));
  EXPECT_EQ(m->GetLayer(-1), nullptr);
  EXPECT_EQ(m->GetLayer(m->GetLayerCount()), nullptr);
  EXPECT_EQ(m->GetLayer(MSTR(u"no such layer")), nullptr);
}

TEST(Layers, ANodeIsOnOneLayerAtATime) {
  ILayerManager* m = GetLayerManager();
  ILayer* a = m->CreateLayer(u"layers test a");
  ILayer* b = m->CreateLayer(u"layers test b");
  EXPECT_EQ(m->CreateLayer(u"layers test a"), a);  // one layer per name
  EXPECT_EQ(m->GetLayer(MSTR(u"layers test b")), b);
  INode* n = GetCOREInterface()->CreateObjectNode(nullptr);
  a->AddToLayer(n);
  a->AddToLayer(n);
  EXPECT_EQ(a->Nodes(), std::vector<INode*>{n});
  b->AddToLayer(n);
  EXPECT_TRUE(a->Nodes().empty());
  EXPECT_EQ(b->Nodes(), std::vector<INode*>{n});
  m->RemoveNode(n);
  EXPECT_TRUE(b->Nodes().empty());
  b->AddToLayer(nullptr);
  EXPECT_TRUE(b->Nodes().empty());
}

}  // namespace
