// Object text (OSO): writing a compiled shader and reading it back, every
// name, count, index and jump checked against what the text holds.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "OSL/oslcomp.h"
#include "shadermaster.h"

namespace OSL_Kalo::detail {

namespace {

// Turns a ShaderMaster into tab-separated text and back. writeObjectText emits a header, the
// shader's declaration, one line per symbol and then the ops under their code lines;
// readObjectText takes these in the same order, since an op's arguments are looked up among
// symbols already read. The small readers in between answer false instead of throwing, and
// readObjectText turns that into a message with a line number. What the text does not state, such
// as where a section ends or how long an unsized array is, is worked out from what surrounds it,
// so a change of form has to be made on both sides.
const char* const kHeader = "OpenShadingLanguage 1.00";
constexpr std::size_t kMaxNameBytes = 256;

struct Aggregate {
  const char* name;
  TypeDesc td;
};

const Aggregate kBaseTypes[] = {
    {"int", TypeDesc::TypeInt},       {"float", TypeDesc::TypeFloat},   {"color", TypeDesc::TypeColor},
    {"point", TypeDesc::TypePoint},   {"vector", TypeDesc::TypeVector}, {"normal", TypeDesc::TypeNormal},
    {"matrix", TypeDesc::TypeMatrix}, {"string", TypeDesc::TypeString}, {"void", TypeDesc()},
};

// Escapes the four characters that unquote turns back. The newline matters most: readObjectText
// cuts the text into lines before it looks at quotes, so a raw one would split the value.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Nine significant digits are enough to bring a finite float back unchanged; 0.1f, for one, is
// written as 0.100000001.
std::string number(float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  return buf;
}

void writeValues(std::string& out, const TypeSpec& t, const Value& v, const char* sep) {
  bool first = true;
  auto put = [&](const std::string& s) {
    if (!first) out += sep;
    out += s;
    first = false;
  };
  if (t.isString())
    for (const auto& s : v.s) put(quote(s));
  else if (t.isInt())
    for (int i : v.i) put(std::to_string(i));
  else
    for (float f : v.f) put(number(f));
}

std::string metaText(const Metadatum& m) {
  std::string out = "%meta{" + typeName(m.type) + "," + m.name + ",";
  writeValues(out, m.type, m.value, ",");
  return out + "}";
}

// Splits the tail of a line into words, quoted strings (escapes read) and
// %hint{...} groups (kept whole).
bool splitWords(const std::string& s, std::vector<std::string>& out, std::string& err) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      i++;
      continue;
    }
    std::size_t start = i;
    if (c == '"') {
      // A backslash and the byte after it are passed as a pair, so the \" inside "a\"b" does not
      // close the string. If the pair runs off the end, the string counts as unterminated.
      i++;
      while (i < s.size() && s[i] != '"') i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
      if (i >= s.size()) {
        err = "unterminated string";
        return false;
      }
      i++;
    } else if (c == '%') {
      while (i < s.size() && s[i] != '{' && s[i] != ' ' && s[i] != '\t') i++;
      // A } inside quotes belongs to a string value, so %meta{string,m,"a}b"} ends at the second
      // }, not the first.
      if (i < s.size() && s[i] == '{') {
        bool inString = false;
        for (; i < s.size(); i++) {
          if (inString) {
            if (s[i] == '\\')
              i++;
            else if (s[i] == '"')
              inString = false;
          } else if (s[i] == '"') {
            inString = true;
          } else if (s[i] == '}') {
            break;
          }
        }
        if (i >= s.size()) {
          err = "unterminated hint";
          return false;
        }
        i++;
      }
    } else {
      while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r') i++;
    }
    out.push_back(s.substr(start, i - start));
  }
  return true;
}

bool unquote(const std::string& w, std::string& out) {
  if (w.size() < 2 || w.front() != '"' || w.back() != '"') return false;
  out.clear();
  for (std::size_t i = 1; i + 1 < w.size(); i++) {
    char c = w[i];
    if (c == '\\') {
      // The escaped character has to lie before the closing quote: in "a\" the backslash sits at
      // 2, 2 + 2 reaches the size of 4, and the word is refused.
      if (i + 2 >= w.size()) return false;
      c = w[++i];
      if (c == 'n')
        c = '\n';
      else if (c == 't')
        c = '\t';
    }
    out += c;
  }
  return true;
}

// The whole word has to be a decimal number that fits an int. An empty word is refused up front,
// because strtol would leave end on the terminating zero and it would pass as 0.
bool parseInt(const std::string& w, int& out) {
  if (w.empty() || w.size() > 12) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(w.c_str(), &end, 10);
  // errno catches overflow where long is 32 bits wide, the comparison where it is wider. The lower
  // bound is a subtraction because 2147483648 does not fit a 32-bit long.
  if (*end || errno || v < -2147483647L - 1 || v > 2147483647L) return false;
  out = static_cast<int>(v);
  return true;
}

// Judged by whether strtof uses up the word, so inf and nan, which number may write, are read back
// too.
bool parseFloat(const std::string& w, float& out) {
  if (w.empty() || w.size() > 40) return false;
  char* end = nullptr;
  out = std::strtof(w.c_str(), &end);
  return *end == 0;
}

// Digits alone, with no sign: readObjectText uses this to tell a jump target from a symbol name,
// and parseTypeName to keep -1, its mark for an unsized array, from being spelled as a length.
bool isDigits(const std::string& w) {
  if (w.empty()) return false;
  for (char c : w)
    if (c < '0' || c > '9') return false;
  return true;
}

// Refuses the characters the text form uses itself: spaces and tabs part words, commas and braces
// shape hints, quotes open strings and % opens a hint. A dot is allowed, which the symbols of
// struct fields need.
bool validName(const std::string& n) {
  if (n.empty() || n.size() > kMaxNameBytes) return false;
  for (unsigned char c : n)
    if (c <= ' ' || c == '"' || c == '%' || c == '{' || c == '}' || c == ',' || c >= 0x7f) return false;
  return true;
}

// Reads one value word of a base type into v.
bool readValue(const TypeSpec& t, const std::string& w, Value& v) {
  if (t.isString()) {
    std::string s;
    if (!unquote(w, s)) return false;
    v.s.push_back(s);
  } else if (t.isInt()) {
    int i;
    if (!parseInt(w, i)) return false;
    v.i.push_back(i);
  } else {
    float f;
    if (!parseFloat(w, f)) return false;
    v.f.push_back(f);
  }
  return true;
}

std::size_t valueCount(const TypeSpec& t, const Value& v) {
  return t.isString() ? v.s.size() : t.isInt() ? v.i.size() : v.f.size();
}

// %meta{type,name,v1,v2...}: the values split at commas outside quotes.
bool readMeta(const std::string& hint, Metadatum& m) {
  // Callers have checked the %meta{ start, 6 bytes, and splitWords ends such a word only at its },
  // so the size is at least 7 and dropping both ends cannot underflow.
  const std::string body = hint.substr(6, hint.size() - 7);
  std::vector<std::string> parts;
  std::string cur;
  bool inString = false;
  for (std::size_t i = 0; i < body.size(); i++) {
    const char c = body[i];
    if (inString) {
      cur += c;
      if (c == '\\' && i + 1 < body.size())
        cur += body[++i];
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
      cur += c;
    } else if (c == ',') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  if (parts.size() < 3 || !parseTypeName(parts[0], m.type) || m.type.closure || m.type.isStruct() || m.type.isVoid() ||
      !validName(parts[1]))
    return false;
  m.name = parts[1];
  for (std::size_t i = 2; i < parts.size(); i++)
    if (!readValue(m.type, parts[i], m.value)) return false;
  const std::size_t want = static_cast<std::size_t>(m.type.arrayLength()) * m.type.aggregate();
  // An array written without a length takes whatever number of values came; for other types the
  // count must be exact, such as 6 for color[2].
  return m.type.isVarLenArray() || valueCount(m.type, m.value) == want;
}

bool readNameList(const std::string& hint, std::size_t prefix, std::vector<std::string>& out) {
  const std::string body = hint.substr(prefix, hint.size() - prefix - 1);
  std::size_t start = 0;
  // With <= rather than <, an empty list or one ending in a comma gives one more, empty name,
  // which validName refuses.
  while (start <= body.size()) {
    const std::size_t comma = body.find(',', start);
    const std::string n = body.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!validName(n)) return false;
    out.push_back(n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool startsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

}  // namespace

// parseTypeName reads these forms back: float, float[4], float[], struct S, closure color. A base
// type outside kBaseTypes comes out as unknown, which parseTypeName does not accept.
std::string typeName(const TypeSpec& t) {
  std::string base;
  if (t.isStruct()) {
    base = "struct " + t.structname;
  } else if (t.closure) {
    base = "closure color";
  } else {
    const TypeDesc e = t.td.elementtype();
    base = "unknown";
    for (const auto& a : kBaseTypes)
      if (a.td == e) base = a.name;
  }
  if (t.td.arraylen > 0) base += "[" + std::to_string(t.td.arraylen) + "]";
  if (t.td.arraylen < 0) base += "[]";
  return base;
}

// out is reset first and may be left half filled on false. An arraylen of 0 stands for no
// brackets, -1 for empty ones. Only the first [ is looked for, so int[2][3] yields the length text
// 2][3, which isDigits refuses.
bool parseTypeName(const std::string& text, TypeSpec& out) {
  out = TypeSpec();
  std::string base = text;
  int arraylen = 0;
  const std::size_t br = text.find('[');
  if (br != std::string::npos) {
    if (text.back() != ']') return false;
    const std::string n = text.substr(br + 1, text.size() - br - 2);
    base = text.substr(0, br);
    if (n.empty()) {
      arraylen = -1;
    } else if (!isDigits(n) || !parseInt(n, arraylen) || arraylen < 1 || arraylen > kMaxArrayLength) {
      return false;
    }
  }
  if (base == "closure color") {
    out.closure = true;
    out.td = TypeDesc::TypeColor;
  } else if (startsWith(base, "struct ")) {
    out.structname = base.substr(7);
    if (!validName(out.structname)) return false;
  } else {
    bool found = false;
    for (const auto& a : kBaseTypes)
      if (base == a.name) {
        out.td = a.td;
        found = true;
      }
    if (!found) return false;
  }
  if (arraylen != 0) {
    if (out.isVoid() || (out.isStruct() && arraylen < 0)) return false;
    out.td.arraylen = arraylen;
  }
  return true;
}

// These words are the ones readObjectText compares against, so both lists have to change together.
// The last return is reached only by a value outside the enum.
const char* symKindName(SymKind k) {
  switch (k) {
    case SymKind::Param: return "param";
    case SymKind::OutputParam: return "oparam";
    case SymKind::Local: return "local";
    case SymKind::Temp: return "temp";
    case SymKind::Global: return "global";
    case SymKind::Const: return "const";
  }
  return "local";
}

int ShaderMaster::findSymbol(const std::string& n) const {
  for (std::size_t i = 0; i < symbols.size(); i++)
    if (symbols[i].name == n) return static_cast<int>(i);
  return -1;
}

std::string writeObjectText(const ShaderMaster& m) {
  std::string out = std::string(kHeader) + "\n# Compiled by kalooslc\n";
  out += m.shadertype + " " + m.name;
  for (const auto& md : m.meta) out += "\t" + metaText(md);
  out += "\n";
  for (const auto& s : m.symbols) {
    // An array that took its length from its values is written as [] with the values in full, so
    // the reader can work out the same length again and set varlen.
    TypeSpec written = s.type;
    // A struct array keeps the length its fields hold (it has no values of
    // its own to give one); its fields say it is of no declared length.
    if (s.varlen && !s.type.isStruct()) written.td.arraylen = -1;
    out += std::string(symKindName(s.kind)) + "\t" + typeName(written) + "\t" + s.name;
    if (s.hasDefault || s.kind == SymKind::Const) {
      out += "\t";
      writeValues(out, s.type, s.value, " ");
    }
    for (const auto& md : s.meta) out += "\t" + metaText(md);
    if (!s.fields.empty()) {
      out += "\t%structfields{";
      for (std::size_t i = 0; i < s.fields.size(); i++) out += (i ? "," : "") + s.fields[i];
      out += "}";
    }
    out += "\n";
  }
  // Sections: the params' default code in op order, then the main code.
  std::map<int, std::string> sections;
  // Empty ranges are left out: one that began where the main code does would share its key in the
  // map.
  for (const auto& s : m.symbols)
    if (s.initBegin >= 0 && s.initEnd > s.initBegin) sections[s.initBegin] = s.name;
  sections[m.mainBegin] = "___main___";
  // Runs one past the last op so that a main section with no ops still gets its code line: with 5
  // ops and a mainBegin of 5 it is written at i = 5, before the break.
  for (std::size_t i = 0; i <= m.ops.size(); i++) {
    auto sec = sections.find(static_cast<int>(i));
    if (sec != sections.end()) out += "code " + sec->second + "\n";
    if (i == m.ops.size()) break;
    const Op& op = m.ops[i];
    out += "\t" + op.name;
    std::string args;
    for (int a : op.args) args += (args.empty() ? "" : " ") + m.symbols[static_cast<std::size_t>(a)].name;
    for (int j : op.jumps) args += (args.empty() ? "" : " ") + std::to_string(j);
    out += "\t" + args + "\t%line{" + std::to_string(op.line) + "}\n";
  }
  out += "\tend\n";
  return out;
}

// On false, error is set and out holds only what was read up to then. The loop goes through
// header, declaration, symbols, code and end; checks that need the whole text, on struct fields,
// section ranges and jumps, wait until after it.
bool readObjectText(const std::string& text, ShaderMaster& out, std::string& error) {
  out = ShaderMaster();
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    error = "object text line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  if (text.size() > kMaxShaderTextBytes) return fail("object text too large");
  // strtol and strtof stop at a zero byte, so without this a word made of 12, a zero byte and more
  // text would pass as 12.
  if (text.find('\0') != std::string::npos) return fail("object text holds a zero byte");
  std::map<std::string, int> byName;
  std::vector<std::pair<int, std::string>> sections;  // first op, name
  bool haveHeader = false, haveDecl = false, ended = false;
  std::size_t pos = 0;
  while (pos < text.size() && !ended) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    lineNo++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Compared before blank lines and comments are skipped, so the header must be the very first
    // line.
    if (!haveHeader) {
      if (line != kHeader) return fail("not shader object text");
      haveHeader = true;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::string err;
    if (!haveDecl) {
      std::vector<std::string> w;
      if (!splitWords(line, w, err)) return fail(err);
      if (w.size() < 2 || shadertype_from_name(w[0].c_str()) == ShaderType::Unknown || !validName(w[1]))
        return fail("bad shader declaration");
      out.shadertype = w[0];
      out.name = w[1];
      for (std::size_t i = 2; i < w.size(); i++) {
        Metadatum md;
        if (!startsWith(w[i], "%meta{") || !readMeta(w[i], md)) return fail("bad shader metadata");
        out.meta.push_back(md);
      }
      haveDecl = true;
      continue;
    }
    if (line[0] == '\t') {
      // An op.
      if (sections.empty()) return fail("op outside a code section");
      if (out.ops.size() >= kMaxOps) return fail("too many ops");
      std::vector<std::string> w;
      if (!splitWords(line, w, err)) return fail(err);
      if (w.empty()) continue;
      if (w[0] == "end") {
        if (w.size() != 1) return fail("words after end");
        ended = true;
        break;
      }
      Op op;
      op.name = w[0];
      if (!validName(op.name)) return fail("bad op name");
      for (std::size_t i = 1; i < w.size(); i++) {
        if (startsWith(w[i], "%line{")) {
          if (w[i].back() != '}' || !parseInt(w[i].substr(6, w[i].size() - 7), op.line)) return fail("bad line hint");
        } else if (w[i][0] == '%') {
          continue;  // hints this reader does not need
        } else if (isDigits(w[i])) {
          int j;
          if (!parseInt(w[i], j)) return fail("bad jump target");
          op.jumps.push_back(j);
        } else {
          if (!op.jumps.empty()) return fail("argument after a jump target");
          // Symbols are refused after the first code line, so byName is complete by now and a
          // missing name is an error, not a forward use.
          auto it = byName.find(w[i]);
          if (it == byName.end()) return fail("unknown symbol '" + w[i] + "'");
          op.args.push_back(it->second);
        }
      }
      if (op.args.size() > static_cast<std::size_t>(kMaxOpArgs) || op.jumps.size() > 4)
        return fail("too many op arguments");
      out.ops.push_back(std::move(op));
      continue;
    }
    if (startsWith(line, "code ")) {
      const std::string name = line.substr(5);
      for (const auto& s : sections)
        if (s.second == name) return fail("code section repeated");
      if (name != "___main___") {
        auto it = byName.find(name);
        if (it == byName.end() ||
            (out.symbols[it->second].kind != SymKind::Param && out.symbols[it->second].kind != SymKind::OutputParam))
          return fail("code section of no param");
      }
      // Only the start is known here; the end is the start of the next section, filled in after
      // the loop.
      sections.emplace_back(static_cast<int>(out.ops.size()), name);
      continue;
    }
    if (!sections.empty()) return fail("symbol after code");
    // A symbol: kind \t type \t name [\t values and hints].
    const std::size_t t1 = line.find('\t');
    // The line is cut at tabs here rather than by splitWords, since a type may hold a space, as
    // closure color does. The third tab is optional: a symbol without values or hints ends at its
    // name.
    const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) return fail("bad symbol line");
    const std::size_t t3 = line.find('\t', t2 + 1);
    Symbol s;
    const std::string kind = line.substr(0, t1);
    const std::string type = line.substr(t1 + 1, t2 - t1 - 1);
    s.name = line.substr(t2 + 1, t3 == std::string::npos ? std::string::npos : t3 - t2 - 1);
    if (kind == "param")
      s.kind = SymKind::Param;
    else if (kind == "oparam")
      s.kind = SymKind::OutputParam;
    else if (kind == "local")
      s.kind = SymKind::Local;
    else if (kind == "temp")
      s.kind = SymKind::Temp;
    else if (kind == "global")
      s.kind = SymKind::Global;
    else if (kind == "const")
      s.kind = SymKind::Const;
    else
      return fail("bad symbol kind");
    if (!parseTypeName(type, s.type)) return fail("bad type '" + type + "'");
    if (!validName(s.name)) return fail("bad symbol name");
    if (byName.count(s.name)) return fail("symbol '" + s.name + "' declared twice");
    if (out.symbols.size() >= kMaxSymbols) return fail("too many symbols");
    std::vector<std::string> w;
    if (t3 != std::string::npos && !splitWords(line.substr(t3 + 1), w, err)) return fail(err);
    for (const auto& word : w) {
      if (startsWith(word, "%meta{")) {
        Metadatum md;
        if (!readMeta(word, md)) return fail("bad metadata");
        s.meta.push_back(md);
      } else if (startsWith(word, "%structfields{")) {
        if (!s.type.isStruct() || !readNameList(word, 14, s.fields)) return fail("bad struct fields");
      } else if (word[0] == '%') {
        continue;
      } else {
        if (s.type.isStruct() || s.type.closure || s.type.isVoid()) return fail("value of a type that has none");
        if (!readValue(s.type, word, s.value)) return fail("bad value '" + word.substr(0, 40) + "'");
        s.hasDefault = true;
        if (valueCount(s.type, s.value) > static_cast<std::size_t>(kMaxArrayLength) * 16)
          return fail("too many values");
      }
    }
    const std::size_t want = static_cast<std::size_t>(s.type.arrayLength()) * s.type.aggregate();
    if (s.hasDefault && !s.type.isVarLenArray() && valueCount(s.type, s.value) != want)
      return fail("symbol '" + s.name + "' has " + std::to_string(valueCount(s.type, s.value)) + " values, not " +
                  std::to_string(want));
    // With no length declared, the values give it: color[] with 6 values becomes color[2], with 7
    // it is refused. varlen keeps the fact that none was declared, for writeObjectText.
    if (s.hasDefault && s.type.isVarLenArray()) {
      const std::size_t n = valueCount(s.type, s.value);
      if (n == 0 || n % static_cast<std::size_t>(s.type.aggregate())) return fail("bad value count");
      s.type.td.arraylen = static_cast<int>(n / static_cast<std::size_t>(s.type.aggregate()));
      s.varlen = true;
    }
    if (s.type.isVarLenArray()) return fail("array '" + s.name + "' without a length");
    if (s.kind == SymKind::Const && !s.hasDefault) return fail("const without a value");
    if (s.type.isVoid() && s.kind != SymKind::Temp) return fail("void symbol");
    byName[s.name] = static_cast<int>(out.symbols.size());
    out.symbols.push_back(std::move(s));
  }
  if (!haveHeader) return fail("not shader object text");
  if (!haveDecl) return fail("no shader declaration");
  if (!ended) return fail("object text ends without 'end'");
  for (auto& s : out.symbols)
    for (const auto& f : s.fields) {
      // Looked up once all lines are in, so a struct's symbol may come before its fields. Field f
      // of s is the symbol named s.f.
      auto field = byName.find(s.name + "." + f);
      if (field == byName.end()) return fail("struct field '" + f + "' of '" + s.name + "' not declared");
      const Symbol& fs = out.symbols[static_cast<std::size_t>(field->second)];
      // Fields of no declared length make their array of structs one.
      if (fs.varlen && s.type.isArray()) s.varlen = true;
    }
  // Section ranges, then every jump inside its op's section and in order.
  const int nops = static_cast<int>(out.ops.size());
  bool haveMain = false;
  for (std::size_t i = 0; i < sections.size(); i++) {
    const int b = sections[i].first;
    const int e = i + 1 < sections.size() ? sections[i + 1].first : nops;
    if (sections[i].second == "___main___") {
      out.mainBegin = b;
      out.mainEnd = e;
      haveMain = true;
    } else {
      Symbol& p = out.symbols[static_cast<std::size_t>(byName[sections[i].second])];
      p.initBegin = b;
      p.initEnd = e;
    }
    for (int o = b; o < e; o++) {
      // Jumps run forward and do not decrease: in a section of ops 2 to 7 (e = 8), op 3 may jump
      // to 5 and 8, but 5 then 4 fails, as do 3 and 9. A target of e leaves the section.
      int last = o + 1;
      for (int j : out.ops[static_cast<std::size_t>(o)].jumps) {
        if (j < last || j > e) {
          // The op's number says where; by now lineNo stands at the last line read and would
          // mislead.
          lineNo = 0;
          return fail("op " + std::to_string(o) + " jumps outside its code");
        }
        last = j;
      }
    }
  }
  if (!haveMain) return fail("no main code");
  return true;
}

}  // namespace OSL_Kalo::detail
