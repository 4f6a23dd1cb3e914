// Reading a lens file whole, bounded, and cutting it into the readers'
// lines.
#include <cstdio>
#include <cstring>

#include "kutils/outsidefile.h"
#include "physcamera/lensprofile.h"

namespace KUtils {

ErrorCode readLensFileBytes(const char* path, const char* source, int code, const char* openMessage,
                            std::string& bytes) {
  bytes.clear();
  const char* shown = path ? path : "";
  // A FIFO with no writer is refused rather than waited on; only regular
  // files are read.
  std::string why;
  std::uint64_t size = 0;
  std::FILE* f = path && *path ? openOutsideFile(path, kAnyFileSize, why, &size) : nullptr;
  if (!f) return ErrorCode(source, code, openMessage, shown);
  if (size > std::uint64_t(kMaxLensFileBytes)) {
    std::fclose(f);
    return ErrorCode(source, code, "Lens file `%s' is too large (%lld bytes, at most %lld)", shown,
                     static_cast<long long>(size), static_cast<long long>(kMaxLensFileBytes));
  }
  // The size is what the file held when opened: reading stops there even
  // when it grows meanwhile, and a file that shrinks gives what it holds.
  bytes.resize(static_cast<std::size_t>(size));
  const std::size_t got = bytes.empty() ? 0 : std::fread(&bytes[0], 1, bytes.size(), f);
  std::fclose(f);
  bytes.resize(got);
  return ErrorCode();
}

bool LensTextLines::next() {
  if (at >= size) return false;
  std::size_t n = 0;
  while (at < size && n < sizeof(buffer) - 1) {
    const char c = data[at++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  // A zero byte ends the line as it ends a C string.
  n = std::strlen(buffer);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
  return true;
}

}  // namespace KUtils
