// The locale items of the system default locale: what GetLocaleInfoW
// answers, cut to the caller's buffer, and what a test sets.
#include <gtest/gtest.h>

#include <string>

#include "win32/locale.h"

namespace {

std::u16string item(LCTYPE type, int size) {
  std::u16string buf(std::size_t(size > 0 ? size : 1), u'#');
  const int n = GetLocaleInfoW(GetSystemDefaultLCID(), type, buf.data(), size);
  return n > 0 ? std::u16string(buf.data()) : std::u16string(u"<none>");
}

TEST(LocaleItems, TheClassicLocaleAndTheItemsATestSets) {
  const win32::LocaleItems before = win32::GetLocaleItems();
  win32::SetLocaleItems(win32::LocaleItems());
  EXPECT_EQ(item(LOCALE_IDATE, 2), u"0");
  EXPECT_EQ(item(LOCALE_ITIME, 2), u"0");
  EXPECT_EQ(item(LOCALE_SMONTHNAME1, 80), u"January");
  EXPECT_EQ(item(LOCALE_SMONTHNAME12, 80), u"December");
  // Cut to the buffer, always terminated; no room, no text.
  EXPECT_EQ(item(LOCALE_SMONTHNAME1 + 8, 4), u"Sep");
  EXPECT_EQ(GetLocaleInfoW(GetSystemDefaultLCID(), LOCALE_SMONTHNAME1, nullptr, 0), 8);
  char16_t one[1] = {u'#'};
  EXPECT_EQ(GetLocaleInfoW(GetSystemDefaultLCID(), LOCALE_SMONTHNAME1, one, 1), 1);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(GetLocaleInfoW(GetSystemDefaultLCID(), LOCALE_SMONTHNAME1, nullptr, 5), 0);
  // Items past the month names, and unknown items, answer nothing.
  EXPECT_EQ(item(LOCALE_SMONTHNAME12 + 1, 80), u"<none>");
  EXPECT_EQ(item(LOCALE_SMONTHNAME1 - 1, 80), u"<none>");
  EXPECT_EQ(item(0x7777, 80), u"<none>");
  win32::LocaleItems german;
  german.dateOrder = u"1";
  german.timeFormat = u"1";
  german.months[2] = u"M\u00e4rz";
  win32::SetLocaleItems(german);
  EXPECT_EQ(item(LOCALE_IDATE, 2), u"1");
  EXPECT_EQ(item(LOCALE_SMONTHNAME1 + 2, 80), u"M\u00e4rz");
  // A table of fewer names: the missing ones answer nothing.
  german.months.resize(3);
  win32::SetLocaleItems(german);
  EXPECT_EQ(item(LOCALE_SMONTHNAME1 + 3, 80), u"<none>");
  win32::SetLocaleItems(before);
}

}  // namespace
