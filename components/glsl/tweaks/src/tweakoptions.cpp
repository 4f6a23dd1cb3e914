/*
 * Finds which entry of a tweak's option list matches a value, and looks up tweaks and groups by
 * name. Each search runs from the front and returns the first match or -1, so a later duplicate is
 * never reported. addOptions installs a list and has updateDefaultOptionIndex choose the search
 * that fits the tweak's type.
 */
#include <cmath>
#include <cstring>

#include "glsltweaks/tweakinfo.h"

namespace KaloTweaks {

namespace {

constexpr float kTableTolerance = 1.1920929e-7f;  // 2^-23

// Changes only A to Z and ignores the locale, so the bytes of multi-byte characters must match
// exactly.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringAsciiCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; i++)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

}  // namespace

int TweakInfo::findOptionInt(int v) const {
  for (std::size_t k = 0; k < options.size(); k++)
    if (options[k].value.i == v) return static_cast<int>(k);
  return -1;
}

// Compares exactly, unlike the tab search below, and a NaN matches nothing.
int TweakInfo::findOptionFloat(float v) const {
  for (std::size_t k = 0; k < options.size(); k++)
    if (options[k].value.f == v) return static_cast<int>(k);
  return -1;
}

int TweakInfo::findOptionIntTab(const std::vector<int>* tab) const {
  if (!tab) return -1;
  for (std::size_t k = 0; k < options.size(); k++) {
    const FPValue& o = options[k].value;
    // The sizes must agree before the loop below, which indexes o.tab by the size of the other
    // list.
    if (o.tabMissing || o.tab.size() != tab->size()) continue;
    bool same = true;
    for (std::size_t e = 0; same && e < tab->size(); e++) same = o.tab[e].i == (*tab)[e];
    if (same) return static_cast<int>(k);
  }
  return -1;
}

// Components match when their absolute difference is below 2^-23. The next float above 1.0 is
// exactly 2^-23 away and is refused, while the next one above 0.5 is 2^-24 away and matches.
int TweakInfo::findOptionFloatTab(const std::vector<float>* tab) const {
  if (!tab) return -1;
  for (std::size_t k = 0; k < options.size(); k++) {
    const FPValue& o = options[k].value;
    if (o.tabMissing || o.tab.size() != tab->size()) continue;
    bool same = true;
    // A NaN on either side differs.
    for (std::size_t e = 0; same && e < tab->size(); e++) same = std::fabs(o.tab[e].f - (*tab)[e]) < kTableTolerance;
    if (same) return static_cast<int>(k);
  }
  return -1;
}

// Options that differ only in w look the same here, and the first of them wins.
int TweakInfo::findOptionPoint3(const float v[3]) const {
  for (std::size_t k = 0; k < options.size(); k++) {
    const Point4& p = options[k].value.p;
    if (p.x == v[0] && p.y == v[1] && p.z == v[2]) return static_cast<int>(k);
  }
  return -1;
}

int TweakInfo::findOptionPoint4(const float v[4]) const {
  for (std::size_t k = 0; k < options.size(); k++) {
    const Point4& p = options[k].value.p;
    if (p.x == v[0] && p.y == v[1] && p.z == v[2] && p.w == v[3]) return static_cast<int>(k);
  }
  return -1;
}

int TweakInfo::findOptionPtr(const void* ptr) const {
  for (std::size_t k = 0; k < options.size(); k++)
    if (options[k].value.ptr == ptr) return static_cast<int>(k);
  return -1;
}

// Searches the labels, not the values. A null or empty string finds nothing, even if some option
// has an empty label.
int TweakInfo::findOptionString(const char* s) const {
  if (!s || !*s) return -1;
  for (std::size_t k = 0; k < options.size(); k++)
    if (sameIgnoringAsciiCase(options[k].label, s)) return static_cast<int>(k);
  return -1;
}

// Takes whatever value holds at this moment as the default, so the call belongs at a time when
// value still has it. Types without a search, such as textures and strings, get -1.
void TweakInfo::updateDefaultOptionIndex() {
  const int n = componentCount();
  switch (type) {
    case kBool:
    case kInt: defaultOption = findOptionInt(value.i[0]); break;
    case kFloat: defaultOption = findOptionFloat(value.f[0]); break;
    case kBool2:
    case kInt2:
    case kBool3:
    case kInt3:
    case kBool4:
    case kInt4: {
      const std::vector<int> tab(value.i, value.i + n);
      defaultOption = findOptionIntTab(&tab);
      break;
    }
    case kFloat2:
    case kFloat3:
    case kFloat4: {
      const std::vector<float> tab(value.f, value.f + n);
      defaultOption = findOptionFloatTab(&tab);
      break;
    }
    case kColor: defaultOption = findOptionPoint3(value.f); break;
    case kColorAlpha: defaultOption = findOptionPoint4(value.f); break;
    default: defaultOption = -1; break;
  }
}

void TweakInfo::addOptions(const std::vector<TweakOption>& entries) {
  // An empty list leaves the earlier options in place, while a filled one replaces them.
  if (entries.empty()) return;
  options = entries;
  flags |= kHasOptions;
  // This reads value, so value must be set before the options are added.
  updateDefaultOptionIndex();
  currentOption = defaultOption;
}

int TweakSet::findTweak(const char* tweakName) const {
  if (!tweakName || !*tweakName) return -1;
  for (std::size_t k = 0; k < tweaks.size(); k++)
    if (tweaks[k].name == tweakName) return static_cast<int>(k);
  return -1;
}

int findGroupByName(const std::vector<TweakSet>& groups, const char* groupName) {
  if (!groupName || !*groupName) return -1;
  for (std::size_t k = 0; k < groups.size(); k++)
    if (groups[k].name == groupName) return static_cast<int>(k);
  return -1;
}

}  // namespace KaloTweaks
