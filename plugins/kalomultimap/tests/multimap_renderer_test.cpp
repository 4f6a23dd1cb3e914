// The multi-sub texture inside the suite's renderer: the render instance
// behind the shading point gives mode 6 its id (plus the offset its shade
// data adds) and mode 4 the node's name as the instance keeps it; mode 5
// takes a particle's id from the object's particle interface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "blank_context.h"
#include "kalo/ids.h"
#include "kalo/shadedata.h"
#include "krender/krenderobject.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleids.h"
#include "max/shading/testshadecontext.h"
#include "multimap.h"

namespace {

using namespace KaloMultiSub;

struct OffsetData final : KUtils::ShadeData, KUtils::InstanceIdOffsetInterface {
  int offset = 0;
  int getShadeDataKind() const override { return 0; }
  PluginInterface* getInterface(InterfaceID id) override {
    return id == KUtils::ids::kInstanceIdOffset ? static_cast<KUtils::InstanceIdOffsetInterface*>(this) : nullptr;
  }
  InterfaceID getInterfaceID() override { return KUtils::ids::kInstanceIdOffset; }
  PluginBase* getPlugin() override { return this; }
  int getInstanceIdOffset(const KUtils::KaloContext&) override { return offset; }
};

struct Particles final : Object, IParticleIds {
  bool ids = true;
  Class_ID ClassID() override { return Class_ID(0x7e570003, 1); }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  int IsParticleSystem() override { return TRUE; }
  void* GetInterface(ULONG id) override {
    return id == kParticleIdsInterface ? static_cast<IParticleIds*>(this) : nullptr;
  }
  bool HasParticleIds() override { return ids; }
  int ParticleId(int index) override { return 1000 + index; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  RefTargetHandle Clone(RemapDir&) override { return nullptr; }
};

struct InRenderer : ::testing::Test {
  void SetUp() override {
    tex = static_cast<KaloMultiMap*>(static_cast<Texmap*>(multiMapClassDesc()->Create(FALSE)));
    node->SetName(u"box 7");
    instance.node = node.get();
    instance.setInstanceID(41);
    instance.nodeNameUtf8 = "box 7";
    ctx.instance = &instance;
    ctx.SetNode(node.get());
  }
  void TearDown() override { tex->DeleteMe(); }
  int idIn(int mode, ShadeContext& sc) {
    tex->GetParamBlock(0)->SetValue(kFromId, 0, mode);
    Interval v = FOREVER;
    tex->Update(0, v);
    return tex->getSelectionId(sc);
  }
  KaloMultiMap* tex = nullptr;
  std::unique_ptr<INode> node = std::make_unique<INode>();
  KUtils::KRenderInstance instance;
  KUtils::testing::BlankInterface ctx;
};

TEST_F(InRenderer, InstanceIdsAndNamesComeFromTheRenderInstance) {
  const auto seeded = [](std::uint32_t i, std::uint32_t k) { return randomId(i * (i * i + k), 20, 0.99999); };
  EXPECT_EQ(idIn(6, ctx), seeded(41, 1361));
  OffsetData offsets;
  offsets.offset = 5;
  ctx.shadeData = &offsets;
  EXPECT_EQ(idIn(6, ctx), seeded(46, 1361)) << "the shade data's offset is added";
  ctx.shadeData = nullptr;
  ctx.instance = nullptr;
  EXPECT_EQ(idIn(6, ctx), seeded(0, 1361)) << "no render instance: id 0";
  // Outside the renderer mode 6 has no instance either.
  TestShadeContext plain;
  plain.SetNode(node.get());
  EXPECT_EQ(idIn(6, plain), 8);
  // By name: the instance's 8-bit name in the renderer, the node's UTF-16
  // bytes outside it, each cached per node for the render.
  ctx.instance = &instance;
  tex->RenderBegin(0, 0);
  EXPECT_EQ(idIn(4, ctx), randomId(lookup3("box 7", 5), 20, 0.99999));
  tex->RenderBegin(0, 0);
  const char wide[] = {'b', 0, 'o', 0, 'x', 0, ' ', 0, '7', 0};
  EXPECT_EQ(idIn(4, plain), randomId(lookup3(wide, sizeof wide), 20, 0.99999));
}

TEST_F(InRenderer, ParticlesGiveTheirIdsAndWithoutThemModeFiveIsModeSix) {
  Particles particles;
  TestShadeContext sc;
  sc.SetNode(node.get());
  sc.evalObject = &particles;
  sc.faceNumber = 3;
  const std::uint32_t p = 1003;
  EXPECT_EQ(idIn(5, sc), randomId(p * (p * p + 7843), 20, 0.99999));
  particles.ids = false;
  EXPECT_EQ(idIn(5, sc), idIn(6, sc));
  int raw = 0;
  EXPECT_FALSE(KaloMultiMap::getNodeInterfaceValue(sc, raw));
  particles.ids = true;
  EXPECT_TRUE(KaloMultiMap::getNodeInterfaceValue(sc, raw));
  EXPECT_EQ(raw, 1003);
}

}  // namespace
