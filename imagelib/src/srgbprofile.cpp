// The profiles are built from their published numbers rather than carried
// as blobs: the sRGB primaries and D65 white adapted to D50 by Bradford,
// the piecewise sRGB curve sampled at 1024 points.
#include "srgbprofile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace KImage {

namespace {

// ICC data is big-endian, so the bytes are placed by shifts whatever the host's order. The vector
// must already reach at + 4.
void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<unsigned char>(v >> 24);
  b[at + 1] = static_cast<unsigned char>(v >> 16);
  b[at + 2] = static_cast<unsigned char>(v >> 8);
  b[at + 3] = static_cast<unsigned char>(v);
}

void put16(std::vector<unsigned char>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<unsigned char>(v >> 8);
  b[at + 1] = static_cast<unsigned char>(v);
}

// The array of five takes four characters and the terminator, so a literal of another length does
// not compile. "desc" gives 0x64657363.
std::uint32_t sig(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

// s15Fixed16Number.
std::uint32_t fixed(double v) {
  // Rounds to the nearest 1/65536: 0.9642 becomes 63190, or 0x0000F6D6. Going through int32_t
  // gives negative values their two's complement form.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0)));
}

// One tag's data, padded to four bytes.
struct Element {
  std::uint32_t signature;
  std::vector<unsigned char> data;
};

// Starts an element with its type signature and four reserved zero bytes, so payload offsets begin
// at 8.
std::vector<unsigned char> typed(const char (&type)[5], std::size_t payload) {
  std::vector<unsigned char> d(8 + payload, 0);
  put32(d, 0, sig(type));
  return d;
}

std::vector<unsigned char> xyz(double x, double y, double z) {
  std::vector<unsigned char> d = typed("XYZ ", 12);
  put32(d, 8, fixed(x));
  put32(d, 12, fixed(y));
  put32(d, 16, fixed(z));
  return d;
}

// textDescriptionType: the ASCII name, no Unicode or ScriptCode names.
std::vector<unsigned char> description(const std::string& text) {
  const std::size_t n = text.size() + 1;
  // After the count and the text come the empty Unicode and ScriptCode fields, which stay zero but
  // must be present. A 24-character name gives n = 25 and an element of 8 + 107 = 115 bytes.
  std::vector<unsigned char> d = typed("desc", 4 + n + 4 + 4 + 2 + 1 + 67);
  put32(d, 8, static_cast<std::uint32_t>(n));
  std::memcpy(d.data() + 12, text.c_str(), n);
  return d;
}

std::vector<unsigned char> text(const std::string& t) {
  std::vector<unsigned char> d = typed("text", t.size() + 1);
  std::memcpy(d.data() + 8, t.c_str(), t.size() + 1);
  return d;
}

// The two pieces meet near e = 0.04045, at about 0.00313; an input of 0.5 decodes to about 0.214.
double srgbDecoded(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }

std::vector<unsigned char> curve(SampleEncoding encoding) {
  if (encoding == SampleEncoding::linearSRGB) {
    // One entry: a gamma of 1.0 (u8Fixed8Number).
    std::vector<unsigned char> d = typed("curv", 6);
    put32(d, 8, 1);
    put16(d, 12, 0x0100);
    return d;
  }
  const int n = 1024;
  std::vector<unsigned char> d = typed("curv", 4 + 2 * n);
  put32(d, 8, n);
  // Dividing by n - 1 puts both ends on the curve: entry 0 is 0 and entry 1023 is 65535.
  for (int i = 0; i < n; i++)
    put16(d, 12 + 2 * i, static_cast<std::uint16_t>(std::lround(srgbDecoded(i / double(n - 1)) * 65535.0)));
  return d;
}

// Lays out the header, the tag table and then the element data, patching offsets into the table as
// the data is appended. The total size goes in last, once the vector has stopped growing.
std::vector<unsigned char> build(SampleEncoding encoding) {
  const bool linear = encoding == SampleEncoding::linearSRGB;
  const std::vector<unsigned char> trc = curve(encoding);
  // The red, green and blue curves share one element, as ICC allows.
  const Element elements[] = {
      {sig("desc"), description(linear ? "Linear sRGB (Kalo)" : "sRGB IEC61966-2.1 (Kalo)")},
      {sig("cprt"), text("No copyright, use freely")},
      {sig("wtpt"), xyz(0.9642, 1.0, 0.8249)},
      {sig("rXYZ"), xyz(0.4360747, 0.2225045, 0.0139322)},
      {sig("gXYZ"), xyz(0.3850649, 0.7168786, 0.0971045)},
      {sig("bXYZ"), xyz(0.1430804, 0.0606169, 0.7141733)},
      {sig("rTRC"), trc},
  };
  const std::size_t count = sizeof elements / sizeof elements[0];
  const std::size_t tags = count + 2;  // gTRC and bTRC point at rTRC's data
  // Seven elements and two shared tags make nine table entries, so the first element starts at 128
  // + 4 + 108 = 240.
  std::vector<unsigned char> p(128 + 4 + 12 * tags, 0);
  put32(p, 128, static_cast<std::uint32_t>(tags));
  std::size_t entry = 132, trcAt = 0;
  for (const Element& e : elements) {
    const std::size_t at = p.size();
    p.insert(p.end(), e.data.begin(), e.data.end());
    // Offsets must be multiples of four: an element of 115 bytes at 240 ends at 355, and the next
    // starts at 356. The table still records the unpadded 115.
    p.resize((p.size() + 3) & ~std::size_t(3), 0);
    put32(p, entry, e.signature);
    put32(p, entry + 4, static_cast<std::uint32_t>(at));
    put32(p, entry + 8, static_cast<std::uint32_t>(e.data.size()));
    entry += 12;
    if (e.signature == sig("rTRC")) trcAt = at;
  }
  for (const std::uint32_t s : {sig("gTRC"), sig("bTRC")}) {
    put32(p, entry, s);
    put32(p, entry + 4, static_cast<std::uint32_t>(trcAt));
    put32(p, entry + 8, static_cast<std::uint32_t>(trc.size()));
    entry += 12;
  }
  // The header.
  put32(p, 0, static_cast<std::uint32_t>(p.size()));
  put32(p, 8, 0x02100000);  // version 2.1
  put32(p, 12, sig("mntr"));
  put32(p, 16, sig("RGB "));
  put32(p, 20, sig("XYZ "));
  const std::uint16_t date[6] = {2026, 1, 1, 0, 0, 0};  // fixed: the bytes never change
  for (int i = 0; i < 6; i++) put16(p, 24 + 2 * i, date[i]);
  put32(p, 36, sig("acsp"));
  put32(p, 64, 0);  // perceptual
  // The connection space's D50 white, the same numbers as in wtpt.
  put32(p, 68, fixed(0.9642));
  put32(p, 72, fixed(1.0));
  put32(p, 76, fixed(0.8249));
  return p;
}

}  // namespace

// Both profiles are built on the first call, under the language's thread-safe static
// initialisation, and the returned reference stays good until the statics are destroyed at exit.
const std::vector<unsigned char>& iccProfile(SampleEncoding encoding) {
  static const std::vector<unsigned char> srgb = build(SampleEncoding::sRGB);
  static const std::vector<unsigned char> linear = build(SampleEncoding::linearSRGB);
  return encoding == SampleEncoding::linearSRGB ? linear : srgb;
}

}  // namespace KImage
