// The system debug output, kept as one log for the tests that read it.
#include <mutex>
#include <string>

#include "win32/module.h"
#include "win32/text.h"

namespace {
struct DebugLog {
  std::mutex lock;
  std::string text;
};

DebugLog& debugLog() {
  // Never destroyed: modules write to it from static destructors.
  static auto* log = new DebugLog();
  return *log;
}
}  // namespace

BOOL DisableThreadLibraryCalls(HMODULE h) { return h ? TRUE : FALSE; }

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  const std::string utf8 = Utf16ToUtf8(text);
  DebugLog& log = debugLog();
  std::lock_guard<std::mutex> hold(log.lock);
  log.text += utf8;
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  DebugLog& log = debugLog();
  std::lock_guard<std::mutex> hold(log.lock);
  log.text += text;
}

namespace win32 {
std::string DebugOutput() {
  DebugLog& log = debugLog();
  std::lock_guard<std::mutex> hold(log.lock);
  return log.text;
}

void ClearDebugOutput() {
  DebugLog& log = debugLog();
  std::lock_guard<std::mutex> hold(log.lock);
  log.text.clear();
}
}  // namespace win32
