/*
 * Packs bytes into a zlib stream appended to a growing array, and unpacks such a stream into a
 * buffer of fixed size. Compression collects deflate's output in one scratch block and hands it to
 * appendBytes whenever it fills up. Unpacking is a single inflate call that counts as success only
 * when the stream's end was reached.
 */
#include "controls/compressedbuffer.h"

#include <zlib.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kBlock = 0x80000;

// The limit is tested by subtraction, because at + n itself could overflow an int.
bool appendBytes(iArray<char, int, 0>& out, const unsigned char* bytes, int n) {
  if (n <= 0) return true;
  const int at = out.count;
  if (at > 0x7fffffff - n || !out.setCount(at + n)) return false;
  std::memcpy(out.data + at, bytes, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// Output goes behind whatever out already holds; after a failure, blocks appended so far stay
// there.
bool compressToArray(const void* source, int size, iArray<char, int, 0>& out) {
  if (size < 0) return false;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit(&z, 9) != Z_OK) return false;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  z.avail_in = static_cast<uInt>(size);
  z.next_out = block.get();
  z.avail_out = kBlock;
  bool ok = true;
  while (ok && z.avail_in > 0) {
    if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR) ok = false;
    if (ok && z.avail_out == 0) {
      ok = appendBytes(out, block.get(), kBlock);
      z.next_out = block.get();
      z.avail_out = kBlock;
    }
  }
  int r = Z_OK;
  // Z_FINISH gives Z_OK while it still needs output room, so drain and repeat until Z_STREAM_END.
  // A size of 0 skips the first loop and still gets a complete stream here.
  while (ok && r == Z_OK) {
    if (z.avail_out == 0) {
      ok = appendBytes(out, block.get(), kBlock);
      z.next_out = block.get();
      z.avail_out = kBlock;
    }
    if (ok) r = deflate(&z, Z_FINISH);
  }
  if (ok && r != Z_STREAM_END) ok = false;
  if (ok) ok = appendBytes(out, block.get(), kBlock - static_cast<int>(z.avail_out));
  deflateEnd(&z);
  return ok;
}

// Returns 1 or 0, not the unpacked length. A destination that is too small gives 0, though it may
// already be partly written.
int inflateBuffer(const void* source, int sourceSize, void* destination, int destinationSize) {
  if (!source || !destination || sourceSize < 0 || destinationSize < 0) return 0;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return 0;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  z.avail_in = static_cast<uInt>(sourceSize);
  z.next_out = static_cast<Bytef*>(destination);
  z.avail_out = static_cast<uInt>(destinationSize);
  const int r = inflate(&z, Z_SYNC_FLUSH);
  inflateEnd(&z);
  return r == Z_STREAM_END ? 1 : 0;
}
