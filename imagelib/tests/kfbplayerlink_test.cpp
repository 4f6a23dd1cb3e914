// The frame buffer's link to the outside image player: what the shared
// memory holds, how it is named, and the player reading it end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalo/channels/datachannel.h"
#include "kalo/channels/imagechannels.h"
#include "kalopdplayer/launcher.h"
#include "kalotest/runtimepaths.h"
#include "kimage/kfbcore.h"
#include "kutils/byteorder.h"
#include "kutils/ipc.h"
#include "kutils/klregiondata.h"

namespace fs = std::filesystem;
using KUtils::ErrorCode;
using KUtils::KLRegionData;

namespace {

// Zero, negative and tiny values all stop at code 95 and very large ones at 1023, the top of 10
// bits. Between these ends each doubling adds 88 to 90 codes: 0.5, 1, 2 and 4 give 597, 685, 774
// and 864. The block tests below reuse these numbers.
TEST(PlayerCodes, LogarithmicAndAlphaCodes) {
  const struct {
    double x;
    int code;
  } logCases[] = {{0, 95}, {0.5, 597}, {1, 685}, {2, 774}, {4, 864}, {-1, 95}, {1e9, 1023}, {1e-30, 95}};
  for (const auto& c : logCases) EXPECT_EQ(playerLogCode(c.x), c.code) << c.x;
  const struct {
    double x;
    int code;
  } alphaCases[] = {{-0.5, 0}, {0, 0}, {0.5, 127}, {0.999, 255}, {1, 255}, {7, 255}};
  // The 0.5 and 0.999 cases together pin the scaling. Truncating x * 255 would turn 0.999 into
  // 254, and truncating x * 256 would turn 0.5 into 128. Values outside 0 to 1 are clamped.
  for (const auto& c : alphaCases) EXPECT_EQ(playerAlphaCode(c.x), c.code) << c.x;
}

// The list holds pointers to this object's own members, so a copied Image would still list the
// channels of the original. The order of the appends fixes the indices paint() uses: 0 colour, 1
// alpha, 2 the third channel.
struct Image {
  KUtils::ColorChannelCallback color;
  KUtils::AlphaChannelCallback alpha;
  KUtils::DataChannelCallback third;
  KUtils::Table<KUtils::RegionChannelCallback*> list;
  explicit Image(const char* thirdName) : third(thirdName, 200, KUtils::kChannelTypeColor) {
    list.append(&color);
    list.append(&alpha);
    list.append(&third);
  }
};

// The image: colour (x / 8, 0.5, 2) with alpha 0.5 in the left half and 1
// elsewhere; the third channel constant 4.
void paint(KFBCore& core, int w, int h) {
  // Pixels are written only between acquireImage() and releaseImage(). The index x + y * w is row
  // by row, so w has to be the width the core was set up with.
  KLRegionData* img = core.acquireImage();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float* c = reinterpret_cast<float*>(img->getChannelBuffer(0)->element(x + y * w));
      // Varies with x so that a shifted or swapped column shows up: x = 0 gives 0 (code 95), x = 8
      // gives 1 (code 685).
      c[0] = x / 8.0f;
      c[1] = 0.5f;
      c[2] = 2.0f;
      float* a = reinterpret_cast<float*>(img->getChannelBuffer(1)->element(x + y * w));
      a[0] = a[1] = a[2] = x < w / 2 ? 0.5f : 1.0f;
      float* t = reinterpret_cast<float*>(img->getChannelBuffer(2)->element(x + y * w));
      t[0] = t[1] = t[2] = 4.0f;
    }
  core.releaseImage();
}

// A core holding a w x h painted image.
void fill(KFBCore& core, Image& im, int w, int h) {
  KFBSettings s;
  s.width = w;
  s.height = h;
  // A failed ASSERT leaves only fill(), before anything is painted; the calling test itself goes
  // on.
  ASSERT_EQ(core.setupImage(kfbKeepImage, &s, &im.list), 0);
  paint(core, w, h);
}

// Turns " --attach shm:/a --attach shm:/b" into {"a", "b"}. Splitting at blanks works only because
// block names contain none. The check is an EXPECT since ASSERT cannot be used in a function that
// returns a value.
std::vector<std::string> attachNames(const char* arguments) {
  std::vector<std::string> names;
  std::istringstream in(arguments);
  std::string word;
  while (in >> word) {
    if (word == "--attach") continue;
    EXPECT_EQ(word.rfind("shm:/", 0), 0u) << word;
    names.push_back(word.substr(5));
  }
  return names;
}

// The bytes of a block as another process sees them.
std::vector<unsigned char> readBlock(const std::string& name, int size) {
  // The bytes are copied out, so the result stays usable after the mapping object is gone. Failure
  // gives an empty vector, which callers must rule out before they index into it.
  KUtils::SharedMemory m(name.c_str(), size, 0);
  if (!m.isValid() || !m.getData()) return {};
  const unsigned char* p = static_cast<const unsigned char*>(m.getData());
  return std::vector<unsigned char>(p, p + size);
}

class PlayerLink : public ::testing::Test {
 protected:
  // A player path inherited from the environment would change what linkPDPlayer() returns and
  // could start a real program.
  void SetUp() override { unsetenv("KALO_PDPLAYER_PATH"); }
};

// Without the link option the colour block is of kind 2 like any other.
TEST_F(PlayerLink, LinkOptionZeroSharesTheColourAsKindTwo) {
  KFBCore core;
  Image im("Z Depth");
  fill(core, im, 16, 4);
  core.linkPDPlayer(0);
  ASSERT_TRUE(core.isPlayerLinked());
  char arguments[2048];
  ASSERT_EQ(core.updatePDPlayerData(arguments, sizeof(arguments)).getHead(), nullptr);
  const std::vector<std::string> names = attachNames(arguments);
  // Three channels give two blocks: alpha gets none of its own but travels as a plane inside the
  // colour block.
  ASSERT_EQ(names.size(), 2u);
  // A 108-byte header, then 4 bytes of packed colour and 1 byte of alpha per pixel: 108 + 5 * 64 =
  // 428.
  const int size = 108 + 5 * 16 * 4;
  for (int k = 0; k < 2; k++) {
    const std::vector<unsigned char> b = readBlock(names[k], size);
    ASSERT_EQ(b.size(), static_cast<size_t>(size));
    EXPECT_EQ(KUtils::loadLE32(&b[104]), 2u) << names[k];
  }
}

TEST_F(PlayerLink, ColourAndThirdChannelAreSharedWithTheirPlanes) {
  KFBCore core;
  Image im("Z Depth");
  fill(core, im, 16, 4);
  ErrorCode e = core.linkPDPlayer(1);
  // No player is configured: the failure is reported, the link stands.
  ASSERT_NE(e.getHead(), nullptr);
  EXPECT_EQ(e.getCode(), -3);
  ASSERT_TRUE(core.isPlayerLinked());

  char arguments[2048];
  ASSERT_EQ(core.updatePDPlayerData(arguments, sizeof(arguments)).getHead(), nullptr);
  const std::vector<std::string> names = attachNames(arguments);
  ASSERT_EQ(names.size(), 2u);
  const std::string link = core.getPlayerLinkName();
  EXPECT_TRUE(std::regex_match(link, std::regex("kalo_kfb_[0-9]{6}[a-z][0-9a-f]{16}"))) << link;
  EXPECT_EQ(names[0], link + "_00_RGB_color");
  // The number is the channel's index in the image, not a running count of blocks, hence 02 after
  // 00. The blank in "Z Depth" becomes an underscore.
  EXPECT_EQ(names[1], link + "_02_Z_Depth");
  EXPECT_EQ(std::string(arguments), " --attach shm:/" + names[0] + " --attach shm:/" + names[1]);

  const int size = 108 + 5 * 16 * 4;
  for (int k = 0; k < 2; k++) {
    const std::vector<unsigned char> b = readBlock(names[k], size);
    ASSERT_EQ(b.size(), static_cast<size_t>(size));
    // After the magic number come, among others, the header size, width, height and the byte
    // offsets of the two planes. Alpha starts behind 64 colour words of 4 bytes, at 108 + 256 =
    // 364.
    const std::uint32_t header[] = {0xFC7D001A, 0, 108, 16, 4, 108, 108 + 4 * 64, 0, 0};
    for (int i = 0; i < 9; i++) EXPECT_EQ(KUtils::loadLE32(&b[4 * i]), header[i]) << i;
    for (int i = 36; i < 104; i++) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(KUtils::loadLE32(&b[104]), k == 0 ? 1u : 2u);  // colour under the link option
    const unsigned char* alpha = &b[108 + 4 * 64];
    for (int x = 0; x < 16; x++) {
      // Reads the last row of the colour plane, so the plane must be filled to its full height.
      // The painted values do not depend on y, so the order of rows is not tested here.
      const std::uint32_t w = KUtils::loadLE32(&b[108 + 4 * (x + 16 * 3)]);
      if (k == 0) {
        // Three 10-bit codes fill the word from the top, at bits 22, 12 and 2; the lowest two bits
        // stay zero.
        EXPECT_EQ((w >> 22) & 1023, static_cast<unsigned>(playerLogCode(x / 8.0))) << x;
        EXPECT_EQ((w >> 12) & 1023, 597u);
        EXPECT_EQ((w >> 2) & 1023, 774u);
        EXPECT_EQ(alpha[x], x < 8 ? 127 : 255);
      } else {
        EXPECT_EQ(w, (864u << 22) | (864u << 12) | (864u << 2));
        // The third channel is opaque throughout; the image's alpha of 0.5 in the left half
        // applies to the colour block alone.
        EXPECT_EQ(alpha[x], 255);
      }
      EXPECT_EQ(w & 3, 0u);
    }
  }
  EXPECT_EQ(core.unlinkPDPlayer().getHead(), nullptr);
  EXPECT_FALSE(core.isPlayerLinked());
}

TEST_F(PlayerLink, ChannelCountChangeDropsTheLinkAndNoImageIsAnError) {
  KFBCore empty;
  ErrorCode e = empty.linkPDPlayer(0);
  ASSERT_NE(e.getHead(), nullptr);
  EXPECT_EQ(e.getCode(), -2);
  EXPECT_STREQ(e.getHead()->message, "KFB does not contain data");
  EXPECT_EQ(empty.updatePDPlayerData(nullptr, 0).getHead(), nullptr);  // no link: nothing to do

  KFBCore core;
  Image im("extra");
  fill(core, im, 8, 8);
  core.linkPDPlayer(0);
  ASSERT_TRUE(core.isPlayerLinked());
  KLRegionData* img = core.acquireImage();
  // Leaves two channels where the link was made for three. The next update reports the mismatch
  // and drops the link, so the update after that succeeds with nothing to do.
  img->removeChannel(2);
  core.releaseImage();
  e = core.updatePDPlayerData(nullptr, 0);
  ASSERT_NE(e.getHead(), nullptr);
  EXPECT_STREQ(e.getHead()->message, "KFB channels and linked PDPlayer channels do not match");
  EXPECT_FALSE(core.isPlayerLinked());
  EXPECT_EQ(core.updatePDPlayerData(nullptr, 0).getHead(), nullptr);
  // A new render's set-up drops a link as well.
  fill(core, im, 8, 8);
  core.linkPDPlayer(0);
  KFBSettings s;
  core.setupImage(kfbKeepImage, &s, &im.list);
  EXPECT_FALSE(core.isPlayerLinked());
}

TEST_F(PlayerLink, ASizeChangeWhileLinkedMakesNewBlocksOfTheNewSize) {
  KFBCore core;
  Image im("extra");
  fill(core, im, 8, 8);
  core.linkPDPlayer(0);
  // The core's configured size grows while the link stands (a loaded image
  // does this); the blocks made for 8 x 8 must not be written at 40 x 30.
  char pattern[] = "/tmp/kfblinkXXXXXX";
  // mkdtemp() fills in the X's in place, which is why the pattern is a writable array and not a
  // string literal.
  const std::string dir = mkdtemp(pattern);
  {
    KFBCore writer;
    Image big("extra");
    KFBSettings s;
    s.width = s.fileWidth = 40;
    s.height = s.fileHeight = 30;
    s.outputKind = 0;
    writer.setupImage(kfbKeepImage | kfbWriteFiles, &s, &big.list);
    paint(writer, 40, 30);
    ASSERT_EQ(
        writer.openOutput((dir + "/big.klimg").c_str(), false, 0, nullptr, nullptr, nullptr, nullptr, 4, true, false)
            .getHead(),
        nullptr);
    // The output has to be closed before the other core loads the file.
    ASSERT_EQ(writer.closeOutput().getHead(), nullptr);
  }
  EXPECT_TRUE(core.loadRawImage((dir + "/big.klimg").c_str()));
  ASSERT_TRUE(core.isPlayerLinked());
  char arguments[2048];
  ASSERT_EQ(core.updatePDPlayerData(arguments, sizeof(arguments)).getHead(), nullptr);
  const std::vector<std::string> names = attachNames(arguments);
  ASSERT_EQ(names.size(), 2u);
  // Asks for 108 + 5 * 1200 = 6108 bytes, against 428 for an 8 x 8 block.
  const std::vector<unsigned char> b = readBlock(names[0], 108 + 5 * 40 * 30);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(KUtils::loadLE32(&b[12]), 40u);
  EXPECT_EQ(KUtils::loadLE32(&b[16]), 30u);
  fs::remove_all(dir);
}

#ifdef KALOPDPLAYER_FILE
TEST_F(PlayerLink, ThePlayerReadsEveryBlockItIsStartedWith) {
  char pattern[] = "/tmp/kfbplayerXXXXXX";
  const std::string dir = mkdtemp(pattern);
  KFBCore core;
  // Blanks, quotes and ';' in a channel name: the name reaches the player as
  // one argument and runs nothing.
  Image im("my \"odd\"; name $(touch pwned)");
  fill(core, im, 16, 4);
  const std::string launcher = KaloPDPlayer::writeLauncher(KALOPDPLAYER_FILE, dir);
  ASSERT_FALSE(launcher.empty());
  core.setPlayerPath(launcher.c_str());
  ErrorCode e = core.linkPDPlayer(1);
  ASSERT_EQ(e.getHead(), nullptr) << e.getErrorString().ptr();
  const std::string report = dir + "/report.txt";
  // The player runs as a separate process, so its report is polled for, up to 200 * 50 ms = 10
  // seconds.
  for (int i = 0; i < 200 && !fs::exists(report); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(report));
  std::ifstream in(report);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  const std::string link = core.getPlayerLinkName();
  // The first pixel is (0, 0.5, 2) with alpha 0.5, hence 95,597,774 and 127.
  EXPECT_EQ(lines[0], link + "_00_RGB_color magic=FC7D001A size=16x4 frame=0 kind=1 first=95,597,774 alpha=127");
  // Blanks and ';' each become an underscore, so "; " gives two. Quotes, '$' and parentheses are
  // kept and must arrive unchanged.
  EXPECT_EQ(lines[1], link +
                          "_02_my_\"odd\"__name_$(touch_pwned) magic=FC7D001A size=16x4 frame=0 kind=2 "
                          "first=864,864,864 alpha=255");
  EXPECT_TRUE(fs::exists(dir + "/" + link + "_00_RGB_color.png"));
  // The path is relative: a shell running the embedded command would have created the file in the
  // working directory.
  EXPECT_FALSE(fs::exists("pwned"));
  fs::remove_all(dir);
}
#endif

TEST_F(PlayerLink, OnlyAnAbsolutePlayerPathIsStarted) {
  KFBCore core;
  Image im("extra");
  fill(core, im, 4, 4);
  core.setPlayerPath("pdplayer64");  // a bare name would be looked up in PATH
  setenv("KALO_PDPLAYER_PATH", "relative/player", 1);
  ErrorCode e = core.linkPDPlayer(0);
  ASSERT_NE(e.getHead(), nullptr);
  EXPECT_EQ(e.getCode(), -3);
  // An absolute path in the variable is tried although the bare name from setPlayerPath() is still
  // set. The error now names that path, which shows that a start was attempted.
  setenv("KALO_PDPLAYER_PATH", "/nonexistent/kalopdplayer", 1);
  e = core.linkPDPlayer(0);
  ASSERT_NE(e.getHead(), nullptr);
  EXPECT_STREQ(e.getHead()->message, "Could not start the image player \"/nonexistent/kalopdplayer\"");
  unsetenv("KALO_PDPLAYER_PATH");
}

}  // namespace
