// The grid object: its three reference slots, creation, the default
// particle groups, the atmospheric a new grid brings, saving and loading
// with the post-load steps, node binding and handle remapping, and the
// render properties its node's user properties set.
#include <dlfcn.h>

#include <string>

#include "component.h"
#include "gtest/gtest.h"
#include "max/core/classdesc.h"
#include "max/core/interface.h"
#include "max/io/isave.h"
#include "max/scene/inode.h"
#include "paramblocks.h"
#include "rendercontext.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// Removes the scene's grid atmospherics, so each test starts without one.
void clearAtmospherics() {
  Interface* ip = GetCOREInterface();
  // Runs from the last index down: removing an entry shifts the ones after it, and those have been
  // visited already.
  for (int i = ip->NumAtmospheric() - 1; i >= 0; i--)
    if (Atmospheric* a = ip->GetAtmospheric(i); a->ClassID() == kAtmosClassId) {
      // The list entry goes first, then the object itself. The pointer was taken before the
      // removal, because afterwards index i may name another atmospheric or none.
      ip->DeleteAtmosphere(i);
      a->DeleteMe();
    }
}

int atmosphericCount() {
  Interface* ip = GetCOREInterface();
  int n = 0;
  // The comparison adds 1 for a match and 0 otherwise, so atmospherics of other classes in the
  // scene don't disturb the tests.
  for (int i = 0; i < ip->NumAtmospheric(); i++) n += ip->GetAtmospheric(i)->ClassID() == kAtmosClassId;
  return n;
}

// Create returns an untyped pointer, so it has to become an Animatable before dynamic_cast can
// look for the grid class; a mismatch gives null. With loading true no atmospheric is made until
// postLoad runs, with false it is there at once.
KaloVolumeGrid* newGrid(bool loading) {
  return dynamic_cast<KaloVolumeGrid*>(static_cast<Animatable*>(gridClassDesc()->Create(loading ? TRUE : FALSE)));
}

int groupsNamed(IParamBlock2* pb, const char* name) {
  int n = 0;
  // Compares whole names in UTF-8, so a result of 1 rules out both a lost group and a doubled one.
  for (int i = 0; i < pb->Count(kPrtName); i++) n += MSTR(pb->GetStr(kPrtName, 0, i)).ToUTF8() == name;
  return n;
}

TEST(VolumeGridObject, ThreeSlotsTheMiddleOneEmpty) {
  KaloVolumeGrid* g = newGrid(true);
  ASSERT_NE(g, nullptr);
  IParamBlock2* render = g->GetParamBlock(0);
  IParamBlock2* preview = g->GetParamBlock(2);
  ASSERT_NE(render, nullptr);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(render->ID(), 0x1234);
  // The ids skip 0x1235 just as the slots skip 1. The look-ups below expect null for that id as
  // well as for the empty slot.
  EXPECT_EQ(preview->ID(), 0x1236);
  EXPECT_EQ(g->NumRefs(), 3);
  EXPECT_EQ(g->NumSubs(), 3);
  EXPECT_EQ(g->NumParamBlocks(), 3);
  EXPECT_EQ(g->GetParamBlock(1), nullptr);
  EXPECT_EQ(g->GetReference(1), nullptr);
  EXPECT_EQ(g->SubAnim(1), nullptr);
  EXPECT_EQ(g->GetParamBlockByID(0x1234), render);
  EXPECT_EQ(g->GetParamBlockByID(0x1235), nullptr);
  EXPECT_EQ(g->GetParamBlockByID(0x1236), preview);
  EXPECT_EQ(g->GetParamBlockByID(0x1237), nullptr);
  EXPECT_EQ(g->GetReference(0), render);
  EXPECT_EQ(g->GetReference(2), preview);
  // Writing to the middle slot must have no effect: it stays empty, the render block stays in slot
  // 0 and the count stays 3.
  g->SetReference(1, render);
  EXPECT_EQ(g->GetReference(1), nullptr);
  EXPECT_EQ(g->GetReference(0), render);
  EXPECT_EQ(g->NumRefs(), 3);
  EXPECT_EQ(g->SuperClassID(), GEOMOBJECT_CLASS_ID);
  EXPECT_EQ(g->ClassID(), Class_ID(0x7A100FAC, 0x92FB1BCC));
  MSTR name;
  g->InitNodeName(name);
  EXPECT_EQ(name.ToUTF8(), "KaloVolumeGrid");
  // Interfaces by id.
  EXPECT_EQ(g->GetInterface(0x34FA5730), static_cast<ITorvinFD*>(g));
  EXPECT_EQ(g->GetInterface(0x4E3430AD), g->component);
  g->DeleteMe();
}

TEST(VolumeGridObject, AScriptedGridBringsTheAtmosphericALoadedOneWaits) {
  // The atmospheric belongs to the scene and not to a grid, so one left by an earlier test would
  // make the counts below wrong.
  clearAtmospherics();
  KaloVolumeGrid* loaded = newGrid(true);
  EXPECT_EQ(atmosphericCount(), 0) << "made while loading";
  // Stands for the end of a scene load. The count goes from 0 to 1 here, although the grid was
  // made in loading mode.
  loaded->postLoad();
  EXPECT_EQ(atmosphericCount(), 1) << "the post-load step makes it";
  clearAtmospherics();
  KaloVolumeGrid* scripted = newGrid(false);
  EXPECT_EQ(atmosphericCount(), 1);
  KaloVolumeGrid* second = newGrid(false);
  EXPECT_EQ(atmosphericCount(), 1) << "one atmospheric for every grid";
  for (KaloVolumeGrid* g : {loaded, scripted, second}) g->DeleteMe();
  clearAtmospherics();
}

TEST(VolumeGridObject, TheDefaultGroupsAreAddedOnlyWhenMissing) {
  KaloVolumeGrid* g = newGrid(true);
  IParamBlock2* pb = g->GetParamBlock(2);
  // Construction alone has filled the table, even in loading mode. The four name, visibility,
  // colour and speed tables run in parallel: index i is the same group in each.
  ASSERT_EQ(pb->Count(kPrtName), 4);
  const struct {
    const char* name;
    Point3 colour;
    float speed;
  } groups[] = {{"Liquid", Point3(0, 0, 1), 40.0f},
                {"Splashes", Point3(0, 0, 1), 40.0f},
                {"Mist", Point3(1, 1, 1), 0.0f},
                {"Foam", Point3(0.7f, 0.7f, 0.7f), 0.0f}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(MSTR(pb->GetStr(kPrtName, 0, i)).ToUTF8(), groups[i].name);
    EXPECT_EQ(pb->GetInt(kShowPrt, 0, i), 1);
    EXPECT_EQ(pb->GetPoint3(kPrtColor, 0, i), groups[i].colour);
    EXPECT_EQ(pb->GetFloat(kPrtWSpeed, 0, i), groups[i].speed);
  }
  // Constructed again (a load's post-load step), still one of each.
  g->component->addDefaultParticleGroups();
  g->postLoad();
  EXPECT_EQ(pb->Count(kPrtName), 4);
  EXPECT_EQ(groupsNamed(pb, "Liquid"), 1);
  // A missing one comes back alone, at the end.
  pb->Delete(kPrtName, 1, 1);
  pb->Delete(kShowPrt, 1, 1);
  pb->Delete(kPrtColor, 1, 1);
  pb->Delete(kPrtWSpeed, 1, 1);
  g->component->addDefaultParticleGroups();
  EXPECT_EQ(pb->Count(kPrtName), 4);
  EXPECT_EQ(MSTR(pb->GetStr(kPrtName, 0, 3)).ToUTF8(), "Splashes");
  EXPECT_EQ(pb->Count(kPrtColor), 4);
  g->DeleteMe();
  // postLoad above made an atmospheric, which outlives the grid and would be counted by later
  // tests.
  clearAtmospherics();
}

TEST(VolumeGridObject, TheCurvesArriveFilledAtConstruction) {
  // Made in loading mode on purpose: the curves are filled even then, so the tests of older scenes
  // have to empty tables by hand before they load.
  KaloVolumeGrid* g = newGrid(true);
  IParamBlock2* pb = g->GetParamBlock(0);
  EXPECT_EQ(blockCount(pb, u"epower_t.epower_t_p"), 5);
  EXPECT_EQ(blockCount(pb, u"ecolor_f.ecolor_fc"), 5);
  EXPECT_EQ(blockCount(pb, u"dcolor_v.dcolor_vp"), 4);
  EXPECT_EQ(blockCount(pb, u"tpower_s.tpower_s_v"), 2);
  g->DeleteMe();
}

std::vector<unsigned char> saved(KaloVolumeGrid* g) {
  MemorySave out;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and don't compile in a
  // function that returns one.
  EXPECT_EQ(g->Save(&out), IO_OK);
  return out.Bytes();
}

// Loads the object's own chunks into a grid made for loading and runs the
// post-load callbacks.
KaloVolumeGrid* loadedFrom(const std::vector<unsigned char>& bytes, void (*before)(KaloVolumeGrid*) = nullptr) {
  KaloVolumeGrid* g = newGrid(true);
  // Forgets the resets recorded while the grid was constructed, so that the list afterwards holds
  // those of the load alone.
  g->component->fireResets.clear();
  // Has to run between construction, which fills the curve tables, and the load, which looks at
  // whether they are empty. This is how a case imitates an older scene.
  if (before) before(g);
  MemoryLoad in(bytes.data(), bytes.size());
  EXPECT_EQ(g->Load(&in), IO_OK);
  // Comes after Load has read the chunks, and while the loader and its bytes still exist. The
  // migration counts and curve resets are checked only once these callbacks have run.
  in.RunPostLoadCallbacks();
  return g;
}

TEST(VolumeGridObject, AScenOfThisBuildLoadsAsVersion29WithoutMigrating) {
  KaloVolumeGrid* g = newGrid(false);
  g->GetParamBlock(0)->SetValue(kRendMode, 0, 4);
  const std::vector<unsigned char> bytes = saved(g);
  // Nothing in this test calls applyRenderMode, yet the mesher toggle follows mode 4.
  EXPECT_EQ(g->GetParamBlock(0)->GetInt(kMesher), 1) << "the render mode is applied before saving";
  KaloVolumeGrid* back = loadedFrom(bytes);
  EXPECT_EQ(back->loadedVersion, 29);
  // Steps are counted from the loaded version up to 29, so 29 to 29 leaves none.
  EXPECT_EQ(back->component->migrationSteps, 0);
  EXPECT_TRUE(back->component->fireResets.empty()) << "its curves were there";
  EXPECT_EQ(back->GetParamBlock(2)->GetInt(kVersion), 29);
  for (KaloVolumeGrid* x : {g, back}) x->DeleteMe();
  clearAtmospherics();
}

// Builds a scene with just chunk 1, holding the version as an int. It carries no parameter values,
// so the grid it is loaded into keeps the tables it was given beforehand.
std::vector<unsigned char> versionChunk(int version) {
  MemorySave out;
  out.BeginChunk(1);
  ULONG n = 0;
  out.Write(&version, sizeof(version), &n);
  out.EndChunk();
  return out.Bytes();
}

// Empties the table that the version 24 case depends on; the version 23 cases depend on tables 301
// and 304 instead.
void emptyNewCurves(KaloVolumeGrid* g) { g->GetParamBlock(0)->SetCount(472, 0); }
void emptyOldCurves(KaloVolumeGrid* g) {
  g->GetParamBlock(0)->SetCount(301, 0);      // "epower_t"
  g->GetParamBlock(0)->SetCount(301 + 3, 0);  // "epower_f"
}
// One point is enough for a table to count as filled. With 301 filled and 304 empty, the full
// reset (-1) is skipped and only channel 3 is reset.
void oldCurvesTOnly(KaloVolumeGrid* g) {
  g->GetParamBlock(0)->SetCount(301, 1);
  g->GetParamBlock(0)->SetCount(304, 0);
}
void allOldCurves(KaloVolumeGrid* g) {
  g->GetParamBlock(0)->SetCount(301, 1);
  g->GetParamBlock(0)->SetCount(304, 1);
}

TEST(VolumeGridObject, OlderScenesResetTheirCurvesAndMigrateStepByStep) {
  // The expected steps are 29 minus the loaded version: 23 gives 6, 24 gives 5, 28 gives 1 and a
  // missing version, read as 0, gives 29. In the resets -1 means every curve and 3 the fuel
  // channel, and their order is checked too.
  const struct {
    const char* what;
    int version;
    void (*before)(KaloVolumeGrid*);
    std::vector<int> resets;
    int steps;
  } cases[] = {
      {"version 23, both old tables empty: all, then the fuel channel", 23, emptyOldCurves, {-1, 3}, 6},
      {"version 23, only the fuel table empty", 23, oldCurvesTOnly, {3}, 6},
      {"version 23, both old tables filled", 23, allOldCurves, {}, 6},
      {"version 24 with an empty new table", 24, emptyNewCurves, {-1}, 5},
      {"version 28, curves there", 28, nullptr, {}, 1},
      {"no version chunk: version 0", -1, allOldCurves, {}, 29},
  };
  for (const auto& c : cases) {
    // A negative version means no chunk at all, so the load gets an empty buffer and has to
    // succeed with it.
    const std::vector<unsigned char> bytes = c.version < 0 ? std::vector<unsigned char>() : versionChunk(c.version);
    KaloVolumeGrid* g = loadedFrom(bytes, c.before);
    EXPECT_EQ(g->loadedVersion, c.version < 0 ? 0 : c.version) << c.what;
    EXPECT_EQ(g->component->fireResets, c.resets) << c.what;
    EXPECT_EQ(g->component->migrationSteps, c.steps) << c.what;
    EXPECT_EQ(g->GetParamBlock(2)->GetInt(kVersion), 29) << c.what;
    g->DeleteMe();
  }
  clearAtmospherics();
}

TEST(VolumeGridObject, ADamagedVersionChunkReadsAsNone) {
  MemorySave out;
  out.BeginChunk(1);
  // Two bytes where the version needs a whole int. The value must not come through as 2: the short
  // chunk counts as version 0, and the scene still ends at 29.
  const short two = 2;
  ULONG n = 0;
  out.Write(&two, sizeof(two), &n);
  out.EndChunk();
  KaloVolumeGrid* g = loadedFrom(out.Bytes(), allOldCurves);
  EXPECT_EQ(g->loadedVersion, 0);
  EXPECT_EQ(g->GetParamBlock(2)->GetInt(kVersion), 29);
  g->DeleteMe();
  clearAtmospherics();
}

TEST(VolumeGridObject, LoadedGridsAreBoundToTheirNodesAfterLoading) {
  KaloVolumeGrid* g = loadedFrom({}, nullptr);
  auto* node = new INode();
  g->DeleteMe();
  g = newGrid(true);
  node->SetObjectRef(g);
  // Both nodes hang under the scene root before postLoad runs, because binding has to find the
  // grid's node in the scene.
  GetCOREInterface()->GetRootNode()->AttachChild(node, FALSE);
  auto* group = new INode();
  KaloVolumeGrid* groupGrid = newGrid(true);
  group->SetObjectRef(groupGrid);
  // This user property is what marks a node as a particle group. Its grid is of the same class as
  // the other one, so the property alone keeps it from being bound.
  group->SetUserPropString(MSTR(u"trxgroupname"), MSTR(u"Liquid"));
  GetCOREInterface()->GetRootNode()->AttachChild(group, FALSE);
  g->postLoad();
  EXPECT_EQ(g->boundNode, node);
  EXPECT_EQ(g->component->node, node);
  EXPECT_EQ(groupGrid->boundNode, nullptr) << "particle-group nodes are never bound";
  EXPECT_EQ(gridObjectOfNode(group, false), nullptr);
  // With true as second argument particle-group nodes count as well; with false the same node
  // gives null.
  EXPECT_EQ(gridObjectOfNode(group, true), groupGrid);
  node->Delete(0, 0);
  group->Delete(0, 0);
  clearAtmospherics();
}

TEST(VolumeGridObject, AMergedHandleMovesTheGroupsStoredIds) {
  KaloVolumeGrid* g = newGrid(true);
  auto* node = new INode();
  node->SetObjectRef(g);
  GetCOREInterface()->GetRootNode()->AttachChild(node, FALSE);
  // Two particle-group nodes of this grid and one of another system.
  auto group = [&](int storedId) {
    auto* n = new INode();
    n->SetObjectRef(g);
    n->SetUserPropString(MSTR(u"trxgroupname"), MSTR(u"Mist"));
    n->SetUserPropInt(MSTR(u"trx_system_id"), storedId);
    GetCOREInterface()->GetRootNode()->AttachChild(n, FALSE);
    return n;
  };
  const ULONG h = node->GetHandle();
  INode* mine = group(int(h));
  // The table below has an entry for this id too. It must stay all the same, since it isn't the
  // handle of the node that holds this grid; a plain look-up of each stored id would change it to
  // h + 7000.
  INode* other = group(int(h + 1000));
  // Pairs of old and new handle. The node itself keeps handle h throughout the test, so the grid
  // can match stored ids against it.
  const std::vector<std::pair<ULONG, ULONG>> table = {{h, h + 5000}, {h + 1000, h + 7000}};
  setNodeHandleRemap(&table);
  PartID part = 0;
  // The handle message is answered with REF_STOP, an ordinary change further down with
  // REF_SUCCEED.
  EXPECT_EQ(g->NotifyRefChanged(FOREVER, nullptr, part, kNodeHandleChangedMessage, TRUE), REF_STOP);
  // Cleared once the message is handled, because the table is a local of this test and must not be
  // reached after it ends.
  setNodeHandleRemap(nullptr);
  int id = 0;
  ASSERT_TRUE(mine->GetUserPropInt(MSTR(u"trx_system_id"), id));
  EXPECT_EQ(ULONG(id), h + 5000);
  ASSERT_TRUE(other->GetUserPropInt(MSTR(u"trx_system_id"), id));
  EXPECT_EQ(ULONG(id), h + 1000) << "another system's id stays";
  EXPECT_EQ(g->NotifyRefChanged(FOREVER, nullptr, part, REFMSG_CHANGE, TRUE), REF_SUCCEED);
  for (INode* n : {mine, other, node}) n->Delete(0, 0);
}

TEST(VolumeGridObject, NodeUserPropertiesSetTheRenderProperties) {
  // The default 0x1b has bits 0, 1, 3 and 4 set. The GI pair clears bits 0 and 1 (0x18) and the
  // caustics pair bits 3 and 4 (0x03). Invisibility sets bits instead: 0x40 for reflections gives
  // 0x5b, 0x80 for refractions gives 0x9b.
  const struct {
    const char* what;
    std::vector<std::pair<const MCHAR*, int>> bools;
    unsigned char flags;
  } cases[] = {
      {"nothing set", {}, 0x1b},
      {"visible to reflections leaves bit 6 clear", {{u"Kalo_GI_VisibleToReflections", 1}}, 0x1b},
      {"invisible to reflections", {{u"Kalo_GI_VisibleToReflections", 0}}, 0x5b},
      {"invisible to refractions", {{u"Kalo_GI_VisibleToRefractions", 0}}, 0x9b},
      {"no GI generated or received", {{u"Kalo_GI_Generate", 0}, {u"Kalo_GI_Receive", 0}}, 0x18},
      {"no caustics", {{u"Kalo_Caustics_Generate", 0}, {u"Kalo_Caustics_Receive", 0}}, 0x03},
  };
  for (const auto& c : cases) {
    INode node;
    for (const auto& b : c.bools) node.SetUserPropBool(MSTR(b.first), b.second);
    RenderProperties props;
    fillRenderProperties(props, &node);
    EXPECT_EQ(int(props.flags), int(c.flags)) << c.what;
    EXPECT_EQ(props.giMultiplier, 1.0f) << c.what;
  }
  INode node;
  node.SetUserPropFloat(MSTR(u"Kalo_GI_Multipier"), 2.5f);
  node.SetUserPropFloat(MSTR(u"Kalo_GI_GenerateMultipier"), 0.5f);
  node.SetUserPropFloat(MSTR(u"Kalo_Caustics_Multipier"), 3.0f);
  RenderProperties props;
  // A value that is neither a default nor the property's 3, so it shows whether the multiplier was
  // written: 3 with the property, still 7 without it.
  props.causticsMultiplier = 7.0f;
  fillRenderProperties(props, &node);
  EXPECT_EQ(props.giMultiplier, 2.5f);
  EXPECT_EQ(props.giGenerateMultiplier, 0.5f);
  EXPECT_EQ(props.causticsMultiplier, 3.0f);
  INode plain;
  props.causticsMultiplier = 7.0f;
  fillRenderProperties(props, &plain);
  EXPECT_EQ(props.causticsMultiplier, 7.0f) << "absent, the multiplier stays";
}

TEST(VolumeGridObject, OneClickCreatesTheGrid) {
  KaloVolumeGrid* g = newGrid(false);
  CreateMouseCallBack* cb = g->GetCreateMouseCallBack();
  Matrix3 mat;
  // Moving the mouse before the click keeps the creation going, and the first point ends it, so no
  // drag is needed to size the grid.
  EXPECT_EQ(cb->proc(nullptr, MOUSE_MOVE, 0, 0, IPoint2(0, 0), mat), CREATE_CONTINUE);
  EXPECT_EQ(cb->proc(nullptr, MOUSE_POINT, 0, 0, IPoint2(0, 0), mat), CREATE_STOP);
  EXPECT_EQ(cb->proc(nullptr, MOUSE_ABORT, 0, 0, IPoint2(0, 0), mat), CREATE_ABORT);
  g->DeleteMe();
  clearAtmospherics();
}

TEST(VolumeGridObject, BuildMeshMakesTheEmptyContainerAndNotifiesOnChange) {
  KaloVolumeGrid* g = newGrid(true);
  // Only x and z are set; y keeps its default, which is where the 100 below comes from.
  g->GetParamBlock(0)->SetValue(kEmptySizeX, 0, 3);
  g->GetParamBlock(0)->SetValue(kEmptySizeZ, 0, 7);
  g->BuildMesh(0);
  EXPECT_EQ(g->component->gridRes[0], 3);
  EXPECT_EQ(g->component->gridRes[1], 100);
  EXPECT_EQ(g->component->gridRes[2], 7);
  EXPECT_EQ(g->component->gridCellSize, 1.0f);
  // Render begin counts sizes below 2 as 1.
  g->GetParamBlock(0)->SetValue(kEmptySizeY, 0, 0);
  // The size of 0 set above becomes 1 cell here, without another call of BuildMesh.
  EXPECT_EQ(g->RenderBegin(0, 0), 1);
  EXPECT_EQ(g->component->gridRes[1], 1);
  EXPECT_EQ(g->RenderEnd(0), 1);
  g->DeleteMe();
}

TEST(VolumeGridObject, TheRenderModeSetsItsToggles) {
  // One grid goes through the modes in order, so each mode must also switch off what the one
  // before it switched on: heat haze from mode 2 has to be gone in mode 3, the ocean from mode 5
  // in mode 6.
  const struct {
    int mode;
    int mesher, ocean, heathaze, rendsolid, geommode;
  } cases[] = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 1}, {2, 0, 0, 1, 0, 1}, {3, 0, 0, 0, 1, 1},
               {4, 1, 0, 0, 0, 0}, {5, 1, 1, 0, 0, 0}, {6, 1, 0, 0, 0, 0}};
  KaloVolumeGrid* g = newGrid(true);
  IParamBlock2* pb = g->GetParamBlock(0);
  for (const auto& c : cases) {
    pb->SetValue(kRendMode, 0, c.mode);
    g->component->applyRenderMode();
    EXPECT_EQ(pb->GetInt(kMesher), c.mesher) << c.mode;
    EXPECT_EQ(pb->GetInt(kOcean), c.ocean) << c.mode;
    EXPECT_EQ(pb->GetInt(kHeatHaze), c.heathaze) << c.mode;
    EXPECT_EQ(pb->GetInt(kRendSolid), c.rendsolid) << c.mode;
    EXPECT_EQ(pb->GetInt(kGeomMode), c.geommode) << c.mode;
  }
  g->DeleteMe();
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

TEST(VolumeGridObject, RollupsAreSkippedForParticleGroupsAndTheCreateMode) {
  // The slots the render side reads ([1] Preview, [3] Rendering).
  EXPECT_EQ(RendComponentMax::kMapPreview, 1);
  EXPECT_EQ(RendComponentMax::kMapRendering, 3);
  KaloVolumeGrid* g = newGrid(true);
  auto* group = new INode();
  group->SetObjectRef(g);
  group->SetUserPropString(MSTR(u"trxgroupname"), MSTR(u"Foam"));
  GetCOREInterface()->GetRootNode()->AttachChild(group, FALSE);
  // The selection matters: the same grid is opened again below with nothing selected, and then its
  // panel flag is set.
  GetCOREInterface()->SelectNode(group);
  g->BeginEditParams(nullptr, 0, nullptr);
  EXPECT_EQ(g->panelFlags & 1u, 0u) << "a particle-group node shows no grid rollups";
  GetCOREInterface()->ClearNodeSelection();
  // The 1 is the host's flag for the create panel. Bit 0 of panelFlags is set, but no parameter
  // maps are made, so every entry of maps stays null.
  g->BeginEditParams(nullptr, 1, nullptr);
  EXPECT_EQ(g->panelFlags & 1u, 1u);
  for (IParamMap2* m : g->component->maps) EXPECT_EQ(m, nullptr);
  g->EndEditParams(nullptr, 0, nullptr);
  EXPECT_EQ(g->panelFlags & 1u, 0u);
  group->Delete(0, 0);
}

// Units: only selected grids are refreshed.
TEST(VolumeGridObject, ChangingTheUnitsRefreshesOnlySelectedGrids) {
  KaloVolumeGrid* a = newGrid(true);
  KaloVolumeGrid* b = newGrid(true);
  auto* na = new INode();
  auto* nb = new INode();
  na->SetObjectRef(a);
  nb->SetObjectRef(b);
  GetCOREInterface()->GetRootNode()->AttachChild(na, FALSE);
  GetCOREInterface()->GetRootNode()->AttachChild(nb, FALSE);
  GetCOREInterface()->SelectNode(na);
  // Both grids are in the scene and only the first node is selected, so the counters tell a
  // refresh by selection from one of the whole scene.
  onUnitsChanged(nullptr, nullptr);
  EXPECT_EQ(a->unitRefreshes, 1);
  EXPECT_EQ(b->unitRefreshes, 0);
  GetCOREInterface()->ClearNodeSelection();
  na->Delete(0, 0);
  nb->Delete(0, 0);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin

namespace KaloVolumeGridPlugin {
namespace {

TEST(VolumeGridRenderContext, TheRendererOfTheBuildsOwnYearAndItsDefaults) {
  EXPECT_EQ(renderContextModuleName(), "libkrender" + std::to_string(KALO_TEST_HOST_YEAR) + ".so");
  // The name is that of the renderer's plug-in this process holds.
  void* loaded = dlopen(renderContextModuleName().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(dlsym(loaded, "krenderGetRenderGlobalContext2"), nullptr);
  dlclose(loaded);
  RenderContextRecord r;
  // Spoils the record first, so that the checks below prove the defaults are written again and not
  // just left from construction.
  r.name = "changed";
  r.entries.push_back(nullptr);
  // Outside a render the renderer has no context: the defaults stay.
  EXPECT_EQ(initRenderContext(r, 160), 0);
  EXPECT_EQ(r.name, "TorvinFD");
  EXPECT_TRUE(r.entries.empty());
  // The time passed in is 160, but without a context the validity is not narrowed to it and starts
  // where FOREVER does.
  EXPECT_EQ(r.validity.Start(), FOREVER.Start());
  EXPECT_EQ(r.quads[5][1], 1.0f);
  EXPECT_EQ(r.halves[2], 0.5f);
  EXPECT_EQ(r.flags[3], 1);
  EXPECT_TRUE(r.box.IsEmpty());
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
