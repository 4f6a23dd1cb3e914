#pragma once
// The headless host's side of the user interface: a material editor that
// records its rollup pages, and the driver calls that play the user on the
// host's custom controls. Not part of the real host's SDK.
#include <string>
#include <vector>

#include "max/shading/imtl.h"
#include "win32/driver.h"

class KMAX_API RecordingMtlParams : public IMtlParams {
 public:
  struct Page {
    MSTR title;
    HWND hwnd;
    int category;
    DWORD flags;
  };
  ~RecordingMtlParams() override;
  TimeValue GetTime() override;
  HWND AddRollupPage(HINSTANCE hInst, const MCHAR* title, HWND page, int category, DWORD flags) override;
  void DeleteRollupPage(HWND page) override;
  void MtlChanged() override { ++changes; }
  HWND GetMtlEditorWindow() override;
  std::vector<Page> pages;
  int changes = 0;

 private:
  HWND editor_ = nullptr;
};

namespace hostdriver {
// A spinner set by the user: the value, then the change notice to its
// parent (which a parameter map turns into a parameter change).
KMAX_API void SetSpinner(HWND spinner, float value);
KMAX_API void SetSwatch(HWND swatch, const AColor& c);
// Text of a custom button (map and material buttons show their map's name).
KMAX_API std::u16string ButtonText(HWND button);
KMAX_API bool ButtonChecked(HWND button);
// The user drops `what` on a button: its drag-and-drop manager decides
// (false when it refuses or the button has none).
KMAX_API bool DropOnButton(HWND button, ReferenceTarget* what);
KMAX_API float SpinnerValue(HWND spinner);
KMAX_API AColor SwatchColor(HWND swatch);
}  // namespace hostdriver
