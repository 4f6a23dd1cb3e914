// kalobptdemo OUT.png [SIZE] [PASSES]: a box with a glass sphere in front of
// a blue ball under a small ceiling light, seen through a lens focused on
// the glass (depth of field), rendered by the path tracer with vertex
// connection and merging (the glass's caustic on the floor is the
// merging's), written as an 8-bit PNG (clamped, gamma 2.2).
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bptcore/engine.h"

using namespace bpt;

namespace {

Scene demoScene(int size) {
  // The renderer's demo box (scenes/bptracer.json) in this scene's axes (y
  // up, the camera looking down -z): open at the front, the light toward
  // the back, the glass in front of a blue ball, so that the glass shows
  // the ball and the green wall bent through it and its caustic falls on
  // the floor in front of it, toward the camera.
  Scene s;
  Material white, red, green, blue, glass;
  white.color = Vec3(0.72f, 0.72f, 0.7f);
  red.color = Vec3(0.7f, 0.14f, 0.1f);
  green.color = Vec3(0.15f, 0.55f, 0.15f);
  blue.color = Vec3(0.15f, 0.25f, 0.7f);
  glass.kind = MaterialKind::kGlass;
  glass.color = Vec3(1, 1, 1);
  glass.ior = 1.5f;
  int w = s.addMaterial(white), r = s.addMaterial(red), g = s.addMaterial(green);
  int gl = s.addMaterial(glass), b = s.addMaterial(blue);
  s.addQuad(Vec3(-1, -1, -1), Vec3(2, 0, 0), Vec3(0, 0, 2), w);  // floor
  s.addQuad(Vec3(-1, 1, -1), Vec3(0, 0, 2), Vec3(2, 0, 0), w);   // ceiling
  s.addQuad(Vec3(-1, -1, -1), Vec3(0, 2, 0), Vec3(2, 0, 0), w);  // back wall
  s.addQuad(Vec3(-1, -1, -1), Vec3(0, 0, 2), Vec3(0, 2, 0), r);
  s.addQuad(Vec3(1, -1, -1), Vec3(0, 2, 0), Vec3(0, 0, 2), g);
  s.addAreaLight(Vec3(-0.25f, 0.995f, -0.8f), Vec3(0.5f, 0, 0), Vec3(0, 0, 0.5f), Vec3(16, 15.2f, 14.1f));
  const Vec3 glassCentre(0.3f, -0.55f, 0.25f);
  s.addSphere(glassCentre, 0.45f, gl);
  s.addSphere(Vec3(-0.05f, -0.65f, -0.55f), 0.35f, b);
  s.camera.position = Vec3(0, 0, 3.4f);
  s.camera.forward = normalize(Vec3(0, -0.3f, 0) - s.camera.position);
  s.camera.fovRadians = 0.66f;
  s.camera.width = s.camera.height = size;
  // A lens focused on the glass sphere: the back wall and the corners soften.
  s.camera.aperture = 0.12f;
  s.camera.focusDistance = length(glassCentre - s.camera.position);
  s.prepare();
  return s;
}

bool writePng(const char* name, int w, int h, const std::vector<unsigned char>& rgb) {
  FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[std::size_t(y) * w * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kalobptdemo OUT.png [SIZE] [PASSES]\n");
    return 2;
  }
  int size = argc > 2 ? std::atoi(argv[2]) : 256;
  int passes = argc > 3 ? std::atoi(argv[3]) : 64;
  if (size < 8 || size > 4096 || passes < 1 || passes > 100000) {
    std::fprintf(stderr, "kalobptdemo: SIZE 8..4096 and PASSES 1..100000\n");
    return 2;
  }
  Scene scene = demoScene(size);
  BPTFrameBuffer fb(size, size);
  int color = fb.addChannel(kChannelColor);
  KUtils::LocalDRLayer layer;
  KUtils::ThreadManager* tm = KUtils::newThreadManager();
  BPTRenderer engine;
  engine.settings.algorithm = kBidirectional;
  engine.settings.mergeMode = 4;
  engine.settings.automaticRadius = 0;
  // About four pixels: the caustic seen through the glass (light, glass,
  // floor, glass, eye) is the merging's alone, and at a pixel's radius its
  // 64 passes leave the glass sparkling.
  engine.settings.radius = 0.03f;
  engine.settings.iterationCount = passes;
  engine.settings.maxPathVertices = 10;
  engine.frameBuffer = &fb;
  RenderSetup setup;
  setup.layer = &layer;
  setup.threadManager = tm;
  setup.threads = int(std::max(1u, std::min(6u, std::thread::hardware_concurrency())));
  engine.renderBegin(setup);
  bool ok = engine.renderImage(scene, Region{0, 0, size, size}, 1);
  engine.renderEnd();
  KUtils::deleteThreadManager(tm);
  if (!ok) {
    for (const LogLine& l : engine.log()) std::fprintf(stderr, "%s\n", l.text.c_str());
    return 1;
  }
  std::vector<unsigned char> rgb(std::size_t(size) * size * 3);
  const float* p = fb.pixels(color);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    float v = std::pow(std::fmin(1.0f, std::fmax(0.0f, p[i])), 1.0f / 2.2f);
    rgb[i] = (unsigned char)(v * 255.0f + 0.5f);
  }
  if (!writePng(argv[1], size, size, rgb)) {
    std::fprintf(stderr, "kalobptdemo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
