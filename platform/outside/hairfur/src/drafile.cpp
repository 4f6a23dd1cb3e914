/*
 * Stores hair systems in a little-endian binary form: a 20-byte header, then for each system its
 * strand count, knot total, knots per strand, positions and widths. Reading takes a regular file
 * into memory and hands the bytes to the parser, which checks counts against the bytes left before
 * it allocates. Writing builds the whole image in memory first and then replaces the target in one
 * call. Each entry point returns an empty string on success or the reason for refusal, and a
 * refused read leaves the DraFile at its defaults.
 */
#include "hairfur/drafile.h"

#include "kutils/replacingfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HairFur {

namespace {

constexpr std::uint32_t kVersion = 1;

void putU32(std::string& out, std::uint32_t v) {
  // Low byte first on any host: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; i++) out.push_back(char((v >> (8 * i)) & 0xff));
}
void putF32(std::string& out, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  putU32(out, v);
}

// A cursor over bytes it does not own. p and left move together, and a read that does not fit
// consumes nothing.
struct Reader {
  const unsigned char* p;
  std::size_t left;
  bool u32(std::uint32_t& v) {
    if (left < 4) return false;
    v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    p += 4;
    left -= 4;
    return true;
  }
  bool f32(float& f) {
    std::uint32_t v;
    if (!u32(v)) return false;
    std::memcpy(&f, &v, 4);
    return true;
  }
};

// Resetting here also drops the systems that were parsed before the damage was found.
std::string fail(DraFile& file, const std::string& why) {
  file = DraFile();
  return why;
}

}  // namespace

std::string parseDra(const unsigned char* data, std::size_t size, DraFile& file) {
  file = DraFile();
  // Twenty bytes are the magic and four 32-bit words, so the four header reads below cannot fail
  // and their results go unchecked.
  if (size < 20 || std::memcmp(data, "KDRA", 4) != 0) return fail(file, "not a hair data file");
  Reader r{data + 4, size - 4};
  std::uint32_t version = 0, value = 0, time = 0, systems = 0;
  r.u32(version);
  r.u32(value);
  r.u32(time);
  r.u32(systems);
  if (version != kVersion) return fail(file, "hair data file of version " + std::to_string(version));
  if (systems > kMaxSystems) return fail(file, "hair data file: too many hair systems");
  file.exportValue = int(value);
  file.time = int(time);
  for (std::uint32_t s = 0; s < systems; s++) {
    std::uint32_t strands = 0, total = 0;
    if (!r.u32(strands) || !r.u32(total)) return fail(file, "hair data file: truncated");
    // Each strand needs its count and each knot sixteen bytes: counts the
    // rest of the file cannot hold are damage, not allocations.
    if (strands > r.left / 4 || total > r.left / 16 || std::uint64_t(strands) * 4 + std::uint64_t(total) * 16 > r.left)
      return fail(file, "hair data file: counts past its end");
    HairSystem h;
    h.knotCounts.resize(strands);
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < strands; i++) {
      std::uint32_t k = 0;
      r.u32(k);
      if (k > total) return fail(file, "hair data file: a strand past the knots");
      sum += k;
      h.knotCounts[i] = int(k);
    }
    // Strands share one flat knot array, so their counts must split it exactly. The sum is 64-bit
    // because 32-bit counts could wrap round to a matching total.
    if (sum != total) return fail(file, "hair data file: strand knots do not add up to the total");
    h.positions.resize(std::size_t(total) * 3);
    h.widths.resize(total);
    // The size check above covered twelve position bytes and four width bytes per knot, so these
    // reads stay inside the data.
    for (float& f : h.positions) r.f32(f);
    for (float& f : h.widths) r.f32(f);
    file.systems.push_back(std::move(h));
  }
  return {};
}

std::string readDra(const std::string& path, DraFile& file) {
  file = DraFile();
  // Non-blocking, so that a FIFO in the file's place cannot stall a render.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "cannot open the hair data file " + path + ": " + std::strerror(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "the hair data file " + path + " is no regular file";
  }
  if (std::uint64_t(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return "the hair data file " + path + " is too large";
  }
  std::vector<unsigned char> bytes(std::size_t(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank after fstat ends the loop early; only the bytes really read are parsed.
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  return parseDra(bytes.data(), got, file);
}

std::string writeDra(const std::string& path, const DraFile& file) {
  std::string out("KDRA");
  putU32(out, kVersion);
  putU32(out, std::uint32_t(file.exportValue));
  putU32(out, std::uint32_t(file.time));
  putU32(out, std::uint32_t(file.systems.size()));
  for (const HairSystem& h : file.systems) {
    std::uint64_t total = 0;
    for (int k : h.knotCounts) total += std::uint64_t(k < 0 ? 0 : k);
    // Knot counts {3, 2} need 5 widths and 15 position floats. A mismatch returns before the
    // target file is touched.
    if (total != h.widths.size() || total * 3 != h.positions.size()) return "a hair system's knots do not add up";
    putU32(out, std::uint32_t(h.knotCounts.size()));
    putU32(out, std::uint32_t(total));
    for (int k : h.knotCounts) putU32(out, std::uint32_t(k));
    for (float f : h.positions) putF32(out, f);
    for (float f : h.widths) putF32(out, f);
  }
  return KUtils::replaceFileContents(path, out.data(), out.size());
}

}  // namespace HairFur
