// Scenes and a one-call render for the engine's tests.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "bptcore/engine.h"

namespace bpttest {

using namespace bpt;

// A diffuse sphere of the albedo in a uniform environment of radiance 1.
inline Scene furnaceScene(float albedo, int size = 24) {
  Scene s;
  Material m;
  m.color = Vec3(albedo, albedo, albedo);
  s.addSphere(Vec3(0, 0, 0), 1.0f, s.addMaterial(m));
  s.addEnvironment(Vec3(1, 1, 1));
  s.camera.position = Vec3(0, 0, 4);
  s.camera.fovRadians = 0.6f;
  s.camera.width = s.camera.height = size;
  s.prepare();
  return s;
}

// A closed diffuse box with a small light under its ceiling, seen from
// inside; optionally a glass sphere on its floor.
inline Scene boxScene(int size, bool glass) {
  Scene s;
  Material white;
  white.color = Vec3(0.7f, 0.7f, 0.7f);
  Material red = white, green = white;
  red.color = Vec3(0.7f, 0.15f, 0.1f);
  green.color = Vec3(0.15f, 0.6f, 0.15f);
  int w = s.addMaterial(white), r = s.addMaterial(red), g = s.addMaterial(green);
  // Walls of the cube [-1, 1]^3, their normals facing in.
  s.addQuad(Vec3(-1, -1, -1), Vec3(2, 0, 0), Vec3(0, 0, 2), w);  // floor
  s.addQuad(Vec3(-1, 1, -1), Vec3(0, 0, 2), Vec3(2, 0, 0), w);   // ceiling
  s.addQuad(Vec3(-1, -1, -1), Vec3(0, 2, 0), Vec3(2, 0, 0), w);  // back
  s.addQuad(Vec3(-1, -1, 1), Vec3(2, 0, 0), Vec3(0, 2, 0), w);   // front (behind the camera)
  s.addQuad(Vec3(-1, -1, -1), Vec3(0, 0, 2), Vec3(0, 2, 0), r);  // left
  s.addQuad(Vec3(1, -1, -1), Vec3(0, 2, 0), Vec3(0, 0, 2), g);   // right
  s.addAreaLight(Vec3(-0.25f, 0.99f, -0.25f), Vec3(0.5f, 0, 0), Vec3(0, 0, 0.5f), Vec3(12, 12, 12));
  if (glass) {
    Material gl;
    gl.kind = MaterialKind::kGlass;
    gl.color = Vec3(1, 1, 1);
    gl.ior = 1.5f;
    s.addSphere(Vec3(0.3f, -0.6f, -0.2f), 0.4f, s.addMaterial(gl));
    Material diffuseBall = white;
    s.addSphere(Vec3(-0.5f, -0.7f, -0.5f), 0.3f, s.addMaterial(diffuseBall));
  }
  s.camera.position = Vec3(0, 0, 0.95f);
  s.camera.forward = Vec3(0, 0, -1);
  s.camera.fovRadians = 1.4f;
  s.camera.width = s.camera.height = size;
  s.prepare();
  return s;
}

struct RenderResult {
  std::unique_ptr<BPTFrameBuffer> fb;
  std::vector<LogLine> log;
  bool ok = false;
  int refused = 0;
  int color = -1;
  Vec3 at(int x, int y, int channel = -1) const {
    const float* p =
        fb->pixels(channel < 0 ? color : channel) + 3 * (std::size_t(y) * fb->rowLength() + std::size_t(x));
    return Vec3(p[0], p[1], p[2]);
  }
};

struct RenderOptions {
  int threads = 4;
  int servers = 0;
  int serverThreads = 2;
  int bucket = 8;
  bool realColor = false;
  // Frame-buffer channels of this type are made for every light, in order.
  int lightChannelType = 0;
  VertexObserver observer;
  // The master's workers call it as a region reaches them (see
  // BPTRenderer::regionReceived).
  std::function<void(int)> regionReceived;
};

RenderResult render(const Scene& scene, const BPTSettings& settings, const RenderOptions& o = {});

}  // namespace bpttest
