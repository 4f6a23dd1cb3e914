// Option lists of drop-down parameters: entries with their labels and
// values, and texts that are refused as a whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OSL/oslcomp.h"

namespace {

// What one parsed entry must be. An Int is kept in v[0] and cast back when compared, a Float uses
// v[0] and a Color all three; numbers left out are zero.
struct Want {
  std::string name;
  int kind;
  float v[3];
};

// An entry without a value takes its position, so in "A|B:7|C" C is 2 and not 8. One number
// without a fraction is an Int, one with a fraction a Float, three numbers a Color. The last colon
// separates the value, as "time: 12:30" shows, and blanks around labels are dropped.
TEST(OptionLists, EntriesKeepLabelAndValue) {
  using K = OSL::NameValuePair;
  struct Case {
    const char* text;
    // When true, every entry needs a value: "Red|Green" is refused in the next test. When false,
    // values are optional.
    bool mapper;
    std::vector<Want> want;
  } cases[] = {
      {"Low|Medium|High", false, {{"Low", K::Int, {0}}, {"Medium", K::Int, {1}}, {"High", K::Int, {2}}}},
      {"Red:1|Green:2|Blue:4", true, {{"Red", K::Int, {1}}, {"Green", K::Int, {2}}, {"Blue", K::Int, {4}}}},
      {" Half : 0.5 | Negative:-3 ", true, {{"Half", K::Float, {0.5f}}, {"Negative", K::Int, {-3}}}},
      {"Orange:1 0.5 0|Grey:0.5 0.5 0.5",
       true,
       {{"Orange", K::Color, {1, 0.5f, 0}}, {"Grey", K::Color, {0.5f, 0.5f, 0.5f}}}},
      {"A|B:7|C", false, {{"A", K::Int, {0}}, {"B", K::Int, {7}}, {"C", K::Int, {2}}}},
      {"time: 12:30", true, {{"time: 12", K::Int, {30}}}},
      {"One", false, {{"One", K::Int, {0}}}},
  };
  for (const Case& c : cases) {
    // The parser keeps the list for the index lookups below, so each row has to be read before the
    // next one is parsed.
    ASSERT_EQ(OSL::parseDropboxMetadataString(c.text, c.mapper), static_cast<int>(c.want.size())) << c.text;
    for (std::size_t i = 0; i < c.want.size(); i++) {
      const OSL::NameValuePair e = OSL::getDropboxMetadataElementAtIndex(static_cast<int>(i));
      EXPECT_EQ(std::string(e.name), c.want[i].name) << c.text << " " << i;
      EXPECT_EQ(e.kind, c.want[i].kind) << c.text << " " << i;
      // The kind decides which member holds the value: i for Int, f[0] for Float, f[0] to f[2] for
      // Color.
      if (e.kind == K::Int) {
        EXPECT_EQ(e.i, static_cast<int>(c.want[i].v[0])) << c.text << " " << i;
      }
      if (e.kind == K::Float) {
        EXPECT_EQ(e.f[0], c.want[i].v[0]) << c.text << " " << i;
      }
      if (e.kind == K::Color) {
        for (int k = 0; k < 3; k++) EXPECT_EQ(e.f[k], c.want[i].v[k]) << c.text << " " << i;
      }
    }
    // An index one past the end or below zero answers with kind None.
    EXPECT_EQ(OSL::getDropboxMetadataElementAtIndex(static_cast<int>(c.want.size())).kind, K::None) << c.text;
    EXPECT_EQ(OSL::getDropboxMetadataElementAtIndex(-1).kind, K::None) << c.text;
  }
}

TEST(OptionLists, UnreadableTextKeepsNothing) {
  // Has to outlive the table, which keeps only the pointer from c_str().
  const std::string huge(70000, 'a');
  const struct {
    const char* text;
    bool mapper;
  } cases[] = {
      {"", false},       {"   ", true},      {nullptr, false}, {"Red|Green", true},   {"A||B", false},
      {"A|", false},     {":3", true},       {"Red:x", true},  {"Red:1 2", true},     {"Red:1 2 3 4", true},
      {"Red:nan", true}, {"Big:1e99", true}, {"Red:", true},   {huge.c_str(), false},
  };
  for (const auto& c : cases) {
    // Stores a valid entry before every refused text. If a refusal left the old list in place,
    // index 0 would still answer with Keep.
    ASSERT_EQ(OSL::parseDropboxMetadataString("Keep:1", true), 1);
    // The null row is printed as "(null)", since streaming a null char pointer is undefined.
    EXPECT_EQ(OSL::parseDropboxMetadataString(c.text, c.mapper), 0) << (c.text ? c.text : "(null)");
    EXPECT_EQ(OSL::getDropboxMetadataElementAtIndex(0).kind, OSL::NameValuePair::None) << (c.text ? c.text : "(null)");
  }
}

// Conversion to int cuts towards zero: -2.75 gives -2, where rounding down would give -3. A single
// number spreads over all three colour components, and a colour read as a number gives its first
// component, so 0.5 becomes 0 as an int.
TEST(OptionLists, ValuesConvertByKind) {
  using K = OSL::NameValuePair;
  struct Case {
    K v;
    int asInt;
    float asFloat;
    float color[3];
  };
  K i, f, n, c, none;
  i.kind = K::Int, i.i = 7;
  f.kind = K::Float, f.f[0] = 2.75f;
  n.kind = K::Float, n.f[0] = -2.75f;
  c.kind = K::Color, c.f[0] = 0.5f, c.f[1] = 0.25f, c.f[2] = 1;
  // The rows copy the values, so the table has to come after the assignments above. The last one,
  // none, stays as constructed and must convert to zeros.
  const Case cases[] = {
      {i, 7, 7.0f, {7, 7, 7}},        {f, 2, 2.75f, {2.75f, 2.75f, 2.75f}}, {n, -2, -2.75f, {-2.75f, -2.75f, -2.75f}},
      {c, 0, 0.5f, {0.5f, 0.25f, 1}}, {none, 0, 0.0f, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.v.asInt(), k.asInt) << k.v.kind;
    EXPECT_EQ(k.v.asFloat(), k.asFloat) << k.v.kind;
    float got[3];
    k.v.asColor(got);
    // Offers toFloatTab what it uses of its target: SetCount and access by index.
    struct Tab {
      std::vector<float> v;
      // Filled with -1, which no row expects, so a component that is never written shows up.
      void SetCount(int n) { v.assign(static_cast<std::size_t>(n), -1.0f); }
      float& operator[](int i) { return v[static_cast<std::size_t>(i)]; }
    } tab;
    k.v.toFloatTab(tab);
    ASSERT_EQ(tab.v.size(), 3u);
    for (int q = 0; q < 3; q++) {
      EXPECT_EQ(got[q], k.color[q]) << k.v.kind << " " << q;
      EXPECT_EQ(tab.v[static_cast<std::size_t>(q)], k.color[q]) << k.v.kind << " " << q;
    }
  }
}

}  // namespace
