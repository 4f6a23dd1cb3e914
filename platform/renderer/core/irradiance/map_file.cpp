/*
 * Converts irradiance samples to and from a fixed little-endian byte layout and moves those bytes
 * to and from disk. Reading goes from readMapFile, which bounds and loads the whole file, to
 * parseMap, which validates it; writing goes from writeMapFile through encodeMap to a file
 * replacement. parseMap and encodeMap must agree on each field's offset and order. Failures are
 * reported as false with a message in error, and a failed read leaves the caller's samples as they
 * were.
 */
#include "irradiance/map_file.h"

#include "kutils/outsidefile.h"
#include "kutils/replacingfile.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace KUtils {
namespace irradiancemap {

namespace {

// Shifts make the result independent of the host's byte order: bytes 01 02 00 00 give 513. Each
// byte is widened to unsigned first, as a high byte shifted by 24 would not fit an int.
std::uint32_t get32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t get64(const unsigned char* p) { return std::uint64_t(get32(p)) | std::uint64_t(get32(p + 4)) << 32; }
float getFloat(const unsigned char* p) {
  const std::uint32_t u = get32(p);
  float f;
  // Copying the bits avoids the undefined behaviour of reading an integer through a float pointer.
  std::memcpy(&f, &u, 4);
  return f;
}
void put32(std::vector<unsigned char>& o, std::uint32_t v) {
  for (int i = 0; i < 4; i++) o.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put64(std::vector<unsigned char>& o, std::uint64_t v) {
  // Low word first, as get64 expects.
  put32(o, std::uint32_t(v));
  put32(o, std::uint32_t(v >> 32));
}
void putFloat(std::vector<unsigned char>& o, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  put32(o, u);
}

}  // namespace

bool parseMap(const unsigned char* data, std::size_t size, std::vector<IrradianceMapSample>& out, std::string& error) {
  // The size test comes first, so the magic, version and count are read only from bytes that
  // exist.
  if (size < kHeaderBytes || std::memcmp(data, kMagic, 4) != 0) {
    error = "not an irradiance map file";
    return false;
  }
  const std::uint32_t version = get32(data + 4);
  if (version != kVersion) {
    error = "irradiance map file version " + std::to_string(version) + " is not supported";
    return false;
  }
  const std::uint64_t count = get64(data + 8);
  // Bounded before it is multiplied or used to size the vector, so a damaged count can neither
  // wrap the expected size nor ask for a huge allocation.
  if (count > kMaxSamples) {
    error = "irradiance map file is damaged (sample count " + std::to_string(count) + ")";
    return false;
  }
  // The length must match exactly: with the 16-byte header and 40-byte records, two samples need
  // 96 bytes, and 95 or 97 are refused.
  const std::uint64_t expected = kHeaderBytes + count * kRecordBytes;
  if (std::uint64_t(size) < expected) {
    error = "irradiance map file is cut short (" + std::to_string(size) + " of " + std::to_string(expected) + " bytes)";
    return false;
  }
  if (std::uint64_t(size) > expected) {
    error = "irradiance map file is damaged (" + std::to_string(size - expected) + " bytes after the samples)";
    return false;
  }
  std::vector<IrradianceMapSample> samples(static_cast<std::size_t>(count));
  const unsigned char* p = data + kHeaderBytes;
  for (std::size_t i = 0; i < samples.size(); i++, p += kRecordBytes) {
    IrradianceMapSample& s = samples[i];
    for (int a = 0; a < 3; a++) s.position[a] = getFloat(p + 4 * a);
    for (int a = 0; a < 3; a++) s.normal[a] = getFloat(p + 12 + 4 * a);
    s.footprint = getFloat(p + 24);
    std::memcpy(s.color, p + 28, 4);
    s.key = get64(p + 32);
    // One NaN or infinite value, or a negative footprint, rejects the whole map, as later distance
    // and weight sums could not use it. Colour and key accept any bits.
    bool sound = std::isfinite(s.footprint) && s.footprint >= 0.0f;
    for (int a = 0; a < 3; a++) sound = sound && std::isfinite(s.position[a]) && std::isfinite(s.normal[a]);
    if (!sound) {
      error = "irradiance map file is damaged (sample " + std::to_string(i) + ")";
      return false;
    }
  }
  // Handed over only once each sample has passed.
  out = std::move(samples);
  return true;
}

void encodeMap(const std::vector<IrradianceMapSample>& samples, std::vector<unsigned char>& out) {
  out.clear();
  out.reserve(kHeaderBytes + samples.size() * kRecordBytes);
  out.insert(out.end(), kMagic, kMagic + 4);
  put32(out, kVersion);
  put64(out, samples.size());
  for (const IrradianceMapSample& s : samples) {
    for (int a = 0; a < 3; a++) putFloat(out, s.position[a]);
    for (int a = 0; a < 3; a++) putFloat(out, s.normal[a]);
    putFloat(out, s.footprint);
    out.insert(out.end(), s.color, s.color + 4);
    put64(out, s.key);
  }
}

bool readMapFile(const char* path, std::vector<IrradianceMapSample>& out, std::string& error) {
  if (!path || !*path) {
    error = "no irradiance map file name";
    return false;
  }
  // Bounded before anything is allocated: the header says how much follows.
  // A FIFO, a device or a folder is refused without waiting or reading.
  const std::uint64_t limit = kHeaderBytes + kMaxSamples * kRecordBytes;
  std::string why;
  std::uint64_t size = 0;
  std::FILE* f = KUtils::openOutsideFile(path, KUtils::kAnyFileSize, why, &size);
  if (!f) {
    error = std::string("cannot open \"") + path + "\": " + why;
    return false;
  }
  // An early refusal by the size found at opening; the loop below counts again, as the file may
  // grow while it is read.
  if (size > limit) {
    std::fclose(f);
    error = std::string("\"") + path + "\" is too large for an irradiance map file";
    return false;
  }
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof(buf), f);
    bytes.insert(bytes.end(), buf, buf + n);
    // Stops at most one buffer past the limit, which is enough for the size test after the loop to
    // see the excess.
    if (bytes.size() > limit) break;
    if (n < sizeof(buf)) break;
  }
  // A short read means either the end or a failure; only the stream's flag tells them apart, and
  // it must be asked before closing.
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) {
    error = std::string("cannot read \"") + path + "\"";
    return false;
  }
  if (bytes.size() > limit) {
    error = std::string("\"") + path + "\" is too large for an irradiance map file";
    return false;
  }
  why.clear();
  if (!parseMap(bytes.data(), bytes.size(), out, why)) {
    error = std::string("\"") + path + "\": " + why;
    return false;
  }
  return true;
}

bool writeMapFile(const char* path, const std::vector<IrradianceMapSample>& samples, std::string& error) {
  if (!path || !*path) {
    error = "no irradiance map file name";
    return false;
  }
  std::vector<unsigned char> bytes;
  encodeMap(samples, bytes);
  // The replacement's message is the result: empty means success, which also clears any older text
  // in error.
  error = KUtils::replaceFileContents(path, bytes.data(), bytes.size());
  return error.empty();
}

}  // namespace irradiancemap
}  // namespace KUtils
