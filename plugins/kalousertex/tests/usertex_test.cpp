// kalo-test: threads UserTexThreads
// The user textures: attribute texts on nodes into colours and numbers,
// the defaults with and without the default map, the editor preview, the
// help text, and many render threads reading one cache at once.
#include "usertex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "materials_testing.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "max/shading/testshadecontext.h"

namespace {

using namespace KaloUserTex;
using KaloMaterialsTesting::TestTexmap;
using KUtils::NodeAttrCache;

// Gives the node a property text such as "tint=1,0,0", the form in which the cache looks
// attributes up.
INode* nodeWith(const char16_t* props) {
  INode* n = GetCOREInterface()->CreateObjectNode(new TriObject());
  n->SetUserPropBuffer(MSTR(props));
  return n;
}

void expectColor(const AColor& got, const AColor& want, const char* what) {
  EXPECT_NEAR(got.r, want.r, 1e-6f) << what;
  EXPECT_NEAR(got.g, want.g, 1e-6f) << what;
  EXPECT_NEAR(got.b, want.b, 1e-6f) << what;
  EXPECT_NEAR(got.a, want.a, 1e-6f) << what;
}

// One number spreads to grey, a missing blue is 0 and a missing alpha 1. The scalar is the mean of
// up to three numbers, so "0.2,0.4" gives 0.3, but a fourth number is taken alone: 0.9. The
// unreadable " x " counts as 0 and still as a component: 0.8 / 3.
TEST(NodeAttrCacheParse, ValueTextsTable) {
  struct Case {
    const char* text;
    AColor color;
    float scalar;
  };
  const Case cases[] = {
      {"1,0,0", AColor(1.0f, 0.0f, 0.0f, 1.0f), 1.0f / 3.0f},
      {"0.25", AColor(0.25f, 0.25f, 0.25f, 1.0f), 0.25f},
      {"0.2,0.4", AColor(0.2f, 0.4f, 0.0f, 1.0f), 0.3f},
      {"0.2,0.4,0.6", AColor(0.2f, 0.4f, 0.6f, 1.0f), 0.4f},
      {"0.2,0.4,0.6,0.9", AColor(0.2f, 0.4f, 0.6f, 0.9f), 0.9f},
      {"0.2, x ,0.6", AColor(0.2f, 0.0f, 0.6f, 1.0f), 0.8f / 3.0f},
  };
  for (const Case& c : cases) {
    expectColor(NodeAttrCache::parseColorAttrib(c.text), c.color, c.text);
    EXPECT_NEAR(NodeAttrCache::parseFloatAttrib(c.text), c.scalar, 1e-6f) << c.text;
  }
  // Covers a name that differs in case, blanks around the equals sign and after the value, and a
  // comma kept inside the value.
  bool found = false;
  EXPECT_EQ(NodeAttrCache::valueIn(u"a=1;tint = 0.5,1 ;b=2", u"TINT", found), "0.5,1");
  EXPECT_TRUE(found);
  EXPECT_EQ(NodeAttrCache::valueIn(u"a=1\r\ntint=3", u"tint", found), "3");
  // Names that merely start alike must not match. found is still true from the calls before, so
  // the check below also shows that valueIn resets it.
  EXPECT_EQ(NodeAttrCache::valueIn(u"tinted=1;tin=2", u"tint", found), "");
  EXPECT_FALSE(found);
}

// Both textures look for "tint". SetValue changes just the block, so a test has to call update()
// before the textures act on a new value.
class UserTex : public ::testing::Test {
 protected:
  void SetUp() override {
    color = new KaloUserColor();
    scalar = new KaloUserScalar();
    color->pblock->SetValue(kAttributeName, 0, u"tint");
    scalar->pblock->SetValue(kAttributeName, 0, u"tint");
  }
  void TearDown() override {
    color->DeleteMe();
    scalar->DeleteMe();
  }
  void update() {
    Interval v = FOREVER;
    color->Update(0, v);
    scalar->Update(0, v);
    EXPECT_TRUE(v == FOREVER);  // their own parameters do not narrow it
  }
  // sc is shared by the whole test, so its node and its editor flag stay set until something
  // changes them.
  AColor colorOn(INode* n) {
    sc.SetNode(n);
    return color->EvalColor(sc);
  }
  float scalarOn(INode* n) {
    sc.SetNode(n);
    return scalar->EvalMono(sc);
  }
  KaloUserColor* color = nullptr;
  KaloUserScalar* scalar = nullptr;
  TestShadeContext sc;
};

TEST_F(UserTex, AttributeOfTheShadedNode) {
  // Gives the caches the name "tint"; before this they have not been told what to look for.
  update();
  expectColor(colorOn(nodeWith(u"tint=1,0,0")), AColor(1.0f, 0.0f, 0.0f, 1.0f), "red");
  expectColor(colorOn(nodeWith(u"tint=0.25")), AColor(0.25f, 0.25f, 0.25f, 1.0f), "grey");
  EXPECT_NEAR(scalarOn(nodeWith(u"tint=0.2,0.4,0.6")), 0.4f, 1e-6f);
  EXPECT_NEAR(scalarOn(nodeWith(u"tint=0.2,0.4,0.6,0.9")), 0.9f, 1e-6f);
  // The scalar's colour is its value in all four channels.
  sc.SetNode(nodeWith(u"tint=0.3"));
  expectColor(scalar->EvalColor(sc), AColor(0.3f, 0.3f, 0.3f, 0.3f), "scalar colour");
  // No attribute, an empty value or no node: the defaults.
  expectColor(colorOn(nodeWith(u"other=1")), AColor(0.5f, 0.5f, 0.5f, 1.0f), "absent");
  expectColor(colorOn(nodeWith(u"tint=")), AColor(0.5f, 0.5f, 0.5f, 1.0f), "empty");
  // Without a node there is nothing to look up, and no map is set, so the plain default comes
  // back.
  EXPECT_EQ(scalarOn(nullptr), 0.5f);
  // The editor's preview never looks the attribute up.
  sc.inMtlEditor = TRUE;
  // The node does carry a red tint, so grey proves that the editor flag wins over the attribute.
  expectColor(colorOn(nodeWith(u"tint=1,0,0")), AColor(0.5f, 0.5f, 0.5f, 1.0f), "editor");
  EXPECT_EQ(color->Validity(0).Empty(), true);
}

// Evaluates with a null node throughout, so no attribute can hide the blend. At 50 percent red is
// 0.5 * 0.5 + 0.5 = 0.75. In the row with alpha 0 the colour keeps its whole default, while the
// scalar ignores alpha and takes the map's mean, 0.25 / 3.
TEST_F(UserTex, DefaultMapBlend) {
  TestTexmap* map = new TestTexmap();
  color->SetSubTexmap(0, map);
  scalar->SetSubTexmap(0, map);
  struct Case {
    AColor m;
    float percent;
    int on;
    AColor want;
    float wantScalar;
  };
  const Case cases[] = {
      {AColor(1.0f, 0.0f, 0.0f, 1.0f), 100.0f, 1, AColor(1.0f, 0.0f, 0.0f, 1.0f), 1.0f / 3.0f},
      {AColor(1.0f, 0.0f, 0.0f, 1.0f), 50.0f, 1, AColor(0.75f, 0.25f, 0.25f, 1.0f), 0.25f + 1.0f / 6.0f},
      {AColor(1.0f, 0.0f, 0.0f, 1.0f), 0.0f, 1, AColor(0.5f, 0.5f, 0.5f, 1.0f), 0.5f},
      {AColor(1.0f, 0.0f, 0.0f, 1.0f), 100.0f, 0, AColor(0.5f, 0.5f, 0.5f, 1.0f), 0.5f},
      // Alpha 0: the default stays under the map's colour, added on top.
      {AColor(0.25f, 0.0f, 0.0f, 0.0f), 100.0f, 1, AColor(0.75f, 0.5f, 0.5f, 1.0f), 0.25f / 3.0f},
      {AColor(-1.0f, 0.0f, 0.0f, 1.0f), 100.0f, 1, AColor(0.0f, 0.0f, 0.0f, 1.0f), 0.0f},
  };
  for (const Case& c : cases) {
    map->color = c.m;
    color->pblock->SetValue(kDefaultTexmapMultiplier, 0, c.percent);
    color->pblock->SetValue(kDefaultTexmapOn, 0, c.on);
    scalar->pblock->SetValue(kDefaultTexmapMultiplier, 0, c.percent);
    scalar->pblock->SetValue(kDefaultTexmapOn, 0, c.on);
    // Needed in each round, or the textures would still blend with the multiplier and toggle of
    // the row before.
    update();
    expectColor(colorOn(nullptr), c.want, "blend");
    EXPECT_NEAR(scalarOn(nullptr), c.wantScalar, 1e-6f) << c.percent;
  }
  // A blend that is no number gives opaque black and 0.
  map->color = AColor(std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 1.0f);
  // Multiplier 100 and the toggle are left from the last row, so the infinity reaches both blends
  // in full.
  update();
  expectColor(colorOn(nullptr), AColor(0.0f, 0.0f, 0.0f, 1.0f), "inf");
  EXPECT_EQ(scalarOn(nullptr), 0.0f);
}

TEST_F(UserTex, HelpTextAndRenderEnd) {
  const std::u16string t = helpText(false, u"tint");
  // The first line has 36 characters, and the line break adds two.
  EXPECT_EQ(t.substr(0, 38), u"Attribute value format - Translation\r\n");
  EXPECT_NE(t.find(u"tint=r,g,b,a; - AColor(r,g,b,a)\r\n"), std::u16string::npos);
  EXPECT_NE(helpText(true, u"w").find(u"w=r;           - float(r)\r\n"), std::u16string::npos);
  // An empty name still replaces the placeholder, leaving no %s behind.
  EXPECT_EQ(helpText(true, u"").find(u"%s"), std::u16string::npos);
  update();
  colorOn(nodeWith(u"tint=1"));
  EXPECT_EQ(color->cache.cachedNodes(), 1u);
  // Drops the cached nodes but not the attribute name: the lookup of "tint" further down works
  // without another update.
  color->RenderEnd(0);
  EXPECT_EQ(color->cache.cachedNodes(), 0u);
  // A new attribute name is looked for from the next update on.
  INode* n = nodeWith(u"tint=1;hue=0,1,0");
  expectColor(colorOn(n), AColor(1.0f, 1.0f, 1.0f, 1.0f), "tint");
  color->pblock->SetValue(kAttributeName, 0, u"hue");
  update();
  // The same node was cached for "tint" just before, so green also shows that no value of the old
  // name survives the update.
  expectColor(colorOn(n), AColor(0.0f, 1.0f, 0.0f, 1.0f), "hue");
  EXPECT_EQ(color->ClassID(), Class_ID(0x8bb0f5d4, 0x2fcbf0c7));
  EXPECT_EQ(scalar->ClassID(), Class_ID(0x3c94424b, 0x07c17efb));
}

// Node i carries "tint=i", which parses to grey of value i, so one channel is enough to tell
// whether a thread got another node's value.
TEST(UserTexThreads, EightRenderThreadsReadOneCache) {
  auto* color = new KaloUserColor();
  color->pblock->SetValue(kAttributeName, 0, u"tint");
  Interval v = FOREVER;
  color->Update(0, v);
  constexpr int kNodes = 64;
  std::vector<INode*> nodes;
  for (int i = 0; i < kNodes; i++) {
    const std::u16string p = u"tint=" + MSTR::FromUTF8(std::to_string(i)).str();
    nodes.push_back(nodeWith(p.c_str()));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      // Each thread has a context of its own because SetNode changes it; the texture and its cache
      // are what the threads share.
      TestShadeContext sc;
      for (int k = 0; k < 4000; k++) {
        // 7 and 64 have no common factor, so a thread reaches all 64 nodes in 64 steps. Thread 1
        // starts at 13, then 20, 27 and so on, which makes the threads meet uncached nodes in
        // different orders.
        const int i = (k * 7 + t * 13) % kNodes;
        sc.SetNode(nodes[std::size_t(i)]);
        // An exact comparison works because whole numbers up to 63 have exact float values.
        if (color->EvalColor(sc).g != float(i)) wrong++;
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // One entry per node, even where several threads asked for the same node first.
  EXPECT_EQ(color->cache.cachedNodes(), std::size_t(kNodes));
  color->DeleteMe();
}

}  // namespace

// A clone answers the same colours as its original, the default map's
// included, and the map it holds is its own copy.
TEST_F(UserTex, CloneKeepsTheDefaultMap) {
  TestTexmap* map = new TestTexmap();
  map->color = AColor(1.0f, 0.0f, 0.0f, 1.0f);
  color->SetSubTexmap(0, map);
  color->pblock->SetValue(kDefaultTexmapMultiplier, 0, 50.0f);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloUserColor*>(color->Clone(remap));
  // The directory is needed only while cloning; the copy is used after it is gone.
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetSubTexmap(0), nullptr);
  EXPECT_NE(copy->GetSubTexmap(0), map);
  // The slot and reference 1 must be the same object, or reference messages would concern a map
  // other than the one evaluated.
  EXPECT_EQ(copy->GetReference(1), copy->GetSubTexmap(0));
  Interval v = FOREVER;
  // The copy's multiplier member still holds its initial 100; Update reads the 50 from the cloned
  // block, giving red 0.25 + 0.5 = 0.75.
  copy->Update(0, v);
  sc.SetNode(nullptr);
  expectColor(copy->EvalColor(sc), AColor(0.75f, 0.25f, 0.25f, 1.0f), "clone");
  copy->DeleteMe();
}
