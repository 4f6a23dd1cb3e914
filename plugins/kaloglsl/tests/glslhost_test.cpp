// The GLSL texture and material as the host sees them: the library, the
// blocks, references, the saved state with its migration, and clone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "glslplugin.h"
#include "glsltweaks/mrulist.h"
#include "kalotest/tempfolder.h"
#include "materials_testing.h"
#include "max/core/interface.h"
#include "max/core/plugapi.h"

extern "C" {
// Declared by hand with C linkage, as the host looks them up by these exact names.
int LibInitialize();
int LibShutdown();
int LibNumberClasses();
ClassDesc* LibClassDesc(int i);
const WCHAR* LibDescription();
}

namespace KaloGLSL {
namespace {

TEST(GlslLibrary, TwoClassesInOrderWithTheirIdentities) {
  EXPECT_EQ(LibNumberClasses(), 2);
  EXPECT_EQ(MSTR(LibDescription()), MSTR(u"KaloGLSL plugin"));
  // An index outside 0 and 1 gives null instead of a descriptor.
  EXPECT_EQ(LibClassDesc(2), nullptr);
  EXPECT_EQ(LibClassDesc(-1), nullptr);
  const struct {
    int index;
    Class_ID id;
    SClass_ID super;
    const MCHAR* name;
    const MCHAR* category;
  } rows[] = {
      {0, kTexClassID, TEXMAP_CLASS_ID, u"KaloGLSLTex", u"Maps\\Kalo"},
      {1, kMtlClassID, MATERIAL_CLASS_ID, u"KaloGLSLMtl", u"Materials\\Kalo"},
  };
  // Compares what the descriptor announces with what an object made from it reports, since the
  // host uses the ids of both.
  for (const auto& r : rows) {
    ClassDesc* cd = LibClassDesc(r.index);
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(cd->ClassID(), r.id);
    EXPECT_EQ(cd->SuperClassID(), r.super);
    EXPECT_EQ(MSTR(cd->ClassName()), MSTR(r.name));
    EXPECT_EQ(MSTR(cd->InternalName()), MSTR(r.name));
    // The class category is empty on purpose of the interface: the material browser takes its path
    // from the entry info checked below.
    EXPECT_EQ(MSTR(cd->Category()), MSTR(u""));
    auto* entry = dynamic_cast<IMaterialBrowserEntryInfo*>(cd);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(MSTR(entry->GetEntryCategory()), MSTR(r.category));
    // Create hands out an untyped pointer, so the cast names Animatable first and then goes down
    // to MtlBase.
    auto* obj = static_cast<MtlBase*>(static_cast<Animatable*>(cd->Create(FALSE)));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->ClassID(), r.id);
    EXPECT_EQ(obj->SuperClassID(), r.super);
    obj->DeleteMe();
  }
}

TEST(GlslLibrary, TheRecentShaderListLivesInTheUsersStateFolder) {
  KaloTest::TempFolder tmp("kaloglsl_mru");
  const char* was = std::getenv("XDG_STATE_HOME");
  // Copied, because a later setenv may invalidate the pointer that getenv returned. The null test
  // on was still tells an unset variable from an empty one when it is restored.
  const std::string saved = was ? was : "";
  setenv("XDG_STATE_HOME", tmp.file("").c_str(), 1);
  KaloTweaks::MRUList& list = KaloTweaks::getMRUList();
  // The list is shared by the whole process, so entries from other tests have to go first.
  list.clear();
  // Nothing to read yet: still a success.
  EXPECT_EQ(LibInitialize(), 1);
  EXPECT_EQ(list.count(), 0);
  list.add("/shaders/a.frag");
  list.add("/shaders/b.glsl");
  EXPECT_EQ(LibShutdown(), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp.file("kalo/glsl3DSMAX2017x64.mru")));
  // Emptied so that whatever the second LibInitialize shows can have come from the file alone.
  list.clear();
  EXPECT_EQ(LibInitialize(), 1);
  ASSERT_EQ(list.count(), 2);
  // The entry added last comes first, and that order survives the round trip.
  EXPECT_EQ(list.at(0), "/shaders/b.glsl");
  EXPECT_EQ(list.at(1), "/shaders/a.frag");
  list.clear();
  if (was)
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

TEST(GlslLibrary, AListThatCannotBeSavedIsReportedInTheHostsLog) {
  KaloTest::TempFolder tmp("kaloglsl_mrufail");
  const char* was = std::getenv("XDG_STATE_HOME");
  const std::string saved = was ? was : "";
  // A file where the state folder should be: the list cannot be written.
  tmp.write("kalo", "in the way");
  setenv("XDG_STATE_HOME", tmp.path.c_str(), 1);
  KaloTweaks::MRUList& list = KaloTweaks::getMRUList();
  list.clear();
  list.add("/shaders/a.frag");
  // This is the host's log, not the renderer's progress log that other tests install.
  LogSys* log = GetCOREInterface()->Log();
  log->Clear();
  EXPECT_EQ(LibShutdown(), 1);  // the host shuts down all the same
  ASSERT_EQ(log->Entries().size(), 1u);
  EXPECT_EQ(log->Entries()[0].type, SYSLOG_ERROR);
  const std::string text = log->Entries()[0].text.ToUTF8();
  // rfind with position 0 is a test for a prefix: the text must start with this message and path,
  // while the reason that follows may vary by system.
  EXPECT_EQ(text.rfind("LibShutdown: the recently used shader list was not saved: cannot write " +
                           tmp.file("kalo/glsl3DSMAX2017x64.mru"),
                       0),
            0u)
      << text;
  log->Clear();
  list.clear();
  if (was)
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

// Declaration order, internal names and the generated control ids.
TEST(GlslMainBlocks, ParametersInDeclarationOrderWithTheirControls) {
  struct Row {
    ParamID id;
    const MCHAR* name;
    std::vector<int> controls;  // offsets from the block's first id; -1000 + id for fixed ids
  };
  // The expected table for both classes. The material has one parameter more, the viewport colour
  // with control 12, which moves the source text's control from 12 to 13.
  auto rows = [](bool material) {
    std::vector<Row> r = {{kShaderFile, u"shader_file", {9001}},       {kMaterial, u"material", {}},
                          {kShaderNode, u"shader_node", {}},           {kRefractionIor, u"refraction_ior", {0, 1}},
                          {kIncidentIor, u"incident_ior", {2, 3}},     {kMaxRayDepth, u"max_ray_depth", {4, 5}},
                          {kAnimationTime, u"animation_time", {6, 7}}, {kShowPreview, u"show_preview", {8}},
                          {kClampResult, u"clamp_shader_result", {9}}, {kClampLimit, u"clamping_limit", {10, 11}}};
    if (material) r.push_back({kViewportColor, u"viewport_color", {12}});
    r.push_back({kUseQuickShader, u"use_quick_shader", {1006}});
    r.push_back({kShaderSource, u"shader_sourcecode", {material ? 13 : 12}});
    r.push_back({kMessageLog, u"message_log", {1001}});
    return r;
  };
  const struct {
    ParamBlockDesc2* desc;
    bool material;
    // The texture's block uses 13 generated controls, 10000 to 10012, so the material's block
    // begins at 10013.
    int first;
  } blocks[] = {{PluginTraits<1>::mainDesc(), false, 10000}, {PluginTraits<0>::mainDesc(), true, 10013}};
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.material);
    EXPECT_EQ(b.desc->ID, 0);
    EXPECT_EQ(b.desc->int_name, MSTR(u"General"));
    const auto want = rows(b.material);
    ASSERT_EQ(b.desc->Count(), static_cast<int>(want.size()));
    // Walks by position, so a parameter declared in another order fails even if its name and id
    // are right.
    for (int i = 0; i < b.desc->Count(); i++) {
      const ParamDef& p = b.desc->GetParamDef(b.desc->IndextoID(i));
      EXPECT_EQ(b.desc->IndextoID(i), want[i].id);
      EXPECT_EQ(p.int_name, MSTR(want[i].name));
      std::vector<int> got;
      for (const auto& ui : p.ui)
        for (int c : ui.ctrl_ids) got.push_back(c == 9001 || c == 1006 || c == 1001 ? c : c - b.first);
      EXPECT_EQ(got, want[i].controls) << MSTR(want[i].name).ToUTF8();
    }
    // The message log must not be saved with the scene, and the animation time must accept keys.
    EXPECT_TRUE(b.desc->GetParamDef(kMessageLog).flags & P_TRANSIENT);
    EXPECT_TRUE(b.desc->GetParamDef(kAnimationTime).flags & P_ANIMATABLE);
  }
}

TEST(GlslMainBlocks, DefaultsAndRanges) {
  auto* tex = new KaloGLSLTex();
  IParamBlock2* pb = tex->GetParamBlock(0);
  EXPECT_EQ(pb->GetFloat(kRefractionIor, 0), 1.44f);
  EXPECT_EQ(pb->GetFloat(kIncidentIor, 0), 1.0f);
  // The same 5 that takeRayDepthLimit falls back to when there is no block.
  EXPECT_EQ(pb->GetInt(kMaxRayDepth, 0), 5);
  EXPECT_EQ(pb->GetInt(kShowPreview, 0), 1);
  EXPECT_EQ(pb->GetInt(kClampResult, 0), 0);
  EXPECT_EQ(pb->GetFloat(kClampLimit, 0), 1.0f);
  EXPECT_EQ(pb->GetInt(kUseQuickShader, 0), 0);
  // The viewport colour belongs to the material's descriptor alone.
  EXPECT_FALSE(PluginTraits<1>::mainDesc()->FindParamDef(kViewportColor));
  const ParamDef& ior = PluginTraits<1>::mainDesc()->GetParamDef(kRefractionIor);
  EXPECT_EQ(ior.range_low.f, 1.0f);
  EXPECT_EQ(ior.range_high.f, 4.0f);
  const ParamDef& depth = PluginTraits<1>::mainDesc()->GetParamDef(kMaxRayDepth);
  EXPECT_EQ(depth.range_low.i, 0);
  EXPECT_EQ(depth.range_high.i, 150);
  tex->DeleteMe();
  // Read from the descriptor rather than from an object, because the material's constructor
  // overwrites the default with a random colour.
  EXPECT_EQ(PluginTraits<0>::mainDesc()->GetParamDef(kViewportColor).def.p, Point3(1.0f, 0.5f, 0.0f));
}

TEST(GlslTweakBlocks, BothKindsPerClassWithTheirSlots) {
  const struct {
    ParamBlockDesc2* desc;
    BlockID id;
    const MCHAR* name;
    int slots;
  } rows[] = {
      {PluginTraits<1>::metaslDesc(), 1, u"KaloGLSLTex MetaSL tweaks", 12},
      {PluginTraits<1>::glslDesc(), 2, u"KaloGLSLTex GLSL tweaks", 24},
      {PluginTraits<0>::metaslDesc(), 1, u"KaloGLSLMtl MetaSL tweaks", 12},
      {PluginTraits<0>::glslDesc(), 2, u"KaloGLSLMtl GLSL tweaks", 24},
  };
  // Ids follow 500 + 10 * slot + kind, with kinds 0 to 8. A block thus holds nine parameters per
  // slot: 108 for 12 slots and 216 for 24.
  for (const auto& r : rows) {
    SCOPED_TRACE(MSTR(r.name).ToUTF8());
    EXPECT_EQ(r.desc->ID, r.id);
    EXPECT_EQ(r.desc->int_name, MSTR(r.name));
    EXPECT_EQ(r.desc->flags, 0u);
    EXPECT_EQ(r.desc->Count(), 9 * r.slots);
    const int last = r.slots - 1;
    EXPECT_TRUE(r.desc->FindParamDef(tweakParamId(last, 8)));
    EXPECT_FALSE(r.desc->FindParamDef(tweakParamId(r.slots, 0)));
    // Would be kind 9 of slot 0, which no slot has.
    EXPECT_FALSE(r.desc->FindParamDef(509));
    // The sub-texture number equals the slot, which is what lets GetSubTexmap turn an index into a
    // parameter id.
    EXPECT_EQ(r.desc->GetParamDef(tweakParamId(last, 6)).sub_tex_no, last);
    // Controls advance by 50 per slot: slot 11 ends at 1029 + 550 = 1579 and slot 23 at 1029 +
    // 1150 = 2179.
    EXPECT_EQ(r.desc->GetParamDef(tweakParamId(last, 8)).ui[0].ctrl_ids[0], 1029 + 50 * last);
  }
  // Slot 23 of the GLSL block: parameters 730 to 738, controls to 2179.
  const ParamDef& last = PluginTraits<0>::glslDesc()->GetParamDef(738);
  EXPECT_EQ(last.ui[0].ctrl_ids[0], 2179);
  EXPECT_EQ(PluginTraits<0>::glslDesc()->GetParamDef(730).ui[0].ctrl_ids[0], 2150);
}

TEST(GlslObjects, ReferencesFollowTheTweakBlocks) {
  auto* m = new KaloGLSLMtl();
  m->setTweakBlockCount(3);
  // Three tweak blocks plus the main block.
  EXPECT_EQ(m->NumSubs(), 4);
  EXPECT_EQ(m->NumRefs(), 4);
  EXPECT_EQ(m->NumParamBlocks(), 4);
  EXPECT_EQ(m->SubAnimName(0), MSTR(u"KaloGLSL Parameters"));
  EXPECT_EQ(m->SubAnimName(3), MSTR(u"KaloGLSL Tweaks"));
  EXPECT_EQ(m->GetReference(0), m->pblock);
  EXPECT_EQ(m->GetReference(3), m->tweakBlock(2));
  EXPECT_EQ(m->GetParamBlock(2), m->tweakBlock(1));
  // Indices on both sides of the valid range give null.
  EXPECT_EQ(m->GetReference(-1), nullptr);
  EXPECT_EQ(m->GetReference(4), nullptr);
  // Without a shader the blocks are MetaSL blocks (id 1).
  EXPECT_EQ(m->GetParamBlockByID(1), m->tweakBlock(0));
  EXPECT_EQ(m->GetParamBlockByID(0), m->pblock);
  EXPECT_EQ(m->GetParamBlockByID(2), nullptr);
  IParamBlock2* before = m->tweakBlock(2);
  // Writes outside the range must neither replace a block nor lengthen the list.
  m->SetReference(4, m->pblock);
  m->SetReference(-1, m->pblock);
  EXPECT_EQ(m->tweakBlock(2), before);
  EXPECT_EQ(m->NumRefs(), 4);
  m->DeleteMe();
}

// The state chunk in a save, as bytes.
std::vector<unsigned char> stateChunkOf(const std::vector<unsigned char>& bytes) {
  MemoryLoad in(bytes.data(), bytes.size());
  std::vector<unsigned char> out;
  while (in.OpenChunk() == IO_OK) {
    if (in.CurChunkID() == kStateChunk) {
      // Larger than the 20 bytes expected, so a chunk that has grown shows up as a difference
      // instead of being cut to fit.
      out.resize(64);
      ULONG n = 0;
      in.Read(out.data(), 64, &n);
      out.resize(n);
    }
    // Chunks with other ids are closed unread, which moves on to the next one. Without a state
    // chunk the result is empty.
    in.CloseChunk();
  }
  return out;
}

// A chunk 0x4001 of the given bytes after a base chunk of a fresh object.
std::vector<unsigned char> sceneWithState(const std::vector<unsigned char>& state) {
  // The state chunk alone is enough for Load, which does not insist on a particular set of chunks.
  MemorySave out;
  out.BeginChunk(kStateChunk);
  ULONG n = 0;
  out.Write(state.data(), static_cast<ULONG>(state.size()), &n);
  out.EndChunk();
  return out.Bytes();
}

// Builds the chunk independently of Save, so the format is checked against a second description. A
// count of 3 becomes 03 00 00 00; the result has 12 bytes without the key and 20 with it.
std::vector<unsigned char> stateBytes(std::uint32_t version, std::uint32_t count, std::uint32_t seed, bool withKey,
                                      std::uint64_t key = 0) {
  std::vector<unsigned char> b;
  for (std::uint32_t w : {version, count, seed})
    for (int i = 0; i < 4; i++) b.push_back(static_cast<unsigned char>(w >> (8 * i)));
  if (withKey)
    for (int i = 0; i < 8; i++) b.push_back(static_cast<unsigned char>(key >> (8 * i)));
  return b;
}

TEST(GlslSavedState, ThreeTweakBlocksSaveAsTwentyLittleEndianBytesAndLoadBack) {
  auto* m = new KaloGLSLMtl();
  m->setTweakBlockCount(3);
  // Eight different bytes, so a swapped or lost one shows in the comparison below.
  m->tweakLayoutKey = 0x1122334455667788ull;
  m->tweakBlock(2)->SetValue(tweakParamId(4, 3), 0, 2.5f, 1);
  MemorySave out;
  ASSERT_EQ(m->Save(&out), IO_OK);
  const auto state = stateChunkOf(out.Bytes());
  // Version 5, three blocks, a third word of 0 and then the key, lowest byte first.
  EXPECT_EQ(state, stateBytes(5, 3, 0, true, 0x1122334455667788ull));
  ASSERT_EQ(state.size(), 20u);

  auto* back = new KaloGLSLMtl();
  MemoryLoad in(out.Bytes().data(), out.Bytes().size());
  ASSERT_EQ(back->Load(&in), IO_OK);
  // The references are counted from the sizes read out of the chunk, although the blocks behind
  // them are still null here.
  EXPECT_EQ(back->NumRefs(), 4);
  EXPECT_EQ(back->tweakLayoutKey, 0x1122334455667788ull);
  // Load leaves the flag set and the post-load callback clears it; the lines between stand for the
  // time when the host restores references.
  EXPECT_EQ(back->flags & KaloTweaks::kTweakSceneLoading, KaloTweaks::kTweakSceneLoading);
  in.RunPostLoadCallbacks();
  EXPECT_EQ(back->flags & KaloTweaks::kTweakSceneLoading, 0);
  // The saved version is the present one, so no filter runs.
  EXPECT_EQ(back->migrationsApplied, 0);
  back->DeleteMe();
  m->DeleteMe();
}

TEST(GlslSavedState, OldVersionsMigrateThroughTheirFilters) {
  // The mask is what migrationsApplied should hold: version 1 needs both filters, 1 + 2 = 3, and
  // version 2 the colour filter alone.
  const struct {
    std::uint32_t version;
    int filters;  // 1 bitmap, 2 colour
  } rows[] = {{1, 3}, {2, 2}, {3, 0}, {4, 0}, {5, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.version);
    auto* m = new KaloGLSLMtl();
    m->tweakLayoutKey = 77;  // what a load without a key keeps
    // The key 5 is written from version 5 on, so the older rows prove that the 77 set above
    // survives.
    const auto bytes = sceneWithState(stateBytes(r.version, 1, 9, r.version >= 5, 5));
    MemoryLoad in(bytes.data(), bytes.size());
    ASSERT_EQ(m->Load(&in), IO_OK);
    ASSERT_EQ(m->tweakBlockCount(), 1);
    EXPECT_EQ(m->keySeed, 9);
    EXPECT_EQ(m->tweakLayoutKey, r.version >= 5 ? 5u : 77u);
    // The host restores the block; its one colour-with-alpha tweak and one
    // texture tweak are what the filters change.
    m->ReplaceReference(1, CreateParameterBlock2(PluginTraits<0>::glslDesc(), m));
    IParamBlock2* b = m->tweakBlock(0);
    KaloTweaks::TweakInfo colour, texture;
    colour.type = KaloTweaks::kColorAlpha;
    texture.type = KaloTweaks::kTexture;
    // The position in the list is the slot the filters get, so the colour is slot 0 and the
    // texture slot 1.
    m->tweakSets[0].tweaks = {colour, texture};
    b->SetValue(tweakParamId(0, 4), 0, Color(0.25f, 0.5f, 0.75f));
    KaloMaterialsTesting::TestTexmap* map = new KaloMaterialsTesting::TestTexmap();
    b->SetValue(tweakParamId(1, 6), 0, map);
    // Calls proc, which finds neither a quick shader nor a file name and goes on to the migration.
    in.RunPostLoadCallbacks();
    EXPECT_EQ(m->migrationsApplied, r.filters);
    EXPECT_EQ(m->dataVersion, 5u);
    const AColor c = b->GetAColor(tweakParamId(0, 7), 0);
    if (r.filters & 2)
      EXPECT_EQ(c, AColor(0.25f, 0.5f, 0.75f, 1.0f));
    else
      EXPECT_EQ(c, AColor(0.0f, 0.0f, 0.0f, 1.0f));
    // No bitmap in the slot: the bitmap filter leaves it without a map.
    EXPECT_EQ(b->GetTexmap(tweakParamId(1, 6), 0) == nullptr, (r.filters & 1) != 0);
    m->DeleteMe();
  }
}

// Each row breaks off or exaggerates at a different point of the read, and Load must refuse it
// with IO_ERROR.
TEST(GlslSavedState, DamagedStateChunksAreRefused) {
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
  } rows[] = {
      {"cut in the count", {5, 0, 0, 0, 3, 0}},
      {"cut before the key", stateBytes(5, 3, 0, false)},
      {"cut in the key",
       [] {
         auto b = stateBytes(5, 3, 0, true, 1);
         // Leaves four of the key's eight bytes.
         b.resize(16);
         return b;
       }()},
      {"a count no object holds", stateBytes(5, 0xffffffffu, 0, true)},
      {"one above the bound", stateBytes(4, kMaxTweakBlocks + 1, 0, false)},
  };
  KUtils::KaloLog log;
  log.setEchoLevel(-1);
  KUtils::setKaloProgressCallback(&log);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto* m = new KaloGLSLMtl();
    // Gives the object blocks beforehand, so that growth caused by the damaged chunk could be
    // seen.
    m->setTweakBlockCount(2);
    const auto bytes = sceneWithState(r.bytes);
    MemoryLoad in(bytes.data(), bytes.size());
    EXPECT_EQ(m->Load(&in), IO_ERROR);
    // Nothing was sized from the damaged count.
    EXPECT_LE(m->tweakBlockCount(), 2);
    m->DeleteMe();
  }
  EXPECT_TRUE(log.contains("more than the 1024 an object can have"));
  KUtils::setKaloProgressCallback(nullptr);
  // The bound itself loads.
  auto* m = new KaloGLSLMtl();
  const auto bytes = sceneWithState(stateBytes(4, kMaxTweakBlocks, 0, false));
  MemoryLoad in(bytes.data(), bytes.size());
  EXPECT_EQ(m->Load(&in), IO_OK);
  EXPECT_EQ(m->tweakBlockCount(), static_cast<int>(kMaxTweakBlocks));
  // No host has restored these blocks, so the list holds nulls; emptying both lists leaves the
  // destructor the main block alone.
  m->tweakBlocks.clear();
  m->tweakSets.clear();
  m->DeleteMe();
}

// Covers the branch of cloneInto for a copy without a usable shader, in which blocks, sets and
// layout key are taken over unchanged.
TEST(GlslClone, AnObjectWithoutShaderClonesItsBlocksAsTheyAre) {
  for (bool material : {false, true}) {
    SCOPED_TRACE(material);
    MtlBase* source = material ? static_cast<MtlBase*>(new KaloGLSLMtl()) : new KaloGLSLTex();
    // The two classes come from different instantiations of the template and share no base that
    // has tweakBlocks, so the lambda picks the right cast.
    auto blocks = [&](MtlBase* o) -> std::vector<IParamBlock2*>& {
      return material ? static_cast<KaloGLSLMtl*>(o)->tweakBlocks : static_cast<KaloGLSLTex*>(o)->tweakBlocks;
    };
    if (material)
      static_cast<KaloGLSLMtl*>(source)->setTweakBlockCount(2);
    else
      static_cast<KaloGLSLTex*>(source)->setTweakBlockCount(2);
    if (material) static_cast<KaloGLSLMtl*>(source)->tweakLayoutKey = 42;
    blocks(source)[1]->SetValue(tweakParamId(3, 3), 0, 2.5f, 1);
    blocks(source)[0]->SetValue(tweakParamId(0, 4), 0, Color(1.0f, 0.5f, 0.0f));
    source->SetName(MSTR(u"wood"));
    RemapDir& remap = NewDefaultRemapDir();
    auto* copy = static_cast<MtlBase*>(source->Clone(remap));
    remap.DeleteThis();
    EXPECT_EQ(copy->ClassID(), source->ClassID());
    EXPECT_EQ(copy->GetName(), MSTR(u"wood"));
    ASSERT_EQ(blocks(copy).size(), 2u);
    // A separate block, not a second reference to the source's.
    EXPECT_NE(blocks(copy)[1], blocks(source)[1]);
    EXPECT_EQ(blocks(copy)[1]->GetFloat(tweakParamId(3, 3), 0, 1), 2.5f);
    EXPECT_EQ(blocks(copy)[0]->GetColor(tweakParamId(0, 4), 0), Color(1.0f, 0.5f, 0.0f));
    // Changing the source afterwards shows that the copy's values are its own.
    blocks(source)[1]->SetValue(tweakParamId(3, 3), 0, 7.0f, 1);
    EXPECT_EQ(blocks(copy)[1]->GetFloat(tweakParamId(3, 3), 0, 1), 2.5f);
    if (material) {
      EXPECT_EQ(static_cast<KaloGLSLMtl*>(copy)->tweakLayoutKey, 42u);
    }
    copy->DeleteMe();
    source->DeleteMe();
  }
}

// Checks the mapping from the host's flat index to block and slot, with and without a pending
// block.
TEST(GlslSubTextures, TextureTweaksMapToTheHostsSlots) {
  auto* t = new KaloGLSLTex();
  t->setTweakBlockCount(1);
  auto* map = new KaloMaterialsTesting::TestTexmap();
  t->tweakBlock(0)->SetValue(tweakParamId(5, 6), 0, map);
  // Without a shader a block has no texture slots.
  EXPECT_EQ(t->GetSubTexmap(5), nullptr);
  // Set by hand to get the 24 slots of a GLSL block without compiling anything.
  t->shaderIsLoaded = 1;
  EXPECT_EQ(t->NumSubTexmaps(), 24);
  EXPECT_EQ(t->GetSubTexmap(5), map);
  // 30 / 24 is block 1, slot 6.
  EXPECT_EQ(t->GetSubTexmap(30), nullptr);  // block 1 does not exist
  // Gives block 0 with slot -1, which the range test refuses.
  EXPECT_EQ(t->GetSubTexmap(-1), nullptr);
  t->SetSubTexmap(7, map);
  EXPECT_EQ(t->tweakBlock(0)->GetTexmap(tweakParamId(7, 6), 0), map);
  // 24 / 24 is block 1, slot 0, and there is one block alone.
  t->SetSubTexmap(24, map);  // outside the block: nothing set
  // A pending block routes every index to it.
  t->pendingBlock = 0;
  EXPECT_EQ(t->GetSubTexmap(7), map);
  // Finding a map ends the pending route, so the next index is split into block and slot again.
  EXPECT_EQ(t->pendingBlock, -1);
  // Puts the flag back to the object's true state before it is destroyed.
  t->shaderIsLoaded = 0;
  t->DeleteMe();
}

}  // namespace
}  // namespace KaloGLSL
