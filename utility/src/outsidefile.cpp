/*
 * Opens and reads files by path, refusing whatever is not a regular file or exceeds a byte limit.
 * Failures come back as a null stream or false, with a readable reason in why. readOutsideFile
 * takes the size that openOutsideFile measured, reads exactly that many bytes and then checks that
 * the file ends there.
 */
#include "kutils/outsidefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace KUtils {

namespace {

// Only whole multiples of 1048576 are shown in MB, so no limit is rounded: 2097152 gives "2 MB",
// 2097153 gives "2097153 bytes".
std::string sizeText(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t(1) << 20) && bytes % (std::uint64_t(1) << 20) == 0)
    return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}

const char* kindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder, not a file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

}  // namespace

std::FILE* openOutsideFile(const char* path, std::uint64_t maxBytes, std::string& why, std::uint64_t* size) {
  why.clear();
  if (size) *size = 0;
  if (!path || !*path) {
    why = "no file name";
    return nullptr;
  }
  // Non-blocking: a FIFO without a writer opens at once, and is refused
  // below.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // The checks query the open descriptor, not the path, so they describe the very file that will
  // be read even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // The text is taken before close, which may change errno.
    why = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    why = kindText(st.st_mode);
    ::close(fd);
    return nullptr;
  }
  if (st.st_size < 0 || std::uint64_t(st.st_size) > maxBytes) {
    why = "larger than " + sizeText(maxBytes) + ", the most such a file holds";
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // On success the stream owns fd, and fclose closes both; on failure fd is still ours to close.
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    why = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (size) *size = std::uint64_t(st.st_size);
  return f;
}

bool readOutsideFile(const char* path, std::uint64_t maxBytes, std::vector<unsigned char>& bytes, std::string& why) {
  bytes.clear();
  std::uint64_t size = 0;
  std::FILE* f = openOutsideFile(path, maxBytes, why, &size);
  if (!f) return false;
  bool ok = true;
  try {
    bytes.resize(std::size_t(size));
  } catch (const std::bad_alloc&) {
    why = "out of memory for " + sizeText(size);
    ok = false;
  }
  if (ok && size > 0 && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    why = std::ferror(f) ? std::string("read error: ") + std::strerror(errno) : "the file became shorter while read";
    ok = false;
  }
  // A file that grew while read is not the one measured.
  if (ok && std::fgetc(f) != EOF) {
    why = "the file grew while read";
    ok = false;
  }
  std::fclose(f);
  if (!ok) bytes.clear();
  return ok;
}

}  // namespace KUtils
