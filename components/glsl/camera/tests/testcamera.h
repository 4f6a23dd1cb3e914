// A concrete physical camera for the tests: its records are a template
// with the thin-lens values worked out for the focal length, and a render
// whose sequence and frame data the tests set.
#pragma once

#include <string>
#include <vector>

#include "kalo/render.h"
#include "kutils/messagesink.h"
#include "physcamera/physicalcamera.h"

namespace KUtils {
namespace test {

// Lengths in metres (one scene unit); focal length and film in metres too.
inline PhysicalCameraParams lens(float focal, float fNumber, float focus, float film = 0.036f) {
  PhysicalCameraParams p;
  p.filmWidth = film;
  p.focalLength = focal;
  p.focalLengthMm = focal * 1000.0f;
  p.fNumber = fNumber;
  p.focusDistance = focus;
  p.apertureDiameter = focal / fNumber;
  p.imageDistance = focal * focus / (focus - focal);
  p.distortionType = -1;
  return p;
}

class Camera : public PhysicalCameraSampler {
 public:
  PhysicalCameraParams base = lens(0.05f, 2.0f, 5.0f);
  int placement = 0;
  int clip = 0;
  float clipN = 0.0f, clipF = 1e18f;
  double ticks = 160.0;
  // Added to the focus distance per time unit (a camera that refocuses).
  float focusPerTick = 0.0f;
  int filled = 0;

  Camera() { setFrame(Vector(0, 0, 0), Vector(0, 0, -1), Vector(0, 1, 0)); }

  void computeParams(double time, PhysicalCameraParams& r, KaloRenderer*, float focal) override {
    filled++;
    r = base;
    r.focusDistance = base.focusDistance + focusPerTick * float(time);
    if (focal != 0.0f) {
      r.focalLength = focal;
      r.focalLengthMm = focal * 1000.0f;
    }
    r.apertureDiameter = r.focalLength / r.fNumber;
    r.imageDistance = r.focalLength * r.focusDistance / (r.focusDistance - r.focalLength);
  }
  int shutterPlacement(const KaloSequenceData&) override { return placement; }
  int clipMode() override { return clip; }
  float clipNearAt(double) override { return clipN; }
  float clipFarAt(double) override { return clipF; }
  double timeUnitsPerFrame() override { return ticks; }
  double metresPerSceneUnit() override { return 1.0; }
  double secondsPerTimeUnit() override { return 1.0 / 4800.0; }
};

class Messages : public MessageSink {
 public:
  std::vector<std::string> lines;
  ~Messages() = default;

 protected:
  void received(int, const std::string& text) override { lines.push_back(text); }
};

class Render : public KaloRenderer {
 public:
  KaloSequenceData seq;
  KaloFrameData frame;
  Messages log;
  Render(int w = 640, int h = 480) {
    frame.width = w;
    frame.height = h;
    seq.log = &log;
  }
  KaloSequenceData* getSequenceData() override { return &seq; }
  KaloFrameData* getFrameData() override { return &frame; }
  void setUp(PhysicalCameraSampler& c) { c.frameSetup(this, seq, frame); }
};

}  // namespace test
}  // namespace KUtils
