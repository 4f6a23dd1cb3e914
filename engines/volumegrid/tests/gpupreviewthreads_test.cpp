// kalo-test: threads PreviewUploadJobs
// The previews' uploads spread over the worker pool: one job and sixteen
// write the same texels, slice ranges neither overlapping nor missing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kutils/threadmanager.h"
#include "volumegrid/viewportrenderer.h"
#include "volumegrid/volumevis.h"

namespace TorvinPreview {
namespace {

// Both renderers' textures are compared through recorded bytes, so the factory keeps the raw
// pointer of the device it handed to VolumeVis. Only the newest device is remembered, and last is
// null until Init has asked for one.
struct OneDevice : PreviewDeviceFactory {
  RecordingDevice* last = nullptr;
  PreviewDevice* createDevice(void*, int w, int h) override { return last = new RecordingDevice(w, h); }
};

struct Uploaded {
  std::vector<std::uint8_t> grid, light, selfIllum, volume, illum;
};

// Runs the same scene through VolumeVis and TorvinViewportRenderer and returns the texels each one
// uploaded. The generator is seeded with 11 on every call, so two calls differ only in the job
// count and any differing byte comes from how the work was split.
Uploaded upload(KUtils::ThreadManager* pool, int jobs) {
  const int res[3] = {5, 6, 7};  // 7 slices: an uneven split over 16 jobs
  const size_t n = 5 * 6 * 7;
  std::mt19937 rng(11);
  // The range passes both ends of 0 to 1, so values below 0 and above 1 go through the upload as
  // well.
  std::uniform_real_distribution<float> u(-0.2f, 1.3f);
  std::vector<float> density(n), emission(n), self(n * 3);
  for (float& v : density) v = u(rng);
  for (float& v : emission) v = u(rng);
  for (float& v : self) v = 3 * u(rng);
  std::vector<float> optical(8000), colours(8000 * 3, 0.3f);
  for (int i = 0; i < 8000; i++) optical[size_t(i)] = -9.0f * float(i) / 8000;
  PrvLightProps l{{1, 0.5f, 0.25f}, {0.3f, -0.7f, 0.6f}};
  const float amb[3] = {0.1f, 0.1f, 0.1f}, white[3] = {1, 1, 1};
  Uploaded out;

  OneDevice factory;
  VolumeVis vis(&factory, "ps @0 @1", pool);
  vis.uploadThreads = jobs;
  vis.transportThreads = jobs;
  int window = 0;
  EXPECT_TRUE(vis.Init(&window, 4, 4));
  vis.SetLighting(true, amb, 1, true, &l, 1);
  vis.SetDiffuse(white, nullptr);
  vis.reduction = 1;
  EXPECT_TRUE(vis.UploadGrid(colours.data(), optical.data(), nullptr, 8000, emission.data(), density.data(), res));
  EXPECT_TRUE(vis.UploadIllumMap(self.data(), res));
  vis.Draw(true);
  out.grid = factory.last->texture(vis.gridTexture)->bytes;
  out.light = factory.last->texture(vis.lightTexture)->bytes;
  out.selfIllum = factory.last->texture(vis.selfIllumTexture)->bytes;

  RecordingDevice device(4, 4);
  TorvinViewportRenderer r(&device, "fx @1", {}, pool);
  r.uploadThreads = jobs;
  r.transportThreads = jobs;
  r.SetLighting(true, amb, 1, true, &l, 1);
  r.SetDiffuse(white, nullptr);
  r.reduction = 1;
  std::copy(res, res + 3, r.resolution);
  r.density = density;
  r.emission = emission;
  r.opacityValues = optical;
  r.emissionColours = colours;
  // The fields above are assigned directly, so the change flag is raised by hand. Realize has to
  // bring it back to 0, which the next check reads.
  r.dataChanged = 1;
  r.Realize();
  EXPECT_EQ(r.dataChanged, 0);
  out.volume = device.texture(r.volumeTexture)->bytes;
  out.illum = device.texture(r.illumTexture)->bytes;
  return out;
}

TEST(PreviewUploadJobs, OneAndSixteenJobsWriteTheSameTexels) {
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  ASSERT_NE(pool, nullptr);
  const Uploaded one = upload(pool, 1), many = upload(pool, 16);
  EXPECT_EQ(one.grid, many.grid);
  EXPECT_EQ(one.light, many.light);
  EXPECT_EQ(one.selfIllum, many.selfIllum);
  EXPECT_EQ(one.volume, many.volume);
  EXPECT_EQ(one.illum, many.illum);
  // Every slice was written: the last slice's inner cells hold density.
  bool lastSliceLit = false;
  // Equal bytes alone would also hold if both runs left the end of the texture at zero. The last 5
  // * 6 * 8 = 240 bytes must therefore contain something nonzero.
  for (size_t i = one.light.size() - 5 * 6 * 8; i < one.light.size(); i++) lastSliceLit |= one.light[i] != 0;
  EXPECT_TRUE(lastSliceLit);
  KUtils::deleteThreadManager(pool);
}

}  // namespace
}  // namespace TorvinPreview
