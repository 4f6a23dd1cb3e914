// The parameter objects' texture parts seen as a renderer plug-in sees them,
// through the renderer's own interfaces (kalo/texture.h, which this file
// includes beside the parameters: one definition of each name).
#include <gtest/gtest.h>

#include <string>

#include "kalo/texture.h"
#include "materials_testing.h"
#include "pluginparams.h"

namespace {

class ValueParam : public KUtils::DefParamBase {
 public:
  ValueParam() : DefParamBase("value", false) {}
  int getType() override { return KUtils::kParamAColor; }
  int getInt(double, KUtils::KaloContext* = nullptr) override { return 7; }
  float getFloat(double, KUtils::KaloContext* = nullptr) override { return 0.5f; }
  KUtils::AColor getAColor(double, KUtils::KaloContext* = nullptr) override {
    return KUtils::AColor(0.3f, 0.6f, 0.9f, 0.5f);
  }
};

}  // namespace

// Every slot of the three interfaces answers with the value, the bounds
// written to both outputs, no gradient.
TEST(KLmatParamTextures, PartsAreTheRenderersInterfaces) {
  KaloMaterialsTesting::TestContext ctx;
  ValueParam p;
  auto* colour = static_cast<KUtils::TextureInterface*>(p.getInterface(KUtils::ids::kTextureInterface));
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->getInterfaceID(), KUtils::ids::kTextureInterface);
  EXPECT_STREQ(colour->getInterfaceName(), "EXT_TEXTURE");
  EXPECT_EQ(colour->getPlugin(), &p);
  const KUtils::AColor c = colour->evalColor(ctx);
  EXPECT_EQ(c.r, 0.3f);
  EXPECT_EQ(c.a, 0.5f);
  KUtils::AColor lo(-1, -1, -1, -1), hi(-1, -1, -1, -1);
  colour->colorBounds(lo, hi);
  EXPECT_EQ(lo.g, 0.6f);
  EXPECT_EQ(lo.a, 0.5f);
  EXPECT_EQ(hi.b, 0.9f);
  EXPECT_EQ(hi.a, 0.5f);
  const KUtils::Vector g = colour->bumpGradient(ctx);
  EXPECT_EQ(g.x + g.y + g.z, 0.0f);

  auto* scalar = static_cast<KUtils::TextureFloatInterface*>(p.getInterface(KUtils::ids::kTextureFloatInterface));
  ASSERT_NE(scalar, nullptr);
  EXPECT_EQ(scalar->getInterfaceID(), KUtils::ids::kTextureFloatInterface);
  EXPECT_EQ(scalar->getPlugin(), &p);
  EXPECT_EQ(scalar->evalFloat(ctx), 0.5f);
  float low = -1.0f, high = -1.0f;
  scalar->floatBounds(low, high);
  EXPECT_EQ(low, 0.5f);
  EXPECT_EQ(high, 0.5f);

  auto* whole = static_cast<KUtils::TextureIntInterface*>(p.getInterface(KUtils::ids::kTextureIntInterface));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->getPlugin(), &p);
  EXPECT_EQ(std::string(whole->getInterfaceName()), "EXT_TEXTURE_INT");
  EXPECT_EQ(whole->evalInt(ctx), 7);
}
