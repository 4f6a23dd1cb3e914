/*
 * Builds a set of tooltip texts with one search string replaced throughout, and keeps the copies
 * in equal blocks of kBlock bytes that strings points into. Longer results are cut to kBlock - 1
 * characters.
 */
#include "kfbwidgets/tooltipstrings.h"

#include <cstring>

namespace KFBWidgets {

namespace {
std::size_t boundedLength(const char* s) {
  std::size_t n = 0;
  while (s && n < 256 && s[n]) n++;
  return n;
}
}  // namespace

TooltipStrings::~TooltipStrings() { number = 0; }

int TooltipStrings::set(const char* const* texts, int n, const char* find, const char* replace) {
  if (n < 1 || !texts) return 0;
  // Storage is kept for an equal or smaller set, whose texts overwrite the earlier ones.
  if (n > number) {
    blocks.assign(static_cast<std::size_t>(n) * kBlock, '\0');
    strings.assign(static_cast<std::size_t>(n), nullptr);
  }
  number = n;
  const std::size_t findLen = boundedLength(find), replaceLen = boundedLength(replace);
  for (int i = 0; i < n; i++) {
    char* out = &blocks[static_cast<std::size_t>(i) * kBlock];
    strings[static_cast<std::size_t>(i)] = out;
    const char* src = texts[i] ? texts[i] : "";
    int w = 0;
    while (*src && w < kBlock - 1) {
      if (findLen > 0 && std::strncmp(src, find, findLen) == 0) {
        for (std::size_t k = 0; k < replaceLen && w < kBlock - 1; k++) out[w++] = replace[k];
        // Scanning resumes behind the match, so replaced text is not searched again.
        src += findLen;
      } else {
        out[w++] = *src++;
      }
    }
    out[w] = 0;
  }
  return n;
}

}  // namespace KFBWidgets
