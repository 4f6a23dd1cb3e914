#pragma once
// Host text: UTF-16 throughout (MCHAR is char16_t). Files and the console
// take UTF-8; conversions go through ToUTF8/FromUTF8 (win32/text.h).
#include <cstdarg>
#include <string>
#include <string_view>

#include "max/core/maxtypes.h"
#include "win32/text.h"

using MCHAR = char16_t;
#define _M(x) u##x

class KMAX_API MSTR {
 public:
  MSTR() = default;
  MSTR(const MCHAR* s) : s_(s ? s : u"") {}
  MSTR(std::u16string s) : s_(std::move(s)) {}
  MSTR(std::u16string_view s) : s_(s) {}

  const MCHAR* data() const { return s_.c_str(); }
  operator const MCHAR*() const { return s_.c_str(); }
  int Length() const { return static_cast<int>(s_.size()); }
  int length() const { return Length(); }
  bool isNull() const { return s_.empty(); }
  void Resize(int n) { s_.resize(n < 0 ? 0 : static_cast<size_t>(n)); }
  MCHAR& operator[](int i) { return s_[static_cast<size_t>(i)]; }
  MCHAR operator[](int i) const { return s_[static_cast<size_t>(i)]; }
  MSTR& operator=(const MCHAR* s) {
    s_ = s ? s : u"";
    return *this;
  }
  MSTR& operator+=(const MSTR& o) {
    s_ += o.s_;
    return *this;
  }
  MSTR& operator+=(const MCHAR* o) {
    s_ += o ? o : u"";
    return *this;
  }
  MSTR operator+(const MSTR& o) const { return MSTR(s_ + o.s_); }
  bool operator==(const MSTR& o) const { return s_ == o.s_; }
  bool operator!=(const MSTR& o) const { return s_ != o.s_; }
  bool operator<(const MSTR& o) const { return s_ < o.s_; }
  int Compare(const MSTR& o) const { return s_.compare(o.s_); }
  // Case-insensitive for ASCII and Latin-1 letters.
  int CompareNoCase(const MSTR& o) const;
  MSTR Substr(int start, int n) const;
  int first(MCHAR c) const;
  int last(MCHAR c) const;

  // printf-style formatting of UTF-16 text: %d %i %u %x %X %f %g %e %c %s %%,
  // with flags, width and precision. %s takes a UTF-16 string (const MCHAR*),
  // %hs an 8-bit UTF-8 string.
  int printf(const MCHAR* format, ...);
  int vprintf(const MCHAR* format, va_list args);
  static MSTR FromUTF8(std::string_view utf8);
  std::string ToUTF8() const;
  const std::u16string& str() const { return s_; }

 private:
  std::u16string s_;
};
using TSTR = MSTR;
using WStr = MSTR;

inline std::string ToUTF8(const MCHAR* s) { return Utf16ToUtf8(s); }
