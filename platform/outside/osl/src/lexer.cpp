#include "lexer.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "OSL/oslcomp.h"

namespace OSL_Kalo::detail {

namespace {

constexpr int kMaxIncludeDepth = 16;
constexpr std::size_t kMaxTokens = 1u << 19;

// What preprocessing may spend on one source, macros and includes together:
// ten nested macros of ten uses each would otherwise make 10^10 tokens. A
// token made at any depth of expansion, a byte of expanded or substituted
// text and each macro a copied table holds count; the clock is the
// backstop for work the counts miss.
constexpr std::size_t kMaxExpansionWork = std::size_t{1} << 21;
constexpr std::chrono::milliseconds kMaxExpansionTime{900};

struct ExpansionBudget {
  std::size_t spent = 0;
  std::size_t sinceClock = 0;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kMaxExpansionTime;
  // The place of the source (not of a macro body) being read: a refusal
  // names the line whose expansion ran out.
  std::string file;
  int line = 0;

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

bool readFile(const std::string& path, std::string& out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::size_t>(st.st_size) > kMaxShaderTextBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return out.size() <= kMaxShaderTextBytes;
}

std::string folderOf(const std::string& p) {
  const std::size_t s = p.find_last_of('/');
  return s == std::string::npos ? std::string() : p.substr(0, s + 1);
}

class Lexer {
 public:
  Lexer(const LexOptions& o, std::vector<Token>& out, ExpansionBudget& b)
      : opts(o), toks(out), budget(b), defines(o.defines) {}

  void run(const std::string& file, const std::string& text, int depth) {
    if (depth > kMaxIncludeDepth) throw CompileError(file, 0, "#include nested too deeply");
    int line = 1;
    std::size_t i = 0;
    std::vector<bool> skipping;  // one per open #if: whether its text is left out
    auto active = [&] {
      for (bool s : skipping)
        if (s) return false;
      return true;
    };
    bool lineStart = true;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\n') {
        line++;
        i++;
        lineStart = true;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        i++;
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
        while (i < text.size() && text[i] != '\n') i++;
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        const std::size_t e = text.find("*/", i + 2);
        if (e == std::string::npos) throw CompileError(file, line, "unterminated comment");
        for (std::size_t k = i; k < e; k++)
          if (text[k] == '\n') line++;
        i = e + 2;
        continue;
      }
      if (c == '#' && lineStart) {
        std::size_t e = text.find('\n', i);
        if (e == std::string::npos) e = text.size();
        directive(file, line, text.substr(i + 1, e - i - 1), skipping, active(), depth);
        i = e;
        continue;
      }
      lineStart = false;
      if (!active()) {
        i++;
        continue;
      }
      Token t;
      t.file = file;
      t.line = line;
      if (expanding == 0) {
        budget.file = file;
        budget.line = line;
      }
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        std::size_t s = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) i++;
        t.kind = Token::Ident;
        t.text = text.substr(s, i - s);
        auto fm = functionMacros.find(t.text);
        if (fm != functionMacros.end() && expanding < 32) {
          std::size_t k = i;
          while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n')) k++;
          if (k < text.size() && text[k] == '(') {
            std::vector<std::string> args;
            int lines = 0;
            i = macroArguments(file, line, text, k, args, lines);
            const FunctionMacro& m = fm->second;
            if (args.size() == 1 && m.params.empty() && args[0].find_first_not_of(" \t\r\n") == std::string::npos)
              args.clear();
            if (args.size() != m.params.size())
              throw CompileError(file, line,
                                 "macro '" + t.text + "' takes " + std::to_string(m.params.size()) + " argument(s)");
            // Arguments are expanded first, where every macro is still
            // known (the call's own name included).
            for (std::string& a : args) a = expandedText(file, a, depth);
            const std::string body = substitute(m, args);
            expandText(file, line, body, t.text, depth);
            line += lines;
            continue;
          }
        }
        auto d = defines.find(t.text);
        if (d != defines.end() && expanding < 32) {
          // An object-like macro: its tokens in its place.
          expanding++;
          std::vector<Token> sub;
          LexOptions none;
          budget.spend(tableCopy());
          Lexer inner(opts, sub, budget);
          inner.defines = defines;
          inner.functionMacros = functionMacros;
          inner.defines.erase(t.text);
          inner.expanding = expanding;
          inner.run(file, d->second, depth + 1);
          for (auto& st : sub) {
            st.line = line;
            push(st);
          }
          expanding--;
          continue;
        }
        push(t);
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(c)) ||
          (c == '.' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
        std::size_t s = i;
        bool isFloat = false;
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
          i += 2;
          while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) i++;
        } else {
          while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
          if (i < text.size() && text[i] == '.') {
            isFloat = true;
            i++;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
          }
          if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            std::size_t k = i + 1;
            if (k < text.size() && (text[k] == '+' || text[k] == '-')) k++;
            if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
              isFloat = true;
              i = k;
              while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
            }
          }
          if (i < text.size() && (text[i] == 'f' || text[i] == 'F') && isFloat) i++;
        }
        t.text = text.substr(s, i - s);
        t.kind = isFloat ? Token::Float : Token::Int;
        t.number = isFloat ? std::strtod(t.text.c_str(), nullptr)
                           : static_cast<double>(std::strtoll(t.text.c_str(), nullptr, 0));
        if (!isFloat && t.number > 2147483647.0) throw CompileError(file, line, "integer constant too large");
        push(t);
        continue;
      }
      if (c == '"') {
        i++;
        t.kind = Token::String;
        while (i < text.size() && text[i] != '"') {
          if (text[i] == '\n') throw CompileError(file, line, "unterminated string");
          // Object text holds no zero byte: a string with one could not be
          // written so that it reads back.
          if (text[i] == '\0' || (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\0'))
            throw CompileError(file, line, "zero byte in a string");
          if (text[i] == '\\' && i + 1 < text.size()) {
            const char e = text[i + 1];
            t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            i += 2;
            continue;
          }
          t.text += text[i++];
        }
        if (i >= text.size()) throw CompileError(file, line, "unterminated string");
        i++;
        push(t);
        continue;
      }
      static const char* const kPuncts[] = {"[[", "]]", "<<=", ">>=", "==", "!=", "<=", ">=", "&&", "||", "++",
                                            "--", "+=", "-=",  "*=",  "/=", "&=", "|=", "^=", "<<", ">>"};
      t.kind = Token::Punct;
      for (const char* p : kPuncts)
        if (text.compare(i, std::char_traits<char>::length(p), p) == 0) {
          t.text = p;
          break;
        }
      if (t.text.empty()) {
        if (!std::strchr("{}()[];,.=+-*/%<>!~&|^?:", c) || c == 0)
          throw CompileError(file, line,
                             std::string("unexpected character '") +
                                 (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?") + "'");
        t.text = std::string(1, c);
      }
      i += t.text.size();
      push(t);
    }
    if (!skipping.empty()) throw CompileError(file, line, "#if without #endif");
  }

 private:
  void push(const Token& t) {
    if (toks.size() >= kMaxTokens) throw CompileError(budget.file, budget.line, "source too large");
    // Tokens of the source itself are bounded by its size; those a macro
    // made are paid for at each level they are copied up through.
    if (expanding > 0) budget.spend(1 + t.text.size());
    toks.push_back(t);
  }

  void directive(const std::string& file, int line, std::string d, std::vector<bool>& skipping, bool active,
                 int depth) {
    std::istringstream ss(d);
    std::string word;
    ss >> word;
    if (word == "ifdef" || word == "ifndef") {
      std::string name;
      ss >> name;
      const bool defined = defines.count(name) != 0;
      skipping.push_back(word == "ifdef" ? !defined : defined);
      return;
    }
    if (word == "else") {
      if (skipping.empty()) throw CompileError(file, line, "#else without #if");
      skipping.back() = !skipping.back();
      return;
    }
    if (word == "endif") {
      if (skipping.empty()) throw CompileError(file, line, "#endif without #if");
      skipping.pop_back();
      return;
    }
    if (!active) return;
    if (word == "define") {
      const std::size_t at = d.find("define") + 6;
      std::size_t k = d.find_first_not_of(" \t", at);
      std::size_t e = k;
      while (e < d.size() && (std::isalnum(static_cast<unsigned char>(d[e])) || d[e] == '_')) e++;
      if (k == std::string::npos || e == k) throw CompileError(file, line, "#define without a name");
      const std::string name = d.substr(k, e - k);
      if (e < d.size() && d[e] == '(') {
        // A function-like macro: parameter names, then the body.
        const std::size_t close = d.find(')', e);
        if (close == std::string::npos) throw CompileError(file, line, "unterminated macro parameter list");
        FunctionMacro m;
        std::stringstream list(d.substr(e + 1, close - e - 1));
        std::string param;
        while (std::getline(list, param, ',')) {
          const std::size_t a = param.find_first_not_of(" \t"), b = param.find_last_not_of(" \t");
          if (a == std::string::npos) {
            if (!m.params.empty() || list.peek() != EOF) throw CompileError(file, line, "empty macro parameter");
            continue;
          }
          const std::string p = param.substr(a, b - a + 1);
          for (char c : p)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
              throw CompileError(file, line, "bad macro parameter '" + p + "'");
          m.params.push_back(p);
        }
        m.body = d.substr(close + 1);
        defines.erase(name);
        functionMacros[name] = m;
        return;
      }
      functionMacros.erase(name);
      defines[name] = d.substr(e);
    } else if (word == "undef") {
      std::string name;
      ss >> name;
      defines.erase(name);
      functionMacros.erase(name);
    } else if (word == "include") {
      std::string rest;
      std::getline(ss, rest);
      const std::size_t a = rest.find_first_of("\"<"), b = rest.find_last_of("\">");
      if (a == std::string::npos || b == std::string::npos || b <= a + 1)
        throw CompileError(file, line, "bad #include");
      const std::string name = rest.substr(a + 1, b - a - 1);
      std::vector<std::string> candidates{folderOf(file) + name};
      for (const auto& dir : opts.includeDirs) candidates.push_back(dir + "/" + name);
      std::string text;
      for (const auto& c : candidates)
        if (readFile(c, text)) {
          if (depth >= kMaxIncludeDepth) throw CompileError(file, line, "#include nested too deeply");
          // A file that includes itself many times is a bomb as well.
          budget.spend(256 + text.size());
          run(c, text, depth + 1);
          return;
        }
      // The standard library is built in: its header adds nothing when absent.
      if (name == "stdosl.h") return;
      throw CompileError(file, line, "cannot open include file \"" + name + "\"");
    } else if (word == "pragma" || word.empty()) {
      return;
    } else {
      throw CompileError(file, line, "unknown preprocessor directive #" + word);
    }
  }

  struct FunctionMacro {
    std::vector<std::string> params;
    std::string body;
  };

  // The texts of the arguments of a macro call whose '(' is at open, split
  // at top-level commas; answers the position after the ')'.
  std::size_t macroArguments(const std::string& file, int line, const std::string& text, std::size_t open,
                             std::vector<std::string>& args, int& lines) {
    int level = 0;
    std::string cur;
    for (std::size_t k = open + 1; k < text.size(); k++) {
      const char c = text[k];
      if (c == '\n') lines++;
      if (c == '"') {
        const std::size_t s0 = k;
        for (k++; k < text.size() && text[k] != '"'; k++)
          if (text[k] == '\\') k++;
        if (k >= text.size()) break;
        cur += text.substr(s0, k - s0 + 1);
        continue;
      }
      if (c == '(') level++;
      if (c == ')') {
        if (level == 0) {
          args.push_back(cur);
          return k + 1;
        }
        level--;
      }
      if (c == ',' && level == 0) {
        args.push_back(cur);
        cur.clear();
        continue;
      }
      cur += c;
      if (cur.size() > kMaxShaderTextBytes) break;
    }
    throw CompileError(file, line, "unterminated macro call");
  }

  // The body with every parameter name (a whole identifier, outside
  // strings) replaced by its argument in parentheses.
  std::string substitute(const FunctionMacro& m, const std::vector<std::string>& args) {
    std::string out;
    const std::string& b = m.body;
    for (std::size_t k = 0; k < b.size();) {
      if (b[k] == '"') {
        std::size_t e = k + 1;
        while (e < b.size() && b[e] != '"') e += b[e] == '\\' ? 2 : 1;
        e = std::min(e + 1, b.size());
        out += b.substr(k, e - k);
        k = e;
        continue;
      }
      if (std::isalpha(static_cast<unsigned char>(b[k])) || b[k] == '_') {
        std::size_t e = k;
        while (e < b.size() && (std::isalnum(static_cast<unsigned char>(b[e])) || b[e] == '_')) e++;
        const std::string word = b.substr(k, e - k);
        std::size_t p = 0;
        while (p < m.params.size() && m.params[p] != word) p++;
        if (p < m.params.size()) {
          // Each use of a parameter copies its argument: the copies are
          // paid for as they are made.
          budget.spend(2 + args[p].size());
          out += "(" + args[p] + ")";
        } else {
          out += word;
        }
        k = e;
        continue;
      }
      out += b[k++];
    }
    return out;
  }

  // The text of the tokens a piece of source expands to.
  std::string expandedText(const std::string& file, const std::string& piece, int depth) {
    std::vector<Token> sub;
    budget.spend(tableCopy());
    Lexer inner(opts, sub, budget);
    inner.defines = defines;
    inner.functionMacros = functionMacros;
    inner.expanding = expanding + 1;
    inner.run(file, piece, depth);
    std::string out;
    for (const Token& t : sub) {
      if (!out.empty()) out += ' ';
      if (t.kind == Token::String) {
        out += '"';
        for (char c : t.text) {
          if (c == '"' || c == '\\') out += '\\';
          if (c == '\n') {
            out += "\\n";
            continue;
          }
          if (c == '\t') {
            out += "\\t";
            continue;
          }
          out += c;
        }
        out += '"';
      } else {
        out += t.text;
      }
      budget.spend(1);
      if (out.size() > kMaxShaderTextBytes) throw CompileError(budget.file, budget.line, "macro expansion too large");
    }
    return out;
  }

  // Tokens of an expansion in place, at the line of its use, with the
  // macro itself no longer defined inside it.
  void expandText(const std::string& file, int line, const std::string& body, const std::string& name, int depth) {
    expanding++;
    std::vector<Token> sub;
    budget.spend(body.size() + tableCopy());
    Lexer inner(opts, sub, budget);
    inner.defines = defines;
    inner.functionMacros = functionMacros;
    inner.defines.erase(name);
    inner.functionMacros.erase(name);
    inner.expanding = expanding;
    inner.run(file, body, depth);
    for (auto& st : sub) {
      st.line = line;
      push(st);
    }
    expanding--;
  }

  // What an expansion's copy of the macro tables costs: a node of a map
  // takes several times a token's work.
  std::size_t tableCopy() const { return 1 + 4 * (defines.size() + functionMacros.size()); }

  const LexOptions& opts;
  std::vector<Token>& toks;
  ExpansionBudget& budget;
  std::map<std::string, std::string> defines;
  std::map<std::string, FunctionMacro> functionMacros;
  int expanding = 0;
};

}  // namespace

std::vector<Token> lexSource(const std::string& file, const std::string* text, const LexOptions& options) {
  std::vector<Token> toks;
  std::string own;
  if (!text) {
    if (!readFile(file, own)) throw CompileError(file, 0, "cannot read shader source");
    text = &own;
  }
  if (text->size() > kMaxShaderTextBytes) throw CompileError(file, 0, "shader source too large");
  ExpansionBudget budget;
  budget.file = file;
  Lexer lx(options, toks, budget);
  lx.run(file, *text, 0);
  Token end;
  end.kind = Token::End;
  end.file = file;
  end.line = toks.empty() ? 1 : toks.back().line;
  toks.push_back(end);
  return toks;
}

}  // namespace OSL_Kalo::detail
