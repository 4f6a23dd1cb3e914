/*
 * Connects the grid's parameters with the viewport's voxel preview in both directions.
 * updateVoxelPreview reads the parameters into one record, loads the frame, lets the shared
 * preview code draw through DelegatorVoxelDrawer and then writes back the values the preview chose
 * differently. The gathered points live in the component's PreviewState and outlast the call,
 * while the record and the drawer are made anew for each update. The drawer expects begin, then
 * points or arrows, then end.
 */
#include "previewsettings.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "component.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/ui/viewexp.h"
#include "previewstate.h"
#include "volumegrid/framedata.h"

namespace KaloVolumeGridPlugin {

using ::KaloVolumeGrid::PreviewVoxelSettings;

namespace {

void colour(RendComponentMax& c, const char* name, TimeValue t, float out[3]) {
  const Point3 p = c.getColor(name, double(t));
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

// PreviewState is incomplete where the component declares the owning pointer. Passing this
// function as the deleter lets the pointer destroy the state from code that does not see the full
// type.
void deletePreviewState(RendComponentMax::PreviewState* s) { delete s; }

}  // namespace

RendComponentMax::PreviewState* previewStateOf(RendComponentMax& c, bool create) {
  // If the allocation fails, `previews` stays empty. Callers must therefore expect null even with
  // `create` set, and a later call tries again.
  if (!c.previews && create) {
    auto* s = new (std::nothrow) RendComponentMax::PreviewState;
    if (s)
      c.previews = std::unique_ptr<RendComponentMax::PreviewState, void (*)(RendComponentMax::PreviewState*)>(
          s, deletePreviewState);
  }
  return c.previews.get();
}

PreviewVoxelSettings readViewportPreviewSettings(RendComponentMax& c, TimeValue t) {
  // Colours and thresholds are read at `at`, while switches such as prv_autorange, prv_and and
  // prv_autoreduct are read at time 0 and so do not follow t.
  PreviewVoxelSettings s;
  const double at = double(t);
  // The general reader, then the smoke and fuel one.
  s.prv_autorange = c.getInt("prv_autorange", 0.0);
  s.prv_and = c.getInt("prv_and", 0.0);
  s.prv_temperature = c.getInt("prv_temperature", at);
  s.prv_uvw = c.getInt("prv_uvw", at);
  s.prv_velocity = c.getInt("prv_velocity", at);
  colour(c, "prv_v_color", t, s.prv_v_color);
  colour(c, "prv_v_color2", t, s.prv_v_color2);
  colour(c, "prv_t_color", t, s.prv_t_color);
  colour(c, "prv_t_color2", t, s.prv_t_color2);
  s.prv_t_threshold = c.getFloat("prv_t_threshold", at);
  s.prv_t_threshold2 = c.getFloat("prv_t_threshold2", at);
  s.prv_v_threshold = c.getFloat("prv_v_threshold", at);
  s.prv_v_threshold2 = c.getFloat("prv_v_threshold2", at);
  s.prv_uvw_threshold = c.getFloat("prv_uvw_threshold", at);
  s.prv_uvw_threshold2 = c.getFloat("prv_uvw_threshold2", at);
  s.prv_autoreduct = c.getInt("prv_autoreduct", 0.0);
  ::KaloVolumeGrid::PreviewParameterValues v;
  // These four are collected apart because they are not plain copies: the section fields, for
  // instance, depend on prv_sect as well as on their own values.
  v.prv_dwnsmp = c.getInt("prv_dwnsmp", at);
  v.prv_sect = c.getInt("prv_sect", 0.0);
  v.prv_sect_axis = c.getInt("prv_sect_axis", 0.0);
  v.prv_sect_lvl = c.getInt("prv_sect_lvl", 0.0);
  ::KaloVolumeGrid::applyPreviewParameters(v, s);

  s.prv_smoke = c.getInt("prv_smoke", at);
  s.prv_fuel = c.getInt("prv_fuel", at);
  s.prv_plank_t = c.getInt("prv_plank_t", 0.0);
  colour(c, "prv_smoke_color", t, s.prv_smoke_color);
  colour(c, "prv_smoke_color2", t, s.prv_smoke_color2);
  colour(c, "prv_fuel_color", t, s.prv_fuel_color);
  colour(c, "prv_fuel_color2", t, s.prv_fuel_color2);
  s.prv_smoke_threshold = c.getFloat("prv_smoke_threshold", at);
  s.prv_smoke_threshold2 = c.getFloat("prv_smoke_threshold2", at);
  s.prv_fuel_threshold = c.getFloat("prv_fuel_threshold", at);
  s.prv_fuel_threshold2 = c.getFloat("prv_fuel_threshold2", at);
  return s;
}

bool isVoxelPreviewVisible(RendComponentMax& c, ViewExp* view, INode* node) {
  if (c.getInt("prv_avonly", 0.0)) {
    Interface* ip = GetCOREInterface();
    // Views are compared by address. A missing view or interface counts as not active, so the
    // preview is hidden.
    if (!view || !ip || view != &ip->GetActiveViewExp()) return false;
  }
  // With both switches on, the view must be the active one and the node selected. A null node
  // counts as not selected.
  if (!c.getInt("show_only_sel", 0.0)) return true;
  return node && node->Selected();
}

void storeAutoPreviewValues(RendComponentMax& c, TimeValue t, const PreviewVoxelSettings& chosen,
                            const PreviewVoxelSettings& current) {
  const double at = double(t);
  // One row per channel, with pointers to the record's members so that a single loop can compare
  // and store them. Temperature must stay the first row, because the loop recognises it by index 0
  // when it writes prv_plank_t.
  const struct {
    int shown;
    float PreviewVoxelSettings::*lower;
    float PreviewVoxelSettings::*upper;
    const char* lowerName;
    const char* upperName;
  } channels[] = {
      {chosen.prv_temperature, &PreviewVoxelSettings::prv_t_threshold, &PreviewVoxelSettings::prv_t_threshold2,
       "prv_t_threshold", "prv_t_threshold2"},
      {chosen.prv_smoke, &PreviewVoxelSettings::prv_smoke_threshold, &PreviewVoxelSettings::prv_smoke_threshold2,
       "prv_smoke_threshold", "prv_smoke_threshold2"},
      {chosen.prv_fuel, &PreviewVoxelSettings::prv_fuel_threshold, &PreviewVoxelSettings::prv_fuel_threshold2,
       "prv_fuel_threshold", "prv_fuel_threshold2"},
      {chosen.prv_velocity, &PreviewVoxelSettings::prv_v_threshold, &PreviewVoxelSettings::prv_v_threshold2,
       "prv_v_threshold", "prv_v_threshold2"},
      {chosen.prv_uvw, &PreviewVoxelSettings::prv_uvw_threshold, &PreviewVoxelSettings::prv_uvw_threshold2,
       "prv_uvw_threshold", "prv_uvw_threshold2"},
  };
  for (size_t i = 0; i < sizeof channels / sizeof channels[0]; i++) {
    const auto& ch = channels[i];
    // The flag has to be exactly 1; a channel with another value keeps its stored thresholds.
    if (ch.shown != 1) continue;
    // The pair is judged as a whole: chosen 0.1 and 0.9 against current 0.1 and 0.8 writes both
    // bounds, though just the upper one moved.
    if (chosen.*ch.lower == current.*ch.lower && chosen.*ch.upper == current.*ch.upper) continue;
    c.setValue(ch.lowerName, at, chosen.*ch.lower);
    c.setValue(ch.upperName, at, chosen.*ch.upper);
    if (i == 0) c.setValue("prv_plank_t", at, chosen.prv_plank_t);
  }
  if (chosen.prv_dwnsmp != current.prv_dwnsmp) c.setValue("prv_dwnsmp", at, chosen.prv_dwnsmp);
}

void DelegatorVoxelDrawer::begin(const PreviewVoxelSettings&, const float objectToGrid[12]) {
  // `open` is set after the delegator has taken the start, so if beginParticles throws, later draw
  // and end calls have no effect.
  delegator.beginParticles(size, objectToGrid);
  open = true;
}

void DelegatorVoxelDrawer::drawPoints(const ::KaloVolumeGrid::PreviewPointRecord* records, int count) {
  // Records that come outside begin and end are dropped, as are null or empty batches.
  if (open && records && count > 0) delegator.drawParticles(records, count);
}

void DelegatorVoxelDrawer::drawArrows(const ::KaloVolumeGrid::PreviewArrowRecord* records, int count) {
  if (open && records && count > 0) delegator.drawVelocities(records, count);
}

void DelegatorVoxelDrawer::end() {
  // A second end, or one without a begin, passes nothing on, which keeps beginParticles and
  // endParticles paired.
  if (open) delegator.endParticles();
  open = false;
}

void releaseVoxelPreview(RendComponentMax& c) {
  // Asks without `create`, so that releasing does not allocate a state just to empty it. The state
  // itself stays, along with any GPU preview device and renderer in it.
  if (RendComponentMax::PreviewState* s = previewStateOf(c, false)) s->voxels.buffer.reset();
}

int updateVoxelPreview(RendComponentMax& c, TimeValue t, ViewportDrawDelegator& drawer,
                       ::KaloVolumeGrid::MTGatherPreviewVoxels* gatherer) {
  // Kept unchanged to the end as the baseline for storeAutoPreviewValues, which must compare with
  // what the parameters held before the preview made its choice.
  const PreviewVoxelSettings record = readViewportPreviewSettings(c, t);
  if (!anyChannelSet(record)) {
    releaseVoxelPreview(c);
    return 1;
  }
  c.loadFrameAtTime(t, 0);
  if (!c.frame) return 1;
  // Made after the early returns, so a grid with no channel shown or no frame does not get a state
  // from here.
  RendComponentMax::PreviewState* s = previewStateOf(c, true);
  if (!s) return 1;
  DelegatorVoxelDrawer voxels(drawer);
  ::KaloVolumeGrid::updatePreview(record, t, *c.frame, s->voxels, voxels, gatherer);
  PreviewVoxelSettings chosen;
  if (::KaloVolumeGrid::copySettingsOut(s->voxels, chosen)) storeAutoPreviewValues(c, t, chosen, record);
  return 1;
}

}  // namespace KaloVolumeGridPlugin
