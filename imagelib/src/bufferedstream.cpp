/*
 * Puts one buffer between the caller and an inner PStream, so that small reads and writes become
 * block-sized calls. The logical offset is blockStart + position, count is the number of valid
 * bytes in the buffer, and loaded says whether the buffer may be used as it stands. In read mode
 * refill fetches aligned blocks on demand; in write mode turnOver sends a full buffer down and
 * starts the next. Changed bytes reach the inner stream through writeBack, so close or flush has
 * to come before destruction, which only frees the buffer.
 */
#include "kimage/bufferedstream.h"

#include <algorithm>
#include <cstring>

PBufferedStream::PBufferedStream()
    : buffer(nullptr), bufferSize(0), inner(nullptr), blockStart(0), position(0), count(0), loaded(false),
      innerAtEnd(false), dirty(false), mode(kRead), refills(0) {}

PBufferedStream::PBufferedStream(int m, PStream* s, int size) : PBufferedStream() { attach(m, s, size); }

PBufferedStream::~PBufferedStream() { delete[] buffer; }

// The stream is borrowed and not deleted here. Changed bytes still in the buffer are dropped, so a
// flush has to come before attaching again.
void PBufferedStream::attach(int m, PStream* s, int size) {
  if (size < 1) size = 4096;
  inner = s;
  mode = m;
  if (!buffer || size != bufferSize) {
    delete[] buffer;
    buffer = new unsigned char[static_cast<std::size_t>(size)];
    bufferSize = size;
  }
  blockStart = 0;
  position = 0;
  count = 0;
  loaded = false;
  innerAtEnd = false;
  dirty = false;
}

int PBufferedStream::open() { return inner ? inner->open() : -1; }

// The buffer's bytes go to the inner stream where they came from, so that a
// buffer written back twice (flush, then more writes) lands in the same place.
int PBufferedStream::writeBack() {
  if (!dirty) return 0;
  dirty = false;
  if (count <= 0) return 0;
  // The read in refill leaves the inner stream behind the block, so it has to go back to the
  // block's start first.
  if (inner->seek(blockStart) != 0) return -1;
  int written = 0;
  const int r = inner->write(buffer, count, written);
  return (r != 0 || written < count) ? -1 : 0;
}

int PBufferedStream::close() {
  if (!inner) return -1;
  const int w = writeBack();
  const int c = inner->close();
  return (w != 0 || c != 0) ? 1 : 0;
}

int PBufferedStream::flush() {
  if (!inner) return -1;
  const int w = writeBack();
  // In read mode the next access fetches the block again. In write mode turnOver takes the same
  // buffer up once more, with count and position unchanged.
  loaded = false;
  const int f = inner->flush();
  return (w != 0 || f != 0) ? 1 : 0;
}

int PBufferedStream::refill() {
  const int w = writeBack();
  if (w != 0) return w;
  const std::int64_t target = blockStart + position;
  // Blocks start at multiples of the buffer size: with 4096 bytes, offset 5000 gives start 4096
  // and position 904.
  const std::int64_t start = target / bufferSize * bufferSize;
  int r = inner->seek(start);
  if (r != 0) return r;
  int got = 0;
  r = inner->read(buffer, bufferSize, got);
  if (r != 0) return r;
  refills++;
  blockStart = start;
  count = std::clamp(got, 0, bufferSize);
  position = static_cast<int>(target - start);
  innerAtEnd = inner->eof() != 0;
  loaded = true;
  return 0;
}

// In write mode the buffer covers the bytes from blockStart on; a full buffer
// goes down and the next one starts right after it.
int PBufferedStream::turnOver() {
  // Only a completely full buffer goes down. A partly filled one, or an empty one after a seek, is
  // just marked usable again.
  if (count < bufferSize || position < bufferSize) {
    loaded = true;
    return 0;
  }
  const int w = writeBack();
  blockStart += count;
  count = 0;
  position = 0;
  innerAtEnd = true;
  loaded = true;
  return w;
}

int PBufferedStream::read(void* data, int n, int& read) {
  read = 0;
  if (!inner) return -1;
  auto* out = static_cast<unsigned char*>(data);
  while (read < n) {
    if (!loaded || position >= count) {
      // A write-mode buffer reads only what it holds itself.
      if (mode == kWrite) break;
      const int r = refill();
      if (r != 0) return r;
    }
    const int k = std::min(count - position, n - read);
    // Nothing left at the position after a refill means the end of the data: the call ends with
    // status 0, and the caller sees the shortfall in the count.
    if (k <= 0) break;
    std::memcpy(out + read, buffer + position, static_cast<std::size_t>(k));
    position += k;
    read += k;
  }
  return 0;
}

int PBufferedStream::write(const void* data, int n, int& written) {
  written = 0;
  if (!inner) return -1;
  const auto* in = static_cast<const unsigned char*>(data);
  while (written < n) {
    if (mode == kWrite) {
      if (!loaded || position >= count) {
        const int r = turnOver();
        if (r != 0) return r;
      }
    } else if (!loaded || position >= bufferSize) {
      // The block is read before it is changed, because writeBack later stores the whole block and
      // the bytes around the new ones must survive.
      const int r = refill();
      if (r != 0) return r;
      if (position >= bufferSize) {
        // A block that ends exactly at the position: start the next one.
        blockStart += bufferSize;
        position = 0;
        loaded = false;
        continue;
      }
    }
    const int k = std::min(bufferSize - position, n - written);
    if (k <= 0) break;
    // Bytes between the data and a position beyond it are zeros, not
    // whatever the buffer held before.
    if (position > count) std::memset(buffer + count, 0, static_cast<std::size_t>(position - count));
    std::memcpy(buffer + position, in + written, static_cast<std::size_t>(k));
    position += k;
    count = std::max(count, position);
    dirty = true;
    written += k;
  }
  return 0;
}

int PBufferedStream::writeString(const char* text) {
  int written = 0;
  return write(text, text ? static_cast<int>(std::strlen(text)) : 0, written);
}

// In read mode a target inside the loaded block only moves position. Any other target is merely
// noted, and the inner stream moves at the next refill, so a bad offset shows up there. Other
// modes write back and move the inner stream at once.
int PBufferedStream::seek(std::int64_t q) {
  if (!inner) return -1;
  if (q < 0) return -1;
  if (mode == kRead) {
    if (loaded && q >= blockStart && q < blockStart + count) {
      position = static_cast<int>(q - blockStart);
      return 0;
    }
    const int w = writeBack();
    loaded = false;
    blockStart = q;
    position = 0;
    return w;
  }
  // This has to run before blockStart changes, since writeBack uses it as the place of the old
  // bytes.
  const int w = writeBack();
  const int r = inner->seek(q);
  blockStart = q;
  count = 0;
  position = 0;
  loaded = false;
  return w != 0 ? w : r;
}

int PBufferedStream::seekRelative(std::int64_t d) {
  if (!inner) return -1;
  if (mode == kRead) {
    // p counts from blockStart, not from the current position. With blockStart 4096, position 100
    // and d -200, p is -100 and the new blockStart is 3996, which refill then aligns.
    const std::int64_t p = position + d;
    if (loaded && p >= 0 && p < count) {
      position = static_cast<int>(p);
      return 0;
    }
    const int w = writeBack();
    loaded = false;
    blockStart += p;
    position = 0;
    return w;
  }
  return seek(tell() + d);
}

int PBufferedStream::seekToEnd(std::int64_t o) {
  if (!inner) return -1;
  const int w = writeBack();
  loaded = false;
  const int r = inner->seekToEnd(o);
  // Only the inner stream knows where its end is, so its offset after the move becomes the new
  // start.
  blockStart = inner->tell();
  position = 0;
  count = 0;
  return w != 0 ? w : r;
}

std::int64_t PBufferedStream::getSize() {
  if (!inner) return 0;
  // Bytes still in the buffer may lengthen the stream, so they go down before its size is asked
  // for.
  writeBack();
  return inner->getSize();
}

std::int64_t PBufferedStream::tell() { return blockStart + position; }
int PBufferedStream::eof() { return innerAtEnd && position >= count; }
int PBufferedStream::isOpen() { return inner ? inner->isOpen() : 0; }
