#include "kutils/replacingfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace KUtils {

namespace {

bool passingFailure(int e) { return e == EINTR || e == EAGAIN || e == EBUSY || e == ETXTBSY; }

// Between 0.3 and 5 ms, varied by the clock so that writers that failed
// together do not try again together.
void waitBeforeRetry() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long us = 300 + (now.tv_nsec / 1000) % 4700;
  timespec wait{0, us * 1000L};
  nanosleep(&wait, nullptr);
}

// A new file of the name, never one that is there (a link included).
int createExclusive(const char* name) {
  return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Links are followed no further than the system follows them.
constexpr int kMaxLinks = 40;

// A write past the file-size limit (ulimit -f) is an error like a full
// disk: left at its default, SIGXFSZ would kill the process in the middle
// of a write and leave its temporary behind. Ignored, the write fails with
// EFBIG and the temporary is removed. A handler someone installed stays.
void failWritesPastTheSizeLimit() {
  // Asked at every write: something may have put the default back.
  struct sigaction now {};
  if (sigaction(SIGXFSZ, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL)
    signal(SIGXFSZ, SIG_IGN);
}

// Removes the temporaries beside target that a process which no longer runs
// left (killed while it wrote): "<name>.tmp<pid>.<n>" of a pid that is gone.
// Another process's temporary is that writer's, and this process's own are
// its other writers'.
void removeLeftTemporaries(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const long self = static_cast<long>(getpid());
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* p = name + prefix.size();
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(p, &end, 10);
    if (errno || end == p || *end != '.' || pid <= 0 || pid == self) continue;
    const char* n = end + 1;
    if (!*n || std::strspn(n, "0123456789") != std::strlen(n)) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    unlinkat(dirfd(dir), name, 0);
  }
  closedir(dir);
}

}  // namespace

std::string replacementTarget(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop <= kMaxLinks; hop++) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096, '\0');
    const ssize_t n = readlink(at.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return at;
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return at;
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
  // The first temporary a write asks for: the moment to clear what killed
  // writers left, and to make a write past the size limit fail rather than
  // kill, for the writers that make their temporaries themselves.
  if (attempt == 0) {
    failWritesPastTheSizeLimit();
    removeLeftTemporaries(target);
  }
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp%ld.%d", static_cast<long>(getpid()), attempt);
  return target + suffix;
}

bool replaceWithTemporary(const std::string& temporary, const std::string& target) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && chmod(temporary.c_str(), st.st_mode & 07777) != 0) return false;
  return std::rename(temporary.c_str(), target.c_str()) == 0;
}

ReplacingFile::~ReplacingFile() {
  if (isOpen()) abandon();
}

bool ReplacingFile::create(const char* path, Links links) {
  if (isOpen()) abandon();
  target = path ? path : "";
  std::replace(target.begin(), target.end(), '\\', '/');
  if (target.empty() || target.back() == '/') {
    errno = target.empty() ? ENOENT : EISDIR;
    target.clear();
    return false;
  }
  if (links == Links::Followed) target = replacementTarget(target);
  if (target.empty()) return false;
  struct stat st;
  const int found = links == Links::Followed ? stat(target.c_str(), &st) : lstat(target.c_str(), &st);
  if (found == 0 && !S_ISREG(st.st_mode) && !(links == Links::Replaced && S_ISLNK(st.st_mode))) {
    target.clear();
    errno = EINVAL;
    return false;
  }
  int failures = 0;
  for (int attempt = 0; attempt < 100 && failures < 10; attempt++) {
    const std::string name = temporaryBeside(target, attempt);
    const int d = createExclusive(name.c_str());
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

bool ReplacingFile::write(const void* data, std::size_t size) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplacingFile::commit(bool durable) {
  if (!isOpen()) {
    errno = EBADF;
    return false;
  }
  // A stream that failed a write (a full disk, the file-size limit) holds
  // no whole file, whatever its caller did not check.
  if (file && std::ferror(file)) {
    const int e = errno ? errno : EIO;
    abandon();
    errno = e;
    return false;
  }
  if (durable) {
    bool synced = true;
    if (file) synced = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (fd >= 0) synced = synced && fsync(fd) == 0;
    if (!synced) {
      const int e = errno ? errno : EIO;
      abandon();
      errno = e;
      return false;
    }
  }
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

std::string replaceFileContents(const std::string& path, const void* data, std::size_t size) {
  ReplacingFile out;
  const bool ok = out.create(path.c_str()) && out.write(data, size) && out.commit(true);
  if (ok) return {};
  const int e = errno ? errno : EIO;
  out.abandon();
  return "cannot write " + path + ": " + std::strerror(e);
}

}  // namespace KUtils
