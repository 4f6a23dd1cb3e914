/*
 * Answers locale queries from one process-wide set of items that can be replaced at run time. The
 * lock covers only the copying of an item, and the caller's buffer is filled after its release.
 * The locale id plays no part.
 */
#include "win32/locale.h"

#include <mutex>

namespace {
std::mutex& lock() {
  static std::mutex m;
  return m;
}
win32::LocaleItems& current() {
  static win32::LocaleItems items;
  return items;
}
}  // namespace

LCID GetSystemDefaultLCID() { return LOCALE_SYSTEM_DEFAULT; }

int GetLocaleInfoW(LCID, LCTYPE type, LPWSTR data, int size) {
  std::u16string text;
  {
    std::lock_guard<std::mutex> g(lock());
    const win32::LocaleItems& items = current();
    if (type == LOCALE_IDATE)
      text = items.dateOrder;
    else if (type == LOCALE_ITIME)
      text = items.timeFormat;
    else if (type >= LOCALE_SMONTHNAME1 && type <= LOCALE_SMONTHNAME12 &&
             type - LOCALE_SMONTHNAME1 < items.months.size())
      text = items.months[type - LOCALE_SMONTHNAME1];
    else
      return 0;
  }
  const int need = int(text.size()) + 1;
  if (size == 0) return need;
  if (!data || size < 0) return 0;
  // For a text of 4 units, size 10 copies 4 and size 3 copies 2; the terminator is counted too, so
  // the results are 5 and 3.
  const int n = need < size ? need - 1 : size - 1;
  for (int i = 0; i < n; i++) data[i] = text[std::size_t(i)];
  data[n] = 0;
  return n + 1;
}

namespace win32 {
void SetLocaleItems(const LocaleItems& items) {
  std::lock_guard<std::mutex> g(lock());
  current() = items;
}
LocaleItems GetLocaleItems() {
  std::lock_guard<std::mutex> g(lock());
  return current();
}
}  // namespace win32
