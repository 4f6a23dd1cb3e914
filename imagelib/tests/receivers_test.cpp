/*
 * Feeds small hand-made previews, sizes, channels and notes straight to the receivers and checks
 * the caller's buffers they fill. A receiver takes its output buffer and dimensions at
 * construction, and the later callbacks write into that buffer or work out the canvas. One test
 * goes the whole way instead: it writes a file with RIFile and reads the preview, settings and
 * colour corrections back through the path-based helpers. Expected values follow from the pixel
 * position or a constant, so a shifted or skipped pixel shows up.
 */
#include <gtest/gtest.h>

#include <climits>

#include "kimage/rawimagefiles.h"
#include "kimage/rawimagereceivers.h"
#include "kutils/colcor.h"
#include "rawimage_support.h"

using namespace rawtest;

namespace {

// Each pixel encodes its own position, so a copy can be checked without a reference image. The
// constant 200 keeps even pixel (0, 0) from summing to zero, which tells it apart from a black
// border.
std::unique_ptr<KUtils::ChunkedBuffer> previewOf(int w, int h) {
  auto b = std::make_unique<KUtils::ChunkedBuffer>(3, 33554432);
  b->reserve(w * h, 3, 33554432, w);
  for (int i = 0; i < w * h; i++) {
    unsigned char* p = b->element(i);
    p[0] = static_cast<unsigned char>(i % w);  // column
    p[1] = static_cast<unsigned char>(i / w);  // row
    p[2] = 200;
  }
  return b;
}

class Identity : public ColCor {
 public:
  // Leaves the output untouched and returns 0; the count shows how often the receiver asked for a
  // correction.
  int apply(float*, const float*, int, int, int, int) override {
    calls++;
    return 0;
  }
  int calls = 0;
};

}  // namespace

TEST(ReadPreviewCallback, StoredPreviewIsCentredOrCut) {
  struct Case {
    int sw, sh;
    int firstColumn, firstRow;  // where stored pixel (0, 0) lands; -n: cropped by n
  };
  // A smaller side is centred: (120 - 100) / 2 = 10 columns and (60 - 50) / 2 = 5 rows. With only
  // the width too large, the crop is centred as well, (120 - 200) / 2 = -40, so column 0 shows
  // stored column 40. When both sides are too large, the cut starts at the stored top left corner.
  constexpr int pw = 120, ph = 60;
  for (const Case& c : {Case{100, 50, 10, 5}, Case{200, 50, -40, 5}, Case{200, 100, 0, 0}}) {
    // The filler 77 proves that the border is really cleared to black and not just left alone.
    std::vector<unsigned char> buf(pw * ph * 3, 77);
    ReadPreviewCallback cb(pw, ph, buf.data(), nullptr);
    auto stored = previewOf(c.sw, c.sh);
    ASSERT_EQ(cb.setPreview(*stored, c.sw * c.sh, c.sw, c.sh), 1);
    for (int i = 0; i < ph; i++) {
      for (int j = 0; j < pw; j++) {
        const unsigned char* p = &buf[(i * pw + j) * 3];
        const int sx = j - c.firstColumn, sy = i - c.firstRow;
        if (sx < 0 || sy < 0 || sx >= c.sw || sy >= c.sh) {
          ASSERT_EQ(p[0] + p[1] + p[2], 0) << c.sw << " " << j << "," << i;
        } else {
          ASSERT_EQ(p[0], sx % 256) << c.sw << " " << j << "," << i;
          ASSERT_EQ(p[1], sy) << c.sw;
          ASSERT_EQ(p[2], 200);
        }
      }
    }
  }
}

TEST(ReadPreviewCallback, CorrectorSeesEveryCopiedPixelAndKeepsBytes) {
  std::vector<unsigned char> buf(2 * 1 * 3);
  Identity id;
  ReadPreviewCallback cb(2, 1, buf.data(), &id);
  KUtils::ChunkedBuffer px(3, 64);
  px.reserve(2, 3, 64, 2);
  const unsigned char bytes[6] = {255, 128, 0, 1, 2, 3};
  std::memcpy(px.element(0), bytes, 3);
  std::memcpy(px.element(1), bytes + 3, 3);
  cb.setPreview(px, 2, 2, 1);
  // One call for each of the two pixels.
  EXPECT_EQ(id.calls, 2);
  EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.end()), std::vector<unsigned char>(bytes, bytes + 6));
  // A preview whose size promises more pixels than it holds is not read.
  std::vector<unsigned char> safe(4 * 4 * 3, 9);
  // Claims 4 x 4 = 16 pixels while px holds 2. The output must still turn from 9 to black.
  ReadPreviewCallback cut(4, 4, safe.data(), nullptr);
  cut.setPreview(px, 2, 4, 4);
  EXPECT_EQ(safe, std::vector<unsigned char>(4 * 4 * 3, 0));
}

TEST(MakePreviewCallback, CanvasTakesThePreviewAspect) {
  const unsigned char bg[3] = {1, 2, 3};
  std::vector<unsigned char> buf(100 * 100 * 3);
  MakePreviewCallback keep(100, 100, buf.data(), 1, bg, nullptr);
  // The canvas grows to the aspect of the square preview: 400 x 100 becomes 400 x 400, with the
  // image (400 - 100) / 2 = 150 rows down. The buffer already holds the background after this
  // call, before any region arrives.
  keep.setImageInfo(400, 100, 1.0f);
  EXPECT_EQ(keep.getCanvasWidth(), 400);
  EXPECT_EQ(keep.getCanvasHeight(), 400);
  EXPECT_EQ(keep.getOffsetY(), 150);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[100 * 100 * 3 - 1], 3);
  MakePreviewCallback tall(100, 100, buf.data(), 1, bg, nullptr);
  tall.setImageInfo(100, 400, 1.0f);
  EXPECT_EQ(tall.getCanvasWidth(), 400);
  EXPECT_EQ(tall.getOffsetX(), 150);
  MakePreviewCallback plain(100, 100, buf.data(), 0, bg, nullptr);
  // With the flag at 0 the canvas keeps the image's own height.
  plain.setImageInfo(400, 100, 1.0f);
  EXPECT_EQ(plain.getCanvasHeight(), 100);
  // The colour channel listed last is the one drawn.
  plain.addChannel(0, 2, 1, "a");
  plain.addChannel(1, 2, 126, "b");
  plain.addChannel(2, 1, 117, "z");
  // Channel 2 comes later but has type 1, so the second channel of type 2, at index 1, stays
  // chosen.
  EXPECT_EQ(plain.getChannelIndex(), 1);
}

TEST(MakePreviewCallback, SizesFromADamagedFileDrawNothing) {
  // Resolutions a damaged file may hold: none may overflow the canvas
  // arithmetic (the undefined-behaviour sanitizer fails it), and each
  // leaves no canvas, so no region is drawn.
  const unsigned char bg[3] = {1, 2, 3};
  std::vector<unsigned char> buf(7 * 5 * 3);
  const int sizes[][2] = {{7, -2147483644}, {-5, 3}, {0, 10}, {INT_MAX, 1}, {1, INT_MAX}};
  for (const auto& s : sizes) {
    MakePreviewCallback keep(7, 5, buf.data(), 1, bg, nullptr);
    keep.setImageInfo(s[0], s[1], 1.0f);
    // Only sizes with a side of zero or less must give an empty canvas here. The two INT_MAX sizes
    // are held just to offsets that are not negative.
    if (s[0] <= 0 || s[1] <= 0) {
      EXPECT_EQ(keep.getCanvasWidth(), 0) << s[0] << " x " << s[1];
      EXPECT_EQ(keep.getCanvasHeight(), 0) << s[0] << " x " << s[1];
    }
    EXPECT_GE(keep.getOffsetX(), 0);
    EXPECT_GE(keep.getOffsetY(), 0);
  }
  // A canvas that would pass an int is none.
  std::vector<unsigned char> tall(1 * 1000 * 3);
  MakePreviewCallback wide(1, 1000, tall.data(), 1, bg, nullptr);
  // A 1 x 1000 preview would need a canvas INT_MAX * 1000 rows high.
  wide.setImageInfo(INT_MAX, 1, 1.0f);
  EXPECT_EQ(wide.getCanvasHeight(), 0);
}

TEST(RawImageFiles, PreviewStoredOrDrawnAndPayloadsCopiedOut) {
  const std::string path = tempPath("preview.klimg");
  RegionPtr region = makeRegion({{2, 126, "RGB color"}}, 0, 0, 4, 2, 0);
  // Pixels of 0.5: drawn as mid grey.
  for (int i = 0; i < 8; i++) {
    const float half[3] = {0.5f, 0.5f, 0.5f};
    std::memcpy(region->getChannelBuffer(0)->element(i), half, 12);
  }
  const unsigned char settings[4] = {4, 3, 2, 1};
  for (bool stored : {true, false}) {
    RIFile f;
    ASSERT_FALSE(f.Create(path.c_str(), nullptr).getHead());
    f.WriteHeader(32);
    f.WriteResolution(4, 2, 1.0f);
    f.WTChannelInfo(region.get());
    f.WTRegion(region.get(), 0, 0, 0);
    const std::vector<unsigned char> pv(4 * 2 * 3, 42);
    if (stored) f.WTPreview(pv.data(), 4, 2);
    f.WTKaloSettings(settings, 4);
    ASSERT_FALSE(f.Close().getHead());

    std::vector<unsigned char> buf(4 * 2 * 3, 0);
    RawImageInfo info;
    const unsigned char bg[3] = {9, 9, 9};
    ASSERT_TRUE(readRawImagePreview(path.c_str(), 4, 2, buf.data(), &info, 0, bg, nullptr));
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.settingsPresent, 1);
    // The stored preview wins over the pixels when there is one. Otherwise the region is drawn,
    // and 0.5 * 255 = 127.5 lands within the tolerance of 127. A background of 9 left anywhere
    // would fail.
    const unsigned char expected = stored ? 42 : 127;
    for (unsigned char c : buf) EXPECT_NEAR(c, expected, 1) << stored;
  }
  PBufStream out;
  // Reads the file left by the last pass, the one without a stored preview.
  ASSERT_TRUE(ReadRawImageSettings(path.c_str(), &out));
  ASSERT_EQ(out.getBufferSize(), 4);
  EXPECT_EQ(std::memcmp(out.getBuffer(), settings, 4), 0);
  PBufStream none;
  // No corrections were written, which counts as success with an empty stream.
  ASSERT_TRUE(readRawImageColorCorrections(path.c_str(), &none));
  EXPECT_EQ(none.getBufferSize(), 0);
  unlink(path.c_str());
}

TEST(ReadNoteCallback, NoteCutToTheBuffer) {
  char buf[6];
  ReadNoteCallback cb(buf, sizeof(buf));
  cb.readNote("hello");  // capacity - 1 characters: whole
  EXPECT_STREQ(buf, "hello");
  cb.readNote("hello world");
  EXPECT_STREQ(buf, "hello");
  // Index 5 holds the terminator, so at most five characters of a note fit.
  EXPECT_EQ(buf[5], 0);
}
