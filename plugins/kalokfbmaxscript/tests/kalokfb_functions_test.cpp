// The kaloKFB functions through the script engine stand-in: the region
// functions on the window the renderer's frame buffer makes and keeps, the
// channel functions on a pixel buffer of the test's, the channel bitmap
// through the host's bitmap manager, and the correction file paths.
#include <cstring>
#include <string>
#include <vector>

#include "kfbtesting.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kutils/pixelbuffer.h"
#include "max/render/bitmapmanager.h"

namespace {

using kfbtesting::ScriptFixture;

// Channels of the test's choosing: each pixel's value tells its place.
struct Pixels : KUtils::PixelBufferInterface {
  // Width and height differ, so a mix-up of rows and columns shows in the results.
  int width = 4, height = 3;
  std::vector<std::string> names = {"RGB color", "Alpha"};
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  // Answers only requests for float RGBA with a region, and gives 0 without writing when the
  // buffer is too small. A pixel takes 16 bytes, four floats of 4, so the full 4x3 region needs
  // 192. The region's x1 and y1 are exclusive.
  int getPixels(int channel, int, const KUtils::RegionRect* r, int format, int size, void* dst, int, int,
                KUtils::PixelMapper**) override {
    if (format != KUtils::kPixelRGBAFloat || !r) return 0;
    const int w = r->x1 - r->x0, h = r->y1 - r->y0;
    if (w <= 0 || h <= 0 || size < w * h * 16) return 0;
    auto* out = static_cast<float*>(dst);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Rows are packed without padding: pixel x 2, y 1 at width 4 is pixel 6 and starts at
        // float 24. Here x and y count from the region's corner, not the image's.
        float* p = out + (y * w + x) * 4;
        p[0] = float(channel), p[1] = float(x), p[2] = float(y), p[3] = 0.5f;
      }
    return 1;
  }
  int getChannelCount() override { return int(names.size()); }
  // The index counts from 0 and must be below getChannelCount(). The name points into the string
  // in names, so it holds only until names is changed. Type and alias are built from the index so
  // that an answer tells which channel was asked: index 1 gives type 11 and alias 101.
  int getChannelInfo(int index, KUtils::PixelChannelInfo* out) override {
    out->type = 10 + index;
    out->name = names[std::size_t(index)].c_str();
    out->alias = 100 + index;
    return 1;
  }
  int findChannelByAlias(int) override { return -1; }
  PluginBase* getPlugin() override { return nullptr; }
};

// Puts the test's pixels behind the recording frame buffer; requests for other interfaces go on to
// the base class.
struct PixelKFB : kfbtesting::RecordingKFB {
  Pixels pixels;
  void* getInterface(std::uint32_t id) override {
    // The pointer travels as void*, so it is first turned into the interface type the receiver
    // will cast it back to.
    if (id == KUtils::KFB_PIXEL_BUFFER_INTERFACE_ID) return static_cast<KUtils::PixelBufferInterface*>(&pixels);
    return RecordingKFB::getInterface(id);
  }
};

// Replaces the fixture's recording frame buffer with the core's own and gives it a window, since
// the region functions act on a window.
class KaloKFBFunctions : public ScriptFixture {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; the macro makes this one
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(ScriptFixture::SetUp());
    renderer.access.kfb = &fb;
    ASSERT_EQ(fb.createWindow(0), 1);
    window = fb.getWindow();
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    // The window goes before the base fixture is taken down. A test may have destroyed it already,
    // so this call can come when there is none.
    fb.destroyWindow();
    ScriptFixture::TearDown();
  }
  KUtils::DefaultKaloKFB fb;
  KFBWnd* window = nullptr;
};

// The rows run in order on one window, and each expects what the earlier ones left. Corners are
// stored as an origin and a signed size: 110 220 10 20 gives origin 110, 220 and size 10 - 110 =
// -100 by 20 - 220 = -200. The two rows with too few arguments come first, so the record must
// still be all zeros after them.
TEST_F(KaloKFBFunctions, TheRegionFunctionsStoreWhatTheyAreGivenAndChangeNothingWithTooFewArguments) {
  ChanWnd* view = window->getChannelView();
  ASSERT_NE(view, nullptr);
  struct Case {
    const char* function;
    const char* arguments;
    const char* answer;
    bool regionOn;       // the option's answer afterwards
    int x, y, w, h;      // the record
    int x0, y0, x1, y1;  // the canvas's rectangle, corners ordered
  };
  const Case cases[] = {
      {"kaloKFBSetRegionEnabled", "", "undefined", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"kaloKFBSetRegion", "10 20 110", "undefined", false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"kaloKFBSetRegion", "10 20 110 220", "OK", false, 10, 20, 100, 200, 10, 20, 110, 220},
      {"kaloKFBSetRegion", "110 220 10 20", "OK", false, 110, 220, -100, -200, 10, 20, 110, 220},
      {"kaloKFBSetRegionEnabled", "true", "OK", true, 110, 220, -100, -200, 10, 20, 110, 220},
      {"kaloKFBSetRegion", "1 2 3 4", "OK", true, 1, 2, 2, 2, 1, 2, 3, 4},
      {"kaloKFBSetRegionEnabled", "false", "OK", false, 1, 2, 2, 2, 1, 2, 3, 4},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.function) + " " + c.arguments;
    EXPECT_EQ(call(c.function, c.arguments), c.answer) << what;
    EXPECT_EQ(call("kaloKFBGetRegionEnabled", ""), c.regionOn ? "true" : "false") << what;
    const KFBStateRecord& r = window->stateRecord;
    EXPECT_EQ(r.regionX, c.x) << what;
    EXPECT_EQ(r.regionY, c.y) << what;
    EXPECT_EQ(r.regionWidth, c.w) << what;
    EXPECT_EQ(r.regionHeight, c.h) << what;
    // The record's flag tells that a region has been stored, not that the option is on: it is 1
    // from the first full kaloKFBSetRegion and stays 1 after the option is turned off in the last
    // row.
    EXPECT_EQ(r.regionOn, c.x || c.w ? 1 : 0) << what;
    int x0 = view->regionX0, y0 = view->regionY0, x1 = view->regionX1, y1 = view->regionY1;
    // The corners are ordered in place, so this works on copies and the canvas keeps its own. That
    // way the check holds whichever order the canvas stores them in.
    ChanWnd::orderCorners(x0, y0, x1, y1);
    EXPECT_EQ(x0, c.x0) << what;
    EXPECT_EQ(y0, c.y0) << what;
    EXPECT_EQ(x1, c.x1) << what;
    EXPECT_EQ(y1, c.y1) << what;
    EXPECT_EQ(view->regionShown, c.x || c.w) << what;
  }
}

// With the window gone the frame buffer is still found, so the answers here hang on the window
// alone.
TEST_F(KaloKFBFunctions, WithoutAWindowTheWindowFunctionsAnswerUndefined) {
  fb.destroyWindow();
  for (const char* f : {"kaloKFBSetRegionEnabled true", "kaloKFBGetRegionEnabled", "kaloKFBSetRegion 1 2 3 4"}) {
    const std::string line = f;
    // Each line is split at its first space into function and arguments; a line without one is
    // called with no arguments.
    const std::size_t space = line.find(' ');
    EXPECT_EQ(call(line.substr(0, space).c_str(), space == std::string::npos ? "" : line.c_str() + space + 1),
              "undefined")
        << f;
  }
}

class ChannelFunctions : public ScriptFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScriptFixture::SetUp());
    renderer.access.kfb = &pixelKFB;
  }
  PixelKFB pixelKFB;
};

// Script channel numbers start at 1, so number 2 reads index 1 and gives type 11. Numbers 0 and 3
// lie just outside the two channels and give the defaults: an empty name, type 0, alias -1. A call
// with no number gives undefined instead, and so does a bitmap of a channel out of range.
TEST_F(ChannelFunctions, ChannelsAnswerTheirRecordOrTheDefaults) {
  struct Case {
    const char* function;
    const char* number;
    const char* answer;
  };
  const Case cases[] = {
      {"kaloKFBGetNumChannels", "", "2"},
      {"kaloKFBGetChannelName", "1", "\"RGB color\""},
      {"kaloKFBGetChannelName", "2", "\"Alpha\""},
      {"kaloKFBGetChannelType", "2", "11"},
      {"kaloKFBGetChannelAlias", "1", "100"},
      {"kaloKFBGetChannelName", "0", "\"\""},
      {"kaloKFBGetChannelType", "0", "0"},
      {"kaloKFBGetChannelAlias", "0", "-1"},
      {"kaloKFBGetChannelName", "3", "\"\""},
      {"kaloKFBGetChannelType", "3", "0"},
      {"kaloKFBGetChannelAlias", "3", "-1"},
      {"kaloKFBGetChannelName", "", "undefined"},
      {"kaloKFBGetChannelBitmap", "", "undefined"},
      {"kaloKFBGetChannelBitmap", "0", "undefined"},
      {"kaloKFBGetChannelBitmap", "3", "undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.function, c.number), c.answer) << c.function << " " << c.number;
  // Without a frame buffer behind the renderer.
  renderer.access.kfb = nullptr;
  // The renderer is still found here, so the channel functions give their defaults, while those
  // with no default to give answer undefined.
  const Case none[] = {
      {"kaloKFBGetNumChannels", "", "0"},
      {"kaloKFBGetChannelName", "1", "\"\""},
      {"kaloKFBGetChannelType", "1", "0"},
      {"kaloKFBGetChannelAlias", "1", "-1"},
      {"kaloKFBGetChannelBitmap", "1", "undefined"},
      {"kaloKFBGetRegion", "", "undefined"},
      {"kaloKFBCCFilesPath", "", "undefined"},
  };
  for (const Case& c : none) EXPECT_EQ(call(c.function, c.number), c.answer) << "no frame buffer: " << c.function;
}

// A name keeps at most 1023 bytes and never part of a character. After 1022 letters a two-byte
// character would end at byte 1024, so all of it is dropped and 1022 bytes stay; after 1020
// letters a three-byte one ends exactly at 1023 and is kept.
TEST_F(ChannelFunctions, ALongChannelNameIsCutAt1023BytesOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string channel;
    std::size_t kept;
  };
  // "é" is two bytes, "€" three, "𝄞" four: placed so that byte 1023 falls
  // inside one of them.
  const Case cases[] = {
      {"plain", std::string(1100, 'a'), 1023},
      {"two-byte at the cut", std::string(1022, 'a') + "\xC3\xA9" + "tail", 1022},
      {"three-byte at the cut", std::string(1021, 'a') + "\xE2\x82\xAC" + "tail", 1021},
      {"four-byte at the cut", std::string(1020, 'a') + "\xF0\x9D\x84\x9E" + "tail", 1020},
      {"whole before the cut", std::string(1020, 'a') + "\xE2\x82\xAC" + "tail", 1023},
  };
  for (const Case& c : cases) {
    pixelKFB.pixels.names = {c.channel};
    const std::string shown = call("kaloKFBGetChannelName", "1");
    // The answer comes in quotes, which are stripped below. Without this check a shorter answer
    // would make size() - 2 wrap around to a huge length.
    ASSERT_GE(shown.size(), 2u) << c.name;
    EXPECT_EQ(shown.substr(1, shown.size() - 2), c.channel.substr(0, c.kept)) << c.name;
  }
}

// Applies the primitive directly because the test needs the value itself, not its text. Script
// channel 2 is index 1, which the red component of each pixel must show.
TEST_F(ChannelFunctions, TheChannelBitmapIsAFloatRGBABitmapOfTheFrameBuffersSizeEqualToTheChannel) {
  ScriptCall parsed = ParseScriptCall("kaloKFBGetChannelBitmap 2");
  Primitive* p = FindPrimitive(u"kaloKFBGetChannelBitmap");
  ASSERT_NE(p, nullptr);
  Value* v = p->apply(parsed.args.data(), int(parsed.args.size()));
  ASSERT_TRUE(IsBitMap(v));
  ValueLocalScope keep(1);
  // The slot keeps the value from being collected while its bitmap is read below.
  keep[0] = v;
  auto* bm = dynamic_cast<ManagedBitmap*>(static_cast<MAXBitMap*>(v)->bitmap());
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->Info().Type(), BMM_FLOAT_RGBA_32);
  EXPECT_TRUE(bm->HasAlpha());
  EXPECT_EQ(bm->PixelWidth(), 4);
  EXPECT_EQ(bm->PixelHeight(), 3);
  for (int y = 0; y < 3; ++y) {
    BMM_Color_fl row[4];
    ASSERT_EQ(bm->GetLinearPixels(0, y, 4, row), 1);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(row[x].r, 1.0f);  // channel index 1
      EXPECT_EQ(row[x].g, float(x));
      EXPECT_EQ(row[x].b, float(y));
      EXPECT_EQ(row[x].a, 0.5f);
    }
  }
  EXPECT_EQ(v->show().ToUTF8(), "BitMap:4x3");
}

// 65535 is the largest size that sixteen bits hold. Cut to sixteen bits, 65536 would become 0 and
// 70000 would become 4464, so such sizes must be refused, not made into a smaller bitmap. Width
// and height are each tried alone and then together.
TEST_F(ChannelFunctions, AFrameBufferBeyondTheBitmapsSixteenBitSizesGivesUndefinedAndAMessage) {
  struct Case {
    int width, height;
    bool bitmap;
  };
  const Case cases[] = {{65535, 1, true}, {65536, 1, false}, {1, 70000, false}, {65536, 65536, false}};
  for (const Case& c : cases) {
    // Cleared for each row, so that a message from an earlier size is not taken for this one's.
    out.clear();
    pixelKFB.pixels.width = c.width;
    pixelKFB.pixels.height = c.height;
    const std::string answer = call("kaloKFBGetChannelBitmap", "1");
    EXPECT_EQ(answer == "undefined", !c.bitmap) << c.width << "x" << c.height;
    EXPECT_EQ(printed().find("larger than a bitmap") != std::string::npos, !c.bitmap) << c.width << "x" << c.height;
    if (c.bitmap) {
      EXPECT_EQ(answer, "BitMap:" + std::to_string(c.width) + "x" + std::to_string(c.height));
    }
  }
}

// The one good call comes first, to show that the failures after it are due to the changed
// argument alone. Those are a bitmap 3 wide for pixels 4 wide, channel 2 (the first past the two
// there are), channel -1, and a null for either pointer.
TEST(WriteKFBToMAXBitmap, AnswersNonzeroForWhatItCannotWriteWhole) {
  Pixels pixels;
  BitmapInfo bi;
  bi.SetType(BMM_FLOAT_RGBA_32);
  bi.SetWidth(4);
  bi.SetHeight(3);
  ManagedBitmap* right = TheManager->Create(&bi);
  // The same info is used again: only the width changes, so the second bitmap differs from the
  // first in nothing else.
  bi.SetWidth(3);
  ManagedBitmap* narrow = TheManager->Create(&bi);
  ASSERT_NE(right, nullptr);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(KUtils::WriteKFBToMAXBitmap(0, &pixels, right), 0);
  EXPECT_NE(KUtils::WriteKFBToMAXBitmap(0, &pixels, narrow), 0);
  EXPECT_NE(KUtils::WriteKFBToMAXBitmap(2, &pixels, right), 0);
  EXPECT_NE(KUtils::WriteKFBToMAXBitmap(-1, &pixels, right), 0);
  EXPECT_NE(KUtils::WriteKFBToMAXBitmap(0, nullptr, right), 0);
  EXPECT_NE(KUtils::WriteKFBToMAXBitmap(0, &pixels, nullptr), 0);
  right->DeleteThis();
  narrow->DeleteThis();
}

// Without an argument all three paths come, as lut, icc, ocio, which is why file3 stands before
// file2. A kind is matched in any letter case, and a name that is none of the three gives
// undefined.
TEST_F(ScriptFixture, TheCorrectionFilePathsComeAsLutIccOcio) {
  struct Case {
    const char* arguments;
    const char* answer;
  };
  const Case cases[] = {
      {"", "#(\"file1\", \"file3\", \"file2\")"},
      {"\"lut\"", "\"file1\""},
      {"\"ICC\"", "\"file3\""},
      {"\"OCIO\"", "\"file2\""},
      {"\"bkg\"", "undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("kaloKFBCCFilesPath", c.arguments), c.answer) << c.arguments;
}

}  // namespace
