#pragma once
// The host's colour picker, in its two forms: a Windows colour value and a
// colour with alpha. A callback hears every change while the dialog is open.
// Headless: nothing is shown; the driver queues what the user does (live
// changes, then accept or cancel) and every opening is recorded.
#include <string>
#include <vector>

#include "max/core/maths.h"
#include "max/core/strings.h"

class KMAX_API HSVCallback {
 public:
  virtual ~HSVCallback() = default;
  virtual void ButtonDown() {}
  // accept: the user confirmed.
  virtual void ButtonUp(BOOL accept) { (void)accept; }
  // A Windows colour value (red in the lowest byte).
  virtual void ColorChanged(DWORD colour, BOOL buttonUp) {
    (void)colour;
    (void)buttonUp;
  }
  virtual void ColorChanged(AColor colour, BOOL buttonUp) {
    (void)colour;
    (void)buttonUp;
  }
  virtual void BeingDestroyed(IPoint2 position) { (void)position; }
};

// Non-zero when the user accepted; the colour then holds the choice and is
// left as it was otherwise. `position` (may be null) is where the dialog
// opens and, after it, where it was.
KMAX_API int HSVDlg_Do(HWND owner, DWORD* colour, IPoint2* position, HSVCallback* callback, const MCHAR* title);
KMAX_API int HSVDlg_Do(HWND owner, AColor* colour, IPoint2* position, HSVCallback* callback, const MCHAR* title);

namespace hostdriver {
// What the user does in the next colour dialog: each live colour is
// reported to the callback in turn, then the dialog ends with `accept`
// (the last live colour is the choice). With nothing queued the user
// cancels at once.
struct ColourPick {
  std::vector<AColor> live;
  bool accept = true;
};
KMAX_API void QueueColourPick(const ColourPick& pick);
struct ColourDialogRecord {
  HWND owner;
  std::u16string title;
  AColor initial;
  bool alphaForm;
  bool accepted;
};
KMAX_API const std::vector<ColourDialogRecord>& ColourDialogLog();
KMAX_API void ClearColourDialogLog();
}  // namespace hostdriver
