// Making physical cameras with the mouse, picking them in a view, their
// local box, the rollouts' enables and the lens file's browse button.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera.h"
#include "cameracreate.h"
#include "hostentry/assetrecorder.h"
#include "hostentry/creating.h"
#include "krender/pb2template.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/script/values.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/hostdriver.h"
#include "max/ui/macrorec.h"
#include "max/ui/viewexp.h"
#include "stereoicon/stereoicon.h"
#include "win32/commdlg.h"
#include "win32/driver.h"
#include "win32/ui.h"

namespace KaloPhysicalCamera {
namespace {

using hostdriver::MouseEvent;

// The host with its top view active and the creation mode pushed by the
// class descriptor; everything it made goes at the end.
struct Creating : hostentrytest::CreatingInTopView {
  // This initialiser runs before the constructor body, so it holds the colour as it was before the
  // test's own is set. The destructor puts it back, because UI colours belong to the host and
  // outlive the test.
  Point3 keepWire = GetUIColor(COLOR_CAMERA_OBJ);
  Creating() {
    GetMacroRecorder()->Reset();
    // Each channel gets a different value so that a swapped channel order shows in the packed wire
    // colour. Red 0 is the low byte 00, green 0.5 rounds to 80 and blue 1 is FF, which gives
    // 0x00FF8000.
    SetUIColor(COLOR_CAMERA_OBJ, Point3(0.0f, 0.5f, 1.0f));
    cameraClassDesc()->BeginCreate(ip);
  }
  ~Creating() {
    // EndCreate is called only while the creation mode is still the current command mode, so a
    // test may leave the mode itself. It runs before the made nodes are deleted.
    if (ip->GetCommandMode() == &cameraCreateMode()) cameraClassDesc()->EndCreate(ip);
    deleteMade();
    ip->ResetViewports(4);
    SetUIColor(COLOR_CAMERA_OBJ, keepWire);
  }
  // The camera the next click places, made free or targeted.
  KaloCamera* next(bool targeted) {
    // The mode holds a finished camera before any click arrives, so its parameters can be set
    // ahead of placing it. If the mode holds none the result is null, which callers assert on
    // before using it.
    KaloCamera* cam = cameraCreateMode().light;
    if (!cam) return nullptr;
    // The mode carries a targeted flag of its own beside the block's parameter. Both are written
    // so that the camera and the mouse handling agree on whether a drag to a target follows the
    // first click.
    cam->pblock2->SetValue(kTargeted, 0, targeted ? 1 : 0);
    cameraCreateMode().targeted = targeted ? TRUE : FALSE;
    return cam;
  }
};

// The enabled state of a rollout control of the edited camera.
bool enabled(KaloCamera* cam, MapID map, int control) {
  // With no rollouts open there is no map, and the control comes out null. That fails the
  // expectation as well as returning false, so a test that expects a disabled control cannot pass
  // merely because the control does not exist.
  IParamMap2* m = cam->pblock2->GetMap(map);
  HWND c = m ? GetDlgItem(m->GetHWnd(), control) : nullptr;
  EXPECT_NE(c, nullptr) << "control " << control;
  return c && IsWindowEnabled(c);
}

TEST(PhysicalCameraCreate, AFreeCameraIsMadeByOneClick) {
  Creating c;
  ASSERT_EQ(c.ip->GetCommandMode(), &cameraCreateMode());
  EXPECT_EQ(cameraCreateMode().Class(), CREATE_COMMAND);
  EXPECT_EQ(cameraCreateMode().ID(), 116608);
  KaloCamera* cam = c.next(false);
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->creating, 1);
  EXPECT_EQ(KaloCamera::edited(), cam) << "its rollouts open while it is made";
  EXPECT_FALSE(enabled(cam, 0, 1003)) << "targeted is locked while the camera is made";
  // A free camera has nothing to drag, so the first point already answers FALSE, which ends the
  // sequence. A targeted camera answers TRUE here and waits for more.
  EXPECT_EQ(c.mouse({{MOUSE_POINT, c.at(10, 20)}}), (std::vector<int>{FALSE}));
  const std::vector<INode*> nodes = c.made();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->GetObjectRef(), cam);
  EXPECT_EQ(nodes[0]->GetTarget(), nullptr);
  // Clicks fall on whole pixels, so the world position comes back only approximately; hence the
  // tolerance of one unit.
  EXPECT_NEAR(nodes[0]->GetNodeTM(0).GetTrans().x, 10.0f, 1.0f);
  EXPECT_NEAR(nodes[0]->GetNodeTM(0).GetTrans().y, 20.0f, 1.0f);
  EXPECT_EQ(nodes[0]->GetWireColor(), 0x00FF8000u) << "UI colour 30, packed";
  ASSERT_EQ(theHold.UndoCount(), c.undoBefore + 1);
  EXPECT_EQ(theHold.UndoName(0).ToUTF8(), "Create KaloPhysicalCamera");
  EXPECT_EQ(cam->creating, 0);
  EXPECT_TRUE(enabled(cam, 0, 1003)) << "unlocked once placed";
  EXPECT_EQ(c.ip->GetSelNodeCount(), 1);
  EXPECT_EQ(c.ip->GetSelNode(0), nodes[0]);
  // The next click makes a camera of its own, with the class's defaults
  // (targeted): it drags to its target.
  c.mouse({{MOUSE_POINT, c.at(-30, 5)}, {MOUSE_POINT, c.at(-30, 50)}});
  // One node from the free camera plus two from the targeted one, in the order made: the camera at
  // index 1, then its target at index 2.
  ASSERT_EQ(c.made().size(), 3u);
  EXPECT_NE(c.made()[1]->GetObjectRef(), cam);
  EXPECT_EQ(c.made()[1]->GetTarget(), c.made()[2]);
  // One more record than after the first camera, although two nodes were added: a camera and its
  // target are undone together.
  EXPECT_EQ(theHold.UndoCount(), c.undoBefore + 2);
}

TEST(PhysicalCameraCreate, ATargetedCameraDragsToItsTarget) {
  Creating c;
  KaloCamera* cam = c.next(true);
  ASSERT_NE(cam, nullptr);
  auto answers = c.mouse({{MOUSE_POINT, c.at(0, 0)}, {MOUSE_MOVE, c.at(0, 30)}, {MOUSE_POINT, c.at(0, 60)}});
  EXPECT_EQ(answers, (std::vector<int>{TRUE, TRUE, FALSE}));
  const std::vector<INode*> nodes = c.made();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->GetTarget(), nodes[1]);
  EXPECT_EQ(std::u16string(nodes[1]->GetName()), std::u16string(nodes[0]->GetName()) + u".Target");
  EXPECT_NEAR(nodes[1]->GetNodeTM(0).GetTrans().y, 60.0f, 1.0f);
  ASSERT_EQ(theHold.UndoCount(), c.undoBefore + 1);
  EXPECT_EQ(theHold.UndoName(0).ToUTF8(), "Create KaloPhysicalCamera");
  EXPECT_EQ(cam->creating, 0);
  Interval v = FOREVER;
  // The distance is measured between the two nodes, from y = 0 to y = 60. The block's default of
  // 200 would show here if the target node were ignored. The interval is passed by reference, so
  // it needs a variable that starts at FOREVER.
  EXPECT_NEAR(cam->GetTDist(0, v), 60.0f, 1.0f) << "the target's distance";
}

TEST(PhysicalCameraCreate, AReleaseWithinTwoPixelsOrAnAbortLeavesNothing) {
  Creating c;
  c.next(true);
  const IPoint2 p = c.at(0, 0);
  // The release is one pixel away on each axis, too short to be a drag. The press still answers
  // TRUE because the distance is known only at the release, which then ends the sequence and
  // discards both nodes.
  EXPECT_EQ(c.mouse({{MOUSE_POINT, p}, {MOUSE_POINT, IPoint2(p.x + 1, p.y + 1)}}), (std::vector<int>{TRUE, FALSE}));
  EXPECT_TRUE(c.made().empty());
  EXPECT_EQ(theHold.UndoCount(), c.undoBefore);
  KaloCamera* again = c.next(true);
  ASSERT_NE(again, nullptr) << "a fresh camera for the next click";
  EXPECT_EQ(again->creating, 1);
  c.mouse({{MOUSE_POINT, p}, {MOUSE_MOVE, c.at(20, 20)}, {MOUSE_ABORT, c.at(20, 20)}});
  EXPECT_TRUE(c.made().empty());
  EXPECT_EQ(theHold.UndoCount(), c.undoBefore);
}

TEST(PhysicalCameraCreate, TheObjectsCallbackPlacesTheNodeAtTheClick) {
  // Create returns void*, so the pointer is first given back the GenCamera type and then cast down
  // to KaloCamera. Casting from void* straight to the derived class would skip any adjustment for
  // where the base lies within it.
  KaloCamera* cam = static_cast<KaloCamera*>(static_cast<GenCamera*>(cameraClassDesc()->Create(FALSE)));
  CreateMouseCallBack* cb = cam->GetCreateMouseCallBack();
  ASSERT_EQ(cb, &cameraCreateCallback());
  Matrix3 m;
  m.IdentityMatrix();
  struct Case {
    int msg, point, want, creatingAfter;
  } const cases[] = {{MOUSE_FREEMOVE, 0, CREATE_CONTINUE, 0}, {MOUSE_MOVE, 0, CREATE_CONTINUE, 1},
                     {MOUSE_POINT, 1, CREATE_CONTINUE, 1},    {MOUSE_POINT, 0, CREATE_STOP, 0},
                     {MOUSE_MOVE, 0, CREATE_CONTINUE, 1},     {MOUSE_ABORT, 0, CREATE_ABORT, 0}};
  // The cases run in order on one camera and one callback, so each starts from the state the last
  // one left. The stop clears creating, and the move after it sets it again, which gives the abort
  // something to clear.
  for (const Case& k : cases) {
    EXPECT_EQ(cb->proc(nullptr, k.msg, k.point, 0, IPoint2(), m), k.want) << k.msg << " " << k.point;
    EXPECT_EQ(cam->creating, k.creatingAfter) << k.msg << " " << k.point;
  }
  // The callback is one shared object that outlives this test. Its pointer is cleared before the
  // camera is deleted so that it does not keep an address that is no longer valid.
  cameraCreateCallback().object = nullptr;
  cam->DeleteMe();
}

// A free camera at (0, 0, 0) looking along +y, 100 units to its target
// point, seen from the top.
struct Picking {
  // The order of these members matters: members are initialised as declared, and the node is made
  // from both the interface and the camera above it.
  Interface* ip = GetCOREInterface();
  KaloCamera* cam = static_cast<KaloCamera*>(static_cast<GenCamera*>(cameraClassDesc()->Create(FALSE)));
  INode* node = ip->CreateObjectNode(cam);
  ViewExp* top;
  Picking() {
    GetCOREInterfaceCreate()->ResetViewports(4);
    // The view is looked up after the reset, so the pointer refers to the layout that the picks
    // then use.
    top = &ip->GetViewExpAt(0);
    cam->pblock2->SetValue(kTargeted, 0, 0);
    cam->pblock2->SetValue(kTargetDistance, 0, 100.0f);
    // With the cone hidden, only the icon and the target line are left to hit.
    cam->pblock2->SetValue(kShowCameraCone, 0, int(kConeNever));
    Matrix3 tm;
    tm.SetRow(0, Point3(1, 0, 0));
    tm.SetRow(1, Point3(0, 0, 1));
    // A camera looks down its local -z, and this row is local z in world space, so (0, -1, 0)
    // turns the view towards +y. The target at local (0, 0, -100) therefore lands at world (0,
    // 100, 0).
    tm.SetRow(2, Point3(0, -1, 0));
    tm.SetRow(3, Point3(0, 0, 0));
    node->SetNodeTM(0, tm);
  }
  ~Picking() {
    ip->ClearNodeSelection();
    // The node owns the camera once it has been made from it, so deleting the node is enough; a
    // DeleteMe on the camera as well would delete it twice.
    node->Delete(0, FALSE);
  }
  int pick(Point3 world, int flags = 0) {
    IPoint2 p = top->MapWorldToScreen(world);
    return cam->HitTest(0, node, HITTYPE_POINT, 1, flags, &p, top);
  }
  // The icon keeps its size on screen, so its world scale grows with the width the view shows at
  // the camera. With an object size of 1, a width of 360 gives a scale of 1 and a width of 720
  // gives 2.
  float iconScale() { return top->NonScalingObjectSize() * top->GetVPWorldWidth(Point3(0, 0, 0)) / 360.0f; }
};

TEST(PhysicalCameraPick, TheIconAndTheTargetLineAreHitNothingElse) {
  Picking k;
  const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
  const float s = k.iconScale();
  const Matrix3 tm = k.node->GetNodeTM(0);
  // An end of a visible edge of the icon, where the view shows it.
  const Point3 corner = (icon.mesh.getVert(icon.edges[0][0]) * s) * tm;
  EXPECT_TRUE(k.pick(Point3(corner.x, corner.y, 0.0f)));
  // Halfway to the target, beyond the icon: the line.
  const float beyond = std::max(icon.boxMax.z, -icon.boxMin.z) * s + 50.0f;
  // The chosen point must lie short of the target at 100. With a larger icon it would fall past
  // the end of the line, and the picks below would no longer test the line.
  ASSERT_LT(beyond, 100.0f);
  EXPECT_TRUE(k.pick(Point3(0.0f, beyond, 0.0f)));
  // Beside the line, past the target, behind the camera: nothing.
  const float aside = std::max(icon.boxMax.x, -icon.boxMin.x) * s + 40.0f;
  EXPECT_FALSE(k.pick(Point3(aside, beyond, 0.0f)));
  EXPECT_FALSE(k.pick(Point3(0.0f, 140.0f, 0.0f)));
  // Only selected nodes: the line of a camera without a selected target
  // is not picked; the icon still is.
  EXPECT_FALSE(k.pick(Point3(0.0f, beyond, 0.0f), HIT_SELONLY));
  EXPECT_TRUE(k.pick(Point3(corner.x, corner.y, 0.0f), HIT_SELONLY));
  // The pick leaves the window drawing as it drew.
  EXPECT_EQ(k.top->getGW()->getRndLimits() & GW_PICK, 0u);
}

TEST(PhysicalCameraPick, TheLocalBoxIsTheScaledIconAndWithFlag8TheTarget) {
  Picking k;
  const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
  const float s = k.iconScale();
  // At a scale of exactly 1 the comparisons below would also hold for an unscaled box, so the view
  // must give some other scale.
  ASSERT_NE(s, 1.0f);
  Box3 box;
  k.cam->GetLocalBoundBox(0, k.node, k.top, box);
  EXPECT_FLOAT_EQ(box.pmin.x, icon.boxMin.x * s);
  EXPECT_FLOAT_EQ(box.pmax.z, icon.boxMax.z * s);
  EXPECT_FALSE(box.Contains(Point3(0.0f, 0.0f, -100.0f)));
  k.cam->SetExtendedDisplay(8);
  k.cam->GetLocalBoundBox(0, k.node, k.top, box);
  EXPECT_TRUE(box.Contains(Point3(0.0f, 0.0f, -100.0f)));
  EXPECT_FLOAT_EQ(box.pmin.z, -100.0f);
  // The cone shown: its far limit beyond the target, in object space.
  k.cam->pblock2->SetValue(kTargetDistance, 0, 30.0f);
  // With the default 40 mm lens and a 0.025 mm circle in metre units, the hyperfocal distance is
  // 0.0016 / (0.000025 * N): 64 at f/1, but 8 at the default f/8. Focus at 30 is inside 64, so the
  // far limit falls at 30 * 64 / (64 - 30), about 56, beyond the target. At f/8 it would not.
  k.cam->pblock2->SetValue(kFNumber, 0, 1.0f);
  k.cam->GetLocalBoundBox(0, k.node, k.top, box);
  EXPECT_FLOAT_EQ(box.pmin.z, -30.0f) << "the cone hidden";
  k.cam->pblock2->SetValue(kShowCameraCone, 0, int(kConeAlways));
  k.cam->GetLocalBoundBox(0, k.node, k.top, box);
  // The grid has 5 by 5 points stored in one run, so index 12 (2 * 5 + 2) is its centre on the
  // axis and index 0 is a corner.
  const KaloCamera::Grids g = k.cam->displayGrids(0, 5, 4.0f / 3.0f);
  // Unless the far limit is past the target at -30, the box could contain the centre point without
  // having grown for the cone.
  ASSERT_LT(g.farPts[12].z, -30.0f);
  EXPECT_TRUE(box.Contains(g.farPts[12]));
  EXPECT_TRUE(box.Contains(g.farPts[0]));
  k.cam->SetExtendedDisplay(0);
}

// The camera edited with its rollouts open.
struct Editing {
  KaloCamera* cam = static_cast<KaloCamera*>(static_cast<GenCamera*>(cameraClassDesc()->Create(FALSE)));
  Editing() { cam->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr); }
  ~Editing() {
    // Editing ends before the camera is deleted, so no open rollout is left showing a camera that
    // is gone.
    cam->EndEditParams(GetCOREInterfaceCreate(), 0, nullptr);
    cam->DeleteMe();
  }
  // The argument's type picks the overload, and with it the kind of value written to the block.
  // Float parameters need a float literal: 250.0f reaches the float version, while 250 would go to
  // this one.
  void set(ParamID id, int v) { cam->pblock2->SetValue(id, 0, v); }
  void set(ParamID id, float v) { cam->pblock2->SetValue(id, 0, v); }
};

TEST(PhysicalCameraRollouts, ControlsFollowTheValuesThatUseThem) {
  Editing e;
  ASSERT_EQ(KaloCamera::edited(), e.cam);
  ASSERT_NE(e.cam->pblock2->GetMap(0), nullptr);
  // The value that is set, then the controls on (+) or off (-) after it.
  struct Case {
    const char* what;
    ParamID id;
    int value;
    std::vector<std::pair<int, bool>> controls;  // (control id on map 0 or 4, enabled)
    MapID map;
  } const cases[] = {
      {"still camera", kType, kStillCamera, {{1033, true}, {1036, false}, {1045, false}, {1039, false}}, 0},
      {"movie camera", kType, kMovieCamera, {{1033, false}, {1036, true}, {1045, true}, {1039, false}}, 0},
      {"video camera", kType, kVideoCamera, {{1033, false}, {1036, false}, {1045, false}, {1039, true}}, 0},
      {"automatic tilt", kLensTiltAuto, 1, {{1048, false}}, 0},
      {"manual tilt", kLensTiltAuto, 0, {{1048, true}}, 0},
      {"no vignetting", kVignetting, 0, {{1059, false}}, 0},
      {"vignetting", kVignetting, 1, {{1059, true}}, 0},
      {"temperature preset", kWhiteBalancePreset, kPresetTemperature, {{1057, true}, {1051, false}}, 0},
      {"D65 preset", kWhiteBalancePreset, kPresetD65, {{1057, false}, {1051, true}}, 0},
      {"field of view given", kSpecifyFov, 1, {{1121, true}, {1007, false}}, 0},
      {"focal length given", kSpecifyFov, 0, {{1121, false}, {1007, true}}, 0},
      {"quadratic", kDistortionType, KUtils::kDistortionQuadratic, {{1013, true}, {1108, false}, {1118, false}}, 4},
      {"cubic", kDistortionType, KUtils::kDistortionCubic, {{1013, true}, {1108, false}, {1118, false}}, 4},
      {"lens file", kDistortionType, KUtils::kDistortionLensFile, {{1013, false}, {1108, true}, {1118, false}}, 4},
      {"texture", kDistortionType, KUtils::kDistortionMap, {{1013, false}, {1108, false}, {1118, true}}, 4},
  };
  // All rows act on one camera in turn. Paired rows, such as automatic then manual tilt, switch
  // the same control off and on again, so a control stuck in one state fails one of the two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e.set(c.id, c.value);
    for (const auto& [control, on] : c.controls) EXPECT_EQ(enabled(e.cam, c.map, control), on) << control;
  }
  // A targeted camera's distance spinner is hidden, a free one's shown.
  HWND page = e.cam->pblock2->GetMap(0)->GetHWnd();
  auto shown = [&](int id) {
    HWND c = GetDlgItem(page, id);
    EXPECT_NE(c, nullptr) << id;
    // This reads the control's own visible style. IsWindowVisible would also require every parent
    // window to be visible, so it would depend on the state of the panel around the control.
    return c && (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) != 0;
  };
  e.set(kTargeted, 0);
  e.set(kTargetDistance, 250.0f);
  EXPECT_TRUE(shown(1019));
  EXPECT_TRUE(shown(1020));
  EXPECT_FALSE(shown(1089));
  // The camera sits on no node, so no target can be made for it. The label then has to show the
  // 250 written while the camera was free.
  e.set(kTargeted, 1);
  EXPECT_FALSE(shown(1019));
  EXPECT_FALSE(shown(1020));
  EXPECT_TRUE(shown(1089));
  char16_t text[64] = {};
  GetWindowTextW(GetDlgItem(page, 1089), text, 64);
  EXPECT_EQ(MSTR(text).ToUTF8(), "Target distance: 250") << "no target node: the block's distance";
  // The buttons follow their values too.
  e.set(kLensTiltAuto, 1);
  EXPECT_FALSE(enabled(e.cam, 0, 1095));
  e.set(kLensTiltAuto, 0);
  EXPECT_TRUE(enabled(e.cam, 0, 1095));
  e.set(kDistortionType, KUtils::kDistortionLensFile);
  EXPECT_TRUE(enabled(e.cam, 4, 1106));
  e.set(kDistortionType, KUtils::kDistortionCubic);
  EXPECT_FALSE(enabled(e.cam, 4, 1106));
  // Five rollouts in the panel, gone when editing ends.
  const size_t open = hostdriver::CommandPanelRollups().size();
  e.cam->EndEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  EXPECT_EQ(hostdriver::CommandPanelRollups().size(), open - 5);
  EXPECT_EQ(e.cam->pblock2->GetMap(0), nullptr);
  // Editing starts again so that the EndEditParams in the destructor of Editing has a matching
  // begin.
  e.cam->BeginEditParams(GetCOREInterfaceCreate(), 0, nullptr);
  EXPECT_EQ(hostdriver::CommandPanelRollups().size(), open);
}

TEST(PhysicalCameraRollouts, TheBrowseButtonChoosesTheLensFile) {
  Editing e;
  win32::ClearCommonDialogLog();
  e.cam->pblock2->SetValue(kLensFile, 0, u"D:\\lenses\\old.lens");
  // The answer is queued before the click because the dialog call takes it at once instead of
  // waiting for a user.
  win32::QueueFileAnswer(u"D:\\lenses\\wide.kllens");
  ParamMap2UserDlgProc* proc = cameraClassDesc()->GetParamBlockDesc(0)->GetRollout(0)->dlgProc;
  ASSERT_NE(proc, nullptr);
  // In WM_COMMAND the low word of the first parameter is the control's id and the high word is the
  // notification code. The map and window arguments are null, so the camera has to be found
  // without them; Editing keeps one being edited.
  EXPECT_EQ(proc->DlgProc(0, nullptr, nullptr, WM_COMMAND, WPARAM(1106) | (WPARAM(BN_CLICKED) << 16), 0), TRUE);
  ASSERT_EQ(win32::CommonDialogLog().size(), 1u);
  const win32::CommonDialogRecord& r = win32::CommonDialogLog()[0];
  EXPECT_EQ(r.kind, win32::CommonDialogRecord::Open);
  EXPECT_EQ(r.title, u"Choose lens file");
  EXPECT_EQ(r.initialFile, u"D:\\lenses\\old.lens");
  EXPECT_EQ(r.filter,
            u"All lens files (*.lens;*.kllens)|*.lens;*.kllens|Lens file (*.lens)|*.lens|Kalo lens file "
            u"(*.kllens)|*.kllens|All files (*.*)|*.*");
  EXPECT_NE(r.flags & OFN_FILEMUSTEXIST, 0u);
  EXPECT_EQ(r.owner, GetCOREInterface()->GetMAXHWnd());
  // The dialog answered with backslashes, and the block stores the path with forward slashes.
  EXPECT_EQ(MSTR(e.cam->pblock2->GetStr(kLensFile, 0)).ToUTF8(), "D:/lenses/wide.kllens");
  // Cancelled: the file stays.
  win32::QueueFileCancel();
  EXPECT_FALSE(e.cam->browseLensFile());
  EXPECT_EQ(MSTR(e.cam->pblock2->GetStr(kLensFile, 0)).ToUTF8(), "D:/lenses/wide.kllens");
  // A path longer than the dialog's buffer is cut to what it holds.
  win32::ClearCommonDialogLog();
  const std::u16string longPath(600, u'a');
  e.cam->pblock2->SetValue(kLensFile, 0, longPath.c_str());
  win32::QueueFileCancel();
  e.cam->browseLensFile();
  ASSERT_EQ(win32::CommonDialogLog().size(), 1u);
  // 600 characters come back as 511, which with the closing zero fill a buffer of 512.
  EXPECT_EQ(win32::CommonDialogLog()[0].initialFile.size(), 511u);
}

TEST(PhysicalCameraAssets, TheLensFileReachesAssetTracking) {
  KaloCamera* cam = static_cast<KaloCamera*>(static_cast<GenCamera*>(cameraClassDesc()->Create(FALSE)));
  KaloHostEntry::testing::AssetRecorder none;
  // The flag selects how a file is reported: with it as an accessor, without it as a plain path.
  // Both ways are tried, since an empty lens file must be reported by neither.
  cam->EnumAuxFiles(none, FILE_ENUM_ACCESSOR_INTERFACE);
  cam->EnumAuxFiles(none, 0);
  EXPECT_TRUE(none.paths.empty() && none.accessors.empty()) << "no lens file";
  cam->pblock2->SetValue(kLensFile, 0, u"/lenses/wide.lens");
  KaloHostEntry::testing::AssetRecorder byPath;
  cam->EnumAuxFiles(byPath, 0);
  ASSERT_EQ(byPath.paths.size(), 1u);
  EXPECT_EQ(byPath.paths[0].first, MSTR(u"/lenses/wide.lens"));
  EXPECT_EQ(byPath.paths[0].second, 1);
  KaloHostEntry::testing::AssetRecorder tracker;
  // The recorder answers the accessor with this new path, which has to travel back through it into
  // the camera's own parameter.
  tracker.repathTo = MSTR(u"/archive/wide.lens");
  cam->EnumAuxFiles(tracker, FILE_ENUM_ACCESSOR_INTERFACE);
  ASSERT_EQ(tracker.accessors.size(), 1u);
  EXPECT_TRUE(tracker.paths.empty());
  EXPECT_EQ(tracker.accessors[0].type, 1);
  EXPECT_EQ(MSTR(cam->pblock2->GetStr(kLensFile, 0)), MSTR(u"/archive/wide.lens"));
  cam->DeleteMe();
}

}  // namespace
}  // namespace KaloPhysicalCamera

namespace KaloPhysicalCamera {
namespace {

TEST(PhysicalCameraScript, TheScriptFunctionMakesACameraOnANode) {
  Primitive* fn = FindPrimitive(u"kaloCreateKaloPhysicalCamera");
  ASSERT_NE(fn, nullptr);
  Value* one = Integer::make(1);
  ValueLocalScope locals(2);
  locals[0] = one;
  try {
    // The argument count is checked before the guarded part of the function, so the exception
    // reaches the caller. The failure after this call is recorded only if nothing was thrown.
    fn->apply(&one, 1);
    ADD_FAILURE() << "an argument is refused";
  } catch (const ArgCountError& e) {
    EXPECT_STREQ(e.what(), "Argument count error: kaloCreateKaloPhysicalCamera wanted 0, got 1");
  }
  Interface* ip = GetCOREInterface();
  // Without the class in the host's directory there is nothing to make.
  ClassDirectory& dir = ClassDirectory::GetInstance();
  // The function makes its camera through the host's class directory, so the class must not be
  // registered yet for the next call to have nothing to make and return undefined.
  ASSERT_EQ(dir.FindClass(CAMERA_CLASS_ID, kClassId), nullptr);
  EXPECT_FALSE(IsNode(fn->apply(nullptr, 0)));
  dir.AddClass(cameraClassDesc(), MSTR(u"kalophysicalcamera"));
  const int before = ip->GetRootNode()->NumberOfChildren();
  Value* made = fn->apply(nullptr, 0);
  locals[1] = made;
  ASSERT_TRUE(IsNode(made)) << made->show().ToUTF8();
  INode* node = static_cast<MAXNode*>(made)->node;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(ip->GetRootNode()->NumberOfChildren(), before + 1);
  EXPECT_NE(dynamic_cast<KaloCamera*>(node->GetObjectRef()), nullptr);
  EXPECT_EQ(made->show(), MSTR(u"$") + MSTR(node->GetName()));
  node->Delete(0, FALSE);
  // Taking the class out again restores the empty directory that the assertion above relies on if
  // the test is repeated in one process. The node goes first, while its class is still registered.
  dir.RemoveClass(cameraClassDesc());
}

}  // namespace
}  // namespace KaloPhysicalCamera
