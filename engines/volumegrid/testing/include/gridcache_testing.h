// What the grid-cache tests share: the plug-in log captured to a file of
// its own, a worker pool published as the global one while it lives, and
// a little-endian byte builder for hand-made blocks and files.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controls/debuglog.h"
#include "controls/mtjobs.h"
#include "kalotest/tempfolder.h"
#include "kutils/threadmanager.h"

namespace GridCacheTest {

// Sends the debug log to a file in a temporary folder of its own for as long as the object lives.
class LogCapture {
 public:
  LogCapture() : path(dir.file("grid.log")) { setDebugLogPath(path.c_str(), 1); }
  ~LogCapture() { setDebugLogPath("", 0); }
  // Reads the whole file again on each call; a file that can't be opened gives an empty string.
  std::string text() const {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool has(const std::string& line) const { return text().find(line) != std::string::npos; }
  void clear() const { setDebugLogPath(path.c_str(), 1); }

 private:
  // Must stay declared before path, whose initialiser calls dir.file().
  KaloTest::TempFolder dir{"gridlog"};
  std::string path;
};

class ScopedPool {
 public:
  ScopedPool() : pool(KUtils::newThreadManager()) { setGlobalThreadManager(pool); }
  ~ScopedPool() {
    // Withdrawn before it is deleted, so the global manager never points at a dead pool.
    releaseGlobalThreadManager();
    KUtils::deleteThreadManager(pool);
  }

 private:
  KUtils::ThreadManager* pool;
};

struct Bytes {
  std::vector<std::uint8_t> b;
  // Appends the value's bytes in host order, so the result is little-endian only on a
  // little-endian machine.
  template <typename T>
  Bytes& put(T v) {
    const std::size_t at = b.size();
    b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
    return *this;
  }
  // Keeps the low 8 bits: -1 is stored as 255, 300 as 44.
  Bytes& u8(int v) { return put(std::uint8_t(v)); }
  Bytes& u16(int v) { return put(std::uint16_t(v)); }
  Bytes& i32(std::int32_t v) { return put(v); }
  Bytes& u32(std::uint32_t v) { return put(v); }
  Bytes& u64(std::uint64_t v) { return put(v); }
  Bytes& f32(float v) { return put(v); }
  Bytes& f64(double v) { return put(v); }
  Bytes& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // A 4-byte length, then the characters with no terminator: "abc" takes 7 bytes.
  Bytes& str(const std::string& s) { return i32(std::int32_t(s.size())).text(s); }
  Bytes& raw(const std::vector<std::uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    b.resize(b.size() + n, 0);
    return *this;
  }
  std::size_t size() const { return b.size(); }
};

// Bits least significant first into 32-bit words, as the codec's streams.
struct Bits {
  std::vector<std::uint8_t> bytes;
  std::uint32_t acc = 0;
  int used = 0;
  // The first bit put lands lowest: put(5, 3) then put(1, 1) leaves acc at 13. n may not exceed
  // 64.
  Bits& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; i++) {
      acc |= std::uint32_t((v >> i) & 1u) << used;
      // Flushing at 32 keeps the shift above below the word's width.
      if (++used == 32) flushWord();
    }
    return *this;
  }
  void flushWord() {
    for (int k = 0; k < 4; k++) bytes.push_back(std::uint8_t(acc >> (8 * k)));
    acc = 0;
    used = 0;
  }
  // Pads the last word with zero bits: 35 bits give 8 bytes, none give an empty vector.
  std::vector<std::uint8_t> done() {
    if (used) flushWord();
    return bytes;
  }
};

}  // namespace GridCacheTest
