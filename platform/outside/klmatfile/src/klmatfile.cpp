/*
 * Converts materials to and from the bytes of a material file, and encodes bytes as base64. The
 * file is a 16-byte header followed by one sized record per material. Reading loads a regular file
 * and passes it to the parser; writing serialises everything in memory before the target is
 * replaced. Both directions run the same check on each material, so the limits on names, kinds,
 * values and thumbnails agree. Failures return false with a message, and neither the parser nor
 * the serialiser leaves partial output behind.
 */
#include "klmat/klmatfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kutils/byteorder.h"
#include "kutils/pathtext.h"
#include "kutils/replacingfile.h"

namespace KLmat {

namespace {

constexpr unsigned char kMagic[4] = {'K', 'L', 'M', 'T'};
// Magic, version, material count and one reserved word, four bytes each.
constexpr std::size_t kHeaderBytes = 16;
// After the record's size field: name length (2), the name, kind (1),
// three reserved bytes, eight floats, thumbnail length (4), the thumbnail.
constexpr std::size_t kFixedRecordBytes = 2 + 1 + 3 + 8 * 4 + 4;

// Every format must take the unsigned first and may then take the string. Text beyond 255 bytes is
// cut, which a long material name can reach.
std::string format(const char* fmt, unsigned a, const std::string& b = std::string()) {
  char text[256];
  std::snprintf(text, sizeof(text), fmt, a, b.c_str());
  return text;
}

float loadFloat(const std::uint8_t* p) {
  const std::uint32_t bits = KUtils::loadLE32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void putFloat(std::vector<std::uint8_t>& out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  unsigned char b[4];
  KUtils::storeLE32(b, bits);
  out.insert(out.end(), b, b + 4);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  unsigned char b[4];
  KUtils::storeLE32(b, v);
  out.insert(out.end(), b, b + 4);
}

// The finite test turns away NaN and infinities whatever the bounds are.
bool inRange(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// What a material must hold, for the reader and the writer alike; empty
// when it holds.
std::string checkMaterial(const Material& m, unsigned index) {
  if (m.name.empty() || m.name.size() > kMaxNameBytes)
    return format("material %u: its name must have 1 to 1023 bytes", index);
  // Checked before any message prints the name, since c_str() would end at the zero byte.
  if (m.name.find('\0') != std::string::npos) return format("material %u: its name holds a zero byte", index);
  // The parser casts a raw byte to Kind without looking at it; this is where a value of 5 or more
  // is refused.
  if (static_cast<int>(m.kind) >= kKindCount) return format("material %u (%s): unknown kind", index, m.name);
  for (int c = 0; c < 3; c++)
    if (!inRange(m.color[c], 0.0f, 1.0f) || !inRange(m.coat[c], 0.0f, 1.0f))
      return format("material %u (%s): a colour outside 0 to 1", index, m.name);
  if (!inRange(m.glossiness, 0.0f, 1.0f)) return format("material %u (%s): glossiness outside 0 to 1", index, m.name);
  if (!inRange(m.ior, 1.0f, 10.0f))
    return format("material %u (%s): index of refraction outside 1 to 10", index, m.name);
  if (m.thumbnail.size() > kMaxThumbnailBytes) return format("material %u (%s): thumbnail too large", index, m.name);
  return std::string();
}

}  // namespace

bool parse(const std::uint8_t* data, std::size_t size, std::vector<Material>& materials, std::string& error) {
  materials.clear();
  error.clear();
  // Clears the materials already read, so a fault in the last record still gives an empty list.
  auto fail = [&](const std::string& why) {
    materials.clear();
    error = why;
    return false;
  };
  // The size test must come before memcmp and the header loads. The header's last word, at offset
  // 12, is not examined.
  if (!data || size < kHeaderBytes || std::memcmp(data, kMagic, 4) != 0) return fail("not a material file");
  if (size > kMaxFileBytes) return fail("material file too large");
  const std::uint32_t version = KUtils::loadLE32(data + 4);
  if (version != kFileVersion) return fail(format("material file version %u is not supported", version));
  const std::uint32_t count = KUtils::loadLE32(data + 8);
  if (count > kMaxMaterials) return fail(format("material file lists %u materials, more than it may", count));
  // Every record takes at least its size field and its fixed part.
  if (count > (size - kHeaderBytes) / (4 + kFixedRecordBytes)) return fail("material file is cut short");
  std::size_t at = kHeaderBytes;
  // The count is already known to fit: a record takes at least 4 + 42 = 46 bytes, so a forged
  // count cannot reserve far more than the file's size warrants.
  materials.reserve(count);
  for (std::uint32_t i = 0; i < count; i++) {
    // at never exceeds size, here or after any step below, so the subtraction cannot wrap.
    if (size - at < 4) return fail("material file is cut short");
    const std::uint32_t recordBytes = KUtils::loadLE32(data + at);
    at += 4;
    if (recordBytes > size - at) return fail("material file is cut short");
    // Needed before the next checks, which subtract the fixed part from recordBytes in unsigned
    // arithmetic.
    if (recordBytes < kFixedRecordBytes) return fail(format("material %u: its record is damaged", i));
    const std::uint8_t* r = data + at;
    const std::size_t nameBytes = r[0] | static_cast<std::size_t>(r[1]) << 8;
    // Once the name fits beside the fixed part, the kind, floats and thumbnail length all lie
    // inside the record and need no checks of their own.
    if (nameBytes > recordBytes - kFixedRecordBytes) return fail(format("material %u: its record is damaged", i));
    Material m;
    m.name.assign(reinterpret_cast<const char*>(r + 2), nameBytes);
    const std::uint8_t* p = r + 2 + nameBytes;
    m.kind = static_cast<Kind>(p[0]);
    // The writer puts zeros here, so accepting other values would lose them on a rewrite.
    if (p[1] || p[2] || p[3]) return fail(format("material %u: its record is damaged", i));
    p += 4;
    // From p the floats are color at 0, coat at 12, glossiness at 24 and ior at 28.
    for (int c = 0; c < 3; c++) m.color[c] = loadFloat(p + 4 * c);
    for (int c = 0; c < 3; c++) m.coat[c] = loadFloat(p + 12 + 4 * c);
    m.glossiness = loadFloat(p + 24);
    m.ior = loadFloat(p + 28);
    p += 32;
    const std::uint32_t thumbBytes = KUtils::loadLE32(p);
    p += 4;
    // The thumbnail must fill the record exactly. With an 11-byte name and a record of 60 bytes,
    // 60 - 42 - 11 leaves 7, and a stated length of 6 is refused.
    if (thumbBytes != recordBytes - kFixedRecordBytes - nameBytes)
      return fail(format("material %u: its record is damaged", i));
    m.thumbnail.assign(p, p + thumbBytes);
    const std::string bad = checkMaterial(m, i);
    if (!bad.empty()) return fail(bad);
    materials.push_back(std::move(m));
    at += recordBytes;
  }
  if (at != size) return fail("material file has bytes after its last material");
  return true;
}

bool readFile(const std::string& path, std::vector<Material>& materials, std::string& error) {
  materials.clear();
  // The opened name has its slashes converted, while messages quote the path as the caller gave
  // it.
  std::string name = path;
  KUtils::useSlashes(name);
  // Non-blocking, so that a FIFO in the file's place does not hang the open.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the material file " + path;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "not a regular file: " + path;
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    error = "material file too large";
    return false;
  }
  // Read to the end, at most one byte past the limit: the file may change
  // size after fstat.
  std::vector<std::uint8_t> bytes;
  // The spare byte lets a file of unchanged size meet its end on the second read, without the
  // buffer growing.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      // A full buffer of kMaxFileBytes + 1 bytes already proves the file too large. The growth
      // below stops at that same size, so the loop ends even if the file keeps growing.
      if (bytes.size() > kMaxFileBytes) break;
      bytes.resize(std::min(bytes.size() * 2, kMaxFileBytes + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      ::close(fd);
      error = "cannot read the material file " + path;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kMaxFileBytes) {
    error = "material file too large";
    return false;
  }
  return parse(bytes.data(), got, materials, error);
}

bool serialize(const std::vector<Material>& materials, std::vector<std::uint8_t>& out, std::string& error) {
  out.clear();
  error.clear();
  if (materials.size() > kMaxMaterials) {
    error = "too many materials";
    return false;
  }
  out.insert(out.end(), kMagic, kMagic + 4);
  put32(out, kFileVersion);
  put32(out, static_cast<std::uint32_t>(materials.size()));
  // The reserved header word.
  put32(out, 0);
  for (std::size_t i = 0; i < materials.size(); i++) {
    const Material& m = materials[i];
    error = checkMaterial(m, static_cast<unsigned>(i));
    if (!error.empty()) {
      // Earlier records are already in out, so it is emptied to keep a failed call from handing
      // back half a file.
      out.clear();
      return false;
    }
    // The size field does not count its own four bytes, matching the parser, which steps past them
    // first.
    put32(out, static_cast<std::uint32_t>(kFixedRecordBytes + m.name.size() + m.thumbnail.size()));
    // Two bytes suffice because checkMaterial caps the name at 1023 bytes, stored as ff 03.
    out.push_back(static_cast<std::uint8_t>(m.name.size() & 0xff));
    out.push_back(static_cast<std::uint8_t>(m.name.size() >> 8));
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.push_back(static_cast<std::uint8_t>(m.kind));
    out.insert(out.end(), 3, 0);
    for (float c : m.color) putFloat(out, c);
    for (float c : m.coat) putFloat(out, c);
    putFloat(out, m.glossiness);
    putFloat(out, m.ior);
    put32(out, static_cast<std::uint32_t>(m.thumbnail.size()));
    out.insert(out.end(), m.thumbnail.begin(), m.thumbnail.end());
  }
  // The same limit the parser applies, so a file too large to be read back is not produced.
  if (out.size() > kMaxFileBytes) {
    out.clear();
    error = "material file too large";
    return false;
  }
  return true;
}

bool writeFile(const std::string& path, const std::vector<Material>& materials, std::string& error) {
  std::vector<std::uint8_t> bytes;
  // A refused material returns here, before the path is touched.
  if (!serialize(materials, bytes, error)) return false;
  std::string name = path;
  KUtils::useSlashes(name);
  // An empty string from the replacement means success.
  error = KUtils::replaceFileContents(name, bytes.data(), bytes.size());
  return error.empty();
}

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indices: "foo" gives 25, 38, 61, 47, which is
    // "Zm9v".
    const std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16 | data[i + 1] << 8 | data[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left fills two characters, its last two bits padded with zeros: "f" becomes "Zg==".
  if (size - i == 1) {
    const std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    // Two bytes left fill three characters: "fo" becomes "Zm8=".
    const std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16 | data[i + 1] << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace KLmat
