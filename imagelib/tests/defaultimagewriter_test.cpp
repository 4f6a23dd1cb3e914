// The default image writer: which road a write takes with which arguments,
// its file names, its format table and interfaces, and settings shared by
// every writer of the module.
#include "kimage/defaultimagewriter.h"

#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "imagefile_support.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "pixelsource_support.h"

using namespace KUtils;

namespace {

// What the recording savers saw of the last write.
struct Call {
  // A default Call is the blank state. The klimg and exr recorders leave the image set's fields at
  // zero, and the set recorder leaves settings and info null, so only fields that belong to the
  // route may be checked.
  std::string route, name;
  int formatIndex = 0, frame = 0, separator = 0, digits = 0, subfolders = 0, flags = 0, mainRgba = 0;
  float aspect = 0;
  PixelBufferInterface* source = nullptr;
  RawImageSettingsInterface* settings = nullptr;
  KaloInfoInterface* info = nullptr;
};
// Every recorder overwrites this one record, so a test has to read it before its next write.
Call last;

// Starts from a fresh Call so that nothing from an earlier write can satisfy a later check.
ErrorCode recordKLIMG(const char* name, RawImageSettingsInterface* s, KaloInfoInterface* i) {
  last = Call();
  last.route = "klimg";
  last.name = name;
  last.settings = s;
  last.info = i;
  return ErrorCode();
}
ErrorCode recordEXR(const char* name, RawImageSettingsInterface* s, KaloInfoInterface* i) {
  // The nested call resets and fills the record with the route "klimg", so the route has to be
  // replaced after it, not before.
  recordKLIMG(name, s, i);
  last.route = "exr";
  return ErrorCode();
}
ErrorCode recordSet(const char* name, PixelBufferInterface* source, int formatIndex, int frame, int separator,
                    int digits, int subfolders, int flags, int mainRgba, float aspect) {
  last = Call();
  last.route = "set";
  last.name = name;
  last.source = source;
  last.formatIndex = formatIndex;
  last.frame = frame;
  last.separator = separator;
  last.digits = digits;
  last.subfolders = subfolders;
  last.flags = flags;
  last.mainRgba = mainRgba;
  last.aspect = aspect;
  // Returns an error on purpose: code 3 lets a test see that writeImage hands the saver's result
  // back to its caller.
  return ErrorCode("recordSet", 3, "recorded");
}

// The order counts. The first two functions have the same signature, so swapping them would still
// compile and send klimg names to the exr recorder.
const ImageWriterRoutes kRecorders{recordKLIMG, recordEXR, recordSet};

// Clears the variable for one test and puts it back afterwards, so results depend neither on the
// caller's environment nor on the values a test sets itself.
struct EnvGuard {
  EnvGuard() {
    const char* v = std::getenv("KALO_WRITE_COLOR_CORRECTIONS");
    had = v != nullptr;
    // The text is copied before unsetenv, since the pointer from getenv may no longer be valid
    // once the environment changes.
    if (had) saved = v;
    unsetenv("KALO_WRITE_COLOR_CORRECTIONS");
  }
  ~EnvGuard() {
    if (had)
      setenv("KALO_WRITE_COLOR_CORRECTIONS", saved.c_str(), 1);
    else
      unsetenv("KALO_WRITE_COLOR_CORRECTIONS");
  }
  // Kept apart from the text because a variable set to an empty string must be restored as set,
  // not removed.
  bool had;
  std::string saved;
};

TEST(DefaultImageWriter, RoutesEveryNameByItsExtension) {
  EnvGuard env;
  DefaultImageWriter writer(kRecorders);
  ImageWriterInterface& w = writer;
  imagetest::TestPixelSource source(4, 4);
  // The klimg route needs no flag, while exr is taken only with 0x100 and otherwise goes to the
  // image set. Letter case is ignored, a dot in a folder name does not count, and .ex is accepted
  // as exr although .klimgs is not klimg.
  struct Case {
    const char* name;
    int flags;
    const char* route;
  } cases[] = {
      {"C:/out/shot.KLIMG", 0, "klimg"}, {"C:/out/shot.klimg", 0x100, "klimg"},
      {"C:/out/shot.exr", 0x100, "exr"}, {"C:/out/shot.EXR", 0x100, "exr"},
      {"C:/out/shot.exr", 0, "set"},     {"C:/out/shot.jpeg", 0x100, "set"},
      {"C:/out/shot.RGB", 0, "set"},     {"C:/out/shot.tiff", 0, "set"},
      {"C:/out/shot.xyz", 0x100, "set"}, {"", 0x100, "set"},
      {"C:/out/shot.ex", 0x100, "exr"},  {"C:/out.klimg/shot", 0, "set"},
      {"C:/out/shot.klimgs", 0, "set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The format index is -1 throughout, so the route can come only from the name and the flags.
    w.writeImage(c.name, -1, &source, c.flags, 1);
    EXPECT_EQ(last.route, c.route);
    if (last.route != "set") {
      EXPECT_EQ(last.name, c.name);
      // The casts matter: the writer has several base classes, and a base pointer can differ in
      // address from the writer itself. Both arguments must be parts of this same writer.
      EXPECT_EQ(last.settings, static_cast<RawImageSettingsInterface*>(&writer));
      EXPECT_EQ(last.info, static_cast<KaloInfoInterface*>(&writer));
    }
  }
}

TEST(DefaultImageWriter, ColourCorrectionsFollowTheFlagAndTheEnvironment) {
  EnvGuard env;
  DefaultImageWriter writer(kRecorders);
  ImageWriterInterface& w = writer;
  // With the variable unset and the writer's setting untouched, 0x200 is added to flags of 0. The
  // null source is fine because the recorder only stores the pointer.
  ErrorCode e = w.writeImage("out.png", 2, nullptr, 0, 0);
  EXPECT_EQ(e.getCode(), 3);  // the saver's result is the write's result
  EXPECT_EQ(last.flags, 0x200);
  setenv("KALO_WRITE_COLOR_CORRECTIONS", "0", 1);
  w.writeImage("out.png", 2, nullptr, 0x4, 0);
  EXPECT_EQ(last.flags, 0x4);
  // A value that merely starts with 0 also switches corrections off, and it removes the 0x200 that
  // the caller passed in.
  setenv("KALO_WRITE_COLOR_CORRECTIONS", "0ff", 1);
  w.writeImage("out.png", 2, nullptr, 0x200, 0);
  EXPECT_EQ(last.flags, 0);
  // Any other value turns nothing on.
  setenv("KALO_WRITE_COLOR_CORRECTIONS", "1", 1);
  // The setting only decides whether 0x200 is added. With it off, a caller's own 0x200 still goes
  // through, as the last check shows.
  static_cast<ColorCorrectionSettingsInterface&>(writer).setApplyColorCorrections(0);
  w.writeImage("out.png", 2, nullptr, 0, 0);
  EXPECT_EQ(last.flags, 0);
  w.writeImage("out.png", 2, nullptr, 0x200, 0);
  EXPECT_EQ(last.flags, 0x200);
}

TEST(DefaultImageWriter, HandsItsFileNameFormatToTheImageSet) {
  EnvGuard env;
  DefaultImageWriter writer(kRecorders);
  FileNameFormatInterface& names = writer;
  // None of these values is a default that could pass unnoticed, so each one arriving in the
  // record proves that it was forwarded.
  names.setSeparator('_');
  names.setFrameDigits(6);
  names.setChannelSubfolders(1);
  names.setMainChannelAsRgba(1);
  static_cast<RawImageSettingsInterface&>(writer).setPixelAspect(1.25f);
  imagetest::TestPixelSource source(4, 4);
  static_cast<ImageWriterInterface&>(writer).writeImage("C:/out/shot.tga", 2, &source, 0x2 | 0x8 | 0x20 | 0x4, 33);
  EXPECT_EQ(last.route, "set");
  EXPECT_EQ(last.name, "C:/out/shot.tga");  // frame numbers are the image set's to insert
  EXPECT_EQ(last.source, &source);
  EXPECT_EQ(last.formatIndex, 2);
  EXPECT_EQ(last.frame, 33);
  EXPECT_EQ(last.separator, '_');
  EXPECT_EQ(last.digits, 6);
  EXPECT_EQ(last.subfolders, 1);
  EXPECT_EQ(last.mainRgba, 1);
  EXPECT_EQ(last.flags, 0x2 | 0x8 | 0x20 | 0x4 | 0x200);
  EXPECT_EQ(last.aspect, 1.25f);
  // Pixel aspect is put back by hand because raw image settings outlive the writer and would reach
  // later tests.
  static_cast<RawImageSettingsInterface&>(writer).setPixelAspect(0.0f);
  // A separator above 127 goes on as the signed character it is.
  names.setSeparator(static_cast<char>(0xE9));
  static_cast<ImageWriterInterface&>(writer).writeImage("C:/out/shot.tga", 2, &source, 0, 0);
  // 0xE9 is 233, and as a signed character 233 - 256 = -23, which keeps its sign when widened to
  // the int parameter.
  EXPECT_EQ(last.separator, -23);
}

TEST(DefaultImageWriter, FrameNumbersInMultichannelAndOutputNames) {
  EnvGuard env;
  DefaultImageWriter writer(kRecorders);
  ImageWriterInterface& w = writer;
  // Flag 0x4 asks for the frame number, which goes before the extension with the default separator
  // and four digits: 7 becomes .0007.
  w.writeImage("C:/out/shot.klimg", 0, nullptr, 0x4, 7);
  EXPECT_EQ(last.name, "C:/out/shot.0007.klimg");
  // A # in the name marks the place for the number, and no separator is added there. 0x104
  // combines the exr route's 0x100 with 0x4.
  w.writeImage("C:/out/shot_#.exr", 0, nullptr, 0x104, 12);
  EXPECT_EQ(last.name, "C:/out/shot_0012.exr");
  w.writeImage("C:/out/shot.klimg", 0, nullptr, 0, 7);
  EXPECT_EQ(last.name, "C:/out/shot.klimg");
  // The name has 1 + 600 + 6 = 607 characters and is cut to 511, which with its terminator fills
  // 512 bytes.
  const std::string longName = "/" + std::string(600, 'a') + ".klimg";
  w.writeImage(longName.c_str(), 0, nullptr, 0, 7);
  EXPECT_EQ(last.name.size(), 511u);

  char out[64];
  // Index 99 lies outside the format table, so the output name must not depend on it.
  w.getOutputFileName("C:/out/shot.exr", 99, 0x4, 7, out, sizeof out);
  EXPECT_STREQ(out, "C:/out/shot.0007.exr");
  w.getOutputFileName("C:/out/shot.exr", 99, 0, 7, out, sizeof out);
  EXPECT_STREQ(out, "C:/out/shot.exr");
  static_cast<FileNameFormatInterface&>(writer).setFrameDigits(2);
  // Twelve bytes hold the eleven characters of C:/out/shot and the terminator, so the cut falls
  // just before the separator and the result is still a valid string.
  char small[12];
  w.getOutputFileName("C:/out/shot.exr", 0, 0x4, 7, small, sizeof small);
  EXPECT_STREQ(small, "C:/out/shot");
  char untouched[4] = {'x', 'y', 'z', 0};
  // A size of 0 leaves no room even for a terminator, so the buffer must stay as it was.
  w.getOutputFileName("C:/out/shot.exr", 0, 0x4, 7, untouched, 0);
  EXPECT_STREQ(untouched, "xyz");
}

TEST(DefaultImageWriter, FormatTableAndInterfaces) {
  ImageWriterInterface* w = newDefaultImageWriter();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->getNumFormats(), 11);
  ImageFormatInfo info;
  // The fill pattern shows whether a call wrote anything: after the two refused indices the first
  // byte must still be 0x5A.
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(w->getFormatInfo(11, &info), 0);
  EXPECT_EQ(w->getFormatInfo(-1, &info), 0);
  EXPECT_EQ(static_cast<unsigned char>(info.extensions[0]), 0x5A);
  ASSERT_EQ(w->getFormatInfo(10, &info), 1);
  EXPECT_STREQ(info.extensions, "klimg");
  EXPECT_STREQ(info.description, "Kalo image file (*.klimg)");
  ASSERT_EQ(w->getFormatInfo(4, &info), 1);
  EXPECT_STREQ(info.extensions, "sgi;rgb;rgba");
  // This byte began as 0x5A, so a zero here shows that filling the entry reached it.
  EXPECT_EQ(info.description[127], 0);

  PluginBase* plugin = w->getPlugin();
  ASSERT_NE(plugin, nullptr);
  // Identifiers and names are spelled out as literals instead of taken from the classes, so a
  // changed constant fails here. Plugins look interfaces up by these numbers.
  const struct {
    InterfaceID id;
    const char* name;
  } parts[] = {{2005120902, "EXT_IMAGE_WRITER_INTERFACE"},
               {2007020801, "EXT_EXRSETTINGS"},
               {2007101701, "EXT_IMAGE_WRITER_FILENAME_FORMAT"},
               {2007111501, "EXT_PNGSETTINGS"},
               {2007111505, "EXT_JPEGSETTINGS"},
               {2008012306, "EXT_TIFFSETTINGS"},
               {2010050702, "EXT_SGISETTINGS"},
               {2010081801, "EXT_RAW_IMAGE_SETTINGS"},
               {2010110901, "EXT_TGASETTINGS"},
               {2014100901, "EXT_COLOR_CORRECTION_SETTINGS"},
               {2015111116, "EXT_KALO_INFO"}};
  for (const auto& p : parts) {
    SCOPED_TRACE(p.name);
    PluginInterface* i = plugin->getInterface(p.id);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->getInterfaceID(), p.id);
    EXPECT_STREQ(i->getInterfaceName(), p.name);
    // Every part must lead back to the same plugin, so any interface can be used to reach the
    // others.
    EXPECT_EQ(i->getPlugin(), plugin);
  }
  EXPECT_EQ(plugin->getInterface(12345), nullptr);
  EXPECT_EQ(plugin->getInterface(2005120902)->getInterfaceID(), 2005120902u);
  // Releasing through any part frees the whole writer (the leak checker of
  // the sanitizer build sees the rest).
  delete plugin->getInterface(2010110901);
}

TEST(ImageWriterSettings, OneWritersSettingsAreEveryWritersAndSavers) {
  ImageWriterInterface* a = newDefaultImageWriter();
  ImageWriterInterface* b = newDefaultImageWriter();
  // getInterface returns the common base type. The downcast is valid because the identifier asked
  // for belongs to the class being cast to.
  auto* jpegA = static_cast<JpegSettingsInterface*>(a->getPlugin()->getInterface(JpegSettingsInterface::kInterfaceID));
  auto* jpegB = static_cast<JpegSettingsInterface*>(b->getPlugin()->getInterface(JpegSettingsInterface::kInterfaceID));
  // Settings live in one store for the whole process, so the old quality is kept and restored
  // below; otherwise the change would outlast both writers.
  const int savedQuality = jpegB->getQuality();
  jpegA->setQuality(60);
  EXPECT_EQ(jpegB->getQuality(), 60);
  EXPECT_EQ(KImage::imageSaveSettings().jpegQuality, 60);
  jpegA->setQuality(savedQuality);

  auto* exr = static_cast<ExrSettingsInterface*>(b->getPlugin()->getInterface(ExrSettingsInterface::kInterfaceID));
  auto* png = static_cast<PngSettingsInterface*>(a->getPlugin()->getInterface(PngSettingsInterface::kInterfaceID));
  auto* tiff = static_cast<TiffSettingsInterface*>(a->getPlugin()->getInterface(TiffSettingsInterface::kInterfaceID));
  auto* sgi = static_cast<SgiSettingsInterface*>(a->getPlugin()->getInterface(SgiSettingsInterface::kInterfaceID));
  auto* tga = static_cast<TgaSettingsInterface*>(a->getPlugin()->getInterface(TgaSettingsInterface::kInterfaceID));
  // Fresh values, and each interface its own setting of the same name.
  EXPECT_EQ(exr->getCompression(), 0);
  // These checks hold only while earlier tests leave the store at its starting values, which is
  // why each change below is undone.
  EXPECT_EQ(exr->getBitsPerChannel(), 32);
  EXPECT_EQ(png->getBitsPerChannel(), 8);
  EXPECT_EQ(png->getCompressionLevel(), 5);
  EXPECT_EQ(tiff->getBitsPerChannel(), 8);
  EXPECT_EQ(tiff->getInterleaved(), 0);
  EXPECT_EQ(sgi->getBitsPerChannel(), 8);
  EXPECT_EQ(KImage::imageSaveSettings().tgaImageType, 2);
  png->setBitsPerChannel(16);
  EXPECT_EQ(exr->getBitsPerChannel(), 32);
  EXPECT_EQ(tiff->getBitsPerChannel(), 8);
  png->setBitsPerChannel(8);
  tga->setImageType(10);
  EXPECT_EQ(KImage::imageSaveSettings().tgaImageType, 10);
  tga->setImageType(2);

  // The text is shared, not copied; the camera copied whole.
  CharString text("owner=me");
  exr->setExtraAttributes(text);
  // Comparing buffer addresses, not text, is what proves the sharing.
  EXPECT_EQ(exr->getExtraAttributes().getBuffer(), text.getBuffer());
  exr->setExtraAttributes(CharString());
  ExrCameraSetting camera{1, {}};
  camera.camera.fNumber = 5.6f;
  exr->setCameraInfo(camera);
  // Starts as not present, so the 1 and the 5.6 read through the other writer can come only from
  // the store.
  ExrCameraSetting back{0, {}};
  static_cast<ExrSettingsInterface*>(a->getPlugin()->getInterface(ExrSettingsInterface::kInterfaceID))
      ->getCameraInfo(back);
  EXPECT_EQ(back.present, 1);
  EXPECT_EQ(back.camera.fNumber, 5.6f);
  exr->setCameraInfo(ExrCameraSetting{0, {}});

  // A compression set through one writer is what an EXR saver writes.
  imagetest::TempFolder dir("writersettings");
  imagetest::TestPixelSource source(4, 2);
  exr->setCompression(5);
  // No writer is passed to this saver, so the compression can reach it only through the shared
  // settings.
  ASSERT_EQ(KImage::SaveEXRFile_pb((dir / "piz.exr").c_str(), &source, 0, -1, 0, 1.0f).getCode(), 0);
  exr->setCompression(-1);
  ASSERT_EQ(KImage::SaveEXRFile_pb((dir / "zip.exr").c_str(), &source, 0, -1, 0, 1.0f).getCode(), 0);
  exr->setCompression(0);
  // Setting 5 must give PIZ, whose own OpenEXR constant is 4, so settings are not OpenEXR's
  // numbers. A setting of -1 gives ZIP.
  EXPECT_EQ(Imf::InputFile((dir / "piz.exr").c_str()).header().compression(), Imf::PIZ_COMPRESSION);
  EXPECT_EQ(Imf::InputFile((dir / "zip.exr").c_str()).header().compression(), Imf::ZIP_COMPRESSION);

  delete a;
  delete b;
}

TEST(ImageWriterSettings, InformationChannelsAndSceneAreCopied) {
  DefaultImageWriter writer;
  KaloInfoInterface& info = writer;
  InfoMap map;
  map.insert("a", "1");
  map.insert("b", "2");
  map.insert("c", "3");
  info.setInfo(map);
  InfoMap back;
  info.getInfo(back);
  // The two sequences are compared in iteration order, so a copy that kept the pairs but reordered
  // them would fail, without the test assuming which order the map uses.
  std::vector<std::string> order, expected;
  for (auto it = map.begin(); it != map.end(); ++it) expected.push_back(std::string(*it) + "=" + it->value.ptr());
  for (auto it = back.begin(); it != back.end(); ++it) order.push_back(std::string(*it) + "=" + it->value.ptr());
  EXPECT_EQ(order, expected);
  // Values are shared, the store is no view of the caller's map.
  EXPECT_EQ(back.begin()->value.getBuffer(), map.begin()->value.getBuffer());
  map.insert("d", "4");
  InfoMap again;
  info.getInfo(again);
  EXPECT_EQ(again.size(), 3);
  // Storing the same three keys again must still give three: setInfo replaces the contents and
  // does not add to them.
  info.setInfo(again);
  InfoMap third;
  info.getInfo(third);
  EXPECT_EQ(third.size(), 3);
  // Empties the shared store so that later tests do not inherit these entries.
  info.setInfo(InfoMap());

  RawImageSettingsInterface& raw = writer;
  Table<RegionChannelCallback*> channels(100);
  channels.setCount(250);
  // The pointers are made-up distinct values, 8, 16 and so on up to 2000. They are only copied and
  // compared, and must not be dereferenced.
  for (int i = 0; i < 250; i++)
    channels[i] = reinterpret_cast<RegionChannelCallback*>(static_cast<std::uintptr_t>(i + 1) * 8);
  raw.setChannels(&channels);
  EXPECT_EQ(raw.getChannels()->count(), 250);
  // 300 is 250 rounded up to a multiple of the 100 given to the caller's table.
  EXPECT_EQ(raw.getChannels()->capacity(), 300);
  EXPECT_EQ((*raw.getChannels())[249], channels[249]);
  // Null means no channels: getChannels must still return a table, with a count of 0.
  raw.setChannels(nullptr);
  EXPECT_EQ(raw.getChannels()->count(), 0);

  // A kind without text is allowed, and the missing text must come back as null, not as an empty
  // string.
  raw.setSceneInfo(TagString(5, nullptr));
  EXPECT_EQ(raw.getSceneInfo()->kind, 5);
  EXPECT_EQ(raw.getSceneInfo()->getText(), nullptr);
  raw.setSceneInfo(TagString(6, "shot"));
  EXPECT_STREQ(raw.getSceneInfo()->getText(), "shot");
  raw.setSceneInfo(TagString());
  const RenderRegionInfo region{2, 1, 2, 3, 4};
  raw.setRenderRegion(region);
  EXPECT_EQ(raw.getRenderRegion()->height, 4);
  // Like the scene info above, the region is reset so that its values do not reach later users of
  // the shared settings.
  raw.setRenderRegion({0, 0, 0, 0, 0});
}

}  // namespace
