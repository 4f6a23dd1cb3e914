#include "lexer.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "OSL/oslcomp.h"

namespace OSL_Kalo::detail {

namespace {

constexpr int kMaxIncludeDepth = 16;
constexpr std::size_t kMaxTokens = 1u << 22;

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
  Lexer(const LexOptions& o, std::vector<Token>& out) : opts(o), toks(out), defines(o.defines) {}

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
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        std::size_t s = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) i++;
        t.kind = Token::Ident;
        t.text = text.substr(s, i - s);
        auto d = defines.find(t.text);
        if (d != defines.end() && expanding < 32) {
          // An object-like macro: its tokens in its place.
          expanding++;
          std::vector<Token> sub;
          LexOptions none;
          Lexer inner(opts, sub);
          inner.defines = defines;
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
    if (toks.size() >= kMaxTokens) throw CompileError(t.file, t.line, "source too large");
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
      std::string name;
      ss >> name;
      if (name.empty() || name.find('(') != std::string::npos)
        throw CompileError(file, line, "only object-like #define is supported");
      std::string rest;
      std::getline(ss, rest);
      defines[name] = rest;
    } else if (word == "undef") {
      std::string name;
      ss >> name;
      defines.erase(name);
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

  const LexOptions& opts;
  std::vector<Token>& toks;
  std::map<std::string, std::string> defines;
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
  Lexer lx(options, toks);
  lx.run(file, *text, 0);
  Token end;
  end.kind = Token::End;
  end.file = file;
  end.line = toks.empty() ? 1 : toks.back().line;
  toks.push_back(end);
  return toks;
}

}  // namespace OSL_Kalo::detail
