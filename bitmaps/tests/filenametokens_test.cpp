// Multi-file patterns: the scan and the concrete names built from them.
#include "kbitmaps/filenametokens.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace KUtils;

namespace {

// An evaluation context whose answers the tests set through its public fields; the members the
// name builder has no use for return fixed values.
class TokenContext final : public BmpEvalContext {
 public:
  void getUV(float uv[2]) override { uv[0] = uv[1] = 0.0f; }
  int getObjectIndex() override { return 0; }
  // Null stands for a token without value. Otherwise the pointer refers to the string in the map
  // and holds until that entry changes.
  const char* getTokenValue(const char* name) override {
    auto i = values.find(name);
    return i == values.end() ? nullptr : i->second.c_str();
  }
  void setLookupValid(int) override {}
  int getWrapMode() override { return 0; }
  // The return value says whether a frame is known; when it is not, f is left untouched.
  int getFrameNumber(int& f) override {
    if (!knowsFrame) return 0;
    f = frame;
    return 1;
  }
  std::map<std::string, std::string> values;
  bool knowsFrame = false;
  int frame = 0;
};

// Runs the two steps in their required order: the scan yields flags and the token list, and the
// builder works from both. The info structure points at the local list, which outlives the call.
std::string build(const char* pattern, int u, int v, BmpEvalContext* ctx, int offset = 0) {
  std::vector<CharString> tokens;
  FileNamePatternInfo info;
  info.pattern = pattern;
  info.flags = scanFileNameTokens(pattern, &tokens);
  info.frameOffset = offset;
  info.userTokens = &tokens;
  CharString out;
  buildTileFileName(out, info, u, v, ctx);
  // An empty result may have a null pointer, from which a std::string must not be built.
  return out.ptr() ? out.ptr() : "";
}

}  // namespace

TEST(FileNameTokens, ScanTable) {
  // Expected tokens come without their brackets, in order and with repeats. Lower-case tile tokens
  // count as tiles and as user tokens at once, and $ with a digit counts only if u or v follows.
  struct Row {
    const char* pattern;
    int flags;
    std::vector<std::string> tokens;
  } rows[] = {
      {"wood.png", 0, {}},
      {"wood.<UDIM>.png", kTilesUDIM, {}},
      {"wood.<udim>.png", kTilesUDIM | kPatternUserTokens, {"udim"}},
      {"wood<UVTILE>.png", kTilesUVTile, {}},
      {"wood<uvtile>.png", kTilesUVTile | kPatternUserTokens, {"uvtile"}},
      {"wood_$U_$V.png", kTilesDollar, {}},
      {"wood_$2u.png", kTilesDollar, {}},
      {"wood_$2x.png", 0, {}},
      {"a$", 0, {}},
      {"<UDIM> beats $U", kTilesUDIM, {}},
      {"f.<frameNum>.exr", kPatternFrameNumber, {}},
      {"<obj>_<UDIM>_<obj>.png", kTilesUDIM | kPatternUserTokens, {"obj", "obj"}},
      {"empty<>.png", 0, {}},
      {"open<token.png", 0, {}},
  };
  for (const Row& r : rows) {
    std::vector<CharString> tokens;
    EXPECT_EQ(scanFileNameTokens(r.pattern, &tokens), r.flags) << r.pattern;
    // Fatal, because the loop below indexes both lists by the same position.
    ASSERT_EQ(tokens.size(), r.tokens.size()) << r.pattern;
    for (size_t i = 0; i < tokens.size(); i++) EXPECT_STREQ(tokens[i].ptr(), r.tokens[i].c_str()) << r.pattern;
    EXPECT_EQ(scanFileNameTokens(r.pattern, nullptr), r.flags) << "no list: the flags alone";
  }
  EXPECT_EQ(scanFileNameTokens(nullptr, nullptr), 0);
}

TEST(FileNameTokens, BuildTable) {
  TokenContext none;
  // <UDIM> is 1001 + u + 10 v, so (2, 3) gives 1033; <udim> leaves out the 1001 and pads to four
  // digits, 0032. Upper-case <UVTILE> and $U count from 1, the lower-case forms from 0. A digit
  // sets the width: $3U with u = 11 gives 012.
  struct Row {
    const char* pattern;
    int u, v;
    const char* expect;
  } rows[] = {
      {"a.<UDIM>.png", 2, 3, "a.1033.png"},
      {"a.<udim>.png", 2, 3, "a.0032.png"},
      {"<UDIM>/<UDIM>", 0, 0, "1001/1001"},
      {"a.<UDIM>.png", 0, 899, "a.9991.png"},
      {"both <udim> <UDIM>", 1, 0, "both 0001 <UDIM>"},
      {"t<UVTILE>.tif", 0, 0, "t_u1_v1.tif"},
      {"t<uvtile>.tif", 0, 0, "t_u0_v0.tif"},
      {"t<uvtile>.tif", 4, 7, "t_u4_v7.tif"},
      {"t_$U_$V.png", 0, 1, "t_1_2.png"},
      {"t_$u_$v.png", 0, 1, "t_0_1.png"},
      {"t_$2u_$2v.png", 0, 1, "t_00_01.png"},
      {"t_$3U.png", 11, 0, "t_012.png"},
      {"t_$2x_$U.png", 0, 1, "t_$2x_1.png"},
      {"cost$.png", 0, 0, "cost$.png"},
      {"plain.png", 5, 5, "plain.png"},
      {"keep<>this", 0, 0, "keep<>this"},
  };
  for (const Row& r : rows) EXPECT_EQ(build(r.pattern, r.u, r.v, &none), r.expect) << r.pattern;
}

TEST(FileNameTokens, FramesAndUserTokens) {
  TokenContext ctx;
  ctx.knowsFrame = true;
  ctx.frame = 7;
  EXPECT_EQ(build("f.<frameNum>.exr", 0, 0, &ctx, 100), "f.107.exr");
  // The offset is added to the frame, 7 - 7 = 0, at both places and without padding.
  EXPECT_EQ(build("f.<frameNum>.<frameNum>", 0, 0, &ctx, -7), "f.0.0");
  EXPECT_EQ(build("f.<frameNum>.exr", 0, 0, nullptr, 100), "f.<frameNum>.exr") << "no context";
  ctx.knowsFrame = false;
  EXPECT_EQ(build("f.<frameNum>.exr", 0, 0, &ctx, 100), "f.<frameNum>.exr") << "context without frame";

  ctx.values["obj"] = "chair";
  EXPECT_EQ(build("<obj>_<UDIM>.png", 0, 0, &ctx), "chair_1001.png");
  // Tile (1, 1) gives 1001 + 1 + 10 = 1012, and the repeated token is replaced at both places.
  EXPECT_EQ(build("<obj>_<UDIM>_<obj>.png", 1, 1, &ctx), "chair_1012_chair.png");
  EXPECT_EQ(build("<obj>_<UDIM>.png", 0, 0, nullptr), "<obj>_1001.png") << "user tokens need a context";
  TokenContext empty;
  EXPECT_EQ(build("<obj>_<UDIM>.png", 0, 0, &empty), "_1001.png") << "a token without value is removed";
  // Inserted text is not scanned again.
  ctx.values["obj"] = "<obj>";
  EXPECT_EQ(build("<obj>.png", 0, 0, &ctx), "<obj>.png");
  ctx.values["obj"] = "x<UDIM>";
  // The tile token arrives with the inserted value, after the pattern was scanned, and stays as
  // plain text.
  EXPECT_EQ(build("<obj>.png", 0, 0, &ctx), "x<UDIM>.png");
}
