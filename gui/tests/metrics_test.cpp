/*
 * Checks how display metrics come from three environment variables and from setters, and how they
 * are read back. Base sizes are kept unscaled and multiplied by the UI scale on reading, with the
 * fraction cut off. Most tests build their own GuiMetrics, while the last two go through a
 * DLLAppVoid handler and touch process-wide state, which they put back or reset at the end.
 */
#include <gtest/gtest.h>

#include "kalotest/scopedenv.h"
#include "qxgui/dllappvoid.h"
#include "qxgui/guimetrics.h"

using QX_GUI::GuiMetrics;

namespace {

// One row of the table: the three variables as text, null for one left unset, and the values
// expected from them.
struct EnvCase {
  const char* scale;
  const char* font;
  const char* mode;
  float wantScale;
  int wantFont, wantSmallFont, wantMode;
};

TEST(GuiMetrics, EnvironmentIsReadAsSpecified) {
  const EnvCase cases[] = {
      {nullptr, nullptr, nullptr, 1.0f, 9, 8, 0},  // defaults: the font follows the GUI font (9 before it)
      {"0.5", nullptr, nullptr, 1.0f, 9, 8, 0},    // never below 1
      {"1.5", nullptr, nullptr, 1.5f, 9, 8, 0},
      {"abc", nullptr, nullptr, 1.0f, 9, 8, 0},  // no number
      {"nan", nullptr, nullptr, 1.0f, 9, 8, 0},  // not a number
      {"1e30", nullptr, nullptr, GuiMetrics::maxUIScale, 9, 8, 0},
      {nullptr, "12", nullptr, 1.0f, 12, 11, 0},
      {nullptr, "x", nullptr, 1.0f, 9, 8, 0},
      {nullptr, nullptr, "x", 1.0f, 9, 8, 0},
      {nullptr, nullptr, "3", 1.0f, 9, 8, 3},
      {nullptr, nullptr, "0x2", 1.0f, 9, 8, 2},  // "%i" reads hexadecimal
  };
  for (const EnvCase& c : cases) {
    // The guards must exist before fromEnvironment reads the variables. Each case covers all
    // three, so one case does not inherit another's values.
    KaloTest::ScopedEnv s("KALO_KFB_UI_SCALE", c.scale), f("KALO_KFB_FONT_SIZE", c.font),
        m("KALO_KFB_SIZE_MODE", c.mode);
    const GuiMetrics g = GuiMetrics::fromEnvironment();
    SCOPED_TRACE(std::string(c.scale ? c.scale : "-") + " " + (c.font ? c.font : "-") + " " + (c.mode ? c.mode : "-"));
    // Exact comparison of floats works here: 1.0 and 1.5 have exact binary forms, and the clamped
    // case yields the constant itself.
    EXPECT_EQ(g.uiScale(), c.wantScale);
    EXPECT_EQ(g.fontSize(0), c.wantFont);
    EXPECT_EQ(g.fontSize(1), c.wantSmallFont);
    EXPECT_EQ(g.sizeMode(), c.wantMode);
  }
}

TEST(GuiMetrics, ScaledSizesTruncate) {
  KaloTest::ScopedEnv s("KALO_KFB_UI_SCALE", "1.5");
  const GuiMetrics g = GuiMetrics::fromEnvironment();
  EXPECT_EQ(g.itemSize(), 30);
  EXPECT_EQ(g.largeButtonSize(), 45);
  EXPECT_EQ(g.thumbnailWidth(), 156);
  EXPECT_EQ(g.scaledRatioSize(), 87);  // int(156 * 0.56)
  EXPECT_EQ(g.margin(), 7);            // 7.5 truncated
  EXPECT_EQ(g.spacingX(), 3);
  EXPECT_EQ(g.sizeForKind(1), 405);
  // 335 * 1.5 = 502.5, cut to 502.
  EXPECT_EQ(g.sizeForKind(2), 502);  // 502.5
  EXPECT_EQ(g.sizeForKind(7), 375);  // any other kind: kind 0's width
  EXPECT_EQ(g.panelWidthByFlag(1), 375);
  EXPECT_EQ(g.panelWidthByFlag(0), 450);
}

TEST(GuiMetrics, DefaultsAtScaleOne) {
  const GuiMetrics g;
  // 104 * 0.56 = 58.24, cut to 58.
  EXPECT_EQ(g.scaledRatioSize(), 58);
  EXPECT_EQ(g.sizeForKind(0), 250);
  EXPECT_EQ(g.sizeForKind(-1), 250);
  EXPECT_EQ(g.smallButtonSize(), 20);
  EXPECT_EQ(g.wideItemSize(), 40);
}

TEST(GuiMetrics, SettersKeepTheirRules) {
  GuiMetrics g;
  g.setUIScale(0.25f);
  EXPECT_EQ(g.uiScale(), 1.0f);
  // The scale stays 2 from here on, so the widths below read back doubled: 250 gives 500, 100
  // gives 200.
  g.setUIScale(2.0f);
  EXPECT_EQ(g.itemSize(), 40);
  g.setPanelWidth(3, 999);  // no such kind
  EXPECT_EQ(g.sizeForKind(0), 500);
  g.setPanelWidth(1, 100);
  EXPECT_EQ(g.sizeForKind(1), 200);
  g.setAltPanelWidth(1, 10);  // only flag 0 changes it
  EXPECT_EQ(g.panelWidthByFlag(0), 600);
  g.setAltPanelWidth(0, 10);
  EXPECT_EQ(g.panelWidthByFlag(0), 20);
  g.setDefaultFontSize(14);
  EXPECT_EQ(g.fontSize(0), 14);
  // The override wins over the default of 14 set just before, and the small font is one less than
  // whichever applies.
  g.setFontSizeOverride(10);
  EXPECT_EQ(g.fontSize(0), 10);
  EXPECT_EQ(g.fontSize(1), 9);
}

TEST(GuiMetrics, HandlerSettingsReachTheInstance) {
  GuiMetrics& g = GuiMetrics::instance();
  // The instance is shared by the whole process, so a copy is put back at the end to keep later
  // tests independent.
  const GuiMetrics saved = g;
  DLLAppVoid h;
  h.setUIScale(0.25f);
  EXPECT_EQ(g.uiScale(), 1.0f);
  h.setFontSize(13);
  EXPECT_EQ(g.fontSize(0), 13);
  g = saved;
}

TEST(GuiMetrics, StyleModeDerivation) {
  DLLAppVoid h;
  // Pairs of setting and resulting style mode; settings outside 0 to 4 give the same mode as 0.
  const int modes[][2] = {{0, 1}, {1, 2}, {2, 4}, {3, 4}, {4, 4}, {5, 1}, {-1, 1}};
  for (const auto& m : modes) {
    QX_GUI::setStyleModeSetting(m[0]);
    EXPECT_EQ(h.getStyleMode(), m[1]) << m[0];
  }
  const int over = 7;
  // An explicit mode beats the derived one: the setting is still -1, which alone would give 1.
  h.setStyleMode(over);
  EXPECT_EQ(h.getStyleMode(), 7);
  QX_GUI::setStyleModeSetting(0);
  EXPECT_EQ(QX_GUI::canDock(), 1);
  EXPECT_EQ(QX_GUI::returnZero(), 0);
}

}  // namespace
