// The renderer's frame buffer: its commands without a window, its image
// saved and loaded through the image library, and what the renderer's own
// interface hands out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kalotest/tempfolder.h"
#include "kimage/imageload.h"
#include "kimage/imagewriter.h"
#include "kimage/savedispatch.h"
#include "krender/frameoutput.h"
#include "krender/kalokfb.h"
#include "krender/renderer.h"
#include "kutils/klregiondata.h"

namespace {

using KUtils::DefaultKaloKFB;

class FloatTarget : public ImgBuffer {
 public:
  void setSize(int w, int h) override { width = w, height = h; }
  int allocate() override {
    pixels.assign(std::size_t(width) * std::size_t(height) * 4, 0.0f);
    return 1;
  }
  void freePixels() override { pixels.clear(); }
  void setPixel8(int x, int y, std::uint32_t p) override {
    const float c[4] = {float((p >> 16) & 255) / 255.0f, float((p >> 8) & 255) / 255.0f, float(p & 255) / 255.0f,
                        float(p >> 24) / 255.0f};
    setPixel(x, y, c);
  }
  void setPixel(int x, int y, const float c[4]) override {
    for (int k = 0; k < 4; k++)
      pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + std::size_t(k)] = c[k];
  }
  int width = 0, height = 0;
  std::vector<float> pixels;
};

// A 3 x 2 picture written by the image library's float saver.
std::vector<float> gradient() {
  return {0.0f, 0.1f,  0.2f, 1.0f, 0.5f, 0.25f, 0.125f, 1.0f, 1.0f,  0.0f, 0.5f, 0.5f,
          2.0f, 0.75f, 0.0f, 1.0f, 0.3f, 0.6f,  0.9f,   1.0f, 0.05f, 0.0f, 0.0f, 0.0f};
}

std::string writeGradient(const KaloTest::TempFolder& dir, const char* name) {
  IMGINFO info;
  info.width = 3, info.height = 2;
  const std::vector<float> px = gradient();
  const std::string path = dir.file(name);
  EXPECT_EQ(KImage::saveFloatImage(path.c_str(), info, px.data()).getHead(), nullptr);
  return path;
}

FloatTarget load(const std::string& path) {
  FloatTarget t;
  IMGINFO info;
  EXPECT_EQ(KImage::LoadImageFile(path.c_str(), t, &info).getHead(), nullptr) << path;
  return t;
}

TEST(DefaultKaloKFB, LoadsAndSavesItsImageThroughTheImageLibrary) {
  KaloTest::TempFolder dir;
  DefaultKaloKFB fb;
  const std::string exr = writeGradient(dir, "in.exr");
  ASSERT_EQ(fb.loadImage(exr.c_str()).getHead(), nullptr);
  ASSERT_EQ(fb.imageWidth(), 3);
  ASSERT_EQ(fb.imageHeight(), 2);
  // Half floats: the values come back within their precision.
  const std::vector<float> want = gradient();
  for (std::size_t i = 0; i < want.size(); i++) EXPECT_NEAR(fb.imagePixels()[i], want[i], 1e-3f) << i;

  // The current channel, as it is (flag 0x2) and as the display shows it
  // (0x10 too: the flags the script's saveimage passes).
  const std::string raw = dir.file("raw.exr"), shown = dir.file("shown.png");
  ASSERT_EQ(fb.saveImage(raw.c_str(), nullptr, 0x2, 0).getHead(), nullptr);
  ASSERT_EQ(fb.saveImage(shown.c_str(), nullptr, 18, 0).getHead(), nullptr);
  const FloatTarget r = load(raw), s = load(shown);
  ASSERT_EQ(r.width, 3);
  ASSERT_EQ(s.height, 2);
  for (std::size_t p = 0; p < 6; p++) {
    float display[3];
    KUtils::KaloFrameOutput::displayColor(&fb.imagePixels()[p * 4], display);
    for (std::size_t k = 0; k < 3; k++) {
      EXPECT_NEAR(r.pixels[p * 4 + k], fb.imagePixels()[p * 4 + k], 1e-3f) << p;
      EXPECT_NEAR(s.pixels[p * 4 + k], display[k], 1.0f / 255.0f + 1e-6f) << p;
    }
  }
  // Every channel to a file of its own: colour under the name, alpha beside.
  const std::string all = dir.file("all.png");
  ASSERT_EQ(fb.saveImage(all.c_str(), nullptr, 0, 0).getHead(), nullptr);
  struct stat st {};
  EXPECT_EQ(::stat(all.c_str(), &st), 0);
  EXPECT_EQ(::stat(dir.file("all.Alpha.png").c_str(), &st), 0);
}

// A 3 x 2 frame of colour and alpha (one float three times), every value
// `base` plus its index.
struct SmallFrame {
  KUtils::KLRegionData* region = new KUtils::KLRegionData;
  SmallFrame() {
    region->setChannelCount(2);
    region->setChannelInfo(0, KUtils::kChannelTypeColor, KUtils::kAliasImageColor, "RGB");
    region->setChannelInfo(1, KUtils::kChannelTypeColor, KUtils::kAliasImageAlpha, "Alpha");
    const KUtils::RegionRect r{0, 0, 3, 2, 0, 0};
    region->setRegion(&r);
    region->allocateBuffers();
  }
  ~SmallFrame() { delete region; }
  void fill(float base) {
    for (int i = 0; i < 6; i++) {
      const float c[3] = {base + float(i), base + float(i) + 0.25f, base + float(i) + 0.5f};
      const float a[3] = {0.5f, 0.5f, 0.5f};
      std::memcpy(region->getChannelBuffer(0)->element(i), c, sizeof c);
      std::memcpy(region->getChannelBuffer(1)->element(i), a, sizeof a);
    }
  }
  // What the frame buffer holds of a frame filled from `base`.
  static std::vector<float> shown(float base) {
    std::vector<float> out;
    for (int i = 0; i < 6; i++)
      for (float v : {base + float(i), base + float(i) + 0.25f, base + float(i) + 0.5f, 0.5f}) out.push_back(v);
    return out;
  }
};

// A lent frame is copied at the frame buffer's first read of it, whatever
// reads it (its pixels, its size, its pixel-buffer interface, a save, a
// clear), or when kept; until then the frame buffer holds what it held.
// Another image handed over or loaded replaces it.
TEST(DefaultKaloKFB, ALentFrameIsCopiedAtTheFirstReadOrWhenKept) {
  KaloTest::TempFolder dir;
  const std::function<void(DefaultKaloKFB&)> reads[] = {
      [](DefaultKaloKFB& fb) { (void)fb.imagePixels(); },
      [](DefaultKaloKFB& fb) { (void)fb.imageWidth(); },
      [](DefaultKaloKFB& fb) { (void)fb.imageHeight(); },
      [](DefaultKaloKFB& fb) { fb.keepImage(); },
      [](DefaultKaloKFB& fb) {
        auto* px = static_cast<KUtils::PixelBufferInterface*>(fb.getInterface(KUtils::KFB_PIXEL_BUFFER_INTERFACE_ID));
        (void)px->getWidth();
      },
      [](DefaultKaloKFB& fb) {
        auto* px = static_cast<KUtils::PixelBufferInterface*>(fb.getInterface(KUtils::KFB_PIXEL_BUFFER_INTERFACE_ID));
        const KUtils::RegionRect r{0, 0, 1, 1, 0, 0};
        float p[4];
        (void)px->getPixels(0, 1, &r, KUtils::kPixelRGBAFloat, sizeof p, p, 0, 0, nullptr);
      },
      [&dir](DefaultKaloKFB& fb) { (void)fb.saveImage(dir.file("lent.exr").c_str(), nullptr, 0x2, 0); },
  };
  int n = 0;
  for (const auto& read : reads) {
    SCOPED_TRACE(n++);
    DefaultKaloKFB fb;
    SmallFrame frame;
    frame.fill(1.0f);
    fb.lendImage(*frame.region);
    frame.fill(2.0f);  // before any read: the frame as it is now is shown
    read(fb);
    frame.fill(3.0f);  // after it: no longer
    EXPECT_EQ(fb.imagePixels(), SmallFrame::shown(2.0f));
    EXPECT_EQ(fb.imageWidth(), 3);
    EXPECT_EQ(fb.imageHeight(), 2);
  }
  // The frame buffer's own clear blacks out the lent frame's copy, never
  // the frame.
  {
    DefaultKaloKFB fb;
    SmallFrame frame;
    frame.fill(1.0f);
    fb.lendImage(*frame.region);
    fb.clearImage();
    EXPECT_EQ(fb.imagePixels(), std::vector<float>(24, 0.0f));
    float c[3];
    std::memcpy(c, frame.region->getChannelBuffer(0)->element(5), sizeof c);
    EXPECT_EQ(c[0], 6.0f);
  }
  // A copied or loaded image takes the lent frame's place.
  {
    DefaultKaloKFB fb;
    SmallFrame lentFrame, copied;
    lentFrame.fill(1.0f);
    copied.fill(4.0f);
    fb.lendImage(*lentFrame.region);
    fb.setImage(*copied.region);
    lentFrame.fill(5.0f);
    EXPECT_EQ(fb.imagePixels(), SmallFrame::shown(4.0f));
    fb.lendImage(*lentFrame.region);
    ASSERT_EQ(fb.loadImage(writeGradient(dir, "over.exr").c_str()).getHead(), nullptr);
    lentFrame.fill(6.0f);
    ASSERT_EQ(fb.imagePixels().size(), gradient().size());
    EXPECT_NEAR(fb.imagePixels()[4], gradient()[4], 1e-3f);
    // A frame with no colour to give leaves the image as it was.
    KUtils::KLRegionData empty;
    fb.lendImage(empty);
    EXPECT_EQ(fb.imageWidth(), 3);
    EXPECT_NEAR(fb.imagePixels()[4], gradient()[4], 1e-3f);
  }
}

TEST(DefaultKaloKFB, AFailedLoadKeepsTheImage) {
  KaloTest::TempFolder dir;
  DefaultKaloKFB fb;
  ASSERT_EQ(fb.loadImage(writeGradient(dir, "in.png").c_str()).getHead(), nullptr);
  const std::vector<float> before = fb.imagePixels();
  const std::string fifo = dir.file("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string junk = dir.write("junk.png", "not a picture at all");
  for (const std::string& bad : {dir.file("missing.png"), fifo, junk, std::string("/dev/zero"), dir.path}) {
    EXPECT_NE(fb.loadImage(bad.c_str()).getHead(), nullptr) << bad;
    EXPECT_EQ(fb.imagePixels(), before) << bad;
  }
  EXPECT_EQ(fb.loadImage(dir.file("missing.png").c_str()).getCode(), KUtils::IMGERR_OPEN);
}

TEST(DefaultKaloKFB, SavingWithoutAnImageOrNameIsRefused) {
  KaloTest::TempFolder dir;
  DefaultKaloKFB fb;
  EXPECT_NE(fb.saveImage(dir.file("x.png").c_str(), nullptr, 18, 0).getHead(), nullptr);
  struct stat st {};
  EXPECT_NE(::stat(dir.file("x.png").c_str(), &st), 0);
  ASSERT_EQ(fb.loadImage(writeGradient(dir, "in.png").c_str()).getHead(), nullptr);
  EXPECT_NE(fb.saveImage("", nullptr, 18, 0).getHead(), nullptr);
  EXPECT_NE(fb.saveImage(nullptr, nullptr, 18, 0).getHead(), nullptr);
}

TEST(DefaultKaloKFB, MultichannelSavesTakeAndReleaseTheWriter) {
  KaloTest::TempFolder dir;
  DefaultKaloKFB fb;
  ASSERT_EQ(fb.loadImage(writeGradient(dir, "in.exr").c_str()).getHead(), nullptr);
  // Each writer is released by the frame buffer (the sanitizer build sees
  // one that is not).
  const std::string exr = dir.file("multi.exr");
  ASSERT_EQ(fb.saveImage(exr.c_str(), KUtils::newDefaultKFBImageWriter(), 256, 0).getHead(), nullptr);
  const FloatTarget back = load(exr);
  ASSERT_EQ(back.width, 3);
  for (std::size_t i = 0; i < back.pixels.size(); i++) EXPECT_NEAR(back.pixels[i], fb.imagePixels()[i], 1e-3f) << i;
  // A raw render image needs a render's channels: refused, nothing written.
  const std::string klimg = dir.file("multi.klimg");
  const KUtils::ErrorCode e = fb.saveImage(klimg.c_str(), KUtils::newDefaultKFBImageWriter(), 256, 0);
  EXPECT_EQ(e.getCode(), KUtils::IMGERR_UNSUPPORTED);
  struct stat st {};
  EXPECT_NE(::stat(klimg.c_str(), &st), 0);
}

// Without a window there is nothing to drive: each getter answers what the
// window's operation answers without its panel, no setter leaves a value
// behind, files are neither read nor written.
TEST(DefaultKaloKFB, WithoutAWindowCommandsAnswerTheWindowlessDefaults) {
  KaloTest::TempFolder dir;
  DefaultKaloKFB fb;
  KUtils::KFBInfoInterface& i = fb;
  const float c[3] = {0.1f, 0.2f, 0.3f};
  const std::string lut =
      dir.write("l.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  // Every setter first, then every getter: nothing set is answered back.
  for (int k = 0; k < 20; k++) i.setViewOption(k, 1, 1);
  for (int k = 0; k < 5; k++) i.setCCValue(k, 2.5f, 1);
  i.setCCColor(0, c, 1);
  i.setCCColor(1, c, 1);
  i.setLevelsChannel(151, 1, 1);
  for (int k = 0; k < 12; k++) i.setToolbarOption(k, 1, 0);
  for (int k = 0; k < 6; k++) i.setStampOption(k, 1);
  i.setStampText("frame %frame");
  const int size = 250;
  i.historyCommand(3, &size);
  for (int k = 0; k < 5; k++) i.setCCChoice(k, 2);
  i.setBkgrImageAsForeground(1);
  i.setLutConvertToLog(1);
  i.setIccBlackPoint(1);
  i.setStereo(1, 1);
  KUtils::LensEffectsSettings lens;
  lens.glareBlades = 9;
  i.setLensEffects(lens);
  i.setCurrentChannel(1);

  for (int k = 0; k < 20; k++) EXPECT_LT(i.getViewOption(k), 0) << k;
  for (int k = 0; k < 12; k++) EXPECT_LT(i.getToolbarOption(k), 0) << k;
  const float values[5] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f};  // levels white 1.0
  for (int k = 0; k < 5; k++) EXPECT_EQ(i.getCCValue(k), values[k]) << k;
  for (int k = 0; k < 2; k++) {
    float got[3] = {9, 9, 9};
    i.getCCColor(k, got);
    EXPECT_EQ((std::vector<float>{got[0], got[1], got[2]}), (std::vector<float>{0, 0, 0})) << k;
  }
  EXPECT_EQ(i.getLevelsChannel(151), 0);
  for (int k = 0; k < 6; k++) EXPECT_EQ(i.getStampOption(k), 0) << k;
  for (int k = 0; k < 5; k++) EXPECT_EQ(i.getCCChoice(k), -1) << k;
  EXPECT_EQ(i.getBkgrImageAsForeground(), 0);
  EXPECT_EQ(i.getLutConvertToLog(), 0);
  EXPECT_EQ(i.getIccBlackPoint(), 0);
  EXPECT_EQ(i.getCurrentChannel(), 0);
  char text[512];
  std::memset(text, 'x', sizeof text);
  i.getStampText(text, sizeof text);
  EXPECT_STREQ(text, "");
  int read = -7;
  i.historyQuery(3, &read);
  EXPECT_EQ(read, -7);
  int on = 9, mode = 9;
  i.getStereo(&on, &mode);  // left as they were
  EXPECT_EQ(on, 9);
  EXPECT_EQ(mode, 9);
  KUtils::LensEffectsSettings back;
  i.getLensEffects(back);
  EXPECT_EQ(back.glareBlades, 6);  // the reset record, untouched
  using Get = void (KUtils::KFBInfoInterface::*)(char*);
  for (Get g : {&KUtils::KFBInfoInterface::getOcioInputColorSpace, &KUtils::KFBInfoInterface::getOcioDisplayDevice,
                &KUtils::KFBInfoInterface::getOcioViewTransform}) {
    std::memset(text, 'x', sizeof text);
    (i.*g)(text);
    EXPECT_STREQ(text, "");
  }
  for (int k = 0; k < 4; k++) {
    std::memset(text, 'x', sizeof text);
    i.getCCFilePath(k, text, sizeof text);
    EXPECT_STREQ(text, "") << k;
  }
  using List = void (KUtils::KFBInfoInterface::*)(KUtils::KFBStringList&);
  for (List l :
       {&KUtils::KFBInfoInterface::getChannelNames, &KUtils::KFBInfoInterface::getOcioColorSpaceItems,
        &KUtils::KFBInfoInterface::getOcioDisplayDeviceItems, &KUtils::KFBInfoInterface::getOcioViewTransformItems,
        &KUtils::KFBInfoInterface::getIccRenderIntentItems}) {
    KUtils::KFBStringList list;
    (i.*l)(list);
    EXPECT_EQ(list.count(), 0);
  }
  EXPECT_FALSE(i.setOcioInputColorSpace("linear"));
  EXPECT_FALSE(i.setOcioDisplayDevice("sRGB"));
  EXPECT_FALSE(i.setOcioViewTransform("Raw"));
  // Files: an existing one is not read, none is written.
  EXPECT_FALSE(i.loadLut(lut.c_str()));
  EXPECT_FALSE(i.loadIcc(lut.c_str()));
  EXPECT_FALSE(i.loadOcioConfig(lut.c_str()));
  EXPECT_FALSE(i.loadBkgrImage(lut.c_str()));
  EXPECT_FALSE(i.loadCurve(lut.c_str()));
  EXPECT_FALSE(i.loadGlobalCCPreset(lut.c_str()));
  EXPECT_FALSE(i.loadCCPreset(lut.c_str(), 6));
  const std::string made = dir.file("made");
  EXPECT_FALSE(i.saveCurve(made.c_str()));
  EXPECT_FALSE(i.saveGlobalCCPreset(made.c_str()));
  EXPECT_FALSE(i.saveCCPreset(made.c_str(), 0));
  struct stat st {};
  EXPECT_NE(::stat(made.c_str(), &st), 0);
  i.resetCC(0);
  EXPECT_EQ(fb.getWindow(), nullptr);
}

// Showing brings the window up (a script's call shows it first), and the
// commands are the window's from then on.
TEST(DefaultKaloKFB, ShowingMakesTheWindowTheCommandsDrive) {
  DefaultKaloKFB fb;
  EXPECT_EQ(fb.isShown(), 0);
  fb.show();
  EXPECT_EQ(fb.isShown(), 1);
  ASSERT_NE(fb.getWindow(), nullptr);
  KFBWnd* w = fb.getWindow();
  fb.setCCValue(0, 1.5f, 1);
  EXPECT_EQ(fb.getCCValue(0), 1.5f);
  fb.hide();
  EXPECT_EQ(fb.isShown(), 0);
  fb.show();
  EXPECT_EQ(fb.getWindow(), w);  // made once
  fb.setRegion(1, 2, 3, 4, 1);
  int l, t, r, b;
  fb.getRegion(l, t, r, b);
  EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{1, 2, 3, 4}));
}

TEST(DefaultKaloKFB, ThePixelBufferListsColourAndAlpha) {
  DefaultKaloKFB fb;
  auto* pixels = static_cast<KUtils::PixelBufferInterface*>(fb.getInterface(KUtils::KFB_PIXEL_BUFFER_INTERFACE_ID));
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->getChannelCount(), 2);
  KUtils::PixelChannelInfo info{};
  ASSERT_TRUE(pixels->getChannelInfo(1, &info));
  EXPECT_STREQ(info.name, "Alpha");
  EXPECT_FALSE(pixels->getChannelInfo(2, &info));
  EXPECT_EQ(fb.getInterface(KUtils::KFBInfoInterface::kInterfaceID),
            static_cast<void*>(static_cast<KUtils::KFBInfoInterface*>(&fb)));
  EXPECT_EQ(fb.getInterface(0x1234), nullptr);
  // Without an image no rectangle can be read.
  const KUtils::RegionRect r{0, 0, 1, 1, 0, 0};
  float px[4];
  EXPECT_EQ(pixels->getPixels(0, -1, &r, KUtils::kPixelRGBAFloat, sizeof px, px, 0, 0, nullptr), 0);
}

TEST(KaloHostRenderer, ItsInterfaceHandsOutItsFrameBuffer) {
  KUtils::KaloHostRenderer renderer;
  auto* access =
      dynamic_cast<KUtils::KaloRendererInterface*>(renderer.GetInterface(KUtils::KALO_RENDERER_INTERFACE_ID));
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->getKFB(), &renderer.getKFB());
  EXPECT_EQ(access->getKFB(), access->getKFB());
  EXPECT_EQ(renderer.GetInterface(Interface_ID(1, 2)), nullptr);
  KUtils::KaloWrapperRenderer wrapper(&renderer);
  EXPECT_EQ(wrapper.ClassID(), KUtils::KALO_WRAPPER_RENDERER_CLASS_ID);
  EXPECT_EQ(wrapper.getWrappedRenderer(1), &renderer);
  EXPECT_EQ(wrapper.getWrappedRenderer(0), nullptr);
}

}  // namespace
