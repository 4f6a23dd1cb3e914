// The viewport voxel preview from the component's side: the settings read
// from the "prv_*" parameters, which viewports show it, the values it chose
// written back, and the update that draws it through the delegator (the
// object's display gathers on the worker pool).
// kalo-test: threads
#include "previewsettings.h"

#include <string>
#include <vector>

#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "previewscene.h"
#include "previewstate.h"

namespace KaloVolumeGridPlugin {
namespace {

using namespace testing_previews;
using ::KaloVolumeGrid::PreviewVoxelSettings;

// Each test gets a fresh grid bound to its own node, with a HeldFrameLoader put in place of the
// component's own loader. The component owns that loader; the `loader` pointer here only borrows
// it, so it is good for as long as the grid lives.
class VoxelPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    node = placeGrid(grid, "Grid");
    c = grid->component;
    auto held = std::make_unique<HeldFrameLoader>();
    // The raw pointer has to be taken before the move, since `held` is null afterwards.
    loader = held.get();
    c->frameLoader = std::move(held);
  }
  // removeGrid returns at once for a null node and unbinds the grid before deleting the node, so
  // the grid is not left bound to a node that is going away.
  void TearDown() override { removeGrid(grid, node); }
  KaloVolumeGrid* grid = nullptr;
  INode* node = nullptr;
  RendComponentMax* c = nullptr;
  HeldFrameLoader* loader = nullptr;
};

// The reduction is held to 0..100: 150 and 101 both read as 100, and -3 reads as 0. With the
// section off the record gives axis -1 and level 0 whatever the block holds; with it on, both are
// passed through, so a level of -5 stays -5.
TEST_F(VoxelPreview, TheRecordClampsTheReductionAndTakesTheSectionOnlyWhenOn) {
  const struct {
    int dwnsmp, sect, axis, level;
    int wantReduction, wantAxis, wantLevel;
  } cases[] = {{150, 0, 2, 9, 100, -1, 0}, {-3, 0, 1, 4, 0, -1, 0}, {40, 1, 2, 9, 40, 2, 9},
               {100, 1, 0, 0, 100, 0, 0},  {0, 1, 1, -5, 0, 1, -5}, {101, 1, 1, 3, 100, 1, 3}};
  for (const auto& k : cases) {
    // Straight into the block: the spinner's range is not what clamps.
    c->setValue("prv_dwnsmp", 0.0, k.dwnsmp);
    c->setValue("prv_sect", 0.0, k.sect);
    c->setValue("prv_sect_axis", 0.0, k.axis);
    c->setValue("prv_sect_lvl", 0.0, k.level);
    const PreviewVoxelSettings s = readViewportPreviewSettings(*c, 0);
    EXPECT_EQ(s.prv_dwnsmp, k.wantReduction) << k.dwnsmp;
    EXPECT_EQ(s.sectionAxis, k.wantAxis) << k.sect << " " << k.axis;
    EXPECT_EQ(s.prv_sect_lvl, k.wantLevel) << k.sect << " " << k.level;
  }
}

// Every parameter gets a value that sets it apart from its neighbours, so a reader that swaps two
// names or leaves one out fails on the name printed with the check.
TEST_F(VoxelPreview, TheRecordReadsEveryChannelsParameters) {
  const char* const flags[5] = {"prv_temperature", "prv_smoke", "prv_fuel", "prv_velocity", "prv_uvw"};
  // The flags alternate 0, 1, 0, 1, 0, which turns on smoke and velocity only.
  for (int i = 0; i < 5; i++) c->setValue(flags[i], 0.0, i % 2);
  const char* const floats[10] = {
      "prv_t_threshold",     "prv_t_threshold2", "prv_smoke_threshold", "prv_smoke_threshold2", "prv_fuel_threshold",
      "prv_fuel_threshold2", "prv_v_threshold",  "prv_v_threshold2",    "prv_uvw_threshold",    "prv_uvw_threshold2"};
  // The values run 0.25, 1.25 and so on up to 9.25. Floats hold these exactly, so the comparison
  // further down can be exact too.
  for (int i = 0; i < 10; i++) c->setValue(floats[i], 0.0, 0.25f + float(i));
  const char* const colours[8] = {"prv_t_color", "prv_t_color2", "prv_smoke_color", "prv_smoke_color2",
                                  "prv_v_color", "prv_v_color2", "prv_fuel_color",  "prv_fuel_color2"};
  // Red rises and blue falls with the index, so colour 3 is about (0.3, 0.5, 0.7). The green is
  // the same for all eight and is not checked below.
  for (int i = 0; i < 8; i++) c->setValue(colours[i], 0.0, Point3(0.1f * float(i), 0.5f, 1.0f - 0.1f * float(i)));
  c->setValue("prv_plank_t", 0.0, 0);
  c->setValue("prv_and", 0.0, 1);
  c->setValue("prv_autorange", 0.0, 0);
  c->setValue("prv_autoreduct", 0.0, 0);
  const PreviewVoxelSettings s = readViewportPreviewSettings(*c, 0);
  // This list and the two after it must keep the order of the name arrays above, because the index
  // alone pairs a field with its parameter.
  const int shown[5] = {s.prv_temperature, s.prv_smoke, s.prv_fuel, s.prv_velocity, s.prv_uvw};
  for (int i = 0; i < 5; i++) EXPECT_EQ(shown[i], i % 2) << flags[i];
  const float got[10] = {s.prv_t_threshold,    s.prv_t_threshold2,    s.prv_smoke_threshold, s.prv_smoke_threshold2,
                         s.prv_fuel_threshold, s.prv_fuel_threshold2, s.prv_v_threshold,     s.prv_v_threshold2,
                         s.prv_uvw_threshold,  s.prv_uvw_threshold2};
  for (int i = 0; i < 10; i++) EXPECT_EQ(got[i], 0.25f + float(i)) << floats[i];
  const float* gotColours[8] = {s.prv_t_color, s.prv_t_color2, s.prv_smoke_color, s.prv_smoke_color2,
                                s.prv_v_color, s.prv_v_color2, s.prv_fuel_color,  s.prv_fuel_color2};
  for (int i = 0; i < 8; i++) {
    // Exact equality holds because the expected value is computed by the same float expression
    // that was stored.
    EXPECT_EQ(gotColours[i][0], 0.1f * float(i)) << colours[i];
    EXPECT_EQ(gotColours[i][2], 1.0f - 0.1f * float(i)) << colours[i];
  }
  EXPECT_EQ(s.prv_plank_t, 0);
  EXPECT_EQ(s.prv_and, 1);
  EXPECT_EQ(s.prv_autorange, 0);
  EXPECT_EQ(s.prv_autoreduct, 0);
}

// The two switches are independent conditions that must both pass. Active-only rejects any view
// but the active one, and selection-only rejects an unselected node in every view.
TEST_F(VoxelPreview, ActiveViewportOnlyAndSelectionOnlyHideThePreview) {
  Interface* ip = GetCOREInterface();
  ViewExp* active = &ip->GetActiveViewExp();
  ViewExp* other = nullptr;
  // Takes the first viewport that is not the active one. Viewports are told apart by address, and
  // the layout needs at least two of them for the test to go on.
  for (int i = 0; i < ip->getNumViewports() && !other; i++)
    if (&ip->GetViewExpAt(i) != active) other = &ip->GetViewExpAt(i);
  ASSERT_NE(other, nullptr);
  const struct {
    int avonly, onlySel;
    bool selected;
    bool inActive, inOther, inNone;
  } cases[] = {{0, 0, false, true, true, true}, {1, 0, false, true, false, false}, {0, 1, false, false, false, false},
               {0, 1, true, true, true, true},  {1, 1, true, true, false, false},  {1, 1, false, false, false, false}};
  for (const auto& k : cases) {
    c->setValue("prv_avonly", 0.0, k.avonly);
    c->setValue("show_only_sel", 0.0, k.onlySel);
    node->SetSelected(k.selected ? TRUE : FALSE);
    EXPECT_EQ(isVoxelPreviewVisible(*c, active, node), k.inActive) << k.avonly << k.onlySel << k.selected;
    EXPECT_EQ(isVoxelPreviewVisible(*c, other, node), k.inOther) << k.avonly << k.onlySel << k.selected;
    // A null view means no particular viewport. It passes while active-only is off, but it never
    // counts as the active one, so the second and fifth cases expect it hidden.
    EXPECT_EQ(isVoxelPreviewVisible(*c, nullptr, node), k.inNone) << k.avonly << k.onlySel << k.selected;
  }
  c->setValue("prv_avonly", 0.0, 0);
  c->setValue("show_only_sel", 0.0, 1);
  EXPECT_FALSE(isVoxelPreviewVisible(*c, active, nullptr)) << "no node is never a selected one";
  node->SetSelected(FALSE);
}

TEST_F(VoxelPreview, OnlyAChangedChoiceOfAShownChannelIsWrittenBack) {
  const struct {
    const char* lower;
    const char* upper;
    int PreviewVoxelSettings::*shown;
    float PreviewVoxelSettings::*lowerField;
    float PreviewVoxelSettings::*upperField;
  } channels[] = {
      {"prv_t_threshold", "prv_t_threshold2", &PreviewVoxelSettings::prv_temperature,
       &PreviewVoxelSettings::prv_t_threshold, &PreviewVoxelSettings::prv_t_threshold2},
      {"prv_smoke_threshold", "prv_smoke_threshold2", &PreviewVoxelSettings::prv_smoke,
       &PreviewVoxelSettings::prv_smoke_threshold, &PreviewVoxelSettings::prv_smoke_threshold2},
      {"prv_fuel_threshold", "prv_fuel_threshold2", &PreviewVoxelSettings::prv_fuel,
       &PreviewVoxelSettings::prv_fuel_threshold, &PreviewVoxelSettings::prv_fuel_threshold2},
      {"prv_v_threshold", "prv_v_threshold2", &PreviewVoxelSettings::prv_velocity,
       &PreviewVoxelSettings::prv_v_threshold, &PreviewVoxelSettings::prv_v_threshold2},
      {"prv_uvw_threshold", "prv_uvw_threshold2", &PreviewVoxelSettings::prv_uvw,
       &PreviewVoxelSettings::prv_uvw_threshold, &PreviewVoxelSettings::prv_uvw_threshold2},
  };
  // Five channels, three shown states and three kinds of difference make 45 combinations, each
  // starting from freshly written parameters.
  for (const auto& ch : channels)
    for (int shown : {0, 1, 2})
      for (int which : {0, 1, 2}) {  // the lower, the upper or neither differs
        // The block holds 5 and 6, the current record 1 and 2, and a changed choice 3 or 4. As the
        // sets do not overlap, the value read back tells where it came from.
        c->setValue(ch.lower, 0.0, 5.0f);
        c->setValue(ch.upper, 0.0, 6.0f);
        c->setValue("prv_plank_t", 0.0, 0);
        PreviewVoxelSettings current;
        current.*ch.lowerField = 1.0f;
        current.*ch.upperField = 2.0f;
        current.prv_plank_t = 0;
        PreviewVoxelSettings chosen = current;
        // All channels are switched off first, so only the one under test can cause a write.
        chosen.prv_temperature = chosen.prv_smoke = chosen.prv_fuel = chosen.prv_velocity = chosen.prv_uvw = 0;
        chosen.*ch.shown = shown;
        // The blackbody choice differs from the current one in every round, including those where
        // neither threshold does. This shows that it does not trigger a write by itself.
        chosen.prv_plank_t = 1;
        if (which == 0) chosen.*ch.lowerField = 3.0f;
        if (which == 1) chosen.*ch.upperField = 4.0f;
        storeAutoPreviewValues(*c, 0, chosen, current);
        // Only a shown value of exactly 1 counts; 2 is treated like off. One changed threshold is
        // enough to write both.
        const bool written = shown == 1 && which != 2;
        // For a shown channel whose lower value changed, the block ends with 3 and 2: the changed
        // lower and the unchanged upper of the chosen record, not the 6 it held. Without a write
        // it keeps 5 and 6.
        EXPECT_EQ(c->getFloat(ch.lower, 0.0), written ? chosen.*ch.lowerField : 5.0f) << ch.lower << shown << which;
        EXPECT_EQ(c->getFloat(ch.upper, 0.0), written ? chosen.*ch.upperField : 6.0f) << ch.upper << shown << which;
        // The blackbody setting goes with the temperature's pair only.
        const bool plank = written && ch.shown == &PreviewVoxelSettings::prv_temperature;
        EXPECT_EQ(c->getInt("prv_plank_t", 0.0), plank ? 1 : 0) << ch.lower << shown << which;
      }
  // The reduction on its own.
  PreviewVoxelSettings current, chosen;
  // Both records say 7 while the block holds 3. The 3 must survive, because the choice is compared
  // with the current record and not with the block.
  current.prv_dwnsmp = chosen.prv_dwnsmp = 7;
  c->setValue("prv_dwnsmp", 0.0, 3);
  storeAutoPreviewValues(*c, 0, chosen, current);
  EXPECT_EQ(c->getInt("prv_dwnsmp", 0.0), 3) << "an unchanged reduction writes nothing";
  chosen.prv_dwnsmp = 9;
  storeAutoPreviewValues(*c, 0, chosen, current);
  EXPECT_EQ(c->getInt("prv_dwnsmp", 0.0), 9);
}

// The delegator's calls, in order.
struct RecordingDelegator : ViewportDrawDelegator {
  void beginParticles(float, const float*) override { calls.push_back("begin"); }
  void drawParticles(const void*, int count) override {
    // The record data is never read, only its count is added up, so tests may pass zeroed records.
    calls.push_back("points");
    points += count;
  }
  void drawVelocities(const void*, int count) override {
    calls.push_back("arrows");
    arrows += count;
  }
  void drawBox(const float*, const float*, const float*, const Point3&, int) override { calls.push_back("box"); }
  void endParticles() override { calls.push_back("end"); }
  std::vector<std::string> calls;
  int points = 0, arrows = 0;
};

// An 8^3 frame whose temperature runs from 300 K to 1500 K along x and
// whose smoke is 0.5 everywhere.
void fillFrame(TorvinFrame::TorvinFrameData& f) {
  // Samples are laid out with x running fastest, at index (z * 8 + y) * 8 + x. The temperature is
  // 300 at x = 0, about 471.4 at x = 1 and 1500 at x = 7. Channel 1 receives the temperature and
  // channel 2 the smoke.
  constexpr int n = 8;
  f.setResolution(n, n, n);
  std::vector<float> kelvin(n * n * n), smoke(n * n * n, 0.5f);
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) kelvin[size_t((z * n + y) * n + x)] = 300.0f + 1200.0f * float(x) / float(n - 1);
  f.storeChannel(1, kelvin);
  f.storeChannel(2, smoke);
}

// One component goes through three updates: one that draws, one with every channel off and one
// without a frame. The later steps rely on the state that the first leaves behind.
TEST_F(VoxelPreview, TheUpdateDrawsThroughTheDelegatorAndWritesTheAutoRangeBack) {
  fillFrame(loader->frame);
  for (const char* f : {"prv_smoke", "prv_fuel", "prv_velocity", "prv_uvw"}) c->setValue(f, 0.0, 0);
  c->setValue("prv_temperature", 0.0, 1);
  c->setValue("prv_autorange", 0.0, 1);
  c->setValue("prv_autoreduct", 0.0, 0);
  c->setValue("prv_plank_t", 0.0, 1);
  c->setValue("prv_dwnsmp", 0.0, 0);
  // The starting range of 1 to 2 lies far from the frame's temperatures, so the values read after
  // the update can only be ones it wrote.
  c->setValue("prv_t_threshold", 0.0, 1.0f);
  c->setValue("prv_t_threshold2", 0.0, 2.0f);
  ::KaloVolumeGrid::MTGatherPreviewVoxels gatherer(nullptr, 1);
  RecordingDelegator d;
  // The return value is 1 here and also in the two updates below that draw nothing, so it does not
  // tell whether anything was drawn.
  EXPECT_EQ(updateVoxelPreview(*c, 0, d, &gatherer), 1);
  ASSERT_FALSE(d.calls.empty());
  EXPECT_EQ(d.calls.front(), "begin");
  EXPECT_EQ(d.calls.back(), "end");
  EXPECT_GT(d.points, 0);
  EXPECT_EQ(d.arrows, 0);
  // Auto range with blackbody on 300..1500 K starts at 400 K.
  EXPECT_FLOAT_EQ(c->getFloat("prv_t_threshold", 0.0), 400.0f);
  EXPECT_NE(c->getFloat("prv_t_threshold2", 0.0), 2.0f);

  // Nothing shown: the gathered points go, nothing is drawn.
  ASSERT_NE(previewStateOf(*c, false), nullptr);
  // The buffer has to exist at this point, or finding it null after the next update would prove
  // nothing.
  ASSERT_NE(previewStateOf(*c, false)->voxels.buffer, nullptr);
  c->setValue("prv_temperature", 0.0, 0);
  RecordingDelegator none;
  EXPECT_EQ(updateVoxelPreview(*c, 0, none, &gatherer), 1);
  EXPECT_TRUE(none.calls.empty());
  EXPECT_EQ(previewStateOf(*c, false)->voxels.buffer, nullptr);

  // Without a frame nothing is drawn either.
  c->setValue("prv_temperature", 0.0, 1);
  // From here the loader answers a load with failure and drops the frame it held. Temperature was
  // turned on again just before, so the absent frame is the only reason left for drawing nothing.
  loader->empty = true;
  RecordingDelegator noFrame;
  EXPECT_EQ(updateVoxelPreview(*c, 0, noFrame, &gatherer), 1);
  EXPECT_TRUE(noFrame.calls.empty());
}

// The object's viewport display draws the voxel preview as triangles of
// its graphics window, only in the viewports the preview shows in.
TEST_F(VoxelPreview, TheDisplayDrawsThePreviewOnlyWhereItIsVisible) {
  fillFrame(loader->frame);
  // Display is given no loader or frame, so the component must already hold one. The assertion
  // below keeps a failed load from looking like a hidden preview.
  c->loadFrameAtTime(0, 0);
  ASSERT_NE(c->frame, nullptr);
  for (const char* f : {"prv_smoke", "prv_fuel", "prv_velocity", "prv_uvw"}) c->setValue(f, 0.0, 0);
  c->setValue("prv_temperature", 0.0, 1);
  c->setValue("prv_autorange", 0.0, 1);
  c->setValue("prv_autoreduct", 0.0, 0);
  c->setValue("gpu_viewport", 0.0, 0);
  Interface* ip = GetCOREInterface();
  ViewExp* active = &ip->GetActiveViewExp();
  // Picks viewport 1 if viewport 0 is the active one, and viewport 0 otherwise, so it needs two
  // viewports.
  ViewExp* other = &ip->GetViewExpAt(0) == active ? &ip->GetViewExpAt(1) : &ip->GetViewExpAt(0);
  // Counts the triangles of a single Display call. The window's calls are cleared before, so
  // earlier drawing is not counted, and again after, so nothing is left for the next user of that
  // window.
  auto triangles = [&](ViewExp* view) {
    view->getGW()->clearCalls();
    grid->Display(0, node, view, 0);
    int n = 0;
    for (const GWDrawCall& call : view->getGW()->calls()) n += call.kind == GWDrawCall::Triangle;
    view->getGW()->clearCalls();
    return n;
  };
  // The third case shows that the GPU viewport setting turns the voxel drawing off in both views.
  // The last one hides it because the node is not selected in this test.
  const struct {
    int avonly, onlySel, gpuViewport;
    bool inActive, inOther;
  } cases[] = {{1, 0, 0, true, false}, {0, 0, 0, true, true}, {0, 0, 1, false, false}, {0, 1, 0, false, false}};
  for (const auto& k : cases) {
    c->setValue("prv_avonly", 0.0, k.avonly);
    c->setValue("show_only_sel", 0.0, k.onlySel);
    c->setValue("gpu_viewport", 0.0, k.gpuViewport);
    EXPECT_EQ(triangles(active) > 0, k.inActive) << k.avonly << k.onlySel << k.gpuViewport;
    EXPECT_EQ(triangles(other) > 0, k.inOther) << k.avonly << k.onlySel << k.gpuViewport;
  }
}

// The drawer forwards draws only between begin and end, and drops empty ones even there. Of the
// calls made below, just four reach the delegator.
TEST(DelegatorVoxelDrawer, PointsAndArrowsReachTheDelegatorOnlyBetweenBeginAndEnd) {
  RecordingDelegator d;
  DelegatorVoxelDrawer drawer(d);
  ::KaloVolumeGrid::PreviewPointRecord points[3] = {};
  ::KaloVolumeGrid::PreviewArrowRecord arrows[2] = {};
  drawer.drawPoints(points, 3);  // before begin
  // An identity transform as four rows of three: the three axes, then a zero translation.
  const float t[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  drawer.begin(PreviewVoxelSettings(), t);
  drawer.drawPoints(points, 3);
  // A count of zero and a null pointer with a count of 2 are both dropped. Had the second gone
  // through, the total would be 5 and not 3.
  drawer.drawPoints(points, 0);
  drawer.drawPoints(nullptr, 2);
  drawer.drawArrows(arrows, 2);
  drawer.end();
  // Once ended, the drawer ignores further arrows, and a second end is not passed on, so the
  // delegator sees balanced pairs.
  drawer.drawArrows(arrows, 2);
  drawer.end();
  EXPECT_EQ(d.calls, (std::vector<std::string>{"begin", "points", "arrows", "end"}));
  EXPECT_EQ(d.points, 3);
  EXPECT_EQ(d.arrows, 2);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
