// The script interface: tweaks found by number and name, the name cache
// and its reset, reads of every kind, and the dispatch by function id.
#include <gtest/gtest.h>

#include "glsl_store_fixture.h"
#include "glsltweaks/tweakaccessor.h"
#include "kalotest/tempfolder.h"

namespace KaloTweaks {
namespace {

using namespace TweakTesting;
using KUtils::glsltype::Float;

// Gives the message of the exception f raised, or an empty string when it raised none, so a
// missing error shows up as a plain text mismatch. Exceptions of other types pass through and fail
// the test.
std::string raised(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const MAXException& e) {
    return e.message.ToUTF8();
  }
}

// A name argument for the lookups. They accept integers and strings, so the type is set to
// TYPE_STRING explicitly.
FPValue str(const char16_t* s) {
  FPValue v = FPValue::String(s);
  v.type = TYPE_STRING;
  return v;
}

// The accessor works on obj, so obj is declared before it and destroyed after it. Each test starts
// with wood.glsl loaded as one group, "Shader Tweaks", with gain in slot 0 (value at 503) and bias
// in slot 1 (value at 513).
struct AccessorTest : ::testing::Test {
  AccessorTest() : acc(obj) {
    wood = folder.write("wood.glsl", "x");
    shaders()[wood] = Shader{true, "", {{"gain", Float, {0.5f}}, {"bias", Float, {0.25f}}}};
    obj.pblock->SetValue(0, 0, MSTR::FromUTF8(wood).data());
    obj.loadShaderFromFile();
  }
  CoreScope core;
  KaloTest::TempFolder folder{"accessor"};
  GlslObject obj;
  TweakAccessor<1> acc;
  std::string wood;
};

TEST_F(AccessorTest, ResolvesByNumberAndName) {
  const FPValue one = FPValue::Int(1), two = FPValue::Int(2), zero = FPValue::Int(0);
  const FPValue& group1 = TweakAccessorInterface::defaultGroup();
  // Scripts count from 1 and the result counts from 0, with the tweak first and the group second:
  // tweak 2 of group 1 becomes (1, 0).
  EXPECT_EQ(acc.resolveTweak(&two, &group1), std::make_pair(1, 0));
  const FPValue bias = str(u"bias"), shaderTweaks = str(u"Shader Tweaks"), nobody = str(u"nobody");
  EXPECT_EQ(acc.resolveTweak(&bias, &group1), std::make_pair(1, 0));
  EXPECT_EQ(acc.resolveTweak(&one, &shaderTweaks), std::make_pair(0, 0));
  EXPECT_EQ(acc.resolveTweak(&bias, &shaderTweaks), std::make_pair(1, 0));
  FPValue* v = acc.getTweak(&one, &group1);
  EXPECT_EQ(v->type, TYPE_FLOAT);
  EXPECT_EQ(v->f, 0.5f);
  // getTweak hands over a new value that the caller must delete.
  delete v;
  struct Case {
    FPValue tweak, group;
    const char* text;
  };
  // With two tweaks in one group, 0 and 3 fall just outside the range at either end. A float is
  // refused by its type even when it is a whole number such as 1.0; it is not rounded to an index.
  const Case errors[] = {
      {zero, group1, "'tweak': tweak not found"},
      {FPValue::Int(3), group1, "'tweak': tweak not found"},
      {one, zero, "'inGroup': tweak group not found"},
      {one, nobody, "'inGroup': tweak group not found"},
      {nobody, group1, "'tweak': tweak not found"},
      {FPValue::Float(1.0f), group1, "'tweak': Integer or String expected"},
      {one, FPValue::Float(1.0f), "'inGroup': Integer or String expected"},
  };
  // The delete is for the case where a call wrongly succeeds: its value is freed, and the empty
  // string from raised fails the comparison.
  for (const Case& c : errors) EXPECT_EQ(raised([&] { delete acc.getTweak(&c.tweak, &c.group); }), c.text) << c.text;
  EXPECT_EQ(raised([&] { acc.getTweak(nullptr, &group1); }), "'tweak': Integer or String expected");
  EXPECT_EQ(acc.nameCache.find("nobody"), nullptr);  // a missing group is not cached
  EXPECT_EQ(acc.tweakCount(&group1), 2);
  EXPECT_EQ(acc.tweakCount(&shaderTweaks), 2);
  // A group that is not found counts as zero tweaks here, whereas getTweak raises an error for it.
  // An argument of the wrong type raises in both.
  EXPECT_EQ(acc.tweakCount(&nobody), 0);
  const FPValue half = FPValue::Float(1.5f);
  EXPECT_EQ(raised([&] { acc.tweakCount(&half); }), "inGroup: Integer or String expected");
  EXPECT_EQ(acc.groupCount(), 1);
  EXPECT_TRUE(acc.isShaderLoaded());
  // A group without a block.
  obj.tweakSets.emplace_back();
  obj.tweakSets.back().tweaks.push_back(record("x", kFloat));
  EXPECT_EQ(raised([&] { delete acc.getTweak(&one, &two); }), "'inGroup': refers to non-existent group");
}

TEST_F(AccessorTest, NamesAreCachedUntilTheBlocksAreRebuilt) {
  const FPValue bias = str(u"bias"), group = str(u"Shader Tweaks");
  EXPECT_EQ(acc.findTweakInNamedGroup("bias", "Shader Tweaks"), std::make_pair(1, 0));
  // A lookup by group name is stored as "group:tweak". One by group number uses the zero-based
  // number instead, as in "0:gain" below, so the two forms do not answer for each other.
  ASSERT_NE(acc.nameCache.find("Shader Tweaks:bias"), nullptr);
  // The second call is answered from the cache: even a group renamed
  // meanwhile is still found under the old key.
  obj.tweakSets[0].name = "renamed";
  EXPECT_EQ(acc.findTweakInNamedGroup("bias", "Shader Tweaks"), std::make_pair(1, 0));
  obj.tweakSets[0].name = "Shader Tweaks";
  EXPECT_EQ(acc.findTweakInGroup("gain", 0), std::make_pair(0, 0));
  EXPECT_NE(acc.nameCache.find("0:gain"), nullptr);
  // A miss gives -1 with the group unchanged, and it is not cached, so the name can still be found
  // if it turns up later.
  EXPECT_EQ(acc.findTweakInGroup("none", 0), std::make_pair(-1, 0));
  EXPECT_EQ(acc.nameCache.find("0:none"), nullptr);
  // Group 5 is out of range with one group loaded. That is an ordinary miss, not an error, and the
  // number comes back as given.
  EXPECT_EQ(acc.findTweakInGroup("gain", 5), std::make_pair(-1, 5));
  // A reload with the parameters the other way round: a new layout, new
  // blocks, an empty cache and the new index.
  shaders()[wood] = Shader{true, "", {{"bias", KUtils::glsltype::Int, {1}}, {"gain", Float, {0.5f}}}};
  obj.reloadShaderFile(1);
  EXPECT_EQ(acc.nameCache.size(), 0u);
  // Before the reload this pair resolved to (1, 0). A cache entry left over would now point at
  // gain, which has moved to slot 1.
  EXPECT_EQ(acc.resolveTweak(&bias, &group), std::make_pair(0, 0));
  FPValue* v = acc.getTweak(&bias, &group);
  EXPECT_EQ(v->type, TYPE_INT);
  EXPECT_EQ(v->i, 1);
  delete v;
}

TEST_F(AccessorTest, ReadsEveryKind) {
  using namespace KUtils::glsltype;
  // Nine uniforms, one for each way of reading a value. The flag 0x19 is what makes a Vec3 or Vec4
  // a colour; without it the same types come back as points.
  shaders()[wood] = Shader{true,
                           "",
                           {{"b", Bool, {1}},
                            {"bv", BVec3, {1, 0, 1}},
                            {"iv", IVec2, {3, -4}},
                            {"p", Vec3, {1, 2, 3}},
                            {"q", Vec4, {1, 2, 3, 4}},
                            {"c", Vec4, {0.1f, 0.2f, 0.3f, 0.4f}, 0x19},
                            {"rgb", Vec3, {0.5f, 0.5f, 0}, 0x19},
                            {"v2", Vec2, {7, 8}},
                            {"map", -85, {}}}};
  obj.reloadShaderFile(0);
  std::vector<FPValue> got;
  struct All : TweakVisitor {
    int visit(const TweakVisit& v) override {
      values->push_back(*v.value);
      // Building a std::string from a null pointer is undefined, so a visit without a name gets a
      // placeholder.
      names.push_back(v.name ? v.name : "(none)");
      return 1;
    }
    std::vector<FPValue>* values;
    std::vector<std::string> names;
  } all;
  // The pointer has no initial value and must be set before the walk starts.
  all.values = &got;
  acc.enumTweaks(all);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(all.names[3], "p");
  EXPECT_EQ(got[0].type, TYPE_BOOL);
  EXPECT_EQ(got[1].type, TYPE_BOOL_TAB_BV);
  // The slot's integer table has four entries, but the result is cut to the three components of a
  // BVec3.
  ASSERT_EQ(got[1].tab.size(), 3u);
  EXPECT_EQ(got[1].tab[2].i, 1);
  EXPECT_EQ(got[2].type, TYPE_INT_TAB_BV);
  EXPECT_EQ(got[2].tab[1].i, -4);
  EXPECT_EQ(got[3].type, TYPE_POINT3_BV);
  EXPECT_EQ(got[3].p.z, 3.0f);
  EXPECT_EQ(got[4].type, TYPE_POINT4_BV);
  EXPECT_EQ(got[5].type, TYPE_FRGBA_BV);
  EXPECT_EQ(got[5].p.w, 0.4f);  // the alpha stays
  EXPECT_EQ(got[6].type, TYPE_RGBA_BV);
  EXPECT_EQ(got[7].type, TYPE_POINT2_BV);
  EXPECT_EQ(got[8].type, TYPE_TEXMAP);
  // A visitor answering 0 ends the walk.
  struct First : TweakVisitor {
    int visit(const TweakVisit&) override { return ++n, 0; }
    int n = 0;
  } first;
  acc.enumTweaks(first);
  EXPECT_EQ(first.n, 1);
  // Sets the record's type by hand to one that getTweak has no reading for, to reach the error for
  // unknown types.
  obj.tweakSets[0].tweaks[0].type = kString;
  const FPValue one = FPValue::Int(1);
  EXPECT_EQ(raised([&] { delete acc.getTweak(&one, &one); }), "getTweak: unknown tweak type");
}

TEST_F(AccessorTest, DispatchByFunctionId) {
  FPValue result;
  FPParams p;
  // Arguments are positional, the tweak and then the group. Tweak 2 is bias, hence the 0.25 below.
  p.params = {FPValue::Int(2), TweakAccessorInterface::defaultGroup()};
  EXPECT_EQ(acc.Invoke(tweakfn::getTweak, result, &p), FPS_OK);
  EXPECT_EQ(result.f, 0.25f);
  p.params = {FPValue::Int(1), FPValue::Float(0.75f)};  // setTweak without its group
  EXPECT_EQ(raised([&] { acc.Invoke(tweakfn::setTweak, result, &p); }),
            "Argument index out of bounds, passed into a MaxSDK::Array::operator[]");
  // The call failed on the missing third argument before it wrote anything, so gain still has the
  // shader's value.
  EXPECT_EQ(obj.getTweakBlock(0)->GetFloat(503, 0), 0.5f);
  p.params.push_back(TweakAccessorInterface::defaultGroup());
  EXPECT_EQ(acc.Invoke(tweakfn::setTweak, result, &p), FPS_OK);
  EXPECT_EQ(obj.getTweakBlock(0)->GetFloat(503, 0), 0.75f);
  EXPECT_EQ(acc.Invoke(12, result, &p), FPS_NO_SUCH_FUNCTION);
  p.params = {TweakAccessorInterface::defaultGroup()};
  acc.Invoke(tweakfn::tweakCount, result, &p);
  EXPECT_EQ(result.i, 2);
  // Functions without arguments must accept a null parameter list.
  acc.Invoke(tweakfn::groupCount, result, nullptr);
  EXPECT_EQ(result.i, 1);
  acc.Invoke(tweakfn::isShaderLoaded, result, nullptr);
  EXPECT_TRUE(result.b);
  // export: no path, then a compressed write through the store.
  p.params = {FPValue(), FPValue::Bool(true)};
  EXPECT_EQ(raised([&] { acc.Invoke(tweakfn::exportShader, result, &p); }), "filePath: file not specified");
  p.params = {FPValue::String(MSTR::FromUTF8(folder.file("out.pfrag"))), FPValue::Bool(true)};
  acc.Invoke(tweakfn::exportShader, result, &p);
  EXPECT_TRUE(result.b);
  // The true in the second argument went from the script call through the store to the serializer.
  EXPECT_EQ(Program::lastSerializeFlags(), 1);
  // The descriptor: names, keyword defaults, the mix-in flag.
  FPInterfaceDesc desc;
  initTweakAccessorDesc(desc, nullptr);
  EXPECT_EQ(desc.ID, kTweakAccessorId);
  EXPECT_EQ(desc.flags, FP_MIXIN);
  const FPFunctionDef* exportFn = desc.GetFnDef(u"export");
  ASSERT_TRUE(exportFn);
  EXPECT_EQ(exportFn->ID, tweakfn::exportShader);
  EXPECT_TRUE(exportFn->params[1].keyArg);
  EXPECT_TRUE(exportFn->params[1].keyArgDefault.b);
  const FPFunctionDef* get = desc.GetFnDef(u"getTweak");
  // The group may be left out of a script call; it then defaults to 1, the first group in script
  // counting.
  EXPECT_EQ(get->params[1].keyArgDefault.i, 1);
  EXPECT_EQ(desc.props.size(), 3u);
  EXPECT_EQ(desc.props[2].setter_ID, tweakfn::setUseQuickShader);
}

// With the quick shader on, load leaves the file parameter alone. With it off, the same call
// stores the path, even though no shader was planted for it, and clears the load request when it
// is done.
TEST_F(AccessorTest, LoadGoesToTheEditorWhileTheQuickShaderIsOn) {
  EXPECT_EQ(raised([&] { acc.load(nullptr); }), "filePath: file not specified");
  acc.setUseQuickShader(true);
  EXPECT_TRUE(acc.getUseQuickShader());
  acc.load(u"/elsewhere/other.glsl");
  EXPECT_EQ(obj.getShaderFile().ToUTF8(), wood);  // untouched
  // No quick-shader rollout took the file: the store reports it.
  EXPECT_EQ(obj.getCompilerOutput(), MSTR(u"cannot open file: /elsewhere/other.glsl"));
  acc.setUseQuickShader(false);
  acc.load(u"/elsewhere/other.glsl");
  EXPECT_EQ(obj.getShaderFile(), MSTR(u"/elsewhere/other.glsl"));
  EXPECT_EQ(obj.flags, 0);  // the load request is over
  // Clearing through the script interface also drops the file name, unlike a store clear with
  // kKeepShaderFile.
  acc.clear();
  EXPECT_FALSE(obj.hasShaderFile());
  EXPECT_EQ(acc.groupCount(), 0);
  EXPECT_FALSE(acc.isShaderLoaded());
}

}  // namespace
}  // namespace KaloTweaks
