// Recognising multi-file patterns and building one concrete name.
#include "kbitmaps/filenametokens.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kutils/replace.h"

namespace KUtils {

namespace {

// Sorts a file name pattern by the tokens it holds and later turns it into one concrete file name.
// scanFileNameTokens yields a single tile scheme plus flags for frame and user tokens, and
// collects the user token names. buildTileFileName takes flags and names from the pattern info and
// fills in the tile first, then the frame, then the user tokens. The flags must come from the same
// pattern that is expanded, since they alone decide which replacement is tried.
bool isDollarLetter(char c) { return c == 'U' || c == 'u' || c == 'V' || c == 'v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hasDollarToken(const char* p) {
  for (; *p; p++) {
    if (*p != '$') continue;
    if (isDollarLetter(p[1])) return true;
    if (isDigit(p[1]) && isDollarLetter(p[2])) return true;
  }
  return false;
}

int dollarValue(char letter, int u, int v) {
  switch (letter) {
    case 'u': return u;
    case 'U': return u + 1;
    case 'v': return v;
    default: return v + 1;
  }
}

// Copies the pattern and puts a tile number where a token stands; a '$' that starts no token is
// kept as it is. With u = 4, "$u" gives 4, "$U" gives 5 and "$3U" gives 005.
std::string expandDollars(const char* p, int u, int v) {
  std::string out;
  char number[32];
  for (; *p; p++) {
    if (*p == '$' && isDollarLetter(p[1])) {
      std::snprintf(number, sizeof number, "%i", dollarValue(p[1], u, v));
      out += number;
      p += 1;
    } else if (*p == '$' && isDigit(p[1]) && isDollarLetter(p[2])) {
      std::snprintf(number, sizeof number, "%0*i", p[1] - '0', dollarValue(p[2], u, v));
      out += number;
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

void replaceToken(CharString& text, const char* token, const char* value) {
  replaceAll(text, CharString(token), CharString(value));
}

}  // namespace

int scanFileNameTokens(const char* pattern, std::vector<CharString>* tokenList) {
  if (!pattern) return 0;
  int flags = kTilesNone;
  // The tile schemes exclude each other and the first match wins, so a "$u" in a pattern that also
  // has a UDIM token stays literal text.
  if (std::strstr(pattern, "<UDIM>") || std::strstr(pattern, "<udim>"))
    flags = kTilesUDIM;
  else if (std::strstr(pattern, "<UVTILE>") || std::strstr(pattern, "<uvtile>"))
    flags = kTilesUVTile;
  else if (hasDollarToken(pattern))
    flags = kTilesDollar;
  for (const char* p = std::strchr(pattern, '<'); p; p = std::strchr(p + 1, '<')) {
    if (std::strncmp(p, "<UDIM>", 6) == 0 || std::strncmp(p, "<UVTILE>", 8) == 0) continue;
    if (std::strncmp(p, "<frameNum>", 10) == 0) {
      flags |= kPatternFrameNumber;
      continue;
    }
    const char* close = std::strchr(p + 1, '>');
    if (!close || close == p + 1) continue;
    flags |= kPatternUserTokens;
    if (tokenList) tokenList->emplace_back(p + 1, static_cast<int>(close - p - 1));
  }
  return flags;
}

void buildTileFileName(CharString& out, const FileNamePatternInfo& info, int u, int v, BmpEvalContext* context) {
  const char* pattern = info.pattern ? info.pattern : "";
  CharString name;
  char number[64];
  switch (info.flags & kTileNumberingMask) {
    case kTilesUDIM:
      name.set(pattern);
      if (std::strstr(pattern, "<udim>")) {
        std::snprintf(number, sizeof number, "%04i", u + 10 * v);
        replaceToken(name, "<udim>", number);
      } else {
        // Ten tiles make a row: u = 2, v = 1 gives 1013 here and 0012 in the lower-case form
        // above. A u above 9 would run into the next row's numbers.
        std::snprintf(number, sizeof number, "%i", 1001 + u + 10 * v);
        replaceToken(name, "<UDIM>", number);
      }
      break;
    case kTilesUVTile:
      name.set(pattern);
      if (std::strstr(pattern, "<uvtile>")) {
        std::snprintf(number, sizeof number, "_u%i_v%i", u, v);
        replaceToken(name, "<uvtile>", number);
      } else {
        std::snprintf(number, sizeof number, "_u%i_v%i", u + 1, v + 1);
        replaceToken(name, "<UVTILE>", number);
      }
      break;
    case kTilesDollar: name.set(expandDollars(pattern, u, v).c_str()); break;
    default: name.set(pattern); break;
  }
  int frame = 0;
  // Without a context or a frame number the frame token stays in the name. The sum is taken in 64
  // bits, so a large frame plus the offset cannot overflow an int.
  if ((info.flags & kPatternFrameNumber) && context && context->getFrameNumber(frame)) {
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(frame) + info.frameOffset);
    replaceToken(name, "<frameNum>", number);
  }
  if (info.userTokens && !info.userTokens->empty() && context) {
    for (const CharString& token : *info.userTokens) {
      const char* value = context->getTokenValue(token.ptr() ? token.ptr() : "");
      const std::string form = std::string("<") + (token.ptr() ? token.ptr() : "") + ">";
      replaceToken(name, form.c_str(), value ? value : "");
    }
  }
  // An equal name leaves out untouched; strcmp is reached only when both pointers are non-null.
  if (!out.ptr() || !name.ptr() || std::strcmp(out.ptr(), name.ptr()) != 0) out = name;
}

}  // namespace KUtils
