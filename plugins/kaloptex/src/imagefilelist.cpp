/*
 * Turns a text list into two tables, one of distinct file names and one of a name index per frame,
 * and later maps a host time to a frame and its name. load() runs a Parser: parse() cuts the bytes
 * into lines, and takeLine() either adds frames or calls parse() again for an included list, so
 * nested lists share the tables and the visited set. A failure at any depth ends the whole read,
 * and load() then empties the tables. fileForTime() works from those tables and the timing fields,
 * which clear() leaves alone.
 */
#include "imagefilelist.h"

#include <cmath>
#include <cstdint>
#include <set>

#include "kimage/filestream.h"

namespace KaloPtex {

namespace {

constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kShareRead = 1;
constexpr std::uint32_t kOpenExisting = 0 | 4;  // an existing file, read sequentially

std::string directoryOf(const std::string& p) {
  // The slash is kept so a bare name can simply be appended: "maps/a.ifl" gives "maps/". A path
  // without a slash gives "", which leaves the name as it is.
  const std::size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

struct Parser {
  ImageFileList& list;
  std::set<std::string> visited;

  bool parse(const std::string& file, int depth) {
    // The path is entered before the file is opened, so a list that includes itself, directly or
    // through another, ends here instead of recursing.
    if (!visited.insert(file).second) return true;  // read already: counted as parsed
    if (depth > ImageFileList::kMaxDepth) {
      list.error = "Included lists nest too deep at \"" + file + "\"";
      return false;
    }
    PFileStream stream;
    if (stream.openFile(file.c_str(), kGenericRead, kShareRead, kOpenExisting) != 0) {
      list.error = depth == 0 ? "Error opening file" : "Error opening included file \"" + file + "\"";
      return false;
    }
    const std::string dir = directoryOf(file);
    std::string line;
    char buf[4096];
    bool ok = true;
    auto take = [&](std::string& l) {
      if (!ok) return;
      ok = takeLine(l, dir, depth);
    };
    for (;;) {
      int got = 0;
      if (stream.read(buf, int(sizeof buf), got) != 0 || got <= 0) break;
      // The line buffer lives outside the read loop, so a name split across two 4096-byte reads is
      // still joined.
      for (int i = 0; i < got && ok; i++) {
        const char c = buf[i];
        if (c == '\n') {
          take(line);
          line.clear();
        } else if (line.size() < std::size_t(ImageFileList::kMaxLine)) {
          line.push_back(c);
        }
      }
      if (!ok) break;
    }
    // The last line may lack its newline, so what is left over is taken here.
    if (ok && !line.empty()) take(line);
    stream.close();
    return ok;
  }

  bool takeLine(std::string l, const std::string& dir, int depth) {
    const std::size_t end = l.find_first_of(";\r\n");
    // Cuts at a semicolon, which starts a remark, and also drops the carriage return of a Windows
    // line end.
    if (end != std::string::npos) l.resize(end);
    // A repeat count: digits at the end, after a blank.
    long count = 1;
    std::size_t e = l.size();
    while (e > 0 && isBlank(l[e - 1])) e--;
    std::size_t d = e;
    while (d > 0 && l[d - 1] >= '0' && l[d - 1] <= '9') d--;
    // "wave 12" is the name "wave" shown 12 times; "wave12" has no blank before the digits and
    // "12" has nothing before them, so both stay names.
    if (d < e && d > 0 && isBlank(l[d - 1])) {
      count = 0;
      for (std::size_t i = d; i < e; i++) {
        count = count * 10 + (l[i] - '0');
        if (count > 1000000) count = 1000000;  // beyond the limit anyway
      }
      l.resize(d);
    }
    // A count of 0 drops the line, an included list as well.
    if (count <= 0) return true;
    std::size_t a = 0, b = l.size();
    while (a < b && isBlank(l[a])) a++;
    while (b > a && isBlank(l[b - 1])) b--;
    std::string name = l.substr(a, b - a);
    if (name.empty()) return true;
    // A bare name belongs to the folder of the list that mentions it, which for an included list
    // may differ from the outermost one.
    if (name.find_first_of("/\\") == std::string::npos) name = dir + name;
    if (isImageFileList(name)) return parse(name, depth + 1);
    int index = -1;
    for (std::size_t i = 0; i < list.names.size(); i++)
      if (list.names[i] == name) {
        index = int(i);
        break;
      }
    if (index < 0) {
      list.names.push_back(name);
      index = int(list.names.size()) - 1;
    }
    if (count > ImageFileList::kMaxRepeat) count = ImageFileList::kMaxRepeat;
    for (long i = 0; i < count; i++) list.frames.push_back(index);
    return true;
  }
};

}  // namespace

bool isImageFileList(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || name.find_first_of("/\\", dot) != std::string::npos) return false;
  const std::string ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'i' && lower(ext[1]) == 'f' && lower(ext[2]) == 'l';
}

void ImageFileList::clear() {
  loaded = failed = false;
  path.clear();
  error.clear();
  frames.clear();
  names.clear();
}

bool ImageFileList::load(const std::string& listPath) {
  // A failed read is remembered too, so asking again for the same path does not reopen the file.
  if ((loaded || failed) && listPath == path) return loaded;
  clear();
  path = listPath.substr(0, 1024);
  Parser p{*this, {}};
  if (p.parse(path, 0)) {
    loaded = true;
  } else {
    // Frames read before the failure are dropped, but the error text stays for the caller to log.
    frames.clear();
    names.clear();
    failed = true;
  }
  return loaded;
}

std::string ImageFileList::fileForTime(int t) const {
  const long long n = (long long)frames.size();
  if (n == 0 || endCondition < 0 || endCondition > 2) return std::string();
  const double scaled = (double(t) - double(startTime)) * double(playbackRate);
  if (!std::isfinite(scaled)) return std::string();
  // The limits keep the value inside the integer's range, since converting a larger double would
  // be undefined.
  const long long a = (long long)std::fmax(std::fmin(scaled, 9e15), -9e15);
  const long long d = ticksPerFrame > 0 ? ticksPerFrame : 1;
  // The length of one pass: 3 frames of 160 ticks make 480. When holding, 170 gives frame 1,
  // anything below 1 the first frame and 500 the last.
  const long long e = n * d;
  long long f;
  if (endCondition == 2) {
    f = a < 1 ? 0 : a < e ? a / d : n - 1;
  } else {
    long long m = a % e;
    // The remainder takes the sign of a: -10 with a pass of 480 becomes 470, which is the last of
    // the three frames.
    if (m < 0) m += e;
    f = m / d;
    if (endCondition == 1) {
      const bool odd = a >= 0 ? ((a / e) % 2) == 1 : (((-a) / e) % 2) == 0;
      // The second pass runs backwards: at 500 the remainder 20 gives frame 0, which is turned
      // into frame 2.
      if (odd) f = n - 1 - f;
    }
  }
  if (f < 0 || f >= n) return std::string();
  const int index = frames[std::size_t(f)];
  return index >= 0 && std::size_t(index) < names.size() ? names[std::size_t(index)] : std::string();
}

}  // namespace KaloPtex
