// Whole files written so that a failure leaves what was there: the bytes go
// to a file of their own beside the target, renamed over it only once they
// are all on disk.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kalohost/host.h"

namespace kalohost {
namespace {
// The file a link names is the one replaced, not the link.
std::string resolvedTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string r(real);
  std::free(real);
  return r;
}

std::string why(const std::string& path, int err) { return "cannot write " + path + ": " + std::strerror(err); }

// A write past the file-size limit (ulimit -f) raises SIGXFSZ, whose
// default ends the process before the temporary can be removed. Blocked for
// this thread while the file is written, the signal stays pending and the
// write fails with EFBIG, handled as any other failure; the signal the
// write raised is then taken, so that it does not end the process after
// all. A mask that already held it is left as it was.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() {
    sigemptyset(&signal);
    sigaddset(&signal, SIGXFSZ);
    held = pthread_sigmask(SIG_BLOCK, &signal, &before) == 0 && !sigismember(&before, SIGXFSZ);
  }
  ~FileSizeSignalHeld() {
    if (!held) return;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
      const timespec now{0, 0};
      sigtimedwait(&signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

 private:
  sigset_t signal{}, before{};
  bool held = false;
};
}  // namespace

std::string WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  static std::atomic<unsigned> serial{0};
  const FileSizeSignalHeld sizeLimit;
  const std::string target = resolvedTarget(path);
  // Hidden, in the target's folder (a rename does not cross file systems),
  // and short enough for any target name the folder can hold.
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string staging = folder + "." + base.substr(0, 160) + ".part-" +
                              std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(serial++);
  // A replaced file keeps its permissions.
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  if (replacing && !S_ISREG(old.st_mode)) return "cannot write " + path + ": not a regular file";
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return why(path, errno);
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(staging.c_str());
    return why(path, err);
  };
  if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) return abandon(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    if (n == 0) return abandon(ENOSPC);
    done += static_cast<size_t>(n);
  }
  // On disk before it takes the target's name: a crash after the rename
  // must not leave an empty file under it.
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(staging.c_str());
    return why(path, err);
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(staging.c_str());
    return why(path, err);
  }
  return {};
}

}  // namespace kalohost
