// A FIFO for the tests of readers given one as a file: made in a folder of
// the test's, and released after a deadline should a reader block on it
// (opened for writing and closed, so that a reader waiting to open it or
// reading it sees its end). A test then fails on the time taken rather than
// hanging: `released()` says the reader had to be set free.
#ifndef KALOTEST_FIFO_H
#define KALOTEST_FIFO_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace KaloTest {

class Fifo {
 public:
  explicit Fifo(const std::string& path, std::chrono::milliseconds deadline = std::chrono::milliseconds(3000))
      : path(path) {
    made = ::mkfifo(path.c_str(), 0600) == 0;
    if (made) watchdog = std::thread([this, deadline] { watch(deadline); });
  }
  ~Fifo() {
    {
      std::lock_guard<std::mutex> g(lock);
      done = true;
    }
    wake.notify_all();
    if (watchdog.joinable()) watchdog.join();
    if (made) ::unlink(path.c_str());
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  bool ok() const { return made; }
  bool released() const { return freed.load(); }

  const std::string path;

 private:
  // Until the object goes, every deadline a reader is found waiting on the
  // FIFO (a writer can open it without blocking only then) it is released.
  void watch(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> g(lock);
    while (!wake.wait_for(g, deadline, [this] { return done; })) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        freed = true;
        ::close(fd);
      }
    }
  }

  bool made = false;
  std::atomic<bool> freed{false};
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;
  std::thread watchdog;
};

}  // namespace KaloTest

#endif
