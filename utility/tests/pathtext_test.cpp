// Path texts, numbered file names and path lists.
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kutils/charstring.h"
#include "kutils/filelist.h"
#include "kutils/pathtext.h"

using namespace KUtils;

// Runs the path helpers, the frame and number formatters and PathListIterator over small tables of
// input and expected text. The editing helpers work in place on a char buffer, so those tests copy
// a literal into a local array first and pass its size along, which bounds the text with its
// terminator. The path and frame helpers also turn backslashes into '/', which is why expected
// paths differ from their inputs even where nothing else changes. PathListIterator hands its items
// out unedited, one by one, until it returns null.
TEST(PathEditing, RelativeAndAbsolute) {
  struct Case {
    // One leading separator of either kind is enough for an absolute path, and so is a drive with
    // its colon and nothing behind it. Null and empty text count as relative.
    const char* path;
    bool relative;
  } cases[] = {{nullptr, true},           {"", true},       {"a", true},    {"\\\\server\\share", false},
               {"//server/share", false}, {"C:\\x", false}, {"C:", false},  {"\\/x", false},
               {"/usr/lib", false},       {"/", false},     {"\\x", false}, {"\\", false},
               {"dir/f", true},           {"dir\\f", true}, {"./a", true},  {"..\\a", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(isRelativePath(c.path), c.relative) << (c.path ? c.path : "null");
    // The two functions must stay exact opposites, for null as well.
    EXPECT_EQ(isAbsolutePath(c.path), !c.relative) << (c.path ? c.path : "null");
  }
}

TEST(PathEditing, SeparatorEditing) {
  // A run of separators collapses to a single '/' even at the start, so a server prefix does not
  // survive this call.
  struct Case {
    const char* in;
    const char* out;
  } doubles[] = {{"a//b\\\\c", "a/b/c"}, {"\\\\server\\x", "/server/x"}, {"C:\\a\\b", "C:/a/b"}, {"a", "a"}, {"", ""}};
  for (const auto& c : doubles) {
    char buf[32];
    std::strcpy(buf, c.in);
    removeDoubleSlashes(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }

  char t[32] = "C:\\Temp\\";
  // The result is the new length: eight characters lose their final separator and leave seven.
  EXPECT_EQ(stripTrailingSlashes(t, sizeof(t)), 7);
  EXPECT_STREQ(t, "C:/Temp");
  char root[8] = "///";
  // Text made only of separators keeps one of them, so a root does not turn into an empty,
  // relative path.
  EXPECT_EQ(stripTrailingSlashes(root, sizeof(root)), 1);
  EXPECT_STREQ(root, "/");
  char backRoot[8] = "\\\\";
  EXPECT_EQ(stripTrailingSlashes(backRoot, sizeof(backRoot)), 1);
  EXPECT_STREQ(backRoot, "/");
  // All four bytes are used and no terminator follows. The call must report -1 before it writes,
  // so even the backslash stays unconverted.
  char unterminated[4] = {'a', '\\', '/', '/'};
  EXPECT_EQ(stripTrailingSlashes(unterminated, 4), -1);
  EXPECT_EQ(unterminated[1], '\\') << "unchanged";
  EXPECT_EQ(unterminated[3], '/');

  char s[8] = "abc";
  addTrailingSlash(s, sizeof(s));
  EXPECT_STREQ(s, "abc/");
  // A second call changes nothing, because the text already ends in a slash.
  addTrailingSlash(s, sizeof(s));
  EXPECT_STREQ(s, "abc/");
  char windows[16] = "C:\\data\\";
  addTrailingSlash(windows, sizeof(windows));
  EXPECT_STREQ(windows, "C:/data/");
  // Three characters and the terminator fill the buffer, so a slash would push the terminator out.
  char full[4] = "abc";
  addTrailingSlash(full, sizeof(full));
  EXPECT_STREQ(full, "abc") << "no room";
  // Empty text stays empty; adding a slash would turn it into the root.
  char empty[4] = "";
  addTrailingSlash(empty, sizeof(empty));
  EXPECT_STREQ(empty, "");

  char mixed[16] = "a\\b/c\\";
  // The count covers replaced backslashes only, so the '/' already in the middle is left out.
  EXPECT_EQ(useSlashes(mixed), 2);
  EXPECT_STREQ(mixed, "a/b/c/");
  EXPECT_EQ(useSlashes(nullptr), 0);
}

TEST(PathEditing, AppendPath) {
  // Exactly one slash joins the parts, whichever side brings one. An empty path takes the
  // component without its leading separator, and an empty component adds no slash.
  struct Case {
    const char* path;
    const char* component;
    const char* result;
  } cases[] = {{"C:\\data", "\\img", "C:/data/img"},
               {"C:\\data\\", "img", "C:/data/img"},
               {"", "\\img", "img"},
               {"/tmp", "x.exr", "/tmp/x.exr"},
               {"/tmp", "", "/tmp"},
               {"/tmp/", "/x", "/tmp/x"},
               {"/srv\\out", "sub\\img.exr", "/srv/out/sub/img.exr"},
               {"", "", ""}};
  for (const auto& c : cases) {
    char buf[64];
    std::strcpy(buf, c.path);
    appendPath(buf, c.component, sizeof(buf));
    EXPECT_STREQ(buf, c.result) << c.path << " + " << c.component;
  }
  char small[8] = "/tmp";
  // Eight bytes hold seven characters: four of "/tmp", the joining slash and "lo".
  appendPath(small, "longname", sizeof(small));
  EXPECT_STREQ(small, "/tmp/lo");
  char edge[8] = "/tm";
  appendPath(edge, "a\\b\\c", sizeof(edge));
  EXPECT_STREQ(edge, "/tm/a/b") << "cut at size - 1";
}

TEST(PathEditing, FileExtensionAndFrameNumbers) {
  char out[64];
  // The second argument goes in front of the extension, which is kept. The last argument asks for
  // a dot before it, but that dot is added only when there is an extension.
  changeFileExtension("scene.exr", "0012", out, sizeof(out), false);
  EXPECT_STREQ(out, "scene0012.exr");
  changeFileExtension("scene.exr", "0012", out, sizeof(out), true);
  EXPECT_STREQ(out, "scene.0012.exr");
  changeFileExtension(".hidden", "1", out, sizeof(out), true);
  EXPECT_STREQ(out, ".hidden1") << "a leading dot is no extension";
  changeFileExtension("dir.v2/file", "1", out, sizeof(out), true);
  EXPECT_STREQ(out, "dir.v2/file1");
  // The name part "a." already ends in a dot, so no second one is added.
  changeFileExtension("a..exr", "7", out, sizeof(out), true);
  EXPECT_STREQ(out, "a.7.exr");
  changeFileExtension("scene.exr", "0012", out, 8, false);
  EXPECT_STREQ(out, "scene00");
  changeFileExtension("C:\\out\\scene.exr", "7", out, sizeof(out), true);
  EXPECT_STREQ(out, "C:/out/scene.7.exr");
  changeFileExtension("dir.v2\\file", "1", out, sizeof(out), true);
  EXPECT_STREQ(out, "dir.v2/file1") << "a '\\' ends the name as '/' does";

  // Each '#' becomes the whole number padded with zeros to the width, so "####" with width 2 and
  // number 5 gives "05" four times. Width 0 removes the marks, and a minus sign counts towards the
  // width. Without a '#' the number goes before the extension.
  struct Case {
    const char* pattern;
    int width;
    int number;
    bool addDot;
    const char* result;
  } cases[] = {{"img_#.exr", 4, 7, false, "img_0007.exr"},
               {"img.exr", 4, 7, true, "img.0007.exr"},
               {"img.exr", 4, 7, false, "img0007.exr"},
               {"img", 4, 7, true, "img0007"},
               {"a####b", 2, 5, false, "a05050505b"},
               {"a#b#", 0, 5, false, "ab"},
               {"n_#", 3, -7, false, "n_-07"},
               {"out\\img_#.exr", 2, 3, false, "out/img_03.exr"},
               {"out\\img.exr", 2, 3, true, "out/img.03.exr"},
               {"a\\#", 0, 3, false, "a/"}};
  for (const auto& c : cases) {
    insertFrameNumber(c.pattern, c.width, c.number, out, sizeof(out), c.addDot);
    EXPECT_STREQ(out, c.result) << c.pattern;
  }
  insertFrameNumber("ab#cd", 4, 1, out, 6, false);
  EXPECT_STREQ(out, "ab000") << "cut at size - 1";
  // The buffer still holds "ab000" here, so the check proves that a null pattern clears it.
  insertFrameNumber(nullptr, 4, 1, out, sizeof(out), false);
  EXPECT_STREQ(out, "");
}

TEST(PathEditing, FramePatterns) {
  // Both "%d" forms and <frame> tags are expanded; a leading 0 in the width pads with zeros,
  // otherwise with spaces. Anything not recognised is copied as it stands, "%%" included. Padding
  // stops at 12 characters, as the "%020d" case shows.
  struct Case {
    const char* pattern;
    int number;
    const char* result;
  } cases[] = {{"a%03db", 5, "a005b"},    {"x<frame4>", -3, "x  -3"},          {"%u", 7, "7"},
               {"50%%", 1, "50%%"},       {"f<frame>.exr", 12, "f12.exr"},     {"<frame04>", 7, "0007"},
               {"<framex", 1, "<framex"}, {"<f<frame2>", 3, "<f 3"},           {"%q%d", 4, "%q4"},
               {"%05d", -42, "-0042"},    {"%020d", 1, "000000000001"},        {"%5i|%I", 3, "    3|3"},
               {"%x", 3, "%x"},           {"out\\f%02d.exr", 4, "out/f04.exr"}};
  for (const auto& c : cases) {
    CharString s;
    // The call sits in the condition, so s is filled before s.ptr() is read.
    EXPECT_STREQ(expandFramePattern(s, c.pattern, c.number).ptr() ? s.ptr() : "", c.result) << c.pattern;
  }
  CharString none;
  expandFramePattern(none, nullptr, 1);
  EXPECT_TRUE(none.empty());

  // The width moves into the tag with its leading zero. A form with a flag such as '-' has no tag
  // and stays as text.
  struct Tag {
    const char* pattern;
    const char* result;
  } tags[] = {{"img.%04d.exr", "img.<frame04>.exr"},
              {"%d", "<frame>"},
              {"%-4d", "%-4d"},
              {"a%U", "a<frame>"},
              {"out\\%d.exr", "out/<frame>.exr"}};
  for (const auto& t : tags) {
    CharString s;
    framePatternToTags(s, t.pattern);
    EXPECT_STREQ(s.ptr() ? s.ptr() : "", t.result) << t.pattern;
  }
}

TEST(PathEditing, NumberFields) {
  char buf[16];
  // A width above 0 is exact: 12345 in width 3 keeps its last digits, "345". Width 0 means as long
  // as needed, and 40 is held to 15 characters so that the 16-byte buffer keeps its terminator.
  // INT_MIN matters because its negation does not fit an int.
  struct Case {
    int value;
    int width;
    bool zero;
    const char* result;
  } cases[] = {{12345, 3, false, "345"},
               {-5, 4, true, "-005"},
               {-5, 4, false, "  -5"},
               {0, 0, false, "0"},
               {INT_MIN, 0, false, "-2147483648"},
               {42, 40, true, "000000000000042"}};
  for (const auto& c : cases) {
    formatSignedField(c.value, buf, c.width, c.zero);
    EXPECT_STREQ(buf, c.result) << c.value << " width " << c.width;
  }
  // This value is above INT_MAX, so it would come out wrong if it passed through an int.
  formatUnsignedField(4000000000u, buf, 0, false);
  EXPECT_STREQ(buf, "4000000000");
  formatUnsignedField(7, buf, 3, true);
  EXPECT_STREQ(buf, "007");
}

TEST(PathListIterator, SkipsEmptyItemsAndItemsPastTheLimits) {
  PathListIterator it;
  EXPECT_STREQ(it.init(";;C:\\a;;D;"), "C:\\a");
  EXPECT_STREQ(it.next(), "D");
  EXPECT_EQ(it.next(), nullptr);
  EXPECT_EQ(it.init(nullptr), nullptr);
  // An item of the longest length is kept whole; a longer one is skipped, not
  // cut into another path.
  const std::string longest(PathListIterator::kMaxItemLength, 'p');
  const std::string tooLong(PathListIterator::kMaxItemLength + 1, 'q');
  const std::string list = longest + ";" + tooLong + "; x ";
  EXPECT_EQ(std::string(it.init(list.c_str())), longest);
  EXPECT_STREQ(it.next(), " x ") << "items are not trimmed";
  EXPECT_EQ(it.next(), nullptr);
  // setText only loads the list, so the first item comes from next(), whereas init() already
  // returns it.
  it.setText("one");
  EXPECT_STREQ(it.next(), "one");

  // Only the first kMaxListLength characters are read; the item they cut is
  // skipped, an item that ends exactly there is kept.
  std::string many;
  while (static_cast<int>(many.size()) < PathListIterator::kMaxListLength - 10) many += "/some/dir;";
  const std::string fits = many + "/last/dir/";  // ends at the limit
  // Both the repeated item and the last one are ten characters long, so the sum meets the limit
  // only while kMaxListLength is a multiple of ten.
  ASSERT_EQ(static_cast<int>(fits.size()), PathListIterator::kMaxListLength);
  const std::string cut = many + "/last/dir/beyond";
  for (const auto& [text, last] :
       {std::pair{fits, std::string("/last/dir/")}, std::pair{cut, std::string("/some/dir")}}) {
    const char* item = it.init(text.c_str());
    std::string seen;
    // In the cut list the limit falls right after "/last/dir/" with more text behind it, so that
    // item is dropped and "/some/dir" is the last one seen.
    for (; item; item = it.next()) seen = item;
    EXPECT_EQ(seen, last);
  }
}
