// The settings record of the subsurface materials' prepass maps, field by
// field: the values each material gives, the fixed ones both write, the
// core's defaults from 22 on, and the fields nobody writes left as found.
#include "subsurface/lightmapsettings.h"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr std::int32_t kUntouched = 0x11223344;

struct Record {
  const char* name;
  KUtils::SSSLightMapSettings settings;
  std::map<int, float> floats;  // fields 0 to 21 written as floats
  std::map<int, int> ints;      // fields 0 to 21 written as integers
};

KUtils::SSSLightMapSettings sss2(int rate, int readFromFile) {
  return {.field0 = 0.4f,
          .field1 = 100.0f,
          .interpolationSamples = 1,
          .field6 = 15,
          .field9 = 0,
          .prepassRate = rate,
          .field15 = readFromFile,
          .field21 = 0};
}

KUtils::SSSLightMapSettings fastSSS(int interpolation, int rate) {
  return {.interpolationSamples = interpolation, .prepassRate = rate};
}

// The subsurface material's record at a rate, read from a file or not.
Record sss2Record(const char* name, int rate, int readFromFile) {
  return {name,
          sss2(rate, readFromFile),
          {{0, 0.4f}, {1, 100.0f}, {3, 0.8f}},
          {{2, 0},
           {4, 0},
           {5, 1},
           {6, 15},
           {7, 1},
           {8, 0},
           {9, 0},
           {10, 0},
           {11, 0},
           {12, 1},
           {13, rate},
           {14, rate},
           {15, readFromFile},
           {16, 0},
           {19, 0},
           {20, 0},
           {21, 0}}};
}

const Record kRecords[] = {
    {"FastSSS",
     fastSSS(77, -2),
     {{0, 1.0f}, {1, 1.0f}, {3, 0.8f}},
     {{2, 0},
      {4, 0},
      {5, 77},
      {6, 1},
      {7, 1},
      {8, 0},
      {9, 4},
      {10, 0},
      {11, 0},
      {12, 1},
      {13, -2},
      {14, -2},
      {15, 0},
      {16, 0},
      {19, 0},
      {20, 0},
      {21, 1}}},
    sss2Record("SSS2Computed", -1, 0),
    sss2Record("SSS2ReadFromFile", 2, 1),
};

class LightMapSettings : public ::testing::TestWithParam<Record> {};

TEST_P(LightMapSettings, EveryFieldAsTheMaterialGivesIt) {
  const Record& r = GetParam();
  KUtils::IrradianceMapSettings s;
  for (auto& f : s.fields) f.i = kUntouched;
  KUtils::fillLightMapSettings(s, r.settings);
  for (const auto& [i, v] : r.floats) EXPECT_EQ(s.fields[i].f, v) << "field " << i;
  for (const auto& [i, v] : r.ints) EXPECT_EQ(s.fields[i].i, v) << "field " << i;
  // The core's defaults beyond the materials' fields.
  for (int i : {22, 23, 24, 26, 30, 34}) EXPECT_EQ(s.fields[i].f, 1.0f) << "field " << i;
  for (int i : {25, 27, 28, 29, 31, 32, 33}) EXPECT_EQ(s.fields[i].i, 0) << "field " << i;
  for (int i = 36; i < KUtils::IrradianceMapSettings::kFieldCount; i++) EXPECT_EQ(s.fields[i].i, 0) << "field " << i;
  for (int i : {17, 18, 35}) EXPECT_EQ(s.fields[i].i, kUntouched) << "field " << i << " is not written";
  // Every field is accounted for above.
  EXPECT_EQ(r.floats.size() + r.ints.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(BothMaterials, LightMapSettings, ::testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// Fields the core reads: a rate below one ray a pixel and one far above,
// and interpolation samples at the ends, are handed on as they are.
TEST(LightMapSettingsRange, RatesAndSamplesAreHandedOnUnchanged) {
  for (int rate : {-8, 0, 6}) {
    for (int samples : {1, 1 << 20}) {
      KUtils::IrradianceMapSettings s;
      KUtils::fillLightMapSettings(s, fastSSS(samples, rate));
      EXPECT_EQ(s.minRate(), rate);
      EXPECT_EQ(s.maxRate(), rate);
      EXPECT_EQ(s.interpolationSamples(), samples);
    }
  }
}

}  // namespace
