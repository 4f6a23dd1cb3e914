// The recently used shader list: capacity, case, its file and menu texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "glsltweaks/mrulist.h"

namespace KaloTweaks {
namespace {

// Drives the list through add, load and save and reads it back with at, where index 0 is the
// newest entry. File input comes from a temporary file, rewound so that reading starts at its
// first byte; the caller closes it.
std::FILE* fileWith(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::rewind(f);
  return f;
}

TEST(MRUList, KeepsTheNewestUpToItsCapacityIgnoringCase) {
  MRUList l(3);
  l.add("/a.osl");
  // An empty name makes no entry: four adds leave a count of 2.
  l.add("");
  l.add("/B.osl");
  l.add("/b.OSL");  // the same file
  EXPECT_EQ(l.count(), 2);
  EXPECT_EQ(l.at(0), "/B.osl");
  l.add("/c.osl");
  l.add("/d.osl");
  EXPECT_EQ(l.count(), 3);
  EXPECT_EQ(l.at(0), "/d.osl");
  EXPECT_EQ(l.at(2), "/B.osl");  // /a.osl dropped
  l.add("/B.osl");               // held already: the order stays
  EXPECT_EQ(l.at(0), "/d.osl");
}

TEST(MRUList, LoadsAtMostItsCapacityAndSavesOldestFirst) {
  std::string text;
  // With room for 20 of these 25, load takes the first 20 lines, so /s20.osl to /s24.osl never
  // enter; add would drop the oldest instead.
  for (int i = 0; i < 25; i++) text += "/s" + std::to_string(i) + ".osl\n";
  std::FILE* in = fileWith(text + "\n");
  MRUList l(20);
  l.load(in);
  std::fclose(in);
  EXPECT_EQ(l.count(), 20);
  EXPECT_EQ(l.at(0), "/s19.osl");
  EXPECT_EQ(l.at(19), "/s0.osl");
  std::FILE* out = std::tmpfile();
  l.save(out);
  std::rewind(out);
  char line[64];
  ASSERT_TRUE(std::fgets(line, sizeof line, out));
  EXPECT_STREQ(line, "/s0.osl\n");
  std::fclose(out);
  l.load(nullptr);
  l.save(nullptr);
}

TEST(MRUList, ALongLineIsReadInPieces) {
  const std::string longName(2500, 'x');
  std::FILE* in = fileWith(longName + "\n/next.osl\n");
  MRUList l(20);
  l.load(in);
  std::fclose(in);
  ASSERT_EQ(l.count(), 3);
  // 2500 = 1999 + 501: each piece becomes its own entry, the first one read being the oldest.
  EXPECT_EQ(l.at(2).size(), 1999u);
  EXPECT_EQ(l.at(1).size(), 501u);
  EXPECT_EQ(l.at(0), "/next.osl");
}

TEST(MRUList, MenuEntriesAndTheFilePath) {
  EXPECT_EQ(formatMRUMenuEntry("a", 0), "&1. a");
  EXPECT_EQ(formatMRUMenuEntry("a", 8), "&9. a");
  // The tenth entry's mnemonic is its 0; the eleventh has none.
  EXPECT_EQ(formatMRUMenuEntry("a", 9), "1&0. a");
  EXPECT_EQ(formatMRUMenuEntry("a", 10), "11. a");
  const std::string p = mruFilePath("osl", "3DSMAX2017x64.mru");
  EXPECT_EQ(p.substr(p.size() - 20), "osl3DSMAX2017x64.mru");
  EXPECT_EQ(p.find('\\'), std::string::npos);
}

}  // namespace
}  // namespace KaloTweaks
