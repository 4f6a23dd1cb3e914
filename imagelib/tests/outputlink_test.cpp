// Replacing an output that is reached through a symbolic link: the link
// stays, its target takes the new bytes and keeps its mode, and nothing is
// left beside either of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imagefile_support.h"
#include "kimage/exrfile.h"
#include "kimage/imagesavers.h"
#include "kimage/outputfile.h"
#include "kimage/rifile.h"
#include "pixelsource_support.h"
#include "rawimage_support.h"

using imagetest::TempFolder;

namespace {

const char kOld[] = "old bytes";

struct Writer {
  const char* name;
  const char* magic;  // the first bytes of what it writes
  std::function<KUtils::ErrorCode(const std::string&)> write;
};

KUtils::ErrorCode writeKlimg(const std::string& path) {
  RIFile f;
  KUtils::ErrorCode e = f.Create(path.c_str(), nullptr);
  if (e.getHead()) return e;
  f.WriteHeader(16);
  return f.Close();
}

KUtils::ErrorCode writeExr(const std::string& path) {
  rawtest::RegionPtr r = rawtest::makeRegion({{2, 126, "RGB color"}}, 0, 0, 4, 3, 1);
  ExrFile f(ExrFile::kScanLine);
  KUtils::ErrorCode e = f.Create(path.c_str(), nullptr);
  if (e.getHead()) return e;
  f.WriteHeader(32);
  f.WriteResolution(4, 3, 1.0f);
  e = f.WTChannelInfo(r.get());
  if (e.getHead()) return e;
  e = f.WTRegion(r.get(), 0, 0, 0);
  if (e.getHead()) return e;
  return f.Close();
}

KUtils::ErrorCode writePackedExr(const std::string& path) {
  const std::uint32_t pixels[2] = {0xFF0000FFu, 0x80402010u};
  IMGINFO info;
  info.width = 2;
  info.height = 1;
  return KImage::SavePackedEXRFile(path.c_str(), info, pixels);
}

const Writer kWriters[] = {
    {"klimg", "PMKL", writeKlimg},
    {"exr", "\x76\x2f\x31\x01", writeExr},
    {"packed exr", "\x76\x2f\x31\x01", writePackedExr},
};

std::string head(const std::string& path) {
  const imagetest::Bytes b = imagetest::readFile(path);
  return std::string(b.begin(), b.begin() + std::min<std::size_t>(4, b.size()));
}

std::string linkText(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// The link given, where it points and what the link says, for links that
// are absolute, relative (read from the link's folder) and chained.
TEST(OutputThroughLink, TheLinkStaysAndItsTargetIsReplacedWithItsMode) {
  struct Layout {
    const char* name;
    std::function<std::string(const TempFolder&)> make;  // answers the target
  };
  const Layout layouts[] = {
      {"absolute",
       [](const TempFolder& d) {
         symlink((d / "store/real").c_str(), (d / "out").c_str());
         return d / "store/real";
       }},
      {"relative",
       [](const TempFolder& d) {
         symlink("store/real", (d / "out").c_str());
         return d / "store/real";
       }},
      {"chain",
       [](const TempFolder& d) {
         symlink("../real", (d / "store/middle").c_str());
         symlink("store/middle", (d / "out").c_str());
         return d / "real";
       }},
  };
  for (const Writer& w : kWriters)
    for (const Layout& l : layouts) {
      SCOPED_TRACE(std::string(w.name) + ", " + l.name + " link");
      TempFolder dir("outlink");
      ASSERT_EQ(mkdir((dir / "store").c_str(), 0777), 0);
      const std::string target = l.make(dir);
      imagetest::writeFile(target, imagetest::Bytes(kOld, kOld + sizeof kOld));
      ASSERT_EQ(chmod(target.c_str(), 0640), 0);
      const std::string link = dir / "out";
      const std::string before = linkText(link);

      KUtils::ErrorCode e = w.write(link);
      ASSERT_EQ(e.getHead(), nullptr) << e.getErrorString().ptr();

      EXPECT_TRUE(isLink(link));
      EXPECT_EQ(linkText(link), before);
      EXPECT_EQ(head(target), w.magic);
      EXPECT_EQ(modeOf(target), 0640u);
      // No temporary stays in either folder.
      const std::vector<std::string> top = dir.list(), store = dir.list("store");
      for (const std::string& n : top) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
      for (const std::string& n : store) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    }
}

// A link to a file not yet written makes that file; the link stays.
TEST(OutputThroughLink, ALinkToNothingYetMakesItsTarget) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempFolder dir("outdangling");
    ASSERT_EQ(symlink("made", (dir / "out").c_str()), 0);
    ASSERT_EQ(w.write(dir / "out").getHead(), nullptr);
    EXPECT_TRUE(isLink(dir / "out"));
    EXPECT_EQ(head(dir / "made"), w.magic);
  }
}

// A file written over keeps the mode it had, link or not.
TEST(OutputThroughLink, AReplacedPlainFileKeepsItsMode) {
  for (const Writer& w : kWriters)
    for (mode_t mode : {0600u, 0640u, 0755u}) {
      SCOPED_TRACE(std::string(w.name) + " mode " + std::to_string(mode));
      TempFolder dir("outmode");
      const std::string path = dir / "plain";
      imagetest::writeFile(path, imagetest::Bytes(kOld, kOld + sizeof kOld));
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      ASSERT_EQ(w.write(path).getHead(), nullptr);
      EXPECT_FALSE(isLink(path));
      EXPECT_EQ(head(path), w.magic);
      EXPECT_EQ(modeOf(path), mode);
    }
}

// Links that point at each other are refused; nothing is written.
TEST(OutputThroughLink, ALinkLoopIsAnErrorAndWritesNothing) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempFolder dir("outloop");
    ASSERT_EQ(symlink("b", (dir / "a").c_str()), 0);
    ASSERT_EQ(symlink("a", (dir / "b").c_str()), 0);
    EXPECT_NE(w.write(dir / "a").getHead(), nullptr);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(linkText(dir / "a"), "b");
  }
  errno = 0;
  EXPECT_EQ(KImage::replacementTarget("/nonexistent/x/y"), "/nonexistent/x/y");
}
