// The helper in the host: an enabled helper renders both eyes side by side
// (the left half the view of the camera moved half the eye distance to its
// left, the right half to its right), a disabled one leaves the render as
// it is without it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ImfChannelList.h>
#include <ImfDeepScanLineInputFile.h>
#include <ImfFloatAttribute.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

struct Image {
  int w = 0, h = 0;
  std::vector<float> px;  // r, g, b
  float at(int x, int y, int c) const { return px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + c]; }
};

// The scene of three balls seen from the camera at x = cameraX; the helper's
// description (empty: none).
std::string scene(double cameraX, int width, const std::string& helper, const std::string& red = "[0.9, 0.1, 0.1]") {
  const std::string x = std::to_string(cameraX);
  std::string objects = R"({"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.6]}},
      {"name": "red", "class": "KaloTestDiffuseMtl", "params": {"color": )" +
                        red + R"(}},
      {"name": "lens", "class": "TargetCamera", "params": {"fov": 0.8}},
      {"name": "aim", "class": "Target"})";
  std::string nodes = R"({"name": "aim", "object": "aim", "position": [)" + x + R"(, 0, 1]},
      {"name": "camera", "object": "lens", "position": [)" +
                      x + R"(, -10, 2.5], "target": "aim"})";
  if (!helper.empty()) {
    objects += R"(, {"name": "stereo", "class": "KaloStereoscopic", "params": )" + helper + "}";
    nodes += R"(, {"name": "helper", "object": "stereo", "position": [0, -12, 0]})";
  }
  return R"({"objects": [)" + objects + R"(], "nodes": [)" + nodes + R"(],
    "render": {"width": )" +
         std::to_string(width) +
         R"(, "height": 30, "pixelSubdivs": 2, "lightSubdivs": 1, "gi": false, "camera": "camera",
      "lights": [{"type": "point", "position": [3, -6, 8], "color": [1, 1, 1], "intensity": 100, "shadows": true}],
      "geometry": [{"type": "quad", "corner": [-30, -30, 0], "edge1": [60, 0, 0], "edge2": [0, 60, 0], "material": "grey"},
        {"type": "sphere", "center": [-1.5, 0, 1], "radius": 1, "material": "red"},
        {"type": "sphere", "center": [1.6, 2, 1.2], "radius": 1.2, "material": "grey"}]}})";
}

Image render(const std::string& name, const std::string& json) {
  const Rendered r = renderToExr(name, json);
  Image img;
  img.w = r.w;
  img.h = r.h;
  for (std::size_t i = 0; i < r.rgba.size(); i += 4)
    img.px.insert(img.px.end(), {r.rgba[i], r.rgba[i + 1], r.rgba[i + 2]});
  return img;
}

// Mean absolute difference of `a` from x0 on against the whole of `b`.
double difference(const Image& a, int x0, const Image& b) {
  double sum = 0.0;
  for (int y = 0; y < b.h; y++)
    for (int x = 0; x < b.w; x++)
      for (int c = 0; c < 3; c++) sum += std::fabs(double(a.at(x0 + x, y, c)) - double(b.at(x, y, c)));
  return sum / double(b.w * b.h * 3);
}

TEST(StereoscopicScene, SideBySideHalvesAreTheViewsOfTheCameraMovedToEachEye) {
  const Image pair = render("stereo_pair", scene(0.0, 80, R"({"eye_distance": 1.0})"));
  const Image left = render("stereo_left", scene(-0.5, 40, ""));
  const Image right = render("stereo_right", scene(0.5, 40, ""));
  ASSERT_EQ(pair.w, 80);
  ASSERT_EQ(pair.h, 30);
  ASSERT_EQ(left.w, 40);
  ASSERT_EQ(right.w, 40);
  const double ll = difference(pair, 0, left), lr = difference(pair, 0, right);
  const double rr = difference(pair, 40, right), rl = difference(pair, 40, left);
  // Only the pixel sampling differs between a half and its eye's render;
  // the other eye's view is off by the parallax.
  EXPECT_LT(ll, 0.01) << ll;
  EXPECT_LT(rr, 0.01) << rr;
  EXPECT_GT(lr, 4.0 * ll + 0.005) << lr << " " << ll;
  EXPECT_GT(rl, 4.0 * rr + 0.005) << rl << " " << rr;
}

// Eye distances at extremes (1e20 and beyond once aborted the process in
// the ray tracer, exit 134): the render ends and writes its image.
TEST(StereoscopicScene, AnEyeDistanceAtAnExtremeRendersInsteadOfAborting) {
  for (const char* d : {"1e30", "-1e30", "1e20"}) {
    SCOPED_TRACE(d);
    const Image pair = render("stereo_extreme", scene(0.0, 40, std::string(R"({"eye_distance": )") + d + "}"));
    EXPECT_EQ(pair.w, 40);
    EXPECT_EQ(pair.h, 30);
  }
}

TEST(StereoscopicScene, ADisabledHelperTakesNoPartInTheRender) {
  const Image off = render("stereo_off", scene(0.0, 40, R"({"enabled": false, "eye_distance": 1.0})"));
  const Image none = render("stereo_none", scene(0.0, 40, ""));
  ASSERT_EQ(off.w, 40);
  ASSERT_EQ(none.w, 40);
  EXPECT_EQ(off.px, none.px);
  // The same helper enabled renders the pair into the same 40 pixels.
  const Image on = render("stereo_on", scene(0.0, 40, R"({"eye_distance": 1.0})"));
  ASSERT_EQ(on.w, 40);
  EXPECT_NE(on.px, none.px);
}

TEST(StereoscopicScene, AShadeMapExportToAnExrWritesADeepImageAndNoTemporary) {
  const std::string dir = hosttest::tempPath("stereo_export_dir");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    FILE* f = std::fopen((dir + "/shot.tmp").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
  }
  const Image img = render(
      "stereo_export",
      scene(0.0, 40, R"({"eye_distance": 1.0, "shademap_mode": 1, "shademap_file": ")" + dir + R"(/shot.EXR"})"));
  ASSERT_EQ(img.w, 40);
  // The frame's map, of the frame's number; the file of the other name
  // untouched, no temporary left.
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"shot.tmp", "shot0000.EXR"}));
  if (files.count("shot0000.EXR")) {
    Imf::DeepScanLineInputFile in((dir + "/shot0000.EXR").c_str());
    const Imath::Box2i dw = in.header().dataWindow();
    EXPECT_EQ(dw.max.x - dw.min.x + 1, 40);
    EXPECT_EQ(dw.max.y - dw.min.y + 1, 30);
    const auto* aperture = in.header().findTypedAttribute<Imf::FloatAttribute>("cameraAperture");
    ASSERT_NE(aperture, nullptr);
    EXPECT_EQ(aperture->value(), 36.0f);
    EXPECT_NE(in.header().channels().findChannel("RenderID"), nullptr);
  }
  std::filesystem::remove_all(dir);
}

// The export's map in the host, byte for byte the same at one render thread
// or several and whatever the heap held before (each run's new and freed
// blocks filled with a byte of its own).
TEST(StereoscopicScene, AnExportedMapIsTheSameBytesAtAnyThreadCount) {
  const std::string dir = hosttest::tempPath("stereo_bytes_dir");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<std::string> maps;
  struct Run {
    int threads, fill;
    const char* name;  // no digits: the frame number replaces trailing ones
  };
  for (const Run& r : {Run{1, 33, "one"}, Run{3, 90, "three"}, Run{8, 195, "eight"}}) {
    SCOPED_TRACE(r.name);
    const int threads = r.threads;
    const std::string file = dir + "/" + r.name + ".klsm";
    std::string json =
        scene(0.0, 400, R"({"eye_distance": 1.0, "shademap_mode": 1, "shademap_file": ")" + file + R"("})");
    json.replace(json.find("\"width\""), 0, "\"threads\": " + std::to_string(threads) + ", ");
    const std::string path = hosttest::writeTemp("stereo_bytes.json", json);
    const std::string png = dir + "/image.png";
    int status = 0;
    const std::string out = runCommand("MALLOC_PERTURB_=" + std::to_string(r.fill) + " " + host(KALO_TEST_HOST_YEAR) +
                                           " render " + kalotest::pluginDir() + " " + path + " -o " + png,
                                       status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("on " + std::to_string(threads) + " thread"), std::string::npos) << out;
    std::ifstream in(dir + "/" + r.name + "0000.klsm", std::ios::binary);
    maps.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_GT(maps.back().size(), 1000u);
    std::remove(path.c_str());
  }
  EXPECT_TRUE(maps[1] == maps[0]) << "three threads";
  EXPECT_TRUE(maps[2] == maps[0]) << "eight threads";
  std::filesystem::remove_all(dir);
}

TEST(StereoscopicScene, AReuseRenderShadesBothEyesFromTheExportedMap) {
  const std::string dir = hosttest::tempPath("stereo_reuse_dir");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/take.klsm";
  const Image exported =
      render("stereo_reuse_export",
             scene(0.0, 80, R"({"eye_distance": 1.0, "shademap_mode": 1, "shademap_file": ")" + file + R"("})"));
  ASSERT_EQ(exported.w, 40);
  ASSERT_TRUE(std::filesystem::exists(dir + "/take0000.klsm"));
  const std::string green = "[0.1, 0.9, 0.1]";
  const Image original = render("stereo_reuse_original", scene(0.0, 80, R"({"eye_distance": 1.0})"));
  const Image changed = render("stereo_reuse_changed", scene(0.0, 80, R"({"eye_distance": 1.0})", green));
  const Image reused =
      render("stereo_reuse",
             scene(0.0, 80,
                   R"({"eye_distance": 1.0, "shademap_mode": 2, "depth_sensitivity": 2.0, "shademap_file": ")" + file +
                       R"("})",
                   green));
  ASSERT_EQ(reused.w, 80);
  ASSERT_EQ(original.w, 80);
  ASSERT_EQ(changed.w, 80);
  // The red ball's new material shows only where the centre view did not
  // see what an eye sees.
  const double toOriginal = difference(reused, 0, original), toChanged = difference(reused, 0, changed);
  EXPECT_LT(toOriginal * 4.0, toChanged) << toOriginal << " " << toChanged;
  std::filesystem::remove_all(dir);
}

}  // namespace
