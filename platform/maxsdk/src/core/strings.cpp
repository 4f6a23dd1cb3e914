/*
 * Implements the UTF-16 string's comparison, searching, UTF-8 conversion and printf-style
 * formatting. Positions and lengths count code units, not characters. The formatter walks the
 * format once, rebuilds each numeric conversion as an 8-bit format for snprintf and widens the
 * result, while text and characters are padded and cut here. Arguments are consumed strictly in
 * format order, so every conversion must read exactly the type its caller passed.
 */
#include "max/core/strings.h"

#include <cstdio>
#include <cstring>

namespace {
char16_t foldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // Latin-1 capitals, for example 0xC9 to 0xE9; 0xD7 is the multiplication sign and has no lower
  // case. Letters outside these two ranges are compared as they stand.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}
}  // namespace

int MSTR::CompareNoCase(const MSTR& o) const {
  const size_t n = std::min(s_.size(), o.s_.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t a = foldCase(s_[i]), b = foldCase(o.s_[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter sorts first: "ab" comes before "ABC".
  return s_.size() == o.s_.size() ? 0 : (s_.size() < o.s_.size() ? -1 : 1);
}

MSTR MSTR::Substr(int start, int n) const {
  // A start outside the text gives an empty string. n may run past the end: 10 units from position
  // 3 of a text of 5 gives the last 2.
  if (start < 0 || start >= Length() || n <= 0) return MSTR();
  return MSTR(s_.substr(static_cast<size_t>(start), static_cast<size_t>(n)));
}

int MSTR::first(MCHAR c) const {
  const size_t p = s_.find(c);
  return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int MSTR::last(MCHAR c) const {
  const size_t p = s_.rfind(c);
  return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

MSTR MSTR::FromUTF8(std::string_view utf8) { return MSTR(Utf8ToUtf16(utf8)); }
std::string MSTR::ToUTF8() const { return Utf16ToUtf8(s_); }

int MSTR::printf(const MCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vprintf(format, args);
  va_end(args);
  return n;
}

// Each conversion is handed to the C library in its 8-bit form; %s and %c
// take UTF-16 arguments and are handled here, so that text never passes
// through a locale.
int MSTR::vprintf(const MCHAR* format, va_list args) {
  // Built apart from s_ and moved in at the end, so the format or an argument may point into this
  // string's own text.
  std::u16string out;
  if (!format) {
    s_.clear();
    return 0;
  }
  for (const MCHAR* p = format; *p;) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    // Kept so that an unknown conversion can be copied whole.
    const MCHAR* start = p++;
    if (*p == u'%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    std::string fmt = "%";
    while (*p && std::strchr("-+ #0", static_cast<char>(*p))) fmt.push_back(static_cast<char>(*p++));
    // Reads a width or a precision. A '*' takes its int from the arguments here, ahead of the
    // value itself, and enters fmt as digits; a negative width brings its minus sign, which then
    // works as the left-align flag.
    auto number = [&]() {
      if (*p == u'*') {
        fmt += std::to_string(va_arg(args, int));
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') fmt.push_back(static_cast<char>(*p++));
      }
    };
    number();
    if (*p == u'.') {
      fmt.push_back('.');
      ++p;
      number();
    }
    int lengthMod = 0;  // 1 h, 2 l, 3 ll, 4 z
    if (*p == u'h') {
      lengthMod = 1;
      ++p;
    } else if (*p == u'l') {
      lengthMod = 2;
      ++p;
      if (*p == u'l') {
        lengthMod = 3;
        ++p;
      }
    } else if (*p == u'z' || *p == u'I') {
      lengthMod = 4;
      ++p;
      // In I64 the digits belong to the length modifier and must be passed over to reach the
      // conversion letter.
      if (p[0] == u'6' && p[1] == u'4') p += 2;
    }
    // A format that ends inside a conversion gives 0 and leaves p on the terminator, so the loop
    // stops once the default case has copied the fragment.
    const MCHAR conv = *p ? *p++ : u'\0';
    char buf[512];
    switch (conv) {
      case u'd':
      case u'i': {
        // l and ll are treated alike: both read a long long, and fmt gets the matching lld.
        fmt += lengthMod >= 3 || lengthMod == 2 ? "lld" : lengthMod == 4 ? "zd" : "d";
        if (lengthMod == 2 || lengthMod == 3)
          std::snprintf(buf, sizeof buf, fmt.c_str(), va_arg(args, long long));
        else if (lengthMod == 4)
          std::snprintf(buf, sizeof buf, fmt.c_str(), va_arg(args, ptrdiff_t));
        else
          std::snprintf(buf, sizeof buf, fmt.c_str(), va_arg(args, int));
        out += Utf8ToUtf16(buf);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        const char c = static_cast<char>(conv);
        if (lengthMod == 2 || lengthMod == 3) {
          fmt += "ll";
          fmt.push_back(c);
          std::snprintf(buf, sizeof buf, fmt.c_str(), va_arg(args, unsigned long long));
        } else if (lengthMod == 4) {
          fmt += "z";
          fmt.push_back(c);
          std::snprintf(buf, sizeof buf, fmt.c_str(), va_arg(args, size_t));
        } else {
          fmt.push_back(c);
          std::snprintf(buf, sizeof buf, fmt.c_str(), va_arg(args, unsigned));
        }
        out += Utf8ToUtf16(buf);
        break;
      }
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'e':
      case u'E': {
        fmt.push_back(static_cast<char>(conv));
        std::snprintf(buf, sizeof buf, fmt.c_str(), va_arg(args, double));
        out += Utf8ToUtf16(buf);
        break;
      }
      case u'p': {
        // Flags, width and precision are parsed but have no effect on pointers.
        std::snprintf(buf, sizeof buf, "%p", va_arg(args, void*));
        out += Utf8ToUtf16(buf);
        break;
      }
      case u'c':
      case u's': {
        std::u16string piece;
        if (conv == u'c') {
          // Variable arguments promote a character to int, so it is read as one and narrowed.
          piece.push_back(static_cast<char16_t>(va_arg(args, int)));
        } else if (lengthMod == 1) {
          // %hs takes 8-bit text, read as UTF-8; %s and %ls take UTF-16.
          const char* s = va_arg(args, const char*);
          piece = Utf8ToUtf16(s ? s : "(null)");
        } else {
          const MCHAR* s = va_arg(args, const MCHAR*);
          piece = s ? s : u"(null)";
        }
        // Width and precision in code units, as the host's formatter counts.
        bool left = fmt.find('-') != std::string::npos;
        size_t dot = fmt.find('.');
        int width = 0, prec = -1;
        // This part holds the flags as well as the digits; the loop skips signs, and a 0 flag adds
        // nothing to the width. "%-6.3s" with "hello" has width 6 and precision 3, giving "hel"
        // and three spaces.
        std::string w = fmt.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
        for (char ch : w)
          if (ch >= '0' && ch <= '9') width = width * 10 + (ch - '0');
        // A dot without digits reads as precision 0, which leaves an empty text.
        if (dot != std::string::npos) prec = std::atoi(fmt.c_str() + dot + 1);
        if (prec >= 0 && static_cast<size_t>(prec) < piece.size()) piece.resize(static_cast<size_t>(prec));
        if (static_cast<int>(piece.size()) < width) {
          const std::u16string pad(static_cast<size_t>(width) - piece.size(), u' ');
          piece = left ? piece + pad : pad + piece;
        }
        out += piece;
        break;
      }
      default:
        // Unknown conversion: copied as it stands.
        out.append(start, p);
        break;
    }
  }
  s_ = std::move(out);
  return Length();
}
