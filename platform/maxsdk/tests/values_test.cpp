// Value types: intervals at the ends of time, matrices, UTF-16 text and its
// formatter, the table's range errors.
#include <gtest/gtest.h>

#include "max/max.h"

TEST(Interval, IntersectionAndContainmentAtTheEndsOfTime) {
  EXPECT_TRUE(NEVER.Empty());
  EXPECT_EQ(NEVER.Start(), TIME_NegInfinity);
  EXPECT_EQ(NEVER.End(), TIME_NegInfinity);
  // NEVER starts and ends at TIME_NegInfinity, so comparing a time with the two ends would accept
  // that one time. An empty interval has to refuse it as well.
  EXPECT_FALSE(NEVER.InInterval(TIME_NegInfinity));
  EXPECT_TRUE(FOREVER.InInterval(TIME_NegInfinity));
  EXPECT_TRUE(FOREVER.InInterval(TIME_PosInfinity));
  // Both ends belong to an interval. The intersection takes the later start and the earlier end:
  // 0..10 with 5..20 gives 5..10, and two intervals that share only time 0 give 0..0. For 0..10
  // with 11..20 the start, 11, would pass the end, 10, and the answer must be NEVER itself.
  const struct {
    Interval a, b, expected;
  } table[] = {
      {FOREVER, FOREVER, FOREVER},
      {FOREVER, Interval(5, 5), Interval(5, 5)},
      {Interval(0, 10), Interval(5, 20), Interval(5, 10)},
      {Interval(0, 10), Interval(11, 20), NEVER},
      {Interval(0, 10), NEVER, NEVER},
      {NEVER, FOREVER, NEVER},
      {Interval(TIME_NegInfinity, 0), Interval(0, TIME_PosInfinity), Interval(0, 0)},
  };
  for (const auto& row : table) {
    EXPECT_EQ(row.a & row.b, row.expected);
    EXPECT_EQ(row.b & row.a, row.expected);
  }
  Interval v = FOREVER;
  v &= Interval(3, 4);
  EXPECT_TRUE(v.InInterval(3) && v.InInterval(4) && !v.InInterval(5));
  // A default interval holds no time, so adding 7 gives exactly 7..7 and does not stretch from an
  // earlier end.
  Interval e;
  e += 7;
  EXPECT_EQ(e, Interval(7, 7));
}

TEST(Matrix3, InverseTimesMatrixIsIdentity) {
  // The uneven scale makes the transpose useless as an inverse, so a shortcut that suits pure
  // rotations would fail here.
  Matrix3 m = RotAngleAxisMatrix(Point3(1.0f, 2.0f, 3.0f), 0.7f) * ScaleMatrix(Point3(2.0f, 0.5f, 3.0f));
  m.SetTrans(Point3(4.0f, -5.0f, 6.0f));
  const Matrix3 i = m * m.Inverse();
  // Row 3 is the translation. There r never equals c, so all three of its entries must come back
  // as zero.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(i[r][c], (r == c) ? 1.0f : 0.0f, 1e-5f) << r << "," << c;
  const Point3 p(1.0f, 2.0f, 3.0f);
  const Point3 back = m.Inverse().PointTransform(m.PointTransform(p));
  EXPECT_NEAR(back.x, p.x, 1e-5f);
  EXPECT_NEAR(back.z, p.z, 1e-5f);
  EXPECT_EQ(Matrix3(false).Inverse(), Matrix3());  // singular: identity
}

TEST(HostText, FormatterTable) {
  const struct {
    const char* what;
    // Each lambda is called on the spot, so the formatting is done while the table is built and
    // the loop below only compares.
    MSTR got, expected;
  } table[] = {
      {"int",
       [] {
         MSTR s;
         s.printf(u"Coat %i", 3);
         return s;
       }(),
       MSTR(u"Coat 3")},
      {"wide string",
       [] {
         MSTR s;
         s.printf(u"[%s]", u"Grüße 🌍");
         return s;
       }(),
       MSTR(u"[Grüße 🌍]")},
      {"narrow string",
       [] {
         MSTR s;
         s.printf(u"%hs!", "abc");
         return s;
       }(),
       MSTR(u"abc!")},
      {"width",
       [] {
         MSTR s;
         // The width pads "ab" with three spaces on the left, and the minus sign pads 7 with two
         // on the right.
         s.printf(u"%5s|%-3d|", u"ab", 7);
         return s;
       }(),
       MSTR(u"   ab|7  |")},
      {"float",
       [] {
         MSTR s;
         s.printf(u"%.3f %g", 1.5, 0.25);
         return s;
       }(),
       MSTR(u"1.500 0.25")},
      {"hex and percent",
       [] {
         MSTR s;
         s.printf(u"0x%08x %%", 0x1260u);
         return s;
       }(),
       MSTR(u"0x00001260 %")},
      {"long long",
       [] {
         MSTR s;
         // The value does not fit in 32 bits, so reading a shorter argument would change the
         // digits.
         s.printf(u"%lld", 201509031756LL);
         return s;
       }(),
       MSTR(u"201509031756")},
  };
  for (const auto& row : table) EXPECT_EQ(row.got, row.expected) << row.what;
}

TEST(HostText, Utf8RoundTripAndBadBytes) {
  // The characters take 1, 2, 3 and 4 bytes, one of each UTF-8 length.
  const std::string text = "a\xC3\xA9\xE4\xB8\x96\xF0\x9F\x8C\x8D";  // a é 世 🌍
  const std::u16string w = Utf8ToUtf16(text);
  EXPECT_EQ(w, u"a\u00e9\u4e16\U0001F30D");
  EXPECT_EQ(w.size(), 5u);  // the globe is a surrogate pair
  EXPECT_EQ(Utf16ToUtf8(w), text);
  // 0xFF cannot begin a UTF-8 sequence. It becomes one U+FFFD and decoding resumes at the next
  // byte, so the x survives.
  EXPECT_EQ(Utf8ToUtf16("\xFF"
                        "x"),
            u"\uFFFDx");
  // Each byte of the cut sequence gets its own U+FFFD, not one for the pair.
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), u"\uFFFD\uFFFD");  // cut sequence
  EXPECT_EQ(MSTR(u"ABC\u00c9").CompareNoCase(MSTR(u"abc\u00e9")), 0);
}

// A count below one adds nothing and keeps every item: added to the size
// it would shrink the table, and as a range it would end before its start.
TEST(Tab, ACountBelowOneAddsNothing) {
  const int v[] = {7, 8};
  const struct {
    const char* name;
    int (*add)(Tab<int>&, const int*);
    // Append answers the index where new items would start, the old count of 3, while Insert
    // answers the position it was given.
    int returned;
  } cases[] = {
      {"append -1 items", [](Tab<int>& t, const int* el) { return t.Append(-1, el); }, 3},
      {"append -1 defaults", [](Tab<int>& t, const int*) { return t.Append(-1, nullptr, 4); }, 3},
      {"append none", [](Tab<int>& t, const int* el) { return t.Append(0, el); }, 3},
      {"insert -2 items", [](Tab<int>& t, const int* el) { return t.Insert(1, -2, el); }, 1},
      {"insert -2 defaults", [](Tab<int>& t, const int*) { return t.Insert(1, -2, nullptr); }, 1},
      {"insert none", [](Tab<int>& t, const int* el) { return t.Insert(3, 0, el); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tab<int> t;
    const int first[] = {1, 2, 3};
    t.Append(3, first);
    EXPECT_EQ(c.add(t, v), c.returned);
    // An assertion that stops the test, because the loop below indexes three items.
    ASSERT_EQ(t.Count(), 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(t[i], i + 1);
  }
}

// Appending the table's own items, with no room left, copies them before
// the table grows away from where they were.
TEST(Tab, AppendsItsOwnItemsAndDefaults) {
  Tab<int> t;
  const int first[] = {1, 2, 3};
  t.Append(3, first);
  t.Shrink();
  // The source is items 2 and 3 of the table itself. The result, 3, is the index of the first new
  // item.
  EXPECT_EQ(t.Append(2, t.begin() + 1), 3);
  // With no source the new items are zeros.
  EXPECT_EQ(t.Append(2, nullptr), 5);
  const int want[] = {1, 2, 3, 2, 3, 0, 0};
  ASSERT_EQ(t.Count(), 7);
  for (int i = 0; i < 7; i++) EXPECT_EQ(t[i], want[i]) << i;
}

// A read-only table answers its first and last items and raises the host's
// exception one past either end, as a writable one does.
TEST(Tab, AConstTableAnswersEveryIndexWithinItsRange) {
  Tab<int> t;
  const int v[] = {4, 5, 6};
  t.Append(3, v);
  // The const reference selects the read-only operator[].
  const Tab<int>& c = t;
  for (int i = 0; i < 3; i++) EXPECT_EQ(c[i], v[i]) << i;
  EXPECT_THROW((void)c[-1], MaxSDK::Util::TabOutOfRangeException);
  EXPECT_THROW((void)c[3], MaxSDK::Util::TabOutOfRangeException);
}

// Insertion anywhere from the front to just past the end; beyond either,
// the host's exception.
TEST(Tab, InsertsAtTheFrontAndAtTheEnd) {
  Tab<int> t;
  const int v[] = {4, 5}, front[] = {1, 2}, back[] = {9};
  t.Append(2, v);
  EXPECT_EQ(t.Insert(0, 2, front), 0);
  // Four items are in the table by now, so index 4 is just past the end and still valid.
  EXPECT_EQ(t.Insert(4, 1, back), 4);
  const int want[] = {1, 2, 4, 5, 9};
  ASSERT_EQ(t.Count(), 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(t[i], want[i]) << i;
  EXPECT_THROW(t.Insert(-1, 1, back), MaxSDK::Util::TabOutOfRangeException);
  // The count is 5 here, so 6 is the first position refused at this end.
  EXPECT_THROW(t.Insert(6, 1, back), MaxSDK::Util::TabOutOfRangeException);
}

TEST(Tab, OutOfRangeRaisesTheHostException) {
  Tab<int> t;
  const int v[] = {1, 2, 3};
  // The 8 does not add to the count, and indexing is checked against the count, so t[3] still
  // throws.
  t.Append(3, v, 8);
  EXPECT_EQ(t.Count(), 3);
  EXPECT_EQ(t[2], 3);
  // Caught by hand because the message is compared too.
  try {
    (void)t[3];
    FAIL() << "no exception";
  } catch (const MaxSDK::Util::TabOutOfRangeException& e) {
    EXPECT_EQ(MSTR(e.GetErrorMessage()), MSTR(u"Invalid index passed into a Max SDK Tab::operator[]"));
  }
  EXPECT_THROW((void)t[-1], MaxSDK::Util::TabOutOfRangeException);
  // Removes two items from index 0, and the remaining 3 moves down to the front.
  t.Delete(0, 2);
  EXPECT_EQ(t.Count(), 1);
  EXPECT_EQ(t[0], 3);
}
