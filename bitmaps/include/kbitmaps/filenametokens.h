#pragma once
// Texture file names that stand for families of files: tiles in UV space
// ("<UDIM>", "<udim>", "<UVTILE>", "<uvtile>", '$' tokens such as "$U",
// "$2v"), frames ("<frameNum>") and per-object files (user tokens "<name>").
#include <vector>

#include "kbitmaps/bmpevalcontext.h"
#include "kutils/charstring.h"

namespace KUtils {

// Pattern flags: bits 0-1 the tile numbering, bit 2 user tokens, bit 3
// "<frameNum>". 0 is a plain file name.
enum FileNamePattern : int {
  kTileNumberingMask = 3,
  kTilesNone = 0,
  kTilesUDIM = 1,
  kTilesUVTile = 2,
  kTilesDollar = 3,
  kPatternUserTokens = 4,
  kPatternFrameNumber = 8,
};

// The pattern flags of a name; with a list, the user-token names in the
// order they occur (a name that occurs twice is listed twice).
int scanFileNameTokens(const char* pattern, std::vector<CharString>* tokenList);

// What a concrete file name is built from.
struct FileNamePatternInfo {
  const char* pattern = nullptr;
  int flags = 0;
  int frameOffset = 0;
  const std::vector<CharString>* userTokens = nullptr;
};

// The file of tile column u, row v (both from 0). "<frameNum>" is replaced
// only when the context knows a frame (the frame plus the offset), user
// tokens only with a context (a token without value is removed).
void buildTileFileName(CharString& out, const FileNamePatternInfo& info, int u, int v, BmpEvalContext* context);

}  // namespace KUtils
