/*
 * Checks two in-memory streams through their common PStream interface: PMemStream, which grows in
 * chunks, and PBufStream, which works on one fixed buffer. Most tests write bytes, move the
 * position and read them back, comparing content, position, size and result codes. The streams
 * differ at their limits: the growing one reads nothing successfully at its end, while the fixed
 * one fails there and reports short writes. The later tests build on this with length-prefixed
 * strings and with copies from one stream to another, where two small stream classes record the
 * requested sizes or force an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kutils/memorystream.h"

namespace {

// Rewinds, reads everything in one call and leaves the position at the end, so a caller that needs
// another position must seek again. The result is cut to the bytes actually delivered, so a short
// read shows up as a mismatch.
std::string readAll(PStream& s) {
  s.seek(0);
  std::string out(static_cast<std::size_t>(s.getSize()), '\0');
  int got = 0;
  if (!out.empty()) s.read(out.data(), static_cast<int>(out.size()), got);
  out.resize(static_cast<std::size_t>(got));
  return out;
}

// Writes at the current position and requires that everything is taken. It returns void because
// the ASSERT macros need that; a failure leaves only this helper, not the calling test.
void put(PStream& s, const std::string& bytes) {
  int written = -1;
  ASSERT_EQ(s.write(bytes.data(), static_cast<int>(bytes.size()), written), 0);
  ASSERT_EQ(written, static_cast<int>(bytes.size()));
}

// A source that records the size of every read asked of it.
class RecordingStream : public PMemStream {
 public:
  RecordingStream() : PMemStream(4096) {}
  int read(void* data, int n, int& count) override {
    // Stores the size asked for, not the size delivered, and does so before the read, so short
    // reads are listed with their full request.
    requests.push_back(n);
    return PMemStream::read(data, n, count);
  }
  std::vector<int> requests;
};

// A stream whose reads fail outright.
class FailingStream : public PBufStream {
 public:
  int read(void*, int, int& count) override {
    count = 0;
    // Differs from the 0 and -1 used elsewhere, so a caller can be seen to pass this very code on.
    return 42;
  }
};

}  // namespace

TEST(PMemStream, WritingEndsOnABoundaryMakesTheNextChunk) {
  PMemStream s(4);
  put(s, "abcdefgh");
  // Eight bytes fill two chunks of 4, and the third already exists although it is still empty.
  EXPECT_EQ(s.getChunkCount(), 3);
  EXPECT_EQ(s.getSize(), 8);
  EXPECT_EQ(s.tell(), 8);
  EXPECT_TRUE(s.eof());
  // The empty third chunk is current: the next bytes land in it, no new chunk.
  put(s, "ij");
  EXPECT_EQ(s.getChunkCount(), 3);
  EXPECT_EQ(readAll(s), "abcdefghij");
}

TEST(PMemStream, SeekReadAndOverwriteAcrossChunks) {
  PMemStream s(4);
  // Stored as 0123, 4567 and 89.
  put(s, "0123456789");
  EXPECT_EQ(s.seek(10), 0);  // exactly the size
  EXPECT_EQ(s.seek(11), -1);
  EXPECT_EQ(s.seek(-1), -1);
  EXPECT_EQ(s.tell(), 10);

  EXPECT_EQ(s.seek(3), 0);
  char buf[16] = {};
  int got = 0;
  // Six bytes from position 3 take the end of the first chunk, the whole second one and the start
  // of the third.
  EXPECT_EQ(s.read(buf, 6, got), 0);
  EXPECT_EQ(got, 6);
  EXPECT_EQ(std::string(buf, 6), "345678");
  EXPECT_EQ(s.read(buf, 6, got), 0);  // cut to what is left
  EXPECT_EQ(got, 1);
  EXPECT_EQ(s.read(buf, 6, got), 0);  // at the end: success with nothing
  EXPECT_EQ(got, 0);

  // 10 - 8 = 2, so the four bytes written next cover positions 2 to 5 and cross the chunk boundary
  // at 4.
  EXPECT_EQ(s.seekRelative(-8), 0);
  put(s, "ABCD");  // overwrites in place
  EXPECT_EQ(s.getSize(), 10);
  EXPECT_EQ(s.seekToEnd(12345), 0);  // after the last byte, offset unused
  EXPECT_EQ(s.tell(), 10);
  put(s, "xy");
  EXPECT_EQ(readAll(s), "01ABCD6789xy");
}

TEST(PMemStream, OpenRewindsOnceAndKeepsTheContent) {
  PMemStream s(8);
  EXPECT_FALSE(s.isOpen());
  EXPECT_EQ(s.open(), 0);
  put(s, "hello world");
  EXPECT_EQ(s.open(), -1);  // already open: the position stays
  EXPECT_EQ(s.tell(), 11);
  EXPECT_EQ(s.close(), 0);
  // Opening after a close rewinds to 0, while the content written during the first opening is
  // still there.
  EXPECT_EQ(s.open(), 0);
  EXPECT_EQ(s.tell(), 0);
  char buf[5];
  int got = 0;
  s.read(buf, 5, got);
  EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(PMemStream, ClearKeepsOrFreesTheChunks) {
  PMemStream s(4);
  put(s, "abcdefghij");
  const int chunks = s.getChunkCount();
  s.clear(false);
  EXPECT_EQ(s.getSize(), 0);
  EXPECT_EQ(s.tell(), 0);
  EXPECT_EQ(s.getChunkCount(), chunks);
  // Five bytes need two of the three chunks that were kept. The old content must not show behind
  // them.
  put(s, "XYZ12");
  EXPECT_EQ(s.getChunkCount(), chunks);  // reused, not allocated
  EXPECT_EQ(s.getSize(), 5);
  EXPECT_EQ(readAll(s), "XYZ12");
  s.clear(true);
  EXPECT_EQ(s.getChunkCount(), 0);
  // Position 0 stays valid even with no chunks, and the next write has to allocate them anew.
  EXPECT_EQ(s.seek(0), 0);
  put(s, "again");
  EXPECT_EQ(readAll(s), "again");
}

TEST(PMemStream, WriteToHandsOverTheWholeContent) {
  PMemStream empty(4);
  PMemStream target(16);
  EXPECT_EQ(empty.writeTo(&target), 0);
  EXPECT_EQ(target.getSize(), 0);

  PMemStream s(4);
  std::string text;
  // 37 bytes make nine full chunks of 4 and one byte over, and the target's chunks of 16 end at
  // other places.
  for (int i = 0; i < 37; i++) text += static_cast<char>('a' + i % 26);
  put(s, text);
  // s stands at its end after the write, yet all of its content is handed over: the current
  // position does not limit writeTo().
  EXPECT_EQ(s.writeTo(&target), 0);
  EXPECT_EQ(readAll(target), text);
}

TEST(PMemStream, WriteToReportsADestinationThatDoesNotTakeEverything) {
  PMemStream s(4);
  put(s, "0123456789");
  unsigned char room[6] = {};
  PBufStream small;
  small.setBuffer(room, 6);
  // Only six of the ten bytes fit, which counts as failure even though those six stay in the
  // buffer.
  EXPECT_EQ(s.writeTo(&small), -1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(room), 6), "012345");  // what fitted

  // A destination's own failure code comes back as it is.
  class Failing : public PMemStream {
   public:
    Failing() : PMemStream(16) {}
    int write(const void*, int, int& written) override {
      written = 0;
      return -7;
    }
  } failing;
  EXPECT_EQ(s.writeTo(&failing), -7);
  EXPECT_EQ(s.writeTo(nullptr), -1);
  PMemStream empty(4);
  // A null target is a failure only when there is something to write.
  EXPECT_EQ(empty.writeTo(nullptr), 0);
}

// No delta, however large, wraps the position back into the stream.
TEST(MemoryStreams, SeekRelativeRefusesDeltasPastEitherEnd) {
  PMemStream grown(4);
  put(grown, "0123456789");
  unsigned char bytes[10] = {};
  PBufStream fixed;
  fixed.setBuffer(bytes, 10);
  // Both streams hold 10 bytes, so the same steps and limits apply to each.
  for (PStream* s : {static_cast<PStream*>(&grown), static_cast<PStream*>(&fixed)}) {
    ASSERT_EQ(s->seek(4), 0);
    // From position 4, INT64_MAX - 3 overflows the sum by exactly one and INT64_MIN gives a huge
    // negative target. 7 leads to 11 and -5 to -1, each just one past an end.
    for (std::int64_t d : {INT64_MAX, INT64_MAX - 3, INT64_MIN, INT64_MIN + 4, std::int64_t(7), std::int64_t(-5)}) {
      EXPECT_EQ(s->seekRelative(d), -1) << d;
      EXPECT_EQ(s->tell(), 4) << d;
    }
    // Both ends themselves are allowed: 4 + 6 = 10 and 10 - 10 = 0.
    EXPECT_EQ(s->seekRelative(6), 0);
    EXPECT_EQ(s->tell(), 10);
    EXPECT_EQ(s->seekRelative(-10), 0);
    EXPECT_EQ(s->tell(), 0);
  }
}

TEST(PMemStream, RandomOperationsMatchAPlainString) {
  // A fixed seed makes the sequence of operations the same on every run, so a failure can be
  // repeated.
  std::mt19937 rng(1234);
  // With a chunk of 1 every byte meets a boundary, while 64 is longer than any single read or
  // write here.
  for (int chunk : {1, 3, 7, 64}) {
    PMemStream s(chunk);
    std::string model;
    std::int64_t pos = 0;
    for (int op = 0; op < 2000; op++) {
      const int kind = static_cast<int>(rng() % 3);
      if (kind == 0) {
        // 0 to 19 bytes, so empty writes occur as well; they must succeed and move nothing.
        std::string bytes(rng() % 20, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        int written = 0;
        ASSERT_EQ(s.write(bytes.data(), static_cast<int>(bytes.size()), written), 0);
        // A write may start inside the old content and run past its end. The model grows first, so
        // that replace() finds all the bytes it has to overwrite.
        if (model.size() < pos + bytes.size()) model.resize(pos + bytes.size());
        model.replace(static_cast<std::size_t>(pos), bytes.size(), bytes);
        pos += static_cast<std::int64_t>(bytes.size());
      } else if (kind == 1) {
        char buf[32];
        const int n = static_cast<int>(rng() % 32);
        int got = -1;
        ASSERT_EQ(s.read(buf, n, got), 0);
        // A read delivers at most what lies between the position and the end, and 0 at the end is
        // still a success.
        const std::int64_t expect = std::min<std::int64_t>(n, static_cast<std::int64_t>(model.size()) - pos);
        ASSERT_EQ(got, expect);
        ASSERT_EQ(std::string(buf, got), model.substr(static_cast<std::size_t>(pos), got));
        pos += got;
      } else {
        // Targets run from 0 to size + 1, so the only refused one is a single byte past the end.
        // After a refusal pos stays as it was, which the check below confirms on the stream.
        const std::int64_t target = static_cast<std::int64_t>(rng() % (model.size() + 2));
        const int r = s.seek(target);
        if (target <= static_cast<std::int64_t>(model.size())) {
          ASSERT_EQ(r, 0);
          pos = target;
        } else {
          ASSERT_EQ(r, -1);
        }
      }
      // Compared after every operation, so a mistake shows at the step that made it and not only
      // in the final content.
      ASSERT_EQ(s.tell(), pos);
      ASSERT_EQ(s.getSize(), static_cast<std::int64_t>(model.size()));
    }
    EXPECT_EQ(readAll(s), model) << chunk;
  }
}

TEST(PBufStream, FixedBufferReportsShortWritesAndFailsReadsAtTheEnd) {
  unsigned char storage[10];
  std::memset(storage, '.', sizeof(storage));
  PBufStream s;
  EXPECT_EQ(s.setBuffer(storage, 10), 0);
  EXPECT_EQ(s.getBuffer(), storage);
  EXPECT_EQ(s.seek(8), 0);
  int written = -1;
  // Two bytes remain after position 8, so "12" is stored and the rest is dropped.
  EXPECT_EQ(s.write("12345", 5, written), -1);  // what fits goes in, the cut is reported
  EXPECT_EQ(written, 2);
  EXPECT_EQ(s.tell(), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 10), "........12");
  EXPECT_EQ(s.write("x", 1, written), -1);  // no room at all
  EXPECT_EQ(written, 0);
  EXPECT_EQ(s.write("x", 0, written), 0);  // nothing asked, nothing missing
  s.seek(8);
  EXPECT_EQ(s.write("12", 2, written), 0);  // ends exactly at the end
  EXPECT_EQ(written, 2);
  char buf[4];
  int got = -1;
  // Unlike PMemStream, which succeeds with 0 bytes, a fixed buffer fails a read that starts at its
  // end.
  EXPECT_EQ(s.read(buf, 4, got), -1);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(s.seek(11), -1);
  EXPECT_EQ(s.seek(10), 0);
  EXPECT_EQ(s.seek(7), 0);
  // A partial read is still a success: three bytes lie after position 7. Only a read that gets
  // nothing at the end fails.
  EXPECT_EQ(s.read(buf, 4, got), 0);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::string(buf, 3), ".12");
}

TEST(PBufStream, SeekToEndCountsBackFromTheLastByte) {
  PBufStream s;
  s.allocBuffer(10);
  // The target is the last byte's position minus the offset: 9 - 0 = 9 and 9 - 9 = 0. PMemStream
  // goes behind the last byte instead and ignores the offset.
  EXPECT_EQ(s.seekToEnd(0), 0);
  EXPECT_EQ(s.tell(), 9);
  EXPECT_EQ(s.seekToEnd(9), 0);
  EXPECT_EQ(s.tell(), 0);
  // No byte lies before the first one.
  EXPECT_EQ(s.seekToEnd(10), -1);
  // Would lead to 10, past the last byte, and is refused without moving the position.
  EXPECT_EQ(s.seekToEnd(-1), -1);
  EXPECT_EQ(s.tell(), 0);
  PBufStream empty;
  // Without a buffer there is no last byte to count from.
  EXPECT_EQ(empty.seekToEnd(0), -1);
  EXPECT_EQ(empty.tell(), 0);
}

TEST(PBufStream, BuffersOwnedOrAttached) {
  PBufStream s;
  EXPECT_EQ(s.getBuffer(), nullptr);
  EXPECT_EQ(s.getSize(), 0);
  EXPECT_EQ(s.allocBuffer(-1), -1);
  EXPECT_EQ(s.allocBuffer(6), 0);
  put(s, "abcdef");
  EXPECT_EQ(s.tell(), 6);
  unsigned char mine[4] = {'w', 'x', 'y', 'z'};
  s.seek(2);
  s.setBuffer(mine, 4);  // the owned buffer is freed, the position stays
  EXPECT_EQ(s.tell(), 2);
  EXPECT_EQ(s.getBufferSize(), 4);
  char buf[2];
  int got = 0;
  s.read(buf, 2, got);
  // Read from the kept position 2, now in the attached buffer.
  EXPECT_EQ(std::string(buf, 2), "yz");
  s.allocBuffer(3);  // the caller's buffer is not freed; rewinds
  EXPECT_EQ(s.tell(), 0);
  EXPECT_EQ(mine[0], 'w');
  // The size of 100 is ignored when the pointer is null; the stream then has size 0 and refuses
  // every byte.
  s.setBuffer(nullptr, 100);  // nothing to hold anything
  EXPECT_EQ(s.getSize(), 0);
  int written = -1;
  EXPECT_EQ(s.write("a", 1, written), -1);
  EXPECT_EQ(written, 0);
}

TEST(PBufStream, OpenCountsAndCloseNeverGoesBelowClosed) {
  PBufStream s;
  s.allocBuffer(4);
  s.seek(3);
  s.open();
  EXPECT_EQ(s.tell(), 0);
  // Openings are counted here, whereas a second open() on PMemStream fails.
  s.open();
  EXPECT_EQ(s.isOpen(), 2);
  s.close();
  s.close();
  // One close more than there were openings: the count must stop at 0.
  s.close();
  EXPECT_EQ(s.isOpen(), 0);
  EXPECT_EQ(s.flush(), 0);
  EXPECT_EQ(s.truncate(), -1);
}

TEST(ShortStrings, WrittenWithALittleEndianLengthAndNoTerminator) {
  PMemStream s(8);
  int written = -1;
  EXPECT_EQ(s.writeShortString("", 0, written), 0);
  // The count includes the two length bytes, hence 2 for an empty string, 5 for three characters
  // and 302 for 300.
  EXPECT_EQ(written, 2);
  EXPECT_EQ(s.writeShortString("abc", 3, written), 0);
  EXPECT_EQ(written, 5);
  std::string big(300, 'q');
  EXPECT_EQ(s.writeShortString(big.data(), 300, written), 0);
  EXPECT_EQ(written, 302);
  const std::string all = readAll(s);
  // The explicit length of 7 is needed because the expected bytes contain zeros: 0 0 for the empty
  // string, then 3 0 and abc.
  EXPECT_EQ(all.substr(0, 7), std::string("\0\0\3\0abc", 7));
  // 300 is 1 * 256 + 44, so the bytes are 44 and then 1. A length below 256 would not show the
  // order of a non-zero high byte.
  EXPECT_EQ(static_cast<unsigned char>(all[7]), 300 & 0xff);
  EXPECT_EQ(static_cast<unsigned char>(all[8]), 300 >> 8);
  EXPECT_EQ(all.size(), 7u + 302u);

  // Room for only one length byte: -1.
  unsigned char one[1];
  PBufStream tiny;
  tiny.setBuffer(one, 1);
  EXPECT_EQ(tiny.writeShortString("abc", 3, written), -1);
}

TEST(ShortStrings, ReadBackWithinTheCallersBuffer) {
  PMemStream s(16);
  int written = 0;
  s.writeShortString("four", 4, written);
  s.writeShortString("", 0, written);
  // The largest length that the 16-bit prefix can hold.
  std::string longest(65535, 'L');
  s.writeShortString(longest.data(), 65535, written);
  s.seek(0);

  // 16 bytes more than the longest string, filled with a marker that shows any write past the end.
  std::vector<unsigned char> buf(65535 + 16, 0xEE);
  std::uint16_t length = 99;
  int got = -1;
  // length is output only: the last successful call below starts with 0 in it and still delivers
  // 65535 bytes. So the caller's buffer must have room for whatever length is stored.
  EXPECT_EQ(s.readShortString(buf.data(), length, got), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(got, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 4), "four");
  EXPECT_EQ(buf[4], 0xEE);  // nothing written past the string

  EXPECT_EQ(s.readShortString(buf.data(), length, got), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(got, 2);

  EXPECT_EQ(s.readShortString(buf.data(), length, got), 0);
  EXPECT_EQ(length, 65535);
  EXPECT_EQ(got, 65537);
  for (int i = 65535; i < 65535 + 16; i++) ASSERT_EQ(buf[i], 0xEE) << i;

  // At the end there is no length to read.
  EXPECT_EQ(s.readShortString(buf.data(), length, got), -1);
  // Set to 0 on failure, so the length of the previous string does not remain.
  EXPECT_EQ(length, 0);
}

TEST(ShortStrings, CutShortByTheEndOfTheStreamIsAFailure) {
  PMemStream s(16);
  const unsigned char bytes[] = {10, 0, 'a', 'b', 'c', 'd'};  // says 10, holds 4
  int written = 0;
  s.write(bytes, sizeof(bytes), written);

  std::vector<unsigned char> buf(32, 0xEE);
  std::uint16_t length = 0;
  int got = 0;
  s.seek(0);
  EXPECT_EQ(s.readShortString(buf.data(), length, got), -1);
  // On a short read the length becomes the 4 bytes that really arrived, not the 10 announced, and
  // got adds the 2 bytes of the prefix.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(got, 6);
  EXPECT_EQ(buf[4], 0xEE);

  s.seek(0);
  // Goes in as the size of the buffer and comes back as the length of the string.
  std::uint16_t capacity = 32;
  EXPECT_EQ(s.readShortStringZ(reinterpret_cast<char*>(buf.data()), capacity, got), -1);
  EXPECT_EQ(capacity, 4);
  // The string is terminated even though the call failed; the byte after "abcd" was a marker
  // before.
  EXPECT_STREQ(reinterpret_cast<char*>(buf.data()), "abcd");
}

TEST(ShortStrings, TerminatedReadRefusesWhatLeavesNoRoomForTheTerminator) {
  struct Case {
    std::uint16_t stored;
    std::uint16_t capacity;
    int result;
  };
  // The stored length must be smaller than the capacity: 4 characters and the terminator fill 5
  // bytes, while 5 characters would need 6.
  for (const Case c : {Case{4, 5, 0}, Case{5, 5, -1}, Case{6, 5, -1}, Case{1, 2, 0}, Case{1, 1, -1}}) {
    PMemStream s(8);
    std::string text(c.stored, 'z');
    int written = 0;
    s.writeShortString(text.data(), c.stored, written);
    s.seek(0);
    char buf[16];
    std::memset(buf, '#', sizeof(buf));
    std::uint16_t capacity = c.capacity;
    int got = -1;
    EXPECT_EQ(s.readShortStringZ(buf, capacity, got), c.result) << c.stored << "/" << c.capacity;
    if (c.result == 0) {
      EXPECT_EQ(capacity, c.stored);
      EXPECT_EQ(got, c.stored + 2);
      EXPECT_EQ(std::string(buf), text);
    } else {
      EXPECT_EQ(capacity, c.capacity);
      // Only the two length bytes have been consumed, so the position is at the first character of
      // the refused string.
      EXPECT_EQ(s.tell(), 2);  // nothing more was read
      EXPECT_EQ(buf[0], '#');
    }
    // The byte just behind the stated capacity must keep its marker, whether the read succeeded or
    // not.
    EXPECT_EQ(buf[c.capacity], '#');
  }
}

TEST(ShortStrings, TerminatedReadOfAnEmptyString) {
  PMemStream s(8);
  int written = 0;
  s.writeShortString("", 0, written);
  // One record for each of the two reads below.
  s.writeShortString("", 0, written);
  s.seek(0);
  char buf[4] = {'#', '#', '#', '#'};
  std::uint16_t capacity = 4;
  int got = 0;
  EXPECT_EQ(s.readShortStringZ(buf, capacity, got), 0);
  EXPECT_EQ(capacity, 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(got, 2);
  // A buffer of no bytes cannot even take the terminator and is left alone.
  buf[0] = '#';
  capacity = 0;
  // Still a success, because the empty string loses nothing. With one character stored and no room
  // for the terminator the result is -1, as the test above shows.
  EXPECT_EQ(s.readShortStringZ(buf, capacity, got), 0);
  EXPECT_EQ(buf[0], '#');
}

TEST(CopyTo, ReadsInChunksAndStopsAtTheEndOfTheSource) {
  RecordingStream source;
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
  put(source, big);
  source.seek(0);
  PMemStream dest(1000);
  std::int64_t bytesRead = -1, bytesWritten = -1;
  // A chunk size of 0 selects the default of 32768. Three of those make 98304, which leaves 1696
  // for the last request.
  EXPECT_EQ(PStream::copyTo(&dest, &source, 100000, bytesRead, bytesWritten, 0), 0);
  EXPECT_EQ(source.requests, (std::vector<int>{32768, 32768, 32768, 1696}));
  EXPECT_EQ(bytesRead, 100000);
  EXPECT_EQ(bytesWritten, 100000);
  EXPECT_EQ(readAll(dest), big);

  RecordingStream small;
  put(small, std::string(1000, 's'));
  small.seek(0);
  PMemStream dest2(1000);
  EXPECT_EQ(PStream::copyTo(&dest2, &small, 100000, bytesRead, bytesWritten, 0), 0);
  // One request only: it brought 1000 bytes instead of 32768, and the copy takes a short read as
  // the end of the source.
  EXPECT_EQ(small.requests, (std::vector<int>{32768}));
  EXPECT_EQ(bytesRead, 1000);
  EXPECT_EQ(bytesWritten, 1000);
}

TEST(CopyTo, ChunkLimitsCountsAndErrors) {
  std::int64_t bytesRead = -1, bytesWritten = -1;
  RecordingStream source;
  put(source, "abc");
  source.seek(0);
  PMemStream dest(16);
  EXPECT_EQ(PStream::copyTo(&dest, &source, 0, bytesRead, bytesWritten, 0), 0);
  EXPECT_EQ(bytesRead, 0);
  EXPECT_EQ(bytesWritten, 0);
  // Copying nothing must not touch the source. The empty list also lets the next check see only
  // its own request.
  EXPECT_TRUE(source.requests.empty());

  // Both numbers are far above what the source holds. The chunk size is cut to 33554432, so a huge
  // argument does not lead to an equally huge request.
  EXPECT_EQ(PStream::copyTo(&dest, &source, std::int64_t(1) << 40, bytesRead, bytesWritten, 1 << 30), 0);
  EXPECT_EQ(source.requests, (std::vector<int>{33554432}));  // never more than 32 MiB
  EXPECT_EQ(bytesRead, 3);

  // A fixed buffer that fills up reports the cut write, which ends the copy.
  RecordingStream hundred;
  put(hundred, std::string(100, 'h'));
  hundred.seek(0);
  unsigned char ten[10];
  PBufStream narrow;
  narrow.setBuffer(ten, 10);
  EXPECT_EQ(PStream::copyTo(&narrow, &hundred, 100, bytesRead, bytesWritten, 30), -1);
  EXPECT_EQ(hundred.requests, (std::vector<int>{30}));
  // Counts what was taken from the source, although only 10 of those bytes fitted. The source has
  // moved on by 30, so a caller cannot simply go on from there.
  EXPECT_EQ(bytesRead, 30);

  FailingStream failing;
  // The source's own error code is returned unchanged, with no bytes counted as read.
  EXPECT_EQ(PStream::copyTo(&dest, &failing, 10, bytesRead, bytesWritten, 0), 42);
  EXPECT_EQ(bytesRead, 0);
}
