/*
 * Tells one version of a texture file from another by its size and modification time, and holds
 * the table of mip levels that header readers fill and tile loaders look up. The loaders compare
 * identities only when the recorded size is not negative.
 */
#include <sys/stat.h>

#include "kimage/tileloaders.h"

namespace KImage {

namespace {

TileFileIdentity identityOf(const struct stat& st) {
  TileFileIdentity id;
  id.size = static_cast<std::int64_t>(st.st_size);
  // Seconds and nanoseconds form one count, so writes within one second can still differ: 2 s and
  // 5 ns give 2000000005.
  id.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

}  // namespace

TileFileIdentity fileIdentityOf(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return {};
  return identityOf(st);
}

TileFileIdentity fileIdentityOf(const char* name) {
  struct stat st;
  if (!name || stat(name, &st) != 0) return {};
  return identityOf(st);
}

KUtils::ErrorCode MipMapTileLoaderParams::replacedFileError() const {
  return KUtils::makeImgErrorMsg("loadTile", KUtils::IMGERR_READ,
                                 "\"%s\" is not the file its header was read from (replaced or changed); its tiles "
                                 "are not read",
                                 fileName ? fileName : "");
}

MipMapTileLoaderParams::~MipMapTileLoaderParams() = default;

// Every entry starts afresh, and a count of zero or less empties the table.
void MipMapTileLoaderParams::setLevelCount(int n) { levels.assign(n > 0 ? static_cast<std::size_t>(n) : 0, {}); }

MipMapLevel* MipMapTileLoaderParams::getLevel(int i) {
  return i >= 0 && i < getLevelCount() ? &levels[static_cast<std::size_t>(i)] : nullptr;
}

const MipMapLevel* MipMapTileLoaderParams::getLevel(int i) const {
  return i >= 0 && i < getLevelCount() ? &levels[static_cast<std::size_t>(i)] : nullptr;
}

}  // namespace KImage
