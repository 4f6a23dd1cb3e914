// The renderer's default camera samplers: the core's pinhole and
// orthographic cameras placed from the frame data, for a plug-in that
// stands in front of the render camera and needs rays of the camera's type.
#include <atomic>

#include "kalo/camera.h"
#include "kalo/cameratypes.h"
#include "kalo/render.h"

namespace KUtils {

namespace {

// What deleteDefaultCameraSampler recognises as its own.
std::atomic<int> live{0};

class DefaultSampler {
 public:
  DefaultSampler() { live.fetch_add(1); }
  DefaultSampler(const DefaultSampler&) = delete;
  DefaultSampler& operator=(const DefaultSampler&) = delete;
  virtual ~DefaultSampler() { live.fetch_sub(1); }
};

// Position and axes from the frame's camera-to-world transform (columns x,
// y, z; the camera looks along -z), clipping from the frame.
void placeFromFrame(KaloCamera& c, const KaloFrameData& frame) {
  const KaloFrameTransform& t = frame.camToWorld;
  c.position = Vector(float(t.offs[0]), float(t.offs[1]), float(t.offs[2]));
  c.setFrame(c.position, -t.m.f[2], t.m.f[1]);
  c.clipNear = frame.nearClip;
  c.clipFar = frame.farClip;
}

template <class Base>
class Sampler final : public Base, public DefaultSampler {
 public:
  explicit Sampler(KaloCamera* attached) : attached(attached) {
    if (attached) this->fov = attached->fov;
  }
  void frameSetup(KaloRenderer*, KaloSequenceData&, KaloFrameData& frame) override {
    if (attached) this->fov = attached->fov;
    placeFromFrame(*this, frame);
    take();
  }
  Color getExposure() override { return attached ? attached->getExposure() : Color(1.0f); }

 private:
  void take();
  KaloCamera* attached;
};

template <>
void Sampler<KaloPinholeCamera>::take() {}

template <>
void Sampler<KaloOrthoCamera>::take() {
  // A dynamic_cast needs a polymorphic source: KaloCamera has virtuals.
  if (auto* o = dynamic_cast<KaloOrthoCamera*>(attached)) fieldWidth = o->fieldWidth;
}

}  // namespace

KaloCamera3* newDefaultCameraSampler(int cameraType, int ortho, KaloCamera* camera) {
  if (cameraType == cameratype::kOrthographic || (cameraType == cameratype::kPinhole && ortho))
    return new Sampler<KaloOrthoCamera>(camera);
  if (cameraType == cameratype::kPinhole) return new Sampler<KaloPinholeCamera>(camera);
  return nullptr;
}

void deleteDefaultCameraSampler(KaloCamera* camera) {
  // Only what newDefaultCameraSampler made: another camera is its owner's.
  if (auto* own = dynamic_cast<DefaultSampler*>(camera)) delete own;
}

int liveDefaultCameraSamplers() { return live.load(); }

}  // namespace KUtils
