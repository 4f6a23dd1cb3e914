// Parameter and preset texts read through the text scanner, and strings read
// back with iString::read from a file holding the bytes: every read must
// stop inside the text and a string read must equal what its length says.
#include <cstdio>
#include <cstring>

#include "controls/istring.h"
#include "controls/textscanner.h"
#include "kalofuzz.h"

namespace {

kalofuzz::Bytes bytesOf(const char* s) { return kalofuzz::Bytes(s, s + std::strlen(s)); }

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  out.push_back({"params", bytesOf("size = 12, 3\nscale 1.5 2.5 3.5\ncolor 0xff00ff\nname: a b , c\r\n")});
  out.push_back({"vector", bytesOf("1 , 2 , 3\n-4\n")});
  out.push_back({"string", kalofuzz::Bytes{5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}});
  out.push_back({"string_short", kalofuzz::Bytes{200, 0, 0, 0, 'x'}});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 16)) return 0;
  iString text;
  text.reserve(static_cast<int>(size));
  for (std::size_t i = 0; i < size; i++) text += static_cast<char>(data[i]);
  kalofuzz::check(text.length() == static_cast<int>(size), "a byte was lost while building the text");

  // The first byte picks the order of reads.
  TextScanner s(text);
  const unsigned pick = size ? data[0] : 0;
  for (int round = 0; round < 256 && !s.atEnd(); round++) {
    const int before = s.pos;
    iString out;
    int i = 0;
    unsigned h = 0;
    float x = 0, y = 0, z = 0;
    switch ((pick + round) % 7) {
      case 0: s.readToken(out, ",:"); break;
      case 1: s.readInt(i); break;
      case 2: s.readFloat(x); break;
      case 3: s.readHex(h); break;
      case 4: s.readVector(x, y, z, ','); break;
      case 5: s.readLine(out); break;
      default: s.readField(out); break;
    }
    kalofuzz::check(s.pos >= before && s.pos <= text.length(), "the scanner left its text");
    kalofuzz::check(out.length() <= text.length(), "a read answered more than the text holds");
    if (s.pos == before) s.pos++;
  }

  FILE* f = std::fopen(kalofuzz::asFile(data, size), "rb");
  if (!f) return 0;
  iString read("unchanged");
  if (read.read(f)) {
    std::uint32_t n = 0;
    std::memcpy(&n, data, 4);
    kalofuzz::check(static_cast<std::size_t>(read.length()) == n && n + 4 <= size, "read a length the file lacks");
    kalofuzz::check(std::memcmp(read.c_str(), data + 4, n) == 0, "read other bytes than the file holds");
  } else {
    kalofuzz::check(read == "unchanged", "a failed read changed the string");
  }
  std::fclose(f);
  return 0;
}
