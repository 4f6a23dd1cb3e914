// The render component's own render part: the flags of the render modes,
// the resets and preset names, render begin and end, the render instance
// of the volumetric modes, its notifications, reference 0 and the message
// the user can mute.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "component.h"
#include "controls/debuglog.h"
#include "gtest/gtest.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/scene/inode.h"
#include "meshtree.h"
#include "render/frameloading.h"
#include "render/shader.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// Counts the loads it is asked for; each answers "loaded" with no frame.
class FrameCounter : public RenderFrameLoader {
 public:
  void release() override {}
  // With no current frame, a component using this loader counts its requests but never gets data
  // to work on.
  TorvinFrame::TorvinFrameData* current() override { return nullptr; }
  void setLoopBlendFraction(float) override {}
  bool reloadIfOptionsChanged(const LoaderOptions&) override { return false; }
  int mapTimeToCacheFrame(int time, int, bool, const PlaybackSettings&) override { return time; }
  LoadFrameResult loadFrame(const FrameRequest&) override {
    loads++;
    LoadFrameResult r;
    r.code = kLoadDone;
    return r;
  }
  int failureCode() override { return 0; }
  int loads = 0;
};

// The grid starts without a node. Tests that need one call place(), and that choice decides how
// TearDown disposes of the grid.
class RenderPart : public ::testing::Test {
 protected:
  void SetUp() override {
    g = new KaloVolumeGrid(true);
    c = g->component;
  }
  void TearDown() override {
    // A placed grid is unbound and goes with its node, while an unplaced one has to be deleted
    // directly. Doing both would delete it twice.
    if (node) {
      g->bindNode(nullptr);
      node->Delete(0, 0);
    } else {
      g->DeleteMe();
    }
  }
  // Call this at most once per test: `node` remembers a single node, and it is the one TearDown
  // deletes.
  void place() {
    node = GetCOREInterface()->CreateObjectNode(g);
    g->bindNode(node);
  }
  KaloVolumeGrid* g = nullptr;
  RendComponentMax* c = nullptr;
  INode* node = nullptr;
};

TEST_F(RenderPart, EachRenderModeSetsItsFlags) {
  // The names are the columns of the table below and the mode is its row. Modes 1 to 3 set
  // "geommode", with "heathaze" added in 2 and "rendsolid" in 3. Modes 4 to 6 set "mesher", and 5
  // adds "ocean".
  const char* const names[5] = {"mesher", "ocean", "heathaze", "rendsolid", "geommode"};
  const int want[7][5] = {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, {0, 0, 1, 0, 1}, {0, 0, 0, 1, 1},
                          {1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 0, 0, 0, 0}};
  // Every mode after every other: what a mode sets does not depend on the
  // one before.
  for (int from = 0; from < 7; from++)
    for (int to = 0; to < 7; to++) {
      // Going from 5 to 2, for example, has to clear "mesher" and "ocean" as well as set
      // "heathaze" and "geommode". A mode that only set its own flags would fail here.
      c->setValue("rendMode", 0, from);
      c->applyRenderMode();
      c->setValue("rendMode", 0, to);
      c->applyRenderMode();
      for (int k = 0; k < 5; k++) EXPECT_EQ(c->getInt(names[k], 0), want[to][k]) << from << "->" << to << names[k];
    }
}

// Counts the change messages of the block it watches and which parameter
// each was for.
class BlockWatcher : public ReferenceMaker {
 public:
  // Holding a reference is what makes the block send its change messages here.
  explicit BlockWatcher(IParamBlock2* pb) { ReplaceReference(0, pb); }
  // The reference must be dropped before the watcher goes, or the block would go on notifying a
  // destroyed object.
  ~BlockWatcher() override { DeleteAllRefsFromMe(); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return block; }
  void SetReference(int, RefTargetHandle t) override { block = static_cast<IParamBlock2*>(t); }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m, BOOL) override {
    // The block names only the parameter of its latest notification, so the id is read while the
    // message is being handled. The null check covers messages that arrive when no block is held.
    if (m == REFMSG_CHANGE && block) changed.push_back(block->LastNotifyParamID());
    return REF_SUCCEED;
  }
  IParamBlock2* block = nullptr;
  std::vector<ParamID> changed;
};

TEST_F(RenderPart, AModeChangeWritesOnlyTheFlagsThatDiffer) {
  // Mode 4 is applied before the watcher exists, so the list holds only what the step from 4 to 2
  // causes. Between those rows "mesher", "heathaze" and "geommode" differ.
  c->setValue("rendMode", 0, 4);
  c->applyRenderMode();
  BlockWatcher watch(c->renderBlock);
  // The grid applies the mode when "rendMode" changes.
  c->setValue("rendMode", 0, 2);
  EXPECT_EQ(c->getInt("mesher", 0), 0);
  EXPECT_EQ(c->getInt("heathaze", 0), 1);
  EXPECT_EQ(c->getInt("geommode", 0), 1);
  IParamBlock2* pb = nullptr;
  // Counts the messages for one parameter by its id. The change of "rendMode" itself may also be
  // in the list, which is why the checks go by name and not by the list's length.
  auto heard = [&](const char* name) {
    const ParamID id = c->lookupParam(name, pb);
    return std::count(watch.changed.begin(), watch.changed.end(), id);
  };
  for (const char* n : {"mesher", "heathaze", "geommode"}) EXPECT_GE(heard(n), 1) << n;
  for (const char* n : {"ocean", "rendsolid"}) EXPECT_EQ(heard(n), 0) << n << " was already off";
  watch.changed.clear();
  c->applyRenderMode();
  EXPECT_TRUE(watch.changed.empty()) << "the same mode again writes nothing";
}

TEST_F(RenderPart, PresetResetsKeepTheExcludedNamesAndRewriteTheCurves) {
  const char* const excluded[] = {"rendinput", "animmode",       "t2f",     "inpoffset", "playat",
                                  "inplength", "play_speed",     "loopjnt", "frmblend",  "loadnearest",
                                  "usrchmap",  "gpu_lightnodes", "dontask", "dontshow",  "version"};
  // A result of 0 means that a preset reset leaves the parameter alone. Names must match whole and
  // in case: "Rendinput" and "dontshow2" below are not excluded, though they resemble names that
  // are.
  for (const char* n : excluded) {
    EXPECT_EQ(c->isRenderPresetParam(n), 0) << n;
  }
  for (const char* n : {"Rendinput", "emult", "rendMode", "dontshow2", ""})
    EXPECT_EQ(c->isRenderPresetParam(n), 1) << n;

  // The first four belong to the excluded names and must survive. The rest are moved off their
  // defaults, the curve to 9 points, so that a reset of either block can be seen.
  c->setValue("rendinput", 0, "/keep/me.zfc");
  c->setValue("inpoffset", 0, 12);
  c->setValue("play_speed", 0, 3.0f);
  c->setValue("usrchmap", 0, "1,a;");
  c->setValue("emult", 0, 9.0f);
  c->setCount("epower_t.epower_t_p", 9);
  c->setValue("gpu_gamma", 0, 1.5f);

  // The first argument picks the block: 0 for the render settings and 2 for the preview. The three
  // calls go from no effect to the widest one, so each can check what the previous one left alone.
  c->resetToDefaults(1, 0);
  EXPECT_EQ(c->getFloat("emult", 0), 9.0f) << "block 1 is no block";
  EXPECT_EQ(c->getCount("epower_t.epower_t_p"), 9);

  c->resetToDefaults(2, 0);
  EXPECT_EQ(c->getFloat("gpu_gamma", 0), 2.2f);
  EXPECT_EQ(c->getCount("epower_t.epower_t_p"), 9) << "the preview block has no curves";

  // The render block's reset returns "emult" to 1 and the curve to 5 points, while the excluded
  // names keep the values set above.
  c->resetToDefaults(0, 1);
  EXPECT_EQ(c->getString("rendinput", 0), "/keep/me.zfc");
  EXPECT_EQ(c->getInt("inpoffset", 0), 12);
  EXPECT_EQ(c->getFloat("play_speed", 0), 3.0f);
  EXPECT_EQ(c->getString("usrchmap", 0), "1,a;");
  EXPECT_EQ(c->getFloat("emult", 0), 1.0f);
  EXPECT_EQ(c->getCount("epower_t.epower_t_p"), 5);
}

TEST_F(RenderPart, TheDefaultCurveTablesHaveTheirLengthsAfterAnyContent) {
  // Eleven entries is more than any of the default lengths checked below, so the reset must
  // shorten the tables and not just overwrite their first entries.
  for (const char* n : {"epower_v.epower_v_p", "ecolor_f.ecolor_fc", "dcolor_s.dcolor_sp", "tpower_t.tpower_t_i"})
    c->setCount(n, 11);
  c->setValue("smoketransp", 0, 0.25f);
  const float before = c->getFloat("dcolor_t.dcolor_tp", 0, 1);
  // Variant 7 is not a known one and must be ignored, leaving both the length and a sampled value
  // as they were.
  c->resetSmokeColorCurves(7);
  EXPECT_EQ(c->getCount("dcolor_s.dcolor_sp"), 11) << "variant 7 changes nothing";
  EXPECT_EQ(c->getFloat("dcolor_t.dcolor_tp", 0, 1), before);
  c->resetSmokeOpacityCurves(1);
  EXPECT_EQ(c->getFloat("smoketransp", 0), 0.25f) << "a single variant leaves the settings";
  // Unlike the single opacity variant before it, the full reset also rewrites "smoketransp", so
  // the 0.25 set above must be gone.
  c->resetAllCurves();
  EXPECT_EQ(c->getCount("epower_v.epower_v_p"), 5);
  EXPECT_EQ(c->getCount("ecolor_f.ecolor_fc"), 5);
  EXPECT_EQ(c->getCount("dcolor_s.dcolor_sp"), 4);
  EXPECT_EQ(c->getCount("tpower_t.tpower_t_i"), 2);
  EXPECT_NE(c->getFloat("smoketransp", 0), 0.25f);
  for (int i = 0; i < 5; i++) {
    // The five positions are 800, 1350, 1900, 2450 and 3000, and the values of the second curve
    // climb from 0 to 1 in steps of 0.25.
    EXPECT_EQ(c->getFloat("epower_t.epower_t_p", 0, i), 800.0f + 550.0f * float(i));
    EXPECT_EQ(c->getFloat("epower_s.epower_s_v", 0, i), 0.25f * float(i));
    const Point3 col = c->getColor("ecolor_t.ecolor_tc", 0, i);
    // Each default colour is scaled so that its largest component is exactly 1.
    EXPECT_EQ(std::max(col.x, std::max(col.y, col.z)), 1.0f) << i;
  }
}

TEST_F(RenderPart, WithoutExposureControlTheEmissionScaleIs1500) {
  // The times include a fraction, a negative and a very large one, to show that the scale does not
  // depend on time here.
  for (double t : {0.0, 0.49, 160.0, -4800.0, 1e7}) EXPECT_EQ(c->getEmissionScale(t), 1500.0f) << t;
  EXPECT_EQ(c->getInverseCellSize(), 1.0f) << "no frame loaded";
}

// Covers which render begins load a frame and which state they reset. The load counter is never
// cleared, so the expected counts build up from one step to the next.
TEST_F(RenderPart, RenderBeginAndEndWithoutANodeLoadNothing) {
  auto loader = std::make_unique<FrameCounter>();
  FrameCounter* counter = loader.get();
  c->frameLoader = std::move(loader);
  // The cached times are set to ordinary values first, so that their reset to TIME_NegInfinity by
  // the render begin can be seen.
  c->lastMeshTimes[0] = c->lastMeshTimes[1] = 5;
  c->shader->preparedTime = 77;
  c->renderBegin(160, 0);
  // The mask picks two bits: 0x80 is set while a render runs, and 0x100 joins it when the second
  // argument is 1. The render end clears both.
  EXPECT_EQ(c->uiFlags & 0x180u, 0x80u);
  EXPECT_EQ(counter->loads, 0);
  EXPECT_EQ(c->lastMeshTimes[0], TIME_NegInfinity);
  EXPECT_EQ(c->lastMeshTimes[1], TIME_NegInfinity);
  EXPECT_EQ(c->shader->preparedTime, TIME_NegInfinity);
  c->renderEnd();
  EXPECT_EQ(c->uiFlags & 0x180u, 0u);

  place();
  c->renderBegin(160, 1);
  EXPECT_EQ(c->uiFlags & 0x180u, 0x180u) << "a material-editor render";
  EXPECT_EQ(counter->loads, 0) << "loads no frame";
  c->renderEnd();
  c->renderBegin(160, 0);
  // This is the first begin with a renderable node outside the material editor, and so the first
  // that loads.
  EXPECT_EQ(counter->loads, 1);
  c->renderEnd();
  node->SetRenderable(FALSE);
  c->renderBegin(160, 0);
  EXPECT_EQ(counter->loads, 1) << "a node that does not render loads nothing";
  c->renderEnd();
  EXPECT_EQ(c->uiFlags & 0x180u, 0u);
}

TEST_F(RenderPart, RenderBeginMarksTheSceneAtmosphericsGrids) {
  c->renderBegin(0, 1);
  EXPECT_EQ(c->getInt("exportasvolgrid", 0), 0) << "no atmospheric, no mark";
  c->renderEnd();
  // The first render begin above found no atmospheric. After this call there is one, so the next
  // begin sets the mark.
  GridAtmos* atmos = findGridAtmosphere(true);
  c->renderBegin(0, 1);
  EXPECT_EQ(c->getInt("exportasvolgrid", 0), 1);
  c->renderEnd();
  Interface* ip = GetCOREInterface();
  // Runs from the end, because deleting an entry shifts the ones after it down. The atmospheric
  // must leave the scene, or later tests would find their grids marked.
  for (int i = ip->NumAtmospheric() - 1; i >= 0; i--)
    if (ip->GetAtmospheric(i) == atmos) ip->DeleteAtmosphere(i);
  atmos->DeleteMe();
}

TEST_F(RenderPart, OnlyTheVolumetricModesMakeARenderInstance) {
  // An address with no object behind it. It is only stored and compared, so nothing may call
  // through it.
  auto* core = reinterpret_cast<KUtils::KaloCore*>(0x1000);
  for (int mode : {0, 4, 5, 6}) {
    c->setValue("rendMode", 0, mode);
    EXPECT_EQ(c->newRenderInstance(nullptr, nullptr, core, 3), nullptr) << mode;
    EXPECT_EQ(c->shader->core, core) << "the core is kept in every mode";
  }
  place();
  for (int mode : {1, 2, 3}) {
    c->setValue("rendMode", 0, mode);
    // The id changes with the mode, giving 8, 9 and 10. The same instance inside the shader is
    // handed out each time, so an id left from the previous round would show.
    KUtils::KRenderInstance* inst = c->newRenderInstance(nullptr, node, nullptr, 7 + mode);
    ASSERT_NE(inst, nullptr) << mode;
    EXPECT_EQ(inst, &c->shader->instance);
    EXPECT_EQ(inst->node, node);
    EXPECT_EQ(inst->renderId, 7 + mode);
    // The cast to ReferenceTarget comes before the one to void, because a base class may sit at
    // another address than the whole object and void pointers compare by address alone.
    EXPECT_EQ(c->shader->instance.gridObject, static_cast<void*>(static_cast<ReferenceTarget*>(g)));
  }
}

TEST(RenderComponentNotifications, DeletedGridsLeaveNoRegistrationBehind) {
  std::vector<KaloVolumeGrid*> grids;
  // The component pointers outlive their grids. After the deletion they serve only as keys for
  // counting registrations and must not be dereferenced.
  std::vector<RendComponentMax*> components;
  for (int i = 0; i < 10; i++) {
    grids.push_back(new KaloVolumeGrid(true));
    components.push_back(grids.back()->component);
    EXPECT_EQ(CountNotifications(components.back()), 2) << "pre- and post-render";
  }
  BroadcastNotification(NOTIFY_PRE_RENDER);
  // The counter is shared by all components, yet one broadcast heard by ten of them leaves it at 1
  // and not at 10.
  EXPECT_EQ(RendComponentMax::renderingInProgress, 1);
  BroadcastNotification(NOTIFY_POST_RENDER);
  EXPECT_EQ(RendComponentMax::renderingInProgress, 0);
  for (KaloVolumeGrid* g : grids) g->DeleteMe();
  for (RendComponentMax* c : components) EXPECT_EQ(CountNotifications(c), 0);
  // Broadcasting after they are gone touches none of them.
  BroadcastNotification(NOTIFY_PRE_RENDER);
  BroadcastNotification(NOTIFY_POST_RENDER);
  EXPECT_EQ(RendComponentMax::renderingInProgress, 0);
}

TEST_F(RenderPart, ANodesComponentIsFoundThroughItsBaseObject) {
  EXPECT_EQ(getRendComponentFromNode(nullptr, 1), nullptr);
  INode empty;
  EXPECT_EQ(getRendComponentFromNode(&empty, 1), nullptr) << "no object";
  place();
  EXPECT_EQ(getRendComponentFromNode(node, 0), c);
  // This property marks the node as a particle group. The lookup then refuses it when the second
  // argument is 0 and still finds the component when it is 1.
  node->SetUserPropString(MSTR(u"trxgroupname"), MSTR(u"Splashes"));
  EXPECT_EQ(getRendComponentFromNode(node, 0), nullptr) << "a particle-group node";
  EXPECT_EQ(getRendComponentFromNode(node, 1), c);
  KaloVolumeGrid* other = new KaloVolumeGrid(true);
  INode* otherNode = GetCOREInterface()->CreateObjectNode(other);
  EXPECT_EQ(getRendComponentFromNode(otherNode, 0), other->component);
  otherNode->Delete(0, 0);
}

TEST_F(RenderPart, ReferenceZeroIsTheShadersGizmoTree) {
  EXPECT_EQ(c->GetReference(0), nullptr);
  MeshTree* tree = new MeshTree();
  c->SetReference(0, tree);
  EXPECT_EQ(c->GetReference(0), static_cast<ReferenceTarget*>(tree));
  EXPECT_EQ(c->shader->gizmoTree, tree);
  // Reading any index but 0 gives null, and writing to one must not disturb the tree held at 0.
  c->SetReference(1, nullptr);
  EXPECT_EQ(c->GetReference(1), nullptr);
  EXPECT_EQ(c->shader->gizmoTree, tree) << "other indexes are ignored";
  // The reference is cleared before the tree is deleted, so the shader is not left pointing at it.
  c->SetReference(0, nullptr);
  EXPECT_EQ(c->shader->gizmoTree, nullptr);
  tree->DeleteThis();
}

TEST_F(RenderPart, AMutedMessageOnlyReachesTheLog) {
  const std::string log = std::string(::testing::TempDir()) + "/kalo_mutable" + std::to_string(getpid()) + ".log";
  // The log path and the quiet mode are shared by the whole process, so the earlier values are
  // kept here and put back at the end.
  const std::string previous = setDebugLogPath(nullptr, 0);
  setDebugLogPath(log.c_str(), 1);
  const BOOL quiet = GetCOREInterface()->GetQuietMode();
  GetCOREInterface()->SetQuietMode(TRUE);
  EXPECT_EQ(c->showMutableMessage("Unmuted text", 33, 1), 2);
  // The mute flags are packed 32 to an entry. Message 33 is entry 1, bit 1, so two entries are
  // needed.
  c->setCount("dontshow", 2);
  c->setValue("dontshow", 0, 1 << 1, 1);  // message 33
  EXPECT_EQ(c->showMutableMessage("Muted text", 33, 1), 2);
  // Message 32 is bit 0 of the same entry. It must still be logged as unmuted, which shows that
  // the single bit is tested and not the whole entry.
  EXPECT_EQ(c->showMutableMessage("Other text", 32, 2), 2);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Message: Unmuted text\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Message (Muted): Muted text\n"), std::string::npos) << text;
  // The muted text appears only with the "(Muted)" prefix. This check makes sure that it was not
  // logged a second time in the ordinary form.
  EXPECT_EQ(text.find("Message: Muted text"), std::string::npos) << text;
  EXPECT_NE(text.find("Message: Other text\n"), std::string::npos) << text;
  GetCOREInterface()->SetQuietMode(quiet);
  setDebugLogPath(previous.c_str(), 0);
  std::remove(log.c_str());
}

TEST_F(RenderPart, ANewComponentsCurveEditorsAreUnplacedAndClosed) {
  // A position of -1 stands for not placed yet, while the size already has its default of 512 by
  // 512.
  for (const RendComponentMax::DiagramView& v : c->diagramViews) {
    EXPECT_EQ(v.rect[0], -1.0f);
    EXPECT_EQ(v.rect[1], -1.0f);
    EXPECT_EQ(v.rect[2], 512.0f);
    EXPECT_EQ(v.rect[3], 512.0f);
    EXPECT_EQ(v.expanded, 0);
  }
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
