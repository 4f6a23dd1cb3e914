/*
 * Implements a camera whose settings live in one parameter block and serves them to the host's
 * viewport and to the renderer. Reads go through real and integer, which narrow a validity
 * interval; a change in the block comes back through NotifyRefChanged to parameterChanged, which
 * writes the coupled values, with two guard flags to stop the writes from answering each other.
 * Viewport code and the focal and field-of-view couplings share the member viewport, refilled by
 * fitFOV before it is read. For a render, renderBegin must run first, because it fixes the
 * depth-of-field state that computeParams and sample depend on; frameBegin then builds the
 * aperture table that sample draws from.
 */
#include "camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostentry/blockasset.h"
#include "kalo/core.h"
#include "kalo/ids.h"
#include "kalo/render.h"
#include "krender/pb2template.h"
#include "krender/scriptinterface.h"
#include "kutils/pathtext.h"
#include "kutils/progress.h"
#include "kutils/spectrum.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/core/interval.h"
#include "max/core/notify.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/render/exposurecontrol.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/shading/imtl.h"
#include "max/shading/shadecontext.h"
#include "max/ui/graphicswindow.h"
#include "max/ui/viewexp.h"
#include "stereoicon/stereoicon.h"
#include "win32/commdlg.h"
#include "win32/ui.h"

namespace KaloPhysicalCamera {

namespace {
// Radians in one degree. The block keeps angles in degrees and the core works in radians: multiply
// on the way out of the block, divide on the way in.
constexpr double kDegrees = 3.14159265358979323846 / 180.0;

// The block is read at whole ticks: the time the core asks for rounded.
TimeValue ticks(double time) {
  // Halves go up: 10.5 becomes 11 and -0.5 becomes 0.
  const double t = std::floor(time + 0.5);
  // Converting a double beyond the integer's range is undefined, so the value is held to plus or
  // minus 2000000000, which fits 32 bits, before the cast.
  return t > 2.0e9 ? TimeValue(2000000000) : t < -2.0e9 ? TimeValue(-2000000000) : TimeValue(t);
}

TimeValue now() { return GetCOREInterface()->GetTime(); }

// The camera's stand-alone shade context for host maps outside a render: a
// uvw, no derivatives, facing the viewer.
class SCTex final : public ShadeContext {
 public:
  // The time is stored in the context, so an animated map is evaluated at the moment asked for and
  // not at the host's slider.
  SCTex(float u, float v, TimeValue t) : uvw(u, v, 0.0f) { SetCurTime(t); }
  Point3 UVW(int) override { return uvw; }
  // Zero derivatives give the map no area to filter over: it answers for the point itself.
  Point3 DUVW(int) override { return Point3(0.0f, 0.0f, 0.0f); }
  Point3 Normal() override { return Point3(0.0f, 0.0f, 1.0f); }
  Point3 V() override { return Point3(0.0f, 0.0f, -1.0f); }

 private:
  Point3 uvw;
};

// A map and its sub-maps, depth first, made ready for t.
void prepare(Texmap* map, TimeValue t, int depth = 0) {
  // Empty sub-map slots arrive here as null. The depth limit ends the recursion even if a map were
  // reachable from itself.
  if (!map || depth > 64) return;
  // Sub-maps come first, so that a parent's Update finds its inputs already at t.
  for (int i = 0; i < map->NumSubTexmaps(); i++) prepare(map->GetSubTexmap(i), t, depth + 1);
  Interval valid = FOREVER;
  map->Update(t, valid);
}

// A warning of the fill: the render's log while rendering, else the host's.
void warn(KUtils::KaloRenderer* renderer, const char* text) {
  KUtils::KaloSequenceData* seq = renderer ? renderer->getSequenceData() : nullptr;
  if (seq && seq->log) {
    // The text goes in as an argument, not as the format, so a percent sign in it is printed and
    // not interpreted.
    seq->log->warning("%s", text);
    return;
  }
  const MSTR w = MSTR::FromUTF8(text);
  GetCOREInterface()->Log()->LogEntry(SYSLOG_WARN, FALSE, u"KaloPhysicalCamera", w.data());
}

}  // namespace

namespace {
// The camera whose rollouts are open.
KaloCamera* editedCamera = nullptr;
}  // namespace

// Asks the host's current renderer for its exposure settings. With no renderer, or one without
// this script interface, the struct's defaults stand.
RendererExposureFlags rendererExposureFlags() {
  RendererExposureFlags f;
  ClassDesc* cd = GetCOREInterface()->GetCurrentRendererClassDesc();
  auto* script = cd ? dynamic_cast<IKaloRendererScript*>(cd->GetInterface(KALO_RENDERER_SCRIPT_INTERFACE)) : nullptr;
  if (script) {
    f.solidAngle = script->GetSolidAngleExposure();
    f.physicalScale = script->GetPhysicalScaleExposure();
    f.colorSpace = script->GetWhiteBalanceColorSpace();
  }
  return f;
}

// Physical scale of the scene's exposure control at t, or the default when the host has no control
// assigned.
float scenePhysicalScale(TimeValue t) {
  auto* ec = dynamic_cast<ToneOperatorInterface*>(GetCOREInterface(TONE_OPERATOR_INTERFACE));
  ToneOperator* control = ec ? ec->GetToneOperator() : nullptr;
  if (!control) return kDefaultPhysicalScale;
  Interval valid = FOREVER;
  return control->GetPhysicalUnit(t, valid);
}

// The result depends on the current renderer's colour space as well as on the arguments, which is
// why notified computes the colour again when that space changes.
Color presetColor(int preset, float kelvin) {
  const KUtils::Color c = KUtils::whiteBalanceColor(unsigned(preset), kelvin, rendererExposureFlags().colorSpace);
  return Color(c.r, c.g, c.b);
}

namespace {

// The host's notifications the camera follows: units changed (1) and the
// renderer's white-balance colour space (0x1001).
constexpr int kUnitsChanged = 1, kColorSpaceChanged = 0x1001;

// The host passes back the pointer given at registration. The destructor unregisters it, so the
// cast does not meet a camera that has gone.
void onNotify(void* param, NotifyInfo* info) {
  auto* cam = static_cast<KaloCamera*>(param);
  if (cam && info) cam->notified(info->intcode);
}

}  // namespace

void KaloCamera::notified(int code) {
  Interface* ip = GetCOREInterface();
  if (code == kUnitsChanged) {
    // A change of units alters no stored value, but what dependents made of the values may differ,
    // so they are told to refresh.
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    ip->RedrawViews(ip->GetTime());
  } else if (code == kColorSpaceChanged && pblock2) {
    // The preset's colour again, in the colour space now current.
    const TimeValue t = ip->GetTime();
    const int p = pblock2->GetInt(kWhiteBalancePreset, t);
    // A custom colour belongs to no preset and is left as the user set it.
    if (p != kPresetCustom) {
      write(kWhiteBalancePreset, t, p);
      // Called directly so that the colour is computed again even if writing an unchanged preset
      // sends no message.
      parameterChanged(kWhiteBalancePreset, t);
    }
  }
}

KaloCamera::KaloCamera() {
  KaloStereoIcon::buildStereoIconMesh();
  // Both notifications share one callback and are told apart by the code it receives, so the one
  // unregistration in the destructor names just the callback and the camera.
  RegisterNotification(onNotify, this, kUnitsChanged);
  RegisterNotification(onNotify, this, kColorSpaceChanged);
  // Creates the block and hands it over through SetReference; before this, pblock2 has nothing to
  // read.
  cameraClassDesc()->MakeAutoParamBlocks(this);
  // The colour follows the preset from the start.
  if (pblock2) {
    // Without the guard, parameterChanged would take the colour write for a user's edit and switch
    // the preset to custom.
    whiteBalanceGuard = 1;
    const int p = pblock2->GetInt(kWhiteBalancePreset, 0);
    if (p >= kPresetNeutral && p <= kPresetTemperature)
      writeColor(kWhiteBalance, 0, presetColor(p, pblock2->GetFloat(kTemperature, 0)));
    whiteBalanceGuard = 0;
  }
}

KaloCamera::~KaloCamera() {
  // Has to happen before the object is gone, since the host keeps the raw pointer.
  UnRegisterNotification(onNotify, this);
  // Rollouts left open would act on the camera that is going.
  if (editedCamera == this) {
    closeCameraRollouts();
    editedCamera = nullptr;
  }
  table.clear();
}

void* KaloCamera::GetInterface(ULONG id) {
  // The cast matters: with several base classes the address of this base can differ from that of
  // the whole object, and a void pointer cannot be adjusted afterwards.
  if (id == ULONG(KUtils::ids::kIdCamera)) return static_cast<KUtils::KaloCamera3*>(this);
  return GenCamera::GetInterface(id);
}

void KaloCamera::SetReference(int i, RefTargetHandle t) {
  // A null target also clears the pointer, so pblock2 can become null during the camera's life;
  // that is why the methods below test it.
  if (i == 0) pblock2 = dynamic_cast<IParamBlock2*>(t);
}

MSTR KaloCamera::SubAnimName(int i) { return i == 0 ? MSTR(u"KaloPhysicalCamera Parameters") : MSTR(u"<?}"); }

IParamBlock2* KaloCamera::GetParamBlockByID(BlockID id) { return pblock2 && pblock2->ID() == id ? pblock2 : nullptr; }

RefTargetHandle KaloCamera::Clone(RemapDir& remap) {
  auto* c = new KaloCamera();
  // The constructor has already made a default block for the copy; this replaces it with a clone
  // taken through remap, which keeps track of what was cloned.
  c->ReplaceReference(0, pblock2 ? remap.CloneRef(pblock2) : nullptr);
  // The cloned block must name the copy as its owner and not the original.
  if (c->pblock2) c->pblock2->SetOwner(c);
  c->fileVersion = fileVersion;
  BaseClone(this, c, remap);
  remap.AddEntry(this, c);
  return c;
}

// Writes the file version alone, as one 32-bit chunk. Parameter values are not written here.
IOResult KaloCamera::Save(ISave* isave) {
  isave->BeginChunk(kVersionChunk);
  const std::int32_t v = fileVersion;
  ULONG n = 0;
  // The result is kept and returned after EndChunk, so the chunk is closed even when the write
  // fails.
  const IOResult r = isave->Write(&v, sizeof v, &n);
  isave->EndChunk();
  return r;
}

IOResult KaloCamera::Load(ILoad* iload) {
  // A file without the chunk is of the first version.
  fileVersion = 0;
  // Upgrading old values needs the block loaded, so that work waits in proc, which the host calls
  // after loading.
  iload->RegisterPostLoadCallback(this, 5);
  IOResult r;
  // Runs until the host reports the end of the chunks. A chunk with another id is closed unread,
  // so it is skipped without failing the load.
  while ((r = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == kVersionChunk) {
      std::int32_t v = 0;
      ULONG n = 0;
      // The length must be exactly four bytes and all four must arrive; otherwise the load fails
      // and fileVersion keeps its earlier value.
      if (iload->CurChunkLength() != sizeof v || iload->Read(&v, sizeof v, &n) != IO_OK || n != sizeof v) {
        iload->CloseChunk();
        return IO_ERROR;
      }
      fileVersion = v;
    }
    if (iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  // Running out of chunks is the normal end and becomes success; other codes are passed on.
  return r == IO_END ? IO_OK : r;
}

void KaloCamera::proc(ILoad*) {
  if (!pblock2) return;
  // The upgrade may run while the host is set to animate, and it must not leave keys behind.
  AnimateSuspend noKeys;
  // The upgrades stack: a version 0 file takes both blocks, a version 1 file just the second, and
  // version 2 or later neither.
  if (fileVersion == 0) {
    write(kLegacyISO, 0, TRUE);
    whiteBalanceGuard = 1;  // the loaded colour stays
    write(kWhiteBalancePreset, 0, int(kPresetCustom));
    whiteBalanceGuard = 0;
    write(kSystemLightingUnits, 0, FALSE);
  }
  if (fileVersion < 2) {
    write(kLensHorTilt, 0, 0.0f);
    write(kHorizontalShift, 0, 0.0f);
    write(kVerticalShift, 0, 0.0f);
  }
  // Set after the tests above, which still need the version read from the file. A later save then
  // writes the current one.
  fileVersion = kFileVersion;
  Interval v = FOREVER;
  // Taken last, after the upgrades.
  cachedTargetDistance = targetDistance(0, v);
}

void KaloCamera::EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) {
  KaloHostEntry::BlockFileAsset lens(pblock2, kLensFile, MaxSDK::AssetManagement::kBitmapAsset);
  KaloHostEntry::recordBlockFile(assetEnum, flags, lens);
  GenCamera::EnumAuxFiles(assetEnum, flags);
}

Interval KaloCamera::ObjectValidity(TimeValue t) { return pblock2 ? pblock2->GetValidity(t) : FOREVER; }

// World size of one icon unit at a given place, so that the icon keeps its size on screen whatever
// the zoom. With a non-scaling size of 1 and a view 720 units wide at that point the factor is 2;
// without a view it is 1.
float KaloCamera::iconScale(ViewExp* vpt, const Point3& at) {
  return vpt ? vpt->NonScalingObjectSize() * vpt->GetVPWorldWidth(at) / 360.0f : 1.0f;
}

void KaloCamera::GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
  const float s = iconScale(vpt, node ? node->GetNodeTM(t).GetTrans() : Point3(0.0f, 0.0f, 0.0f));
  box.Init();
  box += icon.boxMin * s;
  box += icon.boxMax * s;
  // Without this display bit the box is the icon's alone, so the target line and cone do not
  // enlarge it.
  if (!(GetExtendedDisplay() & 8)) return;
  Interval v = FOREVER;
  box += Point3(0.0f, 0.0f, -targetDistance(t, v));
  const int cone = integer(kShowCameraCone, t, v);
  if (cone == kConeAlways || (cone == kConeSelected && node && node->Selected())) {
    // Five points a side are enough for a box; Display draws the same surfaces with nine.
    const Grids g = displayGrids(t, 5, 4.0f / 3.0f);
    for (const std::vector<Point3>* pts : {&g.nearPts, &g.focusPts, &g.farPts, &g.clipNear, &g.clipFar})
      for (const Point3& p : *pts) box += p;
  }
}

// Builds n by n points in camera space, row after row, for the plane in focus, the near and far
// limits of sharpness and, with clipping on, the two clip distances. Points lie at origin + k *
// dir, where k = 1 is the focus. The clip vectors stay empty with clipping off, so they must not
// be drawn then.
KaloCamera::Grids KaloCamera::displayGrids(TimeValue t, int n, float aspect) {
  Grids g;
  fitFOV(double(t), viewport, nullptr);
  const KUtils::Vector up(0, 1, 0), axis(0, 0, 1);
  // A 0.025 mm circle of confusion.
  const double m = metresPerSceneUnit(), c = 0.000025 / m;
  const double f = viewport.focalLength, N = viewport.fNumber, s = viewport.focusDistance;
  // H is the hyperfocal distance. A 50 mm lens at f/2 in a scene of metres gives 0.0025 /
  // (0.000025 * 2) = 50.
  const double H = f * f / (c * N);
  // Limits as fractions of the focus distance. With H = 50 and s = 5 the near one is 50 / 55,
  // about 4.55 m, and the far one 50 / 45, about 5.56 m. From s = H on the far limit is infinite
  // and cannot be drawn, so the near value is used in its place.
  const double nearF = H / (s + H), farF = s < H ? H / (H - s) : nearF;
  Interval v = FOREVER;
  const bool clip = integer(kClipOn, t, v) != 0;
  const float cn = real(kClipNear, t, v), cf = real(kClipFar, t, v);
  const KUtils::CameraSpaceRay centre =
      makeRay(0.0, 0.0, 0.0, 0.0, nullptr, viewport.imageDistance, viewport, nullptr, up, axis);
  const KUtils::Vector cd = KUtils::normalize(centre.dir);
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      // Runs from -0.5 to 0.5; for n = 5 the steps are -0.5, -0.25, 0, 0.25, 0.5. A grid needs n
      // of at least 2, or the division is by zero.
      const double x = double(i) / double(n - 1) - 0.5, y = double(j) / double(n - 1) - 0.5;
      const KUtils::CameraSpaceRay r =
          makeRay(x, y / double(aspect), 0.0, 0.0, nullptr, viewport.imageDistance, viewport, nullptr, up, axis);
      auto at = [&](double k) {
        return Point3(float(r.origin.x + k * r.dir.x), float(r.origin.y + k * r.dir.y),
                      float(r.origin.z + k * r.dir.z));
      };
      g.nearPts.push_back(at(nearF));
      g.focusPts.push_back(at(1.0));
      g.farPts.push_back(at(farF));
      if (clip) {
        // The clip distances along the view axis, without the aspect.
        const KUtils::CameraSpaceRay q =
            makeRay(x, y, 0.0, 0.0, nullptr, viewport.imageDistance, viewport, nullptr, up, axis);
        const KUtils::Vector d = KUtils::normalize(q.dir);
        // Cosine of the angle between this ray and the centre ray. Dividing by it puts the points
        // on a flat plane: at 60 degrees off the axis k is 0.5, so a clip distance of 10 lies 20
        // along the ray.
        const float k = KUtils::dot(d, cd);
        auto clipAt = [&](float dist) {
          return Point3(q.origin.x + d.x * dist / k, q.origin.y + d.y * dist / k, q.origin.z + d.z * dist / k);
        };
        g.clipNear.push_back(clipAt(cn));
        g.clipFar.push_back(clipAt(cf));
      }
    }
  return g;
}

namespace {

// A grid of n x n points as segments between neighbours along its rows and
// columns.
void drawGrid(GraphicsWindow* gw, const std::vector<Point3>& pts, int n) {
  // Expects n * n points in the row order of displayGrids and must be called between startSegments
  // and endSegments. Each point links to its right and lower neighbour where there is one, so no
  // edge is drawn twice: 144 segments for n = 9.
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      Point3 seg[2];
      if (i + 1 < n) {
        seg[0] = pts[std::size_t(j * n + i)];
        seg[1] = pts[std::size_t(j * n + i + 1)];
        gw->segment(seg, 1);
      }
      if (j + 1 < n) {
        seg[0] = pts[std::size_t(j * n + i)];
        seg[1] = pts[std::size_t((j + 1) * n + i)];
        gw->segment(seg, 1);
      }
    }
}

}  // namespace

void KaloCamera::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  box.Init();
  if (!node) return;
  const Matrix3 tm = node->GetNodeTM(t);
  Interval v = FOREVER;
  // With this display bit the icon is represented by the camera's position alone.
  if (GetExtendedDisplay() & 0x20) {
    box += tm.GetTrans();
  } else {
    const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
    const float scale = iconScale(vpt, tm.GetTrans());
    // Transforms the vertices one by one; turning the corners of the local box instead would give
    // a larger box for a rotated camera.
    for (int i = 0; i < icon.mesh.getNumVerts(); i++) box += (icon.mesh.getVert(i) * scale) * tm;
  }
  box += Point3(0.0f, 0.0f, -targetDistance(t, v)) * tm;
  const int cone = integer(kShowCameraCone, t, v);
  if (cone == kConeAlways || (cone == kConeSelected && node->Selected())) {
    const Grids g = displayGrids(t, 5, 4.0f / 3.0f);
    for (const std::vector<Point3>* pts : {&g.nearPts, &g.focusPts, &g.farPts, &g.clipNear, &g.clipFar})
      for (const Point3& p : *pts) box += p * tm;
  }
}

// Shared by Display and HitTest, so that what can be picked is what is drawn. When picking it sets
// no colours and returns whether something was hit; otherwise it returns TRUE.
int KaloCamera::drawIconAndLine(TimeValue t, INode* node, ViewExp* vpt, bool picking, bool abortOnHit, int flags) {
  GraphicsWindow* gw = vpt->getGW();
  const Matrix3 tm = node->GetNodeTM(t);
  Interval v = FOREVER;
  const float tdist = targetDistance(t, v);
  // The icon, scaled to the view.
  const KaloStereoIcon::StereoIconMesh& icon = KaloStereoIcon::buildStereoIconMesh();
  const float scale = iconScale(vpt, tm.GetTrans());
  // The scaling comes before the node's transform, so the icon grows about its own origin and
  // stays where the camera is.
  const Matrix3 scaled = ScaleMatrix(Point3(scale, scale, scale)) * tm;
  gw->setTransform(scaled);
  if (!picking) {
    if (node->Selected())
      gw->setColor(LINE_COLOR, GetUIColor(COLOR_SELECTION));
    else if (!node->IsFrozen()) {
      // The wire colour holds red in its lowest byte: 0x00FF8000 gives red 0, green 128 / 255 and
      // blue 1. A frozen node takes neither branch and keeps the colour already set in the window.
      const DWORD w = node->GetWireColor();
      gw->setColor(LINE_COLOR, float(w & 0xff) / 255.0f, float((w >> 8) & 0xff) / 255.0f,
                   float((w >> 16) & 0xff) / 255.0f);
    }
  }
  if (picking) gw->clearHitCode();
  gw->startSegments();
  for (const auto& e : icon.edges) {
    Point3 seg[2] = {icon.mesh.getVert(e[0]), icon.mesh.getVert(e[1])};
    gw->segment(seg, 1);
    // One hit is enough when the caller asked to stop at the first; the break still passes through
    // endSegments.
    if (picking && abortOnHit && gw->checkHitCode()) break;
  }
  gw->endSegments();
  if (picking && gw->checkHitCode()) return TRUE;
  // A pick of selected nodes only reaches the target line through a
  // selected target.
  if (picking && (flags & HIT_SELONLY)) {
    INode* target = node->GetTarget();
    if (!target || !target->Selected()) return FALSE;
  }
  // Back to the unscaled transform: the target line has a real length in the scene, and a scale of
  // 2 would draw it twice as long.
  gw->setTransform(tm);
  if (!picking) gw->setColor(LINE_COLOR, GetUIColor(COLOR_TARGET_LINE));
  Point3 line[2] = {Point3(0.0f, 0.0f, 0.0f), Point3(0.0f, 0.0f, -tdist)};
  gw->polyline(2, line, nullptr, FALSE, nullptr);
  return picking ? gw->checkHitCode() : TRUE;
}

int KaloCamera::HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt) {
  if (!node || !vpt || !p || !pblock2) return 0;
  HitRegion region;
  // The 4 is the pick tolerance in pixels around the point.
  MakeHitRegion(region, type, crossing, 4, p);
  GraphicsWindow* gw = vpt->getGW();
  // The window is shared with the rest of the viewport, so its limits are saved here and put back
  // after the pick.
  const DWORD limits = gw->getRndLimits();
  gw->setHitRegion(&region);
  // Picking goes by outline: lighting is of no use, and culling would hide edges that can be seen.
  gw->setRndLimits((limits | GW_PICK) & ~(GW_ILLUM | GW_BACKCULL));
  const int res = drawIconAndLine(t, node, vpt, true, (flags & HIT_ABORTONHIT) != 0, flags);
  gw->setRndLimits(limits);
  gw->setHitRegion(nullptr);
  return res;
}

int KaloCamera::Display(TimeValue t, INode* node, ViewExp* vpt, int) {
  if (!node || !vpt || !pblock2) return 0;
  drawIconAndLine(t, node, vpt, false, false, 0);
  GraphicsWindow* gw = vpt->getGW();
  gw->setTransform(node->GetNodeTM(t));
  Interval v = FOREVER;
  const int cone = integer(kShowCameraCone, t, v);
  const bool clip = integer(kClipOn, t, v) != 0;
  // The cone shows for a selected camera or when set to show at all times; clip planes are drawn
  // on their own terms, even with the cone off.
  const bool cones = cone != kConeNever && (node->Selected() || cone == kConeAlways);
  if (!cones && !clip) return 1;
  const float aspect = 4.0f / 3.0f;
  const Grids g = displayGrids(t, 9, aspect);
  gw->startSegments();
  if (cones) {
    gw->setColor(LINE_COLOR, GetUIColor(COLOR_TARGET_LINE));
    // The four corners of a 9 by 9 grid in row order: 0 and 8 end the first row, 72 and 80 the
    // last. Another grid size needs other indices.
    for (int k : {0, 8, 72, 80}) {
      Point3 seg[2] = {Point3(0.0f, 0.0f, 0.0f), g.focusPts[std::size_t(k)]};
      gw->segment(seg, 1);
    }
    drawGrid(gw, g.focusPts, 9);
    gw->setColor(LINE_COLOR, GetUIColor(31));
    drawGrid(gw, g.nearPts, 9);
    drawGrid(gw, g.farPts, 9);
  }
  // displayGrids filled these two vectors under the same parameter at the same time, so they hold
  // points whenever this is true.
  if (clip) {
    gw->setColor(LINE_COLOR, GetUIColor(50));
    drawGrid(gw, g.clipNear, 9);
    drawGrid(gw, g.clipFar, 9);
  }
  gw->endSegments();
  return 1;
}

// Reads a value and narrows valid to the span in which it holds. Callers that depend on several
// parameters pass one interval through all the reads. Without a block the answer is 0.
float KaloCamera::real(ParamID id, TimeValue t, Interval& valid) {
  float v = 0.0f;
  if (pblock2) pblock2->GetValue(id, t, v, valid);
  return v;
}

int KaloCamera::integer(ParamID id, TimeValue t, Interval& valid) {
  int v = 0;
  if (pblock2) pblock2->GetValue(id, t, v, valid);
  return v;
}

// For values the camera derives itself: keys are suspended, so a coupled write does not become
// animation while the user has animation switched on.
void KaloCamera::write(ParamID id, TimeValue t, float v) {
  AnimateSuspend noKeys;
  if (pblock2) pblock2->SetValue(id, t, v);
}

void KaloCamera::write(ParamID id, TimeValue t, int v) {
  AnimateSuspend noKeys;
  if (pblock2) pblock2->SetValue(id, t, v);
}

void KaloCamera::writeColor(ParamID id, TimeValue t, const Color& c) {
  AnimateSuspend noKeys;
  if (pblock2) pblock2->SetValue(id, t, c);
}

// A targeted camera measures to its target's node, with both transforms narrowing valid, so moving
// either one ends the cached result. A camera without a node or target falls back to the stored
// parameter.
float KaloCamera::targetDistance(TimeValue t, Interval& valid) {
  if (integer(kTargeted, t, valid))
    if (INode* node = FindNodeOfObject(this))
      if (INode* target = node->GetTarget())
        return Length(target->GetNodeTM(t, &valid).GetTrans() - node->GetNodeTM(t, &valid).GetTrans());
  return real(kTargetDistance, t, valid);
}

RefResult KaloCamera::EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) {
  if (!cs) return REF_FAIL;
  cs->isOrtho = FALSE;
  const double hs = real(kHorizontalShift, t, valid), vs = real(kVerticalShift, t, valid);
  fitFOV(double(t), viewport, nullptr);
  // The field of view that holds the shifted image: the view's width
  // through the centre, widened by the shift.
  const KUtils::Vector up(0, 1, 0), axis(0, 0, 1);
  const KUtils::CameraSpaceRay d0 =
      makeRay(-0.5, 0.0, 0.0, 0.0, nullptr, viewport.imageDistance, viewport, nullptr, up, axis);
  const KUtils::CameraSpaceRay d1 =
      makeRay(0.5, 0.0, 0.0, 0.0, nullptr, viewport.imageDistance, viewport, nullptr, up, axis);
  // Angle of view from the slopes of the rays through the left and right edges: slopes 0.5 apart
  // from the centre on either side give 2 * atan(0.5), about 53 degrees.
  const double h = 2.0 * std::atan((double(d1.dir.x) / d1.dir.z - double(d0.dir.x) / d0.dir.z) / 2.0);
  // The tangent of half the angle grows without bound towards 180 degrees, so the angle is held to
  // 3.1101768 radians, about 178.2 degrees.
  const double l = std::tan(std::fmin(h, 3.1101768) / 2.0);
  const double m = 2.0 * hs * l, o = 2.0 * vs * l, tau = std::atan(std::sqrt(m * m + o * o));
  const double c = std::sqrt(hs * hs + vs * vs);
  // With no shift c and tau are 0 and this is tan(h); the equation below then returns tan(h / 2),
  // so the field of view comes out as h unchanged.
  const double v = std::tan(std::atan((1.0 + 2.0 * c) * l) - std::atan((2.0 * c - 1.0) * l));
  const double B = 2.0 / std::cos(tau), W = v / (std::cos(tau) * std::cos(tau));
  const double D = std::sqrt(B * B + 4.0 * W * v * (1.0 + std::tan(tau) * std::tan(tau)));
  double C = (D - B) / (2.0 * W);
  // The first root is negative for angles above 90 degrees. With no shift and h = 120, v is -1.732
  // and the first root -0.577; the second is 1.732, which is tan(60).
  if (C < 0.0) C = -(B + D) / (2.0 * W);
  cs->fov = float(2.0 * std::atan(C));
  cs->tdist = targetDistance(t, valid);
  cs->horzLine = integer(kHorizonOn, t, valid);
  cs->manualClip = integer(kClipOn, t, valid);
  cs->hither = real(kClipNear, t, valid);
  cs->yon = real(kClipFar, t, valid);
  cs->nearRange = real(kEnvironmentNear, t, valid);
  cs->farRange = real(kEnvironmentFar, t, valid);
  return REF_SUCCEED;
}

void KaloCamera::SetFOV(TimeValue t, float f) {
  if (!pblock2) return;
  // The field of view drives the focal length: the lens that shows it.
  fovDrivingFlag = 1;
  // The host hands over radians and the block stores degrees: 0.7854 is written as 45.
  write(kFov, t, float(f / kDegrees));
  fitFOV(double(t), viewport, nullptr);
  write(kFocalLength, t, viewport.focalLengthMm);
  fovDrivingFlag = 0;
  // Fitted again with the flag down, so viewport reflects the settings as they now stand.
  fitFOV(double(t), viewport, nullptr);
}

float KaloCamera::GetFOV(TimeValue t, Interval&) { return computeFOV(double(t), viewport, nullptr, true); }

void KaloCamera::SetTDist(TimeValue t, float f) {
  cachedTargetDistance = f;
  Interval v = FOREVER;
  // The target's node decides the distance of a targeted camera, so the parameter is left alone.
  if (integer(kTargeted, t, v)) return;
  const float stored = real(kTargetDistance, t, v);
  // A change below one part in a million is dropped: at a stored 100 that is less than 0.0001.
  // Written as a negation so that a stored 0, for which the comparison is false, still takes the
  // new value.
  if (!(std::fabs(f - stored) < 1e-6f * stored)) write(kTargetDistance, t, f);
}

float KaloCamera::GetTDist(TimeValue t, Interval& valid) { return targetDistance(t, valid); }

int KaloCamera::GetManualClip() {
  Interval v = FOREVER;
  return integer(kClipOn, 0, v);
}

void KaloCamera::SetManualClip(int onOff) {
  // Setters called by the host write to the block directly, without suspending keys, so a user's
  // change can be animated, unlike the derived values that go through write.
  if (pblock2) pblock2->SetValue(kClipOn, 0, onOff ? 1 : 0);
}

float KaloCamera::GetClipDist(TimeValue t, int which, Interval& valid) {
  return real(which == CAM_HITHER_CLIP ? kClipNear : kClipFar, t, valid);
}

void KaloCamera::SetClipDist(TimeValue t, int which, float val) {
  if (pblock2) pblock2->SetValue(which == CAM_HITHER_CLIP ? kClipNear : kClipFar, t, val);
}

void KaloCamera::SetEnvRange(TimeValue t, int which, float f) {
  if (pblock2) pblock2->SetValue(which ? kEnvironmentFar : kEnvironmentNear, t, f);
}

float KaloCamera::GetEnvRange(TimeValue t, int which, Interval& valid) {
  return real(which ? kEnvironmentFar : kEnvironmentNear, t, valid);
}

BOOL KaloCamera::SetFOVControl(Control* c) { return pblock2 && pblock2->SetController(kFov, 0, c, FALSE); }

Control* KaloCamera::GetFOVControl() { return pblock2 ? pblock2->GetController(kFov) : nullptr; }

int KaloCamera::Type() {
  Interval v = FOREVER;
  return integer(kTargeted, 0, v) ? TARGETED_CAMERA : FREE_CAMERA;
}

void KaloCamera::SetType(int type) {
  // Only the parameter is set here; its change message leads parameterChanged to toggleTarget,
  // which makes or removes the target node.
  if (pblock2) pblock2->SetValue(kTargeted, 0, type == TARGETED_CAMERA ? 1 : 0);
}

// ---------------------------------------------------------------- editing

void KaloCamera::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  // One camera's rollouts are open at a time.
  if (editedCamera && editedCamera != this) editedCamera->EndEditParams(ip, flags, this);
  // Set before the rollouts open, because updateEnables does nothing for a camera that is not the
  // edited one.
  editedCamera = this;
  cameraClassDesc()->BeginEditParams(ip, this, flags, prev);
  openCameraRollouts(pblock2, ip);
  updateEnables();
}

void KaloCamera::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  // The call may come for a camera whose rollouts were already closed in favour of another;
  // closing again would shut the other camera's.
  if (editedCamera != this) return;
  // The camera's own rollouts close before the class descriptor ends its part, the reverse of the
  // order in which they were opened.
  closeCameraRollouts();
  cameraClassDesc()->EndEditParams(ip, this, flags, next);
  editedCamera = nullptr;
}

KaloCamera* KaloCamera::edited() { return editedCamera; }

// Sets the state of the controls from the current parameter values. It is cheap to call after any
// change: without open rollouts for this camera, or without either page, it returns at once.
void KaloCamera::updateEnables() {
  if (editedCamera != this || !pblock2) return;
  IParamMap2* basic = pblock2->GetMap(0);
  IParamMap2* distortion = pblock2->GetMap(4);
  if (!basic && !distortion) return;
  // Tries both pages, so a caller need not know on which one a parameter's control sits.
  auto enable = [&](ParamID id, bool on) {
    for (IParamMap2* m : {basic, distortion})
      if (m) m->Enable(id, on ? TRUE : FALSE);
  };
  const TimeValue t = now();
  Interval v = FOREVER;
  enable(kTargeted, !creating);
  // A targeted camera's distance is its target's: the spinner goes.
  const bool targeted = integer(kTargeted, t, v) != 0;
  if (basic) {
    HWND page = basic->GetHWnd();
    // Edit box, spinner and label of the distance go together; the read-only text below takes
    // their place for a targeted camera.
    for (int id : {1019, 1020, 1019 + KUtils::Pb2TemplateGenerator::kLabelIdOffset})
      if (HWND c = GetDlgItem(page, id)) ShowWindow(c, targeted ? SW_HIDE : SW_SHOW);
    if (HWND text = GetDlgItem(page, 1089)) {
      ShowWindow(text, targeted ? SW_SHOW : SW_HIDE);
      if (targeted) {
        char line[64];
        std::snprintf(line, sizeof line, "Target distance: %g", double(targetDistance(t, v)));
        SetWindowTextW(text, MSTR::FromUTF8(line).data());
      }
    }
  }
  const int type = integer(kType, t, v);
  enable(kShutterSpeed, type == kStillCamera);
  enable(kShutterAngle, type == kMovieCamera);
  enable(kShutterOffset, type == kMovieCamera);
  enable(kLatency, type == kVideoCamera);
  enable(kLensTilt, integer(kLensTiltAuto, t, v) == 0);
  enable(kVignettingAmount, integer(kVignetting, t, v) != 0);
  const int kind = integer(kDistortionType, t, v);
  enable(kLensFile, kind == KUtils::kDistortionLensFile);
  enable(kDistortion, kind == KUtils::kDistortionQuadratic || kind == KUtils::kDistortionCubic);
  enable(kDistortionMap, kind == KUtils::kDistortionMap);
  const bool temperature = integer(kWhiteBalancePreset, t, v) == kPresetTemperature;
  enable(kTemperature, temperature);
  // The swatch stays open for the other presets: editing the colour there is what turns the preset
  // to custom.
  enable(kWhiteBalance, !temperature);
  const bool specifyFov = integer(kSpecifyFov, t, v) != 0;
  // Of these two just the one that is given can be edited; the other is computed from it.
  enable(kFov, specifyFov);
  enable(kFocalLength, !specifyFov);
  auto button = [](IParamMap2* m, int id, bool on) {
    if (HWND c = m ? GetDlgItem(m->GetHWnd(), id) : nullptr) EnableWindow(c, on ? TRUE : FALSE);
  };
  button(basic, 1095, integer(kLensTiltAuto, t, v) == 0);
  button(distortion, 1106, kind == KUtils::kDistortionLensFile);
}

bool KaloCamera::browseLensFile() {
  if (!pblock2) return false;
  // Zero-filled, so the path copied below has its terminator even when all 511 characters are
  // used.
  WCHAR path[512] = {};
  if (const MCHAR* current = pblock2->GetStr(kLensFile, 0)) {
    const MSTR text(current);
    const std::size_t n = std::min<std::size_t>(text.Length(), 511);
    std::copy(text.data(), text.data() + n, path);
  }
  OPENFILENAMEW ofn;
  ofn.hwndOwner = GetCOREInterface()->GetMAXHWnd();
  // Pairs of label and pattern divided by nulls. The list must end in two nulls: one is written,
  // the literal's own terminator is the second.
  ofn.lpstrFilter =
      u"All lens files (*.lens;*.kllens)\0*.lens;*.kllens\0Lens file (*.lens)\0*.lens\0Kalo lens file "
      u"(*.kllens)\0*.kllens\0All files (*.*)\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = 512;
  ofn.lpstrTitle = u"Choose lens file";
  ofn.Flags = OFN_FILEMUSTEXIST;
  // Also false when the user cancels, in which case the parameter stays as it was.
  if (!GetOpenFileNameW(&ofn)) return false;
  std::string chosen = MSTR(path).ToUTF8();
  KUtils::useSlashes(chosen);
  pblock2->SetValue(kLensFile, 0, MSTR::FromUTF8(chosen).data());
  // The page shows its own copy of the text and has to be told to read the new value.
  if (IParamMap2* m = pblock2->GetMap(4)) m->Invalidate(kLensFile);
  return true;
}

// Expects axes of unit length. h is the horizontal part of the camera's up axis, the sine of its
// pitch, so h / sqrt(1 - h * h) is the tangent: a pitch of 30 degrees gives 0.5 / 0.866, about
// 0.577. The camera looks along -Z, so Z.z below 0 means it looks up and the sign is positive.
// Straight up or down divides by zero, and guessed rejects the result.
double KaloCamera::verticalTiltFor(const Matrix3& world) {
  const Point3 Y = world.GetRow(1), Z = world.GetRow(2);
  const double h = std::sqrt(double(Y.x) * Y.x + double(Y.y) * Y.y);
  return (Z.z < 0.0f ? h : -h) / std::sqrt(1.0 - h * h);
}

double KaloCamera::horizontalTiltFor(const Matrix3& world) {
  const Point3 X = world.GetRow(0), Z = world.GetRow(2);
  const double p = double(Z.x) * Z.y;
  const double xz = double(X.x) * X.x + double(X.z) * X.z, yz = double(X.y) * X.y + double(X.z) * X.z;
  const double c1 = (p < 0.0 ? 1.0 : -1.0) * std::sqrt(xz) / std::sqrt(1.0 - xz);
  const double c2 = (p > 0.0 ? 1.0 : -1.0) * std::sqrt(yz) / std::sqrt(1.0 - yz);
  // The smaller of the two candidates wins. For a level X axis of (0.8, 0.6, 0) they are 1.333 and
  // 0.75 in size and the second is taken. When X lies along a world axis one candidate is infinite
  // and the other 0, so the result is still finite.
  return std::fabs(c2) > std::fabs(c1) ? c1 : c2;
}

namespace {

// A guess button's write: in an undo record of its own when none is open,
// kept only when the value changed.
bool guessed(KaloCamera* cam, ParamID id, double value, bool tolerant, const MCHAR* record) {
  // A view straight up or down has no tilt to guess.
  if (!std::isfinite(value) || !cam->pblock2) return false;
  const TimeValue t = GetCOREInterface()->GetTime();
  // If the caller already has an undo record open, the change joins it; beginning and accepting
  // another here would split one action into two.
  const bool opened = !theHold.Holding();
  if (opened) theHold.Begin();
  const float before = cam->pblock2->GetFloat(id, t);
  // A tolerant caller leaves a value alone that is already within 1e-6 of the guess.
  if (!tolerant || std::fabs(value - double(before)) > 1e-6) {
    AnimateSuspend noKeys;
    cam->pblock2->SetValue(id, t, float(value));
  }
  // Read back from the block, since the stored float can differ from the double asked for. An
  // unchanged value cancels the record, so no empty entry appears in the undo list.
  const bool changed = cam->pblock2->GetFloat(id, t) != before;
  if (opened) {
    if (changed)
      theHold.Accept(record);
    else
      theHold.Cancel();
  }
  return changed;
}

}  // namespace

bool KaloCamera::guessVerticalTilt() {
  Interface* ip = GetCOREInterface();
  // The tilt is taken from the selected node's transform, so exactly one node must be selected,
  // and this camera must be the one being edited.
  if (ip->GetSelNodeCount() != 1 || editedCamera != this) return false;
  return guessed(this, kLensTilt, verticalTiltFor(ip->GetSelNode(0)->GetNodeTM(ip->GetTime())), true,
                 u"Guess vertical tilt");
}

bool KaloCamera::guessHorizontalTilt() {
  Interface* ip = GetCOREInterface();
  if (ip->GetSelNodeCount() != 1 || editedCamera != this) return false;
  return guessed(this, kLensHorTilt, horizontalTiltFor(ip->GetSelNode(0)->GetNodeTM(ip->GetTime())), false,
                 u"Guess horizontal tilt");
}

// ---------------------------------------------------------------- couplings

RefResult KaloCamera::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  // The message does not say which parameter changed, so the block is asked for the last one it
  // reported.
  if (pblock2 && target == pblock2 && message == REFMSG_CHANGE) parameterChanged(pblock2->LastNotifyParamID(), now());
  return REF_SUCCEED;
}

// Solves for the focal length that shows the stored field of view. It writes kFocalLength, which
// parameterChanged ignores while the field of view is the given value, so the two do not chase
// each other.
void KaloCamera::focalFromFov(TimeValue t) {
  fitFOV(double(t), viewport, renderPtr);
  write(kFocalLength, t, viewport.focalLengthMm);
}

// The opposite direction, used when the focal length is given: the angle is computed in radians
// and stored in degrees.
void KaloCamera::fovFromFocal(TimeValue t) {
  write(kFov, t, float(double(computeFOV(double(t), viewport, renderPtr, true)) / kDegrees));
}

// Keeps the dependent parameters in step after an edit. With the field of view given, a new film
// width writes the focal length, and that write comes back here and stops, because specifyFov is
// set; with the focal length given, the write to kFov stops in the same way.
void KaloCamera::parameterChanged(ParamID id, TimeValue t) {
  if (!pblock2) return;
  Interval v = FOREVER;
  const bool specifyFov = integer(kSpecifyFov, t, v) != 0;
  switch (id) {
    case kFilmWidth:
    case kZoomFactor:
    case kDistortion:
    case kTargetDistance:
    case kFocusDistance:
      if (specifyFov)
        focalFromFov(t);
      else
        fovFromFocal(t);
      break;
    case kFocalLength:
      if (!fovDrivingFlag && !specifyFov) fovFromFocal(t);
      break;
    case kFov:
      if (!fovDrivingFlag && specifyFov) focalFromFov(t);
      break;
    case kTargeted: toggleTarget(t); break;
    case kWhiteBalance:
      // A colour changed from outside no longer matches its preset. With the guard up, the write
      // came from a preset or temperature and the preset must stay.
      if (!whiteBalanceGuard) write(kWhiteBalancePreset, t, int(kPresetCustom));
      break;
    case kWhiteBalancePreset: {
      const int p = integer(kWhiteBalancePreset, 0, v);
      whiteBalanceGuard = 1;
      // A preset outside this range has no computed colour, so the present one is kept.
      if (p >= kPresetNeutral && p <= kPresetTemperature)
        writeColor(kWhiteBalance, t, presetColor(p, real(kTemperature, t, v)));
      whiteBalanceGuard = 0;
      break;
    }
    case kTemperature:
      whiteBalanceGuard = 1;
      writeColor(kWhiteBalance, t, presetColor(kPresetTemperature, real(kTemperature, t, v)));
      whiteBalanceGuard = 0;
      break;
    default: break;
  }
  updateEnables();
}

// Brings the scene in line with the targeted switch, which has already changed. It acts just when
// switch and scene disagree, so a second call does nothing to the nodes.
void KaloCamera::toggleTarget(TimeValue t) {
  INode* node = FindNodeOfObject(this);
  if (!node) return;
  Interval v = FOREVER;
  Interface* ip = GetCOREInterface();
  const bool targeted = integer(kTargeted, t, v) != 0;
  INode* target = node->GetTarget();
  if (targeted && !target) {
    const float d = real(kTargetDistance, t, v);
    cachedTargetDistance = d;
    auto* obj = static_cast<Object*>(ip->CreateInstance(HELPER_CLASS_ID, TARGET_OBJECT_CLASS_ID));
    if (!obj) return;
    INode* made = ip->CreateObjectNode(obj);
    if (!made) return;
    MSTR name(node->GetName());
    name += u".Target";
    made->SetName(name.data());
    Matrix3 tm = node->GetNodeTM(t);
    // The camera looks along its negative Z row, so the target goes d units that way: a camera at
    // height 100 facing straight down with d = 40 gets its target at height 60.
    tm.SetTrans(tm.GetTrans() - tm.GetRow(2) * d);
    {
      AnimateSuspend noKeys;
      made->SetNodeTM(t, tm);
    }
    // Bound after the target has been placed, so that the camera's aim does not swing to a node
    // still at its creation point.
    ip->BindToTarget(node, made);
  } else if (!targeted && target) {
    // The distance the target kept is the free camera's.
    const Matrix3 tm = node->GetNodeTM(t);
    const float d = Length(target->GetNodeTM(t).GetTrans() - tm.GetTrans());
    cachedTargetDistance = d;
    write(kTargetDistance, t, d);
    // The camera's transform and the distance were taken beforehand, because without its target
    // the old controller no longer gives the same aim.
    target->Delete(t, 1);
    node->SetTMController(NewDefaultMatrix3Controller());
    AnimateSuspend noKeys;
    // The fresh controller starts from its defaults; this puts the camera back where it stood,
    // without a key.
    node->SetNodeTM(t, tm);
  }
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  ip->RedrawViews(t);
}

// ---------------------------------------------------------------- render side

void KaloCamera::computeParams(double time, KUtils::PhysicalCameraParams& r, KUtils::KaloRenderer* renderer,
                               float focal) {
  const TimeValue t = ticks(time);
  Interval v = FOREVER;
  // Starts from the defaults, so values that are filled conditionally, such as the exposure, do
  // not keep what an earlier call left.
  r = KUtils::PhysicalCameraParams();
  const double m = metresPerSceneUnit();
  const float focalMm = real(kFocalLength, t, v);
  // Millimetres to scene units: with 0.01 m to the unit, a width of 36 becomes 3.6.
  r.filmWidth = float(real(kFilmWidth, t, v) * 0.001 / m);
  // A focal length passed in is in scene units and overrides the parameter; the next line turns it
  // back into millimetres, so 5 at 0.01 m to the unit is 50.
  r.focalLength = focal != 0.0f ? focal : float(focalMm * 0.001 / m);
  r.focalLengthMm = focal != 0.0f ? float(focal * m / 0.001) : focalMm;
  r.specifyFov = integer(kSpecifyFov, t, v) != 0 || fovDrivingFlag != 0;
  r.fov = float(double(real(kFov, t, v)) * kDegrees);
  r.zoomFactor = real(kZoomFactor, t, v);
  r.distortion = real(kDistortion, t, v);
  r.distortionType = integer(kDistortionType, t, v);
  r.fNumber = real(kFNumber, t, v);
  r.focusDistance = integer(kSpecifyFocus, t, v) ? real(kFocusDistance, t, v) : targetDistance(t, v);
  // A focus at or inside the focal length has no image behind the lens:
  // the nearest focus that has one.
  const float nearest = float(double(r.focalLength) * 1.0001);
  // Keeps the divisor of the image distance above zero; for a focal length of 5 the nearest focus
  // is 5.0005. The negated test also catches a distance that is not a number.
  if (!(r.focusDistance > nearest)) r.focusDistance = nearest;
  r.apertureDiameter = r.focalLength / r.fNumber;
  // The thin lens equation: a focal length of 5 focused at 500 puts the image at 2500 / 495, about
  // 5.05.
  r.imageDistance = r.focalLength * r.focusDistance / (r.focusDistance - r.focalLength);
  r.verticalTilt = real(kLensTilt, t, v);
  r.horizontalTilt = real(kLensHorTilt, t, v);
  r.verticalShift = real(kVerticalShift, t, v);
  r.horizontalShift = real(kHorizontalShift, t, v);
  r.autoVerticalTilt = integer(kLensTiltAuto, t, v) != 0;
  // The amounts behind a switch are passed on as 0 when it is off, so the core needs no separate
  // flag.
  r.vignetting = integer(kVignetting, t, v) ? real(kVignettingAmount, t, v) : 0.0f;
  r.bladeCount = integer(kUseBlades, t, v) ? integer(kBladesNumber, t, v) : 0;
  r.bladeRotation = float(double(real(kBladesRotation, t, v)) * kDegrees);
  r.centerBias = real(kCenterBias, t, v);
  r.anisotropy = real(kAnisotropy, t, v);
  r.opticalVignetting = real(kOpticalVignetting, t, v);

  // The shutter, in frames.
  const float fps = float(GetCOREInterface()->GetFrameRate());
  {
    r.shutterDuration = 1.0f;
    r.shutterOffset = 0.0f;
    switch (integer(kType, t, v)) {
      case kStillCamera: {
        float speed = real(kShutterSpeed, t, v);
        if (!(speed > 0.0f)) {
          // No shutter opens for no time or less: the default speed.
          char text[160];
          std::snprintf(text, sizeof text,
                        "KaloPhysicalCamera: shutter_speed %g is not above 0; 200 is used for the exposure",
                        double(speed));
          warn(renderer, text);
          speed = 200.0f;
        }
        // Speed is given as one over seconds: 60 at 30 frames a second opens the shutter for half
        // a frame.
        r.shutterDuration = fps / speed;
        break;
      }
      case kMovieCamera:
        // 360 degrees are one frame, so an angle of 180 is half a frame and the offset moves it in
        // the same measure.
        r.shutterDuration = real(kShutterAngle, t, v) / 360.0f;
        r.shutterOffset = real(kShutterOffset, t, v) / 360.0f;
        break;
      // The latency is added to one full frame: 0.1 at 30 frames a second gives 4.
      case kVideoCamera: r.shutterDuration = real(kLatency, t, v) * fps + 1.0f; break;
      default: break;
    }
  }

  // The exposure.
  const RendererExposureFlags flags = rendererExposureFlags();
  const float D = r.apertureDiameter, N = r.fNumber, s = r.focusDistance, iv = r.imageDistance;
  float A;
  if (flags.solidAngle) {
    // The aperture's area divided by the square of the image distance.
    A = (3.1415927f / 2.0f) * D * (D / 2.0f) / (iv * iv);
  } else {
    // The f-number corrected for focus, which equals N * (1 + iv / s): at f/8 with the subject 100
    // image distances away it is 8.08, and it grows as the focus comes nearer.
    const float Np = N * (1.0f + s / iv) / (s / iv);
    A = 0.0083333338f / (Np * Np);
    if (flags.physicalScale) A = A / 3.1415927f * scenePhysicalScale(t);
  }
  // Duration is in frames, so dividing by the frame rate gives seconds: half a frame at 30 is
  // 1/60.
  A = A * r.shutterDuration / fps;
  float iso = real(kISO, t, v);
  // Checked just when the exposure is in use, so a value without effect brings no warning.
  if (integer(kExposure, t, v) && !(iso > 0.0f)) {
    char text[160];
    std::snprintf(text, sizeof text, "KaloPhysicalCamera: ISO %g is not above 0; 100 is used for the exposure",
                  double(iso));
    warn(renderer, text);
    iso = 100.0f;
  }
  const float E = iso * A;
  Point3 wb(1.0f, 1.0f, 1.0f);
  if (pblock2) pblock2->GetValue(kWhiteBalance, t, wb, v);
  if (integer(kExposure, t, v)) {
    if (!(wb.x > 0.0f && wb.y > 0.0f && wb.z > 0.0f) || !std::isfinite(wb.x + wb.y + wb.z)) {
      // A channel of no light cannot be balanced: neutral.
      warn(renderer, "KaloPhysicalCamera: whiteBalance has a channel that is not above 0; neutral is used");
      wb = Point3(1.0f, 1.0f, 1.0f);
    }
    // Dividing by the mean of the reciprocals keeps the balance from changing overall brightness:
    // a white of (1, 0.5, 1) gives factors 0.75, 1.5 and 0.75, whose mean is 1.
    const float mu = (1.0f / wb.x + 1.0f / wb.y + 1.0f / wb.z) / 3.0f;
    r.exposure[0] = (1.0f / wb.x) / mu * E;
    r.exposure[1] = (1.0f / wb.y) / mu * E;
    r.exposure[2] = (1.0f / wb.z) / mu * E;
    // An overflow above must not reach the image, where one infinite factor would spoil every
    // pixel, so that channel becomes 0.
    for (float& e : r.exposure)
      if (!std::isfinite(e)) e = 0.0f;
  }

  // The lens file, 8-bit, at most 511 characters.
  const MCHAR* file = nullptr;
  if (pblock2) pblock2->GetValue(kLensFile, t, file, v);
  std::u16string wide = file ? std::u16string(file) : std::u16string();
  if (wide.size() > 511) wide.resize(511);
  const std::string lensPath = MSTR(wide.c_str()).ToUTF8();
  // The parameters hold a bare pointer that is read after this function returns, so the text is
  // kept in a member. The same path given again finds its existing entry.
  r.lensFile = lensPath.empty() ? nullptr : lensPaths.insert(lensPath).first->c_str();

  // The texture distortion: its map made ready for t.
  r.distortionMapper = nullptr;
  if (r.distortionType == KUtils::kDistortionMap && pblock2)
    if (Texmap* map = pblock2->GetTexmap(kDistortionMap, t)) {
      // Done here so that map can evaluate the texture later at the stored time without updating
      // it.
      prepare(map, t);
      distortionTexture = map;
      distortionTime = t;
      r.distortionMapper = this;
    }

  r.apertureSampler = nullptr;
  bitmapOn = integer(kBitmapApertureOn, t, v);
  bitmapAffectsExposure = integer(kBitmapApertureAffectExposure, t, v);
  if (bitmapOn) r.apertureSampler = this;
  // Depth of field off for the render: every ray through the lens's
  // centre (the exposure above keeps its aperture).
  if (renderingFlag && !dofActive) r.apertureDiameter = 0.0f;
}

int KaloCamera::shutterPlacement(const KUtils::KaloSequenceData&) {
  Interval v = FOREVER;
  switch (integer(kType, 0, v)) {
    case kStillCamera: return 0;
    case kMovieCamera: return 1;
    case kVideoCamera: return 2;
    default: return -1;  // no kind: the frame's own interval
  }
}

int KaloCamera::clipMode() { return GetManualClip() ? 1 : 0; }

float KaloCamera::clipNearAt(double time) {
  Interval v = FOREVER;
  return real(kClipNear, ticks(time), v);
}

float KaloCamera::clipFarAt(double time) {
  Interval v = FOREVER;
  return real(kClipFar, ticks(time), v);
}

double KaloCamera::timeUnitsPerFrame() { return double(GetTicksPerFrame()); }

double KaloCamera::metresPerSceneUnit() {
  // The scene's unit: the node's "Kalo_MetresPerUnit" (a text, so that the
  // length holds every digit it was given), a metre without one.
  INode* node = FindNodeOfObject(this);
  MSTR text;
  if (!node || !node->GetUserPropString(u"Kalo_MetresPerUnit", text)) return 1.0;
  const std::string digits = text.ToUTF8();
  char* end = nullptr;
  const double m = std::strtod(digits.c_str(), &end);
  // The whole text must be a number within the limits: "0.01" is taken, while "0.01m", an empty
  // text or one that is not a number falls back to a metre.
  return end != digits.c_str() && *end == '\0' && m >= kMinMetresPerUnit && m <= kMaxMetresPerUnit ? m : 1.0;
}

void KaloCamera::renderBegin(KUtils::KaloRenderer* renderer) {
  // Both members are set before dependents are notified, so whatever they ask in reply is answered
  // in the render state.
  renderingFlag = 1;
  renderPtr = renderer;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  Interval v = FOREVER;
  // Read once, at time 0, and fixed for the whole render; computeParams and sample use this copy
  // and not the parameter.
  dofActive = integer(kUseDof, 0, v) != 0;
  KUtils::KaloSequenceData* seq = renderer ? renderer->getSequenceData() : nullptr;
  if (seq) {
    seq->dofOn = dofActive ? 1 : 0;
    seq->moblur.on = integer(kUseMoblur, 0, v) != 0;
  }
}

void KaloCamera::renderEnd(KUtils::KaloRenderer*) {
  renderingFlag = 0;
  renderPtr = nullptr;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void KaloCamera::frameBegin(KUtils::KaloRenderer* renderer) {
  PhysicalCameraSampler::frameBegin(renderer);
  KUtils::KaloSequenceData* seq = renderer ? renderer->getSequenceData() : nullptr;
  KUtils::KaloFrameData* frame = renderer ? renderer->getFrameData() : nullptr;
  // Runs for each frame, so an animated aperture map is tabulated at that frame's time. Without
  // frame data it is time 0, and without sequence data one thread.
  buildAperture(frame ? ticks(frame->time) : 0, seq && seq->core ? seq->core->getThreadManager() : nullptr,
                seq ? seq->numThreads : 1, seq ? seq->log : nullptr);
}

// ---------------------------------------------------------------- texture distortion

bool KaloCamera::map(double x, double y, int width, int height, double& outX, double& outY) {
  // The point is passed through first, so a caller that ignores a false result still has usable
  // coordinates.
  outX = x;
  outY = y;
  if (!distortionTexture || width < 1 || height < 1) return false;
  // Held just inside 0 and 1: at the exact edge a tiled map could wrap round and return the colour
  // of the opposite side.
  const double u = std::fmin(0.999999, std::fmax(1e-6, x / double(width)));
  // Image rows count downwards and the map's v upwards, hence the flip; the green channel is
  // flipped back below.
  const double v = 1.0 - std::fmin(0.999999, std::fmax(1e-6, y / double(height)));
  SCTex sc(float(u), float(v), distortionTime);
  const ::AColor c = distortionTexture->EvalColor(sc);
  if (!std::isfinite(c.r) || !std::isfinite(c.g)) return false;
  // Red carries the horizontal position, counted between pixel centres: 0 gives 0.5, and 1 in a
  // width of 640 gives 639.5.
  outX = double(width - 1) * double(c.r) + 0.5;
  outY = (1.0 - double(c.g)) * double(height - 1) + 0.5;
  return true;
}

bool KaloCamera::unmap(double x, double y, int, int, double& outX, double& outY) {
  outX = x;
  outY = y;
  return true;
}

// ---------------------------------------------------------------- bitmap aperture

void KaloCamera::buildAperture(TimeValue t, KUtils::ThreadManager* threads, int threadCount,
                               KUtils::ProgressCallback* log) {
  Interval v = FOREVER;
  bitmapOn = integer(kBitmapApertureOn, t, v);
  if (!bitmapOn) return;
  apertureTexture = pblock2 ? pblock2->GetTexmap(kBitmapApertureTexmap, t) : nullptr;
  apertureResolution = integer(kBitmapApertureRes, t, v);
  // Stays up while the table is being made, and for good when there is no map, so sample takes its
  // plain branch.
  unusable = true;
  bitmapAffectsExposure = integer(kBitmapApertureAffectExposure, t, v);
  apertureTime = t;
  apertureAvg = 0.0f;
  if (apertureTexture) {
    prepare(apertureTexture, t);
    // The table is handed this camera as the source of its colours, so apertureTexture and
    // apertureTime must be set, and the map prepared, before this call.
    apertureAvg = table.build(*this, apertureResolution, apertureResolution, 1.0f, threads, threadCount, log);
  }
  // A map that is black nearly everywhere cannot be sampled, and sample would divide by its
  // average.
  unusable = apertureAvg < 1e-6f;
}

KUtils::AColor KaloCamera::sampleColor(float u, float v, float, float, int) {
  // Without a map the source is black and transparent.
  if (!apertureTexture) return KUtils::AColor(0.0f, 0.0f, 0.0f, 0.0f);
  SCTex sc(u, v, apertureTime);
  const ::AColor c = apertureTexture->EvalColor(sc);
  return KUtils::AColor(c.r, c.g, c.b, c.a);
}

void KaloCamera::sample(float, float, float w, float u, float& ex, float& ey, float& scale, KUtils::Color& colour) {
  // The table is used just when all three hold; otherwise the answer is the lens centre with full
  // weight and white.
  if (dofActive && bitmapOn && !unusable) {
    float x, y, s;
    KUtils::Color c;
    table.sample(w, u, x, y, s, c);
    // From the table's 0 to 1 onto the lens's -1 to 1: 0.75 becomes 0.5. The clamp takes care of
    // rounding at the rim.
    ex = std::fmin(1.0f, std::fmax(-1.0f, 2.0f * x - 1.0f));
    ey = std::fmin(1.0f, std::fmax(-1.0f, 2.0f * y - 1.0f));
    // Dividing by the average keeps the image's brightness independent of how dark the map is: a
    // weight of 0.3 with an average of 0.15 counts 2. When the map is to affect exposure, that
    // division is left out.
    scale = bitmapAffectsExposure ? s * 1.2732395f : s / apertureAvg;
    colour = c;
    return;
  }
  ex = ey = 0.0f;
  scale = 1.0f;
  colour = KUtils::Color(1.0f, 1.0f, 1.0f);
}

}  // namespace KaloPhysicalCamera
