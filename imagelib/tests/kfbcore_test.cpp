// kalo-test: threads KFBCoreCycle KFBCoreLock
// The frame buffer's render cycle through its output files, its layers and
// its image lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include "kalo/channels/imagechannels.h"
#include "kalotest/tempfolder.h"
#include "kimage/kfbcore.h"
#include "kimage/rifile.h"
#include "kutils/klregiondata.h"
#include "kutils/messagesink.h"

namespace fs = std::filesystem;
using KUtils::ErrorCode;
using KUtils::KLRegionData;

namespace {

struct TempDir {
  // Declared before path, which is initialised from it; members are constructed in the order of
  // their declaration.
  KaloTest::TempFolder folder{"kalo_kfbcore"};
  const fs::path path{folder.path};
  std::string file(const char* name) const { return (path / name).string(); }
};

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, not an error.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces the file's content with the text up to its first zero byte, so it does not suit binary
// data.
void writeText(const std::string& path, const char* text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Colour and alpha, the channels every render has.
struct Channels {
  KUtils::ColorChannelCallback color;
  KUtils::AlphaChannelCallback alpha;
  // Holds pointers to the two members above. The object must therefore stay in place, uncopied,
  // for as long as a core or region uses the list.
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  Channels() {
    list.append(&color);
    list.append(&alpha);
  }
};

// A finished region whose colour is (value, value / 2, 0) and alpha 1.
KLRegionData* makeRegion(Channels& ch, int x0, int y0, int x1, int y1, float value) {
  // The caller owns the region and deletes it once it has been handed to SetRegion.
  KLRegionData* r = new KLRegionData();
  r->setChannels(ch.list);
  // The right and bottom edges are exclusive, so 16 to 32 is a width of 16. The last two values
  // repeat the size and have to agree with the edges.
  const KUtils::RegionRect rect{x0, y0, x1, y1, x1 - x0, y1 - y0};
  r->setRegion(&rect);
  r->allocateBuffers();
  // Pixels are numbered row by row, and the channels are addressed by position: colour is 0 and
  // alpha 1, as in the list Channels builds.
  for (int i = 0; i < r->width * r->height; i++) {
    float* c = reinterpret_cast<float*>(r->getChannelBuffer(0)->element(i));
    c[0] = value;
    c[1] = value / 2;
    c[2] = 0;
    float* a = reinterpret_cast<float*>(r->getChannelBuffer(1)->element(i));
    a[0] = a[1] = a[2] = 1;
  }
  return r;
}

// A raw image writer that fails on the step the test names.
class FailingFile : public RIFile {
 public:
  explicit FailingFile(const char* failAt) : failAt(failAt) {}
  ErrorCode WTKaloInfo(const InfoMap* info) override {
    // Returns without calling the base class, so the file lacks this block as well as reporting
    // the error.
    if (failAt == "info") return ErrorCode("FailingFile", -1, "refused");
    return RIFile::WTKaloInfo(info);
  }
  ErrorCode WTChannelInfo(const KUtils::Table<KUtils::RegionChannelCallback*>* channels) override {
    if (failAt == "channels") return ErrorCode("FailingFile", -1, "refused");
    return RIFile::WTChannelInfo(channels);
  }
  // A file that reports a failure after it was written whole: what lands
  // under its name is plainly its own.
  ErrorCode Create(const char* path, PStream* given) override {
    // The path can be null when the output goes to a stream; the name then stays empty and Close()
    // has nothing to overwrite.
    if (path) createdAt = path;
    return RIFile::Create(path, given);
  }
  ErrorCode Close() override {
    // The base class closes first, so the marker text replaces a finished file and cannot be
    // written over by a late flush.
    ErrorCode e = RIFile::Close();
    if (failAt == "info" && !createdAt.empty()) writeText(createdAt, "the failed secondary");
    return e;
  }
  using RIFile::WTChannelInfo;
  std::string failAt;
  std::string createdAt;
};

// Names the step the next secondary file refuses, or null for a working one. It is read when the
// factory runs, so a test sets it before setting up the files.
const char* nextFailure = nullptr;
// Supplies a raw image writer where the core would make an EXR one. The secondary can then be read
// back with loadRawImage and be made to fail on demand.
RIFileBase* testExrFactory(int, int, int) {
  if (nextFailure) return new FailingFile(nextFailure);
  return new RIFile();
}

// Render threads send their region events at the same time.
class RecordingListener : public KFBCoreNotify {
 public:
  void coreEvent(int event, void*, void*, std::intptr_t, std::intptr_t) override {
    // Without the lock, simultaneous events from the render threads would corrupt the vector. The
    // tests read it without locking because those threads have been joined by then.
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(event);
  }
  std::mutex lock;
  std::vector<int> events;
};

class RecordingLog : public KUtils::MessageSink {
 public:
  ~RecordingLog() = default;
  // Stores the level as a number in front of the text, which is the form the tests compare
  // against.
  void received(int level, const std::string& text) override { lines.push_back(std::to_string(level) + " " + text); }
  int getAbort() override { return abort; }
  int queryAbort() override { return abort; }
  std::vector<std::string> lines;
  // Answered to both abort queries; a test sets it to 1 to act as a user who stops the render.
  int abort = 0;
};

// Reads a raw image back into a fresh core.
struct ReadBack {
  // Must stay above changed, whose initialiser already loads the file into this core.
  KFBCore core;
  bool changed;
  explicit ReadBack(const std::string& path) : changed(core.loadRawImage(path.c_str())) {}
  // The pointer is used after the image has been released. It stays valid because nothing else
  // changes this core, and the ReadBack has to outlive it.
  const float* color(int x, int y) {
    KLRegionData* img = core.acquireImage();
    const float* c = reinterpret_cast<const float*>(
        img->getChannelBuffer(img->findChannelByAlias(126))->element(x + y * img->width));
    core.releaseImage();
    return c;
  }
};

class KFBCoreCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure named by an earlier test would otherwise carry over, since the variable is global.
    nextFailure = nullptr;
    setKFBExrFactory(testExrFactory);
    // 64 x 48 in buckets of 16 gives 4 columns and 3 rows, the 12 buckets that renderBuckets
    // counts.
    settings.width = settings.fileWidth = 64;
    settings.height = settings.fileHeight = 48;
    settings.bucketWidth = settings.bucketHeight = 16;
  }
  // The factory is global too; null puts the real EXR writer back for whatever runs next.
  void TearDown() override { setKFBExrFactory(nullptr); }

  // A raw image primary, then the EXR secondary beside it.
  void setUpBothFiles(KFBCore& core) {
    // Kind 0 creates the primary and kind 1 the secondary. The second call must leave the first
    // file in place, which the two checks at the end confirm. A failed assertion here leaves this
    // helper, not the calling test.
    settings.outputKind = 0;
    ASSERT_EQ(core.setupImage(kfbWriteFiles, &settings, &ch.list), 0);
    settings.outputKind = 1;
    ASSERT_EQ(core.setupImage(kfbKeepImage | kfbWriteFiles, &settings, &ch.list), 0);
    ASSERT_NE(core.getPrimaryFile(), nullptr);
    ASSERT_NE(core.getSecondaryFile(), nullptr);
  }

  // Every 16x16 bucket of the image from 4 threads; bucket k gets value k.
  void renderBuckets(KFBCore& core) {
    // Failures are counted in the threads and checked once they have ended, in the test's own
    // thread.
    std::atomic<int> next{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
      threads.emplace_back([&] {
        // Each fetch hands out a number once, so no bucket is rendered twice, and a thread stops
        // when it draws 12 or more.
        for (int k; (k = next++) < 12;) {
          // Bucket 6 is column 2 of row 1, so it starts at (32, 16).
          const int bx = (k % 4) * 16, by = (k / 4) * 16;
          KLRegionData* r = makeRegion(ch, bx, by, bx + 16, by + 16, static_cast<float>(k));
          if (core.SetRegion(r, 0, 0).getHead()) failures++;
          // Deleted as soon as SetRegion returns, so the core has to be finished with the region
          // by then.
          delete r;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
  }

  TempDir dir;
  // As a member of the fixture this outlives the cores, which are local to the tests and are given
  // pointers into it.
  Channels ch;
  KFBSettings settings;
};

TEST_F(KFBCoreCycle, RegionsFromFourThreadsReachTheImageAndTheFileThatReplacesTheOutput) {
  const std::string out = dir.file("beauty.klimg");
  writeText(out, "previous output");
  KFBCore core;
  RecordingListener listener;
  core.setNotify(&listener);
  RecordingLog log;
  setUpBothFiles(core);
  ErrorCode e = core.openOutput(out.c_str(), false, 7, nullptr, nullptr, &log, nullptr, 4, false, false);
  ASSERT_EQ(e.getHead(), nullptr) << e.getErrorString().ptr();
  EXPECT_TRUE(fs::exists(dir.file("beauty.klimg")));  // untouched until the close
  // A render that fails or is stopped must not cost the user the earlier result, so the old text
  // has to survive the opening.
  EXPECT_EQ(readAll(out), "previous output");
  renderBuckets(core);
  // A render stopped by the user still reports files that were written whole
  // as written.
  log.abort = 1;
  e = core.closeOutput();
  ASSERT_EQ(e.getHead(), nullptr) << e.getErrorString().ptr();

  // Only the output itself is left: no temporary, no "sl" copy.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"beauty.klimg"});
  ReadBack back(out);
  EXPECT_TRUE(back.changed);  // 64 x 48 read into a 640 x 480 core
  EXPECT_EQ(back.core.getImageWidth(), 64);
  for (int k = 0; k < 12; k++) {
    // Looks at a pixel inside each bucket, away from its edges. Bucket 6 is read at (37, 25) and
    // must hold 6 and, in the second component, 3.
    const float* c = back.color((k % 4) * 16 + 5, (k / 4) * 16 + 9);
    EXPECT_EQ(c[0], static_cast<float>(k)) << k;
    EXPECT_EQ(c[1], k / 2.0f) << k;
  }
  // The image in memory holds every bucket too.
  KLRegionData* img = core.acquireImage();
  ASSERT_NE(img, nullptr);
  // Element 63 + 47 * 64 is the last pixel of the image and belongs to bucket 11.
  EXPECT_EQ(reinterpret_cast<const float*>(img->getChannelBuffer(0)->element(63 + 47 * 64))[0], 11.0f);
  core.releaseImage();
  EXPECT_EQ(log.lines.back(), "20000 Successfully written image file \"" + out + "\"\n");
  // There must be two events at least before the first and the last one are looked at.
  ASSERT_GE(listener.events.size(), 2u);
  EXPECT_EQ(listener.events.front(), kfbEventOutputOpened);
  EXPECT_EQ(listener.events.back(), kfbEventOutputClosing);
  // One merge event per bucket, whatever order the threads finished in.
  EXPECT_EQ(std::count(listener.events.begin(), listener.events.end(), kfbEventRegionMerged), 12);
}

TEST_F(KFBCoreCycle, WithTheEXRWriterTheRawImageIsReplacedByTheEXR) {
  setKFBExrFactory(nullptr);  // the real writer
  const std::string out = dir.file("beauty.exr");
  KFBCore core;
  setUpBothFiles(core);
  ASSERT_EQ(core.openOutput(out.c_str(), false, 0, nullptr, nullptr, nullptr, nullptr, 4, false, false).getHead(),
            nullptr);
  renderBuckets(core);
  ErrorCode e = core.closeOutput();
  ASSERT_EQ(e.getHead(), nullptr) << e.getErrorString().ptr();
  EXPECT_FALSE(fs::exists(out + "sl"));
  Imf::InputFile in(out.c_str());
  // Both corners of the data window are part of the image, so the size is the difference plus one.
  const Imath::Box2i dw = in.header().dataWindow();
  ASSERT_EQ(dw.max.x - dw.min.x + 1, 64);
  ASSERT_EQ(dw.max.y - dw.min.y + 1, 48);
  std::vector<float> red(64 * 48);
  Imf::FrameBuffer fb;
  fb.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(red.data()), sizeof(float), sizeof(float) * 64));
  in.setFrameBuffer(fb);
  in.readPixels(dw.min.y, dw.max.y);
  // Bucket 6 is read at column 32 + 3 and row 16 + 2, which is index 35 + 18 * 64 = 1187.
  for (int k = 0; k < 12; k++) EXPECT_EQ(red[(k % 4) * 16 + 3 + ((k / 4) * 16 + 2) * 64], static_cast<float>(k)) << k;
}

// The finished secondary replaces the output through a link to it: the link
// stays, the file it points at becomes the EXR and keeps its mode.
TEST_F(KFBCoreCycle, TheSecondaryReplacesTheOutputThroughALink) {
  setKFBExrFactory(nullptr);
  fs::create_directory(dir.path / "store");
  const std::string target = dir.file("store/beauty.exr"), out = dir.file("beauty.exr");
  writeText(target, "old");
  // An unusual mode, group-readable but closed to others, so a replacement file created with
  // default permissions would be noticed.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The link is relative and resolves from the folder it lies in. The core has to follow it to the
  // target instead of replacing the link itself.
  fs::create_symlink("store/beauty.exr", out);
  KFBCore core;
  setUpBothFiles(core);
  ASSERT_EQ(core.openOutput(out.c_str(), false, 0, nullptr, nullptr, nullptr, nullptr, 4, false, false).getHead(),
            nullptr);
  renderBuckets(core);
  ErrorCode e = core.closeOutput();
  ASSERT_EQ(e.getHead(), nullptr) << e.getErrorString().ptr();
  EXPECT_TRUE(fs::is_symlink(out));
  EXPECT_EQ(fs::read_symlink(out), "store/beauty.exr");
  // These four bytes are the magic number at the start of an OpenEXR file, so the old text is
  // really gone.
  EXPECT_EQ(readAll(target).substr(0, 4), "\x76\x2f\x31\x01");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // One entry means that no temporary file remains beside the target either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "store"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(out + "sl"));
}

// Two render channels under one name both reach the EXR; the one renamed is
// reported in the render's log and the output still counts as written.
TEST_F(KFBCoreCycle, ARenamedEXRChannelIsReportedAndTheFileWritten) {
  setKFBExrFactory(nullptr);
  // Same name, different channel numbers. Both are declared before the core, so they are destroyed
  // after it and its pointers to them stay valid.
  KUtils::ColorChannelCallback light("Light", 200), again("Light", 201);
  ch.list.append(&light);
  ch.list.append(&again);
  const std::string out = dir.file("beauty.exr");
  KFBCore core;
  RecordingLog log;
  setUpBothFiles(core);
  ASSERT_EQ(core.openOutput(out.c_str(), false, 0, nullptr, nullptr, &log, nullptr, 4, false, false).getHead(),
            nullptr);
  renderBuckets(core);
  ErrorCode e = core.closeOutput();
  ASSERT_EQ(e.getHead(), nullptr) << e.getErrorString().ptr();
  Imf::InputFile in(out.c_str());
  EXPECT_NE(in.header().channels().findChannel("Light.R"), nullptr);
  EXPECT_NE(in.header().channels().findChannel("Light_2.R"), nullptr);
  int reported = 0;
  for (const std::string& line : log.lines)
    reported += line.find("Channel \"Light\" is written to the EXR file as \"Light_2\"") != std::string::npos;
  // Exactly one report: the first channel keeps its name and must not be mentioned.
  EXPECT_EQ(reported, 1);
  EXPECT_NE(log.lines.back().find("Successfully written image file"), std::string::npos);
}

TEST_F(KFBCoreCycle, AFailingSecondaryLeavesThePreviousOutputAndIsReported) {
  const std::string out = dir.file("beauty.klimg");
  KFBCore core;
  RecordingLog log;
  // Set before setUpBothFiles, because the factory creates the secondary there.
  nextFailure = "info";
  setUpBothFiles(core);
  // The refusal does not stop the opening; it has to surface from closeOutput, once the primary is
  // complete.
  ASSERT_EQ(core.openOutput(out.c_str(), false, 0, nullptr, nullptr, &log, nullptr, 4, false, false).getHead(),
            nullptr);
  renderBuckets(core);
  ErrorCode e = core.closeOutput();
  ASSERT_NE(e.getHead(), nullptr);
  // The primary's file stands; the secondary's copy, though written, is gone.
  EXPECT_FALSE(fs::exists(out + "sl"));
  EXPECT_NE(readAll(out), "the failed secondary");
  ReadBack back(out);
  // Pixel (20, 20) lies in column 1 of row 1, which is bucket 5.
  EXPECT_EQ(back.color(20, 20)[0], 5.0f);
  EXPECT_EQ(log.lines.back(), "9998 Cannot write output image file \"" + out + "\"\n");
}

TEST_F(KFBCoreCycle, FileOpeningErrorsNameTheStepThatFailed) {
  struct Case {
    const char* failAt;
    int code;
    const char* message;
  } cases[] = {
      {"channels", -4, "Error writing channel list."},
  };
  for (const Case& c : cases) {
    KFBCore core;
    nextFailure = c.failAt;
    // Only the secondary kind is set up, so the error comes from the failing file and not from a
    // primary opened before it.
    settings.outputKind = 1;
    ASSERT_EQ(core.setupImage(kfbKeepImage | kfbWriteFiles, &settings, &ch.list), 0);
    ErrorCode e =
        core.openOutput(dir.file("x.exr").c_str(), false, 0, nullptr, nullptr, nullptr, nullptr, 4, false, false);
    ASSERT_NE(e.getHead(), nullptr);
    EXPECT_EQ(e.getCode(), c.code);
    EXPECT_STREQ(e.getHead()->source, "KFBCore::openImageFile");
    EXPECT_STREQ(e.getHead()->message, c.message);
  }
  // A folder that does not exist fails at the first step with the path.
  KFBCore core;
  settings.outputKind = 0;
  ASSERT_EQ(core.setupImage(kfbWriteFiles, &settings, &ch.list), 0);
  const std::string bad = dir.file("missing/x.klimg");
  ErrorCode e = core.openOutput(bad.c_str(), false, 0, nullptr, nullptr, nullptr, nullptr, 4, false, false);
  ASSERT_NE(e.getHead(), nullptr);
  // Creating the file comes before writing its channel list, and the two steps have their own
  // codes, -3 and -4.
  EXPECT_EQ(e.getCode(), -3);
  EXPECT_EQ(std::string(e.getHead()->message), "Error creating image file \"" + bad + "\".");
}

TEST_F(KFBCoreCycle, RegionWritesWithoutFilesAtEndOrWhenNotWriting) {
  KFBCore core;
  settings.outputKind = 3;  // no files
  ASSERT_EQ(core.setupImage(kfbWriteFiles, &settings, &ch.list), 0);
  // One region serves all three cores below, since SetRegion leaves it with the caller; it is
  // deleted at the end.
  KLRegionData* r = makeRegion(ch, 0, 0, 16, 16, 1);
  EXPECT_EQ(core.SetRegion(r, 0, 0).getHead(), nullptr);

  KFBCore bare;
  bare.resetOutput();
  KFBSettings s = settings;
  s.outputKind = 0;
  bare.setupImage(kfbWriteFiles, &s, &ch.list);
  bare.resetOutput();  // the files are gone, the flag comes back below
  s.outputKind = 5;    // no kind that makes a file
  bare.setupImage(kfbWriteFiles, &s, &ch.list);
  ErrorCode e = bare.SetRegion(r, 0, 0);
  ASSERT_NE(e.getHead(), nullptr);
  // A core that is told to write but has no file must report it instead of dropping the region
  // silently.
  EXPECT_EQ(e.getCode(), -2);
  EXPECT_STREQ(e.getHead()->message, "Raw image file not created.");

  // Write at end: regions only reach the file when it closes, as the whole
  // image.
  KFBCore atEnd;
  s.outputKind = 0;
  // The image has to be kept in memory here, as it is the source of what is written at the close.
  atEnd.setupImage(kfbKeepImage | kfbWriteFiles, &s, &ch.list);
  const std::string out = dir.file("end.klimg");
  ASSERT_EQ(atEnd.openOutput(out.c_str(), false, 0, nullptr, nullptr, nullptr, nullptr, 4, true, false).getHead(),
            nullptr);
  EXPECT_EQ(atEnd.SetRegion(r, 0, 0).getHead(), nullptr);
  ASSERT_EQ(atEnd.closeOutput().getHead(), nullptr);
  ReadBack back(out);
  EXPECT_EQ(back.color(3, 3)[0], 1.0f);
  delete r;
}

TEST_F(KFBCoreCycle, SequenceNamesTakeTheFrameNumber) {
  struct Case {
    const char* pattern;
    bool sequence;
    int frame, digits;
    const char* expected;
  } cases[] = {
      {"shot_#.klimg", true, 12, 4, "shot_0012.klimg"},
      {"shot.klimg", true, 7, 3, "shot007.klimg"},
      {"shot.klimg", false, 7, 3, "shot.klimg"},
  };
  for (const Case& c : cases) {
    KFBCore core;
    settings.outputKind = 0;
    core.setupImage(kfbWriteFiles, &settings, &ch.list);
    // The marker # is replaced by the frame number, padded with zeros: 12 in four digits is 0012.
    // Without a marker the number goes in front of the extension, and without a sequence the name
    // is left alone.
    const std::string pattern = dir.file(c.pattern);
    ASSERT_EQ(core.openOutput(pattern.c_str(), c.sequence, c.frame, nullptr, nullptr, nullptr, nullptr, c.digits, false,
                              false)
                  .getHead(),
              nullptr);
    EXPECT_EQ(std::string(core.getOutputName()), dir.file(c.expected));
    EXPECT_EQ(core.closeOutput().getHead(), nullptr);
    // No region was delivered, yet closing must still produce the file under the numbered name.
    EXPECT_TRUE(fs::exists(dir.file(c.expected))) << c.expected;
  }
}

TEST_F(KFBCoreCycle, TheDisplayCopyShowsRegionsAndMarksAtItsOwnScale) {
  KFBCore core;
  // Half the image's size in both directions, so the expected coordinates below are the image's
  // divided by two.
  settings.displayWidth = 32;
  settings.displayHeight = 24;
  ASSERT_EQ(core.setupImage(kfbKeepDisplayCopy, &settings, &ch.list), 0);
  ASSERT_NE(core.getDisplayCopy(), nullptr);
  // The core reports through the settings that it made a new display buffer, so a caller knows
  // that an earlier pointer no longer holds.
  EXPECT_EQ(settings.recreated, 1);
  struct Rect : KFBCoreNotify {
    void coreEvent(int event, void* a, void*, std::intptr_t w, std::intptr_t h) override {
      // The first argument is copied as four 64-bit integers, which is valid for this event; other
      // events have to be left out before the copy.
      if (event != kfbEventDisplayChanged) return;
      std::memcpy(rect, a, sizeof(rect));
      size[0] = w;
      size[1] = h;
    }
    std::int64_t rect[4] = {};
    std::intptr_t size[2] = {};
  } listener;
  core.setNotify(&listener);
  KLRegionData* r = makeRegion(ch, 16, 16, 32, 32, 1.0f);
  ASSERT_EQ(core.SetRegion(r, 0, 0).getHead(), nullptr);
  delete r;
  EXPECT_EQ(listener.rect[0], 8);
  EXPECT_EQ(listener.rect[1], 8);
  EXPECT_EQ(listener.rect[2], 16);
  EXPECT_EQ(listener.rect[3], 16);
  EXPECT_EQ(listener.size[0], 32);
  EXPECT_EQ(listener.size[1], 24);
  const unsigned char* d = core.getDisplayCopy();
  // Rows are 32 pixels of three bytes without padding, so (10, 10) is at byte (320 + 10) * 3 =
  // 990.
  auto at = [&](int x, int y) { return d + (y * 32 + x) * 3; };
  EXPECT_NE(*at(10, 10) + at(10, 10)[1] + at(10, 10)[2], 0);  // inside the region
  EXPECT_EQ(*at(2, 2) + at(2, 2)[1] + at(2, 2)[2], 0);        // outside it
  // Marks: the rectangle scaled to the copy, each component c as
  // floor(min(max(c * 256, 0), 255)).
  const float color[3] = {0.5f, 1.0f, -1.0f};
  // The rectangle from (0, 40) to (8, 48) covers columns 0 to 3 and rows 20 to 23 of the copy.
  core.markRegion(color, nullptr, 0, 40, 8, 48, 0, 0);
  // 0.5 * 256 is 128. In the checks below, 1.0 gives 256 and is limited to 255, and -1.0 is raised
  // to 0.
  EXPECT_EQ(at(0, 20)[0], 128);
  EXPECT_EQ(at(3, 23)[1], 255);
  EXPECT_EQ(at(3, 23)[2], 0);
  EXPECT_EQ(at(4, 23)[0], 0);  // x 8 of 64 is column 4 of 32: not marked
  // A display of another size is made anew; without the flag it goes.
  settings.recreated = 0;
  settings.displayWidth = 16;
  ASSERT_EQ(core.setupImage(kfbKeepDisplayCopy, &settings, &ch.list), 0);
  EXPECT_EQ(settings.recreated, 1);
  EXPECT_EQ(core.getDisplayWidth(), 16);
  core.setupImage(0, &settings, &ch.list);
  EXPECT_EQ(core.getDisplayCopy(), nullptr);
}

TEST(KFBCoreLayers, UnnamedLayersAreNumberedAndKeepTheirValues) {
  KFBCore core;
  RecordingListener listener;
  core.setNotify(&listener);
  EXPECT_EQ(core.addLayer(0, 0, 9, 9, nullptr, 1, 2, 3, 4), 0);
  EXPECT_EQ(core.addLayer(0, 0, 9, 9, nullptr, 5, 6, 7, 8), 1);
  EXPECT_EQ(core.addLayer(2, 3, 4, 5, "a name longer than the thirty characters kept", 0, 0, 0, 0), 2);
  EXPECT_STREQ(core.getLayer(0)->name, "Layer 000");
  EXPECT_STREQ(core.getLayer(1)->name, "Layer 001");
  // The name is cut after 30 characters, the last of which is the space.
  EXPECT_STREQ(core.getLayer(2)->name, "a name longer than the thirty ");
  // Stored as b, a, c, d.
  const int* v = core.getLayer(1)->values;
  EXPECT_EQ(v[0], 6);
  EXPECT_EQ(v[1], 5);
  EXPECT_EQ(v[2], 7);
  EXPECT_EQ(v[3], 8);
  EXPECT_EQ(core.getLayer(2)->region->width, 5);
  // The right edge is exclusive: the region starts at 2 and is 5 wide, so it ends at 7.
  EXPECT_EQ(core.getLayer(2)->region->x1, 7);
  EXPECT_EQ(listener.events, (std::vector<int>{kfbEventLayerAdded, kfbEventLayerAdded, kfbEventLayerAdded}));
  // The layers' regions are released here by the test, not left to the core.
  for (int i = 0; i < core.layerCount(); i++) delete core.getLayer(i)->region;
}

TEST(KFBCoreLock, TheWriterWaitsForReadersAndIsReentrant) {
  KFBCore core;
  std::atomic<bool> locked{false};
  // A read held by this thread is what the writer has to wait for.
  core.acquireImage();
  std::thread writer([&] {
    core.lockImageExclusive(false);
    core.lockImageExclusive(false);  // the owner may take it again
    locked = true;
    // Two locks need two unlocks; after one the writer would still own the image.
    core.unlockImageExclusive();
    core.unlockImageExclusive();
  });
  // Gives the writer time to reach the lock. If the thread starts late the check passes without
  // proving anything, but it cannot fail for a working lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(locked.load());
  core.releaseImage();
  // The flag is read after the join, so the writer is certain to have finished.
  writer.join();
  EXPECT_TRUE(locked.load());
  // With allowOwnRead the owner's single read does not block it.
  core.acquireImage();
  core.lockImageExclusive(true);
  core.unlockImageExclusive();
  core.releaseImage();
}

TEST(KFBCoreLoad, ALoadIntoACoreWithoutImageMakesOneAndReportsTheChange) {
  TempDir dir;
  Channels ch;
  KFBSettings s;
  s.width = s.fileWidth = 32;
  s.height = s.fileHeight = 20;
  KFBCore writer;
  writer.setupImage(kfbKeepImage | kfbWriteFiles, &s, &ch.list);
  const std::string out = dir.file("frame.klimg");
  ASSERT_EQ(writer.openOutput(out.c_str(), false, 0, nullptr, nullptr, nullptr, nullptr, 4, false, false).getHead(),
            nullptr);
  KLRegionData* r = makeRegion(ch, 0, 0, 32, 20, 0.25f);
  writer.SetRegion(r, 0, 0);
  delete r;
  ASSERT_EQ(writer.closeOutput().getHead(), nullptr);

  KFBCore reader;
  EXPECT_FALSE(reader.hasImage());
  EXPECT_TRUE(reader.loadRawImage(out.c_str()));
  EXPECT_EQ(reader.getWidth(), 32);
  EXPECT_EQ(reader.getHeight(), 20);
  EXPECT_FALSE(reader.loadRawImage(out.c_str()));  // same size again: no change
  // The result tells whether the image changed, not whether the load worked: a missing file and an
  // unchanged size both give false.
  EXPECT_FALSE(reader.loadRawImage(dir.file("none.klimg").c_str()));
  // A damaged file leaves the image as it was.
  const std::string damaged = dir.file("damaged.klimg");
  std::string bytes = readAll(out);
  bytes.resize(bytes.size() / 2);
  writeText(damaged, bytes.c_str());
  // Raw image data contains zero bytes, so it is written by length; as a C string it would end at
  // the first of them.
  std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_FALSE(reader.loadRawImage(damaged.c_str()));
  EXPECT_EQ(reader.getImageWidth(), 32);
}

}  // namespace

// The camera a core starts from, and returns to before a raw image is read
// (a file without camera information leaves it so).
TEST(KFBCoreCamera, ResetGivesTheDefaultCamera) {
  const auto expectDefault = [](const RawCameraInfo& c) {
    // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so this is the identity.
    for (int i = 0; i < 16; i++) EXPECT_EQ(c.matrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(c.projection, 0);
    EXPECT_EQ(c.aperture, 36.0f);
    EXPECT_EQ(c.fieldOfView, 45.0f);
    EXPECT_EQ(c.targetDistance, 2.4f);
    EXPECT_EQ(c.nearRange, 0.0f);
    EXPECT_EQ(c.farRange, 1e18f);
    EXPECT_EQ(c.nearClip, 0.0f);
    EXPECT_EQ(c.farClip, 1e30f);
    EXPECT_EQ(c.focalLength, 40.0f);
    EXPECT_EQ(c.fNumber, 8.0f);
  };
  KFBCore core;
  expectDefault(core.getCameraInfo());
  // A reference to the core's own data, not a copy, so filling it below alters the core.
  RawCameraInfo& c = core.getCameraInfo();
  // Bytes of 0x7F make every float about 3.4e38, which matches no default, so a field that the
  // reset forgets is noticed.
  std::memset(&c, 0x7F, sizeof c);
  core.resetCameraInfo();
  expectDefault(core.getCameraInfo());

  TempDir dir;
  const std::string path = dir.file("plain.klimg");
  {
    // The inner block ends the writer's life before the file is loaded. It writes a header and a
    // resolution but no camera.
    RIFile f;
    ASSERT_EQ(f.Create(path.c_str(), nullptr).getHead(), nullptr);
    f.WriteHeader(32);
    f.WriteResolution(8, 4, 1.0f);
    ASSERT_EQ(f.Close().getHead(), nullptr);
  }
  // Spoils the camera again, so the defaults found after the load must come from the load itself.
  std::memset(&c, 0x7F, sizeof c);
  core.loadRawImage(path.c_str());
  expectDefault(core.getCameraInfo());
}
