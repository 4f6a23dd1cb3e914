// Literal script calls: one call a line, its arguments literals. The text
// is outside bytes: every step checks what is left, nesting is bounded and
// nothing recurses with the input.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "max/script/values.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as word characters, so a multi-byte UTF-8 letter stays within its word.
// Where plain char is signed such bytes are negative, and without the cast they would fail the
// comparison.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (static_cast<unsigned char>(c) >= 0x80);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s(text) {}

  // Reads the function's name, then one token per turn of the loop. For f #(1, #(2)) the outer
  // array opens and gets 1, the inner opens and gets 2; the first ) moves the inner into the
  // outer, the second moves the outer into call.args. A blank or comment-only line returns the
  // call as constructed.
  ScriptCall run() {
    ScriptCall call;
    skipSpace();
    if (atEnd()) return call;
    const std::size_t start = pos;
    while (pos < s.size() && isWordChar(s[pos])) pos++;
    if (pos == start) return fail(call, "a call begins with the function's name");
    call.function = MSTR::FromUTF8(s.substr(start, pos - start));
    // An array being built: its parent's slot and the array itself, kept on
    // a stack of our own rather than the machine's.
    std::vector<Array*> open;
    while (true) {
      skipSpace();
      if (atEnd()) break;
      if (s[pos] == ')' || s[pos] == ',') {
        if (open.empty()) return fail(call, std::string("unexpected '") + s[pos] + "'");
        // Inside an array a comma is skipped like a space, so #(1, 2) and #(1 2) build the same
        // array; outside one it was refused above.
        if (s[pos] == ',') {
          pos++;
          continue;
        }
        pos++;
        // An array joins its parent only when it closes; while it is open, its own protection is
        // what keeps it alive.
        Array* done = open.back();
        open.pop_back();
        place(call, open, done);
        continue;
      }
      if (s.compare(pos, 2, "#(") == 0) {
        if (int(open.size()) >= kMaxLiteralDepth) return fail(call, "arrays are nested too deeply");
        pos += 2;
        auto* a = new Array();
        // Rooted through the call until it is placed.
        ScriptCollector::Protect(a);
        protectedArrays.push_back(a);
        open.push_back(a);
        continue;
      }
      Value* v = nullptr;
      std::string why;
      if (!literal(v, why)) return fail(call, why);
      place(call, open, v);
    }
    if (!open.empty()) return fail(call, "an array is not closed");
    release();
    return call;
  }

  ~Parser() { release(); }

 private:
  bool atEnd() const { return pos >= s.size(); }

  // A -- makes the rest of the text a comment, so --5 is no number. Quoted text is consumed by
  // stringLiteral, so a -- within it is kept.
  void skipSpace() {
    while (pos < s.size()) {
      if (isSpace(s[pos])) {
        pos++;
      } else if (s.compare(pos, 2, "--") == 0) {
        pos = s.size();
      } else {
        break;
      }
    }
  }

  static void place(ScriptCall& call, std::vector<Array*>& open, Value* v) {
    if (open.empty())
      call.args.push_back(v);
    else
      open.back()->append(v);
  }

  // pos counts bytes from zero, hence the + 1: the line f ) fails at pos 2 and reports column 3.
  // The arguments are dropped, but the function's name stays set.
  ScriptCall& fail(ScriptCall& call, const std::string& why) {
    char at[32];
    std::snprintf(at, sizeof at, " (at column %zu)", pos + 1);
    call.error = why + at;
    call.args.clear();
    release();
    return call;
  }

  void release() {
    for (Array* a : protectedArrays) ScriptCollector::Unprotect(a);
    protectedArrays.clear();
  }

  // On success out is set and pos stands past the literal; on failure why holds the reason and out
  // is left alone. Words must match in case, so True is refused.
  bool literal(Value*& out, std::string& why) {
    const char c = s[pos];
    if (c == '"') return stringLiteral(out, why);
    if (c == '#') {
      pos++;
      const std::size_t start = pos;
      while (pos < s.size() && isWordChar(s[pos])) pos++;
      if (pos == start) {
        why = "a name needs a word after #";
        return false;
      }
      out = Name::intern(MSTR::FromUTF8(s.substr(start, pos - start)).data());
      return true;
    }
    if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) return number(out, why);
    const std::size_t start = pos;
    while (pos < s.size() && isWordChar(s[pos])) pos++;
    const std::string_view word = s.substr(start, pos - start);
    if (word == "true")
      out = ScriptTrue();
    else if (word == "false")
      out = ScriptFalse();
    else if (word == "ok")
      out = ScriptOk();
    else if (word == "undefined")
      out = ScriptUndefined();
    else {
      if (word.empty()) pos++;
      why = word.empty() ? std::string("unexpected '") + c + "'"
                         : "'" + std::string(word) + "' is no literal (only numbers, strings, names and arrays)";
      return false;
    }
    return true;
  }

  // A dot or an exponent makes a Float, otherwise the result is an Integer: 5.0 and 5e0 against 5.
  // The loop only gathers characters and the conversion judges them: 1.2.3 is gathered whole, then
  // refused because strtof stops at the second dot.
  bool number(Value*& out, std::string& why) {
    const std::size_t start = pos;
    bool isFloat = false;
    if (s[pos] == '-' || s[pos] == '+') pos++;
    while (pos < s.size()) {
      const char c = s[pos];
      if (c >= '0' && c <= '9') {
        pos++;
      } else if (c == '.' || c == 'e' || c == 'E') {
        isFloat = true;
        pos++;
        if ((c == 'e' || c == 'E') && pos < s.size() && (s[pos] == '-' || s[pos] == '+')) pos++;
      } else {
        break;
      }
    }
    if (pos < s.size() && isWordChar(s[pos])) {
      why = "a number runs into a word";
      return false;
    }
    const std::string text(s.substr(start, pos - start));
    char* end = nullptr;
    // The conversions set errno on overflow but do not clear it, so a stale ERANGE would refuse a
    // good number.
    errno = 0;
    if (isFloat) {
      const float f = std::strtof(text.c_str(), &end);
      if (!end || *end || errno == ERANGE || !std::isfinite(f)) {
        why = "'" + text + "' is no number a float can hold";
        return false;
      }
      out = Float::make(f);
    } else {
      const long long n = std::strtoll(text.c_str(), &end, 10);
      if (!end || *end || text == "-" || text == "+" || errno == ERANGE || n < -2147483648LL || n > 2147483647LL) {
        why = "'" + text + "' is no integer (32 bits)";
        return false;
      }
      out = Integer::make(static_cast<int>(n));
    }
    return true;
  }

  // After a backslash n and t become newline and tab, and any other byte stands for itself, which
  // is how a quote or a backslash is written. The bytes are converted together at the end, so
  // multi-byte characters stay whole.
  bool stringLiteral(Value*& out, std::string& why) {
    pos++;  // the opening quote
    std::string text;
    while (pos < s.size() && s[pos] != '"') {
      char c = s[pos++];
      if (c == '\\') {
        if (pos >= s.size()) break;
        const char e = s[pos++];
        c = e == 'n' ? '\n' : (e == 't' ? '\t' : e);
      }
      text += c;
    }
    if (pos >= s.size()) {
      why = "a string is not closed";
      return false;
    }
    pos++;  // the closing quote
    out = new String(MSTR::FromUTF8(text).data());
    return true;
  }

  // A view, not a copy: the caller's text must outlive the parser.
  std::string_view s;
  std::size_t pos = 0;
  std::vector<Array*> protectedArrays;
};

}  // namespace

ScriptCall ParseScriptCall(std::string_view utf8Line) { return Parser(utf8Line).run(); }
