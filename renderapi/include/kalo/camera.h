// The camera interface of the renderer core and its built-in cameras: the
// default pinhole, an orthographic and a thin-lens camera. A camera maps an
// image position (pixels, (0, 0) the top-left corner, y down), a time and two
// lens samples to a ray with differentials.
//
// Slots from 1 in declaration order: KaloCamera 1-10, KaloCamera2 adds 11,
// KaloCamera3 adds 12 and 13; the destructor comes after slot 13.
#pragma once

#include "kalo/api.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;
class KaloRenderer;
struct KaloFrameData;
struct KaloSequenceData;

struct KaloScreenRay {
  double origin[3];
  Vector dir;  // normalised
  double tmin, tmax;
  Vector dPdx, dPdy, dDdx, dDdy;  // differentials per pixel step
  // In: 1; out: what the camera's ray carries (vignetting, exposure).
  Color weight{1.0f, 1.0f, 1.0f};
};

// Up to 64 camera rays at once: positions and lens samples in, rays out.
struct KaloRayBunch {
  static constexpr int kMax = 64;
  int count = 0;
  int status = 0;  // rays that succeeded
  int flags = 0;
  float x[kMax], y[kMax];
  float lensU[kMax], lensV[kMax];
  float time[kMax];
  KaloScreenRay rays[kMax];
  unsigned char ok[kMax];
};

class KALO_API KaloCamera {
 public:
  // 1: the ray through image position (x, y) at `time` (host ticks) with
  // lens samples u1, u2 in [0, 1). Returns 1, or 0 when there is no ray.
  virtual int getScreenRay(double x, double y, double time, float u1, float u2, KaloScreenRay& ray) = 0;
  // 2: every ray of the bunch through slot 1; sets ok[] and status.
  virtual int getScreenRayBunch(KaloRayBunch& bunch);
  // 3: whether the camera has a lens of its own (depth of field): 0.
  virtual int canDoDOF();
  // 4, 5: image position of the context's hit / of a world point through
  // the camera's frame; 0 when it is behind the camera.
  virtual int mapToScreen(const KaloContext& ctx, float& x, float& y);
  virtual int mapToScreen(const Vector& p, float& x, float& y);
  // 6-9: render and frame notifications: nothing.
  virtual void renderBegin(KaloRenderer* renderer);
  virtual void renderEnd(KaloRenderer* renderer);
  virtual void frameBegin(KaloRenderer* renderer);
  virtual void frameEnd(KaloRenderer* renderer);
  // 10: colour multiplier of the image: white.
  virtual Color getExposure();

  // The camera's frame in world space (camera looks along forward), the
  // image size and clipping: what the core reads for depth, camera space
  // and the default projections.
  Vector position{0, 0, 0};
  Vector forward{0, 0, -1}, right{1, 0, 0}, up{0, 1, 0};
  float fov = 0.785398f;  // horizontal, radians, across the image width
  int width = 1, height = 1;
  double clipNear = 0.0, clipFar = 1e18;

  // Sets position and axes from a viewing direction and an up vector
  // (made orthogonal to the direction).
  void setFrame(const Vector& position, const Vector& lookDir, const Vector& up);

 protected:
  ~KaloCamera() = default;
};

class KALO_API KaloCamera2 : public KaloCamera {
 public:
  // 11: set up for a frame from the frame data (size, camera node state
  // already applied by the host plug-in); writes what it decides about
  // depth of field and motion blur into the sequence data.
  virtual void frameSetup(KaloRenderer* renderer, KaloSequenceData& seq, KaloFrameData& frame);

 protected:
  ~KaloCamera2() = default;
};

class KALO_API KaloCamera3 : public KaloCamera2 {
 public:
  // 12: signed distance of a world point to the view frustum (negative
  // inside); -1 by default.
  virtual double distToFrustrum(const Vector& p);
  // 13: precise image position of a world point; 0 (none) by default.
  virtual int mapPointToScreen(const Vector& p, double& x, double& y);
  virtual ~KaloCamera3();
};

// The core's default camera: a pinhole with ray differentials.
class KALO_API KaloPinholeCamera : public KaloCamera3 {
 public:
  // Camera frame: position, the viewing direction and the up vector (made
  // orthogonal to the direction). fov is the horizontal field of view in
  // radians across the image width.
  void setup(const Vector& position, const Vector& lookDir, const Vector& up, float fov, int width, int height);
  // Ray through image position (x, y) in pixels. Returns 1.
  int getScreenRay(float x, float y, KaloScreenRay& ray) const;
  // The same ray, given the image-plane size of a pixel that it works out
  // from the field of view each time (pixelSize()): for callers that set
  // up every ray of a frame.
  int getScreenRay(float x, float y, float pixel, KaloScreenRay& ray) const;
  float pixelSize() const;
  int getScreenRay(double x, double y, double time, float u1, float u2, KaloScreenRay& ray) override;
  using KaloCamera::mapToScreen;
  int mapToScreen(const Vector& p, float& x, float& y) override;
  int mapToScreen(const Vector& p, float& x, float& y) const;
  double distToFrustrum(const Vector& p) override;
  int mapPointToScreen(const Vector& p, double& x, double& y) override;
};

// A thin lens in front of the pinhole: rays through a disc of radius
// aperture/2 at the camera's position converge on the focus plane at
// focusDistance along the view. Aperture 0 is the pinhole exactly.
class KALO_API KaloThinLensCamera : public KaloPinholeCamera {
 public:
  float aperture = 0.0f;        // lens diameter, scene units
  float focusDistance = 10.0f;  // along forward
  int getScreenRay(double x, double y, double time, float u1, float u2, KaloScreenRay& ray) override;
  int canDoDOF() override;
};

// Parallel rays along forward from the image plane through the camera's
// position; `fieldWidth` scene units across the image width.
class KALO_API KaloOrthoCamera : public KaloCamera3 {
 public:
  float fieldWidth = 10.0f;
  int getScreenRay(double x, double y, double time, float u1, float u2, KaloScreenRay& ray) override;
  using KaloCamera::mapToScreen;
  int mapToScreen(const Vector& p, float& x, float& y) override;
  double distToFrustrum(const Vector& p) override;
  int mapPointToScreen(const Vector& p, double& x, double& y) override;
};

// The renderer's default camera sampler for a camera type, for a plug-in
// that stands in front of the render camera and needs a camera that makes
// the rays of that type: the core's pinhole for type 0 (orthographic when
// `ortho` is set) and its orthographic camera for type 1; null for a type
// it does not know. `camera`, when given, is the render camera the sampler
// stands for (not owned): it answers the exposure, and an orthographic
// camera of the core gives its field width. The sampler takes its frame
// from the frame data in frameSetup (camera-to-world transform, clipping)
// and its field of view from `camera`. Delete it with
// deleteDefaultCameraSampler, which ignores null and a camera it did not
// make.
KALO_API KaloCamera3* newDefaultCameraSampler(int cameraType, int ortho, KaloCamera* camera);
KALO_API void deleteDefaultCameraSampler(KaloCamera* camera);
// How many of those samplers live now (made and not yet deleted).
KALO_API int liveDefaultCameraSamplers();

// Frame-data item 0x780B841A: moves image positions before the camera
// sees them (the physical camera's film shift, the stereo halves).
class KALO_API KaloFrameDataCameraFilmTrans {
 public:
  int active = 0;
  virtual void transformScreenRay(double& x, double& y, int width, int height) = 0;
  virtual void transformScreenRayBunch(KaloRayBunch& bunch, int width, int height);

 protected:
  ~KaloFrameDataCameraFilmTrans() = default;
};

}  // namespace KUtils
