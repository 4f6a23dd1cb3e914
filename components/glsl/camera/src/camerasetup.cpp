// The physical camera's parameters over the shutter and its frame set-up:
// the shutter interval, one record per motion step with the field-of-view
// fit, the values told to the renderer, clipping and the lens file.
#include <sys/stat.h>

#include <cmath>

#include "kalo/context.h"
#include "kalo/ids.h"
#include "kalo/render.h"
#include "kbitmaps/assetpaths.h"
#include "kutils/charstring.h"
#include "kutils/progress.h"
#include "physcamera/physicalcamera.h"

namespace KUtils {

namespace {

float mix(float a, float b, float f) { return a * (1.0f - f) + b * f; }
double mix(double a, double b, float f) { return a * (1.0 - f) + b * f; }

// Interpolated fields blend; the others come from the lower step.
PhysicalCameraParams between(const PhysicalCameraParams& lo, const PhysicalCameraParams& hi, float f) {
  PhysicalCameraParams r = lo;
  r.filmWidth = mix(lo.filmWidth, hi.filmWidth, f);
  r.apertureDiameter = mix(lo.apertureDiameter, hi.apertureDiameter, f);
  r.imageDistance = mix(lo.imageDistance, hi.imageDistance, f);
  r.focalLength = mix(lo.focalLength, hi.focalLength, f);
  r.focalLengthMm = mix(lo.focalLengthMm, hi.focalLengthMm, f);
  r.focusDistance = mix(lo.focusDistance, hi.focusDistance, f);
  r.zoomFactor = mix(lo.zoomFactor, hi.zoomFactor, f);
  r.distortion = mix(lo.distortion, hi.distortion, f);
  r.extra = mix(lo.extra, hi.extra, f);
  for (int c = 0; c < 3; c++) r.exposure[c] = mix(lo.exposure[c], hi.exposure[c], f);
  r.vignetting = mix(lo.vignetting, hi.vignetting, f);
  r.shutterDuration = mix(lo.shutterDuration, hi.shutterDuration, f);
  r.shutterOffset = mix(lo.shutterOffset, hi.shutterOffset, f);
  r.verticalTilt = mix(lo.verticalTilt, hi.verticalTilt, f);
  r.horizontalTilt = mix(lo.horizontalTilt, hi.horizontalTilt, f);
  r.horizontalShift = mix(lo.horizontalShift, hi.horizontalShift, f);
  r.verticalShift = mix(lo.verticalShift, hi.verticalShift, f);
  r.fNumber = mix(lo.fNumber, hi.fNumber, f);
  r.bladeRotation = mix(lo.bladeRotation, hi.bladeRotation, f);
  r.centerBias = mix(lo.centerBias, hi.centerBias, f);
  r.anisotropy = mix(lo.anisotropy, hi.anisotropy, f);
  r.opticalVignetting = mix(lo.opticalVignetting, hi.opticalVignetting, f);
  r.fov = mix(lo.fov, hi.fov, f);
  for (int k = 0; k < DistortionParams::kCount; k++)
    r.distortionParams[k] = mix(lo.distortionParams[k], hi.distortionParams[k], f);
  return r;
}

}  // namespace

PhysicalCameraSampler::~PhysicalCameraSampler() = default;

void PhysicalCameraSampler::setRecords(const PhysicalCameraParams* r, int n) {
  records.setCount(0);
  for (int i = 0; i < n; i++) records.append(r[i]);
}

void PhysicalCameraSampler::setImage(float width, float height, float pixelAspect) {
  imageWidth = width;
  imageHeight = height;
  aspect = pixelAspect;
  const float a = (height / (width * pixelAspect)) * 0.5f;
  screenM = 1.0f / std::sqrt(a * a + 0.25f);
}

PhysicalCameraParams PhysicalCameraSampler::paramsAtTime(double t) const {
  const int n = records.count();
  if (n == 0) return PhysicalCameraParams();
  if (n == 1) return records[0];
  const double x = t * double(n - 1);
  double fl = std::floor(x);
  // A time outside 0 to 1 (or no number) keeps to the steps' ends; below 0
  // the first step extrapolates.
  int i = !(fl >= 0.0) ? 0 : (fl >= double(n - 1) ? n - 1 : int(fl));
  const float f = float(x - double(i));
  if (i == n - 1) return records[n - 1];
  return between(records[i], records[i + 1], f);
}

float PhysicalCameraSampler::computeFOV(double time, PhysicalCameraParams& record, KaloRenderer* r, bool fit) {
  if (fit) fitFOV(time, record, r);
  const Vector up(0, 1, 0), axis(0, 0, 1);
  const CameraSpaceRay a = makeRay(-0.5, 0.0, 0.0, 0.0, nullptr, record.imageDistance, record, nullptr, up, axis);
  const CameraSpaceRay b = makeRay(0.5, 0.0, 0.0, 0.0, nullptr, record.imageDistance, record, nullptr, up, axis);
  const double ra = double(a.dir.x) / double(a.dir.z), rb = double(b.dir.x) / double(b.dir.z);
  const float fov = float(2.0 * std::atan(0.5 * (rb - ra)));
  return fov > 3.1101768f ? 3.1101768f : fov;
}

void PhysicalCameraSampler::fitFOV(double time, PhysicalCameraParams& record, KaloRenderer* r) {
  computeParams(time, record, r, 0.0f);
  if (!record.specifyFov) return;
  float lo = 1e-4f, hi = 500.0f, focal = 250.00005f;
  computeParams(time, record, r, focal);
  for (int step = 0; step < 24; step++) {
    const float measured = computeFOV(time, record, r, false);
    const float wanted = record.fov;
    if (std::fabs(measured - wanted) <= 1e-5f) return;
    if (wanted > measured)
      hi = focal;
    else
      lo = focal;
    focal = (lo + hi) * 0.5f;
    computeParams(time, record, r, focal);
  }
}

void PhysicalCameraSampler::frameSetup(KaloRenderer* r, KaloSequenceData& seq, KaloFrameData& frame) {
  // What the frame begin does before it sets the frame up: the image and
  // the film transform of this frame.
  setImage(float(frame.width), float(frame.height), frame.pixelAspect > 0.0f ? frame.pixelAspect : 1.0f);
  regionX = regionY = 0;
  auto* f = static_cast<KaloFrameDataCameraFilmTrans*>(frame.getItem(ids::kFilmTransform));
  film = f && f->active ? f : nullptr;
  setupFrame(r, seq, frame);
  setUp = true;
}

void PhysicalCameraSampler::frameBegin(KaloRenderer* r) {
  // The core sets a frame up through frameSetup first; a driver that only
  // begins frames gets the same set-up here.
  if (setUp || !r) return;
  KaloSequenceData* seq = r->getSequenceData();
  KaloFrameData* frame = r->getFrameData();
  if (seq && frame) frameSetup(r, *seq, *frame);
}

void PhysicalCameraSampler::frameEnd(KaloRenderer* r) {
  setUp = false;
  KaloCamera3::frameEnd(r);
}

Color PhysicalCameraSampler::getExposure() {
  const PhysicalCameraParams p = paramsAtTime(0.0);
  return Color(p.exposure[0], p.exposure[1], p.exposure[2]);
}

double PhysicalCameraSampler::distToFrustrum(const Vector&) {
  // No frustum object in this core: every point counts as inside.
  return -1.0;
}

void PhysicalCameraSampler::setupFrame(KaloRenderer* r, KaloSequenceData& seq, KaloFrameData& frame) {
  renderer = r;
  placement = shutterPlacement(seq);
  dof = seq.dofOn != 0;
  // M puts a corner of the image at normalised distance 1.
  screenM = 1.0f;
  if (r) {
    const KaloFrameData* fd = r->getFrameData() ? r->getFrameData() : &frame;
    const float a = (float(fd->height) / (float(fd->width) * fd->pixelAspect)) * 0.5f;
    screenM = 1.0f / std::sqrt(a * a + 0.25f);
  }
  const double frameTime = frame.time;
  shutterStart = shutterEnd = frameTime;
  shutterCentre = 0.0f;
  if (seq.moblur.on) {
    PhysicalCameraParams at;
    fitFOV(frameTime, at, r);
    seq.moblur.duration = at.shutterDuration;
    const double u = timeUnitsPerFrame();
    bool placed = true;
    if (placement == 2) {
      seq.moblur.intervalEndsAtFrame = 1;
      shutterEnd = frameTime;
      shutterStart = shutterEnd - at.shutterDuration * u;
    } else if (placement == 0) {
      seq.moblur.intervalEndsAtFrame = 0;
      shutterStart = frameTime;
      shutterEnd = shutterStart + at.shutterDuration * u;
    } else if (placement == 1) {
      seq.moblur.intervalEndsAtFrame = 0;
      const double o = at.shutterOffset * u;
      shutterStart = frameTime + o;
      shutterEnd = frameTime + o + at.shutterDuration * u;
    } else {
      placed = false;
      shutterStart = frame.shutterOpen;
      shutterEnd = frame.shutterClose;
    }
    if (placed) {
      frame.shutterOpen = shutterStart;
      frame.shutterClose = shutterEnd;
    }
    shutterCentre = float((shutterStart + shutterEnd) * 0.5 - frameTime);
    // This core places the frame's time in the interval as a fraction.
    const double span = shutterEnd - shutterStart;
    seq.moblur.intervalCenter = span > 0.0 ? float((frameTime - shutterStart) / span) : 0.5f;
  }

  int steps = seq.moblur.on ? seq.moblur.geometrySamples : 1;
  if (steps < 1) steps = 1;  // motion blur asked with no samples: one step
  if (steps > 64) steps = 64;
  records.setCount(0);
  for (int i = 0; i < steps; i++) {
    PhysicalCameraParams& rec = records.newElement();
    rec = PhysicalCameraParams();
    const double at = steps == 1 ? frameTime : shutterStart + (shutterEnd - shutterStart) * double(i) / (steps - 1);
    fitFOV(at, rec, r);
  }

  PhysicalCameraParams now;
  fov = computeFOV(frameTime, now, r, true);
  if (auto* info = static_cast<PhysicalCameraInfo*>(frame.getItem(ids::kPhysicalCameraInfo))) {
    const double m = metresPerSceneUnit();
    info->filmWidthMm = float(now.filmWidth * m * 1000.0);
    info->focalLengthMm = float(now.focalLength * m * 1000.0);
    info->fNumber = now.fNumber;
  }

  clipOn = clipMode();
  if (clipOn == 1) {
    clipNearD = clipNearAt(frameTime);
    clipFarD = clipFarAt(frameTime);
  } else if (clipOn == 2) {
    // The frame data of this core holds no clipping: clipping is off.
    clipOn = 0;
  }

  lensLoaded = false;
  const PhysicalCameraParams& first = records[0];
  if (first.distortionType == kDistortionLensFile && first.lensFile) {
    CharString path(first.lensFile);
    checkAssetPath(path, nullptr, nullptr, 0);
    LensFileKey key;
    key.path = path.ptr() ? path.ptr() : "";
    struct stat st;
    if (::stat(key.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      key.device = std::uint64_t(st.st_dev);
      key.inode = std::uint64_t(st.st_ino);
      key.size = std::int64_t(st.st_size);
      key.modifiedNs = std::uint64_t(st.st_mtim.tv_sec) * 1000000000ull + std::uint64_t(st.st_mtim.tv_nsec);
    }
    for (int i = 0; i < records.count(); i++) key.focalLengths.push_back(records[i].focalLengthMm);
    ErrorCode e;
    if (lensReadValid && key.size >= 0 && key == lensReadKey) {
      // The same file and focal lengths as the frame before: its fit.
      distortion = lensRead;
    } else {
      lensReadValid = false;
      // Each read starts from the identity, so that a frame renders the
      // same whether or not frames were rendered before it (a measured
      // file's fit starts from the current parameters).
      distortion.resetParams();
      lensReads++;
      e = distortion.init(key.path.c_str());
      if (!e.getHead() && key.size >= 0) {
        lensRead = distortion;
        lensReadKey = key;
        lensReadValid = true;
      }
    }
    if (e.getHead()) {
      if (seq.log) seq.log->error(e);
    } else {
      lensLoaded = true;
      distortion.setScreenSize(frame.width, frame.height);
      for (int i = 0; i < records.count(); i++) {
        distortion.selectForFocalLength(records[i].focalLengthMm);
        distortion.getParams(records[i].distortionParams);
      }
    }
  }
}

bool queryPhysicalCameraParams(KaloCamera* camera, float& focalLength, float& horizontalShift, float& verticalShift) {
  auto* c = dynamic_cast<PhysicalCameraSampler*>(camera);
  if (!c || c->recordCount() == 0) return false;
  const PhysicalCameraParams& p = c->record(0);
  focalLength = p.focalLength;
  horizontalShift = p.horizontalShift;
  verticalShift = p.verticalShift;
  return true;
}

}  // namespace KUtils
