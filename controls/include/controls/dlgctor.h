#pragma once
// Extended dialog templates (DLGTEMPLATEEX) built in memory, so that dialogs
// can be shown without dialog resources. The template is built in a global
// memory block; every size is checked while building.
#include <cstdint>

#include "controls/iarray.h"
#include "win32/types.h"

struct DLGTEMPLATE;

class IUtilsDlgCtor {
 public:
  // Kinds of addControl and the predefined class atoms they select.
  enum Kind { Static = 0, Button = 1, Edit = 2, ListBox = 3, ComboBox = 4 };

  struct CtrlDesc {
    DWORD style = 0;
    DWORD exStyle = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    DWORD classAtom = 0;
    WCHAR text[512] = {};  // at most 511 characters
    DWORD id = 0;          // the low 16 bits reach the template
  };

  DWORD style = 0, exStyle = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  WCHAR title[512] = {};
  iArray<CtrlDesc> controls{0, 4};

  // Empties the controls and sets the dialog's fields; texts longer than
  // 511 characters are cut.
  void beginTemplate(const WCHAR* title, int x, int y, int cx, int cy, DWORD style, DWORD exStyle);
  // The new control's index, -1 when it cannot be added (no storage, or the
  // template already counts the most controls its 16-bit count can hold).
  int addControl(int kind, DWORD id, const WCHAR* text, DWORD style, int x, int y, int cx, int cy);
  // A new template (DS_SETFONT is added to `style`, and stays); release it
  // with freeDialogTemplate. Null when the block cannot be had.
  DLGTEMPLATE* buildTemplate();
};

void freeDialogTemplate(DLGTEMPLATE* tmpl);
