/*
 * Builds the browser category once, under double-checked locking, and serves later calls without
 * the lock.
 */
#include "mapscaffold/mapclassdesc.h"

#include <atomic>
#include <mutex>

#include "win32/module.h"

namespace KaloMaps {

const MCHAR* mapBrowserCategory() {
  // The editor may be loaded after the first query: only its text is kept.
  static std::mutex building;
  static std::atomic<bool> built{false};
  static MSTR category;
  if (built.load(std::memory_order_acquire)) return category.data();
  HMODULE sme = GetModuleHandleW(u"sme.gup");
  if (!sme) return u"Maps\\Kalo";
  std::lock_guard<std::mutex> lock(building);
  if (!built.load(std::memory_order_relaxed)) {
    const WCHAR* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself, which
    // need not be null-terminated, so n bounds the copy.
    const int n = LoadStringW(sme, 433, reinterpret_cast<LPWSTR>(&text), 0);
    MSTR s = n > 0 && text ? MSTR(std::u16string(text, static_cast<size_t>(n))) : MSTR();
    s += u"\\Kalo";
    category = s;
    // Set last, so a thread that sees true also sees the finished category.
    built.store(true, std::memory_order_release);
  }
  return category.data();
}

}  // namespace KaloMaps
