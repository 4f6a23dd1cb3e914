// Option lists of tweak records: the lookups by value and by label, the
// default option, and the tweak layout signature.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "glsltweaks/tweakinfo.h"
#include "glsltweaks/tweaksignature.h"
#include "tweak_fixtures.h"

namespace KaloTweaks {
namespace {

using TweakTesting::record;

// The table flag for a missing table stays at its default, so an empty list gives a table that
// exists and has no elements.
FPValue intTab(std::initializer_list<int> v) {
  FPValue x;
  x.type = TYPE_INT_TAB;
  for (int e : v) x.tab.push_back(FPValue::Int(e));
  return x;
}
FPValue floatTab(std::initializer_list<float> v) {
  FPValue x;
  x.type = TYPE_FLOAT_TAB;
  for (float e : v) x.tab.push_back(FPValue::Float(e));
  return x;
}
// Uses the four-component kind even for colours without alpha. Lookups over three components leave
// w out.
FPValue point(float x, float y, float z, float w = 0) {
  FPValue p;
  p.type = TYPE_POINT4_BV;
  p.p = Point4(x, y, z, w);
  return p;
}
TweakOption opt(const char* label, FPValue v) { return TweakOption{label, v}; }

// Each lookup compares one kind of value and gives the lowest matching index or -1. Float tables
// allow a tiny difference, while single floats must be equal.
TEST(TweakOptions, LookupsByValue) {
  TweakInfo floats = record("f", kFloat3);
  floats.options = {opt("grey", floatTab({0.5f, 0.5f, 0.5f})), opt("white", floatTab({1, 1, 1}))};
  // The first list is off by one float step at 0.5, about 0.00000006, and still matches. The
  // second is off by about 0.00000018 and does not, so the tolerance lies between the two. The
  // third equals the start of an option but is too short.
  const std::vector<float> near{0.5f, 0.5f, 0.50000006f}, far{0.5f, 0.5f, 0.5000002f}, shorter{0.5f, 0.5f};
  EXPECT_EQ(floats.findOptionFloatTab(&near), 0);
  EXPECT_EQ(floats.findOptionFloatTab(&far), -1);
  EXPECT_EQ(floats.findOptionFloatTab(&shorter), -1);
  EXPECT_EQ(floats.findOptionFloatTab(nullptr), -1);
  // NaN is not equal to anything, and the tolerance must not let it through either.
  const std::vector<float> nan{std::numeric_limits<float>::quiet_NaN(), 1, 1};
  EXPECT_EQ(floats.findOptionFloatTab(&nan), -1);

  TweakInfo scalar = record("s", kFloat);
  scalar.options = {opt("one", FPValue::Float(1.0f)), opt("two", FPValue::Float(2.0f)), opt("zero", FPValue::Float(0))};
  EXPECT_EQ(scalar.findOptionFloat(1.0000001f), -1);  // no tolerance for one float
  EXPECT_EQ(scalar.findOptionFloat(2.0f), 1);
  // Negative zero equals zero in floating point, so it finds the option at index 2.
  EXPECT_EQ(scalar.findOptionFloat(-0.0f), 2);
  EXPECT_EQ(scalar.findOptionFloat(std::numeric_limits<float>::quiet_NaN()), -1);

  TweakInfo ints = record("i", kInt2);
  FPValue none;
  // Marks a table that is missing, in contrast to the empty one at index 2. Searching for an empty
  // list must find that one and not this.
  none.tabMissing = true;
  ints.options = {opt("none", none), opt("x", intTab({1, 0})), opt("empty", intTab({})),
                  opt("x again", intTab({1, 0}))};
  const std::vector<int> x{1, 0}, y{1, 1}, empty;
  EXPECT_EQ(ints.findOptionIntTab(&x), 1);  // the first holds no table; equal values: the lower index
  EXPECT_EQ(ints.findOptionIntTab(&y), -1);
  EXPECT_EQ(ints.findOptionIntTab(&empty), 2);

  TweakInfo colour = record("c", kColorAlpha);
  colour.options = {opt("a", point(1, 0, 0, 1)), opt("b", point(1, 0, 0, 0.5f))};
  // Both options are the same red and differ in alpha alone. The lookup with three numbers
  // therefore stops at index 0, while the one with four goes on to the alpha of 0.5 at index 1.
  const float c3[3] = {1, 0, 0}, c4[4] = {1, 0, 0, 0.5f};
  EXPECT_EQ(colour.findOptionPoint3(c3), 0);
  EXPECT_EQ(colour.findOptionPoint4(c4), 1);
  // The integers just provide two different addresses; maps are compared by pointer.
  int mapA = 0, mapB = 0;
  TweakInfo map = record("m", kTexture);
  map.options = {opt("a", FPValue::Pointer(TYPE_TEXMAP, &mapA)), opt("b", FPValue::Pointer(TYPE_TEXMAP, &mapB))};
  EXPECT_EQ(map.findOptionPtr(&mapB), 1);
  EXPECT_EQ(map.findOptionPtr(nullptr), -1);

  TweakInfo noOptions = record("n", kInt);
  EXPECT_EQ(noOptions.findOptionInt(0), -1);
}

// The whole label must match, apart from the case of ASCII letters. An empty or null text finds
// nothing, so "no label" cannot select an option by accident.
TEST(TweakOptions, LabelsIgnoreAsciiCaseAndNeedText) {
  TweakInfo t = record("f", kFloat);
  t.options = {opt("", FPValue::Float(0)), opt("half", FPValue::Float(0.5f)), opt("Full", FPValue::Float(1))};
  EXPECT_EQ(t.findOptionString("FULL"), 2);
  EXPECT_EQ(t.findOptionString("full"), 2);
  EXPECT_EQ(t.findOptionString("ful"), -1);
  EXPECT_EQ(t.findOptionString(""), -1);  // even with an option labelled ""
  EXPECT_EQ(t.findOptionString(nullptr), -1);
}

TEST(TweakOptions, AddingOptionsSelectsTheOneEqualToTheValue) {
  struct Case {
    int type;
    std::vector<TweakOption> options;
    int expected;
  };
  // The expected index is that of the option equal to the value set up in the loop. The map case
  // has a null option and a null map, which do not count as equal, so it gives -1.
  const Case cases[] = {
      {kColor, {opt("red", point(1, 0, 0)), opt("green", point(0, 1, 0))}, 0},
      {kInt, {opt("a", FPValue::Int(3)), opt("b", FPValue::Int(1))}, 1},
      {kBool3, {opt("a", intTab({1, 0, 1}))}, 0},
      {kFloat2, {opt("a", floatTab({1, 0})), opt("b", floatTab({1, 0.25f}))}, 1},
      {kTexture, {opt("a", FPValue::Pointer(TYPE_TEXMAP, nullptr))}, -1},
  };
  for (const Case& c : cases) {
    TweakInfo t = record("t", c.type);
    // The common start is 1, 0.25, 0, which fits the second option of the float pair. The lines
    // below change it for types that need other numbers.
    t.value.f[0] = 1, t.value.f[1] = 0.25f, t.value.f[2] = 0;
    if (c.type == kColor) t.value.f[1] = 0;
    if (c.type == kInt) t.value.i[0] = 1;
    // The commas make the three assignments one statement, so all of them depend on the condition.
    if (c.type == kBool3) t.value.i[0] = 1, t.value.i[1] = 0, t.value.i[2] = 1;
    t.addOptions(c.options);
    EXPECT_TRUE(t.hasOptions()) << c.type;
    EXPECT_EQ(t.defaultOption, c.expected) << c.type;
    EXPECT_EQ(t.currentOption, c.expected) << c.type;
  }
  // An empty list changes nothing; a shorter one replaces a longer one.
  TweakInfo t = record("t", kInt);
  t.addOptions({opt("a", FPValue::Int(0)), opt("b", FPValue::Int(1)), opt("c", FPValue::Int(2))});
  // Chosen by hand, so that keeping 2 shows that an empty list did not work the selection out
  // again.
  t.currentOption = 2;
  t.addOptions({});
  EXPECT_EQ(t.options.size(), 3u);
  EXPECT_EQ(t.currentOption, 2);
  t.addOptions({opt("x", FPValue::Int(5)), opt("y", FPValue::Int(0))});
  ASSERT_EQ(t.options.size(), 2u);
  EXPECT_EQ(t.options[0].label, "x");
  // The record's value is 0, which is now "y" at index 1. The old selection, 2, would lie beyond
  // the shorter list.
  EXPECT_EQ(t.currentOption, 1);
}

TEST(TweakOptions, ReadingFromTheBlockFollowsTheOption) {
  IParamBlock2* b = CreateParameterBlock2(&TweakTesting::tweakDesc(), nullptr);
  TweakInfo t = record("t", kFloat3);
  t.addOptions({opt("a", floatTab({0, 0, 0})), opt("b", floatTab({1, 2, 3}))});
  // Fills the float table of slot 2 (500 + 20 + 3) with 1, 2, 3, the numbers of option "b".
  for (int c = 0; c < 3; c++) b->SetValue(523, 0, static_cast<float>(c + 1), c);
  t.readValue(b, 2);
  EXPECT_EQ(t.currentOption, 1);
  TweakInfo colour = record("c", kColor);
  colour.addOptions({opt("black", point(0, 0, 0)), opt("x", point(1, 1, 1))});
  b->SetValue(504, 0, Color(1.0f, 1.0f, 1.0f));
  colour.readValue(b, 0);
  // The block holds the colour of option 1, yet the selection stays where addOptions put it.
  EXPECT_EQ(colour.currentOption, 0);  // colours never follow
  b->DeleteMe();
}

// ---------------------------------------------------------------- signature

TEST(ShaderSignature, NameHashesMatchTheReference) {
  struct Row {
    const char* name;
    std::uint32_t hash;
  };
  // The hash runs over the UTF-8 bytes of the name. An empty and a null name both add no bytes, so
  // the starting value of the hash is left as it is.
  const Row rows[] = {{"/QS", 0x0bbb52eeu},
                      {"/shaders/wood.glsl", 0xa88b22c4u},
                      {"/shaders/Wood.glsl", 0x28edb524u},  // letter case counts
                      {"\xc3\xa9", 0xe877ea42u},            // one UTF-16 unit, two bytes
                      {"", kFnv1OffsetBasis},
                      {nullptr, kFnv1OffsetBasis}};
  // The cast keeps the low 32 bits of the signature, the half that holds the hash of the name.
  for (const Row& r : rows)
    EXPECT_EQ(static_cast<std::uint32_t>(computeShaderSignature(r.name, {}, 0)), r.hash) << (r.name ? r.name : "null");
  // With a length of zero nothing is read, so a null pointer is allowed.
  EXPECT_EQ(fnv1Hash(nullptr, 0), kFnv1OffsetBasis);
}

TEST(ShaderSignature, LayoutIsTypesInOrderAcrossGroups) {
  std::vector<TweakSet> a(2), b(1), swapped(1);
  a[0].name = "one";
  a[0].tweaks = {record("x", kInt)};
  a[1].name = "two";
  a[1].tweaks = {record("y", kFloat)};
  b[0].name = "other";
  b[0].tweaks = {record("p", kInt), record("q", kFloat)};
  swapped[0].tweaks = {record("p", kFloat), record("q", kInt)};
  // References: the bytes (extra, types...) through an independent FNV-1.
  EXPECT_EQ(computeLayoutHash(a, 0), 0x49b0f626u);
  EXPECT_EQ(computeLayoutHash(b, 0), 0x49b0f626u);
  EXPECT_EQ(computeLayoutHash(swapped, 0), 0x4cb0fadcu);
  // Without tweaks the extra number is still hashed, as one zero byte, so the result is not the
  // plain starting value.
  EXPECT_EQ(computeLayoutHash({}, 0), 0x050c5d1fu);
  // Different names with the same types are the same layout. The next check has equal names and
  // different types and must fail.
  EXPECT_TRUE(sameShaderLayout(computeShaderSignature("/a", a, 0), computeShaderSignature("/b", b, 0)));
  EXPECT_FALSE(sameShaderLayout(computeShaderSignature("/a", a, 0), computeShaderSignature("/a", swapped, 0)));
  std::vector<TweakSet> one(1);
  one[0].tweaks = {record("z", kFloat)};
  EXPECT_EQ(computeLayoutHash(one, 127), 0x5276fe22u);
  // The extra number is held to the range of a signed byte before hashing: 300 becomes 127 and
  // -1000 becomes -128. Cutting off the upper bits would have turned 300 into 44.
  EXPECT_EQ(computeLayoutHash(one, 300), computeLayoutHash(one, 127));
  EXPECT_EQ(computeLayoutHash(one, -1000), computeLayoutHash(one, -128));
  EXPECT_NE(computeLayoutHash(one, 0), computeLayoutHash(one, 1));
}

}  // namespace
}  // namespace KaloTweaks
