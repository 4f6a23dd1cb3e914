// Handing the frame buffer's image to an outside image player: one block of
// named shared memory per channel, and the player started with one attach
// argument per block.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/random.h>
#include <vector>

#include "kalo/regionchannelcallback.h"
#include "kimage/kfbcore.h"
#include "kutils/byteorder.h"
#include "kutils/format.h"
#include "kutils/ipc.h"
#include "kutils/klregiondata.h"
#include "kutils/pathtext.h"
#include "kutils/process.h"

using KUtils::ErrorCode;
using KUtils::KLRegionData;
using KUtils::SharedMemory;

namespace {
constexpr std::uint32_t kPlayerMagic = 0xFC7D001Au;
// Both planes start relative to this size: colour directly after the header, alpha after four
// bytes per pixel of colour.
constexpr int kPlayerHeaderBytes = 108;
constexpr int kNameSize = 256;
}  // namespace

// Owns the shared blocks of one link. memory and names run in parallel, indexed by image channel.
// A null block goes with an empty name, as happens for the alpha channel, so code that walks the
// vectors must test the entry first.
struct KFBCore::PlayerLink {
  std::vector<SharedMemory*> memory;
  std::vector<std::string> names;
  int option = 0;
  char name[kNameSize] = {};

  ~PlayerLink() {
    for (SharedMemory* m : memory) delete m;
  }
};

// Turns a linear value into a 10-bit logarithmic code, with 300 steps per factor of ten and 1.0 at
// 685. For 0.18 the logarithm is about -0.7239, times 300 is -217.2, cut to -217, giving 468. The
// small offset inside the logarithm makes values near zero approach 95, the code returned for zero
// and below.
int playerLogCode(double x) {
  // Written as a negated comparison so that NaN also ends here instead of reaching the integer
  // cast.
  if (!(x > 0)) return 95;
  const double v = 685.0 + std::trunc(300.0 * std::log10(x * 0.9892022483767229 + 0.0107977516232771));
  // The limit is applied before the cast, so infinity is handled too. Values from about 13.5
  // upward share code 1023, and the result fits the ten bits it is given in the pixel word.
  return v > 1023.0 ? 1023 : static_cast<int>(v);
}

// Maps 0 to 1 onto a byte by truncation: 0.5 gives 127.95 and so 127. The factor 255.9 lets values
// just below 1 reach 255 without passing it. NaN and negative values give 0.
int playerAlphaCode(double x) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 255;
  return static_cast<int>(x * 255.9);
}

namespace {

// "kalo_kfb_HHMMSS" and a letter, as the player's users know the names, then
// random characters: a name another local user could guess would let them
// plant a block of their own for the player to read.
void makeLinkName(char* out, int size) {
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  char stamp[254];
  std::strftime(stamp, sizeof(stamp), "kalo_kfb_%H%M%S", &local);
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const unsigned long ticks = static_cast<unsigned long>(ts.tv_sec) * 1000ul + ts.tv_nsec / 1000000;
  unsigned char random[8] = {};
  // A short result counts as failure as well, and then all eight bytes are replaced.
  if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
    // Without the system's randomness the clock still separates links.
    for (int i = 0; i < 8; i++) random[i] = static_cast<unsigned char>(ts.tv_nsec >> (i * 3));
  }
  // Eight bytes as two hex digits each, plus the terminating zero. Each snprintf may write three
  // bytes, and the next one overwrites its terminator.
  char suffix[17];
  for (int i = 0; i < 8; i++) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
  // The letter comes from the millisecond clock modulo 26, so links made within the same second
  // usually differ there as well.
  KUtils::safeSnprintf(out, size, "%s%c%s", stamp, static_cast<char>('a' + ticks % 26), suffix);
}

// The block's name: the link, the channel index and the channel's name with
// the characters a player's argument parser splits at, and path separators,
// made '_'.
void makeChannelName(char* out, int size, const char* link, int index, const char* channel) {
  // The index keeps names apart when two channels have equal names or become equal after the
  // replacement below. "Light A" and "Light+A" both end in "Light_A", but with different numbers
  // before it.
  KUtils::safeSnprintf(out, size, "%s_%02i_%s", link, index, channel ? channel : "");
  for (char* p = out; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c == '#' || c == '+' || c == ';' || c == '/' || c == '\\' || c < 0x20 || c == 0x7f) *p = '_';
  }
}

void appendBounded(char* text, int size, const char* more) {
  const std::size_t used = std::strlen(text);
  // Text that is already full is left as it is. Otherwise the addition is cut to the room left,
  // with the terminator included.
  if (used + 1 >= static_cast<std::size_t>(size)) return;
  KUtils::safeSnprintf(text + used, size - static_cast<int>(used), "%s", more);
}

}  // namespace

// One channel into its block; the block written (a new one when none was
// given or the given one has the wrong size), or null.
static SharedMemory* writeSHM(KFBCore* core, int index, const char* linkName, char* nameBuffer, int nameSize,
                              int linkOption, SharedMemory* existing, ErrorCode* error) {
  // This function takes over existing: it is refilled and returned, or deleted. The caller must
  // therefore replace its pointer with the result, null included.
  if (!core || !core->hasImage()) {
    if (error) *error = ErrorCode("writeSHM", -1, "No frame buffer specified");
    delete existing;
    return nullptr;
  }
  KLRegionData* img = core->acquireImage();
  const KUtils::KLRegionChannel* channel = img ? img->getChannel(index) : nullptr;
  // Alpha gets no block of its own. It travels as the second plane of the colour channel's block.
  if (!channel || channel->alias == KUtils::kAliasImageAlpha) {
    core->releaseImage();
    delete existing;
    return nullptr;
  }
  if (linkName) makeChannelName(nameBuffer, nameSize, linkName, index, channel->name);
  const bool isColor = channel->alias == KUtils::kAliasImageColor;
  // Kind 1 needs both the link option and the colour channel. All other blocks are marked 2.
  const std::uint32_t kind = linkOption && isColor ? 1u : 2u;
  core->releaseImage();

  const int w = core->getWidth(), h = core->getHeight();
  // Computed in 64 bits, with negative sizes taken as zero, so that the limit test below sees the
  // true size before it is narrowed to int.
  const std::int64_t pixels = static_cast<std::int64_t>(w > 0 ? w : 0) * (h > 0 ? h : 0);
  // Four bytes of colour and one of alpha per pixel. A 1920 by 1080 image needs 108 + 5 * 2073600
  // = 10368108 bytes, and its alpha plane starts at 8294508.
  const std::int64_t size64 = kPlayerHeaderBytes + 5 * pixels;
  if (size64 > 0x7fffffff) {
    if (error) *error = ErrorCode("writeSHM", -1, "Could not create shared memory object");
    delete existing;
    return nullptr;
  }
  const int size = static_cast<int>(size64);
  // A block keeps the size it was made with: after a size change a new one
  // replaces it instead of being written past its end.
  if (existing && existing->getSize() != size) {
    delete existing;
    existing = nullptr;
  }
  SharedMemory* block = existing;
  if (!block) {
    block = new SharedMemory(nameBuffer, size, 0);
    // The size is compared as well, because the writes below rely on exactly this many bytes.
    if (!block->isValid() || !block->getData() || block->getSize() != size) {
      delete block;
      if (error) *error = ErrorCode("writeSHM", -1, "Could not create shared memory object");
      return nullptr;
    }
  }

  unsigned char* base = static_cast<unsigned char*>(block->getData());
  // Clears the whole header, since only the first nine words and the one at offset 104 are filled
  // in.
  std::memset(base, 0, kPlayerHeaderBytes);
  const std::uint32_t header[9] = {kPlayerMagic,
                                   0,
                                   kPlayerHeaderBytes,
                                   static_cast<std::uint32_t>(w),
                                   static_cast<std::uint32_t>(h),
                                   kPlayerHeaderBytes,
                                   static_cast<std::uint32_t>(kPlayerHeaderBytes + 4 * pixels),
                                   0,
                                   static_cast<std::uint32_t>(core->getFrameNumber())};
  // Stored byte by byte in little-endian order, so the layout does not depend on the machine.
  for (int i = 0; i < 9; i++) KUtils::storeLE32(base + 4 * i, header[i]);
  KUtils::storeLE32(base + 104, kind);

  unsigned char* colorPlane = base + kPlayerHeaderBytes;
  unsigned char* alphaPlane = colorPlane + 4 * pixels;
  // One row of three floats per pixel, reused for both colour and alpha rows.
  std::vector<float> row(static_cast<std::size_t>(w > 0 ? w : 0) * 3);
  img = core->acquireImage();
  const int alphaIndex = img && isColor ? img->findChannelByAlias(KUtils::kAliasImageAlpha) : -1;
  for (int y = 0; img && y < h; y++) {
    const KUtils::RegionRect r{0, y, w, y + 1, w, 1};
    // A failed row ends the loop, and the remaining rows keep what the block already held.
    if (!img->getPixels(index, -1, &r, KUtils::kPixelRGBFloat, static_cast<int>(row.size() * 4), row.data(), 0, 0,
                        nullptr))
      break;
    for (int x = 0; x < w; x++) {
      // Three 10-bit codes fill the word from the top, red highest, and the two lowest bits stay
      // zero.
      const std::uint32_t word = (static_cast<std::uint32_t>(playerLogCode(row[3 * x])) << 22) |
                                 (static_cast<std::uint32_t>(playerLogCode(row[3 * x + 1])) << 12) |
                                 (static_cast<std::uint32_t>(playerLogCode(row[3 * x + 2])) << 2);
      KUtils::storeLE32(colorPlane + 4 * (static_cast<std::int64_t>(y) * w + x), word);
    }
  }
  if (alphaIndex >= 0) {
    for (int y = 0; y < h; y++) {
      const KUtils::RegionRect r{0, y, w, y + 1, w, 1};
      if (!img->getPixels(alphaIndex, -1, &r, KUtils::kPixelRGBFloat, static_cast<int>(row.size() * 4), row.data(), 0,
                          0, nullptr))
        break;
      for (int x = 0; x < w; x++)
        alphaPlane[static_cast<std::int64_t>(y) * w + x] = static_cast<unsigned char>(
            playerAlphaCode((static_cast<double>(row[3 * x]) + row[3 * x + 1] + row[3 * x + 2]) * 0.33333334f));
    }
  } else {
    // Blocks without alpha are fully opaque. This covers channels other than colour and images
    // that have no alpha channel.
    std::memset(alphaPlane, 255, static_cast<std::size_t>(pixels));
  }
  core->releaseImage();
  return block;
}

void KFBCore::deletePlayerLink() {
  delete playerLink;
  playerLink = nullptr;
}

const char* KFBCore::getPlayerLinkName() const { return playerLink ? playerLink->name : nullptr; }

// Keeps its own copy with normalised slashes. Null clears the path, and linkPDPlayer then turns to
// the environment variable.
void KFBCore::setPlayerPath(const char* path) {
  std::free(playerPath);
  playerPath = path ? strdup(path) : nullptr;
  if (playerPath) KUtils::useSlashes(playerPath);
}

// Replaces any earlier link, fills one block per channel and then starts the player. The blocks
// are filled first so that the player finds them when it attaches.
ErrorCode KFBCore::linkPDPlayer(int linkOption) {
  KLRegionData* img = acquireImage();
  if (!img) {
    releaseImage();
    return ErrorCode("KFBCore::linkPDPlayer", -2, "KFB does not contain data");
  }
  const int channels = img->channelCount();
  releaseImage();

  deletePlayerLink();
  playerLink = new PlayerLink();
  // Sized to the channel count before the update, which compares this size with the image and
  // drops the link on a mismatch.
  playerLink->memory.assign(static_cast<std::size_t>(channels), nullptr);
  playerLink->names.assign(static_cast<std::size_t>(channels), std::string());
  playerLink->option = linkOption;
  makeLinkName(playerLink->name, sizeof(playerLink->name));

  char arguments[2048] = {};
  updatePDPlayerData(arguments, sizeof(arguments));

  // The player by absolute path only, its arguments one by one (no shell):
  // a channel name can neither split into two arguments nor run anything.
  const char* program = playerPath;
  // A path from setPlayerPath wins if it is absolute. A relative one is ignored in favour of the
  // environment variable, which must itself start with a slash.
  if (!program || !KUtils::isAbsolutePath(program)) {
    const char* env = std::getenv("KALO_PDPLAYER_PATH");
    program = env && env[0] == '/' ? env : nullptr;
  }
  if (!program) return ErrorCode("KFBCore::linkPDPlayer", -3, "Image player not found: set KALO_PDPLAYER_PATH");
  KUtils::Table<KUtils::CharString> args;
  args.append(KUtils::CharString(program));
  for (int i = 0; i < channels; i++) {
    // Channels without a block, such as alpha, get no attach argument.
    if (!playerLink->memory[static_cast<std::size_t>(i)]) continue;
    args.append(KUtils::CharString("--attach"));
    args.append(KUtils::CharString(("shm:/" + playerLink->names[static_cast<std::size_t>(i)]).c_str()));
  }
  if (KUtils::spawnProcess(program, args, 0, nullptr) != 0)
    return ErrorCode("KFBCore::linkPDPlayer", -3, "Could not start the image player \"%s\"", program);
  return ErrorCode();
}

// Rewrites the blocks of an existing link from the current image. linkPDPlayer calls it with a
// buffer for the argument text, closeOutput with null just to refresh. Without a link there is
// nothing to do, and that is success.
ErrorCode KFBCore::updatePDPlayerData(char* arguments, int size) {
  if (!playerLink) return ErrorCode();
  KLRegionData* img = acquireImage();
  if (!img) {
    releaseImage();
    return ErrorCode("KFBCore::updatePDPlayerData", -2, "KFB does not contain data");
  }
  const int channels = img->channelCount();
  releaseImage();
  // Blocks are matched to channels by index alone, so a changed channel count makes the link
  // useless and it is dropped.
  if (channels != static_cast<int>(playerLink->memory.size())) {
    deletePlayerLink();
    return ErrorCode("KFBCore::updatePDPlayerData", -2, "KFB channels and linked PDPlayer channels do not match");
  }
  if (arguments && size > 0) arguments[0] = 0;
  for (int i = 0; i < channels; i++) {
    char name[kNameSize] = {};
    SharedMemory*& entry = playerLink->memory[static_cast<std::size_t>(i)];
    // writeSHM may delete or replace the block, so the entry is assigned straight from its result.
    // No error object is passed: a channel that fails is left out and the others go on.
    entry = writeSHM(this, i, playerLink->name, name, kNameSize, playerLink->option, entry, nullptr);
    playerLink->names[static_cast<std::size_t>(i)] = entry ? name : "";
    if (entry && arguments && size > 0) {
      appendBounded(arguments, size, " --attach shm:/");
      appendBounded(arguments, size, name);
    }
  }
  return ErrorCode();
}

ErrorCode KFBCore::unlinkPDPlayer() {
  deletePlayerLink();
  return ErrorCode();
}
