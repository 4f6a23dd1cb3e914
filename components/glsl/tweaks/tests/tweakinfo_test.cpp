// Tweak records: the type table, control ids and captions, values through a
// tweak block of the slot layout, and the reader that hands them on.
#include <gtest/gtest.h>

#include "glsltweaks/tweakinfo.h"
#include "materials_testing.h"
#include "max/params/iparamb2.h"

namespace KaloTweaks {
namespace {

// Two slots of the tweak-block layout.
ParamBlockDesc2& slotDesc() {
  // The descriptor is built once, on the first call, and shared by every block made from it. Being
  // static, it also outlives those blocks.
  static ParamBlockDesc2 d(1, u"tweaks", 0, nullptr, 0, 0, [](ParamBlockDesc2& b) {
    // Slot s owns the ids from 500 + 10 * s, so slot 1 begins at 510. The last digit says what is
    // stored; 5 and 9 have no parameter here.
    for (int s = 0; s < 2; s++) {
      b.param<TYPE_BOOL>(500 + 10 * s, u"", 0, 0).def(0);
      // Tables have four elements, enough for the widest vector. Smaller types use the first ones
      // and leave the rest alone.
      b.param<TYPE_INT_TAB>(501 + 10 * s, u"", 0, 0).tabSize(4).def(0);
      b.param<TYPE_INT_TAB>(502 + 10 * s, u"", 0, 0).tabSize(4).def(0);
      b.param<TYPE_FLOAT_TAB>(503 + 10 * s, u"", 0, 0).tabSize(4).def(0.0);
      b.param<TYPE_RGBA>(504 + 10 * s, u"", 0, 0).def(Color(0.0f, 0.0f, 0.0f));
      // Each slot's map gets its own sub-texture number, equal to the slot.
      b.param<TYPE_TEXMAP>(506 + 10 * s, u"", 0, 0).subTexNo(s);
      b.param<TYPE_FRGBA>(507 + 10 * s, u"", 0, 0).def(AColor(0.0f, 0.0f, 0.0f, 1.0f));
      b.param<TYPE_STRING>(508 + 10 * s, u"", 0, 0).def(u"");
    }
  });
  return d;
}

TEST(TweakTypes, ComponentsControlsAndParameters) {
  struct Row {
    int type, components, kind, param;
  };
  // Columns: type, components, control kind and parameter id in slot 1. A lone Boolean has its own
  // parameter, 510, but a lone integer or float uses the first element of the table its vectors
  // use, 512 or 513. Types -1 and 16 lie just outside the supported range and give no components
  // and -1 for both ids.
  const Row rows[] = {{0, 1, 0, 510},  {1, 1, 2, 512},  {2, 1, 3, 513},  {3, 2, 1, 511},  {4, 2, 2, 512},
                      {5, 2, 3, 513},  {6, 3, 1, 511},  {7, 3, 2, 512},  {8, 3, 3, 513},  {9, 4, 1, 511},
                      {10, 4, 2, 512}, {11, 4, 3, 513}, {12, 3, 4, 514}, {13, 4, 6, 517}, {14, 1, 5, 516},
                      {15, 1, 7, 518}, {-1, 0, -1, -1}, {16, 0, -1, -1}};
  for (const Row& r : rows) {
    TweakInfo t;
    t.type = r.type;
    EXPECT_EQ(t.componentCount(), r.components) << r.type;
    EXPECT_EQ(t.controlKind(), r.kind) << r.type;
    EXPECT_EQ(t.paramId(1), r.param) << r.type;
  }
}

// An id is a base for the control kind, plus 50 per tweak, plus the component. The fourth argument
// adds 4 when it is 1 and 60000 when it is 2. Vector kinds take eight ids each: kind 1 ends at
// 1008 (1001 + 3 + 4) and kind 2 begins at 1009.
TEST(TweakTypes, ControlIdsOfEveryKind) {
  TweakInfo t;
  t.type = kFloat3;
  // A kind of -1 means the kind of the record itself, here 3 for a float vector, with base 1017.
  EXPECT_EQ(t.controlId(2, -1, 1, 0), 1118);  // 1017 + 100 + 1
  EXPECT_EQ(t.controlId(2, -1, 1, 1), 1122);
  EXPECT_EQ(t.controlId(2, -1, 0, 2), 61117);
  EXPECT_EQ(t.controlId(0, 1, 3, 1), 1008);
  EXPECT_EQ(t.controlId(0, 2, 0, 0), 1009);
  EXPECT_EQ(t.controlId(0, 2, 0, 2), 61009);
  EXPECT_EQ(t.controlId(1, 0, 0, 0), 1050);
  EXPECT_EQ(t.controlId(1, 4, 0, 0), 1075);
  EXPECT_EQ(t.controlId(1, 5, 0, 0), 1077);
  EXPECT_EQ(t.controlId(1, 6, 0, 0), 1078);
  // The last slot with the last kind: 1029 + 23 * 50 = 2179.
  EXPECT_EQ(t.controlId(23, 7, 0, 0), 2179);
  // An unknown kind, or a fourth argument beyond 2 as in the next check, gives 0xffff and not an
  // id that could belong to another control.
  EXPECT_EQ(t.controlId(0, 9, 0, 0), 0xffff);
  EXPECT_EQ(t.controlId(0, 3, 0, 3), 0xffff);
}

TEST(TweakTypes, CaptionFromLabelOrName) {
  TweakInfo a;
  a.name = "base_colour";
  // Underscores become spaces and 94 dots follow, whatever the length of the text. The dots fill
  // the line up to the control.
  EXPECT_EQ(a.caption(), "base colour" + std::string(94, '.'));
  a.label = "changed";  // made once
  EXPECT_EQ(a.caption(), "base colour" + std::string(94, '.'));
  TweakInfo b;
  b.name = "x";
  // A label takes precedence over the name, and its underscores are replaced as well.
  b.label = "My_Label";
  EXPECT_EQ(b.caption(), "My Label" + std::string(94, '.'));
  // With neither label nor name, the caption is just the dots.
  TweakInfo c;
  EXPECT_EQ(c.caption(), std::string(94, '.'));
}

TEST(TweakValues, WriteThenReadBackEveryKind) {
  IParamBlock2* b = CreateParameterBlock2(&slotDesc(), nullptr);
  ASSERT_TRUE(b);
  // Held by the block once written; deleted with it.
  auto* map = new KaloMaterialsTesting::TestTexmap();
  // The record under test is at index 1 and so goes to slot 1. Record 0 keeps its default,
  // unsupported type, which is why writing the whole set leaves slot 0 alone.
  TweakSet g;
  g.tweaks.resize(2);
  for (int type = 0; type < 16; type++) {
    TweakInfo& r = g.tweaks[1];
    // A fresh record for each type, so no value, text or map from the round before can make a
    // comparison pass.
    r = TweakInfo();
    r.type = type;
    // Boolean and integer types keep their components in the integer array; the remaining numeric
    // types use the float array.
    const bool ints =
        type == 0 || type == 1 || type == 3 || type == 4 || type == 6 || type == 7 || type == 9 || type == 10;
    // Each component gets a pattern that shows a wrong order: Booleans 0, 1, 0, 1; integers 7, 4,
    // 1, -2; floats 0.5, 1.5, 2.5, 3.5. Colours thereby go above 1 and must come back without
    // being clamped.
    for (int j = 0; j < 4; j++) {
      if (ints)
        r.value.i[j] = (type == 0 || type == 3 || type == 6 || type == 9) ? (j % 2) : 7 - 3 * j;
      else
        r.value.f[j] = 0.5f + static_cast<float>(j);
    }
    r.texture = type == kTexture ? map : nullptr;
    // The text holds a letter that takes two bytes in UTF-8. The block stores UTF-16, so the text
    // is converted on the way in and again on the way out.
    r.text = type == kString ? "w\xc3\xa4rme" : "";
    g.writeAll(b);
    TweakInfo back;
    // The type must be set before reading, because it decides which parameter is read and how many
    // components.
    back.type = type;
    back.readValue(b, 1);
    for (int j = 0; j < r.componentCount() && type != kTexture && type != kString; j++) {
      if (ints)
        EXPECT_EQ(back.value.i[j], r.value.i[j]) << type << " " << j;
      else
        EXPECT_EQ(back.value.f[j], r.value.f[j]) << type << " " << j;
    }
    if (type == kTexture) {
      EXPECT_EQ(back.texture, map);
    }
    if (type == kString) {
      EXPECT_EQ(back.text, "w\xc3\xa4rme");
    }
  }
  // A point in slot 1: elements 0 to 2 written, element 3 keeps 0.
  b->SetValue(513, 0, 0.0f, 3);
  TweakInfo p;
  p.type = kFloat3;
  p.value.f[0] = 1, p.value.f[1] = 2, p.value.f[2] = 3, p.value.f[3] = 9;
  p.writeValue(b, 1);
  EXPECT_EQ(b->GetFloat(513, 0, 2), 3.0f);
  EXPECT_EQ(b->GetFloat(513, 0, 3), 0.0f);
  // Slot 0 was never touched.
  EXPECT_EQ(b->GetFloat(503, 0, 0), 0.0f);
  // Unsupported records and a missing block do nothing.
  TweakInfo none;
  none.writeValue(b, 0);
  none.readValue(nullptr, 0);
  b->DeleteMe();
}

TEST(TweakIterator, HandsOnEveryValueInOrder) {
  // The iterator just hands the pointer on and no block ever holds this map, so it can live on the
  // stack.
  KaloMaterialsTesting::TestTexmap map;
  std::vector<TweakSet> groups(1);
  TweakInfo n;
  n.type = kInt, n.name = "n", n.value.i[0] = 7;
  TweakInfo c;
  c.type = kColor, c.name = "c", c.value.f[0] = 1, c.value.f[1] = 0.5f, c.value.f[2] = 0;
  TweakInfo s;
  s.type = kString, s.name = "label", s.text = "hello";
  TweakInfo t;
  t.type = kTexture, t.name = "tex", t.text = "wood", t.texture = &map;
  groups[0].tweaks = {n, c, s, t};
  TweakInfoIterator it(groups);
  // Starts as true, so the check below shows that name() writes false and does not merely leave
  // the flag alone.
  bool special = true;
  EXPECT_STREQ(it.name(&special), "n");
  EXPECT_FALSE(special);
  // Taking the last component of a record moves the walk to the next record, so the next call can
  // be name() straight away.
  EXPECT_EQ(it.nextInt(), 7);
  EXPECT_STREQ(it.name(nullptr), "c");
  EXPECT_EQ(it.nextFloat(), 1.0f);
  EXPECT_EQ(it.nextFloat(), 0.5f);
  EXPECT_EQ(it.nextFloat(), 0.0f);
  EXPECT_STREQ(it.name(nullptr), "label");
  // The value of a string record is fetched by a second call of name(): the first gives the
  // record's name, the second its text.
  EXPECT_STREQ(it.name(&special), "hello");
  EXPECT_FALSE(special);
  EXPECT_STREQ(it.name(nullptr), "tex");
  // A map record takes three steps: its name, its text with the flag set to true, and then the
  // pointer from nextTexture().
  EXPECT_STREQ(it.name(&special), "wood");
  EXPECT_TRUE(special);
  // The last value is still handed out; the walk then ends.
  EXPECT_EQ(it.nextTexture(), &map);
  EXPECT_FALSE(it.hasMore());
  EXPECT_FALSE(it.isValid());
  EXPECT_EQ(it.nextInt(), 0);
}

// The name of the unsupported record is still handed out, and the walk ends when its value is
// asked for. The good record behind it is not reached.
TEST(TweakIterator, AnUnsupportedRecordStopsIt) {
  std::vector<TweakSet> groups(1);
  TweakInfo a, bad, b;
  a.type = kFloat, a.name = "a", a.value.f[0] = 2;
  bad.name = "m";  // type -1
  b.type = kFloat, b.name = "b";
  groups[0].tweaks = {a, bad, b};
  TweakInfoIterator it(groups);
  EXPECT_STREQ(it.name(nullptr), "a");
  EXPECT_EQ(it.nextFloat(), 2.0f);
  EXPECT_STREQ(it.name(nullptr), "m");
  EXPECT_TRUE(it.isValid());
  // The result is ignored: what matters is that asking for the value ends the walk.
  it.nextFloat();
  EXPECT_FALSE(it.isValid());
  EXPECT_FALSE(it.hasMore());
}

// The hand-over protocol: a name, then exactly the record's components by
// the getter of its kind; the wrong getter, an empty store, or a first
// record of no supported type leave nothing valid.
TEST(TweakIterator, TheProtocolOfNamesAndComponents) {
  std::vector<TweakSet> groups(2);
  TweakInfo v, rgba, empty, f;
  v.type = kInt3, v.name = "v", v.value.i[0] = 4, v.value.i[1] = 5, v.value.i[2] = 6;
  rgba.type = kColorAlpha, rgba.name = "rgba";
  // Gives 0.25, 0.5, 0.75 and 1.0, four different numbers that show a skipped or repeated
  // component.
  for (int k = 0; k < 4; k++) rgba.value.f[k] = 0.25f * float(k + 1);
  empty.type = kString, empty.name = "caption";
  f.type = kFloat, f.name = "f", f.value.f[0] = 3.5f;
  groups[0].tweaks = {v, rgba};
  groups[1].tweaks = {empty, f};
  {
    TweakInfoIterator it(groups);
    ASSERT_TRUE(it.isValid());
    EXPECT_STREQ(it.name(nullptr), "v");
    EXPECT_EQ(it.nextInt(), 4);
    EXPECT_EQ(it.nextInt(), 5);
    EXPECT_EQ(it.nextInt(), 6);
    EXPECT_STREQ(it.name(nullptr), "rgba");
    for (int k = 0; k < 4; k++) EXPECT_EQ(it.nextFloat(), 0.25f * float(k + 1));
    EXPECT_STREQ(it.name(nullptr), "caption") << "the next set's first record";
    // Null here means an empty text, and the walk goes on. After the end of the walk name() gives
    // "" instead, as checked further down, so a caller can tell the two apart.
    EXPECT_EQ(it.name(nullptr), nullptr) << "an empty string value is none";
    EXPECT_STREQ(it.name(nullptr), "f");
    // The last record's name has been taken but its value is still waiting, so there is more.
    // Taking that value ends the walk.
    EXPECT_TRUE(it.hasMore());
    EXPECT_EQ(it.nextFloat(), 3.5f);
    EXPECT_FALSE(it.isValid());
  }
  // Each case asks the first record, an integer vector, for a value by the wrong getter. The
  // lambdas reduce the answer to an int so that both cases can expect 0.
  struct Wrong {
    const char* what;
    int (*ask)(TweakInfoIterator&);
  } wrong[] = {
      {"a float of an int tweak", [](TweakInfoIterator& it) { return int(it.nextFloat()); }},
      {"a texture of an int tweak", [](TweakInfoIterator& it) { return it.nextTexture() ? 1 : 0; }},
  };
  for (const Wrong& w : wrong) {
    // A new iterator for each case, since one wrong call ends the walk for good.
    TweakInfoIterator it(groups);
    it.name(nullptr);
    EXPECT_EQ(w.ask(it), 0) << w.what;
    EXPECT_FALSE(it.isValid()) << w.what;
    EXPECT_FALSE(it.hasMore()) << w.what;
    // Even the right getter gives 0 now: a wrong call is not forgiven by a correct one after it.
    EXPECT_EQ(it.nextInt(), 0) << "nothing after the walk ended: " << w.what;
  }
  TweakInfoIterator noRecords(std::vector<TweakSet>{TweakSet{}});
  EXPECT_FALSE(noRecords.isValid()) << "a set without records";
  TweakInfoIterator none(std::vector<TweakSet>{});
  EXPECT_FALSE(none.isValid());
  EXPECT_FALSE(none.hasMore());
  EXPECT_EQ(none.nextFloat(), 0.0f);
  // name() on an empty store gives an empty string and not null, and the number getters give zero.
  EXPECT_STREQ(none.name(nullptr), "");
  std::vector<TweakSet> unsupported(1);
  TweakInfo bad;
  bad.name = "m";
  // The usable record in second place does not help. An unsupported first record makes the
  // iterator invalid from the start, while one further on still gives its name.
  unsupported[0].tweaks = {bad, f};
  EXPECT_FALSE(TweakInfoIterator(unsupported).isValid()) << "a first record of no type";
}

}  // namespace
}  // namespace KaloTweaks
