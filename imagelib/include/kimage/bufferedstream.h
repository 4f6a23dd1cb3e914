#pragma once
// A block buffer in front of another stream. In read mode whole blocks
// aligned to the buffer size are read from the inner stream, so small reads
// and seeks inside the loaded block never reach it. In write mode bytes
// collect in the buffer and go down a block at a time.
//
// The inner stream is not owned. Bytes written into the buffer are written
// back (at the inner position of the buffer's first byte) before the buffer
// is given up for another block, on flush, close and getSize.
#include <cstdint>

#include "kimage/pstream.h"

class PBufferedStream : public PStream {
 public:
  enum Mode { kRead = 0, kWrite = 1 };

  PBufferedStream();
  PBufferedStream(int mode, PStream* inner, int bufferSize);
  ~PBufferedStream() override;

  void attach(int mode, PStream* inner, int bufferSize);
  PStream* getStream() const { return inner; }

  int open() override;
  // Writes back, then closes the inner stream; 1 when either failed.
  int close() override;
  int flush() override;
  int write(const void* data, int size, int& written) override;
  int writeString(const char* text) override;
  int read(void* data, int size, int& read) override;
  int seek(std::int64_t position) override;
  int seekRelative(std::int64_t delta) override;
  int seekToEnd(std::int64_t offset) override;
  std::int64_t getSize() override;
  int truncate() override { return -1; }
  std::int64_t tell() override;
  int eof() override;
  int isOpen() override;

  // How many blocks were read from the inner stream (for tests of the block
  // rule).
  int getRefillCount() const { return refills; }

 private:
  int refill();
  int turnOver();
  int writeBack();

  unsigned char* buffer;
  int bufferSize;
  PStream* inner;
  std::int64_t blockStart;
  int position;
  int count;
  bool loaded;
  bool innerAtEnd;
  bool dirty;
  int mode;
  int refills;
};
