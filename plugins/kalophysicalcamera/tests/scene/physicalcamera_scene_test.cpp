// The physical camera in the host: a description's "physical" camera
// renders through a node of the camera class once the library is loaded
// (and is refused by name when it is not, or when a value is out of
// range), and the class's block comes back whole from a saved scene.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

#include "kalohost/description.h"
#include "kalotest/runtimepaths.h"
#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

std::string scene(const std::string& camera) {
  return R"({"objects": [{"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.6]}}],
    "render": {"width": 40, "height": 30, "pixelSubdivs": 2, "lightSubdivs": 1,
      "camera": )" +
         camera + R"(,
      "lights": [{"type": "dome", "intensity": 1.0}],
      "geometry": [{"type": "sphere", "center": [0, 0, 1], "radius": 1, "material": "grey"}]}})";
}

std::string render(const std::string& folder, const std::string& input, const std::string& output, int& status) {
  return runCommand(host(KALO_TEST_HOST_YEAR) + " render " + folder + " " + input + " -o " + output, status);
}

TEST(PhysicalCameraScene, TheHostRendersThroughANodeOfTheClassAndItsSavedScene) {
  const std::string good =
      hosttest::writeTemp("physicalcamera_good.json",
                          scene(R"({"type": "physical", "position": [0, -6, 1], "target": [0, 0, 1], "focalLength": 35,
               "fNumber": 2, "blades": 6, "distortionType": 0, "distortion": 0.02, "vignetting": 0.5,
               "metresPerUnit": 0.01})"));
  const std::string image = hosttest::tempPath("physicalcamera_good.exr");
  const std::string saved = hosttest::tempPath("physicalcamera_good.kscn");
  const std::string again = hosttest::tempPath("physicalcamera_again.exr");
  int status = 0;
  std::string out = render(kalotest::pluginDir(), good, image + " -o " + saved, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("rendered"), std::string::npos) << out;
  const std::string checked = runCommand(std::string(KALOIMAGES_FILE) + " check " + image, status);
  EXPECT_EQ(status, 0) << checked;
  // The saved scene (its camera node the physical camera's) renders.
  out = render(kalotest::pluginDir(), saved, again, status);
  EXPECT_EQ(status, 0) << out;
  for (const std::string& f : {good, image, saved, again}) std::remove(f.c_str());
}

std::string fileBytes(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char b[4096];
    std::size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) bytes.append(b, n);
    std::fclose(f);
  }
  return bytes;
}

// A description's keys and the block values (and node properties) they
// stand for: the two forms of a camera render the same file.
TEST(PhysicalCameraScene, ADescriptionsKeysReachTheBlockAsANodeOfTheClassGivesThem) {
  struct Case {
    const char* keys;
    const char* block;
    const char* props;
    const char* target;
    // Whether the keys show in the picture of the still scene: a shutter
    // shows only in what moves (under a still camera the scene renders the
    // same over any shutter), and that its keys reach the block is the
    // node's picture matching.
    bool shows = true;
  } const cases[] = {
      {R"("focalLength": 35, "fNumber": 2, "focusDistance": 5, "metresPerUnit": 0.01)",
       R"("focal_length": 35, "f_number": 2, "specify_focus": true, "focus_distance": 5, "vignetting": false)",
       R"({"Kalo_MetresPerUnit": "0.01"})", "[0, 0, 1]"},
      {R"("fNumber": 1.4, "metresPerUnit": 0.01, "blades": 5, "bladeRotation": 20, "centerBias": 1,
          "anisotropy": 0.3, "opticalVignetting": 0.5)",
       R"("f_number": 1.4, "use_blades": true, "blades_number": 5, "blades_rotation": 20, "center_bias": 1,
          "anisotropy": 0.3, "optical_vignetting": 0.5, "vignetting": false)",
       R"({"Kalo_MetresPerUnit": "0.01"})", "[0.4, 0, 0.2]"},
      {R"("distortionType": 1, "distortion": -0.2, "zoom": 1.3, "shift": 0.1, "horizontalShift": -0.1,
          "tilt": 0.05, "horizontalTilt": 0.05, "vignetting": 0.8, "filmWidth": 30)",
       R"("distortion_type": 1, "distortion": -0.2, "zoom_factor": 1.3, "vertical_shift": 0.1,
          "horizontal_shift": -0.1, "lens_tilt": 0.05, "lens_horTilt": 0.05, "vignetting": true,
          "vignetting_amount": 0.8, "film_width": 30)",
       "{}", "[0, 0, 1]"},
      {R"("fov": 60, "near": 5.5)",
       R"("specify_fov": true, "fov": 60, "clip_on": true, "clip_near": 5.5, "clip_far": 1e18,
          "vignetting": false)",
       "{}", "[0, 0, 1]"},
      // The shutter in frames: a still camera's opening at the frame, a
      // video camera's closing at it.
      {R"("shutterDuration": 0.25, "shutterPlacement": 0, "motionBlur": true)",
       R"("type": 0, "shutter_speed": 120, "use_moblur": true, "vignetting": false)", "{}", "[0, 0, 1]", false},
      {R"("shutterDuration": 0.5, "shutterOffset": -0.1, "motionBlur": true)",
       R"("shutter_angle": 180, "shutter_offset": -36, "use_moblur": true, "vignetting": false)", "{}", "[0, 0, 1]",
       false},
      {R"("autoTilt": true)", R"("lens_tilt_auto": true, "vignetting": false)", "{}", "[0, 0, 2.5]"},
      // A camera of a kind: a movie camera's exposure on the exposure
      // control's scale (none: 1500), white balance by preset, the bitmap
      // aperture of a texture object.
      {R"("cameraType": "movie", "shutterAngle": 90, "exposure": true, "iso": 50, "whiteBalance": 6)",
       R"("type": 1, "shutter_angle": 90, "shutter_offset": 0, "exposure": true, "ISO": 50, "whiteBalance_preset": 6,
          "vignetting": false)",
       "{}", "[0, 0, 1]"},
      {R"("cameraType": "video", "latency": 0.02, "exposure": false, "depthOfField": false)",
       R"("type": 2, "latency": 0.02, "use_dof": false, "vignetting": false)", "{}", "[0.5, 0, 1]"},
  };
  const std::string rest = R"("lights": [{"type": "dome", "intensity": 1.0}],
      "geometry": [{"type": "sphere", "center": [0, 0, 1], "radius": 1, "material": "grey"},
                   {"type": "quad", "corner": [-10, -10, 0], "edge1": [20, 0, 0], "edge2": [0, 20, 0], "material": "grey"}]}})";
  const std::string grey = R"({"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.6, 0.6, 0.6]}})";
  auto renderTo = [&](const std::string& name, const std::string& json) {
    const std::string input = hosttest::writeTemp(name + ".json", json);
    const std::string image = hosttest::tempPath(name + ".exr");
    int status = 0;
    const std::string out = render(kalotest::pluginDir(), input, image, status);
    EXPECT_EQ(status, 0) << out;
    const std::string bytes = fileBytes(image);
    std::remove(input.c_str());
    std::remove(image.c_str());
    return bytes;
  };
  const std::string plain =
      renderTo("physicalcamera_plain", R"({"objects": [)" + grey + R"(], "render": {"width": 40, "height": 30,
      "camera": {"type": "physical", "position": [0, -6, 1], "target": [0, 0, 1]}, )" +
                                           rest);
  for (const Case& c : cases) {
    const std::string described =
        renderTo("physicalcamera_keys", R"({"objects": [)" + grey + R"(], "render": {"width": 40, "height": 30,
        "camera": {"type": "physical", "position": [0, -6, 1], "target": )" +
                                            std::string(c.target) + ", " + c.keys + "}, " + rest);
    const std::string node =
        renderTo("physicalcamera_node",
                 R"({"objects": [)" + grey + R"(, {"name": "pc", "class": "KaloPhysicalCamera", "params": {)" +
                     // The switches every described camera has; a case's
                     // own values come after them.
                     // (a movie camera's half-frame shutter opening a
                     // quarter frame before the frame).
                     R"("exposure": false, "use_dof": true, "type": 1, "shutter_angle": 180, "shutter_offset": -90, )" +
                     c.block +
                     R"(}}, {"name": "pct", "class": "Target"}],
        "nodes": [{"name": "pct", "object": "pct", "position": )" +
                     c.target + R"(}, {"name": "pcn", "object": "pc", "position": [0, -6, 1], "target": "pct",
          "userProps": )" +
                     c.props + R"(}],
        "render": {"width": 40, "height": 30, "camera": "pcn", )" +
                     rest);
    ASSERT_FALSE(described.empty()) << c.keys;
    EXPECT_TRUE(described == node) << c.keys;
    if (c.shows) EXPECT_FALSE(described == plain) << c.keys << ": the keys changed nothing";
  }
}

// A ball at `position` at 25 frames a second, frame 5 at 960 ticks, seen
// through a physical camera of the `shutter` given (and behind a stereo
// camera showing the left eye, its eyes one place, when `stereo`).
std::string shutterScene(const std::string& position, const std::string& shutter, bool stereo = false) {
  const std::string helper =
      stereo ? R"(, {"name": "stereo", "class": "KaloStereoscopic", "params": {"eye_distance": 0, "view": 1}})" : "";
  const std::string helperNode = stereo ? R"(, {"name": "helper", "object": "stereo", "position": [0, -30, 0]})" : "";
  return R"({"time": {"frameRate": 25, "start": 0, "end": 10},
      "objects": [{"name": "ball", "class": "Sphere", "params": {"radius": 1}})" +
         helper + R"(],
      "nodes": [{"name": "ball", "object": "ball", "motionBlur": true, "wireColor": [255, 255, 255],
                 "position": )" +
         position + "}" + helperNode + R"(],
      "render": {"width": 96, "height": 32, "pixelSubdivs": 8, "lightSubdivs": 1, "giRays": 1, "frames": [5],
        "motionBlur": {"duration": 0.5, "center": 0.5},
        "camera": {"type": "physical", "position": [0, -20, 1], "target": [0, 0, 1], "focalLength": 50)" +
         shutter + R"(},
        "lights": [{"type": "dome", "intensity": 1.0}]}})";
}

// The ball crosses x = 0 at frame 5, 2 units a frame.
const char* const kMovingBall = R"({"keys": [[0, [-10, 0, 1]], [10, [10, 0, 1]]], "interpolation": "linear"})";

// The alpha-weighted mean column of a picture, and how many pixels the ball
// covers partly.
struct Coverage {
  double column = 0.0;
  int partial = 0;
};
Coverage coverage(const Rendered& r) {
  Coverage c;
  double sum = 0.0, moment = 0.0;
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++) {
      const float a = r.at(x, y, 3);
      sum += a;
      moment += a * (x + 0.5);
      if (a > 0.02f && a < 0.98f) c.partial++;
    }
  c.column = sum > 0.0 ? moment / sum : -1.0;
  return c;
}

// The camera's shutter is the interval a moving ball is sampled over: the
// smeared ball's coverage sits where a still ball at the interval's middle
// sits, for each placement of the shutter; a ball at rest renders the same
// through every shutter.
TEST(PhysicalCameraScene, TheShutterPlacesTheBlurOfWhatMovesAndLeavesWhatStandsAlone) {
  struct Case {
    const char* what;
    const char* shutter;
    double middle;  // the ball's x at the interval's middle
  } const cases[] = {
      {"half a frame about the frame", "", 0.0},
      {"a quarter frame opening at it", R"(, "shutterDuration": 0.25, "shutterPlacement": 0)", 0.25},
      {"half a frame closing at it", R"(, "shutterDuration": 0.5, "shutterPlacement": 2)", -0.5},
      {"a movie camera's quarter frame after it", R"(, "shutterDuration": 0.25, "shutterOffset": 0.25)", 0.75},
      {"a still camera's 1/50 s", R"(, "cameraType": "still", "shutterSpeed": 50)", 0.5},
  };
  const Rendered stillBall = renderToExr("physicalcamera_shutter_still", shutterScene("[0, 0, 1]", ""));
  ASSERT_TRUE(stillBall.ok) << stillBall.log;
  const Coverage sharp = coverage(stillBall);
  for (const Case& c : cases) {
    const Rendered blurred = renderToExr("physicalcamera_shutter_moving", shutterScene(kMovingBall, c.shutter));
    const Rendered reference = renderToExr("physicalcamera_shutter_reference",
                                           shutterScene("[" + std::to_string(c.middle) + ", 0, 1]", c.shutter));
    const Rendered still = renderToExr("physicalcamera_shutter_still", shutterScene("[0, 0, 1]", c.shutter));
    ASSERT_TRUE(blurred.ok && reference.ok && still.ok) << c.what << blurred.log << reference.log << still.log;
    const Coverage b = coverage(blurred), ref = coverage(reference);
    // One unit is 6.7 pixels: a hundredth of a frame's shift is 0.13.
    EXPECT_NEAR(b.column, ref.column, 0.05) << c.what;
    EXPECT_GT(b.partial, sharp.partial + 8) << c.what << ": the moving ball smears";
    EXPECT_TRUE(still.rgba == stillBall.rgba) << c.what << ": a ball at rest renders the same through any shutter";
  }
}

// Behind a stereo camera the physical camera's shutter places the blur as
// well: the stereo camera hands the camera an eye's frame to set up, and the
// interval the camera writes there is the frame's.
TEST(PhysicalCameraScene, BehindAStereoCameraTheShutterPlacesTheBlurToo) {
  struct Case {
    const char* what;
    const char* shutter;
    double middle;  // the ball's x at the interval's middle
  } const cases[] = {
      {"a quarter frame opening at it", R"(, "shutterDuration": 0.25, "shutterPlacement": 0)", 0.25},
      {"half a frame closing at it", R"(, "shutterDuration": 0.5, "shutterPlacement": 2)", -0.5},
      {"a movie camera's quarter frame after it", R"(, "shutterDuration": 0.25, "shutterOffset": 0.25)", 0.75},
  };
  for (const Case& c : cases) {
    const Rendered blurred = renderToExr("physicalcamera_stereo_moving", shutterScene(kMovingBall, c.shutter, true));
    const Rendered reference = renderToExr("physicalcamera_stereo_reference",
                                           shutterScene("[" + std::to_string(c.middle) + ", 0, 1]", c.shutter, true));
    ASSERT_TRUE(blurred.ok && reference.ok) << c.what << blurred.log << reference.log;
    ASSERT_EQ(blurred.w, 96) << c.what << ": one eye's picture";
    const Coverage b = coverage(blurred), ref = coverage(reference);
    EXPECT_NEAR(b.column, ref.column, 0.05) << c.what;
  }
}

TEST(PhysicalCameraScene, AValueOutOfRangeStopsTheRenderWithItsName) {
  struct Case {
    const char* given;
    const char* said;
  } const cases[] = {
      {R"("anisotropy": 1.5)", "\"anisotropy\" must lie in"},
      {R"("fNumber": 0)", "\"fNumber\" must lie in"},
      {R"("focalLength": -5)", "\"focalLength\" must lie in"},
      {R"("distortionType": 4)", "\"distortionType\" is -1 (none)"},
      {R"("distortionType": -2)", "\"distortionType\" is -1 (none)"},
      {R"("vignetting": -0.5)", "\"vignetting\" must lie in"},
      {R"("fov": 180.5)", "\"fov\" must lie in"},
      {R"("iso": "fast")", "\"iso\" must be a number"},
      {R"("cameraType": "pinhole")", "\"cameraType\" is \"still\", \"movie\" or \"video\""},
      {R"("cameraType": "movie", "shutterDuration": 0.5)", "\"cameraType\" has its own shutter"},
      {R"("shutterAngle": 400)", "\"shutterAngle\" must lie in"},
      {R"("motionBlur": 1)", "\"motionBlur\" must be true or false"},
      {R"("bitmapAperture": 3)", "\"bitmapAperture\" must name a texture object"},
      {R"("zoom": 0)", "\"zoom\" must lie in"},
      {R"("shutterPlacement": 3)", "\"shutterPlacement\" must lie in"},
      {R"("shutterDuration": 1.5)", "\"shutterDuration\" (at most 1)"},
      {R"("exposure": [0.5, 1, 2])", "\"exposure\" is true"},
      {R"("metresPerUnit": 0)", "\"metresPerUnit\" must lie in"},
      {R"("blades": 1)", "\"blades\" is 0 (a round opening) or 2 to 20"},
      {R"("blades": 21)", "\"blades\" is 0 (a round opening) or 2 to 20"},
      {R"("focusDistance": 0.03)", "\"focusDistance\" must lie beyond the focal length"},
      {R"("filmWidth": "wide")", "\"filmWidth\" must be a number"},
  };
  const std::string bad = hosttest::tempPath("physicalcamera_bad.json");
  const std::string image = hosttest::tempPath("physicalcamera_bad.exr");
  for (const Case& c : cases) {
    hosttest::writeTemp(
        "physicalcamera_bad.json",
        scene(std::string(R"({"type": "physical", "position": [0, -6, 1], "target": [0, 0, 1], )") + c.given + "}"));
    int status = 0;
    const std::string out = render(kalotest::pluginDir(), bad, image, status);
    EXPECT_NE(status, 0) << c.given << ": " << out;
    EXPECT_NE(out.find(std::string("\"camera\": ") + c.said), std::string::npos) << c.given << ": " << out;
    struct stat st;
    EXPECT_NE(stat(image.c_str(), &st), 0) << c.given << ": an image was written";
  }
  std::remove(bad.c_str());
}

TEST(PhysicalCameraScene, WithoutTheLibraryTheRenderSaysSo) {
  // Every module of the plug-in folder but the physical camera's.
  const std::string folder = hosttest::tempPath("physicalcamera_without");
  ::mkdir(folder.c_str(), 0755);
  std::vector<std::string> linked;
  if (DIR* d = ::opendir(kalotest::pluginDir().c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || name.rfind("kalophysicalcamera", 0) == 0) continue;
      const std::string to = folder + "/" + name;
      if (::symlink((kalotest::pluginDir() + "/" + name).c_str(), to.c_str()) == 0) linked.push_back(to);
    }
    ::closedir(d);
  }
  const std::string input =
      hosttest::writeTemp("physicalcamera_unloaded.json",
                          scene(R"({"type": "physical", "position": [0, -6, 1], "target": [0, 0, 1], "fNumber": 2})"));
  const std::string image = hosttest::tempPath("physicalcamera_unloaded.exr");
  int status = 0;
  const std::string out = render(folder, input, image, status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("\"camera\": the physical camera's library is not loaded"), std::string::npos) << out;
  for (const std::string& l : linked) ::unlink(l.c_str());
  ::rmdir(folder.c_str());
  std::remove(input.c_str());
}

// The class's block through the host's scene file: every parameter given a
// value apart from its default comes back with it.
class PhysicalCameraSaved : public InHost {};

TEST_F(PhysicalCameraSaved, TheBlockComesBackWholeFromASavedScene) {
  std::vector<std::string> messages;
  ASSERT_TRUE(loader.LoadModule(modulePath("kalophysicalcamera", KALO_TEST_HOST_YEAR, "dlo"), messages));
  const std::string description = R"({"objects": [
      {"name": "cam", "class": "KaloPhysicalCamera", "params": {
        "targeted": false, "film_width": 24, "focal_length": 50, "specify_fov": true, "fov": 35.5,
        "zoom_factor": 1.25, "horizontal_shift": 0.1, "vertical_shift": -0.2, "distortion": -0.12,
        "distortion_type": 1, "f_number": 2.8, "target_distance": 7.5, "lens_tilt": 0.05, "lens_tilt_auto": true,
        "lens_horTilt": -0.05, "specify_focus": true, "focus_distance": 9.5, "vignetting": false,
        "vignetting_amount": 0.7, "use_blades": true, "blades_number": 7, "blades_rotation": 15,
        "center_bias": 2, "anisotropy": -0.4, "optical_vignetting": 0.6, "clip_on": true, "clip_near": 2,
        "clip_far": 80, "exposure": false, "use_dof": true, "use_moblur": true, "type": 2,
        "shutter_speed": 125, "shutter_angle": 90, "shutter_offset": 45, "latency": 0.01, "ISO": 400,
        "systemLightingUnits": false, "whiteBalance": [0.9, 0.8, 2], "whiteBalance_preset": 0, "temperature": 4000,
        "bitmap_aperture_on": true, "bitmap_aperture_affectExposure": false, "bitmap_aperture_res": 64,
        "subdivs": 4, "environment_near": 1, "environment_far": 500, "horizon_on": true, "legacy_ISO": true,
        "show_camera_cone": 2, "dof_display_thresh": 0.01, "lens_file": "lenses/wide.kllens"}}],
    "nodes": [{"name": "camNode", "object": "cam", "position": [1, 2, 3]}]})";
  ASSERT_EQ(kalohost::BuildScene(scene, description), "");
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  kalohost::Scene loaded;
  ASSERT_EQ(kalohost::LoadSceneFromBytes(loaded, bytes), "");
  auto* a = dynamic_cast<Animatable*>(scene.Find(u"cam"));
  auto* b = dynamic_cast<Animatable*>(loaded.Find(u"cam"));
  ASSERT_TRUE(a && b);
  IParamBlock2* pa = a->GetParamBlock(0);
  IParamBlock2* pb = b->GetParamBlock(0);
  ASSERT_TRUE(pa && pb && pb != pa);
  ParamBlockDesc2* desc = pa->GetDesc();
  for (int i = 0; i < desc->Count(); i++) {
    const ParamID id = desc->IndextoID(i);
    const ParamDef& d = desc->GetParamDef(id);
    const std::string name = d.int_name.ToUTF8();
    if (PBKindOf(d.type) == PBKind::Float) {
      EXPECT_NE(pa->GetFloat(id), d.def.f) << name << " was left at its default";
      EXPECT_EQ(pb->GetFloat(id), pa->GetFloat(id)) << name;
    } else if (PBKindOf(d.type) == PBKind::Int) {
      EXPECT_NE(pa->GetInt(id), d.def.i) << name << " was left at its default";
      EXPECT_EQ(pb->GetInt(id), pa->GetInt(id)) << name;
    } else if (PBKindOf(d.type) == PBKind::Point3) {
      const Color x = pa->GetColor(id), y = pb->GetColor(id);
      EXPECT_EQ(x.r, y.r) << name;
      EXPECT_EQ(x.g, y.g) << name;
      EXPECT_EQ(x.b, y.b) << name;
      EXPECT_EQ(y.b, 2.0f) << name;
    } else if (PBKindOf(d.type) == PBKind::String) {
      EXPECT_EQ(MSTR(pb->GetStr(id)).ToUTF8(), "lenses/wide.kllens") << name;
    }
  }
  loaded.Clear();
}

// A described camera's motion-blur switch: its own "motionBlur" when it
// says, else the render's (so that a render with motion blur on blurs
// through a camera that says nothing), of either camera kind.
TEST_F(PhysicalCameraSaved, ACameraThatDoesNotSayBlursAsTheRenderDoes) {
  std::vector<std::string> messages;
  ASSERT_TRUE(loader.LoadModule(modulePath("kalophysicalcamera", KALO_TEST_HOST_YEAR, "dlo"), messages));
  struct Case {
    const char* render;  // the render section's motion blur
    const char* camera;  // the camera's own keys
    int useMoblur;
  } const cases[] = {
      {"", "", 0},
      {R"("motionBlur": {"duration": 1},)", "", 1},
      {R"("motionBlur": {"on": true},)", R"(, "cameraType": "movie")", 1},
      {R"("motionBlur": {"on": false},)", "", 0},
      {R"("motionBlur": {"duration": 1},)", R"(, "motionBlur": false)", 0},
      {"", R"(, "motionBlur": true)", 1},
  };
  for (const Case& c : cases) {
    nlohmann::json doc = nlohmann::json::parse(std::string(R"({"render": {"width": 8, "height": 8, )") + c.render +
                                               R"( "camera": {"type": "physical", "position": [0, -6, 1],
                                                  "target": [0, 0, 1])" +
                                               c.camera + "}}}");
    kalohost::Scene built;
    std::vector<std::string> lights;
    ASSERT_EQ(kalohost::BuildRenderScene(built, doc, lights), "") << c.render << c.camera;
    auto* cam = dynamic_cast<Animatable*>(built.Find(u"<render camera>"));
    ASSERT_TRUE(cam) << c.render << c.camera;
    IParamBlock2* pb = cam->GetParamBlock(0);
    ASSERT_TRUE(pb);
    ParamBlockDesc2* desc = pb->GetDesc();
    ParamID id = -1;
    for (int i = 0; i < desc->Count(); i++)
      if (desc->GetParamDef(desc->IndextoID(i)).int_name.ToUTF8() == "use_moblur") id = desc->IndextoID(i);
    ASSERT_GE(id, 0);
    EXPECT_EQ(pb->GetInt(id), c.useMoblur) << c.render << c.camera;
    built.Clear();
  }
}

// A description's shutter in frames is in the frames of the scene's own
// time line (set when the scene is built, after the camera is converted).
TEST_F(PhysicalCameraSaved, TheShutterInFramesCountsTheScenesFrames) {
  std::vector<std::string> messages;
  ASSERT_TRUE(loader.LoadModule(modulePath("kalophysicalcamera", KALO_TEST_HOST_YEAR, "dlo"), messages));
  struct Rate {
    int before = GetCOREInterface()->GetTicksPerFrame();
    ~Rate() { GetCOREInterface()->SetTicksPerFrame(before); }
  } rate;
  struct Case {
    const char* time;    // the description's time line
    const char* camera;  // the camera's shutter
    const char* name;    // the block value it becomes
    double value;
  } const cases[] = {
      {R"("time": {"frameRate": 25},)", R"("shutterDuration": 0.25, "shutterPlacement": 0)", "shutter_speed", 100.0},
      {R"("time": {"frameRate": 60},)", R"("shutterDuration": 0.25, "shutterPlacement": 0)", "shutter_speed", 240.0},
      {R"("time": {"frameRate": 25},)", R"("shutterDuration": 0.5, "shutterPlacement": 2)", "latency", -0.02},
      {R"("time": {"frameRate": 50},)", R"("shutterDuration": 3, "shutterPlacement": 2)", "latency", 0.04},
      // Without a time line, the host's rate (30 unless set otherwise).
      {"", R"("shutterDuration": 0.25, "shutterPlacement": 0)", "shutter_speed", 120.0},
      // A shutter of angles is the same at any rate.
      {R"("time": {"frameRate": 25},)", R"("shutterDuration": 0.5, "shutterOffset": 0.25)", "shutter_angle", 180.0},
  };
  for (const Case& c : cases) {
    GetCOREInterface()->SetFrameRate(30);
    nlohmann::json doc = nlohmann::json::parse(std::string("{") + c.time +
                                               R"( "render": {"width": 8, "height": 8, "camera": {"type": "physical",
                                                  "position": [0, -6, 1], "target": [0, 0, 1], )" +
                                               c.camera + "}}}");
    kalohost::Scene built;
    std::vector<std::string> lights;
    ASSERT_EQ(kalohost::BuildRenderScene(built, doc, lights), "") << c.time << c.camera;
    auto* cam = dynamic_cast<Animatable*>(built.Find(u"<render camera>"));
    ASSERT_TRUE(cam) << c.time << c.camera;
    IParamBlock2* pb = cam->GetParamBlock(0);
    ASSERT_TRUE(pb);
    ParamBlockDesc2* desc = pb->GetDesc();
    ParamID id = -1;
    for (int i = 0; i < desc->Count(); i++)
      if (desc->GetParamDef(desc->IndextoID(i)).int_name.ToUTF8() == c.name) id = desc->IndextoID(i);
    ASSERT_GE(id, 0) << c.name;
    EXPECT_NEAR(pb->GetFloat(id), c.value, 1e-5 * std::fabs(c.value)) << c.time << c.camera;
    built.Clear();
  }
}

}  // namespace
