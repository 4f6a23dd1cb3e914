// The one way readers open a file they were given: regular files open and
// read whole; a FIFO (even one no writer ever opens), a device, a folder,
// a missing file or one over the reader's limit is refused at once with a
// reason, also behind a link.
#include "kutils/outsidefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "kalotest/tempfolder.h"

namespace {

TEST(OutsideFile, RegularFilesOpenAndEverythingElseIsRefusedWithItsReason) {
  KaloTest::TempFolder dir;
  const std::string file = dir.write("a.txt", "twelve bytes");
  const std::string fifo = dir.file("fifo");
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
  // forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fileLink = dir.file("file-link"), fifoLink = dir.file("fifo-link");
  ASSERT_EQ(::symlink(file.c_str(), fileLink.c_str()), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), fifoLink.c_str()), 0);
  // The limit is inclusive: the file has 12 bytes, so a limit of 12 opens it and 11 refuses it.
  // Zero is a real limit and does not mean unlimited.
  const struct {
    const char* what;
    std::string path;
    std::uint64_t limit;
    const char* reason;  // null: opens
  } cases[] = {
      {"a regular file", file, KUtils::kAnyFileSize, nullptr},
      {"a file at its limit", file, 12, nullptr},
      {"a link to a file", fileLink, KUtils::kAnyFileSize, nullptr},
      {"a file over its limit", file, 11, "larger than 11 bytes"},
      {"a limit of nothing", file, 0, "larger than 0 bytes"},
      {"a FIFO", fifo, KUtils::kAnyFileSize, "a FIFO"},
      {"a link to a FIFO", fifoLink, KUtils::kAnyFileSize, "a FIFO"},
      {"/dev/zero", "/dev/zero", KUtils::kAnyFileSize, "a device"},
      {"a folder", dir.path, KUtils::kAnyFileSize, "a folder"},
      {"a missing file", dir.file("none"), KUtils::kAnyFileSize, "No such file"},
      {"no name", "", KUtils::kAnyFileSize, "no file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    // The outputs start with leftovers, so that the checks below prove they were set: an opened
    // file clears the reason and gives its size, a refused one sets the size to 0.
    std::string why = "stale";
    std::uint64_t size = 99;
    std::FILE* f = KUtils::openOutsideFile(c.path.c_str(), c.limit, why, &size);
    std::vector<unsigned char> bytes{1};
    std::string whyRead;
    const bool read = KUtils::readOutsideFile(c.path.c_str(), c.limit, bytes, whyRead);
    // One time limit covers both calls, so neither may wait on a FIFO or read on through an
    // endless device.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    if (!c.reason) {
      ASSERT_NE(f, nullptr) << why;
      EXPECT_EQ(why, "");
      EXPECT_EQ(size, 12u);
      char text[16] = {};
      // Asks for 16 bytes and must get 12, which shows that the file is handed over at its start.
      // The zeroed rest of the buffer ends the string for the comparison.
      EXPECT_EQ(std::fread(text, 1, sizeof text, f), 12u);
      EXPECT_STREQ(text, "twelve bytes");
      std::fclose(f);
      EXPECT_TRUE(read) << whyRead;
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "twelve bytes");
      continue;
    }
    EXPECT_EQ(f, nullptr);
    // A failed EXPECT does not stop the test, so a file that opened against expectation is closed
    // here.
    if (f) std::fclose(f);
    // Only a part of the reason is compared, while the two functions must agree on the whole text.
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(read);
    EXPECT_EQ(whyRead, why);
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(OutsideFile, MegabyteLimitsAreSaidInMegabytes) {
  KaloTest::TempFolder dir;
  // One byte more than 1 MB, so the first limit refuses it by the smallest margin and the 2 MB
  // limit below lets it through.
  const std::string file = dir.write("big", std::string((1 << 20) + 1, 'x'));
  std::string why;
  // The size output is optional and left out here.
  EXPECT_EQ(KUtils::openOutsideFile(file.c_str(), 1 << 20, why), nullptr);
  EXPECT_NE(why.find("larger than 1 MB"), std::string::npos) << why;
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(KUtils::readOutsideFile(file.c_str(), 2 << 20, bytes, why)) << why;
  EXPECT_EQ(bytes.size(), std::size_t(1 << 20) + 1);
}

TEST(OutsideFile, AnEmptyFileReadsAsNoBytes) {
  KaloTest::TempFolder dir;
  const std::string file = dir.write("empty", "");
  // Starts with two bytes that must be gone afterwards, although the file gives nothing to put in
  // their place. Callers must go by the returned value, since a refused file leaves the vector
  // empty too.
  std::vector<unsigned char> bytes{1, 2};
  std::string why;
  EXPECT_TRUE(KUtils::readOutsideFile(file.c_str(), KUtils::kAnyFileSize, bytes, why)) << why;
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
