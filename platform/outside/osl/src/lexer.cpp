// The C preprocessor of shader sources and the tokens it hands the parser.
//
// A source is first cut into preprocessing tokens (each knowing its line,
// whether white space came before it and whether it begins a line), then
// directives are obeyed and the text between them is macro-expanded. Macro
// expansion follows the C rules: arguments are expanded before they are put
// in (except beside '#' and '##'), the result is rescanned with the rest of
// the text, and each token carries the set of macros it came out of so that
// no macro expands inside itself. Everything runs from explicit stacks; the
// only recursion (an argument's expansion, an #if expression's brackets) is
// bounded by a constant.
#include "lexer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unordered_map>

#include "OSL/oslcomp.h"
#include "stdheaders.h"

namespace OSL_Kalo::detail {

namespace {

// The source runs at depth 0 and a file it includes at one more, so a file at depth 16 is still
// read but may include nothing itself. The standard header put before the source starts at depth
// 1.
constexpr int kMaxIncludeDepth = 16;
// Counts the tokens handed to the parser, those of the standard header included, as all files
// append to one list.
constexpr std::size_t kMaxTokens = 1u << 19;
// Macro calls inside macro arguments, and brackets of an #if expression.
constexpr int kMaxMacroNesting = 64;
// Prefix operators, brackets, right operands and the branches of '?:' each go one level down, so a
// long row of '!' uses this up just as brackets do.
constexpr int kMaxIfNesting = 200;

// What preprocessing may spend on one source, macros and includes together:
// ten nested macros of ten uses each would otherwise make 10^10 tokens. A
// token made at any depth of expansion, a byte of substituted text, each
// expansion and each include count; the clock is the backstop for work the
// counts miss.
constexpr std::size_t kMaxExpansionWork = std::size_t{1} << 21;
constexpr std::chrono::milliseconds kMaxExpansionTime{900};

// One of these is made per source and passed by reference, so macros, includes and the standard
// header all draw on the same allowance.
struct ExpansionBudget {
  std::size_t spent = 0;
  // Units since the clock was last read. The clock is read once per 4096 units or more, which
  // keeps its cost out of the per-token path.
  std::size_t sinceClock = 0;
  // Set when the object is made, so scanning and the standard header also use up this time.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kMaxExpansionTime;
  // The place of the source (not of a macro body) being read: a refusal
  // names the line whose expansion ran out.
  std::string file;
  int line = 0;

  // Charges are added before the test: a total of exactly 2097152 units passes and the next unit
  // throws. Callers charge before they copy where they can, so a refusal comes before the memory
  // is taken.
  void spend(std::size_t units) {
    spent += units;
    if (spent > kMaxExpansionWork)
      throw CompileError(file, line,
                         "macro expansion too large (more than " + std::to_string(kMaxExpansionWork) + " units)");
    sinceClock += units;
    if (sinceClock >= 4096) {
      sinceClock = 0;
      if (std::chrono::steady_clock::now() > deadline)
        throw CompileError(
            file, line,
            "macro expansion takes too long (more than " + std::to_string(kMaxExpansionTime.count()) + " ms)");
    }
  }
};

// False means "not usable here" for a missing, irregular or too large file alike, which lets
// include go on to its next candidate. out may have been written even when the answer is false, so
// it counts only on true.
bool readFile(const std::string& path, std::string& out) {
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted, while a folder or a pipe is
  // refused before anything tries to read it.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Refuses by size before any byte is loaded. The size is tested again after reading, because the
  // file may have grown in between.
  if (static_cast<std::size_t>(st.st_size) > kMaxShaderTextBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  // An empty file puts the stream in a failed state here, since nothing was inserted. That state
  // is not looked at, so an empty file reads as an empty text and not as an error.
  ss << in.rdbuf();
  out = ss.str();
  return out.size() <= kMaxShaderTextBytes;
}

// Keeps the last slash so that a name can be put straight behind it: "a/b/c.osl" gives "a/b/", and
// "c.osl" gives "", which leaves the name relative to the working folder.
std::string folderOf(const std::string& p) {
  const std::size_t s = p.find_last_of('/');
  return s == std::string::npos ? std::string() : p.substr(0, s + 1);
}

// The macros a token came out of, sorted; null for none.
using HideSet = std::shared_ptr<const std::vector<std::string>>;

bool hides(const HideSet& h, const std::string& name) { return h && std::binary_search(h->begin(), h->end(), name); }

// Hands back one of its inputs where it can, so no new set is built for null or shared ones. Both
// inputs are sorted, hence the result is as well, which the binary search in hides depends on.
HideSet unite(const HideSet& a, const HideSet& b) {
  if (!a || a == b) return b;
  if (!b) return a;
  auto u = std::make_shared<std::vector<std::string>>();
  std::set_union(a->begin(), a->end(), b->begin(), b->end(), std::back_inserter(*u));
  return u;
}

// An empty result becomes null, because null is the one form of "no macros" that the other
// functions test for. {A, B} and {B, C} give {B}; {A} and {C} give null.
HideSet intersect(const HideSet& a, const HideSet& b) {
  if (!a || !b) return nullptr;
  if (a == b) return a;
  auto u = std::make_shared<std::vector<std::string>>();
  std::set_intersection(a->begin(), a->end(), b->begin(), b->end(), std::back_inserter(*u));
  return u->empty() ? nullptr : HideSet(u);
}

// Copies, since sets are shared between tokens and must not change. It does not look for a
// duplicate: expand calls it only for a name that h does not hide.
HideSet with(const HideSet& h, const std::string& name) {
  auto u = std::make_shared<std::vector<std::string>>(h ? *h : std::vector<std::string>{});
  u->insert(std::lower_bound(u->begin(), u->end(), name), name);
  return u;
}

struct PTok {
  // Other: a character no token begins with, or '"' of a string that does
  // not end on its line; an error only if it reaches the parser.
  enum Kind : unsigned char { Ident, Number, String, Punct, Other, Placemarker } kind = Punct;
  // Decides whether '(' after a #define's name opens a parameter list, and where '#' puts a blank
  // into its string.
  bool space = false;  // white space before it
  bool bol = false;    // the first token of its line
  // A flag set by define and not a test of the text, so a '##' that arrives inside an argument is
  // an ordinary token and pastes nothing.
  bool paste = false;  // a '##' of a macro body
  bool rest = false;   // the first token of a variadic rest put in beside '##'
  // For a token out of a macro, the line of the call and not of the #define.
  int line = 0;
  std::string text;  // as written (a string with its quotes and escapes)
  // Null on a token straight from the source, which is how expand tells source tokens from those a
  // macro made.
  HideSet hide;
};

bool isPunct(const PTok& t, const char* p) { return t.kind == PTok::Punct && t.text == p; }

// The first match wins, so a longer mark must stand before any mark it begins with: "<<=" ahead of
// "<=" and "<<". Single characters are tried only after this table. "]]" is one token even where
// it closes two indexes, as in a[b[0]].
const char* const kPuncts[] = {"...", "<<=", ">>=", "##", "[[", "]]", "==", "!=", "<=", ">=", "&&", "||",
                               "++",  "--",  "+=",  "-=", "*=", "/=", "&=", "|=", "^=", "<<", ">>"};

// The cast matters: isalpha is undefined for a negative char, which bytes above 127 are where char
// is signed.
bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The preprocessing tokens of a text. Only an unterminated comment is an
// error here: anything else odd may sit in a part #if leaves out.
std::vector<PTok> scan(const std::string& file, const std::string& text) {
  std::vector<PTok> out;
  int line = 1;
  bool bol = true, space = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    // A backslash before a line end counts the line but leaves bol alone. A directive runs until
    // the next token with bol set, so a #define continued this way stays one directive.
    if (c == '\\' && i + 1 < n && (text[i + 1] == '\n' || (text[i + 1] == '\r' && i + 2 < n && text[i + 2] == '\n'))) {
      i += text[i + 1] == '\n' ? 2 : 3;
      line++;
      space = true;
      continue;
    }
    if (c == '\n') {
      line++;
      i++;
      bol = true;
      space = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      i++;
      space = true;
      continue;
    }
    // Stops at the line end without taking it, so that the next turn counts the line and sets bol.
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') i++;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t e = text.find("*/", i + 2);
      if (e == std::string::npos) throw CompileError(file, line, "unterminated comment");
      // Keeps the lines of later tokens right. bol is not set by line ends inside the comment, so
      // a comment over several lines does not end a directive, and one before '#' does not hide
      // it.
      line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i),
                                          text.begin() + static_cast<std::ptrdiff_t>(e), '\n'));
      i = e + 2;
      space = true;
      continue;
    }
    PTok t;
    t.line = line;
    t.bol = bol;
    t.space = space;
    bol = space = false;
    const std::size_t s = i;
    if (identStart(c)) {
      while (i < n && identChar(text[i])) i++;
      t.kind = PTok::Ident;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
      // A preprocessing number: what follows a digit up to the first
      // character no number holds (an exponent takes its sign).
      i++;
      while (i < n) {
        const char d = text[i];
        // A sign belongs to the number only after the e of a decimal one: "1e+2" is one token, but
        // "0x1e+2" is three, since e is a digit there.
        if ((d == '+' || d == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E') &&
            !(text[s] == '0' && s + 1 < n && (text[s + 1] == 'x' || text[s + 1] == 'X'))) {
          i++;
          continue;
        }
        // Takes letters and further dots as well, so "1abc" or "1.2.3" is one Number token.
        // Whether it is a real number is decided only when it reaches number() or an #if.
        if (!identChar(d) && d != '.') break;
        i++;
      }
      t.kind = PTok::Number;
    } else if (c == '"') {
      i++;
      // A backslash takes the next character with it, so \" does not close the string. It does not
      // take a line end, which always stops the search.
      while (i < n && text[i] != '"' && text[i] != '\n')
        i += text[i] == '\\' && i + 1 < n && text[i + 1] != '\n' ? 2 : 1;
      if (i < n && text[i] == '"') {
        i++;
        t.kind = PTok::String;
      } else {
        // Goes back to just behind the quote: the quote alone becomes Other and the rest of the
        // line is scanned as usual. A stray quote in a part left out by #if therefore does no
        // harm.
        i = s + 1;
        t.kind = PTok::Other;
      }
    } else {
      t.kind = PTok::Punct;
      for (const char* p : kPuncts)
        if (text.compare(i, std::strlen(p), p) == 0) {
          i += std::strlen(p);
          break;
        }
      if (i == s) {
        // The zero test is needed because strchr finds the zero that ends its string, which would
        // make a zero byte count as punctuation.
        if (c != 0 && std::strchr("{}()[];,.=+-*/%<>!~&|^?:#", c)) {
          i++;
        } else {
          t.kind = PTok::Other;
          i++;
        }
      }
    }
    t.text = text.substr(s, i - s);
    out.push_back(std::move(t));
  }
  return out;
}

// The one token a text is, for '##'; false when it is none or several.
bool oneToken(const std::string& text, PTok& t) {
  // "<" and "<" give "<<", which is one token; "a" and "+" give two and fail. "/" and "/" form a
  // comment, so no token comes back, and "/" and "*" make scan throw, which is caught as a plain
  // no.
  try {
    std::vector<PTok> v = scan("", text);
    if (v.size() != 1 || v[0].kind == PTok::Other || v[0].space) return false;
    t.kind = v[0].kind;
    t.text = v[0].text;
    return true;
  } catch (const CompileError&) {
    return false;
  }
}

// Not changed once it is in the table: a new #define stores a new object. An expansion that holds
// the old one can go on reading it.
struct Macro {
  bool function = false, variadic = false;
  // Lets replace leave out its pasting pass for bodies that need none.
  bool pastes = false;  // its body has a '##'

  std::vector<std::string> params;  // a variadic macro's last is its rest (__VA_ARGS__ unless named)
  std::vector<PTok> body;
  // The index of the parameter t names, or -1. It is -1 for every token of an object-like macro.
  // define refuses a name given twice, so the first match is the only one.
  int param(const PTok& t) const {
    if (!function || t.kind != PTok::Ident) return -1;
    for (std::size_t p = 0; p < params.size(); p++)
      if (params[p] == t.text) return static_cast<int>(p);
    return -1;
  }
};

// One open #if. parentActive tells whether the text around it is read, active whether the present
// branch is. taken means no later branch may be chosen; it starts out true inside skipped text, so
// nothing in there can switch on.
struct Cond {
  bool parentActive, active, taken, sawElse;
  int line;
};

class Preprocessor {
 public:
  Preprocessor(const LexOptions& o, std::vector<Token>& out, ExpansionBudget& b, std::vector<CompileWarning>* w)
      : opts(o), toks(out), budget(b), warnings(w) {
    predefine("OSL_VERSION_MAJOR", std::to_string(kOslVersionMajor));
    predefine("OSL_VERSION_MINOR", std::to_string(kOslVersionMinor));
    predefine("OSL_VERSION_PATCH", std::to_string(kOslVersionPatch));
    // Two decimal places each for minor and patch: 1, 13 and 2 would give 10000 + 1300 + 2 =
    // 11302.
    predefine("OSL_VERSION", std::to_string(10000 * kOslVersionMajor + 100 * kOslVersionMinor + kOslVersionPatch));
    predefine("__OSL__", "1");
    // Comes last, so a define from the options replaces a built-in one of the same name.
    for (const auto& [name, value] : o.defines) predefine(name, value);
  }

  // A text of a file (builtIn: one of the standard headers the compiler
  // holds, which looks for nothing beside itself).
  void run(const std::string& file, const std::string& text, int depth, bool builtIn = false) {
    if (depth > kMaxIncludeDepth) throw CompileError(file, 0, "#include nested too deeply");
    const std::vector<PTok> pt = scan(file, text);
    // Local to this text, so an #if must be closed in the file that opened it and an include
    // cannot end its includer's #if.
    std::vector<Cond> conds;
    auto active = [&] { return conds.empty() || conds.back().active; };
    std::size_t i = 0;
    while (i < pt.size()) {
      if (pt[i].bol && isPunct(pt[i], "#")) {
        std::size_t e = i + 1;
        while (e < pt.size() && !pt[e].bol) e++;
        directive(file, pt, i, e, conds, active(), depth, builtIn);
        i = e;
        continue;
      }
      if (!active()) {
        i++;
        continue;
      }
      // Takes all text up to the next directive in one go, so a macro call's arguments may run
      // over several lines. They cannot run across a directive: the stack would be empty before
      // the ')' and the call is refused.
      std::size_t e = i;
      while (e < pt.size() && !(pt[e].bol && isPunct(pt[e], "#"))) e++;
      // Turned round so that the next token is at the back, where it is cheap to pop and where
      // expansions are pushed. With 10 tokens, i = 2 and e = 5 this copies tokens 4, 3, 2.
      std::vector<PTok> stack(pt.rbegin() + static_cast<std::ptrdiff_t>(pt.size() - e),
                              pt.rend() - static_cast<std::ptrdiff_t>(i));
      // Stays empty: at depth 0 expand sends tokens to emit instead.
      std::vector<PTok> out;
      expand(file, stack, out, 0);
      i = e;
    }
    if (!conds.empty()) throw CompileError(file, conds.back().line, "#if without #endif");
  }

 private:
  // Makes an object-like macro; an empty value gives one that expands to nothing. The value is cut
  // into tokens like source text, so an unterminated comment in it throws, with an empty file
  // name.
  void predefine(const std::string& name, const std::string& value) {
    Macro m;
    m.body = scan("", value);
    if (!m.body.empty()) m.body[0].space = false;
    for (auto& t : m.body) t.bol = false;
    macros[name] = std::make_shared<const Macro>(std::move(m));
  }

  // -------------------------------------------------------------- tokens out
  void emit(const std::string& file, const PTok& p) {
    // Names the place in the source being read and not the token's own, since the token may be one
    // of many from a single call.
    if (toks.size() >= kMaxTokens) throw CompileError(budget.file, budget.line, "source too large");
    Token t;
    t.file = file;
    t.line = p.line;
    switch (p.kind) {
      case PTok::Ident:
        // "and", "or" and "not" are the language's words for &&, || and !.
        if (p.text == "and" || p.text == "or" || p.text == "not") {
          t.kind = Token::Punct;
          t.text = p.text == "and" ? "&&" : p.text == "or" ? "||" : "!";
          break;
        }
        t.kind = Token::Ident;
        t.text = p.text;
        break;
      case PTok::Number: number(file, p, t); break;
      case PTok::String:
        t.kind = Token::String;
        t.text = unescape(file, p);
        break;
      case PTok::Punct:
        // These have a meaning only inside directives and macro bodies. They pass through
        // expansion untouched and are refused once they would reach the parser.
        if (p.text == "#" || p.text == "##" || p.text == "...")
          throw CompileError(file, p.line, "unexpected '" + p.text + "'");
        t.kind = Token::Punct;
        t.text = p.text;
        break;
      default: {
        const char c = p.text.empty() ? 0 : p.text[0];
        if (c == '"') throw CompileError(file, p.line, "unterminated string");
        throw CompileError(file, p.line,
                           std::string("unexpected character '") +
                               (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?") + "'");
      }
    }
    toks.push_back(std::move(t));
  }

  static void number(const std::string& file, const PTok& p, Token& t) {
    const std::string& s = p.text;
    std::size_t i = 0;
    bool isFloat = false;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      i = 2;
      while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) i++;
      // "0x" without a digit: going back to 0 makes the test below report it as a bad number.
      if (i == 2) i = 0;
    } else {
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
      if (i < s.size() && s[i] == '.') {
        isFloat = true;
        i++;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent counts only when a digit follows it. "1e" or "1e+" leaves i on the e, short
        // of the end, and is refused below.
        std::size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) k++;
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
          isFloat = true;
          i = k;
          while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
        }
      }
    }
    const std::string digits = s.substr(0, i);
    // The suffix needs a dot or an exponent before it: "1.0f" passes and "1f" is a bad number. It
    // is left out of digits.
    if (i < s.size() && (s[i] == 'f' || s[i] == 'F') && isFloat) i++;
    if (i == 0 || i != s.size()) throw CompileError(file, p.line, "bad number '" + s + "'");
    t.text = digits;
    t.kind = isFloat ? Token::Float : Token::Int;
    // Base 0 reads 0x as hex and a leading 0 as octal, so "010" is 8.
    t.number =
        isFloat ? std::strtod(digits.c_str(), nullptr) : static_cast<double>(std::strtoll(digits.c_str(), nullptr, 0));
    // strtoll stops at its largest value on longer input, so a constant of any length is caught
    // here. The sign is a token of its own, hence 2147483648 is refused even behind a minus.
    if (!isFloat && t.number > 2147483647.0) throw CompileError(file, p.line, "integer constant too large");
  }

  static std::string unescape(const std::string& file, const PTok& p) {
    std::string out;
    const std::string& s = p.text;
    // Starts behind the opening quote and stops before the closing one.
    for (std::size_t i = 1; i + 1 < s.size(); i++) {
      // Object text holds no zero byte: a string with one could not be
      // written so that it reads back.
      if (s[i] == '\0') throw CompileError(file, p.line, "zero byte in a string");
      if (s[i] == '\\' && i + 2 < s.size()) {
        const char e = s[++i];
        if (e == '\0') throw CompileError(file, p.line, "zero byte in a string");
        // The escapes of C: its named ones, one to three octal digits, and
        // \x with as many hex digits as follow (so "\x41b" is one, too
        // large for a byte, as a C compiler reads it).
        static const std::string named = "ntrvfab", to = "\n\t\r\v\f\a\b";
        // The two strings run in step: the place of the letter in the first is the place of its
        // character in the second.
        if (const std::size_t k = named.find(e); k != std::string::npos) {
          out += to[k];
          continue;
        }
        unsigned value = 0;
        std::size_t j = i;                       // past the escape's digits
        const std::size_t close = s.size() - 1;  // the closing quote
        // Up to three digits, starting with e itself: \101 is 1*64 + 0*8 + 1 = 65, the letter A.
        // Three digits can reach 511, so the range is tested afterwards.
        if (e >= '0' && e <= '7') {
          while (j - i < 3 && j < close && s[j] >= '0' && s[j] <= '7')
            value = value * 8 + static_cast<unsigned>(s[j++] - '0');
          if (value > 0xff)
            throw CompileError(file, p.line,
                               "octal escape '" + s.substr(i - 1, j - i + 1) + "' is out of range for a character");
        } else if (e == 'x') {
          // The range is tested at each digit, so value cannot overflow however many digits
          // follow.
          for (j = i + 1; j < close && std::isxdigit(static_cast<unsigned char>(s[j])); j++) {
            const int h = std::tolower(static_cast<unsigned char>(s[j]));
            value = value * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : h - 'a' + 10);
            if (value > 0xff)
              throw CompileError(
                  file, p.line,
                  "hex escape '" + s.substr(i - 1, j - i + 2) + "' is out of range for a character (at most \\xff)");
          }
          if (j == i + 1)
            throw CompileError(file, p.line, "'\\x' with no hex digits after it: write '\\\\x' for a backslash and x");
        } else {
          // \\, \", \', \? and any other character: that character.
          out += e;
          continue;
        }
        if (value == 0) throw CompileError(file, p.line, "zero byte in a string");
        out += static_cast<char>(value);
        // The loop's own step then lands on the first character behind the escape.
        i = j - 1;
        continue;
      }
      out += s[i];
    }
    return out;
  }

  // ---------------------------------------------------------- macro expansion
  // Expands the tokens of stack (the next on top) into out; at depth 0
  // straight to the parser's tokens.
  void expand(const std::string& file, std::vector<PTok>& stack, std::vector<PTok>& out, int depth) {
    // Only expanding an argument goes deeper; a macro's result is put back on the stack and read
    // by the same loop. Callers that want the tokens in out, and not at the parser, start at depth
    // 1.
    if (depth > kMaxMacroNesting)
      throw CompileError(budget.file, budget.line,
                         "macro expansion nested too deeply (more than " + std::to_string(kMaxMacroNesting) +
                             " levels of calls in arguments)");
    while (!stack.empty()) {
      PTok t = std::move(stack.back());
      stack.pop_back();
      // Only a token straight from the source moves the reported place. Tokens that a macro made
      // carry a set, so an error within their expansion still names the line of the call.
      if (depth == 0 && !t.hide) {
        budget.file = file;
        budget.line = t.line;
      }
      if (t.kind == PTok::Ident && !hides(t.hide, t.text)) {
        if (t.text == "__LINE__" || t.text == "__FILE__") {
          // Tested before the macro table, so a #define of either name has no effect on it. A
          // token that came from a macro has the line of the call, which is what __LINE__ gives
          // then.
          t.kind = t.text == "__LINE__" ? PTok::Number : PTok::String;
          t.text = t.text == "__LINE__" ? std::to_string(t.line) : quoted(file);
        } else if (auto m = macros.find(t.text); m != macros.end()) {
          // The macro held: a #define or #undef of it inside its own
          // arguments cannot pull it away while it is read.
          if (!m->second->function) {
            const std::shared_ptr<const Macro> held = m->second;
            replace(file, *held, t, {}, with(t.hide, t.text), stack, depth);
            continue;
          }
          // Without a '(' next, the name of a function-like macro is an ordinary identifier. The
          // stack also holds the text behind an expansion, so a macro may yield the name and the
          // following text its '('.
          if (!stack.empty() && isPunct(stack.back(), "(")) {
            const std::shared_ptr<const Macro> held = m->second;
            const Macro& mac = *held;
            std::vector<std::vector<PTok>> args;
            const PTok close = arguments(file, mac, t, stack, args);
            // The name and the ')' may come from different places, and only macros that both came
            // out of stay hidden. If the name f came from macro g and the ')' from the source, the
            // set is {f}, and g may expand again in the result.
            replace(file, mac, t, args, with(intersect(t.hide, close.hide), t.text), stack, depth);
            continue;
          }
        }
      }
      if (depth == 0)
        emit(file, t);
      else
        out.push_back(std::move(t));
    }
  }

  // Escapes quotes and backslashes so that unescape gives back the same path later.
  static std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + '"';
  }

  // The arguments of a call whose '(' is on top of stack, split at the
  // commas outside brackets; answers its ')'.
  PTok arguments(const std::string& file, const Macro& mac, const PTok& name, std::vector<PTok>& stack,
                 std::vector<std::vector<PTok>>& args) {
    stack.pop_back();
    int level = 0;
    // There is one argument from the start, so "F()" first yields a single empty one. That is
    // right for one parameter and is taken away again for a macro with none.
    args.emplace_back();
    for (;;) {
      if (stack.empty()) throw CompileError(file, name.line, "unterminated macro call");
      PTok t = std::move(stack.back());
      stack.pop_back();
      // Only round brackets shield a comma: F((a, b)) has one argument, but F([a, b]) has two,
      // "[a" and "b]".
      if (isPunct(t, "(")) level++;
      if (isPunct(t, ")")) {
        if (level == 0) {
          if (mac.params.empty() && args.size() == 1 && args[0].empty()) args.clear();
          // Lets a call leave the rest out altogether: with parameters a and __VA_ARGS__, F(1)
          // gets an empty second argument and the count below agrees.
          if (mac.variadic && args.size() + 1 == mac.params.size()) args.emplace_back();
          if (args.size() != mac.params.size())
            throw CompileError(file, name.line,
                               "macro '" + name.text + "' takes " +
                                   std::to_string(mac.params.size() - (mac.variadic ? 1 : 0)) +
                                   (mac.variadic ? " or more" : "") + " argument(s)");
          return t;
        }
        level--;
      }
      // A variadic macro's last argument takes the rest, commas and all.
      if (isPunct(t, ",") && level == 0 && !(mac.variadic && args.size() == mac.params.size())) {
        args.emplace_back();
        continue;
      }
      t.bol = false;
      // White space around an argument's start is not part of it, so '#' gives a string without a
      // leading blank.
      if (args.back().empty()) t.space = false;
      args.back().push_back(std::move(t));
    }
  }

  // Works on the argument as written, before expansion. White space between tokens becomes one
  // blank, and quotes and backslashes of strings inside are escaped, so that unescape restores the
  // spelling: x + "a\n" becomes "x + \"a\\n\"".
  static PTok stringized(const std::vector<PTok>& arg, bool space) {
    PTok s;
    s.kind = PTok::String;
    s.space = space;
    s.text = "\"";
    for (std::size_t k = 0; k < arg.size(); k++) {
      if (k && arg[k].space) s.text += ' ';
      if (arg[k].kind == PTok::String || (arg[k].kind == PTok::Other && arg[k].text == "\"")) {
        for (char c : arg[k].text) {
          if (c == '"' || c == '\\') s.text += '\\';
          s.text += c;
        }
      } else {
        s.text += arg[k].text;
      }
    }
    s.text += '"';
    return s;
  }

  // The body of mac with its arguments put in, pasted, and pushed back on
  // stack to be read again with what follows.
  void replace(const std::string& file, const Macro& mac, const PTok& name, const std::vector<std::vector<PTok>>& args,
               const HideSet& hide, std::vector<PTok>& stack, int depth) {
    // The expansion and its copy of the set of macros it is inside of.
    budget.spend(1 + mac.body.size() + (hide ? hide->size() : 0));
    std::vector<PTok> res;
    res.reserve(mac.body.size());
    // Each argument is expanded at most once per call, and only when some use of it needs that.
    // One used only beside '#' or '##' is never expanded.
    std::vector<std::unique_ptr<std::vector<PTok>>> expanded(args.size());
    const std::vector<PTok>& body = mac.body;
    for (std::size_t k = 0; k < body.size(); k++) {
      const PTok& b = body[k];
      if (mac.function && isPunct(b, "#") && k + 1 < body.size() && mac.param(body[k + 1]) >= 0) {
        const auto& arg = args[static_cast<std::size_t>(mac.param(body[k + 1]))];
        PTok s = stringized(arg, b.space);
        budget.spend(s.text.size());
        res.push_back(std::move(s));
        k++;
        continue;
      }
      const int p = mac.param(b);
      if (p < 0) {
        res.push_back(b);
        continue;
      }
      const std::size_t pi = static_cast<std::size_t>(p);
      // True on either side of a '##'. Such an argument goes in as written, so pasting joins the
      // names given and not what they stand for.
      const bool pasted = (k + 1 < body.size() && body[k + 1].paste) || (k > 0 && body[k - 1].paste);
      if (!pasted && !expanded[pi]) {
        // An argument is expanded on its own, before it is put in.
        std::vector<PTok> sub(args[pi].rbegin(), args[pi].rend());
        expanded[pi] = std::make_unique<std::vector<PTok>>();
        expand(file, sub, *expanded[pi], depth + 1);
      }
      const std::vector<PTok>& src = pasted ? args[pi] : *expanded[pi];
      if (src.empty()) {
        if (pasted) {
          // Holds the place of an empty argument, so that '##' still has an operand on both sides
          // and does not join its neighbours with a token further on. None of these leaves this
          // method.
          PTok pm;
          pm.kind = PTok::Placemarker;
          pm.space = b.space;
          // Beside ", ##" an empty rest takes the comma away.
          if (mac.variadic && pi + 1 == mac.params.size()) pm.text = "rest";
          res.push_back(std::move(pm));
        }
        continue;
      }
      for (std::size_t q = 0; q < src.size(); q++) {
        budget.spend(1 + src[q].text.size());
        res.push_back(src[q]);
        if (q == 0) {
          // The first token is spaced as the parameter was in the body; the others keep the
          // spacing of the argument.
          res.back().space = b.space;
          res.back().rest = pasted && mac.variadic && pi + 1 == mac.params.size();
        }
      }
    }
    // Pasting, left to right.
    std::vector<PTok> fin;
    if (!mac.pastes) fin = std::move(res);
    // The right operand joins the last token gathered so far, so a ## b ## c is (a ## b) ## c. Of
    // longer arguments only the touching ends join: "1 2" and "3 4" give 1 23 4.
    for (std::size_t k = 0; mac.pastes && k < res.size(); k++) {
      if (!res[k].paste || fin.empty() || k + 1 >= res.size()) {
        fin.push_back(std::move(res[k]));
        continue;
      }
      PTok& right = res[++k];
      PTok& left = fin.back();
      // An empty right side leaves the left as it is. If the left is a placemarker too it stays,
      // and a further '##' still finds an operand.
      if (right.kind == PTok::Placemarker) {
        if (right.text == "rest" && isPunct(left, ",")) fin.pop_back();
        continue;
      }
      if (right.rest && isPunct(left, ",")) {
        // ", ## __VA_ARGS__" with a rest: the comma stays, nothing is pasted.
        fin.push_back(std::move(right));
        continue;
      }
      if (left.kind == PTok::Placemarker) {
        const bool sp = left.space;
        left = std::move(right);
        left.space = sp;
        continue;
      }
      PTok joined;
      if (!oneToken(left.text + right.text, joined))
        throw CompileError(file, name.line,
                           "pasting \"" + left.text + "\" and \"" + right.text + "\" does not give a valid token");
      // Only kind and text change, so the joined token keeps the left one's spacing. It may now
      // name a macro, which is looked up when it is read again from the stack.
      left.kind = joined.kind;
      left.text = joined.text;
      left.hide = intersect(left.hide, right.hide);
    }
    // Tokens of one argument share their set: each distinct one is united once.
    HideSet lastIn, lastOut;
    // Adds this call's set to every token, so none of them can start the same macro again. Without
    // this, a macro naming itself would expand until the budget ran out.
    for (auto it = fin.rbegin(); it != fin.rend(); ++it) {
      if (it->kind == PTok::Placemarker) continue;
      if (!it->hide) {
        it->hide = hide;
      } else if (it->hide == lastIn) {
        it->hide = lastOut;
      } else {
        lastIn = it->hide;
        it->hide = lastOut = unite(it->hide, hide);
      }
      it->line = name.line;
      it->bol = false;
      it->paste = it->rest = false;
      budget.spend(1);
    }
    // The first token takes the white space before the call.
    for (auto& t : fin)
      if (t.kind != PTok::Placemarker) {
        t.space = name.space;
        break;
      }
    // Pushed from the last to the first, so the first token of the result ends up on top and is
    // read next.
    for (auto it = fin.rbegin(); it != fin.rend(); ++it)
      if (it->kind != PTok::Placemarker) stack.push_back(std::move(*it));
  }

  // -------------------------------------------------------------- directives
  void directive(const std::string& file, const std::vector<PTok>& pt, std::size_t hash, std::size_t end,
                 std::vector<Cond>& conds, bool active, int depth, bool builtIn) {
    const int line = pt[hash].line;
    std::size_t b = hash + 1;
    if (b >= end) return;  // "#" alone
    const PTok& w = pt[b];
    const std::string word = w.kind == PTok::Ident ? w.text : std::string();
    auto fail = [&](const std::string& what) -> void { throw CompileError(file, line, what); };
    if (word == "ifdef" || word == "ifndef") {
      bool on = false;
      if (active) {
        if (b + 1 >= end || pt[b + 1].kind != PTok::Ident) fail("#" + word + " without a name");
        // Comparing with the word turns the answer round for #ifndef: an undefined name gives
        // false == false, which is true.
        on = (macros.count(pt[b + 1].text) != 0 || pt[b + 1].text == "__LINE__" || pt[b + 1].text == "__FILE__") ==
             (word == "ifdef");
      }
      conds.push_back({active, active && on, !active || on, false, line});
      return;
    }
    if (word == "if") {
      // Inside skipped text the expression is not evaluated, so a malformed one there is no error.
      // The level is still pushed, or its #endif would close the wrong #if.
      const bool on = active && evaluate(file, line, pt, b + 1, end) != 0;
      conds.push_back({active, on, !active || on, false, line});
      return;
    }
    if (word == "elif") {
      if (conds.empty()) fail("#elif without #if");
      Cond& c = conds.back();
      if (c.sawElse) fail("#elif after #else");
      // Once a branch was chosen, a later expression is not even evaluated. taken is also true
      // when the surrounding text is skipped, so the evaluation below needs no test of its own for
      // that.
      if (c.taken) {
        c.active = false;
        return;
      }
      c.active = evaluate(file, line, pt, b + 1, end) != 0;
      c.taken = c.active;
      return;
    }
    if (word == "else") {
      if (conds.empty()) fail("#else without #if");
      Cond& c = conds.back();
      if (c.sawElse) fail("#else after #else");
      c.sawElse = true;
      c.active = c.parentActive && !c.taken;
      // With this set, no branch can become active after the #else.
      c.taken = true;
      return;
    }
    if (word == "endif") {
      if (conds.empty()) fail("#endif without #if");
      conds.pop_back();
      return;
    }
    // The conditionals above must be followed in skipped text to keep the levels matched.
    // Everything else there is ignored, unknown directives included.
    if (!active) return;
    if (word == "define") {
      define(file, line, pt, b + 1, end);
    } else if (word == "undef") {
      if (b + 1 >= end || pt[b + 1].kind != PTok::Ident) fail("#undef without a name");
      macros.erase(pt[b + 1].text);
    } else if (word == "include") {
      include(file, line, pt, b + 1, end, depth, builtIn);
    } else if (word == "error") {
      fail("#error" + spelled(pt, b + 1, end, true));
    } else if (word == "pragma") {
      if (b + 1 < end && pt[b + 1].kind == PTok::Ident) {
        const std::string& what = pt[b + 1].text;
        // Keyed by the path the file was opened under, so the same file reached by another
        // spelling counts as a different one.
        if (what == "once") onceFiles.insert(file);
        if (what == "error") {
          std::string m;
          // Strings are put in without quotes and with nothing between them; other tokens get a
          // blank before them unless they come first.
          for (std::size_t k = b + 2; k < end; k++)
            m += pt[k].kind == PTok::String ? unescape(file, pt[k]) : (k > b + 2 ? " " : "") + pt[k].text;
          fail(m.empty() ? std::string("#pragma error") : m);
        }
        if (what == "warning" && warnings) {
          std::string m;
          for (std::size_t k = b + 2; k < end; k++)
            m += pt[k].kind == PTok::String ? unescape(file, pt[k]) : (k > b + 2 ? " " : "") + pt[k].text;
          warnings->push_back({file, line, m.empty() ? std::string("#pragma warning") : m});
        }
      }
      // "osl" and the pragmas of other compilers ask nothing of this one.
    } else if (word == "warning") {
      if (warnings) warnings->push_back({file, line, "#warning" + spelled(pt, b + 1, end, true)});
    } else if (word == "line" || w.kind == PTok::Number) {
      // Accepted without effect: lines go on being counted from the text itself.
      return;
    } else {
      fail("unknown preprocessor directive #" + (word.empty() ? w.text : word));
    }
  }

  static std::string spelled(const std::vector<PTok>& pt, std::size_t b, std::size_t e, bool lead) {
    std::string s;
    for (std::size_t k = b; k < e; k++) s += (lead || k > b ? " " : "") + pt[k].text;
    return s;
  }

  void define(const std::string& file, int line, const std::vector<PTok>& pt, std::size_t b, std::size_t end) {
    auto fail = [&](const std::string& what) -> void { throw CompileError(file, line, what); };
    if (b >= end || pt[b].kind != PTok::Ident) fail("#define without a name");
    const std::string name = pt[b].text;
    if (name == "defined" || name == "__VA_ARGS__") fail("'" + name + "' cannot be a macro name");
    Macro m;
    std::size_t k = b + 1;
    // White space decides: "#define F(x)" takes a parameter, while "#define F (x)" is an
    // object-like macro whose body is "(x)".
    if (k < end && isPunct(pt[k], "(") && !pt[k].space) {
      m.function = true;
      k++;
      if (k < end && isPunct(pt[k], ")")) {
        k++;
      } else {
        for (;;) {
          if (k >= end) fail("unterminated macro parameter list");
          const PTok& p = pt[k];
          if (isPunct(p, "...")) {
            m.variadic = true;
            m.params.push_back("__VA_ARGS__");
            k++;
          } else if (p.kind == PTok::Ident) {
            if (std::find(m.params.begin(), m.params.end(), p.text) != m.params.end())
              fail("macro parameter '" + p.text + "' given twice");
            m.params.push_back(p.text);
            k++;
            // A named rest, as in "args...". The body must then use that name: __VA_ARGS__ is
            // refused below for such a macro.
            if (k < end && isPunct(pt[k], "...")) {
              m.variadic = true;
              k++;
            }
          } else if (isPunct(p, ",") || isPunct(p, ")")) {
            fail("empty macro parameter");
          } else {
            fail("bad macro parameter '" + p.text + "'");
          }
          if (k >= end) fail("unterminated macro parameter list");
          if (isPunct(pt[k], ")")) {
            k++;
            break;
          }
          // Nothing may follow the rest, as arguments gives the last parameter all that remains.
          if (!isPunct(pt[k], ",") || m.variadic) fail("bad macro parameter '" + pt[k].text + "'");
          k++;
        }
      }
    }
    m.body.assign(pt.begin() + static_cast<std::ptrdiff_t>(k), pt.begin() + static_cast<std::ptrdiff_t>(end));
    for (auto& t : m.body) {
      t.bol = false;
      t.paste = isPunct(t, "##");
      m.pastes = m.pastes || t.paste;
      if (t.kind == PTok::Ident && t.text == "__VA_ARGS__" && !(m.variadic && m.params.back() == "__VA_ARGS__"))
        fail("__VA_ARGS__ outside a variadic macro");
    }
    if (!m.body.empty()) {
      m.body.front().space = false;
      // Pasting needs a token on both sides, so a body with '##' at an end is refused here and not
      // at each call.
      if (m.body.front().paste || m.body.back().paste) fail("'##' cannot begin or end a macro body");
    }
    if (m.function)
      for (std::size_t q = 0; q < m.body.size(); q++)
        if (isPunct(m.body[q], "#") && (q + 1 >= m.body.size() || m.param(m.body[q + 1]) < 0))
          fail("'#' is not followed by a macro parameter");
    // Replaces an earlier definition of the name without a message, whether or not the two are the
    // same.
    macros[name] = std::make_shared<const Macro>(std::move(m));
  }

  void include(const std::string& file, int line, const std::vector<PTok>& pt, std::size_t b, std::size_t end,
               int depth, bool builtIn) {
    std::vector<PTok> words(pt.begin() + static_cast<std::ptrdiff_t>(b), pt.begin() + static_cast<std::ptrdiff_t>(end));
    // Anything else is expanded first and must then have one of the two forms. Depth 1 collects
    // the tokens in words instead of sending them to the parser.
    if (!words.empty() && words[0].kind != PTok::String && !isPunct(words[0], "<")) {
      // #include MACRO
      std::vector<PTok> stack(words.rbegin(), words.rend()), out;
      expand(file, stack, out, 1);
      words = std::move(out);
    }
    std::string name;
    if (!words.empty() && words[0].kind == PTok::String && words.size() == 1) {
      // Takes the raw text between the quotes: escapes are not decoded, and backslashes become
      // slashes just below.
      name = words[0].text.substr(1, words[0].text.size() - 2);
    } else if (words.size() >= 3 && isPunct(words[0], "<") && isPunct(words.back(), ">")) {
      // A name in angle brackets was cut into tokens like any text, so it is joined again here,
      // with one blank where there was white space.
      for (std::size_t k = 1; k + 1 < words.size(); k++) name += (k > 1 && words[k].space ? " " : "") + words[k].text;
    }
    for (char& c : name)
      if (c == '\\') c = '/';
    if (name.empty()) throw CompileError(file, line, "bad #include");
    if (depth >= kMaxIncludeDepth) throw CompileError(file, line, "#include nested too deeply");
    std::vector<std::string> candidates;
    if (name[0] == '/') {
      candidates.push_back(name);
    } else {
      // Quotes and angle brackets are searched alike: beside the including file first, then the
      // include folders in their order. The first readable candidate is used.
      if (!builtIn) candidates.push_back(folderOf(file) + name);
      for (const auto& dir : opts.includeDirs) candidates.push_back(dir + "/" + name);
    }
    std::string text;
    for (const auto& c : candidates)
      if (readFile(c, text)) {
        // Asked only once the file was read, since reading is what shows that this candidate is
        // the one meant. Passing over it earlier would let a file of the same name further on take
        // its place.
        if (onceFiles.count(c)) return;
        // A file that includes itself many times is a bomb as well.
        budget.spend(256 + text.size());
        run(c, text, depth + 1);
        return;
      }
    // Reached only when no file was found, so a file with the name of a standard header goes
    // before the built-in text.
    if (const char* std = standardHeader(name)) {
      if (onceFiles.count(name)) return;
      budget.spend(256);
      run(name, std, depth + 1, true);
      return;
    }
    throw CompileError(file, line, "cannot open include file \"" + name + "\"");
  }

  // ------------------------------------------------------------ #if
  long long evaluate(const std::string& file, int line, const std::vector<PTok>& pt, std::size_t b, std::size_t e) {
    // 'defined' is answered before anything is expanded.
    std::vector<PTok> v;
    for (std::size_t k = b; k < e; k++) {
      // The name after it must be kept from expansion: with "#define X 0", expanding first would
      // turn defined(X) into defined(0), which is refused.
      if (pt[k].kind == PTok::Ident && pt[k].text == "defined") {
        std::size_t q = k + 1;
        const bool paren = q < e && isPunct(pt[q], "(");
        if (paren) q++;
        if (q >= e || pt[q].kind != PTok::Ident) throw CompileError(file, line, "'defined' without a macro name");
        if (paren && (q + 1 >= e || !isPunct(pt[q + 1], ")"))) throw CompileError(file, line, "'defined(' without ')'");
        PTok r;
        r.kind = PTok::Number;
        const std::string& n = pt[q].text;
        r.text = macros.count(n) || n == "__LINE__" || n == "__FILE__" ? "1" : "0";
        v.push_back(r);
        // On the last token used up; the loop steps past it.
        k = paren ? q + 1 : q;
        continue;
      }
      v.push_back(pt[k]);
    }
    std::vector<PTok> stack(v.rbegin(), v.rend()), out;
    expand(file, stack, out, 1);
    if (out.empty()) throw CompileError(file, line, "#if with no expression");
    IfExpression x{file, line, out};
    const long long r = x.conditional(0, true);
    // The parser stops at the first token it cannot use, so "1 2" ends up here with the 2 left
    // over.
    if (x.pos != out.size()) x.fail("bad #if expression at '" + out[x.pos].text + "'");
    return r;
  }

  // conditional calls binary, and binary calls unary, which goes back to conditional for brackets;
  // pos only moves forward. live is false for an operand whose value will not count: it is still
  // parsed in full, but a division by zero in it is no error.
  struct IfExpression {
    const std::string& file;
    int line;
    const std::vector<PTok>& t;
    std::size_t pos = 0;

    [[noreturn]] void fail(const std::string& what) const { throw CompileError(file, line, what); }
    bool at(const char* p) const { return pos < t.size() && isPunct(t[pos], p); }

    // Arithmetic wraps as unsigned does: no overflow is undefined here.
    static long long wrap(unsigned long long u) { return static_cast<long long>(u); }

    long long conditional(int depth, bool live) {
      if (depth > kMaxIfNesting) fail("#if expression nested too deeply");
      const long long c = binary(0, depth, live);
      if (!at("?")) return c;
      pos++;
      // Both branches are parsed whatever c is, since pos must get past them. Only the chosen one
      // is live.
      const long long a = conditional(depth + 1, live && c != 0);
      if (!at(":")) fail("'?' without ':' in #if");
      pos++;
      const long long z = conditional(depth + 1, live && c == 0);
      return c ? a : z;
    }

    static int precedence(const PTok& p) {
      static const char* const kLevels[][4] = {
          {"||"},       {"&&"},     {"|"},          {"^"}, {"&"}, {"==", "!="}, {"<", "<=", ">", ">="},
          {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
      if (p.kind != PTok::Punct) return -1;
      // The bound is the number of rows in kLevels, from the loosest binding to the tightest. Rows
      // shorter than four are filled with null, which the inner loop skips.
      for (int l = 0; l < 10; l++)
        for (const char* op : kLevels[l])
          if (op && p.text == op) return l;
      return -1;
    }

    long long binary(int minLevel, int depth, bool live) {
      long long lhs = unary(depth, live);
      for (;;) {
        if (pos >= t.size()) return lhs;
        const int level = precedence(t[pos]);
        // Also ends at a ')' or a ':', whose level is -1.
        if (level < minLevel) return lhs;
        const std::string op = t[pos++].text;
        const bool rlive = live && !(op == "&&" && lhs == 0) && !(op == "||" && lhs != 0);
        // One level higher on the right makes equal operators group from the left: in 8 - 3 - 2
        // the right side stops before the second minus, giving 5 and then 3. In 1 + 2 * 3 it takes
        // 2 * 3 first.
        const long long rhs = binary(level + 1, depth + 1, rlive);
        lhs = apply(op, lhs, rhs, rlive);
      }
    }

    long long apply(const std::string& op, long long a, long long b, bool live) const {
      const auto ua = static_cast<unsigned long long>(a), ub = static_cast<unsigned long long>(b);
      if (op == "||") return a || b;
      if (op == "&&") return a && b;
      if (op == "|") return a | b;
      if (op == "^") return a ^ b;
      if (op == "&") return a & b;
      if (op == "==") return a == b;
      if (op == "!=") return a != b;
      if (op == "<") return a < b;
      if (op == "<=") return a <= b;
      if (op == ">") return a > b;
      if (op == ">=") return a >= b;
      // A shift count outside 0 to 63 is undefined in C++, so it is answered here: 0, or -1 for a
      // negative number shifted right, as if every bit had been shifted out.
      if (op == "<<") return b < 0 || b > 63 ? 0 : wrap(ua << b);
      if (op == ">>") return b < 0 || b > 63 ? (a < 0 ? -1 : 0) : a >> b;
      if (op == "+") return wrap(ua + ub);
      if (op == "-") return wrap(ua - ub);
      if (op == "*") return wrap(ua * ub);
      // Only '/' and '%' are left at this point. In an operand that does not count, as in "0 && 1
      // / 0", the result is a harmless 0.
      if (b == 0) {
        if (live) fail("division by zero in #if");
        return 0;
      }
      // The true quotient does not fit and the division would be undefined, so it wraps to the
      // same number, with remainder 0.
      if (a == INT64_MIN && b == -1) return op == "/" ? a : 0;
      return op == "/" ? a / b : a % b;
    }

    long long unary(int depth, bool live) {
      if (depth > kMaxIfNesting) fail("#if expression nested too deeply");
      if (pos >= t.size()) fail("#if expression ends too early");
      const PTok& p = t[pos];
      if (isPunct(p, "-") || isPunct(p, "+") || isPunct(p, "!") || isPunct(p, "~")) {
        pos++;
        const long long v = unary(depth + 1, live);
        const char c = p.text[0];
        return c == '-' ? wrap(0ull - static_cast<unsigned long long>(v)) : c == '+' ? v : c == '!' ? !v : ~v;
      }
      if (isPunct(p, "(")) {
        pos++;
        const long long v = conditional(depth + 1, live);
        if (!at(")")) fail("missing ')' in #if");
        pos++;
        return v;
      }
      pos++;
      if (p.kind == PTok::Ident) return p.text == "true" ? 1 : 0;  // an unknown name is 0
      if (p.kind == PTok::Number) {
        std::string s = p.text;
        while (!s.empty() && std::strchr("uUlL", s.back())) s.pop_back();
        char* endp = nullptr;
        errno = 0;
        // Base 0 takes decimal, hex and octal. Text left over, as in "1.5", or a value too large
        // for 64 bits is refused below.
        const unsigned long long v = std::strtoull(s.c_str(), &endp, 0);
        if (s.empty() || *endp != 0 || errno == ERANGE) fail("#if takes integers, not '" + p.text + "'");
        // Values above the signed range wrap: 0xffffffffffffffff becomes -1.
        return static_cast<long long>(v);
      }
      fail("bad #if expression at '" + p.text + "'");
    }
  };

  const LexOptions& opts;
  std::vector<Token>& toks;
  ExpansionBudget& budget;
  // May be null; warnings are then dropped.
  std::vector<CompileWarning>* warnings;
  std::unordered_map<std::string, std::shared_ptr<const Macro>> macros;
  std::set<std::string> onceFiles;
};

}  // namespace

// With text null the file is read, otherwise file serves only as the name in messages and as the
// base for includes. Any failure leaves as a CompileError, so a returned list is complete and ends
// with an End token.
std::vector<Token> lexSource(const std::string& file, const std::string* text, const LexOptions& options,
                             std::vector<CompileWarning>* warnings) {
  std::vector<Token> toks;
  std::string own;
  if (!text) {
    if (!readFile(file, own)) throw CompileError(file, 0, "cannot read shader source");
    text = &own;
  }
  if (text->size() > kMaxShaderTextBytes) throw CompileError(file, 0, "shader source too large");
  ExpansionBudget budget;
  budget.file = file;
  // Both runs below use this one object, so the macros of the standard header are known in the
  // source and its tokens come first in the list.
  Preprocessor pp(options, toks, budget, warnings);
  // As the language's compiler does, the standard header comes before
  // every source without being asked for.
  if (const char* std = standardHeader("stdosl.h")) pp.run("stdosl.h", std, 1, true);
  pp.run(file, *text, 0);
  Token end;
  end.kind = Token::End;
  end.file = file;
  // Takes the line of the last token, or 1 when there is none, so that an error at the end of the
  // text has a place to name.
  end.line = toks.empty() ? 1 : toks.back().line;
  toks.push_back(end);
  return toks;
}

}  // namespace OSL_Kalo::detail
