#pragma once
// A PStream that keeps its bytes in memory, in chunks of 64 KiB that never
// move once written, so the stream grows without copying what it holds.
// Positions and sizes are 32-bit; a write that would pass 2 GiB is refused.
// A new stream is closed: open it (open or reset) before writing.
#include <cstdint>

#include "controls/iarray.h"
#include "kimage/pstream.h"

class IUtilsMemStream : public PStream {
 public:
  struct Chunk {
    char* data = nullptr;
    std::int32_t size = 0;
    std::int32_t offset = 0;
  };
  static constexpr std::int32_t kChunkSize = 0x10000;

  IUtilsMemStream();
  ~IUtilsMemStream() override;

  int open() override;
  int close() override;
  int flush() override { return 0; }
  // -1 when closed, or when the stream cannot grow (written tells how many
  // bytes went in).
  int write(const void* data, int size, int& written) override;
  // The 32-bit length, then the bytes without terminator.
  int writeString(const char* text) override;
  int writeShortString(const void*, std::uint16_t, int& written) override {
    written = 0;
    return 0;
  }
  int read(void* data, int size, int& read) override;
  int readShortString(void*, std::uint16_t&, int& read) override {
    read = 0;
    return 0;
  }
  int readShortStringZ(char*, std::uint16_t&, int& read) override {
    read = 0;
    return 0;
  }
  int seek(std::int64_t position) override;
  int seekRelative(std::int64_t delta) override { return seek(tell() + delta); }
  int seekToEnd(std::int64_t) override { return seek(getSize()); }
  std::int64_t getSize() override { return size; }
  std::int64_t tell() override { return position; }
  int eof() override { return position == size; }
  int isOpen() override { return position >= 0; }

  // Drops the data and opens the stream empty.
  int reset();
  int chunkCount() const { return chunks.count; }
  const Chunk* chunk(int i) const { return chunks[i]; }

 private:
  void releaseChunks();

  std::int32_t size = 0;
  std::int32_t position = -1;
  std::int32_t current = -1;
  iArray<Chunk*, int, 0> chunks;
};
