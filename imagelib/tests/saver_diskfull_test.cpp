// Savers on a full disk: a small memory file system of a child process's
// own (a mount namespace), already full when the saver starts. Each saver
// reports the file and the system's reason, and leaves nothing behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imagefile_support.h"
#include "kimage/imagesavers.h"

using namespace KImage;

namespace {

// A directory that cannot be opened counts as 0 entries, which the caller's check for exactly 1
// also reports as a failure.
int entriesIn(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
    closedir(d);
  }
  return n;
}

}  // namespace

TEST(SaverDiskFull, TheMessageNamesTheFileAndTheReasonAndNothingIsLeft) {
  const std::string dir = imagetest::tempPath("diskfull");
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  IMGINFO info;
  // The picture is 256 x 256 x 4 bytes = 256 KiB, four times the whole 64 KiB file system mounted
  // below.
  info.width = info.height = 256;
  info.bitsPerPixel = 32;
  info.channels = 4;
  std::vector<std::uint32_t> pixels(256 * 256);
  // Random samples hardly compress, so a saver that packs its data still cannot make the picture
  // fit.
  std::mt19937 random(9);
  for (auto& p : pixels) p = static_cast<std::uint32_t>(random());
  struct Saver {
    const char* name;
    std::function<KUtils::ErrorCode(const char*)> save;
  } savers[] = {
      {"full.png", [&](const char* n) { return SavePNGFile(n, info, pixels.data()); }},
      {"full.tif", [&](const char* n) { return SaveTIFFile(n, info, pixels.data()); }},
      {"full.bmp", [&](const char* n) { return SaveBMPFile(n, info, pixels.data()); }},
      {"full.sgi", [&](const char* n) { return SaveSGIFile(n, info, pixels.data()); }},
      {"full.pic", [&](const char* n) { return SavePICFile(n, info, pixels.data()); }},
  };
  // Pending stdio output is written out now, so the child does not start with a copy of it in its
  // buffers.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A mount namespace needs privilege, so the second try adds a user namespace, which grants it
    // inside. Status 77 makes the parent skip the test.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    // Without private propagation the mount below could spread back to the parent's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    // The mount hides the directory from the child alone and goes away with its namespace, so
    // nothing unmounts it.
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) _exit(77);
    const int fill = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::vector<char> block(4096, 'x');
    while (write(fill, block.data(), block.size()) > 0) {
    }
    while (write(fill, block.data(), 1) > 0) {
    }
    close(fill);
    // Room for the temporaries' names and a little more, not for a picture.
    unlink((dir + "/filler").c_str());
    const int small = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::vector<char> most(60 * 1024, 'x');
    // With 60 of the 64 KiB taken, 4 KiB are left when the first saver starts.
    if (write(small, most.data(), most.size()) <= 0) _exit(10);
    close(small);
    int failures = 0;
    for (const Saver& s : savers) {
      const std::string path = dir + "/" + s.name;
      const KUtils::ErrorCode e = s.save(path.c_str());
      // An error without a head gives an empty text, which fails both searches below.
      const std::string text = e.getHead() ? e.getHead()->message : "";
      const bool named = text.find(path) != std::string::npos;
      const bool why = text.find("No space left on device") != std::string::npos;
      if (e.getCode() != KUtils::IMGERR_WRITE || !named || !why) {
        std::fprintf(stderr, "%s: code %d, \"%s\"\n", s.name, e.getCode(), text.c_str());
        failures++;
      }
      // The one entry is the filler. A leftover would also take room from the savers after it and
      // be counted again for them.
      if (entriesIn(dir) != 1) {
        std::fprintf(stderr, "%s: left %d entries\n", s.name, entriesIn(dir));
        failures++;
      }
    }
    // _exit skips the exit handlers and static destructors inherited from the test process.
    _exit(failures == 0 ? 0 : 20);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The directory goes before the checks, because a failed ASSERT returns at once.
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setup; 20: a saver's message or leftovers (see its output)";
}
