// Per-channel file names and files, the dispatch by format, multichannel
// files from the raw-image settings and float images.
#include "kimage/savedispatch.h"

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>
#include <half.h>
#include <png.h>
#include <sys/stat.h>

#include <cstring>

#include "imagefile_support.h"
#include "kimage/defaultimagewriter.h"
#include "kimage/exrfile.h"
#include "kimage/rawimagesavers.h"
#include "kimage/rgbe.h"
#include "kimage/rifile.h"
#include "pixelsource_support.h"
#include "rawimage_support.h"

using imagetest::TempFolder;
using imagetest::TestPixelSource;
using namespace KImage;
using ::ExrRegionChannelCallback;

namespace {

// Runs makeChannelFileName with a fixed separator, frame and digit count, so a table row needs to
// give only what varies. The call's return value goes to result if the caller passed a pointer.
std::string channelName(const char* base, const char* name, int alias, int subfolder, int colorSubfolder,
                        int addFrame = 0, int* result = nullptr) {
  KUtils::PixelChannelInfo c{2, name, alias};
  char out[512];
  // Frame 7 at four digits becomes "0007" in the name, and only when addFrame is set.
  const int r = makeChannelFileName(base, c, '.', addFrame, 7, 4, out, sizeof out, subfolder, colorSubfolder);
  if (result) *result = r;
  return out;
}

// Each row gives the expected path and the expected return value. The value is 1 where a subfolder
// applies to the channel, even if the base has no folder part ("render.exr" gives 1 with an
// unchanged folder). The color channel, alias 126, gets a folder only with colorSubfolder as well.
// Folder names keep spaces and inner dots that the file name replaces: "v1.2" gives the folder
// "v1.2" but the file "render.v1_2.exr".
TEST(ChannelFileNames, FollowTheNamingRules) {
  struct Case {
    const char* base;
    const char* channel;
    int alias, subfolder, colorSubfolder, addFrame;
    const char* expect;
    int result;
  } cases[] = {
      {"C:/out/render.exr", "Diffuse Filter", 1000, 0, 0, 0, "C:/out/render.Diffuse_Filter.exr", 0},
      {"C:/out/render.exr", "Diffuse Filter", 1000, 1, 0, 0, "C:/out/Diffuse Filter/render.Diffuse_Filter.exr", 1},
      {"C:/out/render.exr", "RGB color", 126, 1, 0, 0, "C:/out/render.exr", 0},
      {"C:/out/render.exr", "RGB color", 126, 1, 1, 0, "C:/out/rgba/render.rgba.exr", 1},
      {"C:/out/render.exr", "RGB color", 1, 0, 1, 0, "C:/out/render.exr", 0},
      {"render", "Diffuse Filter", 1000, 0, 0, 0, "render.Diffuse_Filter", 0},
      {"render.exr", "Diffuse Filter", 1000, 1, 0, 0, "render.Diffuse_Filter.exr", 1},
      {"C:\\out\\render.exr", "Diffuse Filter", 1000, 0, 0, 0, "C:/out/render.Diffuse_Filter.exr", 0},
      {"out.v2/render", "Alpha", 125, 0, 0, 0, "out.v2/render.Alpha", 0},
      {"C:/out/render.exr", "Diffuse Filter", 1000, 0, 0, 1, "C:/out/render.Diffuse_Filter.0007.exr", 0},
      {"C:/out/render.exr", "RGB color", 126, 0, 0, 1, "C:/out/render.0007.exr", 0},
      // Channel names never lead out of the output folder.
      {"out/render.exr", "../x", 1000, 1, 0, 0, "out/___x/render.___x.exr", 1},
      {"out/render.exr", "..", 1000, 1, 0, 0, "out/__/render.__.exr", 1},
      {"out/render.exr", ".", 1000, 1, 0, 0, "out/_/render._.exr", 1},
      {"out/render.exr", "a/b\\c\n", 1000, 1, 0, 0, "out/a_b_c_/render.a_b_c_.exr", 1},
      {"out/render.exr", "v1.2", 1000, 1, 0, 0, "out/v1.2/render.v1_2.exr", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " / " << c.channel);
    int result = -1;
    // This call also fills result, so it has to come before the check of result below.
    EXPECT_EQ(channelName(c.base, c.channel, c.alias, c.subfolder, c.colorSubfolder, c.addFrame, &result), c.expect);
    EXPECT_EQ(result, c.result);
  }
  // Cut to the caller's buffer, always terminated.
  KUtils::PixelChannelInfo info{2, "Diffuse", 1000};
  // Eight bytes hold seven characters and the terminator, so "render_Diffuse.exr" is cut right
  // after the separator.
  char small[8];
  makeChannelFileName("render.exr", info, '_', 0, 0, 4, small, sizeof small, 0, 0);
  EXPECT_STREQ(small, "render_");
}

// A source whose channel `failing` cannot be read.
struct FailingSource : TestPixelSource {
  FailingSource(int w, int h, int failing) : TestPixelSource(w, h), failing(failing) {}
  int getPixels2(int channel, int alpha, const KUtils::RegionRect* r, int format, int size, void* dst, int order, int n,
                 KUtils::PixelMapper** m, int mode) override {
    // A return of 0 is how a source reports that it could not deliver pixels. The other channels
    // go to the base class, so only the files that need this channel are affected.
    if (channel == failing) return 0;
    return TestPixelSource::getPixels2(channel, alpha, r, format, size, dst, order, n, m, mode);
  }
  int failing;
};

// Reads the color type straight from the file's bytes, without libpng. Returns -1 if the file
// cannot be opened or is too short, which equals no PNG color type, so a missing file fails the
// comparison.
int pngColorType(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  // The signature takes 8 bytes, the chunk length and type 8 more, then width and height 4 each
  // and the bit depth 1. That puts the color type at offset 25, so 26 bytes are enough.
  unsigned char header[26];
  const bool ok = std::fread(header, 1, sizeof header, f) == sizeof header;
  std::fclose(f);
  return ok ? header[25] : -1;
}

TEST(SeparateChannelFiles, OneFilePerChannelPairedWithTheAlpha) {
  TempFolder dir("separate");
  TestPixelSource src(9, 5);
  const std::string base = dir / "out.png";
  // The frame number 3 and the four digits are passed here too, but without flags no frame number
  // appears in the names.
  ASSERT_EQ(saveChannelsToSeparateFiles(base.c_str(), &src, -1, 3, '.', 4, 0, 0, 0, 1.0f).getCode(), 0);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"out.Alpha.png", "out.Render_ID.png", "out.png"}));
  EXPECT_EQ(pngColorType(dir / "out.png"), PNG_COLOR_TYPE_RGBA);

  // No alpha file, yet the other channels keep their alpha; with 0x8 they
  // have none.
  TempFolder two("separate2");
  ASSERT_EQ(saveChannelsToSeparateFiles((two / "out.png").c_str(), &src, -1, 3, '.', 4, 0, 0x2, 0, 1.0f).getCode(), 0);
  EXPECT_EQ(two.list(), (std::vector<std::string>{"out.Render_ID.png", "out.png"}));
  EXPECT_EQ(pngColorType(two / "out.png"), PNG_COLOR_TYPE_RGBA);
  TempFolder three("separate3");
  // The three flags together leave out the color file, drop the alpha and add the frame number:
  // frame 3 at two digits gives "03", after a channel name joined with '_'.
  ASSERT_EQ(saveChannelsToSeparateFiles((three / "out.png").c_str(), &src, -1, 3, '_', 2, 0, 0x8 | 0x20 | 0x4, 0, 1.0f)
                .getCode(),
            0);
  EXPECT_EQ(three.list(), (std::vector<std::string>{"out_Alpha.03.png", "out_Render_ID.03.png"}));
  EXPECT_EQ(pngColorType(three / "out_Alpha.03.png"), PNG_COLOR_TYPE_RGB);
}

TEST(SeparateChannelFiles, SubfoldersAreMadeInsideTheOutputFolder) {
  TempFolder dir("subfolders");
  struct Source : TestPixelSource {
    using TestPixelSource::TestPixelSource;
    // Gives the third channel a name that tries to climb out of the folder; it takes the place of
    // the Render ID channel seen in the test above. The other indices keep their usual
    // description.
    int getChannelInfo(int index, KUtils::PixelChannelInfo* out) override {
      if (index != 2) return TestPixelSource::getChannelInfo(index, out);
      *out = {1, "../x", 1000};
      return 1;
    }
  } src(6, 4);
  // The output folder inside a folder of the test's own, so that a "../x"
  // that escaped would land where nothing else can have made one.
  ASSERT_EQ(mkdir((dir / "inner").c_str(), 0755), 0);
  const std::string base = dir / "inner/out.tga";
  // Subfolders are on for the color channel too, so all three channels get a folder. In "../x"
  // both dots and the slash each turn into an underscore, which gives "___x".
  ASSERT_EQ(saveChannelsToSeparateFiles(base.c_str(), &src, -1, 0, '.', 4, 1, 0, 1, 1.0f).getCode(), 0);
  EXPECT_EQ(dir.list("inner"), (std::vector<std::string>{"Alpha", "___x", "rgba"}));
  EXPECT_EQ(dir.list("inner/___x"), std::vector<std::string>{"out.___x.tga"});
  EXPECT_EQ(dir.list("inner/rgba"), std::vector<std::string>{"out.rgba.tga"});
  // The outer folder still holds nothing but "inner", so no channel was written beside it.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"inner"});
}

// A failure in one channel must not stop the loop over the rest. The error returned has a general
// entry at its head, with no source and an empty message, and the failing saver's entry at index
// 1.
TEST(SeparateChannelFiles, OneFailingChannelFailsTheCallButNotTheOthers) {
  TempFolder dir("failing");
  FailingSource src(6, 4, TestPixelSource::kAlpha);
  KUtils::ErrorCode e = saveChannelsToSeparateFiles((dir / "out.bmp").c_str(), &src, -1, 0, '.', 4, 0, 0, 0, 1.0f);
  EXPECT_EQ(e.getCode(), KUtils::IMGERR_WRITE);
  ASSERT_NE(e.getHead(), nullptr);
  EXPECT_EQ(e.getHead()->source, nullptr);
  EXPECT_STREQ(e.getHead()->message, "");
  // The saver's own entry stays behind it.
  EXPECT_EQ(e.getCode(1), KUtils::IMGERR_WRITE);
  // The color and Render ID files are there, and the failed alpha channel leaves no partial file
  // behind.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"out.Render_ID.bmp", "out.bmp"}));
}

// Index -1 chooses by extension, while another index decides alone: "b.xyz" with index 0 is still
// a PNG, and "j.png" with index 9 fails with code 5 although its extension is known. There is no
// falling back from a bad index to the extension.
TEST(SaveByFormat, IndexOrExtensionPicksTheSaver) {
  TempFolder dir("byformat");
  TestPixelSource src(6, 4);
  struct Case {
    const char* name;
    int index;
    int code;
    const char* magic;
  } cases[] = {{"a.png", -1, 0, "\x89PNG"},
               {"b.xyz", 0, 0, "\x89PNG"},
               {"c.jpeg", -1, 0, "\xFF\xD8\xFF"},
               {"d.rgb", -1, 0, "\x01\xDA"},
               {"e.tiff", -1, 0, "II*"},
               {"f.exr", 6, 0, "\x76\x2F\x31\x01"},
               {"g.hdr", 3, 0, "#?RGBE"},
               {"h.pic", 7, 0, "\x53\x80\xF6\x34"},
               {"i.psd", -1, 5, ""},
               {"j.png", 9, 5, ""},
               {"k.png", 10, 5, ""},
               {"l.png", 11, 5, ""},
               {"m.xyz", -1, 5, ""},
               {"n.bmp", -2, 5, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    EXPECT_EQ(saveImageByFormat(path.c_str(), &src, 0, 1, c.index).getCode(), c.code);
    const imagetest::Bytes b = imagetest::readFile(path);
    const std::size_t n = std::strlen(c.magic);
    // The comparison below builds a string from the first n bytes, so a shorter file has to stop
    // the test here. Rows that expect an error have an empty magic, so n is 0 and a file with no
    // content passes.
    ASSERT_GE(b.size(), n);
    EXPECT_EQ(std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)), c.magic);
  }
}

// Lists the tag types in the order they are stored, so that a test can compare a file's whole
// layout in one step.
std::vector<std::uint32_t> tagTypes(const std::string& path) {
  const rawtest::ParsedFile f = rawtest::parse(imagetest::readFile(path));
  std::vector<std::uint32_t> types;
  for (const rawtest::ParsedTag& t : f.tags) types.push_back(t.type);
  return types;
}

// A raw-image settings object a test fills by hand.
struct Settings : KUtils::RawImageSettingsPart {
  PluginBase* getPlugin() override { return nullptr; }
};

struct InfoSource : KUtils::KaloInfoPart {
  PluginBase* getPlugin() override { return nullptr; }
};

// The raw image description is part of the settings that imageSaveSettings() shares between tests.
// The guard copies the plain fields one by one and puts them back at the end of the test, so that
// no later test finds this one's sizes or its pointer to region data.
struct RawImageGuard {
  RawImageGuard() {
    RawImageDescription& d = imageSaveSettings().raw;
    saved.bitsPerChannel = d.bitsPerChannel;
    saved.width = d.width;
    saved.height = d.height;
    saved.pixelAspect = d.pixelAspect;
    saved.imageData = d.imageData;
  }
  ~RawImageGuard() {
    RawImageDescription& d = imageSaveSettings().raw;
    d.bitsPerChannel = saved.bitsPerChannel;
    d.width = saved.width;
    d.height = saved.height;
    d.pixelAspect = saved.pixelAspect;
    d.imageData = saved.imageData;
    // The channel list and the render information were not saved above; they are emptied, so
    // entries from before the guard do not come back.
    d.channels.setCount(0);
    imageSaveSettings().renderInfo.clear();
  }
  RawImageDescription saved;
};

// Fills the settings from a region, with one callback per region channel. The callbacks belong to
// own, while table holds bare pointers to them, so own must live as long as table is used.
void describe(Settings& s, KUtils::KLRegionData* region, std::vector<std::unique_ptr<ExrRegionChannelCallback>>& own,
              KUtils::Table<KUtils::RegionChannelCallback*>& table) {
  s.setBitsPerChannel(32);
  s.setWidth(region->width);
  s.setHeight(region->height);
  s.setPixelAspect(1.0f);
  s.setRenderRegion({-1, 0, 0, 0, 0});
  s.setTileWidth(8);
  s.setTileHeight(8);
  s.setVariableTileSize(0);
  for (int i = 0; i < region->channelCount(); i++) {
    const KUtils::KLRegionChannel* c = region->getChannel(i);
    // Each callback is allocated on its own, so its address stays the same when the vector grows
    // and the pointer stored in table remains valid.
    own.push_back(std::make_unique<ExrRegionChannelCallback>(c->type, c->alias, c->name));
    table.append(own.back().get());
  }
  s.setChannels(&table);
  // The braces zero the other camera fields; the focal length is the one value the EXR test reads
  // back.
  KUtils::CameraInfo camera{};
  camera.focalLength = 85.0f;
  s.setCameraInfo(camera);
  s.setSceneInfo(TagString(3, "scene.max"));
  s.setImageData(region);
}

TEST(RenderChannelFiles, RawImageAndEXRFromTheSettings) {
  TempFolder dir("renderfiles");
  RawImageGuard guard;
  rawtest::RegionPtr region = rawtest::makeRegion(rawtest::standardChannels(), 0, 0, 16, 8, 1);
  Settings s;
  std::vector<std::unique_ptr<ExrRegionChannelCallback>> own;
  KUtils::Table<KUtils::RegionChannelCallback*> table(100);
  describe(s, region.get(), own, table);
  InfoSource info;
  InfoMap map;
  map.insert("renderTime", "2.5");
  info.setInfo(map);

  const std::string klimg = dir / "frame#.klimg";
  // The '#' in the path is replaced by the frame number: frame 12 at three digits gives
  // "frame012.klimg".
  ASSERT_EQ(saveRenderChannelsFile(klimg.c_str(), &s, 0, 1, 12, 3, &info).getCode(), 0);
  // The steps in their order, the information last.
  EXPECT_EQ(tagTypes(dir / "frame012.klimg"),
            (std::vector<std::uint32_t>{kTagResolution, kTagRenderRegion, kTagBucketInfo, kTagChannelList, kTagCamera,
                                        kTagSceneInfo, kTagDataInt, kTagDataFloat, kTagData3Float, kTagData3Float,
                                        kTagInfoMap, kTagIndex}));

  const std::string exr = dir / "frame.exr";
  // With frame numbering off, the path is used as it stands and the frame and digit arguments have
  // no effect.
  ASSERT_EQ(saveRenderChannelsFile(exr.c_str(), &s, 0, 0, 0, 4, &info).getCode(), 0);
  Imf::InputFile file(exr.c_str());
  const Imf::Header& h = file.header();
  EXPECT_NE(h.channels().findChannel("R"), nullptr);
  EXPECT_NE(h.channels().findChannel("Render ID"), nullptr);
  EXPECT_EQ(h.channels().findChannel("Z")->type, Imf::FLOAT);
  // typedAttribute throws if the attribute is missing or of another type, so this line checks its
  // presence as well as its value.
  EXPECT_EQ(h.typedAttribute<Imf::FloatAttribute>("cameraFocalLength").value(), 85.0f);
  // The information reaches the EXR header, written before the pixels.
  EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("kaloInfo/renderTime").value(), "2.5");

  // PNG is a known image format but not one for render channels, so it gets the same code 5 as an
  // unknown extension. The folder list below shows that neither call left a file.
  EXPECT_EQ(saveRenderChannelsFile((dir / "frame.png").c_str(), &s, 0, 0, 0, 4, &info).getCode(), 5);
  EXPECT_EQ(saveRenderChannelsFile((dir / "frame.xyz").c_str(), &s, 0, 0, 0, 4, &info).getCode(), 5);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"frame.exr", "frame012.klimg"}));
}

TEST(RenderChannelFiles, AFailingStepNamesItselfAndLeavesNoFile) {
  TempFolder dir("renderfail");
  struct NoChannels : Settings {
    // A null channel list makes the channel list step fail, which comes after the file has been
    // created.
    const KUtils::Table<KUtils::RegionChannelCallback*>* getChannels() override { return nullptr; }
  } s;
  RawImageGuard guard;
  s.setWidth(4);
  s.setHeight(4);
  KUtils::ErrorCode e = SaveKLIMGFile((dir / "x.klimg").c_str(), &s, nullptr);
  EXPECT_EQ(e.getCode(), -4);
  EXPECT_STREQ(e.getHead()->message, "Error writing channel list.");
  EXPECT_STREQ(e.getHead()->source, "SaveKLIMGFile");
  // The same step fails with the same code in the EXR saver; only the source of the error tells
  // the two savers apart.
  e = SaveEXRFile((dir / "x.exr").c_str(), &s, nullptr);
  EXPECT_EQ(e.getCode(), -4);
  EXPECT_STREQ(e.getHead()->source, "SaveEXRFile");
  // The folder "missing" does not exist, so this fails earlier, at creating the file, with its own
  // code and the path in the message.
  e = SaveKLIMGFile((dir / "missing/x.klimg").c_str(), &s, nullptr);
  EXPECT_EQ(e.getCode(), -3);
  EXPECT_EQ(std::string(e.getHead()->message), "Error creating image file \"" + (dir / "missing/x.klimg") + "\".");
  EXPECT_TRUE(dir.list().empty());

  // Without region data and information the description alone is written.
  Settings plain;
  // An empty table is not the same as a null one: the step succeeds and the channel list tag is
  // still written. Null image data and null information just leave out their tags.
  KUtils::Table<KUtils::RegionChannelCallback*> empty(100);
  plain.setChannels(&empty);
  plain.setImageData(nullptr);
  ASSERT_EQ(SaveKLIMGFile((dir / "plain.klimg").c_str(), &plain, nullptr).getCode(), 0);
  EXPECT_EQ(tagTypes(dir / "plain.klimg"),
            (std::vector<std::uint32_t>{kTagResolution, kTagRenderRegion, kTagBucketInfo, kTagChannelList, kTagCamera,
                                        kTagSceneInfo, kTagIndex}));
}

TEST(FloatImages, KeepTheirRangeWhereTheFormatCan) {
  TempFolder dir("float");
  IMGINFO info;
  info.width = 2;
  info.height = 1;
  // Two pixels of R, G, B, A. The values 4.0 and 2.0 lie above 1, so they show whether a format
  // keeps the range or clamps it.
  const float pixels[8] = {4.0f, 0.5f, 0.25f, 1.0f, 0.0f, 1.0f, 2.0f, 0.5f};
  // Any letter case of the extension.
  const std::string exr = dir / "a.exr";
  ASSERT_EQ(saveFloatImage(exr.c_str(), info, pixels).getCode(), 0);
  Imf::InputFile file(exr.c_str());
  float back[8];
  Imf::FrameBuffer fb;
  const char* names[4] = {"R", "G", "B", "A"};
  // The four channels are read back interleaved: each starts k floats into the buffer, the next
  // pixel is 16 bytes on (four floats) and the next row 32 bytes on (two pixels).
  for (int k = 0; k < 4; k++) fb.insert(names[k], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(back + k), 16, 32));
  file.setFrameBuffer(fb);
  file.readPixels(0, 0);
  for (int i = 0; i < 8; i++) EXPECT_EQ(back[i], pixels[i]) << i;
  EXPECT_EQ(file.header().compression(), Imf::PIZ_COMPRESSION);

  const std::string hdr = dir / "b.HDR";
  ASSERT_EQ(saveFloatImage(hdr.c_str(), info, pixels).getCode(), 0);
  FILE* f = std::fopen(hdr.c_str(), "rb");
  int w = 0, h = 0;
  // Reading the header leaves the file position at the first pixel, so it has to come before the
  // pixel read.
  ASSERT_EQ(ReadRGBEHeader(f, &w, &h, nullptr), 0);
  float rgb[6];
  ASSERT_EQ(ReadRGBEPixelsRLE(f, rgb, 2, 1, 0), 0);
  std::fclose(f);
  // Each checked value is the largest of its pixel and a power of two, so the shared exponent
  // format holds it exactly: red of the first pixel, then blue of the second.
  EXPECT_EQ(rgb[0], 4.0f);
  EXPECT_EQ(rgb[5], 2.0f);

  const std::string bmp = dir / "c.bmp";
  ASSERT_EQ(saveFloatImage(bmp.c_str(), info, pixels).getCode(), 0);
  const imagetest::Bytes b = imagetest::readFile(bmp);
  // 54 bytes of headers and one row of 2 * 3 = 6 bytes, padded to a multiple of four, make 54 + 8
  // = 62. The values are cut, not rounded: 0.25 * 255 = 63.75 gives 63.
  ASSERT_EQ(b.size(), 62u);
  // Blue, green, red; 4.0 clamped to 255, 0.5 to 127.
  EXPECT_EQ(imagetest::Bytes(b.begin() + 54, b.begin() + 60), (imagetest::Bytes{63, 127, 255, 255, 255, 0}));
  EXPECT_EQ(saveFloatImage((dir / "d.psd").c_str(), info, pixels).getCode(), 5);
  EXPECT_EQ(unsupportedFormatError().getCode(), 5);
}

}  // namespace
