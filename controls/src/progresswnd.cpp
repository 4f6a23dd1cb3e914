/*
 * Shows a small window with two text lines, a bar and a Cancel button while a long job runs on the
 * calling thread. The job is bracketed by startProgress and endProgress, which disable and enable
 * the parent window, and calls update in between. update redraws from `done` and `total` and also
 * pumps messages, so a click on Cancel only gets through while it is being called. The click
 * raises abortFlag, which the job has to check for itself.
 */
#include "controls/progresswnd.h"

#include <cmath>
#include <string>

#include "kutils/format.h"
#include "kutils/textencoding.h"

namespace {
// The first call only measures. The buffer gets one unit more for the terminator, which the final
// resize drops again.
std::u16string wide(const char* text) {
  if (!text) return {};
  const int n = KUtils::utf8ToUtf16(text, nullptr, 0);
  std::u16string out(static_cast<size_t>(n) + 1, u'\0');
  KUtils::utf8ToUtf16(text, out.data(), n + 1);
  out.resize(static_cast<size_t>(n));
  return out;
}
}  // namespace

IUtilsProgressWnd::IUtilsProgressWnd(HWND parent) : parentWindow(parent) {
  // The host has no colour manager here: the system's window colour.
  backgroundBrush = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
  if (!create(400, 130, u"Kalo Operation", parentWindow, 0, WS_EX_COMPOSITED | WS_EX_TOOLWINDOW, backgroundBrush))
    return;
  RECT r;
  GetClientRect(hwnd, &r);
  const int W = r.right - r.left, H = r.bottom - r.top;
  font_ =
      CreateFontW(-11, 0, 0, 0, FW_DONTCARE, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, FF_SWISS, u"Arial");
  textLabel =
      CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 2, 7, W - 4, 20, hwnd, nullptr, nullptr, nullptr);
  SendMessageW(textLabel, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  timeLabel =
      CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 2, 27, W - 4, 20, hwnd, nullptr, nullptr, nullptr);
  SendMessageW(timeLabel, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  progressBar = CreateWindowExW(0, u"msctls_progress32", u"Progress", WS_CHILD | WS_VISIBLE, 2, 47, W - 4, 15, hwnd,
                                nullptr, nullptr, nullptr);
  // MAKELPARAM packs the range into two 16-bit halves, so 0xFFFF is the largest upper end; update
  // scales its fraction to match.
  SendMessageW(progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 0xFFFF));
  SendMessageW(progressBar, PBM_SETPOS, 0, 0);
  // For a child window the menu argument is its id, which is how onCommand recognises the button.
  CreateWindowExW(0, u"BUTTON", u"Cancel", WS_CHILD | WS_VISIBLE, W / 2 - 50, H - 25, 100, 20, hwnd,
                  reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(IDCANCEL)), nullptr, nullptr);
}

IUtilsProgressWnd::~IUtilsProgressWnd() {
  // The window may already be gone, or its handle may belong to another object by now, so it is
  // destroyed only while it still maps to this one. The font and brush go afterwards, since the
  // window uses them.
  if (hwnd && IsWindow(hwnd) && CIWnd::fromHandle(hwnd) == this) {
    flags |= kSupplied;
    DestroyWindow(hwnd);
  }
  if (font_) DeleteObject(font_);
  if (backgroundBrush) DeleteObject(backgroundBrush);
}

// For example, 3725500 ms is 3725.5 s: 1 hour, 62 minutes modulo 60 = 2, and 5.5 seconds, giving
// "01:02:05.5".
void IUtilsProgressWnd::formatDuration(std::uint32_t milliseconds, char* buffer, int size) {
  const float s = static_cast<float>(milliseconds) * 0.001f;
  const int hours = static_cast<int>(std::floor(s / 3600.0f));
  const int minutes = static_cast<int>(std::floor(std::fmod(s / 60.0f, 60.0f)));
  const float seconds = std::fmod(s, 60.0f);
  KUtils::safeSnprintf(buffer, size, "%02i:%02i:%04.1f", hours, minutes, static_cast<double>(seconds));
}

HBRUSH IUtilsProgressWnd::onCtlColorStatic(HWND, HDC) { return nullptr; }

void IUtilsProgressWnd::onCommand(int id) {
  if (id == IDCANCEL) abortFlag = 1;
}

void IUtilsProgressWnd::setText(const char* text) {
  if (!textLabel) return;
  SetWindowTextW(textLabel, wide(text).c_str());
}

void IUtilsProgressWnd::startProgress() {
  if (!hwnd) return;
  done = 0;
  abortFlag = 0;
  startTick = GetTickCount();
  // Zero makes the first update draw at once instead of waiting out its 100 ms interval.
  lastUpdateTick = 0;
  ShowWindow(hwnd, SW_SHOW);
  EnableWindow(parentWindow, FALSE);
  update();
}

void IUtilsProgressWnd::endProgress() {
  if (!hwnd) return;
  // The parent is enabled before this window hides; otherwise Windows could activate some other
  // program's window.
  EnableWindow(parentWindow, TRUE);
  ShowWindow(hwnd, SW_HIDE);
}

void IUtilsProgressWnd::update() {
  if (!hwnd || abortFlag) return;
  const std::uint32_t now = GetTickCount();
  // Only the drawing is limited to once per 100 ms; messages are pumped on each call. The unsigned
  // difference stays right when the tick count wraps.
  if (total > 0 && now - lastUpdateTick > 100) {
    lastUpdateTick = now;
    const std::uint32_t elapsed = now - startTick;
    char elapsedText[512], estimateText[512], line[512];
    formatDuration(elapsed, elapsedText, sizeof elapsedText);
    // Without finished work there is no rate to project from, and the division would be by zero.
    // Otherwise 2000 ms for 25 of 100 steps gives an estimate of 8000 ms; values too large for 32
    // bits are capped before the cast.
    if (done < 1) {
      formatDuration(0, estimateText, sizeof estimateText);
    } else {
      // The whole expected duration, not what remains.
      const float e = std::floor(static_cast<float>(elapsed) / static_cast<float>(done) * static_cast<float>(total));
      formatDuration(e < 4294967295.0f ? static_cast<std::uint32_t>(e) : 0xFFFFFFFFu, estimateText,
                     sizeof estimateText);
    }
    KUtils::safeSnprintf(line, sizeof line, "[%s] [%s est]", elapsedText, estimateText);
    SetWindowTextW(timeLabel, wide(line).c_str());
    const float fraction = static_cast<float>(done) / static_cast<float>(total);
    const float position = std::fmin(std::fmax(fraction, 0.0f), 1.0f) * 65535.0f;
    SendMessageW(progressBar, PBM_SETPOS, static_cast<WPARAM>(static_cast<int>(position)), 0);
  }
  MSG m;
  // The null window handle takes messages for all windows of this thread, so the host keeps
  // painting too.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Close requests and Alt keys would end or steer the host while it
    // waits: they are dropped.
    if (m.message != WM_CLOSE && m.message != WM_SYSKEYDOWN) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // A cancel restores the parent here and leaves the remaining messages queued. Later calls
    // return at once until startProgress clears the flag.
    if (abortFlag) {
      EnableWindow(parentWindow, TRUE);
      ShowWindow(hwnd, SW_HIDE);
      break;
    }
  }
}
