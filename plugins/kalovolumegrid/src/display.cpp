/*
 * Draws a grid node into a host viewport, answers picking and bounding-box queries for it, and
 * fills the texts of the frame-information rollout. Display rounds the time to a whole frame, then
 * draws the label, the box and the previews. Box and bounds are laid out in cells and carried to
 * node space by the inverse of the node-to-cell transform, while picking builds its corners from
 * the frame's own cell axes. Particle drawing is a bracket: beginParticles computes state that the
 * draw calls read, and endParticles closes it.
 */
#include "display.h"

#include <cstdio>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "component.h"
#include "gpupreview.h"
#include "max/core/interface.h"
#include "max/core/units.h"
#include "max/scene/inode.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "paramblocks.h"
#include "pathpanel.h"
#include "previewsettings.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {

const char* const kNoFrameLoaded = "[No Frame Loaded]";

namespace {

constexpr MCHAR kLabel[] = u"KaloVolumeGrid";
constexpr DWORD kDisplayLimitFlag = 0x400, kPickLimitFlags = 0x1001;

Matrix3 cellMatrix(const float t[12]) {
  Matrix3 m;
  for (int r = 0; r < 4; r++) m.SetRow(r, Point3(t[r * 3], t[r * 3 + 1], t[r * 3 + 2]));
  return m;
}

// The component's node-to-cell transform as three axis rows and a
// translation row.
void gridTransformOf(const RendComponentMax& c, float out[12]) {
  // Swaps rows and columns, because Matrix3 multiplies a point as a row vector: out[1] comes from
  // gridMatrix[3] and out[3] from gridMatrix[1].
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) out[i * 3 + k] = c.gridMatrix[k * 3 + i];
  for (int k = 0; k < 3; k++) out[9 + k] = c.gridOffset[k];
}

// Joins each corner whose axis bit is clear to the one with it set, so 3 axes times 4 corners give
// 12 edges, none twice; on axis 1, corner 1 goes to corner 3. Callers open and close the segment
// batch around it.
void edges(GraphicsWindow* gw, const Point3 corner[8]) {
  // Corner i has bit 0 for x max, bit 1 for y max, bit 2 for z max.
  for (int axis = 0; axis < 3; axis++)
    for (int i = 0; i < 8; i++)
      if (!(i & (1 << axis))) {
        Point3 seg[2] = {corner[i], corner[i | (1 << axis)]};
        gw->segment(seg, 1);
      }
}

// Never answers below 1, so the box shown without a frame keeps some extent: a missing block, 0 or
// a negative value gives 1.
int emptySize(IParamBlock2* pb, ParamID id) {
  const int v = pb ? pb->GetInt(id, 0) : 1;
  return v < 2 ? 1 : v;
}

}  // namespace

TimeValue wholeFrameTime(TimeValue t, int tpf) {
  if (tpf <= 0) return t;
  // Integer division truncates toward zero, so negative times need their magnitude rounded up.
  // With 160 ticks a frame, -1 gives -(160 / 160) = -1 and so -160, while 170 gives 160. Widening
  // before the negation keeps the lowest int from overflowing.
  const long long q = t >= 0 ? t / tpf : -((-static_cast<long long>(t) + tpf - 1) / tpf);
  return static_cast<TimeValue>(q * tpf);
}

Point3 cellToNode(const float gridTransform[12], const Point3& cell) {
  return cellMatrix(gridTransform).Inverse().PointTransform(cell);
}

void MaxViewportDrawDelegator::drawBox(const float boxMin[3], const float boxMax[3], const float gridTransform[12],
                                       const Point3& colour, int mode) {
  if (!gw) return;
  gw->setColor(LINE_COLOR, colour);
  const Matrix3 toNode = cellMatrix(gridTransform).Inverse();
  auto node = [&](float x, float y, float z) { return toNode.PointTransform(Point3(x, y, z)); };
  Point3 corner[8];
  for (int i = 0; i < 8; i++)
    corner[i] = node(i & 1 ? boxMax[0] : boxMin[0], i & 2 ? boxMax[1] : boxMin[1], i & 4 ? boxMax[2] : boxMin[2]);
  gw->startSegments();
  edges(gw, corner);
  if (mode != 2) {
    // The three faces through the minimum corner: face `n` is normal to
    // axis n, its lines run along the other two axes one cell apart.
    for (int n = 0; n < 3; n++) {
      const int a = (n + 1) % 3, b = (n + 2) % 3;
      for (int pass = 0; pass < 2; pass++) {
        const int along = pass ? a : b, across = pass ? b : a;
        // Starts one cell in and stops short of the maximum, since the edges already cover the
        // borders: an extent of 0 to 3 gets lines at 1 and 2, one of 0 to 1 gets none.
        for (float s = boxMin[across] + 1; s < boxMax[across]; s += 1) {
          float p0[3], p1[3];
          p0[n] = p1[n] = boxMin[n];
          p0[across] = p1[across] = s;
          p0[along] = boxMin[along];
          p1[along] = mode == 1 ? boxMax[along] : std::fmin(boxMin[along] + 1, boxMax[along]);
          Point3 seg[2] = {node(p0[0], p0[1], p0[2]), node(p1[0], p1[1], p1[2])};
          gw->segment(seg, 1);
        }
      }
    }
  }
  gw->endSegments();
}

// Must run before drawParticles and drawVelocities: it opens the triangle batch and sets the
// camera rows, cell size, scale and corner offsets they read.
void MaxViewportDrawDelegator::beginParticles(float particleSize, const float gridTransform[12]) {
  if (!gw) return;
  const Matrix3 inv = transform.Inverse();
  const Matrix3 view = gw->getViewTM().Inverse();
  for (int i = 0; i < 4; i++) camera[i] = view.GetRow(i);
  float sum = 0;
  for (int r = 0; r < 3; r++)
    sum += Point3(gridTransform[r * 3], gridTransform[r * 3 + 1], gridTransform[r * 3 + 2]).Length();
  // The rows map node units to cells, so their mean length is cells per node unit and its
  // reciprocal the cell size: three rows of length 0.5 sum to 1.5 and give 2. The test avoids
  // dividing by zero.
  meanCellSize = sum > 0 ? 3.0f / sum : 1.0f;
  particleScale = particleSize + 1.0f;
  const float u = 0.5f * meanCellSize * transform.GetRow(0).Length();
  const Point3 x = camera[0] * u, y = camera[1] * u;
  // Cosine and sine of 120 degrees, which space the three corners evenly around the particle in
  // the camera's x and y plane.
  const float c = -0.49999985f, s = 0.8660255f;
  const Point3 world[3] = {x, x * c + y * s, x * c - y * s};
  // Built in world space so that the triangle faces the view, then taken to node space, where the
  // particle positions they are added to lie.
  for (int i = 0; i < 3; i++) corners[i] = inv.VectorTransform(world[i]) * particleScale;
  gw->startTriangles();
}

namespace {
struct PointRecord {
  float p[3];
  std::uint32_t colour;
};
struct VelocityRecord {
  float p[3];
  std::uint32_t colour;
  float v[3];
};
// The caller's buffer is read through a cast, so the layout must be exact: 12 bytes of position, 4
// of colour, 12 of velocity.
static_assert(sizeof(VelocityRecord) == 28);
// Red is the low byte, then green and blue; the top byte is ignored. Dividing by 256 makes 255
// come out as about 0.996.
Point3 unpack(std::uint32_t c) {
  return Point3(float(c & 0xFF) / 256.0f, float((c >> 8) & 0xFF) / 256.0f, float((c >> 16) & 0xFF) / 256.0f);
}
}  // namespace

void MaxViewportDrawDelegator::drawParticles(const void* points, int count) {
  if (!gw || !points) return;
  const auto* p = static_cast<const PointRecord*>(points);
  for (int i = 0; i < count; i++) {
    const Point3 at(p[i].p[0], p[i].p[1], p[i].p[2]);
    Point3 tri[3] = {at + corners[0], at + corners[1], at + corners[2]};
    const Point3 col = unpack(p[i].colour);
    Point3 rgb[3] = {col, col, col};
    gw->triangle(tri, rgb);
  }
}

void MaxViewportDrawDelegator::drawVelocities(const void* records, int count) {
  if (!gw || !records) return;
  const auto* r = static_cast<const VelocityRecord*>(records);
  for (int i = 0; i < count; i++) {
    const Point3 at(r[i].p[0], r[i].p[1], r[i].p[2]), v(r[i].v[0], r[i].v[1], r[i].v[2]);
    Point3 w = CrossProd(at - camera[3], v);
    const float len = w.Length();
    // The test keeps a zero velocity from dividing by zero. With particleScale 1, a cell size of 1
    // and a speed of 3, half the base is 0.1 * 2 = 0.2 wide.
    if (len > 1e-6f) w = w * (0.1f * particleScale * (v.Length() - meanCellSize) / len);
    Point3 tri[3] = {at + w, at + v * particleScale, at - w};
    const Point3 col = unpack(r[i].colour);
    Point3 rgb[3] = {col, col, col};
    gw->triangle(tri, rgb);
  }
}

void MaxViewportDrawDelegator::endParticles() {
  if (gw) gw->endTriangles();
}

// Tries the larger units first and cuts off what is below the second one shown: 90061 seconds give
// "1d 1h" and 3725 give "1h 2m".
std::string formatDuration(double seconds) {
  char text[64];
  // Whole seconds for the larger units (a duration too long for them is
  // counted in days).
  const double clamped = std::fmin(std::fmax(seconds, 0.0), 2147483647.0);
  // The value is clamped before this cast, because converting a double beyond the integer's range
  // is undefined; fmax also turns a NaN into 0.
  const long long s = static_cast<long long>(clamped);
  const int days = int(s / 86400), hours = int(s / 3600 % 24), minutes = int(s / 60 % 60);
  if (days > 0)
    std::snprintf(text, sizeof text, "%dd %dh", days, hours);
  else if (hours > 0)
    std::snprintf(text, sizeof text, "%dh %dm", hours, minutes);
  else if (minutes > 0)
    std::snprintf(text, sizeof text, "%dm %ds", minutes, int(s % 60));
  else
    std::snprintf(text, sizeof text, "%.1fs", seconds);
  return text;
}

void showFrameStatistics(HWND rollout, const TorvinFrame::TorvinFrameData::Stats& stats, double estimateSeconds) {
  if (!rollout) return;
  auto put = [&](int id, const std::string& text) { SetDlgItemTextW(rollout, id, MSTR::FromUTF8(text).data()); };
  put(kStatTotalTimeId, formatDuration(stats.totalTime));
  put(kStatFrameTimeId, formatDuration(stats.frameTime));
  put(kStatEstimateId, estimateSeconds < 0 ? std::string() : formatDuration(estimateSeconds));
  char speed[64];
  std::snprintf(speed, sizeof speed, "%.2fM C/s", stats.cellsPerSecond / 1e6);
  put(kStatSpeedId, speed);
}

std::string displayUnitLabel() {
  // Formats a zero length and reads the unit off its end, so "0.0cm" gives "cm". Text without
  // letters yields an empty label, which updateContainerInfo shows as "(units)".
  const std::string zero = MSTR(FormatUniverseValue(0.0f)).ToUTF8();
  // Feet and inches name no unit.
  if (!zero.empty() && (zero.back() == '\'' || zero.back() == '"')) return std::string();
  size_t i = 0;
  while (i < zero.size() && !std::isalpha(static_cast<unsigned char>(zero[i]))) i++;
  return zero.substr(i);
}

// Drops the trailing unit letters, as the label above the sizes names the unit once: "12.5cm"
// becomes "12.5". Text ending in a foot or inch mark stays whole.
std::string displayLength(float value) {
  std::string s = MSTR(FormatUniverseValue(value)).ToUTF8();
  while (!s.empty() && std::isalpha(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// Requires a loaded frame; updateContainerInfo calls it only after testing for one.
Point3 frameSizeInWorld(const RendComponentMax& c, TimeValue t) {
  const TorvinFrame::TorvinFrameData& f = *c.frame;
  // The frame's cell axes carried to the world by the node's object
  // transform at t.
  const Matrix3 tm = c.node ? c.node->GetObjectTM(t) : Matrix3();
  float size[3];
  for (int k = 0; k < 3; k++) {
    const Point3 axis = VectorTransform(tm, Point3(f.cellAxes[k][0], f.cellAxes[k][1], f.cellAxes[k][2]));
    // Cell count times the world length of one cell: 100 cells with an axis 0.5 long give 50.
    // VectorTransform leaves out the translation, so moving the node does not change the size.
    size[k] = static_cast<float>(f.res[k]) * axis.Length();
  }
  return Point3(size[0], size[1], size[2]);
}

void updateContainerInfo(BaseObjMax& grid, HWND rollout) {
  if (!grid.boundNode || !grid.component || !rollout) return;
  RendComponentMax* c = grid.component;
  Interface* ip = GetCOREInterface();
  const TimeValue now = ip ? ip->GetTime() : 0;
  if (!c->frame) {
    SetDlgItemTextW(rollout, kContainerLabelId, u"Container Dimensions:");
    SetDlgItemTextW(rollout, kContainerSizeId, MSTR::FromUTF8(kNoFrameLoaded).data());
    SetDlgItemTextW(rollout, kContainerContentsId, MSTR::FromUTF8(kNoFrameLoaded).data());
  } else {
    const std::string unit = displayUnitLabel();
    const std::string label =
        std::string("Container Dimensions") + (unit.empty() ? " (units)" : " (" + unit + ")") + ":";
    SetDlgItemTextW(rollout, kContainerLabelId, MSTR::FromUTF8(label).data());
    const Point3 size = frameSizeInWorld(*c, now);
    const std::string sizes = displayLength(size.x) + " x " + displayLength(size.y) + " x " + displayLength(size.z);
    SetDlgItemTextW(rollout, kContainerSizeId, MSTR::FromUTF8(sizes).data());
    const MSTR contents = MSTR::FromUTF8(c->frame->describe("\r\n", "- "));
    if (HWND box = GetDlgItem(rollout, kContainerContentsId)) {
      std::vector<WCHAR> shown(static_cast<size_t>(GetWindowTextLengthW(box)) + 1, 0);
      GetWindowTextW(box, shown.data(), static_cast<int>(shown.size()));
      // Set only when it differs: a reset text would lose the user's
      // scrolling in it.
      if (std::u16string(shown.data()) != contents.data()) SetWindowTextW(box, contents.data());
    }
    showFrameStatistics(rollout, c->frame->stats, -1.0);
  }
  if (auto* panel = static_cast<PathPanel*>(c->inputPanel); panel && panel->windows[1])
    panel->windows[1]->update(&grid, now, true, false);
}

// The object's legacy display and picking.

int BaseObjMax::Display(TimeValue t, INode* node, ViewExp* vpt, int) {
  if (!component || !node || !vpt || isParticleGroupNode(node)) return 0;
  t = wholeFrameTime(t, GetTicksPerFrame());
  displayedTime = t;
  if ((panelFlags & 1) && component->maps[RendComponentMax::kMapFrameInfo])
    updateContainerInfo(*this, component->maps[RendComponentMax::kMapFrameInfo]->GetHWnd());
  GraphicsWindow* gw = vpt->getGW();
  // Saved here and put back at the end, since the window is shared with whatever else is drawn in
  // it; a return added in between must restore them too.
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits(limits | kDisplayLimitFlag);
  // The label, the same size on the screen at any distance.
  Matrix3 tm = node->GetObjectTM(t);
  tm.NoScale();
  const float s = vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(tm.GetTrans()) / 360.0f;
  tm.Scale(Point3(s, s, s));
  gw->setTransform(tm);
  const Point3 origin(0.0f, 0.0f, 0.0f);
  Point3 screen;
  gw->transPoint(&origin, &screen);
  SIZE ext{};
  gw->getTextExtents(kLabel, &ext);
  // Centres the text on the projected node origin: an 80 by 12 label at 400, 300 starts at 360,
  // 294.
  IPoint3 at(static_cast<int>(screen.x) - ext.cx / 2, static_cast<int>(screen.y) - ext.cy / 2,
             static_cast<int>(screen.z));
  gw->setColor(TEXT_COLOR, 0.0f, 0.0f, 0.0f);
  gw->wText(&at, kLabel);
  // The white copy sits one pixel up and left of the black one, which leaves a dark shadow that
  // keeps the label readable on light backgrounds.
  at.x -= 1;
  at.y -= 1;
  gw->setColor(TEXT_COLOR, 1.0f, 1.0f, 1.0f);
  gw->wText(&at, kLabel);

  const Matrix3 nodeTm = node->GetObjectTM(t);
  // The label left its rescaled transform in the window, so the node's own must be set before
  // drawing points given in node space.
  gw->setTransform(nodeTm);
  MaxViewportDrawDelegator d(gw, nodeTm);
  IParamBlock2* pb = component->renderBlock;
  IParamBlock2* prv = component->previewBlock;
  if (blockInt(prv, u"showgrid", t, 1)) {
    float grid[12];
    gridTransformOf(*component, grid);
    const float lo[3] = {0, 0, 0};
    float hi[3];
    // GetLocalBoundBox picks its extents by the same rule, so a change here belongs there too, or
    // the box drawn and the bounds reported would differ.
    if (component->frame) {
      for (int k = 0; k < 3; k++) hi[k] = static_cast<float>(component->frame->res[k]);
    } else {
      hi[0] = static_cast<float>(emptySize(pb, kEmptySizeX));
      hi[1] = static_cast<float>(emptySize(pb, kEmptySizeY));
      hi[2] = static_cast<float>(emptySize(pb, kEmptySizeZ));
    }
    const int mode = blockInt(prv, u"gridcells", t) && !blockInt(prv, u"prv_sect", t) ? 1 : 0;
    d.drawBox(lo, hi, grid, Point3(0.0f, 0.5f, 1.0f), mode);
  }
  // The voxel preview of the loaded frame, in the viewports that show it;
  // with "gpu_viewport" the viewport GPU preview draws the grid instead.
  if (blockInt(prv, u"gpu_viewport", t))
    updateViewportPreview(*component, t);
  else if (component->frame && isVoxelPreviewVisible(*component, vpt, node))
    updateVoxelPreview(*component, t, d);
  // The window preview follows the active viewport's grid when it is the
  // only selection and the display is of the host's current time.
  Interface* ip = GetCOREInterface();
  TorvinPreview::VolumeVis* classic = classicRenderer();
  HWND preview = gpuPreview().previewWindow;
  // Shown itself (the host hides the viewport windows it is not using).
  const bool shown = preview && (GetWindowLongW(preview, GWL_STYLE) & LONG(WS_VISIBLE)) != 0;
  // Because t was rounded down, the last test fails at a host time between frames: with 160 ticks
  // a frame, time 170 gives t 160, and the window preview is not updated.
  if (classic && classic->device() && shown && ip && vpt == &ip->GetActiveViewExp() && isSingleGridSelected() &&
      node->Selected() && t == ip->GetTime()) {
    component->loadFrameAtTime(t, 0);
    if (component->frame)
      updateClassicPreview(*component, t);
    else
      classic->ReleaseGrid();
  }
  gw->setRndLimits(limits);
  return 0;
}

int BaseObjMax::HitTest(TimeValue t, INode* node, int type, int crossing, int, IPoint2* p, ViewExp* vpt) {
  if (!component || !node || !vpt || !p) return 0;
  GraphicsWindow* gw = vpt->getGW();
  HitRegion region;
  MakeHitRegion(region, type, crossing, 4, p);
  gw->setHitRegion(&region);
  const DWORD limits = gw->getRndLimits();
  gw->setRndLimits(limits | kPickLimitFlags);
  // Cleared before the edges are drawn, so that checkHitCode reports only hits made by this box.
  gw->clearHitCode();
  gw->setTransform(node->GetObjectTM(t));
  // The box of the node's frame data; all zeros without any.
  Point3 corner[8];
  if (component->frame) {
    const TorvinFrame::TorvinFrameData& f = *component->frame;
    for (int i = 0; i < 8; i++) {
      // Each set bit adds one full side: corner 5 has bits 0 and 2, so it is the origin plus
      // res[0] steps along the first axis and res[2] along the third.
      Point3 q(f.origin[0], f.origin[1], f.origin[2]);
      for (int k = 0; k < 3; k++)
        if (i & (1 << k))
          q += Point3(f.cellAxes[k][0], f.cellAxes[k][1], f.cellAxes[k][2]) * static_cast<float>(f.res[k]);
      corner[i] = q;
    }
  }
  gw->startSegments();
  edges(gw, corner);
  gw->endSegments();
  int hit = gw->checkHitCode() ? 1 : 0;
  // Put back before the base class tests the mesh, so that the box's pick flags do not carry over
  // into it.
  gw->setRndLimits(limits);
  if (blockInt(component->previewBlock, u"showmesh", t))
    hit |= SimpleObject2::HitTest(t, node, type, crossing, 0, p, vpt);
  return hit;
}

void BaseObjMax::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
  box.Init();
  if (!component) return;
  // Comes first, since the transform and the frame read below depend on the time.
  component->updateAtTime(t);
  float grid[12];
  gridTransformOf(*component, grid);
  IParamBlock2* pb = component->renderBlock;
  float hi[3] = {static_cast<float>(emptySize(pb, kEmptySizeX)), static_cast<float>(emptySize(pb, kEmptySizeY)),
                 static_cast<float>(emptySize(pb, kEmptySizeZ))};
  if (component->frame)
    for (int k = 0; k < 3; k++) hi[k] = static_cast<float>(component->frame->res[k]);
  // All eight corners are carried over, because under a rotation any of them may be the extreme
  // one.
  for (int i = 0; i < 8; i++)
    box += cellToNode(grid, Point3(i & 1 ? hi[0] : 0.0f, i & 2 ? hi[1] : 0.0f, i & 4 ? hi[2] : 0.0f));
}

void BaseObjMax::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  GetLocalBoundBox(t, node, vpt, box);
  // An empty box has no corners to transform, so it goes back still empty.
  if (box.IsEmpty() || !node) return;
  if (component && blockInt(component->previewBlock, u"prv_velocity", t)) {
    // Velocity triangles reach past their particles, so a margin is added in node units before the
    // transform: at a node scale of 2 it is 8 units in the world.
    box.pmin -= Point3(4.0f, 4.0f, 4.0f);
    box.pmax += Point3(4.0f, 4.0f, 4.0f);
  }
  box = box * node->GetObjectTM(t);
}

}  // namespace KaloVolumeGridPlugin
