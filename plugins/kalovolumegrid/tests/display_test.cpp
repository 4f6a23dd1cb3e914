// The grid's legacy viewport drawing: the display frame, the label, the
// container box and its cells, picking, the boxes of the empty container
// and the frame-information texts without a frame.
#include "display.h"

#include <algorithm>
#include <string>
#include <vector>

#include "component.h"
#include "gtest/gtest.h"
#include "max/core/interface.h"
#include "max/core/units.h"
#include "max/graphics/objectdisplay.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "paramblocks.h"
#include "pathpanel.h"
#include "previewstate.h"
#include "volumegridobject.h"
#include "win32/driver.h"

namespace KaloVolumeGridPlugin {
namespace {

// Rounding is a floor, not a truncation, and the two differ only below zero: with 160 ticks to a
// frame, -161 truncated would give -160, but the frame that contains it starts at -320. Exact
// multiples such as -160 stay where they are.
TEST(GridDisplay, TheDisplayFrameRoundsTowardNegativeInfinity) {
  const struct {
    TimeValue t, want;
  } cases[] = {{0, 0}, {159, 0}, {160, 160}, {-1, -160}, {-160, -160}, {-161, -320}, {-400, -480}};
  for (const auto& c : cases) EXPECT_EQ(wholeFrameTime(c.t, 160), c.want) << c.t;
  // A frame length of zero has no frames to round to, so the time comes back unchanged and nothing
  // is divided by zero.
  EXPECT_EQ(wholeFrameTime(-7, 0), -7);
}

// Gives each test its own grid, a node bound to it and a viewport whose graphics window records
// the draw calls instead of showing them. Tests change blocks, node and component freely, but must
// put back host-wide state themselves, because TearDown only unbinds and deletes the node.
class GridView : public ::testing::Test {
 protected:
  void SetUp() override {
    g = new KaloVolumeGrid(true);
    node = GetCOREInterface()->CreateObjectNode(g);
    g->bindNode(node);
    Matrix3 view;
    view.SetTrans(Point3(-10.0f, -10.0f, -100.0f));
    vpt.SetView(0, view, false, 200.0f, 400, 400);
  }
  void TearDown() override {
    // The grid lets go of the node while the node still exists; after the delete the pointer would
    // dangle.
    g->bindNode(nullptr);
    node->Delete(0, 0);
  }
  // Returns copies of the recorded calls of one kind, in drawing order, so a result stays valid
  // after the recording is cleared.
  std::vector<GWDrawCall> calls(GWDrawCall::Kind kind) {
    std::vector<GWDrawCall> out;
    for (const GWDrawCall& c : vpt.getGW()->calls())
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  KaloVolumeGrid* g = nullptr;
  INode* node = nullptr;
  ViewExp vpt;
};

TEST_F(GridView, TheLegacyDisplayDrawsTheLabelAndTheBoxEdges) {
  IParamBlock2* prv = g->GetParamBlock(2);
  IParamBlock2* pb = g->GetParamBlock(0);
  // One cell: the faces have no inner lines, the box is its edges.
  for (ParamID id : {kEmptySizeX, kEmptySizeY, kEmptySizeZ}) pb->SetValue(id, 0, 1);
  blockSetInt(prv, u"gridcells", 0);
  // The time is deliberately between frames and negative: -200 lies in the frame from -320 to
  // -160, so rounding toward zero would show up as -160.
  g->Display(-200, node, &vpt, 0);
  EXPECT_EQ(g->displayedTime, -320) << "the next lower whole frame";
  const auto texts = calls(GWDrawCall::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, u"KaloVolumeGrid");
  // Order matters here: the black text is drawn first, so the white copy lands on top of it and
  // the black remains as a shadow at the right and bottom.
  EXPECT_EQ(texts[0].color, Point3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(texts[1].color, Point3(1.0f, 1.0f, 1.0f));
  EXPECT_EQ(texts[1].screen[0].x, texts[0].screen[0].x - 1) << "the white copy one pixel left and up";
  EXPECT_EQ(texts[1].screen[0].y, texts[0].screen[0].y - 1);
  const auto segs = calls(GWDrawCall::Segment);
  ASSERT_EQ(segs.size(), 12u) << "the box's twelve edges, no cells";
  // The empty container: 0 .. the empty sizes in cells, back in node space.
  Box3 covered;
  for (const auto& s : segs)
    for (const Point3& p : s.points) covered += p;
  Box3 local;
  // The drawn edges must span exactly the box the grid reports to the host, so the corners are
  // compared without a tolerance.
  g->GetLocalBoundBox(0, node, &vpt, local);
  EXPECT_EQ(covered.pmin, local.pmin);
  EXPECT_EQ(covered.pmax, local.pmax);
  EXPECT_EQ(vpt.getGW()->getRndLimits() & 0x400, 0u) << "the limits are restored";
  // "gridcells" draws lines across the faces; without it they are one cell
  // long (the box mode of the component).
  pb->SetValue(kEmptySizeX, 0, 3);
  pb->SetValue(kEmptySizeY, 0, 3);
  // Still measured from the first drawing, when the container was one cell wide, so it is the
  // length of one cell and serves as the unit for the checks below.
  const float cell = covered.pmax.x - covered.pmin.x;
  for (int cells : {0, 1}) {
    blockSetInt(prv, u"gridcells", cells);
    vpt.getGW()->clearCalls();
    g->Display(0, node, &vpt, 0);
    const auto all = calls(GWDrawCall::Segment);
    // Inner lines are drawn on one face per axis. For 3 x 3 x 1 cells that is 2 + 0 on the x face,
    // 0 + 2 on the y face and 2 + 2 on the z face, 8 in all. The count is the same in both modes;
    // only the length of the lines changes.
    ASSERT_EQ(all.size(), 12u + 8u) << cells;
    float longest = 0;
    // The twelve edges are recorded first, so index 12 is the first inner line. Starting at 0
    // would always find a three-cell edge.
    for (size_t i = 12; i < all.size(); i++) longest = std::max(longest, Length(all[i].points[1] - all[i].points[0]));
    EXPECT_FLOAT_EQ(longest, cells ? 3 * cell : cell) << cells;
  }
  // "gridcells" is still 1 from the last pass of the loop, so the short lines expected below show
  // that the preview section overrides it.
  blockSetInt(prv, u"prv_sect", 1);
  vpt.getGW()->clearCalls();
  g->Display(0, node, &vpt, 0);
  float longest = 0;
  // Equal x and z at both ends picks the segments that run along y, where the container is three
  // cells long.
  for (const auto& c : calls(GWDrawCall::Segment))
    if (c.points[0].z == c.points[1].z && c.points[0].x == c.points[1].x)
      longest = std::max(longest, Length(c.points[1] - c.points[0]));
  EXPECT_FLOAT_EQ(longest, 3 * cell) << "the edges; the inner lines are ticks again under a preview section";
  size_t inner = 0;
  for (const auto& c : calls(GWDrawCall::Segment))
    if (Length(c.points[1] - c.points[0]) < 1.5f * cell && Length(c.points[1] - c.points[0]) > 0.5f * cell) inner++;
  // This count tells the modes apart. With lines across the faces it would be 8, because the four
  // lines on the z face would be three cells long and only the four inner lines along z and the
  // four z edges would measure one cell.
  EXPECT_EQ(inner, 8u + 4u) << "8 ticks and the 4 one-cell edges along z";
  // Without "showgrid" no box.
  vpt.getGW()->clearCalls();
  blockSetInt(prv, u"showgrid", 0);
  g->Display(0, node, &vpt, 0);
  EXPECT_TRUE(calls(GWDrawCall::Segment).empty());
  // A particle-group node draws nothing.
  vpt.getGW()->clearCalls();
  // The property sits on the node, not on the object, so the same grid draws for one node and
  // stays silent for another. The box is already off here, so the check on all kinds of calls
  // extends the rule to the label.
  node->SetUserPropInt(MSTR(u"trx_system_id"), 1);
  g->Display(0, node, &vpt, 0);
  EXPECT_TRUE(vpt.getGW()->calls().empty());
}

// Drives the delegator directly, without a grid or node, so the line counts depend only on the
// box, the transform and the mode.
TEST(GridDelegator, CellLinesByMode) {
  ViewExp vpt;
  MaxViewportDrawDelegator d(vpt.getGW(), Matrix3());
  // Nine values for the axes, followed by the offset in the last three.
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const float lo[3] = {0, 0, 0}, hi[3] = {3, 2, 4};
  // Face normal to n has (size[a] - 1) + (size[b] - 1) inner lines.
  const int inner = (2 - 1) + (4 - 1) + (4 - 1) + (3 - 1) + (3 - 1) + (2 - 1);
  const struct {
    int mode;
    size_t segments;
    float longest;
  } cases[] = {{2, 12, 4.0f}, {0, 12u + size_t(inner), 4.0f}, {1, 12u + size_t(inner), 4.0f}};
  for (const auto& c : cases) {
    vpt.getGW()->clearCalls();
    d.drawBox(lo, hi, identity, Point3(1.0f, 0.0f, 0.0f), c.mode);
    // A reference to the live recording, not a copy, so it has to be read before the next
    // clearCalls.
    const auto& calls = vpt.getGW()->calls();
    EXPECT_EQ(calls.size(), c.segments) << c.mode;
    float innerLongest = 0;
    for (size_t i = 12; i < calls.size(); i++)
      innerLongest = std::max(innerLongest, Length(calls[i].points[1] - calls[i].points[0]));
    if (c.mode == 0) {
      EXPECT_EQ(innerLongest, 1.0f) << "one cell long";
    }
    if (c.mode == 1) {
      // The longest inner lines run along z, the axis with four cells.
      EXPECT_EQ(innerLongest, 4.0f) << "across the face";
    }
    for (const auto& call : calls) EXPECT_EQ(call.color, Point3(1.0f, 0.0f, 0.0f));
  }
  // Cells twice as large (the transform maps node space to cells).
  const float half[12] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 1, 0, 0};
  vpt.getGW()->clearCalls();
  // The box is given in cells and has to be drawn through the inverse of the transform. Along x a
  // cell coordinate is 0.5 p + 1, so p = 2 (cell - 1): cell 0 lands at -2 and cell 3 at 4. The
  // other axes have no offset and simply double, 2 to 4 and 4 to 8.
  d.drawBox(lo, hi, half, Point3(1.0f, 1.0f, 1.0f), 2);
  Box3 b;
  for (const auto& call : vpt.getGW()->calls())
    for (const Point3& p : call.points) b += p;
  EXPECT_EQ(b.pmin, Point3(-2.0f, 0.0f, 0.0f));
  EXPECT_EQ(b.pmax, Point3(4.0f, 4.0f, 8.0f));
}

TEST_F(GridView, BoxesOfTheEmptyContainer) {
  IParamBlock2* pb = g->GetParamBlock(0);
  pb->SetValue(kEmptySizeX, 0, 10);
  pb->SetValue(kEmptySizeY, 0, 20);
  pb->SetValue(kEmptySizeZ, 0, 30);
  g->component->setGrid(10, 20, 30, 2.0f);
  Box3 local;
  g->GetLocalBoundBox(0, node, &vpt, local);
  ASSERT_FALSE(local.IsEmpty());
  EXPECT_FLOAT_EQ(local.pmax.x - local.pmin.x, 20.0f) << "10 cells of 2 units";
  EXPECT_FLOAT_EQ(local.pmax.y - local.pmin.y, 40.0f);
  EXPECT_FLOAT_EQ(local.pmax.z - local.pmin.z, 60.0f);
  Box3 world;
  g->GetWorldBoundBox(0, node, &vpt, world);
  // The node has no transform of its own, so world and object space coincide and any later
  // difference comes from the preview setting alone.
  EXPECT_EQ(world.pmin, local.pmin);
  blockSetInt(g->GetParamBlock(2), u"prv_velocity", 1);
  g->GetWorldBoundBox(0, node, &vpt, world);
  EXPECT_EQ(world.pmin, local.pmin - Point3(4.0f, 4.0f, 4.0f)) << "room for the velocity preview";
}

TEST_F(GridView, PickingTestsTheFramesBox) {
  IPoint2 far(5, 5);
  // Picking does not fall back to the empty container's sizes as the bounding box does; with a box
  // of no extent, a pick away from the origin reports 0, no hit.
  EXPECT_EQ(g->HitTest(0, node, HITTYPE_POINT, 0, 0, &far, &vpt), 0) << "no frame: a box of zeros at the origin";
  EXPECT_EQ(vpt.getGW()->getRndLimits() & 0x1001, 0u);
  const auto segs = calls(GWDrawCall::Segment);
  // The box without extent still sends its twelve edges, all of them marked as picking, so a
  // missed hit is not the result of drawing nothing.
  EXPECT_EQ(segs.size(), 12u);
  for (const auto& s : segs) EXPECT_TRUE(s.picking);
}

TEST_F(GridView, WithoutAFrameTheTextsSayNoFrameLoaded) {
  // The window is never shown; it only has to be the parent in which the controls are found by
  // their identifiers. Destroying it destroys its children as well.
  HWND rollout = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  // For a child window the menu argument carries the control identifier, hence the cast. The text
  // starts as "x", so a control that was never written to cannot pass for an updated one.
  HWND label = CreateWindowExW(0, u"Static", u"x", WS_CHILD, 0, 0, 10, 10, rollout,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kContainerLabelId)), nullptr, nullptr);
  HWND size = CreateWindowExW(0, u"Static", u"x", WS_CHILD, 0, 0, 10, 10, rollout,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kContainerSizeId)), nullptr, nullptr);
  HWND contents =
      CreateWindowExW(0, u"Static", u"x", WS_CHILD, 0, 0, 10, 10, rollout,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kContainerContentsId)), nullptr, nullptr);
  auto text = [](HWND h) {
    WCHAR buf[128] = {0};
    GetWindowTextW(h, buf, 128);
    return MSTR(buf).ToUTF8();
  };
  updateContainerInfo(*g, rollout);
  EXPECT_EQ(text(label), "Container Dimensions:");
  EXPECT_EQ(text(size), "[No Frame Loaded]");
  EXPECT_EQ(text(contents), "[No Frame Loaded]");
  DestroyWindow(rollout);
}

// With a frame: the unit of the host's display units in the label (none
// for feet and inches), the container's real size through the node's
// transform in those units, the frame's contents set only when they
// differ, and the input path's file-name window brought to the time.
TEST_F(GridView, TheFrameTextsShowTheRealSizeInTheDisplayUnits) {
  // Display units and master scale belong to the host, not to the grid, so they are kept here and
  // put back at the end; otherwise later tests would run with these units.
  DispInfo kept;
  GetUnitDisplayInfo(&kept);
  const float keptScale = GetCOREInterface()->GetMasterScaleMetres();
  HWND rollout = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  auto child = [&](int id) {
    return CreateWindowExW(0, u"Static", u"x", WS_CHILD, 0, 0, 10, 10, rollout,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  };
  HWND label = child(kContainerLabelId), size = child(kContainerSizeId), contents = child(kContainerContentsId);
  child(kStatTotalTimeId);
  auto text = [](HWND h) {
    WCHAR buf[256] = {0};
    GetWindowTextW(h, buf, 256);
    return MSTR(buf).ToUTF8();
  };
  TorvinFrame::TorvinFrameData frame;
  frame.setResolution(10, 20, 4);
  // In object space the container is 10 x 2, 20 x 1 and 4 x 0.5 units, so 20 x 20 x 2. The node's
  // scale makes the second 60, and at a centimetre per unit the real size is 20 x 60 x 2 cm.
  frame.cellAxes[0][0] = 2.0f;  // cells of 2 x 1 x 0.5 in the object
  frame.cellAxes[2][2] = 0.5f;
  // The component gets a plain pointer to a local object, so it has to be cleared before this test
  // ends.
  g->component->frame = &frame;
  // The node scales its object by 3 along y.
  Matrix3 tm;
  tm.SetRow(1, Point3(0.0f, 3.0f, 0.0f));
  node->SetNodeTM(0, tm);
  GetCOREInterface()->SetMasterScaleMetres(0.01f);  // a scene unit is a centimetre
  // The expected texts all describe the same 20 x 60 x 2 cm. In feet, 20 / 30.48 is 0.656; in
  // inches, 20 / 2.54 is 7.87, shown as 7 7/8, and 60 cm is 23.62 inches, shown as 1'11 5/8".
  struct Case {
    const char* name;
    int type, metric, us;
    const char *label, *size;
  } cases[] = {
      {"centimetres", UNITDISP_METRIC, UNIT_METRIC_DISP_CM, 0, "Container Dimensions (cm):", "20.0 x 60.0 x 2.0"},
      {"metres", UNITDISP_METRIC, UNIT_METRIC_DISP_M, 0, "Container Dimensions (m):", "0.2 x 0.6 x 0.02"},
      {"generic", UNITDISP_GENERIC, 0, 0, "Container Dimensions (units):", "20.0 x 60.0 x 2.0"},
      {"feetAndInches", UNITDISP_US, 0, UNIT_US_DISP_FT_FRAC_IN,
       "Container Dimensions (units):", "0'7 7/8\" x 1'11 5/8\" x 0'0 3/4\""},
      {"decimalFeet", UNITDISP_US, 0, UNIT_US_DISP_DEC_FT, "Container Dimensions (units):", "0.656' x 1.969' x 0.066'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DispInfo d;
    d.dispType = k.type;
    d.metricDisp = k.metric;
    d.usDisp = k.us;
    ASSERT_TRUE(SetUnitDisplayInfo(&d));
    updateContainerInfo(*g, rollout);
    EXPECT_EQ(text(label), k.label);
    EXPECT_EQ(text(size), k.size);
    // The contents count cells, 10 * 20 * 4 = 800, so they do not change with the units.
    EXPECT_EQ(text(contents), "[GRID: 800 cells, 10x20x4]");
  }
  // The contents are set only when they differ.
  int sets = 0;
  // A window procedure must be a plain function, so the lambda below cannot capture the counter
  // and reaches it through this static pointer. The unary plus turns the lambda into a function
  // pointer for the cast.
  static int* counter = nullptr;
  counter = &sets;
  const WNDPROC previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      contents, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_SETTEXT) ++*counter;
        // The message still gets its default handling, so the text is really stored and can be
        // read back while the sets are counted.
        return DefWindowProcW(h, m, w, l);
      })));
  // The contents already hold the right text from the last case, so no set is expected.
  updateContainerInfo(*g, rollout);
  EXPECT_EQ(sets, 0);
  SetWindowTextW(contents, u"old");
  // SetWindowTextW sends WM_SETTEXT itself and has just been counted, so the counter starts again
  // from zero.
  sets = 0;
  updateContainerInfo(*g, rollout);
  EXPECT_EQ(sets, 1);
  EXPECT_EQ(text(contents), "[GRID: 800 cells, 10x20x4]");
  SetWindowLongPtrW(contents, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
  g->component->frame = nullptr;
  // The input path's file-name window follows the host's time, with a
  // frame or without.
  PathPanel panel;
  ParamMap2UserDlgProc* keptPanel = g->component->inputPanel;
  g->component->inputPanel = &panel;
  // The run of # is replaced by the frame number padded to its length, so frame 5 gives 0005
  // below.
  g->setPathOfKind(1, u"/c/grid_####.zfc");
  showFileNameWindow(panel, g, 0, 1, "Kalo");
  ASSERT_NE(panel.windows[1], nullptr);
  Interface* ip = GetCOREInterface();
  const TimeValue keptTime = ip->GetTime();
  // Time is in ticks, so frame 5 is five times the ticks of one frame. FALSE moves the time
  // without a redraw.
  ip->SetTime(5 * GetTicksPerFrame(), FALSE);
  updateContainerInfo(*g, rollout);
  EXPECT_EQ(text(panel.windows[1]->edit), "/c/grid_0005.zfc");
  // The units are still decimal feet, which gave "(units)" while a frame was set; without a frame
  // the label carries no unit at all.
  EXPECT_EQ(text(label), "Container Dimensions:");
  ip->SetTime(keptTime, FALSE);
  // The panel is local, so the component gets its former panel back before this one goes away.
  g->component->inputPanel = keptPanel;
  SetUnitDisplayInfo(&kept);
  GetCOREInterface()->SetMasterScaleMetres(keptScale);
  DestroyWindow(rollout);
}

// While the grid's panels are open, a change of the scene's time brings
// the frame-information texts to the frame of the new time.
TEST_F(GridView, AChangeOfTimeRefreshesTheFrameTextsWhileThePanelsAreOpen) {
  struct TextMap : IParamMap2 {
    HWND hwnd = nullptr;
    IParamBlock2* block = nullptr;
    HWND GetHWnd() override { return hwnd; }
    MapID GetMapID() override { return 0; }
    ParamBlockDesc2* GetDesc() override { return nullptr; }
    IParamBlock2* GetParamBlock() override { return block; }
    void SetParamBlock(IParamBlock2* pb) override { block = pb; }
    void SetThing(ReferenceTarget*) override {}
    void Invalidate() override {}
    void Invalidate(ParamID, int) override {}
    void Enable(ParamID, BOOL, int) override {}
    void SetUserDlgProc(ParamMap2UserDlgProc*) override {}
    ParamMap2UserDlgProc* GetUserDlgProc() override { return nullptr; }
    void SetTooltip(ParamID, bool, const MCHAR*, int) override {}
    void SetText(ParamID, const MCHAR*, int) override {}
    void UpdateUI(TimeValue) override {}
  } map;
  map.hwnd = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND label = CreateWindowExW(0, u"Static", u"x", WS_CHILD, 0, 0, 10, 10, map.hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kContainerLabelId)), nullptr, nullptr);
  auto text = [](HWND h) {
    WCHAR buf[128] = {0};
    GetWindowTextW(h, buf, 128);
    return MSTR(buf).ToUTF8();
  };
  RendComponentMax* c = g->component;
  Interface* ip = GetCOREInterface();
  const TimeValue before = ip->GetTime();
  g->BeginEditParams(nullptr, 0, nullptr);
  IParamMap2* opened = c->maps[RendComponentMax::kMapFrameInfo];
  // Swapped in only after BeginEditParams, so that opening the panels works with the real maps and
  // cannot overwrite this one.
  c->maps[RendComponentMax::kMapFrameInfo] = &map;
  ip->SetTime(before + GetTicksPerFrame());
  EXPECT_EQ(text(label), "Container Dimensions:");
  // Back to the starting text, so that a refresh after closing would be noticed.
  SetWindowTextW(label, u"x");
  // EndEditParams has to find the map that was opened, not the local one, which it must not try to
  // close.
  c->maps[RendComponentMax::kMapFrameInfo] = opened;
  g->EndEditParams(nullptr, 0, nullptr);
  // The local map goes back in although the panels are closed. Without it the label would stay "x"
  // merely because no window could be reached, and the check would prove nothing.
  c->maps[RendComponentMax::kMapFrameInfo] = &map;
  ip->SetTime(before);
  EXPECT_EQ(text(label), "x") << "closed panels are not refreshed";
  // The map and its window end with this test, so the component must not keep the pointer.
  c->maps[RendComponentMax::kMapFrameInfo] = nullptr;
  DestroyWindow(map.hwnd);
}

// The retained-mode viewport: the grid asks for the legacy mode and per-view
// items; a visible particle-group node is warned about and hidden, and gets
// no items; with "showmesh" the mesh's items (none for a mesh without
// faces), otherwise the GPU preview's custom item in the views that show
// the preview.
TEST_F(GridView, TheRetainedViewportGetsTheMeshOrTheGpuItemAndNothingForParticleGroups) {
  using namespace MaxSDK::Graphics;
  auto* display = static_cast<IObjectDisplay2*>(g->GetInterface(IOBJECT_DISPLAY2_INTERFACE_ID));
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->GetObjectDisplayRequirement(), 3u);
  Interface* ip = GetCOREInterface();
  const BOOL wasQuiet = ip->GetQuietMode();
  // The warning is a modal dialog, so quiet mode is switched off for the test and restored at the
  // end.
  ip->SetQuietMode(FALSE);
  IParamBlock2* prv = g->GetParamBlock(2);
  const UpdateDisplayContext at(0);

  // A particle-group node shown by the user.
  INode* group = ip->CreateObjectNode(g);
  group->SetName(u"PG [Mist] of system [Grid001]");
  group->SetUserPropString(MSTR(u"trxgroupname"), MSTR(u"Mist"));
  group->Hide(FALSE);
  std::string shown;
  // Queued before the call, because the modal dialog blocks UpdatePerNodeItems until it is closed.
  // The action runs while the dialog is open, gathers the text of all its controls and presses OK.
  win32::QueueUserAction([&shown] {
    HWND box = win32::ModalDialog();
    ASSERT_NE(box, nullptr);
    for (HWND h : win32::Children(box)) {
      // One character more than the length, for the terminating zero.
      std::vector<WCHAR> buf(size_t(GetWindowTextLengthW(h)) + 1, 0);
      GetWindowTextW(h, buf.data(), int(buf.size()));
      shown += MSTR(buf.data()).ToUTF8() + "\n";
    }
    win32::Click(GetDlgItem(box, IDOK));
  });
  UpdateNodeContext groupCtx(group);
  IRenderItemContainer items;
  blockSetInt(prv, u"showmesh", 1);
  // With "showmesh" on and two faces an ordinary node would get a mesh item, so the empty result
  // below is due to the particle group.
  g->mesh.setNumFaces(2);
  EXPECT_FALSE(display->UpdatePerNodeItems(at, groupCtx, items));
  EXPECT_NE(shown.find("PG [Mist] of system [Grid001]:\nTorvin particle groups are internally used and should always "
                       "remain hidden!"),
            std::string::npos)
      << shown;
  EXPECT_TRUE(group->IsHidden());
  EXPECT_EQ(items.GetNumberOfRenderItems(), 0u);
  shown.clear();
  // No user action is queued for this call, so the text can only stay empty if no dialog is
  // opened.
  EXPECT_FALSE(display->UpdatePerNodeItems(at, groupCtx, items));
  EXPECT_TRUE(shown.empty()) << "hidden already: no second warning";
  win32::ClearUserActions();

  // "showmesh": the mesh's items per node, none per view.
  UpdateNodeContext nodeCtx(node);
  UpdateViewContext viewCtx(&vpt);
  // The same settings that gave the group nothing now yield one item with the mesh's two faces.
  EXPECT_TRUE(display->UpdatePerNodeItems(at, nodeCtx, items));
  ASSERT_EQ(items.GetNumberOfRenderItems(), 1u);
  EXPECT_EQ(items.GetRenderItem(0).kind, RenderItemHandle::Kind::Mesh);
  EXPECT_EQ(items.GetRenderItem(0).faces, 2);
  EXPECT_EQ(nodeCtx.GetRenderNode().invisibleRemovals, 1);
  EXPECT_FALSE(display->UpdatePerViewItems(at, nodeCtx, viewCtx, items));
  EXPECT_TRUE(display->PrepareDisplay(at));
  auto* meshDisplay = static_cast<IMeshDisplay2*>(g->mesh.GetInterface(IMESH_DISPLAY2_INTERFACE_ID));
  ASSERT_NE(meshDisplay, nullptr);
  EXPECT_EQ(meshDisplay->preparations, 1) << "the mesh's display prepared its items";
  g->mesh.setNumFaces(0);
  // Returning false here also means the mesh's display is not asked again: its count stays at 1.
  EXPECT_FALSE(display->PrepareDisplay(at)) << "no faces";
  EXPECT_EQ(meshDisplay->preparations, 1);
  items.ClearAllRenderItems();
  EXPECT_FALSE(display->UpdatePerNodeItems(at, nodeCtx, items));
  EXPECT_EQ(items.GetNumberOfRenderItems(), 0u) << "a mesh without faces has no items";

  // The volume: the GPU item where the preview shows.
  blockSetInt(prv, u"showmesh", 0);
  blockSetInt(prv, u"gpu_viewport", 1);
  // The renderer has to exist before a view can be given an item, so the display is prepared once
  // before the cases run.
  display->PrepareDisplay(at);
  RendComponentMax::PreviewState* st = previewStateOf(*g->component, false);
  ASSERT_TRUE(st && st->renderer) << "preparing made the viewport preview";
  EXPECT_FALSE(display->UpdatePerNodeItems(at, nodeCtx, items));
  // Each case changes one condition from "shown". "theActiveView" differs from "notTheActiveView"
  // only in the view that is passed, and "notSelected" relies on the node never having been
  // selected.
  struct Case {
    const char* name;
    int gpu, activeOnly, onlySelected;
    bool active, want;
  } cases[] = {{"shown", 1, 0, 0, false, true},
               {"gpuOff", 0, 0, 0, false, false},
               {"notTheActiveView", 1, 1, 0, false, false},
               {"theActiveView", 1, 1, 0, true, true},
               {"notSelected", 1, 0, 1, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    blockSetInt(prv, u"gpu_viewport", k.gpu);
    blockSetInt(prv, u"prv_avonly", k.activeOnly);
    blockSetInt(prv, u"show_only_sel", k.onlySelected);
    UpdateViewContext view(k.active ? &ip->GetActiveViewExp() : &vpt);
    // The container keeps items from the previous case, so it is emptied to make the count belong
    // to this call.
    items.ClearAllRenderItems();
    EXPECT_EQ(display->UpdatePerViewItems(at, nodeCtx, view, items), k.want);
    ASSERT_EQ(items.GetNumberOfRenderItems(), k.want ? 1u : 0u);
    if (k.want) {
      EXPECT_EQ(items.GetRenderItem(0).kind, RenderItemHandle::Kind::Custom);
      EXPECT_EQ(items.GetRenderItem(0).visibilityGroup, 3);
      // The item refers to the renderer in the preview state itself; it is not a separate one made
      // for the view.
      EXPECT_EQ(items.GetRenderItem(0).implementation, st->renderer.get());
    }
  }
  blockSetInt(prv, u"prv_avonly", 0);
  blockSetInt(prv, u"show_only_sel", 0);
  blockSetInt(prv, u"gpu_viewport", 0);
  EXPECT_FALSE(display->UpdatePerViewItems(at, groupCtx, viewCtx, items)) << "never for a particle group";
  group->Delete(0, 0);
  ip->SetQuietMode(wasQuiet);
}

// At most two units are shown and the rest is dropped: 90000 s is 86400 + 3600, so "1d 1h". Below
// a minute there is one decimal. Huge values are capped at 2147483647 s, the largest 32-bit
// integer, which is 24855 days and a remainder of 11647 s, or 3 hours.
TEST(GridStatistics, DurationsTakeTheirLargestUnits) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0.5, "0.5s"},   {59.94, "59.9s"},   {65, "1m 5s"},    {3599, "59m 59s"},
               {3660, "1h 1m"}, {86399, "23h 59m"}, {90000, "1d 1h"}, {1e12, "24855d 3h"}};
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(GridStatistics, TheFrameStatisticsFillTheirControls) {
  HWND rollout = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  auto child = [&](int id) {
    return CreateWindowExW(0, u"Static", u"x", WS_CHILD, 0, 0, 10, 10, rollout,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  };
  HWND total = child(kStatTotalTimeId), frame = child(kStatFrameTimeId), speed = child(kStatSpeedId),
       estimate = child(kStatEstimateId);
  auto text = [](HWND h) {
    WCHAR buf[128] = {0};
    GetWindowTextW(h, buf, 128);
    return MSTR(buf).ToUTF8();
  };
  TorvinFrame::TorvinFrameData::Stats stats;
  stats.totalTime = 3660;
  stats.frameTime = 2.3;
  stats.cellsPerSecond = 2.5e6;
  // The last argument is the estimate in seconds, formatted like the other durations: 65 becomes
  // "1m 5s". The speed is given in millions with two decimals.
  showFrameStatistics(rollout, stats, 65);
  EXPECT_EQ(text(total), "1h 1m");
  EXPECT_EQ(text(frame), "2.3s");
  EXPECT_EQ(text(speed), "2.50M C/s");
  EXPECT_EQ(text(estimate), "1m 5s");
  // A negative estimate means there is none. The control still holds "1m 5s" from the call before,
  // so it has to be cleared actively and not just skipped.
  showFrameStatistics(rollout, stats, -1);
  EXPECT_EQ(text(estimate), "") << "no estimate";
  DestroyWindow(rollout);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
