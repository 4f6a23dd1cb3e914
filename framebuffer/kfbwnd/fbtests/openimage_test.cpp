// kalo-test: threads OpenImage
// Opening image files in the window: the size and fit rules, the stamp
// and overlay records, names no format uses, and damaged files that must
// leave the shown render as it was.
#include <png.h>

#include "imagefiles.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/lenseffects.h"
#include "windowfixture.h"

using FBFiles::Folder;

namespace {

std::vector<unsigned char> overlayRecord(int announced, int lines) {
  std::vector<unsigned char> out;
  auto put = [&](std::int32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(std::uint32_t(v) >> (8 * k)));
  };
  put(1);
  put(announced);
  for (int e = 0; e < announced; ++e) {
    put(1);
    put(e % 3);
    put(40 + e);
    put(lines);
    for (int l = 0; l < lines; ++l) {
      put(0xFF0000 + e);
      put(0);
      const std::string t = "entry " + std::to_string(e);
      put(int(t.size()));
      out.insert(out.end(), t.begin(), t.end());
    }
  }
  return out;
}

std::vector<unsigned char> stampRecord(const char* text) {
  Stamp s(text);
  s.setAlignment(3, 16);
  return FBFiles::streamBytes([&](PStream& p) { return s.write(p); });
}

class OpenImage : public FBLife::WindowFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WindowFixture::SetUp());
    open();
    window->setCore(&core);
  }
  void TearDown() override {
    window->setCore(nullptr);
    WindowFixture::TearDown();
  }
  std::vector<unsigned char> shown() {
    auto b = FBFiles::imageBytes(core.acquireImage());
    core.releaseImage();
    return b;
  }
  KFBCore core;
  Folder dir;
};

TEST_F(OpenImage, SizesStampsAndOverlaysFollowTheTable) {
  const auto stamp = stampRecord("shot %frame");
  ASSERT_TRUE(FBFiles::writeRaw(dir.file("a.klimg"), 40, 30, 0.0f, 1.0f, stamp, overlayRecord(3, 1)));
  ASSERT_TRUE(FBFiles::writeRaw(dir.file("b.klimg"), 40, 30, 9.0f, 1.0f, {}, overlayRecord(5, 2)));
  ASSERT_TRUE(FBFiles::writeRaw(dir.file("c.klimg"), 64, 16, 1.0f, 1.0f, stamp, {}));
  ChanWnd* view = window->getChannelView();
  ASSERT_NE(view, nullptr);

  // Into an empty frame buffer: the file's image, and the window fitted.
  ASSERT_FALSE(core.hasImage());
  view->setZoom(4096, 0, 0);
  ASSERT_TRUE(window->loadRawImage(dir.file("a.klimg").c_str()));
  EXPECT_EQ(core.getWidth(), 40);
  EXPECT_EQ(core.getHeight(), 30);
  EXPECT_EQ(view->getZoom(), 1024);
  EXPECT_STREQ(window->stamp.getText(), "shot %frame");
  EXPECT_EQ(window->stamp.getHAlign(), 3);
  EXPECT_EQ(window->stamp.isFrozen(), 1);
  EXPECT_EQ(core.getRenderRegion()[0], 1);
  EXPECT_EQ(core.getRenderRegion()[4], 1);
  EXPECT_EQ(window->overlayTexts.getGroup(0).valid, 1);

  // The same size: only redrawn, the zoom kept. No stamp tag: the text
  // says so, the alignment stays. Five announced entries read as three.
  view->setZoom(2048, 0, 0);
  ASSERT_TRUE(window->loadRawImage(dir.file("b.klimg").c_str()));
  EXPECT_EQ(view->getZoom(), 2048);
  EXPECT_EQ(window->stamp.getText(), nullptr);
  EXPECT_STREQ(window->stamp.getExpandedText(), "No stamp saved in file!");
  EXPECT_EQ(window->stamp.getHAlign(), 3);
  for (int k = 0; k < 3; ++k) {
    const OverlayGroup g = window->overlayTexts.getGroup(k);
    EXPECT_EQ(g.valid, 1) << k;
    EXPECT_EQ(g.value, 40 + k) << k;
    ASSERT_EQ(g.items.size(), 2u) << k;
    EXPECT_STREQ(g.items[1].text.ptr(), ("entry " + std::to_string(k)).c_str());
  }

  // Another size refits and resets the zoom; no overlay tag, no texts.
  ASSERT_TRUE(window->loadRawImage(dir.file("c.klimg").c_str()));
  EXPECT_EQ(core.getWidth(), 64);
  EXPECT_EQ(view->getZoom(), 1024);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(window->overlayTexts.getGroup(k).valid, 0) << k;
  EXPECT_TRUE(window->getOpenError().empty());
}

TEST_F(OpenImage, ANameNoFormatUsesChangesNothing) {
  for (const char* name : {"picture", "picture.xyz", "picture."}) {
    EXPECT_FALSE(window->loadRawImage(dir.file(name).c_str())) << name;
    EXPECT_FALSE(core.hasImage()) << name;  // no empty frame buffer made
  }
  ASSERT_TRUE(FBFiles::writeRaw(dir.file("a.klimg"), 8, 6, 2.0f, 1.0f, stampRecord("kept"), overlayRecord(1, 1)));
  ASSERT_TRUE(window->loadRawImage(dir.file("a.klimg").c_str()));
  const auto before = shown();
  for (const char* name : {"other", "other.doc"}) {
    EXPECT_FALSE(window->loadRawImage(dir.file(name).c_str())) << name;
    EXPECT_EQ(shown(), before) << name;
    EXPECT_EQ(core.getRenderRegion()[1], 2) << name;  // the records are not reset
    EXPECT_STREQ(window->stamp.getText(), "kept") << name;
    EXPECT_FALSE(window->getOpenError().empty()) << name;
  }
  EXPECT_FALSE(window->loadRawImage(nullptr));
}

TEST_F(OpenImage, ADamagedRawImageLeavesTheRenderBitIdentical) {
  ASSERT_TRUE(FBFiles::writeRaw(dir.file("good.klimg"), 24, 12, 3.0f, 1.0f, stampRecord("good"), overlayRecord(2, 1)));
  ASSERT_TRUE(window->loadRawImage(dir.file("good.klimg").c_str()));
  const auto before = shown();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(FBFiles::writeRaw(dir.file("src.klimg"), 24, 12, 7.0f, 1.0f, stampRecord("other"), overlayRecord(3, 1)));
  const auto bytes = FBFiles::fileBytes(dir.file("src.klimg"));
  // Cut before, inside the header of and just before the end of every tag.
  std::vector<std::size_t> cuts = {0, 10, 32};
  for (std::size_t at = 32; at + 40 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    if (size < 40) break;
    if (at > 32) cuts.push_back(at);
    cuts.push_back(at + 20);
    cuts.push_back(at + size - 1);
    at += size;
  }
  ASSERT_GT(cuts.size(), 8u);
  for (std::size_t cut : cuts) {
    if (cut >= bytes.size()) continue;
    const std::string path = dir.file("cut.klimg");
    FBFiles::writeBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)));
    EXPECT_FALSE(window->loadRawImage(path.c_str())) << cut;
    EXPECT_EQ(shown(), before) << cut;
    EXPECT_FALSE(window->getOpenError().empty()) << cut;
    EXPECT_STREQ(window->stamp.getText(), "good") << cut;
    EXPECT_EQ(window->overlayTexts.getGroup(1).valid, 1) << cut;
  }
  // A missing file names the reason.
  EXPECT_FALSE(window->loadRawImage(dir.file("none.klimg").c_str()));
  EXPECT_EQ(shown(), before);
}

TEST_F(OpenImage, AnOrdinaryImageComesInWithoutAStamp) {
  const std::string path = dir.file("p.png");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop i = png_create_info_struct(p);
    png_init_io(p, f);
    png_set_IHDR(p, i, 5, 3, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, i);
    std::vector<unsigned char> row(15, 255);
    for (int y = 0; y < 3; ++y) png_write_row(p, row.data());
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &i);
    std::fclose(f);
  }
  window->stamp.setText("before");
  ASSERT_TRUE(window->loadRawImage(path.c_str()));
  EXPECT_EQ(core.getWidth(), 5);
  EXPECT_EQ(core.getHeight(), 3);
  EXPECT_EQ(window->stamp.getText(), nullptr);
  EXPECT_STREQ(window->stamp.getExpandedText(), "No stamp saved in file!");
  // A damaged ordinary image keeps the render.
  const auto before = shown();
  FBFiles::writeBytes(dir.file("bad.png"), {0x89, 'P', 'N', 'G', 1, 2, 3});
  EXPECT_FALSE(window->loadRawImage(dir.file("bad.png").c_str()));
  EXPECT_EQ(shown(), before);
  EXPECT_FALSE(window->getOpenError().empty());
}

}  // namespace

// The window's lens-effects hook after an image opened: asked with 1 only
// when the panel has an effect on and the image read, the window busy
// meanwhile, so that the hook cannot open another image.
struct LensHookWindow : FBLife::KeptWindow {
  std::vector<int> calls, busyDuring;
  std::vector<bool> nestedOpened;
  std::string nested;
  void updateLensEffects(int v) override {
    calls.push_back(v);
    busyDuring.push_back(busy);
    if (!nested.empty()) nestedOpened.push_back(loadRawImage(nested.c_str()));
  }
};

class OpenImageLens : public FBLife::WindowFixture {
 protected:
  void SetUp() override {
    gui = KaloRenderer::createFrameBufferGuiHandler();
    hook = new LensHookWindow;
    window.reset(hook);
    open();
    window->setCore(&core);
  }
  void TearDown() override {
    window->setCore(nullptr);
    WindowFixture::TearDown();
  }
  LensHookWindow* hook = nullptr;
  KFBCore core;
  Folder dir;
};

TEST_F(OpenImageLens, TheHookRunsBusyOnlyWithAnEffectOnAndAnImageRead) {
  ASSERT_NE(window->getLensPanel(), nullptr);
  ASSERT_TRUE(window->getLensPanel()->isCreated());
  ASSERT_TRUE(FBFiles::writeRaw(dir.file("a.klimg"), 8, 6, 1.0f, 1.0f, stampRecord("a"), overlayRecord(1, 1)));
  FBFiles::writeBytes(dir.file("bad.klimg"), {1, 2, 3});
  const struct {
    int bloom, glare;
    const char* file;
    std::size_t calls;  // after the row, in all
  } rows[] = {
      {0, 0, "a.klimg", 0},    // no effect on
      {1, 0, "a.klimg", 1},    // bloom
      {0, 1, "a.klimg", 2},    // glare
      {1, 1, "bad.klimg", 2},  // the image did not read
      {1, 1, "none.xyz", 2},   // no format
  };
  for (const auto& r : rows) {
    KFBLensSettings s;
    s.bloomOn = r.bloom;
    s.glareOn = r.glare;
    window->getLensPanel()->setSettings(s);
    window->loadRawImage(dir.file(r.file).c_str());
    EXPECT_EQ(hook->calls.size(), r.calls) << r.file << " " << r.bloom << r.glare;
    EXPECT_EQ(window->busy, 0);
  }
  EXPECT_EQ(hook->calls, (std::vector<int>{1, 1}));
  EXPECT_EQ(hook->busyDuring, (std::vector<int>{1, 1}));
  // Opening from inside the hook is refused; afterwards it works again.
  hook->nested = dir.file("a.klimg");
  EXPECT_TRUE(window->loadRawImage(dir.file("a.klimg").c_str()));
  EXPECT_EQ(hook->nestedOpened, (std::vector<bool>{false}));
  hook->nested.clear();
  EXPECT_TRUE(window->loadRawImage(dir.file("a.klimg").c_str()));
}
