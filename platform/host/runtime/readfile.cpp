// Whole files, read once for every reader of the host (scene files,
// descriptions, module files).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "kalohost/host.h"

namespace kalohost {
namespace {
template <class Buffer>
std::string readWhole(const std::string& path, Buffer& out) {
  out.clear();
  // Opened without blocking, so that a named pipe cannot stall the open;
  // only regular files are read, so that neither a pipe nor a device such
  // as /dev/zero can feed the reader without end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return "cannot read " + path + ": " + std::strerror(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return "cannot read " + path + ": " + (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  // What the file held when opened, no more: a file that grows while it is
  // read does not make the reader grow with it.
  const auto size = static_cast<unsigned long long>(st.st_size);
  std::string failure;
  try {
    out.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, reinterpret_cast<char*>(out.data()) + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = "cannot read " + path + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) break;  // cut short while being read: what is there
      got += static_cast<size_t>(n);
    }
    out.resize(got);
  } catch (const std::bad_alloc&) {
    failure = "cannot read " + path + ": the file of " + std::to_string(size) + " bytes does not fit in memory";
  } catch (const std::length_error&) {
    failure = "cannot read " + path + ": the file of " + std::to_string(size) + " bytes does not fit in memory";
  }
  ::close(fd);
  if (!failure.empty()) {
    out.clear();
    out.shrink_to_fit();
  }
  return failure;
}
}  // namespace

FileParts::FileParts(const std::string& path) {
  const int f = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return;
  struct stat st {};
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(f);
    return;
  }
  fd = f;
  bytes = static_cast<std::uint64_t>(st.st_size);
}

FileParts::~FileParts() {
  if (fd >= 0) ::close(fd);
}

bool FileParts::read(std::uint64_t offset, std::uint64_t length, std::vector<unsigned char>& out) const {
  out.clear();
  if (fd < 0 || offset > bytes || length > bytes - offset) return false;
  try {
    out.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // Cut short since it was opened, or unreadable: not the range asked for.
    if (n <= 0) {
      out.clear();
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadFile(const std::string& path, std::vector<unsigned char>& bytes) { return readWhole(path, bytes); }
std::string ReadFile(const std::string& path, std::string& text) { return readWhole(path, text); }

}  // namespace kalohost
