// kalo-test: threads TextureEvaluation
// The OSL texture and material as the host sees them: descriptors, the
// generated tweak blocks, defaults, the saved record, post-load and clone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <unistd.h>

#include "materials_testing.h"
#include "oslplugin.h"

namespace KaloOSLPlugin {
namespace {

// The host finds the plug-in of a saved object by its super class and class ids, so changing
// either number would cut existing scenes off from these classes.
TEST(Descriptors, TwoClassesWithTheirIdsAndCategories) {
  ClassDesc2* tex = texClassDesc();
  ClassDesc2* mtl = mtlClassDesc();
  EXPECT_EQ(tex->ClassID(), Class_ID(0x0a8f5db2, 0x12b03f34));
  EXPECT_EQ(mtl->ClassID(), Class_ID(0x11087cdc, 0x4b78480c));
  EXPECT_EQ(tex->SuperClassID(), TEXMAP_CLASS_ID);
  EXPECT_EQ(mtl->SuperClassID(), MATERIAL_CLASS_ID);
  EXPECT_EQ(MSTR(tex->ClassName()), MSTR(u"KaloOSLTex"));
  EXPECT_EQ(MSTR(mtl->InternalName()), MSTR(u"KaloOSLMtl"));
  EXPECT_EQ(MSTR(tex->Category()), MSTR(u""));
  // The browser entry is a second interface of the descriptor object, reached by a cross cast that
  // gives null if the descriptor doesn't implement it.
  auto* texEntry = dynamic_cast<IMaterialBrowserEntryInfo*>(tex);
  auto* mtlEntry = dynamic_cast<IMaterialBrowserEntryInfo*>(mtl);
  ASSERT_TRUE(texEntry && mtlEntry);
  // No slate editor module in the headless host.
  EXPECT_EQ(MSTR(texEntry->GetEntryCategory()), MSTR(u"Maps\\Kalo"));
  EXPECT_EQ(MSTR(mtlEntry->GetEntryCategory()), MSTR(u"Materials\\Kalo"));
}

// What the descriptor must hold for one parameter kind. The position in the array below equals
// kind, because the loop looks entries up by index.
struct TweakKind {
  int kind;
  int type;
  std::vector<int> controls;  // offsets from 1000 + 50 slot
};

TEST(TweakBlocks, TwoHundredSixteenParametersWithFixedIdsAndControls) {
  // The three table kinds have eight controls for four elements, listed as 1, 5, 2, 6 and so on.
  // The later comparison is of vectors, so this order counts, not just the set of numbers.
  const TweakKind kinds[] = {
      {0, TYPE_BOOL, {0}},
      {1, TYPE_INT_TAB, {1, 5, 2, 6, 3, 7, 4, 8}},
      {2, TYPE_INT_TAB, {9, 13, 10, 14, 11, 15, 12, 16}},
      {3, TYPE_FLOAT_TAB, {17, 21, 18, 22, 19, 23, 20, 24}},
      {4, TYPE_RGBA, {25}},
      {5, TYPE_BITMAP, {}},
      {6, TYPE_TEXMAP, {27}},
      {7, TYPE_FRGBA, {28}},
      {8, TYPE_STRING, {29}},
  };
  for (ParamBlockDesc2* d : {texTweakBlockDesc(), mtlTweakBlockDesc()}) {
    EXPECT_EQ(d->ID, 1);
    EXPECT_EQ(d->flags, 0u);
    // 24 slots of nine parameters make 216.
    ASSERT_EQ(d->Count(), 216);
    std::set<int> controls;
    for (int i = 0; i < d->Count(); i++) {
      const ParamID id = d->IndextoID(i);
      EXPECT_NE(id % 10, 9);
      EXPECT_GE(id, 500);
      EXPECT_LE(id, 738);
      // The id is split back into slot and kind: 556 gives 56, so slot 5 and kind 6, and its index
      // must be 5 * 9 + 6 = 51. The last digit 9 is a gap in the ids, which is why ids step by ten
      // but indices by nine.
      const int slot = (id - 500) / 10, kind = (id - 500) % 10;
      EXPECT_EQ(i, slot * 9 + kind);
      const ParamDef& p = d->GetParamDef(id);
      EXPECT_EQ(p.type, kinds[kind].type) << id;
      EXPECT_EQ(p.flags, 0u);
      EXPECT_EQ(p.int_name, MSTR(u""));
      std::vector<int> got;
      // The bitmap kind has no controls, so its ui may be empty; got then stays empty and matches
      // the empty list.
      if (!p.ui.empty())
        for (int c : p.ui[0].ctrl_ids) {
          // Control 1277 of slot 5 becomes 1277 - 1000 - 250 = 27, the offset listed for the
          // texmap kind.
          got.push_back(c - 1000 - 50 * slot);
          controls.insert(c);
        }
      EXPECT_EQ(got, kinds[kind].controls) << id;
      if (kind == 6) {
        // The sub-map number is the slot number, so the numbers run from 0 to 23 without gaps.
        EXPECT_EQ(p.sub_tex_no, slot);
      }
      if (kind >= 1 && kind <= 3) {
        EXPECT_EQ(p.tab_size, 4);
      }
    }
    // The set is sorted, so its ends are the lowest and highest control: 1000 for slot 0, and 1000
    // + 50 * 23 + 29 = 2179 for the last string control.
    EXPECT_EQ(*controls.begin(), 1000);
    EXPECT_EQ(*controls.rbegin(), 2179);
    // 739 lies just past the last id, and 509 falls in the gap after slot 0.
    EXPECT_FALSE(d->FindParamDef(739));
    EXPECT_FALSE(d->FindParamDef(509));
    EXPECT_TRUE(d->FindParamDef(738));
    EXPECT_EQ(d->GetParamDef(556).ui[0].ctrl_ids[0], 1277);
    EXPECT_EQ(d->GetParamDef(556).sub_tex_no, 5);
  }
  EXPECT_EQ(texTweakBlockDesc()->cd, texClassDesc());
  EXPECT_EQ(mtlTweakBlockDesc()->cd, mtlClassDesc());
}

// Checks the first and the last slot, so that defaults missing at either end of the block would
// show.
TEST(TweakBlocks, AFreshInstanceHoldsTheTablesDefaults) {
  auto* tex = new KaloOSLTex();
  // A new object has no tweak blocks, so one has to be made before there is anything to read.
  tex->setTweakBlockCount(1);
  IParamBlock2* b = tex->tweakBlock(0);
  ASSERT_TRUE(b);
  for (int s : {0, 23}) {
    EXPECT_EQ(b->GetInt(tweakParamId(s, 0), 0), 0);
    for (int j = 0; j < 4; j++) {
      EXPECT_EQ(b->GetInt(tweakParamId(s, 1), 0, j), 0);
      EXPECT_EQ(b->GetInt(tweakParamId(s, 2), 0, j), 0);
      EXPECT_EQ(b->GetFloat(tweakParamId(s, 3), 0, j), 0.0f);
    }
    EXPECT_EQ(b->Count(tweakParamId(s, 3)), 4);
    EXPECT_EQ(b->GetColor(tweakParamId(s, 4), 0), Color(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(b->GetTexmap(tweakParamId(s, 6), 0), nullptr);
    // The colour with alpha starts opaque, although the numbers around it start at zero.
    EXPECT_EQ(b->GetAColor(tweakParamId(s, 7), 0).a, 1.0f);
    EXPECT_EQ(MSTR(b->GetStr(tweakParamId(s, 8), 0)), MSTR(u""));
  }
  tex->DeleteMe();
}

// A template, because the test reads members such as colourIndex directly on the concrete class.
// The flag picks the output name to expect: a material starts with a closure output named, a
// texture with "None".
template <class T>
void expectMainDefaults(T& o, bool material) {
  IParamBlock2* pb = o.GetParamBlock(0);
  ASSERT_TRUE(pb);
  EXPECT_EQ(MSTR(pb->GetStr(kShaderFile, 0)), MSTR(u""));
  EXPECT_EQ(pb->GetInt(kMaxRayDepth, 0), 5);
  EXPECT_EQ(pb->GetInt(kShowPreview, 0), 1);
  EXPECT_EQ(pb->GetInt(kClampResult, 0), 0);
  EXPECT_EQ(pb->GetFloat(kClampLimit, 0), 1.0f);
  EXPECT_EQ(pb->GetInt(kWrapCoordinates, 0), 1);
  EXPECT_EQ(pb->GetInt(kUseQuickShader, 0), 0);
  if (material)
    EXPECT_EQ(MSTR(pb->GetStr(kClosureOutputValue, 0)), MSTR(u"Ci"));
  else
    EXPECT_EQ(MSTR(pb->GetStr(kColorOutputValue, 0)), MSTR(u"None"));
  // -1 stands for no output chosen, since 0 is a valid index.
  EXPECT_EQ(o.colourIndex, -1);
  EXPECT_EQ(o.recordVersion, 1);
  // References 0 and 1 are the parameter block and the UVGen; tweak blocks start at 2, and a new
  // object has none.
  EXPECT_EQ(o.GetReference(2), nullptr);
}

TEST(HostClasses, AFreshObjectHasTheDefaults) {
  auto* tex = new KaloOSLTex();
  expectMainDefaults(*tex, false);
  tex->DeleteMe();
  auto* mtl = new KaloOSLMtl();
  expectMainDefaults(*mtl, true);
  const Color c = mtl->GetDiffuse();
  // The largest channel is the value of the colour in HSV terms. Only this lower bound is checked,
  // not a particular colour.
  EXPECT_GE(std::max({c.r, c.g, c.b}), 0.5f);  // value at least 0.5
  mtl->DeleteMe();
}

// A round trip in the order the host uses: the object's own chunk, then its references, then the
// post-load callbacks. The shader must not load until the last step, when the blocks are in place.
TEST(HostClasses, ThreeTweakBlocksSaveAndLoadWithTheRecord) {
  auto* tex = new KaloOSLTex();
  // The file is missing: its load clears outputs and tweaks, so they are
  // set after it.
  tex->GetParamBlock(0)->SetValue(kShaderFile, 0, u"/shaders/a.osl");
  // Setting the file name loads at once, and the count goes up even though the load fails.
  EXPECT_EQ(tex->shaderLoads(), 1);
  tex->setTweakBlockCount(3);
  // Three different values, so that a swapped order in the record would show.
  tex->colourIndex = 2;
  tex->alphaIndex = 0;
  tex->closureIndex = -1;
  MemorySave out;
  ASSERT_EQ(tex->Save(&out), IO_OK);
  // The record chunk: (1, 3, colour, alpha, closure), little-endian.
  const auto& bytes = out.Bytes();
  // Five 32-bit integers: 1, 3, 2, 0 and -1, the last as four 0xff bytes.
  const unsigned char want[] = {1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  // The bytes are searched for rather than read at a fixed offset, because other chunks and
  // headers may surround them.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(want), std::end(want)), bytes.end());

  auto* back = new KaloOSLTex();
  back->GetParamBlock(0)->SetValue(kShaderFile, 0, u"/shaders/a.osl");
  // Setting the name above has already caused a load, so later counts are compared with this one
  // and not with zero.
  const int before = back->shaderLoads();
  MemoryLoad in(bytes.data(), bytes.size());
  ASSERT_EQ(back->Load(&in), IO_OK);
  // Two fixed references plus three blocks. Load must set this count from the record, or the host
  // would have no places to put the blocks it restores next.
  EXPECT_EQ(back->NumRefs(), 5);
  // The host restores references 2 to 4.
  for (int i = 0; i < 3; i++) back->SetReference(2 + i, tex->tweakBlock(i));
  EXPECT_EQ(back->GetReference(4), tex->tweakBlock(2));
  EXPECT_EQ(back->GetReference(5), nullptr);
  EXPECT_EQ(back->shaderLoads(), before);  // not while loading
  in.RunPostLoadCallbacks();
  EXPECT_EQ(back->shaderLoads(), before + 1);  // once, after loading
  // The load after loading must keep the saved indices, although a load caused by setting the file
  // name clears the outputs.
  EXPECT_EQ(back->colourIndex, 2);
  EXPECT_EQ(back->closureIndex, -1);
  // The blocks belong to tex, which is deleted afterwards; emptying the places keeps back's
  // deletion away from them.
  for (int i = 0; i < 3; i++) back->tweakBlocks[static_cast<std::size_t>(i)] = nullptr;  // not its own
  back->DeleteMe();
  tex->DeleteMe();
}

// The chunk itself is well formed but holds 8 of the record's 20 bytes, so it is the reading of
// the record that must report the error.
TEST(HostClasses, ACutRecordFailsTheLoad) {
  MemorySave bad;
  bad.BeginChunk(kRecordChunk);
  const std::int32_t two[2] = {1, 3};
  ULONG n = 0;
  bad.Write(two, sizeof two, &n);
  bad.EndChunk();
  auto* t = new KaloOSLTex();
  MemoryLoad in(bad.Bytes().data(), bad.Bytes().size());
  EXPECT_EQ(t->Load(&in), IO_ERROR);
  t->DeleteMe();
}

// Runs the same checks on both classes. The second block is used, so that copying just the first
// would fail.
TEST(HostClasses, ACloneHasItsOwnTweakBlocksWithEqualValues) {
  for (bool material : {false, true}) {
    SkeletonTexmap<Texmap, 1>* tex = nullptr;
    SkeletonTexmap<Mtl, 0>* mtl = nullptr;
    ReferenceTarget* source;
    IParamBlock2* block;
    if (material) {
      mtl = new KaloOSLMtl();
      mtl->setTweakBlockCount(2);
      block = mtl->tweakBlock(1);
      source = mtl;
    } else {
      tex = new KaloOSLTex();
      tex->setTweakBlockCount(2);
      block = tex->tweakBlock(1);
      source = tex;
    }
    // The last argument is the index within the table: element 1 of the four floats in slot 3.
    block->SetValue(tweakParamId(3, 3), 0, 2.5f, 1);
    block->SetValue(tweakParamId(0, 4), 0, Color(1.0f, 0.5f, 0.0f));
    // The directory records what has been cloned during one copy; it comes from the host and is
    // given back with DeleteThis once the copy is made.
    RemapDir& remap = NewDefaultRemapDir();
    ReferenceTarget* copy = source->Clone(remap);
    remap.DeleteThis();
    // A generic lambda, since the two classes are used through their own types. A failed ASSERT
    // returns from the lambda alone, so the deletions below still run.
    auto check = [&](auto* c) {
      ASSERT_EQ(c->tweakBlockCount(), 2);
      EXPECT_NE(c->tweakBlock(1), block);
      EXPECT_EQ(c->tweakBlock(1)->GetFloat(tweakParamId(3, 3), 0, 1), 2.5f);
      EXPECT_EQ(c->tweakBlock(1)->GetColor(tweakParamId(0, 4), 0), Color(1.0f, 0.5f, 0.0f));
      // Changing the source after the copy shows that the values are held separately and not
      // merely equal.
      block->SetValue(tweakParamId(3, 3), 0, 7.0f, 1);
      EXPECT_EQ(c->tweakBlock(1)->GetFloat(tweakParamId(3, 3), 0, 1), 2.5f);
    };
    // The source was made by the same flag, so the static_cast names the copy's real class.
    if (material)
      check(static_cast<KaloOSLMtl*>(copy));
    else
      check(static_cast<KaloOSLTex*>(copy));
    copy->DeleteMe();
    source->DeleteMe();
  }
}

// The kind follows from the name: 2 for .osl, 3 for .oso and 0 for anything else, whatever the
// case. "c.oslx" shows that the whole extension is compared, not its beginning.
TEST(HostClasses, ShaderKindByExtension) {
  auto* tex = new KaloOSLTex();
  const std::pair<const MCHAR*, int> cases[] = {
      {u"", 0}, {u"a.osl", 2}, {u"B.OSO", 3}, {u"c.oslx", 0}, {u"x\\d.Osl", 2}};
  for (const auto& [file, kind] : cases) {
    tex->GetParamBlock(0)->SetValue(kShaderFile, 0, file);
    EXPECT_EQ(tex->shaderKind(), kind);
  }
  // A back slash in the stored name is a separator.
  const std::string dir = "/tmp/kaloosl_kind_" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  std::ofstream(dir + "/e.osl") << "shader e(output color c = 0) { c = 1; }";
  std::string stored = dir + "/e.osl";
  std::replace(stored.begin(), stored.end(), '/', '\\');
  // The path is widened character by character, which is right for the plain ASCII names used
  // here.
  tex->GetParamBlock(0)->SetValue(kShaderFile, 0, std::u16string(stored.begin(), stored.end()).c_str());
  EXPECT_EQ(tex->shaderFile(), dir + "/e.osl");
  tex->DeleteMe();
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace KaloOSLPlugin

#include <fstream>
#include <unistd.h>

#include "max/shading/testshadecontext.h"

namespace KaloOSLPlugin {
namespace {

// Follows one shader from its file to the evaluated colour, then repeats it with clamping on.
TEST(TextureEvaluation, TheShaderRunsAtTheMapsCoordinates) {
  const std::string dir = "/tmp/kaloosl_eval_" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  std::ofstream(dir + "/uv.osl")
      << "shader uv(output color Cout = 0, output float A = 1) { Cout = color(u, v, 2); A = 0.5; }";
  auto* tex = new KaloOSLTex();
  // Set before the file name, because setting the name loads the shader immediately.
  tex->includePath = dir;
  const std::string narrowPath = dir + "/uv.osl";
  const std::u16string path(narrowPath.begin(), narrowPath.end());
  tex->GetParamBlock(0)->SetValue(kShaderFile, 0, path.c_str());
  Interval valid = FOREVER;
  tex->Update(0, valid);
  // Update narrows the interval it is given: FOREVER goes in and 0 to 1 comes out.
  EXPECT_EQ(valid.Start(), 0);
  EXPECT_EQ(valid.End(), 1);
  TestShadeContext sc;
  // These fractions are exact in binary, so the results can be compared with EXPECT_EQ.
  sc.uvw = Point3(0.25f, 0.75f, 0.0f);
  AColor c = tex->EvalColor(sc);
  EXPECT_EQ(c.r, 0.25f);
  EXPECT_EQ(c.g, 0.75f);
  EXPECT_EQ(c.b, 2.0f);
  // Alpha comes from the shader's float output A, without the test choosing an output.
  EXPECT_EQ(c.a, 0.5f);
  // The mean of the three channels, (0.25 + 0.75 + 2) / 3 = 1; the alpha of 0.5 does not scale it.
  EXPECT_FLOAT_EQ(tex->EvalMono(sc), 1.0f);
  // Clamping the result.
  tex->GetParamBlock(0)->SetValue(kClampResult, 0, TRUE);
  // The clamp limit is still its default of 1, so blue falls from 2 to 1.
  tex->Update(0, valid);
  c = tex->EvalColor(sc);
  EXPECT_EQ(c.b, 1.0f);
  tex->DeleteMe();
  std::system(("rm -rf " + dir).c_str());
}

TEST(TextureEvaluation, TheUVGenTransformsTheMapsCoordinates) {
  // Reference 1 of both forms is the host's standard UVGen; tiled 2 x 3
  // and offset, the shader sees (2u + 0.1, 3v - 0.2) of the map channel the
  // UVGen names. A clone has a UVGen of its own with the same values.
  const std::string dir = "/tmp/kaloosl_uvgen_" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  std::ofstream(dir + "/uv.osl") << "shader uv(output color Cout = 0) { Cout = color(u, v, 0); }";
  auto* mtl = new KaloOSLMtl();
  // The material is checked just for having a UVGen under the same reference and sub-anim number;
  // the transform is tested on the texture.
  ASSERT_NE(dynamic_cast<UVGen*>(mtl->GetReference(1)), nullptr);
  EXPECT_EQ(mtl->SubAnimName(1), MSTR(u"UVGen"));
  mtl->DeleteMe();
  auto* tex = new KaloOSLTex();
  auto* gen = dynamic_cast<UVGen*>(tex->GetReference(1));
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(tex->SubAnim(1), gen);
  tex->includePath = dir;
  const std::string narrowPath = dir + "/uv.osl";
  const std::u16string path(narrowPath.begin(), narrowPath.end());
  tex->GetParamBlock(0)->SetValue(kShaderFile, 0, path.c_str());
  // Different scales and offsets for u and v, so that exchanged axes would show.
  gen->SetUScl(2.0f, 0);
  gen->SetVScl(3.0f, 0);
  gen->SetUOffs(0.1f, 0);
  gen->SetVOffs(-0.2f, 0);
  Interval valid = FOREVER;
  tex->Update(0, valid);
  TestShadeContext sc;
  sc.uvw = Point3(0.25f, 0.5f, 0.0f);
  const AColor c = tex->EvalColor(sc);
  // 2 * 0.25 + 0.1 = 0.6, and below 3 * 0.5 - 0.2 = 1.3: the offset is added after the scale. 0.1
  // and 0.2 are not exact in binary, hence the tolerant comparison.
  EXPECT_FLOAT_EQ(c.r, 0.6f);
  EXPECT_FLOAT_EQ(c.g, 1.3f);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<KaloOSLTex*>(tex->Clone(remap));
  remap.DeleteThis();
  auto* copyGen = dynamic_cast<UVGen*>(copy->GetReference(1));
  ASSERT_NE(copyGen, nullptr);
  // A shared UVGen would let edits of the copy change the original.
  EXPECT_NE(copyGen, gen);
  EXPECT_EQ(copyGen->GetVScl(0), 3.0f);
  copy->DeleteMe();
  // Without a UVGen the first map channel is read as it is.
  tex->ReplaceReference(1, nullptr);
  tex->Update(1, valid);
  TestShadeContext other;
  other.uvw = Point3(0.3f, 0.4f, 0.0f);
  // With the former transform this point would give 0.7 and 1.0; the plain 0.3 and 0.4 show that
  // it no longer applies.
  const AColor d = tex->EvalColor(other);
  EXPECT_FLOAT_EQ(d.r, 0.3f);
  EXPECT_FLOAT_EQ(d.g, 0.4f);
  tex->DeleteMe();
  std::system(("rm -rf " + dir).c_str());
}

TEST(TextureEvaluation, WithoutAnIncludePathTheMapIsBlack) {
  auto* tex = new KaloOSLTex();
  tex->includePath.clear();
  tex->GetParamBlock(0)->SetValue(kShaderFile, 0, u"/nowhere/a.osl");
  Interval valid = FOREVER;
  tex->Update(0, valid);
  TestShadeContext sc;
  const AColor c = tex->EvalColor(sc);
  EXPECT_EQ(c.r, 0.0f);
  // The default result is opaque black, not transparent black.
  EXPECT_EQ(c.a, 1.0f);
  EXPECT_FALSE(tex->shaderValid());
  tex->DeleteMe();
}

}  // namespace
}  // namespace KaloOSLPlugin

#include "glslclosures/bsdflist.h"
#include "kalo/core.h"
#include "kalo/settings.h"
#include "kalo/uvwgen.h"
#include "oslengine/uvwgenerator.h"

namespace KaloOSLPlugin {
namespace {

// The material through its render part: the sizes of the render, the
// closure list of each point and the pools it goes back to.
struct MaterialRender : ::testing::Test {
  std::string dir = "/tmp/kaloosl_mtl_" + std::to_string(getpid());
  KaloOSLMtl* mtl = nullptr;
  // A member of the fixture, so it is still there when TearDown passes it to frameEnd.
  KUtils::KaloCore core;
  void SetUp() override { std::system(("mkdir -p " + dir).c_str()); }
  void TearDown() override {
    // mtl stays null in a test that does not call begin. Otherwise the frame is ended before the
    // object goes, which also closes a frame the test left open.
    if (mtl) {
      mtl->frameEnd(&core);
      mtl->DeleteMe();
    }
    std::system(("rm -rf " + dir).c_str());
  }
  // Makes the material over the given source and opens a render. The order matters: the file must
  // exist and the include path be set before the name is set, and the thread count be known before
  // renderBegin, as the per-thread tables are sized from it.
  KUtils::KRenderMtl* begin(const std::string& source, int threads) {
    std::ofstream(dir + "/m.osl") << source;
    mtl = new KaloOSLMtl();
    mtl->includePath = dir;
    const std::string narrowPath = dir + "/m.osl";
    const std::u16string path(narrowPath.begin(), narrowPath.end());
    mtl->GetParamBlock(0)->SetValue(kShaderFile, 0, path.c_str());
    core.setNumThreads(threads);
    auto* part = static_cast<KUtils::KRenderMtl*>(mtl->GetInterface(I_KALO_RENDER_MTL));
    part->renderBegin(0, &core);
    part->frameBegin(0, &core);
    return part;
  }
};

// The shader's sum of two closures must arrive as a flat list of two records, in source order,
// with the factor 0.5 multiplied into the first.
TEST_F(MaterialRender, ShaderClosuresBecomeTheListAndGoBack) {
  KUtils::KRenderMtl* part = begin("surface m() { Ci = 0.5 * diffuse(N) + reflection(N, 1.5); }", 3);
  ASSERT_TRUE(part);
  ASSERT_TRUE(mtl->shaderValid());
  // Thread 2 is the last of three, so pools made for too few threads would fail here.
  KaloMaterialsTesting::TestContext ctx(2);
  ctx.rayDir = KUtils::Vector(0, 0, -1);
  KUtils::BSDFSampler* bsdf = part->getBSDF(ctx, 0);
  ASSERT_TRUE(bsdf);
  auto* list = static_cast<KUtils::GLSLBSDFList*>(bsdf);
  ASSERT_EQ(list->getClosureCount(), 2);
  EXPECT_EQ(list->record(0).kind, KUtils::closureDiffuse);
  EXPECT_EQ(list->record(0).color, KUtils::Color(0.5f));
  // At normal incidence an index of 1.5 reflects ((1.5 - 1) / (1.5 + 1))^2 = 0.04, which leaves
  // 0.96 for what lies below.
  EXPECT_NEAR(list->record(1).transparency.r, 0.96f, 1e-6f);
  // Kind -1 counts the lists themselves, and one is out for this point.
  EXPECT_EQ(mtl->closurePools().inUse(-1, 2), 1);
  part->releaseBSDF(ctx, bsdf);
  // The loop starts at -1 to cover the list's own pool besides those of the closure kinds. What
  // getBSDF hands out must go back through releaseBSDF on the same thread.
  for (int kind = -1; kind < KUtils::closureKindCount; kind++) EXPECT_EQ(mtl->closurePools().inUse(kind, 2), 0);
}

TEST_F(MaterialRender, TheUVWGeneratorAnswersAsEXT_UVWGEN) {
  // The generator the shaders read is the object's "EXT_UVWGEN" face: the
  // values stored for a render thread are those the interface hands out.
  begin("surface m() { Ci = diffuse(N); }", 3);
  auto* face = static_cast<KUtils::UVWGenInterface*>(mtl->GetInterface(ULONG(2014021801u)));
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->getInterfaceID(), 2014021801u);
  EXPECT_STREQ(face->getInterfaceName(), "EXT_UVWGEN");
  // The concrete type is needed to store values; the interface can only read them.
  auto* gen = dynamic_cast<KaloOSL::MaxUVWGenerator*>(face);
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(gen->capacity(), 3) << "sized for the render's threads";
  gen->setThreadUVW({0.25f, 0.75f, 0.01f, 0.02f}, 2);
  // Written after thread 2's values and different from them, so a shared entry would spoil the
  // checks on thread 2.
  gen->setThreadUVW({0.5f, 0.5f, 0.1f, 0.1f}, 1);
  KaloMaterialsTesting::TestContext on2(2), outside(5);
  EXPECT_EQ(face->uvwAt(on2), KUtils::Vector(0.25f, 0.75f, 0.0f));
  EXPECT_EQ(face->uvwFilterSize(on2), KUtils::Vector(0.01f, 0.02f, 0.0f));
  // Thread 5 lies beyond the capacity of 3 and gets zeros.
  EXPECT_EQ(face->uvwAt(outside), KUtils::Vector(0, 0, 0)) << "a thread outside the table";
  // Without shade data the point has no bases: the identity, not valid.
  KUtils::Matrix m = KUtils::Matrix::zero();
  // The nines, like the zero matrix, are values the call must overwrite, so an untouched result
  // would show.
  KUtils::Vector q(9, 9, 9);
  bool valid = true;
  const KaloOSL::TransformRecord r = gen->getUVWbases(on2, valid);
  EXPECT_EQ(face->uvwTransformAt(on2, m, q), valid);
  // Row i of the matrix is r.m[i], and the offset is r.t, so both ways of asking must give the
  // same transform.
  for (int i = 0; i < 3; i++) EXPECT_EQ(m.getRow(i), KUtils::Vector(r.m[i][0], r.m[i][1], r.m[i][2])) << i;
  EXPECT_EQ(q, KUtils::Vector(r.t[0], r.t[1], r.t[2]));
  // The texture has a generator of its own; other ids are not answered.
  auto* tex = new KaloOSLTex();
  auto* texFace = static_cast<KUtils::UVWGenInterface*>(tex->GetInterface(ULONG(2014021801u)));
  ASSERT_NE(texFace, nullptr);
  EXPECT_NE(texFace, face);
  EXPECT_EQ(tex->GetInterface(ULONG(2014021802u)), nullptr);
  tex->DeleteMe();
}

// Starts with two threads, then renders with one and with four. Each change of the thread count
// lies between frameEnd and the next renderBegin.
TEST_F(MaterialRender, MoreThreadsRebuildFewerKeep) {
  KUtils::KRenderMtl* part = begin("surface m() { Ci = diffuse(N); }", 2);
  EXPECT_EQ(mtl->threadCount(), 2);
  const OSL::ShadingSystem* first = mtl->shadingSystem();
  part->frameEnd(&core);
  core.setNumThreads(1);
  part->renderBegin(0, &core);
  part->frameBegin(0, &core);
  // Tables for two threads also serve one, so the same shading system is kept.
  EXPECT_EQ(mtl->shadingSystem(), first);
  part->frameEnd(&core);
  core.setNumThreads(4);
  part->renderBegin(0, &core);
  part->frameBegin(0, &core);
  // Four exceeds the two prepared, which forces a rebuild. The shading system's address is not
  // compared here, since a new one may land at the old address.
  EXPECT_EQ(mtl->threadCount(), 4);
  // Thread 3 has pools now.
  KaloMaterialsTesting::TestContext ctx(3);
  KUtils::BSDFSampler* bsdf = part->getBSDF(ctx, 0);
  ASSERT_TRUE(bsdf);
  part->releaseBSDF(ctx, bsdf);
}

TEST_F(MaterialRender, DeeperRaysThanTheMaterialsDepthAreLeftAlone) {
  KUtils::KRenderMtl* part = begin("surface m() { Ci = emission(); }", 1);
  (void)part;
  mtl->GetParamBlock(0)->SetValue(kMaxRayDepth, 0, 2);
  // The depth limit is read when a render begins, so the new value needs this second call.
  part->renderBegin(0, &core);
  KaloMaterialsTesting::TestContext ctx(0);
  ctx.rayDepth = 3;
  // A colour the shader would not leave as it is: depth 3 is over the limit of 2, so Shade must
  // return without writing.
  ctx.out.c = Color(0.25f, 0.25f, 0.25f);
  mtl->Shade(ctx);
  EXPECT_EQ(ctx.out.c, Color(0.25f, 0.25f, 0.25f));
  // The global depth of the render settings wins when it overrides.
  core.getSettings().overrideDepth = 1;
  core.getSettings().maxRayDepth = 4;
  part->renderBegin(0, &core);
  // The global 4 replaces the 2 still stored in the parameter block.
  EXPECT_EQ(mtl->maxRayDepth, 4);
  // A shader-less material has no BSDF.
  mtl->GetParamBlock(0)->SetValue(kShaderFile, 0, u"");
  part->renderBegin(0, &core);
  // Depth 3 is now within the limit of 4, so the missing shader is the reason for the null, which
  // callers have to expect.
  EXPECT_EQ(part->getBSDF(ctx, 0), nullptr);
}

}  // namespace
}  // namespace KaloOSLPlugin

#include <thread>

#include "kalo/flags.h"

namespace KaloOSLPlugin {
namespace {

// An OSL texture over a shader file of the given text.
struct Texture {
  // The folder name depends on the process alone, so use one Texture at a time: a second would
  // write over t.osl, and the first to go would remove the folder.
  std::string dir = "/tmp/kaloosl_tex_" + std::to_string(getpid());
  KaloOSLTex* tex = new KaloOSLTex();
  explicit Texture(const std::string& source) {
    std::system(("mkdir -p " + dir).c_str());
    std::ofstream(dir + "/t.osl") << source;
    tex->includePath = dir;
    const std::string narrowPath = dir + "/t.osl";
    const std::u16string path(narrowPath.begin(), narrowPath.end());
    tex->GetParamBlock(0)->SetValue(kShaderFile, 0, path.c_str());
    update();
  }
  ~Texture() {
    // Host objects are released through DeleteMe, not by a plain delete.
    tex->DeleteMe();
    std::system(("rm -rf " + dir).c_str());
  }
  // Call after changing a parameter and before evaluating.
  void update() {
    Interval valid = FOREVER;
    tex->Update(0, valid);
  }
};

// With a limit of 0.5 the colour (2, -1, 0.3) becomes (0.5, 0, 0.3). Alpha is bounded by 1
// whatever the limit, so 1.5 becomes 1.
TEST(TextureEvaluation, ClampingBoundsColourAndAlpha) {
  Texture t(
      "shader c(color k = color(2, -1, 0.3), float a = 1.5, output color Cout = 0, output float A = 0) "
      "{ Cout = k; A = a; }");
  t.tex->GetParamBlock(0)->SetValue(kClampResult, 0, TRUE);
  t.tex->GetParamBlock(0)->SetValue(kClampLimit, 0, 0.5f);
  t.update();
  TestShadeContext sc;
  const AColor c = t.tex->EvalColor(sc);
  EXPECT_EQ(c.r, 0.5f);
  EXPECT_EQ(c.g, 0.0f);
  EXPECT_FLOAT_EQ(c.b, 0.3f);
  EXPECT_FLOAT_EQ(c.a, 1.0f);
  t.tex->GetParamBlock(0)->SetValue(kClampResult, 0, FALSE);
  t.update();
  const AColor raw = t.tex->EvalColor(sc);
  EXPECT_EQ(raw.r, 2.0f);
  EXPECT_EQ(raw.g, -1.0f);
  EXPECT_FLOAT_EQ(raw.a, 1.5f);
}

// The second argument of RenderBegin tells the two cases apart: with 1, the material editor, the
// map is black, and with 0 it shows its 0.25 though the preview is off.
TEST(TextureEvaluation, APreviewThatIsOffIsBlackInTheEditorOnly) {
  Texture t("shader c(output color Cout = 0) { Cout = color(0.25); }");
  t.tex->GetParamBlock(0)->SetValue(kShowPreview, 0, FALSE);
  t.update();
  TestShadeContext sc;
  t.tex->RenderBegin(0, 1);
  EXPECT_EQ(t.tex->EvalColor(sc).r, 0.0f);
  t.tex->RenderBegin(0, 0);
  EXPECT_EQ(t.tex->EvalColor(sc).r, 0.25f);
}

// A renderer point: its shade context has a render global context.
struct RenderPoint : KaloMaterialsTesting::TestContext {
  explicit RenderPoint(int thread) : TestContext(thread) {
    // Only the address is wanted, to make the pointer non-null. There is no render context behind
    // it, so nothing reached from this point may read through it.
    static char render;
    globContext = reinterpret_cast<RenderGlobalContext*>(&render);
    // Results are reused only for points with a sampling mode.
    setSamplingMode(1);
    hitPoint[0] = 1.0;
    rayDir = KUtils::Vector(0, 0, -1);
  }
};

// Counts shader runs to tell a reused result from a new one, as the colours alone would look the
// same.
TEST(TextureEvaluation, TheSamePointReusesItsResult) {
  Texture t("shader c(output color Cout = 0) { Cout = color(P[0], 0, 0); }");
  RenderPoint p(0);
  const AColor first = t.tex->EvalColor(p);
  EXPECT_EQ(first.r, 1.0f);
  EXPECT_EQ(t.tex->shaderRuns(), 1);
  EXPECT_EQ(t.tex->EvalColor(p).r, 1.0f);
  EXPECT_EQ(t.tex->shaderRuns(), 1);
  // Lambdas without captures convert to plain function pointers, which lets the table hold one
  // small change to a point per row.
  struct Change {
    const char* what;
    void (*apply)(RenderPoint&);
  } changes[] = {
      {"another hit point", [](RenderPoint& q) { q.hitPoint[0] = 2.0; }},
      {"another direction", [](RenderPoint& q) { q.rayDir = KUtils::Vector(0, 1, 0); }},
      {"another depth", [](RenderPoint& q) { q.rayDepth = 1; }},
  };
  long runs = 1;
  for (const Change& c : changes) {
    RenderPoint q(0);
    c.apply(q);
    t.tex->EvalColor(q);
    // The count is raised before the comparison, so each change must cost exactly one run: 2, 3,
    // then 4.
    EXPECT_EQ(t.tex->shaderRuns(), ++runs) << c.what;
  }
  // Lookup copies and points without a sampling mode always run.
  for (int k = 0; k < 2; k++) {
    RenderPoint copy(0);
    copy.rayFlags |= KUtils::rayflags::kTextureLookupCopy;
    t.tex->EvalColor(copy);
    RenderPoint plain(0);
    plain.setSamplingMode(0);
    t.tex->EvalColor(plain);
  }
  EXPECT_EQ(t.tex->shaderRuns(), runs + 4);
  // An update forgets what was cached.
  t.update();
  t.tex->EvalColor(p);
  // p is the point evaluated at the start; the extra run shows its old result was dropped.
  EXPECT_EQ(t.tex->shaderRuns(), runs + 5);
}

TEST(TextureEvaluation, HostThreadsClaimDistinctSlots) {
  Texture t("shader c(output color Cout = 0) { Cout = color(u, v, 0); }");
  t.tex->prepare(nullptr, 8);
  ASSERT_EQ(t.tex->hostSlotCount(), 8);
  // Nine threads alive at once on eight slots: every slot once, one thread
  // without.
  std::vector<int> got(9, -2);
  std::atomic<int> claimed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 9; i++)
    threads.emplace_back([&, i] {
      // Each thread writes just its own element, so the vector needs no lock; only the counter is
      // atomic.
      got[static_cast<std::size_t>(i)] = t.tex->hostSlot();
      // The same thread keeps its slot.
      if (t.tex->hostSlot() != got[static_cast<std::size_t>(i)]) got[static_cast<std::size_t>(i)] = -3;
      // A thread counts itself and then waits for the other eight, so none ends before the last
      // has asked for a slot.
      claimed++;
      while (claimed.load() < 9) std::this_thread::yield();
    });
  for (auto& th : threads) th.join();
  std::set<int> distinct;
  int without = 0;
  for (int s : got) {
    ASSERT_GE(s, -1);
    if (s < 0)
      without++;
    else
      distinct.insert(s);
  }
  // Eight different slots and one thread without make nine, so no slot was given out twice.
  EXPECT_EQ(distinct.size(), 8u);
  EXPECT_EQ(without, 1);
  // A thread without a slot gets the default result.
  AColor c(9.0f, 9.0f, 9.0f, 9.0f);
  // The slots stay taken after their threads have ended, so this thread finds none.
  std::thread late([&] {
    TestShadeContext sc;
    sc.uvw = Point3(0.5f, 0.5f, 0.0f);
    c = t.tex->EvalColor(sc);
  });
  late.join();
  // At u = 0.5 the shader would give red 0.5; 0 with an alpha of 1 shows the default was returned,
  // and the nines that it was written.
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 1.0f);
}

}  // namespace
}  // namespace KaloOSLPlugin
