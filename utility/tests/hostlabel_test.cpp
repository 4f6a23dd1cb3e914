// The render-host label a serialised region carries into its label channel.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "kalo/channels/labelchannel.h"
#include "kutils/sysinfo.h"
#include "regiontest.h"

using namespace KUtils;
using namespace regiontest;

namespace {

// The two glyphs whose shapes are fixed, as the text "A0" lays them out: A in
// columns 0-3, a blank column, 0 in columns 5-8.
const char* const kA0[8] = {
    ".##...##.", "#..#.#..#", "#..#.#.##", "####.#.##", "#..#.##.#", "#..#..##.", ".........", ".........",
};

std::vector<unsigned char> serialised(KLRegionData& r, const char* host) {
  std::vector<unsigned char> bytes(static_cast<size_t>(r.getBuffer(nullptr, 0)));
  EXPECT_EQ(r.getBuffer(bytes.data(), static_cast<int>(bytes.size())), 1);
  std::fill(bytes.begin() + 4, bytes.begin() + 36, 0);
  std::memcpy(bytes.data() + 4, host, std::strlen(host));
  return bytes;
}

struct LabelCase {
  const char* host;
  int width, height;
  int placement;  // 0: a label channel that does not say
  RGB background;
};

// Text pixel of the label at region pixel (px, py): where the mask of "A0"
// lands for the placement.
bool textAt(const LabelCase& c, int px, int py) {
  const int n = c.placement == RegionLabelPlacement::kLeftAligned ? px - 2 : px + 9 - c.width + 1;
  const int r = py - 2;
  return n >= 0 && n < 9 && r >= 0 && r < 8 && kA0[r][n] == '#';
}

TEST(HostLabel, DrawnOnTheNamesHueWithWhiteText) {
  const LabelCase cases[] = {
      {"A0", 20, 12, RegionLabelPlacement::kRightAligned, {0.18f, 0.0f, 0.050114135742187496f}},
      {"A0", 20, 12, RegionLabelPlacement::kLeftAligned, {0.18f, 0.0f, 0.050114135742187496f}},
      {"A0", 13, 11, 0, {0.18f, 0.0f, 0.050114135742187496f}},
  };
  for (const LabelCase& c : cases) {
    ColorChannelCallback rgb;
    RenderHostLabelChannelCallback placed(c.placement);
    ColorChannelCallback silent("Render host", kAliasRenderHostLabel);
    RegionChannelCallback* label = c.placement ? static_cast<RegionChannelCallback*>(&placed) : &silent;
    RegionPtr src = makeRegion({&rgb, label}, 0, 0, c.width, c.height);
    const std::vector<unsigned char> bytes = serialised(*src, c.host);
    RegionPtr dst = makeRegion({&rgb, label}, 0, 0, 1, 1);
    ASSERT_EQ(dst->setBuffer(bytes.data(), bytes.size()).getCode(), 0);

    int text = 0;
    for (int py = 0; py < c.height; py++) {
      for (int px = 0; px < c.width; px++) {
        const RGB v = pixelAt<RGB>(*dst, 1, px, py);
        if (textAt(c, px, py)) {
          text++;
          EXPECT_EQ(v.r, 1.0f) << px << "," << py;
          EXPECT_EQ(v.g, 1.0f);
          EXPECT_EQ(v.b, 1.0f);
        } else {
          EXPECT_NEAR(v.r, c.background.r, 1e-6) << c.placement << " " << px << "," << py;
          EXPECT_NEAR(v.g, c.background.g, 1e-6);
          EXPECT_NEAR(v.b, c.background.b, 1e-6);
        }
      }
    }
    EXPECT_EQ(text, 29) << c.placement;  // 14 pixels of A, 15 of 0, all inside the region
    // The colour channel is not touched by the label.
    EXPECT_EQ(pixelAt<RGB>(*dst, 0, 0, 0).r, 0.0f);
  }
}

TEST(HostLabel, LeftAlignedLabelsBreakAtTheRegionWidth) {
  ColorChannelCallback rgb;
  RenderHostLabelChannelCallback label(RegionLabelPlacement::kLeftAligned);
  RegionPtr src = makeRegion({&rgb, &label}, 0, 0, 12, 22);
  const std::vector<unsigned char> bytes = serialised(*src, "A0");
  RegionPtr dst = makeRegion({&rgb, &label}, 0, 0, 1, 1);
  ASSERT_EQ(dst->setBuffer(bytes.data(), bytes.size()).getCode(), 0);
  // Limit 12 - 4 = 8: the 0 goes to a second line 10 rows down, at column 0.
  EXPECT_EQ(pixelAt<RGB>(*dst, 1, 3, 2).r, 1.0f);   // A, row 0, column 1
  EXPECT_LT(pixelAt<RGB>(*dst, 1, 8, 2).r, 1.0f);   // no 0 beside it
  EXPECT_EQ(pixelAt<RGB>(*dst, 1, 3, 12).r, 1.0f);  // 0, row 0, column 1
  EXPECT_EQ(pixelAt<RGB>(*dst, 1, 2, 13).r, 1.0f);  // 0, row 1, column 0
  EXPECT_LT(pixelAt<RGB>(*dst, 1, 3, 13).r, 1.0f);
}

TEST(HostLabel, HueTakesBytesAsSigned) {
  ColorChannelCallback rgb;
  RenderHostLabelChannelCallback label;
  RegionPtr src = makeRegion({&rgb, &label}, 0, 0, 4, 4);
  const struct {
    const char* host;
    RGB background;
  } cases[] = {
      {"render-07", {0.08479248046875f, 0.0f, 0.18f}},
      {"A0.", {0.18f, 0.1743695068359375f, 0.0f}},
      {"node\xC3\xA9", {0.18f, 0.0f, 0.01140380859375f}},
  };
  for (const auto& c : cases) {
    const std::vector<unsigned char> bytes = serialised(*src, c.host);
    RegionPtr dst = makeRegion({&rgb, &label}, 0, 0, 1, 1);
    ASSERT_EQ(dst->setBuffer(bytes.data(), bytes.size()).getCode(), 0);
    const RGB v = pixelAt<RGB>(*dst, 1, 0, 0);  // outside any text
    EXPECT_NEAR(v.r, c.background.r, 1e-6) << c.host;
    EXPECT_NEAR(v.g, c.background.g, 1e-6) << c.host;
    EXPECT_NEAR(v.b, c.background.b, 1e-6) << c.host;
  }
}

TEST(HostLabel, HeaderCarriesThisHostsNameInLowerCase) {
  ColorChannelCallback rgb;
  RegionPtr r = makeRegion({&rgb}, 0, 0, 1, 1);
  char name[256];
  unsigned size = sizeof(name);
  ASSERT_EQ(getComputerName(name, &size), 0);
  const std::string expected = std::string(name).substr(0, 31);
  EXPECT_EQ(r->getHostName(), expected);
  for (char ch : expected) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch)));
  std::vector<unsigned char> bytes(static_cast<size_t>(r->getBuffer(nullptr, 0)));
  ASSERT_EQ(r->getBuffer(bytes.data(), static_cast<int>(bytes.size())), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 4)), expected);
  EXPECT_EQ(bytes[35], 0);
}

TEST(HostLabel, UnterminatedHostNameIsCut) {
  ColorChannelCallback rgb;
  RenderHostLabelChannelCallback label;
  RegionPtr src = makeRegion({&rgb, &label}, 0, 0, 3, 3);
  std::vector<unsigned char> bytes = serialised(*src, "");
  std::fill(bytes.begin() + 4, bytes.begin() + 36, 'W');  // 32 bytes, no terminator
  RegionPtr dst = makeRegion({&rgb, &label}, 0, 0, 1, 1);
  EXPECT_EQ(dst->setBuffer(bytes.data(), bytes.size()).getCode(), 0);
}

TEST(HostLabel, ARegionWithoutWidthDrawsNoRow) {
  // As a damaged sender gave it: no width, a height of 654311426, a colour
  // channel without pixels and then a differing type code. The rectangle
  // holds no pixel, so the label has no row to walk.
  ColorChannelCallback rgb;
  RenderHostLabelChannelCallback label;
  std::vector<unsigned char> bytes(KLRegionData::kSerialHeaderBytes + 8 + KLRegionData::kSerialSpareBytes, 0);
  const std::uint32_t words[] = {
      KLRegionData::kSerialMagic, 0, 0, 0, 654311426u, 2, kChannelTypeColor, kChannelTypeNone};
  const size_t at[] = {0, 36, 40, 44, 48, 52, 56, 60};
  for (size_t i = 0; i < 8; i++) std::memcpy(bytes.data() + at[i], &words[i], 4);
  std::memcpy(bytes.data() + 4, "vm", 2);
  RegionPtr dst = makeRegion({&rgb, &label}, 0, 0, 1, 1);
  const ErrorCode err = dst->setBuffer(bytes.data(), bytes.size());
  ASSERT_EQ(err.getCode(), 0) << err.getErrorString().ptr();
  EXPECT_EQ(dst->width, 0);
  EXPECT_EQ(dst->height, 654311426);
}

}  // namespace
