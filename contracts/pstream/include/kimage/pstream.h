#pragma once
// The byte-stream interface under parameter blocks, caches, image files and
// previews. Every int result is 0 for success and non-zero for failure;
// sizes and positions are signed 64-bit, while one read or write moves at
// most an int's worth of bytes and reports the count it moved through an
// out-parameter. The short-string operations put a 16-bit little-endian
// length before the bytes and store no terminator.
//
// Streams are not reference counted: the creator owns a stream and deletes it
// through the virtual destructor. No stream takes a lock; one stream is used
// by one thread at a time.
#include <cstdint>
#include <cstring>
#include <memory>

class PStream {
 public:
  PStream() = default;
  virtual ~PStream() = default;
  PStream(const PStream&) = delete;
  PStream& operator=(const PStream&) = delete;

  virtual int open() = 0;
  virtual int close() = 0;
  virtual int flush() = 0;
  virtual int write(const void* data, int size, int& written) = 0;
  virtual int writeString(const char* text) = 0;
  virtual int writeShortString(const void* data, std::uint16_t length, int& written);
  virtual int read(void* data, int size, int& read) = 0;
  // Reads a short string of up to 65535 bytes into data, which must hold
  // that many. Never writes more than the stored length.
  virtual int readShortString(void* data, std::uint16_t& length, int& read);
  // Reads a short string into a buffer of capacity bytes and terminates it;
  // capacity becomes the string's length. A stored length that leaves no room
  // for the terminator is refused with -1 and nothing more is read.
  virtual int readShortStringZ(char* buffer, std::uint16_t& capacity, int& read);
  virtual int seek(std::int64_t position) = 0;
  virtual int seekRelative(std::int64_t delta) = 0;
  virtual int seekToEnd(std::int64_t offset) = 0;
  virtual std::int64_t getSize() = 0;
  // Ends the stream at the position; streams that cannot answer -1.
  virtual int truncate() { return -1; }
  virtual std::int64_t tell() = 0;
  virtual int eof() = 0;
  virtual int isOpen() = 0;

  // Copies up to count bytes from the source's position to the destination's
  // through one buffer of chunkSize bytes (32768 when chunkSize <= 0, at most
  // 32 MiB). Stops at the first error, which it returns, or after a short read.
  static int copyTo(PStream* destination, PStream* source, std::int64_t count, std::int64_t& bytesRead,
                    std::int64_t& bytesWritten, int chunkSize);

 private:
  // The 2-byte length before a short string; 0 on success.
  int readLengthPrefix(std::uint16_t& length, int& count);
};

inline int PStream::writeShortString(const void* data, std::uint16_t length, int& written) {
  const unsigned char prefix[2] = {static_cast<unsigned char>(length & 0xff), static_cast<unsigned char>(length >> 8)};
  written = 0;
  int result = write(prefix, 2, written);
  if (result != 0) return result;
  if (written < 2) return -1;
  written = 2;
  if (length == 0) return 0;
  int dataWritten = 0;
  result = write(data, length, dataWritten);
  written = dataWritten + 2;
  return result;
}

inline int PStream::readLengthPrefix(std::uint16_t& length, int& count) {
  unsigned char prefix[2] = {0, 0};
  count = 0;
  const int result = read(prefix, 2, count);
  if (result != 0) return result;
  if (count < 2) return -1;
  length = static_cast<std::uint16_t>(prefix[0] | (prefix[1] << 8));
  return 0;
}

inline int PStream::readShortString(void* data, std::uint16_t& length, int& read) {
  length = 0;
  std::uint16_t stored = 0;
  int result = readLengthPrefix(stored, read);
  if (result != 0) return result;
  if (stored == 0) return 0;
  int dataRead = 0;
  result = this->read(data, stored, dataRead);
  if (dataRead < 0) dataRead = 0;
  if (dataRead > stored) dataRead = stored;
  read = dataRead + 2;
  // A string cut short by the end of the stream is a failure, and the length
  // tells only the bytes that arrived.
  length = static_cast<std::uint16_t>(dataRead);
  if (result == 0 && dataRead < stored) return -1;
  if (result == 0) length = stored;
  return result;
}

inline int PStream::readShortStringZ(char* buffer, std::uint16_t& capacity, int& read) {
  std::uint16_t stored = 0;
  int result = readLengthPrefix(stored, read);
  if (result != 0) return result;
  if (stored == 0) {
    if (capacity > 0) {
      buffer[0] = 0;
      capacity = 0;
    }
    return 0;
  }
  if (stored >= capacity) return -1;
  int dataRead = 0;
  result = this->read(buffer, stored, dataRead);
  if (dataRead < 0) dataRead = 0;
  if (dataRead > stored) dataRead = stored;
  buffer[dataRead] = 0;
  read = dataRead + 2;
  capacity = static_cast<std::uint16_t>(dataRead);
  if (result == 0 && dataRead < stored) return -1;
  return result;
}

inline int PStream::copyTo(PStream* destination, PStream* source, std::int64_t count, std::int64_t& bytesRead,
                           std::int64_t& bytesWritten, int chunkSize) {
  bytesRead = 0;
  bytesWritten = 0;
  if (count <= 0) return 0;
  constexpr int defaultChunk = 32768;
  constexpr int maxChunk = 33554432;
  int chunk = chunkSize <= 0 ? defaultChunk : chunkSize;
  if (chunk > maxChunk) chunk = maxChunk;
  std::unique_ptr<char[]> buffer(new char[chunk]);
  std::int64_t remaining = count;
  int result = 0;
  for (;;) {
    const int want = remaining < chunk ? static_cast<int>(remaining) : chunk;
    int got = 0;
    result = source->read(buffer.get(), want, got);
    if (result != 0) break;
    if (got < 0) got = 0;
    if (got > want) got = want;
    bytesRead += got;
    int put = 0;
    result = destination->write(buffer.get(), got, put);
    if (result != 0) break;
    if (put < 0) put = 0;
    remaining -= put;
    bytesWritten += put;
    if (remaining <= 0 || got < want) break;
  }
  return result;
}
