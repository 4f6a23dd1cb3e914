// Render fragments: built-in channels, the extra-channel data laid out by the
// region, clearing, combining, colour mapping and fragment lists.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "kalo/colormapper.h"
#include "regiontest.h"

using namespace KUtils;
using namespace regiontest;

namespace {

class FragmentTest : public ::testing::Test {
 protected:
  // Channel 0: colour data of alias 1; 1: alpha-reporting colour data of
  // alias 40; 2: image colour without fragment data; 3: float data of alias 200.
  RecordingChannel extraColor{"Extra colour", kAliasColor};
  RecordingChannel coverage{"Coverage", 40};
  ColorChannelCallback rgb;
  RecordingChannel farAlias{"Far alias", 200, kChannelTypeFloat};
  RegionPtr region;

  void SetUp() override {
    coverage.reportAlpha = true;
    region = makeRegion({&extraColor, &coverage, &rgb, &farAlias}, 0, 0, 2, 2);
  }
  KLFragment* fresh() { return static_cast<KLFragment*>(region->newFragment()); }
};

TEST_F(FragmentTest, ClearModesSetTheBuiltInStartValues) {
  KLFragment* f = fresh();
  EXPECT_EQ(f->renderID, -1);
  EXPECT_EQ(f->depth, 0.0f);
  EXPECT_EQ(f->weight, 0.0f);
  EXPECT_EQ(f->transparency[1], 0.0f);
  f->clear(1);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(f->transparency[k], 1.0f);
    EXPECT_EQ(f->alphaTransparency[k], 1.0f);
    EXPECT_EQ(f->color[k], 0.0f);
  }
  EXPECT_EQ(f->depth, -1e18f);
  EXPECT_EQ(f->weight, 1.0f);
  EXPECT_EQ(f->renderID, -1);
  EXPECT_EQ(f->flags, 4);
  f->clear(0);
  EXPECT_EQ(f->transparency[0], 0.0f);
  EXPECT_EQ(f->weight, 0.0f);
  EXPECT_EQ(f->flags, 2);
}

TEST_F(FragmentTest, ClearCopiesTheStartDataOnlyWhenTheMarkerIsStale) {
  extraColor.startScale = 10.0f;
  region->allocateBuffers();  // start data again with the new start values
  KLFragment* f = fresh();
  float v[3];
  f->getValueByIndex(0, v);
  EXPECT_EQ(v[0], 10.0f);  // mode 0 start
  f->clear(2);
  f->getValueByIndex(0, v);
  EXPECT_EQ(v[2], 30.0f);
  EXPECT_EQ(f->needsClear(2), 0);

  // Writing behind the fragment's back is not noticed...
  std::memset(f->data, 0, 12);
  f->clear(2);
  f->getValueByIndex(0, v);
  EXPECT_EQ(v[0], 0.0f);
  // ...writing through it marks the data, so the next clear redoes it.
  const float one[3] = {1, 1, 1};
  f->setValueByIndex(0, one);
  EXPECT_EQ(f->needsClear(2), 1);
  f->clear(2);
  f->getValueByIndex(0, v);
  EXPECT_EQ(v[0], 30.0f);
  // Modes above 2 ask the callbacks.
  f->clear(4);
  f->getValueByIndex(0, v);
  EXPECT_EQ(v[1], 50.0f);
}

TEST_F(FragmentTest, HighClearModesLeaveNoMarkerOfALowerMode) {
  extraColor.startScale = 10.0f;
  region->allocateBuffers();
  KLFragment* f = fresh();
  for (int mode : {3, 4, 6, 1 << 30, INT_MAX}) {
    f->clear(mode);
    EXPECT_EQ(f->flags & KLFragment::kClearMask, 0) << mode;
    for (int low = 0; low <= 2; low++) EXPECT_EQ(f->needsClear(low), 1) << mode << " " << low;
    EXPECT_EQ(f->needsClear(mode), 1) << mode;
    // The next clear of mode 0 takes the start data again.
    f->clear(0);
    float v[3];
    f->getValueByIndex(0, v);
    EXPECT_EQ(v[0], 10.0f) << mode;
  }
}

TEST_F(FragmentTest, WeightedSumTakesRenderIDFromTheFirstSource) {
  KLFragment* sum = fresh();
  KLFragment* a = fresh();
  KLFragment* b = fresh();
  a->renderID = 7;
  b->renderID = 9;
  a->depth = 2.0f;
  b->depth = 4.0f;
  a->weight = b->weight = 1.0f;
  a->normal[2] = 1.0f;
  b->normal[2] = 1.0f;
  const float ca[3] = {1, 0, 0}, cb[3] = {0, 1, 0};
  std::memcpy(a->color, ca, 12);
  std::memcpy(b->color, cb, 12);
  const float ea[3] = {2, 2, 2}, eb[3] = {4, 4, 4};
  a->setValueByIndex(0, ea);
  b->setValueByIndex(0, eb);

  const float w1[3] = {0.25f, 0.25f, 0.25f}, w2[3] = {0.75f, 0.5f, 1.0f};
  sum->accumulate(*a, w1, 0);
  sum->accumulate(*b, w2, 0);
  EXPECT_EQ(sum->renderID, 7);
  EXPECT_EQ(sum->flags & KLFragment::kAccumulated, 1);
  const float mean2 = (0.75f + 0.5f + 1.0f) * 0.33333334f;
  EXPECT_FLOAT_EQ(sum->depth, 0.25f * 2.0f + mean2 * 4.0f);
  EXPECT_FLOAT_EQ(sum->weight, 0.25f + mean2);
  EXPECT_FLOAT_EQ(sum->normal[2], 0.25f + mean2);
  EXPECT_FLOAT_EQ(sum->color[0], 0.25f);
  EXPECT_FLOAT_EQ(sum->color[1], 0.5f);
  float e[3];
  sum->getValueByIndex(0, e);  // the data channel combines per component too
  EXPECT_FLOAT_EQ(e[0], 0.5f + 3.0f);
  EXPECT_FLOAT_EQ(e[1], 0.5f + 2.0f);
  EXPECT_FLOAT_EQ(e[2], 0.5f + 4.0f);
}

TEST_F(FragmentTest, WeightedSumWeighsEachColourComponentByItsOwnWeightAndTheRestByTheirMean) {
  KLFragment* sum = fresh();
  KLFragment* a = fresh();
  // Every built-in value different, so that a value weighted by another
  // component's weight, or summed into another field, shows.
  float* fields[] = {a->color, a->alpha, a->background, a->transparency, a->alphaTransparency, a->normal};
  for (int f = 0; f < 6; f++)
    for (int k = 0; k < 3; k++) fields[f][k] = float(1 + f * 3 + k);
  a->depth = 19.0f;
  a->weight = 20.0f;
  const float base = 0.5f, w[3] = {0.25f, 2.0f, 8.0f};
  float* sums[] = {sum->color, sum->alpha, sum->background, sum->transparency, sum->alphaTransparency, sum->normal};
  for (float* field : sums)
    for (int k = 0; k < 3; k++) field[k] = base;
  sum->depth = sum->weight = base;
  sum->renderID = 3;
  a->renderID = 5;
  sum->accumulate(*a, w, 0);
  const float mean = (w[0] + w[1] + w[2]) * 0.33333334f;
  for (int f = 0; f < 6; f++)
    for (int k = 0; k < 3; k++) {
      SCOPED_TRACE(testing::Message() << "field " << f << " component " << k);
      EXPECT_EQ(sums[f][k], base + (f < 5 ? w[k] : mean) * float(1 + f * 3 + k));
    }
  EXPECT_EQ(sum->depth, base + mean * 19.0f);
  EXPECT_EQ(sum->weight, base + mean * 20.0f);
  // A sum that holds nothing yet takes its first source's id.
  EXPECT_EQ(sum->renderID, 5);
}

TEST_F(FragmentTest, CompositeTakesDepthFromTheFrontAndAttenuatesWhatLiesBehind) {
  KLFragment* sum = fresh();
  sum->clear(1);  // nothing in front yet: fully transparent
  KLFragment* front = fresh();
  KLFragment* back = fresh();
  front->clear(1);
  back->clear(1);
  const float red[3] = {0.5f, 0, 0}, half[3] = {0.5f, 0.5f, 0.5f}, green[3] = {0, 1, 0};
  std::memcpy(front->color, red, 12);
  std::memcpy(front->transparency, half, 12);
  front->renderID = 3;
  front->depth = -5.0f;
  std::memcpy(back->color, green, 12);
  back->renderID = 4;
  back->depth = -9.0f;
  back->weight = 0.5f;
  const float w[3] = {1, 1, 1};
  sum->accumulate(*front, w, 1);
  sum->accumulate(*back, w, 1);
  EXPECT_EQ(sum->renderID, 3);
  EXPECT_EQ(sum->depth, -5.0f);
  EXPECT_EQ(sum->weight, 1.0f);
  EXPECT_FLOAT_EQ(sum->color[0], 0.5f);
  EXPECT_FLOAT_EQ(sum->color[1], 0.5f);  // green seen through half transparency
  EXPECT_FLOAT_EQ(sum->transparency[0], 0.5f);
  // Mode 2 composites colour but leaves the first source's fields alone.
  KLFragment* s2 = fresh();
  s2->clear(1);
  s2->accumulate(*front, w, 2);
  EXPECT_EQ(s2->renderID, -1);
  EXPECT_EQ(s2->flags & KLFragment::kAccumulated, 0);
}

// A layer behind a transparent one adds the light of its colour channels
// as it adds its colour: through the transparency left in front of it, the
// front layer's own light kept (not replaced by the first layer behind),
// and each later layer through what the ones before leave.
TEST_F(FragmentTest, CompositeAddsTheColourChannelsOfWhatLiesBehindThroughTheFrontsTransparency) {
  KLFragment* front = fresh();
  front->clear(0);
  const float quarter[3] = {0.25f, 0.5f, 1.0f}, own[3] = {0.1f, 0.2f, 0.3f};
  std::memcpy(front->transparency, quarter, 12);
  front->setValueByIndex(0, own);
  const float one[3] = {1, 1, 1};
  const float behindValue[3] = {0.4f, 0.4f, 0.4f}, half[3] = {0.5f, 0.5f, 0.5f};
  for (int layer = 0; layer < 2; layer++) {
    KLFragment* behind = fresh();
    behind->clear(0);
    std::memcpy(behind->transparency, half, 12);
    behind->setValueByIndex(0, behindValue);
    front->accumulate(*behind, one, 1);
  }
  float got[3];
  front->getValueByIndex(0, got);
  // 0.1 + 0.25 * 0.4 + 0.25 * 0.5 * 0.4, and so on per component.
  EXPECT_FLOAT_EQ(got[0], 0.1f + 0.1f + 0.05f);
  EXPECT_FLOAT_EQ(got[1], 0.2f + 0.2f + 0.1f);
  EXPECT_FLOAT_EQ(got[2], 0.3f + 0.4f + 0.2f);
}

// A part of a combined BSDF adds its channels into the sample with its
// weight and leaves the sample's built-in values to the core: summing the
// channels alone must leave exactly what the whole weighted sum followed by
// setting the built-ins back leaves, whether the sample holds data already
// or not, and in a region with no channel data at all.
TEST_F(FragmentTest, SummingChannelsAloneIsTheSumWithTheBuiltInsSetBack) {
  RecordingChannel cover{"Coverage", 40};
  RecordingChannel far{"Far alias", 200, kChannelTypeFloat};
  ColorChannelCallback image;
  struct Case {
    const char* name;
    RegionPtr region;
    bool accumulatedBefore;
    bool channelsSum;  // the region's channels keep fragment data
  } cases[] = {{"data, fresh sample", makeRegion({&cover, &far}, 0, 0, 2, 2), false, true},
               {"data, summed sample", makeRegion({&cover, &far}, 0, 0, 2, 2), true, true},
               {"no data", makeRegion({&image}, 0, 0, 2, 2), false, false}};
  for (Case& c : cases) {
    KLRegionData& r = *c.region;
    ASSERT_FALSE(static_cast<KLFragment*>(r.newFragment())->tellsBuiltins()) << c.name;
    auto filled = [&](float base, int id) {
      KLFragment* f = static_cast<KLFragment*>(r.newFragment());
      for (int k = 0; k < 3; k++) {
        f->color[k] = base + 0.1f * float(k);
        f->alpha[k] = base * 0.5f;
        f->transparency[k] = 1.0f - base;
        f->alphaTransparency[k] = 0.25f * base;
        f->background[k] = base + 2.0f;
        f->normal[k] = float(k) - base;
      }
      f->depth = 3.0f * base;
      f->weight = base;
      f->renderID = id;
      const float cv[3] = {base, 2.0f * base, 3.0f * base}, fv = 7.0f * base;
      f->setValue(40, cv);
      f->setValue(200, &fv);
      return f;
    };
    KLFragment* part = filled(0.75f, 9);
    KLFragment* whole = filled(0.5f, 4);
    KLFragment* alone = filled(0.5f, 4);
    if (c.accumulatedBefore) {
      const float one[3] = {1.0f, 1.0f, 1.0f};
      KLFragment* earlier = filled(0.125f, 2);
      whole->accumulate(*earlier, one, 0);
      alone->accumulate(*earlier, one, 0);
    }
    const KLFragment kept = *whole;
    const int bytes = r.getFragmentDataSize();
    const std::vector<unsigned char> before =
        bytes > 0 ? std::vector<unsigned char>(alone->data, alone->data + bytes) : std::vector<unsigned char>();
    const float w[3] = {0.5f, 0.25f, 2.0f};
    whole->accumulate(*part, w, 0);
    std::memcpy(whole->color, kept.color, sizeof kept.color);
    std::memcpy(whole->alpha, kept.alpha, sizeof kept.alpha);
    std::memcpy(whole->transparency, kept.transparency, sizeof kept.transparency);
    std::memcpy(whole->alphaTransparency, kept.alphaTransparency, sizeof kept.alphaTransparency);
    std::memcpy(whole->background, kept.background, sizeof kept.background);
    std::memcpy(whole->normal, kept.normal, sizeof kept.normal);
    whole->depth = kept.depth;
    whole->weight = kept.weight;
    whole->renderID = kept.renderID;

    alone->accumulateChannels(*part, w);
    EXPECT_EQ(alone->flags, whole->flags) << c.name;
    const auto same = [](const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; };
    EXPECT_TRUE(same(alone->color, kept.color, sizeof kept.color) &&
                same(alone->alpha, kept.alpha, sizeof kept.alpha) &&
                same(alone->transparency, kept.transparency, sizeof kept.transparency) &&
                same(alone->alphaTransparency, kept.alphaTransparency, sizeof kept.alphaTransparency) &&
                same(alone->background, kept.background, sizeof kept.background) &&
                same(alone->normal, kept.normal, sizeof kept.normal) && alone->depth == kept.depth &&
                alone->weight == kept.weight && alone->renderID == kept.renderID)
        << c.name;
    if (bytes > 0) {
      ASSERT_TRUE(alone->data && whole->data) << c.name;
      EXPECT_TRUE(same(alone->data, whole->data, std::size_t(bytes))) << c.name;
      // The part's channels were added in.
      EXPECT_EQ(!same(alone->data, before.data(), std::size_t(bytes)), c.channelsSum) << c.name;
    }
    // The next sum takes the render ID as a sum that has begun does.
    const float one[3] = {1.0f, 1.0f, 1.0f};
    KLFragment* next = filled(0.25f, 11);
    alone->accumulate(*next, one, 0);
    whole->accumulate(*next, one, 0);
    EXPECT_EQ(alone->renderID, whole->renderID) << c.name;
  }
}

TEST_F(FragmentTest, ScaleWeightsColoursPerComponentAndTheRestByTheMean) {
  KLFragment* f = fresh();
  const float c[3] = {1, 1, 1};
  f->setColor(c);
  f->depth = 3.0f;
  f->renderID = 5;
  const float w[3] = {0.5f, 1.0f, 1.5f};
  f->scale(w, 0);
  EXPECT_EQ(f->color[0], 0.5f);
  EXPECT_EQ(f->color[2], 1.5f);
  EXPECT_FLOAT_EQ(f->depth, 3.0f * (3.0f * 0.33333334f));
  EXPECT_EQ(f->renderID, 5);
  float e[3];
  f->getValueByIndex(0, e);  // setColor reached the colour data channel
  EXPECT_EQ(e[0], 0.5f);
  EXPECT_EQ(e[1], 1.0f);
}

TEST_F(FragmentTest, AliasNineIsNoChannel) {
  KLFragment* f = fresh();
  float out[3] = {7, 7, 7};
  f->getValue(kAliasNone, out);
  EXPECT_EQ(out[0], 7.0f);
  const float v[3] = {1, 2, 3};
  f->setValue(kAliasNone, v);
  // Every built-in field still holds its clear value.
  for (const float* field : {f->color, f->alpha, f->background, f->transparency, f->alphaTransparency, f->normal})
    for (int k = 0; k < 3; k++) EXPECT_EQ(field[k], 0.0f);
  EXPECT_EQ(f->depth, 0.0f);
  EXPECT_EQ(f->weight, 0.0f);
  EXPECT_EQ(f->renderID, -1);
  EXPECT_EQ(f->getValuePtr(kAliasNone), nullptr);
}

TEST_F(FragmentTest, SetValueReachesBuiltInAndRegisteredChannels) {
  KLFragment* f = fresh();
  const float c[3] = {0.1f, 0.2f, 0.3f};
  f->setValue(kAliasColor, c);
  EXPECT_EQ(f->color[1], 0.2f);
  float e[3];
  f->getValueByIndex(0, e);
  EXPECT_EQ(e[2], 0.3f);
  EXPECT_EQ(f->needsClear(0), 1);
  EXPECT_EQ(coverage.setValues, 0);

  // Aliases above 146 go through the catch-all list, matched by alias.
  const float far = 42.0f;
  f->setValue(200, &far);
  EXPECT_EQ(farAlias.setValues, 1);
  EXPECT_EQ(*static_cast<float*>(f->getValuePtr(200)), 42.0f);
  EXPECT_EQ(f->getValuePtr(201), nullptr);
  EXPECT_EQ(f->getValuePtr(40), f->getValuePtrByIndex(1));
  EXPECT_EQ(f->getValuePtr(kAliasDepth), &f->depth);
}

TEST_F(FragmentTest, IndexAccessOutsideTheTableOrWithoutDataGivesNothing) {
  KLFragment* f = fresh();
  float out[4] = {9, 9, 9, 9};
  f->getValueByIndex(-1, out);
  f->getValueByIndex(region->channelCount(), out);
  f->getValueByIndex(2, out);  // the image colour keeps no fragment data
  EXPECT_EQ(out[0], 9.0f);
  EXPECT_EQ(out[3], 9.0f);
  EXPECT_EQ(f->getValuePtrByIndex(-1), nullptr);
  EXPECT_EQ(f->getValuePtrByIndex(2), nullptr);
  EXPECT_NE(f->getValuePtrByIndex(3), nullptr);
}

TEST_F(FragmentTest, IndexWritesOfDepthAndRenderIDChannelsGoToTheBuiltIns) {
  DepthChannelCallback depth;
  RenderIDChannelCallback id;
  RegionPtr r = makeRegion({&depth, &id}, 0, 0, 1, 1);
  auto* f = static_cast<KLFragment*>(r->newFragment());
  const float d = -3.5f;
  const std::int32_t n = 77;
  f->setValueByIndex(0, &d);
  f->setValueByIndex(1, &n);
  EXPECT_EQ(f->depth, -3.5f);
  EXPECT_EQ(f->renderID, 77);
}

TEST_F(FragmentTest, ResultAddsTheChannelsAlphaColour) {
  KLFragment* f = fresh();
  const float a[3] = {0.3f, 0.6f, 0.9f};
  std::memcpy(f->alpha, a, 12);
  f->color[0] = 0.25f;
  f->background[0] = 0.5f;
  float out[4];
  f->getResult(out);
  EXPECT_EQ(out[0], 0.75f);
  EXPECT_EQ(out[3], (0.3f + 0.6f + 0.9f) * 0.33333334f);
  const float cov[3] = {0.1f, 0.4f, 0.2f};
  f->setValueByIndex(1, cov);
  f->getResult(out);
  EXPECT_EQ(out[3], (0.3f + 0.6f + 0.9f) * 0.33333334f + 0.4f);
}

class Doubler : public ColorMapper {
 public:
  explicit Doubler(int background) : background(background) {}
  void map(float out[3], const float in[3], double, void*, int) override {
    calls++;
    for (int k = 0; k < 3; k++) out[k] = 2.0f * in[k];
  }
  int affectsBackground() const override { return background; }
  int background;
  int calls = 0;
};

TEST_F(FragmentTest, ColourMappingWorksOnUnpremultipliedColour) {
  const float color[3] = {0.2f, 0.2f, 0.2f}, bg[3] = {0.1f, 0.1f, 0.1f};
  const float t[3] = {0.5f, 2.0f, -1.0f};  // clamped to 0.5, 1, 0
  struct Case {
    int background, mode;
    float color0, color1, color2, bg0, bg1;
  } cases[] = {
      // opacity 0.5, 0, 1: unpremultiply, double, premultiply (opacity 0 is
      // neither divided nor multiplied): 0.2 everywhere becomes 0.4
      {0, 0, 0.4f, 0.4f, 0.4f, 0.1f, 0.1f},
      // background too: divided by transparency 0.5 and 1, doubled, multiplied back
      {1, 1, 0.4f, 0.4f, 0.4f, 0.2f, 0.2f},
      // background folded into the colour before mapping
      {1, 0, 0.6f, 0.6f, 0.6f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    KLFragment* f = fresh();
    std::memcpy(f->color, color, 12);
    std::memcpy(f->background, bg, 12);
    std::memcpy(f->transparency, t, 12);
    Doubler m(c.background);
    f->applyColorMapping(&m, c.mode, 0.0, nullptr);
    EXPECT_FLOAT_EQ(f->color[0], c.color0) << c.background << c.mode;
    EXPECT_FLOAT_EQ(f->color[1], c.color1) << c.background << c.mode;
    EXPECT_FLOAT_EQ(f->color[2], c.color2) << c.background << c.mode;
    EXPECT_FLOAT_EQ(f->background[0], c.bg0) << c.background << c.mode;
    EXPECT_FLOAT_EQ(f->background[1], c.bg1) << c.background << c.mode;
  }
  // The extra colour channel is mapped through its callback as well.
  KLFragment* f = fresh();
  const float e[3] = {0.25f, 0, 0};
  f->setValueByIndex(0, e);
  Doubler m(0);
  f->applyColorMapping(&m, 0, 0.0, nullptr);
  float out[3];
  f->getValueByIndex(0, out);
  EXPECT_EQ(out[0], 0.5f);
}

TEST_F(FragmentTest, ListsFindAppendPushAndHandBack) {
  FragmentList list;
  EXPECT_EQ(list.getFragment(1), nullptr);  // no manager
  list.init(region.get());
  int found = -1;
  Fragment* a = list.getFragment(1, &found);
  EXPECT_EQ(found, 0);
  Fragment* b = list.getFragment(2);
  EXPECT_EQ(list.getFragment(1, &found), a);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(list.getFirst(), a);
  EXPECT_EQ(a->next, b);
  Fragment* c = list.pushFragment(3);
  EXPECT_EQ(list.getFirst(), c);
  EXPECT_EQ(c->next, a);
  EXPECT_EQ(c->getID(), 3);
  EXPECT_EQ(region->fragmentsInUse(), 3);

  FragmentList sum;
  sum.init(region.get());
  static_cast<KLFragment*>(a)->color[0] = 1.0f;
  sum.addList(list, 0.5f);
  sum.addList(list, 0.25f);
  auto* sa = static_cast<KLFragment*>(sum.getFragment(1));
  EXPECT_EQ(sa->color[0], 0.75f);
  EXPECT_EQ(region->fragmentsInUse(), 6);

  list.releaseAll();
  EXPECT_EQ(list.getFirst(), nullptr);
  EXPECT_EQ(region->fragmentsInUse(), 3);
  // A fragment handed back twice goes onto the free list once.
  EXPECT_EQ(region->deleteFragment(a), 0);
  EXPECT_EQ(region->fragmentsInUse(), 3);
  Fragment* again1 = region->newFragment();
  Fragment* again2 = region->newFragment();
  EXPECT_NE(again1, again2);
  sum.reset();
  EXPECT_EQ(sum.getManager(), nullptr);
  EXPECT_EQ(region->fragmentsInUse(), 2);
}

TEST_F(FragmentTest, ResetPoolsHandsOutTheSameStorageAgain) {
  Fragment* first = region->newFragment();
  void* data = static_cast<KLFragment*>(first)->data;
  region->newFragment();
  region->resetPools();
  EXPECT_EQ(region->fragmentsInUse(), 0);
  auto* f = static_cast<KLFragment*>(region->newFragment());
  EXPECT_EQ(f, first);
  EXPECT_EQ(f->data, data);
}

// Everything of a fragment a sample can read: the built-in values, the
// clear marker, the link and the channels' data.
std::vector<unsigned char> stateOf(const KLFragment& f) {
  std::vector<unsigned char> out;
  auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(&f.flags, sizeof f.flags);
  put(&f.next, sizeof f.next);
  put(f.color, sizeof f.color);
  put(f.alpha, sizeof f.alpha);
  put(f.background, sizeof f.background);
  put(f.transparency, sizeof f.transparency);
  put(f.alphaTransparency, sizeof f.alphaTransparency);
  put(&f.renderID, sizeof f.renderID);
  put(f.normal, sizeof f.normal);
  put(&f.depth, sizeof f.depth);
  put(&f.weight, sizeof f.weight);
  if (f.data && f.region) put(f.data, std::size_t(f.region->getFragmentDataSize()));
  return out;
}

TEST_F(FragmentTest, ARenewedFragmentIsClearedInPlaceAsANewOneIs) {
  extraColor.startScale = 10.0f;  // start data that is not all zero bytes
  region->allocateBuffers();
  const std::vector<unsigned char> fresh0 = stateOf(*fresh());
  ASSERT_GT(region->getFragmentDataSize(), 0);
  struct Case {
    const char* name;
    void (*use)(KLFragment& f, Fragment* other);
  };
  const Case cases[] = {
      {"written in place after a clear",
       [](KLFragment& f, Fragment*) {
         // A pointer a shader kept writes past the setters: the clear marker
         // still says "cleared", so only a renewal that forgets it stays.
         std::memset(f.data, 0x5a, std::size_t(f.region->getFragmentDataSize()));
         f.color[0] = 3.0f;
       }},
      {"accumulated into",
       [](KLFragment& f, Fragment* other) {
         const float w[3] = {1.0f, 1.0f, 1.0f};
         f.accumulate(*other, w, 0);
       }},
      {"cleared for compositing", [](KLFragment& f, Fragment*) { f.clear(1); }},
      {"linked into a list and given values",
       [](KLFragment& f, Fragment* other) {
         f.next = other;
         const float c[3] = {1.0f, 2.0f, 3.0f};
         f.setValue(kAliasColor, c);
         f.setValueByIndex(3, c);
         const std::int32_t id = 7;
         f.setValue(kAliasRenderID, &id);
         const float depth = 4.0f;
         f.setValue(kAliasDepth, &depth);
       }},
  };
  for (const Case& c : cases) {
    KLFragment* f = fresh();
    KLFragment* other = fresh();
    other->color[0] = 0.5f;
    other->clear(2);
    c.use(*f, other);
    const int inUse = region->fragmentsInUse();
    Fragment* renewed = region->renewFragment(f);
    EXPECT_EQ(renewed, f) << c.name;
    EXPECT_EQ(region->fragmentsInUse(), inUse) << c.name;
    EXPECT_EQ(stateOf(*f), fresh0) << c.name;
    region->deleteFragment(f);
    region->deleteFragment(other);
  }
}

TEST_F(FragmentTest, RenewingWhatIsNotTheRegionsOwnGivesANewFragmentAndLeavesItBe) {
  RecordingChannel otherColor{"Other colour", kAliasColor};
  RegionPtr otherRegion = makeRegion({&otherColor}, 0, 0, 1, 1);
  KLFragment* theirs = static_cast<KLFragment*>(otherRegion->newFragment());
  theirs->color[0] = 2.0f;
  KLFragment plain;  // not from any pool
  plain.region = region.get();
  plain.color[0] = 3.0f;
  const std::vector<unsigned char> fresh0 = stateOf(*fresh());
  struct Case {
    const char* name;
    Fragment* given;
  };
  for (const Case& c : {Case{"none", nullptr}, Case{"another region's", theirs}, Case{"not pooled", &plain}}) {
    const int inUse = region->fragmentsInUse();
    Fragment* got = region->renewFragment(c.given);
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_NE(got, c.given) << c.name;
    EXPECT_EQ(static_cast<KLFragment*>(got)->region, region.get()) << c.name;
    EXPECT_EQ(stateOf(*static_cast<KLFragment*>(got)), fresh0) << c.name;
    EXPECT_EQ(region->fragmentsInUse(), inUse + 1) << c.name;
  }
  EXPECT_EQ(theirs->color[0], 2.0f);
  EXPECT_EQ(theirs->region, otherRegion.get());
  EXPECT_EQ(otherRegion->fragmentsInUse(), 1);
  EXPECT_EQ(plain.color[0], 3.0f);
}

}  // namespace

// A fragment tells its built-in values to the region's channels exactly
// while a channel of a built-in alias keeps fragment data: as the region's
// channels are laid out, one of them is removed, the table reordered and
// the buffers released.
TEST(FragmentBuiltins, TellsThemOnlyWhileABuiltInAliasHasAChannelWithData) {
  RecordingChannel extraColor{"Extra colour", kAliasColor};
  RecordingChannel weight{"Weight copy", kAliasWeight, kChannelTypeFloat};
  RecordingChannel coverage{"Coverage", 40};
  RecordingChannel farAlias{"Far alias", 200, kChannelTypeFloat};
  ColorChannelCallback rgb;
  auto tells = [](KLRegionData& r) { return static_cast<KLFragment*>(r.newFragment())->tellsBuiltins(); };
  struct Case {
    const char* name;
    std::initializer_list<RegionChannelCallback*> channels;
    bool tells;
  } cases[] = {{"first built-in alias", {&coverage, &extraColor}, true},
               {"last built-in alias", {&weight, &farAlias}, true},
               {"aliases past the built-ins", {&coverage, &farAlias}, false},
               {"image colour without data", {&rgb}, false}};
  for (const Case& c : cases) {
    RegionPtr r = makeRegion(c.channels, 0, 0, 2, 2);
    EXPECT_EQ(tells(*r), c.tells) << c.name;
  }
  RegionPtr r = makeRegion({&coverage, &extraColor, &farAlias}, 0, 0, 2, 2);
  ASSERT_TRUE(tells(*r));
  // Reordered: the lists name the channels' new places, the colour's still.
  r->reorderChannels(callbackList({&extraColor, &farAlias, &coverage}));
  EXPECT_TRUE(tells(*r));
  r->removeChannel(r->findChannel("Extra colour"));
  EXPECT_FALSE(tells(*r));
  RegionPtr again = makeRegion({&extraColor}, 0, 0, 2, 2);
  ASSERT_TRUE(tells(*again));
  again->releaseChannels();
  EXPECT_FALSE(static_cast<KLFragment*>(again->newFragment())->tellsBuiltins());
  // Laid out again, it tells them again.
  again->allocateBuffers();
  EXPECT_TRUE(tells(*again));
}
