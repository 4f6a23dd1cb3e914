/*
 * Writes a file by filling a temporary beside it and renaming that over the target, so the old
 * content stays in place until the new one is complete. create resolves links and opens the
 * temporary, the caller writes through stream or a taken descriptor, and commit closes and
 * renames. abandon, also run by the destructor and by failed commits, deletes the temporary
 * instead. Failures are reported through errno, which the clean-up steps take care to preserve.
 */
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
  // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second.
  timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&wait, nullptr);
}

// Links are followed no further than the system follows them.
constexpr int kMaxLinks = 40;

}  // namespace

// Returns the path at the end of a chain of links, so that the rename replaces the file and not
// the link. A dangling link gives the missing path it names; too long a chain gives an empty
// string and ELOOP.
std::string replacementTarget(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop <= kMaxLinks; hop++) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    // One byte more than the link needs, so a result that fills the buffer shows that the link was
    // cut. Links that report size 0 get 4096 bytes.
    std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096, '\0');
    const ssize_t n = readlink(at.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return at;
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return at;
    // A relative link counts from its own directory: a/b/link pointing to x becomes a/b/x.
    if (link[0] != '/') {
      const std::size_t slash = at.rfind('/');
      if (slash != std::string::npos) link = at.substr(0, slash + 1) + link;
    }
    at = link;
  }
  errno = ELOOP;
  return std::string();
}

std::string temporaryBeside(const std::string& target, int attempt) {
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp%ld.%d", static_cast<long>(getpid()), attempt);
  return target + suffix;
}

bool replaceWithTemporary(const std::string& temporary, const std::string& target) {
  struct stat st;
  // An existing target hands its permission bits to the temporary, since the rename would
  // otherwise replace them with those of a new file.
  if (stat(target.c_str(), &st) == 0 && chmod(temporary.c_str(), st.st_mode & 07777) != 0) return false;
  return std::rename(temporary.c_str(), target.c_str()) == 0;
}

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
  target = replacementTarget(target);
  if (target.empty()) return false;
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    target.clear();
    errno = EINVAL;
    return false;
  }
  int failures = 0;
  for (int attempt = 0; attempt < 100 && failures < 10; attempt++) {
    const std::string name = temporaryBeside(target, attempt);
    const int d = openRegularFile(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (d >= 0) {
      fd = d;
      temporary = name;
      closeFailed = false;
      return true;
    }
    // A name already taken just moves on to the next number. Only passing failures count towards
    // the limit of 10 and wait.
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

// The caller owns the descriptor from here on and must close it before commit, as closeStream no
// longer sees it.
int ReplacingFile::takeDescriptor() {
  const int d = fd;
  fd = -1;
  return d;
}

FILE* ReplacingFile::stream() {
  if (file) return file;
  if (fd < 0) return nullptr;
  file = fdopen(fd, "wb");
  // The stream now owns the descriptor, and forgetting it here prevents a second close.
  if (file) fd = -1;
  return file;
}

// closeFailed stays set until create or abandon clears it, so a later call still reports an
// earlier failure.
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
  // Closing flushes the last buffered bytes, so a write error that shows up only here still stops
  // the rename.
  if (!closeStream()) {
    const int e = errno ? errno : EIO;
    abandon();
    errno = e;
    return false;
  }
  if (!replaceWithTemporary(temporary, target)) {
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
