#include "sourcecheck.h"

#include <algorithm>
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

struct Macro;

// Names an expansion left as they stand because their macro was being
// expanded, with how often each stands there. glslang expands such a name
// again when the tokens holding it are read as a macro's argument, where
// the C preprocessor would leave it for good: a name left in an argument
// multiplies at every call it is passed through.
using Blocked = std::vector<std::pair<Macro*, std::uint64_t>>;

struct Macro {
  bool function = false;
  std::vector<std::string> params;
  std::vector<Tok> body;
  bool active = false;
  // Sizes kept only for expansions that left no name blocked (those are
  // the same, or smaller, wherever the macro is used), and only until a
  // macro is defined or undefined: a size counts the macros as they were.
  std::uint64_t generation = 0;
  bool sized = false;
  std::uint64_t size = 0;  // object-like
  // Function-like, by argument sizes: the tokens, and those its arguments'
  // expansions made on the way.
  std::map<std::vector<std::uint64_t>, std::pair<std::uint64_t, std::uint64_t>> calls;
  std::uint64_t prescanned = 0;  // object-like: its calls' arguments
};

// An argument as its parameter stands for it: its tokens and the names
// left in them.
struct Arg {
  std::uint64_t size = 0;
  Blocked blocked;
};

using Env = std::unordered_map<std::string, Arg>;

void addBlocked(Blocked& to, Macro* m, std::uint64_t count) {
  for (auto& b : to)
    if (b.first == m) {
      b.second = add(b.second, count);
      return;
    }
  to.emplace_back(m, count);
}

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kCeiling / b ? kCeiling : a * b;
}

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
      ++generation_;
      return;
    }
    if (what == "undef" && line.size() >= 3 && line[2].kind == Tok::Ident) {
      macros_.erase(line[2].name);
      ++generation_;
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
      Blocked left;  // names left in the text as it stands: glslang reads them once
      const std::uint64_t n = token(t, e, nullptr, 0, left);
      total_ = add(total_, n);
      if (add(total_, prescan_) > limits_.maxExpandedTokens)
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

  // Tokens that *t expands to; t moves past a call's arguments. Names the
  // expansion leaves blocked are added to left.
  std::uint64_t token(const Tok*& t, const Tok* e, const Env* env, int depth, Blocked& left) {
    step(*t);
    if (t->kind != Tok::Ident) return 1;
    if (env) {
      const auto p = env->find(t->name);
      if (p != env->end()) {
        for (const auto& b : p->second.blocked) addBlocked(left, b.first, b.second);
        return p->second.size;
      }
    }
    const auto it = macros_.find(t->name);
    if (it == macros_.end()) return 1;
    Macro& m = it->second;
    if (m.active) {
      addBlocked(left, &m, 1);
      return 1;
    }
    if (depth > kMaxMacroDepth) refuse(*site_, "macros are nested too deeply");
    current(m);
    if (!m.function) return object(m, depth, left);
    const Tok* open = t + 1;
    if (open >= e || open->kind != Tok::Punct || open->punct != '(') return 1;
    // The arguments: split at top-level commas up to the matching ")".
    std::vector<Arg> args;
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
        args.push_back(argument(from, k, env, depth + 1));
        from = k + 1;
      }
    }
    if (k >= e) return 1;  // not closed here: counted as a name
    if (from < k || !args.empty()) args.push_back(argument(from, k, env, depth + 1));
    t = k;
    std::vector<std::uint64_t> sizes;
    bool plain = true;
    for (const Arg& a : args) {
      sizes.push_back(a.size);
      plain = plain && a.blocked.empty();
    }
    if (plain) {
      const auto memo = m.calls.find(sizes);
      if (memo != m.calls.end()) {
        prescanned(memo->second.second);
        return memo->second.first;
      }
    }
    const std::uint64_t before = prescan_;
    Env inner;
    for (std::size_t p = 0; p < m.params.size(); ++p) inner[m.params[p]] = p < args.size() ? args[p] : Arg{};
    Blocked own;
    m.active = true;
    const std::uint64_t n = range(m.body.data(), m.body.data() + m.body.size(), &inner, depth + 1, own);
    m.active = false;
    if (plain && own.empty()) m.calls.emplace(std::move(sizes), std::make_pair(n, prescan_ - before));
    for (const auto& b : own) addBlocked(left, b.first, b.second);
    return n;
  }

  // An object-like macro expanded where the names in use are active.
  std::uint64_t object(Macro& m, int depth, Blocked& left) {
    current(m);
    if (m.sized) {
      prescanned(m.prescanned);
      return m.size;
    }
    Blocked own;
    const std::uint64_t before = prescan_;
    m.active = true;
    const std::uint64_t n = range(m.body.data(), m.body.data() + m.body.size(), nullptr, depth + 1, own);
    m.active = false;
    if (own.empty()) {
      m.size = n;
      m.prescanned = prescan_ - before;
      m.sized = true;
    }
    for (const auto& b : own) addBlocked(left, b.first, b.second);
    return n;
  }

  // An argument as the call's parameter stands for it: its expansion, and
  // then once more every name that expansion left blocked whose macro is no
  // longer being expanded. A function-like name cannot be counted without
  // its arguments and is refused there; no shader needs one left in an
  // argument.
  Arg argument(const Tok* b, const Tok* e, const Env* env, int depth) {
    Arg a;
    Blocked first;
    a.size = range(b, e, env, depth, first);
    for (const auto& [m, count] : first) {
      if (m->active) {
        addBlocked(a.blocked, m, count);
        continue;
      }
      if (m->function) refuse(*site_, "a macro that uses itself is passed to another macro");
      if (depth > kMaxMacroDepth) refuse(*site_, "macros are nested too deeply");
      Blocked again;
      const std::uint64_t n = object(*m, depth, again);
      // Each of the count names stands for n tokens now rather than one.
      a.size = add(a.size - std::min(a.size, count), times(count, n));
      for (const auto& g : again) addBlocked(a.blocked, g.first, times(count, g.second));
    }
    prescanned(a.size);
    return a;
  }

  // glslang expands every argument before it looks at the body, whether the
  // body uses it or not: those tokens are made too.
  void prescanned(std::uint64_t n) {
    prescan_ = add(prescan_, n);
    if (add(total_, prescan_) > limits_.maxExpandedTokens)
      refuse(*site_, "the macros expand too far (more than " + std::to_string(limits_.maxExpandedTokens) + " tokens)");
  }

  // Forgets the sizes counted before the last definition.
  void current(Macro& m) const {
    if (m.generation == generation_) return;
    m.sized = false;
    m.calls.clear();
    m.generation = generation_;
  }

  std::uint64_t range(const Tok* b, const Tok* e, const Env* env, int depth, Blocked& left) {
    std::uint64_t n = 0;
    for (const Tok* t = b; t < e; ++t) n = add(n, token(t, e, env, depth, left));
    return n;
  }

  const SourceLimits& limits_;
  const IncludeReader& read_;
  std::vector<std::string> files_;
  std::unordered_map<std::string, Macro> macros_;
  std::vector<Tok> pending_;
  const Tok* site_ = nullptr;
  std::uint64_t work_ = 0, total_ = 0, statement_ = 0, generation_ = 1, prescan_ = 0;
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
