// The option lists of drop-down parameters, kept between the parse and the
// reads of its entries as the compiler library does.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "OSL/oslcomp.h"

namespace OSL_Kalo {

namespace {

// Parses option text such as "Low:1|High:2" into a list that one mutex guards and every thread
// shares. Each parse replaces the whole list, with an empty one when any entry is bad, and the
// indexed reads that follow answer from it. A returned value holds a pointer to its entry's name,
// which stays good until the next parse.
struct Entry {
  std::string name;
  NameValuePair value;
};

constexpr std::size_t kMaxOptionsText = 64 * 1024;
constexpr std::size_t kMaxOptions = 4096;

std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::vector<Entry>& kept() {
  static std::vector<Entry> e;
  return e;
}

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return s.substr(b, e - b);
}

// One number, the whole of text; false for anything else (a float also
// when it is out of range or not finite).
bool number(const std::string& text, bool& isInt, int& i, float& f) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // "3" is taken here as an int; "3.0" and "1e3" stop the integer reader early and fall through to
  // the float reader, as does a whole number beyond the int range.
  const long l = std::strtol(text.c_str(), &end, 10);
  if (*end == '\0' && errno == 0 && l >= -2147483647L - 1 && l <= 2147483647L) {
    isInt = true;
    i = static_cast<int>(l);
    f = static_cast<float>(l);
    return true;
  }
  errno = 0;
  const float v = std::strtof(text.c_str(), &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(v)) return false;
  isInt = false;
  f = v;
  return true;
}

bool value(const std::string& text, NameValuePair& out) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  // One number gives an int or a float, three give a colour, and any other count is refused.
  if (parts.size() == 1) {
    bool isInt = false;
    if (!number(parts[0], isInt, out.i, out.f[0])) return false;
    out.kind = isInt ? NameValuePair::Int : NameValuePair::Float;
    return true;
  }
  if (parts.size() != 3) return false;
  for (int k = 0; k < 3; k++) {
    bool isInt = false;
    int ignored = 0;
    if (!number(parts[static_cast<std::size_t>(k)], isInt, ignored, out.f[k])) return false;
  }
  out.kind = NameValuePair::Color;
  return true;
}

}  // namespace

int NameValuePair::asInt() const {
  switch (kind) {
    case Int: return i;
    case Float:
    case Color: {
      const float v = std::trunc(f[0]);
      // The float 2147483647.0f is really 2147483648, so the comparison catches every value the
      // cast could not hold.
      return v >= 2147483647.0f ? 2147483647 : v <= -2147483648.0f ? -2147483647 - 1 : static_cast<int>(v);
    }
    default: return 0;
  }
}

float NameValuePair::asFloat() const {
  switch (kind) {
    case Int: return static_cast<float>(i);
    case Float:
    case Color: return f[0];
    default: return 0.0f;
  }
}

void NameValuePair::asColor(float out[3]) const {
  for (int k = 0; k < 3; k++)
    out[k] = kind == Int ? static_cast<float>(i) : kind == Float ? f[0] : kind == Color ? f[k] : 0.0f;
}

int parseDropboxMetadataString(const char* text, bool isMapper) {
  std::vector<Entry> entries;
  bool ok = text != nullptr;
  const std::string all = text ? text : "";
  if (all.size() > kMaxOptionsText || trim(all).empty()) ok = false;
  std::size_t at = 0;
  // The bound includes the end of the text, so a trailing bar yields an empty last entry and
  // refuses the list.
  while (ok && at <= all.size()) {
    std::size_t bar = all.find('|', at);
    if (bar == std::string::npos) bar = all.size();
    const std::string item = all.substr(at, bar - at);
    at = bar + 1;
    Entry e;
    // The last colon splits, so "a:b:3" is the name "a:b" with the value 3.
    const std::size_t colon = item.rfind(':');
    e.name = trim(colon == std::string::npos ? item : item.substr(0, colon));
    if (e.name.empty() || entries.size() >= kMaxOptions) {
      ok = false;
      break;
    }
    if (colon != std::string::npos) {
      ok = value(trim(item.substr(colon + 1)), e.value);
    } else if (isMapper) {
      ok = false;  // a mapper names the value of every entry
    } else {
      // Without a value an entry takes its position: "Low|High" gives 0 and 1.
      e.value.kind = NameValuePair::Int;
      e.value.i = static_cast<int>(entries.size());
      e.value.f[0] = static_cast<float>(e.value.i);
    }
    if (ok) entries.push_back(std::move(e));
  }
  std::lock_guard<std::mutex> g(lock());
  kept() = ok ? std::move(entries) : std::vector<Entry>();
  // The name pointers are set only once the entries lie in their final place, since moving a short
  // string can move its characters.
  for (Entry& e : kept()) e.value.name = e.name.c_str();
  return static_cast<int>(kept().size());
}

NameValuePair getDropboxMetadataElementAtIndex(int i) {
  std::lock_guard<std::mutex> g(lock());
  if (i < 0 || static_cast<std::size_t>(i) >= kept().size()) return NameValuePair();
  return kept()[static_cast<std::size_t>(i)].value;
}

}  // namespace OSL_Kalo
