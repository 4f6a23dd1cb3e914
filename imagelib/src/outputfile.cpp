#include "kimage/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "kimage/codechelpers.h"
#include "kimage/filestream.h"

namespace KImage {

namespace {

bool passingFailure(int e) { return e == EINTR || e == EAGAIN || e == EBUSY || e == ETXTBSY; }

void waitBeforeRetry() {
  const int ms = retryDelayMs();
  timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&wait, nullptr);
}

}  // namespace

ReplacingFile::~ReplacingFile() {
  if (isOpen()) abandon();
}

bool ReplacingFile::create(const char* path) {
  if (isOpen()) abandon();
  target = path ? path : "";
  std::replace(target.begin(), target.end(), '\\', '/');
  if (target.empty() || target.back() == '/') {
    errno = target.empty() ? ENOENT : EISDIR;
    target.clear();
    return false;
  }
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    target.clear();
    errno = EINVAL;
    return false;
  }
  int failures = 0;
  for (int attempt = 0; attempt < 100 && failures < 10; attempt++) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp%ld.%d", static_cast<long>(getpid()), attempt);
    const std::string name = target + suffix;
    const int d = openRegularFile(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (d >= 0) {
      fd = d;
      temporary = name;
      closeFailed = false;
      return true;
    }
    if (errno == EEXIST) continue;
    if (!passingFailure(errno)) break;
    const int e = errno;
    failures++;
    waitBeforeRetry();
    errno = e;
  }
  const int e = errno;
  target.clear();
  errno = e;
  return false;
}

int ReplacingFile::takeDescriptor() {
  const int d = fd;
  fd = -1;
  return d;
}

FILE* ReplacingFile::stream() {
  if (file) return file;
  if (fd < 0) return nullptr;
  file = fdopen(fd, "wb");
  if (file) fd = -1;
  return file;
}

bool ReplacingFile::closeStream() {
  if (file) {
    if (std::fclose(file) != 0) closeFailed = true;
    file = nullptr;
  }
  if (fd >= 0) {
    if (::close(fd) != 0) closeFailed = true;
    fd = -1;
  }
  return !closeFailed;
}

bool ReplacingFile::commit() {
  if (!isOpen()) {
    errno = EBADF;
    return false;
  }
  if (!closeStream()) {
    const int e = errno ? errno : EIO;
    abandon();
    errno = e;
    return false;
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    const int e = errno;
    abandon();
    errno = e;
    return false;
  }
  temporary.clear();
  target.clear();
  return true;
}

void ReplacingFile::abandon() {
  const int e = errno;
  closeStream();
  if (!temporary.empty()) unlink(temporary.c_str());
  temporary.clear();
  target.clear();
  closeFailed = false;
  errno = e;
}

}  // namespace KImage
