#include "kutils/memorystream.h"

#include <cstring>

// ---------------------------------------------------------------------------
// PBufStream

PBufStream::PBufStream() : openCount(0), position(0), buffer(nullptr), size(0), ownsBuffer(1) {}

PBufStream::~PBufStream() { releaseBuffer(); }

void PBufStream::releaseBuffer() {
  if (ownsBuffer) delete[] buffer;
  buffer = nullptr;
  size = 0;
}

int PBufStream::open() {
  position = 0;
  openCount++;
  return 0;
}

int PBufStream::close() {
  // Closing more often than opening must not make the stream look open.
  if (openCount > 0) openCount--;
  return 0;
}

int PBufStream::flush() { return 0; }

// A write that does not fit is cut at the end of the buffer and reported as a
// failure: a caller that only tests the result must not take a cut record
// for a stored one.
int PBufStream::write(const void* data, int n, int& written) {
  written = 0;
  if (n <= 0) return 0;
  std::int64_t room = size - position;
  if (room <= 0) return -1;
  if (room > n) room = n;
  std::memcpy(buffer + position, data, static_cast<std::size_t>(room));
  position += room;
  written = static_cast<int>(room);
  return written < n ? -1 : 0;
}

int PBufStream::writeString(const char* text) {
  int written = 0;
  return write(text, text ? static_cast<int>(std::strlen(text)) : 0, written);
}

int PBufStream::read(void* data, int n, int& read) {
  read = 0;
  if (eof()) return -1;
  std::int64_t avail = size - position;
  if (n <= 0) return 0;
  if (avail > n) avail = n;
  std::memcpy(data, buffer + position, static_cast<std::size_t>(avail));
  position += avail;
  read = static_cast<int>(avail);
  return 0;
}

int PBufStream::seek(std::int64_t p) {
  if (p < 0 || p > size) return -1;
  position = p;
  return 0;
}

// A delta is checked against the room on each side before it is added, so
// that no delta, however large, can carry the position through the 64-bit
// range and back into the buffer.
int PBufStream::seekRelative(std::int64_t d) {
  if (d > size - position || d < -position) return -1;
  return seek(position + d);
}

int PBufStream::seekToEnd(std::int64_t offset) {
  if (offset < 0 || offset > size - 1) return -1;
  position = size - offset - 1;
  return 0;
}

std::int64_t PBufStream::getSize() { return size; }
std::int64_t PBufStream::tell() { return position; }
int PBufStream::eof() { return position >= size; }
int PBufStream::isOpen() { return openCount; }

int PBufStream::setBuffer(void* data, int n) {
  releaseBuffer();
  buffer = static_cast<unsigned char*>(data);
  // A missing buffer holds nothing, whatever size came with it.
  size = (data && n > 0) ? n : 0;
  ownsBuffer = 0;
  return 0;
}

int PBufStream::allocBuffer(int n) {
  if (n < 0) return -1;
  unsigned char* fresh = new unsigned char[n > 0 ? n : 1];
  releaseBuffer();
  buffer = fresh;
  size = n;
  ownsBuffer = 1;
  position = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// PMemStream

namespace {
constexpr int defaultChunkSize = 1000;
}

PMemStream::PMemStream(int chunkBytes)
    : first(nullptr), size(0), current(nullptr), position(0), openFlag(0),
      chunkSize(chunkBytes > 0 ? chunkBytes : defaultChunkSize) {}

PMemStream::~PMemStream() { freeChunks(); }

PMemStream::Chunk* PMemStream::newChunk() {
  Chunk* chunk = new Chunk{nullptr, nullptr};
  try {
    chunk->data = new unsigned char[static_cast<std::size_t>(chunkSize)];
  } catch (...) {
    delete chunk;
    throw;
  }
  return chunk;
}

void PMemStream::freeChunks() {
  Chunk* c = first;
  while (c) {
    Chunk* next = c->next;
    delete[] c->data;
    delete c;
    c = next;
  }
  first = nullptr;
  current = nullptr;
}

int PMemStream::open() {
  if (openFlag) return -1;
  current = first;
  position = 0;
  openFlag = 1;
  return 0;
}

int PMemStream::close() {
  openFlag = 0;
  return 0;
}

int PMemStream::flush() { return 0; }

int PMemStream::write(const void* data, int n, int& written) {
  written = 0;
  if (n <= 0) return 0;
  if (!first) {
    first = newChunk();
    current = first;
  }
  if (!current && seek(position) != 0) return -1;
  const unsigned char* src = static_cast<const unsigned char*>(data);
  std::int64_t remaining = n;
  while (remaining > 0) {
    const std::int64_t offset = position % chunkSize;
    std::int64_t piece = chunkSize - offset;
    if (piece > remaining) piece = remaining;
    std::memcpy(current->data + offset, src, static_cast<std::size_t>(piece));
    const std::int64_t newPosition = position + piece;
    if (newPosition / chunkSize != position / chunkSize) {
      // Ending on a chunk boundary already makes the next chunk, so that the
      // current chunk always holds the position.
      if (!current->next) current->next = newChunk();
      current = current->next;
    }
    position = newPosition;
    if (position > size) size = position;
    src += piece;
    remaining -= piece;
  }
  written = n;
  return 0;
}

int PMemStream::writeString(const char* text) {
  int written = 0;
  return write(text, text ? static_cast<int>(std::strlen(text)) : 0, written);
}

int PMemStream::read(void* data, int n, int& read) {
  read = 0;
  if (n <= 0) return 0;
  std::int64_t want = n;
  if (position + want > size) want = size - position;
  if (want <= 0) return 0;
  unsigned char* dst = static_cast<unsigned char*>(data);
  while (want > 0) {
    if (!current) return -1;
    const std::int64_t offset = position % chunkSize;
    std::int64_t piece = chunkSize - offset;
    if (piece > want) piece = want;
    std::memcpy(dst, current->data + offset, static_cast<std::size_t>(piece));
    const std::int64_t newPosition = position + piece;
    if (newPosition / chunkSize != position / chunkSize) current = current->next;
    position = newPosition;
    dst += piece;
    want -= piece;
    read += static_cast<int>(piece);
  }
  return 0;
}

int PMemStream::seek(std::int64_t p) {
  if (p < 0 || p > size) return -1;
  Chunk* c = first;
  for (std::int64_t i = p / chunkSize; i > 0 && c; i--) c = c->next;
  if (!c && first) return -2;
  position = p;
  current = c;
  return 0;
}

int PMemStream::seekRelative(std::int64_t d) {
  if (d > size - position || d < -position) return -1;
  return seek(position + d);
}

int PMemStream::seekToEnd(std::int64_t) { return seek(size); }

std::int64_t PMemStream::getSize() { return size; }
std::int64_t PMemStream::tell() { return position; }
int PMemStream::eof() { return position == size; }
int PMemStream::isOpen() { return openFlag; }

int PMemStream::clear(bool freeAll) {
  if (freeAll) freeChunks();
  current = first;
  size = 0;
  position = 0;
  return 0;
}

int PMemStream::writeTo(PStream* destination) {
  if (size > 0 && !destination) return -1;
  std::int64_t done = 0;
  for (Chunk* c = first; done < size; c = c->next) {
    if (!c) return -1;
    std::int64_t piece = size - done;
    if (piece > chunkSize) piece = chunkSize;
    int written = 0;
    // A destination that fails or fills up has not got the content: say so
    // rather than report a complete hand-over.
    const int result = destination->write(c->data, static_cast<int>(piece), written);
    if (result != 0) return result;
    if (written != piece) return -1;
    done += piece;
  }
  return 0;
}

int PMemStream::getChunkCount() const {
  int count = 0;
  for (Chunk* c = first; c; c = c->next) count++;
  return count;
}
