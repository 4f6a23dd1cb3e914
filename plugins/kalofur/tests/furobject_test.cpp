// The fur object in the host: its three blocks and their defaults, block
// lookup, cloning, the enable rules of the parameters rollout, the render
// object it answers, and the face areas it measures at the reference frame.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "furcreate.h"
#include "furdialogs.h"
#include "furfixture.h"
#include "furpreview.h"
#include "furshadecontext.h"
#include "kalo/ids.h"
#include "materials_testing.h"
#include "max/scene/light.h"
#include "max/ui/hostdriver.h"
#include "win32/driver.h"
#include "win32/ui.h"

using namespace furtest;

namespace {

// A parameter map that records the enable state each parameter was given.
struct RecordingMap : IParamMap2 {
  // Parameters that never got an Enable call have no entry. Reading with operator[] adds an entry
  // of FALSE, so only count() or empty() tells "never set" from "disabled".
  std::map<ParamID, BOOL> enabled;
  IParamBlock2* block = nullptr;
  HWND GetHWnd() override { return nullptr; }
  MapID GetMapID() override { return 0; }
  // A map without a block answers no descriptor, since the enable rules test below leaves block
  // null and passes the parameter block by hand.
  ParamBlockDesc2* GetDesc() override { return block ? block->GetDesc() : nullptr; }
  IParamBlock2* GetParamBlock() override { return block; }
  void SetParamBlock(IParamBlock2* pb) override { block = pb; }
  void SetThing(ReferenceTarget*) override {}
  void Invalidate() override {}
  void Invalidate(ParamID, int) override {}
  // The tab index is dropped and a later call for the same parameter overwrites the earlier one,
  // so the map holds the last state given.
  void Enable(ParamID id, BOOL on, int) override { enabled[id] = on; }
  void SetUserDlgProc(ParamMap2UserDlgProc*) override {}
  ParamMap2UserDlgProc* GetUserDlgProc() override { return nullptr; }
  void SetTooltip(ParamID, bool, const MCHAR*, int) override {}
  void SetText(ParamID, const MCHAR*, int) override {}
  void UpdateUI(TimeValue) override {}
};

// Counts the change messages of its one reference.
struct Watcher : ReferenceMaker {
  RefTargetHandle target = nullptr;
  int changes = 0;
  PartID lastPart = 0;
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return target; }
  void SetReference(int, RefTargetHandle t) override { target = t; }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID& part, RefMessage msg, BOOL) override {
    if (msg == REFMSG_CHANGE) {
      changes++;
      lastPart = part;
    }
    return REF_SUCCEED;
  }
};

}  // namespace

// Reads the defaults in two ways: through the snapshot that the strand code gets as its settings,
// and straight from the three blocks for values the snapshot checks leave out.
TEST(FurObject, ANewFurReadsItsDefaults) {
  auto* fur = new KaloFur::KaloFur();
  FurParamSnapshot s;
  // Everything away from the defaults first, so that each read shows.
  s.numSides = s.numKnots = s.distribution = s.perFace = s.placement = -7;
  s.thickness = s.gravity = s.length = s.bend = s.taper = s.perArea = -7.0f;
  fur->readFurParams(s, 0);
  EXPECT_EQ(s.numSides, 3);
  EXPECT_EQ(s.numKnots, 8);
  EXPECT_FLOAT_EQ(s.thickness, 0.2f);
  EXPECT_FLOAT_EQ(s.gravity, -3.0f);
  EXPECT_FLOAT_EQ(s.bend, 1.0f);
  EXPECT_FLOAT_EQ(s.length, 15.0f);
  EXPECT_FLOAT_EQ(s.taper, 0.0f);
  // Distribution 1 is the per-area mode and 0 the per-face mode, as the enable rules further down
  // show. A new fur therefore grows by the density perArea, 0.2.
  EXPECT_EQ(s.distribution, 1);
  EXPECT_FLOAT_EQ(s.perArea, 0.2f);
  EXPECT_EQ(s.placement, 0);
  EXPECT_EQ(s.materialIndex, 0);  // materialID 1, zero-based
  EXPECT_EQ(s.flatNormals, 1);
  EXPECT_EQ(s.curlOn, 0);
  EXPECT_EQ(s.lodOn, 0);
  EXPECT_EQ(s.mapChannel, 1);
  IParamBlock2* p = fur->blocks[kParamsBlock];
  IParamBlock2* m = fur->blocks[kMapsBlock];
  IParamBlock2* d = fur->blocks[kDisplayBlock];
  EXPECT_EQ(p->GetInt(kGenerateW), 1);
  EXPECT_EQ(p->GetInt(kWChannel), 1);
  EXPECT_EQ(p->GetINode(kSourceNode), nullptr);
  // The switches start on although no map is assigned, so assigning a map is enough to make it
  // count.
  for (ParamID on : {kMapLengthOn, kMapDirectionOn, kMapInitialDirectionOn, kMapBendOn, kMapGravityOn, kMapDensityOn,
                     kMapThicknessOn, kMapCurlOn})
    EXPECT_EQ(m->GetInt(on), 1) << on;
  EXPECT_EQ(d->GetInt(kViewportPreview), 1);
  EXPECT_EQ(d->GetInt(kViewportMaxHairs), 1000);
  EXPECT_EQ(d->GetInt(kViewportAutoUpdate), 1);
  EXPECT_EQ(d->GetInt(kIconTextOn), 1);
  fur->DeleteMe();
}

// An id that no block has must answer null. The ids tried are 1, the maps block, and 3, one past
// the last of the three blocks.
TEST(FurObject, BlocksByIdAndTheRenderObjectPart) {
  auto* fur = new KaloFur::KaloFur();
  EXPECT_EQ(fur->GetParamBlockByID(1), fur->blocks[kMapsBlock]);
  EXPECT_EQ(fur->GetParamBlockByID(3), nullptr);
  EXPECT_EQ(fur->NumRefs(), 3);
  EXPECT_EQ(MSTR(fur->SubAnimName(2)), MSTR(u"Viewport display"));
  // The cast gives the address of the KRenderObject base. With several base classes it can differ
  // from the address of the fur itself, so the comparison has to be made with that base.
  EXPECT_EQ(fur->GetInterface(KUtils::ids::kIdRenderObject), static_cast<KUtils::KRenderObject*>(fur));
  EXPECT_EQ(fur->SuperClassID(), GEOMOBJECT_CLASS_ID);
  // Other renderers see an empty mesh.
  View view;
  // Starts as TRUE so that the FALSE checked below must have been written by GetRenderMesh. FALSE
  // tells the caller that the mesh is not its to delete.
  BOOL del = TRUE;
  EXPECT_EQ(fur->GetRenderMesh(0, nullptr, view, del)->getNumFaces(), 0);
  EXPECT_FALSE(del);
  fur->DeleteMe();
}

// The black map stays assigned in both cases and only its switch changes. With the switch on,
// density 0 leaves no strand; with it off, the fur has its full 602 strands, 301 on each of the
// plane's two faces.
TEST(FurObject, AMapCountsOnlyWhenItsFlagIsOnAndABlackDensityGrowsNothing) {
  FurOnPlane s;
  auto* black = new KaloMaterialsTesting::TestTexmap();
  black->color = AColor(0.0f, 0.0f, 0.0f, 1.0f);
  IParamBlock2* maps = s.fur->blocks[kMapsBlock];
  maps->SetValue(kMapDensity, 0, static_cast<Texmap*>(black));
  struct Case {
    int on, strands;
  } const cases[] = {{1, 0}, {0, 2 * 301}};
  for (const Case& c : cases) {
    maps->SetValue(kMapDensityOn, 0, c.on);
    // The snapshot is read again in each pass because it is taken after the switch has been set,
    // and it does not follow later changes of the block.
    FurParamSnapshot snap;
    s.fur->readFurParams(snap, 0);
    // A switched-off map reads as null here even though the block still holds it, so code working
    // from the snapshot needs no look at the switch.
    EXPECT_EQ(snap.densityMap, c.on ? black : nullptr);
    EXPECT_EQ(snap.lengthMap, nullptr);
    s.fur->init(ObjectState(s.fur), s.furNode, &s.f.core);
    // renderBegin fills the fur's meshInfo and renderEnd empties it, so the placed mesh and the
    // primitive built on it are used between the two calls.
    s.fur->renderBegin(0, &s.f.core);
    INode* source = s.fur->sourceNode(0);
    ASSERT_NE(source, nullptr);
    KUtils::StaticTransformedMesh placed;
    const KUtils::KaloTransform tm = KUtils::toKaloTransform(source->GetObjectTM(0));
    placed.init(tm, &s.fur->meshInfo, tm, nullptr, tm, 0.0f);
    StaticFurPrimitive prim;
    prim.settings = snap;
    // The call counter keeps running over both cases, so each pass compares with the count just
    // before its own setup.
    const int before = black->evalCalls;
    prim.setupStatic(&placed, nullptr, "fur", 1);
    EXPECT_EQ(prim.strandTotal(), c.strands) << c.on;
    // The map is asked at the roots only while it counts.
    EXPECT_EQ(black->evalCalls > before, c.on != 0);
    s.fur->renderEnd(&s.f.core);
  }
}

// Builds the context by hand on face 1 with uneven weights. Face 0 and zero barycentrics, as
// expected below, can then not be mistaken for the values that were passed in.
TEST(FurObject, AMapContextAtARootHasNoHitOfItsOwn) {
  FurOnPlane s;
  s.fur->init(ObjectState(s.fur), s.furNode, &s.f.core);
  s.fur->renderBegin(0, &s.f.core);
  KUtils::StaticTransformedMesh placed;
  placed.init(KUtils::KaloTransform(), &s.fur->meshInfo, KUtils::KaloTransform(), nullptr, KUtils::KaloTransform(),
              0.0f);
  // The weights belong to the face's corners in order and sum to 1. On face 1 they give x = -0.2 +
  // 0.3 - 0.5 = -0.4.
  const float bary[3] = {0.2f, 0.3f, 0.5f};
  FurSCTex sc(&placed, 1, bary);
  EXPECT_EQ(sc.FaceNumber(), 0);
  EXPECT_EQ(sc.BarycentricCoords(), Point3(0, 0, 0));
  // Face 1 runs 0, 2, 3: (-1,-1), (1,1), (-1,1).
  EXPECT_NEAR(sc.P().x, 0.2f * -1 + 0.3f * 1 + 0.5f * -1, 1e-6f);
  // Only the second corner has u = 1 and the other two have u = 0, so u is that corner's weight,
  // 0.3. It agrees with x = -0.4 mapped from [-1, 1] to [0, 1].
  EXPECT_NEAR(sc.UVW(1).x, 0.3f, 1e-6f);
  EXPECT_EQ(sc.UVW(7), Point3(0, 0, 0));
  // The plane is flat in z: no infinity or NaN along it.
  const Point3 rel = sc.PObjRelBox();
  for (int a = 0; a < 3; a++) EXPECT_TRUE(std::isfinite(rel[a])) << a;
  // The box has no extent in z, so a plain division by its size would be 0 / 0. The expected
  // answer on such an axis is 0.
  EXPECT_EQ(rel.z, 0.0f);
  // The box runs from -1 to 1 in x, so the relative position equals the position itself: 2 * 0.6 /
  // 2 - 1 = -0.4.
  EXPECT_NEAR(rel.x, 2.0f * (sc.P().x + 1.0f) / 2.0f - 1.0f, 1e-6f);
  EXPECT_EQ(sc.ProjType(), 1);
  EXPECT_EQ(sc.NodeID(), -1);
  s.fur->renderEnd(&s.f.core);
}

// The values set here, 3.5 and 77, differ from the defaults 15 and 1000. A clone that merely made
// fresh blocks would fail, and so would one that shared the blocks of its origin.
TEST(FurObject, ACloneHasItsOwnBlocksWithTheSameValues) {
  auto* fur = new KaloFur::KaloFur();
  fur->blocks[kParamsBlock]->SetValue(kLength, 0, 3.5f);
  fur->blocks[kDisplayBlock]->SetValue(kViewportMaxHairs, 0, 77);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = dynamic_cast<KaloFur::KaloFur*>(fur->Clone(remap));
  remap.DeleteThis();
  ASSERT_NE(copy, nullptr);
  for (int i = 0; i < 3; i++) EXPECT_NE(copy->blocks[i], fur->blocks[i]);
  EXPECT_FLOAT_EQ(copy->blocks[kParamsBlock]->GetFloat(kLength), 3.5f);
  EXPECT_EQ(copy->blocks[kDisplayBlock]->GetInt(kViewportMaxHairs), 77);
  copy->DeleteMe();
  fur->DeleteMe();
}

// Each case starts from a new fur, applies its few changes to the defaults and checks just the
// parameters it lists. For example, distribution 0 turns perFace on and turns perArea and the
// reference frame off.
TEST(FurObject, EnableRulesOfTheParametersRollout) {
  struct Case {
    const char* what;
    std::vector<std::pair<ParamID, int>> set;
    // The states expected after the changes; parameters that a case does not list are not
    // compared.
    std::map<ParamID, BOOL> expect;
  } const cases[] = {
      {"defaults",
       {},
       {{kLodStartDistance, FALSE},
        {kLodRate, FALSE},
        {kOverrideMtlId, FALSE},
        {kPerFace, FALSE},
        {kPerArea, TRUE},
        {kReferenceFrame, TRUE},
        {kMaterialId, FALSE},
        {kCurlAngle, FALSE},
        {kCurlRadius, FALSE},
        {kWChannel, TRUE}}},
      {"per face", {{kDistribution, 0}}, {{kPerFace, TRUE}, {kPerArea, FALSE}, {kReferenceFrame, FALSE}}},
      {"selected faces", {{kPlacement, 1}}, {{kMaterialId, FALSE}}},
      {"material id", {{kPlacement, 2}}, {{kMaterialId, TRUE}}},
      {"level of detail", {{kLodOn, 1}}, {{kLodStartDistance, TRUE}, {kLodRate, TRUE}}},
      {"override", {{kOverrideMtlIdOn, 1}}, {{kOverrideMtlId, TRUE}}},
      {"curl", {{kCurlEnabled, 1}}, {{kCurlAngle, TRUE}, {kCurlRadius, TRUE}}},
      {"no W", {{kGenerateW, 0}}, {{kWChannel, FALSE}}},
  };
  for (const Case& c : cases) {
    auto* fur = new KaloFur::KaloFur();
    for (auto& v : c.set) fur->blocks[kParamsBlock]->SetValue(v.first, 0, v.second);
    RecordingMap map;
    // The block is passed as an argument and the map only receives the resulting states, so the
    // rules can run here without any window.
    updateFurRolloutStates(fur->blocks[kParamsBlock], &map, 0);
    for (auto& e : c.expect) EXPECT_EQ(map.enabled[e.first], e.second) << c.what << " " << e.first;
    // The curl variation and the curl map do not follow the curl switch.
    EXPECT_EQ(map.enabled.count(kCurlVar), 0u) << c.what;
    fur->DeleteMe();
  }
  // Tells apart the parameters whose change can alter enable states, such as the distribution,
  // from plain values such as the length.
  EXPECT_TRUE(controlsRolloutStates(kDistribution));
  EXPECT_FALSE(controlsRolloutStates(kLength));
}

// Calls the dialog procedures directly with a null window. The block held by the recording map
// links each procedure to this fur, which is why it is set before the first call.
TEST(FurObject, TheRolloutsProceduresSetStatesAndUpdateThePreviewByHand) {
  auto* fur = new KaloFur::KaloFur();
  IParamBlock2* p = fur->blocks[kParamsBlock];
  p->SetValue(kSourceNode, 0, furtest::planeNode());
  p->SetValue(kDistribution, 0, 0);
  p->SetValue(kPerFace, 0, 4);
  // Level of detail on and distribution per face are both away from the defaults, so the states
  // checked below (kLodRate TRUE, kPerArea FALSE) show that the current values were read.
  p->SetValue(kLodOn, 0, 1);
  // The parameters rollout gives its controls their states when it opens,
  // and only then.
  RecordingMap params;
  params.block = p;
  paramsDlgProc()->DlgProc(0, &params, nullptr, WM_COMMAND, kManualUpdateButton, 0);
  EXPECT_TRUE(params.enabled.empty());
  paramsDlgProc()->DlgProc(0, &params, nullptr, WM_INITDIALOG, 0, 0);
  EXPECT_EQ(params.enabled[kLodRate], TRUE);
  EXPECT_EQ(params.enabled[kPerArea], FALSE);

  // Without automatic update, "Manual update" grows the preview; other
  // messages and controls leave it.
  fur->blocks[kDisplayBlock]->SetValue(kViewportAutoUpdate, 0, 0);
  RecordingMap display;
  display.block = fur->blocks[kDisplayBlock];
  // The last argument is false, so the automatic update setting decides. It was just turned off,
  // and the preview stays empty.
  updatePreview(*fur, 0, false);
  EXPECT_EQ(fur->preview.count, 0);
  struct Case {
    UINT msg;
    WPARAM control;
    // The strand count after the message. The cases share one fur, so their order matters: the two
    // that must change nothing come before the button, which grows 4 strands on each of 2 faces, 8
    // in all.
    int strands;
  } const cases[] = {
      {WM_INITDIALOG, kManualUpdateButton, 0}, {WM_COMMAND, 1055, 0}, {WM_COMMAND, kManualUpdateButton, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(viewportDlgProc()->DlgProc(0, &display, nullptr, c.msg, c.control, 0), FALSE);
    EXPECT_EQ(fur->preview.count, c.strands) << c.msg << " " << c.control;
  }
  // The button grows the strands of the current settings.
  p->SetValue(kPerFace, 0, 2);
  // The setting has changed, but an unforced update leaves the old 8 strands in place. Only the
  // button press that follows brings the count to 2 faces * 2 = 4.
  updatePreview(*fur, 0, false);
  EXPECT_EQ(fur->preview.count, 8);
  viewportDlgProc()->DlgProc(0, &display, nullptr, WM_COMMAND, kManualUpdateButton, 0);
  EXPECT_EQ(fur->preview.count, 4);
  fur->DeleteMe();
}

// The plane is a square of side 2 cut into two triangles, each of area 2 * 2 / 2 = 2. The areas
// and the mesh exist from renderBegin to renderEnd, so whatever reads them has to run in between.
TEST(FurObject, FaceAreasAreMeasuredAtTheReferenceFrame) {
  FurOnPlane s;
  s.fur->init(ObjectState(s.fur), s.furNode, &s.f.core);
  s.fur->renderBegin(0, &s.f.core);
  EXPECT_EQ(s.fur->faceAreas, (std::vector<float>{2.0f, 2.0f}));
  EXPECT_EQ(s.fur->meshInfo.numFaces(), 2);
  s.fur->renderEnd(&s.f.core);
  EXPECT_TRUE(s.fur->faceAreas.empty());
  EXPECT_EQ(s.fur->meshInfo.numFaces(), 0);
}

TEST(FurCreation, OnlyOneGeometricObjectThatIsNoFurTakesAFur) {
  INode* plane = planeNode();
  INode* other = planeNode();
  auto* existing = new KaloFur::KaloFur();
  INode* furNode = GetCOREInterface()->CreateObjectNode(existing);
  INode* light = GetCOREInterface()->CreateObjectNode(
      static_cast<Object*>(GetCOREInterface()->CreateInstance(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID)));
  // Makes sure the light node really carries an object, so that its refusal below is due to the
  // kind of object and not to an empty node.
  ASSERT_NE(light->GetObjectRef(), nullptr);
  struct Case {
    const char* what;
    std::vector<INode*> selection;
    bool ok;
  } const cases[] = {
      {"one mesh", {plane}, true}, {"nothing", {}, false},      {"two meshes", {plane, other}, false},
      {"a fur", {furNode}, false}, {"a light", {light}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(canCreateFurOn(c.selection, 0), c.ok) << c.what;
}

// The selection list is both input and output: it goes in holding the plane and comes back holding
// the new fur node alone, with the nodes' own selected flags changed to match.
TEST(FurCreation, TheFurIsMadeUnderItsSourceAndSelected) {
  INode* plane = planeNode();
  Matrix3 tm;
  tm.SetTrans(Point3(3.0f, -2.0f, 1.0f));
  // The plane is moved off the origin before the fur is made, so a fur node left at the origin
  // would be noticed by the position check below.
  plane->SetNodeTM(0, tm);
  std::vector<INode*> selection{plane};
  plane->SetSelected(TRUE);
  INode* node = createFurOn(plane, GetCOREInterface(), 0, &selection);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(MSTR(node->GetName()), MSTR(u"KaloFur"));
  EXPECT_EQ(node->GetParentNode(), plane);
  EXPECT_EQ(selection, std::vector<INode*>{node});
  EXPECT_TRUE(node->Selected());
  EXPECT_FALSE(plane->Selected());
  EXPECT_EQ(node->GetNodeTM(0).GetTrans(), Point3(3.0f, -2.0f, 1.0f));
  auto* fur = dynamic_cast<KaloFur::KaloFur*>(node->GetObjectRef());
  ASSERT_NE(fur, nullptr);
  EXPECT_EQ(fur->sourceNode(0), plane);
  // A fur cannot be grown on a fur.
  EXPECT_EQ(createFurOn(node, GetCOREInterface(), 0, nullptr), nullptr);
}

// Opens the real dialogs and follows values both ways: from the block to the controls when they
// open, and from the user's clicks and spinner back to the block. Values are set before opening so
// that the first states differ from the defaults.
TEST(FurObject, TheRolloutsOpenWithTheirControls) {
  auto* fur = new KaloFur::KaloFur();
  IParamBlock2* p = fur->blocks[kParamsBlock];
  p->SetValue(kSourceNode, 0, furtest::planeNode());
  p->SetValue(kLength, 0, 2.5f);
  p->SetValue(kDistribution, 0, 0);
  p->SetValue(kPerFace, 0, 3);
  p->SetValue(kGenerateW, 0, 0);
  // With automatic update off, the changes made further down leave the preview at 0 strands until
  // the button is pressed.
  fur->blocks[kDisplayBlock]->SetValue(kViewportAutoUpdate, 0, 0);
  RecordingMtlParams panel;
  IAutoMParamDlg* dlg = furClassDesc()->CreateParamDlgs(panel.GetMtlEditorWindow(), &panel, fur);
  ASSERT_NE(dlg, nullptr);
  ASSERT_EQ(dlg->NumDlgs(), 3);
  ASSERT_EQ(panel.pages.size(), 3u);
  const char16_t* titles[] = {u"Parameters", u"Maps", u"Viewport display"};
  for (int i = 0; i < 3; i++) EXPECT_EQ(panel.pages[std::size_t(i)].title, MSTR(titles[i])) << i;
  // The maps come in the same order as the page titles checked above: parameters, maps, viewport
  // display.
  HWND params = dlg->GetMap(0)->GetHWnd(), maps = dlg->GetMap(1)->GetHWnd(), display = dlg->GetMap(2)->GetHWnd();
  // Every bound control is there, showing its parameter.
  struct Control {
    HWND dialog;
    int id;
  } const controls[] = {{params, 1018}, {params, 1000},  {params, 1001}, {params, 1065}, {params, 1030},
                        {params, 1034}, {params, 1073},  {params, 1078}, {maps, 1050},   {maps, 1040},
                        {maps, 1081},   {display, 1057}, {display, 1060}};
  for (const Control& c : controls) EXPECT_NE(GetDlgItem(c.dialog, c.id), nullptr) << c.id;
  EXPECT_FLOAT_EQ(hostdriver::SpinnerValue(GetDlgItem(params, 1001)), 2.5f);
  EXPECT_FLOAT_EQ(hostdriver::SpinnerValue(GetDlgItem(display, 1059)), 1000.0f);
  EXPECT_EQ(hostdriver::ButtonText(GetDlgItem(maps, 1040)), u"None");
  EXPECT_TRUE(hostdriver::ButtonChecked(GetDlgItem(maps, 1038)));
  // The enable rules on the opened rollout, labels included: per face, no
  // W coordinate, no level of detail.
  struct State {
    int id;
    bool enabled;
  } const states[] = {{1014, true},  {1016, false}, {1030, false}, {1032, false}, {1034, false},
                      {1036, false}, {1065, false}, {1067, false}, {1000, true}};
  for (const State& st : states) EXPECT_EQ(IsWindowEnabled(GetDlgItem(params, st.id)) != 0, st.enabled) << st.id;
  // The radio groups show their values.
  EXPECT_TRUE(hostdriver::ButtonChecked(GetDlgItem(params, 1012)));
  EXPECT_FALSE(hostdriver::ButtonChecked(GetDlgItem(params, 1013)));
  EXPECT_TRUE(hostdriver::ButtonChecked(GetDlgItem(params, 1025)));
  // Changes of controlling parameters while the rollout is open, one by
  // the user's radio button.
  fur->editing = reinterpret_cast<IObjParam*>(&panel);
  // This change comes through the block and not from a control, yet the open rollout must follow
  // it: 1034 and 1036 were disabled when it opened.
  p->SetValue(kGenerateW, 0, 1);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(params, 1034)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(params, 1036)));
  // The click has to write placement 2 to the block, enable the control that depends on it and
  // clear the button of the former choice.
  win32::Click(GetDlgItem(params, 1027));
  EXPECT_EQ(p->GetInt(kPlacement, 0), 2);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(params, 1028)));
  EXPECT_FALSE(hostdriver::ButtonChecked(GetDlgItem(params, 1025)));
  win32::Click(GetDlgItem(params, 1013));
  EXPECT_EQ(p->GetInt(kDistribution, 0), 1);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(params, 1032)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(params, 1014)));
  // Goes back to per-face distribution and placement 0, so that the strand count at the end rests
  // on 3 strands for each face of the plane.
  win32::Click(GetDlgItem(params, 1012));
  win32::Click(GetDlgItem(params, 1025));
  EXPECT_EQ(p->GetInt(kPlacement, 0), 0);
  // The fur lets go of the panel before the dialogs are deleted, and the remaining steps do not
  // depend on it.
  fur->editing = nullptr;
  // The user sets the length with its spinner, and presses "Manual update".
  hostdriver::SetSpinner(GetDlgItem(params, 1001), 4.0f);
  EXPECT_FLOAT_EQ(p->GetFloat(kLength, 0), 4.0f);
  EXPECT_EQ(fur->preview.count, 0);
  win32::Click(GetDlgItem(display, kManualUpdateButton));
  // The press reaches the display procedure through its window this time: 2 faces * 3 strands = 6.
  EXPECT_EQ(fur->preview.count, 6);
  // The dialogs go before the fur because their maps show the fur's blocks. Deleting them also has
  // to take their three pages off the panel.
  dlg->DeleteThis();
  EXPECT_TRUE(panel.pages.empty());
  fur->DeleteMe();
}
