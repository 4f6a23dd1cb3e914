// Shading points per second of OSL shaders on one thread, each run by the
// OSL shading system at a texture coordinate beside the same shader written
// in C++ (the peer the interpreter is measured against): a checker (also in
// GLSL on the bytecode machine and as native code), a texture lookup whose
// footprint comes from the coordinates' differentials (both sides ask the
// same renderer services), six octaves of gradient noise (both sides call
// the shading language's noise), and arithmetic with int literals beside
// floats and colours (C++ with the floats they convert to), and remainders
// of ints.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "OSL/oslnoise.h"

#include "native_testing.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/rendererservice.h"
#include "ratios.h"

namespace {

const char* const kOslChecker =
    "shader checker(float scale = 8, color a = color(1, 0.5, 0.25), color b = color(0.1), output color c = 0)\n"
    "{\n"
    "  float s = floor(u * scale) + floor(v * scale);\n"
    "  c = mod(s, 2) < 1 ? a : b;\n"
    "}\n";

const char* const kGlslChecker =
    "#version 120\n"
    "uniform float scale = 8.0;\n"
    "void main() {\n"
    "  vec2 t = gl_TexCoord[0].xy;\n"
    "  float s = floor(t.x * scale) + floor(t.y * scale);\n"
    "  gl_FragColor = mod(s, 2.0) < 1.0 ? vec4(1.0, 0.5, 0.25, 1.0) : vec4(0.1, 0.1, 0.1, 1.0);\n"
    "}\n";

const char* const kOslLookup =
    "shader lookup(string name = \"image\", float scale = 4, output color c = 0)\n"
    "{\n"
    "  float s = u * scale, t = v * scale;\n"
    "  c = (color)texture(name, s, t) * 0.8 + 0.1;\n"
    "}\n";

const char* const kOslNoise =
    "shader fbm(float scale = 4, output color c = 0)\n"
    "{\n"
    "  point p = point(u, v, 0) * scale;\n"
    "  float sum = 0, amp = 0.5;\n"
    "  for (int i = 0; i < 6; i++) {\n"
    "    sum += amp * snoise(p);\n"
    "    p *= 2;\n"
    "    amp *= 0.5;\n"
    "  }\n"
    "  c = color(sum * 0.5 + 0.5);\n"
    "}\n";

// Arithmetic as users write it, int literals beside floats and colours.
const char* const kOslLiterals =
    "shader literals(output color c = 0)\n"
    "{\n"
    "  float s = u * 3 - 1;\n"
    "  float t = 1 - v / 2;\n"
    "  color k = color(s, t, 1) * 7 - 3;\n"
    "  c = (k + s * 2) * t / 10;\n"
    "}\n";

// Remainders of ints, as users write them for stripes and tiles.
const char* const kOslRemainders =
    "shader remainders(output color c = 0)\n"
    "{\n"
    "  int i = int(u * 64), j = int(v * 64);\n"
    "  c = color((i % 7) / 7.0, (j % 5) / 5.0, ((i + j) % 3) / 3.0);\n"
    "}\n";

// The texture both sides read: a 256 x 256 colour image with its 2 x 2
// box mip chain, looked up bilinearly, wrapping, in the level the
// footprint (the widest of the four differentials, in texels) chooses.
class ImageServices final : public KaloOSL::KaloRendererService {
 public:
  ImageServices() : KaloRendererService(1) {
    int size = 256;
    levels.emplace_back(std::size_t(size) * size * 3);
    for (int y = 0; y < size; y++)
      for (int x = 0; x < size; x++)
        for (int k = 0; k < 3; k++)
          levels[0][(std::size_t(y) * size + x) * 3 + k] = 0.5f + 0.5f * std::sin(0.11f * x * (k + 1) + 0.07f * y);
    for (; size > 1; size /= 2) {
      const std::vector<float>& fine = levels.back();
      const int half = size / 2;
      std::vector<float> coarse(std::size_t(half) * half * 3);
      for (int y = 0; y < half; y++)
        for (int x = 0; x < half; x++)
          for (int k = 0; k < 3; k++) {
            auto at = [&](int i, int j) { return fine[(std::size_t(2 * y + j) * size + 2 * x + i) * 3 + k]; };
            coarse[(std::size_t(y) * half + x) * 3 + k] = 0.25f * (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1));
          }
      levels.push_back(std::move(coarse));
    }
  }
  bool texture(OSL::ustring, OSL::TextureOpt&, OSL::ShaderGlobals*, float s, float t, float dsdx, float dtdx,
               float dsdy, float dtdy, int nchannels, float* result, float*, float*) override {
    const float width =
        std::max(std::max(std::fabs(dsdx), std::fabs(dtdx)), std::max(std::fabs(dsdy), std::fabs(dtdy)));
    int level = 0;
    for (float texels = width * 256.0f; texels > 1.0f && level + 1 < int(levels.size()); texels *= 0.5f) level++;
    const int size = 256 >> level;
    const float x = (s - std::floor(s)) * float(size) - 0.5f, y = (t - std::floor(t)) * float(size) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float wx = x - fx, wy = y - fy;
    const int x0 = (int(fx) + size) % size, y0 = (int(fy) + size) % size;
    const int x1 = (x0 + 1) % size, y1 = (y0 + 1) % size;
    const std::vector<float>& l = levels[std::size_t(level)];
    for (int k = 0; k < nchannels && k < 3; k++) {
      auto at = [&](int i, int j) { return l[(std::size_t(j) * size + i) * 3 + k]; };
      result[k] = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) + (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
    }
    return true;
  }

 private:
  std::vector<std::vector<float>> levels;
};

// Runs an OSL shader over a row of points as the integrator does (the
// footprint of one point of 1000 along u), once it has given what its C++
// peer gives at a few of them: both do the same work.
void runOsl(benchmark::State& state, const char* source, KaloOSL::KaloRendererService& services,
            const std::function<void(float u, float v, float out[3])>& peer) {
  const std::string dir = "/tmp/kalo_bench_osl_" + std::to_string(getpid());
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::ofstream(dir + "/shader.osl") << source;
  KaloOSL::OSLIntegrator e;
  e.services = &services;
  e.includePath = dir;
  e.setShaderFile(dir + "/shader.osl");
  e.colourOutput = "c";
  e.createShadingSystem(1);
  e.buildShaderGroup();
  std::system(("rm -rf '" + dir + "'").c_str());
  if (!e.shaderValid()) {
    state.SkipWithError("the OSL shader did not build");
    return;
  }
  KUtils::Color c, a;
  for (const float at : {0.05f, 0.3f, 0.61f, 0.97f}) {
    e.executeAtUV(at, 0.37f, 0.001f, 0.001f, 0, c, a, nullptr);
    float want[3];
    peer(at, 0.37f, want);
    if (std::fabs(c.r - want[0]) > 1e-5f || std::fabs(c.g - want[1]) > 1e-5f || std::fabs(c.b - want[2]) > 1e-5f) {
      state.SkipWithError("the OSL shader and its C++ peer give different colours");
      return;
    }
  }
  float u = 0.0f;
  for (auto _ : state) {
    e.executeAtUV(u, 0.37f, 0.001f, 0.001f, 0, c, a, nullptr);
    benchmark::DoNotOptimize(c);
    u += 0.001f;
    if (u > 1.0f) u = 0.0f;
  }
  state.SetItemsProcessed(state.iterations());
}

void glsl(benchmark::State& state, const char* backend) {
  NativeTesting::CompilerScope scope(backend);
  NativeTesting::Shader s(kGlslChecker, 1, 2);
  if (!s.ok()) {
    state.SkipWithError(s.result.what());
    return;
  }
  NativeTesting::GridContext rc;
  rc.v = 0.37f;
  float u = 0.0f;
  for (auto _ : state) {
    rc.u = u;
    s.m.runShader(rc, nullptr);
    u += 0.001f;
    if (u > 1.0f) u = 0.0f;
  }
  state.SetItemsProcessed(state.iterations());
}

// A C++ peer called as the integrator calls the shader, over the same
// sweep of u.
template <class Peer>
void runCpp(benchmark::State& state, Peer peer) {
  float c[3];
  float u = 0.0f;
  for (auto _ : state) {
    peer(u, 0.37f, c);
    benchmark::DoNotOptimize(c);
    u += 0.001f;
    if (u > 1.0f) u = 0.0f;
  }
  state.SetItemsProcessed(state.iterations());
}

// The checker as a C++ function of the same parameters, called as the
// integrator calls the shader: per point, its result written out.
struct CheckerParams {
  float scale = 8, a[3] = {1, 0.5f, 0.25f}, b[3] = {0.1f, 0.1f, 0.1f};
};
__attribute__((noinline)) void checkerCpp(const CheckerParams& p, float u, float v, float out[3]) {
  const float s = std::floor(u * p.scale) + std::floor(v * p.scale);
  const float m = s - 2 * std::floor(s / 2);
  const float* c = m < 1 ? p.a : p.b;
  for (int k = 0; k < 3; k++) out[k] = c[k];
}

void BM_CheckerCpp(benchmark::State& state) {
  const CheckerParams p;
  runCpp(state, [&](float u, float v, float out[3]) { checkerCpp(p, u, v, out); });
}

// The lookup in C++: the same coordinates and differentials handed to the
// same services, the same arithmetic on the colour.
// The integrator's footprint: u and v each move by dx along x and by dy
// along y.
__attribute__((noinline)) void lookupCpp(OSL::RendererServices& rs, OSL::ShaderGlobals& sg, float u, float v, float dx,
                                         float dy, float out[3]) {
  const float scale = 4;
  static const OSL::ustring name("image");
  OSL::TextureOpt opt;
  float c[3] = {0, 0, 0};
  rs.texture(name, opt, &sg, u * scale, v * scale, dx * scale, dx * scale, dy * scale, dy * scale, 3, c, nullptr,
             nullptr);
  for (int k = 0; k < 3; k++) out[k] = c[k] * 0.8f + 0.1f;
}

void BM_LookupCpp(benchmark::State& state) {
  ImageServices services;
  OSL::ShaderGlobals sg{};
  runCpp(state, [&](float u, float v, float out[3]) { lookupCpp(services, sg, u, v, 0.001f, 0.001f, out); });
}

__attribute__((noinline)) void noiseCpp(float u, float v, float out[3]) {
  OSL::Vec3 p{u * 4, v * 4, 0};
  float sum = 0, amp = 0.5f;
  for (int i = 0; i < 6; i++) {
    sum += amp * OSL::oslnoise::snoise(p);
    p = {p.x * 2, p.y * 2, p.z * 2};
    amp *= 0.5f;
  }
  for (int k = 0; k < 3; k++) out[k] = sum * 0.5f + 0.5f;
}

void BM_NoiseCpp(benchmark::State& state) { runCpp(state, noiseCpp); }

// The literals' shader in C++: each int literal is the float it converts to.
__attribute__((noinline)) void literalsCpp(float u, float v, float out[3]) {
  const float s = u * 3.0f - 1.0f;
  const float t = 1.0f - v / 2.0f;
  const float k[3] = {s * 7.0f - 3.0f, t * 7.0f - 3.0f, 1.0f * 7.0f - 3.0f};
  for (int i = 0; i < 3; i++) out[i] = (k[i] + s * 2.0f) * t / 10.0f;
}

void BM_LiteralsCpp(benchmark::State& state) { runCpp(state, literalsCpp); }

// The remainders in C++: the same truncations, remainders and divisions.
__attribute__((noinline)) void remaindersCpp(float u, float v, float out[3]) {
  const int i = static_cast<int>(u * 64), j = static_cast<int>(v * 64);
  out[0] = static_cast<float>(i % 7) / 7.0f;
  out[1] = static_cast<float>(j % 5) / 5.0f;
  out[2] = static_cast<float>((i + j) % 3) / 3.0f;
}

void BM_RemaindersCpp(benchmark::State& state) { runCpp(state, remaindersCpp); }

void BM_CheckerOsl(benchmark::State& state) {
  KaloOSL::KaloRendererService services{1};
  runOsl(state, kOslChecker, services, [](float u, float v, float out[3]) { checkerCpp(CheckerParams(), u, v, out); });
}
void BM_LookupOsl(benchmark::State& state) {
  ImageServices services;
  OSL::ShaderGlobals sg{};
  runOsl(state, kOslLookup, services,
         [&](float u, float v, float out[3]) { lookupCpp(services, sg, u, v, 0.001f, 0.001f, out); });
}
void BM_NoiseOsl(benchmark::State& state) {
  KaloOSL::KaloRendererService services{1};
  runOsl(state, kOslNoise, services, noiseCpp);
}

void BM_LiteralsOsl(benchmark::State& state) {
  KaloOSL::KaloRendererService services{1};
  runOsl(state, kOslLiterals, services, literalsCpp);
}

void BM_RemaindersOsl(benchmark::State& state) {
  KaloOSL::KaloRendererService services{1};
  runOsl(state, kOslRemainders, services, remaindersCpp);
}

void BM_CheckerGlslGlvm(benchmark::State& s) { glsl(s, "0"); }
void BM_CheckerGlslNative(benchmark::State& s) { glsl(s, nullptr); }

}  // namespace

BENCHMARK(BM_CheckerOsl);
BENCHMARK(BM_CheckerCpp);
BENCHMARK(BM_LookupOsl);
BENCHMARK(BM_LookupCpp);
BENCHMARK(BM_NoiseOsl);
BENCHMARK(BM_NoiseCpp);
BENCHMARK(BM_LiteralsOsl);
BENCHMARK(BM_LiteralsCpp);
BENCHMARK(BM_RemaindersOsl);
BENCHMARK(BM_RemaindersCpp);
BENCHMARK(BM_CheckerGlslGlvm);
BENCHMARK(BM_CheckerGlslNative);

int main(int argc, char** argv) {
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_CheckerOsl", "BM_CheckerCpp", "OSL checker against the C++ one", false, 3.0},
       {"BM_LookupOsl", "BM_LookupCpp", "OSL texture lookup (differentials) against C++", false, 3.0},
       {"BM_NoiseOsl", "BM_NoiseCpp", "OSL six octaves of noise against C++", false, 3.0},
       {"BM_LiteralsOsl", "BM_LiteralsCpp", "OSL arithmetic with int literals against C++", false, 3.0},
       {"BM_RemaindersOsl", "BM_RemaindersCpp", "OSL remainders of ints against C++", false, 3.0},
       {"BM_CheckerOsl", "BM_CheckerGlslNative", "OSL checker against native GLSL"}});
}
