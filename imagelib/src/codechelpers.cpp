/*
 * Collects common steps of image codecs: opening files with retries, big-endian integers, and
 * conversions of pixels and rows. openFileWithRetry leaves the reason of a failure in errno, and
 * reportOpenFailure has to run before another call changes it. The checked readers and writeUIntBE
 * throw a KUtils error code instead of returning a status, so their callers need a catch.
 */
#include "kimage/codechelpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kimage/filestream.h"

namespace KImage {

int retryDelayMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t ticks = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  // The wait depends on the milliseconds within the current second: 0 gives 5000 ms, 500 gives
  // 2650 and 999 gives 304.
  return (5000000 - static_cast<int>(ticks % 1000) * 4700) / 1000;
}

namespace {

// Only the first letter and a plus sign count. Any first letter other than w or a opens an
// existing file, and nothing is created.
int openFlags(const char* mode) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return plus ? O_RDWR : O_RDONLY;
  }
}

// On this system an open that fails for a lasting reason fails the same way
// the next time; only these may pass by themselves.
bool passingFailure(int e) { return e == EINTR || e == EAGAIN || e == EBUSY || e == ETXTBSY; }

}  // namespace

FILE* openFileWithRetry(const char* name, const char* mode) {
  if (!name || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  // Ten tries with waits of up to 5 seconds can hold the calling thread for about 50 seconds.
  for (int attempt = 0; attempt < 10; attempt++) {
    const int fd = openRegularFile(name, openFlags(mode));
    if (fd >= 0) {
      FILE* f = fdopen(fd, mode);
      if (f) return f;
      // close may change errno, so the reason fdopen gave is kept across it.
      const int e = errno;
      ::close(fd);
      errno = e;
      return nullptr;
    }
    if (!passingFailure(errno)) return nullptr;
    const int e = errno;
    const int ms = retryDelayMs();
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
    // The sleep may have set errno itself; the caller is to see why the open failed.
    errno = e;
  }
  return nullptr;
}

KUtils::ErrorCode reportOpenFailure(const char* source) {
  const int e = errno;
  return KUtils::makeImgErrorMsg(source, KUtils::IMGERR_OPEN, "Failed to open file: %i (%i)", e, e);
}

std::uint8_t readByteChecked(FILE* file) {
  const int c = std::fgetc(file);
  if (c == EOF) throw KUtils::IMGERR_READ;
  return static_cast<std::uint8_t>(c);
}

std::uint16_t readUInt16BEChecked(FILE* file) {
  // The high byte is read in a statement of its own, because C++ does not fix which operand of |
  // is evaluated first.
  const std::uint16_t hi = readByteChecked(file);
  return static_cast<std::uint16_t>(hi << 8 | readByteChecked(file));
}

std::uint32_t readUInt32BEChecked(FILE* file) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = v << 8 | readByteChecked(file);
  return v;
}

int writeByteMasked(FILE* file, int value) { return std::fputc(value & 0xFF, file); }

// Writes the lowest bytes of the value, highest first: 0x1234 with 2 bytes gives 12 34. The count
// may not exceed 4, since a shift by 32 is undefined.
void writeUIntBE(FILE* file, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; i--)
    if (std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file) == EOF) throw KUtils::IMGERR_WRITE;
}

// These are the bits of the float 1.0.
void writePICRatio(FILE* file) { writeUIntBE(file, 0x3F800000u, 4); }

std::uint32_t decodeTGAPixel(const unsigned char* bytes, int count, const std::uint32_t* colorMap, int mapLength) {
  if (!bytes || count < 1 || count > 4) return 0;
  std::uint32_t v = 0;
  // The bytes are little-endian: 10 20 30 becomes 0x302010.
  for (int i = count - 1; i >= 0; i--) v = v << 8 | bytes[i];
  // With a colour map the value is an index, and one outside the map gives 0 instead of reading
  // past it. Without a map, one byte is an opaque grey, so 0x80 gives 0xFF808080.
  if (colorMap) return v < static_cast<std::uint32_t>(mapLength > 0 ? mapLength : 0) ? colorMap[v] : 0;
  switch (count) {
    case 1: return 0xFF000000u + v * 0x010101u;
    case 3: return 0xFF000000u | v;
    case 4: return v;
    default: return 0;
  }
}

namespace {
std::uint32_t toByte(float f) {
  const float s = f * 255.0f;
  // Written as a negation so that NaN, for which every comparison is false, also ends as 0.
  if (!(s > 0.0f)) return 0;
  if (s > 255.0f) return 255;
  return static_cast<std::uint32_t>(s);
}
}  // namespace

// Packs RGBA floats with alpha in the top byte, fractions cut off: (0.5, 0, 1, 1) becomes
// 0xFF7F00FF. The result comes from calloc, and the caller has to free it.
std::uint32_t* floatToPacked32(const IMGINFO& source, const float* pixels, IMGINFO* out) {
  if (!pixels || source.width < 0 || source.height < 0) return nullptr;
  const std::size_t n = static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height);
  // An empty image still gets one element, so that null means failure and not emptiness.
  auto* packed = static_cast<std::uint32_t*>(std::calloc(n ? n : 1, sizeof(std::uint32_t)));
  if (!packed) return nullptr;
  for (std::size_t i = 0; i < n; i++) {
    const float* p = pixels + 4 * i;
    packed[i] = toByte(p[3]) << 24 | toByte(p[0]) << 16 | toByte(p[1]) << 8 | toByte(p[2]);
  }
  if (out) {
    *out = source;
    out->bitsPerPixel = 32;
    out->channels = 4;
    out->bytesPerPixel = 4;
  }
  return packed;
}

void restrideRows(void* buffer, int elementSize, int newPitch, int, int oldPitch, int rows) {
  auto* b = static_cast<unsigned char*>(buffer);
  const std::size_t size = static_cast<std::size_t>(elementSize);
  // Rows move apart within one buffer, so the last goes first. With pitches 3 and 4, row 1 lands
  // on elements 4 to 6, and element 6 belonged to row 2 until it moved. The new pitch may not be
  // smaller than the old one, and the buffer needs room for the last row at its new place.
  for (int row = rows - 1; row >= 0; row--)
    std::memmove(b + static_cast<std::size_t>(row) * static_cast<std::size_t>(newPitch) * size,
                 b + static_cast<std::size_t>(row) * static_cast<std::size_t>(oldPitch) * size,
                 static_cast<std::size_t>(oldPitch) * size);
}

int pixelReadMode(int flags) { return (flags & 0x200) ? 0 : 3; }

}  // namespace KImage
