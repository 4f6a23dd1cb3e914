// The sun's viewport icon: its size from the distance to the target, its
// colours by state, the target line short of the target while hit testing,
// the bounding box and the rollout's enable rules.
#include <gtest/gtest.h>

#include <cmath>

#include "sunicon.h"

namespace KaloSkyPlugin {

TEST(SunIcon, RadiusFollowsTheTargetDistance) {
  SunIconState s;
  s.hasTarget = true;
  s.targetDistance = 1000.0f;
  EXPECT_NEAR(sunIconRadius(s), 46.6, 0.05);
  s.sizeMultiplier = 2.0f;
  EXPECT_NEAR(sunIconRadius(s), 93.2, 0.1);
  s.hasTarget = false;
  EXPECT_EQ(sunIconRadius(s), 0.0);
  // Without a target only the marker and degenerate strokes remain.
  const auto strokes = sunIconStrokes(s, SunIconColors(), false, true);
  for (const auto& st : strokes)
    for (const Point3& p : st.points) EXPECT_EQ(p.x * p.x + p.y * p.y + p.z * p.z, 0.0f);
}

TEST(SunIcon, ColoursByState) {
  const SunIconColors ui;
  struct Case {
    bool frozen, selected, enabled;
    Color icon, line;
  } const cases[] = {
      {false, false, true, ui.lightObject, ui.targetLine},
      {false, false, false, ui.lightObject * 0.25f, ui.targetLine * 0.5f},
      {false, true, true, ui.selection, ui.targetLine},
      {true, true, true, ui.frozen, ui.frozen},
  };
  for (const Case& c : cases) {
    SunIconState s;
    s.hasTarget = true;
    s.targetDistance = 100.0f;
    s.frozen = c.frozen;
    s.selected = c.selected;
    s.enabled = c.enabled;
    s.wire = ui.lightObject;
    const auto strokes = sunIconStrokes(s, ui, false, false);
    EXPECT_EQ(strokes.front().color.r, c.icon.r);
    EXPECT_EQ(strokes.back().color.b, c.line.b);
  }
  // A wire colour of the user's own colours the target line.
  SunIconState s;
  s.hasTarget = true;
  s.targetDistance = 100.0f;
  s.wire = Color(0.1f, 0.9f, 0.1f);
  EXPECT_EQ(sunIconStrokes(s, ui, false, false).back().color.g, 0.9f);
}

TEST(SunIcon, TargetLineAndBox) {
  SunIconState s;
  s.hasTarget = true;
  s.targetDistance = 200.0f;
  s.zAxisLength = 2.0f;  // a scaled node
  const auto draw = sunIconStrokes(s, SunIconColors(), false, false);
  const auto hit = sunIconStrokes(s, SunIconColors(), true, false);
  EXPECT_FLOAT_EQ(draw.back().points[1].z, -100.0f);
  EXPECT_FLOAT_EQ(hit.back().points[1].z, -90.0f);
  // 20 segments of circle, closed.
  EXPECT_EQ(draw.front().points.size(), 21u);
  EXPECT_NEAR(draw.front().points.back().x, draw.front().points.front().x, 1e-4f);
  Box3 b = sunIconLocalBox(s);
  const float r = float(sunIconRadius(s));
  EXPECT_FLOAT_EQ(b.pmax.x, r);
  EXPECT_FLOAT_EQ(b.pmin.z, -100.0f);
  // Selected: the cylinder of the light rays too.
  s.selected = true;
  s.photonRadius = 50.0f;
  b = sunIconLocalBox(s);
  EXPECT_FLOAT_EQ(b.pmax.x, 50.0f);
  const auto sel = sunIconStrokes(s, SunIconColors(), false, true);
  EXPECT_EQ(sel.size(), draw.size() + 84u);
}

TEST(SunRollout, EnableRules) {
  for (int model = 0; model < 4; model++) {
    const SunControlStates c = sunControlStates(model, true, false);
    EXPECT_EQ(c.horizIllum, model == 1 || model == 2) << model;
    EXPECT_TRUE(c.diffuseContribution);
    EXPECT_FALSE(c.specularContribution);
  }
}

}  // namespace KaloSkyPlugin
