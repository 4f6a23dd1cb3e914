// Script values written into tweaks: which kinds each tweak type takes,
// how every component converts, options by value and by label.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "glsltweaks/tweakaccessor.h"
#include "materials_testing.h"
#include "tweak_fixtures.h"

namespace KaloTweaks {
namespace {

using TweakTesting::record;

// One group whose record k has type k (0..14); a second group whose
// records have options.
struct Fixture {
  // Members initialise in declaration order, so the store exists before the accessor is built on
  // it. The sets and blocks are filled in afterwards, and the accessor still reaches them, because
  // calls look into the store as it then stands.
  Fixture() : store(0, 12), acc(store) {
    store.tweakSets.resize(2);
    // The index of each record equals its type number, so tests can pass a type constant such as
    // kFloat as the tweak index.
    for (int t = 0; t <= kTexture; t++) store.tweakSets[0].tweaks.push_back(record("t", t));
    for (int t = 0; t <= kTexture; t++) {
      TweakInfo r = record("o", t);
      // The flag and the list are set by hand instead of through addOptions, so no default option
      // is worked out here. The single option has the label "first", which the kinds test uses as
      // its text.
      r.flags |= kHasOptions;
      r.options = {{"first", FPValue::Int(0)}};
      store.tweakSets[1].tweaks.push_back(r);
    }
    // One block for each tweak set, at the same index. Both come from one descriptor, so a tweak
    // has the same parameter id in either block.
    store.tweakBlocks = {CreateParameterBlock2(&TweakTesting::tweakDesc(), nullptr),
                         CreateParameterBlock2(&TweakTesting::tweakDesc(), nullptr)};
  }
  ~Fixture() {
    // The store holds plain pointers here, so the fixture deletes the blocks it created.
    for (IParamBlock2* b : store.tweakBlocks) b->DeleteMe();
  }
  IParamBlock2* block(int g = 0) { return store.tweakBlocks[static_cast<std::size_t>(g)]; }
  // The text raised, or "" when it was taken.
  std::string set(int tweak, int group, const FPValue* v) {
    // Only the host's exception type is turned into text. Anything else thrown passes through and
    // fails the test, so a returned string is the message of a refused value.
    try {
      acc.setTweakValue(tweak, group, v);
      return "";
    } catch (const MAXException& e) {
      return e.message.ToUTF8();
    }
  }
  MtlTweaks store;
  TweakAccessor<0> acc;
};

// Builds a table value of any element kind from plain doubles. The kind in type decides which
// field of an element is meant to be read, so each element is filled in all of them.
FPValue table(int type, std::initializer_list<double> values) {
  FPValue x;
  x.type = type;
  for (double d : values) {
    FPValue e;
    // The integer form drops the fraction toward zero: 1.9 becomes 1 and -1.9 becomes -1. The
    // Boolean form is true for anything but zero, so 0.001 would count as true.
    e.i = static_cast<int>(d), e.b = d != 0, e.f = static_cast<float>(d), e.d = d;
    x.tab.push_back(e);
  }
  return x;
}
// All point and colour kinds share the four-float payload. With a three-component kind, w is still
// stored, which lets a test show that it is ignored.
FPValue pointKind(int type, float x, float y, float z, float w = 0) {
  FPValue v;
  v.type = type;
  v.p = Point4(x, y, z, w);
  return v;
}
// A value with a kind but no payload: enough to test refusals by kind, and the way these tests
// express undefined and an empty map.
FPValue ofKind(int kind) {
  FPValue v;
  v.type = kind;
  return v;
}

// Tries 22 kinds on 15 types, with and without options: 660 assignments. A refusal must give the
// exact message for its type, so adding a kind or type means extending both the list and the rows.
TEST(TweakAssign, EveryTypeTakesExactlyItsKinds) {
  const int tables[] = {TYPE_BOOL_TAB, TYPE_bool_TAB, TYPE_INT_TAB, TYPE_FLOAT_TAB, TYPE_DOUBLE_TAB};
  const int kinds[] = {TYPE_BOOL,      TYPE_bool,      TYPE_INT,      TYPE_FLOAT,    TYPE_DOUBLE,    TYPE_TSTR,
                       TYPE_STRING,    TYPE_BOOL_TAB,  TYPE_bool_TAB, TYPE_INT_TAB,  TYPE_FLOAT_TAB, TYPE_DOUBLE_TAB,
                       TYPE_POINT2_BV, TYPE_POINT3_BV, TYPE_RGBA_BV,  TYPE_COLOR_BV, TYPE_POINT4_BV, TYPE_FRGBA_BV,
                       TYPE_TEXMAP,    TYPE_VALUE,     TYPE_INODE,    TYPE_VOID};
  const std::set<int> numbers{TYPE_BOOL, TYPE_bool, TYPE_INT, TYPE_FLOAT, TYPE_DOUBLE};
  const std::set<int> text{TYPE_TSTR, TYPE_STRING};
  std::set<int> tabs(std::begin(tables), std::end(tables));
  // Takes the set by value, so the insert changes a copy and the shared base sets stay as they
  // are.
  auto with = [](std::set<int> a, std::initializer_list<int> b) {
    a.insert(b);
    return a;
  };
  const std::set<int> colours{TYPE_POINT3_BV, TYPE_RGBA_BV, TYPE_COLOR_BV, TYPE_POINT4_BV, TYPE_FRGBA_BV};
  // One row per tweak type: the kinds taken and the refusal text, each without and with options.
  // Both differ once labels can be used as values.
  struct Row {
    std::set<int> accepted, acceptedWithOptions;
    const char *refused, *refusedWithOptions;
  };
  const char* v2 = "Point2 or Array<2> of Boolean, Integer, Float or Double expected";
  const char* v3 = "Point3 or Array<3> of Boolean, Integer, Float or Double expected";
  const char* v4 = "Point4 or Array<4> of Boolean, Integer, Float or Double expected";
  const char* c3 = "Point3, Color or Array<3> of Boolean, Integer, Float or Double expected";
  const char* c3o = "Point3, Color or Array<3> of Boolean, Integer, Float, Double or String expected";
  const char* c4 = "Point4, Color or Array<4> of Boolean, Integer, Float or Double expected";
  const char* sc = "Boolean, Integer, Float or Double expected";
  const char* sco = "Boolean, Integer, Float, Double or String expected";
  const char* col = "Point3, Point4 or Color expected";
  const char* colo = "Point3, Point4, Color or String expected";
  const char* map = "Map, undefined or null expected";
  const std::set<int> t2 = with(tabs, {TYPE_POINT2_BV}), t3 = with(tabs, {TYPE_POINT3_BV}),
                      t4 = with(tabs, {TYPE_POINT4_BV});
  const std::set<int> f3 = with(tabs, {TYPE_POINT3_BV, TYPE_RGBA_BV, TYPE_COLOR_BV});
  const std::set<int> f4 = with(tabs, {TYPE_POINT4_BV, TYPE_FRGBA_BV});
  // Rows are indexed by type number, so their order must follow it. Options add the two string
  // kinds to the scalars (0 to 2), to row 8 and to the colours (12 and 13). The other vectors and
  // the map take the same kinds either way, row 11 included, although it accepts a four-component
  // colour.
  const Row rows[15] = {
      {numbers, with(numbers, {TYPE_TSTR, TYPE_STRING}), sc, sco},
      {numbers, with(numbers, {TYPE_TSTR, TYPE_STRING}), sc, sco},
      {numbers, with(numbers, {TYPE_TSTR, TYPE_STRING}), sc, sco},
      {t2, t2, v2, v2},
      {t2, t2, v2, v2},
      {t2, t2, v2, v2},
      {t3, t3, v3, v3},
      {t3, t3, v3, v3},
      {f3, with(f3, {TYPE_TSTR, TYPE_STRING}), c3, c3o},
      {t4, t4, v4, v4},
      {t4, t4, v4, v4},
      {f4, f4, c4, c4},
      {colours, with(colours, {TYPE_TSTR, TYPE_STRING}), col, colo},
      {colours, with(colours, {TYPE_TSTR, TYPE_STRING}), col, colo},
      {{TYPE_TEXMAP, TYPE_VALUE}, {TYPE_TEXMAP, TYPE_VALUE}, map, map},
  };
  Fixture f;
  for (int type = 0; type <= kTexture; type++) {
    for (int group = 0; group < 2; group++) {
      const Row& row = rows[type];
      const std::set<int>& accepted = group ? row.acceptedWithOptions : row.accepted;
      const std::string refused = group ? row.refusedWithOptions : row.refused;
      // Both sets hold the same types at the same indices, so the count from the first set also
      // serves the second.
      const int n = f.store.tweakSets[0].tweaks[static_cast<std::size_t>(type)].componentCount();
      for (int kind : kinds) {
        FPValue v = ofKind(kind);
        // Every value carries the option's label. A string is then known to a tweak with options,
        // and an unknown label cannot get in the way of the check on kinds.
        v.s = u"first";
        // Tables get exactly as many elements as the tweak has components, for example three for
        // type 8. A wrong length would raise a different message and hide the check on kinds.
        for (int c = 0; tabs.count(kind) && c < n; c++) v.tab.push_back(FPValue::Int(1));
        // TYPE_VOID stands for no value at all: a null pointer is passed, and the test expects the
        // same refusal text as for a wrong kind.
        const std::string raised = f.set(type, group, kind == TYPE_VOID ? nullptr : &v);
        // An accepted kind is only required not to raise the refusal for kinds. Whether the value
        // is also stored correctly is checked by the tests below.
        if (accepted.count(kind))
          EXPECT_NE(raised, refused) << "type " << type << " options " << group << " kind " << kind;
        else
          EXPECT_EQ(raised, refused) << "type " << type << " options " << group << " kind " << kind;
      }
    }
  }
  (void)text;
}

// Writes each source value into a Boolean, an integer and a float tweak and reads back what the
// block holds. The same rules are then checked for elements of tables and points.
TEST(TweakAssign, EveryComponentConvertsByTheTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    FPValue value;
    int boolStored, intStored;
    float floatStored;
  };
  FPValue boolFive = ofKind(TYPE_BOOL);
  boolFive.i = 5;  // a host Boolean holding 5
  FPValue yes = FPValue::Bool(true), no = FPValue::Bool(false);
  // Columns: source, stored Boolean, stored integer, stored float. Booleans test for nonzero, so
  // NaN gives 1 and -0.0 gives 0. Integers drop the fraction, take NaN as 0 and stop at INT_MAX
  // for 1e20. The host Boolean 5 keeps its 5 in a Boolean tweak but counts as 1 elsewhere.
  const Row rows[] = {
      {boolFive, 5, 1, 1.0f},
      {yes, 1, 1, 1.0f},
      {no, 0, 0, 0.0f},
      {FPValue::Int(-3), 1, -3, -3.0f},
      {FPValue::Int(0), 0, 0, 0.0f},
      {FPValue::Float(0.0f), 0, 0, 0.0f},
      {FPValue::Float(2.5f), 1, 2, 2.5f},
      {FPValue::Float(2.9f), 1, 2, 2.9f},
      {FPValue::Float(-2.9f), 1, -2, -2.9f},
      {FPValue::Float(static_cast<float>(nan)), 1, 0, static_cast<float>(nan)},
      {FPValue::Float(1e20f), 1, INT_MAX, 1e20f},
      {FPValue::Double(7.99), 1, 7, 7.99f},
      {FPValue::Double(0.1), 1, 0, 0.1f},  // rounded to float
      {FPValue::Double(-0.0), 0, 0, -0.0f},
  };
  Fixture f;
  for (const Row& r : rows) {
    // ASSERT ends the test at the first refused value, since the reads below would otherwise show
    // what an earlier row had stored.
    ASSERT_EQ(f.set(kBool, 0, &r.value), "");
    ASSERT_EQ(f.set(kInt, 0, &r.value), "");
    ASSERT_EQ(f.set(kFloat, 0, &r.value), "");
    // Parameter ids are 500 + 10 * slot + an offset for the kind of storage, and the slot is the
    // tweak index. Type 0 in slot 0 gives 500, type 1 in slot 1 with offset 2 gives 512, type 2 in
    // slot 2 with offset 3 gives 523.
    EXPECT_EQ(f.block()->GetInt(500, 0), r.boolStored) << r.value.type << " " << r.value.f;
    EXPECT_EQ(f.block()->GetInt(512, 0), r.intStored) << r.value.type << " " << r.value.f;
    const float got = f.block()->GetFloat(523, 0);
    // What a block keeps of a NaN is the host's business.
    if (!std::isnan(r.floatStored)) {
      EXPECT_EQ(got, r.floatStored) << r.value.type << " " << r.value.f;
    }
  }
  // Elements of every table kind and of points take the same conversions.
  const FPValue floats = table(TYPE_FLOAT_TAB, {1.9, -1.9, 0.0});
  ASSERT_EQ(f.set(kInt3, 0, &floats), "");
  EXPECT_EQ(f.block()->GetInt(572, 0, 0), 1);
  EXPECT_EQ(f.block()->GetInt(572, 0, 1), -1);
  EXPECT_EQ(f.block()->GetInt(572, 0, 2), 0);
  const FPValue p = pointKind(TYPE_POINT3_BV, 2.5f, 0, 1);
  ASSERT_EQ(f.set(kInt3, 0, &p), "");
  EXPECT_EQ(f.block()->GetInt(572, 0, 0), 2);
  EXPECT_EQ(f.block()->GetInt(572, 0, 2), 1);
  // 0.001 must become true. Going through an integer first would turn it into 0, so this tells a
  // nonzero test from a truncation.
  const FPValue p2 = pointKind(TYPE_POINT2_BV, 0, 0.001f, 0);
  ASSERT_EQ(f.set(kBool2, 0, &p2), "");
  EXPECT_EQ(f.block()->GetInt(531, 0, 0), 0);
  EXPECT_EQ(f.block()->GetInt(531, 0, 1), 1);
  const FPValue bools = table(TYPE_bool_TAB, {1, 0, 1, 1});
  ASSERT_EQ(f.set(kFloat4, 0, &bools), "");
  EXPECT_EQ(f.block()->GetFloat(613, 0, 0), 1.0f);
  EXPECT_EQ(f.block()->GetFloat(613, 0, 1), 0.0f);
  const FPValue doubles = table(TYPE_DOUBLE_TAB, {0.5, -7.99});
  ASSERT_EQ(f.set(kInt2, 0, &doubles), "");
  EXPECT_EQ(f.block()->GetInt(542, 0, 1), -7);
  // The elements start as zero in every field and one then gets 4 in its integer field alone.
  // Reading 4 back shows that this field is the source for host Booleans.
  FPValue hostBools = table(TYPE_BOOL_TAB, {0, 0, 0});
  hostBools.tab[1].i = 4;
  ASSERT_EQ(f.set(kBool3, 0, &hostBools), "");
  EXPECT_EQ(f.block()->GetInt(561, 0, 1), 4);  // a host Boolean's integer, unchanged
  // The source has a fourth number, 0.9, but the tweak has three components, so the third, 0.3, is
  // the last one looked at.
  const FPValue colour = pointKind(TYPE_COLOR_BV, 0.1f, 0.2f, 0.3f, 0.9f);
  ASSERT_EQ(f.set(kFloat3, 0, &colour), "");
  EXPECT_EQ(f.block()->GetFloat(583, 0, 2), 0.3f);
}

// A refused vector must leave the block as it was, without a half-written result. Three different
// refusals follow one good write, and the old numbers are read back at the end.
TEST(TweakAssign, VectorsRefuseBadTablesBeforeWriting) {
  Fixture f;
  // 0.25 and 0.5 are exact in binary, so the final comparisons need no tolerance.
  const FPValue start = table(TYPE_FLOAT_TAB, {0.25, 0.5});
  ASSERT_EQ(f.set(kFloat2, 0, &start), "");
  // The kind is right but the length is not: three elements for two components. Had writing
  // started before the count was checked, element 0 would now be 1.
  const FPValue three = table(TYPE_FLOAT_TAB, {1, 2, 3});
  EXPECT_EQ(f.set(kFloat2, 0, &three), "value: unmatched number of elements");
  FPValue missing = ofKind(TYPE_INT_TAB);
  // A missing table is not the same as an empty one: it has its own message, and that check comes
  // before the comparison of lengths.
  missing.tabMissing = true;
  EXPECT_EQ(f.set(kFloat2, 0, &missing), "value: null tab");
  // A point of the wrong size is refused as a wrong kind and not as a wrong number of elements,
  // because its size is part of its kind.
  const FPValue p3 = pointKind(TYPE_POINT3_BV, 1, 2, 3);
  EXPECT_EQ(f.set(kFloat2, 0, &p3), "Point2 or Array<2> of Boolean, Integer, Float or Double expected");
  EXPECT_EQ(f.block()->GetFloat(553, 0, 0), 0.25f);
  EXPECT_EQ(f.block()->GetFloat(553, 0, 1), 0.5f);
}

TEST(TweakAssign, ColoursAndMaps) {
  Fixture f;
  // Three-component colours carry no alpha, so the fourth number, 0.7, is ignored and the stored
  // alpha is 1.
  const FPValue colour = pointKind(TYPE_RGBA_BV, 0.1f, 0.2f, 0.3f, 0.7f);
  ASSERT_EQ(f.set(kColorAlpha, 0, &colour), "");
  EXPECT_EQ(f.block()->GetAColor(637, 0).a, 1.0f);
  // A four-component point does supply the alpha, so 0.4 arrives unchanged. Written to the colour
  // without alpha below, the same value just loses its fourth number.
  const FPValue p4 = pointKind(TYPE_POINT4_BV, 0.1f, 0.2f, 0.3f, 0.4f);
  ASSERT_EQ(f.set(kColorAlpha, 0, &p4), "");
  EXPECT_EQ(f.block()->GetAColor(637, 0).a, 0.4f);
  ASSERT_EQ(f.set(kColor, 0, &p4), "");
  EXPECT_EQ(f.block()->GetColor(624, 0).b, 0.3f);

  auto* map = new KaloMaterialsTesting::TestTexmap();
  const FPValue m = FPValue::Pointer(TYPE_TEXMAP, map);
  ASSERT_EQ(f.set(kTexture, 0, &m), "");
  EXPECT_EQ(f.block()->GetTexmap(646, 0), map);
  // Undefined is a valid value for a map tweak and clears the map set just before, which is why
  // the read that follows expects null.
  const FPValue undefinedValue = ofKind(TYPE_VALUE);
  ASSERT_EQ(f.set(kTexture, 0, &undefinedValue), "");
  EXPECT_EQ(f.block()->GetTexmap(646, 0), nullptr);
  // The map tweak in the second set does have an option labelled "first", but maps are not chosen
  // by label, so the string is refused.
  const FPValue text = FPValue::String(u"first");
  EXPECT_EQ(f.set(kTexture, 1, &text), "Map, undefined or null expected");
  // A value of map kind without a pointer counts as null and is accepted.
  const FPValue none = ofKind(TYPE_TEXMAP);
  EXPECT_EQ(f.set(kTexture, 0, &none), "");
}

// After each write the record's current option must agree with the block: the index of the
// matching option, or -1 when none matches. Labels and plain values both lead there.
TEST(TweakAssign, OptionsFollowValuesAndLabels) {
  Fixture f;
  // A reference into the store, so the test sees the record the accessor changes. It stays valid
  // because the set's vector does not grow in this test.
  TweakInfo& t = f.store.tweakSets[1].tweaks[kFloat];
  t.options = {{"half", FPValue::Float(0.5f)}, {"full", FPValue::Float(1.0f)}};
  struct Selected : MtlTweaks {
    using MtlTweaks::MtlTweaks;
  };
  // The label is matched without regard to letter case, and the option's value, 1.0, is what gets
  // written.
  const FPValue full = FPValue::String(u"FULL");
  ASSERT_EQ(f.set(kFloat, 1, &full), "");
  EXPECT_EQ(f.block(1)->GetFloat(523, 0), 1.0f);
  EXPECT_EQ(t.currentOption, 1);
  const FPValue half = FPValue::Float(0.5f);
  ASSERT_EQ(f.set(kFloat, 1, &half), "");
  EXPECT_EQ(t.currentOption, 0);
  // 0.75 lies between the options. It is still written; the options do not limit the value, and
  // only the selection drops to -1.
  const FPValue between = FPValue::Float(0.75f);
  ASSERT_EQ(f.set(kFloat, 1, &between), "");
  EXPECT_EQ(t.currentOption, -1);
  // Set by hand so that the next step shows a change: an unknown label raises an error and leaves
  // 0.75 in the block, yet still resets the selection to -1.
  t.currentOption = 0;
  const FPValue unknown = FPValue::String(u"quarter");
  EXPECT_EQ(f.set(kFloat, 1, &unknown), "value: enumerated value not found");
  EXPECT_EQ(f.block(1)->GetFloat(523, 0), 0.75f);
  EXPECT_EQ(t.currentOption, -1);
  // Without options the selection is left alone; strings are refused.
  TweakInfo& plain = f.store.tweakSets[0].tweaks[kFloat];
  // 3 is a marker that no lookup could produce for a record without options. Its survival shows
  // that the selection was not touched.
  plain.currentOption = 3;
  ASSERT_EQ(f.set(kFloat, 0, &between), "");
  EXPECT_EQ(plain.currentOption, 3);
  EXPECT_EQ(f.set(kFloat, 0, &full), "Boolean, Integer, Float or Double expected");
  EXPECT_EQ(f.set(kInt2, 1, &full), "Point2 or Array<2> of Boolean, Integer, Float or Double expected");
  // A colour option named by its label writes its colour.
  TweakInfo& c = f.store.tweakSets[1].tweaks[kColorAlpha];
  // The option carries an alpha of 0.5, which must reach the block along with the colour.
  c.options = {{"red", pointKind(TYPE_FRGBA_BV, 1, 0, 0, 0.5f)}};
  const FPValue red = FPValue::String(u"red");
  ASSERT_EQ(f.set(kColorAlpha, 1, &red), "");
  EXPECT_EQ(f.block(1)->GetAColor(637, 0).a, 0.5f);
}

// Slots run from 0 to 23. A record may exist beyond them, but for the accessor it is not found.
TEST(TweakAssign, TweaksBeyondTheBlocksSlotsAreNotThere) {
  Fixture f;
  // Adds records up to index 25, so 23 is the last with a slot and 24 the first without one.
  f.store.tweakSets[0].tweaks.resize(26, record("late", kFloat));
  const FPValue one = FPValue::Float(1.0f);
  EXPECT_EQ(f.set(23, 0, &one), "");
  EXPECT_EQ(f.set(24, 0, &one), "'tweak': tweak not found");
  // The records' own values replace what the block holds. The accessor put 1.0 into slot 23 but
  // left the record at 0, so 733 (500 + 10 * 23 + 3) goes back to 0. Records 24 and 25 are passed
  // over.
  f.store.tweakSets[0].writeAll(f.block());  // writes the slots there are
  EXPECT_EQ(f.block()->GetFloat(733, 0), 0.0f);
}

// Selecting an option through the accessor tells the store which control shows it. The call is
// left out for a tweak without options and while notifying is off.
TEST(TweakAssign, TheStoreHearsOfOptionsUnlessTheRolloutSets) {
  struct Listening : MtlTweaks {
    Listening() : MtlTweaks(0, 12) {}
    // Records control id and option index, leaving out the block, so the test can count and
    // compare the calls.
    void optionSelected(IParamBlock2*, int control, int option) override { calls.push_back({control, option}); }
    std::vector<std::pair<int, int>> calls;
  } store;
  store.tweakSets.resize(1);
  store.tweakSets[0].tweaks = {record("a", kInt), record("b", kInt)};
  // addOptions also marks the record as having options, which the notification depends on.
  store.tweakSets[0].tweaks[1].addOptions({{"x", FPValue::Int(4)}, {"y", FPValue::Int(9)}});
  store.tweakBlocks = {CreateParameterBlock2(&TweakTesting::tweakDesc(), nullptr)};
  TweakAccessor<1> acc(store);
  const FPValue nine = FPValue::Int(9);
  acc.setTweakValue(1, 0, &nine);
  acc.setTweakValue(0, 0, &nine);  // no options: nothing heard
  // Turns notifying off. The same assignment that was heard before must now pass in silence, which
  // a rollout needs when it is itself the source of the change.
  acc.setNotifyUI(0);
  acc.setTweakValue(1, 0, &nine);
  ASSERT_EQ(store.calls.size(), 1u);
  // 1050 is the id of the option control of tweak 1: 1000 plus 50 for each tweak before it. The
  // value 9 belongs to "y", at index 1.
  EXPECT_EQ(store.calls[0], std::make_pair(1050, 1));
  // A string tweak cannot be set through the accessor at all. The refusal is thrown as the
  // accessor's own error type, which is named here instead of being turned into text.
  TweakInfo bad = record("bad", kString);
  store.tweakSets[0].tweaks.push_back(bad);
  EXPECT_THROW(acc.setTweakValue(2, 0, &nine), TweakAccessorInterface::Error);
  // This store is not part of the fixture, so its block is deleted by hand.
  store.tweakBlocks[0]->DeleteMe();
}

}  // namespace
}  // namespace KaloTweaks
