/*
 * Keeps the names oldest first, both in memory and in the file, so a list that is saved and loaded
 * again keeps its order. Loading passes each line through add, which applies the same checks for
 * empty and repeated names as at run time. The other functions build the file's path and the menu
 * texts.
 */
#include "glsltweaks/mrulist.h"

#include <cctype>
#include <cstring>

#include "kutils/textencoding.h"
#include "win32/files.h"

namespace KaloTweaks {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

constexpr int kLineBuffer = 2000;

}  // namespace

void MRUList::add(const std::string& name) {
  if (name.empty()) return;
  for (const auto& e : entries)
    if (sameIgnoringCase(e, name)) return;
  // With a capacity of 20, the 21st distinct name pushes out the entry at the front, the oldest.
  if (count() >= cap) entries.erase(entries.begin());
  entries.push_back(name);
}

void MRUList::load(std::FILE* in) {
  if (!in) return;
  char buf[kLineBuffer];
  for (int lines = 0; lines < cap; lines++) {
    if (!std::fgets(buf, sizeof buf, in)) break;
    std::size_t n = std::strlen(buf);
    // The newline goes first, which exposes a carriage return before it: "a\r\n" becomes "a".
    if (n && buf[n - 1] == '\n') buf[--n] = 0;
    if (n && buf[n - 1] == '\r') buf[--n] = 0;
    add(buf);
  }
}

void MRUList::save(std::FILE* out) const {
  if (!out) return;
  for (const auto& e : entries) std::fprintf(out, "%s\n", e.c_str());
}

MRUList& getMRUList() {
  static MRUList list(20);
  return list;
}

std::string mruFilePath(const char* prefix, const char* fileName) {
  char16_t wide[261] = {};
  const DWORD n = GetTempPathW(261, reinterpret_cast<LPWSTR>(wide));
  std::string folder = "/";
  // GetTempPathW returns 0 on failure and the needed size when the buffer is too small; in both
  // cases the folder stays "/".
  if (n > 0 && n <= 260) {
    char narrow[4 * 261] = {};
    if (KUtils::utf16ToUtf8(wide, narrow, sizeof narrow) > 0) folder = narrow;
    for (char& c : folder)
      if (c == '\\') c = '/';
    if (folder.empty() || folder.back() != '/') folder += '/';
  }
  return folder + prefix + fileName;
}

std::string formatMRUMenuEntry(const std::string& text, int index) {
  char mnemonic[16];
  if (index >= 0 && index < 9)
    std::snprintf(mnemonic, sizeof mnemonic, "&%d", index + 1);
  else if (index == 9)
    std::snprintf(mnemonic, sizeof mnemonic, "1&0");
  else
    std::snprintf(mnemonic, sizeof mnemonic, "%d", index + 1);
  return std::string(mnemonic) + ". " + text;
}

}  // namespace KaloTweaks
