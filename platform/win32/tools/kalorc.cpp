// kalorc: the project's resource compiler. Reads a module's resource
// description (.krc) and writes a C++ table of its strings, bitmaps and
// dialogs (as DLGTEMPLATEEX bytes) that registers itself with the module.
//
//   STRING <id> "<text>"
//   BITMAP <id> <file.ppm>                       binary or text PPM
//   DIALOG <id> <x> <y> <cx> <cy> "<title>" "<font>" <points>
//     CONTROL <id> "<class>" "<text>" <style> <x> <y> <cx> <cy>
//   END
// Texts are UTF-8 with \n \t \" \\ escapes; styles are numbers or names
// joined by '|'. Lines starting with '#' are comments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "win32/dlgtemplate.h"
#include "win32/text.h"
#include "win32/ui.h"

namespace {
struct Failure {
  std::string what;
};

// Texts must be UTF-8: one that does not survive the round trip held bytes
// that are no UTF-8.
std::u16string utf16(const std::string& s, int lineNo) {
  std::u16string out = Utf8ToUtf16(s);
  if (Utf16ToUtf8(out) != s) throw Failure{"line " + std::to_string(lineNo) + ": text is not valid UTF-8"};
  return out;
}

// Splits a line into words and quoted texts.
std::vector<std::string> tokens(const std::string& line, int lineNo) {
  std::vector<std::string> t;
  size_t i = 0;
  while (i < line.size()) {
    if (isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      std::string s;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) {
          const char e = line[i++];
          c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        s.push_back(c);
      }
      if (!closed) throw Failure{"line " + std::to_string(lineNo) + ": unterminated text"};
      t.push_back("\x01" + s);  // marks a quoted text
    } else {
      size_t j = i;
      while (j < line.size() && !isspace(static_cast<unsigned char>(line[j]))) ++j;
      t.push_back(line.substr(i, j - i));
      i = j;
    }
  }
  return t;
}

std::string text(const std::string& tok, int lineNo) {
  if (tok.empty() || tok[0] != '\x01') throw Failure{"line " + std::to_string(lineNo) + ": a quoted text expected"};
  return tok.substr(1);
}

long number(const std::string& tok, int lineNo) {
  try {
    size_t n = 0;
    const long v = std::stol(tok, &n, 0);
    if (n != tok.size()) throw 0;
    return v;
  } catch (...) {
    throw Failure{"line " + std::to_string(lineNo) + ": a number expected, got '" + tok + "'"};
  }
}

// A number that must lie in [lo, hi]: ids of resources and controls,
// coordinates and sizes are 16-bit in the template.
long ranged(const std::string& tok, int lineNo, long lo, long hi, const char* what) {
  const long v = number(tok, lineNo);
  if (v < lo || v > hi)
    throw Failure{"line " + std::to_string(lineNo) + ": " + what + " " + tok + " is out of range [" +
                  std::to_string(lo) + ", " + std::to_string(hi) + "]"};
  return v;
}
long resourceId(const std::string& tok, int lineNo) { return ranged(tok, lineNo, 0, 0xFFFF, "resource id"); }
short coordinate(const std::string& tok, int lineNo) {
  return static_cast<short>(ranged(tok, lineNo, -32768, 32767, "coordinate"));
}

DWORD style(const std::string& tok, int lineNo) {
  static const std::map<std::string, DWORD> names = {{"WS_VISIBLE", WS_VISIBLE},
                                                     {"WS_DISABLED", WS_DISABLED},
                                                     {"WS_TABSTOP", WS_TABSTOP},
                                                     {"WS_VSCROLL", WS_VSCROLL},
                                                     {"WS_HSCROLL", WS_HSCROLL},
                                                     {"BS_PUSHBUTTON", BS_PUSHBUTTON},
                                                     {"BS_CHECKBOX", BS_CHECKBOX},
                                                     {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
                                                     {"BS_RADIOBUTTON", BS_RADIOBUTTON},
                                                     {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
                                                     {"ES_MULTILINE", ES_MULTILINE},
                                                     {"ES_READONLY", ES_READONLY},
                                                     {"ES_WANTRETURN", ES_WANTRETURN},
                                                     {"SS_LEFT", SS_LEFT},
                                                     {"SS_CENTER", 0x1},  // centred text (SS_CENTER)
                                                     {"SS_RIGHT", SS_RIGHT}};
  DWORD v = 0;
  std::stringstream ss(tok);
  std::string part;
  while (std::getline(ss, part, '|')) {
    auto it = names.find(part);
    v |= it != names.end() ? it->second : static_cast<DWORD>(ranged(part, lineNo, 0, 0xFFFFFFFFL, "style"));
  }
  return v;
}

// Opens a file that must be a regular file: a folder opens as an empty
// stream, and a pipe or a device would block or never end.
void openRegular(std::ifstream& f, const std::string& path, const char* what) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    throw Failure{std::string("cannot open ") + what + path + ": " + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) throw Failure{std::string("cannot open ") + what + path + ": not a regular file"};
  f.open(path, std::ios::binary);
  if (!f) throw Failure{std::string("cannot open ") + what + path};
}

struct Bitmap {
  long id;
  int w, h;
  std::vector<unsigned char> rgb;
};

Bitmap readPpm(long id, const std::string& path) {
  std::ifstream f;
  openRegular(f, path, "bitmap ");
  // Two bytes and a separator, read as such: a word read would take the
  // whole file when it holds no white space.
  char head[2] = {0, 0};
  f.read(head, 2);
  const std::string magic(head, static_cast<size_t>(f.gcount()));
  if ((magic != "P6" && magic != "P3") || !isspace(f.peek())) throw Failure{"not a PPM bitmap: " + path};
  auto next = [&](const char* what) {
    int v;
    while (f >> std::ws && f.peek() == '#') f.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (!(f >> v)) throw Failure{std::string(what) + " missing or not a number in " + path};
    return v;
  };
  Bitmap b{id, next("width"), next("height"), {}};
  const int maxv = next("maximum value");
  if (b.w <= 0 || b.h <= 0 || b.w > 4096 || b.h > 4096 || maxv != 255)
    throw Failure{"unsupported bitmap " + path + " (" + std::to_string(b.w) + " x " + std::to_string(b.h) +
                  ", maximum " + std::to_string(maxv) + "; 1 to 4096 pixels a side, maximum 255)"};
  b.rgb.resize(static_cast<size_t>(b.w) * static_cast<size_t>(b.h) * 3);
  if (magic == "P6") {
    f.get();
    f.read(reinterpret_cast<char*>(b.rgb.data()), static_cast<std::streamsize>(b.rgb.size()));
    if (f.gcount() != static_cast<std::streamsize>(b.rgb.size())) throw Failure{"truncated bitmap " + path};
  } else {
    for (auto& c : b.rgb) {
      const int v = next("pixel value");
      if (v < 0 || v > maxv) throw Failure{"pixel value " + std::to_string(v) + " out of range in " + path};
      c = static_cast<unsigned char>(v);
    }
  }
  return b;
}

void bytes(std::ostream& o, const std::vector<unsigned char>& v) {
  for (size_t i = 0; i < v.size(); ++i) o << (i % 24 ? "" : "\n    ") << static_cast<int>(v[i]) << ',';
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kalorc input.krc output.cpp\n";
    return 2;
  }
  const std::string in = argv[1];
  const std::string dir = in.find('/') == std::string::npos ? "." : in.substr(0, in.rfind('/'));
  try {
    std::ifstream f;
    openRegular(f, in, "");
    std::vector<std::pair<long, std::u16string>> strings;
    std::vector<Bitmap> bitmaps;
    std::vector<std::pair<long, std::vector<unsigned char>>> dialogs;
    win32::DialogTemplate* open = nullptr;
    win32::DialogTemplate current;
    long currentId = 0;
    std::map<long, int> stringIds, bitmapIds, dialogIds, controlIds, shaderIds;
    std::vector<std::pair<long, std::vector<unsigned char>>> shaders;
    std::string line;
    int lineNo = 0;
    while (std::getline(f, line)) {
      ++lineNo;
      const auto t = tokens(line, lineNo);
      if (t.empty() || t[0][0] == '#') continue;
      const std::string& k = t[0];
      // One definition of each id per kind: a second one would never be found.
      auto unique = [&](std::map<long, int>& seen, long id, const char* kind) {
        auto [it, fresh] = seen.emplace(id, lineNo);
        if (!fresh)
          throw Failure{"line " + std::to_string(lineNo) + ": " + kind + " " + std::to_string(id) +
                        " is already defined on line " + std::to_string(it->second)};
      };
      auto need = [&](size_t n) {
        if (t.size() != n)
          throw Failure{"line " + std::to_string(lineNo) + ": " + k + " takes " + std::to_string(n - 1) + " values"};
      };
      if (k == "STRING") {
        need(3);
        const long id = resourceId(t[1], lineNo);
        unique(stringIds, id, "string");
        strings.emplace_back(id, utf16(text(t[2], lineNo), lineNo));
      } else if (k == "BITMAP") {
        need(3);
        const long id = resourceId(t[1], lineNo);
        unique(bitmapIds, id, "bitmap");
        bitmaps.push_back(readPpm(id, dir + "/" + t[2]));
      } else if (k == "SHADER") {
        // A shader program's text, kept byte for byte.
        need(3);
        const long id = resourceId(t[1], lineNo);
        unique(shaderIds, id, "shader");
        std::ifstream sf;
        openRegular(sf, dir + "/" + t[2], "shader ");
        std::vector<unsigned char> body((std::istreambuf_iterator<char>(sf)), std::istreambuf_iterator<char>());
        if (body.size() > (1u << 24)) throw Failure{"shader " + t[2] + " is larger than 16 MiB"};
        shaders.emplace_back(id, std::move(body));
      } else if (k == "DIALOG") {
        need(9);
        if (open) throw Failure{"line " + std::to_string(lineNo) + ": DIALOG inside DIALOG"};
        current = win32::DialogTemplate();
        currentId = resourceId(t[1], lineNo);
        unique(dialogIds, currentId, "dialog");
        controlIds.clear();
        current.style = DS_SETFONT | WS_CHILD;
        current.x = coordinate(t[2], lineNo);
        current.y = coordinate(t[3], lineNo);
        current.cx = coordinate(t[4], lineNo);
        current.cy = coordinate(t[5], lineNo);
        current.title = utf16(text(t[6], lineNo), lineNo);
        current.typeface = utf16(text(t[7], lineNo), lineNo);
        current.pointSize = static_cast<WORD>(ranged(t[8], lineNo, 1, 0xFFFF, "point size"));
        open = &current;
      } else if (k == "CONTROL") {
        need(9);
        if (!open) throw Failure{"line " + std::to_string(lineNo) + ": CONTROL outside DIALOG"};
        win32::DialogItem it;
        // -1: a control nobody addresses (labels); others arrive in the low
        // word of a command's wParam and must be unique in the dialog.
        const long cid = ranged(t[1], lineNo, -1, 0xFFFF, "control id");
        if (cid != -1) unique(controlIds, cid, "control");
        if (open->items.size() >= win32::kMaxDialogItems)
          throw Failure{"line " + std::to_string(lineNo) + ": a dialog holds at most " +
                        std::to_string(win32::kMaxDialogItems) + " controls"};
        it.id = static_cast<DWORD>(cid);
        it.className = utf16(text(t[2], lineNo), lineNo);
        it.title = utf16(text(t[3], lineNo), lineNo);
        it.style = style(t[4], lineNo) | WS_CHILD | WS_VISIBLE;
        it.x = coordinate(t[5], lineNo);
        it.y = coordinate(t[6], lineNo);
        it.cx = coordinate(t[7], lineNo);
        it.cy = coordinate(t[8], lineNo);
        open->items.push_back(it);
      } else if (k == "END") {
        if (!open) throw Failure{"line " + std::to_string(lineNo) + ": END without DIALOG"};
        dialogs.emplace_back(currentId, win32::BuildDialogTemplate(current));
        open = nullptr;
      } else {
        throw Failure{"line " + std::to_string(lineNo) + ": unknown statement " + k};
      }
    }
    if (open) throw Failure{"DIALOG without END"};

    std::ostringstream o;
    o << "// Generated by kalorc from " << in << "; do not edit.\n"
      << "#include \"win32/module.h\"\n#include \"win32/resources.h\"\n\nnamespace {\n";
    for (size_t i = 0; i < strings.size(); ++i) {
      o << "const WCHAR str" << i << "[] = {";
      for (char16_t c : strings[i].second) o << static_cast<unsigned>(c) << ',';
      o << "0};\n";
    }
    if (!strings.empty()) {
      o << "const win32::StringResource strings[] = {\n";
      for (size_t i = 0; i < strings.size(); ++i) o << "    {" << strings[i].first << ", str" << i << "},\n";
      o << "};\n";
    }
    for (size_t i = 0; i < bitmaps.size(); ++i) {
      o << "const unsigned char bmp" << i << "[] = {";
      bytes(o, bitmaps[i].rgb);
      o << "\n};\n";
    }
    if (!bitmaps.empty()) {
      o << "const win32::BitmapResource bitmaps[] = {\n";
      for (size_t i = 0; i < bitmaps.size(); ++i)
        o << "    {" << bitmaps[i].id << ", " << bitmaps[i].w << ", " << bitmaps[i].h << ", bmp" << i << "},\n";
      o << "};\n";
    }
    for (size_t i = 0; i < dialogs.size(); ++i) {
      std::vector<unsigned char> v;
      const auto n = static_cast<uint32_t>(dialogs[i].second.size());
      for (int b = 0; b < 4; ++b) v.push_back(static_cast<unsigned char>(n >> (8 * b)));
      v.insert(v.end(), dialogs[i].second.begin(), dialogs[i].second.end());
      o << "alignas(4) const unsigned char dlg" << i << "[] = {";
      bytes(o, v);
      o << "\n};\n";
    }
    if (!dialogs.empty()) {
      o << "const win32::DialogResource dialogs[] = {\n";
      for (size_t i = 0; i < dialogs.size(); ++i) o << "    {" << dialogs[i].first << ", dlg" << i << " + 4},\n";
      o << "};\n";
    }
    for (size_t i = 0; i < shaders.size(); ++i) {
      std::vector<unsigned char> v = shaders[i].second;
      v.push_back(0);
      o << "const char shd" << i << "[] = {";
      for (size_t b = 0; b < v.size(); ++b)
        o << (b % 24 ? "" : "\n    ") << static_cast<int>(static_cast<signed char>(v[b])) << ',';
      o << "\n};\n";
    }
    if (!shaders.empty()) {
      o << "const win32::TextResource shaders[] = {\n";
      for (size_t i = 0; i < shaders.size(); ++i)
        o << "    {" << shaders[i].first << ", shd" << i << ", " << shaders[i].second.size() << "},\n";
      o << "};\n";
    }
    o << "const win32::ResourceTable table = {" << (strings.empty() ? "nullptr" : "strings") << ", " << strings.size()
      << ", " << (bitmaps.empty() ? "nullptr" : "bitmaps") << ", " << bitmaps.size() << ", "
      << (dialogs.empty() ? "nullptr" : "dialogs") << ", " << dialogs.size() << ", "
      << (shaders.empty() ? "nullptr" : "shaders") << ", " << shaders.size() << "};\n"
      << "struct Registration {\n"
      << "  Registration() { win32::RegisterResources(win32::ThisModule(), &table); }\n"
      << "  ~Registration() { win32::UnregisterResources(win32::ThisModule(), &table); }\n"
      << "} registration;\n}  // namespace\n";
    // Written beside the target and renamed over it once complete, so that a
    // failed write leaves the previous table as it was.
    const std::string target = argv[2];
    const std::string temporary = target + ".tmp" + std::to_string(getpid());
    {
      // The name is this process's: whatever is there (a stale temporary, a
      // planted link) goes, and the file is made new, never written through.
      ::unlink(temporary.c_str());
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      const std::string text = o.str();
      std::size_t done = 0;
      while (fd >= 0 && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      const bool closed = fd >= 0 && ::close(fd) == 0;
      if (!closed || done != text.size()) {
        std::remove(temporary.c_str());
        throw Failure{"cannot write " + target};
      }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
      const int err = errno;
      std::remove(temporary.c_str());
      throw Failure{"cannot write " + target + ": " + std::strerror(err)};
    }
  } catch (const Failure& e) {
    std::cerr << "kalorc: " << in << ": " << e.what << "\n";
    return 1;
  }
  return 0;
}
