/*
 * Checks the preview against a small holder filled by hand, so no scan file is read. The first two
 * tests build a PreviewState with buildPreview and then ask previewColor for single points; the
 * last compares a key's text.
 */
#include <gtest/gtest.h>

#include "preview.h"

using namespace KaloScanned;
using KColor = KUtils::Color;

namespace {
// Two shots with only the second filled, so a preview that read shot 0 would find no image.
struct Holder {
  Holder() {
    h.shots.setCount(2);
    h.previewShot = 1;
    auto& shot = h.shots[1];
    shot.images.setCount(1);
    shot.images[0].setSize(2, 2);
    // Greys 0.25, 0.5, 0.75 and 1 average 0.625, the figure the brightness check in TileBorders
    // uses.
    for (int i = 0; i < 4; i++) shot.images[0].data[i] = KColor(0.25f * float(i + 1));
    shot.meanColors.append(KColor(0.1f, 0.2f, 0.3f));
    shot.viewColors.append(KColor(0.3f, 0.2f, 0.1f));
  }
  MatScanned::DataHolder h;
};
}  // namespace

TEST(ScannedPreview, PlainModesShowAConstant) {
  Holder x;
  PreviewState s;
  s.filter = KColor(2, 1, 1);
  ASSERT_TRUE(buildPreview(x.h, 1, false, 0, s));
  // The mean colour times the filter: 0.1 x 2 = 0.2 in red, the others unchanged.
  EXPECT_EQ(previewColor(x.h, s, 0.3f, 0.7f), KColor(0.2f, 0.2f, 0.3f));
  ASSERT_TRUE(buildPreview(x.h, 2, false, 0, s));
  EXPECT_EQ(previewColor(x.h, s, 0.3f, 0.7f), KColor(0.6f, 0.2f, 0.1f));
  // A file without the preview shot has no preview.
  x.h.previewShot = 5;
  EXPECT_FALSE(buildPreview(x.h, 0, false, 0, s));
}

TEST(ScannedPreview, TileBorders) {
  Holder x;
  PreviewState s;
  ASSERT_TRUE(buildPreview(x.h, 0, false, 1, s));
  struct Case {
    float u, v;
    KColor c;
  };
  const Case cases[] = {
      {3.0f + 2.5f / 256, 0.5f, KColor(0, 1, 0)},   // u within 3/256 of a whole number: green
      {0.5f, -1.0f + 1.0f / 256, KColor(1, 0, 0)},  // v there: red
      {0.02f, 0.02f, KColor(1, 1, 1)},              // the corner square: white
      {-0.98f, 0.02f, KColor(1, 1, 1)},             // negative coordinates wrap alike
  };
  for (const Case& c : cases) EXPECT_EQ(previewColor(x.h, s, c.u, c.v), c.c) << c.u << " " << c.v;
  // Elsewhere the image, brightened by its own average.
  const KColor inside = previewColor(x.h, s, 0.5f, 0.5f);
  // u = 0.5 of an image 2 texels wide is position 1.
  const KColor image = MatScanned::sampleWrapped(x.h.shots[1].images[0], 1.0f, 1.0f);
  // The factor is 0.75 + 0.25 / 1.875, about 0.883.
  EXPECT_FLOAT_EQ(inside.r, image.r * (0.75f + 0.25f * (1.0f / (3 * 0.625f))));
}

TEST(ScannedPreview, KeyLeavesOutTheFilter) {
  EXPECT_EQ(previewKey("a.klscan", 1, 0, 0xbeef, 2), "a.klscan  1 0 beef 2");
}
