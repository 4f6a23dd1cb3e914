#include "sourcecheck.h"

#include <map>
#include <new>
#include <unordered_map>
#include <vector>

namespace KUtils::glslc {

namespace {

constexpr std::uint64_t kCeiling = std::uint64_t(1) << 62;
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a + b < kCeiling ? a + b : kCeiling; }

// Macros that use macros that use macros: deeper than any shader needs,
// shallow enough for the count's own recursion.
constexpr int kMaxMacroDepth = 200;

struct Refusal {
  std::string why;
};

struct Tok {
  enum Kind : std::uint8_t { Ident, Punct, Other } kind;
  char punct = 0;
  int line = 0;
  int file = 0;         // index into the file names; 0 is the shader itself
  bool spaced = false;  // white space or a comment stands before it
  std::string name;
};

struct Macro {
  bool function = false;
  std::vector<std::string> params;
  std::vector<Tok> body;
  bool active = false;
  bool sized = false;
  std::uint64_t size = 0;                                     // object-like
  std::map<std::vector<std::uint64_t>, std::uint64_t> calls;  // function-like, by argument sizes
};

using Env = std::unordered_map<std::string, std::uint64_t>;

bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }

class Checker {
 public:
  Checker(const SourceLimits& l, const IncludeReader& r) : limits_(l), read_(r) { files_.push_back(""); }

  void file(const std::string& text, int fileIndex, const std::string& path, int depth) {
    // Logical lines: continuations joined, comments removed (a block
    // comment may span lines).
    std::vector<Tok> line;
    bool inBlock = false;
    int lineNo = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool atLineStart = true, directive = false, spaced = false;
    auto endLine = [&] {
      if (directive)
        handleDirective(line, path, depth);
      else
        pending_.insert(pending_.end(), line.begin(), line.end());
      line.clear();
      directive = false;
      atLineStart = true;
    };
    while (i < n) {
      const char c = text[i];
      if (inBlock) {
        if (c == '*' && i + 1 < n && text[i + 1] == '/') {
          inBlock = false;
          i += 2;
        } else {
          if (c == '\n') ++lineNo;
          ++i;
        }
        continue;
      }
      if (c == '\\' && i + 1 < n &&
          (text[i + 1] == '\n' || (text[i + 1] == '\r' && i + 2 < n && text[i + 2] == '\n'))) {
        i += text[i + 1] == '\n' ? 2 : 3;
        ++lineNo;
        continue;
      }
      if (c == '\n') {
        endLine();
        ++lineNo;
        ++i;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        spaced = true;
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < n && text[i + 1] == '/') {
        while (i < n && text[i] != '\n') ++i;
        continue;
      }
      if (c == '/' && i + 1 < n && text[i + 1] == '*') {
        inBlock = true;
        spaced = true;
        i += 2;
        continue;
      }
      if (atLineStart && c == '#') directive = true;
      atLineStart = false;
      Tok t;
      t.line = lineNo;
      t.file = fileIndex;
      t.spaced = spaced;
      spaced = false;
      if (identStart(c)) {
        const std::size_t from = i;
        while (i < n && identChar(text[i])) ++i;
        t.kind = Tok::Ident;
        t.name.assign(text, from, i - from);
      } else if (c >= '0' && c <= '9') {
        while (i < n && (identChar(text[i]) || text[i] == '.')) ++i;
        t.kind = Tok::Other;
      } else {
        t.kind = Tok::Punct;
        t.punct = c;
        ++i;
      }
      line.push_back(std::move(t));
    }
    endLine();
  }

  void finish() { flush(); }

 private:
  [[noreturn]] void refuse(const Tok& at, const std::string& what) {
    std::string where = "line " + std::to_string(at.line) + ": " + what;
    if (at.file > 0 && at.file < int(files_.size())) where = files_[at.file] + ": " + where;
    throw Refusal{where};
  }

  // Refusals inside an expansion name the line of the text being expanded.
  void step(const Tok&) {
    if (++work_ > limits_.maxWork) refuse(*site_, "the macros are too complex to expand");
  }

  void handleDirective(const std::vector<Tok>& line, const std::string& path, int depth) {
    // Text before a directive is expanded as it stands there.
    flush();
    if (line.size() < 2 || line[1].kind != Tok::Ident) return;
    const std::string& what = line[1].name;
    if (what == "define" && line.size() >= 3 && line[2].kind == Tok::Ident) {
      Macro m;
      std::size_t b = 3;
      // A parameter list follows the name without a space; a body that
      // starts with "(" after one is an object-like macro's.
      if (line.size() > 3 && line[3].kind == Tok::Punct && line[3].punct == '(' && !line[3].spaced) {
        m.function = true;
        b = 4;
        while (b < line.size() && !(line[b].kind == Tok::Punct && line[b].punct == ')')) {
          if (line[b].kind == Tok::Ident) m.params.push_back(line[b].name);
          ++b;
        }
        ++b;
      }
      if (b < line.size()) m.body.assign(line.begin() + std::ptrdiff_t(b), line.end());
      macros_[line[2].name] = std::move(m);
      return;
    }
    if (what == "undef" && line.size() >= 3 && line[2].kind == Tok::Ident) {
      macros_.erase(line[2].name);
      return;
    }
    if (what == "if" || what == "elif") {
      // The condition is expanded too.
      std::vector<Tok> cond(line.begin() + 2, line.end());
      pending_ = std::move(cond);
      flush();
      return;
    }
    if (what == "include" && line.size() >= 3) {
      std::string header;
      std::size_t k = 2;
      if (line[k].kind == Tok::Punct && (line[k].punct == '"' || line[k].punct == '<')) {
        // The tokens of the name, joined back (names rarely hold spaces).
        const char close = line[k].punct == '"' ? '"' : '>';
        for (++k; k < line.size() && !(line[k].kind == Tok::Punct && line[k].punct == close); ++k)
          header += line[k].kind == Tok::Punct ? std::string(1, line[k].punct) : line[k].name;
      }
      if (header.empty() || !read_) return;
      if (depth + 1 > limits_.maxIncludeDepth) refuse(line[0], "includes nested too deep");
      std::string text;
      if (!read_(header, path, depth + 1, text)) return;
      files_.push_back(header);
      file(text, int(files_.size()) - 1, header, depth + 1);
      flush();
    }
  }

  // Expands (by counting) the text gathered since the last directive.
  void flush() {
    if (pending_.empty()) return;
    std::vector<Tok> toks = std::move(pending_);
    pending_.clear();
    for (const Tok& t : toks) {
      if (t.kind != Tok::Punct) continue;
      if (t.punct == '(' || t.punct == '[' || t.punct == '{') {
        if (++brackets_ > limits_.maxBracketDepth) refuse(t, "brackets are nested too deeply");
      } else if ((t.punct == ')' || t.punct == ']' || t.punct == '}') && brackets_ > 0) {
        --brackets_;
      }
    }
    const Tok* b = toks.data();
    const Tok* e = b + toks.size();
    for (const Tok* t = b; t < e; ++t) {
      site_ = t;
      const std::uint64_t n = token(t, e, nullptr, 0);
      total_ = add(total_, n);
      if (total_ > limits_.maxExpandedTokens)
        refuse(*t, "the macros expand too far (more than " + std::to_string(limits_.maxExpandedTokens) + " tokens)");
      if (t->kind == Tok::Punct && (t->punct == ';' || t->punct == '{' || t->punct == '}')) {
        statement_ = 0;
        continue;
      }
      statement_ = add(statement_, n);
      if (statement_ > limits_.maxStatementTokens)
        refuse(*t, "the statement is too long (more than " + std::to_string(limits_.maxStatementTokens) + " tokens)");
    }
  }

  // Tokens that *t expands to; t moves past a call's arguments.
  std::uint64_t token(const Tok*& t, const Tok* e, const Env* env, int depth) {
    step(*t);
    if (t->kind != Tok::Ident) return 1;
    if (env) {
      const auto p = env->find(t->name);
      if (p != env->end()) return p->second;
    }
    const auto it = macros_.find(t->name);
    if (it == macros_.end() || it->second.active) return 1;
    Macro& m = it->second;
    if (depth > kMaxMacroDepth) refuse(*site_, "macros are nested too deeply");
    if (!m.function) {
      if (!m.sized) {
        m.active = true;
        m.size = range(m.body.data(), m.body.data() + m.body.size(), nullptr, depth + 1);
        m.active = false;
        m.sized = true;
      }
      return m.size;
    }
    const Tok* open = t + 1;
    if (open >= e || open->kind != Tok::Punct || open->punct != '(') return 1;
    // The arguments: split at top-level commas up to the matching ")".
    std::vector<std::uint64_t> args;
    int level = 0;
    const Tok* from = open + 1;
    const Tok* k = from;
    for (; k < e; ++k) {
      step(*k);
      if (k->kind != Tok::Punct) continue;
      if (k->punct == '(') {
        ++level;
      } else if (k->punct == ')') {
        if (level == 0) break;
        --level;
      } else if (k->punct == ',' && level == 0) {
        args.push_back(range(from, k, env, depth + 1));
        from = k + 1;
      }
    }
    if (k >= e) return 1;  // not closed here: counted as a name
    if (from < k || !args.empty()) args.push_back(range(from, k, env, depth + 1));
    t = k;
    const auto memo = m.calls.find(args);
    if (memo != m.calls.end()) return memo->second;
    Env inner;
    for (std::size_t p = 0; p < m.params.size(); ++p) inner[m.params[p]] = p < args.size() ? args[p] : 0;
    m.active = true;
    const std::uint64_t n = range(m.body.data(), m.body.data() + m.body.size(), &inner, depth + 1);
    m.active = false;
    m.calls.emplace(std::move(args), n);
    return n;
  }

  std::uint64_t range(const Tok* b, const Tok* e, const Env* env, int depth) {
    std::uint64_t n = 0;
    for (const Tok* t = b; t < e; ++t) n = add(n, token(t, e, env, depth));
    return n;
  }

  const SourceLimits& limits_;
  const IncludeReader& read_;
  std::vector<std::string> files_;
  std::unordered_map<std::string, Macro> macros_;
  std::vector<Tok> pending_;
  const Tok* site_ = nullptr;
  std::uint64_t work_ = 0, total_ = 0, statement_ = 0;
  int brackets_ = 0;
};

}  // namespace

bool checkSource(const std::string& text, const SourceLimits& limits, const IncludeReader& readInclude,
                 std::string& why) {
  try {
    Checker c(limits, readInclude);
    c.file(text, 0, std::string(), 0);
    c.finish();
  } catch (const Refusal& r) {
    why = r.why;
    return false;
  } catch (const std::bad_alloc&) {
    why = "line 1: not enough memory to read the shader";
    return false;
  }
  return true;
}

}  // namespace KUtils::glslc
