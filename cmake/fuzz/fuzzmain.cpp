// Compiled into every fuzz target: the seed writer and the shared helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalofuzz.h"

namespace kalofuzz {

void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

Bytes takeFile(const std::string& path) {
  Bytes out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  ::unlink(path.c_str());
  return out;
}

const char* asFile(const std::uint8_t* data, std::size_t size) {
  static std::string path;
  if (path.empty()) {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/kalofuzz_" + std::to_string(getpid()) + ".bin";
  }
  // Written over the old bytes and cut to length afterwards: a file
  // truncated to nothing and written again has ext4 start its write-back on
  // close (the replace-by-truncate guard), which costs a millisecond or more
  // an execution.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot write the input file");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write the input file");
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) fail("cannot write the input file");
  ::close(fd);
  return path.c_str();
}

namespace {

int writeSeeds(const char* dir) {
  ::mkdir(dir, 0755);
  std::vector<Seed> list;
  seeds(list);
  for (const Seed& s : list) {
    const std::string path = std::string(dir) + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write seed %s\n", path.c_str());
      return 1;
    }
  }
  std::printf("%zu seeds in %s\n", list.size(), dir);
  return list.empty() ? 1 : 0;
}

}  // namespace
}  // namespace kalofuzz

// Called by libFuzzer before it reads its own flags: `--write-seeds DIR`
// writes the seeds and ends the program; else the target's set-up runs,
// before the first input's clock starts.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (*argc == 3 && std::strcmp((*argv)[1], "--write-seeds") == 0) std::exit(kalofuzz::writeSeeds((*argv)[2]));
  if (kalofuzz::setUp) kalofuzz::setUp();
  return 0;
}
