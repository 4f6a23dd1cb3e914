// Reading a lens file whole, bounded, and cutting it into the readers'
// lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "physcamera/lensprofile.h"

namespace KUtils {

ErrorCode readLensFileBytes(const char* path, const char* source, int code, const char* openMessage,
                            std::string& bytes) {
  bytes.clear();
  const char* shown = path ? path : "";
  // Opened without waiting, so that a FIFO with no writer is refused rather
  // than waited on; only regular files are read.
  int fd = path && *path ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd < 0) return ErrorCode(source, code, openMessage, shown);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ErrorCode(source, code, openMessage, shown);
  }
  if (st.st_size > kMaxLensFileBytes) {
    ::close(fd);
    return ErrorCode(source, code, "Lens file `%s' is too large (%lld bytes, at most %lld)", shown,
                     static_cast<long long>(st.st_size), static_cast<long long>(kMaxLensFileBytes));
  }
  // The size is what the file held when opened: reading stops there even
  // when it grows meanwhile, and a file that shrinks gives what it holds.
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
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
