// Parameter-block descriptors built at run time from tables, values kept in
// single precision, names and aliases, tabs and persistence of a block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "max/max.h"

namespace {
// A descriptor the way generated blocks are made: from a table, at run time.
class Owner : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x77, 0x88); }
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override { return refs[i]; }
  void SetReference(int i, RefTargetHandle t) override { refs[i] = t; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m, BOOL) override {
    // Counts change messages and ignores the others, so a test can tell how many times the block
    // reported an edit to its owner.
    if (m == REFMSG_CHANGE) ++changes;
    return REF_SUCCEED;
  }
  // Slot 0 receives the parameter block, through SetReference. The tests read it back from there
  // with a cast, as the slot knows just the base type.
  ReferenceTarget* refs[2] = {nullptr, nullptr};
  int changes = 0;
};

class OwnerDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return new Owner(); }
  const MCHAR* ClassName() override { return u"Owner"; }
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x77, 0x88); }
  const MCHAR* Category() override { return u""; }
};

// Only a boolean can enable other parameters' controls.
template <int T>
concept EnablesControls = requires(ParamBuilder<T> b) {
  // The concept sees whether the call is allowed by the method's declaration. A check placed
  // inside the method's body would not make this expression invalid, and the negative assertions
  // below would then fail.
  b.enableCtrls({1, 2});
};
static_assert(EnablesControls<TYPE_BOOL>);
static_assert(!EnablesControls<TYPE_INT> && !EnablesControls<TYPE_FLOAT> && !EnablesControls<TYPE_BOOL_TAB>);

// One table line per parameter. The default is held as a double whatever the type, and generated()
// narrows it to the int or float that the parameter stores.
struct Row {
  ParamID id;
  const MCHAR* name;
  int type;
  double def;
};

// Builds the descriptor one ParamDef at a time and attaches it to cd. The ids run 4, 6, 3, 20, so
// an index can't be mistaken for an id or for a sorted position. The caller owns the result and
// deletes it.
ParamBlockDesc2* generated(ClassDesc2* cd) {
  static const Row rows[] = {{4, u"refraction_ior", TYPE_FLOAT, 1.44},
                             {6, u"max_ray_depth", TYPE_INT, 5},
                             {3, u"animation_time", TYPE_FLOAT, 0.0},
                             {20, u"weights", TYPE_FLOAT_TAB, 0.5}};
  // P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block; the last argument is the owner's
  // reference slot it goes to.
  auto* d = new ParamBlockDesc2(0, u"General", 0, cd, P_AUTO_CONSTRUCT, 0);
  for (const Row& r : rows) {
    ParamDef p;
    p.ID = r.id;
    p.int_name = r.name;
    p.type = r.type;
    // The default must go to the member that matches the type. The tab row takes the float branch,
    // and its 0.5 becomes the default of each element.
    if (base_type(r.type) == TYPE_INT)
      p.def.i = static_cast<int>(r.def);
    else
      p.def.f = static_cast<float>(r.def);
    // A range and a second name on one parameter: setting 9 is expected to give 4, and "ior" must
    // lead to the same index as "refraction_ior".
    if (r.id == 4) {
      p.has_range = true;
      p.range_low.f = 1.0f;
      p.range_high.f = 4.0f;
      p.aliases.push_back(u"ior");
    }
    if (r.id == 20) p.tab_size = 3;
    d->AddParam(p);
  }
  return d;
}
}  // namespace

TEST(ParamBlocks, RunTimeDescriptorsKeepDeclarationOrderAndSinglePrecision) {
  OwnerDesc cd;
  // Loading depends on this registration: a block built without a descriptor finds its own through
  // the directory, as the second half of the test shows.
  ClassDirectory::GetInstance().AddClass(&cd, MSTR(u"test"));
  ParamBlockDesc2* d = generated(&cd);
  EXPECT_EQ(d->Count(), 4);
  EXPECT_EQ(d->IndextoID(2), 3);  // declaration order, not id order
  EXPECT_EQ(d->IDtoIndex(6), 1);
  EXPECT_EQ(d->NameToIndex(u"animation_time"), 2);
  EXPECT_EQ(d->NameToIndex(u"ior"), 0);  // an alias
  EXPECT_EQ(d->NameToIndex(u"missing"), -1);
  EXPECT_EQ(cd.NumParamBlockDescs(), 1);

  Owner* o = new Owner();
  // Creates the block from the descriptor and stores it in the owner's slot 0, which was null
  // until now.
  cd.MakeAutoParamBlocks(o);
  auto* pb = dynamic_cast<IParamBlock2*>(o->refs[0]);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->GetOwner(), o);
  // The default is kept in single precision.
  EXPECT_EQ(static_cast<double>(pb->GetFloat(4)), 1.440000057220459);
  pb->SetValue(4, 0, 9.0f);
  EXPECT_EQ(pb->GetFloat(4), 4.0f);  // clamped to the range
  EXPECT_EQ(o->changes, 1);
  EXPECT_EQ(pb->LastNotifyParamID(), 4);
  // Tabs: insert, append and delete keep the other elements.
  EXPECT_EQ(pb->Count(20), 3);
  // The elements become 1, 0.5, 3. Two new ones inserted at index 1 start at the default, giving
  // 1, 0.5, 0.5, 0.5, 3, so the old last element is now at index 4.
  pb->SetValue(20, 0, 1.0f, 0);
  pb->SetValue(20, 0, 3.0f, 2);
  pb->Insert(20, 1, 2);
  EXPECT_EQ(pb->Count(20), 5);
  EXPECT_EQ(pb->GetFloat(20, 0, 1), 0.5f);
  EXPECT_EQ(pb->GetFloat(20, 0, 4), 3.0f);
  pb->Delete(20, 0, 4);
  EXPECT_EQ(pb->Count(20), 1);
  EXPECT_EQ(pb->GetFloat(20, 0, 0), 3.0f);
  // Append returns the index of the first new element, which is the old count: 1 here, with the
  // count growing to 3.
  EXPECT_EQ(pb->Append(20, 2), 1);
  EXPECT_FALSE(pb->SetValue(20, 0, 1.0f, 7));  // past the end
  // Index 2 exists, but five elements from there would run past the count of 3. The whole call is
  // refused rather than cut down to the one element that is there.
  pb->Delete(20, 2, 5);                        // out of range: nothing happens
  EXPECT_EQ(pb->Count(20), 3);

  // Save and load the block on its own.
  MemorySave s;
  ASSERT_EQ(pb->Save(&s), IO_OK);
  // Made with neither descriptor nor owner, so all it knows after Load comes from the stream and
  // the class directory.
  IParamBlock2 loaded(nullptr, nullptr);
  MemoryLoad l(s.Bytes().data(), s.Bytes().size());
  ASSERT_EQ(loaded.Load(&l), IO_OK);
  EXPECT_EQ(loaded.GetDesc(), d);
  EXPECT_EQ(loaded.GetFloat(4), 4.0f);
  EXPECT_EQ(loaded.GetInt(6), 5);
  EXPECT_EQ(loaded.Count(20), 3);
  EXPECT_EQ(loaded.GetFloat(20, 0, 0), 3.0f);
  // A block of a class nobody declares is damage, not a silent default.
  ClassDirectory::GetInstance().RemoveClass(&cd);
  // The same bytes that loaded a moment ago now fail, so the missing class is the sole difference.
  IParamBlock2 orphan(nullptr, nullptr);
  MemoryLoad l2(s.Bytes().data(), s.Bytes().size());
  EXPECT_EQ(orphan.Load(&l2), IO_ERROR);
  ASSERT_FALSE(l2.Errors().empty());
  EXPECT_NE(l2.Errors()[0].ToUTF8().find("not declared"), std::string::npos);
  o->DeleteMe();
  delete d;
}

TEST(ParamBlocks, ADamagedTextLengthIsReportedNotAllocated) {
  OwnerDesc cd;
  ClassDirectory::GetInstance().AddClass(&cd, MSTR(u"test"));
  // The callback fills the descriptor during construction. There is no auto-construct flag, so the
  // block is made by hand, with no owner.
  ParamBlockDesc2 d(0, u"Texts", 0, &cd, 0, 0,
                    [](ParamBlockDesc2& b) { b.param<TYPE_STRING>(1, u"label", 0, 0).def(u"abc"); });
  IParamBlock2 pb(&d, nullptr);
  MemorySave s;
  ASSERT_EQ(pb.Save(&s), IO_OK);
  // The text's length word comes right before its three characters.
  std::vector<unsigned char> bytes = s.Bytes();
  // The text ends the saved bytes: three UTF-16 characters take 6 bytes, and the length word
  // before them takes 4. The next check stops the test if that layout ever changes.
  const size_t lengthAt = bytes.size() - 6 - 4;
  ASSERT_EQ(bytes[lengthAt], 3);
  // Starts one character beyond what the stream holds (8 bytes wanted, 6 left) and goes up to
  // values that overflow when doubled to bytes or turn negative as a signed int. The message must
  // still give the unsigned number.
  for (std::uint32_t len : {4u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(len);
    std::memcpy(&bytes[lengthAt], &len, 4);
    IParamBlock2 loaded(nullptr, nullptr);
    MemoryLoad l(bytes.data(), bytes.size());
    EXPECT_EQ(loaded.Load(&l), IO_ERROR);
    ASSERT_FALSE(l.Errors().empty());
    EXPECT_NE(l.Errors()[0].ToUTF8().find("a text of " + std::to_string(len) + " characters"), std::string::npos)
        << l.Errors()[0].ToUTF8();
  }
  // The directory was given the address of a local, so the entry has to go before the test
  // returns.
  ClassDirectory::GetInstance().RemoveClass(&cd);
}

TEST(ChunkStreams, AWideTextChunkOfOddLengthIsReported) {
  MemorySave s;
  s.BeginChunk(0x1000);
  ULONG n = 0;
  // Three bytes make one 16-bit character and a half, which no wide text can have.
  s.Write("abc", 3, &n);
  s.EndChunk();
  MemoryLoad l(s.Bytes().data(), s.Bytes().size());
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  MSTR text;
  EXPECT_EQ(l.ReadWStringChunk(text), IO_ERROR);
  ASSERT_EQ(l.Errors().size(), 1u);
  EXPECT_EQ(l.Errors()[0], MSTR(u"wide text in chunk 0x1000 has an odd length (3 bytes)"));
}

TEST(ChunkStreams, ATextChunkWithANulInsideIsReported) {
  // Written texts end at their NUL (and trailing NULs are padding): one
  // inside the chunk would be cut off by the next save.
  struct Case {
    std::vector<unsigned char> body;
    // Picks the reader, and with it the unit in which a NUL is counted: two bytes for wide text,
    // one for narrow.
    bool wide;
    const char* error;  // null: read as `text`
    const char* text;
  };
  // Wide {'a',0,0,0} is an 'a' and a closing NUL, so it reads as "a". With 'b',0,0,0 added, the
  // NUL in second place has text after it and is an error. The narrow pair repeats this with
  // single bytes.
  const Case cases[] = {
      {{'a', 0, 0, 0}, true, nullptr, "a"},
      {{'a', 0, 0, 0, 'b', 0, 0, 0}, true, "wide text in chunk 0x1000 holds a NUL before its end", nullptr},
      {{'a', 'b', 0}, false, nullptr, "ab"},
      {{'a', 0, 'b', 0}, false, "text in chunk 0x1000 holds a NUL before its end", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : c.text);
    MemorySave s;
    s.BeginChunk(0x1000);
    ULONG n = 0;
    s.Write(c.body.data(), static_cast<ULONG>(c.body.size()), &n);
    s.EndChunk();
    MemoryLoad l(s.Bytes().data(), s.Bytes().size());
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    std::string got;
    IOResult r;
    if (c.wide) {
      MSTR text;
      r = l.ReadWStringChunk(text);
      got = text.ToUTF8();
    } else {
      r = l.ReadCStringChunk(got);
    }
    if (c.error) {
      EXPECT_EQ(r, IO_ERROR);
      ASSERT_EQ(l.Errors().size(), 1u);
      EXPECT_EQ(l.Errors()[0].ToUTF8(), c.error);
    } else {
      EXPECT_EQ(r, IO_OK);
      EXPECT_EQ(got, c.text);
    }
  }
}

TEST(ParamBlocks, ValuesThatAreNotFiniteAreRefusedAndLoadedOnesRepaired) {
  OwnerDesc cd;
  ClassDirectory::GetInstance().AddClass(&cd, MSTR(u"test"));
  ParamBlockDesc2 d(0, u"Values", 0, &cd, 0, 0, [](ParamBlockDesc2& b) {
    b.param<TYPE_FLOAT>(1, u"amount", 0, 0)
        .def(0.5)
        .range(0.0, 1.0)
        .param<TYPE_RGBA>(2, u"tint", 0, 0)
        .def(Color(0.25f, 0.5f, 0.75f))
        .param<TYPE_FRGBA>(3, u"fill", 0, 0)
        .def(AColor(0.1f, 0.2f, 0.3f, 0.4f))
        .param<TYPE_INT>(4, u"steps", 0, 0)
        .def(3)
        .range(-5, 100);
  });
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  IParamBlock2 pb(&d, nullptr);
  // Values unlike the defaults, so a refused set that reset the parameter would show, and a
  // repaired value can be told from a saved one.
  pb.SetValue(1, 0, 0.75f);
  pb.SetValue(2, 0, Color(1.0f, 0.0f, 0.0f));
  pb.SetValue(3, 0, AColor(0.0f, 1.0f, 0.0f, 1.0f));
  for (float bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(pb.SetValue(1, 0, bad));
    // One bad component is enough to refuse the whole colour; the good ones are not stored either.
    EXPECT_FALSE(pb.SetValue(2, 0, Color(0.0f, bad, 0.0f)));
    EXPECT_FALSE(pb.SetValue(3, 0, AColor(0.0f, 0.0f, 0.0f, bad)));
  }
  EXPECT_EQ(pb.GetFloat(1), 0.75f);
  EXPECT_EQ(pb.GetColor(2), Color(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(pb.GetAColor(3), AColor(0.0f, 1.0f, 0.0f, 1.0f));

  // What a damaged file holds gets what the set path would have done: the
  // default for what is not finite, the range's end for what lies beyond.
  MemorySave s;
  ASSERT_EQ(pb.Save(&s), IO_OK);
  const std::vector<unsigned char> good = s.Bytes();
  // Offset of the first value of parameter `id` (a chunk header of 6 bytes,
  // then id, type and count).
  auto valueAt = [&](ParamID id) {
    // The match is on the chunk id 2 in little-endian order, then parameter id, type and a count
    // of 1. The value follows 6 + 12 = 18 bytes after the chunk's start, and the loop bound keeps
    // the 12-byte copy inside the buffer.
    for (size_t i = 0; i + 18 <= good.size(); ++i) {
      std::int32_t head[3];
      std::memcpy(head, &good[i + 6], sizeof head);
      if (good[i] == 0x02 && good[i + 1] == 0 && head[0] == id && head[1] == pb.GetParameterType(id) && head[2] == 1)
        return i + 18;
    }
    // An ASSERT can't be used in a lambda that returns a value, so the failure is recorded and a
    // dummy offset returned.
    ADD_FAILURE() << "no parameter " << id;
    return size_t{0};
  };
  struct Case {
    ParamID id;
    // Counted in floats of 4 bytes: component 3 of "fill" lies 12 bytes into the value and is its
    // alpha.
    size_t component;  // float within the value
    float value;
    int intValue;
    const char* message;
  };
  const Case cases[] = {
      {1, 0, nan, 0, "parameter \"amount\": a value that is not a finite number is replaced by the default"},
      {1, 0, 7.0f, 0, "parameter \"amount\": 7 lies outside its range 0 to 1; 1 is used"},
      {2, 1, -inf, 0, "parameter \"tint\": a value that is not a finite number is replaced by the default"},
      {3, 3, nan, 0, "parameter \"fill\": a value that is not a finite number is replaced by the default"},
      {4, 0, 0.0f, 1000000, "parameter \"steps\": 1000000 lies outside its range -5 to 100; 100 is used"},
      {4, 0, 0.0f, -6, "parameter \"steps\": -6 lies outside its range -5 to 100; -5 is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<unsigned char> bytes = good;
    // The integer parameter is patched from intValue, the others from value; the unused field of a
    // case is 0.
    if (c.id == 4)
      std::memcpy(&bytes[valueAt(c.id)], &c.intValue, 4);
    else
      std::memcpy(&bytes[valueAt(c.id) + 4 * c.component], &c.value, 4);
    IParamBlock2 loaded(nullptr, nullptr);
    MemoryLoad l(bytes.data(), bytes.size());
    // A repaired value is a warning: Load still succeeds and leaves one message, unlike the bad
    // text length, which fails the load.
    ASSERT_EQ(loaded.Load(&l), IO_OK);
    ASSERT_EQ(l.Errors().size(), 1u);
    EXPECT_EQ(l.Errors()[0].ToUTF8(), c.message);
    // The repaired value, and the others as saved.
    EXPECT_EQ(loaded.GetFloat(1), c.id != 1 ? 0.75f : std::isnan(c.value) ? 0.5f : 1.0f);
    EXPECT_EQ(loaded.GetColor(2), c.id != 2 ? Color(1.0f, 0.0f, 0.0f) : Color(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(loaded.GetAColor(3), c.id != 3 ? AColor(0.0f, 1.0f, 0.0f, 1.0f) : AColor(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(loaded.GetInt(4), c.id != 4 ? 3 : c.intValue > 0 ? 100 : -5);
  }
  ClassDirectory::GetInstance().RemoveClass(&cd);
}

// A block's own names for single elements: found exactly, redefined in
// place, absent from a block that defined none.
TEST(ParamBlocks, ABlocksOwnAliasesNameOneElementEach) {
  OwnerDesc cd;
  ClassDirectory::GetInstance().AddClass(&cd, MSTR(u"test aliases"));
  ParamBlockDesc2* d = generated(&cd);
  Owner* a = new Owner();
  Owner* b = new Owner();
  cd.MakeAutoParamBlocks(a);
  cd.MakeAutoParamBlocks(b);
  auto* pa = dynamic_cast<IParamBlock2*>(a->refs[0]);
  auto* pbb = dynamic_cast<IParamBlock2*>(b->refs[0]);
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pbb, nullptr);
  // This is id 4, a plain float and not a tab. The aliases below still take element numbers 2 and
  // 5, so an alias keeps the number it was given without checking it against the parameter.
  const ParamID first = d->IndextoID(0);
  pa->DefineParamAlias(u"first_3", first, 2);
  pa->DefineParamAlias(u"", first, 0);  // no name, no alias
  pa->DefineParamAlias(nullptr, first, 0);
  EXPECT_EQ(pa->NumParamAliases(), 1);
  ParamID id = -1;
  int tab = -1;
  ASSERT_TRUE(pa->FindParamAlias(u"first_3", id, tab));
  EXPECT_EQ(id, first);
  EXPECT_EQ(tab, 2);
  // Lookup is case-sensitive.
  EXPECT_FALSE(pa->FindParamAlias(u"FIRST_3", id, tab));
  EXPECT_FALSE(pa->FindParamAlias(nullptr, id, tab));
  // Defining a known name again moves it to element 5; the number of aliases stays 1.
  pa->DefineParamAlias(u"first_3", first, 5);
  ASSERT_TRUE(pa->FindParamAlias(u"first_3", id, tab));
  EXPECT_EQ(tab, 5);
  EXPECT_EQ(pa->NumParamAliases(), 1);
  EXPECT_FALSE(pbb->FindParamAlias(u"first_3", id, tab)) << "aliases are the block's, not the descriptor's";
  ClassDirectory::GetInstance().RemoveClass(&cd);
  a->DeleteMe();
  b->DeleteMe();
  delete d;
}

// What a tab parameter's accessor hears: appended picks once they are
// stored, deletions before they happen; plain appends and inserts say
// nothing of picks.
class TabRecorder : public PBAccessor {
 public:
  void TabChanged(tab_changes change, ReferenceMaker* owner, ParamID id, int tabIndex, int count) override {
    // Looks up the node in the block during the call itself, so each record shows whether the tab
    // had already changed when the accessor was told.
    calls.push_back({change, owner, id, tabIndex, count, block ? block->GetINode(id, 0, tabIndex) : nullptr});
  }
  struct Call {
    tab_changes change;
    ReferenceMaker* owner;
    ParamID id;
    int tabIndex, count;
    INode* first;
  };
  std::vector<Call> calls;
  // Not owned. While it is null, calls are recorded without a node; the test sets it once the
  // block exists.
  IParamBlock2* block = nullptr;
};

TEST(ParamBlocks, NodePicksAppendedToATabReachItsAccessor) {
  TabRecorder rec;
  ParamBlockDesc2 d(0, u"Picks", 0, nullptr, 0, 0);
  d.param<TYPE_INODE_TAB>(5, u"nodes", P_VARIABLE_SIZE, 0).accessor(&rec);
  d.param<TYPE_FLOAT_TAB>(6, u"floats", P_VARIABLE_SIZE, 0);
  Owner* owner = new Owner();
  owner->ReplaceReference(0, CreateParameterBlock2(&d, owner));
  auto* pb = static_cast<IParamBlock2*>(owner->refs[0]);
  rec.block = pb;
  // The block's references are the nodes' only dependents: they go with
  // their entries.
  INode* a = new INode();
  INode* b = new INode();
  INode* picks[2] = {a, b};
  // An append without picks leaves an empty entry at index 0, so the picks that follow land at 1
  // and 2.
  pb->Append(5, 1);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(pb->Append(5, 2, picks), 1);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].change, tab_append);
  EXPECT_EQ(rec.calls[0].owner, owner);
  EXPECT_EQ(rec.calls[0].tabIndex, 1);
  EXPECT_EQ(rec.calls[0].count, 2);
  EXPECT_EQ(rec.calls[0].first, a) << "the pick is stored before the accessor hears of it";
  EXPECT_EQ(pb->GetINode(5, 0, 2), b);
  // Removes the entry holding a; the empty entry and b remain, hence the count of 2 further down.
  pb->Delete(5, 1, 1);
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[1].change, tab_delete);
  EXPECT_EQ(rec.calls[1].first, a) << "heard before the entry goes";
  // Only node tabs take picks.
  EXPECT_EQ(pb->Append(6, 1, picks), -1);
  // A count of zero and a null array are refused with -1 as well, and the tab keeps its size.
  EXPECT_EQ(pb->Append(5, 0, picks), -1);
  EXPECT_EQ(pb->Append(5, 1, nullptr), -1);
  EXPECT_EQ(pb->Count(5), 2);
  pb->SetCount(5, 0);
  // The descriptor and the recorder are locals that the block refers to, so the owner goes while
  // both still exist.
  owner->DeleteMe();
}
