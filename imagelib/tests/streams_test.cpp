#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kimage/bufferedstream.h"
#include "kimage/filestream.h"
#include "kutils/memorystream.h"

using namespace KImage;

namespace {

std::string tempFile(const std::string& name) {
  return std::string("/tmp/kalo_streams_") + std::to_string(getpid()) + "_" + name;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes 0..n-1 as a memory stream that counts the inner calls.
class CountingStream : public PBufStream {
 public:
  explicit CountingStream(int n) {
    allocBuffer(n);
    for (int i = 0; i < n; i++) getBuffer()[i] = static_cast<unsigned char>(i * 31 + 7);
  }
  int read(void* data, int size, int& got) override {
    reads++;
    return PBufStream::read(data, size, got);
  }
  int write(const void* data, int size, int& written) override {
    writes++;
    return PBufStream::write(data, size, written);
  }
  int reads = 0, writes = 0;
};

}  // namespace

TEST(PFileStream, CreateEmptiesOrAppends) {
  const std::string path = tempFile("create.bin");
  writeText(path, "abc");
  PFileStream s;
  ASSERT_EQ(s.create(path.c_str(), 1), 0);  // keeps the file, continues at its end
  EXPECT_EQ(s.tell(), 3);
  EXPECT_EQ(s.writeString("de"), 0);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(readText(path), "abcde");
  ASSERT_EQ(s.create(nullptr, 0), 0);  // the stored name, emptied
  EXPECT_EQ(s.getSize(), 0);
  EXPECT_EQ(s.writeString("xyz"), 0);
  EXPECT_EQ(s.seek(1), 0);
  EXPECT_EQ(s.truncate(), 0);
  EXPECT_EQ(s.getSize(), 1);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(s.isOpen(), 0);
  // Reopened with the stored parameters.
  ASSERT_EQ(s.open(), 0);
  char c = 0;
  int got = 0;
  EXPECT_EQ(s.read(&c, 1, got), 0);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(c, 'x');
  EXPECT_TRUE(s.eof());
  EXPECT_EQ(s.read(&c, 1, got), 0);  // short at the end
  EXPECT_EQ(got, 0);
  EXPECT_EQ(s.fileSize(path.c_str()), 1);
  EXPECT_EQ(s.fileSize("/nonexistent/file"), -1);
  unlink(path.c_str());
}

TEST(PFileStream, OpensRegularFilesOnly) {
  const std::string fifo = tempFile("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    std::uint32_t mode;
    int code;
  };
  for (const Case& c :
       {Case{"fifo", fifo, kOpenExisting, EINVAL}, Case{"device", "/dev/zero", kOpenExisting, EINVAL},
        Case{"folder", "/tmp", kOpenExisting, EINVAL}, Case{"missing", "/nonexistent/x", kOpenExisting, ENOENT}}) {
    PFileStream s;
    EXPECT_EQ(s.openFile(c.path.c_str(), kGenericRead, kFileShareRead, c.mode), c.code) << c.what;
    EXPECT_EQ(s.isOpen(), 0) << c.what;
    int got = -1;
    char b;
    EXPECT_NE(s.read(&b, 1, got), 0) << c.what;
  }
  unlink(fifo.c_str());
}

TEST(PFileStream, BackslashesAreSeparators) {
  const std::string path = tempFile("slash.bin");
  writeText(path, "q");
  std::string windows = path;
  for (char& ch : windows)
    if (ch == '/') ch = '\\';
  PFileStream s;
  EXPECT_EQ(s.openFile(windows.c_str(), kGenericRead, kFileShareRead, kOpenExisting), 0);
  EXPECT_EQ(s.getSize(), 1);
  unlink(path.c_str());
}

TEST(PMMFileStream, ViewsStayInsideTheirWindow) {
  const std::string path = tempFile("mapped.bin");
  const long page = sysconf(_SC_PAGESIZE);
  std::string content(static_cast<std::size_t>(page) * 2 + 100, 0);
  for (std::size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i % 251);
  writeText(path, content);
  PFileMapping mapping;
  EXPECT_EQ(mapping.createView(0, 10), nullptr);  // not valid yet
  ASSERT_EQ(mapping.open(path.c_str(), kGenericRead, true), 0);
  // An offset that is not a multiple of the page still reads its first byte
  // at position 0.
  const std::int64_t offset = page + 3;
  PMMFileStream* view = mapping.createView(offset, 50);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->getSize(), 50);
  unsigned char b[60];
  int got = -1;
  EXPECT_EQ(view->read(b, 2, got), 0);
  EXPECT_EQ(b[0], static_cast<unsigned char>(offset % 251));
  EXPECT_EQ(b[1], static_cast<unsigned char>((offset + 1) % 251));
  EXPECT_EQ(view->seek(50), -1);  // the end itself is refused
  EXPECT_EQ(view->seek(49), 0);
  EXPECT_EQ(view->read(b, 2, got), -1);  // would pass the end: nothing moves
  EXPECT_EQ(got, 0);
  EXPECT_EQ(view->tell(), 49);
  EXPECT_EQ(view->seekToEnd(0), 0);
  EXPECT_TRUE(view->eof());
  EXPECT_EQ(view->write(b, 1, got), -1);
  EXPECT_EQ(view->close(), 0);
  EXPECT_EQ(view->read(b, 1, got), -1);
  EXPECT_EQ(view->getSize(), -1);
  delete view;
  // A window beyond the end of the file is refused rather than mapped.
  EXPECT_EQ(mapping.createView(static_cast<std::int64_t>(content.size()) - 10, 20), nullptr);
  EXPECT_EQ(mapping.createView(-1, 20), nullptr);

  // A writable mapping changes the file.
  PFileMapping rw;
  ASSERT_EQ(rw.open(path.c_str(), kGenericRead | kGenericWrite, false), 0);
  PMMFileStream* w = rw.createView(5, 0);  // to the end of the file
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->getSize(), static_cast<std::int64_t>(content.size()) - 5);
  EXPECT_EQ(w->write("ZZ", 2, got), 0);
  delete w;
  EXPECT_EQ(readText(path).substr(5, 2), "ZZ");
  EXPECT_NE(rw.open("/dev/zero", kGenericRead, true), 0);
  EXPECT_FALSE(rw.isValid());
  unlink(path.c_str());
}

TEST(PBufferedStream, ReadsWholeAlignedBlocks) {
  CountingStream inner(1000);
  PBufferedStream s(PBufferedStream::kRead, &inner, 64);
  unsigned char b[200];
  int got = 0;
  ASSERT_EQ(s.seek(60), 0);
  EXPECT_EQ(inner.reads, 0);
  ASSERT_EQ(s.read(b, 10, got), 0);  // crosses from block 0 into block 1
  EXPECT_EQ(got, 10);
  EXPECT_EQ(inner.reads, 2);
  for (int i = 0; i < 10; i++) EXPECT_EQ(b[i], inner.getBuffer()[60 + i]);
  // Back into the loaded block: the inner stream is not touched.
  ASSERT_EQ(s.seek(65), 0);
  ASSERT_EQ(s.read(b, 5, got), 0);
  EXPECT_EQ(inner.reads, 2);
  EXPECT_EQ(b[0], inner.getBuffer()[65]);
  EXPECT_EQ(s.tell(), 70);
  // Reading to the end: one refill per block, short at the end of the data.
  ASSERT_EQ(s.seek(900), 0);
  ASSERT_EQ(s.read(b, 200, got), 0);
  EXPECT_EQ(got, 100);
  EXPECT_EQ(b[99], inner.getBuffer()[999]);
  EXPECT_TRUE(s.eof());
  EXPECT_EQ(s.seekRelative(-50), 0);
  EXPECT_EQ(s.tell(), 950);
}

TEST(PBufferedStream, WritesGoDownWholeAndInPlace) {
  PMemStream inner(100);
  PBufferedStream s(PBufferedStream::kWrite, &inner, 16);
  std::string expected;
  for (int i = 0; i < 40; i++) {
    const std::string piece = std::to_string(i) + ",";
    expected += piece;
    int w = 0;
    ASSERT_EQ(s.write(piece.data(), static_cast<int>(piece.size()), w), 0);
    EXPECT_EQ(w, static_cast<int>(piece.size()));
    // Asking the size (or flushing) in the middle must not place the
    // buffered bytes twice.
    if (i == 10) {
      EXPECT_EQ(s.getSize(), static_cast<std::int64_t>(expected.size()));
    }
    if (i == 20) {
      EXPECT_EQ(s.flush(), 0);
    }
  }
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(inner.getSize(), static_cast<std::int64_t>(expected.size()));
  std::string out(expected.size(), 0);
  int got = 0;
  inner.seek(0);
  inner.read(out.data(), static_cast<int>(out.size()), got);
  EXPECT_EQ(out, expected);
  // A seek in write mode moves the inner stream; later bytes go there.
  PBufferedStream t(PBufferedStream::kWrite, &inner, 16);
  ASSERT_EQ(t.seek(2), 0);
  int w = 0;
  ASSERT_EQ(t.write("##", 2, w), 0);
  ASSERT_EQ(t.close(), 0);
  inner.seek(0);
  inner.read(out.data(), 6, got);
  EXPECT_EQ(out.substr(0, 6), "0,##2,");
  PBufferedStream none;
  EXPECT_EQ(none.read(out.data(), 1, got), -1);
  EXPECT_EQ(none.getSize(), 0);
}

namespace {
// A memory stream that logs every call the buffered stream makes on it.
class LoggingStream : public PBufStream {
 public:
  explicit LoggingStream(int n) {
    allocBuffer(n);
    for (int i = 0; i < n; i++) getBuffer()[i] = static_cast<unsigned char>(i * 7 + 3);
  }
  int read(void* data, int size, int& got) override {
    const int r = PBufStream::read(data, size, got);
    log.push_back("read " + std::to_string(tell() - got) + " " + std::to_string(size) + " -> " + std::to_string(got));
    return r;
  }
  int write(const void* data, int size, int& written) override {
    const int r = PBufStream::write(data, size, written);
    log.push_back("write " + std::to_string(tell() - written) + " " + std::to_string(size));
    return r;
  }
  int seek(std::int64_t p) override {
    log.push_back("seek " + std::to_string(p));
    return PBufStream::seek(p);
  }
  int flush() override {
    log.push_back("flush");
    return 0;
  }
  int close() override {
    log.push_back("close");
    return 0;
  }
  std::vector<std::string> take() { return std::exchange(log, {}); }
  std::vector<std::string> log;
};
}  // namespace

TEST(PBufferedStream, RefillsAtAlignedBlocksOnlyWhenDataIsNeeded) {
  LoggingStream inner(10000);
  PBufferedStream s(PBufferedStream::kRead, &inner, 4096);
  EXPECT_EQ(s.getStream(), &inner);
  ASSERT_EQ(s.seek(4090), 0);
  EXPECT_TRUE(inner.take().empty());
  unsigned char b[16];
  int got = 0;
  ASSERT_EQ(s.read(b, 10, got), 0);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(inner.take(),
            (std::vector<std::string>{"seek 0", "read 0 4096 -> 4096", "seek 4096", "read 4096 4096 -> 4096"}));
  EXPECT_EQ(s.tell(), 4100);
  for (int i = 0; i < 10; i++) EXPECT_EQ(b[i], inner.getBuffer()[4090 + i]);
  // Inside the loaded block nothing reaches the inner stream; outside it
  // only the next read does.
  ASSERT_EQ(s.seek(5000), 0);
  ASSERT_EQ(s.read(b, 4, got), 0);
  ASSERT_EQ(s.seekRelative(-100), 0);
  EXPECT_TRUE(inner.take().empty());
  ASSERT_EQ(s.seek(9000), 0);
  EXPECT_TRUE(inner.take().empty());
  ASSERT_EQ(s.read(b, 1, got), 0);
  EXPECT_EQ(inner.take(), (std::vector<std::string>{"seek 8192", "read 8192 4096 -> 1808"}));
  EXPECT_EQ(b[0], inner.getBuffer()[9000]);
  // At the end: nothing read, no failure, and the end is reported.
  ASSERT_EQ(s.seek(10000), 0);
  ASSERT_EQ(s.read(b, 8, got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(s.eof());
}

TEST(PBufferedStream, WritesPassOnWholeBuffers) {
  LoggingStream inner(6000);
  PBufferedStream s(PBufferedStream::kWrite, &inner, 4096);
  std::vector<unsigned char> data(5000);
  for (int i = 0; i < 5000; i++) data[i] = static_cast<unsigned char>(i);
  int w = 0;
  ASSERT_EQ(s.write(data.data(), 4096, w), 0);
  EXPECT_TRUE(inner.take().empty());  // the buffer is full, nothing passed on yet
  ASSERT_EQ(s.write(data.data() + 4096, 1, w), 0);
  EXPECT_EQ(inner.take(), (std::vector<std::string>{"seek 0", "write 0 4096"}));
  ASSERT_EQ(s.write(data.data() + 4097, 903, w), 0);
  EXPECT_TRUE(inner.take().empty());
  EXPECT_EQ(s.tell(), 5000);
  ASSERT_EQ(s.flush(), 0);
  EXPECT_EQ(inner.take(), (std::vector<std::string>{"seek 4096", "write 4096 904", "flush"}));
  ASSERT_EQ(s.close(), 0);
  EXPECT_EQ(inner.take(), (std::vector<std::string>{"close"}));
  EXPECT_EQ(std::memcmp(inner.getBuffer(), data.data(), 5000), 0);
  PBufferedStream none;
  EXPECT_EQ(none.close(), -1);
  EXPECT_EQ(none.flush(), -1);
  EXPECT_EQ(none.seek(0), -1);
  EXPECT_EQ(none.isOpen(), 0);
}

TEST(PBufStream, CopyToReportsACutDestination) {
  PBufStream source;
  source.allocBuffer(10);
  PBufStream small;
  unsigned char room[4];
  small.setBuffer(room, 4);
  std::int64_t r = 0, w = 0;
  // The cut write is an error, not a copy of ten bytes.
  EXPECT_EQ(PStream::copyTo(&small, &source, 10, r, w, 0), -1);
  EXPECT_EQ(r, 10);
}
