// The ICC stage against Little CMS: conversion, intent and compensation,
// the embedded profile surviving its file, environment fallback, damaged
// presets, and passes while the transform is rebuilt.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kfbcorrections/icc.h"
#include "kfbwidgets/listeners.h"
#include "kutils/memorystream.h"

namespace {

using namespace KFBCorrections;

struct Told : IccNotify {
  int n = 0;
  void changed() override { n++; }
};

// An sRGB profile written by Little CMS to a file of its own.
struct SrgbFile {
  std::string path;
  SrgbFile() {
    // mkstemp replaces the X letters in place, so the name has to be a writable array. It also
    // creates the file and opens it; only the name is needed afterwards, since Little CMS opens
    // the path itself.
    char tmpl[] = "/tmp/kfbiccXXXXXX";
    const int fd = mkstemp(tmpl);
    close(fd);
    path = tmpl;
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(p, path.c_str());
    cmsCloseProfile(p);
  }
  // The file disappears with the object, so a test that loads by path must keep the object alive
  // until then.
  ~SrgbFile() { unlink(path.c_str()); }
};

// The sRGB curve: a straight line near black and a power above it, so linear 0.5 becomes about
// 0.735.
float srgbEncode(float c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

TEST(Icc, ConvertsLinearToTheProfileAndPassesIntentAndCompensation) {
  // With the variable set, reset() would find a fallback profile and the -1 expected below would
  // not come.
  unsetenv("KALO_KFB_ICC_FILE");
  SrgbFile file;
  Told told;
  IccCorrection icc;
  icc.setListener(&told);
  float px[6] = {0.5f, 0.2f, 0.0f, 0.18f, 0.18f, 0.18f};
  EXPECT_EQ(icc.apply(px, nullptr, 2, 0, 0, 0), -1);
  EXPECT_EQ(px[0], 0.5f);
  ASSERT_EQ(icc.loadProfile(file.path.c_str()), 1);
  EXPECT_EQ(told.n, 1);
  EXPECT_EQ(icc.apply(px, nullptr, 2, 0, 0, 0), 0);
  EXPECT_NEAR(px[0], srgbEncode(0.5f), 2e-3f);
  EXPECT_NEAR(px[1], srgbEncode(0.2f), 2e-3f);
  EXPECT_NEAR(px[4], srgbEncode(0.18f), 2e-3f);
  float preview[3] = {0.5f, 0.5f, 0.5f};
  // A transform exists at this point, so the refusal comes from the last argument of 1 alone.
  EXPECT_EQ(icc.apply(preview, nullptr, 1, 0, 0, 1), -1);
  EXPECT_EQ(preview[0], 0.5f);
  icc.setIntent(2);
  EXPECT_EQ(icc.lastIntent(), 2);
  EXPECT_EQ(icc.lastFlags(), 0u);
  icc.setBlackPointCompensation(true);
  EXPECT_EQ(icc.lastIntent(), 2);
  EXPECT_EQ(icc.lastFlags(), unsigned(cmsFLAGS_BLACKPOINTCOMPENSATION));
  EXPECT_TRUE(icc.hasTransform());
  EXPECT_EQ(told.n, 1) << "setters tell no one";
  EXPECT_EQ(icc.reset(), -1);
  EXPECT_FALSE(icc.hasTransform());
  EXPECT_EQ(icc.getIntent(), 0);
  EXPECT_FALSE(icc.getBlackPointCompensation());
  // This source never ends, so the load has to give up by itself and return 0.
  EXPECT_EQ(icc.loadProfile("/dev/zero"), 0);
}

TEST(Icc, TheEmbeddedProfileOutlivesItsFile) {
  unsetenv("KALO_KFB_ICC_FILE");
  PMemStream s(1024);
  s.open();
  std::string stored;
  {
    SrgbFile file;
    IccCorrection a;
    a.loadProfile(file.path.c_str());
    a.setIntent(1);
    a.save(&s);
    stored = file.path;
  }  // the file is gone
  s.seek(0);
  IccCorrection b;
  ASSERT_TRUE(b.load(&s, 1));
  EXPECT_EQ(b.getProfilePath(), stored);
  EXPECT_EQ(b.getIntent(), 1);
  EXPECT_EQ(b.lastIntent(), 1);
  float px[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(b.apply(px, nullptr, 1, 0, 0, 0), 0);
  EXPECT_NEAR(px[0], srgbEncode(0.5f), 2e-3f);
  // Saved again it still embeds the held copy.
  PMemStream again(1024);
  again.open();
  b.save(&again);
  // Equal sizes show that the profile went into the second stream too, although no file is left to
  // read it from.
  EXPECT_EQ(again.getSize(), s.getSize());
}

TEST(Icc, EnvironmentFallbackAndDamagedPresets) {
  SrgbFile file;
  setenv("KALO_KFB_ICC_FILE", file.path.c_str(), 1);
  IccCorrection icc;
  EXPECT_EQ(icc.reset(), 0);
  // The fallback reports the variable's name as its path, not the file the variable points to.
  EXPECT_EQ(icc.getProfilePath(), "KALO_KFB_ICC_FILE");
  // The profile is already loaded, so the transform stays in use without the variable.
  unsetenv("KALO_KFB_ICC_FILE");
  auto word = [](std::vector<unsigned char>& v, std::uint32_t w) {
    for (int i = 0; i < 4; i++) v.push_back(static_cast<unsigned char>(w >> (8 * i)));
  };
  std::vector<std::vector<unsigned char>> bad(4);
  word(bad[0], 1);
  // The 600 bytes that follow would cover this length, so the refusal is for the length and not
  // for missing data.
  word(bad[0], 512);  // a path of 512 bytes
  bad[0].resize(bad[0].size() + 600, 'a');
  word(bad[1], 1);
  word(bad[1], 0);
  bad[1].push_back(1);
  word(bad[1], 2);
  word(bad[1], 65537);  // a profile above the bound
  word(bad[2], 1);
  word(bad[2], 3);  // cut inside the path
  bad[2].push_back('a');
  word(bad[3], 0);  // version 0
  for (auto& b : bad) {
    PMemStream s(256);
    s.open();
    int n = 0;
    s.write(b.data(), int(b.size()), n);
    s.seek(0);
    // A refused preset must leave the earlier state whole: the same icc object goes through all
    // four streams and keeps its transform and path.
    EXPECT_FALSE(icc.load(&s, 1));
    EXPECT_TRUE(icc.hasTransform());
    EXPECT_EQ(icc.getProfilePath(), "KALO_KFB_ICC_FILE");
  }
}

// kalo-test: threads IccThreads
TEST(IccThreads, PassesWhileTheTransformIsRebuilt) {
  unsetenv("KALO_KFB_ICC_FILE");
  SrgbFile file;
  IccCorrection icc;
  icc.loadProfile(file.path.c_str());
  std::atomic<bool> stop{false};
  std::vector<std::thread> passes;
  for (int t = 0; t < 4; t++)
    passes.emplace_back([&] {
      std::vector<float> line(3 * 64);
      while (!stop) {
        // apply() converts in place, so without the refill the next round would encode values that
        // are already encoded.
        std::fill(line.begin(), line.end(), 0.5f);
        const int r = icc.apply(line.data(), nullptr, 64, 0, 0, 0);
        // Between reset() and loadProfile() there is no transform; apply() then returns -1 and the
        // line must still hold 0.5 throughout. A mixed line would mean that the transform changed
        // during a pass.
        const float want = r == 0 ? srgbEncode(0.5f) : 0.5f;
        for (float v : line) ASSERT_NEAR(v, want, 3e-3f);
      }
    });
  for (int i = 0; i < 200; i++) {
    icc.setIntent(i % 4);
    // Every 40th round, five times in all, the transform goes away completely and is built anew.
    if (i % 40 == 0) icc.reset(), icc.loadProfile(file.path.c_str());
  }
  stop = true;
  for (auto& t : passes) t.join();
}

}  // namespace
