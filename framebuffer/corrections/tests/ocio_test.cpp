// The OCIO stage over a hand-written configuration (two colour spaces, one
// display, two views): selectors, environment overrides, the processor
// against OpenColorIO's own, presets, and passes while the selection moves.
#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kfbcorrections/ocio.h"
#include "kfbwidgets/listeners.h"
#include "kutils/memorystream.h"

namespace OCIO = OCIO_NAMESPACE;

namespace {

using namespace KFBCorrections;

// The tests rely on the order of the entries: raw and Raw are index 0, gamma22 and Gamma index 1.
// raw is the reference space, so the Gamma view of a raw 0.5 is 0.5 to the power 0.4545, about
// 0.730, while the Raw view leaves it at 0.5.
const char* kConfig = R"(ocio_profile_version: 1
roles:
  default: raw
  scene_linear: raw
displays:
  sRGB:
    - !<View> {name: Raw, colorspace: raw}
    - !<View> {name: Gamma, colorspace: gamma22}
active_displays: []
active_views: []
colorspaces:
  - !<ColorSpace>
    name: raw
    family: raw
    bitdepth: 32f
  - !<ColorSpace>
    name: gamma22
    family: display
    bitdepth: 32f
    from_reference: !<ExponentTransform> {value: [0.4545, 0.4545, 0.4545, 1]}
)";

// mkstemp writes the final name into its argument, which is why tmpl is an array and not a pointer
// to a literal. The temporary ofstream closes at the end of its statement, so the file is complete
// when the constructor returns. The file goes with the object, which must therefore outlive
// whatever still reads the path.
struct Config {
  std::string path;
  Config() {
    char tmpl[] = "/tmp/kfbocioXXXXXX";
    const int fd = mkstemp(tmpl);
    close(fd);
    path = tmpl;
    std::ofstream(path) << kConfig;
  }
  ~Config() { unlink(path.c_str()); }
};

struct Told : OcioNotify {
  int n = 0;
  void changed() override { n++; }
};

// Variables from the shell that runs the tests, or from an earlier test, would change the
// selection, so every test starts with this.
void clearEnvironment() {
  for (const char* v :
       {"OCIO", "KALO_KFB_OCIO_INPUT_COLORSPACE", "KALO_KFB_OCIO_DISPLAY_DEVICE", "KALO_KFB_OCIO_VIEW_TRANSFORM"})
    unsetenv(v);
}

TEST(Ocio, SelectorsFillFromTheConfiguration) {
  clearEnvironment();
  Config cfg;
  Told told;
  OcioCorrection o;
  // The listener is set before the source is chosen, and setting the path and choosing it together
  // count as one change.
  o.setListener(&told);
  o.setConfigPath(cfg.path.c_str());
  o.chooseSource();
  EXPECT_EQ(told.n, 1);
  EXPECT_EQ(o.inputColorSpaceNames(), (std::vector<std::string>{"raw", "gamma22"}));
  EXPECT_EQ(o.displayNames(), (std::vector<std::string>{"sRGB"}));
  EXPECT_EQ(o.viewNames(), (std::vector<std::string>{"Raw", "Gamma"}));
  EXPECT_EQ(o.getInputColorSpaceIndex(), 0);
  EXPECT_EQ(o.getViewIndex(), 0);
  // Names match without regard to case, but what is stored is the configuration's own spelling.
  EXPECT_EQ(o.setInputColorSpace("GAMMA22"), 1);
  EXPECT_EQ(o.storedInput(), "gamma22");
  EXPECT_EQ(o.setViewTransform("gamma"), 1);
  EXPECT_EQ(o.getViewTransform(), "Gamma");
  // An unknown display is refused without telling the listener: one change from chooseSource and
  // two from the accepted names make three.
  EXPECT_EQ(o.setDisplayDevice("nothing"), 0);
  EXPECT_EQ(told.n, 3);
  float px[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(o.apply(px, nullptr, 1, 0, 0, 1), -1);
  EXPECT_EQ(px[0], 0.5f);
}

TEST(Ocio, EnvironmentOverridesTheNames) {
  clearEnvironment();
  Config cfg;
  setenv("OCIO", cfg.path.c_str(), 1);
  setenv("KALO_KFB_OCIO_VIEW_TRANSFORM", "Gamma", 1);
  setenv("KALO_KFB_OCIO_INPUT_COLORSPACE", "gamma22", 1);
  OcioCorrection o;
  o.applyEnvironmentDefaults(true);
  // With OCIO set, the path shows a fixed text that stands for the environment and not the file's
  // name.
  EXPECT_EQ(o.getConfigPath(), OcioCorrection::kEnvironmentText);
  EXPECT_EQ(o.getInputColorSpaceIndex(), 1);
  EXPECT_EQ(o.getViewIndex(), 1);
  // A name the configuration does not have selects entry 0.
  setenv("KALO_KFB_OCIO_INPUT_COLORSPACE", "none", 1);
  o.applyEnvironmentDefaults(true);
  EXPECT_EQ(o.getInputColorSpaceIndex(), 0);
  clearEnvironment();
  // Without OCIO the built-in raw configuration answers.
  OcioCorrection raw;
  raw.chooseSource();
  EXPECT_FALSE(raw.inputColorSpaceNames().empty());
}

TEST(Ocio, OutputEqualsOpenColorIOsProcessor) {
  clearEnvironment();
  Config cfg;
  OcioCorrection o;
  o.setConfigPath(cfg.path.c_str());
  o.chooseSource();
  ASSERT_EQ(o.setViewTransform("Gamma"), 1);
  // The reference is built from the same file by OpenColorIO alone, from raw to the Gamma view,
  // which is what the stage has selected at this point.
  OCIO::ConstConfigRcPtr config = OCIO::Config::CreateFromFile(cfg.path.c_str());
  OCIO::DisplayViewTransformRcPtr dt = OCIO::DisplayViewTransform::Create();
  dt->setSrc("raw");
  dt->setDisplay("sRGB");
  dt->setView("Gamma");
  OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(dt)->getDefaultCPUProcessor();
  std::vector<float> ours, theirs;
  for (int i = 0; i < 64; i++) {
    // v runs from 0 to 63/40 = 1.575, so values above 1 are compared too, while the third channel
    // stays positive, at least 0.5275.
    const float v = float(i) / 40.0f;
    ours.insert(ours.end(), {v, v * 0.5f, 1.0f - v * 0.3f});
  }
  theirs = ours;
  EXPECT_EQ(o.apply(ours.data(), nullptr, 64, 0, 0, 0), 0);
  // The descriptor wraps theirs without a copy, as one row of 64 pixels with three channels, so
  // the processor writes its result back into the vector.
  OCIO::PackedImageDesc img(theirs.data(), 64, 1, 3);
  cpu->apply(img);
  for (size_t i = 0; i < ours.size(); i++) ASSERT_NEAR(ours[i], theirs[i], 1e-6f) << i;
  // Pixel 20 has v = 20/40 = 0.5. This fixed value shows that the view was applied; two stages
  // that both did nothing would also agree with each other.
  EXPECT_NEAR(ours[3 * 20], std::pow(0.5f, 0.4545f), 1e-5f);
}

TEST(Ocio, PresetsRoundTrip) {
  clearEnvironment();
  Config cfg;
  OcioCorrection a;
  a.setConfigPath(cfg.path.c_str());
  a.chooseSource();
  a.setViewTransform("Gamma");
  PMemStream s(64), again(64);
  s.open();
  again.open();
  a.save(&s);
  s.seek(0);
  OcioCorrection b;
  // b already has a source of its own, so the load has to replace a selection and not merely fill
  // an empty one.
  b.chooseSource();
  ASSERT_TRUE(b.load(&s, 1));
  EXPECT_EQ(b.getConfigPath(), cfg.path);
  EXPECT_EQ(b.storedView(), "Gamma");
  b.save(&again);
  s.seek(0);
  std::vector<unsigned char> x(size_t(s.getSize())), y(size_t(again.getSize()));
  int n = 0;
  s.read(x.data(), int(x.size()), n);
  again.seek(0);
  again.read(y.data(), int(y.size()), n);
  EXPECT_EQ(x, y);
  PMemStream zero(16);
  zero.open();
  // Four zero bytes are no preset: the load answers false and the view loaded before stays.
  const unsigned char z[4] = {0, 0, 0, 0};
  zero.write(z, 4, n);
  zero.seek(0);
  EXPECT_FALSE(b.load(&zero, 1));
  EXPECT_EQ(b.storedView(), "Gamma");
}

// kalo-test: threads OcioThreads
TEST(OcioThreads, PassesWhileTheSelectionChanges) {
  clearEnvironment();
  Config cfg;
  OcioCorrection o;
  o.setConfigPath(cfg.path.c_str());
  o.chooseSource();
  std::atomic<bool> stop{false};
  std::vector<std::thread> passes;
  // A pass may see either view, so 0.5 and about 0.730 are both right; any other value would come
  // from a half-changed selection.
  const float gamma = std::pow(0.5f, 0.4545f);
  for (int t = 0; t < 4; t++)
    passes.emplace_back([&] {
      std::vector<float> line(3 * 32);
      while (!stop) {
        // The pass works in place, so without the refill the next one would apply the gamma to its
        // own output.
        std::fill(line.begin(), line.end(), 0.5f);
        o.apply(line.data(), nullptr, 32, 0, 0, 0);
        for (float v : line) ASSERT_TRUE(std::fabs(v - 0.5f) < 1e-5f || std::fabs(v - gamma) < 1e-4f) << v;
      }
    });
  for (int i = 0; i < 200; i++) o.viewSelected(i % 2);
  // One reload of the whole configuration while the passes still run, after the 200 changes of
  // view.
  o.chooseSource();
  stop = true;
  for (auto& t : passes) t.join();
}

}  // namespace
