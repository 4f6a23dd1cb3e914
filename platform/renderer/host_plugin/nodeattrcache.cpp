/*
 * Looks up one named attribute in the nodes' user property text and remembers the answer for each
 * node. A lookup first tries the table under a shared lock, and only on a miss reads the node's
 * text and adds an entry under the exclusive lock. Callers get pointers into the entries, which
 * hold until freeMem or an init with another name empties the table. The parse functions turn such
 * a text into a colour, a float or an int.
 */
#include "krender/nodeattrcache.h"

#include <cstdlib>
#include <mutex>

#include "max/scene/inode.h"
#include "max/shading/shadecontext.h"

namespace KUtils {

namespace {

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

bool sameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Up to four comma-separated numbers; the count read.
int readNumbers(const char* text, float v[4]) {
  // A field that does not read counts as 0 and keeps its place: "1,x,3" gives 1, 0, 3 and the
  // count 3. A comma at the very end adds no field, and null or empty text gives 0.
  int n = 0;
  const char* p = text;
  while (p && *p && n < 4) {
    char* end = nullptr;
    const float f = std::strtof(p, &end);
    v[n++] = end == p ? 0.0f : f;
    while (*p && *p != ',') ++p;
    if (*p == ',')
      ++p;
    else
      break;
  }
  return n;
}

}  // namespace

NodeAttrCache::NodeAttrCache() = default;
NodeAttrCache::~NodeAttrCache() = default;

void NodeAttrCache::init(const MCHAR* n) {
  std::unique_lock<std::shared_mutex> hold(lock);
  const std::u16string fresh = n ? n : u"";
  // Entries answer for one name only, so a new name drops them; the same name keeps them and the
  // pointers handed out.
  if (fresh != name) entries.clear();
  name = fresh;
}

// Entries end at a semicolon or line break, and the first match wins. With key "foo", the text
// "a=1; Foo = 2 ;b=3" gives "2". Only the first equals sign splits, so "foo=a=b" gives "a=b".
std::string NodeAttrCache::valueIn(const std::u16string& props, const std::u16string& key, bool& found) {
  found = false;
  std::size_t i = 0;
  while (i <= props.size()) {
    std::size_t e = i;
    while (e < props.size() && props[e] != u';' && props[e] != u'\r' && props[e] != u'\n') ++e;
    const std::u16string_view entry(props.data() + i, e - i);
    const std::size_t eq = entry.find(u'=');
    if (eq != std::u16string_view::npos && sameNoCase(trim(entry.substr(0, eq)), key)) {
      found = true;
      return MSTR(std::u16string(trim(entry.substr(eq + 1)))).ToUTF8();
    }
    i = e + 1;
  }
  return std::string();
}

const char* NodeAttrCache::findAttribVal(ShadeContext& sc) { return findAttribVal(sc.Node()); }

const char* NodeAttrCache::findAttribVal(INode* node) {
  if (!node) return nullptr;
  {
    std::shared_lock<std::shared_mutex> hold(lock);
    auto it = entries.find(node);
    // A node without the attribute is remembered too, and answers null without its text being read
    // again. An attribute with an empty value is found and gives "", not null.
    if (it != entries.end()) return it->second->found ? it->second->value.c_str() : nullptr;
  }
  MSTR props;
  node->GetUserPropBuffer(props);
  std::unique_lock<std::shared_mutex> hold(lock);
  // Another thread may have looked the node up meanwhile: its entry stays,
  // so that a text already handed out is never replaced.
  auto it = entries.find(node);
  if (it == entries.end()) {
    auto entry = std::make_unique<Entry>();
    entry->value = valueIn(props.str(), name, entry->found);
    it = entries.emplace(node, std::move(entry)).first;
  }
  return it->second->found ? it->second->value.c_str() : nullptr;
}

void NodeAttrCache::freeMem() {
  std::unique_lock<std::shared_mutex> hold(lock);
  entries.clear();
}

std::size_t NodeAttrCache::cachedNodes() const {
  std::shared_lock<std::shared_mutex> hold(lock);
  return entries.size();
}

AColor NodeAttrCache::parseColorAttrib(const char* text) {
  float v[4] = {0, 0, 0, 0};
  switch (readNumbers(text, v)) {
    case 4: return AColor(v[0], v[1], v[2], v[3]);
    case 3: return AColor(v[0], v[1], v[2], 1.0f);
    case 2: return AColor(v[0], v[1], 0.0f, 1.0f);
    // A single number is a grey: "0.5" gives 0.5 in all three channels, with alpha 1.
    case 1: return AColor(v[0], v[0], v[0], 1.0f);
    default: return AColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
}

float NodeAttrCache::parseFloatAttrib(const char* text) {
  float v[4] = {0, 0, 0, 0};
  switch (readNumbers(text, v)) {
    // Four numbers give the last one, the place parseColorAttrib reads as alpha; two or three give
    // their mean, so "0.2,0.4,0.6" is 0.4.
    case 4: return v[3];
    case 3: return (v[0] + v[1] + v[2]) / 3.0f;
    case 2: return (v[0] + v[1]) / 2.0f;
    case 1: return v[0];
    default: return 0.0f;
  }
}

int NodeAttrCache::parseIntAttrib(const char* text) {
  // The first number, read as an integer (an id keeps every digit, which a
  // float would not), kept to the int range; a text that does not read
  // counts as 0.
  if (!text) return 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  if (v > 2147483647LL) return 2147483647;
  if (v < -2147483647LL - 1) return -2147483647 - 1;
  return int(v);
}

}  // namespace KUtils
