#pragma once
// Streams that live in memory. Both are usable right after construction:
// open only rewinds (and, for PMemStream, refuses a second open), and close
// keeps the data.
#include <cstdint>

#include "kimage/pstream.h"

// Reads and writes one buffer of fixed size, the caller's or its own. The
// buffer never grows: a write that passes its end stores what fits and fails
// with -1 (written tells how much went in), and a read at its end fails with
// -1.
class PBufStream : public PStream {
 public:
  PBufStream();
  ~PBufStream() override;

  int open() override;
  int close() override;
  int flush() override;
  int write(const void* data, int size, int& written) override;
  int writeString(const char* text) override;
  int read(void* data, int size, int& read) override;
  int seek(std::int64_t position) override;
  int seekRelative(std::int64_t delta) override;
  // Puts the position offset bytes before the last byte.
  int seekToEnd(std::int64_t offset) override;
  std::int64_t getSize() override;
  std::int64_t tell() override;
  int eof() override;
  int isOpen() override;

  // Attaches the caller's data (not owned, not copied); the position stays.
  int setBuffer(void* data, int size);
  // Replaces the buffer by an owned one of size bytes (content undefined) and
  // rewinds. -1 for a negative size, which changes nothing.
  int allocBuffer(int size);
  unsigned char* getBuffer() const { return buffer; }
  std::int64_t getBufferSize() const { return size; }

 private:
  void releaseBuffer();

  int openCount;
  std::int64_t position;
  unsigned char* buffer;
  std::int64_t size;
  int ownsBuffer;
};

// Grows in a linked list of equal chunks; data once written never moves.
// Byte i lies in chunk i / chunkSize at offset i % chunkSize.
class PMemStream : public PStream {
 public:
  explicit PMemStream(int chunkSize);
  ~PMemStream() override;

  int open() override;
  int close() override;
  int flush() override;
  int write(const void* data, int size, int& written) override;
  int writeString(const char* text) override;
  // At the end: 0 with nothing read.
  int read(void* data, int size, int& read) override;
  // -2 when the chunk list is shorter than the position needs.
  int seek(std::int64_t position) override;
  int seekRelative(std::int64_t delta) override;
  // Moves after the last byte; the offset is not used.
  int seekToEnd(std::int64_t offset) override;
  std::int64_t getSize() override;
  std::int64_t tell() override;
  int eof() override;
  int isOpen() override;

  // Empties the stream; with freeChunks the chunks go back to the heap,
  // otherwise they are kept and reused by later writes.
  int clear(bool freeChunks);
  // Writes the whole content to destination, one piece per chunk. Stops at
  // the destination's first failure and returns its code; -1 when the
  // destination takes less than a piece or the chunk list ends before the
  // size.
  int writeTo(PStream* destination);

  int getChunkCount() const;
  std::int64_t getChunkSize() const { return chunkSize; }

 private:
  struct Chunk {
    unsigned char* data;
    Chunk* next;
  };

  Chunk* newChunk();
  void freeChunks();

  Chunk* first;
  std::int64_t size;
  Chunk* current;
  std::int64_t position;
  int openFlag;
  std::int64_t chunkSize;
};
