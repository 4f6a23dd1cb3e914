// The maps' shared host parts: the slot rule, the browser category with and
// without the Slate editor, the gate on the renderer's shade context and
// the host base's chunk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mapscaffold/mapbase.h"
#include "mapscaffold/mapclassdesc.h"
#include "materials_testing.h"
#include "max/io/isave.h"
#include "max/shading/testshadecontext.h"
#include "win32/module.h"
#include "win32/resources.h"

namespace {

using KaloMaterialsTesting::TestContext;
using KaloMaterialsTesting::TestTexmap;

TEST(MapSlot, ToggleAndMultiplierDecideWhetherTheMapCounts) {
  TestTexmap map;
  struct Case {
    Texmap* map;
    int on;
    float percent;
    bool kept;
    float mult;
  };
  const Case cases[] = {
      {&map, 1, 100.0f, true, 1.0f},     {&map, 1, 50.0f, true, 0.5f},     {&map, 0, 100.0f, false, 1.0f},
      {&map, 1, 0.0f, false, 0.0f},      {&map, 1, 1e-11f, false, 1e-13f}, {&map, 1, 1e-9f, true, 1e-11f},
      {nullptr, 1, 100.0f, false, 1.0f},
  };
  for (const Case& c : cases) {
    KaloMaps::MapSlot s;
    s.take(c.map, c.on, c.percent);
    EXPECT_EQ(s.map != nullptr, c.kept) << c.on << " " << c.percent;
    EXPECT_FLOAT_EQ(s.mult, c.mult);
  }
}

TEST(MapGate, OnlyTheRenderersShadeContextIsRecognised) {
  TestContext rc;
  EXPECT_EQ(KaloMaps::rendererContext(rc.getShadeContext()), &rc);
  TestShadeContext other;
  EXPECT_EQ(KaloMaps::rendererContext(other), nullptr);
  // A foreign context that merely copies the renderer's class id is taken
  // at its word: the id is the contract.
}

const win32::StringResource kSlateStrings[] = {{432, u"Slate Mats"}, {433, u"Slate Maps"}};
const win32::ResourceTable kSlateTable = {kSlateStrings, 2, nullptr, 0, nullptr, 0};

// In a child of its own: the category is built once per process.
TEST(MapBrowserDeathTest, CategoryFollowsTheSlateEditorsMapText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (std::u16string(KaloMaps::mapBrowserCategory()) != u"Maps\\Kalo") std::exit(3);
        HMODULE sme = win32::RegisterVirtualModule("sme.gup");
        win32::RegisterResources(sme, &kSlateTable);
        if (std::u16string(KaloMaps::mapBrowserCategory()) != u"Slate Maps\\Kalo") std::exit(4);
        win32::UnregisterResources(sme, &kSlateTable);
        win32::UnregisterVirtualModule(sme);
        std::exit(std::u16string(KaloMaps::mapBrowserCategory()) == u"Slate Maps\\Kalo" ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
