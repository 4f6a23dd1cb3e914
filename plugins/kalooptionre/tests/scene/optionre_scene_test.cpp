// The options element in the host: the render's EXR is written as the
// element says (compression, the DWA level, data window, parts), read back
// from the file itself.
#include <gtest/gtest.h>

#include <ImfFloatAttribute.h>
#include <ImfHeader.h>
#include <ImfMultiPartInputFile.h>

#include <cstdio>
#include <string>

#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

// The params text is pasted between the braces of the options element, so it has to be a
// comma-separated list of JSON members without braces of its own. The zdepth element gives the
// image a further channel group for the multi-part case to split off.
std::string scene(const std::string& params) {
  return R"({"objects": [{"name": "grey", "class": "KaloTestDiffuseMtl", "params": {"color": [0.5, 0.5, 0.5]}},
    {"name": "opts", "class": "KaloOptionRE", "params": {)" +
         params + R"(}}],
    "render": {"width": 32, "height": 24, "pixelSubdivs": 1, "lightSubdivs": 1, "elements": ["zdepth", "opts"],
      "camera": {"position": [0, -6, 1], "target": [0, 0, 1], "fov": 40},
      "lights": [{"type": "dome", "intensity": 0.5}],
      "geometry": [{"type": "sphere", "center": [0, 0, 1], "radius": 0.6, "material": "grey"}]}})";
}

// Zero parts, the NUM_COMPRESSION_METHODS count and a level of -1 are not results of a good
// render, so a failed one does not pass for a real compression or level.
struct Written {
  int parts = 0;
  Imf::Compression compression = Imf::NUM_COMPRESSION_METHODS;
  float level = -1.0f;
  bool hasLevel = false;
  Imath::Box2i data, display;
};

// The name becomes the names of both temporary files, so each call needs its own if tests run side
// by side.
Written renderAndRead(const std::string& name, const std::string& params) {
  const std::string input = hosttest::writeTemp(name + ".json", scene(params));
  const std::string exr = hosttest::tempPath(name + ".exr");
  int status = 0;
  const std::string out =
      runCommand(host(KALO_TEST_HOST_YEAR) + " render " + kalotest::pluginDir() + " " + input + " -o " + exr, status);
  std::remove(input.c_str());
  Written w;
  EXPECT_EQ(status, 0) << out;
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // above and the defaults are returned before the missing file would be opened.
  if (status != 0) return w;
  Imf::MultiPartInputFile in(exr.c_str());
  w.parts = in.parts();
  // Only the first part's header is read; for a multi-part file the other parts add to the count
  // alone.
  const Imf::Header& h = in.header(0);
  w.compression = h.compression();
  // The lookup gives null when the attribute is absent, which hasLevel keeps apart from any level
  // value.
  if (const auto* a = h.findTypedAttribute<Imf::FloatAttribute>("dwaCompressionLevel")) {
    w.hasLevel = true;
    w.level = a->value();
  }
  w.data = h.dataWindow();
  w.display = h.displayWindow();
  std::remove(exr.c_str());
  return w;
}

TEST(OptionREScene, DwabWithItsLevelReadsBack) {
  const Written w = renderAndRead(
      "optre_dwab", R"("exr_compression": 9, "use_dwa_compression_level": true, "dwa_compression_level": 45)");
  EXPECT_EQ(w.compression, Imf::DWAB_COMPRESSION);
  ASSERT_TRUE(w.hasLevel);
  // Exact comparison works because 45 survives the trip through the decimal text and back to float
  // unchanged.
  EXPECT_EQ(w.level, 45.0f);
}

TEST(OptionREScene, CompressionByItem) {
  struct Case {
    int item;
    Imf::Compression expected;
  } cases[] = {{0, Imf::NO_COMPRESSION},
               {1, Imf::RLE_COMPRESSION},
               {4, Imf::PIZ_COMPRESSION},
               {6, Imf::B44_COMPRESSION},
               {8, Imf::DWAA_COMPRESSION}};
  // Item 8 matters most for the level check: DWAA is chosen, but use_dwa_compression_level keeps
  // its default of false, so no level is put in the options text.
  for (const Case& c : cases) {
    const Written w =
        renderAndRead("optre_c" + std::to_string(c.item), "\"exr_compression\": " + std::to_string(c.item));
    EXPECT_EQ(w.compression, c.expected) << c.item;
    EXPECT_FALSE(w.hasLevel) << "no DWA level asked";
  }
}

TEST(OptionREScene, DataWindowAndParts) {
  const Written plain = renderAndRead("optre_plain", R"("exr_compression": 3)");
  EXPECT_EQ(plain.parts, 1);
  EXPECT_EQ(plain.data, plain.display);
  const Written multi = renderAndRead("optre_multi", R"("exr_multipart": true)");
  EXPECT_GT(multi.parts, 1) << "one part per channel group";
  const Written cut = renderAndRead("optre_window", R"("exr_auto_data_window": true)");
  // The sphere covers the middle only: the window is cut to what holds
  // anything, inside the display window.
  EXPECT_GE(cut.data.min.x, cut.display.min.x);
  EXPECT_LE(cut.data.max.x, cut.display.max.x);
  // A cut on any one side is enough. The display window of the 32 by 24 image is taken to start at
  // 0, hence the comparisons of the minimum with 0.
  EXPECT_TRUE(cut.data.min.x > 0 || cut.data.max.x < cut.display.max.x || cut.data.min.y > 0 ||
              cut.data.max.y < cut.display.max.y);
}

}  // namespace
