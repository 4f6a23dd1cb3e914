/*
 * Builds and shows the modal report of a preset or log load. The constructor turns the outcome
 * into text lines with matching row records, onInitDialog makes a static control for each, and
 * layout sizes the window to the row count. Closing by OK or Cancel stores the window's position
 * in the record the caller passed by reference, where the next window reads it.
 */
#include "presetloadresult.h"

#include <algorithm>

#include "component.h"
#include "controls/debuglog.h"
#include "dialogtemplate.h"
#include "hostcontrols/hosthelpers.h"
#include "max/core/interface.h"
#include "max/core/maxtypes.h"
#include "win32/dlgtemplate.h"

namespace KaloVolumeGridPlugin {

namespace {

constexpr int kClientWidth = 380;
constexpr int kMargin = 10;
constexpr int kRowHeight = 16;
// Node names sit under their heading.
constexpr int kIndent = 14;
constexpr int kButtonWidth = 70, kButtonHeight = 22;

std::u16string u16(const std::string& s) { return MSTR::FromUTF8(s).data(); }

// Built once and shared by all later windows. Its title and sizes are provisional, as onInitDialog
// and layout replace them.
const DLGTEMPLATE* resultTemplate() {
  static const DLGTEMPLATE* tmpl = [] {
    win32::DialogTemplate t = modalDialogTemplate(u"KaloVolumeGrid: Render preset", 250, 60);
    addDialogItem(t, IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 90, 40, 50, 14);
    return win32::NewDialogTemplate(win32::BuildDialogTemplate(t));
  }();
  return tmpl;
}

// Every line of the text, an empty text giving none.
void addLines(std::vector<std::string>& out, const std::string& text) {
  // "a\nb\n" gives two lines, because a final line break starts no further one, while "a\n\nb"
  // gives three with an empty one in the middle.
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

// Row i starts at 10 + 16 * i, so the fourth is at 58. A plain row is 380 - 10 - 10 = 360 wide, an
// indented one 346. Lines and rows grow together and must keep equal lengths, since onInitDialog
// indexes both with one counter.
PresetLoadResult::PresetLoadResult(const PresetLoadOutcome& outcome, PairRecord& place)
    : place_(place), title_(outcome.preset ? u"KaloVolumeGrid: Render preset" : u"KaloVolumeGrid: Render log") {
  initHalfRecord(okPlace);
  okPlace.id = IDOK;
  auto add = [&](const std::string& text, int left) {
    PresetRowRecord r;
    r.left = left;
    r.top = kMargin + kRowHeight * int(rows.size());
    r.width = kClientWidth - left - kMargin;
    r.height = kRowHeight;
    rows.push_back(r);
    lines.push_back(text);
  };
  add(std::string(outcome.preset ? "Render preset: " : "Render log: ") + outcome.path, kMargin);
  std::vector<std::string> message;
  addLines(message, outcome.message);
  for (const std::string& l : message) add(l, kMargin);
  auto list = [&](const char* heading, const std::vector<std::string>& names) {
    if (names.empty()) return;
    add(heading, kMargin);
    // Fifteen names give twelve rows and then "... and 3 more"; an empty list gets no heading
    // either.
    const int shown = std::min(int(names.size()), kPresetResultNamesShown);
    for (int i = 0; i < shown; i++) add(names[size_t(i)], kMargin + kIndent);
    if (int(names.size()) > shown)
      add("... and " + std::to_string(names.size() - size_t(shown)) + " more", kMargin + kIndent);
  };
  list("Settings set on:", outcome.applied);
  list("Not in the scene, skipped:", outcome.skipped);
}

INT_PTR PresetLoadResult::run(HWND owner) {
  owner_ = owner;
  // The object's address travels as the init parameter; the call is modal, so the object outlives
  // its window.
  return DialogBoxIndirectParamW(nullptr, resultTemplate(), owner, CIWnd::dialogProc, reinterpret_cast<LPARAM>(this));
}

void PresetLoadResult::onInitDialog() {
  SetWindowTextW(hwnd, title_.c_str());
  for (size_t i = 0; i < rows.size(); i++) {
    const PresetRowRecord& r = rows[i];
    CreateWindowExW(0, u"Static", u16(lines[i]).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT,
                    presetRecordValue(rows.data(), int(i)), r.top, r.width, r.height, hwnd, nullptr, nullptr, nullptr);
  }
  layout();
}

void PresetLoadResult::layout() {
  // Three rows need 10 + 48 + 10 + 22 + 10 = 100.
  const int clientHeight = kMargin + kRowHeight * int(rows.size()) + kMargin + kButtonHeight + kMargin;
  RECT outer{}, client{};
  GetWindowRect(hwnd, &outer);
  GetClientRect(hwnd, &client);
  // SetWindowPos takes the outer size, so the border and caption are measured and added to the
  // wanted client size.
  const int frameW = (outer.right - outer.left) - (client.right - client.left);
  const int frameH = (outer.bottom - outer.top) - (client.bottom - client.top);
  // Where the user left the last one; a first one keeps the dialog's own
  // place.
  const bool placed = place_.x >= 0 && place_.y >= 0;
  SetWindowPos(hwnd, nullptr, placed ? place_.x : outer.left, placed ? place_.y : outer.top, kClientWidth + frameW,
               clientHeight + frameH, SWP_NOZORDER);
  if (HWND ok = GetDlgItem(hwnd, int(okPlace.id))) {
    // The anchor is a fraction of the 310 left beside the button: 0.5 with no offset puts it at
    // 155.
    const int x = okPlace.offset + int(okPlace.anchor * float(kClientWidth - kButtonWidth));
    SetWindowPos(ok, nullptr, x, clientHeight - kMargin - kButtonHeight, kButtonWidth, kButtonHeight, SWP_NOZORDER);
  }
}

// Needs the window to exist still; if its rectangle cannot be read, the earlier place is kept.
void PresetLoadResult::rememberPlace() {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return;
  PairRecord now;
  now.x = r.left;
  now.y = r.top;
  now.owner = std::int64_t(reinterpret_cast<std::intptr_t>(owner_));
  copyPairRecord(place_, now);
}

void showPresetLoadResult(RendComponentMax& c, const PresetLoadOutcome& outcome, HWND owner) {
  // Logged before the quiet-mode check, so an unattended run still records the outcome.
  logPrintf("Message: %s: %s\n", outcome.path.c_str(), outcome.message.c_str());
  if (isQuietMode()) return;
  PresetLoadResult window(outcome, c.presetResultPlace);
  window.run(owner);
}

}  // namespace KaloVolumeGridPlugin
