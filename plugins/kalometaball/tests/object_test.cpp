// The metaball object on the host side: its block (names, defaults, maps
// and control ids as saved scenes and scripts know them), the enable rules
// of its rollouts, its interfaces, validity, cloning and one-click creation.
#include <gtest/gtest.h>

#include "krender/pb2template.h"
#include "max/core/classdesc.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/particleflow.h"
#include "max/ui/custcont.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/hostdriver.h"
#include "max/ui/viewexp.h"
#include "metaballobject.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace KaloMetaballPlugin {
namespace {

// Owns one metaball for a test, without a node. It is released through DeleteMe, the host's way to
// delete its objects. A test that gives the object to a node has to replace obj before this
// destructor runs, as the viewport test does.
struct Made {
  KaloMetaball* obj = static_cast<KaloMetaball*>(metaballClassDesc()->Create(FALSE));
  ~Made() { obj->DeleteMe(); }
};

TEST(MetaballBlock, NamesDefaultsAndControlsAreThoseScenesKnow) {
  Made m;
  IParamBlock2* b = m.obj->pblock;
  ASSERT_NE(b, nullptr);
  ParamBlockDesc2* d = b->GetDesc();
  // As many as the rows below, so a new parameter fails here until it has a row of its own.
  EXPECT_EQ(d->Count(), 32);
  EXPECT_EQ(d->int_name, MSTR(u"kalometaball_parameters"));
  // What saved scenes and scripts rely on. The names are matched to the letter,
  // texture_muiltiplier included, since scripts reach a parameter by its name. The default is a
  // double for every type and is converted for the comparison; for lists and references it isn't
  // used.
  struct Case {
    ParamID id;
    const char16_t* name;
    double def;
    MapID map;
    // The control ids in the order in which the control takes them. Numeric fields use two, as 102
    // and 103, while switches use one. A 0 in a list's row holds the place of a button that the
    // parameter isn't tied to.
    std::vector<int> controls;
  } cases[] = {
      {kEnable, u"enable", 1, kMapBasic, {100}},
      {kUseParticleSize, u"use_particle_size", 0, kMapBasic, {101}},
      {kParticleRadius, u"particle_radius", 20.0, kMapBasic, {102, 103}},
      {kThreshold, u"threshold", 0.5, kMapBasic, {104, 105}},
      {kStepLength, u"step_length", 1.0, kMapBasic, {106, 107}},
      {kDistanceFunction, u"distance_function", 0, kMapBasic, {108}},
      {kSmoothingFieldBumps, u"smoothing_field_bumps", 0, kMapBasic, {109}},
      {kSmoothRadius, u"smooth_radius", 0.5, kMapBasic, {110, 111}},
      {kSmoothExpansion, u"smooth_expansion", 0.25, kMapBasic, {112, 113}},
      {kColorSource, u"color_source", 0, kMapBasic, {114}},
      {kObjectXyz, u"object_xyz", 0, kMapBasic, {115}},
      {kUseTexture, u"use_texture", 0, kMapTexture, {116}},
      {kFieldTexture, u"field_texture", 0, kMapTexture, {117}},
      {kTextureMultiplier, u"texture_muiltiplier", 1.0, kMapTexture, {118, 119}},
      {kOperation, u"operation", 0, kMapTexture, {120}},
      {kClampField, u"clamp_field", 0, kMapTexture, {121}},
      {kClampLevel, u"clamp_level", 1.0, kMapTexture, {122, 123}},
      {kUseCache, u"use", 0, kMapCache, {124}},
      {kFastBuild, u"fast_build", 0, kMapCache, {125}},
      {kCacheSize, u"size", 3, kMapCache, {126, 127}},
      {kBlockSize, u"block_size", 4, kMapCache, {128, 129}},
      {kUsePreview, u"use", 0, kMapPreview, {130}},
      {kShaded, u"shaded", 0, kMapPreview, {131}},
      {kResolution, u"resolution", 27, kMapPreview, {132, 133}},
      {kMaxParticles, u"max_particles", 100000, kMapPreview, {134, 135}},
      {kMaxFaces, u"max_faces", 1000000, kMapPreview, {136, 137}},
      {kPosUseAllEvents, u"pos_use_all_pf_events", 1, kMapEvents, {1499}},
      {kNegUseAllEvents, u"neg_use_all_pf_events", 1, kMapEvents, {1503}},
      {kPositiveParticles, u"positive_particles", 0, kMapParticles, {1004, 1002, 0, 1005}},
      {kNegativeParticles, u"negative_particles", 0, kMapParticles, {1008, 1006, 0, 1009}},
      {kPosEventList, u"pos_pf_event_list", 0, kMapEvents, {1500, 0, 0, 1501}},
      {kNegEventList, u"neg_pf_event_list", 0, kMapEvents, {1504, 0, 0, 1506}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parameter " << c.id);
    const ParamDef* def = d->FindParamDef(c.id);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->int_name, MSTR(c.name));
    // base_type drops the flag that marks a list, so lists are recognised by is_tab, after the
    // plain numbers. A list has to start empty, and a single reference has to start as null.
    const int type = base_type(def->type);
    if (type == TYPE_FLOAT || type == TYPE_WORLD)
      EXPECT_EQ(b->GetFloat(c.id, 0), float(c.def));
    else if (type == TYPE_INT || type == TYPE_BOOL)
      EXPECT_EQ(b->GetInt(c.id, 0), int(c.def));
    else if (is_tab(def->type))
      EXPECT_EQ(b->Count(c.id), 0);
    else
      EXPECT_EQ(b->GetReferenceTarget(c.id, 0), nullptr);
    // A parameter's controls are described per rollout, so the lookup needs the map the parameter
    // is expected in.
    const ParamUIDef* ui = def->UIFor(c.map);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->ctrl_ids, c.controls);
  }
  // The generated rollouts took the module's first 38 ids.
  EXPECT_EQ(firstGeneratedControlId(), 100);
  EXPECT_EQ(objectXyzButtonId(), 115);
  // Asking for no ids takes none and returns the next free one: 100 + 38 = 138.
  EXPECT_EQ(takeControlIds(0), 138);
  // Animatable are the floats, and the ranges the block gives.
  for (ParamID id :
       {kParticleRadius, kThreshold, kStepLength, kSmoothRadius, kSmoothExpansion, kTextureMultiplier, kClampLevel})
    EXPECT_TRUE(d->FindParamDef(id)->flags & P_ANIMATABLE) << id;
  EXPECT_FALSE(d->FindParamDef(kResolution)->flags & P_ANIMATABLE);
  struct Range {
    ParamID id;
    double lo, hi;
  } ranges[] = {{kSmoothRadius, 0, 10},     {kSmoothExpansion, 0, 1},    {kTextureMultiplier, -1000, 1000},
                {kCacheSize, 1, 5},         {kBlockSize, 1, 8},          {kResolution, 3, 256},
                {kMaxParticles, 2, 200000}, {kMaxFaces, 10000, 8000000}, {kStepLength, 0.0001, 1e6}};
  for (const Range& r : ranges) {
    const ParamDef* def = d->FindParamDef(r.id);
    ASSERT_TRUE(def->has_range) << r.id;
    // The limits are kept as a float or an int depending on the parameter's type, so the right one
    // has to be read. Comparing the integers as floats loses nothing: the largest, 8000000, is
    // below 2^24, up to which a float holds whole numbers exactly.
    const bool f = base_type(def->type) == TYPE_FLOAT;
    EXPECT_EQ(f ? def->range_low.f : float(def->range_low.i), float(r.lo)) << r.id;
    EXPECT_EQ(f ? def->range_high.f : float(def->range_high.i), float(r.hi)) << r.id;
  }
  // The radius has no limits, unlike the parameters in the table above.
  EXPECT_FALSE(d->FindParamDef(kParticleRadius)->has_range);
  EXPECT_EQ(d->FindParamDef(kDistanceFunction)->UIFor(kMapBasic)->items.size(), 8u);
  // Both "use" parameters are found by id, whatever the name lookup gives.
  EXPECT_NE(d->NameToIndex(u"use"), -1);
  EXPECT_EQ(d->NameToIndex(u"texture_muiltiplier"), d->IDtoIndex(kTextureMultiplier));
}

TEST(MetaballObject, IdentityInterfacesAndReferences) {
  Made m;
  ClassDesc2* cd = metaballClassDesc();
  EXPECT_EQ(cd->ClassID(), Class_ID(0x3a9018c0, 0x06f25e48));
  EXPECT_EQ(cd->SuperClassID(), GEOMOBJECT_CLASS_ID);
  EXPECT_EQ(MSTR(cd->ClassName()), MSTR(u"KaloMetaball"));
  EXPECT_EQ(MSTR(cd->Category()), MSTR(u"Kalo"));
  EXPECT_TRUE(cd->IsPublic());
  // The renderer's part is handed out as a plain pointer, so it has to be converted to
  // KRenderObject before it is returned: whoever receives it can only cast it back to that type.
  void* part = m.obj->GetInterface(ULONG(0x20122002));
  EXPECT_EQ(part, static_cast<KUtils::KRenderObject*>(m.obj));
  // With two bases the second one starts at another address. Returning the object's own address
  // here would make the renderer call through the wrong base.
  EXPECT_NE(part, static_cast<void*>(m.obj)) << "the render part is the second base, not the object";
  // Only the exact id is answered; a neighbouring one gets null.
  EXPECT_EQ(m.obj->GetInterface(ULONG(0x20122003)), nullptr);
  EXPECT_EQ(m.obj->NumRefs(), 1);
  EXPECT_EQ(m.obj->GetReference(0), m.obj->pblock);
  EXPECT_EQ(m.obj->GetReference(1), nullptr);
  EXPECT_EQ(m.obj->SubAnimName(0), MSTR(u"kalometaball_parameters"));
  EXPECT_EQ(m.obj->GetParamBlockByID(0), m.obj->pblock);
  EXPECT_EQ(m.obj->GetParamBlockByID(1), nullptr);
  // The metaball evaluates to itself, so callers get this very object and not a converted one.
  EXPECT_EQ(m.obj->Eval(0).obj, m.obj);
  MSTR name;
  m.obj->GetClassName(name);
  EXPECT_EQ(name, MSTR(u"KaloMetaball"));
  EXPECT_EQ(MSTR(m.obj->GetObjectName()), MSTR(u"Object"));
}

// A step of 0 or less (accepted once, and marched at the floor hundreds of
// times slower) is kept at the least the march takes, from any setter.
TEST(MetaballObject, TheStepLengthIsKeptAboveItsFloor) {
  Made m;
  const struct { float set, kept; } cases[] = {{0.0f, 0.0001f}, {-5.0f, 0.0001f}, {0.5f, 0.5f}, {1e9f, 1e6f}};
  for (const auto& c : cases) {
    // Set directly on the block with no rollout open, so the limits must hold in the block itself:
    // 0 and -5 become 0.0001, 1e9 becomes 1e6, and 0.5 is left alone.
    m.obj->pblock->SetValue(kStepLength, 0, c.set);
    EXPECT_EQ(m.obj->pblock->GetFloat(kStepLength, 0), c.kept) << c.set;
  }
}

TEST(MetaballObject, EveryChangeCountsAndCloneCopiesTheBlock) {
  Made m;
  // Only the difference is checked, as making the object may already have raised the counter.
  const int before = m.obj->changeCounter;
  m.obj->pblock->SetValue(kThreshold, 0, 0.75f);
  m.obj->pblock->SetValue(kResolution, 0, 64);
  // One step for each SetValue: two changes, so 2 more, whether the parameter is a float or an
  // int.
  EXPECT_EQ(m.obj->changeCounter, before + 2);
  struct Remap : RemapDir {
    RefTargetHandle FindMapping(RefTargetHandle) override { return nullptr; }
    void AddEntry(RefTargetHandle, RefTargetHandle) override {}
    // The least a clone needs: each target is cloned anew and null stays null. No mapping is
    // remembered, so a target that is referred to twice would be cloned twice.
    RefTargetHandle CloneRef(RefTargetHandle t) override { return t ? t->Clone(*this) : nullptr; }
  } remap;
  auto* copy = static_cast<KaloMetaball*>(m.obj->Clone(remap));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->pblock, nullptr);
  // The copy needs a block of its own; with a shared one, a change to either object would change
  // both.
  EXPECT_NE(copy->pblock, m.obj->pblock);
  EXPECT_EQ(copy->pblock->GetFloat(kThreshold, 0), 0.75f);
  EXPECT_EQ(copy->pblock->GetInt(kResolution, 0), 64);
  copy->DeleteMe();
}

// A generated rollout of a map, open in the command panel.
struct OpenMap {
  IParamMap2* map = nullptr;
  // The dialog template is needed only while the rollout is made, and is released right after it.
  // The destructor closes the rollout, so it can't stay in the panel after a test.
  OpenMap(IParamBlock2* b, MapID id) {
    DLGTEMPLATE* t = KUtils::Pb2TemplateGenerator::GenerateTemplate(id, b, u"map", 108);
    map = CreateCPParamMap2(id, b, GetCOREInterface(), nullptr, t, u"map", 0);
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
  }
  ~OpenMap() { DestroyCPParamMap2(map); }
  bool enabled(int control) { return IsWindowEnabled(GetDlgItem(map->GetHWnd(), control)) != 0; }
};

TEST(MetaballRollouts, EnableRulesFollowTheirSwitches) {
  Made m;
  IParamBlock2* b = m.obj->pblock;
  // All four stay open through all the rows, so a rule has to act on an open rollout at the moment
  // the block changes.
  OpenMap basic(b, kMapBasic), texture(b, kMapTexture), cache(b, kMapCache), preview(b, kMapPreview);
  ASSERT_TRUE(basic.map && texture.map && cache.map && preview.map);
  struct Case {
    const char* what;
    // The values set before the check. The block isn't reset between rows, so each row starts from
    // what the earlier ones left: the clamp level is off in its first row because only the texture
    // is on, and the last texture row has to switch the texture off itself.
    std::vector<std::pair<ParamID, int>> set;
    OpenMap* map;
    int control;
    bool enabled;
  } cases[] = {
      {"radius editable by default", {}, &basic, 102, true},
      {"particle size greys the radius", {{kUseParticleSize, 1}}, &basic, 102, false},
      {"radius back", {{kUseParticleSize, 0}}, &basic, 102, true},
      {"smoothing off", {}, &basic, 110, false},
      {"smoothing on", {{kSmoothingFieldBumps, 1}}, &basic, 112, true},
      {"texture off", {}, &texture, 118, false},
      {"texture on", {{kUseTexture, 1}}, &texture, 118, true},
      {"clamp level needs the clamp too", {{kUseTexture, 1}}, &texture, 122, false},
      {"clamp level with both", {{kUseTexture, 1}, {kClampField, 1}}, &texture, 122, true},
      {"clamp level without texture", {{kUseTexture, 0}, {kClampField, 1}}, &texture, 122, false},
      {"cache off", {}, &cache, 126, false},
      {"cache on", {{kUseCache, 1}}, &cache, 128, true},
      {"preview off", {}, &preview, 132, false},
      {"preview on", {{kUsePreview, 1}}, &preview, 136, true},
      {"the preview switch leaves the cache", {{kUsePreview, 1}, {kUseCache, 0}}, &cache, 125, false},
  };
  for (const Case& c : cases) {
    // The pairs are applied in order, and the control is looked at only after the last of them.
    for (auto [id, v] : c.set) b->SetValue(id, 0, v);
    EXPECT_EQ(c.map->enabled(c.control), c.enabled) << c.what;
  }
}

TEST(MetaballRollouts, SixRolloutsOpenInOrderAndClose) {
  Made m;
  Interface* ip = GetCOREInterface();
  // Rollouts that are already in the panel stay in front, so the object's own are found from this
  // position on.
  const size_t before = hostdriver::CommandPanelRollups().size();
  m.obj->BeginEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  for (int i = 0; i < kNumMaps; i++) EXPECT_NE(m.obj->maps[i], nullptr) << i;
  const std::vector<HWND> open = hostdriver::CommandPanelRollups();
  ASSERT_EQ(open.size(), before + 6);
  // Basic, Particles, Particle Flow events, Texture, Cache, Preview.
  const MapId order[] = {kMapBasic, kMapParticles, kMapEvents, kMapTexture, kMapCache, kMapPreview};
  // The maps array is indexed by map id, which is not the order in the panel, so the windows are
  // compared through the order table.
  for (size_t i = 0; i < 6; i++) EXPECT_EQ(open[before + i], m.obj->maps[order[i]]->GetHWnd()) << i;
  HWND events = m.obj->maps[kMapEvents]->GetHWnd();
  // The event and particle rollouts have ids from 1000 up, outside the generated range of 100 to
  // 137.
  EXPECT_NE(GetDlgItem(events, 1500), nullptr);
  EXPECT_NE(GetDlgItem(m.obj->maps[kMapParticles]->GetHWnd(), 1004), nullptr);
  // "All Particle Flow Events" is ticked: the Add button is off.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(events, 1502)));
  // The particle radius greyed by the rule as the rollout opened.
  m.obj->pblock->SetValue(kUseParticleSize, 0, 1);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m.obj->maps[kMapBasic]->GetHWnd(), 102)));
  m.obj->EndEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  // The pointers are cleared as the rollouts close, so nothing can reach a destroyed map
  // afterwards.
  for (int i = 0; i < kNumMaps; i++) EXPECT_EQ(m.obj->maps[i], nullptr) << i;
  EXPECT_EQ(hostdriver::CommandPanelRollups().size(), before);
  // Opened again with the switch already on: greyed at once.
  m.obj->BeginEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  // The switch was set in the earlier session and no change is sent now, so the radius can be grey
  // only if opening reads the block.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m.obj->maps[kMapBasic]->GetHWnd(), 102)));
  m.obj->EndEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
}

TEST(MetaballRollouts, TheObjectButtonsMenuClearsIt) {
  Made m;
  Interface* ip = GetCOREInterface();
  m.obj->BeginEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  IParamMap2* basic = m.obj->maps[kMapBasic];
  HWND button = GetDlgItem(basic->GetHWnd(), 115);
  ASSERT_NE(button, nullptr);
  auto rightClick = [&] {
    // Hands the click straight to the dialog procedure of the rollout, with the button's window as
    // the one that was clicked.
    basic->GetUserDlgProc()->DlgProc(0, basic, basic->GetHWnd(), 0x007B, reinterpret_cast<WPARAM>(button), 0);
  };
  // The log of menus is shared with other tests, so it is emptied before the first click and again
  // at the end.
  win32::ClearMenuLog();
  rightClick();
  EXPECT_TRUE(win32::MenuLog().empty()) << "no node: no menu";
  INode* n = ip->CreateObjectNode(nullptr);
  m.obj->pblock->SetValue(kObjectXyz, 0, n);
  // The choice has to be queued before the click, as the menu is answered while the click is still
  // being handled.
  win32::QueueMenuCommand(0);  // dismissed
  rightClick();
  ASSERT_EQ(win32::MenuLog().size(), 1u);
  ASSERT_EQ(win32::MenuLog()[0].items.size(), 1u);
  EXPECT_EQ(win32::MenuLog()[0].items[0].text, u"Clear");
  // Closing the menu without a choice must keep the node.
  EXPECT_EQ(m.obj->pblock->GetINode(kObjectXyz, 0), n);
  // Chooses the menu's one item, Clear, which sets the parameter back to null.
  win32::QueueMenuCommand(1);
  rightClick();
  EXPECT_EQ(m.obj->pblock->GetINode(kObjectXyz, 0), nullptr);
  ICustButton* b = GetICustButton(button);
  ASSERT_NE(b, nullptr);
  // The button follows the block: with no node set it shows None again. The pointer from
  // GetICustButton has to be given back by ReleaseICustButton.
  EXPECT_EQ(b->GetText(), MSTR(u"None"));
  ReleaseICustButton(b);
  m.obj->EndEditParams(static_cast<IObjParam*>(ip), 0, nullptr);
  n->Delete(0);
  win32::ClearMenuLog();
}

TEST(MetaballObject, ValidityNarrowsByPositiveSourcesOnly) {
  Made m;
  ClassDesc* sd = ClassDirectory::GetInstance().FindClass(HELPER_CLASS_ID, PF_SOURCE_CLASS_ID);
  ASSERT_NE(sd, nullptr);
  INode* node = GetCOREInterface()->CreateObjectNode(static_cast<Object*>(static_cast<Animatable*>(sd->Create(FALSE))));
  // Without any source nothing limits the object in time.
  EXPECT_EQ(m.obj->ObjectValidity(0), FOREVER);
  const Interval sourceValid = node->EvalWorldState(0).obj->ObjectValidity(0);
  // The list starts empty, so a slot is added before the node is put at index 0.
  m.obj->pblock->Append(kNegativeParticles, 1);
  m.obj->pblock->SetValue(kNegativeParticles, 0, node, 0);
  EXPECT_EQ(m.obj->ObjectValidity(0), FOREVER) << "negative sources leave it";
  m.obj->pblock->Append(kPositiveParticles, 1);
  m.obj->pblock->SetValue(kPositiveParticles, 0, node, 0);
  // The same node that changed nothing as a negative source now narrows the validity. The
  // intersection of FOREVER with an interval is that interval, so the source's own is expected.
  EXPECT_EQ(m.obj->ObjectValidity(0), FOREVER & sourceValid);
  node->Delete(0);
}

TEST(MetaballCreate, OneClickPlacesAtTheSnappedPointEscapeMakesNothing) {
  Interface* ip = GetCOREInterface();
  // Puts the viewports in a known layout, so that the first one is the view from the top whatever
  // ran before.
  ip->ResetViewports(4);
  ViewExp& top = ip->GetViewExpAt(0);
  const HWND view = top.GetHWnd();
  ip->SetActiveViewport(view);
  theHold.ClearUndoHistory();
  // The mouse works in whole pixels, so the world point is turned into a screen point and the
  // position is later compared with a tolerance of one unit.
  const IPoint2 there = top.MapWorldToScreen(Point3(30, -10, 0));
  hostdriver::Creation made = hostdriver::CreateWithMouse(metaballClassDesc(), view, {{MOUSE_POINT, there}});
  ASSERT_NE(made.node, nullptr);
  // A single answer: the first click already ends the creation, and no second point or drag is
  // asked for.
  EXPECT_EQ(made.answers, (std::vector<int>{CREATE_STOP}));
  const Point3 pos = made.node->GetNodeTM(ip->GetTime()).GetTrans();
  EXPECT_NEAR(pos.x, 30.0f, 1.0f);
  EXPECT_NEAR(pos.y, -10.0f, 1.0f);
  // Counted before the cancelled attempt. The mouse move comes before the abort, so anything that
  // the move created would have to be gone again for the numbers to match.
  const int nodes = ip->GetRootNode()->NumberOfChildren();
  hostdriver::Creation dropped =
      hostdriver::CreateWithMouse(metaballClassDesc(), view, {{MOUSE_MOVE, there}, {MOUSE_ABORT, there}});
  EXPECT_EQ(dropped.node, nullptr);
  EXPECT_EQ(ip->GetRootNode()->NumberOfChildren(), nodes);
  made.node->Delete(0);
  theHold.ClearUndoHistory();
  // Without an object the callback aborts.
  KaloMetaballCreateCallBack none;
  Matrix3 mat;
  // A callback that was never given an object has nothing to place, so it ends the creation even
  // on a valid click.
  EXPECT_EQ(none.proc(&top, MOUSE_POINT, 0, 0, there, mat), CREATE_ABORT);
}

TEST(MetaballViewport, BoxesAndPointHits) {
  Made m;
  Interface* ip = GetCOREInterface();
  ip->ResetViewports(4);
  ViewExp& top = ip->GetViewExpAt(0);
  INode* node = ip->CreateObjectNode(m.obj);
  Matrix3 tm;
  tm.SetTrans(Point3(5, 6, 7));
  node->SetNodeTM(0, tm);
  Box3 local, world;
  m.obj->GetLocalBoundBox(0, node, &top, local);
  m.obj->GetWorldBoundBox(0, node, &top, world);
  // The icon's size depends on the view, so boxes and points are measured in multiples of s and
  // the tolerances grow with it.
  const float s = KaloMetaball::iconScale(0, node, &top);
  ASSERT_GT(s, 0.0f);
  EXPECT_EQ(m.obj->iconMesh().getNumVerts(), 391);
  EXPECT_EQ(m.obj->iconMesh().getNumFaces(), 704);
  // The local box has the icon's scale but not the node's position: the largest x is s and not 5 +
  // s.
  EXPECT_NEAR(local.pmax.x, s, 1e-4f * s);  // the widest ring, radius 1
  EXPECT_NEAR(local.pmin.z, -1.127f * s, 1e-4f * s);
  EXPECT_NEAR(local.pmax.z, 1.15f * s, 1e-4f * s);
  // The world box adds the node's position to the scaled icon: 5 - s at the low x and 7 + 1.15 s
  // at the top.
  EXPECT_NEAR(world.pmin.x, 5.0f - s, 1e-3f * s);
  EXPECT_NEAR(world.pmax.z, 7.0f + 1.15f * s, 1e-3f * s);
  // Seen from the top: the widest ring (radius 1) is hit, a point half as
  // far again outside it is not.
  IPoint2 onRing = top.MapWorldToScreen(Point3(5.0f, 6.0f + s, 7.0f));
  // Not the icon's centre but a point outside it, 1.6 s from the middle where the widest ring is
  // at s.
  IPoint2 centre = top.MapWorldToScreen(Point3(5.0f, 6.0f + 1.6f * s, 7.0f));
  EXPECT_EQ(m.obj->HitTest(0, node, 1, 0, 0, &onRing, &top), 1);
  // Makes sure that the two points are more than 8 pixels apart, so the miss below can't turn into
  // a hit because the icon is drawn very small.
  ASSERT_GT(std::abs(onRing.y - centre.y), 8);
  EXPECT_EQ(m.obj->HitTest(0, node, 1, 0, 0, &centre, &top), 0);
  // A window selection without crossing always takes it.
  IPoint2 window[2] = {centre, IPoint2(centre.x + 2, centre.y + 2)};  // a rectangle's two corners
  // The window is only 2 pixels wide and starts at the point that was just missed, so the hit
  // doesn't come from the icon's lines.
  EXPECT_EQ(m.obj->HitTest(0, node, 2, 0, 0, window, &top), 1);
  // Drawn: one segment per face (its visible edge) in the wire colour, the
  // selection colour once selected.
  GraphicsWindow* gw = top.getGW();
  // A Windows colour value keeps red in its lowest byte, so 0x0000FF is red and is drawn as (1, 0,
  // 0).
  node->SetWireColor(0x0000FF);
  // The recorded calls add up, so they are cleared before each drawing; the 704 segments are then
  // those of one Display.
  gw->clearCalls();
  m.obj->Display(0, node, &top, 0);
  ASSERT_EQ(gw->calls().size(), 704u);
  EXPECT_EQ(gw->calls()[0].color, Point3(1.0f, 0.0f, 0.0f));
  ip->SelectNode(node);
  gw->clearCalls();
  m.obj->Display(0, node, &top, 0);
  ASSERT_EQ(gw->calls().size(), 704u);
  EXPECT_EQ(gw->calls()[0].color, GetUIColor(COLOR_SELECTION));
  ip->ClearNodeSelection();
  node->Delete(0);
  // Deleting the node took the metaball with it. A fresh object is put in its place, so that the
  // destructor of Made has one to delete and doesn't delete the old one twice.
  m.obj = static_cast<KaloMetaball*>(metaballClassDesc()->Create(FALSE));
}

}  // namespace
}  // namespace KaloMetaballPlugin
