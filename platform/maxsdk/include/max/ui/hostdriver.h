#pragma once
// The headless host's side of the user interface: a material editor that
// records its rollup pages, and the driver calls that play the user on the
// host's custom controls. Not part of the real host's SDK.
#include <string>
#include <vector>

#include "max/shading/imtl.h"
#include "max/ui/mouseproc.h"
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
// The colour a custom button shows while checked, and whether it is a
// check button at all.
KMAX_API COLORREF ButtonHighlight(HWND button);
KMAX_API bool ButtonIsCheckType(HWND button);
// The user drops `what` on a button: its drag-and-drop manager decides
// (false when it refuses or the button has none).
KMAX_API bool DropOnButton(HWND button, ReferenceTarget* what);
KMAX_API float SpinnerValue(HWND spinner);
KMAX_API AColor SwatchColor(HWND swatch);
// The rollouts open in the command panel, in the order they opened.
KMAX_API std::vector<HWND> CommandPanelRollups();
// The flags a rollout open in the command panel was opened with
// (APPENDROLL_CLOSED: rolled up); 0 for a window that is none of them.
KMAX_API DWORD CommandPanelRollupFlags(HWND rollup);
}  // namespace hostdriver

// Mouse input in the viewports, played the way the host's mouse manager
// plays it. Within one call the events form one stream: the point index
// of a MOUSE_POINT is the number of points already given in the current
// sequence (a MOUSE_MOVE, free move or other message carries the index of
// the point to come); a sequence ends when the procedure answers 0 (a
// creation callback: CREATE_STOP or CREATE_ABORT), on MOUSE_ABORT, or when
// it has taken its number of points, and the next point is point 0 again.
class ClassDesc;
class CreateMouseCallBack;
class INode;
class ViewExp;
namespace hostdriver {
struct MouseEvent {
  int msg;
  IPoint2 m;
  int flags = 0;
};
// To the procedure of the command mode on top of the stack, for the
// viewport of `view` (its answers, one per event; none without a mode).
KMAX_API std::vector<int> MouseInViewport(HWND view, const std::vector<MouseEvent>& events);
// To an object's creation callback with the matrix the host places it by.
KMAX_API std::vector<int> FeedCreateCallback(CreateMouseCallBack* cb, ViewExp* vpt,
                                             const std::vector<MouseEvent>& events, Matrix3& mat);
struct Creation {
  INode* node = nullptr;         // the node created (null when aborted or none)
  int answer = CREATE_CONTINUE;  // the last answer of the callback
  std::vector<int> answers;
};
// The create panel: a class whose BeginCreate answers non-zero runs its own
// command mode (the events go to it; EndCreate follows; `node` is the first
// selected node after it). Otherwise the host makes the object, opens its
// rollout for creation, makes and selects its node at the first point,
// then under an undo hold places the node by the callback's matrix relative to the active
// construction plane after every answer, and on CREATE_STOP accepts the
// hold as "Create <class name>"; on CREATE_ABORT (or events running out
// first) the node is deleted and the hold cancelled.
KMAX_API Creation CreateWithMouse(ClassDesc* cd, HWND view, const std::vector<MouseEvent>& events);
}  // namespace hostdriver
