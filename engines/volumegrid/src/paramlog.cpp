/*
 * Writes parameter values to a text log frame by frame and reads such a log back through virtual
 * hooks. writeBlock() emits a frame header, a section name and name=value lines: the full set the
 * first time a block is seen, then just the values that changed. To do so, blocks holds the last
 * logged values and written_ the text already stored, and createLogFile() starts both afresh.
 * parseLog() walks the same format and hands the text to beginSection(), setArraySize() and
 * applyValue().
 */
#include "volumegrid/paramlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kutils/replacingfile.h"

namespace {

constexpr const char kFramePrefix[] = "_____________________F";

// The cast keeps bytes from 128 up, such as those of UTF-8 text, from comparing as negative and
// being trimmed.
bool blank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) a++;
  while (b > a && blank(s[b - 1])) b--;
  return s.substr(a, b - a);
}

// Cuts at commas and trims the pieces, so "a, b" gives "a" and "b". Empty pieces are kept, and a
// null list gives no names.
std::vector<std::string> splitNames(const char* list) {
  std::vector<std::string> out;
  if (!list) return out;
  std::string s(list);
  size_t start = 0;
  while (start <= s.size()) {
    const size_t comma = s.find(',', start);
    const size_t end = comma == std::string::npos ? s.size() : comma;
    out.push_back(trim(s.substr(start, end - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The offset just past scanf's leading white space.
size_t skipSpace(const std::string& s, size_t p) {
  while (p < s.size() && (s[p] == ' ' || (s[p] >= '\t' && s[p] <= '\r'))) p++;
  return p;
}

}  // namespace

// These defaults make a logger that does nothing: false here drops the parameter from
// writeBlock(), and beginSection() returning false with error empty makes parseLog() skip the
// section quietly.
bool BaseParamLogger::describeParam(int, std::string&, int&) { return false; }
void BaseParamLogger::formatValue(int, std::string&, int) {}
bool BaseParamLogger::beginSection(const std::string&, int) { return false; }
void BaseParamLogger::setArraySize(const std::string&, int) {}
void BaseParamLogger::applyValue(const std::string&, const std::string&, int) {}

std::string BaseParamLogger::formatFloat(double v) {
  char buf[64];
  // Six significant digits are kept, so 1234567 becomes "1.23457e+06" and does not read back
  // exactly.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  // The standard gives to_chars this precision exactly "%.6g"'s text,
  // without the locale's separator.
  return std::string(buf, r.ptr);
}

std::string BaseParamLogger::formatInt(int v) { return std::to_string(v); }

// Skips white space before each number and ignores text after the last one. On false, elements
// before the bad one have already been written to out.
bool BaseParamLogger::readFloats(const std::string& text, float* out, int count) {
  size_t p = 0;
  for (int i = 0; i < count; i++) {
    p = skipSpace(text, p);
    if (p >= text.size()) return false;
    const char* first = text.data() + p;
    const char* last = text.data() + text.size();
    // from_chars takes no leading '+', unlike scanf, so it is stepped over by hand.
    if (*first == '+') first++;
    float v = 0.0f;
    const auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // scanf's answer for an overflowing number: the infinity of its sign.
      v = *first == '-' ? -HUGE_VALF : HUGE_VALF;
      const char* q = first;
      while (q < last && !blank(*q)) q++;
      out[i] = v;
      p = size_t(q - text.data());
      continue;
    }
    if (r.ec != std::errc()) return false;
    out[i] = v;
    p = size_t(r.ptr - text.data());
  }
  return true;
}

// Reads the number at the start and ignores what follows, so "12abc" gives 12. On failure out
// keeps its value.
bool BaseParamLogger::readInt(const std::string& text, int& out) {
  size_t p = skipSpace(text, 0);
  if (p < text.size() && text[p] == '+') p++;
  const auto r = std::from_chars(text.data() + p, text.data() + text.size(), out);
  return r.ec == std::errc();
}

bool BaseParamLogger::createLogFile(const std::string& path) {
  fileName = path;
  written_.clear();
  // With no blocks remembered, the next writeBlock() of a section lists all its parameters again.
  blocks.clear();
  writeError = KUtils::replaceFileContents(path, "", 0);
  return writeError.empty();
}

// A count below zero marks a single value. Otherwise the text is the count, an arrow and the
// elements, as in "3 -> 1,2,3,"; parseLog() accepts the comma after the last one.
std::string BaseParamLogger::formatParam(int index) {
  std::string name;
  int count = -1;
  if (!describeParam(index, name, count)) return {};
  std::string text;
  if (count < 0) {
    formatValue(index, text, 0);
    return text;
  }
  std::string out = std::to_string(count) + " -> ";
  for (int i = 0; i < count; i++) {
    text.clear();
    formatValue(index, text, i);
    out += text;
    out += ',';
  }
  return out;
}

void BaseParamLogger::writeBlock(const std::string& sectionName, int blockIndex, int paramCount, int frame,
                                 const char* excludeList) {
  const std::string header = std::string(kFramePrefix) + std::to_string(frame) + "\n" + sectionName + "\n";
  std::string lines;
  PB* record = nullptr;
  for (PB& b : blocks)
    if (b.blockIndex == blockIndex && b.name == sectionName) record = &b;
  if (!record) {
    // The pointer is taken after push_back because growth can move the blocks.
    blocks.push_back(PB{sectionName, blockIndex, {}});
    record = &blocks.back();
    // Excluded names never enter the record, so later calls for this block leave them out whatever
    // list they pass.
    const std::vector<std::string> excluded = splitNames(excludeList);
    lines = header;
    for (int i = 0; i < paramCount; i++) {
      std::string name;
      int count = -1;
      if (!describeParam(i, name, count)) continue;
      if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
      PARAM p{i, frame, name, formatParam(i)};
      lines += p.name + "=" + p.value + "\n";
      record->params.push_back(std::move(p));
    }
  } else {
    for (PARAM& p : record->params) {
      // One value per frame: if x=1 was logged for frame 5, x=2 in a second call for frame 5 is
      // passed over, and a call for another frame picks it up.
      if (p.frame == frame) continue;
      std::string text = formatParam(p.index);
      if (text == p.value) continue;
      // The header waits for the first changed value, so a block without changes adds nothing to
      // the log.
      if (lines.empty()) lines = header;
      p.value = std::move(text);
      p.frame = frame;
      lines += p.name + "=" + p.value + "\n";
    }
  }
  if (lines.empty() || fileName.empty()) return;
  // The file is replaced as a whole, old text plus new lines. written_ moves on only after
  // success, so it keeps matching what was last stored.
  const std::string next = written_ + lines;
  const std::string failed = KUtils::replaceFileContents(fileName, next.data(), next.size());
  if (failed.empty())
    written_ = next;
  else
    writeError = failed;
}

void BaseParamLogger::fail(int line, const char* message) {
  errorLine = line;
  error = "ERROR at line " + std::to_string(line) + "\n" + message;
}

bool BaseParamLogger::readLogFile(const std::string& path) {
  error.clear();
  std::string text;
  // O_NONBLOCK keeps open() from waiting on a FIFO that has no writer; the S_ISREG test then turns
  // away whatever is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxLogBytes;
  if (ok) {
    text.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    // A file that shrank underneath is read as far as it went.
    text.resize(got);
  }
  if (fd >= 0) ::close(fd);
  if (!ok) {
    error = "Can't open the file";
    return false;
  }
  return parseLog(text);
}

bool BaseParamLogger::parseLog(const std::string& text) {
  error.clear();
  errorLine = 0;
  size_t pos = 0;
  int line = 0;
  // The next non-empty line; false at the end of the text.
  auto nextLine = [&](std::string& out) {
    while (pos < text.size()) {
      const size_t start = pos;
      while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') pos++;
      out.assign(text, start, pos - start);
      while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) {
        // Counting '\n' alone makes "\r\n" one line, and empty lines still advance the number.
        if (text[pos] == '\n') line++;
        pos++;
      }
      if (!out.empty()) return true;
    }
    return false;
  };
  std::string l;
  bool applying = true;
  while (nextLine(l)) {
    if (l.compare(0, sizeof kFramePrefix - 1, kFramePrefix) == 0) {
      int frame = 0;
      const size_t f = l.find('F');
      const std::string digits = l.substr(f + 1);
      const size_t d = skipSpace(digits, 0);
      if (d >= digits.size() ||
          !(std::isdigit(static_cast<unsigned char>(digits[d])) || digits[d] == '-' || digits[d] == '+') ||
          !readInt(digits, frame)) {
        fail(line, "No frame index");
        return false;
      }
      std::string name;
      if (!nextLine(name)) {
        fail(line, "Unexpected end");
        return false;
      }
      applying = beginSection(name, frame);
      // False with error set ends the parse with that message; false with error empty skips lines
      // up to the next frame header.
      if (!applying && !error.empty()) {
        const std::string message = error;
        fail(line, message.c_str());
        return false;
      }
      continue;
    }
    if (!applying) continue;
    const size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = trim(l.substr(0, eq));
    // An arrow anywhere in the line selects the array form. A single value is passed on untrimmed,
    // with index 0.
    if (l.find("->") == std::string::npos) {
      applyValue(name, l.substr(eq + 1), 0);
      continue;
    }
    size_t p = eq + 1;
    while (p < l.size() && (blank(l[p]) || l[p] == '=' || l[p] == ',')) p++;
    if (p >= l.size() || !std::isdigit(static_cast<unsigned char>(l[p]))) {
      fail(line, "Syntax error reading the array size");
      return false;
    }
    long long count = 0;
    while (p < l.size() && std::isdigit(static_cast<unsigned char>(l[p]))) {
      // The cap keeps a long run of digits from overflowing; a count that large then fails the
      // element check below.
      count = std::min<long long>(count * 10 + (l[p] - '0'), 1LL << 40);
      p++;
    }
    while (p < l.size() && blank(l[p])) p++;
    size_t tokenEnd = p;
    while (tokenEnd < l.size() && !blank(l[tokenEnd])) tokenEnd++;
    // The arrow must stand alone between blanks: "3 -> 1,2,3," passes, "3->1,2,3," ends here.
    if (l.compare(p, tokenEnd - p, "->") != 0) {
      fail(line, "Syntax error");
      return false;
    }
    p = tokenEnd;
    // The elements the line holds bound the table: a count beyond them is
    // refused before anything of the line is applied or sized.
    std::vector<std::string> elements;
    // Stops once count elements are found and ignores the rest. A comma at the end adds no
    // element, but an empty piece between two commas is one.
    for (size_t q = p; elements.size() < size_t(count);) {
      while (q < l.size() && blank(l[q])) q++;
      if (q >= l.size()) break;
      const size_t comma = l.find(',', q);
      const size_t end = comma == std::string::npos ? l.size() : comma;
      elements.push_back(trim(l.substr(q, end - q)));
      q = comma == std::string::npos ? l.size() : comma + 1;
    }
    if (elements.size() < size_t(count)) {
      fail(line, "Missing array arguments");
      return false;
    }
    setArraySize(name, int(count));
    for (size_t i = 0; i < elements.size(); i++) applyValue(name, elements[i], int(i));
  }
  return true;
}
