/*
 * Plays colour dialogs from a queue of prepared picks, without showing a window. Each HSVDlg_Do
 * call takes the front pick, sends its live colours through the callback as a user's dragging
 * would, and writes the last one back only if the pick accepts. Both forms share play and differ
 * in how a colour is reported. The queue and the log are shared by all callers, and
 * ClearColourDialogLog empties both.
 */
#include "max/ui/hsvdlg.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace {
std::deque<hostdriver::ColourPick>& picks() {
  static std::deque<hostdriver::ColourPick> q;
  return q;
}
std::vector<hostdriver::ColourDialogRecord>& records() {
  static std::vector<hostdriver::ColourDialogRecord> r;
  return r;
}

// Rounds to nearest and clamps: 0.5 gives 128, 2.0 gives 255.
BYTE toByte(float c) { return static_cast<BYTE>(std::clamp(static_cast<int>(std::floor(c * 255.0f + 0.5f)), 0, 255)); }
// Red sits in the low byte: (1, 0.5, 0) becomes 0x0080FF. Alpha is dropped, and fromRef puts 1 in
// its place.
DWORD toRef(const AColor& c) {
  return static_cast<DWORD>(toByte(c.r)) | static_cast<DWORD>(toByte(c.g)) << 8 | static_cast<DWORD>(toByte(c.b)) << 16;
}
AColor fromRef(DWORD v) {
  return AColor(static_cast<float>(v & 0xFF) / 255.0f, static_cast<float>((v >> 8) & 0xFF) / 255.0f,
                static_cast<float>((v >> 16) & 0xFF) / 255.0f, 1.0f);
}

// Plays the queued pick; answers the colour chosen through `chosen`.
template <class Report>
bool play(HWND owner, const MCHAR* title, const AColor& initial, bool alphaForm, HSVCallback* cb, AColor& chosen,
          Report report) {
  hostdriver::ColourPick pick;
  // With an empty queue the dialog counts as cancelled.
  pick.accept = false;
  if (!picks().empty()) {
    pick = picks().front();
    picks().pop_front();
  }
  chosen = initial;
  if (cb) cb->ButtonDown();
  for (const AColor& c : pick.live) {
    chosen = c;
    if (cb) report(*cb, c);
  }
  if (cb) {
    // The callback hears the outcome before the caller's colour is written.
    cb->ButtonUp(pick.accept);
    cb->BeingDestroyed(IPoint2(0, 0));
  }
  records().push_back({owner, title ? std::u16string(title) : std::u16string(), initial, alphaForm, pick.accept});
  return pick.accept;
}
}  // namespace

int HSVDlg_Do(HWND owner, DWORD* colour, IPoint2*, HSVCallback* cb, const MCHAR* title) {
  if (!colour) return 0;
  AColor chosen;
  const bool ok = play(owner, title, fromRef(*colour), false, cb, chosen,
                       [](HSVCallback& c, const AColor& v) { c.ColorChanged(toRef(v), FALSE); });
  if (ok) *colour = toRef(chosen);
  return ok ? 1 : 0;
}

int HSVDlg_Do(HWND owner, AColor* colour, IPoint2*, HSVCallback* cb, const MCHAR* title) {
  if (!colour) return 0;
  AColor chosen;
  const bool ok =
      play(owner, title, *colour, true, cb, chosen, [](HSVCallback& c, const AColor& v) { c.ColorChanged(v, FALSE); });
  if (ok) *colour = chosen;
  return ok ? 1 : 0;
}

namespace hostdriver {
void QueueColourPick(const ColourPick& pick) { picks().push_back(pick); }
const std::vector<ColourDialogRecord>& ColourDialogLog() { return records(); }
void ClearColourDialogLog() {
  records().clear();
  picks().clear();
}
}  // namespace hostdriver
