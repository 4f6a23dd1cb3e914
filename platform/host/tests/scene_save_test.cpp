// Saving over a scene file: the old file stays byte for byte until the new
// one is complete, whatever stops the save (a file-size limit, a full disk,
// a folder that cannot take the file).
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>

#include "host_test_support.h"

namespace {
using hosttest::HostFixture;

std::vector<unsigned char> bytesOf(const std::string& path) {
  std::vector<unsigned char> b;
  kalohost::ReadFile(path, b);
  return b;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Runs `body` in a child process; its exit status.
int inChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

class SceneSave : public HostFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostFixture::SetUp());
    dir = hosttest::tempPath("save");
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    path = dir + "/scene.kscn";
    // The old scene: one map. The new one is many times larger.
    create("KaloTestTex", "old");
    ASSERT_EQ(kalohost::SaveScene(scene, path), "");
    old = bytesOf(path);
    ASSERT_GT(old.size(), 100u);
    for (int i = 0; i < 40; ++i) create("KaloTestMtl", ("m" + std::to_string(i)).c_str());
  }
  void TearDown() override {
    std::system(("rm -rf '" + dir + "'").c_str());
    HostFixture::TearDown();
  }
  std::string dir, path;
  std::vector<unsigned char> old;
};

TEST_F(SceneSave, ReplacesTheFileWholeAndKeepsItsPermissions) {
  chmod(path.c_str(), 0640);
  ASSERT_EQ(kalohost::SaveScene(scene, path), "");
  std::vector<unsigned char> expected;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, expected), "");
  EXPECT_EQ(bytesOf(path), expected);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"scene.kscn"});
  // A name as long as the folder allows: the file written beside it fits too.
  const std::string longest = dir + "/" + std::string(255, 'n');
  ASSERT_EQ(kalohost::SaveScene(scene, longest), "");
  EXPECT_EQ(bytesOf(longest), expected);
  std::remove(longest.c_str());
  // Through a link, the file it names is replaced and the link stays.
  const std::string link = dir + "/link.kscn";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  scene.Clear();
  create("KaloTestTex", "small");
  ASSERT_EQ(kalohost::SaveScene(scene, link), "");
  struct stat lst {};
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, expected), "");
  EXPECT_EQ(bytesOf(path), expected);
}

TEST_F(SceneSave, AFileSizeLimitLeavesTheOldSceneByteIdentical) {
  ASSERT_LT(old.size(), 1024u);
  std::vector<unsigned char> whole;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, whole), "");
  ASSERT_GT(whole.size(), 4096u);
  for (bool ignoreSignal : {true, false}) {
    SCOPED_TRACE(ignoreSignal ? "the limit's signal ignored" : "the limit's signal at its default, ending a process");
    const int status = inChild([&] {
      std::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
      rlimit lim{1024, 1024};
      setrlimit(RLIMIT_FSIZE, &lim);
      const std::string err = kalohost::SaveScene(scene, path);
      return err.find("cannot write " + path) != std::string::npos && err.find("too large") != std::string::npos ? 0
                                                                                                                 : 1;
    });
    // Either way the save reports the limit and the process goes on.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Nothing of the failed save is left beside it.
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"scene.kscn"});
    EXPECT_EQ(bytesOf(path), old);
  }
}

TEST_F(SceneSave, AFullDiskLeavesTheOldSceneByteIdentical) {
  // A small file system of the child's own: a memory disk mounted in a
  // mount namespace of its own, filled up after the old scene is written.
  const int status = inChild([&]() -> int {
    if (unshare(CLONE_NEWNS) != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    const std::string p = dir + "/scene.kscn";
    {
      const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, old.data(), old.size()) != static_cast<ssize_t>(old.size())) return 10;
      close(fd);
    }
    const int fill = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::vector<char> block(4096, 'x');
    while (write(fill, block.data(), block.size()) > 0) {
    }
    while (write(fill, block.data(), 1) > 0) {
    }
    close(fill);
    const std::string err = kalohost::SaveScene(scene, p);
    if (err.find("No space left on device") == std::string::npos) return 11;
    if (bytesOf(p) != old) return 12;
    if (namesIn(dir).size() != 2) return 13;  // the scene and the filler, nothing else
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setup, 11: no error, 12: old scene changed, 13: leftovers";
  EXPECT_EQ(bytesOf(path), old);  // the real folder was never touched
}

TEST_F(SceneSave, AFolderThatCannotTakeTheFileLeavesNothing) {
  const struct {
    std::string target;
    const char* message;
  } cases[] = {{dir + "/missing/scene.kscn", "No such file or directory"},
               {dir + "/scene.kscn/inner.kscn", "Not a directory"},
               {dir, "not a regular file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string err = kalohost::SaveScene(scene, c.target);
    EXPECT_NE(err.find("cannot write " + c.target), std::string::npos) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(bytesOf(path), old);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"scene.kscn"});
  }
}
}  // namespace
