// Parameter changes of a grid: the face parameters that edit whichever
// per-channel parameter their selector names, the input's default channel
// mapping, and what each changed parameter marks as stale.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "accessors.h"
#include "component.h"
#include "controls/debuglog.h"
#include "gtest/gtest.h"
#include "hostcontrols/messagebox.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "volumegridobject.h"
#include "win32/driver.h"

namespace KaloVolumeGridPlugin {
namespace {

MSTR w(const char* s) { return MSTR::FromUTF8(s); }
// The temporary MSTR lives until the end of the full expression, so the pointer from data() stays
// valid during the lookup.
ParamID idOf(IParamBlock2* pb, const char* n) { return paramIdByName(pb, w(n).data()); }
float fl(IParamBlock2* pb, const char* n) { return pb->GetFloat(idOf(pb, n), 0); }
int in(IParamBlock2* pb, const char* n) { return pb->GetInt(idOf(pb, n), 0); }
Point3 pt(IParamBlock2* pb, const char* n) { return pb->GetPoint3(idOf(pb, n), 0); }
// The overloads pick the parameter's type from the argument, so a float needs its "f" suffix: a
// plain 0.5 would be ambiguous between float and int. A failed ASSERT leaves this helper only; the
// calling test goes on.
void set(IParamBlock2* pb, const char* n, float v) { ASSERT_TRUE(pb->SetValue(idOf(pb, n), 0, v)) << n; }
void set(IParamBlock2* pb, const char* n, int v) { ASSERT_TRUE(pb->SetValue(idOf(pb, n), 0, v)) << n; }
void set(IParamBlock2* pb, const char* n, const Point3& v) { ASSERT_TRUE(pb->SetValue(idOf(pb, n), 0, v)) << n; }
void setText(IParamBlock2* pb, const char* n, const char* v) { ASSERT_TRUE(pb->SetValue(idOf(pb, n), 0, w(v))) << n; }
std::string text(IParamBlock2* pb, const char* n) {
  const MCHAR* s = pb->GetStr(idOf(pb, n), 0);
  return s ? MSTR(s).ToUTF8() : std::string();
}

// Kept in the order of the selector values 0, 1, 2, 3 and 10 of "sarg"; the tests pair both by
// index.
const char* const kLevels[5] = {"surflevel_m", "surflevel_t", "surflevel_s", "surflevel_v", "surflevel_fl"};
// Index i of this list and of kAmounts is one channel, in the order of the "sm_ch" values 1, 2,
// 101, 10 and 100. Reordering one list alone would break the pairing.
const char* const kToggles[5] = {"enablesmoothtemp", "enablesmoothsmoke", "enablesmoothuvw", "enablesmoothfuel",
                                 "enablesmoothvel"};
const char* const kAmounts[5] = {"smoothtemp", "smoothsmoke", "smoothuvw", "smoothfuel", "smoothvel"};

// Block 0 holds the render parameters and block 2 the preview parameters. Each test gets a fresh
// grid, so it starts from the defaults.
class GridChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    g = new KaloVolumeGrid(true);
    pb = g->GetParamBlock(0);
    prv = g->GetParamBlock(2);
    ASSERT_NE(pb, nullptr);
    ASSERT_NE(prv, nullptr);
  }
  void TearDown() override {
    setChannelMappingSource(nullptr);
    // A derived fixture that has already given the grid away sets the pointer to null, which
    // prevents a second deletion.
    if (g) g->DeleteMe();
  }
  KaloVolumeGrid* g = nullptr;
  IParamBlock2* pb = nullptr;
  IParamBlock2* prv = nullptr;
};

// Data flows both ways: choosing a selector value copies the selected level into the face, and
// writing the face copies it back to that level. So 0.77 written to surflevel_fl shows up once
// "sarg" is 10, and 0.3 written to the face then lands in surflevel_fl.
TEST_F(GridChanges, TheLevelFaceFollowsItsSelectorAndWritesOnlyTheSelectedLevel) {
  set(pb, "surflevel_fl", 0.77f);
  EXPECT_NE(fl(pb, "surflevel"), 0.77f) << "a direct write of a level leaves the face";
  set(pb, "sarg", 10);
  EXPECT_FLOAT_EQ(fl(pb, "surflevel"), 0.77f);
  float before[5];
  for (int i = 0; i < 5; i++) before[i] = fl(pb, kLevels[i]);
  set(pb, "surflevel", 0.3f);
  EXPECT_FLOAT_EQ(fl(pb, "surflevel_fl"), 0.3f);
  // Stops before index 4, which is surflevel_fl, the level that was meant to change.
  for (int i = 0; i < 4; i++) EXPECT_EQ(fl(pb, kLevels[i]), before[i]) << kLevels[i];
}

TEST_F(GridChanges, EverySelectorValueNamesItsLevelAndOthersChangeNothing) {
  const float values[5] = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
  for (int i = 0; i < 5; i++) set(pb, kLevels[i], values[i]);
  const int selectors[5] = {0, 1, 2, 3, 10};
  for (int i = 0; i < 5; i++) {
    set(pb, "sarg", selectors[i]);
    EXPECT_FLOAT_EQ(fl(pb, "surflevel"), values[i]) << "sarg " << selectors[i];
  }
  // The selector's stored values, not its list positions: 4 is no level.
  set(pb, "sarg", 1);
  const float face = fl(pb, "surflevel");
  // The face holds 2.5 from "sarg" 1. An unknown selector leaves it there, and 9.25 written to the
  // face reaches no level. Going back to 1 at the end of each round gives the next one the same
  // start.
  for (int outside : {4, 5, 9, 11, -1, 100}) {
    set(pb, "sarg", outside);
    EXPECT_EQ(fl(pb, "surflevel"), face) << "sarg " << outside;
    set(pb, "surflevel", 9.25f);
    for (int i = 0; i < 5; i++) EXPECT_EQ(fl(pb, kLevels[i]), values[i]) << "sarg " << outside << " " << kLevels[i];
    set(pb, "sarg", 1);
    set(pb, "surflevel", values[1]);
  }
}

TEST_F(GridChanges, OneSmoothingSelectorRefreshesBothFacesAndEachFaceWritesItsChannel) {
  const int selectors[5] = {1, 2, 101, 10, 100};
  for (int i = 0; i < 5; i++) {
    set(pb, kToggles[i], i % 2);
    set(pb, kAmounts[i], Point3(float(i), float(i) + 0.5f, float(i) + 0.25f));
  }
  // For i = 3 the selector is 10, and the faces must show toggle 1 and amount (3, 3.5, 3.25). The
  // distinct values reveal a face filled from the wrong channel.
  for (int i = 0; i < 5; i++) {
    set(pb, "sm_ch", selectors[i]);
    EXPECT_EQ(in(pb, "smoothenable_face"), i % 2) << "sm_ch " << selectors[i];
    EXPECT_EQ(pt(pb, "smoothprm_face"), Point3(float(i), float(i) + 0.5f, float(i) + 0.25f)) << selectors[i];
  }
  set(pb, "sm_ch", 101);
  set(pb, "smoothprm_face", Point3(7, 8, 9));
  set(pb, "smoothenable_face", 1);
  // Index 2 belongs to selector 101. Its toggle was 0 before the face was written, so the 1
  // expected there is a real change.
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(pt(pb, kAmounts[i]), i == 2 ? Point3(7, 8, 9) : Point3(float(i), float(i) + 0.5f, float(i) + 0.25f))
        << kAmounts[i];
    EXPECT_EQ(in(pb, kToggles[i]), i == 2 ? 1 : i % 2) << kToggles[i];
  }
}

TEST_F(GridChanges, ANewInputKeepsAUserMappingAndGivesAFileItsChannels) {
  std::string asked;
  // The stub records the path it is asked for, so a row can also show that the source was not
  // consulted.
  setChannelMappingSource([&](const std::string& path) {
    asked = path;
    return std::string("density=smoke");
  });
  const struct {
    const char* mapping;
    const char* input;
    const char* expected;
    const char* asked;
  } cases[] = {
      {"", "/c/smoke.zfc", "", ""},
      {"", "/c/fire_0001.vdb", "density=smoke", "/c/fire_0001.vdb"},
      {"", "/c/fire.F3D", "density=smoke", "/c/fire.F3D"},
      {"", "/c.vdb/frames", "", ""},
      {"", "", "", ""},
      {"temperature=fire", "/c/fire.vdb", "temperature=fire", ""},
  };
  for (const auto& c : cases) {
    asked.clear();
    // The mapping goes in before the input, because the change of the input is what looks at the
    // mapping: only an empty one is filled. "/c.vdb/frames" gets nothing, as its ".vdb" belongs to
    // a folder.
    setText(pb, "usrchmap", c.mapping);
    setText(pb, "rendinput", c.input);
    EXPECT_EQ(text(pb, "usrchmap"), c.expected) << c.input;
    EXPECT_EQ(asked, c.asked) << c.input;
    EXPECT_EQ(text(pb, "rendinput"), c.input);
  }
  set(prv, "prv_dwnsmp", 7);
  set(prv, "prv_autoreduct", 0);
  setText(pb, "rendinput", "/c/other.zfc");
  EXPECT_EQ(in(prv, "prv_dwnsmp"), 7) << "kept without automatic reduction";
  set(prv, "prv_autoreduct", 1);
  setText(pb, "rendinput", "/c/third.zfc");
  // With automatic reduction on, the new input resets the 7 to 0.
  EXPECT_EQ(in(prv, "prv_dwnsmp"), 0);
}

TEST(GridChangeMapping, DefaultMappingOnlyForGridFilesAndOnlyFromTheirChannels) {
  // Has to run before a source is installed, since it checks the result without one.
  EXPECT_EQ(defaultChannelMapping("/a/b.vdb"), "") << "no import library, no channels";
  setChannelMappingSource([](const std::string&) { return std::string("x"); });
  const struct {
    const char* path;
    const char* mapping;
  } cases[] = {{"/a/b.vdb", "x"}, {"C:\\a\\b.f3d", "x"}, {"b.VDB", "x"}, {"/a.vdb\\b", ""},
               {"/a/b.zfc", ""},  {"/a/bvdb", ""},       {"", ""}};
  // The extension is compared without regard to case and needs its dot, so "b.VDB" counts and
  // "/a/bvdb" does not. In "/a.vdb\\b" the dot lies before the last separator and is part of a
  // folder name.
  for (const auto& c : cases) EXPECT_EQ(defaultChannelMapping(c.path), c.mapping) << c.path;
  setChannelMappingSource(nullptr);
}

// What one changed parameter marks: starting from a current mesh, a loaded
// frame and no pending preview work.
TEST_F(GridChanges, EachChangedParameterMarksWhatItMakesStale) {
  RendComponentMax* c = g->component;
  // Single bits, so that one row can expect several effects, as parameter 373 does with a reload
  // and a stale mesh.
  enum Expect : unsigned { kShade = 1, kPreview = 2, kMesh = 4, kReload = 8, kPlayback = 16, kThresholds = 32 };
  const struct {
    bool preview;
    ParamID id;
    unsigned expect;
  } cases[] = {
      {false, 30, kShade},
      {true, 30, kShade},
      {false, 68, kShade},
      {false, 446, kShade},
      {false, 431, kShade},
      {false, 35, kPreview},
      {true, 406, kPreview},
      {false, 116, kReload},
      {false, 288, kReload},
      {false, 117, kPlayback},
      {false, 373, kReload | kMesh},
      {false, 56, kMesh},
      {false, 251, kMesh},
      {false, 387, kMesh},
      {true, 443, kThresholds},
      {false, 23, 0},
      // The input's accessor resets the automatic downsampling.
      {false, 43, kPreview},
  };
  for (const auto& k : cases) {
    IParamBlock2* block = k.preview ? prv : pb;
    // Plain assignment also clears the preview bits 0x30 that the previous row may have left.
    c->uiFlags = RendComponentMax::kFlagMeshCurrent;
    c->loadedTime = 160;
    // The counters run on from row to row, so the checks below compare differences.
    const int drops = c->sliceShadingDrops, controls = c->renderingControlUpdates, playback = c->playbackControlUpdates,
              thresholds = c->previewThresholdUpdates;
    const ParamDef& d = block->GetDesc()->GetParamDef(k.id);
    // Every branch is meant to write a value that differs from the current one; 1 - value flips a
    // 0 or 1.
    switch (PBKindOf(d.type)) {
      case PBKind::Float: block->SetValue(k.id, 0, block->GetFloat(k.id, 0) + 0.5f); break;
      case PBKind::Int: block->SetValue(k.id, 0, 1 - block->GetInt(k.id, 0)); break;
      case PBKind::Point3: block->SetValue(k.id, 0, Point3(0.3f, 0.4f, 0.5f)); break;
      case PBKind::String: block->SetValue(k.id, 0, MSTR(u"/x/y.zfc")); break;
      default: FAIL() << k.id;
    }
    const std::string what = std::string(k.preview ? "preview " : "render ") + std::to_string(k.id);
    const bool previewWork = (k.expect & (kShade | kPreview)) != 0;
    // Two checks, because 0x30 is two bits: if just one of them were set, neither "both" nor
    // "none" would hold, and one of the two lines would fail.
    EXPECT_EQ((c->uiFlags & 0x30) == 0x30, previewWork) << what;
    EXPECT_EQ((c->uiFlags & 0x30) == 0, !previewWork) << what;
    EXPECT_EQ(c->sliceShadingDrops - drops, (k.expect & kShade) ? 1 : 0) << what;
    EXPECT_EQ((c->uiFlags & RendComponentMax::kFlagMeshCurrent) == 0, (k.expect & kMesh) != 0) << what;
    EXPECT_EQ(c->renderingControlUpdates - controls, (k.expect & kMesh) ? 1 : 0) << what;
    EXPECT_EQ(c->loadedTime == RendComponentMax::kNoTime, (k.expect & kReload) != 0) << what;
    EXPECT_EQ(c->playbackControlUpdates - playback, (k.expect & kPlayback) ? 1 : 0) << what;
    EXPECT_EQ(c->previewThresholdUpdates - thresholds, (k.expect & kThresholds) ? 1 : 0) << what;
  }
}

TEST_F(GridChanges, CurveChangesRedrawTheirRollupButPointKindsDoNothing) {
  RendComponentMax* c = g->component;
  const struct {
    ParamID id;
    int rollup;  // -1: nothing at all
  } cases[] = {{448, 0}, {458, 0},  {472, 0},  {483, 0},  {460, 1},  {470, 1}, {484, 2},
               {495, 2}, {450, -1}, {453, -1}, {459, -1}, {462, -1}, {471, -1}};
  for (const auto& k : cases) {
    // A missing id is reported and skipped, so the remaining rows still run.
    if (pb->IDtoIndex(k.id) < 0) {
      ADD_FAILURE() << "no parameter " << k.id;
      continue;
    }
    const ParamDef& d = pb->GetDesc()->GetParamDef(k.id);
    // These parameters are lists, and an empty one has no element 0 to write. Growing it comes
    // before the flags are cleared and the counters read, so its effects are not counted.
    if (pb->Count(k.id) == 0) pb->SetCount(k.id, 1);
    c->uiFlags = 0;
    const int b2[3] = {c->curveRedraws[0], c->curveRedraws[1], c->curveRedraws[2]};
    const int d2 = c->sliceShadingDrops;
    switch (PBKindOf(d.type)) {
      case PBKind::Float: pb->SetValue(k.id, 0, pb->GetFloat(k.id, 0, 0) + 0.125f, 0); break;
      case PBKind::Int: pb->SetValue(k.id, 0, pb->GetInt(k.id, 0, 0) == 1 ? 2 : 1, 0); break;
      case PBKind::Point3: pb->SetValue(k.id, 0, Point3(0.25f, 0.5f, 0.75f), 0); break;
      default: FAIL() << k.id;
    }
    ASSERT_EQ(pb->LastNotifyParamID(), k.id);
    // Exactly the expected rollup is redrawn, once; with -1 no r matches and all three differences
    // must be 0.
    for (int r = 0; r < 3; r++) EXPECT_EQ(c->curveRedraws[r] - b2[r], r == k.rollup ? 1 : 0) << k.id << " rollup " << r;
    EXPECT_EQ(c->sliceShadingDrops - d2, k.rollup >= 0 ? 1 : 0) << k.id;
    EXPECT_EQ(c->uiFlags & 0x30u, k.rollup >= 0 ? 0x30u : 0u) << k.id;
  }
}

TEST_F(GridChanges, TheGpuLightControlsNeedLightingAndTheViewportTogether) {
  RendComponentMax* c = g->component;
  const struct {
    int lighting, viewport;
    bool enabled;
  } cases[] = {{0, 0, false}, {1, 0, false}, {0, 1, false}, {1, 1, true}};
  for (const auto& k : cases) {
    set(prv, "gpu_lighting", k.lighting);
    // Cleared after the lighting write, so that the flags checked below come from the viewport
    // write alone. The second row writes viewport 0 over 0 and still expects 0x20.
    c->uiFlags = 0;
    set(prv, "gpu_viewport", k.viewport);
    EXPECT_EQ(c->gpuLightControlsEnabled, k.enabled) << k.lighting << k.viewport;
    EXPECT_EQ(c->uiFlags & 0x30u, 0x20u) << "the viewport toggle rebuilds the preview only";
    set(prv, "gpu_lighting", 1 - k.lighting);
    set(prv, "gpu_lighting", k.lighting);
    // Lighting was moved to its opposite and back, so the state has to be worked out again on a
    // lighting change too.
    EXPECT_EQ(c->gpuLightControlsEnabled, k.enabled) << k.lighting << k.viewport;
  }
}

TEST_F(GridChanges, SmoothingReachesTheFrameDataAndMarksOnlyWhenItChanged) {
  RendComponentMax* c = g->component;
  set(pb, "sm_ch", 2);
  c->uiFlags = RendComponentMax::kFlagMeshCurrent;
  // Start of the count checked at the end: each of the two face writes adds one redraw and the
  // selector change adds three, which makes five.
  const int redraws = c->inputRedraws;
  set(pb, "smoothprm_face", Point3(1, 2, 3));
  EXPECT_EQ(c->smoothing.amount[1], Point3(1, 2, 3));
  // Compared as a whole: the preview bits are set and the mesh flag is gone.
  EXPECT_EQ(c->uiFlags, 0x30u);
  EXPECT_EQ(c->inputRedraws, redraws + 1);
  set(pb, "smoothenable_face", 1);
  EXPECT_TRUE(c->smoothing.on[1]);
  EXPECT_FALSE(c->smoothing.on[0]);
  c->uiFlags = RendComponentMax::kFlagMeshCurrent;
  set(pb, "sm_ch", 1);
  EXPECT_EQ(c->uiFlags, RendComponentMax::kFlagMeshCurrent) << "nothing of the smoothing changed";
  // The selector's own change and its writes into both faces.
  EXPECT_EQ(c->inputRedraws, redraws + 5);
  EXPECT_EQ(c->smoothing.ticksPerFrame, GetCOREInterface()->GetTicksPerFrame());
}

TEST_F(GridChanges, ParticleFacesGoToTheSelectedGroupOnly) {
  RendComponentMax* c = g->component;
  c->addDefaultParticleGroups();
  ASSERT_GE(c->getCount("show_prt"), 2);
  const int shown = c->getInt("show_prt", 0, 1);
  set(prv, "show_prt_face", 1 - shown);
  EXPECT_EQ(c->getInt("show_prt", 0, 1), shown) << "no group selected";
  c->selectedParticleGroup = 1;
  // While this flag is set, face changes are not passed on to the group, although one is selected.
  c->fillingParticleFaces = true;
  set(prv, "prv_prt_wspeed_face", 4.5f);
  EXPECT_NE(c->getFloat("prv_prt_wspeed", 0, 1), 4.5f) << "while the component fills the faces";
  c->fillingParticleFaces = false;
  set(prv, "prv_prt_color_face", Point3(0.1f, 0.2f, 0.3f));
  // The colour write carries over all faces: the visibility and 4.5 were written earlier, when
  // nothing was passed on, and reach group 1 only now.
  EXPECT_EQ(c->getInt("show_prt", 0, 1), 1 - shown);
  EXPECT_FLOAT_EQ(c->getFloat("prv_prt_wspeed", 0, 1), 4.5f);
  float colour[3];
  c->getPoint3("prv_prt_color", 0, colour, 1);
  EXPECT_FLOAT_EQ(colour[1], 0.2f);
  c->getPoint3("prv_prt_color", 0, colour, 0);
  EXPECT_NE(colour[1], 0.2f) << "another group stays";
}

TEST_F(GridChanges, OtherMessagesAndSendersSucceedAndChangeNothing) {
  RendComponentMax* c = g->component;
  set(pb, "surflevel", 0.5f);  // the last id of the block is a mesh refresh
  c->uiFlags = RendComponentMax::kFlagMeshCurrent;
  // The handler takes the changed parameter from the block's last notification, so it can be
  // called directly. A different message, a null sender and another grid's block must each leave
  // the flags alone; the last call, with the right pair, clears the mesh flag.
  EXPECT_EQ(c->handleBlockChange(pb, REFMSG_CHANGE + 1), REF_SUCCEED);
  EXPECT_EQ(c->handleBlockChange(nullptr, REFMSG_CHANGE), REF_SUCCEED);
  KaloVolumeGrid* other = new KaloVolumeGrid(true);
  EXPECT_EQ(c->handleBlockChange(other->GetParamBlock(0), REFMSG_CHANGE), REF_SUCCEED);
  other->DeleteMe();
  EXPECT_EQ(c->uiFlags, RendComponentMax::kFlagMeshCurrent);
  EXPECT_EQ(c->handleBlockChange(pb, REFMSG_CHANGE), REF_SUCCEED);
  EXPECT_EQ(c->uiFlags, 0u);
}

// Adds a scene node that holds the grid, and a log file of its own in which the tests look for the
// question. The host's quiet mode, the log path and the queued user actions are shared state, so
// they are reset or restored afterwards.
class OceanQuestion : public GridChanges {
 protected:
  void SetUp() override {
    GridChanges::SetUp();
    node = new INode();
    node->SetObjectRef(g);
    GetCOREInterface()->GetRootNode()->AttachChild(node, FALSE);
    g->bindNode(node);
    // The process id keeps test processes that run at the same time from sharing a log.
    log = std::string(::testing::TempDir()) + "/kalo_ocean" + std::to_string(getpid()) + ".log";
    previousLog = setDebugLogPath(nullptr, 0);
    setDebugLogPath(log.c_str(), 1);
    wasQuiet = GetCOREInterface()->GetQuietMode();
    win32::ClearUserActions();
  }
  void TearDown() override {
    GetCOREInterface()->SetQuietMode(wasQuiet);
    setDebugLogPath(previousLog.c_str(), 0);
    std::remove(log.c_str());
    win32::ClearUserActions();
    g->bindNode(nullptr);
    node->Delete(0, 0);  // and its grid with it
    // The node took the grid with it, so the base class must not delete it again.
    g = nullptr;
    GridChanges::TearDown();
  }
  bool asked() {
    std::ifstream in(log);
    const std::string s((std::istreambuf_iterator<char>(in)), {});
    // Searching the log finds the question in quiet mode too, where no box appears.
    return s.find("use static default geometry when rendering infinite ocean") != std::string::npos;
  }
  int geometry() {
    // -99 marks a node without the property, and the cases use the same number.
    int v = -99;
    return node->GetUserPropInt(MSTR(u"Kalo_Mesh_Geometry"), v) ? v : -99;
  }
  INode* node = nullptr;
  std::string log, previousLog;
  BOOL wasQuiet = TRUE;
};

// The question depends on the node's property: 0 raises none, while 1 or no property does. Yes
// writes 0, no keeps 1, and a quiet host logs the question but leaves the property as it was, even
// when absent.
TEST_F(OceanQuestion, AskedOnlyWhenTheNodeDoesNotUseStaticGeometry) {
  const struct {
    int property;  // -99: absent
    int answer;    // 0: quiet host
    bool asked;
    int after;
  } cases[] = {{0, IDYES, false, 0},  {1, IDYES, true, 0}, {1, IDNO, true, 1},
               {-99, IDYES, true, 0}, {1, 0, true, 1},     {-99, 0, true, -99}};
  for (const auto& k : cases) {
    // Set again for each row so that a question logged by an earlier row is not taken for a new
    // one.
    setDebugLogPath(log.c_str(), 1);
    set(pb, "rendMode", 0);
    if (k.property == -99)
      node->SetUserPropBuffer(MSTR());
    else
      node->SetUserPropInt(MSTR(u"Kalo_Mesh_Geometry"), k.property);
    GetCOREInterface()->SetQuietMode(k.answer == 0 ? TRUE : FALSE);
    // The answer is queued before the mode changes, because the box would block the write of
    // "rendMode".
    if (k.answer) {
      const int id = k.answer;
      win32::QueueUserAction([id] {
        HWND box = win32::ModalDialog();
        ASSERT_NE(box, nullptr);
        win32::Click(GetDlgItem(box, id));
      });
    }
    g->component->loadedTime = 160;
    set(pb, "rendMode", 5);
    // In the first row no box appears, and its unused answer would otherwise be taken by a later
    // one.
    win32::ClearUserActions();
    EXPECT_EQ(asked(), k.asked) << k.property << " " << k.answer;
    EXPECT_EQ(geometry(), k.after) << k.property << " " << k.answer;
    EXPECT_EQ(g->component->loadedTime, RendComponentMax::kNoTime);
    EXPECT_EQ(in(pb, "ocean"), 1);
  }
  // Another mode never asks.
  setDebugLogPath(log.c_str(), 1);
  // With this property mode 5 would ask, so the missing question below is due to the mode.
  node->SetUserPropInt(MSTR(u"Kalo_Mesh_Geometry"), 1);
  GetCOREInterface()->SetQuietMode(TRUE);
  set(pb, "rendMode", 4);
  EXPECT_FALSE(asked());
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
