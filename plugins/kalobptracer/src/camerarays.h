// The render camera as the path core sees it when the thin lens read from
// its rays cannot stand for it: the camera's own rays (a bitmap or
// squeezed opening, distortion, vignetting), and the test that tells.
#pragma once

#include "bptcore/scene.h"
#include "kalo/camera.h"

namespace KaloBPTracer {

// The renderer's camera answering the core's eye rays: the core's shutter
// time t in [0, 1) is host time open + t (close - open).
class RendererCameraRays final : public bpt::CameraRays {
 public:
  RendererCameraRays(KUtils::KaloCamera& camera, double open, double close)
      : camera(camera), open(open), close(close), lens(camera.canDoDOF() != 0) {}
  bool ray(double sx, double sy, float time, float u1, float u2, bpt::Vec3& origin, bpt::Vec3& direction,
           bpt::Vec3& weight) const override;

 private:
  KUtils::KaloCamera& camera;
  double open, close;
  // A camera without a lens of its own gets the lens numbers the renderer
  // gives it, the middle ones.
  bool lens;
};

// Whether the thin lens (or pinhole) `model` (prepared) makes the camera's
// rays at host time `time`: the same directions from the same lens points
// over the image, the same share of the lens points inside each part of the
// opening (the ray origins of a stratified grid of lens numbers: a uniform
// disc or polygon), the same weight on every ray.
bool thinLensStandsFor(KUtils::KaloCamera& camera, const bpt::Camera& model, double time);

// Whether the camera's rays at host time `time` are an orthographic film's
// over a width x height image: one direction for every image point and
// lens number, origins spread evenly over a plane at right angles to it,
// the same weight on each. Then `out` takes the film: its centre, frame
// and width (and no lens).
bool readOrthographic(KUtils::KaloCamera& camera, int width, int height, double time, bpt::Camera& out);

}  // namespace KaloBPTracer
