// The physical camera's render-time camera: a thin lens with film width,
// zoom, focus distance and f-number, lens shift and tilt, quadratic, cubic,
// lens-file or mapped distortion, a circular, bladed or bitmap aperture,
// natural and optical vignetting, a shutter interval and clipping.
//
// The sampler is abstract: a concrete camera fills the parameter record of
// a time (computeParams) and answers a few settings. Frame set-up runs on
// one thread before rendering; the ray and mapping operations then run on
// every render thread and only read.
//
// Camera space: the camera looks along -z, x points right and y up on the
// image. Normalised screen positions: the image's width spans -0.5 to 0.5,
// x growing to the left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kalo/camera.h"
#include "kutils/color.h"
#include "kutils/table.h"
#include "kutils/vector.h"
#include "physcamera/measureddistortion.h"

namespace KUtils {

class KaloRenderer;
struct KaloFrameData;
struct KaloSequenceData;

// Distortion kinds of PhysicalCameraParams::distortionType; other values:
// none.
enum PhysicalDistortion : std::int32_t {
  kDistortionQuadratic = 0,
  kDistortionCubic = 1,
  kDistortionLensFile = 2,
  kDistortionMap = 3,
};

// Distortion of kind 3: pixel positions through a map of the camera's own.
class DistortionMapper {
 public:
  // Pixel position to the position whose ray is made; false: no ray.
  virtual bool map(double x, double y, int width, int height, double& outX, double& outY) = 0;
  // Normalised film coordinates back (the screen mapping's).
  virtual bool unmap(double x, double y, int width, int height, double& outX, double& outY) = 0;

 protected:
  ~DistortionMapper() = default;
};

// A lens opening of any shape: for a normalised screen position (already
// times M, shift included) and two lens values, a point on the unit
// aperture, an intensity and a colour that the ray's weight takes.
class ApertureSampler {
 public:
  virtual void sample(float x, float y, float u, float v, float& lensX, float& lensY, float& intensity,
                      Color& colour) = 0;

 protected:
  ~ApertureSampler() = default;
};

// The camera's parameters at one motion step. Lengths in scene units unless
// said otherwise.
struct PhysicalCameraParams {
  float filmWidth = 0.036f;
  float apertureDiameter = 0.0f;
  float imageDistance = 0.05f;  // lens to the plane in focus behind it
  float focalLength = 0.05f;
  float focalLengthMm = 50.0f;
  float focusDistance = 10.0f;
  float zoomFactor = 1.0f;
  float distortion = 0.0f;
  std::int32_t distortionType = -1;
  const char* lensFile = nullptr;  // UTF-8, for kDistortionLensFile
  float extra = 0.0f;
  float exposure[3] = {1.0f, 1.0f, 1.0f};
  float vignetting = 0.0f;
  float shutterDuration = 0.5f;  // frames
  float shutterOffset = 0.0f;    // frames
  float verticalTilt = 0.0f;
  float horizontalTilt = 0.0f;
  float horizontalShift = 0.0f;
  float verticalShift = 0.0f;
  std::int32_t autoVerticalTilt = 0;
  float fNumber = 8.0f;
  std::int32_t bladeCount = 0;  // 0: circular
  float bladeRotation = 0.0f;   // radians
  float centerBias = 0.0f;
  float anisotropy = 0.0f;
  float opticalVignetting = 0.0f;
  std::int32_t extraFlag = 0;
  std::int32_t specifyFov = 0;
  float fov = 1.5707964f;  // horizontal, radians
  DistortionParams distortionParams;
  DistortionMapper* distortionMapper = nullptr;
  ApertureSampler* apertureSampler = nullptr;
};

// Frame-data item kPhysicalCameraInfo: what the camera tells of its lens.
struct PhysicalCameraInfo {
  float filmWidthMm = 0.0f;
  float focalLengthMm = 0.0f;
  float fNumber = 0.0f;
};

// A ray in camera space.
struct CameraSpaceRay {
  Vector origin{0, 0, 0};
  Vector dir{0, 0, 0};  // not normalised
};

// A ray in world space.
struct PhysicalCameraRay {
  double origin[3] = {0.0, 0.0, 0.0};
  Vector dir{0, 0, 0};
};

class PhysicalCameraSampler : public KaloCamera3 {
 public:
  PhysicalCameraSampler() = default;
  ~PhysicalCameraSampler() override;

  // --- What the concrete camera supplies ---
  // Fills every field of the record at `time` (host ticks); a nonzero
  // focal override (scene units) replaces the camera's focal length.
  virtual void computeParams(double time, PhysicalCameraParams& record, KaloRenderer* renderer,
                             float focalOverride) = 0;
  // 0: the interval starts at the frame, 1: placed by the shutter offset,
  // 2: it ends at the frame.
  virtual int shutterPlacement(const KaloSequenceData& seq) = 0;
  // 0 none, 1 the camera's own distances, 2 the frame data's.
  virtual int clipMode() = 0;
  virtual float clipNearAt(double time) = 0;
  virtual float clipFarAt(double time) = 0;
  virtual double timeUnitsPerFrame() = 0;
  virtual double metresPerSceneUnit() = 0;
  virtual double secondsPerTimeUnit() = 0;

  // --- The camera interface ---
  // `time` in host ticks, placed in this frame's shutter interval; the core
  // has already moved the position through the frame's film transform.
  int getScreenRay(double x, double y, double time, float u1, float u2, KaloScreenRay& ray) override;
  int getScreenRayBunch(KaloRayBunch& bunch) override;
  int canDoDOF() override { return 3; }
  int mapToScreen(const KaloContext& ctx, float& x, float& y) override;
  int mapToScreen(const Vector& p, float& x, float& y) override;
  void frameBegin(KaloRenderer* renderer) override;
  void frameEnd(KaloRenderer* renderer) override;
  Color getExposure() override;
  void frameSetup(KaloRenderer* renderer, KaloSequenceData& seq, KaloFrameData& frame) override;
  double distToFrustrum(const Vector& p) override;
  int mapPointToScreen(const Vector& p, double& x, double& y) override;

  // --- Rays ---
  // The camera-space ray through normalised position (sx, sy) and lens
  // sample (u, v); camY and camZ are the camera's y and z axes in world
  // space (for the automatic vertical tilt). The weight, when given, is
  // multiplied by the aperture's colour and the vignetting. A lens point
  // already sampled for (u, v) may be given (only where the aperture does
  // not depend on the screen position).
  CameraSpaceRay makeRay(double sx, double sy, double u, double v, bool* valid, float imageDistance,
                         const PhysicalCameraParams& P, Color* weight, const Vector& camY, const Vector& camZ,
                         const float* lensPoint = nullptr) const;
  // The vertical tilt of a record: its own, or with the automatic tilt the
  // one the camera's orientation calls for.
  static double verticalTiltOf(const PhysicalCameraParams& P, const Vector& camY, const Vector& camZ);
  // The root of Q t³ + t - 1 = 0 the cubic distortion uses (1e18 for none
  // that is positive).
  static double solveDistortionCubic(double Q);
  // The lens point for lens sample (u, v), scaled to the aperture; false
  // when every try was cut by the optical vignetting (the weight is 0).
  bool sampleAperture(const PhysicalCameraParams& P, double xs, double ys, float u, float v, bool vignette,
                      Color* weight, float& lensX, float& lensY) const;

  // The ray through pixel (px, py) at normalised time t with its
  // derivatives (origin per pixel in x, in y; direction per pixel in x, in
  // y); false when one of its five rays is invalid. near and far are
  // written either way.
  bool getScreenRay(double px, double py, double t, const float lens[2], PhysicalCameraRay& ray, double& nearD,
                    double& farD, float derivs[12], Color* weight);
  // Every ray of a bunch; times are normalised. True when every ray was
  // made; a failed ray gets near and far -1e18 and weight 0.
  bool getScreenRays(KaloRayBunch& bunch, const double* px, const double* py, const float* u, const float* v);
  // One ray without derivatives and without the film transform.
  void getRay(PhysicalCameraRay& ray, double px, double py, const float lens[2], double t, bool* valid, Color* weight,
              double* nearD, double* farD) const;

  // --- Screen mapping ---
  bool mapToScreen(const float p[3], float screen[2], double t, const float lens[2]);
  bool mapPointToScreen(const double p[3], float screen[2], double t, const float lens[2]);
  void projectToScreen(float screen[2], const double p[3], bool* valid) const;
  bool projectThroughLens(const double p[3], double t, const float lens[2], double out[3]) const;

  // --- Parameters and frame set-up ---
  PhysicalCameraParams paramsAtTime(double t) const;
  void fitFOV(double time, PhysicalCameraParams& record, KaloRenderer* renderer);
  float computeFOV(double time, PhysicalCameraParams& record, KaloRenderer* renderer, bool fit);
  void setupFrame(KaloRenderer* renderer, KaloSequenceData& seq, KaloFrameData& frame);

  // What the frame set-up decided, for the concrete camera and tests.
  int recordCount() const { return records.count(); }
  const PhysicalCameraParams& record(int i) const { return records[i]; }
  PhysicalCameraParams& record(int i) { return records[i]; }
  void setRecords(const PhysicalCameraParams* r, int n);
  float screenScale() const { return screenM; }
  bool lensFileLoaded() const { return lensLoaded; }
  const MeasuredCameraDistortion& lensDistortion() const { return distortion; }
  // How many times a frame set-up read (and fitted) a lens file: a file
  // and focal lengths unchanged since the last frame reuse its fit.
  int lensFileReads() const { return lensReads; }
  double intervalStart() const { return shutterStart; }
  double intervalEnd() const { return shutterEnd; }
  // The interval's centre relative to the frame time, in time units.
  float intervalCentre() const { return shutterCentre; }
  int clippingMode() const { return clipOn; }
  // The image of the current frame.
  void setImage(float width, float height, float pixelAspect);

 private:
  // Camera-space position to screen position (time 0's parameters).
  bool screenOf(double x, double y, double z, float screen[2]) const;
  void toWorld(const Vector& p, double out[3]) const;
  Vector dirToWorld(const Vector& d) const;
  void toCamera(const double p[3], double out[3]) const;
  double normalisedTime(double ticks) const;
  bool bunchRays(KaloRayBunch& bunch, const double* px, const double* py, const float* times, const float* u,
                 const float* v, bool withFilm);
  void rayWith(const PhysicalCameraParams& P, PhysicalCameraRay& ray, double px, double py, const float lens[2],
               bool* valid, Color* weight, double* nearD, double* farD, const float* lensPoint = nullptr) const;
  bool pixelRay(double px, double py, double t, const float lens[2], PhysicalCameraRay& ray, bool withFilm,
                double& nearD, double& farD, float derivs[12], Color* weight);

  Table<PhysicalCameraParams, 100> records;
  int placement = 0;
  int clipOn = 0;
  float clipNearD = 0.0f, clipFarD = 1e18f;
  KaloRenderer* renderer = nullptr;
  KaloFrameDataCameraFilmTrans* film = nullptr;
  float imageWidth = 1.0f, imageHeight = 1.0f, aspect = 1.0f;
  int regionX = 0, regionY = 0;
  MeasuredCameraDistortion distortion;
  bool lensLoaded = false;
  // The lens file last read, as it was right after reading: the file (its
  // resolved path, device, inode, size and modification time) and the
  // focal lengths of the frame's records, which must all match for a frame
  // to take it instead of reading and fitting the file again.
  struct LensFileKey {
    std::string path;
    std::uint64_t device = 0, inode = 0, modifiedNs = 0;
    std::int64_t size = -1;
    std::vector<float> focalLengths;
    bool operator==(const LensFileKey&) const = default;
  };
  MeasuredCameraDistortion lensRead;
  LensFileKey lensReadKey;
  bool lensReadValid = false;
  int lensReads = 0;
  float screenM = 1.0f;
  double shutterStart = 0.0, shutterEnd = 0.0;
  float shutterCentre = 0.0f;
  bool setUp = false;  // this frame's set-up has run
  bool dof = false;    // the sequence's depth of field
};

// The first record's focal length and lens shifts when the camera is a
// physical camera; false (nothing written) for any other camera.
bool queryPhysicalCameraParams(KaloCamera* camera, float& focalLength, float& horizontalShift, float& verticalShift);

}  // namespace KUtils
