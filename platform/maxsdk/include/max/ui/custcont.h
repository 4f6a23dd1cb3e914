/*
 * Gives callers typed access to a control that is otherwise only an HWND. Code passes the window
 * to the matching GetI function, tests the answer for null, works through the abstract interface
 * it gets, and hands that to the matching Release function when done. A button can also carry a
 * DADMgr, which answers the questions a drag and drop raises about that window.
 */
#pragma once
// The host's custom controls (buttons, spinners, edits, colour swatches) as
// interfaces over their windows, and drag-and-drop managers.
#include "max/core/maths.h"
#include "max/core/strings.h"

// Used only through pointers here, so the full definition is not needed.
class ReferenceTarget;
class MtlBase;

// Window class names of the custom controls.
#define CUSTBUTTONWINDOWCLASS u"CustButton"
#define CUSTEDITWINDOWCLASS u"CustEdit"
#define SPINNERWINDOWCLASS u"SpinnerControl"
#define COLORSWATCHWINDOWCLASS u"ColorSwatch"
#define CUSTIMAGEWINDOWCLASS u"CustImage"

constexpr int CBT_PUSH = 0;
constexpr int CBT_CHECK = 1;

// Usable as it stands, but inert: it reports drag type 0, refuses what is dropped and hands out no
// instance. A working manager overrides at least OkToDrop and Drop together, since accepting alone
// ends in the empty Drop below.
class KMAX_API DADMgr {
 public:
  virtual ~DADMgr() = default;
  virtual SClass_ID GetDragType(HWND, POINT) { return 0; }
  virtual BOOL IsNew(HWND, POINT, SClass_ID) { return FALSE; }
  // The default argument is taken from the static type of the call, so an override that declares
  // another default is not heeded through a DADMgr pointer.
  virtual BOOL OkToDrop(ReferenceTarget*, HWND, HWND, POINT, SClass_ID, BOOL = FALSE) { return FALSE; }
  virtual void* DropCursor(ReferenceTarget*, HWND, HWND, POINT, SClass_ID, BOOL = FALSE) { return nullptr; }
  virtual int SlotOwner() { return 0; }
  virtual ReferenceTarget* GetInstance(HWND, POINT, SClass_ID) { return nullptr; }
  virtual void Drop(ReferenceTarget*, HWND, POINT, SClass_ID, void* = nullptr, BOOL = FALSE) {}
  virtual BOOL LetMeHandleLocalDAD() { return FALSE; }
  virtual void LocalDragAndDrop(HWND, HWND, POINT) {}
  virtual BOOL CopyOnly(HWND, POINT, SClass_ID) { return FALSE; }
  virtual BOOL AlwaysSendButtonMsgsOnDrop() { return FALSE; }
  virtual INT_PTR Execute(int, ULONG_PTR = 0, ULONG_PTR = 0, ULONG_PTR = 0) { return 0; }
  virtual BOOL AutoTooltip() { return FALSE; }
};
class KMAX_API TexDADMgr : public DADMgr {};
class KMAX_API MtlDADMgr : public DADMgr {};

class KMAX_API ICustButton {
 public:
  virtual ~ICustButton() = default;
  virtual HWND GetHwnd() = 0;
  virtual void SetText(const MCHAR* text) = 0;
  virtual MSTR GetText() = 0;
  virtual void SetType(int type) = 0;
  virtual void SetCheck(BOOL checked) = 0;
  virtual BOOL IsChecked() = 0;
  virtual void Enable(BOOL onOff = TRUE) = 0;
  // Not virtual: it goes through Enable, so an implementation has one place to handle both states.
  void Disable() { Enable(FALSE); }
  virtual BOOL IsEnabled() = 0;
  virtual void SetDADMgr(DADMgr* dad) = 0;
  virtual DADMgr* GetDADMgr() = 0;
  virtual void SetHighlightColor(COLORREF c) = 0;
  virtual void SetTooltip(BOOL onOff, const MCHAR* text) = 0;
};

// The host's colour manager: the colours of its own user interface by id.
enum ColorManagerId {
  kActiveCommand = 4,  // a command button that is checked (its mode is running)
};
class KMAX_API IColorManager {
 public:
  virtual ~IColorManager() = default;
  // The colour `id`; black for an id it does not know.
  virtual COLORREF GetColor(int id) = 0;
};
KMAX_API IColorManager* ColorMan();

class KMAX_API ISpinnerControl {
 public:
  virtual ~ISpinnerControl() = default;
  virtual HWND GetHwnd() = 0;
  virtual float GetFVal() = 0;
  virtual int GetIVal() = 0;
  // Callers need an argument of exactly the right type: 1.0f picks this overload and 1 the integer
  // one, while a plain 1.0 is a double and does not compile as ambiguous.
  virtual void SetValue(float v, BOOL notify) = 0;
  virtual void SetValue(int v, BOOL notify) = 0;
  virtual void SetLimits(float lo, float hi, BOOL limitCurrent = TRUE) = 0;
  virtual void SetScale(float s) = 0;
  virtual void Enable(BOOL onOff = TRUE) = 0;
  void Disable() { Enable(FALSE); }
  virtual BOOL IsEnabled() = 0;
};

class KMAX_API ICustEdit {
 public:
  virtual ~ICustEdit() = default;
  virtual HWND GetHwnd() = 0;
  virtual MSTR GetText() = 0;
  virtual void SetText(const MCHAR* text) = 0;
  virtual void Enable(BOOL onOff = TRUE) = 0;
  void Disable() { Enable(FALSE); }
  virtual BOOL IsEnabled() = 0;
};

class KMAX_API IColorSwatch {
 public:
  virtual ~IColorSwatch() = default;
  virtual HWND GetHwnd() = 0;
  virtual AColor GetAColor() = 0;
  // Drops the alpha.
  virtual Color GetColor() {
    AColor a = GetAColor();
    return Color(a.r, a.g, a.b);
  }
  virtual void SetAColor(const AColor& c, int notify) = 0;
  // Forces alpha to 1, so reading with GetColor and writing back loses transparency: a swatch at
  // alpha 0.25 is set to 1. Use the AColor pair to keep it.
  virtual void SetColor(const Color& c, int notify) { SetAColor(AColor(c, 1.0f), notify); }
  virtual void Enable(BOOL onOff = TRUE) = 0;
  void Disable() { Enable(FALSE); }
  virtual BOOL IsEnabled() = 0;
};

// Null when the window is no control of that kind.
KMAX_API ICustButton* GetICustButton(HWND hCtrl);
// Takes back what GetICustButton returned; the other three kinds pair up the same way.
KMAX_API void ReleaseICustButton(ICustButton* b);
KMAX_API ISpinnerControl* GetISpinner(HWND hCtrl);
KMAX_API void ReleaseISpinner(ISpinnerControl* s);
KMAX_API ICustEdit* GetICustEdit(HWND hCtrl);
KMAX_API void ReleaseICustEdit(ICustEdit* e);
KMAX_API IColorSwatch* GetIColorSwatch(HWND hCtrl);
KMAX_API void ReleaseIColorSwatch(IColorSwatch* c);
// Registers the custom-control window classes (idempotent).
KMAX_API void InitCustomControls(HINSTANCE hInst);
