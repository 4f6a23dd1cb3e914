// Every parameter kind, set by internal name, saved and loaded in a new
// process; undo and redo of parameter and reference changes.
#include <sys/wait.h>

#include "host_test_support.h"
#include "kalotest/runtimepaths.h"

namespace {
using hosttest::HostFixture;

TEST(SceneRoundTrip, EveryParameterKindSurvivesSaveAndLoadInANewProcess) {
  const std::string scene = hosttest::tempPath("allparams.kscn");
  int status = 0;
  const std::string built = hosttest::runCommand(std::string(KALOHOST_EXE) + " build " + kalotest::pluginDir() + " " +
                                                     KALO_FIXTURE_DIR + "/allparams.json " + scene,
                                                 status);
  ASSERT_EQ(status, 0) << built;
  const std::string loaded =
      hosttest::runCommand(std::string(KALOHOST_EXE) + " load " + kalotest::pluginDir() + " " + scene, status);
  ASSERT_EQ(status, 0) << loaded;
  EXPECT_EQ(built, loaded);
  // The values themselves, as set by the description (float storage is
  // single precision).
  const char* expected[] = {
      "    floatParam = 2.5\n",
      "    intParam = -4\n",
      "    colorParam = (1, 0.25, 0)\n",
      "    point3Param = (-1, 0.5, 7)\n",
      "    boolParam = 0\n",
      "    angleParam = 1.57079637\n",
      "    stringParam = \"Grüße, 世界 🌍\"\n",
      "    fileParam = \"/maps/brick.png\"\n",
      "    timeParam = 4800\n",
      "    bitmapParam = bitmap \"/maps/bump.exr\"\n",
      "    point4Param = (1, 2, 3, 4)\n",
      "    frgbaParam = (0.5, 0.25, 0.125, 0.75)\n",
      "    floatTab = [9] {1, 2, 3, 4, 5, 6, 7, 8, 9.5}\n",
      "    intTab = [5] {1, 2, 3, 4, 5}\n",
      "    boolTab = [9] {1, 0, 1, 0, 1, 0, 1, 0, 1}\n",
      "    point3Tab = [2] {(1, 2, 3), (4, 5, 6)}\n",
      "    stringTab = [2] {\"a\", \"b\"}\n",
      "    weights = [3] {0.25, 0.5, 1}\n",
      "    detail = 1\n",
  };
  for (const char* line : expected) EXPECT_NE(loaded.find(line), std::string::npos) << line << "\n" << loaded;
  // Transient parameters are not saved (and not dumped).
  EXPECT_EQ(loaded.find("aliasFloat_0"), std::string::npos);
}

class SceneInProcess : public HostFixture {};

TEST_F(SceneInProcess, ReferencesAndOwnersReferenceAreRestored) {
  std::string description;
  ASSERT_EQ(kalohost::ReadFile(std::string(KALO_FIXTURE_DIR) + "/allparams.json", description), "");
  ASSERT_EQ(kalohost::BuildScene(scene, description), "");
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  const std::string before = kalohost::DumpScene(scene);
  scene.Clear();
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  EXPECT_EQ(kalohost::DumpScene(scene), before);

  ReferenceTarget* mtl = scene.Find(u"mtl");
  ReferenceTarget* tex = scene.Find(u"tex");
  ReferenceTarget* tex2 = scene.Find(u"tex2");
  ReferenceTarget* inner = scene.Find(u"inner");
  ASSERT_TRUE(mtl && tex && tex2 && inner);
  IParamBlock2* pb = block(mtl);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->GetOwner(), mtl);
  // The owner's-reference slot is the material's reference 1, not the block's.
  EXPECT_EQ(mtl->GetReference(1), tex2);
  EXPECT_EQ(pb->GetTexmap(idOf(mtl, "ownerMap")), tex2);
  EXPECT_EQ(pb->GetMtl(idOf(mtl, "mtlParam")), inner);
  EXPECT_EQ(pb->GetMtl(idOf(mtl, "mtlTab"), 0, 8), inner);
  EXPECT_EQ(pb->GetTexmap(idOf(mtl, "texmapTab"), 0, 1), tex);
  EXPECT_EQ(block(tex)->GetTexmap(idOf(tex, "subMap")), tex2);
  // A shared target is one object with several dependents.
  EXPECT_GE(tex2->NumDependents(), 3);
  // The transient alias reads element 0 of the tab through its accessor.
  EXPECT_EQ(pb->GetFloat(idOf(mtl, "aliasFloat_0")), 1.0f);
  // The post-load step of the material ran after its references were set.
}

TEST_F(SceneInProcess, UndoRestoresAndRedoReappliesValuesAndReferences) {
  ReferenceTarget* mtl = create("KaloTestMtl", "m");
  ReferenceTarget* tex = create("KaloTestTex", "t");
  IParamBlock2* pb = block(mtl);
  const ParamID fl = idOf(mtl, "floatParam"), tab = idOf(mtl, "floatTab"), owner = idOf(mtl, "ownerMap"),
                str = idOf(mtl, "stringParam");
  theHold.ClearUndoHistory();

  theHold.Begin();
  pb->SetValue(fl, 0, 4.0f);
  pb->SetValue(tab, 0, 33.0f, 4);
  pb->SetValue(str, 0, u"changed");
  theHold.Accept(u"Edit values");
  theHold.Begin();
  pb->SetValue(owner, 0, static_cast<Texmap*>(static_cast<MtlBase*>(tex)));
  theHold.Accept(u"Set map");
  ASSERT_EQ(theHold.UndoCount(), 2);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Set map"));
  EXPECT_EQ(mtl->GetReference(1), tex);

  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(mtl->GetReference(1), nullptr);
  EXPECT_TRUE(tex->NumDependents() == 1);  // only the scene
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(pb->GetFloat(fl), 0.5f);
  EXPECT_EQ(pb->GetFloat(tab, 0, 4), 100.0f);
  EXPECT_EQ(MSTR(pb->GetStr(str)), MSTR(u"text"));
  EXPECT_FALSE(theHold.Undo());

  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(pb->GetFloat(fl), 4.0f);
  EXPECT_EQ(pb->GetFloat(tab, 0, 4), 33.0f);
  ASSERT_TRUE(theHold.Redo());
  EXPECT_EQ(mtl->GetReference(1), tex);
  // A change outside a hold records nothing.
  pb->SetValue(fl, 0, 9.0f);
  EXPECT_EQ(theHold.UndoCount(), 2);
  theHold.ClearUndoHistory();
}

TEST_F(SceneInProcess, ChangesReachTheOwnerAndRangesClamp) {
  ReferenceTarget* mtl = create("KaloTestMtl", "m");
  ReferenceTarget* tex = create("KaloTestTex", "t");
  IParamBlock2* pb = block(mtl);
  auto* m = static_cast<Mtl*>(mtl);
  Interval v = FOREVER;
  m->Update(0, v);
  EXPECT_EQ(m->Validity(0), FOREVER);
  pb->SetValue(idOf(mtl, "colorParam"), 0, Color(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(pb->LastNotifyParamID(), idOf(mtl, "colorParam"));
  // The change message emptied the material's validity; Update reads again.
  v = FOREVER;
  m->Update(0, v);
  EXPECT_EQ(m->GetDiffuse(), Color(1.0f, 0.0f, 0.0f));
  // A change of a map held by the block reaches the material too.
  pb->SetValue(idOf(mtl, "texmapParam"), 0, static_cast<Texmap*>(static_cast<MtlBase*>(tex)));
  block(tex)->SetValue(idOf(tex, "amount"), 0, 0.25f);
  EXPECT_EQ(pb->LastNotifyParamID(), idOf(mtl, "texmapParam"));
  // Ranges clamp; a value of the wrong kind is refused.
  pb->SetValue(idOf(mtl, "floatParam"), 0, 25.0f);
  EXPECT_EQ(pb->GetFloat(idOf(mtl, "floatParam")), 10.0f);
  EXPECT_FALSE(pb->SetValue(idOf(mtl, "floatParam"), 0, Color(1.0f, 1.0f, 1.0f)));
  EXPECT_FALSE(pb->SetValue(idOf(mtl, "mtlParam"), 0, tex));
  // A block refuses a reference that would close a loop.
  EXPECT_FALSE(pb->SetValue(idOf(mtl, "refParam"), 0, mtl));
  // Reset through the descriptor restores the declared defaults.
  m->Reset();
  EXPECT_EQ(pb->GetFloat(idOf(mtl, "floatParam")), 0.5f);
  EXPECT_EQ(pb->GetTexmap(idOf(mtl, "texmapParam")), nullptr);
  EXPECT_EQ(pb->GetColor(idOf(mtl, "colorParam")), Color(0.5f, 0.5f, 0.5f));
}

TEST_F(SceneInProcess, DescriptionValuesOutsideTheirTypesRangeAreRefused) {
  ReferenceTarget* mtl = create("KaloTestMtl", "m");
  IParamBlock2* pb = block(mtl);
  const struct {
    const char* param;
    const char* value;
    const char* expect;  // a part of the error; empty: accepted
  } cases[] = {
      {"floatParam", "2.5", ""},
      {"floatParam", "1e39", "within the range of a float"},
      {"floatParam", "-1e300", "within the range of a float"},
      {"intParam", "-4", ""},
      {"intParam", "3000000000", "32-bit integer"},
      {"intParam", "-3000000000", "32-bit integer"},
      {"intParam", "18446744073709551615", "32-bit integer"},
      {"intParam", "1.5", "32-bit integer"},
      {"colorParam", "[1, 1e300, 0]", "three numbers"},
      {"frgbaParam", "[1, 2, 3, 4, 5]", "four numbers"},
      {"frgbaParam", "[1, 2, 3, 1e40]", "four numbers"},
      {"intTab", "[1, 4294967296]", "intTab\"[1]: a 32-bit integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.param) + " = " + c.value);
    const std::string before = kalohost::DumpScene(scene);
    const std::string err = kalohost::SetParameter(scene, mtl, c.param, c.value);
    if (!*c.expect) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    if (std::string(c.param) != "intTab") {
      EXPECT_EQ(kalohost::DumpScene(scene), before);
    }
  }
  EXPECT_EQ(pb->GetFloat(idOf(mtl, "floatParam")), 2.5f);
  EXPECT_EQ(pb->GetInt(idOf(mtl, "intParam")), -4);
  EXPECT_EQ(pb->GetInt(idOf(mtl, "intTab"), 0, 0), 1);
}

TEST_F(SceneInProcess, CloneSharesNothingAndClonesASharedMapOnce) {
  ReferenceTarget* mtl = create("KaloTestMtl", "m");
  ReferenceTarget* tex = create("KaloTestTex", "t");
  IParamBlock2* pb = block(mtl);
  auto* map = static_cast<Texmap*>(static_cast<MtlBase*>(tex));
  pb->SetValue(idOf(mtl, "texmapParam"), 0, map);
  pb->SetValue(idOf(mtl, "texmapTab"), 0, map, 3);
  pb->SetValue(idOf(mtl, "floatParam"), 0, 6.0f);
  ReferenceTarget* copy = CloneRefHierarchy(mtl);
  ASSERT_NE(copy, nullptr);
  scene.Add(u"copy", copy);
  IParamBlock2* cpb = block(copy);
  ASSERT_NE(cpb, pb);
  EXPECT_EQ(cpb->GetOwner(), copy);
  EXPECT_EQ(cpb->GetFloat(idOf(copy, "floatParam")), 6.0f);
  Texmap* cmap = cpb->GetTexmap(idOf(copy, "texmapParam"));
  ASSERT_NE(cmap, nullptr);
  EXPECT_NE(cmap, map);
  EXPECT_EQ(cpb->GetTexmap(idOf(copy, "texmapTab"), 0, 3), cmap);
}
}  // namespace

namespace {
// A name or text with a NUL inside would be cut at the NUL by every reader
// of NUL-ended text, and by the scene file: it is refused where it is set.
TEST_F(SceneInProcess, NamesAndTextsWithANulAreRefusedWhereTheyAreSet) {
  const MSTR withNul(std::u16string(u"ab\0cd", 5));
  ReferenceTarget* obj = create("KaloTestTex", "plain");
  EXPECT_FALSE(scene.Add(withNul, obj));
  EXPECT_EQ(scene.Count(), 1);
  const struct {
    const char* what;
    std::string description;
    const char* error;
  } cases[] = {
      {"object name", R"({"objects": [{"name": "a\u0000b", "class": "KaloTestMtl"}]})",
       "object 0: a name cannot hold a NUL character"},
      {"text parameter",
       R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"stringParam": "x\u0000y"}}]})",
       "parameter \"stringParam\": a text cannot hold a NUL character"},
      {"file name parameter",
       R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"fileParam": "/a\u0000b"}}]})",
       "parameter \"fileParam\": a text cannot hold a NUL character"},
      {"bitmap parameter",
       R"({"objects": [{"name": "m", "class": "KaloTestMtl", "params": {"bitmapParam": "/a\u0000b"}}]})",
       "parameter \"bitmapParam\": a file name cannot hold a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kalohost::Scene s;
    const std::string err = kalohost::BuildScene(s, c.description);
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
  // A material's own name keeps what NUL-ended readers see, and the file
  // stores all of that.
  auto* m = dynamic_cast<MtlBase*>(create("KaloTestMtl", "m"));
  ASSERT_NE(m, nullptr);
  m->SetName(withNul);
  EXPECT_EQ(m->GetName(), MSTR(u"ab"));
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  scene.Clear();
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  auto* back = dynamic_cast<MtlBase*>(scene.Find(u"m"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetName(), MSTR(u"ab"));
}
}  // namespace
