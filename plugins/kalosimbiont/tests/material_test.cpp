// The DarkTree material's host side: a new material, requirements, slots,
// the shader file's header and tweaks as the material reads them, the
// tweak block kept in step (defaults, carry-over by name), clones, saving
// and loading, and the generated tweak rollout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "krender/pb2template.h"
#include "materials_testing.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/ui/hostdriver.h"
#include "simbiont_testing.h"
#include "win32/dlgtemplate.h"
#include "win32/ui.h"

extern "C" {
// With C linkage the linker matches these by name alone, so a signature here that differs from the
// definition would still link. Keep the three declarations in step with the plugin's entry points.
int LibNumberClasses();
ClassDesc* LibClassDesc(int i);
const MCHAR* LibDescription();
}

namespace {

using namespace KaloSimbiont;
using KaloMaterialsTesting::TestTexmap;
using SimbiontTesting::materialReading;
using SimbiontTesting::update;

// Builds one entry of a shader file's tweak section as three lines: kind, name, default. Both
// strings go in unchanged, so a caller can pass odd spacing, an overlong name or a default that
// does not parse.
std::string tweakEntry(const char* keyword, const std::string& name, const std::string& def) {
  return std::string("Tweak : ") + keyword + "\nName: " + name + "\nDefault: " + def + "\n";
}

// bark: a colour, an integer, a float and an entry of an unknown kind.
const std::string kBark = "// Bark\nScale: 2.5\nUnit_Scale: cm\nTweaker\n" +
                          tweakEntry("IF_COLOR", "bark_tint", "255 , 128 , 0") + tweakEntry("IF_BOOL", "mossy", "1") +
                          tweakEntry("IF_NOISE", "skipped", "3") + tweakEntry("IF_PERCENT", "roughness", "0.25") +
                          "Channel 0 tweak bark_tint\n";

// Gives a test its own folder for shader files. The path that write() returns is what goes into
// the kShaderFile parameter.
class SimbiontMaterial : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) { return dir.write(name, text); }
  KaloTest::TempFolder dir{"simbiont"};
};

TEST(SimbiontLibrary, OneMaterialClass) {
  EXPECT_EQ(LibNumberClasses(), 1);
  // Compares addresses: the exported descriptor has to be the same object that simbiontClassDesc()
  // returns, not an equal copy.
  ASSERT_EQ(LibClassDesc(0), &simbiontClassDesc());
  EXPECT_EQ(LibClassDesc(1), nullptr);
  EXPECT_EQ(MSTR(LibDescription()), MSTR(u"KaloSimbiontMtl material"));
  EXPECT_EQ(simbiontClassDesc().ClassID(), Class_ID(0x008F4461, 0x24FE541B));
  EXPECT_EQ(simbiontClassDesc().SuperClassID(), SClass_ID(0xC00));
  EXPECT_EQ(MSTR(simbiontClassDesc().ClassName()), MSTR(u"KaloSimbiontMtl"));
  EXPECT_EQ(MSTR(simbiontClassDesc().InternalName()), MSTR(u"KaloSimbiontMtl"));
  auto* m = new SkeletonMaterial();
  // GetInterface returns a void pointer, so the conversion to KRenderMtl has to happen before the
  // type is lost. With several base classes the address of that base can differ from the address
  // of the material, and a caller casting the void pointer back would then use the wrong object.
  EXPECT_EQ(m->GetInterface(0x13072005), static_cast<void*>(static_cast<KUtils::KRenderMtl*>(m)));
  EXPECT_EQ(m->GetInterface(0x13072006), nullptr);
  m->DeleteMe();
}

TEST_F(SimbiontMaterial, ANewMaterial) {
  auto* m = new SkeletonMaterial();
  EXPECT_EQ(m->GetDiffuse(), Color(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(m->NumParamBlocks(), 1);
  EXPECT_EQ(m->GetParamBlock(1), nullptr);
  // Runs from -1 to 12 inclusive, so it covers the index just outside each end as well as the 12
  // slots. With no tweak block yet, each of them has to give null.
  for (int i = -1; i <= kSlots; i++) EXPECT_EQ(m->GetSubTexmap(i), nullptr) << i;
  EXPECT_EQ(m->GetSubTexmapSlotName(3), MSTR(u"Tweak_3"));
  EXPECT_EQ(m->GetSubTexmapSlotName(11), MSTR(u"Tweak_11"));
  EXPECT_EQ(m->GetSubTexmapSlotName(12), MSTR(u""));
  EXPECT_EQ(m->GetSubTexmapSlotName(-1), MSTR(u""));
  EXPECT_EQ(m->shaderDescription, u"No DarkTree shader selected");
  EXPECT_EQ(m->shaderUnit, u"Generic unit");
  EXPECT_EQ(m->shaderScale, 1.0f);
  // An update with no shader chosen has to be harmless: the slot count stays 0 and the path stays
  // empty.
  update(m);
  EXPECT_EQ(m->tweakCount, 0);
  EXPECT_TRUE(m->shaderPath.empty());
  EXPECT_EQ(m->SubAnimName(0), MSTR(u"Parameters"));
  EXPECT_EQ(m->SubAnimName(1), MSTR(u"Tweaks"));
  m->DeleteMe();
}

TEST_F(SimbiontMaterial, ShaderHeaderAndTweaks) {
  SkeletonMaterial* m = materialReading(write("bark.dsts", kBark));
  EXPECT_EQ(m->shaderScale, 2.5f);
  EXPECT_EQ(m->shaderUnit, u"cm");
  // The text is kept from right after the two slashes, which is why the description starts with a
  // space. The rollout's title shows that space too.
  EXPECT_EQ(m->shaderDescription, u" Bark");
  // The file holds four entries, but IF_NOISE is no known kind and takes no slot, so three remain.
  ASSERT_EQ(m->tweakCount, 3);
  EXPECT_EQ(m->tweaks[0].name, u"bark_tint");
  EXPECT_EQ(m->tweaks[0].type, kSlotColor);
  EXPECT_EQ(m->tweaks[1].name, u"mossy");
  // IF_BOOL has no slot type of its own and is read as an integer, just as IF_PERCENT below is
  // read as a float.
  EXPECT_EQ(m->tweaks[1].type, kSlotInt);
  EXPECT_EQ(m->tweaks[1].defaultInt, 1);
  // The unknown entry's slot went to the next one.
  EXPECT_EQ(m->tweaks[2].name, u"roughness");
  EXPECT_EQ(m->tweaks[2].type, kSlotFloat);
  EXPECT_EQ(m->tweaks[2].defaultFloat, 0.25f);
  ASSERT_EQ(m->NumParamBlocks(), 2);
  // The colour default on the 0..255 scale, written at the first load.
  const Color c = m->GetParamBlock(1)->GetColor(tweakParam(0, 2), 0);
  // File colours run from 0 to 255 and block colours from 0 to 1, so "255 , 128 , 0" becomes 1,
  // 128/255 (about 0.502) and 0. The spaces before the commas do no harm.
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_FLOAT_EQ(c.g, 128.0f / 255.0f);
  EXPECT_NEAR(c.g, 0.50196f, 1e-5f);
  EXPECT_EQ(c.b, 0.0f);
  EXPECT_EQ(m->GetParamBlock(1)->GetInt(tweakParam(1, 0), 0), 1);
  // The block holds the map multiplier as a percentage, 100 by default, while
  // TweakInfo::texmapMult holds a fraction from 0 to 1.
  EXPECT_EQ(m->GetParamBlock(1)->GetFloat(tweakParam(2, 4), 0), 100.0f);
  // With this shader the material's diffuse colour is the colour tweak's value. Once a shader
  // without tweaks is read, it is the 0.5 grey of a new material again.
  EXPECT_EQ(m->GetDiffuse(), c);
  // A header without scale or unit.
  m->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(write("plain.dsts", "Tweaker\n")));
  EXPECT_EQ(m->shaderScale, 1.0f);
  // A file without a unit gives an empty unit. "Generic unit" belongs to a material that has read
  // no shader.
  EXPECT_EQ(m->shaderUnit, u"");
  EXPECT_EQ(m->tweakCount, 0);
  EXPECT_EQ(m->GetDiffuse(), Color(0.5f, 0.5f, 0.5f));
  m->DeleteMe();
}

// A description line needs white space after the slashes, so "//x" is skipped, and reading stops
// at "Tweaker". The fourth row shows the line limit: "// " and 508 letters make 511 characters,
// and the rest of the long line no longer starts with slashes.
TEST(SimbiontShaderText, Description) {
  const struct {
    std::string text, description;
  } rows[] = {
      {"// Bark\n//   rough,  wood\nTweaker\n", " Bark rough, wood"},
      {"//\tTabbed\r\n// \r\n//x is no description line\n// y\n", " Tabbed y"},
      {"no comment\nTweaker\n// after the header\n", ""},
      // A longer line goes on as a line of its own, which is none of the header's.
      {"// " + std::string(2000, 'a') + "\n", " " + std::string(508, 'a')},
      // At most 1023 bytes of description text are kept, white space and all.
      {std::string(3, '\n') +
           [] {
             // The 1023 bytes are counted before white space is joined. Each full line costs 302
             // (space, 300 letters, newline), so three cost 906, and the fourth gets its space and
             // 116 letters: 906 + 117 = 1023. The joined result is 1020 characters long.
             std::string t;
             for (int i = 0; i < 5; i++) t += "// " + std::string(300, 'b') + "\n";
             return t;
           }(),
       " " + std::string(300, 'b') + " " + std::string(300, 'b') + " " + std::string(300, 'b') + " " +
           std::string(116, 'b')},
  };
  for (const auto& r : rows) {
    ShaderHeader h;
    readShaderText(r.text, h);
    EXPECT_EQ(h.description, r.description) << r.text.substr(0, 40);
  }
}

// A scale that is not a number leaves the default 1, and a unit with nothing after the colon stays
// empty. The long unit's line has 312 characters, well within the line limit, so the cut to 19
// comes from the unit's own limit. Header keywords after "Tweaker" are not read.
TEST(SimbiontShaderText, ScaleUnitAndBoundedWords) {
  const struct {
    std::string text;
    float scale;
    std::string unit;
  } rows[] = {
      {"Scale: 2.5\nUnit_Scale: cm\n", 2.5f, "cm"},
      {"Scale: x\nUnit_Scale:\n", 1.0f, ""},
      {"Unit_Scale: " + std::string(300, 'u') + "\n", 1.0f, std::string(19, 'u')},
      {"Tweaker\nScale: 3\n", 1.0f, ""},
  };
  for (const auto& r : rows) {
    ShaderHeader h;
    readShaderText(r.text, h);
    EXPECT_EQ(h.scale, r.scale) << r.text.substr(0, 30);
    EXPECT_EQ(h.unit, r.unit);
  }
}

TEST(SimbiontShaderText, TweakEntries) {
  std::string many = "Tweaker\n";
  // Fourteen entries for twelve slots: t0 to t11 are kept and the last two are dropped, without an
  // overrun of the slot array.
  for (int i = 0; i < 14; i++) many += tweakEntry("IF_FLOAT", "t" + std::to_string(i), std::to_string(i));
  ShaderHeader h;
  readShaderText(many, h);
  ASSERT_EQ(h.tweakCount, 12);
  EXPECT_EQ(h.tweaks[11].name, u"t11");
  EXPECT_EQ(h.tweaks[11].defaultFloat, 11.0f);

  // An entry cut short by a line without ':' leaves no slot; the next
  // entry takes its index. A default that does not parse keeps the field.
  ShaderHeader cut;
  // Seeds the slot that "flag" will land in. Its default "nope" does not parse, so 42 surviving
  // shows that the reader left the field alone and did not write a 0.
  cut.tweaks[1].defaultInt = 42;
  readShaderText("Tweaker\nTweak : IF_INT\nno colon here\n" + tweakEntry("IF_INT", "  spaced name", "7") +
                     tweakEntry("IF_BOOL", "flag", "nope") + tweakEntry("IF_COLOR", "c", "1, 2") + "Tweak : IF_INT\n",
                 cut);
  ASSERT_EQ(cut.tweakCount, 3);
  // Spaces before a name are dropped, while the space inside it stays.
  EXPECT_EQ(cut.tweaks[0].name, u"spaced name");
  EXPECT_EQ(cut.tweaks[0].defaultInt, 7);
  EXPECT_EQ(cut.tweaks[1].defaultInt, 42);
  EXPECT_EQ(cut.tweaks[2].type, kSlotColor);
  // A colour is taken whole or not at all: "1, 2" lacks its third number, so even the first
  // component stays 0. The entry still gets its slot.
  EXPECT_EQ(cut.tweaks[2].defaultColor[0], 0.0f);
  // The last entry ends with the text before it has a name or default, so it leaves slot 3
  // untouched.
  EXPECT_EQ(cut.tweaks[3].type, kSlotNone);

  // A name is cut at 255 characters; a name line longer than a line goes
  // on as a line without ':', which abandons the entry.
  ShaderHeader longName;
  // "Name: " and 300 letters make 306 characters, which fit in one line, so only the 255 character
  // limit on names applies here. The 600 letters further down exceed the line limit as well.
  readShaderText("Tweaker\n" + tweakEntry("IF_INT", std::string(300, 'n'), "5"), longName);
  ASSERT_EQ(longName.tweakCount, 1);
  EXPECT_EQ(longName.tweaks[0].name, std::u16string(255, u'n'));
  ShaderHeader longLine;
  readShaderText("Tweaker\n" + tweakEntry("IF_INT", std::string(600, 'n'), "5"), longLine);
  EXPECT_EQ(longLine.tweakCount, 0);
}

TEST_F(SimbiontMaterial, UnreadableShadersLeaveTheSlots) {
  SkeletonMaterial* m = materialReading(write("bark.dsts", kBark));
  ASSERT_EQ(m->tweakCount, 3);
  IParamBlock2* block = m->GetParamBlock(1);
  // Moves the value away from the file's default of 0.25, so that a failed load writing defaults
  // into the block would show up at the end of the test.
  block->SetValue(tweakParam(2, 1), 0, 0.75f);
  const std::string fifo = dir.file("pipe.dsts");
  // Opening a FIFO that has no writer for reading normally blocks, so a plain open in the reader
  // would hang here. /dev/zero in the list below is the opposite case: it has data without end and
  // no line break.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.file("missing.dsts"), dir.path}) {
    m->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(path));
    // A failed load sets the count to 0 but keeps the block and the slot contents. Code that walks
    // the slots therefore has to stop at tweakCount and not judge a slot by its name or type.
    EXPECT_EQ(m->tweakCount, 0) << path;
    EXPECT_TRUE(m->shaderPath.empty()) << path;
    EXPECT_EQ(m->GetParamBlock(1), block) << path;
    EXPECT_EQ(m->tweaks[2].name, u"roughness") << path;
  }
  EXPECT_EQ(block->GetFloat(tweakParam(2, 1), 0), 0.75f);
  m->DeleteMe();
}

TEST_F(SimbiontMaterial, BackslashesReadAsSeparators) {
  const std::string path = write("sub/bark.dsts", kBark);
  std::string given = path;
  // Turns each separator round, the leading one included, so the path can be found only if the
  // material converts it back.
  for (char& c : given)
    if (c == '/') c = '\\';
  SkeletonMaterial* m = materialReading(given);
  EXPECT_EQ(m->tweakCount, 3);
  EXPECT_EQ(m->shaderPathUtf8, path);
  update(m);
  // The render instance has its own copy of the path, which holds the converted form after an
  // update.
  EXPECT_EQ(m->instance.shaderFileName, path);
  m->DeleteMe();
}

TEST_F(SimbiontMaterial, ReloadCarriesTweaksOverByName) {
  const std::string first =
      write("a.dsts", "Tweaker\n" + tweakEntry("IF_FLOAT", "kept", "0.5") + tweakEntry("IF_INT", "gone", "3") +
                          tweakEntry("IF_COLOR", "tint", "0, 0, 255"));
  const std::string second =
      write("b.dsts", "Tweaker\n" + tweakEntry("IF_COLOR", "tint", "255, 0, 0") + tweakEntry("IF_INT", "fresh", "9") +
                          tweakEntry("IF_FLOAT", "kept", "0.1"));
  // Both settings run on the same pair of files. "kept" goes from slot 0 to 2 and "tint" from 2 to
  // 0, so a carry-over by index instead of by name would put values into slots of another type.
  for (int preserve : {1, 0}) {
    SCOPED_TRACE(preserve);
    SkeletonMaterial* m = materialReading(first);
    auto* map = new TestTexmap();
    IParamBlock2* a = m->GetParamBlock(1);
    a->SetValue(tweakParam(0, 1), 0, 0.8f);
    a->SetValue(tweakParam(0, 3), 0, map);
    a->SetValue(tweakParam(0, 4), 0, 40.0f);
    a->SetValue(tweakParam(2, 2), 0, Color(0.1f, 0.2f, 0.3f));
    // This has to be set before the file name, because setting the file name reloads the shader at
    // once and the reload reads this flag.
    m->GetParamBlock(0)->SetValue(kPreserveTweaks, 0, preserve);
    m->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(second));
    IParamBlock2* b = m->GetParamBlock(1);
    ASSERT_EQ(m->tweakCount, 3);
    if (preserve) {
      // The carry-over builds a new block, so a pointer fetched before the reload is out of date.
      // Fetch the block again with GetParamBlock(1), as is done for b.
      EXPECT_NE(b, a);
      // "kept" moved from slot 0 to slot 2 with its value, map and multiplier.
      EXPECT_EQ(b->GetFloat(tweakParam(2, 1), 0), 0.8f);
      EXPECT_EQ(b->GetTexmap(tweakParam(2, 3), 0), map);
      EXPECT_EQ(b->GetFloat(tweakParam(2, 4), 0), 40.0f);
      EXPECT_EQ(b->GetColor(tweakParam(0, 2), 0), Color(0.1f, 0.2f, 0.3f));
    } else {
      EXPECT_EQ(b->GetFloat(tweakParam(2, 1), 0), 0.1f);
      EXPECT_EQ(b->GetTexmap(tweakParam(2, 3), 0), nullptr);
      EXPECT_EQ(b->GetFloat(tweakParam(2, 4), 0), 100.0f);
      EXPECT_EQ(b->GetColor(tweakParam(0, 2), 0), Color(1.0f, 0.0f, 0.0f));
    }
    // A new tweak gets its default; the one that disappeared leaves nothing.
    EXPECT_EQ(b->GetInt(tweakParam(1, 0), 0), 9);
    for (int i = 0; i < 3; i++) EXPECT_NE(m->tweaks[i].name, u"gone");
    m->DeleteMe();
  }
}

TEST_F(SimbiontMaterial, MapsOfTheSlots) {
  SkeletonMaterial* m = materialReading(write("bark.dsts", kBark));
  auto* map = new TestTexmap();
  // An arbitrary bit for the map to report, so that Requirements can be seen to pass it on or
  // leave it out.
  map->requirements = 0x40;
  m->SetSubTexmap(0, map);
  EXPECT_EQ(m->GetSubTexmap(0), map);
  EXPECT_EQ(m->GetParamBlock(1)->GetTexmap(tweakParam(0, 3), 0), map);
  IParamBlock2* block = m->GetParamBlock(1);
  const struct {
    // In percent, as the block stores it. 0.0001 percent is the fraction 1e-6, which still counts
    // as in use, while 0.00005 percent is 5e-7 and switches the map off.
    float mult;
    ULONG requirements;
  } rows[] = {{0.0f, 0}, {0.00005f, 0}, {0.0001f, 0x40}, {50.0f, 0x40}, {100.0f, 0x40}};
  for (const auto& r : rows) {
    block->SetValue(tweakParam(0, 4), 0, r.mult);
    // No update runs between setting the multiplier and this call, so Requirements has to see the
    // block's current value.
    EXPECT_EQ(m->Requirements(0), r.requirements) << r.mult;
  }
  // A slot past tweakCount adds nothing.
  m->SetSubTexmap(5, map);
  // Turns off the map in slot 0, so that the one in slot 5 is the only other source of a
  // requirement. The shader has three tweaks, which puts slot 5 out of use.
  block->SetValue(tweakParam(0, 4), 0, 0.0f);
  EXPECT_EQ(m->Requirements(0), 0u);

  // Evaluation: value x (1 - mult x alpha) + map x mult; no map below 1e-6.
  KaloMaterialsTesting::TestContext ctx;
  map->color = AColor(0.2f, 0.4f, 1.0f, 0.5f);
  block->SetValue(tweakParam(0, 2), 0, Color(1.0f, 0.5f, 0.25f));
  block->SetValue(tweakParam(0, 4), 0, 40.0f);
  // Evaluation works on the values copied into the slot, so changes to the block need an update
  // first. The map's own colour is read at each evaluation, which is why the later changes to
  // map->color need none.
  update(m);
  KUtils::AColor c = m->tweaks[0].evalColor(ctx);
  // The multiplier is 0.4 and the map's alpha 0.5, so the slot's value keeps 1 - 0.4 x 0.5 = 0.8.
  // Red is 0.8 + 0.08 = 0.88. The map's colour is not multiplied by its alpha.
  EXPECT_FLOAT_EQ(c.r, 1.0f * 0.8f + 0.2f * 0.4f);
  EXPECT_FLOAT_EQ(c.g, 0.5f * 0.8f + 0.4f * 0.4f);
  EXPECT_FLOAT_EQ(c.b, 0.25f * 0.8f + 1.0f * 0.4f);
  EXPECT_EQ(c.a, 1.0f);
  // Map colours below 0 or not numbers count 0; its alpha is clamped.
  map->color = AColor(-1.0f, NAN, 2.0f, 7.0f);
  c = m->tweaks[0].evalColor(ctx);
  // Alpha 7 counts as 1, which leaves 1 - 0.4 = 0.6 of the slot's value. Blue shows that map
  // colours above 1 are not clamped: 2 x 0.4 adds 0.8.
  EXPECT_FLOAT_EQ(c.r, 1.0f * 0.6f);
  EXPECT_FLOAT_EQ(c.g, 0.5f * 0.6f);
  EXPECT_FLOAT_EQ(c.b, 0.25f * 0.6f + 0.8f);
  map->color = AColor(INFINITY, 0.0f, 0.0f, 0.0f);
  c = m->tweaks[0].evalColor(ctx);
  // Alpha 0 leaves the slot's full 1.0, so treating the infinite map channel as black would give
  // 1. The result is 0 instead: the blended channel itself becomes 0 when it is not finite.
  EXPECT_EQ(c.r, 0.0f);
  block->SetValue(tweakParam(0, 4), 0, 0.0f);
  update(m);
  // An update drops the map pointer while the multiplier is too small, so evaluation does not call
  // the map at all.
  EXPECT_EQ(m->tweaks[0].texmap, nullptr);
  c = m->tweaks[0].evalColor(ctx);
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.b, 0.25f);
  // Bounds are the slot's own value.
  KUtils::AColor lo, hi;
  m->tweaks[0].colorBounds(lo, hi);
  EXPECT_EQ(lo.g, 0.5f);
  EXPECT_EQ(hi.b, 0.25f);
  // A float slot blends the map's mono value; an integer slot ignores maps.
  m->SetSubTexmap(2, map);
  block->SetValue(tweakParam(2, 1), 0, 0.5f);
  block->SetValue(tweakParam(2, 4), 0, 25.0f);
  map->color = AColor(1.0f, 1.0f, 1.0f, 1.0f);
  update(m);
  // The map is opaque white and the multiplier 0.25, so the result is 0.25 + 0.75 x 0.5 = 0.625.
  EXPECT_FLOAT_EQ(m->tweaks[2].evalFloat(ctx), 1.0f * 0.25f + 0.75f * 0.5f);
  block->SetValue(tweakParam(1, 0), 0, 4);
  update(m);
  EXPECT_EQ(m->tweaks[1].evalInt(ctx), 4);
  m->DeleteMe();
}

TEST_F(SimbiontMaterial, SlotInterfacesAreTheRenderersTextures) {
  TweakInfo t;
  // The three references name three base parts of one slot. Each has to answer with its own id and
  // name, so a call through the wrong base would be noticed.
  KUtils::TextureInterface& c = t;
  KUtils::TextureFloatInterface& f = t;
  KUtils::TextureIntInterface& i = t;
  EXPECT_EQ(c.getInterfaceID(), 0x77780002u);
  EXPECT_STREQ(c.getInterfaceName(), "EXT_TEXTURE");
  EXPECT_EQ(f.getInterfaceID(), 2005072101u);
  EXPECT_STREQ(f.getInterfaceName(), "EXT_TEXTURE_FLOAT");
  EXPECT_EQ(i.getInterfaceID(), 2005072106u);
  EXPECT_STREQ(i.getInterfaceName(), "EXT_TEXTURE_INT");
  EXPECT_EQ(c.getPlugin(), nullptr);
  KaloMaterialsTesting::TestContext ctx;
  const KUtils::Vector g = c.bumpGradient(ctx);
  EXPECT_EQ(g.x, 0.0f);
  EXPECT_EQ(g.z, 0.0f);
}

TEST_F(SimbiontMaterial, ExceptionsOfAMapAreReportedAndCountBlack) {
  // Stands for a map that fails during a render. The exception must not leave evalColor; it has to
  // end as a log line naming the map.
  struct Throwing : TestTexmap {
    AColor EvalColor(ShadeContext&) override { throw std::runtime_error("broken"); }
  };
  SkeletonMaterial* m = materialReading(write("bark.dsts", kBark));
  auto* map = new Throwing();
  map->SetName(u"brokenmap");
  m->SetSubTexmap(0, map);
  m->GetParamBlock(1)->SetValue(tweakParam(0, 2), 0, Color(1.0f, 1.0f, 1.0f));
  m->GetParamBlock(1)->SetValue(tweakParam(0, 4), 0, 50.0f);
  update(m);
  KUtils::KaloLog log;
  log.setEchoLevel(-1);
  // The callback is global and points at a local object, so it has to be cleared before log goes
  // out of scope.
  KUtils::setKaloProgressCallback(&log);
  KaloMaterialsTesting::TestContext ctx;
  const KUtils::AColor c = m->tweaks[0].evalColor(ctx);
  KUtils::setKaloProgressCallback(nullptr);
  // A failed map counts as opaque black: 1 x (1 - 0.5 x 1) + 0 x 0.5 = 0.5. With an alpha of 0 the
  // result would be 1.
  EXPECT_FLOAT_EQ(c.r, 0.5f);
  EXPECT_TRUE(log.contains("Texture \"brokenmap\" caused an exception."));
  m->DeleteMe();
}

TEST_F(SimbiontMaterial, ResetKeepsTheTweaks) {
  SkeletonMaterial* m = materialReading(write("bark.dsts", kBark));
  m->GetParamBlock(0)->SetValue(kBumpScale, 0, 3.0f);
  IParamBlock2* tweaksBlock = m->GetParamBlock(1);
  tweaksBlock->SetValue(tweakParam(2, 1), 0, 0.6f);
  m->Reset();
  EXPECT_EQ(m->GetParamBlock(0)->GetFloat(kBumpScale, 0), 1.0f);
  // Reset gives the main parameters their defaults but keeps the very same tweak block, edited
  // values included.
  EXPECT_EQ(m->GetParamBlock(1), tweaksBlock);
  EXPECT_EQ(tweaksBlock->GetFloat(tweakParam(2, 1), 0), 0.6f);
  // The shader went with the main block: no slot is in use, their contents stay.
  EXPECT_EQ(m->tweakCount, 0);
  EXPECT_EQ(m->tweaks[2].name, u"roughness");
  m->DeleteMe();
}

TEST_F(SimbiontMaterial, CloneReadsItsSlotsAtItsFirstUpdate) {
  SkeletonMaterial* m = materialReading(write("bark.dsts", kBark));
  m->GetParamBlock(1)->SetValue(tweakParam(2, 1), 0, 0.6f);
  RemapDir& remap = NewDefaultRemapDir();
  auto* c = static_cast<SkeletonMaterial*>(m->Clone(remap));
  remap.DeleteThis();
  // Cloning copies the parameter blocks but not the slots read from the file. Until the first
  // update the clone has a tweak block and a count of 0.
  EXPECT_EQ(c->tweakCount, 0);
  ASSERT_NE(c->GetParamBlock(1), nullptr);
  EXPECT_NE(c->GetParamBlock(1), m->GetParamBlock(1));
  update(c);
  ASSERT_EQ(c->tweakCount, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(c->tweaks[i].name, m->tweaks[i].name);
    EXPECT_EQ(c->tweaks[i].type, m->tweaks[i].type);
  }
  // The clone's values are the block's, not the file's defaults.
  EXPECT_EQ(c->tweaks[2].floatValue, 0.6f);
  c->DeleteMe();
  m->DeleteMe();
}

TEST_F(SimbiontMaterial, SaveAndLoadKeepTweakCountAndBlock) {
  SkeletonMaterial* m = materialReading(write("bark.dsts", kBark));
  m->GetParamBlock(1)->SetValue(tweakParam(2, 1), 0, 0.6f);
  MemorySave out;
  ASSERT_EQ(m->Save(&out), IO_OK);

  // The blocks come back as references of the scene; the slots from the
  // file at the first Update.
  auto* back = new SkeletonMaterial();
  MemoryLoad in(out.Bytes().data(), out.Bytes().size());
  ASSERT_EQ(back->Load(&in), IO_OK);
  // The count comes from the saved chunk, before any block is attached or file read.
  EXPECT_EQ(back->tweakCount, 3);
  RemapDir& remap = NewDefaultRemapDir();
  // Both blocks are cloned through one RemapDir and put in place as references, which stands for
  // what the scene does on loading. The update after that fills the slots.
  back->ReplaceReference(0, m->GetParamBlock(0)->Clone(remap));
  back->ReplaceReference(1, m->GetParamBlock(1)->Clone(remap));
  remap.DeleteThis();
  update(back);
  ASSERT_EQ(back->tweakCount, 3);
  EXPECT_EQ(back->tweaks[2].name, u"roughness");
  EXPECT_EQ(back->tweaks[2].floatValue, 0.6f);

  // A count no material writes is refused; a cut chunk too.
  for (std::int32_t count : {13, -1}) {
    MemorySave bad;
    bad.BeginChunk(0x4001);
    ULONG n = 0;
    bad.Write(&count, sizeof count, &n);
    bad.EndChunk();
    auto* other = new SkeletonMaterial();
    MemoryLoad badIn(bad.Bytes().data(), bad.Bytes().size());
    EXPECT_EQ(other->Load(&badIn), IO_ERROR) << count;
    EXPECT_EQ(other->tweakCount, 0);
    other->DeleteMe();
  }
  MemorySave cut;
  cut.BeginChunk(0x4001);
  ULONG n = 0;
  // Two bytes where the count takes four: the short read has to be reported as an error and not
  // leave a half-filled number.
  cut.Write("\x01\x00", 2, &n);
  cut.EndChunk();
  MemoryLoad cutIn(cut.Bytes().data(), cut.Bytes().size());
  auto* other = new SkeletonMaterial();
  EXPECT_EQ(other->Load(&cutIn), IO_ERROR);
  other->DeleteMe();
  back->DeleteMe();
  m->DeleteMe();
}

TEST_F(SimbiontMaterial, ShaderFileIsAnAsset) {
  struct Record : AssetEnumCallback {
    void RecordAsset(const MCHAR* path, int type) override { seen.push_back({MSTR(path).ToUTF8(), type}); }
    std::vector<std::pair<std::string, int>> seen;
  };
  const std::string path = write("bark.dsts", kBark);
  SkeletonMaterial* m = materialReading(path);
  // With either flag value an existing shader file is reported once, under its full path. With no
  // file chosen nothing is reported.
  for (DWORD flags : {DWORD(0), DWORD(0x4000)}) {
    Record r;
    m->EnumAuxFiles(r, flags);
    ASSERT_EQ(r.seen.size(), 1u) << flags;
    EXPECT_EQ(r.seen[0].first, path);
    EXPECT_EQ(r.seen[0].second, 1);
  }
  m->GetParamBlock(0)->SetValue(kShaderFile, 0, u"");
  Record none;
  m->EnumAuxFiles(none, 0x4000);
  EXPECT_TRUE(none.seen.empty());
  m->DeleteMe();
}

// The stem runs from the last separator of either kind to the first dot after it. So
// "bark.v2.dsts" gives "bark", the dot in the folder "x.y" does not count, and ".hidden" gives an
// empty stem.
TEST(SimbiontFileStem, CaptionOfTheShaderButton) {
  const struct {
    std::u16string path, stem;
  } rows[] = {{u"C:\\shaders\\bark.v2.dsts", u"bark"},
              {u"/srv/x.y/bark.v2.dsts", u"bark"},
              {u"bark", u"bark"},
              {u"dir/.hidden", u""},
              {u"", u""},
              {u"a\\b/c.d", u"c"}};
  for (const auto& r : rows) EXPECT_EQ(fileStem(r.path), r.stem) << MSTR(r.path.c_str()).ToUTF8();
}

// ---- rollouts

std::vector<win32::DialogItem> itemsOf(DLGTEMPLATE* t) {
  win32::DialogTemplate parsed;
  std::string error;
  const bool ok =
      win32::ParseDialogTemplate(reinterpret_cast<const BYTE*>(t), win32::DialogTemplateSize(t), parsed, error);
  EXPECT_TRUE(ok) << error;
  return parsed.items;
}

// The result points into the caller's vector and is valid as long as that vector is unchanged. It
// is null when no item has the id.
const win32::DialogItem* itemWithId(const std::vector<win32::DialogItem>& items, int id) {
  for (const auto& it : items)
    if (int(it.id) == id) return &it;
  return nullptr;
}

TEST_F(SimbiontMaterial, TweakRolloutShowsTheControlsOfEachSlotsType) {
  SkeletonMaterial* m =
      materialReading(write("wood.dsts", "// Wood\nTweaker\n" + tweakEntry("IF_INT", "base_size", "3") +
                                             tweakEntry("IF_COLOR", "wood_tint", "1,2,3")));
  DLGTEMPLATE* t = tweakRolloutTemplate(*m);
  ASSERT_NE(t, nullptr);
  const std::vector<win32::DialogItem> items = itemsOf(t);
  KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
  // One heading and 11 controls for each of the 12 slots: offsets 0 to 7 for the parameters and 10
  // to 12 for the labels. The number does not depend on how many tweaks the shader has.
  ASSERT_EQ(items.size(), 1u + 12u * 11u);
  const win32::DialogItem* head = itemWithId(items, 1000);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->style, 0x50A00844u);
  // No unit: the scale, a space, then the description with its leading space.
  EXPECT_EQ(head->title, u"Scale: 1 ;  Wood");
  EXPECT_EQ(head->x, 4);
  EXPECT_EQ(head->cx, 209);
  // The heading starts at 4 and is 30 high, with a gap of 4 below it, so the first row is at 38
  // and the second at 48.
  const int row0 = 4 + 30 + 4, row1 = row0 + 10;
  // An id is 20 x slot + offset: 24 is the colour swatch of slot 1 and 32 its label. The label's
  // offset depends on the type, 10 for the integer row and 12 for the colour row.
  const struct {
    int id, x, y, cx;
    const char16_t* cls;
  } shown[] = {
      {0, 58, row0, 24, u"CustEdit"},        {1, 84, row0, 8, u"SpinnerControl"}, {10, 4, row0, 52, u"Static"},
      {24, 58, row1, 34, u"ColorSwatch"},    {25, 96, row1, 79, u"CustButton"},   {26, 179, row1, 24, u"CustEdit"},
      {27, 205, row1, 8, u"SpinnerControl"}, {32, 4, row1, 52, u"Static"},
  };
  for (const auto& s : shown) {
    const win32::DialogItem* it = itemWithId(items, s.id);
    ASSERT_NE(it, nullptr) << s.id;
    EXPECT_EQ(it->x, s.x) << s.id;
    EXPECT_EQ(it->y, s.y) << s.id;
    EXPECT_EQ(it->cx, s.cx) << s.id;
    EXPECT_EQ(it->cy, 10) << s.id;
    EXPECT_EQ(it->className, s.cls) << s.id;
  }
  EXPECT_EQ(itemWithId(items, 25)->title, u"wood_tint");
  // The label shows underscores as spaces and is filled up with dots, here 9 + 94 = 103
  // characters. The map button above keeps the name as written in the file.
  EXPECT_EQ(itemWithId(items, 10)->title, u"base size" + std::u16string(94, u'.'));
  // Row 0 has no map button, the colour row no edit; other rows are out of view.
  for (int id : {2, 3, 4, 5, 6, 7, 11, 12, 20, 21, 22, 23, 30, 31}) EXPECT_LT(itemWithId(items, id)->y, 0) << id;
  // Unused controls are moved to a negative y and not left out, because each parameter of the
  // block needs its control to exist in the template.
  for (int slot = 2; slot < 12; slot++)
    for (int off : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12}) EXPECT_LT(itemWithId(items, 20 * slot + off)->y, 0);
  // Every parameter of the block keeps a control.
  for (int slot = 0; slot < 12; slot++)
    for (int off : {0, 1, 2, 3, 4, 5, 6, 7}) EXPECT_NE(itemWithId(items, tweakControl(slot, off)), nullptr);
  m->DeleteMe();
}

TEST_F(SimbiontMaterial, EditorRolloutsAndTheMappingControls) {
  RecordingMtlParams editor;
  auto* plain = new SkeletonMaterial();
  ParamDlg* d = plain->CreateParamDlg(editor.GetMtlEditorWindow(), &editor);
  // There is one dialog object, shared by all materials of this class, so opening it hands out
  // paramDlg() itself.
  ASSERT_EQ(d, &paramDlg());
  // Without a shader: the main and about rollouts only.
  EXPECT_EQ(paramDlg().tweakMap, nullptr);
  ASSERT_NE(paramDlg().mainMap, nullptr);
  bool about = false;
  for (const auto& p : editor.pages) about = about || (p.title == MSTR(u"About DTE") && p.category == 6000);
  EXPECT_TRUE(about);
  IParamMap2* map = paramDlg().mainMap;
  const ParamDef* channel = nullptr;
  // The control's id is looked up in the parameter's description, so the test does not depend on
  // the layout of the resource.
  for (const ParamDef& p : mainBlockDesc().paramdefs)
    if (p.ID == kMappingChannel) channel = &p;
  ASSERT_NE(channel, nullptr);
  const int channelEdit = channel->ui[0].ctrl_ids[0];
  HWND edit = GetDlgItem(map->GetHWnd(), channelEdit);
  ASSERT_NE(edit, nullptr);
  EXPECT_FALSE(IsWindowEnabled(edit));
  // The channel field follows the mapping type at once, without reopening the dialog: type 2
  // enables it and type 0 disables it.
  plain->GetParamBlock(0)->SetValue(kMappingType, 0, 2);
  EXPECT_TRUE(IsWindowEnabled(edit));
  plain->GetParamBlock(0)->SetValue(kMappingType, 0, 0);
  EXPECT_FALSE(IsWindowEnabled(edit));

  // A shader chosen while the editor shows the material: the tweak
  // rollout appears.
  plain->GetParamBlock(0)->SetValue(kShaderFile, 0, MSTR::FromUTF8(write("x/bark.v2.dsts", kBark)));
  EXPECT_NE(paramDlg().tweakMap, nullptr);
  // Closing clears the shared object's maps and its material but does not end the object, so
  // paramDlg() can be used afterwards and opened again below.
  d->DeleteThis();
  EXPECT_EQ(paramDlg().mainMap, nullptr);
  EXPECT_EQ(paramDlg().tweakMap, nullptr);
  EXPECT_EQ(paramDlg().GetThing(), nullptr);

  // Opened on a material with a shader: the button shows the file's stem.
  plain->CreateParamDlg(editor.GetMtlEditorWindow(), &editor);
  const ParamDef* file = nullptr;
  for (const ParamDef& p : mainBlockDesc().paramdefs)
    if (p.ID == kShaderFile) file = &p;
  HWND button = GetDlgItem(paramDlg().mainMap->GetHWnd(), file->ui[0].ctrl_ids[0]);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(hostdriver::ButtonText(button), u"bark");
  EXPECT_NE(paramDlg().tweakMap, nullptr);
  // Another material in the same editor: its own tweak rollout.
  auto* other = new SkeletonMaterial();
  // Switching materials points the main rollout at the new material's block. The tweak rollout
  // goes away, since this material has no tweak block.
  paramDlg().SetThing(other);
  EXPECT_EQ(paramDlg().GetThing(), other);
  EXPECT_EQ(paramDlg().tweakMap, nullptr);
  EXPECT_EQ(paramDlg().mainMap->GetParamBlock(), other->GetParamBlock(0));
  // The dialog is closed before the materials are deleted, because it holds a plain pointer to the
  // one being edited.
  paramDlg().DeleteThis();
  other->DeleteMe();
  plain->DeleteMe();
}

}  // namespace
