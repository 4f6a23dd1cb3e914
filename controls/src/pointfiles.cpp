#include "controls/pointfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kutils/pathtext.h"
#include "kutils/replacingfile.h"

namespace {

class Writer {
 public:
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void f32(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    u32(u);
  }
  void u16(std::uint16_t v) {
    bytes.push_back(static_cast<unsigned char>(v));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  void spline(const SplineRecord& s) {
    i32(static_cast<std::int32_t>(s.knots.size()));
    u32(s.flags);
    for (const CSpline::Knot& k : s.knots) {
      f32(k.a);
      f32(k.b);
      f32(k.c);
      f32(k.value);
    }
  }
  std::vector<unsigned char> bytes;
};

// Every read checks what is left first; a failed read leaves `ok` false
// and every later read fails too.
class Reader {
 public:
  Reader(const unsigned char* b, std::size_t n) : b_(b), n_(b ? n : 0) {}
  std::size_t left() const { return n_ - at_; }
  bool ok() const { return ok_; }
  bool take(std::size_t n) {
    if (!ok_ || n > left()) return ok_ = false;
    return true;
  }
  std::uint32_t u32() {
    if (!take(4)) return 0;
    const std::uint32_t v = static_cast<std::uint32_t>(b_[at_]) | static_cast<std::uint32_t>(b_[at_ + 1]) << 8 |
                            static_cast<std::uint32_t>(b_[at_ + 2]) << 16 |
                            static_cast<std::uint32_t>(b_[at_ + 3]) << 24;
    at_ += 4;
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::uint16_t u16() {
    if (!take(2)) return 0;
    const std::uint16_t v = static_cast<std::uint16_t>(b_[at_] | b_[at_ + 1] << 8);
    at_ += 2;
    return v;
  }
  // Any float, as it is stored.
  float rawF32() {
    const std::uint32_t u = u32();
    float v;
    std::memcpy(&v, &u, 4);
    return ok_ ? v : 0.0f;
  }
  // A finite float; anything else fails the read.
  float f32() {
    const float v = rawF32();
    if (!std::isfinite(v)) ok_ = false;
    return ok_ ? v : 0.0f;
  }
  void skip(std::size_t n) {
    if (take(n)) at_ += n;
  }
  // A count of records of `size` bytes each that the rest of the bytes can
  // hold, within [low, high].
  int count(int low, int high, std::size_t size) {
    const std::int32_t n = i32();
    if (!ok_ || n < low || n > high || static_cast<std::size_t>(n) > left() / size) {
      ok_ = false;
      return 0;
    }
    return n;
  }
  bool spline(SplineRecord& s) {
    const int n = count(0, kMaxDiagramPoints, 16);
    s.flags = u32();
    if (!ok_ || static_cast<std::size_t>(n) > left() / 16) return ok_ = false;
    s.knots.resize(static_cast<std::size_t>(n));
    for (CSpline::Knot& k : s.knots) {
      k.a = f32();
      k.b = f32();
      k.c = f32();
      k.value = f32();
    }
    return ok_;
  }

 private:
  const unsigned char* b_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::vector<unsigned char> encodeGradientFile(const GradientFileData& data) {
  Writer w;
  w.u32(kGradientFileMagic);
  w.i32(static_cast<std::int32_t>(data.marks.size()));
  for (const GradientMarkRecord& m : data.marks) {
    w.f32(m.position);
    w.f32(m.red);
    w.f32(m.green);
    w.f32(m.blue);
  }
  w.f32(data.viewRange);
  w.f32(data.viewMin);
  w.u32(0);
  return w.bytes;
}

bool decodeGradientFile(const unsigned char* bytes, std::size_t size, GradientFileData& out) {
  Reader r(bytes, size);
  if (r.u32() != kGradientFileMagic) return false;
  const int n = r.count(1, kMaxGradientMarks, 16);
  GradientFileData d;
  d.marks.resize(static_cast<std::size_t>(n));
  for (GradientMarkRecord& m : d.marks) {
    m.position = r.f32();
    m.red = r.f32();
    m.green = r.f32();
    m.blue = r.f32();
  }
  d.viewRange = r.f32();
  d.viewMin = r.f32();
  // The end marker after them is written, not read: a file without it is
  // whole.
  if (!r.ok() || d.viewRange == 0.0f) return false;
  out = std::move(d);
  return true;
}

std::vector<unsigned char> encodeDiagramFile(const DiagramFileData& data) {
  Writer w;
  w.u32(kDiagramFileMagic);
  w.i32(static_cast<std::int32_t>(data.points.size()));
  for (const Bezier::Point& p : data.points) {
    w.f32(p.x);
    w.f32(p.y);
    w.u32(p.flags);
  }
  w.f32(data.viewRange[0]);
  w.f32(data.viewRange[1]);
  w.f32(data.viewMin[0]);
  w.f32(data.viewMin[1]);
  w.u16(data.style);
  for (float a : data.axisParams) w.f32(a);
  if (data.hasSplines) {
    w.u32(kDiagramChunkSplines);
    // The size is reserved, then filled in once the splines are written.
    const std::size_t sizeAt = w.bytes.size();
    w.u32(0);
    w.spline(data.xSpline);
    w.spline(data.ySpline);
    const auto size = static_cast<std::uint32_t>(w.bytes.size() - sizeAt - 4);
    for (int i = 0; i < 4; ++i)
      w.bytes[sizeAt + static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
  }
  w.u32(kDiagramChunkEnd);
  return w.bytes;
}

bool decodeDiagramFile(const unsigned char* bytes, std::size_t size, DiagramFileData& out) {
  Reader r(bytes, size);
  if (r.u32() != kDiagramFileMagic) return false;
  const int n = r.count(0, kMaxDiagramPoints, 12);
  DiagramFileData d;
  d.points.resize(static_cast<std::size_t>(n));
  for (Bezier::Point& p : d.points) {
    // Spline-mode writers leave this block as they please: only its size
    // is fixed, so its values are judged once the chunks tell whether the
    // curve comes from it.
    p.x = r.rawF32();
    p.y = r.rawF32();
    p.flags = r.u32();
  }
  d.viewRange[0] = r.f32();
  d.viewRange[1] = r.f32();
  d.viewMin[0] = r.f32();
  d.viewMin[1] = r.f32();
  d.style = r.u16();
  for (float& a : d.axisParams) a = r.f32();
  if (!r.ok() || d.viewRange[0] == 0.0f || d.viewRange[1] == 0.0f) return false;
  for (;;) {
    const std::uint32_t id = r.u32();
    if (!r.ok()) return false;  // cut before the end marker
    if (id == kDiagramChunkEnd) break;
    const std::uint32_t chunk = r.u32();
    if (!r.ok() || chunk > r.left()) return false;
    if (id != kDiagramChunkSplines) {
      r.skip(chunk);
      continue;
    }
    const std::size_t before = r.left();
    if (!r.spline(d.xSpline) || !r.spline(d.ySpline)) return false;
    // The chunk's size must be what its splines took, and the two curves
    // must describe the same points.
    if (before - r.left() != chunk || d.xSpline.knots.size() != d.ySpline.knots.size()) return false;
    d.hasSplines = true;
  }
  for (Bezier::Point& p : d.points) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) continue;
    // The curve of a file without splines is these points: they must be
    // numbers. Beside the splines they are unused and read as 0.
    if (!d.hasSplines) return false;
    if (!std::isfinite(p.x)) p.x = 0.0f;
    if (!std::isfinite(p.y)) p.y = 0.0f;
  }
  out = std::move(d);
  return true;
}

bool readPointFile(const char* path, std::vector<unsigned char>& bytes) {
  if (!path || !*path) return false;
  std::string p(path);
  KUtils::useSlashes(p);
  // Non-blocking, so that a FIFO without a writer cannot hold the open.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<unsigned long long>(st.st_size) > kMaxPointFileBytes) {
    ::close(fd);
    return false;
  }
  std::vector<unsigned char> got(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (have < got.size()) {
    const ssize_t k = ::read(fd, got.data() + have, got.size() - have);
    if (k <= 0) break;
    have += static_cast<std::size_t>(k);
  }
  ::close(fd);
  if (have != got.size()) return false;
  bytes = std::move(got);
  return true;
}

bool writePointFile(const char* path, const std::vector<unsigned char>& bytes) {
  if (!path || !*path) return false;
  std::string p(path);
  KUtils::useSlashes(p);
  return KUtils::replaceFileContents(p, bytes.data(), bytes.size()).empty();
}
