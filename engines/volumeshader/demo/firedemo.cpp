// A fire ball in a smoke shell, ray-marched by the volume shader under a
// dim blue sky light: on the left without, on the right with the
// self-illumination map, so the fire lights its own smoke:
// out/fireball_selfillum.png. Then a close view of the ball's edge, with
// the trilinear kernel on the left and the quadratic on the right:
// out/fireball_samplers.png. The smoke's surface found by the isosurface
// search and lit from one side: out/fireball_isosurface.png. The ball
// moving to the right, still on the left and blurred over the shutter by
// its velocity map on the right: out/fireball_motionblur.png.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kutils/threadmanager.h"
#include "volumegrid/previewtexels.h"
#include "volumeshader/prepass.h"

namespace {

constexpr int kSide = 64;

class SkyLight : public VolumeShader::Illuminator {
 public:
  KUtils::Color illuminate(const KUtils::Vector&, const KUtils::Color& albedo, KUtils::Vector*) override {
    KUtils::Color l(0.05f, 0.07f, 0.12f);
    l *= albedo;
    return l;
  }
  float nextRandom() override { return 0.5f; }
};

struct FireBall {
  std::vector<float> fire, smoke;
  std::vector<KUtils::Color> gradient;
  FireBall() : fire(size_t(kSide) * kSide * kSide), smoke(fire.size()), gradient(kCurveEntries) {
    const float c = 0.5f * (kSide - 1);
    for (int z = 0; z < kSide; z++)
      for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
          const float dx = x - c, dy = y - c, dz = z - c;
          const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
          const float lumps = 2.0f * std::sin(dx * 0.35f) * std::sin(dy * 0.3f + 1.0f) * std::sin(dz * 0.25f + 2.0f);
          const size_t i = size_t(x) + size_t(kSide) * (y + size_t(kSide) * z);
          fire[i] = std::max(0.0f, 1.0f - (r + lumps) / 11.0f);
          smoke[i] = r + lumps < 27.0f ? std::min(1.0f, (27.0f - r - lumps) / 6.0f) : 0.0f;
        }
    for (int i = 0; i < kCurveEntries; i++) {
      const float t = float(i) / (kCurveEntries - 1);
      gradient[size_t(i)] = KUtils::Color(12.0f * t * t, 5.0f * t * t * t, 1.5f * t * t * t * t);
    }
  }
  void attach(VolumeShader& s) {
    s.setMode(0, 0, true);  // fire
    s.setMode(0, 1, true);  // smoke
    s.setMode(0, 4, true);  // volumetric
    s.setMode(1, 2, false);
    s.setMode(1, 3, false);
    s.fireGradient = gradient.data();
    s.smokeExtinction = -0.08f;
    s.stopTransparency = 0.001f;
    s.skipTransparency = 0.01f;
    s.meanSmokeColour = KUtils::Color(0.8f, 0.8f, 0.8f);
    s.shadedRequestBits = 1;
    s.scatteringMode = 0;
    s.lightDecay = 2;
    s.selfIllumMapMinPow = 0.0f;
    s.channels[0] = fire.data();
    s.channels[2] = smoke.data();
    const int n[3] = {kSide, kSide, kSide};
    s.InitVolume(n);
  }
};

// The view spans [origin, origin + span] of the grid in x and y.
void render(VolumeShader& s, int width, int x0, std::vector<std::uint8_t>& bgra, int pitchPixels, float origin = 0.0f,
            float span = float(kSide), int times = 1) {
  VolumeShader* list[1] = {&s};
  for (int py = 0; py < width; py++)
    for (int px = 0; px < width; px++) {
      const float gx = origin + (px + 0.5f) * span / width, gy = origin + span - (py + 0.5f) * span / width;
      KUtils::Color colour(0, 0, 0), opacity(0, 0, 0);
      // Times stratified over the shutter, the same strata in every pixel.
      for (int k = 0; k < times; k++) {
        const float time = times > 1 ? (float(k) + 0.5f) / float(times) : 0.0f;
        SkyLight il;
        il.rayFlags = 0;
        SegmentList segs(&il, true, false);
        KUtils::Color c(0, 0, 0), o(0, 0, 0);
        if (BuildSegments(segs, list, 1, KUtils::Vector(gx, gy, -4.0f), KUtils::Vector(gx, gy, kSide + 4.0f), time) ==
            0)
          segs.Shade(c, o, il, time);
        colour += c * (1.0f / float(times));
        opacity += o * (1.0f / float(times));
      }
      std::uint8_t* p = &bgra[(size_t(py) * pitchPixels + x0 + px) * 4];
      for (int c = 0; c < 3; c++) {
        const float v = colour[2 - c] + 0.02f * (1.0f - opacity[2 - c]);
        const float mapped = 1.0f - std::exp(-v);  // soft tone curve
        p[c] = std::uint8_t(std::clamp(std::pow(mapped, 1.0f / 2.2f) * 255.0f + 0.5f, 0.0f, 255.0f));
      }
      p[3] = 255;
    }
}

// The smoke's level surface through the isosurface search, lit from the
// upper left; the background dark blue.
void renderSurface(VolumeShader& s, int width, std::vector<std::uint8_t>& bgra) {
  s.surfaceLevel = 0.5f;
  s.bindChannel(3, 2);
  s.channels[3] = s.channels[2];
  const KUtils::Vector light = KUtils::Vector(-0.5f, 0.6f, -0.62f) * (1.0f / 0.9950f);
  for (int py = 0; py < width; py++)
    for (int px = 0; px < width; px++) {
      const double o[3] = {(px + 0.5) * kSide / width, kSide - (py + 0.5) * kSide / width, -4.0};
      const float d[3] = {0.0f, 0.0f, 1.0f};
      SlabRay ray(o, d, 0.0, kSide + 8.0);
      KUtils::Vector n;
      float shade[3] = {0.05f, 0.07f, 0.12f};
      if (s.intersectSurface(ray, &n, 2, 0.5f, -1, true, 0.0f, nullptr)) {
        const float l = std::max(0.0f, n.x * light.x + n.y * light.y + n.z * light.z);
        const float base[3] = {0.9f, 0.75f, 0.55f};
        for (int c = 0; c < 3; c++) shade[c] = base[c] * (0.12f + 0.88f * l);
      }
      std::uint8_t* p = &bgra[(size_t(py) * width + px) * 4];
      for (int c = 0; c < 3; c++)
        p[c] = std::uint8_t(std::clamp(std::pow(shade[2 - c], 1.0f / 2.2f) * 255.0f + 0.5f, 0.0f, 255.0f));
      p[3] = 255;
    }
}

// A ball moving 32 cells to the right over the shutter.
class MovingShader : public VolumeShader {
 public:
  void velocityAt(KUtils::Vector& out, const KUtils::Vector&) override {
    out = KUtils::Vector(32.0f / frameTime, 0, 0);
  }
};

bool write(const std::string& path, const std::vector<std::uint8_t>& bgra, int w, int h, const char* what) {
  const std::string error = TorvinPreview::writeSurfacePng(path, bgra.data(), w, h, size_t(w) * 4, false);
  if (!error.empty()) {
    std::fprintf(stderr, "fire demo: %s\n", error.c_str());
    return false;
  }
  std::printf("%s: %s\n", path.c_str(), what);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "out";
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  setGlobalThreadManager(pool);
  FireBall ball;
  const int width = 320;
  std::vector<std::uint8_t> bgra(size_t(width) * 2 * width * 4);
  {
    VolumeShader plain;
    ball.attach(plain);
    render(plain, width, 0, bgra, 2 * width);
  }
  VolumeShader lit;
  ball.attach(lit);
  lit.selfShadowMap = 1;
  const int answer = lit.calcSelfIllumination(8.0f, 6.0f, 2);
  render(lit, width, width, bgra, 2 * width);
  std::vector<std::uint8_t> close(bgra.size());
  for (int kind : {1, 2}) {
    lit.samplerKind = kind;
    render(lit, width, (kind - 1) * width, close, 2 * width, 14.0f, 12.0f);
  }
  std::vector<std::uint8_t> surface(size_t(width) * width * 4);
  {
    VolumeShader solid;
    ball.attach(solid);
    solid.samplerKind = 2;
    renderSurface(solid, width, surface);
  }
  const int blurWidth = 320;
  std::vector<std::uint8_t> blurred(size_t(blurWidth) * 2 * blurWidth * 4);
  int blurAnswer = 0;
  {
    // Both panels see the grid with room around it for the whole path
    // of the motion over the shutter.
    const float origin = -0.5f * kSide, span = 2.0f * kSide;
    MovingShader still;
    ball.attach(still);
    render(still, blurWidth, 0, blurred, 2 * blurWidth, origin, span);
    MovingShader moving;
    ball.attach(moving);
    moving.setMode(1, 5, true);
    moving.motionBlurSmoothing = 1;
    blurAnswer = moving.calcMotionBlur();
    render(moving, blurWidth, blurWidth, blurred, 2 * blurWidth, origin, span, 16);
  }
  releaseGlobalThreadManager();
  KUtils::deleteThreadManager(pool);
  if (blurAnswer != 0 ||
      !write(folder + "/fireball_isosurface.png", surface, width, width,
             "the smoke's surface found by the isosurface search") ||
      !write(folder + "/fireball_motionblur.png", blurred, 2 * blurWidth, blurWidth,
             "the ball still (left) and moving right under motion blur (right)"))
    return 1;
  if (answer != 0 || lit.selfIllumMap.count == 0) {
    std::fprintf(stderr, "fire demo: the self-illumination pass made no map\n");
    return 1;
  }
  const std::string path = folder + "/fireball_selfillum.png";
  const std::string error =
      TorvinPreview::writeSurfacePng(path, bgra.data(), 2 * width, width, size_t(width) * 8, false);
  if (!error.empty()) {
    std::fprintf(stderr, "fire demo: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: a fire ball without (left) and with (right) its self-illumination\n", path.c_str());
  const std::string closePath = folder + "/fireball_samplers.png";
  const std::string closeError =
      TorvinPreview::writeSurfacePng(closePath, close.data(), 2 * width, width, size_t(width) * 8, false);
  if (!closeError.empty()) {
    std::fprintf(stderr, "fire demo: %s\n", closeError.c_str());
    return 1;
  }
  std::printf("%s: the ball's edge sampled trilinearly (left) and quadratically (right)\n", closePath.c_str());
  return 0;
}
