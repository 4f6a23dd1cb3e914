// Render channels whose EXR names are empty or taken: every one reaches the
// file under a name of its own, with its own samples, and each change is
// reported.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfTiledInputFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../src/exrchannelnames.h"
#include "imagefile_support.h"
#include "kimage/exrfile.h"
#include "pixelsource_support.h"
#include "rawimage_support.h"

using imagetest::TempFolder;
using rawtest::ChannelSpec;
using rawtest::makeRegion;
using rawtest::RegionPtr;

namespace {

// With the 4-pixel buckets used below, this size gives three by two tiles, the lower row being two
// lines high.
constexpr int W = 12, H = 6;

// The first ones name the colour and alpha; then an unnamed float, an
// unnamed colour, a float called R, and two colours called Light.
std::vector<ChannelSpec> clashingChannels(const char* light) {
  // A channel's place in this list is the index used in the checks and in made-up names: the
  // unnamed float at 2 becomes unnamed2, the unnamed colour at 3 unnamed3.
  return {{2, 126, "RGB color"}, {2, 125, "Alpha"}, {1, 300, ""},    {2, 201, ""},
          {1, 202, "R"},         {2, 203, light},   {2, 204, light}, {4, 6, "Render ID"}};
}

// Takes image coordinates and subtracts the region's origin, so whole images and single tiles are
// read alike. In a tile at (4, 4) that is 4 wide, pixel (5, 5) is element 1 * 4 + 1 = 5; k picks
// the float within it.
float value(KUtils::KLRegionData& r, int channel, int x, int y, int k) {
  return reinterpret_cast<float*>(r.getChannelBuffer(channel)->element((y - r.y0) * r.width + (x - r.x0)))[k];
}

std::set<std::string> namesIn(const Imf::Header& h) {
  std::set<std::string> out;
  for (auto it = h.channels().begin(); it != h.channels().end(); ++it) out.insert(it.name());
  return out;
}

// Reads one channel as floats, for a data window that starts at (0, 0). OpenEXR fills a slice
// whose name is not in the file with zeros instead of failing, so the presence of a name has to be
// checked through namesIn.
std::vector<float> floats(const std::string& path, int part, const std::string& name) {
  Imf::MultiPartInputFile file(path.c_str());
  Imf::InputPart in(file, part);
  std::vector<float> out(static_cast<std::size_t>(W) * H, -1.0f);
  Imf::FrameBuffer fb;
  fb.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(out.data()), 4, 4 * W));
  in.setFrameBuffer(fb);
  in.readPixels(0, H - 1);
  return out;
}

// Channel c's component k of the region, as the file holds it.
void expectSamples(const std::string& path, int part, const std::string& name, KUtils::KLRegionData& r, int c, int k) {
  SCOPED_TRACE(name);
  const std::vector<float> got = floats(path, part, name);
  // Mismatches are counted and checked once, which gives one failure for a channel instead of up
  // to 72.
  int mismatches = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) mismatches += got[static_cast<std::size_t>(y) * W + x] == value(r, c, x, y, k) ? 0 : 1;
  EXPECT_EQ(mismatches, 0);
}

KUtils::ErrorCode writeScanLine(const std::string& path, int type, KUtils::KLRegionData& region,
                                std::vector<std::string>& warnings) {
  // Size and compression are set before the channels are declared, and the channels before the
  // region is written. The first error is returned at once; warnings are fetched after Close, so
  // the caller's list stays untouched on an early return.
  ExrFile f(type);
  f.Create(path.c_str(), nullptr);
  f.WriteHeader(32);
  f.WriteResolution(W, H, 1.0f);
  // Setting 1 stores the samples uncompressed, which lets the callers compare them exactly.
  f.setCompression(1);
  KUtils::ErrorCode e = f.WTChannelInfo(&region);
  if (e.getHead()) return e;
  e = f.WTRegion(&region, 0, 0, 0);
  if (e.getHead()) return e;
  e = f.Close();
  warnings = f.getWarnings();
  return e;
}

// Looks for a piece of text in any warning, so the checks using it depend neither on the order of
// the warnings nor on their full wording.
bool mentions(const std::vector<std::string>& warnings, const std::string& text) {
  return std::any_of(warnings.begin(), warnings.end(),
                     [&](const std::string& w) { return w.find(text) != std::string::npos; });
}

}  // namespace

TEST(ExrChannelNames, SinglePartGivesEveryChannelANameOfItsOwn) {
  TempFolder dir("exrnames");
  RegionPtr r = makeRegion(clashingChannels("Light"), 0, 0, W, H, 3);
  const std::string path = dir / "names.exr";
  std::vector<std::string> warnings;
  KUtils::ErrorCode e = writeScanLine(path, ExrFile::kScanLine, *r, warnings);
  ASSERT_EQ(e.getHead(), nullptr) << e.getErrorString().ptr();
  Imf::MultiPartInputFile file(path.c_str());
  ASSERT_EQ(file.parts(), 1);
  // Eight render channels give sixteen names: three for each of the four colours, and one each for
  // alpha, the two floats and the id. A name lost to a clash would make the set smaller.
  EXPECT_EQ(namesIn(file.header(0)), (std::set<std::string>{"R", "G", "B", "A", "unnamed2", "unnamed3.R", "unnamed3.G",
                                                            "unnamed3.B", "R_2", "Light.R", "Light.G", "Light.B",
                                                            "Light_2.R", "Light_2.G", "Light_2.B", "Render ID"}));
  // The first channel under a name keeps it and its samples.
  expectSamples(path, 0, "R", *r, 0, 0);
  expectSamples(path, 0, "Light.G", *r, 5, 1);
  expectSamples(path, 0, "Light_2.G", *r, 6, 1);
  expectSamples(path, 0, "unnamed2", *r, 2, 0);
  expectSamples(path, 0, "unnamed3.B", *r, 3, 2);
  expectSamples(path, 0, "R_2", *r, 4, 0);
  // One warning for each renamed channel: the two without a name, the float R and the second
  // Light. The three components of a colour share one.
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0], "Channel \"\" is written to the EXR file as \"unnamed2\": it has no name.");
  EXPECT_TRUE(mentions(warnings, "\"R\" is written to the EXR file as \"R_2\": its name is taken"));
  EXPECT_TRUE(mentions(warnings, "\"Light\" is written to the EXR file as \"Light_2\""));
}

// In a multi-part file the names are made free within their part only.
TEST(ExrChannelNames, MultiPartFreesNamesWithinTheirPart) {
  TempFolder dir("exrnamesmulti");
  // The text before the dot names the part, so both Light.Key colours land in part Light as Key,
  // and the second has to become Key_2.
  RegionPtr r = makeRegion(clashingChannels("Light.Key"), 0, 0, W, H, 4);
  const std::string path = dir / "multi.exr";
  std::vector<std::string> warnings;
  KUtils::ErrorCode e = writeScanLine(path, ExrFile::kMultiPart, *r, warnings);
  ASSERT_EQ(e.getHead(), nullptr) << e.getErrorString().ptr();
  Imf::MultiPartInputFile file(path.c_str());
  int light = -1, other = -1;
  for (int p = 0; p < file.parts(); p++) {
    // OpenEXR's name() throws when the header has no name attribute, hence the question first.
    // Parts are found by name, so their order does not matter.
    const std::string n = file.header(p).hasName() ? file.header(p).name() : "";
    if (n == "Light") light = p;
    if (n == "other") other = p;
  }
  ASSERT_GE(light, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(namesIn(file.header(light)),
            (std::set<std::string>{"Key.R", "Key.G", "Key.B", "Key_2.R", "Key_2.G", "Key_2.B"}));
  expectSamples(path, light, "Key.R", *r, 5, 0);
  expectSamples(path, light, "Key_2.R", *r, 6, 0);
  EXPECT_TRUE(namesIn(file.header(other)).count("unnamed2"));
  EXPECT_TRUE(mentions(warnings, "\"Light.Key\" is written to the EXR file as \"Key_2\""));
}

// The tiled writer names the header's channels once and fills every tile
// under those names.
TEST(ExrChannelNames, TiledFilesKeepTheNamesForEveryTile) {
  TempFolder dir("exrnamestiled");
  const std::string path = dir / "tiled.exr";
  const int bucket = 4;
  std::vector<RegionPtr> tiles;
  std::vector<std::string> warnings;
  {
    ExrFile f(ExrFile::kTiled);
    f.Create(path.c_str(), nullptr);
    f.WriteHeader(32);
    f.WriteResolution(W, H, 1.0f);
    f.WTRenderRegion(-1, 0, 0, 0, 0);
    f.WriteBucketInfo(bucket, bucket, 0);
    // One pixel is enough here: the call is made for the channel list, before any tile exists.
    RegionPtr layout = makeRegion(clashingChannels("Light"), 0, 0, 1, 1, 0);
    ASSERT_EQ(f.WTChannelInfo(layout.get()).getHead(), nullptr);
    for (int ty = 0; ty * bucket < H; ty++)
      for (int tx = 0; tx * bucket < W; tx++) {
        const int x0 = tx * bucket, y0 = ty * bucket;
        tiles.push_back(
            makeRegion(clashingChannels("Light"), x0, y0, std::min(bucket, W - x0), std::min(bucket, H - y0), 9));
        ASSERT_EQ(f.WTRegion(tiles.back().get(), 0, 0, 0).getHead(), nullptr);
      }
    ASSERT_EQ(f.Close().getHead(), nullptr);
    warnings = f.getWarnings();
  }
  // Still four after six tiles, so renaming is reported once for the file and not again for each
  // tile.
  EXPECT_EQ(warnings.size(), 4u);
  Imf::TiledInputFile file(path.c_str());
  const std::set<std::string> names = namesIn(file.header());
  for (const char* n : {"unnamed2", "unnamed3.G", "R_2", "Light_2.B", "Light.B", "R"}) EXPECT_TRUE(names.count(n)) << n;
  std::vector<float> first(static_cast<std::size_t>(W) * H), second(first.size());
  Imf::FrameBuffer fb;
  // Both channels called Light are read in one pass. Comparing each with its own source channel, 5
  // and 6, would reveal samples swapped between the two names.
  fb.insert("Light.B", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(first.data()), 4, 4 * W));
  fb.insert("Light_2.B", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(second.data()), 4, 4 * W));
  file.setFrameBuffer(fb);
  file.readTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  int mismatches = 0;
  for (const RegionPtr& t : tiles)
    for (int y = t->y0; y < t->y1; y++)
      for (int x = t->x0; x < t->x1; x++) {
        const std::size_t i = static_cast<std::size_t>(y) * W + x;
        mismatches += first[i] == value(*t, 5, x, y, 2) ? 0 : 1;
        mismatches += second[i] == value(*t, 6, x, y, 2) ? 0 : 1;
      }
  EXPECT_EQ(mismatches, 0);
}

// The naming rule on its own: free names stay, and a stem is tried with
// rising numbers until every component is free.
TEST(ExrChannelNames, ATakenStemCountsUpUntilEveryComponentIsFree) {
  Imf::ChannelList taken;
  // Key_2 is taken in its G component alone, so a search that looked just at the first component
  // would wrongly settle for it.
  for (const char* n : {"R", "G", "B", "Key.R", "Key_2.G", "unnamed5"}) taken.insert(n, Imf::Channel(Imf::HALF));
  struct Case {
    std::vector<std::string> names;
    std::string renderName;
    int index;
    std::vector<std::string> expected;  // empty: unchanged
  };
  // Key.R is taken, and Key_2 fails on Key_2.G, so all three move to Key_3. Key.X and Key.Y are
  // free and stay, although other components of Key exist. The dot in Beauty.Copy turns into an
  // underscore within the new stem, and a name repeated inside one channel gets a number at its
  // end, as in X.Q1.
  const Case cases[] = {
      {{"Z"}, "Z-depth", 1, {}},
      {{"Key.X", "Key.Y"}, "Key", 2, {}},
      {{"Key.R", "Key.G", "Key.B"}, "Key", 3, {"Key_3.R", "Key_3.G", "Key_3.B"}},
      {{"R", "G", "B"}, "Beauty.Copy", 4, {"Beauty_Copy.R", "Beauty_Copy.G", "Beauty_Copy.B"}},
      {{""}, "", 5, {"unnamed5_2"}},
      {{"R"}, "R", 6, {"R_2"}},
      {{"X.Q", "X.Q"}, "X", 7, {"X.Q", "X.Q1"}},
  };
  for (const Case& c : cases) {
    std::string names[4];
    for (std::size_t k = 0; k < c.names.size(); k++) names[k] = c.names[k];
    std::string note;
    // The names are changed in place, and the result says whether any was. The index is used for a
    // channel without a name, as in unnamed5, which is taken here and becomes unnamed5_2.
    const bool changed =
        KImage::claimChannelNames(names, static_cast<int>(c.names.size()), c.renderName, c.index, taken, note);
    if (c.expected.empty()) {
      EXPECT_FALSE(changed) << c.renderName;
      EXPECT_EQ(names[0], c.names[0]);
      continue;
    }
    EXPECT_TRUE(changed) << c.renderName;
    for (std::size_t k = 0; k < c.expected.size() && k < 2; k++) EXPECT_EQ(names[k], c.expected[k]) << c.renderName;
    // The note has to mention the render name. For the empty name this holds trivially, since an
    // empty string is found in every string.
    EXPECT_NE(note.find(c.renderName), std::string::npos);
  }
}
