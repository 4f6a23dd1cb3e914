// The common dialogs, answered from the driver's queues.
#include "win32/commdlg.h"

#include <deque>
#include <optional>

#include "win32/driver.h"

namespace {
// An entry with a value is a pick, nullopt a cancel. Each dialog takes one entry from the front;
// an empty queue acts like a cancel.
std::deque<std::optional<COLORREF>>& colours() {
  static std::deque<std::optional<COLORREF>> q;
  return q;
}
std::deque<std::optional<std::u16string>>& files() {
  static std::deque<std::optional<std::u16string>> q;
  return q;
}
std::vector<win32::CommonDialogRecord>& log() {
  static std::vector<win32::CommonDialogRecord> l;
  return l;
}
DWORD lastError = 0;

// Joins the zero-separated list with bars: "Text", "*.txt" and the closing empty text become
// "Text|*.txt". The bound of 128 counts single texts, two to a pair.
std::u16string filterText(LPCWSTR f) {
  std::u16string out;
  if (!f) return out;
  // Pairs of zero-terminated texts, ended by an empty one; at most 64 pairs.
  for (int n = 0; *f && n < 128; ++n) {
    if (!out.empty()) out.push_back(u'|');
    for (; *f; ++f) out.push_back(*f);
    ++f;
  }
  return out;
}

BOOL fileDialog(OPENFILENAMEW* ofn, win32::CommonDialogRecord::Kind kind) {
  // Cleared on each call, so after a cancel CommDlgExtendedError answers 0 and only a short buffer
  // leaves a code.
  lastError = 0;
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
  std::u16string initial;
  // The caller's starting name has to be read before the answer overwrites the same buffer; the
  // bound covers a buffer without a terminator.
  for (DWORD i = 0; i < ofn->nMaxFile && ofn->lpstrFile[i]; ++i) initial.push_back(ofn->lpstrFile[i]);
  std::optional<std::u16string> answer;
  if (!files().empty()) {
    answer = files().front();
    files().pop_front();
  }
  // Logged before the outcome is decided, so cancelled and too-long answers are recorded as well.
  log().push_back({kind, ofn->hwndOwner, ofn->lpstrTitle ? ofn->lpstrTitle : u"", initial, filterText(ofn->lpstrFilter),
                   0, answer.has_value(), ofn->Flags, ofn->lpstrInitialDir ? ofn->lpstrInitialDir : u""});
  if (!answer) return FALSE;
  if (answer->size() + 1 > ofn->nMaxFile) {
    lastError = FNERR_BUFFERTOOSMALL;
    // The needed size, terminator included, goes into the first two characters, low word first:
    // 70000 is stored as 0x1170 and 1. A one-character buffer has no room for it.
    if (ofn->nMaxFile >= 2) {
      const auto need = static_cast<DWORD>(answer->size() + 1);
      ofn->lpstrFile[0] = static_cast<WCHAR>(need & 0xFFFF);
      ofn->lpstrFile[1] = static_cast<WCHAR>(need >> 16);
    }
    return FALSE;
  }
  std::copy(answer->begin(), answer->end(), ofn->lpstrFile);
  ofn->lpstrFile[answer->size()] = 0;
  // For "/tmp/a.txt" the name starts at 5 and the extension at 7. In "/a.b/file" the dot lies
  // before the name, so the extension offset is 0.
  const size_t slash = answer->find_last_of(u"/\\");
  const size_t name = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = answer->find_last_of(u'.');
  ofn->nFileOffset = static_cast<WORD>(std::min<size_t>(name, 0xFFFF));
  ofn->nFileExtension =
      static_cast<WORD>(std::min<size_t>(dot == std::u16string::npos || dot < name ? 0 : dot + 1, 0xFFFF));
  return TRUE;
}
}  // namespace

BOOL ChooseColorW(CHOOSECOLORW* cc) {
  if (!cc) return FALSE;
  std::optional<COLORREF> answer;
  if (!colours().empty()) {
    answer = colours().front();
    colours().pop_front();
  }
  // The starting colour counts only when the caller set CC_RGBINIT; otherwise 0 is logged.
  log().push_back({win32::CommonDialogRecord::Colour, cc->hwndOwner, u"", u"", u"",
                   (cc->Flags & CC_RGBINIT) ? cc->rgbResult : 0, answer.has_value(), cc->Flags, u""});
  // On a cancel the caller's rgbResult stays as it was.
  if (!answer) return FALSE;
  cc->rgbResult = *answer & 0x00FFFFFF;
  return TRUE;
}

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return fileDialog(ofn, win32::CommonDialogRecord::Open); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return fileDialog(ofn, win32::CommonDialogRecord::Save); }
DWORD CommDlgExtendedError() { return lastError; }

namespace win32 {
void QueueColourAnswer(COLORREF colour) { colours().push_back(colour); }
void QueueColourCancel() { colours().push_back(std::nullopt); }
void QueueFileAnswer(const std::u16string& path) { files().push_back(path); }
void QueueFileCancel() { files().push_back(std::nullopt); }
const std::vector<CommonDialogRecord>& CommonDialogLog() { return log(); }
void ClearCommonDialogLog() { log().clear(); }
}  // namespace win32
