// Shell launches: recorded, never started.
#include "win32/shell.h"

#include "win32/driver.h"
#include "win32/text.h"

namespace {
std::vector<win32::ShellRecord>& log() {
  static std::vector<win32::ShellRecord> l;
  return l;
}

// "scheme:" of a URL: a letter, then letters, digits, '+', '-' or '.', at
// least two characters (one letter and a colon is a drive).
bool urlScheme(const std::u16string& file, std::u16string& scheme) {
  const size_t colon = file.find(u':');
  if (colon == std::u16string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char16_t c = file[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    const bool letter = c >= u'a' && c <= u'z';
    if (!(letter || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')))) return false;
    scheme.push_back(c);
  }
  return true;
}

HINSTANCE launch(std::u16string verb, std::u16string file, std::u16string parameters) {
  std::u16string scheme;
  const bool refused = urlScheme(file, scheme) && scheme != u"http" && scheme != u"https";
  log().push_back({verb, file, parameters, refused});
  if (file.empty()) return reinterpret_cast<HINSTANCE>(SE_ERR_FNF);
  return reinterpret_cast<HINSTANCE>(refused ? SE_ERR_ACCESSDENIED : 42);
}
}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR, int) {
  return launch(verb ? verb : u"", file ? file : u"", parameters ? parameters : u"");
}

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, int) {
  return launch(verb ? Utf8ToUtf16(verb) : u"", file ? Utf8ToUtf16(file) : u"",
                parameters ? Utf8ToUtf16(parameters) : u"");
}

namespace win32 {
const std::vector<ShellRecord>& ShellLog() { return log(); }
void ClearShellLog() { log().clear(); }
}  // namespace win32
