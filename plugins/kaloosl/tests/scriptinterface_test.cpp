// The script interface of the OSL texture and material, called as a script
// host calls it: the interface found on the object, the function looked up
// by name in its published descriptor, left-out keyword arguments taken
// from the descriptor's defaults, and the call made through the dispatch.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kalotest/tempfolder.h"
#include "materials_testing.h"
#include "max/io/assetmanagement.h"
#include "max/params/iparamb2.h"
#include "max/shading/testshadecontext.h"
#include "oslplugin.h"

namespace KaloOSLPlugin {
namespace {

using KaloTweaks::kTweakAccessorId;

// Parameter order matters here. The records run n 0, c 1, p 2, map 3, label 4, mode 5, and the
// tests pass these numbers to tweakParamId, while scripts count from 1, so getTweak 1 is n. The
// output is not a tweak, which is why tweakCount expects 6.
const char* const kShader = R"(
shader s(
  int n = 3,
  color c = color(1, 0.5, 0),
  point p = point(0, 0, 0),
  string map = "",
  string label = "x" [[ string widget = "string" ]],
  int mode = 1 [[ string widget = "popup", string options = "low|high" ]],
  output color Cout = 0)
{
  Cout = c * n;
}
)";

// Sets TYPE_STRING over whatever type FPValue::String gives; tweak names, group names and option
// labels are passed this way, while file paths go in as FPValue::String makes them.
FPValue text(const char16_t* s) {
  FPValue v = FPValue::String(s);
  v.type = TYPE_STRING;
  return v;
}

// An integer table whose elements are FPValues of their own; the refusal table uses one of two
// elements against the three components of p.
FPValue ints(std::initializer_list<int> values) {
  FPValue v;
  v.type = TYPE_INT_TAB;
  for (int i : values) v.tab.push_back(FPValue::Int(i));
  return v;
}

FPValue point(float x, float y, float z) { return FPValue::Point(Point3(x, y, z)); }

// The script's undefined: a TYPE_VALUE with nothing put in it. Setting it on a map tweak empties
// the slot.
FPValue undefinedValue() {
  FPValue v;
  v.type = TYPE_VALUE;
  return v;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A script host's call: by name, positional arguments first, keyword
// arguments from the descriptor's defaults unless given.
struct Script {
  // The interface belongs to the object, so a Script must not be used once its object is deleted.
  // The object has to offer the accessor interface, since the calls below use the pointer
  // unchecked.
  explicit Script(ReferenceTarget* object) : fp(static_cast<FPInterface*>(object->GetInterface(kTweakAccessorId))) {}

  // Builds the parameter list in the descriptor's order, whatever the order of the keys. For
  // getTweak with "n" and no keys, slot 0 comes from args and slot 1, inGroup, from its default 1,
  // so the dispatch receives ("n", 1).
  FPValue call(const char16_t* name, std::vector<FPValue> args,
               std::vector<std::pair<const char16_t*, FPValue>> keys = {}) {
    const FPFunctionDef* f = fp->GetDesc()->GetFnDef(name);
    if (!f) throw std::runtime_error("no such function");
    FPParams params;
    for (std::size_t k = 0; k < f->params.size(); k++) {
      const FPParamDef& d = f->params[k];
      if (!d.keyArg) {
        // A positional argument that is not given is skipped, not padded, so the list gets shorter
        // and later values move up. The refusal of setTweak with one argument depends on this to
        // reach the out-of-bounds error.
        if (k < args.size()) params.params.push_back(args[k]);
        continue;
      }
      FPValue v = d.keyArgDefault;
      // A key the descriptor does not know is ignored without an error, so a misspelt keyword in a
      // test silently leaves the default in force.
      for (const auto& [key, value] : keys)
        if (d.internal_name == MSTR(key)) v = value;
      params.params.push_back(v);
    }
    FPValue result;
    const FPStatus s = fp->Invoke(f->ID, 0, result, &params);
    // Thrown as a runtime_error, not a MAXException, so that raised() does not take an
    // undispatched function for a refusal.
    if (s != FPS_OK) throw std::runtime_error("not handled");
    return result;
  }
  FPValue property(const char16_t* name) {
    for (const FPPropDef& p : fp->GetDesc()->props)
      if (p.internal_name == MSTR(name)) {
        FPValue result;
        // A getter is dispatched like a function, by its ID, but with no parameter list at all.
        fp->Invoke(p.getter_ID, 0, result, nullptr);
        return result;
      }
    throw std::runtime_error("no such property");
  }
  // The text a call raises; empty when it raises nothing.
  std::string raised(const char16_t* name, std::vector<FPValue> args,
                     std::vector<std::pair<const char16_t*, FPValue>> keys = {}) {
    // Catches MAXException alone. The runtime_error of an unknown or undispatched function passes
    // through and fails the test instead of being compared as a refusal text.
    try {
      call(name, std::move(args), std::move(keys));
      return "";
    } catch (const MAXException& e) {
      return e.message.ToUTF8();
    }
  }
  FPInterface* fp;
};

// Loads the shader once per test by setting the file parameter, which compiles it on the spot; the
// include path is therefore set first. The folder is declared first and so destroyed last, after
// the destructor has deleted the texture that uses its files.
struct ScriptTest : ::testing::Test {
  ScriptTest() {
    tex->includePath = folder.path;
    file = folder.write("s.osl", kShader);
    tex->GetParamBlock(0)->SetValue(kShaderFile, 0, wide(file).c_str());
  }
  ~ScriptTest() override { tex->DeleteMe(); }
  IParamBlock2* block() { return tex->tweakBlock(0); }
  KaloTest::TempFolder folder{"kaloosl_script"};
  KaloOSLTex* tex = new KaloOSLTex();
  std::string file;
  // Has to stay below tex, because members are initialised in declaration order and this one asks
  // the texture for its interface.
  Script script{tex};
};

// Compares the descriptor reached through the class with the one reached through an object, for
// texture and material alike, then checks the function IDs, defaults and properties that scripts
// depend on.
TEST(ScriptInterface, EachClassPublishesItsDescriptor) {
  struct Case {
    ClassDesc2* cd;
    ReferenceTarget* object;
  } cases[] = {{texClassDesc(), new KaloOSLTex()}, {mtlClassDesc(), new KaloOSLMtl()}};
  for (const Case& c : cases) {
    FPInterface* published = c.cd->GetInterface(u"TweakAccessor");
    ASSERT_NE(published, nullptr);
    FPInterfaceDesc* d = published->GetDesc();
    EXPECT_EQ(d->ID, kTweakAccessorId);
    EXPECT_EQ(d->flags, FP_MIXIN);
    EXPECT_EQ(d->cd, c.cd);
    auto* fp = static_cast<FPInterface*>(c.object->GetInterface(kTweakAccessorId));
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fp->GetDesc(), d);  // the object's own class's
    // IDs 3 and 4 are left out on purpose: they are the getters of the two properties checked
    // below, not functions of the descriptor.
    const std::pair<FunctionID, const char16_t*> functions[] = {{0, u"getTweak"}, {1, u"setTweak"}, {2, u"tweakCount"},
                                                                {5, u"load"},     {6, u"reload"},   {7, u"reset"},
                                                                {8, u"clear"},    {9, u"export"}};
    ASSERT_EQ(d->functions.size(), 8u);
    for (const auto& [id, name] : functions) {
      const FPFunctionDef* f = d->GetFnDef(id);
      ASSERT_NE(f, nullptr) << id;
      EXPECT_EQ(f->internal_name, MSTR(name));
    }
    const FPParamDef& inGroup = d->GetFnDef(FunctionID(0))->params.at(1);
    EXPECT_TRUE(inGroup.keyArg);
    EXPECT_EQ(inGroup.keyArgDefault.type, TYPE_INT);
    // Groups are counted from 1, so a call without inGroup goes to the first group.
    EXPECT_EQ(inGroup.keyArgDefault.i, 1);
    const FPParamDef& compress = d->GetFnDef(FunctionID(9))->params.at(1);
    EXPECT_TRUE(compress.keyArg);
    EXPECT_TRUE(compress.keyArgDefault.b);
    // Two read-only properties; the quick-shader switch is not published.
    ASSERT_EQ(d->props.size(), 2u);
    EXPECT_EQ(d->props[0].internal_name, MSTR(u"groupCount"));
    EXPECT_EQ(d->props[0].getter_ID, 3);
    EXPECT_EQ(d->props[1].internal_name, MSTR(u"isShaderLoaded"));
    EXPECT_EQ(d->props[1].getter_ID, 4);
    for (const FPPropDef& p : d->props) EXPECT_EQ(p.setter_ID, FP_NO_FUNCTION);
    // Dispatched beyond the descriptor: 10 and 11; nothing else.
    FPValue r;
    FPParams on;
    on.params.push_back(FPValue::Bool(true));
    // 11 has to run before 10: the true that 10 then returns is the value just passed in.
    EXPECT_EQ(fp->Invoke(11, 0, r, &on), FPS_OK);
    EXPECT_EQ(fp->Invoke(10, 0, r, nullptr), FPS_OK);
    EXPECT_TRUE(r.b);
    EXPECT_EQ(fp->Invoke(12, 0, r, nullptr), FPS_NO_SUCH_FUNCTION);
    c.object->DeleteMe();
  }
}

TEST_F(ScriptTest, TweaksAreFoundByNumberAndName) {
  ASSERT_EQ(tex->tweakSets.size(), 1u);
  const FPValue byNumber = script.call(u"getTweak", {FPValue::Int(1)});
  EXPECT_EQ(byNumber.type, TYPE_INT);
  EXPECT_EQ(byNumber.i, 3);
  EXPECT_EQ(script.call(u"getTweak", {text(u"n")}).i, 3);
  EXPECT_EQ(script.call(u"getTweak", {text(u"n")}, {{u"inGroup", text(u"Shader parameters")}}).i, 3);
  EXPECT_EQ(script.call(u"tweakCount", {}).i, 6);
  // Counting in a group that does not exist gives 0, whereas getTweak in a missing group raises an
  // error, as the first refusal shows.
  EXPECT_EQ(script.call(u"tweakCount", {}, {{u"inGroup", FPValue::Int(5)}}).i, 0);
  EXPECT_EQ(script.property(u"groupCount").i, 1);
  EXPECT_TRUE(script.property(u"isShaderLoaded").b);
  // Each row is one call with the exact text it must raise. The texts are compared whole, so any
  // change of wording in the accessor has to be made here as well.
  struct Refusal {
    const char16_t* fn;
    std::vector<FPValue> args;
    std::vector<std::pair<const char16_t*, FPValue>> keys;
    const char* text;
  } refusals[] = {
      {u"getTweak", {FPValue::Int(1)}, {{u"inGroup", FPValue::Int(2)}}, "'inGroup': tweak group not found"},
      {u"getTweak", {FPValue::Int(9)}, {}, "'tweak': tweak not found"},
      {u"getTweak", {text(u"nobody")}, {}, "'tweak': tweak not found"},
      {u"getTweak", {FPValue::Float(1.0f)}, {}, "'tweak': Integer or String expected"},
      {u"tweakCount", {}, {{u"inGroup", point(1, 2, 3)}}, "inGroup: Integer or String expected"},
      {u"getTweak", {text(u"label")}, {}, "getTweak: unknown tweak type"},
      {u"setTweak", {text(u"label"), text(u"y")}, {}, "setTweak: unknown tweak type"},
      {u"setTweak", {FPValue::Int(1), text(u"two")}, {}, "Boolean, Integer, Float or Double expected"},
      {u"setTweak", {text(u"p"), ints({1, 2})}, {}, "value: unmatched number of elements"},
      {u"setTweak", {text(u"map"), FPValue::Int(1)}, {}, "Map, undefined or null expected"},
      {u"setTweak", {text(u"mode"), text(u"medium")}, {}, "value: enumerated value not found"},
      {u"load", {FPValue()}, {}, "filePath: file not specified"},
      {u"export", {FPValue()}, {}, "filePath: file not specified"},
      // A positional argument the call does not carry.
      {u"setTweak", {FPValue::Int(1)}, {}, "Argument index out of bounds, passed into a MaxSDK::Array::operator[]"},
  };
  for (const Refusal& r : refusals)
    EXPECT_EQ(script.raised(r.fn, r.args, r.keys), r.text) << MSTR(r.fn).ToUTF8() << " " << r.text;
  // Nothing refused was written.
  EXPECT_EQ(block()->GetInt(tweakParamId(0, 2), 0), 3);
  // Record 5 is mode: still 1, "high", after the label "medium" was refused.
  EXPECT_EQ(block()->GetInt(tweakParamId(5, 2), 0), 1);
}

// The second argument of tweakParamId goes with the kind of value: 2 for integers and options, 3
// for floats and points, 4 for colours and 6 for maps. Asking with the wrong one would address a
// different parameter.
TEST_F(ScriptTest, ValuesAreConvertedIntoTheTweakBlock) {
  // A float given to an integer tweak is cut, not rounded: 2.9 becomes 2.
  script.call(u"setTweak", {FPValue::Int(1), FPValue::Float(2.9f)});
  EXPECT_EQ(block()->GetInt(tweakParamId(0, 2), 0), 2);
  script.call(u"setTweak", {text(u"n"), FPValue::Bool(true)});
  EXPECT_EQ(block()->GetInt(tweakParamId(0, 2), 0), 1);
  // The block holds the value until the next render set-up reads it.
  EXPECT_EQ(tex->tweakSets[0].tweaks[0].value.i[0], 3);
  script.call(u"setTweak", {text(u"p"), point(1, 2, 3)});
  // The three components of a point sit in one parameter and are told apart by the table index k,
  // so (1, 2, 3) reads back as k + 1.
  for (int k = 0; k < 3; k++) EXPECT_EQ(block()->GetFloat(tweakParamId(2, 3), 0, k), float(k + 1));
  const FPValue colour = script.call(u"getTweak", {text(u"c")});
  EXPECT_EQ(colour.type, TYPE_RGBA_BV);
  EXPECT_EQ(colour.p.y, 0.5f);
  // A colour tweak accepts a point as well, with x, y and z taken as red, green and blue.
  script.call(u"setTweak", {text(u"c"), point(1, 0, 0)});
  EXPECT_EQ(block()->GetColor(tweakParamId(1, 4), 0), Color(1.0f, 0.0f, 0.0f));
  // A map, then undefined empties the slot.
  auto* other = new KaloOSLTex();
  script.call(u"setTweak", {text(u"map"), FPValue::Pointer(TYPE_TEXMAP, static_cast<Texmap*>(other))});
  EXPECT_EQ(block()->GetTexmap(tweakParamId(3, 6), 0), other);
  // The sub-map slot has the tweak's record number, 3, so host code that walks the slots meets the
  // map there and not at 0.
  EXPECT_EQ(tex->GetSubTexmap(3), other);
  EXPECT_EQ(tex->GetSubTexmapSlotName(3), MSTR(u"map"));
  // From here on other points to a deleted object, which is why the test neither uses it again nor
  // calls DeleteMe on it.
  script.call(u"setTweak", {text(u"map"), undefinedValue()});
  EXPECT_EQ(block()->GetTexmap(tweakParamId(3, 6), 0), nullptr);  // (its last reference: the map is gone)
  // An option by its label; its value reaches the shader's block.
  script.call(u"setTweak", {text(u"mode"), text(u"low")});
  EXPECT_EQ(block()->GetInt(tweakParamId(5, 2), 0), 0);
  // Unlike the plain integer above, whose record waits for the set-up, the record's chosen option
  // changes at once.
  EXPECT_EQ(tex->tweakSets[0].tweaks[5].currentOption, 0);
  // What a script set is what the shader runs with.
  script.call(u"setTweak", {text(u"n"), FPValue::Int(2)});
  Interval valid = FOREVER;
  // Update is the set-up that carries block values over to the shader. With n = 2 and c set to (1,
  // 0, 0) earlier, red is 1 * 2 = 2.
  tex->Update(0, valid);
  TestShadeContext sc;
  EXPECT_EQ(tex->EvalColor(sc).r, 2.0f);
}

// Values are carried over by tweak name, even to a different shader. The 7 set on n outlives the
// script's load of t.osl, whose own default is 5, and only the reset brings out that 5.
TEST_F(ScriptTest, ALoadKeepsTheValuesAResetReturnsTheDefaults) {
  const std::string moved = folder.write("elsewhere/t.osl", "shader t(int n = 5, output color Cout = 0) { Cout = n; }");
  script.call(u"setTweak", {text(u"n"), FPValue::Int(7)});
  script.call(u"load", {FPValue::String(MSTR::FromUTF8(moved))});
  EXPECT_EQ(tex->messageLog(), "t.osl loaded successfully");
  EXPECT_EQ(tex->shaderPath(), moved);
  EXPECT_EQ(script.call(u"tweakCount", {}).i, 1);
  EXPECT_EQ(script.call(u"getTweak", {text(u"n")}).i, 7);
  EXPECT_EQ(tex->flags, 0);  // the request lasts for the load only
  script.call(u"reload", {});
  EXPECT_EQ(script.call(u"getTweak", {text(u"n")}).i, 7);
  script.call(u"reset", {});
  EXPECT_EQ(script.call(u"getTweak", {text(u"n")}).i, 5);
  // Choosing another file by hand drops them.
  script.call(u"setTweak", {text(u"n"), FPValue::Int(7)});
  // Setting the parameter directly is the choice by hand: n falls back to the default of s.osl, 3,
  // instead of keeping 7.
  tex->GetParamBlock(0)->SetValue(kShaderFile, 0, wide(file).c_str());
  EXPECT_EQ(script.call(u"getTweak", {text(u"n")}).i, 3);
  // The quick shader switched on clears the shader but keeps its name;
  // then nothing is loaded, reloaded or reset.
  tex->setUseQuickShader(1);
  EXPECT_EQ(tex->shaderPath(), file);
  EXPECT_EQ(script.property(u"groupCount").i, 0);
  // The file exists, yet the load is refused while the quick shader is on. The log names the
  // refused path and the shader path stays at the earlier file.
  script.call(u"load", {FPValue::String(MSTR::FromUTF8(moved))});
  EXPECT_EQ(tex->messageLog(), "cannot open file: " + moved);
  EXPECT_EQ(tex->shaderPath(), file);
  script.call(u"reset", {});
  script.call(u"reload", {});
  EXPECT_EQ(script.property(u"groupCount").i, 0);
  // An unchanged log shows that reset and reload did nothing, not even report a failure.
  EXPECT_EQ(tex->messageLog(), "cannot open file: " + moved);
}

TEST_F(ScriptTest, ARetargetedAssetKeepsTheValues) {
  // The host moves the file while enumerating assets.
  struct Retarget : AssetEnumCallback {
    std::string to;
    int seen = 0;
    // Assets reported by name are not counted, so seen stands for accessors alone.
    void RecordAsset(const MCHAR*, int) override {}
    void RecordAsset(MaxSDK::AssetManagement::IAssetAccessor& a) override {
      seen++;
      // Setting the asset reloads the shader from the new path while the enumeration is still
      // running.
      a.SetAsset(MaxSDK::AssetManagement::AssetUser(MSTR::FromUTF8(to), MaxSDK::AssetManagement::kBitmapAsset));
    }
  } retarget;
  retarget.to = folder.write("moved/s.osl", kShader);
  script.call(u"setTweak", {text(u"n"), FPValue::Int(6)});
  tex->EnumAuxFiles(retarget, KaloTweaks::kAssetEnumAccessors);
  EXPECT_EQ(retarget.seen, 1);
  EXPECT_EQ(tex->shaderPath(), retarget.to);
  EXPECT_EQ(tex->messageLog(), "s.osl loaded successfully");
  // The default of n is 3, so 6 can only be the value set before the move.
  EXPECT_EQ(script.call(u"getTweak", {text(u"n")}).i, 6);
  EXPECT_EQ(tex->flags, 0);
}

TEST_F(ScriptTest, TheNameCacheFollowsTheBlocks) {
  // This first lookup puts "c" into the name cache at record 1; without it there would be no stale
  // entry to test.
  EXPECT_EQ(script.call(u"getTweak", {text(u"c")}).type, TYPE_RGBA_BV);
  const int resets = tex->tweakAccessor().nameCache.resetCount();
  // The same names in another order, chosen by hand: new blocks, and the
  // remembered index of "c" would now name the integer.
  const std::string swapped =
      folder.write("swapped.osl", "shader w(int c = 4, color n = 1, output color Cout = 0) { Cout = n * c; }");
  tex->GetParamBlock(0)->SetValue(kShaderFile, 0, wide(swapped).c_str());
  // Checks for more resets, not an exact number, so a load is free to reset the cache more than
  // once.
  EXPECT_GT(tex->tweakAccessor().nameCache.resetCount(), resets);
  // In the new shader c is record 0, an integer of 4, and record 1 is the colour n. An index kept
  // from before would return a colour, so the type check catches it.
  const FPValue c = script.call(u"getTweak", {text(u"c")});
  EXPECT_EQ(c.type, TYPE_INT);
  EXPECT_EQ(c.i, 4);
}

TEST_F(ScriptTest, ExportCopiesTheSourceAndClearEmptiesEverything) {
  const std::string out =
      folder.write("copy.osl", "old and longer than the shader itself, to be overwritten...........");
  EXPECT_TRUE(script.call(u"export", {FPValue::String(MSTR::FromUTF8(out))}).b);
  std::ifstream in(out);
  std::stringstream copied;
  copied << in.rdbuf();
  EXPECT_EQ(copied.str(), kShader);
  // A target that cannot be written gives false, whereas an empty path raises an error.
  EXPECT_FALSE(script.call(u"export", {FPValue::String(MSTR::FromUTF8(folder.path + "/no/such/dir/x.osl"))}).b);
  // A compiled object is not a source.
  const std::string oso = folder.file("s.oso");
  ASSERT_EQ(tex->exportCompiledShader(oso), "OSO shader saved successfully!");
  tex->GetParamBlock(0)->SetValue(kShaderFile, 0, wide(oso).c_str());
  ASSERT_EQ(tex->messageLog(), "s.oso loaded successfully");
  // The compiled object still describes all six parameters, so the tweaks work from it although
  // there is no source to export.
  EXPECT_EQ(script.call(u"tweakCount", {}).i, 6);
  EXPECT_FALSE(script.call(u"export", {FPValue::String(MSTR::FromUTF8(folder.file("o.osl")))}).b);

  script.call(u"clear", {});
  EXPECT_EQ(script.property(u"groupCount").i, 0);
  EXPECT_EQ(script.call(u"tweakCount", {}).i, 0);
  EXPECT_FALSE(script.property(u"isShaderLoaded").b);
  EXPECT_EQ(tex->shaderPath(), "");
  EXPECT_EQ(tex->messageLog(), "");
  // The two references left are the ones an object has without tweak blocks; each block adds one
  // after them.
  EXPECT_EQ(tex->NumRefs(), 2);
  // Loaded means named: an upper-case source that does not exist.
  tex->GetParamBlock(0)->SetValue(kShaderFile, 0, u"/nowhere/X.OSL");
  // The property looks at the name alone, so it is true here although nothing could be loaded.
  EXPECT_TRUE(script.property(u"isShaderLoaded").b);
}

TEST_F(ScriptTest, ASavedValueComesBackThroughTheScript) {
  script.call(u"setTweak", {text(u"n"), FPValue::Int(8)});
  tex->colourIndex = 0;
  MemorySave out;
  ASSERT_EQ(tex->Save(&out), IO_OK);
  auto* back = new KaloOSLTex();
  back->includePath = folder.path;
  back->GetParamBlock(0)->SetValue(kShaderFile, 0, wide(file).c_str());
  // Drops the block made by loading the file, so that the three references expected below, two
  // plus one block, must come from the saved data.
  back->setTweakBlockCount(0);
  MemoryLoad in(out.Bytes().data(), out.Bytes().size());
  ASSERT_EQ(back->Load(&in), IO_OK);
  ASSERT_EQ(back->NumRefs(), 3);
  // Index 2 is the first tweak block. It has to be in place before the post-load callbacks run, as
  // it would be when a host restores a scene.
  back->SetReference(2, block());  // what the host restores
  in.RunPostLoadCallbacks();
  Script again(back);
  EXPECT_EQ(again.call(u"getTweak", {text(u"n")}).i, 8);
  EXPECT_EQ(back->tweakSets.at(0).tweaks.at(0).value.i[0], 8);
  // The block still belongs to tex. Without clearing the pointer, deleting back would act on a
  // block that the fixture's texture goes on using.
  back->tweakBlocks[0] = nullptr;  // not its own
  back->DeleteMe();
}

TEST_F(ScriptTest, ACloneAnswersWithItsOwnValues) {
  script.call(u"setTweak", {text(u"n"), FPValue::Int(6)});
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloOSLTex*>(tex->Clone(remap));
  remap.DeleteThis();
  Script other(copy);
  EXPECT_EQ(other.call(u"getTweak", {text(u"n")}).i, 6);
  // The copy's record already holds 6, without an Update in between, although a script's setTweak
  // on the source writes just the block.
  EXPECT_EQ(copy->tweakSets.at(0).tweaks.at(0).value.i[0], 6);
  // Its output lists are the source's (its dialog offers the same outputs).
  EXPECT_EQ(copy->parameters.colourOutputs, std::vector<std::string>{"Cout"});
  // Changing the copy must leave the source at 6, which shows that the two do not share a tweak
  // block.
  other.call(u"setTweak", {text(u"n"), FPValue::Int(1)});
  EXPECT_EQ(script.call(u"getTweak", {text(u"n")}).i, 6);
  copy->DeleteMe();
}

TEST(ScriptInterface, AMaterialAnswersTheSameWay) {
  KaloTest::TempFolder folder{"kaloosl_script_mtl"};
  auto* mtl = new KaloOSLMtl();
  mtl->includePath = folder.path;
  const std::string file =
      folder.write("m.osl", "surface m(float k = 0.25, output closure color Ci2 = 0) { Ci2 = k * diffuse(N); }");
  mtl->GetParamBlock(0)->SetValue(kShaderFile, 0, wide(file).c_str());
  Script script(mtl);
  EXPECT_EQ(script.call(u"getTweak", {FPValue::Int(1)}).f, 0.25f);
  // A double is converted to the float the block stores. Both 0.25 and 0.75 are exact in binary,
  // so the comparisons need no tolerance.
  script.call(u"setTweak", {text(u"k"), FPValue::Double(0.75)});
  EXPECT_EQ(mtl->tweakBlock(0)->GetFloat(tweakParamId(0, 3), 0), 0.75f);
  mtl->DeleteMe();
}

}  // namespace
}  // namespace KaloOSLPlugin
