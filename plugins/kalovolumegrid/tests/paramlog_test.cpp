// The parameter log over a grid's blocks: presets written and read back,
// the preset check before anything is applied, frames placed from the
// animation start, the tolerance of floats, the node's user properties and
// the keys of parameters a file does not carry.
#include "max/core/hold.h"
#include "paramlogmax.h"
#include "presetfiles.h"
#include "presetloadresult.h"

#include <fstream>
#include <string>

#include "component.h"
#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"
#include "max/core/interface.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// Binary mode keeps line ends as they are on disk, which the whole-text comparisons rely on. A
// file that can't be opened reads as an empty string, so a missing log shows up as a failed text
// check.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
ParamID idOf(IParamBlock2* pb, const char* n) { return paramIdByName(pb, MSTR::FromUTF8(n).data()); }

// Each test gets a fresh grid, its block 0 and its own temporary folder. The animation range
// belongs to the global interface, so it is saved first and put back afterwards. Frames 0 to 100
// give the tests a known start, because loaded sections are placed relative to it.
class GridLog : public ::testing::Test {
 protected:
  void SetUp() override {
    g = new KaloVolumeGrid(true);
    pb = g->GetParamBlock(0);
    range = GetCOREInterface()->GetAnimRange();
    GetCOREInterface()->SetAnimRange(Interval(0, 100 * GetCOREInterface()->GetTicksPerFrame()));
  }
  // Exactly one of the two deletions runs: once a test has called place(), the grid goes through
  // its node, otherwise it is deleted directly. Doing both would delete the grid twice.
  void TearDown() override {
    GetCOREInterface()->SetAnimRange(range);
    if (node)
      node->Delete(0, 0);
    else
      g->DeleteMe();
  }
  // Puts the grid in the scene under a name, so that log sections can find it by that name. Call
  // it at most once per test: the fixture holds a single node, and TearDown deletes only that one.
  INode* place(const char* name) {
    node = new INode();
    node->SetObjectRef(g);
    node->SetName(MSTR::FromUTF8(name).data());
    GetCOREInterface()->GetRootNode()->AttachChild(node, FALSE);
    return node;
  }
  KaloVolumeGrid* g = nullptr;
  IParamBlock2* pb = nullptr;
  INode* node = nullptr;
  Interval range;
  KaloTest::TempFolder dir;
};

// A round trip: log one grid, load the file into a second, log that one under the same name and
// exclusions, and compare both texts whole. This also covers values that are not checked singly,
// such as the curve tables.
TEST_F(GridLog, APresetReadsBackItsValuesAndLogsTheSameFileAgain) {
  pb->SetValue(idOf(pb, "surflevel_m"), 0, 0.75f);
  pb->SetValue(idOf(pb, "rendMode"), 0, 3);
  BlockParamLogger out;
  ASSERT_TRUE(out.createLogFile(dir.file("a.tpr")));
  out.logParams(g, 0, 0, u"REND_PRESET", "rendinput,usrchmap");
  const std::string text = readAll(dir.file("a.tpr"));
  // rfind with position 0 can only match at the very start, so this is a prefix test: the frame
  // header first, then the name given to logParams.
  EXPECT_EQ(text.rfind("_____________________F0\nREND_PRESET\n", 0), 0u);
  EXPECT_NE(text.find("\nsurflevel_m=0.75\n"), std::string::npos);
  EXPECT_NE(text.find("\nrendMode=3\n"), std::string::npos);
  EXPECT_NE(text.find(" -> "), std::string::npos) << "the curves are tables";
  EXPECT_EQ(text.find("rendinput="), std::string::npos) << "strings are not logged, excluded names never";

  KaloVolumeGrid* other = new KaloVolumeGrid(true);
  IParamBlock2* opb = other->GetParamBlock(0);
  BlockParamLogger in;
  ASSERT_TRUE(in.loadLog(dir.file("a.tpr"), other, "REND_PRESET")) << in.error;
  EXPECT_FLOAT_EQ(opb->GetFloat(idOf(opb, "surflevel_m"), 0), 0.75f);
  EXPECT_EQ(opb->GetInt(idOf(opb, "rendMode"), 0), 3);
  BlockParamLogger again;
  ASSERT_TRUE(again.createLogFile(dir.file("b.tpr")));
  again.logParams(other, 0, 0, u"REND_PRESET", "rendinput,usrchmap");
  EXPECT_EQ(readAll(dir.file("b.tpr")), text);
  other->DeleteMe();
}

// The name on the second line of a section must equal the expected preset name. The file's 9 would
// show in the parameter if anything were set before that check.
TEST_F(GridLog, APresetNamingANodeFailsAtLineTwoAndAppliesNothing) {
  const std::string path = dir.write("bad.tpr", "_____________________F0\nGrid001\nsurflevel_m=9\n");
  const float before = pb->GetFloat(idOf(pb, "surflevel_m"), 0);
  BlockParamLogger in;
  EXPECT_FALSE(in.loadLog(path, g, "REND_PRESET"));
  EXPECT_EQ(in.error, "ERROR at line 2\nThe preset file 'REND_PRESET' does not match the object type 'Grid001'");
  EXPECT_EQ(pb->GetFloat(idOf(pb, "surflevel_m"), 0), before);
}

TEST_F(GridLog, SectionsLandFromTheAnimationStartAndSmallFloatChangesAreNotSet) {
  const int tpf = GetCOREInterface()->GetTicksPerFrame();
  pb->SetValue(idOf(pb, "surflevel_m"), 0, 1.0f);
  pb->SetValue(idOf(pb, "surflevel_t"), 0, 1.0f);
  // The first section's frame becomes the offset, so F40 lands at the animation start and F45 five
  // frames later. Against the current 1.0, 1.0009 differs by 0.09 % and is left unset, while
  // 1.0021 differs by 0.21 % and is set. The unknown name in the second section does not fail the
  // load.
  const std::string path = dir.write("f.tpr",
                                     "_____________________F40\nREND_PRESET\nsurflevel_m=1.0009\nsurflevel_t=1.0021\n"
                                     "_____________________F45\nREND_PRESET\nnosuchname=3\n");
  BlockParamLogger in;
  ASSERT_TRUE(in.loadLog(path, g, "REND_PRESET")) << in.error;
  EXPECT_EQ(in.frameOffset, 40);
  EXPECT_EQ(in.time, 5 * tpf) << "frame 45 lands at 5";
  EXPECT_EQ(pb->GetFloat(idOf(pb, "surflevel_m"), 0), 1.0f) << "within 0.1 %";
  EXPECT_FLOAT_EQ(pb->GetFloat(idOf(pb, "surflevel_t"), 0), 1.0021f);
  // With the range starting at frame 10 the same file ends at 10 + (45 - 40) = 15.
  GetCOREInterface()->SetAnimRange(Interval(10 * tpf, 100 * tpf));
  BlockParamLogger shifted;
  ASSERT_TRUE(shifted.loadLog(path, g, "REND_PRESET"));
  EXPECT_EQ(shifted.time, 15 * tpf);
}

TEST_F(GridLog, AnimatedParametersTheFileDoesNotCarryKeepTheirKeys) {
  const int tpf = GetCOREInterface()->GetTicksPerFrame();
  // Only while animate mode is on does setting a value at frame 10 make a key; the IsAnimated
  // assertion below confirms that the setup worked.
  AnimateOn();
  pb->SetValue(idOf(pb, "surflevel_t"), 10 * tpf, 4.0f);
  pb->SetValue(idOf(pb, "surflevel_s"), 10 * tpf, 4.0f);
  AnimateOff();
  ASSERT_TRUE(pb->IsAnimated(idOf(pb, "surflevel_t")));
  const std::string path = dir.write("k.tpr", "_____________________F0\nREND_PRESET\nsurflevel_s=2\n");
  BlockParamLogger in;
  ASSERT_TRUE(in.loadLog(path, g, "REND_PRESET")) << in.error;
  EXPECT_TRUE(pb->IsAnimated(idOf(pb, "surflevel_t"))) << "not in the file: keys kept";
  EXPECT_FLOAT_EQ(pb->GetFloat(idOf(pb, "surflevel_t"), 10 * tpf), 4.0f);
  EXPECT_FALSE(pb->IsAnimated(idOf(pb, "surflevel_s"))) << "the file's value replaces the animation";
  // Read at the time of the former key: 2 here, not 4, means the key is gone and the file's value
  // holds there too.
  EXPECT_FLOAT_EQ(pb->GetFloat(idOf(pb, "surflevel_s"), 10 * tpf), 2.0f);
}

TEST_F(GridLog, ALogCarriesTheNodeAndSkipsAbsentNodes) {
  place("Grid001");
  // The buffer's CR LF has to fit on one log line, so it is written as a comma.
  node->SetUserPropBuffer(MSTR(u"a=1\r\nb=2"));
  BlockParamLogger out;
  ASSERT_TRUE(out.createLogFile(dir.file("n.rlog")));
  out.logParams(g, -1, 0, u"Grid001", nullptr);
  const std::string text = readAll(dir.file("n.rlog"));
  EXPECT_NE(text.find("\nuserdef_properties=a=1,b=2\n"), std::string::npos);
  EXPECT_NE(text.find("\nobj_transform=1 0 0  0 1 0  0 0 1  0 0 0  \n"), std::string::npos);

  // Two sections for the same frame, the first naming a node that isn't in the scene. The loader
  // must pass over its lines and still pick up at the next header.
  const std::string path =
      dir.write("m.rlog",
                "_____________________F0\nNobody\nsurflevel_m=5\n_____________________F0\nGrid001\nsurflevel_v=6\n"
                "userdef_properties=x=1,2\nobj_transform=1 0 0  0 1 0  0 0 1  7 8 9  \n");
  BlockParamLogger in;
  // With no object and an empty preset name, each section is matched to a scene node by its second
  // line.
  ASSERT_TRUE(in.loadLog(path, nullptr, "")) << in.error;
  EXPECT_NE(pb->GetFloat(idOf(pb, "surflevel_m"), 0), 5.0f) << "an absent node's section is skipped";
  EXPECT_FLOAT_EQ(pb->GetFloat(idOf(pb, "surflevel_v"), 0), 6.0f);
  MSTR props;
  node->GetUserPropBuffer(props);
  // The mapping is not reversible for text that holds a comma of its own: the single line x=1,2
  // comes back as two.
  EXPECT_EQ(props.ToUTF8(), "x=1\r\n2") << "a comma reads back as CR LF";
  // The twelve numbers of obj_transform are four rows of three; the last row, 7 8 9, is the
  // translation.
  EXPECT_EQ(node->GetNodeTM(0).GetRow(3), Point3(7, 8, 9));
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

// Saves a preset at one animation start and loads it at another, then loads a node log and two
// failing files through the same call. The extension decides between preset and log, and its case
// does not matter: p.TPR is taken as a preset.
TEST_F(GridLog, PresetFilesKeepInputAndPlaybackAndLoadByTheirExtension) {
  const int tpf = GetCOREInterface()->GetTicksPerFrame();
  GetCOREInterface()->SetAnimRange(Interval(10 * tpf, 20 * tpf));
  pb->SetValue(idOf(pb, "rendinput"), 0, MSTR(u"/c/saved.zfc"));
  pb->SetValue(idOf(pb, "inpoffset"), 0, 7);
  pb->SetValue(idOf(pb, "surflevel_m"), 0, 0.25f);
  ASSERT_TRUE(saveRenderPreset(g, dir.file("p.TPR")));
  const std::string text = readAll(dir.file("p.TPR"));
  EXPECT_EQ(text.rfind("_____________________F10\nREND_PRESET\n", 0), 0u);
  EXPECT_NE(text.find("\nprv_dwnsmp="), std::string::npos) << "the preview block follows";
  // The newline before and the equals sign after make each search match a whole parameter name at
  // the start of a line, not part of a longer one.
  for (const char* excluded :
       {"\ninpoffset=", "\nrendinput=", "\nanimmode=", "\nfrmblend=", "\nusrchmap=", "\nplay_speed=", "\nversion="})
    EXPECT_EQ(text.find(excluded), std::string::npos) << excluded;

  // The file was saved at F10; moving the start to 0 makes its section land at frame 0. The input
  // path and offset get new values so that a load touching them would be noticed.
  GetCOREInterface()->SetAnimRange(Interval(0, 20 * tpf));
  pb->SetValue(idOf(pb, "rendinput"), 0, MSTR(u"/c/mine.zfc"));
  pb->SetValue(idOf(pb, "inpoffset"), 0, 3);
  pb->SetValue(idOf(pb, "surflevel_m"), 0, 0.5f);
  // Counted after the values above are set, so that the difference is the load alone: one undo
  // entry, however many parameters it changes.
  const int undos = theHold.UndoCount();
  PresetLoadOutcome outcome;
  EXPECT_TRUE(loadRenderPreset(g, dir.file("p.TPR"), outcome)) << outcome.message;
  EXPECT_EQ(outcome.message, "The settings were successfully loaded.");
  EXPECT_TRUE(outcome.preset);
  EXPECT_FLOAT_EQ(pb->GetFloat(idOf(pb, "surflevel_m"), 0), 0.25f) << "the first section lands at frame 0";
  EXPECT_EQ(MSTR(pb->GetStr(idOf(pb, "rendinput"), 0)).ToUTF8(), "/c/mine.zfc");
  EXPECT_EQ(pb->GetInt(idOf(pb, "inpoffset"), 0), 3);
  ASSERT_EQ(theHold.UndoCount(), undos + 1);
  EXPECT_EQ(theHold.UndoName(0).ToUTF8(), "TorvinFD: preset loaded");

  // A log under another extension goes to the nodes it names.
  place("Grid001");
  // Grid001 has two sections but is listed once in applied. The 0.5 belongs to Nobody, so the
  // grid's surflevel_m must end at 0.125.
  const std::string log = dir.write("l.rlog",
                                    "_____________________F0\nGrid001\nsurflevel_m=0.125\n_____________________F0\n"
                                    "Nobody\nsurflevel_m=0.5\n_____________________F1\nGrid001\nsurflevel_v=1\n");
  EXPECT_TRUE(loadRenderPreset(g, log, outcome)) << outcome.message;
  EXPECT_FALSE(outcome.preset);
  EXPECT_EQ(outcome.applied, std::vector<std::string>{"Grid001"}) << "each node once";
  EXPECT_EQ(outcome.skipped, std::vector<std::string>{"Nobody"});
  EXPECT_FLOAT_EQ(pb->GetFloat(idOf(pb, "surflevel_m"), 0), 0.125f);
  EXPECT_EQ(theHold.UndoName(0).ToUTF8(), "TorvinFD: param log loaded");
  // The same log as a preset is refused with its line.
  const std::string wrong = dir.write("l.tpr", "_____________________F0\nGrid001\nsurflevel_m=0.5\n");
  // The outcome still holds Grid001 and Nobody from the load before, so the empty lists below also
  // show that a load clears what it was handed.
  EXPECT_FALSE(loadRenderPreset(g, wrong, outcome));
  EXPECT_TRUE(outcome.applied.empty() && outcome.skipped.empty()) << "a preset names no nodes";
  EXPECT_EQ(outcome.message, "ERROR at line 2\nThe preset file 'REND_PRESET' does not match the object type 'Grid001'");
  // Still the log's 0.125, not the refused file's 0.5.
  EXPECT_FLOAT_EQ(pb->GetFloat(idOf(pb, "surflevel_m"), 0), 0.125f);
  EXPECT_FALSE(loadRenderPreset(g, dir.file("none.tpr"), outcome));
  EXPECT_EQ(outcome.message, "Can't open the file");
  // The path is reported even when the file could not be opened.
  EXPECT_EQ(outcome.path, dir.file("none.tpr"));
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
