/*
 * Keeps a byte stream in memory as a list of equal chunks, so it grows without moving what was
 * written. One position serves reading and writing, and size marks the end of the data. A stream
 * must be opened before use, and closing it discards its contents.
 */
#include "controls/memstream.h"

#include <algorithm>
#include <cstring>
#include <limits>

IUtilsMemStream::IUtilsMemStream() : chunks(0, 4) {}

IUtilsMemStream::~IUtilsMemStream() {
  if (isOpen()) close();
  releaseChunks();
}

// The list holds plain pointers, so each chunk's buffer and the chunk itself are deleted before
// the list's own memory goes.
void IUtilsMemStream::releaseChunks() {
  for (int i = chunks.count - 1; i >= 0; i--) {
    delete[] chunks[i]->data;
    delete chunks[i];
  }
  chunks.freeMem();
}

int IUtilsMemStream::open() {
  if (isOpen()) return -1;
  return reset();
}

int IUtilsMemStream::close() {
  if (!isOpen()) return -1;
  releaseChunks();
  current = -1;
  position = -1;
  size = 0;
  return 0;
}

// Discards the data of an open stream; to go back to the start and keep it, use seek(0).
int IUtilsMemStream::reset() {
  if (isOpen()) close();
  position = 0;
  return 0;
}

// Overwrites from the current position and extends size only when passing it. On failure, written
// still tells how many bytes went in.
int IUtilsMemStream::write(const void* data, int count, int& written) {
  written = 0;
  if (!isOpen()) return -1;
  if (count <= 0) return 0;
  const char* from = static_cast<const char*>(data);
  while (count > 0) {
    // Chunk k holds the positions [k * 64 KiB, (k + 1) * 64 KiB).
    const int index = position / kChunkSize;
    // Position never exceeds size, so the index is at most one past the last chunk and chunks are
    // added without gaps.
    if (index == chunks.count) {
      if (position > std::numeric_limits<std::int32_t>::max() - kChunkSize) return -1;
      Chunk* c = new Chunk;
      c->data = new char[kChunkSize];
      c->size = kChunkSize;
      c->offset = index * kChunkSize;
      // A chunk the list cannot take is not written into.
      if (!chunks.append(c)) {
        delete[] c->data;
        delete c;
        current = -1;
        return -1;
      }
    }
    Chunk* c = chunks[index];
    current = index;
    // Stops at the chunk's end: 10 bytes at position 65530 put 6 in chunk 0 and 4 in chunk 1.
    const int n = std::min(count, c->offset + c->size - position);
    std::memcpy(c->data + (position - c->offset), from, static_cast<std::size_t>(n));
    position += n;
    written += n;
    from += n;
    count -= n;
    if (position > size) size = position;
  }
  return 0;
}

// Writes a 4-byte length in the machine's byte order, then the characters without a terminator.
// Null is stored like an empty text.
int IUtilsMemStream::writeString(const char* text) {
  const std::size_t length = text ? std::strlen(text) : 0;
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return -1;
  const std::int32_t n = static_cast<std::int32_t>(length);
  int written = 0;
  write(&n, 4, written);
  if (n == 0) return 0;
  if (write(text, n, written) != 0 || written < n) return -1;
  return 0;
}

int IUtilsMemStream::read(void* data, int count, int& got) {
  got = 0;
  if (!isOpen()) return -1;
  if (chunks.count == 0) return 0;
  char* to = static_cast<char*>(data);
  while (count > 0 && position < size) {
    const int index = position / kChunkSize;
    const Chunk* c = chunks[index];
    current = index;
    // The last chunk may hold unwritten bytes past size, so size limits the copy too. Reaching the
    // end is no error: got is just smaller than count.
    const int n = std::min({count, c->offset + c->size - position, size - position});
    std::memcpy(to, c->data + (position - c->offset), static_cast<std::size_t>(n));
    position += n;
    got += n;
    to += n;
    count -= n;
  }
  return 0;
}

int IUtilsMemStream::seek(std::int64_t p) {
  if (!isOpen() || p < 0 || p > size) return -1;
  position = static_cast<std::int32_t>(p);
  // At a size of exactly 65536 the end gives index 1 while only chunk 0 exists, hence the limit.
  if (chunks.count > 0) current = std::min(position / kChunkSize, chunks.count - 1);
  return 0;
}
