/*
 * Converts text between UTF-8 and UTF-16 and carries undecodable bytes through instead of dropping
 * them. A byte that fails to decode becomes the code point 0x100000 plus its value, stored as a
 * surrogate pair, and the way back turns that into the single byte again. Both directions accept a
 * null target to count the units needed without the terminator, and with a target they stop before
 * a character that does not fit.
 */
#include "kutils/textencoding.h"

#include <climits>
#include <cstdint>

namespace KUtils {

namespace {

// The largest value a sequence of each length (index = bytes) can carry.
const std::uint32_t kMaxValue[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

// Start of the 256 code points set aside for such bytes: a stray 0xE9 becomes 0x1000E9, or the
// pair 0xDBC0 0xDCE9.
constexpr std::uint32_t kEscapeBase = 0x100000;

bool isEscapeCode(std::uint32_t cp) { return cp >= kEscapeBase && cp <= kEscapeBase + 0xFF; }

// Output of the decoder: counts always, writes while the units fit.
struct Utf16Out {
  char16_t* target;
  int limit;
  int count = 0;
  bool full = false;

  bool put(char16_t unit) {
    // Once full, it stays full, so a short character cannot slip in after a pair that did not fit.
    if (full || count + 1 > limit) return full = true, false;
    if (target) target[count] = unit;
    ++count;
    return true;
  }
  // Writes both halves or neither, so the output never ends in half a pair.
  bool putPair(char16_t high, char16_t low) {
    if (full || count + 2 > limit) return full = true, false;
    if (target) {
      target[count] = high;
      target[count + 1] = low;
    }
    count += 2;
    return true;
  }
  bool putCodePoint(std::uint32_t cp) {
    if (cp <= 0xFFFF) return put(static_cast<char16_t>(cp));
    cp -= 0x10000;
    // For 0x1F600 the remainder is 0xF600, which gives 0xD83D and 0xDE00.
    return putPair(static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
  bool escape(unsigned char byte) { return putPair(0xDBC0, static_cast<char16_t>(0xDC00 + byte)); }
};

}  // namespace

int utf8ToUtf16(const char* source, char16_t* target, int targetCount) {
  if (target && targetCount < 1) return 0;
  // One unit is kept back for the terminator.
  Utf16Out out{target, target ? targetCount - 1 : INT_MAX};
  if (source) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(source);
    while (*p && !out.full) {
      const unsigned char lead = *p;
      if (lead < 0x80) {
        out.put(lead);
        ++p;
        continue;
      }
      int n = 0;  // continuation bytes the lead announces
      // 0xC3 has one further set bit after the top one, so n is 1; a stray continuation byte such
      // as 0x80 gives 0 and is rejected below.
      for (unsigned mask = 0x40; mask && (lead & mask); mask >>= 1) ++n;
      std::uint32_t value = lead & (0x3Fu >> n);
      const unsigned char* q = p + 1;
      int got = 0;
      // The closing zero is no continuation byte, so a sequence cut short never reads past the
      // end.
      while (got < n && *q >= 0x80 && *q <= 0xBF) {
        value = (value << 6) | (*q & 0x3F);
        ++q;
        ++got;
      }
      // The value must exceed what n bytes could hold, which rejects overlong forms: 0xC0 0x80
      // decodes to 0, not above 0x7F. Code points in the escape range are refused as well, so that
      // a pair from that range in the output always stands for a raw byte.
      const bool valid = n >= 1 && got == n && value > kMaxValue[n] && value <= 0x10FFFF && !isEscapeCode(value);
      if (valid) {
        if (!out.putCodePoint(value)) break;
      } else {
        for (const unsigned char* b = p; b < q; ++b)
          if (!out.escape(*b)) break;
      }
      p = q;
    }
  }
  if (target) target[out.count] = 0;
  return out.count;
}

int utf16ToUtf8(const char16_t* source, char* target, int targetSize) {
  if (target && targetSize < 1) return 0;
  const int limit = target ? targetSize - 1 : INT_MAX;
  int count = 0;
  if (source) {
    for (const char16_t* s = source; *s;) {
      std::uint32_t cp = *s;
      int units = 1;
      // Looking at s[1] is fine because s[0] is not zero. A surrogate without its partner is
      // encoded on its own in three bytes.
      if (cp >= 0xD800 && cp <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (s[1] - 0xDC00u);
        units = 2;
      }
      unsigned char bytes[4];
      int len;
      if (isEscapeCode(cp)) {
        bytes[0] = static_cast<unsigned char>(cp - kEscapeBase);
        len = 1;
      } else if (cp <= 0x7F) {
        bytes[0] = static_cast<unsigned char>(cp);
        len = 1;
      } else {
        // Finds the shortest length that holds the value, then fills six bits per byte from the
        // back. 0x20AC needs three bytes: 0xE2 0x82 0xAC.
        len = 2;
        while (kMaxValue[len] < cp) ++len;
        for (int i = len - 1; i > 0; --i) {
          bytes[i] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
          cp >>= 6;
        }
        // The shift leaves len leading ones in the low byte, 0xE0 for three bytes.
        bytes[0] = static_cast<unsigned char>((0xFF00u >> len) | cp);
      }
      if (count + len > limit) break;
      if (target)
        for (int i = 0; i < len; ++i) target[count + i] = static_cast<char>(bytes[i]);
      count += len;
      s += units;
    }
  }
  if (target) target[count] = 0;
  return count;
}

// The path goes to fopen unchanged, since Linux file names are plain bytes.
FILE* fopenUtf8(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return std::fopen(path, mode);
}

}  // namespace KUtils
