// The colour-element, weight and depth-range channels over a small fragment
// double: accumulation, the quotient channels and the final values.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "channelcallbacks/channelcallbacks.h"

using namespace KaloChannels;

namespace {

// A fragment with values by index and by alias.
class TestFragment final : public KUtils::Fragment {
 public:
  // A vector may hold fewer than three floats; its length decides how many components a read
  // overwrites.
  std::map<int, std::vector<float>> byIndex, byAlias;
  int getID() const override { return id; }
  void setID(int i) override { id = i; }
  void accumulate(const Fragment&, const float*, int) override {}
  void scale(const float*, int) override {}
  void setColor(const float*) override {}
  void getValueByIndex(int index, void* out) const override { copy(byIndex, index, out); }
  void setValueByIndex(int, const void*) override {}
  void* getValuePtrByIndex(int) override { return nullptr; }
  void getValue(int alias, void* out) const override { copy(byAlias, alias, out); }
  void setValue(int, const void*) override {}
  void* getValuePtr(int) override { return nullptr; }
  void clear(int) override {}
  void applyColorMapping(KUtils::ColorMapper*, int, double, void*) override {}
  void getResult(float out[4]) const override { out[0] = out[1] = out[2] = out[3] = 0; }

 private:
  // A missing key leaves out untouched, so the defaults the callback put there before the call
  // show through in the result.
  static void copy(const std::map<int, std::vector<float>>& m, int key, void* out) {
    auto it = m.find(key);
    if (it != m.end()) std::memcpy(out, it->second.data(), it->second.size() * 4);
  }
};

// Walks the rows of the quotient table. With numerator (1, 4, 9) and denominator (2, 0, 3) the
// pixel is 1/2, then the 8 read by index, then 9/3. The front fragment can be null because a new
// callback is filtered and reads the sum.
TEST(ChannelCallbacks, QuotientKeepsComponentsWithoutADenominator) {
  struct Case {
    int alias, numerator, denominator;
  };
  for (const Case& c : {Case{110, 108, 101}, Case{111, 107, 101}, Case{112, 105, 101}, Case{119, 102, 118},
                        Case{121, 103, 120}, Case{130, 129, 101}}) {
    TestFragment f;
    f.byIndex[3] = {7, 8, 9};
    f.byAlias[c.numerator] = {1, 4, 9};
    f.byAlias[c.denominator] = {2, 0, 3};
    ColorElementChannelCallback cb;
    cb.setAlias(c.alias);
    cb.quotient = true;
    float out[3];
    cb.storePixel(0, 0, out, nullptr, &f, 1.0f, 3);
    EXPECT_EQ(out[0], 0.5f) << c.alias;
    EXPECT_EQ(out[1], 8.0f) << c.alias;  // denominator 0: the value as read
    EXPECT_EQ(out[2], 3.0f) << c.alias;
  }
  // Another alias reads the value as it is.
  TestFragment f;
  f.byIndex[0] = {7, 8, 9};
  ColorElementChannelCallback cb;
  // The flag alone is not enough: the default alias 1000 has no row in the quotient table, so the
  // third component stays 9.
  cb.quotient = true;
  float out[3];
  cb.storePixel(0, 0, out, nullptr, &f, 1.0f, 0);
  EXPECT_EQ(out[2], 9.0f);
}

TEST(ChannelCallbacks, ColorElementFromTheFrontFragmentByItsWeight) {
  TestFragment front;
  front.byIndex[1] = {2, 4, 6};
  // One float only: it replaces the first component of the callback's weight, the one it divides
  // by, so 2 becomes 4 and 6 becomes 12.
  front.byAlias[KUtils::kAliasWeight] = {0.5f};
  ColorElementChannelCallback cb;
  cb.filtered = false;
  float out[3] = {9, 9, 9};
  cb.storePixel(0, 0, out, &front, nullptr, 1.0f, 1);
  EXPECT_EQ(out[0], 4.0f);
  EXPECT_EQ(out[2], 12.0f);
  // Without any fragment the pixel is still written, with zeros over the values of the previous
  // call.
  cb.storePixel(0, 0, out, nullptr, nullptr, 1.0f, 1);
  EXPECT_EQ(out[1], 0.0f);
  // Defaults: 8 - 4 + 0. With colour mapping on and third off, below, it is 8 - 0 + 16.
  EXPECT_EQ(cb.getFlags(), 4);
  cb.colorMapping = true;
  cb.third = false;
  EXPECT_EQ(cb.getFlags(), 24);
  EXPECT_EQ(cb.getAlias(), 1000);
  EXPECT_STREQ(cb.getName(), "Color element");
}

// All depths are negative, so a maximum that started at 0 or just below it would never be
// replaced.
TEST(ChannelCallbacks, MinMaxCountsNegativeDepths) {
  MinMaxChannelCallback cb;
  EXPECT_EQ(cb.getAlias(), 138);
  EXPECT_EQ(cb.getFlags(), 4);
  float acc[3];
  cb.initData(acc, 0);
  EXPECT_EQ(acc[0], 0.0f);
  EXPECT_EQ(acc[1], 1.0e30f);
  EXPECT_EQ(acc[2], -1.0e30f);
  // The mean of these weights is 1, so the weighted sum is the plain one: -8 - 3 - 5 = -16.
  const float w[3] = {0.5f, 1.0f, 1.5f};
  for (float depth : {-8.0f, -3.0f, -5.0f}) {
    const float v[3] = {depth, depth, depth};
    cb.accumulate(acc, v, w, 1, 0);
  }
  EXPECT_EQ(acc[1], -8.0f);
  EXPECT_EQ(acc[2], -3.0f);  // below -1e-30: a negative maximum counts
  EXPECT_NEAR(acc[0], -16.0f, 1e-5f);
  const float half[3] = {0.5f, 0.5f, 0.5f};
  cb.scale(acc, half, 0);
  // Sum and minimum are both -8 here for different reasons: the sum was halved from -16, the
  // minimum was left alone.
  EXPECT_NEAR(acc[0], -8.0f, 1e-5f);
  EXPECT_EQ(acc[1], -8.0f);
}

TEST(ChannelCallbacks, WeightChannel) {
  WeightChannelCallback cb;
  EXPECT_EQ(cb.getAlias(), 17394);
  EXPECT_EQ(cb.getFlags(), 6);
  EXPECT_STREQ(cb.getName(), "Sub-pixel weight");
  float acc[3];
  cb.initData(acc, 1);
  EXPECT_EQ(acc[1], 1.0f);
  cb.initData(acc, 0);
  EXPECT_EQ(acc[1], 0.0f);
  // The weights differ per component, so the third one proves they are applied separately: 0 + 3 *
  // 2 = 6.
  const float v[3] = {1, 2, 3}, w[3] = {0.5f, 0.5f, 2.0f};
  cb.accumulate(acc, v, w, 0, 0);
  EXPECT_EQ(acc[2], 6.0f);
  // Mode 1 copies only into an accumulator without data.
  float kept[3] = {9, 9, 9};
  cb.accumulate(kept, v, w, 1, 1);
  EXPECT_EQ(kept[0], 9.0f);
  cb.accumulate(kept, v, w, 0, 1);
  EXPECT_EQ(kept[0], 1.0f);
  // Mode 2 leaves the accumulator alone even when it is reported as having no data.
  cb.accumulate(kept, v, w, 0, 2);
  EXPECT_EQ(kept[0], 1.0f);
  TestFragment f;
  // The third component is 4, and the weight of 2 passed to storePixel brings it to 2.
  f.byIndex[2] = {1, 2, 4};
  float out[3];
  cb.storePixel(0, 0, out, &f, nullptr, 2.0f, 2);
  EXPECT_EQ(out[2], 2.0f);
  cb.storePixel(0, 0, out, nullptr, nullptr, 2.0f, 2);
  EXPECT_EQ(out[2], 0.0f);
}

}  // namespace
