// OpenImageIO's utilities are loaded by the OSL deliverable when a shader
// first needs them, not with the module: a render without an OSL shader,
// every plug-in of the folder loaded, never loads them, and one with a
// shader loads them and draws what the shader says. What the system loader
// loads is read from its own account (LD_DEBUG=files).
#include <gtest/gtest.h>

#include <string>

#include "kalotest/runtimepaths.h"
#include "scenetests/rendered.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

std::string scene(const std::string& material) {
  return R"({"objects": [
    {"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.5, 0.5, 0.5]}},
    {"name": "shaded", "class": "KaloOSLMtl", "params": {"shader_file": ")" +
         hosttest::writeTemp(
             "kalo_lazy_red.osl",
             "#include \"stdosl.h\"\nsurface kalo_lazy_red() { Ci = color(0.9, 0.05, 0.05) * diffuse(N); }\n") +
         R"("}}],
  "render": {
    "width": 16, "height": 16, "pixelSubdivs": 1, "lightSubdivs": 1, "gi": false,
    "camera": {"position": [0, -5, 0], "target": [0, 0, 0], "up": [0, 0, 1], "fov": 30},
    "lights": [{"type": "point", "position": [0, -5, 2], "color": [1, 1, 1], "intensity": 60}],
    "geometry": [{"type": "sphere", "center": [0, 0, 0], "radius": 1, "material": ")" +
         material + R"("}]
  }})";
}

TEST(OslOpenImageIO, LoadedOnlyByARenderThatRunsAShader) {
  struct Case {
    const char* name;
    const char* material;
    bool shader;
  } cases[] = {{"osl_lazy_none", "grey", false}, {"osl_lazy_shader", "shaded", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered r = renderToExr(c.name, scene(c.material),
                                   "KALO_OSL_PATH_3DSMAX" + std::to_string(KALO_TEST_HOST_YEAR) +
                                       "_x64=" + KALO_OSL_INCLUDE_DIR + " LD_DEBUG=files");
    ASSERT_TRUE(r.ok) << r.log;
    // The loader's account is there, and the deliverable was loaded.
    ASSERT_NE(r.log.find("kaloosl" + std::to_string(KALO_TEST_HOST_YEAR)), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("libOpenImageIO_Util") != std::string::npos, c.shader) << r.log.substr(0, 4000);
    EXPECT_EQ(r.log.find("libOpenImageIO.so"), std::string::npos);
    // The centre pixel: red under the shader, grey without.
    const size_t centre = (size_t(r.h / 2) * size_t(r.w) + size_t(r.w / 2)) * 4;
    ASSERT_LT(centre + 2, r.rgba.size());
    const float red = r.rgba[centre], green = r.rgba[centre + 1];
    EXPECT_GT(red, 0.05f);
    if (c.shader)
      EXPECT_GT(red, 5.0f * green) << red << " " << green;
    else
      EXPECT_NEAR(red, green, 1e-3f * red);
  }
}

}  // namespace
