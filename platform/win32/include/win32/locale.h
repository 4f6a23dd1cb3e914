#pragma once
// Locale items of the system default locale, as GetLocaleInfoW answers
// them: the date order, the time format and the month names. The machine's
// locale is the classic one (month-day-year, a 12-hour clock, English
// month names) until a test sets other items.
#include <string>
#include <vector>

#include "win32/types.h"

using LCID = DWORD;
using LCTYPE = DWORD;

// Items of GetLocaleInfoW.
constexpr LCTYPE LOCALE_IDATE = 0x00000021;        // "0" month-day-year, "1" day-month-year, "2" year-month-day
constexpr LCTYPE LOCALE_ITIME = 0x00000023;        // "0" 12-hour clock, "1" 24-hour clock
constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x00000038;  // ... LOCALE_SMONTHNAME12 = 0x43
constexpr LCTYPE LOCALE_SMONTHNAME12 = 0x00000043;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

extern "C++" {
KWIN_API LCID GetSystemDefaultLCID();
// The item's text with its terminating zero, cut to `size` characters (the
// last one the zero); the characters written, 0 for an unknown item or no
// room. A size of 0 answers the characters the whole item needs.
KWIN_API int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);
}

namespace win32 {
// The items the system locale answers from now on (a test's switch):
// the date order and time format characters and twelve month names.
struct LocaleItems {
  std::u16string dateOrder = u"0", timeFormat = u"0";
  std::vector<std::u16string> months = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                        u"July",    u"August",   u"September", u"October", u"November", u"December"};
};
KWIN_API void SetLocaleItems(const LocaleItems& items);
KWIN_API LocaleItems GetLocaleItems();
}  // namespace win32
