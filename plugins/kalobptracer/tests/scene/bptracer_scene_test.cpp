// The helper in the host: an enabled helper renders the scene with the
// path tracer in place of the renderer's own light transport, with the
// same light as the core's brute-force GI gives it; a disabled one leaves
// the render to the core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

struct Image {
  int w = 0, h = 0;
  std::vector<float> px;  // r, g, b
  double mean() const {
    double s = 0;
    for (float v : px) s += v;
    return px.empty() ? 0.0 : s / double(px.size());
  }
  // The mean of the w x h pixels from (x0, y0).
  double block(int x0, int y0, int bw, int bh) const {
    double s = 0;
    for (int y = y0; y < y0 + bh; y++)
      for (int x = x0; x < x0 + bw; x++)
        for (int k = 0; k < 3; k++) s += px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + std::size_t(k)];
    return s / (3.0 * bw * bh);
  }
};

// A grey ball on a grey floor under a point light and a dim dome; the
// helper's description (empty: none).
std::string scene(const std::string& helper, bool ownFrameBuffer = true) {
  std::string objects = R"({"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.5, 0.5, 0.5]}},
      {"name": "lens", "class": "TargetCamera", "params": {"fov": 0.8}},
      {"name": "aim", "class": "Target"})";
  std::string nodes = R"({"name": "aim", "object": "aim", "position": [0, 0, 1]},
      {"name": "camera", "object": "lens", "position": [0, -8, 3], "target": "aim"})";
  if (!helper.empty()) {
    objects += R"(, {"name": "tracer", "class": "KaloBPTracer", "params": )" + helper + "}";
    nodes += R"(, {"name": "helper", "object": "tracer", "position": [0, -12, 0]})";
  }
  return R"({"objects": [)" + objects + R"(], "nodes": [)" + nodes + R"(],
    "render": {"width": 32, "height": 24, "pixelSubdivs": 4, "lightSubdivs": 4, "gi": true, "camera": "camera", "ownFrameBuffer": )" +
         std::string(ownFrameBuffer ? "true" : "false") + R"(,
      "lights": [{"type": "point", "position": [2, -3, 6], "color": [1, 1, 1], "intensity": 60, "shadows": true},
                 {"type": "dome", "color": [1, 1, 1], "intensity": 0.2, "subdivs": 4}],
      "geometry": [{"type": "quad", "corner": [-20, -20, 0], "edge1": [40, 0, 0], "edge2": [0, 40, 0], "material": "grey"},
        {"type": "sphere", "center": [0, 0, 1], "radius": 1, "material": "grey"}]}})";
}

// `exitStatus`: what the command is to end with (3: rendered, with errors).
Image render(const std::string& name, const std::string& json, std::string* log = nullptr, int exitStatus = 0) {
  const Rendered r = renderToExr(name, json, "", exitStatus);
  if (log) *log = r.log;
  Image img;
  img.w = r.w;
  img.h = r.h;
  for (std::size_t i = 0; i < r.rgba.size(); i += 4)
    img.px.insert(img.px.end(), {r.rgba[i], r.rgba[i + 1], r.rgba[i + 2]});
  return img;
}

TEST(BPTracerScene, TheHelpersEngineRendersTheHostSceneWithTheCoresLight) {
  const Image core = render("bpt_core", scene(""));
  const Image traced = render("bpt_traced", scene(R"({"iterations_count": 48, "vertex_merging": 0})"));
  ASSERT_EQ(traced.w, 32);
  ASSERT_EQ(traced.h, 24);
  ASSERT_GT(core.mean(), 0.01);
  EXPECT_NEAR(traced.mean() / core.mean(), 1.0, 0.03) << traced.mean() << " " << core.mean();
  // Not the core's image: the engine's own samples.
  EXPECT_NE(traced.px, core.px);
}

TEST(BPTracerScene, WithTheHostsFrameBufferTheEngineSaysSoAndTheImageStaysBlack) {
  std::string log;
  // The engine's refusal is the render's error: the image is written, and
  // the command says it holds errors.
  const Image img = render("bpt_hostfb", scene(R"({"iterations_count": 4})", false), &log, 3);
  EXPECT_NE(log.find("KaloBPTracer does not support 3ds Max frame buffer. Please use Kalo frame buffer."),
            std::string::npos)
      << log;
  ASSERT_EQ(img.w, 32);
  EXPECT_EQ(img.mean(), 0.0);
}

// A sphere of the closures' sharp glass over a floor, under a small light
// straight above, seen past the sphere: the renderer's own glass BSDF
// (entered from the front, left from the back) gathers its caustic on the
// floor below it, brighter than the open floor, and shows the floor through
// itself; with refractive caustics off the spot is the sphere's shadow.
TEST(BPTracerScene, TheClosuresGlassGathersItsCausticOnTheFloor) {
  auto glassScene = [](int caustics) {
    return std::string(R"({"objects": [
      {"name": "floor", "class": "KaloTestDiffuseMtl", "params": {"color": [0.8, 0.8, 0.8]}},
      {"name": "glass", "class": "KaloTestClosuresMtl", "params": {"kind": 4, "color": [1, 1, 1], "reflection_glossiness": 1.0, "ior": 1.5}},
      {"name": "lens", "class": "TargetCamera", "params": {"fov": 0.8}},
      {"name": "aim", "class": "Target"},
      {"name": "tracer", "class": "KaloBPTracer", "params": {"iterations_count": 32, "vertex_merging": 0, "refractive_caustics": )") +
           std::to_string(caustics) + R"(}}],
      "nodes": [{"name": "aim", "object": "aim", "position": [0, 0, 0]},
        {"name": "camera", "object": "lens", "position": [0, -3, 1.2], "target": "aim"},
        {"name": "helper", "object": "tracer", "position": [0, -12, 0]}],
      "render": {"width": 32, "height": 32, "camera": "camera", "ownFrameBuffer": true,
        "lights": [{"type": "rectangle", "position": [0, 0, 3], "normal": [0, 0, -1], "width": 0.1, "length": 0.1, "color": [1, 1, 1], "intensity": 2000}],
        "geometry": [{"type": "quad", "corner": [-3, -3, 0], "edge1": [6, 0, 0], "edge2": [0, 6, 0], "material": "floor"},
          {"type": "sphere", "center": [0, 0, 0.45], "radius": 0.3, "material": "glass"}]}})";
  };
  double ratio[2] = {0, 0};
  for (int caustics = 0; caustics < 2; caustics++) {
    SCOPED_TRACE(caustics);
    const Image img = render("bpt_glass", glassScene(caustics));
    ASSERT_EQ(img.w, 32);
    ASSERT_EQ(img.h, 32);
    auto block = [&](int x0, int y0) {
      double v = 0;
      for (int y = y0; y < y0 + 2; y++)
        for (int x = x0; x < x0 + 2; x++) v += img.px[(std::size_t(y) * 32 + std::size_t(x)) * 3];
      return v / 4;
    };
    // The focus at the image's centre, the open floor 0.8 to either side.
    const double open = 0.5 * (block(5, 15) + block(25, 15));
    ASSERT_GT(open, 0.0);
    ratio[caustics] = block(15, 15) / open;
    for (float v : img.px) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
    // Through the sphere's top half the floor behind it shows.
    EXPECT_GT(block(15, 7), 0.1 * open);
  }
  EXPECT_GT(ratio[1], 2.0);
  EXPECT_LT(ratio[0], 0.5);
}

// A sphere of the closures' glossy Phong, bare or over a diffuse base, on a
// grey floor under a rectangle light: the renderer's lobe, sampled by the
// mixture of the cosine and its own setupContext and weighed with the
// densities its value gives, yields the same light by eye paths alone as by
// every strategy together, with vertex merging or without (merging gathers
// on the glossy lobe as the weights count it there). Over three sequences
// of samples (the first pass 0, 256 and 512): one render's estimate on the
// ball spreads by about 0.9 % from sequence to sequence, so each is held to
// 3 % and all three together to 1.5 %. (The lobe read with the light's
// arrival as its viewer made the bidirectional ball 1.4 % darker in every
// sequence.)
TEST(BPTracerScene, TheClosuresPhongGivesTheSameLightToEveryAlgorithm) {
  auto phongScene = [](int algorithm, int merging, const char* base, int first) {
    return std::string(R"({"objects": [
      {"name": "phong", "class": "KaloTestClosuresMtl", "params": {"kind": 1, "color": [0.7, 0.7, 0.7], "highlight_glossiness": 0.6, "reflection_glossiness": 0.6, "base_color": )") +
           base + R"(}},
      {"name": "floor", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.6]}},
      {"name": "lens", "class": "TargetCamera", "params": {"fov": 0.8}},
      {"name": "aim", "class": "Target"},
      {"name": "tracer", "class": "KaloBPTracer", "params": {"iterations_count": 256, "first_iteration": )" +
           std::to_string(first) + R"(, "vertex_merging": )" + std::to_string(merging) + R"(, "algorithm": )" +
           std::to_string(algorithm) + R"(}}],
      "nodes": [{"name": "aim", "object": "aim", "position": [0, 0, 0.8]},
        {"name": "camera", "object": "lens", "position": [0, -4, 1.5], "target": "aim"},
        {"name": "helper", "object": "tracer", "position": [0, -12, 0]}],
      "render": {"width": 32, "height": 32, "camera": "camera", "ownFrameBuffer": true,
        "lights": [{"type": "rectangle", "position": [1, -1, 3], "normal": [-0.3, 0.3, -0.9], "width": 0.6, "length": 0.6, "color": [1, 1, 1], "intensity": 30}],
        "geometry": [{"type": "quad", "corner": [-3, -3, 0], "edge1": [6, 0, 0], "edge2": [0, 6, 0], "material": "floor"},
          {"type": "sphere", "center": [0, 0, 0.8], "radius": 0.8, "material": "phong"}]}})";
  };
  const char* bases[] = {"[0, 0, 0]", "[0.05, 0.15, 0.6]"};
  const int firsts[] = {0, 256, 512};
  struct Case {
    const char* what;
    int merging;
  } cases[] = {{"bidirectional", 0},
               {"bidirectional with merging", 3},
               {"bidirectional with merging next to sampled lobes only", 1}};
  for (const char* base : bases) {
    SCOPED_TRACE(base);
    double eyeBall = 0, ball[3] = {0, 0, 0};
    for (int first : firsts) {
      SCOPED_TRACE(testing::Message() << "first pass " << first);
      const Image eye = render("bpt_phong_eye", phongScene(0, 0, base, first));
      ASSERT_EQ(eye.w, 32);
      ASSERT_GT(eye.mean(), 0.01);
      const double ballEye = eye.block(12, 12, 8, 8);
      ASSERT_GT(ballEye, 0.0);
      eyeBall += ballEye;
      for (int k = 0; k < 3; k++) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const Image both = render("bpt_phong_both", phongScene(1, c.merging, base, first));
        ASSERT_EQ(both.w, 32);
        EXPECT_NEAR(both.mean() / eye.mean(), 1.0, 0.03) << both.mean() << " against " << eye.mean();
        // On the sphere alone, where the lobe's strategies meet.
        const double b = both.block(12, 12, 8, 8);
        EXPECT_NEAR(b / ballEye, 1.0, 0.03) << b << " against " << ballEye;
        ball[k] += b;
      }
    }
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(ball[k] / eyeBall, 1.0, 0.015) << cases[k].what << ": " << ball[k] << " against " << eyeBall;
  }
}

// Each glossy lobe of the closures on a ball under a rectangle light, its
// direct light alone (paths of camera, ball and light), unweighted, by two
// strategies: the eye's walks sampling the light (next-event estimation),
// and the light's walks joined to the camera (light tracing), which read
// the lobe the other way round. Some lobes are normalised over directions
// (Phong, Blinn, Ward: not the same both ways, so the light's walks read
// them as the eye sees them), others are a BRDF the same both ways times
// the light's cosine (Cook-Torrance, GGX); each strategy gives the ball
// the same light over three sequences of samples. (Read with the light's
// arrival as the viewer, light tracing came out 8 to 29 % darker on the
// first kind; read the other way round on the second, 35 to 56 % brighter.)
TEST(BPTracerScene, EveryGlossyLobeGivesTheSameLightToTheLightsWalksAsToTheEyes) {
  auto lobeScene = [](int kind, const char* extra, int eyeVertices, int first) {
    return std::string(R"({"objects": [
      {"name": "lobe", "class": "KaloTestClosuresMtl", "params": {"kind": )") +
           std::to_string(kind) +
           R"(, "color": [0.7, 0.7, 0.7], "highlight_glossiness": 0.6, "reflection_glossiness": 0.6)" + extra + R"(}},
      {"name": "floor", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.6]}},
      {"name": "lens", "class": "TargetCamera", "params": {"fov": 0.8}},
      {"name": "aim", "class": "Target"},
      {"name": "tracer", "class": "KaloBPTracer", "params": {"iterations_count": 256, "vertex_merging": 0, "first_iteration": )" +
           std::to_string(first) +
           R"(, "show_specific_paths_only": true, "path_type": 0, "include_weight": 1, "eye_path_vert_cnt": )" +
           std::to_string(eyeVertices) + R"(, "light_path_vert_cnt": )" + std::to_string(3 - eyeVertices) + R"(}}],
      "nodes": [{"name": "aim", "object": "aim", "position": [0, 0, 0.8]},
        {"name": "camera", "object": "lens", "position": [0, -4, 1.5], "target": "aim"},
        {"name": "helper", "object": "tracer", "position": [0, -12, 0]}],
      "render": {"width": 32, "height": 32, "camera": "camera", "ownFrameBuffer": true,
        "lights": [{"type": "rectangle", "position": [1, -1, 3], "normal": [-0.3, 0.3, -0.9], "width": 0.6, "length": 0.6, "color": [1, 1, 1], "intensity": 30}],
        "geometry": [{"type": "quad", "corner": [-3, -3, 0], "edge1": [6, 0, 0], "edge2": [0, 6, 0], "material": "floor"},
          {"type": "sphere", "center": [0, 0, 0.8], "radius": 0.8, "material": "lobe"}]}})";
  };
  // The glossy lobes alone and over a diffuse base (the highlight is then
  // the lobe's own part, read by its kind, the base the same both ways),
  // drawn out along a tangent, and the diffuse lobes, Lambert's and
  // Oren-Nayar's (the same both ways, never probed).
  struct Lobe {
    const char* name;
    int kind;
    const char* extra;
  } lobes[] = {{"Phong", 1, ""},
               {"Blinn", 2, ""},
               {"Ward", 3, ""},
               {"Cook-Torrance", 6, ""},
               {"GGX", 8, ""},
               {"Phong over a diffuse base", 1, R"(, "base_color": [0.3, 0.3, 0.3])"},
               {"GGX over a diffuse base", 8, R"(, "base_color": [0.3, 0.3, 0.3])"},
               {"Ward drawn out", 3, R"(, "anisotropy": 0.5)"},
               {"GGX drawn out", 8, R"(, "anisotropy": 0.5)"},
               {"Lambert", 0, ""},
               {"Oren-Nayar", 0, R"(, "roughness": 0.6)"}};
  for (const Lobe& l : lobes) {
    SCOPED_TRACE(l.name);
    double byEye = 0, byLight = 0;
    for (int first : {0, 256, 512}) {
      const Image nee = render("bpt_lobe_nee", lobeScene(l.kind, l.extra, 2, first));
      const Image traced = render("bpt_lobe_traced", lobeScene(l.kind, l.extra, 1, first));
      ASSERT_EQ(nee.w, 32);
      ASSERT_EQ(traced.w, 32);
      byEye += nee.block(12, 12, 8, 8);
      byLight += traced.block(12, 12, 8, 8);
    }
    ASSERT_GT(byEye, 0.0);
    // One render's light tracing on the ball spreads by about 4 %.
    EXPECT_NEAR(byLight / byEye, 1.0, 0.06) << byLight << " against " << byEye;
  }
}

// A floor of the closures' two-sided glossy Phong under a rectangle light
// and a grey ball, its geometric normal facing up, or down, away from the
// camera and the light: a lobe that only reflects is shaded on the side the
// ray arrives from, so the floor seen from behind keeps its connections,
// camera splats and merges, and every algorithm gives it the light it has
// facing the right way.
TEST(BPTracerScene, ATwoSidedGlossyFloorSeenFromBehindIsLitLikeItsFront) {
  auto floorScene = [](bool facesUp, int algorithm, int merging) {
    const char* edges =
        facesUp ? R"("edge1": [6, 0, 0], "edge2": [0, 6, 0])" : R"("edge1": [0, 6, 0], "edge2": [6, 0, 0])";
    return std::string(R"({"objects": [
      {"name": "phong", "class": "KaloTestClosuresMtl", "params": {"kind": 1, "color": [0.7, 0.7, 0.7], "highlight_glossiness": 0.4, "reflection_glossiness": 0.4, "doubleSided": true}},
      {"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.6]}},
      {"name": "lens", "class": "TargetCamera", "params": {"fov": 0.8}},
      {"name": "aim", "class": "Target"},
      {"name": "tracer", "class": "KaloBPTracer", "params": {"iterations_count": 256, "vertex_merging": )") +
           std::to_string(merging) + R"(, "algorithm": )" + std::to_string(algorithm) + R"(}}],
      "nodes": [{"name": "aim", "object": "aim", "position": [0, 0, 0.3]},
        {"name": "camera", "object": "lens", "position": [0, -4, 2.5], "target": "aim"},
        {"name": "helper", "object": "tracer", "position": [0, -12, 0]}],
      "render": {"width": 32, "height": 32, "camera": "camera", "ownFrameBuffer": true,
        "lights": [{"type": "rectangle", "position": [0.5, 1, 2.5], "normal": [0, 0, 1], "width": 1, "length": 1, "color": [1, 1, 1], "intensity": 30}],
        "geometry": [{"type": "quad", "corner": [-3, -3, 0], )" +
           edges + R"(, "material": "phong"},
          {"type": "quad", "corner": [-3, -3, 3.5], "edge1": [0, 6, 0], "edge2": [6, 0, 0], "material": "grey"},
          {"type": "sphere", "center": [0, 0, 0.5], "radius": 0.5, "material": "grey"}]}})";
  };
  const Image front = render("bpt_floor_front", floorScene(true, 0, 0));
  ASSERT_EQ(front.w, 32);
  const double frontFloor = front.block(0, 24, 32, 8);
  ASSERT_GT(frontFloor, 0.005);
  struct Case {
    const char* what;
    int algorithm, merging;
  } cases[] = {{"eye paths only", 0, 0},
               {"bidirectional", 1, 0},
               {"bidirectional with merging", 1, 3},
               {"bidirectional with merging next to sampled lobes only", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image back = render("bpt_floor_back", floorScene(false, c.algorithm, c.merging));
    ASSERT_EQ(back.w, 32);
    EXPECT_NEAR(back.mean() / front.mean(), 1.0, 0.03) << back.mean() << " against " << front.mean();
    const double floor = back.block(0, 24, 32, 8);
    EXPECT_NEAR(floor / frontFloor, 1.0, 0.03) << floor << " against " << frontFloor;
  }
}

TEST(BPTracerScene, ADisabledHelperTakesNoPartInTheRender) {
  const Image off = render("bpt_off", scene(R"({"enabled": false, "iterations_count": 4})"));
  const Image none = render("bpt_none", scene(""));
  ASSERT_EQ(off.w, 32);
  EXPECT_EQ(off.px, none.px);
}

}  // namespace

// The render's statistics are what the engine did: one eye sub-path a pixel
// and pass, rays along every sub-path and a visibility test a connection,
// as many passes as the helper asked for (the core's own counters stay at
// zero while the engine renders the image).
TEST(BPTracerScene, TheRendersStatisticsCountTheEnginesPassesSamplesAndRays) {
  for (int passes : {1, 6}) {
    SCOPED_TRACE(passes);
    std::string log;
    render("bpt_stats" + std::to_string(passes),
           scene(R"({"iterations_count": )" + std::to_string(passes) + R"(, "vertex_merging": 0})"), &log);
    unsigned long long samples = 0, rays = 0, shadow = 0, gi = 0;
    int perPixel = 0;
    const std::size_t at = log.find("camera samples");
    ASSERT_NE(at, std::string::npos) << log;
    const std::size_t line = log.rfind('\n', at) + 1;
    ASSERT_EQ(std::sscanf(log.c_str() + line, " %llu camera samples (%d per pixel), %llu rays (%llu shadow, %llu GI)",
                          &samples, &perPixel, &rays, &shadow, &gi),
              5)
        << log;
    EXPECT_EQ(samples, 32ull * 24ull * unsigned(passes));
    EXPECT_EQ(perPixel, passes);
    // Every eye sub-path traces its first ray; light sub-paths and their
    // connections add more.
    EXPECT_GT(rays, 2 * samples);
    EXPECT_GT(shadow, samples / 2);
    EXPECT_LT(shadow, rays);
    EXPECT_EQ(gi, 0u);
  }
}
